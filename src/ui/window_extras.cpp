// The small windows of the main window (font dialog, input, version window,
// shortcut list, debug window), the window menu, the exception catcher and
// the return to the start state after "メニューに戻る".
#include "ui/debug_window.h"
#include "ui/dialogs.h"
#include "ui/env_panel.h"
#include "ui/veskwin.h"

#include "player/play_thread.h"

#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

namespace vesk::ui {

TFormInputQuery& TVeskWin::InputDialog()
{
    if (!FInputDialog)
        FInputDialog = new TFormInputQuery(this);
    return *FInputDialog;
}

TFormVersion& TVeskWin::VersionWindow()
{
    if (!FVersionWindow)
        FVersionWindow = new TFormVersion(this);
    return *FVersionWindow;
}

TViewShortCuts& TVeskWin::ShortCutsWindow()
{
    if (!FShortCuts)
        FShortCuts = new TViewShortCuts(this);
    return *FShortCuts;
}

TDebugWindow& TVeskWin::DebugWindow()
{
    if (!FDebugWindow)
        FDebugWindow = new TDebugWindow(this);
    return *FDebugWindow;
}

void TVeskWin::ListBoxItem8Click()
{
    TViewShortCuts& w = ShortCutsWindow();
    if (w.isVisible()) {
        w.close();
        return;
    }
    CentreOn(w, this);
    w.show(); // not modal: the game goes on under it
    w.raise();
}

void TVeskWin::MenuItem2Click()
{
    TFormVersion& v = VersionWindow();
    v.SetTexts({Config.GameTitle, Config.Edition, Config.SubVersion, Config.MakerName, Config.WebSite});
    // Not modal, as from the title bar's menu.
    v.show();
    v.raise();
}

void TVeskWin::MenuItem3Click()
{
    close();
}

void TVeskWin::ShowWindowMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    QMenu* system = menu.addMenu(QStringLiteral("メインシステム"));
    system->addAction(QStringLiteral("バージョン情報"), this, [this] { MenuItem2Click(); });
    system->addAction(QStringLiteral("ゲームを終了する"), this, [this] { MenuItem3Click(); });
    // Opened by a key, the menu starts with its first entry lit, as a system
    // menu does: Right or Return then opens "メインシステム" with its first
    // entry lit, and Return picks "バージョン情報". It is lit once the menu
    // shows, the way the Down key lights it: setActiveAction() before exec()
    // popped the submenu out first, beneath the menu in the popup order, so
    // on a plain X server every key and click went to the menu above it.
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu] {
        QTimer::singleShot(0, &menu, [&menu] {
            if (!menu.isVisible() || menu.activeAction())
                return;
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(&menu, &down);
        });
    });
    menu.exec(globalPos);
}

void TVeskWin::SH_DEBUGWINExecute()
{
    // A developer's tool: only with "ERROUT", so a player cannot change the
    // story's variables by a stray key.
    if (!Switches.ErrorOut)
        return;
    TDebugWindow& d = DebugWindow();
    if (DebugSource)
        d.Refresh(DebugSource());
    d.show();
    d.raise();
}

void TVeskWin::DebugRefresh()
{
    if (DebugSource)
        DebugWindow().Refresh(DebugSource());
}

void TVeskWin::ExceptionCatcher(const QString& message)
{
    LogTrace(message, false);
}

void TVeskWin::FontRegisterFinished()
{
    if (FFontChangeDlg)
        FFontChangeDlg->Scanning();
    if (isVisible())
        update();
}

void TVeskWin::StartTrace(const QString& step, double atMs)
{
    if (!StartClock.isValid())
        return;
    const double ms = atMs >= 0 ? atMs : static_cast<double>(StartClock.nsecsElapsed()) / 1e6;
    const QString line = QStringLiteral("start-up: %1 at %2 ms").arg(step).arg(ms, 0, 'f', 1);
    LogTrace(line, false); // with the switch, also on the error output
}

void TVeskWin::ResetToStartState()
{
    // As a fresh start leaves the window before the script's first line: no
    // screen, no choices, no text, the text window hidden and locked; the
    // menu bar returns where a fresh start shows it.
    Panel1Click();
    ClearMenu();
    Label1->SetText(QString());
    Label2->SetText(QString());
    SetSpeakerIconFile(QString());
    LoadSpeakerIcon(QString());
    SetNextMarkerVisible(false);
    SetNovelViewText(QString());
    SetNovelViewVisible(false);
    Image2->TagString.clear();
    Image2->Tag = 1;
    Image2->setVisible(false);
    SetMenuBarVisible(false);
    FMenuBarPending = true;
    FFirstLineCheck = true;
}

} // namespace vesk::ui
