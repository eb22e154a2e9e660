// "vesk-psc run": output, compile errors (exit 1) and run-time errors (exit 2).
#include <gtest/gtest.h>

#include <sstream>

#include "psc_run.h"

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

} // namespace
