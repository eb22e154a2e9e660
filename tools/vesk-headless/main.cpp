// vesk-headless: plays a story with no window.
//   vesk-headless STORAGE --save-dir DIR [--passphrase P] [--choose N,N,...] [--skip] [--script NAME]
// STORAGE is a storage archive or a folder holding the same files (the scenario is
// then read from STORAGE/NAME, default "scenario.txt"). Every wait for a click is
// answered, menus are answered from --choose (1-based; the first choice once the
// list runs out). Prints one line per record reaching the view's other group and
// per back-log line: the code, a tab, the fields separated by tabs.
// Exit status: 0 when the script ends, 1 on a compile error, 2 on a run-time error.
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "player/stage_recording_view.h"
#include "player/sync_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <memory>

using namespace vesk::player;

namespace {

QString Escape(QString s)
{
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'\t', QStringLiteral("\\t"));
    s.replace(u'\n', QStringLiteral("\\n"));
    return s;
}

void PrintLine(const QStringList& fields)
{
    QStringList esc;
    for (const auto& f : fields)
        esc << Escape(f);
    std::fputs((esc.join(u'\t') + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class THeadlessHost : public TPSScriptHost {
public:
    bool CompileFailed = false, RunFailed = false;
    bool Compile() override
    {
        const bool ok = TPSScriptHost::Compile();
        CompileFailed = !ok;
        return ok;
    }
    bool Execute() override
    {
        const bool ok = TPSScriptHost::Execute();
        RunFailed = !ok;
        return ok;
    }
};

class THeadlessView : public TStageMainView {
public:
    int MenusShown = 0;
    bool ExecuteOther(const TSyncData& record, const std::function<void()>& finishLater) override
    {
        PrintLine({QString::number(record.Data0), record.Data1, record.Data2, record.Data3, record.Data4});
        if (record.Data0 == scMenuShow)
            ++MenusShown;
        return TStageMainView::ExecuteOther(record, finishLater);
    }
    void BackLogAdd(const QString& line) override
    {
        PrintLine({QString::number(scBackLogAdd), line});
        TStageMainView::BackLogAdd(line);
    }
};

int Usage()
{
    std::fputs("usage: vesk-headless STORAGE --save-dir DIR [--passphrase P] [--choose N,N,...] [--skip] "
               "[--script NAME]\n",
               stderr);
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString storage, saveDir, passphrase, script = QStringLiteral("scenario.txt");
    QList<int> choices;
    bool skip = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--save-dir" && hasValue)
            saveDir = args[++i];
        else if (a == "--passphrase" && hasValue)
            passphrase = args[++i];
        else if (a == "--script" && hasValue)
            script = args[++i];
        else if (a == "--choose" && hasValue) {
            for (const auto& n : args[++i].split(u',', Qt::SkipEmptyParts))
                choices << n.trimmed().toInt();
        } else if (a == "--skip")
            skip = true;
        else if (!a.startsWith("--") && storage.isEmpty())
            storage = a;
        else
            return Usage();
    }
    if (storage.isEmpty() || saveDir.isEmpty())
        return Usage();
    QDir().mkpath(saveDir);

    THeadlessView view;
    QObject context;
    auto hostOwner = std::make_unique<THeadlessHost>();
    THeadlessHost* host = hostOwner.get();
    auto play = TPlayThread::Create(script, storage, passphrase, &view, &context, std::move(hostOwner));
    auto game = TGameFunctions::Create(play, &view, &view);
    view.Functions = game;
    game->Register();
    if (QFileInfo(storage).isDir()) {
        QFile f(QDir(storage).filePath(script));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            return 1;
        }
        QString text = QString::fromUtf8(f.readAll());
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (text.endsWith(u'\n'))
            text.chop(1);
        play->SetScenario(text.split(u'\n'));
    } else {
        game->InstallStartupLoading(storage, passphrase, script, QString(), nullptr);
    }
    play->SetSaveDataFolder(QDir(saveDir).absolutePath() + u'/');
    play->SetDrawTextSpeed(0);
    play->SetFlagOfSkipping(skip);
    play->Start();

    int answered = 0;
    while (!play->WaitFor(0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (play->EchoWaiting())
            play->GoNext();
        if (answered < view.MenusShown && !view.Menu.empty()) {
            const int want = answered < choices.size() ? choices[answered] : 1;
            const std::size_t k = want >= 1 && static_cast<std::size_t>(want) <= view.Menu.size()
                                      ? static_cast<std::size_t>(want - 1)
                                      : 0;
            game->AnswerMenu(view.Menu[k].Value);
            ++answered;
        }
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    if (host->CompileFailed)
        return 1;
    if (host->RunFailed)
        return 2;
    return 0;
}
