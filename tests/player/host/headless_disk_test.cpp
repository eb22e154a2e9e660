// The headless player and what can go wrong around the story: a full or
// read-only save folder, leftovers of an interrupted run, damaged members of
// the archive. The story always plays to its end; the error output says what
// was lost, and the exit status tells it apart from a clean run.
#include "services/sound/sound_fixtures.h"
#include "support/full_disk.h"
#include "support/png_bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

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

QByteArray Png(QColor colour)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(colour);
    return vesk::test::EncodedPng(img);
}

// A short real sound.
QByteArray Wav()
{
    const std::vector<uint8_t> bytes = vesk::test::dcSound(0.05, 0.25f, 0.25f);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The members written into `dir`/story and packed as they are (stored, no password)
// into `dir`/storage.dat; its path.
QString PackStory(const std::filesystem::path& dir, const std::map<QString, QByteArray>& members)
{
    const QString story = QString::fromStdString((dir / "story").string());
    QStringList names;
    for (const auto& [name, bytes] : members) {
        Put(story + u'/' + name, bytes);
        names << name;
    }
    const QString archive = QString::fromStdString((dir / "storage.dat").string());
    QProcess pack;
    pack.start(Bin("vesk-pack"), QStringList{"a", archive, "-C", story} + names);
    EXPECT_TRUE(pack.waitForFinished(60000));
    EXPECT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
    return archive;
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
    const QByteArray png = Png(Qt::blue), wav = Wav();
    const QString archive =
        PackStory(dir, {{"story.txt", "\tbegin\n#back('bg.png');\nFirst line.\n#sound('hit.wav');\n#back('good.png');\n"
                                      "#sound('hit.wav');\n#back('bg.png');\nLast line.\n\tend.\n"},
                        {"bg.png", png},
                        {"hit.wav", wav},
                        {"good.png", Png(Qt::green)}});
    const PlayResult clean = Play(archive, QString::fromStdString((dir / "save1").string()), "story.txt");
    ASSERT_EQ(clean.status, 0) << clean.errors.toStdString();

    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // Members are stored as they are: one byte flipped inside each damaged one.
    const qsizetype pngAt = bytes.indexOf(png), wavAt = bytes.indexOf(wav);
    ASSERT_GT(pngAt, 0);
    ASSERT_GT(wavAt, 0);
    bytes[pngAt + 20] = char(bytes[pngAt + 20] ^ 0x40);
    bytes[wavAt + 100] = char(bytes[wavAt + 100] ^ 0x40);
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

// What the author meets when the story asks for a picture or sound the archive
// lacks, or holds in a form that cannot be decoded (two members' bytes swapped:
// the archive's checks pass), or when the loading frame's picture is damaged:
// each named once on the error output, at the scenario line of the first command
// that asked for it, the story played to its end, and an exit status of its own.
TEST(HeadlessDisk, MissingAndUndecodableMembersAreNamedOnceAtTheirLine)
{
    const QByteArray story = "\tbegin\n"                 // 1
                             "#back('bg.png');\n"        // 2
                             "First line.\n"             // 3
                             "#back('nosuch.png');\n"    // 4
                             "#sound('hit.wav');\n"      // 5
                             "#sound('gone.wav');\n"     // 6
                             "Second line.\n"            // 7
                             "#back('nosuch.png');\n"    // 8
                             "#sound('gone.wav');\n"     // 9
                             "#back('bg.png');\n"        // 10
                             "#sound('hit.wav');\n"      // 11
                             "Last line.\n"              // 12
                             "\tend.\n";
    const QString missingPicture = "ImageFile Loading-error: nosuch.png (not in the storage) in story.txt(4:2)";
    const QString missingSound = "SoundFile Loading-error: gone.wav (not in the storage) in story.txt(6:2)";
    struct Case {
        const char* name;
        std::map<QString, QByteArray> members;
        int status;
        QStringList lines; // every line naming a member, in order
    } cases[] = {
        {"missing", {{"bg.png", Png(Qt::blue)}, {"hit.wav", Wav()}}, 6, {missingPicture, missingSound}},
        {"swapped, and missing: the damage decides",
         {{"bg.png", Wav()}, {"hit.wav", Png(Qt::blue)}},
         4,
         {"ImageFile Loading-error: bg.png (not a picture that can be decoded) in story.txt(2:2)", missingPicture,
          "SoundFile Loading-error: hit.wav (not a sound that can be decoded) in story.txt(5:2)", missingSound}},
        {"the loading frame's picture",
         {{"bg.png", Png(Qt::blue)}, {"hit.wav", Wav()}, {"nosuch.png", Png(Qt::red)}, {"gone.wav", Wav()},
          {"makerscreen.png", "not a picture"}},
         4,
         {"ImageFile Loading-error: makerscreen.png (not a picture that can be decoded)"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = vesk::test::freshTempDir("headless-members");
        c.members["story.txt"] = story;
        const QString archive = PackStory(dir, c.members);
        const PlayResult r = Play(archive, QString::fromStdString((dir / "save").string()), "story.txt");
        EXPECT_EQ(r.status, c.status) << r.errors.toStdString();
        EXPECT_TRUE(r.out.contains("Last line.")) << "the story plays";
        EXPECT_EQ(LinesWith(r.errors, "Loading-error"), c.lines) << r.errors.toStdString();
    }
}

} // namespace
