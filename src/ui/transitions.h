#pragma once
// Background transitions: the picture shown at progress 0 is the old one, at
// progress 100 the new one. Pure functions over images, so every kind can be
// checked pixel by pixel and timed without a window.
#include <QImage>
#include <QString>

namespace vesk::ui {

enum class TTransitionKind { None, Fade, Dissolve, Blind, Circle, Blur };

// "FADE", "DISSOLVE", "BLIND", "CIRCLE", "BLUR" (any case); anything else is None.
TTransitionKind TransitionKindOf(const QString& name);
QString TransitionName(TTransitionKind kind);

// Number of blinds of the blind transition over the picture height.
constexpr int BlindCount = 12;

// The frame at progress (0..100) from `from` to `to`; both are scaled to the
// size of `to`. Kind None shows `to`. Format_ARGB32_Premultiplied. `reuse`,
// the previous frame handed back and not shared, is drawn into instead of a
// new picture.
QImage RenderTransition(TTransitionKind kind, const QImage& from, const QImage& to, double progress, QImage reuse = {});

// A cheap wide blur (scale down, scale up smoothly) used by the blur transition
// and the ending frame's background; radius in pixels.
QImage BlurImage(const QImage& src, double radius);

// A premultiplied picture scaled to `size`, bilinear, as the painter's smooth
// transform draws it; on vectors, for frames drawn every tick.
QImage ScaleBilinear(const QImage& src, QSize size);

} // namespace vesk::ui
