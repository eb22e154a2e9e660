// Runaway scripts: what a script makes from a count obeys the object limit, a run
// has one memory budget, caught exceptions release what they held, and Stop
// ends any loop.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "script/runtime/values/ps_memory.h"

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using vesk::test::EchoHost;
using vesk::test::RunEcho;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_TEST_ASAN 1
#endif

// Kilobytes of a "VmRSS:" or "VmHWM:" line of /proc/self/status; -1 when absent.
long StatusKb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

TEST(Runaway, CountMadeStringsAndArraysObeyTheObjectLimit)
{
    const char* const programs[] = {
        "var s: string; begin s := StringOfChar(' ', 1 shl 30); echo('made'); end.",
        "var s: string; begin s := Replicate('x', 1 shl 30); echo('made'); end.",
        "var s: string; begin s := PadL('a', 1 shl 30); echo('made'); end.",
        "var s: string; begin s := PadR('a', 300000000); echo('made'); end.",
        "var s: string; begin SetLength(s, 1 shl 30); echo('made'); end.",
        "var s: UnicodeString; begin SetLength(s, 200000000); echo('made'); end.",
        "var a: array of Integer; begin SetArrayLength(a, 1 shl 28); echo('made'); end.",
    };
    for (const char* p : programs) {
        std::string err;
        EXPECT_TRUE(RunEcho(p, &err).empty()) << p;
        EXPECT_NE(err.find("Out of memory"), std::string::npos) << p << "\n" << err;
    }
    // The error is an ordinary one: a script may catch it and go on.
    EXPECT_EQ(RunEcho("var s: string; begin try s := StringOfChar(' ', 1 shl 30); except echo('caught'); end; "
                      "echo(IntToStr(Length(StringOfChar('y', 1000)))); end."),
              (std::vector<std::string>{"caught", "1000"}));
}

TEST(Runaway, OneRunHasOneMemoryBudget)
{
    if (vesk::ps::PSHeapInUse() == 0)
        GTEST_SKIP() << "the heap in use cannot be read here";
    const char* program = "var a: array of string; i, n: Integer; begin n := StrToInt(Pieces); "
                          "SetArrayLength(a, n); for i := 0 to n - 1 do a[i] := StringOfChar('x', 262144); "
                          "echo('done'); end.";
    struct Case {
        const char* pieces;
        bool fits;
    } const cases[] = {{"8", true}, {"400", false}};
    for (const auto& c : cases) {
        EchoHost h(std::string("const Pieces = '") + c.pieces + "'; " + program);
        h.ps.Exec().SetMemoryBudget(std::uint64_t{32} << 20);
        const std::string err = h.Run();
        if (c.fits) {
            EXPECT_EQ(err, "") << c.pieces;
            EXPECT_EQ(h.out.size(), 1u);
        } else {
            EXPECT_NE(err.find("Out of memory"), std::string::npos) << err;
            EXPECT_TRUE(h.out.empty());
        }
    }
}

// A procedure the host calls once the run has ended is a run of its own: its budget counts
// from the heap as it stands then, not from where the main run began (what the host made
// since is not the script's). The same call from inside the running script keeps the run's.
TEST(Runaway, AProcedureTheHostCallsLaterHasABudgetOfItsOwn)
{
    if (vesk::ps::PSHeapInUse() == 0)
        GTEST_SKIP() << "the heap in use cannot be read here";
    // The procedure's own growth: 8 or 400 texts of 256 KB, against a budget of 32 MB.
    struct Case {
        const char* pieces;
        bool fits;
    } const cases[] = {{"8", true}, {"400", false}};
    for (const auto& c : cases) {
        EchoHost h(std::string("const Pieces = ") + c.pieces +
                   "; var a: array of string; "
                   "procedure Fill; var i: Integer; begin SetArrayLength(a, Pieces); "
                   "for i := 0 to Pieces - 1 do a[i] := StringOfChar('x', 262144); echo('filled'); end; "
                   "begin echo('main'); end.");
        h.ps.Exec().SetMemoryBudget(std::uint64_t{32} << 20);
        ASSERT_EQ(h.Run(), "") << c.pieces;
        // The host holds more than the whole budget since (pictures, sounds, another script).
        std::vector<char> host(std::size_t{40} << 20, 'h');
        vesk::ps::TPSExec& e = h.ps.Exec();
        const bool ran = e.RunProc({}, e.GetProc("FILL"));
        if (c.fits) {
            EXPECT_TRUE(ran) << vesk::ps::PSErrorToString(e.ExceptionCode(), e.ExceptionString());
            EXPECT_EQ(h.out.size(), 2u);
        } else {
            EXPECT_FALSE(ran);
            EXPECT_NE(e.ExceptionString().find("Out of memory"), std::string::npos) << e.ExceptionString();
            EXPECT_EQ(h.out.size(), 1u);
        }
        EXPECT_EQ(host[0], 'h');
    }
}

TEST(Runaway, CaughtExceptionsReleaseWhatTheyHeld)
{
    EchoHost h("var i: Integer; s: string; begin s := StringOfChar('x', 512); "
               "for i := 1 to 100000 do try RaiseException(erCustomError, s + IntToStr(i)); "
               "except if i = 100000 then echo(IntToStr(Length(ExceptionParam))); end; end.");
    ASSERT_TRUE(h.ps.Compile());
    // The peak resident size is measured afresh for the run alone.
    const std::uint64_t heapBefore = vesk::ps::PSHeapInUse();
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5"; // resets the peak resident size (VmHWM)
    }
    const long rssBefore = StatusKb("VmRSS:");
    [[maybe_unused]] const bool peakReset = StatusKb("VmHWM:") - rssBefore < 4096;
    ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(vesk::ps::Utf16ToUtf8(h.out[0]), "518");
    // 100,000 exceptions of half a KB each would hold over 50 MB if they were kept.
#if defined(VESK_TEST_ASAN)
    // Freed memory sits in the sanitizer's quarantine: count live bytes instead.
    EXPECT_LT(vesk::ps::PSHeapInUse(), heapBefore + (std::uint64_t{16} << 20));
#else
    (void)heapBefore;
    // Where the peak could not be reset, the resident size after the run stands in.
    const long peak = peakReset ? StatusKb("VmHWM:") : StatusKb("VmRSS:");
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak - rssBefore, 32 * 1024) << "resident KB grew from " << rssBefore << " to " << peak;
#endif
}

TEST(Runaway, StopFromAnotherThreadEndsAnyLoop)
{
    const char* const loops[] = {
        "begin while true do ; end.",
        "var s: string; begin while true do try RaiseException(erCustomError, 'x'); except s := ExceptionParam; end; end.",
        "var s: string; begin while true do s := StringOfChar('x', 5000000); end.",
        ("procedure p; var t: string; begin t := 'held'; try RaiseException(erCustomError, t); finally t := ''; end; end; "
         "begin while true do try p; except end; end."),
    };
    for (const char* loop : loops) {
        EchoHost h(loop);
        if (!h.ps.Compile()) {
            ADD_FAILURE() << loop << ": " << h.Run();
            continue;
        }
        auto done = std::async(std::launch::async, [&] { return h.ps.Execute(); });
        while (!h.ps.Running() && done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.ps.Stop();
        // A generous bound: the point is that the run ends at all.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << loop;
        done.get();
    }
}

} // namespace
