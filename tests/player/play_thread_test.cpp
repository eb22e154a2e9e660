#include "play_test_support.h"

#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_utils.h"
#include "services/common/process_flags.h"
#include "services/common/safe_file.h"
#include "services/common/text_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <fstream>
#include <map>

using namespace vesk::player;
using vesk::test::FakeHost;
using vesk::test::PlayFixture;
using vesk::test::PumpUntil;

namespace {

const QStringList kScenario = {"\tbegin", "Mika「Hello」:m001", "\tday1:", "Narration", "\tend."};

QString Folder(const std::string& name)
{
    return QString::fromStdString(vesk::test::freshTempDir(name).string()) + '/';
}

// Plays the scenario: each echo line of the program is called in order.
bool PlayProgram(FakeHost& h)
{
    int row = 0;
    for (const auto& l : h.Program) {
        h.Line(static_cast<uint32_t>(++row));
        if (h.stopped)
            return true;
        if (l.startsWith("passlabel(")) {
            const auto at = l.indexOf("echo('");
            QString arg = l.mid(at + 6);
            arg.chop(3);
            arg.replace("''", "'");
            h.Call("echo", {arg});
        }
    }
    return true;
}

QString ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(PlayThread, NewObjectDefaults)
{
    vesk::ClosingFlag = true;
    PlayFixture f;
    EXPECT_FALSE(vesk::ClosingFlag);
    EXPECT_DOUBLE_EQ(f.play->DrawTextSpeed(), 0.02);
    EXPECT_DOUBLE_EQ(f.play->AutoSkipSpeed(), 0.02);
    EXPECT_FALSE(f.play->EventByNext().IsSet());
    EXPECT_FALSE(f.play->EventByBranch().IsSet());
}

TEST(PlayThread, SkipCommands)
{
    PlayFixture f;
    f.play->GoSkip();
    EXPECT_TRUE(f.play->FlagOfSkipping());
    EXPECT_TRUE(f.play->EventByNext().IsSet());
    f.play->SkipAbort();
    EXPECT_FALSE(f.play->FlagOfSkipping());
    EXPECT_FALSE(f.play->EventByNext().IsSet());
}

// Cache lifecycle with a compile counter: written on the first start, used on
// the second, rebuilt when a piece is missing or damaged.
TEST(PlayThread, ScriptCacheLifecycle)
{
    const QString dir = Folder("cache");
    std::atomic<int> compiles{0};
    auto run = [&] {
        PlayFixture f(PlayProgram, &compiles);
        f.play->SetScenario(kScenario);
        f.play->SetSaveDataFolder(dir);
        f.play->SetDrawTextSpeed(0);
        EXPECT_TRUE(f.RunToEnd());
        return f.view.BackLog;
    };
    const QString base = dir + TPlayThread::CacheBaseName();

    EXPECT_EQ(run(), (QStringList{"Mika\tHello", "Narration"}));
    EXPECT_EQ(compiles, 1);
    QString text;
    for (const auto& l : kScenario)
        text += l + '\n';
    EXPECT_EQ(ReadFile(base + ".version"), vesk::ScriptCacheKey(text, TPlayThread::BuildString()));
    ASSERT_TRUE(QFile::exists(base + ".veskcode"));
    ASSERT_TRUE(QFile::exists(base + ".veskdata"));
    const QString code = ReadFile(base + ".veskcode");

    // Second start: nothing compiled, and the bound functions still play the lines.
    EXPECT_EQ(run(), (QStringList{"Mika\tHello", "Narration"}));
    EXPECT_EQ(compiles, 1);

    // The key is compared without regard to case (with a check value made for it).
    {
        const QByteArray lower = ReadFile(base + ".version").toLower().toUtf8();
        ASSERT_TRUE(vesk::AtomicWriteFile(base + ".version", lower));
        ASSERT_TRUE(vesk::AtomicWriteFile(
            base + ".veskcheck", vesk::ScriptCacheCheckValue(TPlayThread::BuildString(), lower,
                                                             ReadBytes(base + ".veskcode"), ReadBytes(base + ".veskdata"))));
    }
    run();
    EXPECT_EQ(compiles, 1);

    struct Damage {
        const char* what;
        std::function<void()> apply;
    };
    const Damage damages[] = {
        {"code missing", [&] { QFile::remove(base + ".veskcode"); }},
        {"code damaged", [&] { vesk::AtomicWriteFile(base + ".veskcode", "garbage"); }},
        {"data damaged", [&] { vesk::AtomicWriteFile(base + ".veskdata", "garbage"); }},
        {"data missing", [&] { QFile::remove(base + ".veskdata"); }},
    };
    for (const auto& d : damages) {
        const int before = compiles;
        d.apply();
        run();
        EXPECT_EQ(compiles, before + 1) << d.what;
        EXPECT_EQ(ReadFile(base + ".veskcode"), code) << d.what;
        run();
        EXPECT_EQ(compiles, before + 1) << d.what << ": rewritten cache is used";
    }
}

// The key is taken line by line; it must be the key of the joined text.
TEST(PlayThread, ScenarioKeyIsTheKeyOfTheJoinedText)
{
    QStringList longScenario;
    for (int i = 0; i < 3000; ++i)
        longScenario << QStringLiteral("\u307F\u304B\u300C%1\u300D:v%1").arg(i) << QString();
    const QStringList cases[] = {{},
                                 {QString()},
                                 {"\tbegin", "Mika\u300CHello\u300D", "\tend."},
                                 longScenario,
                                 {"a", QString(40000, u'x'), "b", QString(16383, u'y'), QString(2, u'z')}};
    for (const auto& scenario : cases) {
        QString text;
        for (const auto& l : scenario)
            text += l + '\n';
        EXPECT_EQ(TPlayThread::ScenarioCacheKey(scenario), vesk::ScriptCacheKey(text, TPlayThread::BuildString()))
            << scenario.size() << " lines";
    }
}

// A scenario given as its file is keyed from the bytes without its lines: the key
// must be that of the lines the file splits into, whatever its line breaks.
TEST(PlayThread, ScenarioFileKeyIsTheKeyOfItsLines)
{
    QByteArray longFile;
    for (int i = 0; i < 3000; ++i)
        longFile += QStringLiteral("\u307F\u304B\u300C%1\u300D:v%1\r\n").arg(i).toUtf8() + (i % 7 ? "\n" : "\r");
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : QStringLiteral("a\r\nb\u3042\rc\n"))
        utf16.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
    // A CR LF and a character cut by the 16,384-byte pieces the key is taken in.
    const QByteArray cut = QByteArray(16383, 'x') + "\r\n" + QByteArray(16382, 'y') + "\xE3\x81\x82z";
    const struct {
        QByteArray file;
        QStringList lines;
    } cases[] = {
        {"", {""}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"one", {"one"}},
        {"one\r", {"one"}},
        {"\xEF\xBB\xBF\tbegin\r\nMika\xE3\x80\x8CHello\xE3\x80\x8D\n\tend.\r\n", {"\tbegin", "Mika\u300CHello\u300D", "\tend."}},
        {utf16, {"a", "b\u3042", "c"}},
        {cut, {QString(16383, u'x'), QString(16382, u'y') + QStringLiteral("\u3042z")}},
        {longFile, {}},
    };
    for (const auto& c : cases) {
        const QStringList lines = TPlayThread::ScenarioFileLines(c.file);
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines);
        }
        EXPECT_EQ(TPlayThread::ScenarioFileCacheKey(c.file), TPlayThread::ScenarioCacheKey(lines))
            << c.file.left(40).toHex().toStdString();
    }
}

// An engine update (another build identity) compiles once; the same engine never does.
TEST(PlayThread, CacheFollowsTheBuildIdentity)
{
    const QString dir = Folder("cache-identity");
    std::atomic<int> compiles{0};
    auto run = [&](const QString& identity) {
        TPlayThread::OverrideBuildIdentity(identity);
        PlayFixture f(PlayProgram, &compiles);
        f.play->SetScenario(kScenario);
        f.play->SetSaveDataFolder(dir);
        f.play->SetDrawTextSpeed(0);
        EXPECT_TRUE(f.RunToEnd());
        TPlayThread::OverrideBuildIdentity(QString());
    };
    const std::pair<const char*, int> steps[] = {{"1.0+aaaa", 1}, {"1.0+aaaa", 1}, {"1.0+bbbb", 2}, {"1.0+bbbb", 2},
                                                 {"1.0+aaaa", 3}};
    for (const auto& [identity, expected] : steps) {
        run(QString::fromLatin1(identity));
        EXPECT_EQ(compiles, expected) << identity;
    }
    EXPECT_TRUE(TPlayThread::BuildString().startsWith("1.12Linux (x64) "));
    EXPECT_NE(TPlayThread::BuildString(), "1.12Linux (x64) 1.0+aaaa");
}

// The build identity is a hash of the engine's sources: it changes with any of them (a compiler
// source, a declaration text) and stays the same, and the header untouched, when none changed.
TEST(PlayThread, BuildIdentityFollowsTheSources)
{
    namespace fs = std::filesystem;
    const fs::path dir = vesk::test::freshTempDir("build-identity");
    const fs::path a = dir / "compiler.cpp", b = dir / "game_functions.cpp", list = dir / "list.txt",
                   out = dir / "identity.h";
    auto writeFile = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
    auto readFile = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    writeFile(a, "int compile();\n");
    writeFile(b, "\"procedure echo(s: String);\"\n");
    writeFile(list, a.string() + ";" + b.string());
    auto identity = [&] {
        const std::string cmd = std::string(VESK_CMAKE_COMMAND) + " -DLISTFILE=" + list.string() + " -DROOT=" +
                                dir.string() + " -DVERSION=0.1.0 -DOUT=" + out.string() + " -P " + VESK_SOURCE_DIR +
                                "/cmake/BuildIdentity.cmake";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return readFile(out);
    };
    const std::string first = identity();
    EXPECT_NE(first.find("#define VESK_BUILD_IDENTITY \"0.1.0+"), std::string::npos) << first;
    const auto stamp = fs::last_write_time(out);
    EXPECT_EQ(identity(), first);
    EXPECT_EQ(fs::last_write_time(out), stamp) << "an unchanged engine rewrites nothing";
    writeFile(b, "\"procedure echo(s: String; n: Integer);\"\n");
    const std::string second = identity();
    EXPECT_NE(second, first);
    writeFile(a, "int compile(int);\n");
    EXPECT_NE(identity(), second);
}

// The identity covers every file whose work the cache holds: not only the compiler and
// the runtime but the scenario translator that writes the program, the host that
// declares the game functions to the compiler, and the helpers they call. A fix in
// any of them must reach players who have a cache.
#if defined(VESK_IDENTITY_LIST)
TEST(PlayThread, BuildIdentityCoversEveryFileTheCacheHolds)
{
    std::ifstream in(VESK_IDENTITY_LIST, std::ios::binary);
    ASSERT_TRUE(in) << VESK_IDENTITY_LIST;
    const std::string list(std::istreambuf_iterator<char>(in), {});
    for (const char* file : {"src/player/precompiler.cpp", "src/player/precompiler.h", "src/player/ps_script_host.cpp",
                             "src/player/script_host.h", "src/player/game_functions.cpp", "src/player/script_build.cpp",
                             "src/services/common/text_helpers.cpp", "src/services/common/conversions.cpp",
                             "src/script/compiler/compiler.cpp", "src/script/runtime/interp/ps_exec.cpp"})
        EXPECT_NE(list.find(std::string(VESK_SOURCE_DIR) + "/" + file), std::string::npos) << file;
}
#endif

// Every single-byte change of every cache file is refused before the container
// is loaded; the player then compiles the scenario again, rewrites the cache and
// says why in the log.
TEST(PlayThread, CacheCheckValueRefusesEveryChangedByte)
{
    const QString dir = Folder("cache-bytes");
    const QStringList scenario = {"\tbegin", "Hi", "\tend."};
    std::atomic<int> compiles{0};
    QStringList log;
    auto run = [&] {
        PlayFixture f(PlayProgram, &compiles);
        f.play->SetScenario(scenario);
        f.play->SetSaveDataFolder(dir);
        f.play->SetDrawTextSpeed(0);
        EXPECT_TRUE(f.RunToEnd());
        log = f.view.Calls.filter("Script cache");
        return f.view.BackLog;
    };
    const QString base = dir + TPlayThread::CacheBaseName();
    const QStringList played = run();
    ASSERT_EQ(compiles, 1);
    std::map<QString, QByteArray> whole;
    for (const char* ext : {".version", ".veskcode", ".veskdata", ".veskcheck"})
        whole[QString::fromLatin1(ext)] = ReadBytes(base + ext);
    ASSERT_EQ(whole[".veskcheck"].size(), 64);
    const auto filesWith = [&](const QString& ext, const QByteArray& bytes) {
        auto files = [&](const char* e) { return QString::fromLatin1(e) == ext ? bytes : whole[QString::fromLatin1(e)]; };
        return TPlayThread::TScriptCacheFiles{files(".version"), files(".veskcode"), files(".veskdata"), files(".veskcheck")};
    };
    const QString key = QString::fromLatin1(whole[".version"]);
    FakeHost host;
    QString why;
    ASSERT_TRUE(TPlayThread::LoadScriptCache(host, key, filesWith({}, {}), why)) << why.toStdString();

    // Every offset of every file, checked where the player checks it.
    for (const auto& [ext, bytes] : whole) {
        for (qsizetype at = 0; at < bytes.size(); ++at) {
            QByteArray changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x20); // in ".version" a mere change of case
            EXPECT_FALSE(TPlayThread::LoadScriptCache(host, key, filesWith(ext, changed), why))
                << ext.toStdString() << " @" << at;
        }
    }

    // And the player's answer, one change in the middle of each file.
    for (const auto& [ext, bytes] : whole) {
        QByteArray changed = bytes;
        changed[bytes.size() / 2] = static_cast<char>(changed[bytes.size() / 2] ^ 0x01);
        ASSERT_TRUE(vesk::AtomicWriteFile(base + ext, changed));
        const int before = compiles;
        EXPECT_EQ(run(), played) << ext.toStdString();
        EXPECT_EQ(compiles, before + 1) << ext.toStdString();
        // A ".version" that no longer matches the key is simply another cache.
        if (ext != ".version") {
            ASSERT_EQ(log.size(), 1) << ext.toStdString();
            EXPECT_TRUE(log[0].contains("check value")) << log[0].toStdString();
        }
        for (const auto& [e, b] : whole)
            EXPECT_EQ(ReadBytes(base + e), b) << "rewritten whole: " << e.toStdString();
    }
    run();
    EXPECT_EQ(compiles, 5);
    EXPECT_TRUE(log.isEmpty()) << "the rewritten cache is used";
}

// A cache whose run fails with an error our compiler never causes is discarded
// once and the scenario compiled again; the scenario's own errors are reported.
TEST(PlayThread, CacheFaultAtRunTimeRecompilesOnce)
{
    const QString dir = Folder("cache-fault");
    std::atomic<int> compiles{0};
    auto run = [&](int code, bool failFresh) {
        const int atStart = compiles;
        // Only a run of a fresh compile can succeed, and only when asked to.
        PlayFixture f([&, atStart](FakeHost& h) { return compiles > atStart && !failFresh ? PlayProgram(h) : false; },
                      &compiles);
        f.host->ErrorCode = code;
        f.play->SetScenario(kScenario);
        f.play->SetSaveDataFolder(dir);
        EXPECT_TRUE(f.RunToEnd());
        return f.view.Calls;
    };
    run(-1, true); // first start: compiled; the scenario's own error is reported, the cache kept
    ASSERT_EQ(compiles, 1);
    ASSERT_TRUE(QFile::exists(dir + TPlayThread::CacheBaseName() + ".veskcheck"));

    QStringList calls = run(vesk::ps::erInvalidOpcode, false);
    EXPECT_EQ(compiles, 2) << "discarded and compiled again";
    EXPECT_EQ(calls.filter("Script cache discarded").size(), 1);
    EXPECT_TRUE(calls.filter("log!:").isEmpty()) << "the player is not troubled";

    calls = run(vesk::ps::ErDivideByZero, true); // an error the scenario can give: the cache stays
    EXPECT_EQ(compiles, 2);
    EXPECT_EQ(calls.filter("log!:Exception: boom").size(), 1);

    calls = run(vesk::ps::erInvalidOpcode, true); // still failing after the fresh compile: reported
    EXPECT_EQ(compiles, 3);
    EXPECT_EQ(calls.filter("log!:Exception: boom").size(), 1);
}

// A crash between the cache writes leaves a cache that is ignored, never a new
// key beside old content.
TEST(PlayThread, CacheWriteInterruptedIsIgnored)
{
    const QString dir = Folder("cache-crash");
    std::atomic<int> compiles{0};
    auto run = [&](const QStringList& scenario) {
        PlayFixture f(PlayProgram, &compiles);
        f.play->SetScenario(scenario);
        f.play->SetSaveDataFolder(dir);
        f.play->SetDrawTextSpeed(0);
        EXPECT_TRUE(f.RunToEnd());
    };
    run(kScenario);
    QStringList changed = kScenario;
    changed.insert(1, "Another line");
    vesk::SetAtomicWriteHookForTesting([](const QString& path) {
        if (path.endsWith(".veskdata"))
            throw std::runtime_error("crash");
    });
    run(changed);
    vesk::SetAtomicWriteHookForTesting({});
    EXPECT_EQ(compiles, 2);
    EXPECT_FALSE(QFile::exists(dir + TPlayThread::CacheBaseName() + ".version"));
    run(changed);
    EXPECT_EQ(compiles, 3);
    run(changed);
    EXPECT_EQ(compiles, 3);
}

TEST(PlayThread, CompileErrorGoesToBackLogOnePerMessage)
{
    const QString dir = Folder("cache-error");
    PlayFixture f(PlayProgram);
    f.play->SetScenario({"\tbegin", "\t!!error one", "\t!!error two", "\tend."});
    f.play->SetSaveDataFolder(dir);
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.view.Calls.filter("log!:").size(), 2);
    EXPECT_TRUE(f.view.LogShown);
    ASSERT_FALSE(f.view.Others.empty());
    EXPECT_EQ(f.view.Others.back().Data0, scLoadingScreen);
    EXPECT_EQ(f.view.Others.back().Data1, "OUT");
    EXPECT_FALSE(QFile::exists(dir + TPlayThread::CacheBaseName() + ".version"));
}

TEST(PlayThread, TranslationFailureAndRunTimeErrorAreReported)
{
    {
        PlayFixture f(PlayProgram);
        f.play->SetScenario({"\tday:", "\tday:"});
        ASSERT_TRUE(f.RunToEnd());
        ASSERT_EQ(f.view.Calls.filter("log!:").size(), 1);
        EXPECT_TRUE(f.view.Calls.filter("log!:").at(0).contains("day"));
        EXPECT_TRUE(f.view.LogShown);
    }
    {
        PlayFixture f([](FakeHost&) { return false; });
        f.play->SetScenario(kScenario);
        ASSERT_TRUE(f.RunToEnd());
        EXPECT_TRUE(f.view.Calls.contains("log!:Exception: boom at 3.42"));
    }
}

// First-run event once, at the first row above 100; jumps backwards and forwards by more than 10.
TEST(PlayThread, RowRules)
{
    PlayFixture f;
    int afterRun = 0;
    int jumps = 0;
    f.play->OnAfterRun = [&] { ++afterRun; };
    f.play->OnJump = [&] { ++jumps; };
    f.play->PSScriptLine();
    for (uint32_t row : {1u, 50u, 100u, 101u, 150u, 300u})
        f.play->PSScriptExecLine("", 0, row, 1);
    PumpUntil([] { return false; }, 20);
    EXPECT_EQ(afterRun, 1);
    EXPECT_EQ(jumps, 0) << "no jump events before the first save point";

    struct Step {
        uint32_t from, to;
        bool jump;
    };
    const Step steps[] = {{50, 49, true}, {50, 60, false}, {50, 61, true}, {50, 50, false}, {300, 200, true}};
    f.play->SetEnterTale(true);
    for (const auto& s : steps) {
        f.play->PSScriptExecLine("", 0, s.from, 1);
        PumpUntil([] { return false; }, 5);
        const int before = jumps;
        f.play->PSScriptExecLine("", 0, s.to, 1);
        PumpUntil([] { return false; }, 5);
        EXPECT_EQ(jumps - before, s.jump ? 1 : 0) << s.from << " -> " << s.to;
    }
    EXPECT_EQ(afterRun, 1);
}

TEST(PlayThread, GlobalsSetBeforeTheFirstSavePoint)
{
    PlayFixture f;
    f.host->Globals = {{"_GOLABEL_", vesk::ps::btString, QString()},
                       {"__count", vesk::ps::btS32, 0},
                       {"__ratio", vesk::ps::btDouble, 0.0},
                       {"__name", vesk::ps::btUnicodeString, QString()},
                       {"plain", vesk::ps::btS32, 7}};
    f.play->LastLoadGlobalVars().WriteInteger("GlobalVars", "__count", 12);
    f.play->LastLoadGlobalVars().WriteString("GlobalVars", "__ratio", "0.5");
    f.play->LastLoadGlobalVars().WriteString("GlobalVars", "__name", "Ren");
    f.play->SetStartLabel("day1");
    f.play->PSScriptExecLine("", 0, 1, 1);
    EXPECT_EQ(f.host->Globals[0].value.toString(), "day1");
    EXPECT_EQ(f.host->Globals[1].value.toInt(), 12);
    EXPECT_DOUBLE_EQ(f.host->Globals[2].value.toDouble(), 0.5);
    EXPECT_EQ(f.host->Globals[3].value.toString(), "Ren");
    EXPECT_EQ(f.host->Globals[4].value.toInt(), 7);
    f.play->SetEnterTale(true);
    f.play->SetStartLabel("other");
    f.play->PSScriptExecLine("", 0, 2, 1);
    EXPECT_EQ(f.host->Globals[0].value.toString(), "day1");
}

// Shutting down while the script waits for a click ends the play thread promptly.
TEST(PlayThread, ShutdownWhileWaitingForClick)
{
    PlayFixture f(PlayProgram);
    f.play->SetScenario(kScenario);
    f.play->SetDrawTextSpeed(0);
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }));
    vesk::ClosingFlag = true;
    f.play->Terminate();
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }, 3000));
    EXPECT_LT(t.elapsed(), 1000);
    vesk::ClosingFlag = false;
}

TEST(PlayThread, RestartWaits)
{
    PlayFixture f;
    EXPECT_TRUE(f.play->WaitExitThread(100)) << "no script thread: at once";
    EXPECT_FALSE(f.play->WaitStartThread(120));
    f.play->PSScriptExecLine("", 0, 7, 1);
    QElapsedTimer t;
    t.start();
    f.play->_ScriptLoadedWait(5000);
    EXPECT_LT(t.elapsed(), 1000) << "a row that does not change settles after two steps";
}

TEST(PlayThread, WaitExitThreadGivesUpOnAScriptThatDoesNotEnd)
{
    std::atomic<bool> release{false};
    PlayFixture f([&](FakeHost&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    f.play->SetScenario(kScenario);
    f.play->Start();
    ASSERT_TRUE(f.play->WaitStartThread(5000));
    EXPECT_FALSE(f.play->WaitExitThread(100));
    release = true;
    EXPECT_TRUE(f.play->WaitExitThread(5000));
}

// A restart that ends one run and starts the next before the caller looks is
// still seen: the exit wait is about the run the restart ended, and the start
// wait sees the run after it.
TEST(PlayThread, RestartWithinOnePollStepIsSeen)
{
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    PlayFixture f([&](FakeHost& h) {
        const int run = ++runs;
        while (!release && !(run == 1 && h.stopped))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    });
    f.play->SetSaveDataFolder(Folder("restart-race"));
    f.play->SetScenario(kScenario);
    f.play->Start();
    ASSERT_TRUE(f.play->WaitStartThread(5000));
    f.play->SetForceReseted(true);
    f.play->ScriptEngine().Stop();
    ASSERT_TRUE(PumpUntil([&] { return runs == 2; }));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(f.play->WaitExitThread(3000));
    EXPECT_TRUE(f.play->WaitStartThread(3000));
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(f.play->RunsStarted(), 2u);
    f.play->SetForceReseted(false);
    EXPECT_FALSE(f.play->WaitExitThread(100)) << "the restart is over: now the running one";
    release = true;
    EXPECT_TRUE(f.play->WaitExitThread(5000));
    EXPECT_GE(f.play->RunsEnded(), 2u); // the timed-out wait marked one more restart
}

// The hooks the game functions use: the script-start hook runs once per run,
// and the start time is that of the current run.
TEST(PlayThread, ScriptStartHookAndRunClock)
{
    std::atomic<int> runs{0};
    PlayFixture f([&](FakeHost&) {
        ++runs;
        return true;
    });
    std::atomic<int> starts{0};
    std::atomic<int> runsAtStart{-1};
    f.play->OnScriptStart = [&] {
        runsAtStart = runs.load();
        ++starts;
    };
    f.play->SetScenario(kScenario);
    f.play->SetStartLabel("day1");
    EXPECT_EQ(f.play->StartLabel(), "day1");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_GE(f.play->MsecsSinceStart(), 50);
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(runsAtStart, 0) << "before the script runs";
    EXPECT_LT(f.play->MsecsSinceStart(), 5000);
    f.play->WithSaveData([](vesk::TMemIniFile& ini) { ini.WriteString("A", "b", "c"); });
    f.play->SetEnterTale(true);
    f.play->PSScriptExecLine("", 0, 100, 1); // every hundredth row copies the snapshot
    ASSERT_TRUE(f.play->WaybackLines().contains("b=c"));
    f.play->ClearWayback();
    EXPECT_TRUE(f.play->WaybackLines().isEmpty());
}
