// Vesk game program: one window that plays the story of the storage archive beside it.
#include "platform/graphics_probe.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "player/ps_script_host.h"
#include "services/common/process_flags.h"
#include "services/common/safe_file.h"
#include "services/sysutils/graphics_check.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/player_wiring.h"
#include "ui/style.h"
#include "ui/veskwin.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

int main(int argc, char* argv[])
{
    using namespace vesk;
    // A copy started to probe the graphics adapter answers and ends (see SetAdapterProbeProgram).
    if (platform::IsAdapterProbe())
        return platform::AnswerAdapterProbe(argc, argv);
    QElapsedTimer startClock;
    startClock.start();
    // Steps before the window exists are traced once it does (with -ERROUT).
    std::vector<std::pair<QString, double>> earlySteps;
    auto early = [&](const char* step) { earlySteps.emplace_back(QString::fromLatin1(step), startClock.nsecsElapsed() / 1e6); };
    LetFileSizeLimitFailWrites();
    ui::TVeskApplication app(argc, argv);
    early("application made");
    const QStringList args = QCoreApplication::arguments();
    const QString programDir = QCoreApplication::applicationDirPath();
    // Font files are collected before the instance test, as the game always did.
    const QStringList fontPaths = ui::TCustomFontRegister::CollectFontFiles(programDir);

    platform::TSingleInstance instance(QStringLiteral("org.vesk.game.") + QCoreApplication::applicationName());
    if (!instance.TryStart())
        return 0; // the running copy comes to the front
    early("single instance");

    ui::TVeskSwitches switches;
    switches.ErrorOut = ui::FindCmdLineSwitch(args, QStringLiteral("ERROUT"));
    switches.DXWeak = ui::FindCmdLineSwitch(args, QStringLiteral("DXWEAK"));
    switches.UpArc = ui::FindCmdLineSwitch(args, QStringLiteral("UPARC"));
    switches.Gdip = ui::FindCmdLineSwitch(args, QStringLiteral("GDIP"));
    if (switches.DXWeak)
        DXWeakFlag = true;
    ui::InstallGameStyle();
    early("style");

    ui::TVeskWin win;
    win.StartClock = startClock;
    app.OnException = [&win](const QString& m) { win.ExceptionCatcher(m); };
    win.Switches = switches;
    for (const auto& [step, ms] : earlySteps)
        win.StartTrace(step, ms);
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
        platform::TDAMessageBox::MessageDialog(QStringLiteral("Vesk"), error, platform::mtError,
                                               platform::MsgDlgSet(platform::mbOK));
        return 1;
    }
    win.StartTrace(QStringLiteral("configuration read"));
    // The graphics probe (a weak renderer starts with transitions off) makes a
    // GL context, which can take most of a second: it runs on a worker where
    // the platform allows, once the player has loaded (see StartGraphicsProbe).
    platform::SetAdapterProbeProgram(QCoreApplication::applicationFilePath());
    bool probeStarted = false;
    win.StartGraphicsProbe = [&win, &probeStarted] {
        if (std::exchange(probeStarted, true))
            return;
        StartCompatibleCheck(&win, [&win] { win.StartTrace(QStringLiteral("graphics probe: ") + GraphicsAdapterName()); });
    };
    win.show();
    const int rc = app.exec();
    WaitCompatibleCheck();
    fonts->ManualUnRegister();
    return rc;
}
