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

TEST(ListUpVoices, References)
{
    QStringList voices{"kept"};
    ListUpVoices({"A「t」 :voice\\v01.ogg", "B「t」", "C「t」m2", "narration m3", "\tD「x」:m4"}, voices);
    EXPECT_EQ(voices, (QStringList{"kept", "voice\\v01.ogg", "m2", "m4"}));
}
