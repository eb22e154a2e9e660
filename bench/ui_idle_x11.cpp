// links: vesk_ui
// What a game that waits costs under a real X server, beside clients that do
// as little: the demo's first line waiting for its click in silence against a
// bare window blinking a label 6.5 times a second (the marker's rate), and
// the silent gallery (nothing moves) against `xclock -update 1`. Each client
// is measured over 10 s as a whole process (CPU time of all its threads from
// the scheduler's own count, and their wake-ups from sleep), with the X
// server's CPU time in the same 10 s, since what a client asks the server to
// draw costs there too.
// Run by bench/idle_x11/run.sh, which starts Xvfb and runs this program in
// interleaved rounds (QT_QPA_PLATFORM=xcb, VESK_BENCH_XSERVER_PID set).
#include "ui_demo_start.h"

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using vesk::bench::App;

constexpr int kIdleMs = 10000;

// CPU ns and wake-ups (voluntary switches) of all threads of a process.
struct TProcessSample {
    long long CpuNs = 0;
    long long Wakeups = 0;
};

TProcessSample SampleProcess(const QString& pid)
{
    TProcessSample s;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (sched.open(QIODevice::ReadOnly))
            s.CpuNs += sched.readAll().split(' ').value(0).toLongLong();
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& l : status.readAll().split('\n'))
                if (l.startsWith("voluntary_ctxt_switches:"))
                    s.Wakeups += l.mid(24).trimmed().toLongLong();
    }
    return s;
}

// Measures the process `pid` (and the X server) while the event loop runs kIdleMs.
void MeasureIdle(benchmark::State& state, const QString& pid)
{
    const QString server = qEnvironmentVariable("VESK_BENCH_XSERVER_PID");
    const TProcessSample before = SampleProcess(pid);
    const TProcessSample serverBefore = server.isEmpty() ? TProcessSample{} : SampleProcess(server);
    QElapsedTimer clock;
    clock.start();
    vesk::bench::Settle(kIdleMs);
    const double secs = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const TProcessSample after = SampleProcess(pid);
    const TProcessSample serverAfter = server.isEmpty() ? TProcessSample{} : SampleProcess(server);
    state.SetIterationTime(secs);
    state.counters["cpu_percent"] = static_cast<double>(after.CpuNs - before.CpuNs) / 1e9 / secs * 100;
    state.counters["wakeups_per_s"] = static_cast<double>(after.Wakeups - before.Wakeups) / secs;
    state.counters["xserver_cpu_percent"] =
        static_cast<double>(serverAfter.CpuNs - serverBefore.CpuNs) / 1e9 / secs * 100;
}

const QString& SelfPid()
{
    static const QString pid = QString::number(QCoreApplication::applicationPid());
    return pid;
}

// The demo started to its first line, prepared by `prepare` (the music
// stopped, the gallery opened), settled and measured.
void MeasureGame(benchmark::State& state, const std::function<bool(vesk::ui::TVeskWin&)>& prepare)
{
    QString error;
    if (!vesk::bench::DemoReady(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        bool measured = false;
        vesk::bench::StartToFirstLine(dir.path(), &error, [&](vesk::ui::TVeskWin& w) {
            if (!vesk::bench::WaitForClick(w) || !prepare(w))
                return;
            // A stopped sound fades out, the wait-time slow-downs settle and
            // a silent sound device closes.
            vesk::bench::Settle(3000);
            MeasureIdle(state, SelfPid());
            measured = w.PlayThread() && w.PlayThread()->EchoWaiting();
        });
        if (!measured) {
            state.SkipWithError(error.isEmpty() ? "the story did not wait for a click" : error.toStdString().c_str());
            return;
        }
    }
}

// The anchor of the waiting line: a bare window whose label blinks at the marker's rate.
void BM_BareLabelBlinking(benchmark::State& state)
{
    App();
    for (auto _ : state) {
        QWidget window;
        window.resize(800, 600);
        QLabel label(QStringLiteral("▼"), &window);
        label.setGeometry(728, 558, 18, 18);
        window.show();
        QTimer blink;
        QObject::connect(&blink, &QTimer::timeout, &label, [&label] { label.setVisible(!label.isVisible()); });
        blink.start(static_cast<int>(1000 / 6.5));
        vesk::bench::Settle(1000);
        MeasureIdle(state, SelfPid());
    }
}

// The first line waiting for its click, nothing playing.
void BM_GameWaitingSilent(benchmark::State& state) { MeasureGame(state, vesk::bench::StopMusic); }

// The gallery open in silence: nothing on it moves.
void BM_GameGallerySilent(benchmark::State& state)
{
    MeasureGame(state, [](vesk::ui::TVeskWin& w) { return vesk::bench::StopMusic(w) && vesk::bench::OpenGallery(w); });
}

// The anchor of the silent gallery: a clock that repaints once a second.
void BM_XClock(benchmark::State& state)
{
    App();
    for (auto _ : state) {
        QProcess clock;
        clock.start(QStringLiteral("xclock"), {QStringLiteral("-update"), QStringLiteral("1")});
        if (!clock.waitForStarted(5000)) {
            state.SkipWithError("xclock did not start (install x11-apps)");
            return;
        }
        vesk::bench::Settle(1000);
        MeasureIdle(state, QString::number(clock.processId()));
        clock.kill();
        clock.waitForFinished(5000);
    }
}

} // namespace

BENCHMARK(BM_BareLabelBlinking)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GameWaitingSilent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_XClock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GameGallerySilent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
