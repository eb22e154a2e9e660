// vesk-headless: plays a story with no window.
//   vesk-headless STORAGE --save-dir DIR [--choose N,N,...] [--skip] [--script NAME] [--snapshot FILE]
//                 [--passphrase P | --password P]
// STORAGE is a storage archive (its scenario: NAME, default the product's main
// script) or a folder holding the same files (the scenario is then read from
// STORAGE/NAME, default "scenario.txt"); in both places a UTF-16
// byte-order mark selects UTF-16, anything else is read as UTF-8). Every wait for a
// click is answered, menus are answered from --choose (1-based; the first choice once
// the list runs out). Prints one line per sync record the executor carries out, in
// order: the code, then Data1 to Data4, tab-separated (a record carrying a list,
// code 11, adds its lines as further fields); tab, line break and backslash are
// escaped as \t, \n, \\. Forced log lines (compile and run-time errors) go to stderr.
// The read traces in the save folder are loaded first (problems to stderr); an
// ending roll is continued once its picture is up; one-shot animations end at once.
// --snapshot FILE writes the save-data snapshot at the end of the run as a slot
// file (empty screen image, memo and date, so runs compare byte for byte).
//
// The archive's secret: the game's pass-phrase (the password is derived from it
// exactly as the game does) or the derived password itself. Prefer the environment
// (VESK_PASSPHRASE or VESK_PASSWORD): a command line can be read by every local user.
// --passphrase/--password are for tests. With none of them and a terminal on the
// standard input, the pass-phrase is asked for without echo. The secret is never printed.
//
// The save folder is cleared of temporary files that interrupted writes left
// ("NAME.XXXXXX" beside a file of ours) first. A save folder that cannot be
// written is told once on stderr and the story plays all the same; each file
// that could not be written (traces, the script cache) is named on stderr, as is
// each picture or sound the story asks for that the archive lacks, could not
// deliver whole or holds in a form that cannot be decoded (once each, with the
// scenario line of the command that asked for it).
//
// Exit status: 0 when the script ends, 1 when the storage cannot be used, the
// scenario holds a NUL or a broken UTF-8/UTF-16 sequence, or on a compile error,
// 2 on a run-time error, 3 when the snapshot cannot be written; when the script
// ended all the same, 4 when a picture or sound member of the storage was damaged,
// 5 when a file of the save folder could not be written (a file-size limit included)
// and 6 when a picture or sound was missing (the lowest of these when several happened).
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/scenario_text.h"
#include "player/ps_script_host.h"
#include "player/resource_loader.h"
#include "player/save_data.h"
#include "player/stage_recording_view.h"
#include "player/sync_data.h"
#include "services/common/safe_file.h"
#include "services/common/text_helpers.h"
#include "services/sysutils/storage_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>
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
        if (record.Data0 == scMenuShow)
            ++MenusShown;
        const bool now = TStageMainView::ExecuteOther(record, finishLater);
        // No song ends here: the player clicks Continue once an ending picture is up.
        if (record.Data0 == scEndingRoll && record.Data1 == QStringLiteral("2"))
            ContinueClicked = true;
        return now;
    }
    // Nothing plays here: a one-shot animation ends at once (after the record that started it).
    void ShowSpriteAnime(const QImage& image, int columns, int rows, double duration, bool loop, bool highSpeed,
                         std::function<void()> onEnd) override
    {
        TStageMainView::ShowSpriteAnime(image, columns, rows, duration, loop, highSpeed, std::move(onEnd));
        if (!loop)
            EndAnimeSoon();
    }
    void ShowVideoAnime(const QString& filePath, bool loop, std::function<void()> onEnd) override
    {
        TStageMainView::ShowVideoAnime(filePath, loop, std::move(onEnd));
        if (!loop)
            EndAnimeSoon();
    }
    void EndAnimeSoon()
    {
        QTimer::singleShot(0, [end = AnimeEnd] {
            if (end)
                end();
        });
    }
    void LogTrace(const QString& text, bool force) override
    {
        if (force)
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        TStageMainView::LogTrace(text, force);
    }
};

void PrintRecord(const TSyncData& record)
{
    QStringList fields{QString::number(record.Data0), record.Data1, record.Data2, record.Data3, record.Data4};
    if (record.List)
        fields += *record.List;
    PrintLine(fields);
}

int Usage()
{
    std::fputs("usage: vesk-headless STORAGE --save-dir DIR [--choose N,N,...] [--skip] [--script NAME] "
               "[--snapshot FILE] [--passphrase P | --password P]\n"
               "  the archive's secret: VESK_PASSPHRASE (the game's pass-phrase) or VESK_PASSWORD (the derived\n"
               "  password) in the environment, or --passphrase/--password (visible to other users: for tests),\n"
               "  or typed at the prompt when the standard input is a terminal\n",
               stderr);
    return 64;
}

// One line from the terminal with echo off; the terminal is put back as it was.
QString AskWithoutEcho(const char* prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
        line.push_back(static_cast<char>(c));
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
    const QString text = QString::fromUtf8(line);
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    vesk::LetFileSizeLimitFailWrites();
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString storage, saveDir, passphrase, password, snapshot, script;
    QList<int> choices;
    bool skip = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--save-dir" && hasValue)
            saveDir = args[++i];
        else if (a == "--passphrase" && hasValue)
            passphrase = args[++i];
        else if (a == "--password" && hasValue)
            password = args[++i];
        else if (a == "--snapshot" && hasValue)
            snapshot = args[++i];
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
    const bool folder = QFileInfo(storage).isDir();
    if (script.isEmpty())
        script = folder ? QStringLiteral("scenario.txt") : QStringLiteral(VESK_PRODUCT_SCRIPT);
    if (!folder) {
        if (password.isEmpty() && passphrase.isEmpty()) {
            password = qEnvironmentVariable("VESK_PASSWORD");
            passphrase = qEnvironmentVariable("VESK_PASSPHRASE");
        }
        if (password.isEmpty() && passphrase.isEmpty() && isatty(STDIN_FILENO) && QFileInfo::exists(storage))
            passphrase = AskWithoutEcho("Pass-phrase: ");
        if (password.isEmpty() && !passphrase.isEmpty())
            password = vesk::VeskStorageConfig(passphrase);
    }
    QDir().mkpath(saveDir);
    vesk::RemoveStaleTemporaries(saveDir, SaveFolderDataFiles());
    QString unusable;
    if (!SaveFolderWritable(saveDir, &unusable))
        std::fprintf(stderr, "%s (%s)\n", qPrintable(SaveFolderNotice()), qPrintable(unusable));

    THeadlessView view;
    QObject context;
    auto hostOwner = std::make_unique<THeadlessHost>();
    THeadlessHost* host = hostOwner.get();
    auto play = TPlayThread::Create(script, storage, password, &view, &context, std::move(hostOwner));
    play->OnRecordExecuted = PrintRecord;
    auto game = TGameFunctions::Create(play, &view, &view);
    view.Functions = game;
    game->Register();
    if (folder) {
        QFile f(QDir(storage).filePath(script));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            return 1;
        }
        // Mapped, not read: the bytes are only checked and decoded into lines, and the
        // pages of a long story's file come in many at a time.
        const qint64 size = f.size();
        const uchar* mapped = size > 0 ? f.map(0, size) : nullptr;
        const QByteArray bytes = mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size)
                                        : f.readAll();
        // A NUL or a broken sequence: named with its line, like a compile error, and nothing is played.
        const QStringList faults = ScenarioTextFaultLines(bytes, QFileInfo(script).fileName());
        for (const auto& line : faults)
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        if (!faults.isEmpty())
            return 1;
        // Lines end at CR LF, LF or a lone CR, as the game splits the scenario (and as the
        // compiler counts rows, so errors name the right line); they are made only when
        // needed: a start from the script cache does without them.
        play->SetScenarioFile(bytes);
    } else {
        game->InstallStartupLoading(storage, password, script, QString(), nullptr);
    }
    play->SetSaveDataFolder(QDir(saveDir).absolutePath() + u'/');
    if (!unusable.isEmpty())
        play->SetWriteFailureTold();
    // The read traces of earlier runs in this folder, as the game window loads them.
    for (const auto& problem : game->LoadTraces())
        std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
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
    if (play->StartupFailed())
        return 1; // the reason went to stderr as a forced log line
    if (!snapshot.isEmpty()) {
        const QStringList lines = play->WithSaveData([](vesk::TMemIniFile& ini) { return ini.GetStrings(); });
        QString error;
        if (!WriteSlotFile(snapshot, lines, TSlotInfo{}, &error)) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(snapshot), qPrintable(error));
            return 3;
        }
    }
    if (host->CompileFailed)
        return 1;
    if (host->RunFailed)
        return 2;
    // All are named on stderr; when several happen the lowest status is given.
    auto* loader = game->Loader();
    if (loader && !loader->DamagedMembers().isEmpty())
        return 4;
    if (play->WriteFailures() > 0)
        return 5;
    if (loader && !loader->MissingMembers().isEmpty())
        return 6;
    return 0;
}
