#include "player/play_thread.h"

#include "base/pages_ahead.h"
#include "player/save_data.h"

#include "services/common/process_flags.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

namespace vesk::player {

std::shared_ptr<TPlayThread> TPlayThread::Create(const QString& ScriptPath, const QString& ArchivePath,
                                                 const QString& ArchivePassword, IVeskMainView* View,
                                                 QObject* MainContext, std::unique_ptr<IScriptHost> Host)
{
    std::shared_ptr<TPlayThread> self(
        new TPlayThread(ScriptPath, ArchivePath, ArchivePassword, View, MainContext, std::move(Host)));
    std::weak_ptr<TPlayThread> weak = self;
    self->FChannel = TSyncChannel::Create(MainContext, [weak](const TSyncData& d, const std::function<void()>& later) {
        if (auto p = weak.lock())
            return p->MasterSync(d, later);
        return true;
    });
    self->FChannel->OnExecutorError = [weak](const TSyncData& d, const QString& error) {
        auto p = weak.lock();
        if (p && p->FView)
            p->FView->LogTrace(QStringLiteral("Sync %1 failed: ").arg(qlonglong(d.Data0)) + error, true);
    };
    return self;
}

TPlayThread::TPlayThread(const QString& ScriptPath, const QString& ArchivePath, const QString& ArchivePassword,
                         IVeskMainView* View, QObject*, std::unique_ptr<IScriptHost> Host)
    : FScriptPath(ScriptPath), FArchivePath(ArchivePath), FArchivePassword(ArchivePassword), FView(View),
      PSCRIPT(std::move(Host)), FSaveDataCS(std::make_shared<std::mutex>())
{
    ClosingFlag = false;
    FStartUpTime = SteadyMsecs();
    FIdleTimeChecker.start();
    FNextStarTimeChecker.start();
}

namespace {

// The last reference may be dropped on one of our own threads: that one is
// ending anyway and lets itself go; any other has ended and is joined.
void JoinOrLetGo(std::jthread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

} // namespace

TPlayThread::~TPlayThread()
{
    for (TOneShot& o : TakeEndedOneShots(true))
        JoinOrLetGo(o.Thread);
    for (std::jthread* t : {&FScriptThread, &FThread})
        JoinOrLetGo(*t);
}

std::list<TPlayThread::TOneShot> TPlayThread::TakeEndedOneShots(bool all)
{
    std::list<TOneShot> ended;
    std::lock_guard lock(FEndLock);
    for (auto it = FOneShots.begin(); it != FOneShots.end();) {
        const auto next = std::next(it);
        if (all || it->Ended)
            ended.splice(ended.end(), FOneShots, it);
        it = next;
    }
    return ended;
}

void TPlayThread::PostTerminateWhenAllEnded(std::unique_lock<std::mutex>& lock)
{
    const bool post = FFinished && FOneShotsRunning == 0 && !FTerminatePosted;
    if (post)
        FTerminatePosted = true;
    lock.unlock();
    FEndCv.notify_all();
    if (post && OnTerminate)
        PostToMain(OnTerminate);
}

bool TPlayThread::StartOneShot(std::function<void()> body)
{
    // Those of earlier loads are joined here, so they never pile up.
    for (TOneShot& o : TakeEndedOneShots(false))
        JoinOrLetGo(o.Thread);
    std::lock_guard lock(FEndLock);
    if (!FStarted || FFinished)
        return false;
    ++FOneShotsRunning;
    TOneShot& mine = FOneShots.emplace_back();
    mine.Thread = std::jthread([self = shared_from_this(), &mine, body = std::move(body)]() mutable {
        try {
            body();
        } catch (...) {
            // A one-shot reports its own failures; it only ends here.
        }
        body = nullptr; // what it held goes before its end is told
        std::unique_lock lock(self->FEndLock);
        --self->FOneShotsRunning;
        mine.Ended = true;
        self->PostTerminateWhenAllEnded(lock);
        // `self` goes last, on this thread: when it is the last reference, the
        // destructor runs here and lets this thread go.
    });
    return true;
}

void TPlayThread::Start()
{
    if (FStarted.exchange(true))
        return;
    auto self = shared_from_this();
    FThread = std::jthread([self] {
        try {
            self->Execute();
        } catch (const std::exception& e) {
            self->ReportFailure({QString::fromUtf8(e.what())});
        } catch (...) {
            self->ReportFailure({QStringLiteral("Unknown exception in the play thread")});
        }
        std::unique_lock lock(self->FEndLock);
        self->FFinished = true;
        self->PostTerminateWhenAllEnded(lock);
    });
}

void TPlayThread::Terminate()
{
    FTerminated = true;
    if (OnTerminating)
        OnTerminating();
    NextFlag.SetEvent();
    BranchFlag.SetEvent();
    if (PSCRIPT && PSCRIPT->Running())
        PSCRIPT->Stop();
    // The play thread sleeps until its run ends; a closing wakes it too.
    { std::lock_guard lock(FEndLock); }
    FEndCv.notify_all();
}

bool TPlayThread::WaitFor(int ms)
{
    if (!FStarted)
        return true; // nothing runs
    std::unique_lock lock(FEndLock);
    if (!FEndCv.wait_for(lock, std::chrono::milliseconds(ms),
                         [this] { return FFinished && FScriptDone && FOneShotsRunning == 0; }))
        return false;
    lock.unlock();
    // Ended: what is left of them is their last step, letting go of their references. They
    // are joined, the play and script threads too (but the caller's own), so that the player
    // the caller lets go of next is gone with it, not later on one of them, as the program ends.
    for (TOneShot& o : TakeEndedOneShots(false))
        JoinOrLetGo(o.Thread);
    std::lock_guard join(FJoinLock);
    for (std::jthread* t : {&FScriptThread, &FThread})
        if (t->joinable() && t->get_id() != std::this_thread::get_id())
            t->join();
    return true;
}

qint64 SteadyMsecs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// One step of a wait: the main thread keeps its window alive, others sleep.
void WaitStep(bool mainThread)
{
    if (mainThread)
        SafeProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace

bool TPlayThread::WaitExitThread(int LimitTime)
{
    QElapsedTimer t;
    t.start();
    const bool main = FChannel->IsMainThread();
    // The run a marked restart ends, else the current one.
    uint64_t run = FPendingExitRun.exchange(0);
    if (run == 0)
        run = FRunStarted;
    FExitWaitRun = run;
    while (FRunEnded < run) {
        if (t.elapsed() > LimitTime) {
            FForceReseted = true;
            return false;
        }
        WaitStep(main);
    }
    return true;
}

bool TPlayThread::WaitStartThread(int LimitTime)
{
    QElapsedTimer t;
    t.start();
    const bool main = FChannel->IsMainThread();
    // A run after the one WaitExitThread saw end; it counts even when it has ended since.
    const uint64_t after = FExitWaitRun;
    for (;;) {
        if (t.elapsed() > LimitTime)
            return false;
        WaitStep(main);
        if (FRunStarted > after)
            return true;
    }
}

void TPlayThread::SetForceReseted(bool v)
{
    // Cleared when the restart is over: a later exit wait is about the run then current.
    FPendingExitRun = v ? FRunStarted.load() : 0;
    FForceReseted = v;
}

qint64 TPlayThread::MsecsSinceStart() const
{
    return SteadyMsecs() - FStartUpTime;
}

QString TPlayThread::StartLabel() const
{
    std::lock_guard lock(FStateCS);
    return FGOLABEL;
}

void TPlayThread::ClearWayback()
{
    auto cs = CurrentSaveDataCS();
    std::lock_guard lock(*cs);
    FWaybackData.Clear();
}

void TPlayThread::_ScriptLoadedWait(int LimitTime)
{
    QElapsedTimer t;
    t.start();
    const bool main = FChannel->IsMainThread();
    uint32_t a = 0, b = 0; // the two samples before the newest
    while (t.elapsed() <= LimitTime) {
        const uint32_t c = FRunLine;
        if (a == b && b == c)
            return;
        a = b;
        b = c;
        WaitStep(main);
    }
}

void TPlayThread::GoNext()
{
    bNextFlag = true;
    NextFlag.SetEvent();
}

void TPlayThread::GoSkip()
{
    SkippingFlag = true;
    NextFlag.SetEvent();
}

void TPlayThread::SkipAbort()
{
    SkippingFlag = false;
    NextFlag.ResetEvent();
}

void TPlayThread::AllEcho()
{
    FALLEchoOperation = true;
}

void TPlayThread::EnterLoadingSection(bool bLoadingLock, bool bRemakeCS)
{
    if (bLoadingLock) {
        FLoadingSection = true;
        WakeWaits();
    }
    if (bRemakeCS) {
        // A holder of the old lock keeps its own reference and releases what it took.
        std::lock_guard lock(FSaveDataCSHolder);
        FSaveDataCS = std::make_shared<std::mutex>();
    }
}

void TPlayThread::LeaveLoadingSection(bool bLoadingLock)
{
    if (bLoadingLock)
        FLoadingSection = false;
}

std::shared_ptr<std::mutex> TPlayThread::CurrentSaveDataCS() const
{
    std::lock_guard lock(FSaveDataCSHolder);
    return FSaveDataCS;
}

QStringList TPlayThread::WaybackLines()
{
    auto cs = CurrentSaveDataCS();
    std::lock_guard lock(*cs);
    return FWaybackData.GetStrings();
}

bool TPlayThread::ShouldAbortWait() const
{
    return ClosingFlag || FTerminated || !PSCRIPT || !PSCRIPT->Running() || RestartRequested();
}

bool TPlayThread::WithdrawRestart()
{
    int expected = kRestartRequested;
    const bool withdrawn = FRestartRequest.compare_exchange_strong(expected, kRestartNone) || expected == kRestartNone;
    if (withdrawn) {
        std::lock_guard lock(FStateCS);
        FRestartBeforeRun = nullptr;
    }
    return withdrawn;
}

bool TPlayThread::ClaimRestart()
{
    int expected = kRestartRequested;
    if (!FRestartRequest.compare_exchange_strong(expected, kRestartTaken))
        return false;
    RunRestartBeforeRun();
    if (FRestartLoadingLock) {
        FLoadingSection = true;
        WakeWaits();
    }
    return true;
}

void TPlayThread::RunRestartBeforeRun()
{
    std::function<void()> fn;
    {
        std::lock_guard lock(FStateCS);
        fn = std::move(FRestartBeforeRun);
        FRestartBeforeRun = nullptr;
    }
    if (!fn)
        return;
    try {
        fn();
    } catch (...) {
        // Clearing the old scene is best effort; the restart goes on.
    }
}

bool TPlayThread::TakeRestart()
{
    if (!ClaimRestart())
        return false;
    if (PSCRIPT && PSCRIPT->Running())
        PSCRIPT->Stop();
    return true;
}

void TPlayThread::Sync(std::intptr_t Data0, const QString& Data1, const QString& Data2, const QString& Data3,
                       const QString& Data4)
{
    if (FLoadingSection && Data0 != scText)
        return;
    TSyncData d;
    d.Data0 = Data0;
    d.Data1 = Data1;
    d.Data2 = Data2;
    d.Data3 = Data3;
    d.Data4 = Data4;
    d.HasPlace = PSCRIPT && PSCRIPT->CallingPlace(d.PlaceProc, d.PlacePos);
    FChannel->Send(std::move(d), [this, Data0] {
        return ShouldAbortWait() || (FLoadingSection && Data0 != scText);
    });
}

void TPlayThread::SyncSaveList(const QString& FileName, const QString& ListName, const QStringList& Lines)
{
    if (FLoadingSection)
        return;
    TSyncData d;
    d.Data0 = scSaveList;
    d.Data1 = FileName;
    d.Data2 = ListName;
    d.List = std::make_shared<const QStringList>(Lines);
    FChannel->Send(std::move(d), [this] { return ShouldAbortWait() || FLoadingSection; });
}

void TPlayThread::PostToMain(std::function<void()> fn)
{
    std::weak_ptr<TPlayThread> weak = weak_from_this();
    FChannel->Call([weak, fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn();
    });
}

bool TPlayThread::RunOnMainAndWait(const std::function<void()>& fn)
{
    return FChannel->Call(fn, [this] { return ClosingFlag || FTerminated; }, true);
}

void TPlayThread::ReportFailure(const QStringList& lines)
{
    // Handled like a compile error: each line to the back-log, the text log
    // opened and the loading screen taken away.
    std::weak_ptr<TPlayThread> weak = weak_from_this();
    PostToMain([weak, lines] {
        auto self = weak.lock();
        if (!self || !self->FView)
            return;
        for (const auto& l : lines)
            self->FView->LogTrace(l, true);
        self->FView->ShowLog(true);
    });
    Sync(scLoadingScreen, QStringLiteral("OUT"));
}

void TPlayThread::ReportStartupFailure(const QString& text)
{
    ReportStartupFailure(QStringList{text});
}

void TPlayThread::ReportStartupFailure(const QStringList& lines)
{
    FStartupFailed = true;
    ReportFailure(lines);
}

void TPlayThread::ReportWriteFailure(const QString& path, const QString& error)
{
    ++FWriteFailures;
    bool first = false;
    {
        std::lock_guard lock(FStateCS);
        if (!FWriteFailedFiles.contains(path)) {
            FWriteFailedFiles << path;
            first = true;
        }
    }
    // A full disk fails at every label: the log names each file once.
    LogLine(error.isEmpty() ? QStringLiteral("Cannot write ") + path : error, first);
    if (!FWriteFailureTold.exchange(true))
        _ShowInform(SaveFolderNotice());
}

void TPlayThread::Execute()
{
    if (InitStoreObjectAndData)
        InitStoreObjectAndData(*this);
    // Nothing is built from a scenario that was not read whole: the failure has been reported.
    while (!FTerminated && !FStartupFailed) {
        FFirstRun = false;
        FFirstRunLock = false;
        QStringList script;
        std::optional<QByteArray> file;
        QString golabel;
        {
            std::lock_guard lock(FStateCS);
            script = FSCRIPT;
            file = FScriptFile;
            golabel = FGOLABEL;
        }
        if (ProcScriptNew(script, golabel, file) || !FForceReseted)
            break;
    }
}

QString TPlayThread::SaveDataFolder() const
{
    std::lock_guard lock(FStateCS);
    return FSaveDataFolder;
}

void TPlayThread::SetSaveDataFolder(const QString& folder)
{
    std::lock_guard lock(FStateCS);
    FSaveDataFolder = folder;
}

QString TPlayThread::GameInform() const
{
    std::lock_guard lock(FStateCS);
    return FGameInfo;
}

void TPlayThread::SetTextAreaParamInternal(int Lines, float Width)
{
    FTextarea_Lines = Lines;
    FTextarea_Width = Width;
}

int TextAreaLines(double height, double lineHeight)
{
    return static_cast<int>(std::trunc(height / (lineHeight + 0.000001)));
}

void TPlayThread::SetTextAreaParam(const QFont& font, double memoHeight, double memoWidth)
{
    const QFontMetricsF metrics(font);
    SetTextAreaParamInternal(TextAreaLines(memoHeight, metrics.height()),
                             static_cast<float>(metrics.horizontalAdvance(QStringLiteral("\u3042"))));
    FMemoWidth = static_cast<int>(memoWidth);
}

void TPlayThread::SetScenario(const QStringList& lines)
{
    {
        std::lock_guard lock(FStateCS);
        FSCRIPT = lines;
        FScriptFile.reset();
    }
    std::lock_guard lock(FLabelLock);
    FLabelsMade = false;
    FLabels.reset();
}

void TPlayThread::SetScenarioFile(const QByteArray& bytes)
{
    {
        std::lock_guard lock(FStateCS);
        FSCRIPT.clear();
        // Our own copy (the caller's may be a view), its pages brought in by one call.
        QByteArray copy(bytes.size(), Qt::Uninitialized);
        PagesIn(copy.data(), static_cast<std::size_t>(copy.size()));
        if (!bytes.isEmpty())
            std::memcpy(copy.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        FScriptFile = std::move(copy);
    }
    std::lock_guard lock(FLabelLock);
    FLabelsMade = false;
    FLabels.reset();
}

const QStringList& TPlayThread::ScenarioLinesLocked() const
{
    if (FScriptFile) {
        FSCRIPT = ScenarioFileLines(*FScriptFile);
        FScriptFile.reset();
    }
    return FSCRIPT;
}

void TPlayThread::SetStartLabel(const QString& label)
{
    std::lock_guard lock(FStateCS);
    FGOLABEL = label;
}

TPlayThread::TTextState TPlayThread::TextState() const
{
    std::lock_guard lock(FStateCS);
    return FText;
}

void TPlayThread::ClearTextState()
{
    std::lock_guard lock(FStateCS);
    FText.CURRENT_NAME.clear();
    FText.CURRENT_MESSAGE.clear();
    FText.NEXT_NAME.clear();
    FText.NEXT_MESSAGE.clear();
    FText.TEXT_BACKBUFFER.clear();
    FText.MESSAGE_LENGTH = 0;
}

void TPlayThread::_DrawSpeedZeroTempDo()
{
    FDrawTextSpeedTempEnter = true;
    FDrawTextSpeedTemp = FDrawTextSpeed.load();
    FDrawTextSpeed = 0;
}

void TPlayThread::_DrawSpeedZeroTempRecover()
{
    if (FDrawTextSpeedTempEnter.exchange(false))
        FDrawTextSpeed = FDrawTextSpeedTemp.load();
}

} // namespace vesk::player
