// The headless player run as a program over a folder-backed story: transcript,
// menu answers and exit status.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

struct HeadlessRun {
    int status = -1;
    QStringList lines;
};

HeadlessRun Headless(const QString& story, const QString& script, const QStringList& extra = {})
{
    const QString dir = QString::fromStdString(vesk::test::freshTempDir("headless-" + script.toStdString()).string());
    QDir(dir).mkpath("story");
    {
        QFile f(dir + "/story/" + script);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(story.toUtf8());
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QString::fromStdString((vesk::test::binDir() / "vesk-headless").string()),
            QStringList{dir + "/story", "--save-dir", dir + "/save", "--script", script} + extra);
    EXPECT_TRUE(p.waitForFinished(60000));
    HeadlessRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith(u'\n'))
        out.chop(1);
    r.lines = out.split(u'\n');
    return r;
}

TEST(Headless, PlaysTheStoryAndAnswersMenus)
{
    QFile f(QString::fromStdString((vesk::test::sourceDir() / "tests/player/data/scenario.txt").string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const HeadlessRun story = Headless(QString::fromUtf8(f.readAll()), "scenario.txt");
    EXPECT_EQ(story.status, 0);
    EXPECT_EQ(story.lines.filter(QRegularExpression("^21\t")),
              (QStringList{"21\tThe rain had stopped.", "21\tMika\\tAre you awake?", "21\tRen\\tBarely.",
                           "21\tShe looked at the 'clock'.", "21\tMika\\tLet's go."}));
    EXPECT_TRUE(story.lines.contains("8\tVOICE\tren\\\\r002.ogg\tPLAY\t")) << story.lines.join('\n').toStdString();

    const QString menus = "\tvar\n\t  a: Integer;\n\tbegin\n#a := menus(['one', 'two', 'three']);\n"
                          "#echo(IntToStr(a));\n#a := menus(['x', 'y']);\n#echo(IntToStr(a));\n\tend.\n";
    const HeadlessRun chosen = Headless(menus, "menus.txt", {"--choose", "3"});
    EXPECT_EQ(chosen.status, 0);
    // The list runs out after the first menu: the first choice then.
    EXPECT_EQ(chosen.lines.filter(QRegularExpression("^21\t")), (QStringList{"21\t3", "21\t1"}));
}

TEST(Headless, ExitStatusTellsCompileAndRunTimeErrors)
{
    EXPECT_EQ(Headless("\tbegin\n#nosuch(1);\n\tend.\n", "bad.txt").status, 1);
    EXPECT_EQ(Headless("\tvar\n\t  a: Integer;\n\tbegin\n#a := 0;\n#a := 10 div a;\n\tend.\n", "err.txt").status, 2);
}

} // namespace
