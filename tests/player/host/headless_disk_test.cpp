// The headless player and what can go wrong around the story: a full or
// read-only save folder, leftovers of an interrupted run, damaged members of
// the archive. The story always plays to its end; the error output says what
// was lost, and the exit status tells it apart from a clean run.
#include "support/full_disk.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <functional>
#include <iostream>

namespace {

using vesk::test::FullDisk;

struct PlayResult {
    int status = -1;
    QString out, errors;
};

QString Bin(const char* name) { return QString::fromStdString((vesk::test::binDir() / name).string()); }

void Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// `child` runs in the started program's process before it begins (its limits, its signals).
PlayResult Play(const QString& storage, const QString& saveDir, const QString& script,
                const std::function<void()>& child = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    if (child)
        p.setChildProcessModifier(child);
    p.start(Bin("vesk-headless"), {storage, "--save-dir", saveDir, "--script", script});
    EXPECT_TRUE(p.waitForFinished(60000));
    PlayResult r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.errors = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList LinesWith(const QString& text, const QString& part)
{
    return text.split(u'\n').filter(part);
}

const char* const kStory = "\tbegin\nThe rain had stopped.\n\t  morning:\nShe looked at the clock.\n\tend.\n";

// A full save folder: the traces and the script cache are not written, the old
// trace file stays byte for byte, each failed file is named on the error output
// and the story still plays to its end.
TEST(HeadlessDisk, FullSaveFolderNamesTheWriteThatFailed)
{
    for (const auto kind : {FullDisk::Kind::Tmpfs, FullDisk::Kind::FileSizeLimit}) {
        const auto dir = vesk::test::freshTempDir("headless-full");
        const QString story = QString::fromStdString((dir / "story").string());
        Put(story + "/scenario.txt", kStory);
        FullDisk disk(dir / "save", kind);
        SCOPED_TRACE(disk.Name());
        if (!disk.Usable()) {
            std::cerr << "[ skipped  ] " << disk.Name() << ": " << disk.Why() << '\n';
            continue;
        }
        const PlayResult first = Play(story, disk.Folder(), "scenario.txt");
        ASSERT_EQ(first.status, 0) << first.errors.toStdString();
        const QString traces = QDir(disk.Folder()).filePath("traced.clair");
        const QByteArray before = vesk::test::FileBytes(traces);
        ASSERT_NE(before, QByteArray("<missing>"));

        // A new label and a changed scenario: the traces and the cache must be written again. (The
        // stale cache goes first, so that removing it frees no room on the full disk.)
        Put(story + "/scenario.txt", QByteArray(kStory).replace("morning", "evening"));
        for (const auto& f : QDir(disk.Folder()).entryList({"assembly_linux64.*"}, QDir::Files))
            QFile::remove(QDir(disk.Folder()).filePath(f));
        disk.Fill();
        const PlayResult full = Play(story, disk.Folder(), "scenario.txt");
        disk.Release();
        EXPECT_EQ(full.status, 5) << full.errors.toStdString();
        EXPECT_TRUE(full.out.contains("She looked at the clock.")) << "the story plays";
        EXPECT_EQ(LinesWith(full.errors, "/traced.clair\"").size(), 1) << full.errors.toStdString();
        EXPECT_EQ(LinesWith(full.errors, "assembly_linux64.veskcode").size(), 1) << full.errors.toStdString();
        EXPECT_EQ(vesk::test::FileBytes(traces), before);
    }
}

// Under a file-size limit (ulimit -f) with SIGXFSZ at its default, as a shell
// starts the program: the writes past the limit are reported like a full disk,
// the story plays to its end, and the program is not ended by the signal.
TEST(HeadlessDisk, FileSizeLimitIsReportedNotFatal)
{
    const auto dir = vesk::test::freshTempDir("headless-fsize");
    const QString story = QString::fromStdString((dir / "story").string());
    Put(story + "/scenario.txt", kStory);
    const PlayResult r = Play(story, QString::fromStdString((dir / "save").string()), "scenario.txt", [] {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit small{};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 256; // below the script cache's size
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(r.status, 5) << "ended by a signal (-1) or a wrong status: " << r.errors.toStdString();
    EXPECT_TRUE(r.out.contains("She looked at the clock.")) << "the story plays";
    EXPECT_FALSE(LinesWith(r.errors, "File too large").isEmpty()) << r.errors.toStdString();
}

// A read-only save folder: told once at start, the story plays, nothing is kept.
TEST(HeadlessDisk, ReadOnlySaveFolderIsToldOnce)
{
    const auto dir = vesk::test::freshTempDir("headless-ro");
    const QString story = QString::fromStdString((dir / "story").string());
    Put(story + "/scenario.txt", kStory);
    FullDisk disk(dir / "save", FullDisk::Kind::Tmpfs);
    if (!disk.Usable() || !disk.MakeReadOnly())
        GTEST_SKIP() << "no read-only tmpfs: " << disk.Why();
    const PlayResult r = Play(story, disk.Folder(), "scenario.txt");
    EXPECT_EQ(r.status, 5) << r.errors.toStdString();
    EXPECT_TRUE(r.out.contains("She looked at the clock.")) << "the story plays";
    // The notice names saves, read marks and global data.
    EXPECT_EQ(LinesWith(r.errors, QStringLiteral("セーブデータ・既読情報・グローバルデータ")).size(), 1) << r.errors.toStdString();
    EXPECT_TRUE(QDir(disk.Folder()).entryList(QDir::Files).isEmpty());
}

// Temporary copies an interrupted run left ("NAME.XXXXXX" beside a file of ours)
// are removed at start; other files stay.
TEST(HeadlessDisk, LeftoversOfAnInterruptedRunAreRemoved)
{
    const auto dir = vesk::test::freshTempDir("headless-leftovers");
    const QString story = QString::fromStdString((dir / "story").string());
    const QString save = QString::fromStdString((dir / "save").string());
    Put(story + "/scenario.txt", kStory);
    const QStringList gone{"traced.clair.a1B2c3", "settings.ini.Zz9yX8", "assembly_linux64.veskcode.000000", "05.vesk.qwerty"};
    const QStringList kept{"notes.txt.a1B2c3", "traced.clair.toolong1", "mine.txt"};
    for (const auto& name : gone + kept)
        Put(save + u'/' + name, "half");
    const PlayResult r = Play(story, save, "scenario.txt");
    EXPECT_EQ(r.status, 0) << r.errors.toStdString();
    const QStringList left = QDir(save).entryList(QDir::Files);
    for (const auto& name : gone)
        EXPECT_FALSE(left.contains(name)) << name.toStdString();
    for (const auto& name : kept)
        EXPECT_TRUE(left.contains(name)) << name.toStdString();
}

// A picture and a sound whose stored bytes no longer match their check: each is
// named once on the error output however often the story uses it, the story
// plays on, and the exit status says the archive is damaged.
TEST(HeadlessDisk, DamagedMembersAreNamedOnce)
{
    const auto dir = vesk::test::freshTempDir("headless-damaged");
    const QString story = QString::fromStdString((dir / "story").string());
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    const QByteArray marker("SOUND-MEMBER-BYTES");
    QByteArray wav = "RIFF----WAVE" + marker;
    wav += QByteArray(200, 's');
    Put(story + "/bg.png", png);
    Put(story + "/hit.wav", wav);
    QImage other(16, 16, QImage::Format_RGB32);
    other.fill(Qt::green);
    other.save(story + "/good.png", "PNG");
    Put(story + "/story.txt", "\tbegin\n#back('bg.png');\nFirst line.\n#sound('hit.wav');\n#back('good.png');\n"
                              "#sound('hit.wav');\n#back('bg.png');\nLast line.\n\tend.\n");
    const QString archive = QString::fromStdString((dir / "storage.dat").string());
    QProcess pack;
    pack.start(Bin("vesk-pack"), {"a", archive, "-C", story, "story.txt", "bg.png", "hit.wav", "good.png"});
    ASSERT_TRUE(pack.waitForFinished(60000));
    ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();

    const PlayResult clean = Play(archive, QString::fromStdString((dir / "save1").string()), "story.txt");
    ASSERT_EQ(clean.status, 0) << clean.errors.toStdString();

    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // Members are stored as they are: one byte flipped inside each damaged one.
    const qsizetype pngAt = bytes.indexOf(png), wavAt = bytes.indexOf(marker);
    ASSERT_GT(pngAt, 0);
    ASSERT_GT(wavAt, 0);
    bytes[pngAt + 20] = char(bytes[pngAt + 20] ^ 0x40);
    bytes[wavAt + 4] = char(bytes[wavAt + 4] ^ 0x40);
    f.seek(0);
    f.write(bytes);
    f.close();

    const PlayResult r = Play(archive, QString::fromStdString((dir / "save2").string()), "story.txt");
    EXPECT_EQ(r.status, 4) << r.errors.toStdString();
    EXPECT_TRUE(r.out.contains("Last line.")) << "the story plays";
    EXPECT_EQ(LinesWith(r.errors, "bg.png").size(), 1) << r.errors.toStdString();
    EXPECT_EQ(LinesWith(r.errors, "hit.wav").size(), 1) << r.errors.toStdString();
    EXPECT_TRUE(LinesWith(r.errors, "good.png").isEmpty()) << r.errors.toStdString();
}

} // namespace
