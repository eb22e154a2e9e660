// The preprocessor: conditional symbols, includes, the origin of every output
// position, and the errors of each directive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "script/compiler/preprocessor.h"
#include "support/test_support.h"

using namespace vesk::script;

namespace {

// A preprocessor over in-memory files; "main" is the main file.
struct Files {
    // Include files by name. The lookup is exact, including case and line breaks, and happens
    // during Run, so a test may change an entry between two runs.
    std::map<std::string, std::string> text;
    std::vector<std::string> defines;
    // Kept after Run returns, because Where reads the line information of the last run from it.
    TPSPreProcessor pp;

    // Sets every input again before preprocessing, so one Files can be run several times, even
    // after a run that threw.
    std::string Run(const std::string& main)
    {
        pp.MainFileName = "main";
        pp.MainFile = main;
        pp.Defines = defines;
        // Returning false is what leads to the "Unable to find file" error. The lambda holds this,
        // so a Files must not be copied or moved and then used through the old callback.
        pp.OnNeedFile = [this](TPSPreProcessor*, const std::string&, std::string& name, std::string& out) {
            auto it = text.find(name);
            if (it == text.end())
                return false;
            out = it->second;
            return true;
        };
        std::string out;
        pp.PreProcess("main", out);
        return out;
    }
    // The origin of the first occurrence of Needle in the output, as "file:row:col".
    std::string Where(const std::string& out, const std::string& needle) const
    {
        // Only the first match counts, so a needle must not occur earlier in the output: "a2 "
        // with its space is told apart from "a2b" in this way.
        const auto at = out.find(needle);
        if (at == std::string::npos)
            return "not in the output";
        TPSLineInfoResults r;
        // The lookup takes a zero-based byte offset into the output, while the row and column it
        // answers start at 1.
        if (!pp.CurrentLineInfo().GetLineInfo("", static_cast<std::uint32_t>(at), r))
            return "no origin";
        return r.Name + ":" + std::to_string(r.Row) + ":" + std::to_string(r.Col);
    }
};

// Output text with the blanked parts squeezed out.
std::string Visible(const std::string& s)
{
    // Only spaces are removed. A line break that the preprocessor keeps is still there, which is
    // why some expected texts contain one.
    std::string r;
    for (char c : s)
        if (c != ' ')
            r += c;
    return r;
}

std::string ErrorOf(Files& f, const std::string& main)
{
    // Only the preprocessor's own exception becomes text; another type would leave this function
    // and fail the test. A run that succeeds gives "no error", which matches no expected message.
    try {
        f.Run(main);
    } catch (const EPSPreProcessor& e) {
        return e.what();
    }
    return "no error";
}

TEST(PreProcessor, TextWithoutDirectivesIsUnchanged)
{
    // Comment marks inside strings, a quote inside a string, mixed line ends, non-ASCII text and a
    // string left open at the end: all must come out byte for byte, since none of it is a
    // directive.
    const std::string src = "program P; { comment } (* (*) x *) // line\r\n"
                            "begin s := 'it''s (not) {a} // comment'; a := b / c; end.\r\n"
                            "ユニコード\n'open string";
    Files f;
    EXPECT_EQ(f.Run(src), src);
}

TEST(PreProcessor, ConditionalsKeepPositions)
{
    struct Case {
        const char* src;
        std::vector<std::string> defines;
        const char* visible;
    };
    // In the nested case with only B defined, the outer block is off, so "ab" is dropped although
    // B is set. The outer ELSE turns text on, the inner IFDEF keeps "b", and "-" follows, which
    // gives "b-".
    const Case cases[] = {
        {"{$IFDEF A}a{$ELSE}b{$ENDIF}", {"A"}, "a"},
        {"{$IFDEF A}a{$ELSE}b{$ENDIF}", {}, "b"},
        {"{$ifndef a}a{$else}b{$endif}", {"A"}, "b"},           // names and symbols in any case
        {"{$IFDEF A}{$IFDEF B}ab{$ELSE}a{$ENDIF}{$ELSE}{$IFDEF B}b{$ENDIF}-{$ENDIF}", {"B"}, "b-"},
        {"{$IFDEF A}{$IFDEF B}x{$ELSE}y{$ENDIF}{$ENDIF}z", {}, "z"}, // ELSE inside an off block stays off
        {"{$DEFINE X}{$DEFINE X}{$UNDEF X}{$IFDEF X}still{$ENDIF}", {}, "still"},
        {"{$DEFINE x}{$UNDEF X}{$IFDEF X}gone{$ENDIF}", {}, ""},
        {"{$IFDEF OFF}{$DEFINE Y}{$ENDIF}{$IFDEF Y}y{$ELSE}n{$ENDIF}", {}, "n"}, // DEFINE only where text is kept
        {"{$IFDEF VER23}v{$ENDIF}", {}, "v"},                     // the build's standard symbol
        {"{$IFDEF A}line1\nline2\n{$ENDIF}end", {}, "end"},
        {"{$IFDEF A }a{$ENDIF}", {"a"}, "a"},                      // trailing spaces are dropped
    };
    for (const auto& c : cases) {
        Files f;
        f.defines = c.defines;
        const std::string out = f.Run(c.src);
        EXPECT_EQ(Visible(out), c.visible) << c.src;
        // Directives and dropped text become blanks of the same length, so later offsets do not
        // move. Line breaks in a dropped block are blanked too, so rows cannot be counted from the
        // output and must come from the line information.
        EXPECT_EQ(out.size(), std::string(c.src).size()) << c.src;
    }
}

TEST(PreProcessor, IncludedTextComesBeforeTheDirectiveBlanks)
{
    Files f;
    f.text["a.inc"] = "AA\nA2";
    const std::string out = f.Run("x{$I a.inc}y");
    EXPECT_EQ(out, "xAA\nA2" + std::string(10, ' ') + "y");
    EXPECT_EQ(f.Where(out, "x"), "main:1:1");
    EXPECT_EQ(f.Where(out, "A2"), "a.inc:2:1");
    EXPECT_EQ(f.Where(out, "y"), "main:1:12"); // the file's own column, not the output's
}

TEST(PreProcessor, EveryPositionMapsToItsFileAndRow)
{
    Files f;
    // The column of "a2b" counts the directive in the source: it takes columns 6 to 21, a space is
    // at 22 and the text starts at 23.
    f.text["a.inc"] = "a1\r\n  a2 {$INCLUDE b.inc} a2b\r\na3";
    f.text["b.inc"] = "b1\nb2\n";
    // Only trailing spaces leave a directive's parameter: this one ends in a line break.
    f.text["multi.inc\n"] = "m1";
    // The skipped block covers row 4, yet "m5" must still be on row 5, at column 10 after the 8
    // characters of {$ENDIF} and a space. The last include spans rows 6 and 7, so "m7" is counted
    // from the row where its brace closes.
    const std::string out = f.Run("m1\n{$I a.inc}\nm3 {$IFDEF Q}\nskipped\n{$ENDIF} m5\n{$I multi.inc\n} m7\nm8");
    const std::pair<const char*, const char*> where[] = {
        {"m1", "main:1:1"}, {"a1", "a.inc:1:1"}, {"a2 ", "a.inc:2:3"}, {"b2", "b.inc:2:1"},
        {"a2b", "a.inc:2:23"}, {"a3", "a.inc:3:1"}, {"m3", "main:3:1"}, {"m5", "main:5:10"},
        {"m7", "main:7:3"}, {"m8", "main:8:1"},
    };
    for (const auto& [needle, expected] : where)
        EXPECT_EQ(f.Where(out, needle), expected) << needle;
    // The end of the text belongs to the main file's last row (no line break after it).
    TPSLineInfoResults r;
    // The offset is one past the last character. Since "m8" fills columns 1 and 2, the end is at
    // column 3.
    ASSERT_TRUE(f.pp.CurrentLineInfo().GetLineInfo("", static_cast<std::uint32_t>(out.size()), r));
    EXPECT_EQ(r.Name + ":" + std::to_string(r.Row) + ":" + std::to_string(r.Col), "main:8:3");
}

TEST(PreProcessor, DirectiveErrorsNameTheirPlace)
{
    struct Case {
        const char* src;
        const char* error;
    };
    // A reported position is that of the directive's opening brace: the second ELSE follows 10 + 7
    // characters and so is at 1:18. The unclosed IFDEF and the missing file are reported without a
    // position.
    const Case cases[] = {
        {"{$DEFINE A B}", "Too many parameters at 1:1"},
        // Only one space separates name and parameter, and a tab separates nothing.
        {"{$IFDEF  A }a{$ENDIF}", "Too many parameters at 1:1"},
        {"{$DEFINE\tX}", "Unknown compiler directives at 1:1"},
        {"{$IFDEF A}{$ELSE\t}{$ENDIF}", "Unknown compiler directives at 1:11"},
        {"{$IFDEF A}\n\t{$ENDIF\n}", "Unknown compiler directives at 2:2"},
        {"x\n  {$IFDEF A B}{$ENDIF}", "Too many parameters at 2:3"},
        {"{$IFDEF A}{$ELSE x}{$ENDIF}", "Too many parameters at 1:11"},
        {"{$ENDIF}", "No IFDEF for ENDIF at 1:1"},
        {"ab{$ELSE}", "No IFDEF for ELSE at 1:3"},
        {"{$IFDEF A}{$ELSE}{$ELSE}{$ENDIF}", "Can't use ELSE twice at 1:18"},
        {"{$R+}", "Unknown compiler directives at 1:1"},
        {"{$IFDEF A}\n{$HINTS OFF}{$ENDIF}", "Unknown compiler directives at 2:1"}, // even where text is off
        {"{$IFDEF A}", "Define not closed"},
        {"{$I nothere.inc}", "Unable to find file 'nothere.inc' used from 'main'"},
    };
    for (const auto& c : cases) {
        Files f;
        EXPECT_EQ(ErrorOf(f, c.src), c.error) << c.src;
    }
}

TEST(PreProcessor, IncludeDepthAndCycles)
{
    Files f;
    // Builds a chain in which each file includes the next one. The entry for f20 is then replaced
    // to end the chain at the deepest level that is allowed.
    for (int i = 0; i < 22; ++i)
        f.text["f" + std::to_string(i)] = "{$I f" + std::to_string(i + 1) + "}";
    f.text["f20"] = "leaf";
    EXPECT_EQ(Visible(f.Run("{$I f1}")), "leaf"); // twenty levels below the main file
    // One more level makes f21 the twenty-first below the main file, and the error names both the
    // refused file and the one that asked for it.
    f.text["f20"] = "{$I f21}";
    f.text["f21"] = "deep";
    EXPECT_EQ(ErrorOf(f, "{$I f1}"), "Too many nested include files while processing 'f21' from 'f20'");

    Files c;
    c.text["a"] = "{$I b}";
    c.text["b"] = "x{$I a}";
    EXPECT_EQ(ErrorOf(c, "{$I a}"), "Include cycle: a -> b -> a");
    // The main file is part of the include chain under its MainFileName. There is no "main" entry
    // in the map, so its text comes from MainFile and not from the callback.
    EXPECT_EQ(ErrorOf(c, "{$I main}"), "Include cycle: main -> main");
    // A file that guards itself with a symbol may include itself: the symbols differ.
    EXPECT_EQ(Visible(c.Run("{$IFNDEF ONCE}{$DEFINE ONCE}body{$I main}{$ENDIF}")), "body");
}

TEST(PreProcessor, HooksTakeDirectives)
{
    Files f;
    std::vector<std::string> seen;
    f.pp.OnProcessDirective = [&](TPSPreProcessor*, TPSPascalPreProcessorParser& p, bool active,
                                  const std::string& name, const std::string& param, bool& cont) {
        // The sign records whether text was being kept when the directive was met. The ENDIF of
        // the dropped block is therefore logged with a minus, although it turns text on again.
        seen.push_back(name + "(" + param + ")" + (active ? "+" : "-") + std::to_string(p.Row()));
        if (name == "DEFINE" && param == "HIDDEN")
            cont = false; // taken: the symbol is not defined
    };
    // Clearing cont accepts the unknown directive, and leaving it true lets the usual error
    // follow. Names arrive in upper case, so {$Mode Strict} matches "MODE", while the parameter
    // keeps its case.
    f.pp.OnProcessUnknowDirective = [&](TPSPreProcessor*, TPSPascalPreProcessorParser&, bool, const std::string& name,
                                        const std::string&, bool& cont) { cont = name != "MODE"; };
    const std::string out = f.Run("{$DEFINE HIDDEN}\n{$IFDEF HIDDEN}h{$ENDIF}{$Mode Strict}{$IFNDEF HIDDEN}s{$ENDIF}");
    EXPECT_EQ(Visible(out), "\ns");
    const std::vector<std::string> expected = {"DEFINE(HIDDEN)+1", "IFDEF(HIDDEN)+2", "ENDIF()-2", "MODE(Strict)+2",
                                               "IFNDEF(HIDDEN)+2", "ENDIF()+2"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ErrorOf(f, "{$OTHER}"), "Unknown compiler directives at 1:1");
}

TEST(PreProcessor, FolderIncludesStayInsideTheFolder)
{
    namespace fs = std::filesystem;
    const fs::path dir = vesk::test::freshTempDir("pp_folder");
    fs::create_directories(dir / "src" / "sub");
    // The source folder is src. The secret file lies beside it, and a link inside src points to
    // it, so the link's name alone looks harmless.
    std::ofstream(dir / "src" / "sub" / "ok.inc") << "inner";
    std::ofstream(dir / "secret.inc") << "outside";
    fs::create_symlink(dir / "secret.inc", dir / "src" / "link.inc");

    auto run = [&](const std::string& name) {
        TPSPreProcessor pp;
        pp.MainFileName = "main.pas";
        pp.MainFile = "{$I " + name + "}";
        pp.OnNeedFile = MakeFolderNeedFile((dir / "src").string());
        std::string out;
        try {
            pp.PreProcess("main.pas", out);
        } catch (const EPSPreProcessor& e) {
            return std::string(e.what());
        }
        return Visible(out);
    };
    EXPECT_EQ(run("sub/ok.inc"), "inner");
    // An absolute path is refused with a message of its own, wherever it points.
    EXPECT_EQ(run((dir / "secret.inc").string()),
              "Absolute include path '" + (dir / "secret.inc").string() + "' refused, used from 'main.pas'");
    EXPECT_EQ(run("../secret.inc"), "Include path '../secret.inc' leaves the source folder, used from 'main.pas'");
    // Backslashes count as separators on this path too: one step down into sub and two up end
    // outside src.
    EXPECT_EQ(run("sub\\..\\..\\secret.inc"),
              "Include path 'sub\\..\\..\\secret.inc' leaves the source folder, used from 'main.pas'");
    // The name stays inside the folder but its target does not, so the check has to follow links
    // and cannot work on the text of the path alone.
    EXPECT_EQ(run("link.inc"), "Include path 'link.inc' leaves the source folder, used from 'main.pas'");
    EXPECT_EQ(run("missing.inc"), "Unable to find file 'missing.inc' used from 'main.pas'");
    EXPECT_EQ(run("sub"), "Unable to find file 'sub' used from 'main.pas'"); // a folder is no file
}

} // namespace
