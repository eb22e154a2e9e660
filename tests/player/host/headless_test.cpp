// The headless player run as a program over a folder-backed story: transcript,
// menu answers, snapshot and exit status.
//
// The fixture's transcript is compared with tests/player/data/scenario.transcript.
// After a deliberate change, regenerate it with VESK_UPDATE_GOLDEN=1 in the
// environment of this test (it then rewrites the file in the source tree and
// passes), and read the diff before keeping it.
#include "player/save_data.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

struct HeadlessRun {
    int status = -1;
    QString saveDir;
    QStringList lines; // the transcript, the save folder written as "$SAVE/"
    QString errors;
};

QString SourceFile(const char* relative)
{
    return QString::fromStdString((vesk::test::sourceDir() / relative).string());
}

QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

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
    QStringList args{dir + "/story", "--save-dir", dir + "/save", "--script", script};
    for (const auto& e : extra)
        args << QString(e).replace("$DIR", dir);
    p.start(QString::fromStdString((vesk::test::binDir() / "vesk-headless").string()), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    HeadlessRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.saveDir = QDir(dir + "/save").absolutePath() + '/';
    r.errors = QString::fromUtf8(p.readAllStandardError());
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    out.replace(r.saveDir, "$SAVE/");
    if (out.endsWith(u'\n'))
        out.chop(1);
    r.lines = out.split(u'\n');
    return r;
}

// The fields of each transcript line with the given code, unescaped.
QList<QStringList> Records(const QStringList& lines, int code)
{
    QList<QStringList> out;
    for (const auto& l : lines) {
        QStringList fields;
        QString f;
        for (int i = 0; i < l.size(); ++i) {
            if (l[i] == u'\\' && i + 1 < l.size()) {
                const QChar c = l[++i];
                f += c == u't' ? QChar(u'\t') : c == u'n' ? QChar(u'\n') : c;
            } else if (l[i] == u'\t') {
                fields << f;
                f.clear();
            } else {
                f += l[i];
            }
        }
        fields << f;
        if (fields.first() == QString::number(code))
            out << fields.mid(1);
    }
    return out;
}

TEST(Headless, FixtureTranscript)
{
    const HeadlessRun run = Headless(ReadText(SourceFile("tests/player/data/scenario.txt")), "scenario.txt",
                                     {"--snapshot", "$DIR/final.vesk"});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    for (const auto& l : run.lines)
        EXPECT_EQ(l.count(u'\t') >= 4, true) << "code and four fields: " << l.toStdString();

    // Each line typed out (code 0 "VALUE" with the whole text) and then logged
    // to the back-log (code 21), in the order of the scenario.
    struct Line {
        QString name, text;
    };
    const Line expected[] = {{"", "The rain had stopped."},
                             {"Mika", "Are you awake?"},
                             {"Ren", "Barely."},
                             {"", "She looked at the 'clock'."},
                             {"Mika", "Let's go."}};
    QStringList typed, logged;
    for (const auto& r : Records(run.lines, 0))
        if (r.value(1) == "VALUE")
            typed << r.value(0);
    for (const auto& r : Records(run.lines, 21))
        logged << r.value(0);
    QStringList wantTyped, wantLogged;
    for (const auto& e : expected) {
        wantTyped << e.text;
        wantLogged << (e.name.isEmpty() ? e.text : e.name + '\t' + e.text);
    }
    EXPECT_EQ(typed, wantTyped);
    EXPECT_EQ(logged, wantLogged);
    const QStringList voices{"8\tVOICE\tmika001\tPLAY\t", "8\tVOICE\tren\\\\r002.ogg\tPLAY\t",
                             "8\tVOICE\tmika002\tPLAY\t"};
    EXPECT_EQ(run.lines.filter(QRegularExpression("^8\tVOICE\t[^\t]+\tPLAY")), voices);

    const QString golden = SourceFile("tests/player/data/scenario.transcript");
    const QString transcript = run.lines.join('\n') + '\n';
    if (qEnvironmentVariableIsSet("VESK_UPDATE_GOLDEN")) {
        QFile f(golden);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(transcript.toUtf8());
    } else {
        EXPECT_EQ(transcript.toStdString(), ReadText(golden).toStdString())
            << "regenerate with VESK_UPDATE_GOLDEN=1 after a deliberate change";
    }

    // The snapshot is a valid slot holding the last line shown.
    QStringList snapshot;
    vesk::player::TSlotInfo info;
    QString error;
    ASSERT_EQ(vesk::player::ReadSlotFile(run.saveDir + "../final.vesk", snapshot, info, &error),
              vesk::player::TSlotState::Valid)
        << error.toStdString();
    EXPECT_TRUE(snapshot.contains("Name=Mika")) << snapshot.join('\n').toStdString();
    EXPECT_TRUE(snapshot.contains("Value=Let's go.")) << snapshot.join('\n').toStdString();
}

TEST(Headless, AnswersMenusFromTheList)
{
    const QString menus = "\tvar\n\t  a: Integer;\n\tbegin\n#a := menus(['one', 'two', 'three']);\n"
                          "#echo(IntToStr(a));\n#a := menus(['x', 'y']);\n#echo(IntToStr(a));\n\tend.\n";
    const HeadlessRun chosen = Headless(menus, "menus.txt", {"--choose", "3"});
    EXPECT_EQ(chosen.status, 0) << chosen.errors.toStdString();
    // The list runs out after the first menu: the first choice then.
    QStringList logged;
    for (const auto& r : Records(chosen.lines, 21))
        logged << r.value(0);
    EXPECT_EQ(logged, (QStringList{"3", "1"}));
}

TEST(Headless, ExitStatusTellsCompileAndRunTimeErrors)
{
    const HeadlessRun bad = Headless("\tbegin\n#nosuch(1);\n\tend.\n", "bad.txt");
    EXPECT_EQ(bad.status, 1);
    EXPECT_FALSE(bad.errors.isEmpty()) << "the compiler's message goes to stderr";
    EXPECT_EQ(Headless("\tvar\n\t  a: Integer;\n\tbegin\n#a := 0;\n#a := 10 div a;\n\tend.\n", "err.txt").status, 2);
    EXPECT_EQ(Headless("\tbegin\n\tend.\n", "snap.txt", {"--snapshot", "$DIR/no/such/dir/x.vesk"}).status, 3);
}

} // namespace
