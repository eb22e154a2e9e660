#include "player/precompiler.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>

using vesk::player::EPreCompilerError;
using vesk::player::ListUpVoices;
using vesk::player::PreCompiler;

namespace {

QStringList Translate(QStringList lines)
{
    PreCompiler(lines);
    return lines;
}

QStringList ReadLines(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}

QString DataFile(const char* name)
{
    return QString::fromStdString((vesk::test::sourceDir() / "tests/player/data" / name).string());
}

} // namespace

TEST(PreCompiler, WorkedExample)
{
    const QStringList out = Translate({QStringLiteral("\tbegin"), QStringLiteral("Mika「It's late」m001"),
                                       QStringLiteral("\tday1:"), QStringLiteral("Narration")});
    const QString block = QStringLiteral(
        "if (Copy(_GOLABEL_,1,2) = 'AL') then begin\n"
        "  if (_GOLABEL_ = 'AL_1') then goto AL_1;\n"
        "end;\n"
        "if (Copy(_GOLABEL_,1,9) = 'L22414573') then begin\n"
        "  if (_GOLABEL_ = 'L22414573_1') then goto L22414573_1;\n"
        "end;\n"
        "if (_GOLABEL_ = 'day1') then goto day1;\n");
    const QStringList expected = {
        "var", "_CGACCEPT_:Boolean;", "_GOLABEL_:String;", "label", "AL_1,day1,L22414573_1;", "begin",
        "internalinit();", block, "L22414573_1:", "passlabel('L22414573_1'); echo('Mika「It''s late」m001');",
        "day1:", "AL_1:", "passlabel('AL_1'); echo('Narration');"};
    EXPECT_EQ(out, expected);
}

// A scenario with narration, speaker lines with voices, labels, a comment and a
// statement, against the program text kept beside it.
TEST(PreCompiler, GoldenScenario)
{
    QStringList lines = ReadLines(DataFile("scenario.txt"));
    PreCompiler(lines);
    const QString got = lines.join(u'\n') + u'\n';
    QFile f(DataFile("scenario.golden"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.toStdString(), QString::fromUtf8(f.readAll()).toStdString());
}

// The compiler's text is written straight from the scenario: it must be the list's
// rows in UTF-8, each ended by a line feed, byte for byte (the compiled script and
// its cache follow from it), with the same line map and the same refusals.
TEST(PreCompiler, TextIsTheRowsInUtf8)
{
    const char16_t lone[] = {u'a', 0xD800, u'\'', u'b', 0xDC00, 0};
    const QStringList shapes[] = {
        ReadLines(DataFile("scenario.txt")),
        {"\tvar", "\t x: Integer;", "\tbegin", QString::fromUtf8("Mika「It's 'late'」:m001"), "", "// note",
         QString::fromUtf8("#\t echo('日本 \xF0\x9F\x8C\x99'); x := 1;  "), "\tday1:", "   ", "\t",
         QString::fromUtf16(lone), QString::fromUtf8("Ende \xF0\x9F\x8C\x99'"), "\tend."},
        {"no start line", "\tlab:", "y", "\tSCRIPT_BEGIN:"},
    };
    for (const auto& scenario : shapes) {
        SCOPED_TRACE(scenario.join('|').left(80).toStdString());
        QStringList program = scenario;
        vesk::player::TProgramLineMap listMap, textMap;
        PreCompiler(program, &listMap);
        std::string expected;
        for (const QString& row : program)
            expected += row.toUtf8().toStdString() + '\n';
        EXPECT_EQ(vesk::player::PreCompilerText(scenario, &textMap), expected);
        EXPECT_EQ(vesk::player::PreCompilerText(scenario), expected);
        EXPECT_EQ(textMap.Line, listMap.Line);
        EXPECT_EQ(textMap.Shift, listMap.Shift);
    }
    QFile golden(DataFile("scenario.golden"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(vesk::player::PreCompilerText(ReadLines(DataFile("scenario.txt"))), golden.readAll().toStdString());
    try {
        vesk::player::PreCompilerText({"\tday:", "x", "\tday:"});
        ADD_FAILURE() << "a duplicate label passed";
    } catch (const EPreCompilerError& e) {
        EXPECT_EQ(e.Line, 2);
        EXPECT_EQ(e.FirstLine, 0);
    }
}

TEST(PreCompiler, LineClasses)
{
    // blank-only line is text; TAB-only becomes empty; "//" stays; " //" is text.
    const QStringList out = Translate({QStringLiteral("\tbegin"), QStringLiteral("   "), QStringLiteral("\t"),
                                       QStringLiteral("// note"), QStringLiteral(" // spoken"),
                                       QStringLiteral("#  x := 1;  "), QStringLiteral("\tend.")});
    const QStringList tail = out.mid(out.indexOf("begin"));
    const QStringList expected = {"begin", "internalinit();", tail.at(2), "AL_2:",
                                  "passlabel('AL_2'); echo('   ');", "", "// note", "AL_1:",
                                  "passlabel('AL_1'); echo(' // spoken');", "x := 1;", "end."};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(out.at(4), "AL_1,AL_2;");
}

TEST(PreCompiler, BlockNumbersCountFromTheBottom)
{
    const QStringList out = Translate({"a", "b", "c", "\tlab:", "d"});
    const QString p = vesk::player::LabelPrefix("lab");
    EXPECT_EQ(p.size(), 9);
    const qsizetype first = out.indexOf(p + "_3:");
    ASSERT_GE(first, 0);
    EXPECT_EQ(out.at(first + 2), p + "_2:");
    EXPECT_EQ(out.at(first + 4), p + "_1:");
    EXPECT_EQ(out.at(first + 6), "lab:");
    EXPECT_EQ(out.at(first + 7), "AL_1:");
}

TEST(PreCompiler, StartLine)
{
    struct Case {
        QStringList in;
        QString lineBeforeInit;
    };
    const Case cases[] = {
        {{"\tBEGIN", "x"}, "label"},                                   // no start line: in front, below declarations
        {{"\tbegin", "\tvar", "\tbegin", "x"}, "begin"},               // topmost lower-case begin counts
        {{"\tbegin", "\tSCRIPT_BEGIN:", "x"}, "SCRIPT_BEGIN:"},        // the later of begin and marker
        {{"\tSCRIPT_BEGIN:", "\tbegin", "x"}, "begin"},
    };
    for (const auto& c : cases) {
        const QStringList out = Translate(c.in);
        const qsizetype at = out.indexOf("internalinit();");
        ASSERT_GT(at, 0);
        if (c.lineBeforeInit == "label")
            EXPECT_EQ(at, 5) << out.join('|').toStdString(); // var, 2 vars, label, names
        else
            EXPECT_EQ(out.at(at - 1), c.lineBeforeInit) << out.join('|').toStdString();
    }
    // Two begin lines: internalinit follows the first one.
    const QStringList two = Translate({"\tbegin", "\tbegin", "x"});
    EXPECT_EQ(two.indexOf("internalinit();"), two.indexOf("begin") + 1);
}

TEST(PreCompiler, StartMarkerDeclaredButNotDispatched)
{
    const QStringList out = Translate({"\tbegin", "\tSCRIPT_BEGIN:", "x"});
    EXPECT_EQ(out.at(4), "AL_1,SCRIPT_BEGIN;");
    const QString block = out.at(out.indexOf("internalinit();") + 1);
    EXPECT_FALSE(block.contains("goto SCRIPT_BEGIN"));
}

TEST(PreCompiler, DeclarationChunks)
{
    for (int count : {101, 102}) {
        QStringList in;
        for (int i = 0; i < count; ++i)
            in << QStringLiteral("t%1").arg(i);
        const QStringList out = Translate(in);
        ASSERT_EQ(out.at(3), "label");
        if (count == 101) {
            EXPECT_TRUE(out.at(4).endsWith(';'));
            EXPECT_EQ(out.at(4).count(','), 100);
            EXPECT_EQ(out.at(5), "internalinit();");
        } else {
            EXPECT_EQ(out.at(4), "AL_102,"); // the last chunk goes first
            EXPECT_TRUE(out.at(5).startsWith("AL_1,AL_2,"));
            EXPECT_TRUE(out.at(5).endsWith("AL_101;"));
        }
    }
}

TEST(PreCompiler, DuplicatesFailAndLeaveLinesUntouched)
{
    const QStringList bad[] = {{"\tday:", "x", "\tday:"}, {"\tSCRIPT_BEGIN:", "\tSCRIPT_BEGIN:"}};
    for (const auto& in : bad) {
        QStringList lines = in;
        EXPECT_THROW(PreCompiler(lines), EPreCompilerError);
        EXPECT_EQ(lines, in);
    }
}

// The line map must follow the program row for row whatever the scenario's shape,
// or every error after a drift names the wrong line: each row that holds a
// scenario line's own text maps to that line, each goto of the dispatch block to
// the line of its label, and no row is left over.
TEST(PreCompiler, LineMapFollowsEveryRow)
{
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many << QStringLiteral("t%1").arg(i);
    many << "\tbegin" << "#  x := 1;";
    const QStringList shapes[] = {
        {"\tbegin", "Mika「It's late」m001", "\tday1:", "Narration"},
        ReadLines(DataFile("scenario.txt")),
        {"no start line", "#x := 1;", "\tlab:", "y"},
        {"\tvar", "\tbegin", "a", "\tSCRIPT_BEGIN:", "b", "\tend."},
        many,
    };
    for (const auto& scenario : shapes) {
        SCOPED_TRACE(scenario.join('|').left(80).toStdString());
        QStringList program = scenario;
        vesk::player::TProgramLineMap map;
        PreCompiler(program, &map);
        const QStringList rows = program.join('\n').split('\n');
        ASSERT_EQ(map.Line.size(), static_cast<std::size_t>(rows.size()));
        ASSERT_EQ(map.Shift.size(), map.Line.size());
        for (std::size_t r = 0; r < map.Line.size(); ++r) {
            const QString& row = rows[static_cast<qsizetype>(r)];
            const int32_t line = map.Line[r];
            if (row.contains(") then goto ")) {
                // the line the label's own row comes from
                const qsizetype labelRow = rows.indexOf(row.section(' ', -1).chopped(1) + ':');
                ASSERT_GE(labelRow, 0) << row.toStdString();
                EXPECT_EQ(line, map.Line[static_cast<std::size_t>(labelRow)]) << row.toStdString();
                EXPECT_GE(line, 0) << row.toStdString();
            } else if (line >= 0 && map.Shift[r] >= 0) {
                EXPECT_EQ(scenario[line].mid(map.Shift[r]).trimmed(), row) << "row " << r + 1;
            } else if (line >= 0) {
                EXPECT_TRUE(row.endsWith(':') || row.startsWith("passlabel('")) << row.toStdString();
            }
        }
    }
    // A code line's column: past the removed tab and blanks, in characters although
    // the compiler counts UTF-8 bytes.
    const QStringList scenario{"\tbegin", QString::fromUtf8("#\t echo('日本'); x := 1;")};
    QStringList program = scenario;
    vesk::player::TProgramLineMap map;
    PreCompiler(program, &map);
    const QStringList rows = program.join('\n').split('\n');
    const auto row = static_cast<uint32_t>(rows.indexOf(QString::fromUtf8("echo('日本'); x := 1;")) + 1);
    const auto place = vesk::player::ScenarioPlaceOf(map, scenario, row, 17); // byte 17: the x
    EXPECT_EQ(place.Line, 2);
    EXPECT_EQ(place.Column, 16);
    EXPECT_EQ(vesk::player::ScenarioPlaceOf(map, scenario, 2, 1).Line, 0) << "a header row is no scenario line's";
    EXPECT_EQ(vesk::player::ScenarioPlaceOf(map, scenario, 999, 1).Line, 2) << "past the end: the last line";
}

TEST(ListUpVoices, References)
{
    QStringList voices{"kept"};
    ListUpVoices({"A「t」 :voice\\v01.ogg", "B「t」", "C「t」m2", "narration m3", "\tD「x」:m4",
                  // A speaker needs a character before the bracket, the text one inside it.
                  "「t」:m5", "「A「t」:m6", "E「」:m7", "F「」」:m8", "G「t」「u」:m9", "H「t」:m10「",
                  // An ideographic space is no blank to the pattern.
                  "I「t」\t:m11", "J「t」::m12", "K「t」:", "L「t」\u3000m13"},
                 voices);
    EXPECT_EQ(voices, (QStringList{"kept", "voice\\v01.ogg", "m2", "m4", "m6", "m8", "m9", "m10", "m11"}));
}
