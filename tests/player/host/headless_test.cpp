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
#include <QProcessEnvironment>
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

// Plays the scenario bytes from a story folder, or (packed) from a storage archive.
HeadlessRun HeadlessBytes(const QByteArray& story, const QString& script, const QStringList& extra = {}, bool packed = false)
{
    const QString dir = QString::fromStdString(vesk::test::freshTempDir("headless-" + script.toStdString()).string());
    QDir(dir).mkpath("story");
    {
        QFile f(dir + "/story/" + script);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(story);
    }
    QString storage = dir + "/story";
    if (packed) {
        storage = dir + "/storage.dat";
        QProcess pack;
        pack.start(QString::fromStdString((vesk::test::binDir() / "vesk-pack").string()),
                   {"a", storage, "-p", "pw", "-C", dir + "/story", script});
        EXPECT_TRUE(pack.waitForFinished(60000));
        EXPECT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{storage, "--save-dir", dir + "/save", "--script", script};
    if (packed)
        args << "--password" << "pw";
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

HeadlessRun Headless(const QString& story, const QString& script, const QStringList& extra = {})
{
    return HeadlessBytes(story.toUtf8(), script, extra);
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

// An author can pack the file they test: UTF-8 (with or without its mark) and UTF-16 with its mark
// play alike from a folder and from an archive.
TEST(Headless, ScenarioInEveryEncodingPlaysAlike)
{
    const QString text = ReadText(SourceFile("tests/player/data/scenario.txt"));
    const HeadlessRun plain = HeadlessBytes(text.toUtf8(), "scenario.txt");
    ASSERT_EQ(plain.status, 0) << plain.errors.toStdString();
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    for (QChar c : text) {
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } forms[] = {{"UTF-8", text.toUtf8()},
                 {"UTF-8 with mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
                 {"UTF-16LE", utf16le},
                 {"UTF-16BE", utf16be}};
    for (const auto& f : forms)
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (packed ? " in an archive" : " in a folder"));
            const HeadlessRun r = HeadlessBytes(f.bytes, "scenario.txt", {}, packed);
            // The fixture's voices are not packed: the archive names them, at the same lines in every form.
            EXPECT_EQ(r.status, packed ? 6 : 0) << r.errors.toStdString();
            EXPECT_EQ(r.errors.split(u'\n').filter("Loading-error").size(), packed ? 3 : 0) << r.errors.toStdString();
            EXPECT_EQ(packed, r.errors.contains("SoundFile Loading-error: mika002 (not in the storage) in scenario.txt(12)"))
                << r.errors.toStdString();
            EXPECT_EQ(r.lines.filter(QRegularExpression("^(0|21)\t")), plain.lines.filter(QRegularExpression("^(0|21)\t")));
        }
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

// The author reads the scenario's own name and line, from a folder and from inside an archive.
TEST(Headless, ErrorsNameTheScenarioLine)
{
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "in an archive" : "in a folder");
        // Lines end alike at CR LF, LF and CR.
        for (const QByteArray ending : {"\n", "\r\n", "\r"}) {
            const HeadlessRun compile =
                HeadlessBytes(QByteArray("\tbegin\nHello.\n#nosuch(1);\n\tend.\n").replace("\n", ending), "story.txt",
                              {}, packed);
            EXPECT_EQ(compile.status, 1);
            EXPECT_TRUE(compile.errors.contains("[Error] story.txt(3:2): Unknown identifier 'nosuch'\n"))
                << compile.errors.toStdString();
        }
        const HeadlessRun run =
            HeadlessBytes("\tvar\n\t  a: Integer;\n\tbegin\n#a := 0;\nHello.\n#a := 10 div a;\n\tend.\n", "err.txt", {},
                          packed);
        EXPECT_EQ(run.status, 2);
        // Told once, at the author's line, without the program's own positions.
        EXPECT_EQ(run.errors.split(u'\n').filter("err.txt"), QStringList{"Division by zero in err.txt(6:2)"})
            << run.errors.toStdString();
    }
}

QByteArray Utf16(const QString& text, bool bigEndian, bool mark = true)
{
    QByteArray out;
    if (mark)
        out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        if (bigEndian)
            out.append(hi).append(lo);
        else
            out.append(lo).append(hi);
    }
    return out;
}

// A NUL or a broken sequence stops the story before it is built, with a message
// that says what is wrong and where; lines end at CR LF, LF or CR alike.
TEST(Headless, BrokenTextIsNamedWithItsLine)
{
    const QString story = QString::fromUtf8("\tbegin\nあいう\nOne.\n\tend.\n");
    const QString withNul = QString::fromUtf8("\tbegin\nあい") + QChar(0) + QString::fromUtf8("う\n\tend.\n");
    const QString lone = QString::fromUtf8("\tbegin\nあい") + QChar(0xD800) + QString::fromUtf8("う\n\tend.\n");
    const QString readAsUtf8 = " (it is read as UTF-8; a UTF-16 file needs its byte-order mark)";
    const struct {
        const char* name;
        QByteArray bytes;
        QString message;
    } cases[] = {
        {"NUL in UTF-8", QByteArray("\tbegin\r\nOne.\r\nTw\0o.\r\n\tend.\r\n", 28),
         "s.txt(3:3): NUL byte in the scenario" + readAsUtf8},
        {"UTF-16 without its mark", Utf16(story, false, false), "s.txt(1:2): NUL byte in the scenario" + readAsUtf8},
        {"invalid UTF-8 after Japanese text", QByteArray("\tbegin\n\xE3\x81\x82\xE3\x81\x84\xFF!\n\tend.\n"),
         "s.txt(2:3): invalid UTF-8 byte sequence in the scenario" + readAsUtf8},
        {"UTF-8 form of a surrogate, lines ended by CR", QByteArray("\tbegin\rOne.\r\xED\xA0\x80\r\tend.\r"),
         "s.txt(3:1): invalid UTF-8 byte sequence in the scenario" + readAsUtf8},
        {"NUL in UTF-16LE", Utf16(withNul, false), "s.txt(2:3): NUL character in the scenario"},
        {"unpaired surrogate in UTF-16BE", Utf16(lone, true),
         "s.txt(2:3): invalid UTF-16 sequence in the scenario (an unpaired surrogate)"},
        {"lone last byte of UTF-16LE", Utf16(story, false) + 'x',
         "s.txt(5:1): invalid UTF-16 sequence in the scenario (a lone byte at the end)"},
    };
    for (const auto& c : cases)
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (packed ? " in an archive" : " in a folder"));
            const HeadlessRun r = HeadlessBytes(c.bytes, "s.txt", {}, packed);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.errors.split('\n').contains(c.message)) << r.errors.toStdString();
            EXPECT_TRUE(r.lines.filter(QRegularExpression("^21\t")).isEmpty()) << "nothing is played";
        }
    // One line per faulty line, and no more than ten.
    QByteArray many("\tbegin\n");
    for (int i = 0; i < 12; ++i)
        many += "\xFF\xFF bad\n";
    const HeadlessRun r = HeadlessBytes(many, "s.txt");
    const QStringList errors = r.errors.split('\n').filter(QRegularExpression("^s\\.txt"));
    ASSERT_EQ(errors.size(), 11) << r.errors.toStdString();
    EXPECT_TRUE(errors[0].startsWith("s.txt(2:1): invalid UTF-8"));
    EXPECT_TRUE(errors[9].startsWith("s.txt(11:1): invalid UTF-8"));
    EXPECT_EQ(errors[10], "s.txt: further lines with such faults are not listed");
}

// An author who knows the game's pass-phrase packs a story that the game opens,
// giving vesk-pack the pass-phrase as vesk-headless takes it (the environment,
// or --passphrase in a test); a wrong pass-phrase does not open it.
TEST(Headless, AnArchivePackedWithThePassPhraseOpensWithIt)
{
    const QString phrase = QString::fromUtf8("\xE3\x83\x91\xE3\x82\xB9:word 1");
    auto run = [](const QString& program, const QStringList& args, const QString& envPhrase) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("VESK_PASSWORD");
        env.remove("VESK_PASSPHRASE");
        if (!envPhrase.isEmpty())
            env.insert("VESK_PASSPHRASE", envPhrase);
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice()); // no terminal: never a prompt
        p.start(QString::fromStdString((vesk::test::binDir() / program.toStdString()).string()), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                              QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    const struct {
        const char* name;
        QStringList packArgs;
        bool phraseInEnvironment;
    } cases[] = {
        {"VESK_PASSPHRASE", {}, true},
        {"VESK_PASSPHRASE, headers encrypted", {"--encrypt-headers"}, true},
        {"--passphrase", {"--passphrase", phrase}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = QString::fromStdString(vesk::test::freshTempDir("headless-passphrase").string());
        QDir(dir).mkpath("story");
        QFile f(dir + "/story/story.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\tbegin\nThe door opened.\n\tend.\n");
        f.close();
        const QString archive = dir + "/storage.dat";
        const auto packed = run("vesk-pack", QStringList{"a", archive} + c.packArgs + QStringList{"-C", dir + "/story", "story.txt"},
                                c.phraseInEnvironment ? phrase : QString());
        ASSERT_EQ(packed.first, 0) << packed.second.toStdString();
        const QStringList play{archive, "--save-dir", dir + "/save", "--script", "story.txt"};
        const auto opened = run("vesk-headless", play, phrase);
        EXPECT_EQ(opened.first, 0) << opened.second.toStdString();
        EXPECT_TRUE(opened.second.contains("The door opened.")) << opened.second.toStdString();
        const auto refused = run("vesk-headless", play, phrase + "x");
        EXPECT_EQ(refused.first, 1) << refused.second.toStdString();
        EXPECT_FALSE(refused.second.contains("The door opened.")) << refused.second.toStdString();
    }
}

} // namespace
