// Units that a uses clause names, found through OnFindUnknownFile and compiled into
// the program, with messages and run-time positions naming the unit's file.
#include <gtest/gtest.h>

#include <map>

#include "host_fixture.h"

using namespace vesk::script;
using vesk::test::EchoHost;

namespace {

// The callback captures this, so a host must stay where it was built. It reads the map at lookup
// time, so a test can fill units after construction, as long as that happens before compiling.
struct UnitHost : EchoHost {
    std::map<std::string, std::string> units; // by upper-case name
    explicit UnitHost(const std::string& source) : EchoHost(source)
    {
        ps.OnFindUnknownFile = [this](TPSScript*, const std::string&, std::string& name, std::string& out) {
            auto it = units.find(name);
            if (it == units.end())
                return false;
            out = it->second;
            // name works both ways: it comes in as the upper-case lookup key and leaves as the
            // file name that messages show, so NOPE becomes NOPE.pas.
            name = it->first + ".pas";
            return true;
        };
    }
    // The count check keeps index 0 from being read when there are no messages.
    std::string FirstMessage() const { return ps.CompilerMessageCount() ? ps.CompilerErrorToStr(0) : ""; }
};

// The division tells the calls apart: 3 gives 10, 1 gives 30, and 0 fails at run time on the
// unit's seventh line.
const char* kMath = "unit MathU;\ninterface\nfunction Triple(x: Integer): Integer;\nimplementation\n"
                    "function Triple(x: Integer): Integer;\nbegin\n  Result := 30 div x;\nend;\nend.";

TEST(ScriptUnits, FoundUnitsJoinTheProgram)
{
    UnitHost h("uses MathU, Texts;\nbegin\n  echo(IntToStr(Triple(3)) + Shout('a'));\nend.");
    h.units["MATHU"] = kMath;
    // Texts uses MathU too: it is compiled once.
    h.units["TEXTS"] = "unit Texts;\ninterface\nuses MathU;\nfunction Shout(s: String): String;\nimplementation\n"
                       "function Shout(s: String): String;\nbegin\n  Result := s + IntToStr(Triple(1));\nend;\nend.";
    ASSERT_EQ(h.Run(), "");
    ASSERT_EQ(h.out.size(), 1u);
    // Triple(3) yields 10, and Shout('a') appends Triple(1), which is 30, to its argument.
    EXPECT_EQ(h.out[0], u"10a30");

    // A run-time error inside the unit is placed in its file.
    h.ps.Script() = {"uses MathU;\nbegin\n  echo(IntToStr(Triple(0)));\nend."};
    // Compiling succeeds because the zero divisor only matters once Triple runs.
    ASSERT_TRUE(h.ps.Compile());
    EXPECT_FALSE(h.ps.Execute());
    EXPECT_EQ(h.ps.ExecErrorFileName(), "MATHU.pas");
    EXPECT_EQ(h.ps.ExecErrorRow(), 7u);
}

TEST(ScriptUnits, UnitErrorsNameTheUnit)
{
    struct Case {
        std::map<std::string, std::string> units;
        const char* first;
    };
    // Positions are row:column. When no unit is found, the error belongs to the script itself and
    // has no file name; 1:6 is where Nope starts. In the circular case the error lands on the uses
    // clause that closes the loop.
    const Case cases[] = {
        {{}, "[Error] (1:6): Unknown identifier 'NOPE'"},
        {{{"NOPE", "unit Nope;\ninterface\nimplementation\nprocedure P;\nbegin\n  q := 1;\nend;\nend."}},
         "[Error] NOPE.pas(6:3): Unknown identifier 'q'"},
        {{{"NOPE", "unit Nope;\ninterface\nimplementation\nbegin\nend."}},
         "[Error] NOPE.pas(4:1): A unit has no main block"},
        {{{"NOPE", "program Nope;\nbegin end."}}, "[Error] NOPE.pas(1:1): 'UNIT' expected"},
        {{{"NOPE", "unit Nope;\ninterface\nuses Back;\nimplementation\nend."},
          {"BACK", "unit Back;\ninterface\nuses Nope;\nimplementation\nend."}},
         "[Error] BACK.pas(3:6): Circular unit reference: NOPE -> BACK -> NOPE"},
    };
    for (const auto& c : cases) {
        UnitHost h("uses Nope;\nbegin end.");
        h.units = c.units;
        EXPECT_FALSE(h.ps.Compile());
        EXPECT_EQ(h.FirstMessage(), c.first);
    }
}

TEST(ScriptUnits, PreprocessorRunsOnUnits)
{
    UnitHost h("uses MathU;\nbegin\n  echo(IntToStr(Triple(3)));\nend.");
    h.ps.UsePreProcessor = true;
    h.ps.Defines = {"FAST"};
    h.units["MATHU"] = "unit MathU;\ninterface\nfunction Triple(x: Integer): Integer;\nimplementation\n"
                       "function Triple(x: Integer): Integer;\nbegin\n{$IFDEF FAST}\n  Result := x * 3;\n{$ELSE}\n"
                       "  Result := x + x + x + bad;\n{$ENDIF}\nend;\nend.";
    ASSERT_EQ(h.Run(), "");
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(h.out[0], u"9");
    // Without FAST the other branch is compiled. Its error is expected at row 10, which counts the
    // directive lines and the skipped branch, so preprocessing has to keep the unit's row numbers.
    h.ps.Defines.clear();
    EXPECT_FALSE(h.ps.Compile());
    EXPECT_EQ(h.FirstMessage(), "[Error] MATHU.pas(10:25): Unknown identifier 'bad'");
}

} // namespace
