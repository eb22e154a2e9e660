// The host component with the preprocessor on: symbols, includes, and messages and
// run-time positions that name the file and row they came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "host_fixture.h"
#include "support/test_support.h"

using namespace vesk::script;
using vesk::test::EchoHost;

namespace {

// Serves include files from an in-memory map, so a case needs no disk and the file names in
// messages are exactly the map keys. The test may fill files after construction, because the hook
// reads the map during Compile.
struct PPHost : EchoHost {
    std::map<std::string, std::string> files;
    explicit PPHost(const std::string& source) : EchoHost(source)
    {
        ps.UsePreProcessor = true;
        ps.SetMainFileName("main.pas");
        ps.OnNeedFile = [this](TPSScript*, const std::string&, std::string& name, std::string& out) {
            // The lookup is by exact name. Returning false reports the file as missing, which ends
            // Compile with an EPSPreProcessor exception.
            auto it = files.find(name);
            if (it == files.end())
                return false;
            out = it->second;
            return true;
        };
    }
};

TEST(ScriptPreProcess, MessagesNameTheFileAndRow)
{
    struct Case {
        const char* main;
        std::map<std::string, std::string> files;
        std::vector<std::string> defines;
        const char* result; // "" when it runs, else the first message
    };
    // Rows and columns count from 1 in the file that holds the token. In the second case the
    // directive fills columns 1 to 13 of row 2, so x is at main.pas(2:15), however long the
    // included text is. The lower-case "debug" define satisfies DEBUG, so symbols ignore case.
    const Case cases[] = {
        {"begin\n{$I body.inc}\nend.", {{"body.inc", "echo('a');\n  b := 1;"}}, {},
         "[Error] body.inc(2:3): Unknown identifier 'b'"},
        {"begin\n{$I body.inc} x := 1;\nend.", {{"body.inc", "echo('a');"}}, {},
         "[Error] main.pas(2:15): Unknown identifier 'x'"},
        {"{$IFDEF DEBUG}\nvar d: Integer;\n{$ENDIF}\nbegin\n  d := 1;\nend.", {}, {},
         "[Error] main.pas(5:3): Unknown identifier 'd'"},
        {"{$IFDEF DEBUG}\nvar d: Integer;\n{$ENDIF}\nbegin\n  d := 1;\nend.", {}, {"debug"}, ""},
        {"{$I decl.inc}\nbegin\n  echo(Greeting);\nend.", {{"decl.inc", "const Greeting = 'hi';\n"}}, {}, ""},
        {"begin\n  echo('x')\n{$I tail.inc}", {{"tail.inc", "\nend"}}, {},
         "[Error] main.pas(4:1): period ('.') expected"},
    };
    for (const auto& c : cases) {
        PPHost h(c.main);
        h.files = c.files;
        h.ps.Defines = c.defines;
        const std::string r = h.Run();
        if (*c.result == 0) {
            EXPECT_EQ(r, "") << c.main;
        } else {
            // This must be an ASSERT: message 0 may be read only once the list is known to hold
            // one.
            ASSERT_GT(h.ps.CompilerMessageCount(), 0u) << c.main;
            EXPECT_EQ(h.ps.CompilerErrorToStr(0), c.result) << c.main;
        }
    }
}

TEST(ScriptPreProcess, RunTimeErrorsNameTheIncludedFile)
{
    // The script never assigns z, a global that starts at zero, so the code compiles and the
    // division fails only when run. That statement is the third row of f.inc.
    PPHost h("var z: Integer;\n{$I f.inc}\nbegin\n  echo(IntToStr(Crash(1)));\nend.");
    h.files["f.inc"] = "function Crash(a: Integer): Integer;\nbegin\n  Result := a div z;\nend;\n";
    ASSERT_TRUE(h.ps.Compile());
    EXPECT_FALSE(h.ps.Execute());
    EXPECT_EQ(h.ps.ExecErrorFileName(), "f.inc");
    EXPECT_EQ(h.ps.ExecErrorRow(), 3u);
}

TEST(ScriptPreProcess, FailuresLeaveCompileAsExceptions)
{
    PPHost h("{$I missing.inc}\nbegin end.");
    // The inner catch checks the text, then rethrows so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        try { h.ps.Compile(); } catch (const EPSPreProcessor& e) {
            EXPECT_STREQ(e.what(), "Unable to find file 'missing.inc' used from 'main.pas'");
            throw;
        },
        EPSPreProcessor);

    // Without a hook, includes come from IncludeFolder only, and only from inside it.
    const auto dir = vesk::test::freshTempDir("pp_host");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // compile reads it.
    std::ofstream(dir / "ok.inc") << "echo('from the folder');";
    EchoHost f("begin {$I ok.inc} {$I ../ok.inc} end.");
    f.ps.UsePreProcessor = true;
    f.ps.SetMainFileName("main.pas");
    EXPECT_THROW(f.ps.Compile(), EPSPreProcessor); // no folder: every include refused
    f.ps.IncludeFolder = dir.string();
    try {
        f.ps.Compile();
        ADD_FAILURE() << "the path leaving the folder was read";
    } catch (const EPSPreProcessor& e) {
        EXPECT_STREQ(e.what(), "Include path '../ok.inc' leaves the source folder, used from 'main.pas'");
    }
    // The same component must work again after two compiles that threw. Neither of them ran, so
    // out holds just this run's line.
    f.ps.Script() = {"begin {$I ok.inc} end."};
    EXPECT_EQ(f.Run(), "");
    ASSERT_EQ(f.out.size(), 1u);
    EXPECT_EQ(f.out[0], u"from the folder");
}

TEST(ScriptPreProcess, OffByDefaultSoDirectivesAreComments)
{
    // The include names no existing file and $FOO is no known directive, so either would show up
    // if it were processed.
    EchoHost h("begin {$I nothing.inc} {$FOO} echo('plain'); end.");
    EXPECT_EQ(h.Run(), "");
    ASSERT_EQ(h.out.size(), 1u);
}

} // namespace
