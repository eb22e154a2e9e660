// The player's script host over the real compiler and executer: game functions
// see QVariants typed by their declarations, a stored container runs again on a
// fresh host, and errors come back with their text and place.
#include "player/ps_script_host.h"

#include <gtest/gtest.h>

#include "script/compiler/ps_component.h"
#include "script/runtime/values/ps_utils.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <stdexcept>

namespace {

using vesk::player::TGameFunction;
using vesk::player::TPSScriptHost;

const QStringList kScenario = {
    "var",
    "  Counter: Integer;",
    "  Caption: string;",
    "  Ratio: Double;",
    "  Seen: Cardinal;",
    "begin",
    "  echo('Hé said: ' + 'hi');",
    "  Counter := twice(21, True);",
    "  Caption := 'n' + IntToStr(Counter);",
    "  Ratio := 1.5;",
    "  if not flagged(False) then Seen := 7;",
    "end.",
};

// One entry per call, holding that call's arguments, so the size of a list is the number of times
// the script called the function.
struct Calls {
    std::vector<QVariantList> echo, twice, flagged;
};

// The handlers keep a reference to c, so the Calls object has to outlive every run of a host they
// are bound to. The results steer the scenario: twice doubles its first argument, 21 giving 42,
// and flagged hands its argument back, so flagged(False) is false and the 'not' lets Seen be set.
std::vector<TGameFunction> Functions(Calls& c)
{
    return {
        {"procedure echo(s: string);", true,
         [&c](const QVariantList& a) {
             c.echo.push_back(a);
             return QVariant();
         }},
        {"function twice(n: Integer; really: Boolean): Integer;", false,
         [&c](const QVariantList& a) {
             c.twice.push_back(a);
             return QVariant(a.at(0).toInt() * 2);
         }},
        {"function flagged(b: Boolean): Boolean;", false,
         [&c](const QVariantList& a) {
             c.flagged.push_back(a);
             return QVariant(a.at(0).toBool());
         }},
    };
}

// Must come before Compile, which fires OnCompile. The list is captured by value because callers
// pass a temporary that is gone by then. A failed ASSERT_TRUE leaves just the callback, not the
// test that started the compile.
void Bind(TPSScriptHost& host, const std::vector<TGameFunction>& fns)
{
    host.OnCompile = [&host, fns] {
        for (const auto& f : fns)
            ASSERT_TRUE(host.AddMethodEx(f)) << f.Decl;
    };
}

// Looks a global up by name without regard to case, as Pascal identifiers are compared. An unknown
// name gives -1, which tests check before using the number where they can. On a host that loaded a
// stored container the names are there once its debug stream is loaded.
int GlobalIndex(const TPSScriptHost& host, const char* name)
{
    for (int i = 0; i < host.GlobalVarCount(); ++i)
        if (QString::fromStdString(host.GlobalVarName(i)).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Expects exactly one call of each function, so a Calls object that has recorded two runs fails
// here. Sizes are asserted before elements are read, so that a missing call is reported instead of
// indexing past the end.
void ExpectScenarioCalls(const Calls& c)
{
    ASSERT_EQ(c.echo.size(), 1u);
    ASSERT_EQ(c.echo[0].size(), 1);
    EXPECT_EQ(c.echo[0][0].typeId(), QMetaType::QString);
    // The accented letter shows that text outside ASCII survives the way from the source rows
    // through the script's string and back into a QString.
    EXPECT_EQ(c.echo[0][0].toString(), QString::fromUtf8("Hé said: hi"));
    ASSERT_EQ(c.twice.size(), 1u);
    EXPECT_EQ(c.twice[0][0].toInt(), 21);
    EXPECT_EQ(c.twice[0][1].typeId(), QMetaType::Bool); // Boolean arrives as bool, not as a byte
    EXPECT_TRUE(c.twice[0][1].toBool());
    ASSERT_EQ(c.flagged.size(), 1u);
    EXPECT_FALSE(c.flagged[0][0].toBool());
}

TEST(PSScriptHost, CompilesRunsAndHandsTypedArguments)
{
    Calls calls;
    TPSScriptHost host;
    Bind(host, Functions(calls));
    host.SetScript(kScenario);
    ASSERT_TRUE(host.Compile()) << host.CompilerErrorToStr(0).toStdString();
    ASSERT_TRUE(host.Execute()) << host.ExecErrorToString().toStdString();
    ExpectScenarioCalls(calls);

    // Globals by number, with the types the player converts by.
    const int counter = GlobalIndex(host, "Counter"), caption = GlobalIndex(host, "Caption"),
              ratio = GlobalIndex(host, "Ratio"), seen = GlobalIndex(host, "Seen");
    ASSERT_GE(counter, 0);
    ASSERT_GE(caption, 0);
    ASSERT_GE(ratio, 0);
    ASSERT_GE(seen, 0);
    EXPECT_EQ(host.GlobalVarType(counter), vesk::ps::btS32);
    EXPECT_EQ(host.GetGlobalVar(counter).toInt(), 42);
    EXPECT_EQ(host.GetGlobalVar(caption).toString(), "n42");
    EXPECT_DOUBLE_EQ(host.GetGlobalVar(ratio).toDouble(), 1.5);
    EXPECT_EQ(host.GlobalVarType(seen), vesk::ps::btU32);
    EXPECT_EQ(host.GetGlobalVar(seen).toUInt(), 7u);
    // Valid numbers end at GlobalVarCount() - 1; the count itself is the first one out of range
    // and yields an invalid QVariant.
    EXPECT_FALSE(host.GetGlobalVar(host.GlobalVarCount()).isValid());

    // The run is over by now: globals can still be written and read back, each in its declared
    // type.
    host.SetGlobalVar(counter, 5);
    host.SetGlobalVar(caption, QString::fromUtf8("ünï"));
    host.SetGlobalVar(ratio, 0.25);
    EXPECT_EQ(host.GetGlobalVar(counter).toInt(), 5);
    EXPECT_EQ(host.GetGlobalVar(caption).toString(), QString::fromUtf8("ünï"));
    EXPECT_DOUBLE_EQ(host.GetGlobalVar(ratio).toDouble(), 0.25);
}

TEST(PSScriptHost, StoredContainerRunsOnAFreshHost)
{
    // Two separate recorders tell the hosts apart: what the scenario calls must land in the
    // second, while the first stays empty because its host just compiles.
    Calls first;
    TPSScriptHost compiler;
    Bind(compiler, Functions(first));
    compiler.SetScript(kScenario);
    ASSERT_TRUE(compiler.Compile());
    const std::string code = compiler.GetCompiled(), debug = compiler.GetDebugOutput();
    ASSERT_FALSE(code.empty());
    ASSERT_FALSE(debug.empty());

    Calls calls;
    const auto fns = Functions(calls);
    TPSScriptHost host;
    // Has to be set before SetCompiled, since loading the container is what binds its imported
    // functions; without this hook the load throws.
    host.OnExecImport = [&host, fns] {
        for (const auto& f : fns)
            host.RegisterHostMethod(f);
    };
    std::vector<uint32_t> rows;
    host.OnSourceLine = [&rows](const std::string&, uint32_t, uint32_t Row, uint32_t) { rows.push_back(Row); };
    host.SetCompiled(code);
    // The debug stream belongs to the container loaded just before it. It supplies the names
    // GlobalIndex searches and the rows passed to OnSourceLine.
    host.LoadDebugData(debug);
    ASSERT_TRUE(host.Execute()) << host.ExecErrorToString().toStdString();
    ExpectScenarioCalls(calls);
    EXPECT_TRUE(first.echo.empty()); // the compiling host ran nothing
    EXPECT_EQ(host.GetGlobalVar(GlobalIndex(host, "Counter")).toInt(), 42); // names come from the debug stream
    // Rows of the program text (1-based) as the player maps them to scenario lines.
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(std::find(rows.begin(), rows.end(), 7u), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), 11u), rows.end());
}

// The player writes its cache from the compile's own buffers, scrambling them in
// place and back, before the executer runs from them: what it is lent is the
// container and debug stream a plain compile makes, and the run that follows works
// from the bytes it gave back.
TEST(PSScriptHost, CompileAndKeepLendsTheOutputBeforeTheRun)
{
    Calls plain;
    // A second host compiles the same rows with the same declarations, giving the bytes that the
    // lent buffers are compared with.
    TPSScriptHost reference;
    Bind(reference, Functions(plain));
    reference.SetScript(kScenario);
    ASSERT_TRUE(reference.Compile());

    Calls calls;
    TPSScriptHost host;
    Bind(host, Functions(calls));
    std::vector<uint32_t> rows;
    host.OnSourceLine = [&rows](const std::string&, uint32_t, uint32_t Row, uint32_t) { rows.push_back(Row); };
    host.SetScript(kScenario);
    int lent = 0;
    ASSERT_TRUE(host.CompileAndKeep([&](std::string& code, std::string& data) {
        ++lent;
        EXPECT_EQ(code, reference.GetCompiled());
        EXPECT_EQ(data, reference.GetDebugOutput());
        // XOR with the same byte twice restores the original: 0x50 becomes 0x0A and then 0x50
        // again. The buffers are changed in place through the references, so without the second
        // pass the host would go on with scrambled bytes.
        for (std::string* s : {&code, &data})
            for (char& c : *s)
                c = static_cast<char>(c ^ 0x5A);
        // Shows that the first pass really changed the buffer, so the run below depends on the
        // bytes having been put back.
        EXPECT_NE(code, reference.GetCompiled());
        for (std::string* s : {&code, &data})
            for (char& c : *s)
                c = static_cast<char>(c ^ 0x5A);
    }));
    EXPECT_EQ(lent, 1);
    ASSERT_TRUE(host.Execute()) << host.ExecErrorToString().toStdString();
    ExpectScenarioCalls(calls);
    EXPECT_EQ(host.GetGlobalVar(GlobalIndex(host, "Counter")).toInt(), 42);
    EXPECT_NE(std::find(rows.begin(), rows.end(), 7u), rows.end()) << "the debug stream was loaded";

    // A failed compile lends nothing.
    TPSScriptHost broken;
    broken.SetScript({"begin", "  Undeclared := 1;", "end."});
    // The callback would raise lent to 2; it stays at 1 because the compile fails first.
    EXPECT_FALSE(broken.CompileAndKeep([&](std::string&, std::string&) { ++lent; }));
    EXPECT_EQ(lent, 1);
}

TEST(PSScriptHost, DamagedOrUnboundContainersAreRefused)
{
    Calls calls;
    TPSScriptHost compiler;
    Bind(compiler, Functions(calls));
    compiler.SetScript(kScenario);
    ASSERT_TRUE(compiler.Compile());
    const std::string code = compiler.GetCompiled();

    struct Case {
        const char* what;
        std::string data;
        bool bind;
    };
    // The first three cases bind the functions, so their data alone causes the refusal. The last
    // is the intact container with no functions bound, so there the missing binding does.
    const Case cases[] = {
        {"empty", std::string(), true},
        {"truncated", code.substr(0, code.size() / 2), true},
        {"garbage", std::string(64, '\x5a'), true},
        {"game functions not bound", code, false},
    };
    for (const auto& c : cases) {
        TPSScriptHost host;
        const auto fns = Functions(calls);
        if (c.bind)
            host.OnExecImport = [&host, fns] {
                for (const auto& f : fns)
                    host.RegisterHostMethod(f);
            };
        // The refusal comes from SetCompiled itself, before any Execute.
        EXPECT_THROW(host.SetCompiled(c.data), std::exception) << c.what;
    }

    TPSScriptHost host;
    host.OnExecImport = [&host, fns = Functions(calls)] {
        for (const auto& f : fns)
            host.RegisterHostMethod(f);
    };
    // This container loads without error, so the exceptions below come from the debug data alone.
    host.SetCompiled(code);
    EXPECT_THROW(host.LoadDebugData(std::string()), std::exception);
    EXPECT_THROW(host.LoadDebugData("\x01\x02junk"), std::exception);
    // A declaration the host cannot parse fails the load rather than the first call.
    TPSScriptHost bad;
    // The handler can be null because the unknown type stops the load before anything could call
    // it.
    bad.OnExecImport = [&bad] { bad.RegisterHostMethod({"procedure echo(s: NoSuchType);", true, nullptr}); };
    EXPECT_THROW(bad.SetCompiled(code), std::exception);
}

TEST(PSScriptHost, CompileErrorGivesItsMessages)
{
    TPSScriptHost host;
    // The two leading spaces put Undeclared at row 2, column 3, the place the first message must
    // name.
    host.SetScript({"begin", "  Undeclared := 1;", "  echo('x');", "end."});
    EXPECT_FALSE(host.Compile());
    ASSERT_GE(host.CompilerMessageCount(), 1);
    const QString msg = host.CompilerErrorToStr(0);
    EXPECT_TRUE(msg.contains("UNDECLARED", Qt::CaseInsensitive)) << msg.toStdString();
    EXPECT_TRUE(msg.contains("(2:", Qt::CaseInsensitive) || msg.contains("2:3")) << msg.toStdString();
    // A number one past the last message gives an empty string, and the failed compile leaves no
    // container behind.
    EXPECT_TRUE(host.CompilerErrorToStr(host.CompilerMessageCount()).isEmpty());
    EXPECT_TRUE(host.GetCompiled().empty());
}

TEST(PSScriptHost, RunTimeErrorGivesTextProcAndPosition)
{
    TPSScriptHost host;
    int reported = 0;
    uint32_t exProc = 0, exPos = 0;
    std::string exParam;
    // The hook may also be called with error code 0, which is no error and is left out of the
    // count.
    host.OnException = [&](int ExError, const std::string& ExParam, uint32_t ProcNo, uint32_t Position) {
        if (ExError == 0)
            return;
        ++reported;
        exParam = ExParam;
        exProc = ProcNo;
        exPos = Position;
    };
    host.SetScript({"var a, b: Integer;", "begin", "  a := 0;", "  b := 10 div a;", "end."});
    ASSERT_TRUE(host.Compile());
    EXPECT_FALSE(host.Execute());
    EXPECT_FALSE(host.Running());
    EXPECT_TRUE(host.ExecErrorToString().contains("divide by zero", Qt::CaseInsensitive))
        << host.ExecErrorToString().toStdString();
    EXPECT_EQ(reported, 1);
    // The hook and the host's own getters must agree on where the run failed, whichever of them a
    // caller uses.
    EXPECT_EQ(exProc, host.ExecErrorProcNo());
    EXPECT_EQ(exPos, host.ExecErrorByteCodePosition());
    EXPECT_EQ(host.Script().ExecErrorRow(), 4u); // the position maps back to the failing line

    // A game function that throws ends the run with its message, and the host stays usable.
    TPSScriptHost thrower;
    thrower.OnCompile = [&thrower] {
        thrower.AddMethodEx({"procedure boom;", false, [](const QVariantList&) -> QVariant {
                                 throw std::runtime_error("picture missing");
                             }});
    };
    thrower.SetScript({"var Before: Integer;", "begin", "  Before := 9;", "  boom;", "  Before := 10;", "end."});
    ASSERT_TRUE(thrower.Compile());
    EXPECT_FALSE(thrower.Execute());
    EXPECT_TRUE(thrower.ExecErrorToString().contains("picture missing")) << thrower.ExecErrorToString().toStdString();
    // The assignment before boom took effect and the one after it never ran, so 9 remains and can
    // still be read after the failed run.
    EXPECT_EQ(thrower.GetGlobalVar(GlobalIndex(thrower, "Before")).toInt(), 9);
}

// The player reads globals from its hooks (script thread, variable lock held) and
// from game functions (lock released): neither may deadlock or race.
TEST(PSScriptHost, GlobalsReadFromHooksAndGameFunctions)
{
    TPSScriptHost host;
    std::vector<int> inHook, inFunction;
    // The number is known after Compile, yet both callbacks need it, so they capture this variable
    // by reference; until it is set, -1 keeps the hook from reading.
    int counter = -1;
    host.OnCompile = [&] {
        host.AddMethodEx({"procedure peek;", false, [&](const QVariantList&) {
                              inFunction.push_back(host.GetGlobalVar(counter).toInt());
                              host.SetGlobalVar(counter, 100);
                              return QVariant();
                          }});
    };
    host.OnSourceLine = [&](const std::string&, uint32_t, uint32_t Row, uint32_t) {
        // Row 5 is the increment, and the hook fires before the row runs. Counter goes from 3 to
        // 100 inside peek on row 4, so the hook sees 100 here, and the increment then leaves 101.
        if (Row == 5 && counter >= 0)
            inHook.push_back(host.GetGlobalVar(counter).toInt());
    };
    host.SetScript({"var Counter: Integer;", "begin", "  Counter := 3;", "  peek;", "  Counter := Counter + 1;",
                    "end."});
    ASSERT_TRUE(host.Compile());
    counter = GlobalIndex(host, "Counter");
    ASSERT_GE(counter, 0);
    ASSERT_TRUE(host.Execute()) << host.ExecErrorToString().toStdString();
    EXPECT_EQ(inFunction, std::vector<int>{3});
    ASSERT_FALSE(inHook.empty());
    EXPECT_EQ(inHook.front(), 100);
    EXPECT_EQ(host.GetGlobalVar(counter).toInt(), 101);
}

// Another thread (the main window saving) reads and writes globals while the
// script runs; Stop from that thread ends a script that never ends by itself.
TEST(PSScriptHost, OtherThreadReadsGlobalsAndStopsTheScript)
{
    TPSScriptHost host;
    std::promise<void> firstTick;
    std::atomic<int> ticks{0};
    host.OnCompile = [&] {
        host.AddMethodEx({"procedure tick;", false, [&](const QVariantList&) {
                              // A promise can be fulfilled once, and a second set_value would
                              // throw into the script, so just the first tick signals.
                              if (ticks.fetch_add(1) == 0)
                                  firstTick.set_value();
                              // The pause falls inside a game function, where the variable lock is
                              // released, which gives the other thread its chance to reach the
                              // globals.
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              return QVariant();
                          }});
    };
    host.SetScript({"var Counter: Integer;", "begin", "  while True do", "  begin", "    Counter := Counter + 1;",
                    "    tick;", "  end;", "end."});
    ASSERT_TRUE(host.Compile());
    const int counter = GlobalIndex(host, "Counter");
    ASSERT_GE(counter, 0);
    // The async policy forces a real thread. A deferred call would not start until its result was
    // asked for, and the wait for the first tick would never end.
    auto run = std::async(std::launch::async, [&] { return host.Execute(); });
    firstTick.get_future().wait();
    EXPECT_TRUE(host.Running());
    // The script increments before it calls tick, so by the first tick Counter is at least 1.
    EXPECT_GE(host.GetGlobalVar(counter).toInt(), 1);
    host.SetGlobalVar(counter, 1000);
    // The loop just adds to Counter, so a value below 1000 would mean that the write from this
    // thread was lost.
    EXPECT_GE(host.GetGlobalVar(counter).toInt(), 1000);
    host.Stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Rethrows anything that escaped Execute on the script thread; the result itself is not
    // checked.
    run.get();
    EXPECT_FALSE(host.Running());
    EXPECT_GE(host.GetGlobalVar(counter).toInt(), 1000);
    host.Stop(); // stopping a stopped script is harmless
}

} // namespace
