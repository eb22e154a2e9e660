// links: vesk_ui
// Time from start to the first line on the screen: the game window is built
// offscreen against the demo's storage archive (build/bin/storage.dat) and
// runs the real player until the text window shows its first character.
// "Cold" starts in a fresh save folder (no script cache, so the scenario is
// translated and compiled); "Warm" reuses one folder whose cache the first
// start wrote. The story keeps its loading frame up for a minimum time from
// when it first shows, so counters split the figure: the window object made,
// the loading frame shown, from the frame to the first character (beside the
// frame's minimum), and from "game ready" to the first character. The anchor
// is the bare cost of a window: an empty widget made and shown.
// Run from the build folder: bench-bin/bench_ui_first_line, or under Xvfb
// with bench/window_x11/run.sh (VESK_BENCH_TRACE=1 prints each step).
#include "ui_demo_start.h"

#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using vesk::bench::App;
using vesk::bench::StartToFirstLine;
using vesk::bench::TStartTimes;

// The story keeps its loading frame up this long after its start.
constexpr double kLoadingFrameMinimumS = 5;

void Run(benchmark::State& state, bool warm)
{
    QString error;
    if (!vesk::bench::DemoReady(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    QTemporaryDir warmDir;
    if (warm && StartToFirstLine(warmDir.path(), &error).FirstLine < 0) { // fills the cache
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    double made = 0, loading = 0, readyToLine = 0, frameToLine = 0, stall = 0, stallCpu = 0;
    for (auto _ : state) {
        QTemporaryDir coldDir;
        const TStartTimes t = StartToFirstLine(warm ? warmDir.path() : coldDir.path(), &error);
        if (t.FirstLine < 0) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(t.FirstLine);
        made += t.Made;
        loading += t.Loading;
        readyToLine += t.FirstLine - t.Ready;
        frameToLine += t.FirstLine - t.Loading;
        stall = std::max(stall, t.LongestStall);
        stallCpu = std::max(stallCpu, t.LongestStallCpu);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["window_made_ms"] = made * 1000 / n;
    state.counters["loading_frame_s"] = loading / n;
    state.counters["ready_to_line_ms"] = readyToLine * 1000 / n;
    // The loading frame's own minimum beside the time from its first showing
    // to the first line, and the longest the window's thread was away from
    // its loop (a frozen fade).
    state.counters["frame_minimum_s"] = kLoadingFrameMinimumS;
    state.counters["frame_to_line_s"] = frameToLine / n;
    state.counters["longest_stall_ms"] = stall * 1000;
    state.counters["longest_stall_cpu_ms"] = stallCpu * 1000;
}

void BM_EmptyWindowShown(benchmark::State& state)
{
    App();
    for (auto _ : state) {
        QElapsedTimer watch;
        watch.start();
        QWidget w;
        w.resize(800, 600);
        w.show();
        QCoreApplication::processEvents();
        state.SetIterationTime(static_cast<double>(watch.nsecsElapsed()) / 1e9);
    }
}

void BM_FirstLineCold(benchmark::State& s) { Run(s, false); }
void BM_FirstLineWarm(benchmark::State& s) { Run(s, true); }

} // namespace

BENCHMARK(BM_EmptyWindowShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstLineCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstLineWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
