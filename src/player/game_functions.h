#pragma once
// TGameFunctions: the game functions of the scenario language other than the
// text function "echo", the executor of the picture, sound, menu and screen
// codes, the save snapshot commands, the global data and the read traces. It
// works beside the play thread: the script thread calls the functions, the main
// thread runs the executor (the window's ExecuteOther forwards to Execute) and
// the commands. State that both threads touch is guarded by FLock or atomic.
#include "player/play_thread.h"
#include "player/read_traces.h"
#include "player/resource_loader.h"
#include "player/stage_view.h"
#include "player/voice_prefetch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vesk::player {

struct TGameItem {
    QString Icon;
    QString Name;
    QString Description;
    QVariant Value;
    intptr_t Tag = 0;
};

// The week of the month that holds the date's Thursday (1-based).
int WeekOfMonth(const QDate& date);
bool IsLeapYear(int year);
// What the player is told when the global data of "settings.ini" is refused.
QString GlobalDataRefusedNotice();

class TGameFunctions : public std::enable_shared_from_this<TGameFunctions> {
public:
    // The views may be null (then the executor only keeps the snapshot and logs go nowhere).
    static std::shared_ptr<TGameFunctions> Create(std::shared_ptr<TPlayThread> Player, IVeskMainView* MainView,
                                                  IVeskStageView* Stage);
    ~TGameFunctions();

    // Registers the 51 functions with the play thread (before it starts).
    void Register();
    // The 51 functions with their declarations and handlers.
    std::vector<TGameFunction> Functions();

    // Start-up loading over an opened store: the loader, the scenario and the
    // archive's ini lists. Sound may be null (no sound manager).
    void InitStoreObjectAndData(std::shared_ptr<services::TVeskStore> Store, const QString& ScriptPath,
                                services::TVeskSoundManager* Sound);
    // Installs InitStoreObjectAndData as the play thread's start-up step: the store
    // is opened on the play thread from the archive path.
    void InstallStartupLoading(const QString& ArchivePath, const QString& Password, const QString& ScriptPath,
                               const QString& UnrarLibrary, services::TVeskSoundManager* Sound);
    TVeskStoreLoader* Loader() const { return FLoader.get(); }

    // Executor of codes 1..19 (main thread); false when the record completes
    // later (finishLater is then called once).
    bool Execute(const TSyncData& Data, const std::function<void()>& FinishLater);

    // The choice buttons answer here (main thread): the answer gets its own
    // slot, so a double click or a later record never reaches the next menu.
    void AnswerMenu(const QString& Value);

    // Script functions (script thread), the names of the script.
    void GAME_INTLINIT();
    void GAME_CHAR(int n, const QString& img);
    void GAME_SHOWMSGWIN(const QString& mode);
    void GAME_CLOSEMSGWIN(const QString& mode);
    void GAME_DEFITEMF(const QString& iconimage, const QString& ident, const QString& desc);
    void GAME_GETITEMF(const QString& ident, int num);
    void GAME_USEITEMF(const QString& ident, int num);
    void GAME_CLEANITEMS();
    bool GAME_HASITEM(const QString& ident) const;
    void GAME_LITEANIME(bool bEnable, const QString& FileName, const QString& Settings);
    void GAME_DEFICON(const QString& charident, const QString& img);
    void GAME_DEFSYSSOUND(const QString& ident, const QString& sound);
    void GAME_BACKIMGF(const QString& back, const QString& transition);
    void GAME_BACKMATF(const QString& back, const QString& transition);
    void GAME_WAIT(double seconds);
    void GAME_BGMF(const QString& fname, double fadetime);
    void GAME_VOLUME(const QString& AType, double volumeofdB);
    int GAME_MENUF(const QStringList& items, int VertOffset);
    void GAME_INIT(const QString& option);
    void GAME_READY();
    void GAME_PASSLABEL(const QString& labelname);
    void GAME_UIMENUVISIBLE(bool bvisible);
    void GAME_ENDINGROLL(const QString& ACreditImg, const QString& ASong);
    void GAME_SETTIME(const QString& ADateTime);

    // Save commands (main thread). The information texts go through the play
    // thread's inform writer; questions go to Ask (yes = true; no view: yes).
    std::function<bool(const QString& question)> Ask;
    std::function<void(const QString& notice)> Notify;
    bool QuickSave();
    bool QuickLoad();
    bool WaybackMachine();
    QStringList NormalSave();
    bool NormalLoad(const QStringList& Lines);
    // Restart at a label with a clean scene, or at a snapshot's label with the
    // snapshot replayed; both run on a one-shot thread; the result is reported
    // through onDone (main thread). They wait while the restarted run can still
    // reach its label: until it does, it ends, the player closes, or a later
    // load or reset takes over.
    void ResetProcess_Async(const QString& ToJump, std::function<void(bool)> onDone = {});
    void RestoreProcess_Async(const QStringList& Ini, std::function<void(bool)> onDone = {});
    bool ResetProcess(const QString& ToJump);
    bool RestoreProcess(const QStringList& Ini);
    bool Restoring() const { return FRestoring; }
    // What identifies the story (the product's title): every snapshot carries
    // it, and a load refuses a snapshot of another story. Empty: not checked.
    void SetStoryIdentity(const QString& identity);
    QString StoryIdentity() const;
    // How long a load or reset waits for the running script to give way (ms);
    // past it the restart is withdrawn and the game goes on as it was.
    int RestartTakeLimitMs = 10000;
    // Past this a restarted run that has not reached its label is logged as late (ms).
    int RestartReachLimitMs = 15000;
    // A line for the main window's log (back-log only with "ERROUT" unless forced); any thread.
    void Log(const QString& text, bool force = false);

    // Global data (sections "GlobalVars" and "GlobalOther" of "settings.ini").
    void SaveGlobalData(TMemIniFile& Data);
    void LoadGlobalData(const TMemIniFile& Data);
    // "settings.ini" with its integrity value: the global data is read only when
    // "check0" matches; the trace check values come from "check1" and "check2".
    bool SaveGlobalDataFile(const QString& path, QString* error = nullptr);
    bool LoadGlobalDataFile(const QString& path, QString* error = nullptr);
    // Whether the stored global data has been read (or found missing). Until then
    // SaveGlobalDataFile leaves the file alone: the script's globals still hold
    // their defaults, not the player's data. Global data refused by its check
    // value is never loaded, so it stays in the file (the player is told once).
    bool GlobalDataLoaded() const { return FGlobalDataLoaded; }

    // Read traces in the save folder.
    void SaveTraces(bool bForce);
    // Loads both files; a file that is damaged or does not match its stored check
    // value is reported and not loaded (the list stays empty). One that does not
    // read as a trace at all is moved aside as "NAME.unreadable", never written over.
    QStringList LoadTraces();
    int32_t TraceChecksum(int i) const { return FTraceChecksum[i]; }
    void SetTraceChecksum(int i, int32_t v) { FTraceChecksum[i] = v; }
    TTraceList& TraceData() { return FTraceData; }
    TTraceList& ResourceTraceData() { return FResourceTraceData; }
    TTraceList& LocalImageTraced() { return FLocalImageTraced; }

    // State read by the window, the debug view and the tests.
    QStringList HasItems() const;
    // The debug window's edit of an owned count (a line name=count).
    void SetOwnedItemCount(const QString& ident, int count) { SetItemCount(ident, count); }
    QHash<QString, TGameItem> DefinedItems() const;
    QStringList DefinedIcons() const;
    QStringList DefinedSystemSounds() const;
    QString GamePlace() const;
    QDateTime GameTime() const;
    bool GameReady() const { return FGameReady; }
    // The play thread keeps the flag; these forward to it.
    bool IgnoreAutoSkipLimit() const;
    void SetIgnoreAutoSkipLimit(bool v);
    QStringList QuickSaveLines() const;
    QStringList GalleryDefines() const;
    void SetGalleryDefines(const QString& text);
    QStringList AcceptCharacters() const;
    QStringList SoundQueue() const;
    services::TVeskSoundManager* SoundPlayer() const { return FSound; }
    void SetSoundPlayer(services::TVeskSoundManager* s) { FSound = s; }
    void SetLoader(std::unique_ptr<TVeskStoreLoader> loader);
    // An archive or scenario that cannot be used: the player's error path (log,
    // nothing built) and the window's message (Notify), both with the reason.
    void ReportStorageFailure(const QString& text);
    std::shared_ptr<TVoicePrefetch> VoicePrefetcher() const { return FVoicePrefetch; }

    // Empties the item and icon tables (every script start).
    void ClearScriptTables();

    // Sound callbacks of the loader.
    void SoundCallBack(services::TSoundEvent e);
    void BGMCallBack();
    void SEQCallBack();
    void SyncVoiceCallBack();

private:
    TGameFunctions(std::shared_ptr<TPlayThread> Player, IVeskMainView* MainView, IVeskStageView* Stage);

    std::shared_ptr<TPlayThread> Player() const { return FPlayer.lock(); }
    bool Skipping() const;
    bool ScriptRunning() const;
    bool AbortWait() const;
    void Sync(std::intptr_t code, const QString& d1 = {}, const QString& d2 = {}, const QString& d3 = {},
              const QString& d4 = {});
    void Inform(const QString& text);
    void RunOnMain(std::function<void()> fn);
    void TraceResource(const QString& name);
    int ItemCount(const QString& ident) const;
    void SetItemCount(const QString& ident, int count);
    void WriteSnapshotVars();
    // Superseded: a later load or reset began while this one waited.
    enum class TRestart { Withdrawn, NotReached, Superseded, Started };
    // beforeRun clears what the new run must not find (the old scene); it runs
    // once the old run has given way and before the new run can start.
    TRestart RestartAt(const QString& label, bool loadingLock, const std::function<void()>& beforeRun = {});
    void RunOneShot(std::function<bool()> body, std::function<void(bool)> onDone);

    // Executor groups.
    void ExecBackground(const TSyncData& d);
    void ExecBackgroundNow(const TSyncData& d);
    void ExecFillColor(const TSyncData& d);
    void ExecCharacter(const TSyncData& d);
    void ExecSideImage(const TSyncData& d);
    bool ExecAnimeLayer(const TSyncData& d, const std::function<void()>& finishLater);
    void ExecInform(const TSyncData& d);
    void ExecMenuShow(const TSyncData& d);
    void ExecMenuClear();
    bool ExecSound(const TSyncData& d, const std::function<void()>& finishLater);
    void ExecEndingRoll(const TSyncData& d);
    bool ExecLoadingScreen(const TSyncData& d, const std::function<void()>& finishLater);
    void ExecGallery(const TSyncData& d);
    // Starts a member on its channel; `done` gets whether it could be loaded.
    // One in memory (or missing) is handled here: true, `done` has run. One the
    // archive must give is read on a worker: false, and on the main thread
    // `done`, then finishLater, run once it plays.
    bool StartSound(const QString& type, const QString& file, double fin, double fout, bool loop, double delay,
                    std::function<void(bool)> done, std::function<void()> finishLater);
    QImage LoadImage(const QString& name, bool faulttolerant);

    std::weak_ptr<TPlayThread> FPlayer;
    IVeskMainView* FMainView;
    IVeskStageView* FStage;
    std::shared_ptr<services::TVeskStore> FStore;
    std::shared_ptr<TVoicePrefetch> FVoicePrefetch; // made with the loader, when a store exists
    std::unique_ptr<TVeskStoreLoader> FLoader;
    services::TVeskSoundManager* FSound = nullptr;

    mutable std::mutex FLock; // everything below that is not atomic
    QHash<QString, TGameItem> Items_Define;
    QStringList Items_User, Icons_Define, SysSound_Define;
    QStringList FSoundQueue;
    QStringList FBaseSurfaces, FAcceptCharacters;
    TMemIniFile FGalleryDefineList;
    QString FGamePlace;
    QDateTime FGameTime;
    TMemIniFile FQLSData;
    QString FMenuAnswer;
    QString FStartLabel;
    QString FStoryIdentity;
    QHash<QString, uint64_t> FSoundOrder; // main thread: commands so far per sound channel
    // Sound reads still running on workers. The destructor waits for them (a
    // bounded wait: a thread is never killed), so their work is over, and seen to
    // be over by the thread checkers, before what they used goes away.
    struct TReadsInFlight {
        std::mutex Lock;
        std::condition_variable Done;
        int Count = 0;
    };
    std::shared_ptr<TReadsInFlight> FSoundReads = std::make_shared<TReadsInFlight>();
    QString FLayerTag[3];         // main thread: the picture a character layer shows
    QString FAnimTag[3];          // main thread: the last picture shown on it through code 7
    std::atomic<bool> FMenuBarVisible{true}; // mirror of the window's menu bar for the script thread

    TTraceList FTraceData{kTraceMarker};
    TTraceList FResourceTraceData{kResourceTraceMarker};
    TTraceList FLocalImageTraced{kResourceTraceMarker};
    std::atomic<int32_t> FTraceChecksum[2] = {0, 0};
    // A trace file that is not ours and could not be moved aside: never written.
    std::atomic<bool> FTraceFileForeign[2] = {false, false};
    std::atomic<bool> FGlobalDataLoaded{false};

    std::atomic<bool> FGameReady{false}, FBGMFinishFlag{false};
    std::atomic<bool> FRestoring{false}, FMenuWaiting{false};
    std::atomic<bool> FInitSeen{false}; // "internalinit" ran since the last restart
    std::atomic<uint64_t> FRestartSerial{0}; // restarts begun, the latest owns the restart
    std::atomic<int> FAnimeID{0};
    const qint64 FStartedAt = SteadyMsecs(); // when the story's start began (SteadyMsecs)
};

} // namespace vesk::player
