// links: vesk_ui
// The game waiting for a click: the demo's first line is typed out, the NEXT
// marker blinks, the scene's music plays (or is stopped), or the gallery is
// open, silent or with the music. Over 10 s of that, the window's
// thread (the main thread) and the whole process are measured: CPU time and
// context switches per second (a voluntary switch of the window's thread is
// one wake-up from sleep). The events the window's thread handled in that
// time are printed by kind and receiver, with the painted area, so a stray
// timer or a repaint larger than the marker shows at once.
// The anchor is the floor for the same work: a bare view that repaints one
// 18 x 18 rectangle at the marker's 6.5 frames a second.
// Run from the build folder: bench-bin/bench_ui_idle.
#include "ui_demo_start.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPaintEvent>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace {

using vesk::bench::App;
using vesk::bench::OpenGallery;
using vesk::bench::StopMusic;

constexpr int kIdleMs = 10000;

// Counts what the window's thread handles while the benchmark idles.
class TEventCounter : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (receiver->thread() != thread())
            return false;
        std::string key = std::to_string(static_cast<int>(e->type())) + " " + receiver->metaObject()->className();
        if (QObject* p = receiver->parent())
            key += std::string(" in ") + p->metaObject()->className() + " " + p->objectName().toStdString();
        else if (!receiver->objectName().isEmpty())
            key += " " + receiver->objectName().toStdString();
        ++Counts[key];
        if (e->type() == QEvent::Paint) {
            const QRect r = static_cast<QPaintEvent*>(e)->region().boundingRect();
            PaintedPixels += static_cast<double>(r.width()) * r.height();
            ++Paints;
        }
        return false;
    }
    std::map<std::string, long> Counts;
    double PaintedPixels = 0;
    long Paints = 0;
};

struct TIdleFigures {
    double WindowCpu = 0, WindowWakeups = 0, WindowSwitches = 0, ProcessCpu = 0, ProcessSwitches = 0;
    double PaintsPerSecond = 0, PixelsPerPaint = 0;
};

double Micros(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

// CPU time (ns on the CPU, from the scheduler's own count: the clock ticks
// of /proc/.../stat are 10 ms, too coarse for a thread that runs 1 ms a second)
// and wake-ups of each thread of the process, by thread id.
struct TThreadSample {
    std::string Name;
    long long CpuNs = 0;
    long Wakeups = 0;
};
std::map<std::string, TThreadSample> SampleThreads()
{
    std::map<std::string, TThreadSample> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        TThreadSample t;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        t.Name = line.mid(open + 1, close - open - 1).toStdString();
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (sched.open(QIODevice::ReadOnly))
            t.CpuNs = sched.readAll().split(' ').value(0).toLongLong();
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& l : status.readAll().split('\n'))
                if (l.startsWith("voluntary_ctxt_switches:"))
                    t.Wakeups = l.mid(24).trimmed().toLong();
        out[tid.toStdString()] = t;
    }
    return out;
}

// Runs the event loop for kIdleMs and measures it.
TIdleFigures MeasureIdle(bool printEvents)
{
    const auto threadsBefore = SampleThreads();
    TEventCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    rusage before{}, after{}, mainBefore{}, mainAfter{};
    getrusage(RUSAGE_SELF, &before);
    getrusage(RUSAGE_THREAD, &mainBefore);
    QElapsedTimer clock;
    clock.start();
    QEventLoop idle;
    QTimer::singleShot(kIdleMs, &idle, &QEventLoop::quit);
    idle.exec();
    getrusage(RUSAGE_SELF, &after);
    getrusage(RUSAGE_THREAD, &mainAfter);
    const double secs = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QCoreApplication::instance()->removeEventFilter(&counter);
    auto cpu = [secs](const rusage& a, const rusage& b) {
        return (Micros(b.ru_utime) + Micros(b.ru_stime) - Micros(a.ru_utime) - Micros(a.ru_stime)) / 1e6 / secs * 100;
    };
    TIdleFigures f;
    f.WindowCpu = cpu(mainBefore, mainAfter);
    f.ProcessCpu = cpu(before, after);
    f.WindowWakeups = static_cast<double>(mainAfter.ru_nvcsw - mainBefore.ru_nvcsw) / secs;
    f.WindowSwitches = f.WindowWakeups + static_cast<double>(mainAfter.ru_nivcsw - mainBefore.ru_nivcsw) / secs;
    f.ProcessSwitches = static_cast<double>((after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw)) / secs;
    f.PaintsPerSecond = static_cast<double>(counter.Paints) / secs;
    f.PixelsPerPaint = counter.Paints ? counter.PaintedPixels / static_cast<double>(counter.Paints) : 0;
    if (printEvents) {
        // Each thread's share: which one still wakes, and how often.
        fprintf(stderr, "threads in %.1f s (cpu %% of a core, wake-ups per s):\n", secs);
        for (const auto& [tid, after] : SampleThreads()) {
            const auto it = threadsBefore.find(tid);
            const TThreadSample before = it == threadsBefore.end() ? TThreadSample{} : it->second;
            const double cpuShare = static_cast<double>(after.CpuNs - before.CpuNs) / 1e9 / secs * 100;
            const double wakes = static_cast<double>(after.Wakeups - before.Wakeups) / secs;
            if (cpuShare >= 0.005 || wakes >= 0.5)
                fprintf(stderr, "  %-8s %-16s %6.2f %%  %7.1f/s\n", tid.c_str(), after.Name.c_str(), cpuShare, wakes);
        }
        std::vector<std::pair<long, std::string>> top;
        for (const auto& [k, n] : counter.Counts)
            top.emplace_back(n, k);
        std::sort(top.rbegin(), top.rend());
        fprintf(stderr, "events on the window's thread in %.1f s (type receiver [in parent]):\n", secs);
        for (size_t i = 0; i < top.size() && i < 15; ++i)
            fprintf(stderr, "  %7.1f/s  %s\n", static_cast<double>(top[i].first) / secs, top[i].second.c_str());
    }
    return f;
}

void Report(benchmark::State& state, const TIdleFigures& f)
{
    state.counters["window_cpu_percent"] = f.WindowCpu;
    state.counters["window_wakeups_per_s"] = f.WindowWakeups;
    state.counters["window_ctx_switches_per_s"] = f.WindowSwitches;
    state.counters["process_cpu_percent"] = f.ProcessCpu;
    state.counters["process_ctx_switches_per_s"] = f.ProcessSwitches;
    state.counters["paints_per_s"] = f.PaintsPerSecond;
    state.counters["pixels_per_paint"] = f.PixelsPerPaint;
}

// Starts the demo to its first line, lets `prepare` change the scene, lets it
// settle and measures the idle wait.
void MeasureAtFirstLine(benchmark::State& state, const std::function<bool(vesk::ui::TVeskWin&)>& prepare)
{
    QString error;
    if (!vesk::bench::DemoReady(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    TIdleFigures f;
    for (auto _ : state) {
        QTemporaryDir dir;
        bool measured = false;
        vesk::bench::StartToFirstLine(dir.path(), &error, [&](vesk::ui::TVeskWin& w) {
            if (!vesk::bench::WaitForClick(w))
                return;
            if (prepare && !prepare(w)) {
                error = QStringLiteral("the scene could not be prepared");
                return;
            }
            // The marker starts, a stopped sound fades out, the wait-time
            // slow-downs settle and a silent sound device closes.
            vesk::bench::Settle(3000);
            f = MeasureIdle(true);
            state.SetIterationTime(kIdleMs / 1000.0);
            measured = w.PlayThread() && w.PlayThread()->EchoWaiting();
        });
        if (!measured) {
            state.SkipWithError(error.isEmpty() ? "the story did not wait for a click" : error.toStdString().c_str());
            return;
        }
    }
    Report(state, f);
}

// The first line waiting with the scene's music playing.
void BM_IdleWaitingForClick(benchmark::State& state) { MeasureAtFirstLine(state, {}); }

// The same line in silence: the mixer has nothing to play.
void BM_IdleWaitingForClickSilent(benchmark::State& state) { MeasureAtFirstLine(state, StopMusic); }

// The gallery open, nothing playing: the spectrum lies flat.
void BM_IdleGallerySilent(benchmark::State& state)
{
    MeasureAtFirstLine(state, [](vesk::ui::TVeskWin& w) { return StopMusic(w) && OpenGallery(w); });
}

// The gallery open with the story's music: the spectrum moves.
void BM_IdleGalleryWithMusic(benchmark::State& state) { MeasureAtFirstLine(state, OpenGallery); }

// The anchor: the least the same wait can cost in this process.
void BM_IdleMarkerOnly(benchmark::State& state)
{
    App();
    TIdleFigures f;
    for (auto _ : state) {
        QGraphicsScene scene(0, 0, 800, 600);
        scene.setBackgroundBrush(Qt::black);
        auto* marker = scene.addRect(0, 0, 18, 18, Qt::NoPen, Qt::white);
        marker->setPos(728, 558);
        QGraphicsView view(&scene);
        view.resize(800, 600);
        view.show();
        QTimer blink;
        int frame = 0;
        QObject::connect(&blink, &QTimer::timeout, [&] { marker->setOpacity(0.3 + 0.1 * (frame++ % 8)); });
        blink.start(static_cast<int>(1000 / 6.5));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        f = MeasureIdle(false);
        state.SetIterationTime(kIdleMs / 1000.0);
    }
    Report(state, f);
}

} // namespace

BENCHMARK(BM_IdleMarkerOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IdleWaitingForClick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IdleWaitingForClickSilent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IdleGallerySilent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IdleGalleryWithMusic)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
