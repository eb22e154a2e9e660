#pragma once
// TPlayThread: plays one scenario. It owns the script host, the sync channel,
// the text state, the save snapshot and the events the script waits on. The
// play thread and the script thread each hold a shared reference, so nothing
// here is freed while one of them can still reach it; threads are joined,
// never killed, and every wait checks one abort predicate in short steps.
#include "player/event.h"
#include "player/main_view.h"
#include "player/precompiler.h"
#include "player/script_host.h"
#include "player/sync_channel.h"
#include "player/sync_data.h"
#include "services/common/ini_file.h"

#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QSet>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::player {

// The novel-view text: earlier lines, then the current one with its brackets and marker.
QString NovelViewTextOf(const QString& backBuffer, const QString& name, const QString& message, int length);

// Lines of `lineHeight` that fit in `height`; a text line exactly filling the
// area still leaves room for one line less, as the measurement always has.
int TextAreaLines(double height, double lineHeight);

// Milliseconds of the monotonic clock, for times shared between threads.
qint64 SteadyMsecs();

class TPlayThread : public std::enable_shared_from_this<TPlayThread> {
public:
    // Made on the main thread, suspended: the owner sets the folder and the
    // events, then calls Start.
    static std::shared_ptr<TPlayThread> Create(const QString& ScriptPath, const QString& ArchivePath,
                                               const QString& ArchivePassword, IVeskMainView* View,
                                               QObject* MainContext, std::unique_ptr<IScriptHost> Host);
    ~TPlayThread();
    TPlayThread(const TPlayThread&) = delete;
    TPlayThread& operator=(const TPlayThread&) = delete;

    void Start();
    // Asks the play thread to end: the events are signalled and the script stopped.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Waits up to `ms` for the play thread, its script thread and its one-shot
    // threads to end; once they have, they are joined (but the caller's own).
    bool WaitFor(int ms);
    // The play thread's body has returned (no run starts any more).
    bool Finished() const { return FFinished; }
    // Runs `body` on a one-shot thread of the player (the restart of a load or
    // a reset). It holds its own reference to the player; WaitFor waits for it
    // and OnTerminate comes only after it, so nothing it uses goes before it
    // ends. One that outlives its owner's bounded wait is abandoned with the
    // references it holds, never killed. False (nothing runs) once the play
    // thread has ended.
    bool StartOneShot(std::function<void()> body);

    // Waits of a restart (main thread or a helper thread). A script thread that
    // outlives WaitExitThread is abandoned, never killed: it keeps its own
    // reference to the player, and a restart is marked pending.
    // Runs are counted, so a restart that ends one run and starts the next
    // within one poll step is still seen: WaitExitThread waits for the run that
    // was current when the restart was marked (SetForceReseted) or, without
    // one, when it was called; WaitStartThread then waits for a later run.
    bool WaitExitThread(int LimitTime);
    bool WaitStartThread(int LimitTime);
    void _ScriptLoadedWait(int LimitTime);
    bool ScriptThreadRunning() const { return !FScriptDone; }
    // The one abort predicate of every wait of the script thread: closing,
    // termination, a stopped script or a requested restart.
    bool ShouldAbortWait() const;

    // Commands of the main window.
    void GoNext();
    void GoSkip();
    void SkipAbort();
    void AllEcho();

    // Loading lock (restore): every record but code 0 is dropped.
    void EnterLoadingSection(bool bLoadingLock, bool bRemakeCS);
    void LeaveLoadingSection(bool bLoadingLock);
    bool LoadingLock() const { return FLoadingSection; }

    // Sends one record to the executor; waits for it while the script runs.
    void Sync(std::intptr_t Data0, const QString& Data1 = {}, const QString& Data2 = {}, const QString& Data3 = {},
              const QString& Data4 = {});
    // A record that carries a list to write (code 11), as a typed copy.
    void SyncSaveList(const QString& FileName, const QString& ListName, const QStringList& Lines);
    // The executor (main thread); false when the record completes later.
    bool MasterSync(const TSyncData& Data, const std::function<void()>& FinishLater);
    // Main thread, while the executor carries out a record a game function sent:
    // the scenario place of that call (empty for anything else).
    TCommandPlace CommandPlace();
    // The idle refresh of the text window; the main window calls it from its idle timer.
    // False when it skipped its pass (called again too soon).
    bool IdleProc();
    // The text window and the novel view made to show the current line now
    // (after a change of view while a line waits, which sends no record).
    void ResyncText();
    void TextScreenVisibleInit();
    void _DrawSpeedZeroTempDo();
    void _DrawSpeedZeroTempRecover();

    // Start-up loading could not read the archive or the scenario whole: the
    // text goes to the log like a compile error and nothing is built (play thread).
    void ReportStartupFailure(const QString& text);
    void ReportStartupFailure(const QStringList& lines);
    bool StartupFailed() const { return FStartupFailed; }

    // A file of the save folder (traces, cache, global data, settings) could not
    // be written; `error` names the file and the reason. The error log gets it
    // (forced, once per file and run); the player is told once per run that
    // nothing is being kept (kSaveFolderNotice). Any thread.
    void ReportWriteFailure(const QString& path, const QString& error);
    // The player has been told already (a save folder found unusable at start).
    void SetWriteFailureTold() { FWriteFailureTold = true; }
    int WriteFailures() const { return FWriteFailures; }

    // Build and run (play thread).
    // `file`, when given, is the scenario as SetScenarioFile took it (`script` then
    // unused): it is split into lines only where they are needed.
    bool ProcScriptNew(const QStringList& script, const QString& golabel,
                       const std::optional<QByteArray>& file = std::nullopt);
    void PSScriptExecLine(const std::string& Name, uint32_t Position, uint32_t Row, uint32_t Col);
    void PSScriptLine()
    {
        FFirstRun = true;
        if (FRestartRequest.load(std::memory_order_relaxed) == kRestartRequested)
            TakeRestart();
    }

    // The restart handshake of a load or reset. The script is never stopped
    // from outside: the restart is requested, every wait of the run gives way,
    // and the script thread stops itself at its next instruction (TakeRestart).
    // A request the run never takes can be withdrawn: the run goes on as it was.
    // With loadingLock the loading section is entered when the run takes the
    // request, before the run ends: the restarted run's first line waits there.
    // beforeRun (may be empty) runs when the request is taken, before the run
    // stops: the old run is held and the new one has not begun.
    void RequestRestart(bool loadingLock, std::function<void()> beforeRun)
    {
        {
            std::lock_guard lock(FStateCS);
            FRestartBeforeRun = std::move(beforeRun);
        }
        FRestartLoadingLock = loadingLock;
        FRestartRequest = kRestartRequested;
        if (PSCRIPT)
            PSCRIPT->RequestLine(); // the run's line hook takes it at its next statement
        WakeWaits(); // a waiting line or menu gives way
    }
    // Makes the waits on the click and choice events test their abort
    // predicate now; called by whatever changes it.
    void WakeWaits()
    {
        NextFlag.Wake();
        BranchFlag.Wake();
    }
    // Longest sleep of a wait between tests of its abort predicate: a bound
    // for a change that sent no wake, not a polling step. Every change wakes
    // the waits; a line waiting for its click wakes the process only this
    // rarely (at 1 s the two waiting threads cost more than the window did).
    static constexpr int kWaitBackstopMs = 5000;
    bool RestartRequested() const { return FRestartRequest == kRestartRequested; }
    bool RestartTaken() const { return FRestartRequest == kRestartTaken; }
    // False when the run has already taken the request.
    bool WithdrawRestart();
    // Script thread: stops the run for a requested restart; false when none is requested.
    bool TakeRestart();
    // Takes a requested restart without stopping anything (a run that ended on
    // its own, or the start of the next run); false when none is requested.
    bool ClaimRestart();

    // Text game functions (script thread).
    void GAME_ECHO(const QString& s);
    bool DrawString(const QString& name, const QString& text);
    bool MessageWaiting();
    void _ShowInform(const QString& Value);
    QString _GAME_REPLACE_CHAR(const QRegularExpressionMatch& match) const;
    QString _GAME_REPLACE_VAR(const QRegularExpressionMatch& match) const;
    // The game functions of this player, registered at compile and bound at load.
    std::vector<TGameFunction> GameFunctions();
    // Later groups of game functions add themselves here before Start.
    void AddGameFunction(TGameFunction fn) { FExtraFunctions.push_back(std::move(fn)); }

    // Script cache file names in the save folder.
    static QString CacheBaseName();
    // "1.12Linux (x64) " and the engine's build identity (version + hash of the script engine's sources).
    static QString BuildString();
    // Stands in another identity (tests play an engine update); empty restores the built one.
    static void OverrideBuildIdentity(const QString& identity);
    QString CacheFile(const char* extension) const;
    // The cache key of a scenario: ScriptCacheKey over its lines, each followed by
    // kLineBreak, taken line by line without joining them.
    static QString ScenarioCacheKey(const QStringList& script);
    // The lines of a scenario file as SetScenarioFile splits them, and their cache
    // key taken from the bytes piece by piece (the lines are not made).
    static QStringList ScenarioFileLines(const QByteArray& bytes);
    static QString ScenarioFileCacheKey(const QByteArray& bytes);
    // The cache's files as stored ("assembly..." .version, .veskcode, .veskdata, .veskcheck).
    struct TScriptCacheFiles {
        QByteArray Version, Code, Data, Check;
    };
    // Checks the files against the cache key and their keyed check value, and only
    // then loads the container and its debug data into `host`. False with `why`
    // when refused (an empty `why`: the key differs, an ordinary rebuild).
    static bool LoadScriptCache(IScriptHost& host, const QString& key, const TScriptCacheFiles& files, QString& why);
    // The same with the code and data files read into `code` and `data` (the
    // files' arrays view them): checked, then unscrambled where they lie.
    static bool LoadScriptCache(IScriptHost& host, const QString& key, const TScriptCacheFiles& files,
                                std::string& code, std::string& data, QString& why);

    // Settings and state read by the owner and the tests.
    std::shared_ptr<TSyncChannel> Channel() const { return FChannel; }
    IScriptHost& ScriptEngine() { return *PSCRIPT; }
    TEvent& EventByNext() { return NextFlag; }
    TEvent& EventByBranch() { return BranchFlag; }
    bool FlagOfSkipping() const { return SkippingFlag; }
    void SetFlagOfSkipping(bool v) { SkippingFlag = v; }
    double DrawTextSpeed() const { return FDrawTextSpeed; }
    void SetDrawTextSpeed(double v) { FDrawTextSpeed = v; }
    double AutoSkipSpeed() const { return FAutoSkipSpeed; }
    void SetAutoSkipSpeed(double v) { FAutoSkipSpeed = v; }
    QString SaveDataFolder() const;
    void SetSaveDataFolder(const QString& folder);
    bool EchoWaiting() const { return FEchoWaiting; }
    bool GameReady() const { return FStartup; }
    void SetGameReady(bool v) { FStartup = v; }
    // The label the next run starts at (empty on a normal start).
    QString StartLabel() const;
    // "internalinit" and the line hook mark the first run of a (re)started script.
    bool FirstRun() const { return FFirstRun; }
    void SetFirstRun(bool v) { FFirstRun = v; }
    // A restart is pending: the current run ends and the next one is built.
    bool ForceReseted() const { return FForceReseted; }
    void SetForceReseted(bool v);
    // The first "passlabel" of this run has been passed.
    bool EnterTale() const { return FEnterTale; }
    bool IgnoreAutoSkipLimit() const { return FIgnoreAutoSkipLimit; }
    void SetIgnoreAutoSkipLimit(bool v) { FIgnoreAutoSkipLimit = v; }
    // Milliseconds since the current run was started (since creation before that).
    qint64 MsecsSinceStart() const;
    // The voice channel's callbacks that release "echo" in skip mode: the voice
    // ended (FSkipAbortByCallBack), a voice began while the advance waits for voices (FSetVoice).
    void SetSkipAbortByCallBack(bool v) { FSkipAbortByCallBack = v; }
    void SetSyncVoice(bool v) { FSetVoice = v; }
    // Runs started and ended so far (one per ProcScriptNew that reaches its script thread).
    uint64_t RunsStarted() const { return FRunStarted; }
    uint64_t RunsEnded() const { return FRunEnded; }
    QString GameInform() const;
    void SetTextAreaParamInternal(int Lines, float Width);
    // Measures the novel-view memo with its font: lines of its line height that fit, and the width of "あ".
    void SetTextAreaParam(const QFont& font, double memoHeight, double memoWidth);
    // Width of the novel-view memo, kept by the owner for the overflow test of DrawString.
    void SetMemoWidth(int w) { FMemoWidth = w; }
    void SetScenario(const QStringList& lines);
    // The scenario as its file's bytes (read as SplitScenarioText reads them; a last
    // line break ends the last line and starts none), split into lines only when they
    // are needed: a build, an error's place, the voice list, the label check. A start
    // from the script cache needs only their key.
    void SetScenarioFile(const QByteArray& bytes);
    // Whether a run can start at `label`: a label the program lacks (a save of
    // an earlier version or of another story) would start the story over.
    // Made once per scenario; true when the scenario cannot be translated.
    bool ScenarioHasLabel(const QString& label) const;
    void SetStartLabel(const QString& label);
    TMemIniFile& LastLoadGlobalVars() { return FLastLoadGlobalVars; }
    // Every voice of the scenario in scenario order. Made on a thread of its own
    // at the first build when it is wanted (the first call after that waits for
    // it), else at the first call.
    QStringList VoiceList() const;
    // Whether VoiceList will be asked for (voices prefetched from a store): only
    // then is it made beside the start.
    void SetVoiceListWanted(bool wanted) { FVoiceListWanted = wanted; }
    void SetEnterTale(bool v) { FEnterTale = v; }
    bool AutoMsgWin() const { return AutoMsgWinFlag; }
    void SetAutoMsgWin(bool v) { AutoMsgWinFlag = v; }
    TSyncData SyncData() const
    {
        std::lock_guard lock(FStateCS);
        return FSyncDataCurrent;
    }

    // Snapshot access under the snapshot lock.
    template <typename F>
    auto WithSaveData(F&& f)
    {
        auto lockObject = CurrentSaveDataCS();
        std::lock_guard lock(*lockObject);
        return f(FSaveData);
    }
    QStringList WaybackLines();
    // Empties the time-machine copy (under the snapshot lock).
    void ClearWayback();
    void SetIconsDefine(const QStringList& lines)
    {
        std::lock_guard lock(FStateCS);
        FIconsDefine = lines;
    }

    // The text state (guarded; read on any thread).
    struct TTextState {
        QString CURRENT_NAME, CURRENT_MESSAGE, NEXT_NAME, NEXT_MESSAGE, CURRENT_ICON, TEXT_BACKBUFFER, NEXT_TEXT;
        int MESSAGE_LENGTH = 0;
    };
    TTextState TextState() const;
    int TextareaLines() const { return FTextarea_Lines; }

    // Events of the owner, run on the main thread.
    std::function<void()> OnAfterRun;   // first-run event (queued)
    std::function<void()> OnBeforeExit; // end of the main procedure (the script waits for it)
    std::function<void()> OnJump;       // a jump in the program (queued)
    std::function<void()> OnTerminate;  // the play thread has ended
    // Every record the executor carries out, once, in execution order (main thread).
    std::function<void(const TSyncData&)> OnRecordExecuted;
    // Every script start, where the user variables are cleared (play thread):
    // the game functions empty their item, icon and sound-queue tables here.
    std::function<void()> OnScriptStart;
    // Terminate was called (a quit): cut the store's reads short (any thread).
    std::function<void()> OnTerminating;
    // "echo" reopened a text window hidden by the script (script thread).
    std::function<void()> OnTextWindowReopened;
    // Start-up loading (archive, loader, scenario); set by the owner. Without
    // it the scenario given to SetScenario is played.
    std::function<void(TPlayThread&)> InitStoreObjectAndData;
    // Voice prefetch (script thread, before the voice's record is sent) and the
    // voice channel's mute, when a store and a sound manager exist.
    std::function<void(const QString& voice)> VoicePrefetch;
    std::function<bool()> MuteOfVoice;

private:
    TPlayThread(const QString& ScriptPath, const QString& ArchivePath, const QString& ArchivePassword,
                IVeskMainView* View, QObject* MainContext, std::unique_ptr<IScriptHost> Host);

    void Execute();
    void PostToMain(std::function<void()> fn);
    bool RunOnMainAndWait(const std::function<void()>& fn);
    void ReportFailure(const QStringList& lines);
    void ScriptBody(uint64_t run);
    void SetHooks();
    void WriteCache(const QString& key, std::string& code, std::string& data);
    bool LoadCache(const QString& key);
    void DiscardCache();
    void LogLine(const QString& line, bool force);
    // The scenario's name and the line (and column) behind a program row, as
    // "story.txt(12:5)"; the map is made again from the scenario when the run
    // came from the cache (any thread).
    QString ScenarioPlace(uint32_t Row, uint32_t Col);
    // The compiler's message i with the program row replaced by the scenario's place.
    QString CompilerMessage(int i);
    std::shared_ptr<std::mutex> CurrentSaveDataCS() const;
    void ClearTextState();

    // Executor handlers of the text group.
    void ExecText(const TSyncData& d);
    void ExecTextWindow(const TSyncData& d);
    void ExecCompileProgress(const TSyncData& d);

    QString FScriptPath, FArchivePath, FArchivePassword;
    IVeskMainView* FView;
    std::unique_ptr<IScriptHost> PSCRIPT;
    std::shared_ptr<TSyncChannel> FChannel;
    std::vector<TGameFunction> FExtraFunctions;

    mutable std::mutex FStateCS; // strings and lists below that more than one thread touches
    QStringList FWriteFailedFiles; // under FStateCS: files whose failure the log has
    std::atomic<bool> FWriteFailureTold{false};
    std::atomic<int> FWriteFailures{0};
    mutable QStringList FSCRIPT;
    mutable std::optional<QByteArray> FScriptFile; // the scenario given to SetScenarioFile, until it is split into FSCRIPT
    // FSCRIPT, split from FScriptFile first when that is still to be done (FStateCS held).
    const QStringList& ScenarioLinesLocked() const;
    QString FGOLABEL;
    QString FSaveDataFolder;
    QString FGameInfo;
    TTextState FText;
    QStringList UserVars;
    mutable std::mutex FVoiceLock; // the voice list and the thread that makes it
    mutable QStringList FVoiceList;
    mutable std::future<QStringList> FVoiceListing;
    mutable QStringList FVoiceSource; // the scenario the list is made from, until it is made
    mutable std::optional<QByteArray> FVoiceSourceFile; // or its file, not yet split
    std::atomic<bool> FVoiceListWanted{false};
    QStringList FIconsDefine; // Icons_Define: speaker=icon file lines
    std::mutex FLineMapLock; // the scenario of the current build and its program's line map
    QStringList FLineMapScenario;
    std::optional<QByteArray> FLineMapScenarioFile; // its file, split when an error's place is first asked for
    TProgramLineMap FLineMap;
    bool FLineMapReady = false;
    mutable std::mutex FLabelLock; // the program's labels, made on first use
    mutable std::shared_ptr<const QSet<QString>> FLabels;
    mutable bool FLabelsMade = false;

    mutable std::mutex FSaveDataCSHolder;      // guards the pointer below
    std::shared_ptr<std::mutex> FSaveDataCS;   // the snapshot lock (replaced by a restore)
    TMemIniFile FSaveData, FWaybackData, FLastLoadGlobalVars;

    TEvent NextFlag, BranchFlag;
    TSyncData FSyncDataCurrent;
    const TSyncData* FExecuting = nullptr; // main thread: the record MasterSync carries out

    std::atomic<bool> FStarted{false}, FTerminated{false}, FFinished{false};
    std::atomic<bool> FStartup{false}, FForceReseted{false}, FPlannedReseted{false};
    std::atomic<bool> FFirstRun{false}, FFirstRunLock{false}, FEnterTale{false};
    std::atomic<bool> FALLEchoOperation{false}, FEchoWaiting{false};
    std::atomic<bool> FDrawTextSpeedTempEnter{false};
    std::atomic<double> FDrawTextSpeedTemp{0};
    std::atomic<bool> FLoadingSection{false}, bNextFlag{false}, SkippingFlag{false};
    std::atomic<bool> FTextWindowShown{false}; // mirror of the text window's visibility for the script thread
    std::atomic<bool> AutoMsgWinFlag{false}, FSetVoice{false}, FSkipAbortByCallBack{false};
    std::atomic<double> FDrawTextSpeed{0.02}, FAutoSkipSpeed{0.02};
    std::atomic<int> FTextarea_Lines{0};
    std::atomic<int> FMemoWidth{0};
    std::atomic<float> FTextarea_Width{0};
    std::atomic<uint32_t> FRunLine{0};
    std::atomic<int> FScan_thinout{0};
    std::atomic<bool> FThreadResult{true};
    std::atomic<bool> FStartupFailed{false};
    // The run came from the script cache; a fault the compiler never produces
    // (FCacheFault) then discards the cache once per player (FCacheRetried).
    std::atomic<bool> FRunFromCache{false}, FCacheFault{false};
    bool FCacheRetried = false;
    // Exception lines written to the back-log in this run (see SetHooks).
    static constexpr uint32_t kExceptionLinesPerRun = 1000;
    std::atomic<uint32_t> FExceptionLines{0};
    // The last exception the hook told (script thread only).
    struct TLoggedException {
        bool Logged = false;
        int Code = 0;
        uint32_t ProcNo = 0, Position = 0;
    };
    TLoggedException FLoggedException;
    std::atomic<bool> FScriptDone{true};
    std::atomic<bool> FIgnoreAutoSkipLimit{false};
    // Run counters: FRunStarted counts script threads started, FRunEnded is the
    // number of the last run that has ended (runs are strictly sequential).
    std::atomic<uint64_t> FRunStarted{0}, FRunEnded{0};
    std::atomic<uint64_t> FPendingExitRun{0}; // the run a marked restart ends
    static constexpr int kRestartNone = 0, kRestartRequested = 1, kRestartTaken = 2;
    std::atomic<int> FRestartRequest{kRestartNone};
    std::function<void()> FRestartBeforeRun; // guarded by FStateCS
    void RunRestartBeforeRun();
    std::atomic<bool> FRestartLoadingLock{false};
    std::atomic<uint64_t> FExitWaitRun{0};    // the run the last WaitExitThread waited for
    std::atomic<qint64> FStartUpTime{0};      // steady-clock ms of the current run's start

    QElapsedTimer FIdleTimeChecker, FNextStarTimeChecker; // main thread only
    bool FMarkerRunning = false;                          // main thread only

    std::jthread FThread;
    std::jthread FScriptThread;
    std::mutex FJoinLock; // two WaitFor at once join each of the two above once
    std::mutex FEndLock; // with FEndCv: the ends of the threads below and above
    std::condition_variable FEndCv;
    struct TOneShot {
        std::jthread Thread;
        bool Ended = false; // its work is over; what is left is letting go of its references
    };
    std::list<TOneShot> FOneShots;   // guarded by FEndLock
    int FOneShotsRunning = 0;        // guarded by FEndLock
    bool FTerminatePosted = false;   // guarded by FEndLock
    // OnTerminate once the play thread and every one-shot thread have ended.
    void PostTerminateWhenAllEnded(std::unique_lock<std::mutex>& lock);
    // Takes the one-shot threads that have ended (all: `all`) out of the list, to be joined.
    std::list<TOneShot> TakeEndedOneShots(bool all);
};

} // namespace vesk::player
