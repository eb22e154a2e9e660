// What the player sees of the scene changes: the window is driven through the
// executor's background and character records, and the frames the view draws
// are grabbed at every animation tick. A change that plays shows a run of
// distinct pictures, each nearer the new scene than the one before, spread
// over the change's duration; with transitions switched off in the settings
// the next frame already shows the new scene.
#include "ui/veskwin.h"

#include "player/game_functions.h"
#include "player/rest/rest_support.h"
#include "services/common/process_flags.h"

#include <QApplication>
#include <QPainter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace vesk;
using namespace vesk::ui;

namespace {

// Drives the shared animation driver by hand, one frame period per step.
struct ManualClock {
    qint64 now = 5000000;
    ManualClock()
    {
        TAniDriver::Instance().SetManual(true);
        TAniDriver::Instance().SetClock([this] { return now; });
    }
    ~ManualClock() { TAniDriver::Instance().SetClock({}); }
    void Step()
    {
        now += TAniDriver::Interval;
        TAniDriver::Instance().Tick();
    }
};

// Mean difference of two frames per channel (0..255), on a grid of samples.
double Distance(const QImage& a, const QImage& b)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.height(); y += 3)
        for (int x = 0; x < a.width(); x += 3) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++n;
        }
    return sum / (3.0 * n);
}

struct TFrames {
    std::vector<QImage> Frames; // [0] before the record, then one per tick
    // How far each frame has come from the first toward the last (0..1).
    std::vector<double> Progress() const
    {
        const double whole = Distance(Frames.front(), Frames.back());
        std::vector<double> out;
        for (const QImage& f : Frames)
            out.push_back(whole > 0 ? 1 - Distance(f, Frames.back()) / whole : 1);
        return out;
    }
};

struct Stage {
    ManualClock clock;
    TVeskWin w;
    std::shared_ptr<player::TGameFunctions> game = player::TGameFunctions::Create(nullptr, &w, &w);
    uint8_t savedMode = GraphicsMode;

    explicit Stage(const std::shared_ptr<services::TVeskStore>& store = {})
    {
        GraphicsMode = 0;
        w.resize(800, 600);
        if (store)
            game->SetLoader(std::make_unique<player::TVeskStoreLoader>(store, [](const QString&, bool) {}));
    }
    ~Stage() { GraphicsMode = savedMode; }

    QImage Frame() { return w.View()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Runs one record as the window's executor does and grabs a frame at every
    // tick for `ms` of animation time. `heldUp` holds up the window's thread:
    // before tick n (0: the first) the clock moves on by ms with no tick.
    TFrames Play(std::intptr_t code, const QString& d1, const QString& d2, const QString& d3, int ms,
                 const std::map<int, int>& heldUp = {})
    {
        TFrames f;
        f.Frames.push_back(Frame());
        player::TSyncData d;
        d.Data0 = code;
        d.Data1 = d1;
        d.Data2 = d2;
        d.Data3 = d3;
        game->Execute(d, [] {});
        for (int t = 0; t < ms; t += TAniDriver::Interval) {
            if (const auto held = heldUp.find(static_cast<int>(f.Frames.size()) - 1); held != heldUp.end())
                clock.now += held->second;
            clock.Step();
            f.Frames.push_back(Frame());
        }
        return f;
    }
};

// A change that plays: several distinct pictures between the first and the
// last, in order, and the new scene reached only near the end of `seconds`.
void ExpectPlayed(const TFrames& f, double seconds)
{
    ASSERT_GT(Distance(f.Frames.front(), f.Frames.back()), 10) << "the scene did not change";
    const std::vector<double> p = f.Progress();
    std::set<int> distinct;
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_GE(p[i], p[i - 1] - 0.01) << "frame " << i << " moved back from the new scene";
        if (p[i] > 0.03 && p[i] < 0.97)
            distinct.insert(static_cast<int>(std::lround(p[i] * 100)));
    }
    EXPECT_GE(distinct.size(), 5u) << "pictures between the old scene and the new";
    size_t reached = 0;
    while (reached < p.size() && p[reached] < 0.99)
        ++reached;
    const double reachedAt = static_cast<double>(reached * TAniDriver::Interval) / 1000;
    EXPECT_GT(reachedAt, seconds * 0.8) << "the change ended too soon";
    EXPECT_LT(reachedAt, seconds + 0.1) << "the change ended too late";
}

// An instant change: the first frame after the record shows the new scene.
void ExpectInstant(const TFrames& f)
{
    ASSERT_GT(Distance(f.Frames.front(), f.Frames.back()), 10) << "the scene did not change";
    EXPECT_EQ(f.Progress()[1], 1.0);
}

std::string CharacterPng(QColor c)
{
    QImage img(160, 360, QImage::Format_ARGB32);
    img.fill(c);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes.toStdString();
}

std::shared_ptr<services::TVeskStore> CharacterStore(const char* name)
{
    return test::MakeStore(test::freshTempDir(name), {{"a.png", CharacterPng(QColor(250, 240, 20))},
                                                      {"b.png", CharacterPng(QColor(20, 230, 240))},
                                                      {"c.png", CharacterPng(QColor(240, 30, 200))}});
}

// The scene as a story's starts: a background, then the speaker (the frames of its arrival).
TFrames OpenScene(Stage& s)
{
    s.Play(player::scBackground, QStringLiteral("$FF203040"), QStringLiteral("FADE"), QStringLiteral("MAT"), 1200);
    return s.Play(player::scCharacter, QStringLiteral("Char1"), QStringLiteral("a.png"), {}, 100);
}

} // namespace

TEST(UiStageFrames, EachBackgroundTransitionPlaysOverItsDuration)
{
    Stage s;
    s.Play(player::scBackground, QStringLiteral("$FF800000"), QStringLiteral("FADE:0.1"), QStringLiteral("MAT"), 300);
    struct Case {
        const char* transition;
        double seconds;
        const char* colour;
    };
    // Each change follows the one before, as a story's scenes do.
    const Case cases[] = {
        {"FADE", 1, "$FF1030E0"},    {"DISSOLVE:0.5", 0.5, "$FFE0E020"}, {"blind:0.8", 0.8, "$FF20A040"},
        {"CIRCLE:0.6", 0.6, "$FFF0F0F0"}, {"BLUR:0.7", 0.7, "$FF102010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transition);
        const TFrames f = s.Play(player::scBackground, QString::fromLatin1(c.colour), QString::fromLatin1(c.transition),
                                 QStringLiteral("MAT"), static_cast<int>(c.seconds * 1000) + 200);
        ExpectPlayed(f, c.seconds);
        EXPECT_FALSE(s.w.BackgroundTransitionRunning());
    }
}

TEST(UiStageFrames, CharactersFadeOutFadeInAndCrossFade)
{
    const auto store = CharacterStore("stage-frames-chars");
    if (!store)
        GTEST_SKIP() << "RAR writer or unrar library not built";
    Stage s(store);
    const TFrames first = OpenScene(s);
    ExpectInstant(first); // the layer's first picture has nothing to fade from
    {
        SCOPED_TRACE("fade-out");
        ExpectPlayed(s.Play(player::scCharacter, QStringLiteral("Char1"), QStringLiteral("clear"), {}, 600), 0.45);
        EXPECT_FALSE(s.w.CharLayer[0]->isVisible());
    }
    {
        SCOPED_TRACE("fade-in");
        ExpectPlayed(s.Play(player::scCharacter, QStringLiteral("Char1"), QStringLiteral("b.png"), {}, 600), 0.45);
    }
    {
        SCOPED_TRACE("cross-fade");
        const TFrames f = s.Play(player::scCharacter, QStringLiteral("Char1"), QStringLiteral("c.png"), {}, 500);
        ExpectPlayed(f, 0.3);
        // Half way both pictures show through: never the background alone.
        const size_t half = 150 / TAniDriver::Interval + 1;
        const QRgb mid = f.Frames[half].pixel(250, 450);
        EXPECT_GT(qGreen(mid), 90);
        EXPECT_GT(qRed(mid), 90);
    }
}

// The player sees frames, not the clock: a change whose first frame comes
// late (at full screen its pictures are scaled to the screen first) starts
// near its beginning, and a frame after the window's thread was held up goes
// on from the last one instead of jumping over what was never drawn.
TEST(UiStageFrames, AChangeGoesOnFromTheFrameLastDrawn)
{
    const auto store = CharacterStore("stage-frames-late");
    if (!store)
        GTEST_SKIP() << "RAR writer or unrar library not built";
    Stage s(store);
    OpenScene(s);
    struct Case {
        const char* name;
        std::intptr_t code;
        const char* d1;
        const char* d2;
        const char* d3;
        double seconds;
    };
    const Case cases[] = {
        {"cross-fade", player::scCharacter, "Char1", "b.png", "", 0.3},
        {"fade-out", player::scCharacter, "Char1", "clear", "", 0.45},
        {"fade-in", player::scCharacter, "Char1", "c.png", "", 0.45},
        {"background fade", player::scBackground, "$FFE0E020", "FADE:0.5", "MAT", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int third = static_cast<int>(c.seconds * 1000 / 3 / TAniDriver::Interval);
        // The first frame 120 ms late, the thread held up for 400 ms a third of the way.
        const TFrames f = s.Play(c.code, QString::fromLatin1(c.d1), QString::fromLatin1(c.d2), QString::fromLatin1(c.d3),
                                 static_cast<int>(c.seconds * 1000) + 300, {{0, 120}, {third, 400}});
        const std::vector<double> p = f.Progress();
        EXPECT_LT(p[1], 0.12) << "the first frame is already " << p[1] * 100 << " % of the way";
        const double step = 2.0 * TAniDriver::Interval / 1000 / c.seconds; // two frames' worth
        EXPECT_LT(p[third + 1] - p[third], step + 0.02) << "the frame after the hold-up jumped";
        EXPECT_GT(p.back(), 0.99) << "the change did not end";
    }
}

// Full screen and zoom change the view's scale, and every picture of the
// stage needs a copy at the new size. The first frame at the new size comes
// at once, the pictures scaled as they are drawn, with no picture rescaled on
// the window's thread before it (a third of a second at full screen, the
// window frozen meanwhile); the copies are made beside it and the frames
// drawn from them then look as the first one did. Also while a change plays.
TEST(UiStageFrames, AChangeOfScaleShowsItsFirstFrameAtOnce)
{
    const auto store = CharacterStore("stage-frames-scale");
    if (!store)
        GTEST_SKIP() << "RAR writer or unrar library not built";
    Stage s(store);
    OpenScene(s);
    s.w.SetTextWindowVisible(true);
    s.Frame(); // the scene as the player has seen it
    const struct {
        const char* name;
        QSize view;
        double scale;
        bool changing;
    } cases[] = {
        {"full screen", {1440, 1080}, 1.8, false},
        {"back to the window", {800, 600}, 1, false},
        {"full screen during a fade", {1440, 1080}, 1.8, true},
        {"zoom 200 % during the fade", {1600, 1200}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.changing && !s.w.BackgroundTransitionRunning())
            s.Play(player::scBackground, QStringLiteral("$FFE0A040"), QStringLiteral("FADE:2"), QStringLiteral("MAT"), 100);
        const qint64 scaledBefore = TDeviceScaled::ScaledOnMainThread();
        s.w.View()->resize(c.view);
        s.w.View()->SetStageScale(c.scale);
        QApplication::processEvents();
        const QImage first = s.Frame();
        EXPECT_EQ(TDeviceScaled::ScaledOnMainThread() - scaledBefore, 0)
            << "pictures were rescaled on the window's thread before the first frame";
        ASSERT_EQ(first.size(), c.view);
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
        const QImage done = s.Frame();
        EXPECT_LT(Distance(first, done), 1.5) << "the first frame is not the scene at the new size";
        EXPECT_EQ(TDeviceScaled::ScaledOnMainThread() - scaledBefore, 0);
    }
}

TEST(UiStageFrames, TransitionsOffInTheSettingsChangeEachSceneAtOnce)
{
    const auto store = CharacterStore("stage-frames-off");
    if (!store)
        GTEST_SKIP() << "RAR writer or unrar library not built";
    Stage s(store);
    s.w.Env.SwitchPerformance = true; // "トランジション効果を切る"
    s.w.SwitchPerformanceSwitch();
    bool light = true;
    for (const char* kind : {"FADE", "DISSOLVE", "BLIND", "CIRCLE", "BLUR"}) {
        SCOPED_TRACE(kind);
        light = !light;
        ExpectInstant(s.Play(player::scBackground, light ? QStringLiteral("$FFF0F0F0") : QStringLiteral("$FF101010"),
                             QString::fromLatin1(kind), QStringLiteral("MAT"), 100));
    }
    for (const char* picture : {"a.png", "clear", "b.png", "c.png"}) {
        SCOPED_TRACE(picture);
        ExpectInstant(s.Play(player::scCharacter, QStringLiteral("Char1"), QString::fromLatin1(picture), {}, 100));
    }
    // Switched on again, the next change plays.
    s.w.Env.SwitchPerformance = false;
    s.w.SwitchPerformanceSwitch();
    ExpectPlayed(s.Play(player::scBackground, QStringLiteral("$FF4060A0"), QStringLiteral("FADE:0.5"), QStringLiteral("MAT"), 700),
                 0.5);
}

TEST(UiStageFrames, TheBarsBesideTheStageStayBlackWhileTheSceneChanges)
{
    Stage s;
    // A view wider than the stage, as a wide screen in full screen: bars at both sides.
    s.w.View()->resize(1100, 600);
    QApplication::processEvents();
    ASSERT_EQ(s.Frame().width(), 1100);
    const struct {
        const char* transition;
        const char* colour;
    } cases[] = {{"FADE:0.3", "$FF2060A0"}, {"BLUR:0.3", "$FFE0C040"}, {"CIRCLE:0.3", "$FF40B060"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transition);
        const TFrames f = s.Play(player::scBackground, QString::fromLatin1(c.colour), QString::fromLatin1(c.transition),
                                 QStringLiteral("MAT"), 400);
        for (size_t i = 0; i < f.Frames.size(); ++i) {
            const QImage& frame = f.Frames[i];
            const int mid = frame.height() / 2;
            EXPECT_EQ(frame.pixel(3, mid), qRgb(0, 0, 0)) << "frame " << i;
            EXPECT_EQ(frame.pixel(frame.width() - 4, mid), qRgb(0, 0, 0)) << "frame " << i;
        }
        // The stage between them shows the new picture at the end.
        const QImage& last = f.Frames.back();
        EXPECT_GT(qGray(last.pixel(last.width() / 2, last.height() / 2)), 60);
    }
}
