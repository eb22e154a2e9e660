// The save point "passlabel", quick save and load, the time machine, slot
// save and load, and the restarts of the script (reset and restore).
#include "player/game_functions.h"
#include "player/save_data.h"

#include "services/common/process_flags.h"

#include <chrono>
#include <thread>

namespace vesk::player {

namespace {

const QString kSystem = QStringLiteral("System");
// Snapshots made before it was kept have no such key: they load as of this story.
const QString kStoryKey = QStringLiteral("story");

// settime('') sets the zero date, held as a null time (the calendar shows it
// as unknown); in a snapshot it is written as the zero date itself, and an
// empty value, which older snapshots hold for it, is read back as the same.
const QDate kZeroDate(1899, 12, 30);

void WriteGameTime(TMemIniFile& ini, const QDateTime& time)
{
    ini.WriteDateTime(QStringLiteral("Additional"), QStringLiteral("GameTime"),
                      time.isValid() ? time : QDateTime(kZeroDate, QTime(0, 0)));
}

QDateTime ReadGameTime(const TMemIniFile& ini)
{
    const QString section = QStringLiteral("Additional"), key = QStringLiteral("GameTime");
    if (!ini.ValueExists(section, key))
        return QDateTime();
    if (ini.ReadString(section, key, QString()).trimmed().isEmpty())
        return QDateTime();
    const QDateTime t = ini.ReadDateTime(section, key, QDateTime());
    return t == QDateTime(kZeroDate, QTime(0, 0)) ? QDateTime() : t;
}

} // namespace

void TGameFunctions::WriteSnapshotVars()
{
    auto p = Player();
    if (!p)
        return;
    const QStringList items = HasItems();
    const QString place = GamePlace();
    const QDateTime time = GameTime();
    const QByteArray local = FLocalImageTraced.Text().toUtf8();
    const bool menu = FMenuBarVisible;
    // The script's variables are read before the snapshot lock is taken: the
    // script thread's line hook holds the variable lock while it takes the
    // snapshot lock, so the two must never be taken in the other order.
    TMemIniFile vars;
    WriteVars(p->ScriptEngine(), TVarClass::Local, vars, QStringLiteral("Vars"));
    const QStringList varLines = vars.ReadSectionValues(QStringLiteral("Vars"));
    p->WithSaveData([&](TMemIniFile& ini) {
        ini.EraseSection(QStringLiteral("Vars"));
        ini.EraseSection(QStringLiteral("Items"));
        for (const QString& line : varLines) {
            const qsizetype eq = line.indexOf(u'=');
            ini.WriteString(QStringLiteral("Vars"), line.left(eq), line.mid(eq + 1));
        }
        WriteItems(items, ini);
        ini.WriteString(QStringLiteral("Additional"), QStringLiteral("GamePlace"), place);
        WriteGameTime(ini, time);
        ini.WriteBool(kSystem, QStringLiteral("uimenuvisible"), menu);
        ini.WriteBinary(kSystem, QStringLiteral("localimgtrace"), local);
    });
}

void TGameFunctions::GAME_PASSLABEL(const QString& labelname)
{
    auto p = Player();
    if (!p || p->Terminated() || ClosingFlag)
        return;
    try {
        p->SetEnterTale(true);
        if (p->FlagOfSkipping() && !p->IgnoreAutoSkipLimit() && !FTraceData.Contains(labelname))
            p->SkipAbort();
        WriteSnapshotVars();
        const QString story = StoryIdentity();
        p->WithSaveData([&](TMemIniFile& ini) {
            ini.WriteString(kSystem, QStringLiteral("label"), labelname);
            if (!story.isEmpty())
                ini.WriteString(kSystem, kStoryKey, story);
        });
        FTraceData.Add(labelname);
        SaveTraces(false);
        FGameReady = true;
        p->SetGameReady(true);
    } catch (const std::exception& e) {
        Log(QString::fromUtf8(e.what()));
    }
}

void TGameFunctions::SetStoryIdentity(const QString& identity)
{
    std::lock_guard lock(FLock);
    FStoryIdentity = identity;
}

QString TGameFunctions::StoryIdentity() const
{
    std::lock_guard lock(FLock);
    return FStoryIdentity;
}

bool TGameFunctions::QuickSave()
{
    auto p = Player();
    if (!p)
        return false;
    const QStringList lines = p->WithSaveData([](TMemIniFile& ini) { return ini.GetStrings(); });
    {
        std::lock_guard lock(FLock);
        FQLSData.SetStrings(lines);
    }
    Inform(QStringLiteral("\u30AF\u30A4\u30C3\u30AF\u30BB\u30FC\u30D6\u3057\u307E\u3057\u305F\u3002"));
    return true;
}

QStringList TGameFunctions::NormalSave()
{
    auto p = Player();
    if (!p)
        return {};
    const QStringList lines = p->WithSaveData([](TMemIniFile& ini) { return ini.GetStrings(); });
    Inform(QStringLiteral("\u30BB\u30FC\u30D6\u3057\u307E\u3057\u305F\u3002"));
    return lines;
}

namespace {
bool HasLabel(const QStringList& lines)
{
    TMemIniFile ini;
    ini.SetStrings(lines);
    return ini.SectionExists(QStringLiteral("System"));
}
} // namespace

bool TGameFunctions::QuickLoad()
{
    const QStringList lines = QuickSaveLines();
    if (!HasLabel(lines)) {
        if (Notify)
            Notify(QStringLiteral("\u307E\u3060\u30AF\u30A4\u30C3\u30AF\u30BB\u30FC\u30D6\u3057\u3066\u3044\u307E\u305B\u3093\u3002"));
        return false;
    }
    if (Ask && !Ask(QStringLiteral("\u30ED\u30FC\u30C9\u3057\u307E\u3059\u304B\uFF1F")))
        return false;
    RestoreProcess_Async(lines, [weak = weak_from_this()](bool ok) {
        if (auto self = weak.lock())
            self->Inform(ok ? QStringLiteral("\u30AF\u30A4\u30C3\u30AF\u30ED\u30FC\u30C9\u3057\u307E\u3057\u305F\u3002")
                            : QStringLiteral("\u30ED\u30FC\u30C9\u3067\u304D\u307E\u305B\u3093\u3067\u3057\u305F\u3002"));
    });
    return true;
}

bool TGameFunctions::WaybackMachine()
{
    auto p = Player();
    const QStringList lines = p ? p->WaybackLines() : QStringList();
    if (!HasLabel(lines)) {
        if (Notify)
            Notify(QStringLiteral("\u307E\u3060\u623B\u308B\u3053\u3068\u304C\u3067\u304D\u307E\u305B\u3093\u3002"));
        return false;
    }
    if (Ask && !Ask(QStringLiteral("\u30BF\u30A4\u30E0\u30DE\u30B7\u30F3\u3092\u8D77\u52D5\u3057\u307E\u3059\u304B\uFF1F")))
        return false;
    RestoreProcess_Async(lines, [weak = weak_from_this()](bool ok) {
        if (auto self = weak.lock())
            self->Inform(ok ? QStringLiteral("\u30BF\u30A4\u30E0\u30DE\u30B7\u30F3\u3092\u8D77\u52D5\u3057\u307E\u3057\u305F\u3002")
                            : QStringLiteral("\u30ED\u30FC\u30C9\u3067\u304D\u307E\u305B\u3093\u3067\u3057\u305F\u3002"));
    });
    return true;
}

bool TGameFunctions::NormalLoad(const QStringList& Lines)
{
    if (FStage)
        FStage->SetTextWindowLock(0);
    RestoreProcess_Async(Lines, [weak = weak_from_this()](bool ok) {
        if (auto self = weak.lock())
            self->Inform(ok ? QStringLiteral("\u30ED\u30FC\u30C9\u3057\u307E\u3057\u305F\u3002")
                            : QStringLiteral("\u30ED\u30FC\u30C9\u3067\u304D\u307E\u305B\u3093\u3067\u3057\u305F\u3002"));
    });
    return true;
}

void TGameFunctions::RunOneShot(std::function<bool()> body, std::function<void(bool)> onDone)
{
    auto p = Player();
    // The player's own one-shot thread: the player's end waits for it.
    const bool started = p && p->StartOneShot([self = shared_from_this(), body = std::move(body), onDone] {
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& e) {
            self->Log(QString::fromUtf8(e.what()));
        }
        if (onDone)
            self->RunOnMain([onDone, ok] { onDone(ok); });
    });
    if (!started && onDone)
        onDone(false); // no play thread runs: there is nothing to restart
}

void TGameFunctions::ResetProcess_Async(const QString& ToJump, std::function<void(bool)> onDone)
{
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    RunOneShot([weak, ToJump] { auto s = weak.lock(); return s && s->ResetProcess(ToJump); }, std::move(onDone));
}

void TGameFunctions::RestoreProcess_Async(const QStringList& Ini, std::function<void(bool)> onDone)
{
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    RunOneShot([weak, Ini] { auto s = weak.lock(); return s && s->RestoreProcess(Ini); }, std::move(onDone));
}

TGameFunctions::TRestart TGameFunctions::RestartAt(const QString& label, bool loadingLock,
                                                    const std::function<void()>& beforeRun)
{
    auto p = Player();
    if (!p)
        return TRestart::Withdrawn;
    const uint64_t serial = ++FRestartSerial;
    const QString oldLabel = p->StartLabel();
    QString oldStartLabel;
    {
        std::lock_guard lock(FLock);
        oldStartLabel = FStartLabel;
        FStartLabel = label;
    }
    const bool oldFirstRun = p->FirstRun(), oldInitSeen = FInitSeen;
    const uint64_t run = p->RunsStarted();
    p->SetStartLabel(label);
    p->SetForceReseted(true);
    p->SetFirstRun(false);
    FInitSeen = false;
    p->RequestRestart(loadingLock, beforeRun);
    // The run gives way at its next instruction or wait; a run that does not
    // (a call that never returns) keeps going as it was, and the load says so.
    auto givenWay = [&] { return p->RestartTaken() || p->RunsEnded() >= run; };
    QElapsedTimer t;
    t.start();
    while (!givenWay() && t.elapsed() <= RestartTakeLimitMs && !ClosingFlag && !p->Terminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!givenWay() && p->WithdrawRestart()) {
        p->SetForceReseted(false);
        p->SetStartLabel(oldLabel);
        p->SetFirstRun(oldFirstRun);
        FInitSeen = oldInitSeen;
        std::lock_guard lock(FLock);
        FStartLabel = oldStartLabel;
        return TRestart::Withdrawn;
    }
    // A run that ended on its own never took the request: it is taken here,
    // unless the next run has already taken it at its start.
    p->ClaimRestart();
    {
        // Chained effects of the old run never continue into the loaded one.
        std::lock_guard lock(FLock);
        FSoundQueue.clear();
    }
    p->EnterLoadingSection(loadingLock, true);
    p->_DrawSpeedZeroTempDo();
    Sync(scAnimeLayer, QStringLiteral("0"), QStringLiteral("RESTORE"));
    // The old run ends and the play thread starts the new one; that one runs
    // "internalinit" and passes its label. Waiting for that, rather than for a
    // thread flag that flips twice, cannot mistake the new run for the old.
    // A late run (a long compile, a slow opening) is waited for: given up, it
    // would play on at the label with fresh variables and no scene, neither the
    // old game nor the loaded one. The wait ends with the run, the player, or
    // a later load or reset, which then owns the restart.
    t.restart();
    bool late = false;
    auto superseded = [&] { return FRestartSerial != serial; };
    while (!(FInitSeen && FGameReady)) {
        if (ClosingFlag || p->Terminated() || p->Finished() || p->RunsEnded() > run || superseded())
            break;
        if (!late && t.elapsed() > RestartReachLimitMs) {
            late = true;
            Log(QStringLiteral("The restarted script is slow to reach ") + label +
                QStringLiteral("; the game is put back together when it does"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (superseded())
        return TRestart::Superseded;
    const bool started = FInitSeen && FGameReady;
    if (started)
        p->_ScriptLoadedWait(5000);
    p->LeaveLoadingSection(loadingLock);
    // A new run that ended early is still the restart: the flag stays only while none has begun.
    if (!started && p->RunsStarted() > run)
        p->SetForceReseted(false);
    return started ? TRestart::Started : TRestart::NotReached;
}

bool TGameFunctions::ResetProcess(const QString& ToJump)
{
    auto p = Player();
    if (!p)
        return false;
    if (FStore)
        FStore->SetRequireProcessMessages(false);
    TMemIniFile tmp;
    SaveGlobalData(tmp);
    FRestoring = true;
    const bool menu = ToJump != QStringLiteral("SCRIPT_BEGIN");
    const TRestart restart = RestartAt(ToJump, false, [&] {
        Sync(scAnimeLayer, QStringLiteral("0"), QStringLiteral("RESTORE"));
        for (const char* c : {"Char1", "Char2", "Char3"})
            Sync(scCharacter, QString::fromLatin1(c), QString());
        Sync(scMenuClear);
        Sync(scSound, QStringLiteral("VOICE"), QString(), QStringLiteral("FORCESTOP"));
        Sync(scSound, QStringLiteral("SE"), QString(), QStringLiteral("FORCESTOP"));
        FMenuBarVisible = menu;
        if (FStage)
            RunOnMain([self = shared_from_this(), menu] {
                self->FStage->SetMenuBarVisible(menu);
                self->FStage->SetTextWindowPictureVisible(false);
                if (self->FMainView)
                    self->FMainView->SetTextWindowMark(QString());
            });
    });
    if (restart == TRestart::Superseded) {
        Log(QStringLiteral("Reset: a later load or reset took its place"), true);
        return false; // what is left to do belongs to the later one
    }
    if (restart != TRestart::Started) {
        FRestoring = false;
        if (FStore)
            FStore->SetRequireProcessMessages(true);
        Log(restart == TRestart::Withdrawn ? QStringLiteral("Reset: the script did not give way; the game goes on as it was")
                                           : QStringLiteral("Reset: the restarted script ended before ") + ToJump,
            true);
        return false;
    }
    ResetVars(p->ScriptEngine(), TVarClass::Local);
    LoadGlobalData(tmp);
    {
        std::lock_guard lock(FLock);
        Items_User.clear();
        FGamePlace.clear();
        FGameTime = QDateTime(); // no date until the story gives one: the calendar shows "？月？日"
    }
    FLocalImageTraced.Clear(false);
    FRestoring = false;
    p->SetForceReseted(false);
    if (FStore)
        FStore->SetRequireProcessMessages(true);
    return true;
}

bool TGameFunctions::RestoreProcess(const QStringList& Ini)
{
    auto p = Player();
    if (!p)
        return false;
    TMemIniFile snap;
    snap.SetStrings(Ini);
    const QString label = snap.ReadString(kSystem, QStringLiteral("label"), QString());
    if (label.isEmpty())
        return false;
    // Refused before anything stops: the running game stays as it is. A restart
    // at a label the program lacks would start the story over instead.
    const QString story = StoryIdentity(), saved = snap.ReadString(kSystem, kStoryKey, QString());
    if (!story.isEmpty() && !saved.isEmpty() && saved != story) {
        Log(QStringLiteral("Load: the save is of another story (\"%1\"); the game goes on as it was").arg(saved), true);
        return false;
    }
    if (!p->ScenarioHasLabel(label)) {
        Log(QStringLiteral("Load: this story has no label %1 (a save of another version or story); "
                           "the game goes on as it was")
                .arg(label),
            true);
        return false;
    }
    if (FStore)
        FStore->SetRequireProcessMessages(false);
    TMemIniFile tmp;
    SaveGlobalData(tmp);
    const bool wasReady = FGameReady;
    FGameReady = false;
    p->SetGameReady(false);
    FRestoring = true;
    const TRestart restart = RestartAt(label, true);
    if (restart == TRestart::Superseded) {
        Log(QStringLiteral("Load: a later load or reset took its place"), true);
        return false; // what is left to do belongs to the later one
    }
    if (restart != TRestart::Started) {
        // Nothing of the snapshot reaches a run that is not the loaded one.
        if (restart == TRestart::Withdrawn) {
            FGameReady = wasReady;
            p->SetGameReady(wasReady);
        }
        FRestoring = false;
        if (FStore)
            FStore->SetRequireProcessMessages(true);
        Log(restart == TRestart::Withdrawn ? QStringLiteral("Load: the script did not give way; the game goes on as it was")
                                           : QStringLiteral("Load: the restarted script ended before ") + label,
            true);
        return false;
    }

    // Replay the scene.
    Sync(scBackgroundNow, snap.ReadString(QStringLiteral("Background"), QStringLiteral("Paint"), QString()));
    Sync(scAnimeLayer, SyncBool(snap.ReadBool(QStringLiteral("AnimeLayer"), QStringLiteral("Visible"), false)),
         snap.ReadString(QStringLiteral("AnimeLayer"), QStringLiteral("Source"), QString()),
         snap.ReadString(QStringLiteral("AnimeLayer"), QStringLiteral("Param"), QString()), QStringLiteral("RESTORE"));
    for (const char* c : {"Char1", "Char2", "Char3"}) {
        const QString layer = QString::fromLatin1(c);
        Sync(scCharacter, layer, snap.ReadString(layer, QStringLiteral("Paint"), QString()));
    }
    Sync(scMenuClear);
    for (const char* c : {"VOICE", "SE", "BGM"})
        Sync(scSound, QString::fromLatin1(c), QString(), QStringLiteral("FORCESTOP"));
    const QString bgm = snap.ReadString(QStringLiteral("Sound"), QStringLiteral("BGM"), QString());
    if (!bgm.isEmpty())
        Sync(scSound, QStringLiteral("BGM"), bgm, QStringLiteral("PLAY"));
    const bool menu = snap.ReadBool(kSystem, QStringLiteral("uimenuvisible"), true);
    const bool window = snap.ReadBool(kSystem, QStringLiteral("windowvisible"), true);
    FMenuBarVisible = menu;
    if (FStage)
        RunOnMain([self = shared_from_this(), menu, window] {
            self->FStage->SetMenuBarVisible(menu);
            self->FStage->SetTextWindowPictureVisible(window);
            if (self->FMainView)
                self->FMainView->SetTextWindowMark(window ? QStringLiteral("SHOWING") : QString());
        });
    ReadVars(p->ScriptEngine(), TVarClass::Local, snap, QStringLiteral("Vars"));
    {
        const QStringList items = ReadItems(snap);
        std::lock_guard lock(FLock);
        Items_User = items;
        FGamePlace = snap.ReadString(QStringLiteral("Additional"), QStringLiteral("GamePlace"), QString());
        FGameTime = ReadGameTime(snap);
    }
    LoadGlobalData(tmp);
    const QByteArray local = snap.ReadBinary(kSystem, QStringLiteral("localimgtrace"));
    if (local.isEmpty())
        FLocalImageTraced.Clear(false);
    else
        FLocalImageTraced.SetText(QString::fromUtf8(local));
    // The restarted script passed its label with its own fresh values: the
    // snapshot becomes the loaded one again, so that a save before the next
    // label keeps the loaded locals and items.
    p->WithSaveData([&](TMemIniFile& ini) { ini.SetStrings(Ini); });
    WriteSnapshotVars();
    FRestoring = false;
    p->SetForceReseted(false);
    if (FStore)
        FStore->SetRequireProcessMessages(true);
    return true;
}


} // namespace vesk::player
