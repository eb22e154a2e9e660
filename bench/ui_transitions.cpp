// links: vesk_ui
// Frames per second of scene changes at 1920 x 1080 full screen on the
// software renderer.
//
// The window benchmarks run the game window itself on an offscreen screen of
// 1920 x 1080: it enters full screen, shows a scene (background, a speaker
// and the text window), and one iteration plays one whole background change
// of a second through the window's own path: the window starts the transition
// as the executor asks it to, the animation ticks at 60 Hz, and the view paints
// each frame as the event loop asks it to. The
// figure is frames painted per second of that work; 60 or more keeps up
// (ms_frame: 16.7 or less). fps_cpu and ms_frame_cpu count the process's CPU
// time instead of the wall clock, which on a shared machine counts others too.
// "FirstBlur" starts a fresh window for each iteration and plays BLUR at once
// after entering full screen, before anything has been drawn at that size.
// The anchors in the same run: the window repainting a still scene at the same
// size (the floor of any frame), and one finished frame blitted to the screen.
//
// "Characters" plays the speaker's fade-out, fade-in and cross-fade.
// The composite benchmarks time the transition pictures alone (no window).
// Run from the build folder: bench-bin/bench_ui_transitions.
#include "ui/transitions.h"
#include "ui/veskwin.h"

// The player as full screen needs it: the game is ready.
#include "../tests/support/ready_player.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include <time.h>

namespace {

using vesk::ui::TAniDriver;
using vesk::ui::TVeskWin;

// The offscreen platform with one 1920 x 1080 screen.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_ui_transitions";
    static char* argv[] = {name, nullptr};
    static QTemporaryDir dir;
    static QApplication* app = [] {
        const QString config = dir.filePath(QStringLiteral("screen.json"));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,)"
                    R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
        return new QApplication(argc, argv); // lives as long as the process
    }();
    return *app;
}

QImage Picture(int seed, int w = 800, int h = 600)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(seed * 40 % 360, 200, 220));
    g.setColorAt(1, QColor::fromHsv(seed * 90 % 360, 180, 90));
    p.fillRect(img.rect(), g);
    for (int i = 0; i < 40; ++i)
        p.fillRect(QRect((i * 173 + seed * 31) % (w - 120), (i * 97) % (h - 80), w / 16, h / 13),
                   QColor::fromHsv(i * 9, 255, 255));
    return img;
}

// A window in full screen with a scene on it; the animation clock is ours.
struct TFullScreenGame {
    qint64 Now = 1000000;
    std::unique_ptr<TVeskWin> W;
    int Seed = 1;

    TFullScreenGame()
    {
        App();
        TAniDriver::Instance().SetManual(true);
        TAniDriver::Instance().SetClock([this] { return Now; });
        W = std::make_unique<TVeskWin>();
        W->SetPlayerControl(std::make_shared<vesk::test::ReadyPlayer>());
        // An archive is found and no story starts: the window stays as set up here.
        static QTemporaryDir program;
        QFile archive(program.filePath(QStringLiteral("storage.dat")));
        archive.open(QIODevice::WriteOnly);
        W->ProgramDir = program.path();
        W->Config.ArchiveName = QStringLiteral("storage.dat");
        W->show();
        QApplication::processEvents();
        W->SH_FULLSCREENExecute();
        W->SetBackground(Picture(Seed));
        W->ShowCharacter(1, Picture(7, 800, 600).copy(250, 100, 300, 500), vesk::player::TCharChange::Immediate);
        W->SetTextWindowLock(0);
        W->SetTextWindowMark(QStringLiteral("SHOWING"));
        W->SetTextWindowVisible(true);
        W->SetSpeakerText(QStringLiteral("ハル"));
        W->SetMessageLabelText(QStringLiteral("港町に、冷たい潮風が吹いていた。"));
    }
    ~TFullScreenGame()
    {
        W->hide();
        W.reset();
        TAniDriver::Instance().SetClock({});
    }
    bool FullScreen() const { return W->width() == 1920 && W->height() == 1080; }

    // One frame: the animations move a frame period on, the view paints.
    void Frame()
    {
        Now += TAniDriver::Interval;
        TAniDriver::Instance().Tick();
        QApplication::processEvents();
    }
    // Plays one change of a second; returns the frames it took.
    int Change(const QString& kind)
    {
        QImage next = Picture(++Seed);
        W->StartBackgroundTransition(kind, 1, next);
        int frames = 0;
        while (W->BackgroundTransitionRunning() && frames < 600) {
            Frame();
            ++frames;
        }
        return frames;
    }
};

// CPU seconds of the whole process (the painting and Qt's scaling helpers):
// on a shared machine the wall clock also counts the time others ran.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Frames per wall-clock second, and per CPU second (what an idle machine gives).
void Rate(benchmark::State& state, double frames, double seconds, double cpu)
{
    state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
    state.counters["fps_cpu"] = cpu > 0 ? frames / cpu : 0;
    state.counters["frames"] = frames / static_cast<double>(state.iterations());
    state.counters["ms_frame"] = frames > 0 ? seconds * 1000 / frames : 0;
    state.counters["ms_frame_cpu"] = frames > 0 ? cpu * 1000 / frames : 0;
}

void WindowChange(benchmark::State& state, const char* kind)
{
    TFullScreenGame g;
    if (!g.FullScreen()) {
        state.SkipWithError("the window did not fill the 1920 x 1080 screen");
        return;
    }
    g.Change(QString::fromLatin1(kind)); // warm: a change has run at this size
    double frames = 0, seconds = 0, cpu = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double c = CpuSeconds();
        frames += g.Change(QString::fromLatin1(kind));
        cpu += CpuSeconds() - c;
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        seconds += s;
        state.SetIterationTime(s);
    }
    Rate(state, frames, seconds, cpu);
}

void BM_WindowFade(benchmark::State& s) { WindowChange(s, "FADE"); }
void BM_WindowDissolve(benchmark::State& s) { WindowChange(s, "DISSOLVE"); }
void BM_WindowBlind(benchmark::State& s) { WindowChange(s, "BLIND"); }
void BM_WindowCircle(benchmark::State& s) { WindowChange(s, "CIRCLE"); }
void BM_WindowBlur(benchmark::State& s) { WindowChange(s, "BLUR"); }

// BLUR as the first change after entering full screen, a new window each time.
void BM_WindowFirstBlur(benchmark::State& state)
{
    double frames = 0, seconds = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<TFullScreenGame>();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const double c = CpuSeconds();
        frames += g->Change(QStringLiteral("BLUR"));
        cpu += CpuSeconds() - c;
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        seconds += s;
        state.SetIterationTime(s);
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    Rate(state, frames, seconds, cpu);
}

// The speaker's changes as a story plays them: fade-out (0.45 s), fade-in of
// another picture (0.45 s), and a change of picture (a 0.3 s cross-fade).
void BM_WindowCharacters(benchmark::State& state)
{
    TFullScreenGame g;
    if (!g.FullScreen()) {
        state.SkipWithError("the window did not fill the 1920 x 1080 screen");
        return;
    }
    const QImage first = Picture(8, 800, 600).copy(250, 100, 300, 500);
    const QImage second = Picture(9, 800, 600).copy(250, 100, 300, 500);
    auto play = [&](const auto& start) {
        start();
        int frames = 0;
        while ((g.W->CharAnimation[0].Running() || g.W->CharTransitionAnimation[0].Running()) && frames < 600) {
            g.Frame();
            ++frames;
        }
        return frames;
    };
    double frames = 0, seconds = 0, cpu = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double c = CpuSeconds();
        frames += play([&] { g.W->ClearCharacter(1, true); });
        frames += play([&] { g.W->ShowCharacter(1, first, vesk::player::TCharChange::FadeIn); });
        frames += play([&] { g.W->ShowCharacter(1, second, vesk::player::TCharChange::CrossFade); });
        cpu += CpuSeconds() - c;
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        seconds += s;
        state.SetIterationTime(s);
    }
    Rate(state, frames, seconds, cpu);
}

// Anchor: the same window repainting its still scene, a second of frames.
void BM_WindowStill(benchmark::State& state)
{
    TFullScreenGame g;
    double frames = 0, seconds = 0, cpu = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double c = CpuSeconds();
        for (int i = 0; i < 60; ++i) {
            g.W->Image1->update();
            g.Frame();
        }
        frames += 60;
        cpu += CpuSeconds() - c;
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        seconds += s;
        state.SetIterationTime(s);
    }
    Rate(state, frames, seconds, cpu);
}

// ---- the composites alone ----

void Transition(benchmark::State& state, vesk::ui::TTransitionKind kind)
{
    const QImage from = Picture(1, 1920, 1080), to = Picture(2, 1920, 1080);
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    double progress = 0;
    for (auto _ : state) {
        const QImage frame = vesk::ui::RenderTransition(kind, from, to, progress);
        QPainter p(&screen);
        p.drawImage(0, 0, frame);
        progress = progress >= 100 ? 0 : progress + 1.7;
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Anchor: one finished frame drawn onto the screen, the floor of every kind.
void BM_Blit1080(benchmark::State& state)
{
    const QImage frame = Picture(3, 1920, 1080);
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&screen);
        p.drawImage(0, 0, frame);
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Dissolve1080(benchmark::State& s) { Transition(s, vesk::ui::TTransitionKind::Dissolve); }
void BM_Blur1080(benchmark::State& s) { Transition(s, vesk::ui::TTransitionKind::Blur); }
void BM_Fade1080(benchmark::State& s) { Transition(s, vesk::ui::TTransitionKind::Fade); }

} // namespace

BENCHMARK(BM_WindowStill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WindowFade)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WindowDissolve)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WindowBlind)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WindowCircle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WindowBlur)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WindowCharacters)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WindowFirstBlur)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Blit1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dissolve1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fade1080)->Unit(benchmark::kMillisecond)->UseRealTime();
