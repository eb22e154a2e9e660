#include "ui/transitions.h"

#include <gtest/gtest.h>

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
