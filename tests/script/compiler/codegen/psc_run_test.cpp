// "vesk-psc run": output, compile errors (exit 1) and run-time errors (exit 2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "psc_run.h"
#include "support/test_support.h"

namespace {

struct PscResult {
    int code;
    std::string out, err;
};

PscResult RunText(const std::string& src)
{
    std::ostringstream out, err;
    int code = PscRunText(src, out, err);
    return {code, out.str(), err.str()};
}

TEST(PscRun, PrintsWriteLnLinesInUtf8)
{
    PscResult r = RunText("var s: String;\nbegin\n  s := 'ゲーム';\n  WriteLn(s + '!');\n  WriteLn('');\nend.\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ゲーム!\n\n");
    EXPECT_EQ(r.err, "");
}

TEST(PscRun, CompileErrorsGoToStandardErrorWithExitOne)
{
    PscResult r = RunText("begin\n  WriteLn(1);\nend.\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[Error] (2:11): Type mismatch\n");
}

TEST(PscRun, RunTimeErrorNamesProcedureAndPositionWithExitTwo)
{
    PscResult r = RunText("var i, z: Integer;\nbegin\n  WriteLn('before');\n  i := 1 div z;\n  WriteLn('after');\nend.\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err.rfind("divide by Zero at 0.", 0), 0u) << r.err;
}

// "vesk-psc run --list-translated": the program's output, then the listing of what the run
// translated. The golden listings: of a program that uses each arithmetic, shift, logical
// and comparison operator on each numeric class (ops), which of them run inside blocks
// (their operations, by name) and which run alone; of a recursion (based), its first block
// read from the frame's base, with its switch table and jumps inside; of a loop whose test
// calls a function (loopcall), the call's sequence starting where the jump back lands, after
// the loop's flag (its plan runs at each pass). After a change to the
// translated form, look at the difference and write the new listing with
// vesk-psc run --list-translated X.pas > X.list (in tests/script/compiler/codegen/listing;
// based.32.list likewise from the 32-bit build's vesk-psc, under qemu-i386).
TEST(PscRun, ListsWhatTheRunTranslated)
{
    const auto dir = vesk::test::sourceDir() / "tests/script/compiler/codegen/listing";
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    };
    for (const char* const name : {"ops", "based", "loopcall"}) {
        SCOPED_TRACE(name);
        const std::string program = read(dir / (std::string(name) + ".pas"));
        // (The listing is of the translated form: a run kept on the plain interpreter, as the
        // tests' second pass asks, would have none.)
        const char* const mode = std::getenv("VESK_PS_INTERP");
        const std::string kept = mode ? mode : "";
        ::unsetenv("VESK_PS_INTERP");
        PscSourceOptions o;
        o.ListTranslated = true;
        std::ostringstream out, err;
        const int code = PscRunText(program, out, err, o);
        if (mode)
            ::setenv("VESK_PS_INTERP", kept.c_str(), 1);
        EXPECT_EQ(code, 0) << err.str();
        // Places read from the frame's base are byte offsets, which the size of a pointer sets:
        // a listing that has them has a second golden form for 32-bit builds (X.32.list).
        const auto golden32 = dir / (std::string(name) + ".32.list");
        const bool bits32 = sizeof(void*) == 4 && std::filesystem::exists(golden32);
        EXPECT_EQ(out.str(), read(bits32 ? golden32 : dir / (std::string(name) + ".list")));
        // Without the option, the output alone.
        std::ostringstream plainOut, plainErr;
        EXPECT_EQ(PscRunText(program, plainOut, plainErr), 0);
        EXPECT_EQ(out.str().rfind(plainOut.str(), 0), 0u);
        EXPECT_EQ(out.str().find("proc ", plainOut.str().size()), plainOut.str().size());
    }
}

} // namespace
