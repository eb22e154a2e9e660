// Vesk game program: one window that plays the story of the storage archive beside it.
#include "platform/single_instance.h"
#include "player/ps_script_host.h"
#include "services/common/process_flags.h"
#include "ui/fonts.h"
#include "ui/player_wiring.h"
#include "ui/veskwin.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

int main(int argc, char* argv[])
{
    using namespace vesk;
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString programDir = QCoreApplication::applicationDirPath();
    // Font files are collected before the instance test, as the game always did.
    const QStringList fontPaths = ui::TCustomFontRegister::CollectFontFiles(programDir);

    platform::TSingleInstance instance(QStringLiteral("org.vesk.game.") + QCoreApplication::applicationName());
    if (!instance.TryStart())
        return 0; // the running copy comes to the front

    ui::TVeskSwitches switches;
    switches.ErrorOut = ui::FindCmdLineSwitch(args, QStringLiteral("ERROUT"));
    switches.DXWeak = ui::FindCmdLineSwitch(args, QStringLiteral("DXWEAK"));
    switches.UpArc = ui::FindCmdLineSwitch(args, QStringLiteral("UPARC"));
    switches.Gdip = ui::FindCmdLineSwitch(args, QStringLiteral("GDIP"));
    if (switches.DXWeak)
        DXWeakFlag = true;

    ui::TVeskWin win;
    win.Switches = switches;
    win.ProgramDir = programDir;
    ui::InstallGameFunctions(win);
    win.ScriptHostFactory = [] { return std::make_unique<player::TPSScriptHost>(); };
    auto fonts = std::make_unique<ui::TCustomFontRegister>(
        fontPaths, true, [&win](ui::TCustomFontRegister&) { win.update(); }, programDir);
    win.FontRegister = fonts.get();
    QObject::connect(&instance, &platform::TSingleInstance::activationRequested, &win,
                     [&win] { platform::BringToFront(win); });

    QString error;
    if (!win.FormCreate(&error)) {
        QMessageBox::critical(nullptr, QStringLiteral("Vesk"), error);
        return 1;
    }
    win.show();
    const int rc = app.exec();
    fonts->ManualUnRegister();
    return rc;
}
