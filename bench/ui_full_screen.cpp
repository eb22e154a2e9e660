// links: vesk_ui
// What the player sees of a toggle of full screen: the demo is started to its
// first line (a scene on the stage, the text window, the waiting marker), then
// full screen is toggled on and off again; after each toggle the event loop
// runs for a second with a 1 ms poll. Two figures per toggle, the worst of all
// toggles reported: the longest time the window's thread was away from its
// loop (a frozen window: no frame can be drawn meanwhile), and the time from
// the toggle to the view's first frame at the new size. The anchor is a bare
// window with a label toggled the same way in the same X server.
// Meant for a real X server: bench/window_x11/run.sh starts Xvfb with a
// 1920 x 1080 screen and runs it (offscreen, the full-screen size is the
// offscreen screen's).
#include "ui_demo_start.h"

#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

namespace {

using vesk::bench::App;

constexpr int kToggles = 6;
constexpr int kAfterToggleMs = 1000;

struct TToggleTimes {
    double LongestStall = 0;    // seconds
    double LongestStallCpu = 0; // the window thread's processor time in the longest absence
    double FirstFrame = 0;      // seconds from the toggle to the first frame at the new size
    double FirstFrameCpu = 0;   // the window thread's processor time until then
};

// Counts the paints of a widget.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* w) { w->installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

// Toggles with `toggle`, then runs the loop for kAfterToggleMs; `painted`
// tells whether a frame at the new size has been drawn.
TToggleTimes AfterToggle(const std::function<void()>& toggle, const std::function<bool()>& painted)
{
    using vesk::bench::ThreadCpuSeconds;
    TToggleTimes t;
    QElapsedTimer watch;
    watch.start();
    const double cpu0 = ThreadCpuSeconds();
    toggle();
    QEventLoop loop;
    QTimer poll;
    double last = 0, lastCpu = cpu0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const double now = static_cast<double>(watch.nsecsElapsed()) / 1e9, cpu = ThreadCpuSeconds();
        t.LongestStall = std::max(t.LongestStall, now - last);
        t.LongestStallCpu = std::max(t.LongestStallCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        if (t.FirstFrame == 0 && painted()) {
            t.FirstFrame = now;
            t.FirstFrameCpu = cpu - cpu0;
        }
        if (watch.elapsed() >= kAfterToggleMs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return t;
}

void Report(benchmark::State& state, const TToggleTimes& worst)
{
    state.counters["longest_stall_ms"] = worst.LongestStall * 1000;
    state.counters["longest_stall_cpu_ms"] = worst.LongestStallCpu * 1000;
    state.counters["first_frame_ms"] = worst.FirstFrame * 1000;
    state.counters["first_frame_cpu_ms"] = worst.FirstFrameCpu * 1000;
}

// Runs kToggles toggles, the paints counted on `painted`; the worst figures.
TToggleTimes Toggles(QWidget& painted, const std::function<void()>& toggle)
{
    TPaintCounter paints(&painted);
    TToggleTimes worst;
    for (int i = 0; i < kToggles; ++i) {
        const QSize before = painted.size();
        const int paintsBefore = paints.Paints;
        const TToggleTimes t =
            AfterToggle(toggle, [&] { return painted.size() != before && paints.Paints > paintsBefore; });
        worst.LongestStall = std::max(worst.LongestStall, t.LongestStall);
        worst.LongestStallCpu = std::max(worst.LongestStallCpu, t.LongestStallCpu);
        worst.FirstFrame = std::max(worst.FirstFrame, t.FirstFrame);
        worst.FirstFrameCpu = std::max(worst.FirstFrameCpu, t.FirstFrameCpu);
    }
    return worst;
}

void BM_GameToggle(benchmark::State& state)
{
    QString error;
    if (!vesk::bench::DemoReady(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QTemporaryDir save;
        TToggleTimes worst;
        const auto t = vesk::bench::StartToFirstLine(save.path(), &error, [&](vesk::ui::TVeskWin& w) {
            vesk::bench::Settle(500); // the first line typed, the marker blinking
            worst = Toggles(*w.View()->viewport(), [&w] { w.SH_FULLSCREENExecute(); });
        });
        if (t.FirstLine < 0) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        Report(state, worst);
    }
}

void BM_BareWindowToggle(benchmark::State& state)
{
    App();
    for (auto _ : state) {
        QLabel w(QStringLiteral("港町に、冷たい潮風が吹いていた。"));
        w.resize(800, 600);
        w.show();
        vesk::bench::Settle(300);
        // Without a window manager nothing sizes the window: done as the game does.
        const TToggleTimes worst = Toggles(w, [&w] {
            if (w.isFullScreen()) {
                w.showNormal();
                w.setGeometry(0, 0, 800, 600);
            } else {
                w.showFullScreen();
                w.setGeometry(w.screen()->geometry());
            }
        });
        Report(state, worst);
    }
}

} // namespace

BENCHMARK(BM_BareWindowToggle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GameToggle)->Unit(benchmark::kMillisecond)->Iterations(1);
