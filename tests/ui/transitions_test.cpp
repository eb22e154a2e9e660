#include "ui/transitions.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace vesk::ui;

namespace {

QImage Solid(QColor c, int w = 64, int h = 48)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

int CountColor(const QImage& img, QRgb c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) == c;
    return n;
}

} // namespace

TEST(UiTransitions, EachKindShowsTheOldPictureAtZeroAndTheNewAtHundred)
{
    const QImage red = Solid(Qt::red), blue = Solid(Qt::blue);
    const int all = red.width() * red.height();
    for (const char* name : {"FADE", "DISSOLVE", "BLIND", "CIRCLE", "BLUR"}) {
        SCOPED_TRACE(name);
        const TTransitionKind k = TransitionKindOf(QString::fromLatin1(name));
        ASSERT_NE(k, TTransitionKind::None);
        EXPECT_EQ(TransitionName(k), QString::fromLatin1(name));
        EXPECT_EQ(CountColor(RenderTransition(k, red, blue, 0), qRgb(255, 0, 0)), all);
        EXPECT_EQ(CountColor(RenderTransition(k, red, blue, 100), qRgb(0, 0, 255)), all);
        // Half way some of both (blur and fade mix them into one colour).
        const QImage mid = RenderTransition(k, red, blue, 50);
        EXPECT_LT(CountColor(mid, qRgb(255, 0, 0)), all);
        EXPECT_LT(CountColor(mid, qRgb(0, 0, 255)), all);
    }
}

TEST(UiTransitions, ShapesOfThePartialFrames)
{
    const QImage red = Solid(Qt::red, 100, 120), blue = Solid(Qt::blue, 100, 120);
    // Circle: the centre opens first, the corners last.
    const QImage circle = RenderTransition(TTransitionKind::Circle, red, blue, 30);
    EXPECT_EQ(circle.pixel(50, 60), qRgb(0, 0, 255));
    EXPECT_EQ(circle.pixel(0, 0), qRgb(255, 0, 0));
    // Blind: the top of every band opens first.
    const QImage blind = RenderTransition(TTransitionKind::Blind, red, blue, 50);
    const int band = (120 + BlindCount - 1) / BlindCount;
    for (int b = 0; b < BlindCount; ++b) {
        EXPECT_EQ(blind.pixel(10, b * band), qRgb(0, 0, 255));
        EXPECT_EQ(blind.pixel(10, b * band + band - 1), qRgb(255, 0, 0));
    }
    // Dissolve: about the share of the progress, and monotonic.
    const int n30 = CountColor(RenderTransition(TTransitionKind::Dissolve, red, blue, 30), qRgb(0, 0, 255));
    const int n60 = CountColor(RenderTransition(TTransitionKind::Dissolve, red, blue, 60), qRgb(0, 0, 255));
    EXPECT_NEAR(n30 / 12000.0, 0.3, 0.05);
    EXPECT_GT(n60, n30);
    // Fade: the blend of both.
    const QRgb f = RenderTransition(TTransitionKind::Fade, red, blue, 50).pixel(3, 3);
    EXPECT_NEAR(qRed(f), 128, 2);
    EXPECT_NEAR(qBlue(f), 128, 2);
}

TEST(UiTransitions, OddInputs)
{
    EXPECT_EQ(TransitionKindOf(QStringLiteral(" fade ")), TTransitionKind::Fade);
    EXPECT_EQ(TransitionKindOf(QStringLiteral("WIPE")), TTransitionKind::None);
    // An old picture of another size is scaled to the new one; a missing one is transparent.
    const QImage big = Solid(Qt::red, 200, 100), small = Solid(Qt::blue, 20, 10);
    EXPECT_EQ(RenderTransition(TTransitionKind::Fade, big, small, 0).size(), QSize(20, 10));
    EXPECT_EQ(RenderTransition(TTransitionKind::Fade, big, small, 0).pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(RenderTransition(TTransitionKind::Dissolve, QImage(), small, 0).pixel(1, 1)), 0);
    EXPECT_TRUE(RenderTransition(TTransitionKind::Fade, QImage(), QImage(), 50).isNull());
    // Out-of-range progress is clamped.
    EXPECT_EQ(RenderTransition(TTransitionKind::Circle, big, big, 250).pixel(0, 0), qRgb(255, 0, 0));
}

namespace {

// A picture with edges, gradients and some transparency: what a blur or a
// scale gets wrong shows on it.
QImage Busy(int w, int h, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = format == QImage::Format_RGB32 ? 255 : 128 + (x * 7 + y * 3) % 128;
            img.setPixelColor(x, y, QColor((x * 255) / std::max(1, w - 1), (y * 37) % 256, ((x / 3 + y / 2) % 2) * 255, a));
        }
    return img;
}

int MaxChannelDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

} // namespace

TEST(UiTransitions, BilinearScaleDrawsWhatThePainterDraws)
{
    const struct {
        QSize from, to;
    } cases[] = {
        {{240, 135}, {1920, 1080}}, // the blur's smallest level at full screen
        {{170, 96}, {1366, 768}},   // a ratio that is no whole number
        {{3, 2}, {17, 9}},          // edges held at every side
        {{40, 30}, {40, 30}},       // the same size
        {{1, 1}, {5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 to %3x%4")
                         .arg(c.from.width())
                         .arg(c.from.height())
                         .arg(c.to.width())
                         .arg(c.to.height())
                         .toStdString());
        const QImage src = Busy(c.from.width(), c.from.height());
        QImage painted(c.to, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&painted);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(QPoint(0, 0), c.to), src);
        }
        const QImage scaled = ScaleBilinear(src, c.to);
        ASSERT_EQ(scaled.size(), c.to);
        // Rounding only: the painter keeps fewer bits of the weights, and
        // reading half-transparent pixels back doubles a step.
        EXPECT_LE(MaxChannelDifference(scaled, painted), 4);
    }
}

TEST(UiTransitions, FramesAreTheSameFromOpaquePicturesAndIntoAReusedFrame)
{
    const QImage fromArgb = Busy(160, 90), toArgb = Busy(160, 90).mirrored(true, false);
    const QImage fromRgb = fromArgb.convertToFormat(QImage::Format_RGB32),
                 toRgb = toArgb.convertToFormat(QImage::Format_RGB32);
    for (const char* name : {"FADE", "DISSOLVE", "BLIND", "CIRCLE", "BLUR"}) {
        SCOPED_TRACE(name);
        const TTransitionKind k = TransitionKindOf(QString::fromLatin1(name));
        for (double progress : {12.0, 50.0, 93.0}) {
            SCOPED_TRACE(progress);
            // Opaque pictures read as they lie give the frame converted ones give.
            const QImage expected = RenderTransition(k, fromRgb.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                                     toRgb.convertToFormat(QImage::Format_ARGB32_Premultiplied), progress);
            QImage frame = RenderTransition(k, fromRgb, toRgb, progress);
            EXPECT_EQ(frame, expected);
            // The last frame handed back is drawn over; one still held elsewhere is left alone.
            frame = RenderTransition(k, fromRgb, toRgb, 0);
            const QImage held = frame;
            const QImage heldCopy = held.copy();
            frame = RenderTransition(k, fromRgb, toRgb, progress, frame);
            EXPECT_EQ(frame, expected);
            EXPECT_EQ(held, heldCopy);
            const uchar* bits = frame.constBits();
            frame = RenderTransition(k, fromArgb, toArgb, progress, std::move(frame));
            EXPECT_EQ(frame.constBits(), bits) << "a fresh picture for every frame";
        }
    }
}
