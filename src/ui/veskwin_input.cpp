// Input of the main window: clicks, keys, the action list, the drawer menu,
// the screens inside it, zoom, full screen and screenshots.
#include "ui/veskwin.h"

#include "platform/desktop.h"
#include "platform/message_box.h"
#include "player/play_thread.h"
#include "services/common/text_helpers.h"
#include "ui/style.h"
#include "ui/view_geometry.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QScrollBar>
#include <QStandardPaths>
#include <QDir>
#include <QWindow>

#include <algorithm>

namespace vesk::ui {

namespace {
constexpr double DrawerWidth = 153;
constexpr double kMenuBarHeight = 30;
// The property of the actions that act on the story beneath the layers.
const char* const kActsOnStory = "actsOnStory";
constexpr int kLogFontPixels = 18;

// The width the style leaves a row's text beside the icon column of a list,
// with its scroll bar shown.
double TextColumnWidth(const QListWidget& list)
{
    QStyleOptionViewItem opt;
    opt.initFrom(&list);
    const int bar = list.verticalScrollBar()->sizeHint().width();
    opt.rect = QRect(0, 0, list.width() - 2 * list.frameWidth() - bar, 28);
    opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration |
                   QStyleOptionViewItem::WrapText;
    opt.decorationSize = list.iconSize();
    opt.decorationPosition = QStyleOptionViewItem::Left;
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.font = list.font();
    opt.text = QStringLiteral("W ").repeated(200); // wider than any row: the style gives it all the room there is
    return list.style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, &list).width();
}
}

void TVeskWin::BuildMenus()
{
    // Menu bar at the top (shown from the first run on).
    MenuBar1 = new TStageRect(QStringLiteral("MenuBar1"), QColor(0, 0, 0, 150), RootLayout);
    MenuBar1->SetSize(kStageWidth, kMenuBarHeight);
    // Over the dimming panel and beside the drawer: "メニュー" closes the
    // drawer it opened and "環境設定" opens the settings from any screen.
    MenuBar1->setZValue(88);
    MenuBar1->setVisible(false);
    struct BarButton {
        const char* name;
        const char* text;
        double x, w;
    };
    const BarButton bar[] = {{"BtnOpenMenu", "メニュー", 4, 90},
                             {"BtnPreferences", "環境設定", 98, 90},
                             {"BtnScreenShot", "撮影", 192, 60},
                             {"BtnCurrency2", "日付", 256, 60}};
    for (const auto& b : bar) {
        auto* btn = new TStageButton(QString::fromLatin1(b.name), QString::fromUtf8(b.text), MenuBar1);
        btn->SetSize(b.w, 24);
        btn->SetFontSize(11);
        btn->setPos(b.x, 3);
        const QString name = QString::fromLatin1(b.name);
        if (name == QLatin1String("BtnOpenMenu"))
            btn->OnClick = [this] { BtnOpenMenuClick(); };
        else if (name == QLatin1String("BtnScreenShot"))
            btn->OnClick = [this] { SH_SCREENSHOTExecute(); };
        else if (name == QLatin1String("BtnCurrency2")) {
            btn->OnMouseEnter = [this] { BtnCurrency2MouseEnter(); };
            btn->OnMouseLeave = [this] { BtnCurrency2MouseLeave(); };
        }
        else if (name == QLatin1String("BtnPreferences"))
            btn->OnClick = [this] { BtnPreferencesClick(); };
    }

    // Dimming panel under every screen; a click closes them all.
    Panel1 = new TStageRect(QStringLiteral("Panel1"), QColor(0, 0, 0, 77), RootLayout);
    Panel1->SetSize(kStageWidth, kStageHeight);
    Panel1->setZValue(80);
    Panel1->setVisible(false);
    Panel1->OnClick = [this] { Panel1Click(); };
    Panel1->setAcceptedMouseButtons(Qt::LeftButton);

    // Screens (text log, items).
    Panel2 = new TStageRect(QStringLiteral("Panel2"), QColor(10, 12, 30, 235), RootLayout);
    // Below the menu bar (dimmed whole under Panel1), never across its buttons.
    Panel2->SetSize(kStageWidth - 160, kStageHeight - 56);
    Panel2->setPos(160, 36);
    Panel2->setZValue(85);
    Panel2->setVisible(false);
    Panel2->OnClick = [] {};
    Panel2->setAcceptedMouseButtons(Qt::LeftButton);
    ImageCtrlPanel = new TStageImage(QStringLiteral("ImageCtrlPanel"), Panel2);
    ImageCtrlPanel->SetSize(Panel2->Width(), Panel2->Height());
    auto makeList = [this](const QString& name) {
        auto* list = new QListWidget;
        list->setObjectName(name);
        list->setFocusPolicy(Qt::NoFocus);
        list->setStyleSheet(ScreenListStyleSheet());
        list->setIconSize(QSize(28, 28));
        list->setWordWrap(true);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        auto* proxy = new QGraphicsProxyWidget(Panel2);
        proxy->setWidget(list);
        proxy->setGeometry(QRectF(10, 10, Panel2->Width() - 20, Panel2->Height() - 60));
        proxy->setVisible(false);
        return list;
    };
    GameTextLog = makeList(QStringLiteral("GameTextLog"));
    GameItemBox = makeList(QStringLiteral("GameItemBox"));
    QFont logFont(QStringLiteral("ぼくたちのゴシック２レギュラー"));
    logFont.setPixelSize(kLogFontPixels);
    GameTextLog->setFont(logFont);
    connect(GameTextLog, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // Copy the line, without its wrapping.
        if (auto* cb = QGuiApplication::clipboard()) {
            QString t = item->text();
            t.remove(u'\r');
            t.remove(u'\n');
            cb->setText(t);
            platform::TDAMessageBox::MessageDialog(windowTitle(), QStringLiteral("クリップボードにコピーしました。"),
                                                   platform::mtInformation, platform::MsgDlgSet(platform::mbOK), 0,
                                                   this);
        }
    });
    ButtonClosePanel = new TStageButton(QStringLiteral("ButtonClosePanel"), QStringLiteral("≪ もどる"), Panel2);
    ButtonClosePanel->SetSize(120, 34);
    ButtonClosePanel->setPos(Panel2->Width() - 130, Panel2->Height() - 44);
    ButtonClosePanel->OnClick = [this] { Panel1Click(); };

    // Drawer menu sliding in from the left.
    DrawerMenu = new TStageRect(QStringLiteral("DrawerMenu"), QColor(0, 0, 0, 178), RootLayout);
    // Below the menu bar, never over its buttons.
    DrawerMenu->SetSize(DrawerWidth, kStageHeight - kMenuBarHeight);
    DrawerMenu->setZValue(90);
    DrawerMenu->setPos(-(DrawerWidth + 5), kMenuBarHeight);
    DrawerMenu->OnClick = [] {};
    DrawerMenu->setAcceptedMouseButtons(Qt::LeftButton);
    struct Item {
        const char* name;
        const char* text;
        int tag;
    };
    const Item items[] = {{"", "システム", 0},
                          {"ListBoxItem1", "ロード", 1},
                          {"ListBoxItem2", "セーブ", 2},
                          {"ListBoxItem3", "テキストログ", 3},
                          {"ListBoxItem4", "フォント変更", 4},
                          {"ListBoxItem6", "環境設定", 3},
                          {"ListBoxItem8", "ショートカットキー一覧", 3},
                          {"", "ゲーム", 0},
                          {"ListBoxItem5", "持ち物一覧", 50},
                          {"ListBoxItem7", "メニューに戻る", 1}};
    double y = 40 - kMenuBarHeight;
    for (const auto& it : items) {
        const QString text = QString::fromUtf8(it.text);
        if (it.tag == 0) {
            auto* header = new TStageLabel(QStringLiteral("Header_") + text, DrawerMenu);
            header->SetText(text);
            header->SetSize(DrawerWidth - 10, 24);
            header->setPos(8, y);
            y += 28;
            continue;
        }
        auto* btn = new TStageButton(QString::fromLatin1(it.name), text, DrawerMenu);
        FDrawerEntries.push_back(btn);
        btn->Tag = it.tag;
        btn->SetSize(DrawerWidth - 10, 32);
        // Long entries ("ショートカットキー一覧") take a smaller size to fit the drawer.
        btn->SetFontSize(text.size() > 8 ? 8.5 : 11);
        btn->setPos(5, y);
        y += 36;
        const QString name = QString::fromLatin1(it.name);
        btn->OnClick = [this, name, tag = it.tag] {
            if (tag > 0)
                PlaySystemSound(QStringLiteral("OnClick"));
            if (name == QLatin1String("ListBoxItem1"))
                ListBoxItem1Click();
            else if (name == QLatin1String("ListBoxItem2"))
                ListBoxItem2Click();
            else if (name == QLatin1String("ListBoxItem3"))
                ListBoxItem3Click();
            else if (name == QLatin1String("ListBoxItem5"))
                ListBoxItem5Click();
            else if (name == QLatin1String("ListBoxItem7")) {
                if (platform::TDAMessageBox::MessageDialog(
                        windowTitle(), QStringLiteral("セーブせずにメニュー画面へ戻ります。よろしいですか？"),
                        platform::mtInformation, platform::mbYesNo, 0, this) == platform::idYes) {
                    // The script restarts at its title label, keeping the global variables.
                    if (ReturnToTitle)
                        ReturnToTitle();
                    ResetToStartState();
                }
            }
            else if (name == QLatin1String("ListBoxItem4"))
                ListBoxItem4Click();
            else if (name == QLatin1String("ListBoxItem6"))
                ListBoxItem6Click();
            else if (name == QLatin1String("ListBoxItem8"))
                ListBoxItem8Click();
        };
    }
    FloatAnimation1.Duration = 0.7;
    FloatAnimation1.Interpolation = TInterpolation::CubicOut;
    FloatAnimation1.StartValue = -(DrawerWidth + 5);
    FloatAnimation1.StopValue = 0;
    FloatAnimation1.Setter = [this](double x) { DrawerMenu->setX(x); };
    FloatAnimation1.OnProcess = [this] {
        DrawerMenu->setData(0, DrawerMenu->x() - FloatAnimation1.TagFloat);
        FloatAnimation1.TagFloat = DrawerMenu->x();
    };
    FloatAnimation1.OnFinish = [this] {
        DrawerMenu->setData(0, 0.0);
        FloatAnimation1.TagFloat = 0;
    };

    // Calendar bubble.
    CalloutPanel1 = new TStageRect(QStringLiteral("CalloutPanel1"), QColor(0, 0, 0, 220), RootLayout);
    CalloutPanel1->Radius = 8;
    CalloutPanel1->SetSize(200, 86);
    CalloutPanel1->setPos(230, 34);
    CalloutPanel1->setZValue(89); // with the menu bar it hangs from
    CalloutPanel1->setVisible(false);
    Label20 = new TStageLabel(QStringLiteral("Label20"), CalloutPanel1);
    Label20->SetSize(190, 26);
    Label20->setPos(8, 4);
    Label21 = new TStageLabel(QStringLiteral("Label21"), CalloutPanel1);
    Label21->SetSize(190, 26);
    Label21->setPos(8, 30);
    Label22 = new TStageLabel(QStringLiteral("Label22"), CalloutPanel1);
    Label22->SetSize(190, 26);
    Label22->setPos(8, 56);
    FloatAnimation8.Duration = 0.5;
    FloatAnimation8.StartValue = 0;
    FloatAnimation8.StopValue = 0.75;
    FloatAnimation8.Setter = [this](double v) { CalloutPanel1->setOpacity(v); };
    FloatAnimation8.OnFinish = [this] {
        if (FloatAnimation8.Inverse)
            CalloutPanel1->setVisible(false);
    };
}

void TVeskWin::BuildActions()
{
    // story: the command acts on the story beneath (the layers over it keep it from their keys).
    struct Def {
        const char* name;
        QList<QKeySequence> keys;
        std::function<void()> run;
        bool story = false;
    };
    const Def defs[] = {
        {"SH_NEXT", {}, [this] { Image2Click(TAdvanceSender::Action); }, true},
        {"SH_MSGWINTOGGLE", {}, [this] { Image1Click(); }, true},
        {"SH_AUTOSKIP", {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { SH_AUTOSKIPExecute(); }, true},
        {"SH_GAMEEXIT",
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_F12), QKeySequence(Qt::ALT | Qt::Key_F4)},
         [this] { close(); }},
        {"SH_BACKLOG", {QKeySequence(Qt::Key_F8)}, [this] { SH_BACKLOGExecute(); }},
        {"SH_MENUOPEN", {QKeySequence(Qt::Key_F1)},
         [this] {
             // Not over the gallery: the drawer would open beneath it, unseen.
             if (FControl && MenuBar1->isVisible() && !GalleryShown())
                 BtnOpenMenuClick();
         }},
        {"SH_DEBUGWIN", {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_D)}, [this] { SH_DEBUGWINExecute(); }},
        {"SH_UP", {QKeySequence(Qt::Key_Up)}, [this] { SH_UPDOWN(-1); }, true},
        {"SH_DOWN", {QKeySequence(Qt::Key_Down)}, [this] { SH_UPDOWN(1); }, true},
        {"SH_ZOOMIN", {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Up)}, [this] { SH_ZOOMINExecute(ZoomStep); }},
        {"SH_ZOOMOUT", {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Down)}, [this] { SH_ZOOMINExecute(-ZoomStep); }},
        {"SH_DEBUGVOICES", {QKeySequence(Qt::CTRL | Qt::Key_V)}, [] {}, true},
        {"SH_SCREENSHOT", {QKeySequence(Qt::CTRL | Qt::Key_P)}, [this] { SH_SCREENSHOTExecute(); }},
        {"SH_FULLSCREEN",
         {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Enter)},
         [this] { SH_FULLSCREENExecute(); }},
        {"SH_KEYMAP", {QKeySequence(Qt::Key_F4)}, [this] { ListBoxItem8Click(); }},
        // The window menu with the version window, where the title bar's menu would hold it.
        {"SH_WINDOWMENU", {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)},
         [this] { ShowWindowMenu(mapToGlobal(QPoint(8, 8))); }},
        {"SH_PLAYMODETOGGLE", {QKeySequence(Qt::Key_F6)}, [this] { SH_PLAYMODETOGGLEExecute(); }, true},
    };
    for (const auto& d : defs) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(d.name));
        a->setShortcuts(d.keys);
        a->setShortcutContext(Qt::WindowShortcut);
        a->setProperty(kActsOnStory, d.story);
        connect(a, &QAction::triggered, this, d.run);
        addAction(a);
        FActions.emplace_back(a);
    }
}

QAction* TVeskWin::Action(const QString& name) const
{
    for (const auto& a : FActions)
        if (a && a->objectName() == name)
            return a;
    return nullptr;
}

bool TVeskWin::RunWindowShortcut(const QKeyEvent* e)
{
    // The keypad's Enter is Enter to the shortcuts too.
    const QKeySequence pressed(QKeyCombination(e->modifiers() & ~Qt::KeypadModifier, Qt::Key(e->key())));
    for (const auto& a : FActions)
        if (a && a->isEnabled() && !a->property(kActsOnStory).toBool() && a->shortcuts().contains(pressed)) {
            a->trigger();
            return true;
        }
    return false;
}

// ---- state ------------------------------------------------------------------------------

bool TVeskWin::DontBodyNow() const
{
    // As the player defines it: locked and the window not shown. It never
    // blocks input while the window shows.
    return Image2->Tag == 1 && !isVisible();
}

TInputState TVeskWin::InputState() const
{
    TInputState s;
    s.HasPlayThread = FControl != nullptr;
    if (FControl) {
        s.GameReady = FControl->GameReady();
        s.Skipping = FControl->FlagOfSkipping();
        s.EchoWaiting = FControl->EchoWaiting();
    }
    s.DontBodyNow = DontBodyNow();
    s.MenuCount = static_cast<int>(Menuptrs.size());
    s.WindowLocked = Image2->Tag != 0;
    s.NovelViewVisible = VLStyleLayout->isVisible();
    s.TextWindowVisible = Image2->isVisible();
    s.TextLogVisible = Panel2->isVisible() && GameTextLog->isVisible();
    return s;
}

// ---- clicks and keys ---------------------------------------------------------------------

void TVeskWin::Image2Click(TAdvanceSender sender)
{
    if (GalleryShown())
        return; // the gallery lies over the story
    WakeIdle();
    switch (AdvanceClick(InputState(), sender)) {
    case TAdvance::None:
        break;
    case TAdvance::SkipAbort:
        FControl->SkipAbort();
        break;
    case TAdvance::GoNext:
        FControl->GoNext();
        break;
    case TAdvance::AllEcho:
        FControl->AllEcho();
        break;
    case TAdvance::CommitChoice:
        SelectionButtonClick(Menuidx);
        break;
    }
}

void TVeskWin::Image1Click()
{
    if (GalleryShown())
        return; // the gallery lies over the story
    WakeIdle();
    const TPictureClick r = PictureClick(InputState());
    if (r.SkipAbort)
        FControl->SkipAbort();
    if (!r.ToggleWindow)
        return;
    if (Image2->isVisible())
        Image2->TagString.clear();
    else
        Image2->TagString = QStringLiteral("SHOWING");
    Image2->setVisible(!Image2->isVisible());
}

void TVeskWin::SelectionButtonClick(int index)
{
    if (index < 0 || index >= static_cast<int>(Menuptrs.size()))
        return;
    WakeIdle();
    const QString value = Menuptrs[index]->TagString;
    if (OnMenuAnswer)
        OnMenuAnswer(value);
    else if (FPlayThread)
        FPlayThread->EventByBranch().SetEvent();
}

bool TVeskWin::event(QEvent* e)
{
    // While a layer lies over the story its keys come here as presses, before
    // any shortcut of the story (Up, Down, Esc, Ctrl+S...) could take them.
    if (e->type() == QEvent::ShortcutOverride && KeyLayer() != TKeyLayer::Story) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void TVeskWin::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    const bool isEnter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Every press passes the filter, so that a release/press pair of a held
    // key is known as such whatever state the game is in.
    const bool repeat = FKeyFilter.Press(isEnter ? Qt::Key_Return : key, e->timestamp(), e->isAutoRepeat());
    const TKeyLayer layer = KeyLayer();
    if (key == Qt::Key_Space && !repeat)
        FSpaceArmed = layer == TKeyLayer::Story;
    const bool plain = e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier;
    if (layer != TKeyLayer::Story) {
        // Enter, Space and Esc act once per press; the cursor keys repeat while held.
        const bool once = isEnter || key == Qt::Key_Space || key == Qt::Key_Escape;
        if ((plain && ((once && repeat) || LayerKeyPress(layer, isEnter ? Qt::Key_Return : key))) ||
            RunWindowShortcut(e)) {
            e->accept();
            return;
        }
    }
    const bool noChar = e->text().isEmpty() || isEnter;
    if (noChar && plain) {
        const TInputState s = InputState();
        if (isEnter && layer == TKeyLayer::Story && KeyCommandAllowed(s, TKeyCommand::Next)) {
            // Once per press: a held Enter neither pages on nor answers a menu.
            if (!repeat)
                Image2Click(TAdvanceSender::Action);
            e->accept();
            return;
        }
        if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) && KeyCommandAllowed(s, TKeyCommand::BackLog)) {
            if (!repeat)
                SH_BACKLOGExecute();
            e->accept();
            return;
        }
    }
    if (layer != TKeyLayer::Story) {
        e->accept(); // nothing beneath a layer sees its keys
        return;
    }
    QWidget::keyPressEvent(e);
}

void TVeskWin::keyReleaseEvent(QKeyEvent* e)
{
    const int key = e->key();
    const bool isEnter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool real = FKeyFilter.Release(isEnter ? Qt::Key_Return : key, e->timestamp(), e->isAutoRepeat());
    if (FControl && real) {
        if (key == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
            // One toggle per hold: the releases of a held Space's repeats find it disarmed.
            if (std::exchange(FSpaceArmed, false))
                Image1Click();
            e->accept();
            return;
        }
        if (isEnter) {
            e->accept();
            return;
        }
    }
    QWidget::keyReleaseEvent(e);
}

void TVeskWin::SH_AUTOSKIPExecute()
{
    WakeIdle();
    if (!FControl || !FControl->GameReady() || DontBodyNow())
        return;
    if (FControl->FlagOfSkipping())
        FControl->SkipAbort();
    else
        FControl->GoSkip();
}

void TVeskWin::SH_BACKLOGExecute()
{
    if (GalleryShown())
        return; // the gallery lies over the story
    if (!BackLogAllowed(InputState()))
        return;
    if (Panel2->isVisible() && GameTextLog->isVisible())
        Panel1Click();
    else {
        Panel1->setVisible(true);
        ListBoxItem3Click();
    }
}

void TVeskWin::SH_UPDOWN(int step)
{
    if (Menuptrs.empty())
        return;
    const int n = static_cast<int>(Menuptrs.size());
    Menuidx = ((Menuidx + step) % n + n) % n;
    TStageButton* b = Menuptrs[Menuidx];
    for (auto* m : Menuptrs)
        m->SetHighlighted(m == b);
    Pie1->setPos(b->x() - Pie1->Width(), b->y() + (b->Height() - Pie1->Height()) / 2);
}

void TVeskWin::SH_PLAYMODETOGGLEExecute()
{
    if (!FControl || !FControl->GameReady() || !FControl->ScriptRunning())
        return;
    FViewModeVNov = !FViewModeVNov;
    // The player shows the chosen view at its next line.
    if (!FViewModeVNov) {
        SetNovelViewVisible(false);
        if (Image2->TagString == QLatin1String("SHOWING"))
            Image2->setVisible(true);
    }
    else {
        Image2->setVisible(false);
        SetNovelViewVisible(true);
    }
    ResyncPlayerText(); // a waiting line shows in the view just chosen
}

// ---- zoom and full screen -----------------------------------------------------------

void TVeskWin::SH_ZOOMINExecute(int step)
{
    if (step != 0) {
        const int next = NextZoom(FZoom, step, FFullScreen);
        if (next == FZoom)
            return;
        FZoom = next;
    }
    else if (FFullScreen)
        return;
    if (!ZoomAcceptable(FZoom))
        FZoom = 100; // a stored zoom outside the range is ignored
    const QSize client = ZoomClient(FZoom);
    ApplyClientSize(client);
    FView->SetStageScale(std::min(
        {ZoomGeometry(FZoom).Scale, double(client.width()) / kStageWidth, double(client.height()) / kStageHeight}));
    KeepOnScreen();
    ZoomLabel->SetText(QString::number(FZoom) + u'%');
    FloatAnimation10.StopAtCurrent();
    RoundRect1->setOpacity(0.8);
    RoundRect1->setVisible(true);
    FloatAnimation10.Start();
}

QSize TVeskWin::ZoomClient(int zoom) const
{
    // A window larger than its screen's free area would put the text window
    // off the screen: it takes what the screen has, and the stage as much of
    // that as it fits in whole.
    const QSize client = ZoomGeometry(zoom).Client;
    const QScreen* scr = screen();
    if (!scr)
        return client;
    return client.boundedTo(scr->availableGeometry().size() - (frameGeometry().size() - size()));
}

void TVeskWin::KeepOnScreen()
{
    // A window grown by the zoom stays on the screen it is on, moved back
    // inside its free area; it returns to where the player had it once it
    // fits there again, unless the player has moved it since.
    QScreen* scr = screen();
    if (!scr || FFullScreen)
        return;
    const QRect area = scr->availableGeometry();
    const QRect frame = frameGeometry();
    if (FPlaceBeforeZoom && frame.topLeft() != FPlacedByZoom)
        FPlaceBeforeZoom.reset();
    const QPoint home = FPlaceBeforeZoom.value_or(frame.topLeft());
    QPoint to = home;
    if (home.x() + frame.width() - 1 > area.right())
        to.setX(area.right() + 1 - frame.width());
    if (home.y() + frame.height() - 1 > area.bottom())
        to.setY(area.bottom() + 1 - frame.height());
    to.setX(std::max(to.x(), area.left()));
    to.setY(std::max(to.y(), area.top()));
    if (to == home)
        FPlaceBeforeZoom.reset();
    else {
        FPlaceBeforeZoom = home;
        FPlacedByZoom = to;
    }
    if (to != frame.topLeft())
        move(to);
}

void TVeskWin::SH_FULLSCREENExecute()
{
    if (!FControl || !FControl->GameReady())
        return;
    if (!FFullScreen) {
        WindowSize = size();
        WindowPos = pos();
        FZoomScaleBeforeFull = FView->StageScale();
        FFullScreen = true;
        showFullScreen();
        PlaceFullScreen();
    }
    else {
        FFullScreen = false;
        showNormal();
        ApplyClientSize(WindowSize);
        FView->SetStageScale(FZoomScaleBeforeFull);
        move(WindowPos);
    }
}

void TVeskWin::PlaceFullScreen()
{
    QScreen* scr = screen();
    if (!scr)
        return; // no screen service: the state toggles, the picture stays
    const QSize s = scr->size();
    // Without a window manager nothing moves a full-screen window to the
    // screen's corner; with one this is what it does anyway.
    move(scr->geometry().topLeft());
    ApplyClientSize(s);
    FView->SetStageScale(FullScreenGeometry(s).Scale);
}

// ---- screenshot ------------------------------------------------------------------------

void TVeskWin::SH_SCREENSHOTExecute()
{
    if (!FControl || !FControl->ScriptRunning())
        return;
    QImage shot;
    platform::TakeScreenshot(*this, shot);
    // The desktop first; a machine without one gets the shot in the save
    // folder or the pictures folder, and the player is told where it went.
    const QString first = ScreenshotFolder.isEmpty() ? platform::GetDesktopDirectory() : ScreenshotFolder;
    const QStringList folders{first, Config.SaveDataFolder,
                              QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)};
    QString file;
    for (const QString& folder : folders) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QString candidate = platform::ScreenshotFilePath(
            folder, windowTitle(), [] { return QDate::currentDate(); },
            [](const QString& f) { return QFileInfo::exists(f); });
        if (!candidate.isEmpty() && shot.save(candidate, "PNG")) {
            file = candidate;
            break;
        }
    }
    if (file.isEmpty()) {
        LogTrace(QStringLiteral("Cannot save the screenshot in any of: ") + folders.join(QStringLiteral(", ")), false);
        ShowInform(QStringLiteral("スクリーンショットを保存できませんでした。"));
        return;
    }
    // The file's name, shortened in its middle to fit the bar: the date and
    // number at its end tell one shot from the next.
    const QString prefix = QStringLiteral("スクリーンショットを保存しました: ");
    const QFontMetricsF metrics(LabelInform->Font());
    const double room = LabelInform->Width() - metrics.horizontalAdvance(prefix);
    ShowInform(prefix + metrics.elidedText(QFileInfo(file).fileName(), Qt::ElideMiddle, room));
    LastScreenshot = file;
    if (PlayArchiveSE)
        PlayArchiveSE(QStringLiteral("Camera.wav"));
    Rectangle1->setOpacity(1);
    Rectangle1->setVisible(true);
    FloatAnimation12.Start();
}

// ---- drawer menu -----------------------------------------------------------------------

void TVeskWin::BtnOpenMenuClick()
{
    Energy_ChangeD(1, FloatAnimation1.Duration, 3);
    const double closedX = -(DrawerWidth + 5);
    if (!FloatAnimation1.Running()) {
        DrawerMenu->setX(DrawerMenu->x() < 0 ? closedX : 0);
        FloatAnimation1.StartValue = closedX;
        FloatAnimation1.StopValue = 0;
        FloatAnimation1.Inverse = false;
    }
    const double step = DrawerMenu->data(0).toDouble();
    if (FloatAnimation1.Running() && step < 0)
        FloatAnimation1.Inverse = false; // closing: open again
    else if (FloatAnimation1.Running() && step > 0)
        FloatAnimation1.Inverse = true; // opening: close again
    else {
        FloatAnimation1.Inverse = DrawerMenu->x() >= 0;
        FloatAnimation1.StartFromCurrent = false;
        FloatAnimation1.Enabled = true;
        FloatAnimation1.Start();
    }
    Panel1->setVisible(!FloatAnimation1.Inverse);
    if (!FloatAnimation1.Inverse)
        SetDrawerIndex(-1); // the keys start from nothing lit
}

bool TVeskWin::DrawerShown() const
{
    return Panel1->isVisible() || FloatAnimation1.Running() || DrawerMenu->x() > -(DrawerWidth + 5);
}

void TVeskWin::Panel1Click()
{
    SetDrawerIndex(-1);
    Panel1->setVisible(false);
    Panel3->setVisible(false);
    Panel2->setVisible(false);
    GameTextLog->graphicsProxyWidget()->setVisible(false);
    GameItemBox->graphicsProxyWidget()->setVisible(false);
    GameTextLog->setVisible(false);
    GameDataBox->graphicsProxyWidget()->setVisible(false);
    HideEnvPanel();
    FloatAnimation1.StartValue = DrawerMenu->x();
    FloatAnimation1.StopValue = -(DrawerWidth + 5);
    FloatAnimation1.Inverse = false;
    FloatAnimation1.Enabled = true;
    if (DrawerMenu->x() > -(DrawerWidth + 5))
        FloatAnimation1.Start();
    Energy_ChangeD(1, FloatAnimation1.Duration, 2);
}

void TVeskWin::ListBoxItem3Click(bool dim)
{
    if (dim)
        Panel1->setVisible(true);
    GameItemBox->graphicsProxyWidget()->setVisible(false);
    GameDataBox->graphicsProxyWidget()->setVisible(false);
    HideEnvPanel();
    Panel2->setVisible(true);
    QImage back;
    if (FControl && LoadExactImage && LoadExactImage(QStringLiteral("TEXTBACK.png"), back, true)) {
        ImageCtrlPanel->SetBitmap(back);
    }
    else
        ImageCtrlPanel->SetBitmap(QImage());
    GameTextLog->clear();
    QPixmap blank(GameTextLog->iconSize());
    blank.fill(Qt::transparent);
    const QIcon blankIcon(blank);
    int total = 0;
    for (const QString& line : std::as_const(BackLogList)) {
        const QStringList parts = line.split(u'\t');
        if (parts.isEmpty())
            continue;
        int lines = 1;
        auto* item = new QListWidgetItem(GameTextLog);
        // Every line keeps the icon's column, empty for narration and for a
        // speaker without an icon, so all texts start at one edge.
        QIcon icon = blankIcon;
        if (parts.size() == 1)
            item->setText(WordWrap(parts[0], 31, lines).trimmed());
        else {
            if (SpeakerIcon) {
                const QImage face = SpeakerIcon(parts[0]);
                if (!face.isNull())
                    icon = QIcon(QPixmap::fromImage(face));
            }
            item->setText(WordWrap(parts[1], 33, lines).trimmed());
        }
        item->setIcon(icon);
        item->setSizeHint(QSize(0, lines * 28));
        total += lines * 28;
    }
    // The rows wrap at a count of characters; where the widest is wider than
    // the text column, the log's letters get as much smaller as it needs.
    QFont font = GameTextLog->font();
    font.setPixelSize(kLogFontPixels);
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (int i = 0; i < GameTextLog->count(); ++i)
        for (const QString& row : GameTextLog->item(i)->text().split(u'\n'))
            widest = std::max(widest, metrics.horizontalAdvance(row));
    const double column = TextColumnWidth(*GameTextLog);
    if (widest > column)
        font.setPixelSize(std::max(1, static_cast<int>(kLogFontPixels * column / widest)));
    GameTextLog->setFont(font);
    GameTextLog->setVisible(true);
    GameTextLog->graphicsProxyWidget()->setVisible(true);
    if (total > 0)
        GameTextLog->scrollToBottom();
    else
        GameTextLog->scrollToTop();
    ButtonClosePanel->setZValue(10);
    // The list fades in.
    GameTextLog->graphicsProxyWidget()->setOpacity(0);
    FloatAnimation15.StopAtCurrent();
    FloatAnimation15.Inverse = false;
    FloatAnimation15.Enabled = true;
    FloatAnimation15.Start();
}

void TVeskWin::ListBoxItem5Click()
{
    GameItemBox->clear();
    if (!FControl)
        return;
    const QStringList held = HasItems ? HasItems() : QStringList();
    for (const QString& line : held) {
        const int eq = line.indexOf(u'=');
        const QString name = eq < 0 ? line : line.left(eq);
        bool ok = false;
        const int count = eq < 0 ? 0 : line.mid(eq + 1).trimmed().toInt(&ok);
        if (!ok || count <= 0)
            continue;
        const auto def = DefinedItem ? DefinedItem(name) : std::nullopt;
        if (!def) {
            LogTrace(QStringLiteral("Unknown item: ") + name, false);
            break; // the listing ends; what is listed stays
        }
        auto* item = new QListWidgetItem(GameItemBox);
        item->setText(def->Name + u'\n' + QStringLiteral("手持ち %1 個").arg(count) + u'\n' + def->Description);
        if (!def->Icon.isNull()) {
            item->setIcon(QIcon(QPixmap::fromImage(def->Icon)));
            item->setData(Qt::UserRole + 1, def->Icon); // the picture view shows it whole
        }
    }
    Panel1->setVisible(true);
    GameTextLog->graphicsProxyWidget()->setVisible(false);
    GameItemBox->graphicsProxyWidget()->setVisible(true);
    GameDataBox->graphicsProxyWidget()->setVisible(false);
    HideEnvPanel();
    QImage back;
    if (LoadExactImage && LoadExactImage(QStringLiteral("ITEMBACK.png"), back, true))
        ImageCtrlPanel->SetBitmap(back);
    else
        ImageCtrlPanel->SetBitmap(QImage());
    Panel2->setVisible(true);
}

// ---- calendar and interface sounds ------------------------------------------------------

void TVeskWin::BtnCurrency2MouseEnter()
{
    if (FControl) {
        const QDateTime t = GameTime ? GameTime() : QDateTime();
        if (!t.isValid()) {
            Label20->SetText(QStringLiteral("？月？日"));
            Label21->SetText(QStringLiteral("--:--"));
        }
        else {
            const QDate d = t.date();
            Label20->SetText(QStringLiteral("%1月%2日 (%3)")
                                 .arg(d.month())
                                 .arg(d.day())
                                 .arg(QLocale::system().dayName(d.dayOfWeek(), QLocale::ShortFormat)));
            Label21->SetText(t.time().toString(QStringLiteral("hh:mm")));
        }
        Label22->SetText(GamePlace ? GamePlace() : QString());
    }
    Energy_ChangeD(1, FloatAnimation8.Duration, 2);
    CalloutPanel1->setVisible(true);
    FloatAnimation8.Inverse = false;
    FloatAnimation8.Enabled = true;
    FloatAnimation8.Start();
}

void TVeskWin::BtnCurrency2MouseLeave()
{
    FloatAnimation8.Inverse = true;
    FloatAnimation8.Enabled = true;
    FloatAnimation8.Start();
}

void TVeskWin::PlaySystemSound(const QString& key)
{
    if (!FPlayThread || !SystemSound)
        return;
    const QString file = SystemSound(key);
    if (!file.isEmpty())
        FPlayThread->Sync(player::scSound, QStringLiteral("SE"), file, QStringLiteral("PLAY"), QString());
}

} // namespace vesk::ui
