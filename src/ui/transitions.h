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
// size of `to`. Kind None shows `to`. Format_ARGB32_Premultiplied.
QImage RenderTransition(TTransitionKind kind, const QImage& from, const QImage& to, double progress);

// A cheap wide blur (scale down, scale up smoothly) used by the blur transition
// and the ending frame's background; radius in pixels.
QImage BlurImage(const QImage& src, double radius);

} // namespace vesk::ui
