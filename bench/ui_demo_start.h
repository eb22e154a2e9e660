// Starting the game window offscreen against the demo's storage archive
// (build/bin/storage.dat), shared by the window benchmarks. Header only: each
// benchmark is its own program.
#pragma once

#include "player/play_thread.h"
#include "player/sync_data.h"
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
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <time.h>

namespace vesk::bench {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Offscreen unless the caller chose a display (the X11 idle benchmark runs under Xvfb).
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("SDL_AUDIODRIVER", "dummy");
        return new QApplication(argc, argv); // lives as long as the process
    }();
    return *app;
}

// The program folder beside the benchmark programs (bench-bin/../bin).
inline QString BinDir()
{
    App();
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
}

// False (with the reason) when the demo archive is missing. The store loads
// the unrar library from beside the running program: a link is made there.
inline bool DemoReady(QString* error)
{
    if (!QFileInfo::exists(BinDir() + QStringLiteral("/storage.dat"))) {
        *error = QStringLiteral("no bin/storage.dat: build vesk_demo_archive first");
        return false;
    }
    const QString unrar = QCoreApplication::applicationDirPath() + QStringLiteral("/libunrar.so");
    if (!QFileInfo::exists(unrar))
        QFile::link(BinDir() + QStringLiteral("/libunrar.so"), unrar);
    return true;
}

// CPU seconds of the calling thread: on a busy machine the wall clock also
// counts the time the thread waited for a processor.
inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct TStartTimes {
    double Made = -1;    // the window object exists
    double Loading = -1; // the loading frame shows
    double Ready = -1;   // the story reports ready (it keeps the frame up a minimum time)
    double FirstLine = -1;
    double LongestStall = 0; // the longest time the window's thread did not come back to its loop
    double LongestStallCpu = 0; // the most processor time it spent in one such absence
};

// One start of the window with the save folder `saveDir`; FirstLine stays
// negative on failure. `atFirstLine` runs with the window still open.
inline TStartTimes StartToFirstLine(const QString& saveDir, QString* error,
                                    const std::function<void(ui::TVeskWin&)>& atFirstLine = {})
{
    App();
    const QString bin = BinDir();
    QElapsedTimer watch;
    watch.start();
    auto win = std::make_unique<ui::TVeskWin>();
    TStartTimes t;
    t.Made = static_cast<double>(watch.nsecsElapsed()) / 1e9;
    win->ProgramDir = bin;
    // The configuration puts the save folder beside the program it is given,
    // so a made-up program path inside `saveDir` gives a fresh folder.
    if (!ui::LoadVeskConfig(bin + QStringLiteral("/libVeskConfig.so"), saveDir + QStringLiteral("/vesk"), win->Config,
                            error))
        return {};
    SetArchivePassword(win->Config.ArchivePassword);
    ui::PrepareSaveFolder(win->Config.SaveDataFolder);
    win->Switches.ErrorOut = true; // a failed start says why
    ui::InstallGameFunctions(*win);
    win->ScriptHostFactory = [] { return std::make_unique<player::TPSScriptHost>(); };
    win->AskQuit = [] { return true; };
    // VESK_BENCH_TRACE=1 prints when each step of the start shows on the
    // stage, and the first record of each kind the story sends.
    const bool trace = qEnvironmentVariableIsSet("VESK_BENCH_TRACE");
    if (trace) {
        auto setup = win->PlayThreadSetup;
        win->PlayThreadSetup = [setup, &watch](ui::TVeskWin& w, const std::shared_ptr<player::TPlayThread>& thread) {
            if (setup)
                setup(w, thread);
            auto seen = std::make_shared<QSet<QString>>();
            thread->OnRecordExecuted = [seen, &watch](const player::TSyncData& d) {
                const QString key = QString::number(d.Data0) + u' ' + d.Data1.left(24);
                if (d.Data0 != player::scCompileProgress && !seen->contains(key) && seen->size() < 40) {
                    seen->insert(key);
                    fprintf(stderr, "%8.3f s    record %s\n", static_cast<double>(watch.nsecsElapsed()) / 1e9,
                            qPrintable(key));
                }
            };
        };
    }
    win->show();
    double& seconds = t.FirstLine;
    // A 1 ms poll inside the event loop: the window paints as it would.
    QEventLoop loop;
    QTimer poll;
    QStringList seen;
    auto mark = [&](bool now, const char* what) {
        if (trace && now && !seen.contains(QLatin1String(what))) {
            seen << QLatin1String(what);
            fprintf(stderr, "%8.3f s  %s\n", static_cast<double>(watch.nsecsElapsed()) / 1e9, what);
        }
    };
    double lastPoll = -1, lastCpu = ThreadCpuSeconds();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const double now = static_cast<double>(watch.nsecsElapsed()) / 1e9;
        if (lastPoll >= 0 && now - lastPoll > t.LongestStall)
            t.LongestStall = now - lastPoll;
        const double cpu = ThreadCpuSeconds();
        t.LongestStallCpu = std::max(t.LongestStallCpu, cpu - lastCpu);
        lastCpu = cpu;
        if (trace && lastPoll >= 0 && now - lastPoll > 0.1)
            fprintf(stderr, "%8.3f s  the window's thread was away %.3f s\n", now, now - lastPoll);
        lastPoll = now;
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

// Waits (painting) until the first line waits for its click; false after 30 s.
inline bool WaitForClick(ui::TVeskWin& w)
{
    QElapsedTimer wait;
    wait.start();
    while (!(w.PlayThread() && w.PlayThread()->EchoWaiting()) && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return w.PlayThread() && w.PlayThread()->EchoWaiting();
}

// Runs the event loop for ms milliseconds.
inline void Settle(int ms)
{
    QEventLoop settle;
    QTimer::singleShot(ms, &settle, &QEventLoop::quit);
    settle.exec();
}

// The story's music stops (as a scene without music would have it).
inline bool StopMusic(ui::TVeskWin& w)
{
    w.PlayThread()->Sync(player::scSound, QStringLiteral("BGM"), QString(), QStringLiteral("STOP\t0"));
    return true;
}

// The gallery as the story's end opens it, over the waiting line.
inline bool OpenGallery(ui::TVeskWin& w)
{
    w.PlayThread()->Sync(player::scGallery, QStringLiteral("GALLERYBACK.png"));
    QElapsedTimer wait;
    wait.start();
    while (!w.GalleryShown() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return w.GalleryShown();
}

} // namespace vesk::bench
