#include "ui/animation.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vesk::ui;

namespace {

// A driver of its own with a hand-moved clock.
struct Clocked {
    qint64 now = 0;
    TAniDriver driver;
    Clocked()
    {
        driver.SetManual(true);
        driver.SetClock([this] { return now; });
    }
    // Ticks at 60 per second until `ms` have passed.
    void Run(qint64 ms)
    {
        const qint64 end = now + ms;
        while (now < end) {
            now += TAniDriver::Interval;
            driver.Tick();
        }
    }
};

} // namespace

TEST(UiAnimation, FrameLimitThrottlesAndStillEndsOnTheLastValue)
{
    for (float limit : {0.0f, 100.0f, 1000.0f / 6.5f}) {
        Clocked c;
        TFloatAnimation a(&c.driver);
        std::vector<double> applied;
        a.StartValue = 0;
        a.StopValue = 10;
        a.Duration = 1;
        a.SetFrameLimit(limit);
        a.Setter = [&](double v) { applied.push_back(v); };
        bool finished = false;
        a.OnFinish = [&] { finished = true; };
        a.Start();
        c.Run(1100);
        SCOPED_TRACE(limit);
        ASSERT_TRUE(finished);
        ASSERT_FALSE(applied.empty());
        EXPECT_DOUBLE_EQ(applied.back(), 10.0);
        const int ticks = 1000 / TAniDriver::Interval; // about 60
        if (limit == 0)
            EXPECT_GE(static_cast<int>(applied.size()), ticks - 1);
        else
            // At most one value per limit, plus the forced last one.
            EXPECT_LE(static_cast<int>(applied.size()), static_cast<int>(1000 / limit) + 2);
    }
}

TEST(UiAnimation, InverseRunsBackAndLoopNeverFinishes)
{
    Clocked c;
    TFloatAnimation a(&c.driver);
    double value = -1;
    a.StartValue = 2;
    a.StopValue = 8;
    a.Duration = 0.5;
    a.Inverse = true;
    a.Setter = [&](double v) { value = v; };
    a.Start();
    c.Run(20);
    EXPECT_GT(value, 7);
    c.Run(600);
    EXPECT_DOUBLE_EQ(value, 2);
    EXPECT_FALSE(a.Running());

    TFloatAnimation loop(&c.driver);
    loop.Loop = true;
    loop.Duration = 0.1;
    loop.Start();
    c.Run(1000);
    EXPECT_TRUE(loop.Running());
    loop.StopAtCurrent();
    EXPECT_FALSE(loop.Running());
}

TEST(UiAnimation, StopLandsOnTheEndValueAndReportsTheFinish)
{
    Clocked c;
    TFloatAnimation a(&c.driver);
    double value = 0;
    int finishes = 0;
    a.StopValue = 5;
    a.Duration = 10;
    a.Setter = [&](double v) { value = v; };
    a.OnFinish = [&] { ++finishes; };
    a.Start();
    c.Run(100);
    a.Stop();
    EXPECT_DOUBLE_EQ(value, 5);
    EXPECT_EQ(finishes, 1);
    a.Stop(); // not running: nothing more
    EXPECT_EQ(finishes, 1);
}

TEST(UiAnimation, DividerDecidesWhichTicksPass)
{
    struct Case {
        bool enabled;
        int divide;
        std::vector<int> passing; // of ticks 0..11
    };
    const Case cases[] = {
        {false, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {true, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {true, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {true, 2, {0, 2, 4, 6, 8, 10}},
        {true, 3, {0, 4, 8}},
        {true, 5, {0, 5, 10}},
        {true, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, // large unsigned, then mod -1: every tick
    };
    for (const auto& c : cases) {
        std::vector<int> got;
        for (int t = 0; t < 12; ++t)
            if (AniTickPasses(c.enabled, c.divide, t))
                got.push_back(t);
        EXPECT_EQ(got, c.passing) << c.enabled << " " << c.divide;
    }
}

TEST(UiAnimation, FrameStripCellsAndDrawsOnlyOnAChange)
{
    // 10 frames in 3 rows: 4 columns; frame 5 is column 1, row 1.
    const auto cell = TBitmapListAnimation::CellAt(0.55, 10, 3);
    EXPECT_EQ(cell.Columns, 4);
    EXPECT_EQ(cell.Index, 5);
    EXPECT_EQ(cell.Column, 1);
    EXPECT_EQ(cell.Row, 1);
    EXPECT_EQ(TBitmapListAnimation::CellAt(1.0, 10, 3).Index, 9); // capped at the last frame
    EXPECT_EQ(TBitmapListAnimation::CellAt(0.5, 4, 0).Columns, 4); // rows below 1 count as 1

    Clocked c;
    TBitmapListAnimation a(&c.driver);
    QImage strip(40, 10, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 4; ++i)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                strip.setPixel(i * 10 + x, y, qRgb(i * 60, 0, 0));
    a.AnimationBitmap = strip;
    a.AnimationCount = 4;
    a.Duration = 2; // each frame stays 0.5 s, about 30 ticks
    std::vector<int> reds;
    a.Setter = [&](const QImage& f) { reds.push_back(qRed(f.pixel(5, 5))); };
    a.Start();
    c.Run(2100);
    EXPECT_EQ(a.Draws(), 4);
    EXPECT_EQ(reds, (std::vector<int>{0, 60, 120, 180}));
}
