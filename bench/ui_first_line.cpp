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
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
TStartTimes StartToFirstLine(const QString& saveDir, QString* error)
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

void BM_FirstLineCold(benchmark::State& s) { Run(s, false); }
void BM_FirstLineWarm(benchmark::State& s) { Run(s, true); }

} // namespace

BENCHMARK(BM_FirstLineCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstLineWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
