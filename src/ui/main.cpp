// Vesk game program: one window that plays the story of the storage archive beside it.
#include "platform/single_instance.h"
#include "player/ps_script_host.h"
#include "services/common/process_flags.h"
#include "services/sysutils/graphics_check.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/player_wiring.h"
#include "ui/style.h"
#include "ui/veskwin.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <memory>

int main(int argc, char* argv[])
{
    using namespace vesk;
    QElapsedTimer startClock;
    startClock.start();
    ui::TVeskApplication app(argc, argv);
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
    ui::InstallGameStyle();

    ui::TVeskWin win;
    win.StartClock = startClock;
    app.OnException = [&win](const QString& m) { win.ExceptionCatcher(m); };
    win.Switches = switches;
    win.StartTrace(QStringLiteral("window made"));
    win.ProgramDir = programDir;
    ui::InstallGameFunctions(win);
    win.ScriptHostFactory = [] { return std::make_unique<player::TPSScriptHost>(); };
    auto fonts = std::make_unique<ui::TCustomFontRegister>(
        fontPaths, true, [&win](ui::TCustomFontRegister&) { win.FontRegisterFinished(); }, programDir);
    win.FontRegister = fonts.get();
    QObject::connect(&instance, &platform::TSingleInstance::activationRequested, &win,
                     [&win] { platform::BringToFront(win); });

    QString error;
    if (!win.FormCreate(&error)) {
        QMessageBox::critical(nullptr, QStringLiteral("Vesk"), error);
        return 1;
    }
    win.StartTrace(QStringLiteral("configuration read"));
    // The graphics probe (a weak renderer starts with transitions off) makes a
    // GL context, which can take most of a second: it runs while the player
    // opens its archive and script, before any line or setting needs it.
    win.AfterPlayerStart = [&win] {
        CompatibleCheck();
        win.StartTrace(QStringLiteral("graphics probe: ") + GraphicsAdapterName());
    };
    win.show();
    const int rc = app.exec();
    fonts->ManualUnRegister();
    return rc;
}
