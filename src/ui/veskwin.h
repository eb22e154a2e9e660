#pragma once
// TVeskWin: the game's main window. A thin widget over one QGraphicsView whose
// scene is the fixed 800 x 600 picture; zoom and full screen are one view
// transform. It implements what the sync executor needs of the window (the
// text group and the stage), takes pointer and key input, and runs start-up
// and shut-down of the player.
#include "player/main_view.h"
#include "player/stage_view.h"
#include "ui/animation.h"
#include "services/common/ini_file.h"
#include "ui/first_run.h"
#include "ui/frames.h"
#include "ui/input_state.h"
#include "ui/stage_items.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QPlainTextEdit;
class QListWidget;
class QListWidgetItem;
class QGraphicsProxyWidget;
class QMediaPlayer;
class QGraphicsVideoItem;

namespace vesk::player {
class TPlayThread;
class IScriptHost;
}

namespace vesk::ui {

class TCustomFontRegister;
class TEnvPanel;
class TFontChangeDlg;
class TFormInputQuery;
class TFormVersion;
class TViewShortCuts;
class TDebugWindow;
struct TDebugSource;
class TFrameGallery;
enum class TGalleryView;

// The configuration texts the window keeps (copied from the configuration record).
struct TVeskConfigStrings {
    QString ScriptPath, ArchiveName, ArchivePassword, StorageFolder, SaveDataFolder;
    QString GameTitle, Edition, SubVersion, MakerName, WebSite;
};

// Process-wide switches of the command line.
struct TVeskSwitches {
    bool ErrorOut = false; // "ERROUT"
    bool DXWeak = false;   // "DXWEAK"
    bool UpArc = false;    // "UPARC"
    bool Gdip = false;     // "GDIP" (accepted, no effect)
};

class TVeskView : public QGraphicsView {
    Q_OBJECT
public:
    explicit TVeskView(QGraphicsScene* scene, QWidget* parent);
    // The stage scale; the stage is centred in the view.
    void SetStageScale(double s);
    double StageScale() const { return FScale; }
    // The stage's own ground (filled over the whole stage): where it is
    // opaque, the view fills only the bars beside the stage.
    const TStageRect* Ground = nullptr;
    // Items that blink over a still stage (the waiting marker). A repaint of
    // theirs alone draws a picture of what lies under them, made once, and
    // them over it, instead of every layer of the stage again. The picture
    // goes with any other repaint that reaches it (a new line, a background
    // or character change, a new size).
    QGraphicsItem* Blinker = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void drawBackground(QPainter* p, const QRectF& rect) override;
    void paintEvent(QPaintEvent* e) override;
    void drawItems(QPainter* p, int numItems, QGraphicsItem* items[], const QStyleOptionGraphicsItem options[]) override;

private:
    double FScale = 1;
    // Whether this repaint is the blinker's alone (drawItems then checks that
    // nothing lies over it and draws the picture under it, made if missing).
    bool BlinkerAlone(QPaintEvent* e);
    void MakeUnderlay(const QRect& area);
    bool FBlinkPaint = false;
    QRect FBlinkArea;
    QImage FUnderlay;   // what lies under the blinker, as the viewport shows it
    QRect FUnderlayRect; // where, in viewport pixels
    QTransform FUnderlayTransform;
    std::vector<const QGraphicsItem*> FUnderlayItems; // the items it was made of
};

class TVeskWin : public QWidget, public player::IVeskMainView, public player::IVeskStageView {
    Q_OBJECT
public:
    explicit TVeskWin(QWidget* parent = nullptr);
    ~TVeskWin() override;

    // ---- start-up and shut-down ----
    TVeskSwitches Switches;
    TVeskConfigStrings Config;
    QString ProgramDir;
    TCustomFontRegister* FontRegister = nullptr;
    // Makes the script host for a new play thread; unset while no host exists.
    std::function<std::unique_ptr<player::IScriptHost>()> ScriptHostFactory;
    // Wires the game-function groups and the stage executor into a new play thread.
    std::function<void(TVeskWin&, const std::shared_ptr<player::TPlayThread>&)> PlayThreadSetup;
    // Runs the picture, sound, menu and screen codes (the stage executor).
    std::function<bool(const player::TSyncData&, const std::function<void()>&)> StageExecutor;
    // Answers a choice (the menu function waits for it).
    std::function<void(const QString&)> OnMenuAnswer;
    // Archive file of an interface sound ("OnMouseOver", "OnClick"); empty: none.
    std::function<QString(const QString&)> SystemSound;
    // Items the player holds ("name=count" lines) and their definitions.
    struct TItemView {
        QString Name, Description;
        QImage Icon;
    };
    std::function<QStringList()> HasItems;
    std::function<std::optional<TItemView>(const QString&)> DefinedItem;
    // Calendar of the menu bar.
    std::function<QDateTime()> GameTime;
    std::function<QString()> GamePlace;
    // Icon of a speaker for the text log (empty: none).
    std::function<QImage(const QString&)> SpeakerIcon;
    // Loads an archive picture as the story's pictures load (the speaker icon);
    // false when it cannot be loaded (the loader tells why).
    std::function<bool(const QString&, QImage&)> LoadArchiveImage;
    // An archive picture by its exact name for the window's own screens (the
    // layout's pictures, the screens' backdrops). `optional`: looked for only when
    // the archive lists it; any other that is missing, and every one that cannot
    // be read or decoded, is told in the error log.
    std::function<bool(const QString& name, QImage& img, bool optional)> LoadExactImage;
    // Plays an archive sound as a sound effect ("Camera.wav").
    std::function<void(const QString&)> PlayArchiveSE;
    // The global-data save of the player (slot screens); run once at shut-down.
    std::function<void()> SavingGlobalProc;
    // The player's two trace checksums for [Integrity] "check1" and "check2".
    std::function<std::pair<int32_t, int32_t>()> TraceChecksums;
    // The plain message of start-up failures ("Storage is not found."); default: a box.
    std::function<void(const QString&)> ShowPlainMessage;
    // What the player wiring keeps alive as long as the window (game functions, sound).
    std::shared_ptr<void> PlayerExtras;
    // Question asked before quitting (tests answer it); default: the native box.
    std::function<bool()> AskQuit;

    // Reads the configuration, prepares the save folder; false when the
    // configuration cannot be read (reason in `error`).
    bool FormCreate(QString* error = nullptr);
    void FormShow();
    void Timer3Timer();
    // The close question and the orderly stop; true when the window may close.
    bool FormCloseQuery();
    const std::shared_ptr<player::TPlayThread>& PlayThread() const { return FPlayThread; }
    // The player as the input handlers see it (the play thread, or a fake in tests).
    IPlayerControl* Control() const { return FControl.get(); }
    void SetPlayerControl(std::shared_ptr<IPlayerControl> c) { FControl = std::move(c); }
    void ThreadTerminated();
    void PlayThread_OnBeforeExit();
    void WriteSettings();
    void PlayThread_OnAfterRun_Sync();

    // ---- first run: layout and user settings (first_run.cpp) ----
    // An archive member's bytes; nullopt when the archive lacks that exact name.
    std::function<std::optional<QByteArray>(const QString&)> ArchiveMember;
    // Loads the global data of "settings.ini" when its check value matches and
    // takes the trace check values (run on a thread of its own).
    std::function<void(const QString&)> LoadGlobalDataFile;
    // The sound manager's linear volume and mute of "BGM", "VOICE" or "SE".
    std::function<void(const QString&, double)> SetSoundVolume;
    std::function<void(const QString&, bool)> SetSoundMute;
    // The voice-timing flag of the resource loader.
    std::function<void(bool)> SetSyncVoiceFlag;
    // The settings panel's controls.
    TEnvControls Env;
    // "Font.DiffSize" of "TXTWIN.ini": the text label's size over the speaker label's.
    int FontDiffSize = 0;
    // The archive's "TXTWIN.ini" applied to the text window; false without one.
    bool LoadTextWindowLayout();
    // The user sections of "settings.ini" into the controls and the player.
    void ApplyUserSettings(const TMemIniFile& ini);
    TUserSettings CollectUserSettings() const;
    TUserSettingsDefaults CurrentSettingsDefaults() const;
    // Change handlers of the settings controls.
    void MuteBGMSwitch();
    void MuteVoiceSwitch();
    void MuteSESwitch();
    void TrackBGMChange();
    void TrackVoiceChange();
    void TrackSEChange();
    void SwitchPerformanceSwitch();
    void TrackSpeedChange();
    void TrackSkipSpeedChange();
    void SwitchAlwaysEnableSkipSwitch();
    void SwitchVoiceTimingSwitch();
    void SetViewModeVNov(bool vnov);
    // The wait bound of the shut-down in ms.
    int StopLimitMs = 3000;
    QPoint WindowPos;
    QSize WindowSize;
    QStringList BackLogList;

    // ---- IVeskMainView ----
    void SetSpeakerText(const QString& name) override;
    QString MessageLabelText() const override;
    void SetMessageLabelText(const QString& text) override;
    QString SpeakerIconFile() const override { return FSpeakerIconFile; }
    void SetSpeakerIconFile(const QString& file) override { FSpeakerIconFile = file; }
    void LoadSpeakerIcon(const QString& file) override;
    bool BackgroundTransitionRunning() const override;
    void SetNextMarkerVisible(bool visible) override;
    bool NextMarkerVisible() const override;
    void StepNextMarker() override;
    // Runs the marker's blink while it can be seen, stops it otherwise.
    void UpdateMarkerBlink();
    QString TextWindowMark() const override { return Image2->TagString; }
    void SetTextWindowMark(const QString& mark) override { Image2->TagString = mark; }
    bool NovelViewActive() const override { return FViewModeVNov; }
    bool TextWindowVisible() const override;
    void SetTextWindowVisible(bool visible) override;
    bool NovelViewVisible() const override;
    void SetNovelViewVisible(bool visible) override;
    QString NovelViewText() const override;
    void SetNovelViewText(const QString& text) override;
    void BackLogAdd(const QString& line) override { BackLogList << line; }
    int BackLogCount() const override { return static_cast<int>(BackLogList.size()); }
    void BackLogDeleteFirst() override;
    void SetCompileProgress(std::optional<double> value, std::optional<double> max, const QString& text) override;
    void SetTitle(const QString& title) override;
    void LogTrace(const QString& text, bool force) override;
    void ShowLog(bool show) override;
    void Energy_Change(int NextDivide, double AfterStateTime, int AfterDivide) override;
    bool ExecuteOther(const player::TSyncData& record, const std::function<void()>& finishLater) override;

    // ---- IVeskStageView ----
    QSize BackgroundSize() const override;
    void SetBackground(const QImage& image) override;
    void StartBackgroundTransition(const QString& kind, double seconds, const QImage& target) override;
    void EnableScreenTransitions(bool enabled) override;
    void FillColor(const QColor& color) override;
    bool NovelStyleVisible() const override { return NovelViewVisible(); }
    void FadeOutNovelView(double seconds) override;
    QSize CharacterSize(int layer) const override;
    double CharacterOpacity(int layer) const override;
    void ShowCharacter(int layer, const QImage& image, player::TCharChange change) override;
    void ClearCharacter(int layer, bool animated) override;
    void ShowSideImage(const QImage& image, bool animated) override;
    void ShowSpriteAnime(const QImage& sheet, int columns, int rows, double duration, bool loop, bool highSpeed,
                         std::function<void()> onEnd) override;
    void ShowVideoAnime(const QString& filePath, bool loop, std::function<void()> onEnd) override;
    void HideAnimeLayer(bool immediate) override;
    void ShowInform(const QString& text) override;
    // The notice's place: clear of the novel view's text while that view shows.
    void PlaceInform();
    // The client area a zoom gives on this window's screen.
    QSize ZoomClient(int zoom) const;
    // Moves the window back inside its screen's free area after a zoom, and
    // back to its place once it fits there again.
    void KeepOnScreen();
    double StageHeight() const override { return 600; }
    double TextWindowHeight() const override { return Image2->Height(); }
    void ShowMenu(const std::vector<player::TMenuButton>& buttons) override;
    void ClearMenu() override;
    void ShowLoadPanel() override;
    void ShowLoadingScreen(const QImage& image) override;
    void HideLoadingScreen(std::function<void()> onHidden) override;
    qint64 LoadingScreenOutAt(qint64 minimumMs) const override;
    void EndingStart(double barDb, bool mute) override;
    void EndingBackground(const QImage& image) override;
    void EndingStaffRoll(const QImage& image, double seconds) override;
    void EndingStopStaff() override;
    void EndingEnd() override;
    bool EndingBarMoved() const override { return FrameEnding1->BarMoved(); }
    bool EndingContinueCheck() const override { return FrameEnding1->ContinueCheck(); }
    void EndingContinueInit() override { FrameEnding1->ContinueInit(); }
    void ShowGallery(player::TGalleryData data) override;
    void DebugRefresh() override;
    bool MenuBarVisible() const override;
    void SetMenuBarVisible(bool visible) override;
    void SetTextWindowLock(int tag) override { Image2->Tag = tag; }
    void SetTextWindowPictureVisible(bool visible) override { SetTextWindowVisible(visible); }

    // ---- input ----
    TInputState InputState() const;
    bool DontBodyNow() const;
    void Image2Click(TAdvanceSender sender);
    void Image1Click();
    void SelectionButtonClick(int index);
    void SH_AUTOSKIPExecute();
    void SH_BACKLOGExecute();
    void SH_UPDOWN(int step);
    void SH_ZOOMINExecute(int step); // 0: apply the current zoom
    void SH_FULLSCREENExecute();
    void SH_SCREENSHOTExecute();
    void SH_PLAYMODETOGGLEExecute();
    // The drawer is open, opening or closing.
    bool DrawerShown() const;
    void BtnOpenMenuClick();
    void Panel1Click();
    void ListBoxItem3Click(bool dim = true);
    void ListBoxItem5Click();
    void BtnCurrency2MouseEnter();
    void BtnCurrency2MouseLeave();
    void PlaySystemSound(const QString& key);
    QAction* Action(const QString& name) const;

    // ---- keys of the open layers (key_layers.cpp) ----
    // What holds the keys: the topmost open layer. The story beneath has them
    // only while nothing lies over it; what a layer leaves, only the window's
    // own commands (zoom, full screen, quit...) see.
    enum class TKeyLayer { Story, Drawer, Screen, ItemPicture, Gallery };
    TKeyLayer KeyLayer() const;
    // The drawer entry the keys lit (-1: none).
    int DrawerIndex() const { return FDrawerIndex; }

    // ---- save and load screens (save_screens.cpp) ----
    void ListBoxItem1Click(); // load screen
    void ListBoxItem2Click(); // save screen
    void ImageLOADClick();
    void ImageSAVEClick();
    // Fills GameDataBox; a click on an entry runs onClick with it.
    void SaveDataListUp(std::function<void(QListWidgetItem*)> onClick);
    void LoadItemClick(QListWidgetItem* item);
    void SaveItemClick(QListWidgetItem* item);
    void Timer2Timer();
    QListWidget* GameDataBox = nullptr;
    QImage SaveScreen; // the game as the save screen opened on it
    QTimer Timer2;     // the periodic global-data save
    // The player's save snapshot, and the load of a slot's snapshot.
    std::function<QStringList()> NormalSave;
    std::function<bool(const QStringList&)> NormalLoad;
    // The quick menu's quick save, quick load and time machine (the player asks and informs).
    std::function<bool()> QuickSave, QuickLoad, WaybackMachine;
    // "メニューに戻る": the script restarts at "SCRIPT_BEGIN".
    std::function<void()> ReturnToTitle;
    void QuickMenuClick(int index);
    // Questions and notices of the screens (message, TMsgDlgType, button set ->
    // answer code); tests answer them. Default: the message dialog.
    std::function<int(const QString&, int, int)> SaveLoadDialog;
    // The memo input (caption, prompt, default -> text). Default: the input dialog.
    // nullopt: the window was closed without OK.
    std::function<std::optional<QString>(const QString&, const QString&, const QString&)> InputQuery;

    // ---- settings panel, font dialog and the small windows (env_panel.cpp, window_extras.cpp) ----
    TEnvPanel* EnvPanel = nullptr; // made when first opened
    QGraphicsProxyWidget* EnvPanelProxy = nullptr;
    // The sound manager's current linear volume and mute of "BGM", "VOICE" or "SE".
    std::function<double(const QString&)> SoundVolume;
    std::function<bool(const QString&)> SoundMute;
    void ListBoxItem6Click(); // settings panel
    void BtnPreferencesClick();
    void ListBoxItem4Click(); // font dialog
    void ApplyFontChoice(const QFont& sample);
    void ListBoxItem8Click(); // shortcut list (also SH_KEYMAP)
    void MenuItem2Click();    // version window
    void MenuItem3Click();    // quit
    void SH_DEBUGWINExecute();
    // An exception that escaped an event handler: logged, the game goes on.
    void ExceptionCatcher(const QString& message);
    // The window menu ("メインシステム"), where the title bar's menu would hold it.
    void ShowWindowMenu(const QPoint& globalPos);
    TFontChangeDlg& FontChangeDlg();
    TFormInputQuery& InputDialog();
    TFormVersion& VersionWindow();
    TViewShortCuts& ShortCutsWindow();
    TDebugWindow& DebugWindow();
    // What the debug window reads of the running story; unset without one.
    std::function<TDebugSource()> DebugSource;
    // The window as after a fresh start (the return to the title).
    void ResetToStartState();
    // The private fonts are registered: the font list is read again.
    void FontRegisterFinished();
    // Starts the graphics probe (once; later calls do nothing). Called when
    // the loading frame shows, at the latest 2 s after the player started,
    // and by the first run, which needs its verdict: the probe loads a GL
    // driver, and while it does the player's own library and plug-in loads
    // wait for it, so it runs once the player has done its loading.
    std::function<void()> StartGraphicsProbe;
    // Start-up trace: each step with the time since launch, into the log
    // (the back-log with "ERROUT").
    QElapsedTimer StartClock;
    // One step of the start-up trace (with -ERROUT); `atMs` for a step taken
    // before the window existed.
    void StartTrace(const QString& step, double atMs = -1);

    // ---- layout state ----
    int Zoom() const { return FZoom; }
    void SetZoom(int zoom) { FZoom = zoom; }
    bool IsFullScreen() const { return FFullScreen; }
    bool EnableFrameRateControl() const { return FEnableFrameRateControl; }
    void SetEnableFrameRateControl(bool v) { FEnableFrameRateControl = v; }
    int AniDivide() const { return FAniDivide; }
    int64_t AniCounter() const { return FAniCounter; }
    double VNovBackgroundOpacity() const { return FVNovOpacity; }
    void SetVNovBackgroundOpacity(double v);
    int Menuidx = 0;
    std::vector<TStageButton*> Menuptrs;
    QString ScreenshotFolder; // empty: the desktop
    QString LastScreenshot;

    // ---- stage (names as the layout files use them) ----
    QGraphicsScene* Scene() const { return FScene.get(); }
    TVeskView* View() const { return FView; }
    QGraphicsObject* FindComponent(const QString& name) const;
    TStageRect* RootLayout;
    TTransitionImage* Image1;
    TTransitionImage* CharLayer[3];
    TStageImage* SubImage;
    TStageImage* ImageAnime;
    TStageImage* ImageAnimeMain;
    TStageImage* Image2;
    TStageLabel* Label1;
    TStageLabel* Label2;
    TStageImage* ImageCharIcon;
    QGraphicsObject* LayoutNextLabel;
    TStageImage* ImageContinue;
    TStageLabel* Label17;
    TStageRect* VLStyleLayout;
    QPlainTextEdit* Memo1 = nullptr;
    TStageRect* VNovEventCatcher;
    TStageRect* MenuBar1;
    TStageLabel* LabelInform;
    TStageRect* Panel1;
    TStageRect* Panel2;
    TStageImage* ImageCtrlPanel;
    TStageRect* DrawerMenu;
    QListWidget* GameTextLog = nullptr;
    QListWidget* GameItemBox = nullptr;
    TStageButton* ButtonClosePanel;
    TStageRect* CalloutPanel1;
    TStageLabel* Label20;
    TStageLabel* Label21;
    TStageLabel* Label22;
    TStageRect* RoundRect1;
    TStageLabel* ZoomLabel;
    TStageRect* Rectangle1;
    TStageRect* Pie1;
    TStageRect* InformBox;
    TFrameEnding* FrameEnding1;
    TStageRect* CalloutPanel2 = nullptr; // the quick menu's hint bubble
    TStageLabel* UIPopLabel = nullptr;
    QGraphicsObject* Circle1 = nullptr;  // the novel view's peek button
    TStageRect* Panel3 = nullptr;        // the items list's picture view
    TStageImage* Image6 = nullptr;
    void GenericOnMouseOver(TStageImage* sender);
    void GenericOnMouseLeave(TStageImage* sender);
    void ViewItemItemDblClick(QListWidgetItem* item);
    TFrameStarting* FrameStarting;
    // ---- gallery (window_gallery.cpp) ----
    TFrameGallery* FrameGallery1 = nullptr;
    void SHX_BRENLOExecute(TGalleryView view);
    // The gallery shows: the story underneath takes no clicks or keys.
    bool GalleryShown() const;

    // Animations (names as the form gives them).
    TFloatAnimation FloatAnimation1;  // drawer
    TFloatAnimation FloatAnimation2;  // background transition progress
    TFloatAnimation FloatAnimation4;  // side picture
    TFloatAnimation FloatAnimation5;  // "NEXT" blinking
    TFloatAnimation FloatAnimation6;  // animation layer
    TFloatAnimation FloatAnimation7;  // ending frame
    TFloatAnimation FloatAnimation8;  // calendar
    TFloatAnimation FloatAnimation10; // zoom badge
    TFloatAnimation FloatAnimation12; // screenshot flash
    TFloatAnimation FloatAnimationInform;
    TFloatAnimation FloatAnimationVNov;
    TFloatAnimation FloatAnimation11;       // hint bubble
    TFloatAnimation FloatAnimation15;       // text log fade-in
    TFloatAnimation FloatAnimationShowVNov; // peek
    TFloatAnimation CharAnimation[3];           // opacity of a character layer
    TFloatAnimation CharTransitionAnimation[3]; // cross-fade of a character layer
    TBitmapListAnimation BitmapListAnimation1; // marker
    TBitmapListAnimation BitmapListAnimation2; // animation layer

    // Frame-rate control.
    void AniThreadOverrideProc();
    void Timer7Timer();
    void Energy_ChangeD(int NextDivide, double AfterStateTime, int AfterDivide)
    {
        Energy_Change(NextDivide, AfterStateTime, AfterDivide);
    }
    QTimer Energy_Timer;
    int Energy_TimerTag = 0;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void BuildStage();
    void BuildTextWindow();
    void BuildNovelView();
    void BuildMenus();
    void BuildActions();
    void BuildSaveScreens();
    void BuildEnvPanel();
    void HideEnvPanel();
    void BuildViewExtras();
    void BuildGallery();
    void OpenDataScreen(bool save);
    // A layer's keys; false for a key it leaves to the window.
    bool LayerKeyPress(TKeyLayer layer, int key);
    bool DrawerKeyPress(int key);
    bool ScreenKeyPress(int key);
    void SetDrawerIndex(int index);
    // Runs the window-wide command (not one of the story's) bound to the key.
    bool RunWindowShortcut(const QKeyEvent* e);
    std::vector<TStageButton*> FDrawerEntries; // top to bottom
    int FDrawerIndex = -1;
    int SaveLoadMessage(const QString& text, int dlgType, int buttons);
    std::function<void(QListWidgetItem*)> FDataBoxClick;
    void ApplyClientSize(QSize client);
    void FloatAnimation2Finish();
    void CharAnimateTransitionFinish(int layer);
    void FloatAnimation6Finish();
    void SetPlayerIdle();
    void WakeIdle();
    void ResyncPlayerText();
    static constexpr int kIdleBusyMs = 10;
    bool FLoadingTraced = false;
    void PlaceFullScreen();
    // The storage archive beside the program (or one folder up with "UPARC").
    QString ArchivePath() const;

    std::unique_ptr<QGraphicsScene> FScene;
    TVeskView* FView = nullptr;
    std::shared_ptr<player::TPlayThread> FPlayThread;
    std::shared_ptr<IPlayerControl> FControl;
    QString FSpeakerIconFile;
    bool FViewModeVNov = false;
    bool FEnableFrameRateControl = false;
    std::atomic<int32_t> FAniDivide{0};
    int64_t FAniCounter = 0;
    int FZoom = 100;
    // Where the player had the window before a zoom moved it onto its
    // screen, and where the zoom put it.
    std::optional<QPoint> FPlaceBeforeZoom;
    QPoint FPlacedByZoom;
    bool FFullScreen = false;
    double FZoomScaleBeforeFull = 1;
    double FVNovOpacity = 1;
    bool FMenuBarPending = false; // the menu bar returns with the first line after a return to the title
    bool FFirstLineCheck = true;  // the first line of a run has not shown yet
    void FirstLineCheck();
    TKeyRepeatFilter FKeyFilter; // held keys act once (SH_NEXT.Tag)
    bool FSpaceArmed = false;    // a real Space press waits for its release
    bool FShown = false;
    bool FClosing = false;
    bool FCloseAllowed = false;
    std::function<void()> FAnimeEnd;
    QTimer FTimer3, FTimer4, FTimer7, FIdleTimer, FInformTimer;
    QMediaPlayer* FMediaPlayer = nullptr;
    QGraphicsVideoItem* FVideoItem = nullptr;
    std::vector<QPointer<QAction>> FActions;
    std::unique_ptr<QObject> FContext; // queued calls from other threads
    std::jthread FGlobalDataLoader;    // first run; joined before the window goes
    TFontChangeDlg* FFontChangeDlg = nullptr; // the small windows, made on first use
    TFormInputQuery* FInputDialog = nullptr;
    TFormVersion* FVersionWindow = nullptr;
    TViewShortCuts* FShortCuts = nullptr;
    TDebugWindow* FDebugWindow = nullptr;
    QStringList FStartNotices;         // told to the player once the window shows
    bool FSaveFolderUnusable = false;  // the save folder could not be written at start
};

// Start-up helpers.
// Writes "[NULL]" / "NULL=0" into every missing slot file 01..32 of folder,
// removes temporary files that interrupted writes of ours left there, and moves
// a "settings.ini" that cannot be read aside (so no writer replaces it). Returns
// what the player must be told.
QStringList PrepareSaveFolder(const QString& folder);
// Reads "settings.ini" for a writer; a file that exists but cannot be read is
// moved aside first, and `notice` says so.
TMemIniFile ReadSettingsForUpdate(const QString& path, QString* notice);
// Switch test: "-name" or "/name", ignoring case.
bool FindCmdLineSwitch(const QStringList& args, const QString& name);
// Reads the configuration record through the library at libraryPath.
bool LoadVeskConfig(const QString& libraryPath, const QString& exePath, TVeskConfigStrings& out, QString* error);

} // namespace vesk::ui
