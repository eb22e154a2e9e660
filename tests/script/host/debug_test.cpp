/*
 * Exercises the debug executer: line events, global names and values, position records, pausing
 * and stepping. Event handlers are attached to the executer before a run and record rows or counts
 * into locals captured by reference, which are compared afterwards. Some tests replace the debug
 * data with streams built by hand, while the compiled code stays loaded. The threaded test shares
 * atomics with the script and reads globals under the executer's lock; the stepping test issues
 * its commands from inside the idle handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_fixture.h"

using namespace vesk::script;
using namespace vesk::ps;
using vesk::test::EchoHost;

namespace {

// One line event; echoedBefore is the number of echo calls finished when it fired, which orders
// events against the script's effects.
struct Line {
    std::uint32_t row, col, pos;
    std::size_t echoedBefore;
};

TEST(DebugExec, SourceLineEventsCarryRowsBeforeTheirFirstInstruction)
{
    EchoHost h("var g: Integer; s: string;\nbegin\n  g := 1;\n  echo('a');\n  g := g + 1; s := 'x';\nend.");
    std::vector<Line> lines;
    h.ps.Exec().OnSourceLineEvent = [&](TPSDebugExec*, const std::string&, std::uint32_t pos, std::uint32_t row,
                                        std::uint32_t col) { lines.push_back({row, col, pos, h.out.size()}); };
    ASSERT_EQ(h.Run(), "");
    // A lower bound, because the closing line may be reported too; the checks below touch just the
    // four statements.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].row, 3u);
    // Columns count from one: two spaces of indent put the statement at column 3.
    EXPECT_EQ(lines[0].col, 3u);
    EXPECT_EQ(lines[1].row, 4u);
    EXPECT_EQ(lines[1].echoedBefore, 0u); // fired before the call of echo ran
    EXPECT_EQ(lines[2].row, 5u);
    EXPECT_EQ(lines[2].echoedBefore, 1u);
    EXPECT_EQ(lines[3].row, 5u); // second statement of the same line
    EXPECT_GT(lines[3].col, lines[2].col);

    const TPSStringList& names = h.ps.Exec().GlobalVarNames();
    ASSERT_EQ(names.Count(), 2u);
    EXPECT_EQ(names.GetItem(0), "g");
    EXPECT_EQ(names.GetItem(1), "s");
    // Globals keep their values after the run ends: g went from 1 to 2. An index past the last
    // global gives null rather than an error.
    PPSVariant g = h.ps.Exec().GetGlobalVar(0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->FType->BaseType(), btS32);
    EXPECT_EQ(VGetInt(g), 2);
    EXPECT_EQ(VGetString(h.ps.Exec().GetGlobalVar(1)), u"x");
    EXPECT_EQ(h.ps.Exec().GetGlobalVar(2), nullptr);
}

TEST(DebugExec, DisabledDebugFiresNoLineEventsButRunLine)
{
    EchoHost h("begin echo('a'); echo('b'); end.");
    int lines = 0, runLines = 0;
    h.ps.Exec().OnSourceLineEvent = [&](TPSDebugExec*, const std::string&, std::uint32_t, std::uint32_t,
                                        std::uint32_t) { ++lines; };
    h.ps.OnLine = [&](TPSScript*) { ++runLines; };
    // Set before Run, which compiles and executes in one go. Without debug information the source
    // line events vanish, while OnLine goes on firing.
    h.ps.UseDebugInfo = false;
    ASSERT_EQ(h.Run(), "");
    EXPECT_EQ(lines, 0);
    EXPECT_GT(runLines, 2);
}

// Debug streams built by hand against a loaded container.
struct StreamCase {
    const char* what;
    std::string data;
    bool ok;
    // Both counts are what remains after the load, even a failed one: some kinds of damage keep
    // the names read so far, others drop them.
    std::uint32_t procNames;
    std::uint32_t globals;
};

// Copies the bytes in memory order, so on x86 U32(2) gives 02 00 00 00.
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Builds one position record of 26 bytes: tag 4, the file name closed by 01, then procedure,
// bytecode offset, source position, row and a column fixed at 1.
std::string Pos(std::uint32_t proc, std::uint32_t at, std::uint32_t src, std::uint32_t row)
{
    return std::string("\x04main\x01", 6) + U32(proc) + U32(at) + U32(src) + U32(row) + U32(1);
}

TEST(DebugExec, LoadDebugDataReportsDamage)
{
    EchoHost h("var a: Integer; begin a := 1; end.");
    ASSERT_EQ(h.Run(), "");
    TPSDebugExec& e = h.ps.Exec();
    // Taken from the loaded container, so records naming it pass the procedure check, while 999
    // lies outside the table.
    const std::uint32_t main = e.MainProcNo();
    // Tag 0 lists procedures A and B, tag 1 lists global a; 01 ends a name and 00 ends a list. The
    // literal is split because A, B and a are hex digits that would be swallowed by the escape
    // before them. The length is explicit because of the zero bytes.
    const std::string names = std::string("\x00" "A\x01" "B\x01\x00" "\x01" "a\x01\x00", 10);
    // Full names give the counts 2 and 1. In the cut list only A has its end mark, so one name
    // survives. The truncated record keeps 12 bytes: six of header, the procedure number, and half
    // of the offset.
    const StreamCase cases[] = {
        {"valid", names + Pos(main, 0, 7, 1), true, 2, 1},
        {"empty stream", "", false, 0, 0},
        {"unknown tag drops everything", names + "\x09", false, 0, 0},
        {"list past the end keeps what was read", std::string("\x00" "A\x01" "B", 4), false, 1, 0},
        {"proc number all ones", names + std::string("\x02", 1) + U32(0xFFFFFFFFu) + std::string("x\x01\x00", 3),
         false, 2, 1},
        {"proc number outside the table", names + Pos(999, 0, 1, 1), false, 2, 1},
        {"truncated position record", names + Pos(main, 0, 1, 1).substr(0, 12), false, 2, 1},
    };
    // The cases share one executer, so each load has to replace the previous result: the empty
    // stream comes right after the valid one and must leave no names.
    for (const auto& c : cases) {
        EXPECT_EQ(e.LoadDebugData(c.data), c.ok) << c.what;
        EXPECT_EQ(e.ProcNames().Count(), c.procNames) << c.what;
        EXPECT_EQ(e.GlobalVarNames().Count(), c.globals) << c.what;
    }
}

TEST(DebugExec, TranslatePositionPicksTheRecordAtOrBefore)
{
    EchoHost h("begin end.");
    ASSERT_EQ(h.Run(), "");
    TPSDebugExec& e = h.ps.Exec();
    const std::uint32_t main = e.MainProcNo();
    ASSERT_TRUE(e.LoadDebugData(Pos(main, 2, 10, 1) + Pos(main, 6, 20, 2)));
    // With records at offsets 2 and 6, offset 4 belongs to the first and 50 to the last; offset 0
    // precedes both and gives 0.
    const struct {
        std::uint32_t at, src;
    } cases[] = {{0, 0}, {2, 10}, {4, 10}, {6, 20}, {50, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(e.TranslatePosition(main, c.at), c.src) << c.at;
    // Marker values for the outputs. No record names main + 1, so the lookup fails and the file
    // name must still read "keep".
    std::uint32_t p = 77, r = 77, col = 77;
    std::string fn = "keep";
    EXPECT_FALSE(e.TranslatePositionEx(main + 1, 0, p, r, col, fn));
    EXPECT_EQ(fn, "keep");
}

// The compiler writes position records in bytecode order; a stream made elsewhere may not.
// Either way a run reports the same rows.
TEST(DebugExec, PositionRecordsInAnyOrderGiveTheSameRows)
{
    EchoHost h("var g: Integer;\nbegin\n  g := 1;\n  echo('a');\n  g := g + 1; echo('b');\nend.");
    std::vector<std::uint32_t> rows;
    h.ps.Exec().OnSourceLineEvent = [&](TPSDebugExec*, const std::string&, std::uint32_t, std::uint32_t row,
                                        std::uint32_t) { rows.push_back(row); };
    ASSERT_EQ(h.Run(), "");
    // A copy of the rows seen with the compiler's own order, the baseline for the second run; rows
    // itself is cleared and reused.
    const std::vector<std::uint32_t> compiled = rows;
    // The 32-bit build also reports the closing line: the first four are the statements.
    ASSERT_GE(compiled.size(), 4u);
    ASSERT_EQ(std::vector<std::uint32_t>(compiled.begin(), compiled.begin() + 4),
              (std::vector<std::uint32_t>{3, 4, 5, 5}));

    std::string data;
    ASSERT_TRUE(h.ps.Comp().GetDebugOutput(data));
    // Names first, position records (tag 4: file name, 1, five numbers) reversed.
    std::string names;
    std::vector<std::string> records;
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t start = i;
        const char tag = data[i++];
        if (tag == 4) {
            // Skips the name up to its 01 and then five four-byte numbers. The numbers can't be
            // scanned for an end mark, as they may contain 00 or 01 bytes themselves.
            i = data.find('\x01', i) + 1 + 20;
            records.push_back(data.substr(start, i - start));
            continue;
        }
        // These two tags carry a four-byte number ahead of their name list; it has to be stepped
        // over before looking for the zero that ends the list.
        if (tag == 2 || tag == 3)
            i += 4;
        while (data[i] != 0)
            i = data.find('\x01', i) + 1;
        // The increment takes in the closing zero, so the copied block stays a complete list.
        names += data.substr(start, ++i - start);
    }
    ASSERT_GE(records.size(), 4u);
    std::string reversed = names;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        reversed += *it;
    // Replaces only the debug data; Execute then runs the code already compiled, so any difference
    // in rows comes from the record order.
    ASSERT_TRUE(h.ps.Exec().LoadDebugData(reversed));
    rows.clear();
    ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
    EXPECT_EQ(rows, compiled);
}

// Pause, Stop and global reads from another thread while the script loops.
TEST(DebugExec, PauseStopAndGlobalReadsFromAnotherThread)
{
    TPSScript ps;
    ps.Script() = {"var i: Integer; s: string;\nbegin\n  i := 0;\n  while True do begin\n    i := i + 1;\n"
                   "    s := IntToStr(i);\n    tick;\n  end;\nend."};
    // Written on the script's thread and read on this one, hence atomic.
    std::atomic<int> ticks{0}, idles{0};
    ps.OnCompile = [&](TPSScript* s) {
        s->AddMethodEx("procedure tick;", std::function<void()>([&] { ++ticks; }));
    };
    ASSERT_TRUE(ps.Compile());
    TPSDebugExec& e = ps.Exec();
    // Called on the script's thread again and again while it is paused; the short sleep keeps that
    // wait from spinning.
    e.OnIdleCall = [&](TPSDebugExec*) {
        ++idles;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::atomic<bool> result{true};
    std::thread script([&] { result = ps.Execute(); });
    // Polls up to 5000 times with a pause of one millisecond, then tests once more, so a stuck
    // script ends in a failed check instead of a hang.
    auto waitFor = [](auto pred) {
        for (int k = 0; k < 5000 && !pred(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pred();
    };
    auto readGlobals = [&](std::int32_t& i, std::u16string& s) {
        // Held until both reads are done; otherwise the script could move on between them and the
        // pair would mix two rounds.
        auto lock = e.LockVars();
        i = VGetInt(e.GetGlobalVar(0));
        s = VGetString(e.GetGlobalVar(1));
    };
    ASSERT_TRUE(waitFor([&] { return ticks > 50; }));
    EXPECT_TRUE(ps.Running());
    std::int32_t i = 0;
    std::u16string s;
    for (int k = 0; k < 20; ++k) {
        readGlobals(i, s);
        // The string is written after the counter in each round: never ahead of it.
        const auto si = s.empty() ? 0 : std::stoi(Utf16ToUtf8(s));
        // Between the two assignments the string lags by one: i may be 8 while s is still "7". In
        // the first round s is empty, which counts as 0.
        EXPECT_TRUE(si == i || si == i - 1) << si << " " << i;
    }
    e.Pause();
    // Pause only requests the halt. Seeing idle calls proves that the script has stopped, so the
    // tick count sampled next is final until Run.
    ASSERT_TRUE(waitFor([&] { return idles > 5; }));
    EXPECT_TRUE(ps.Running()); // pausing the debugger keeps the status
    const int t = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ticks, t);
    readGlobals(i, s); // readable while the script idles
    e.Run();
    ASSERT_TRUE(waitFor([&] { return ticks > t + 10; }));
    // The loop has no end of its own, so join would never return without this. A stopped run still
    // counts as a success for Execute.
    ps.Stop();
    script.join();
    EXPECT_TRUE(result);
    EXPECT_FALSE(ps.Running());
}

TEST(DebugExec, PauseWithoutIdleHandlerDoesNotStopTheScript)
{
    TPSScript ps;
    ps.Script() = {"var i: Integer; begin for i := 1 to 3 do tick; end."};
    int ticks = 0;
    ps.OnCompile = [&](TPSScript* s) {
        s->AddMethodEx("procedure tick;", std::function<void()>([&] {
                           ++ticks;
                           // Asked for on every round with no idle handler set: the loop must
                           // still reach its third tick.
                           ps.Exec().Pause();
                       }));
    };
    ASSERT_TRUE(ps.Compile());
    ASSERT_TRUE(ps.Execute());
    EXPECT_EQ(ticks, 3);
}


// Stepping, driven from the idle handler as a debugger front end would.
TEST(DebugExec, StepIntoAndStepOver)
{
    // Rows: P's echoes are on 3 and 4 and its end on 5; the main block's statements are on 7, 8
    // and 9.
    const char* src = "procedure P;\nbegin\n  echo('p1');\n  echo('p2');\nend;\n"
                      "begin\n  echo('m1');\n  P;\n  echo('m2');\nend.";
    struct Run {
        std::vector<std::uint32_t> pausedAt;
        std::vector<char> commands; // o = step over, i = step into, r = run
    };
    auto go = [&](std::vector<char> commands) {
        EchoHost h(src);
        Run r;
        r.commands = std::move(commands);
        // The idle handler isn't told where it stopped; it relies on the line event having stored
        // the row just before.
        std::uint32_t row = 0;
        TPSDebugExec& e = h.ps.Exec();
        e.OnSourceLineEvent = [&](TPSDebugExec*, const std::string&, std::uint32_t, std::uint32_t rw, std::uint32_t) {
            row = rw;
        };
        e.OnIdleCall = [&](TPSDebugExec* x) {
            r.pausedAt.push_back(row);
            // Command k answers pause k, counting the pause just recorded. Once the list is used
            // up the script runs on, so it can't stay paused.
            const char c = r.pausedAt.size() <= r.commands.size() ? r.commands[r.pausedAt.size() - 1] : 'r';
            if (c == 'o')
                x->StepOver();
            else if (c == 'i')
                x->StepInto();
            else
                x->Run();
        };
        // Asks for a step before the first statement, which gives the first pause at row 7;
        // otherwise nothing would ever stop the script.
        h.ps.OnExecute = [&](TPSScript* s) { s->Exec().StepInto(); };
        EXPECT_EQ(h.Run(), "");
        // Every command sequence must still produce all four echoes: stepping over P runs it, it
        // doesn't skip it.
        EXPECT_EQ(h.out.size(), 4u);
        return r.pausedAt;
    };
    // Over the call: the next line of the same frame, never inside P.
    EXPECT_EQ(go({'o', 'o', 'r'}), (std::vector<std::uint32_t>{7, 8, 9}));
    // Into P, then over its lines; leaving P pauses at a line outside it.
    const auto into = go({'o', 'i', 'o', 'o', 'r'});
    ASSERT_GE(into.size(), 5u);
    EXPECT_EQ(std::vector<std::uint32_t>(into.begin(), into.begin() + 4), (std::vector<std::uint32_t>{7, 8, 3, 4}));
    // Row 5 is P's own end; whether it gets a stop of its own is left open, and if it doesn't, the
    // next stop is the statement after the call.
    EXPECT_TRUE(into[4] == 5 || into[4] == 9) << into[4];
}

} // namespace
