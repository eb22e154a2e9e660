// Errors in a scenario name the author's file and line, never a row of the
// program the scenario is translated into: compile errors, run-time errors
// (also when the program comes from the script cache), exceptions the script
// handles itself, and a label written twice.
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "player/stage_recording_view.h"

#include "../play_test_support.h"
#include "real_host_play.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace scenario_errors {

using vesk::player::TPSScriptHost;
using vesk::test::PumpUntil;

struct PlayResult {
    QStringList forced; // the lines the log shows the author (forced log lines)
    bool logShown = false;
    bool compiled = false;
    QString all;
};

class CompileFlagHost : public TPSScriptHost {
public:
    explicit CompileFlagHost(bool& compiled) : FCompiled(compiled) {}
    bool Compile() override
    {
        FCompiled = true;
        return TPSScriptHost::Compile();
    }

private:
    bool& FCompiled;
};

PlayResult PlayScenario(const QStringList& scenario, const QString& saveDir)
{
    PlayResult r;
    vesk::player::TStageMainView view;
    vesk::test::PlayWithGameFunctions(view, std::make_unique<CompileFlagHost>(r.compiled), scenario, saveDir, 60000);
    for (const auto& c : view.Calls)
        if (c.startsWith(QStringLiteral("log!:")))
            r.forced << c.mid(5);
    r.logShown = view.LogShown;
    r.all = view.Calls.join(u'\n');
    return r;
}

QString FreshDir(const std::string& name)
{
    return QString::fromStdString(vesk::test::freshTempDir(name).string()) + u'/';
}

QStringList Lines(const QString& text)
{
    return text.split(u'\n');
}

// n narration lines.
QStringList Narration(int n)
{
    QStringList l;
    l.reserve(n);
    for (int i = 1; i <= n; ++i)
        l << QStringLiteral("Line %1 of the story.").arg(i);
    return l;
}

struct CompileCase {
    const char* name;
    QStringList scenario;
    QString message; // the first compile message, as the author reads it
};

TEST(ScenarioErrors, CompileErrorsNameTheScenarioLine)
{
    QStringList longStory{"\tbegin"};
    longStory << Narration(10000) << QString::fromUtf8("#  nosuch(2);") << "\tend.";
    QStringList deep{"\tvar", "\t  n: Integer;", "\tbegin", "\tday1:"};
    deep << Narration(3) << QString::fromUtf8("Mika「こんにちは」") << QString::fromUtf8("#echo('日本'); n := 'a';")
         << "\tend.";
    const CompileCase cases[] = {
        // Without a begin line the dispatch block goes in front of the first line.
        {"the first line", Lines("#nosuch(1);\n\tbegin\n\tend."), "[Error] story.txt(1:8): colon (':') expected"},
        {"after 10,000 text lines, the column behind the blanks", longStory,
         "[Error] story.txt(10002:4): Unknown identifier 'nosuch'"},
        {"unknown label", Lines("\tbegin\nHello.\n#goto nowhere;\n\tend."),
         "[Error] story.txt(3:7): Unknown identifier 'nowhere'"},
        // Columns count characters, though the compiler counts bytes.
        {"column after Japanese text", deep, "[Error] story.txt(9:19): Type mismatch"},
        {"text line among the declarations", Lines("\tvar\nHello.\n\tbegin\n\tend."),
         "[Error] story.txt(2): Unknown type 'passlabel'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayResult r = PlayScenario(c.scenario, FreshDir("scenario-errors-compile"));
        ASSERT_FALSE(r.forced.isEmpty()) << r.all.toStdString();
        EXPECT_EQ(r.forced.first().toStdString(), c.message.toStdString()) << r.forced.join('\n').toStdString();
        EXPECT_TRUE(r.logShown);
    }
}

TEST(ScenarioErrors, DuplicateLabelNamesBothLines)
{
    const PlayResult r = PlayScenario(Lines("\tbegin\n\tday1:\nOne.\n\tday1:\nTwo.\n\tend."), FreshDir("scenario-errors-dup"));
    EXPECT_EQ(r.forced, QStringList{"Duplicates not allowed: day1 in story.txt(4), first on line 2"});
}

// The run-time error and the exception the script handles name their line on the
// first start (fresh compile) and on the second (the program from the cache).
TEST(ScenarioErrors, RunTimeErrorsNameTheScenarioLineAlsoFromTheCache)
{
    const QStringList scenario =
        Lines("\tvar\n\t  a: Integer;\n\tbegin\nFirst line.\n#a := 0;\n#try\n#  a := 5 mod a;\n#except\n#end;\n"
              "Second line.\n#  a := 10 div a;\n\tend.");
    const QString dir = FreshDir("scenario-errors-run");
    for (const bool fromCache : {false, true}) {
        SCOPED_TRACE(fromCache ? "from the cache" : "compiled");
        const PlayResult r = PlayScenario(scenario, dir);
        EXPECT_EQ(r.compiled, !fromCache);
        // Every exception leaves one line at its place, the handled one too; the error that
        // ended the run is not told a second time, and no line shows the program's own positions.
        EXPECT_EQ(r.forced, (QStringList{"Division by zero in story.txt(7:4)", "Division by zero in story.txt(11:4)"}))
            << r.forced.join(u'\n').toStdString();
    }
}

// Errors the runtime raises carry no text of their own (an index out of range):
// the one line the raise leaves is the error's text all the same, at the author's place.
TEST(ScenarioErrors, TheLineOfEveryRaiseStartsWithTheErrorsText)
{
    struct Case {
        const char* name;
        const char* statement;
        const char* text;
    };
    const Case cases[] = {
        {"an index of an empty array", "#  a[3] := 1;", "Out Of Range"},
        {"a character past the end of a text", "#  i := Ord(s[5]);", "Out of string range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList scenario =
            Lines(QStringLiteral("\tvar\n\t  a: array of Integer;\n\t  s: String;\n\t  i: Integer;\n\tbegin\n"
                                 "First line.\n%1\n\tend.")
                      .arg(QLatin1String(c.statement)));
        const PlayResult r = PlayScenario(scenario, FreshDir("scenario-errors-text"));
        EXPECT_EQ(r.forced, QStringList{QLatin1String(c.text) + QStringLiteral(" in story.txt(7:4)")})
            << r.forced.join(u'\n').toStdString();
    }
}

} // namespace scenario_errors
