// links: vesk_ui
// Time from start to the first line on the screen: the game window is built
// offscreen against the demo's storage archive (build/bin/storage.dat) and
// runs the real player until the text window shows its first character.
// "Cold" starts in a fresh save folder (no script cache, so the scenario is
// translated and compiled); "Warm" reuses one folder whose cache the first
// start wrote. The story keeps its loading frame up for a minimum time after
// start-up, so two counters split the figure: when the loading frame shows,
// and from "game ready" to the first character. Run from the build folder:
// bench-bin/bench_ui_first_line (VESK_BENCH_TRACE=1 prints each step).
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "services/sysutils/storage_config.h"
#include "ui/player_wiring.h"
#include "ui/veskwin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <sys/resource.h>

namespace {

using vesk::ui::TVeskWin;

QApplication& App();

// The program folder beside the benchmark programs (bench-bin/../bin).
QString BinDir()
{
    App();
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
}

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_ui_first_line";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("SDL_AUDIODRIVER", "dummy");
        return new QApplication(argc, argv); // lives as long as the process
    }();
    return *app;
}

struct TStartTimes {
    double Loading = -1; // the loading frame shows
    double Ready = -1;   // the story reports ready (it keeps the frame up a minimum time)
    double FirstLine = -1;
};

// One start of the window with the save folder `saveDir`; FirstLine stays
// negative on failure.
TStartTimes StartToFirstLine(const QString& saveDir, QString* error,
                             const std::function<void(TVeskWin&)>& atFirstLine = {})
{
    App();
    const QString bin = BinDir();
    QElapsedTimer watch;
    watch.start();
    auto win = std::make_unique<TVeskWin>();
    win->ProgramDir = bin;
    // The configuration puts the save folder beside the program it is given,
    // so a made-up program path inside `saveDir` gives a fresh folder.
    if (!vesk::ui::LoadVeskConfig(bin + QStringLiteral("/libVeskConfig.so"), saveDir + QStringLiteral("/vesk"),
                                  win->Config, error))
        return {};
    vesk::SetArchivePassword(win->Config.ArchivePassword);
    vesk::ui::PrepareSaveFolder(win->Config.SaveDataFolder);
    win->Switches.ErrorOut = true; // a failed start says why
    vesk::ui::InstallGameFunctions(*win);
    win->ScriptHostFactory = [] { return std::make_unique<vesk::player::TPSScriptHost>(); };
    win->AskQuit = [] { return true; };
    win->show();
    TStartTimes t;
    double& seconds = t.FirstLine;
    // A 1 ms poll inside the event loop: the window paints as it would.
    QEventLoop loop;
    QTimer poll;
    // VESK_BENCH_TRACE=1 prints when each step of the start shows on the stage.
    const bool trace = qEnvironmentVariableIsSet("VESK_BENCH_TRACE");
    QStringList seen;
    auto mark = [&](bool now, const char* what) {
        if (trace && now && !seen.contains(QLatin1String(what))) {
            seen << QLatin1String(what);
            fprintf(stderr, "%8.3f s  %s\n", static_cast<double>(watch.nsecsElapsed()) / 1e9, what);
        }
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const double now = static_cast<double>(watch.nsecsElapsed()) / 1e9;
        if (t.Loading < 0 && win->FrameStarting->isVisible())
            t.Loading = now;
        if (t.Ready < 0 && win->PlayThread() && win->PlayThread()->GameReady())
            t.Ready = now;
        mark(win->PlayThread() != nullptr, "play thread started");
        mark(win->FrameStarting->isVisible(), "loading frame shown");
        mark(win->PlayThread() && win->PlayThread()->GameReady(), "game ready");
        mark(t.Loading >= 0 && !win->FrameStarting->isVisible(), "loading frame gone");
        mark(win->Image2->isVisible(), "text window shown");
        if (!win->Label1->Text().isEmpty())
            seconds = now;
        if (seconds >= 0 || watch.elapsed() > 120000)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    poll.stop();
    if (seconds < 0 && error)
        *error = QStringLiteral("no line within 120 s: ") + win->BackLogList.join(u'|');
    else if (atFirstLine)
        atFirstLine(*win);
    win->close();
    return t;
}

void Run(benchmark::State& state, bool warm)
{
    if (!QFileInfo::exists(BinDir() + QStringLiteral("/storage.dat"))) {
        state.SkipWithError("no bin/storage.dat: build vesk_demo_archive first");
        return;
    }
    // The store loads the unrar library from beside the running program.
    const QString unrar = QCoreApplication::applicationDirPath() + QStringLiteral("/libunrar.so");
    if (!QFileInfo::exists(unrar))
        QFile::link(BinDir() + QStringLiteral("/libunrar.so"), unrar);
    QTemporaryDir warmDir;
    QString error;
    if (warm && StartToFirstLine(warmDir.path(), &error).FirstLine < 0) { // fills the cache
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    double loading = 0, readyToLine = 0;
    for (auto _ : state) {
        QTemporaryDir coldDir;
        const TStartTimes t = StartToFirstLine(warm ? warmDir.path() : coldDir.path(), &error);
        if (t.FirstLine < 0) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(t.FirstLine);
        loading += t.Loading;
        readyToLine += t.FirstLine - t.Ready;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["loading_frame_s"] = loading / n;
    state.counters["ready_to_line_ms"] = readyToLine * 1000 / n;
}

// The game waiting for a click: the line is typed out, the NEXT marker
// blinks. CPU time and context switches of the whole process over 3 s.
void BM_IdleWaitingForClick(benchmark::State& state)
{
    if (!QFileInfo::exists(BinDir() + QStringLiteral("/storage.dat"))) {
        state.SkipWithError("no bin/storage.dat: build vesk_demo_archive first");
        return;
    }
    const QString unrar = QCoreApplication::applicationDirPath() + QStringLiteral("/libunrar.so");
    if (!QFileInfo::exists(unrar))
        QFile::link(BinDir() + QStringLiteral("/libunrar.so"), unrar);
    // The whole process (the music of the scene plays: the mixer runs) and the
    // window's own thread.
    double cpuPercent = 0, switches = 0, windowPercent = 0, windowSwitches = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        QString error;
        bool measured = false;
        StartToFirstLine(dir.path(), &error, [&](TVeskWin& w) {
            QElapsedTimer wait;
            wait.start();
            while (!(w.PlayThread() && w.PlayThread()->EchoWaiting()) && wait.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 500); // the marker starts
            rusage before{}, after{}, mainBefore{}, mainAfter{};
            getrusage(RUSAGE_SELF, &before);
            getrusage(RUSAGE_THREAD, &mainBefore);
            QElapsedTimer clock;
            clock.start();
            QEventLoop idle;
            QTimer::singleShot(3000, &idle, &QEventLoop::quit);
            idle.exec();
            getrusage(RUSAGE_SELF, &after);
            getrusage(RUSAGE_THREAD, &mainAfter);
            auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
            const double cpu = us(after.ru_utime) + us(after.ru_stime) - us(before.ru_utime) - us(before.ru_stime);
            const double secs = clock.nsecsElapsed() / 1e9;
            cpuPercent = cpu / 1e6 / secs * 100;
            const double mainCpu = us(mainAfter.ru_utime) + us(mainAfter.ru_stime) - us(mainBefore.ru_utime) -
                                   us(mainBefore.ru_stime);
            windowPercent = mainCpu / 1e6 / secs * 100;
            windowSwitches = ((mainAfter.ru_nvcsw + mainAfter.ru_nivcsw) - (mainBefore.ru_nvcsw + mainBefore.ru_nivcsw)) / secs;
            switches = ((after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw)) / secs;
            state.SetIterationTime(secs);
            measured = true;
        });
        if (!measured) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    state.counters["cpu_percent"] = cpuPercent;
    state.counters["ctx_switches_per_s"] = switches;
    state.counters["window_cpu_percent"] = windowPercent;
    state.counters["window_ctx_switches_per_s"] = windowSwitches;
}

void BM_FirstLineCold(benchmark::State& s) { Run(s, false); }
void BM_FirstLineWarm(benchmark::State& s) { Run(s, true); }

} // namespace

BENCHMARK(BM_FirstLineCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstLineWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_IdleWaitingForClick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
