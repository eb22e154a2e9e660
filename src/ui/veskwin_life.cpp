// Start-up and shut-down of the main window and its player.
#include "ui/veskwin.h"
#include "ui/gallery.h"

#include "config/VeskConfig.h"
#include "platform/message_box.h"
#include "player/play_thread.h"
#include "player/save_data.h"
#include "services/common/ini_file.h"
#include "services/common/process_flags.h"
#include "services/common/safe_file.h"
#include "services/sysutils/checksum.h"
#include "services/sysutils/storage_config.h"
#include "ui/view_geometry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QPlainTextEdit>
#include <QScreen>
#include <QThread>

#include <cmath>
#include <utility>
#include <vector>

namespace vesk::ui {

namespace {

// The play thread as the input handlers see it.
class TPlayThreadControl : public IPlayerControl {
public:
    explicit TPlayThreadControl(std::shared_ptr<player::TPlayThread> t) : FThread(std::move(t)) {}
    bool GameReady() const override { return FThread->GameReady(); }
    bool FlagOfSkipping() const override { return FThread->FlagOfSkipping(); }
    bool EchoWaiting() const override { return FThread->EchoWaiting(); }
    bool ScriptRunning() const override { return FThread->ScriptThreadRunning(); }
    void GoNext() override { FThread->GoNext(); }
    void AllEcho() override { FThread->AllEcho(); }
    void SkipAbort() override { FThread->SkipAbort(); }
    void GoSkip() override { FThread->GoSkip(); }
    void SetDrawTextSpeed(double v) override { FThread->SetDrawTextSpeed(v); }
    void SetAutoSkipSpeed(double v) override { FThread->SetAutoSkipSpeed(v); }
    void SetIgnoreAutoSkipLimit(bool v) override { FThread->SetIgnoreAutoSkipLimit(v); }

private:
    std::shared_ptr<player::TPlayThread> FThread;
};

QString FieldText(const VeskChar16* field, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && field[n] != 0)
        ++n;
    return QString::fromUtf16(field, static_cast<qsizetype>(n));
}

template <size_t N>
QString FieldOf(const VeskChar16 (&field)[N])
{
    return FieldText(field, N);
}

} // namespace

bool FindCmdLineSwitch(const QStringList& args, const QString& name)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.size() > 1 && (a[0] == u'-' || a[0] == u'/') && a.mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool LoadVeskConfig(const QString& libraryPath, const QString& exePath, TVeskConfigStrings& out, QString* error)
{
    QLibrary lib(libraryPath);
    auto proc = reinterpret_cast<TVeskLoadConfig>(lib.resolve("VeskLoadConfig"));
    if (!proc) {
        if (error)
            *error = lib.errorString();
        return false;
    }
    // A zero-filled block larger than the record: a field the library leaves alone reads empty.
    std::vector<char> block(VESK_CONFIG_BLOCK_SIZE, 0);
    auto* cfg = reinterpret_cast<TConfigData*>(block.data());
    const std::u16string exe = exePath.toStdU16String();
    proc(exe.c_str(), cfg);
    out.ScriptPath = FieldOf(cfg->ScriptPath);
    out.ArchiveName = FieldOf(cfg->ArchiveName);
    out.StorageFolder = FieldOf(cfg->StorageFolder);
    out.SaveDataFolder = FieldOf(cfg->SaveDataFolder);
    out.Edition = FieldOf(cfg->Edition);
    out.GameTitle = FieldOf(cfg->GameTitle);
    out.SubVersion = FieldOf(cfg->SubVersion);
    out.MakerName = FieldOf(cfg->MakerName);
    out.WebSite = FieldOf(cfg->WebSite);
    // The pass-phrase is not kept: only the password derived from it.
    const QString passphrase = FieldOf(cfg->ArchivePassphrase);
    out.ArchivePassword = VeskStorageConfig(passphrase, libraryPath.toStdString());
    std::fill(block.begin(), block.end(), 0);
    return true;
}

TMemIniFile ReadSettingsForUpdate(const QString& path, QString* notice)
{
    TMemIniFile ini(path);
    if (ini.LastError().isEmpty())
        return ini;
    // Never write over what could not be read: it goes aside whole, and the
    // writer starts from an empty file.
    QString error;
    const QString aside = KeepAside(path, &error);
    if (notice)
        *notice = aside.isEmpty() ? QStringLiteral("settings.ini cannot be read and is left as it is: ") + error
                                  : QStringLiteral("settings.ini could not be read (%1); it was kept as \"%2\".")
                                        .arg(ini.LastError(), QFileInfo(aside).fileName());
    if (aside.isEmpty())
        return TMemIniFile(); // nothing is written over it
    TMemIniFile fresh;
    fresh.Rename(path, false);
    return fresh;
}

QStringList PrepareSaveFolder(const QString& folder)
{
    QStringList notices;
    QDir().mkpath(folder);
    // The story plays all the same; the player learns now, not at the first
    // failed save, that nothing is being kept.
    if (QString why; !player::SaveFolderWritable(folder, &why))
        return {player::SaveFolderNotice() + QStringLiteral("\n(") + why + u')'};
    // Start-up is the one moment no write of ours is under way (one instance).
    RemoveStaleTemporaries(folder, player::SaveFolderDataFiles());
    for (int n = 1; n <= 32; ++n) {
        const QString file = QDir(folder).filePath(QStringLiteral("%1.vesk").arg(n, 2, 10, QLatin1Char('0')));
        if (QFileInfo::exists(file))
            continue;
        TMemIniFile ini;
        ini.SetStrings({QStringLiteral("[NULL]"), QStringLiteral("NULL=0")});
        ini.SaveToFile(file);
    }
    const QString settings = QDir(folder).filePath(QStringLiteral("settings.ini"));
    QString notice;
    if (QFileInfo::exists(settings))
        ReadSettingsForUpdate(settings, &notice);
    if (!notice.isEmpty())
        notices << notice;
    return notices;
}

// ---- life cycle -----------------------------------------------------------------------

bool TVeskWin::FormCreate(QString* error)
{
    FPlayThread.reset();
    if (ProgramDir.isEmpty())
        ProgramDir = QCoreApplication::applicationDirPath();
    const QString exe = QCoreApplication::applicationFilePath();
    const QString lib = QString::fromStdString(ConfigLibraryPath().string());
    if (!LoadVeskConfig(lib, exe, Config, error))
        return false;
    SetArchivePassword(Config.ArchivePassword);
    if (Config.SaveDataFolder.isEmpty()) {
        if (error)
            *error = QStringLiteral("The save folder is not configured.");
        return false;
    }
    FStartNotices = PrepareSaveFolder(Config.SaveDataFolder);
    FSaveFolderUnusable = !FStartNotices.isEmpty() && FStartNotices.front().startsWith(player::SaveFolderNotice());
    if (!Config.GameTitle.isEmpty())
        setWindowTitle(Config.GameTitle);
    DrawerMenu->setX(-(DrawerMenu->Width() + 5));
    return true;
}

void TVeskWin::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TVeskWin::FormShow()
{
    QPoint centred(0, 0);
    QSize screenSize(1920, 1080);
    if (QScreen* scr = screen()) {
        screenSize = scr->size();
        centred = QPoint((screenSize.width() - width()) / 2, (screenSize.height() - height()) / 2);
    }
    if (!Config.SaveDataFolder.isEmpty()) {
        const TMemIniFile ini(QDir(Config.SaveDataFolder).filePath(QStringLiteral("settings.ini")));
        const QPoint stored = ReadWindowPos(ini, centred);
        move(stored.x() > screenSize.width() ? centred.x() : stored.x(),
             stored.y() > screenSize.height() ? centred.y() : stored.y());
    }
    else
        move(centred);
    WindowPos = pos();
    StartTrace(QStringLiteral("window shown"));
    if (!FPlayThread) {
        FTimer3.start();
        // The story opens its archive and compiles before it shows anything:
        // the loading frame is there from the window's first picture, not
        // only once the archive is open. Its maker's picture follows then.
        if (ScriptHostFactory && !Config.ArchiveName.isEmpty() && QFileInfo::exists(ArchivePath()))
            FrameStarting->FadeIn(QImage());
    }
    // Told once, in the back-log and in a message.
    for (const QString& notice : std::exchange(FStartNotices, {})) {
        LogTrace(notice, true);
        if (ShowPlainMessage)
            ShowPlainMessage(notice);
        else
            platform::TDAMessageBox::MessageDialog(windowTitle(), notice, platform::mtInformation,
                                                   platform::MsgDlgSet(platform::mbOK), 0, this);
    }
}

QString TVeskWin::ArchivePath() const
{
    const QString archiveFolder = Switches.UpArc ? QDir::cleanPath(ProgramDir + QStringLiteral("/..")) : ProgramDir;
    return archiveFolder + u'/' + Config.ArchiveName;
}

void TVeskWin::Timer3Timer()
{
    if (!isVisible()) {
        FTimer3.start();
        return;
    }
    FTimer3.stop();
    const QString archive = ArchivePath();
    if (Config.ArchiveName.isEmpty() || !QFileInfo::exists(archive)) {
        const QString msg = QStringLiteral("Storage is not found.");
        if (ShowPlainMessage)
            ShowPlainMessage(msg);
        else
            platform::TDAMessageBox::MessageDialog(windowTitle(), msg, platform::mtInformation,
                                                   platform::MsgDlgSet(platform::mbOK), 0, this);
        FCloseAllowed = true;
        close();
        return;
    }
    auto host = ScriptHostFactory ? ScriptHostFactory() : nullptr;
    if (!host) {
        LogTrace(QStringLiteral("The script host is not available: the game cannot start."), true);
        HideLoadingScreen({});
        return;
    }
    FPlayThread = player::TPlayThread::Create(Config.ScriptPath, archive, Config.ArchivePassword, this, FContext.get(),
                                              std::move(host));
    FPlayThread->OnTerminate = [this] { ThreadTerminated(); };
    FPlayThread->OnAfterRun = [this] { PlayThread_OnAfterRun_Sync(); };
    FPlayThread->OnBeforeExit = [this] { PlayThread_OnBeforeExit(); };
    FPlayThread->SetSaveDataFolder(Config.SaveDataFolder);
    if (FSaveFolderUnusable)
        FPlayThread->SetWriteFailureTold(); // told at start: failed writes only go to the log
    FControl = std::make_shared<TPlayThreadControl>(FPlayThread);
    if (PlayThreadSetup)
        PlayThreadSetup(*this, FPlayThread);
    // The idle pump sleeps while a line waits for its click; whatever the
    // script sends next wakes it.
    FPlayThread->OnRecordExecuted = [this, chained = std::move(FPlayThread->OnRecordExecuted)](const player::TSyncData& d) {
        if (chained)
            chained(d);
        WakeIdle();
    };
    Label1->SetText(QString());
    Label2->SetText(QString());
    FPlayThread->Start();
    WakeIdle();
    StartTrace(QStringLiteral("play thread started"));
    QTimer::singleShot(2000, this, [this] {
        if (StartGraphicsProbe)
            StartGraphicsProbe();
    });
}

void TVeskWin::ThreadTerminated()
{
    FPlayThread.reset();
    FControl.reset();
    // The story is over: nothing waits for a click any more.
    SetNextMarkerVisible(false);
}

void TVeskWin::PlayThread_OnBeforeExit()
{
    if (SavingGlobalProc)
        SavingGlobalProc();
}

void TVeskWin::WriteSettings()
{
    if (Config.SaveDataFolder.isEmpty())
        return;
    QString notice;
    TMemIniFile ini = ReadSettingsForUpdate(QDir(Config.SaveDataFolder).filePath(QStringLiteral("settings.ini")), &notice);
    if (!notice.isEmpty())
        LogTrace(notice, true);
    if (ini.FileName().isEmpty())
        return; // could not be read nor moved aside: left alone
    // The user sections (the windowed position while in full screen); the
    // global data and anything else in the file stay as they are. Before the
    // first run the controls still hold their start values, not the player's
    // stored ones: only the window's position is written then.
    const TUserSettings settings = CollectUserSettings();
    if (property("TagString").toString() == QLatin1String("Inited"))
        WriteUserSettings(ini, settings);
    else
        WriteWindowPos(ini, settings.WindowPos);
    const QString I = QStringLiteral("Integrity");
    ini.WriteInteger(I, QStringLiteral("check0"), static_cast<int32_t>(CalcCheckSum(ini)));
    if (TraceChecksums) {
        const auto [c1, c2] = TraceChecksums();
        ini.WriteInteger(I, QStringLiteral("check1"), c1);
        ini.WriteInteger(I, QStringLiteral("check2"), c2);
    }
    if (ini.UpdateFile())
        return;
    if (FPlayThread)
        FPlayThread->ReportWriteFailure(ini.FileName(), ini.LastError());
    else
        LogTrace(ini.LastError(), true);
}

void TVeskWin::closeEvent(QCloseEvent* e)
{
    if (FCloseAllowed || FormCloseQuery()) {
        FCloseAllowed = true;
        TAniDriver::Instance().SetTickOverride({});
        e->accept();
    }
    else
        e->ignore();
}

bool TVeskWin::FormCloseQuery()
{
    if (FClosing)
        return false;
    const bool yes = AskQuit ? AskQuit()
                             : platform::TDAMessageBox::MessageDialog(windowTitle(), QStringLiteral("ゲームを終了しますか？"),
                                                                     platform::mtConfirmation, platform::mbYesNo, 0,
                                                                     this) == platform::idYes;
    if (!yes)
        return false;
    if (FrameGallery1)
        FrameGallery1->CGModeClosingButtonClick(false);
    if (!FPlayThread) {
        // The story may have ended long ago: the settings are written all the same.
        WriteSettings();
        return true;
    }
    FClosing = true;
    Memo1->clear();
    ClosingFlag = true;
    auto thread = FPlayThread; // kept alive here whatever the handlers do
    const bool scriptActive = thread->ScriptEngine().Running() || thread->GameReady();
    thread->Terminate();
    if (scriptActive && thread->GameReady() && SavingGlobalProc) {
        SavingGlobalProc();
        thread->OnBeforeExit = nullptr; // the global data is written once
    }
    WriteSettings(); // whatever state the story is in
    // Stop cooperatively; the window keeps painting while the player ends. A
    // player that does not end within the bound is abandoned, never killed:
    // its threads hold their own references.
    QElapsedTimer watch;
    watch.start();
    while (FPlayThread && !thread->WaitFor(0) && watch.elapsed() < StopLimitMs) {
        SafeProcessMessages();
        thread->WaitFor(20);
    }
    SafeProcessMessages();
    FPlayThread.reset();
    FControl.reset();
    FClosing = false;
    return true;
}

} // namespace vesk::ui
