// Every file the player keeps, written again once its disk is full: the old file
// stays byte for byte, and the failure reaches the player and the error log.
// Each writer runs on a real full file system (a small tmpfs; skipped where it
// cannot be mounted) and with a file-size limit of 0, which fails writes the
// same way anywhere. Then the same files standing in the save folder as links
// to files elsewhere, or as files that are not the game's, and a save whose
// picture cannot be written.
#include "player/rest/rest_support.h"

#include "player/save_data.h"
#include "script/runtime/values/ps_utils.h"
#include "services/common/ini_file.h"
#include "services/common/safe_file.h"
#include "services/sysutils/checksum.h"
#include "support/full_disk.h"
#include "support/ready_player.h"
#include "ui/save_screens.h"
#include "ui/veskwin.h"

#include "platform/message_box.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::ui;
using namespace vesk::ps;
using vesk::test::FullDisk;

namespace {

QStringList Snapshot(const QString& label)
{
    return {QStringLiteral("[Background]"), QStringLiteral("Paint=BG01.png"), QStringLiteral("[System]"),
            QStringLiteral("label=") + label};
}

// A window over the save folder whose questions and notices are recorded.
struct DiskWindow {
    TVeskWin w;
    QStringList messages;
    QStringList snapshot = Snapshot(QStringLiteral("FIRST"));

    explicit DiskWindow(const QString& folder)
    {
        w.Config.SaveDataFolder = folder;
        w.Config.GameTitle = QStringLiteral("Demo");
        w.SetPlayerControl(std::make_shared<test::ReadyPlayer>());
        w.SaveLoadDialog = [this](const QString& m, int, int) {
            messages << m;
            return platform::idYes;
        };
        w.InputQuery = [](const QString&, const QString&, const QString&) { return std::optional<QString>(QStringLiteral("memo")); };
        w.NormalSave = [this] { return snapshot; };
    }
    void Save(int n)
    {
        w.ListBoxItem2Click();
        for (int i = 1; i < w.GameDataBox->count(); ++i)
            if ((w.GameDataBox->item(i)->data(Qt::UserRole).toInt() & 0xFF) == n)
                w.SaveItemClick(w.GameDataBox->item(i));
    }
    QStringList Errors() const { return w.BackLogList.filter(QStringLiteral("<ERR>")); }
};

QStringList Matching(const QStringList& lines, const QString& prefix, const QString& part)
{
    QStringList out;
    for (const auto& l : lines)
        if (l.startsWith(prefix) && l.contains(part))
            out << l;
    return out;
}

// One writer: `run` writes the old files while there is room, calls fill(), writes
// again and checks what was reported; the table then compares `files`.
struct Writer {
    const char* name;
    QStringList files;
    std::function<void(const QString& folder, const std::function<void()>& fill)> run;
};

const std::vector<Writer>& Writers()
{
    static const std::vector<Writer> writers = {
        {"save slot and its picture",
         {QStringLiteral("03.vesk"), QStringLiteral("03.png")},
         [](const QString& folder, const std::function<void()>& fill) {
             PrepareSaveFolder(folder);
             DiskWindow d(folder);
             d.Save(3);
             ASSERT_TRUE(d.messages.isEmpty()) << d.messages.join(u'|').toStdString();
             fill();
             d.snapshot = Snapshot(QStringLiteral("SECOND"));
             d.Save(3);
             EXPECT_EQ(d.messages, (QStringList{QStringLiteral("セーブデータを上書きしてもよろしいですか？"),
                                                QStringLiteral("セーブできませんでした。")}));
             EXPECT_EQ(Matching(d.Errors(), QStringLiteral("<ERR>"), QStringLiteral("03.vesk")).size(), 1)
                 << d.w.BackLogList.join(u'\n').toStdString();
         }},
        {"settings.ini at shut-down",
         {QStringLiteral("settings.ini")},
         [](const QString& folder, const std::function<void()>& fill) {
             DiskWindow d(folder);
             d.w.move(10, 20);
             d.w.WriteSettings();
             ASSERT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("settings.ini"))));
             fill();
             d.w.move(30, 40);
             d.w.WriteSettings();
             EXPECT_EQ(Matching(d.Errors(), QStringLiteral("<ERR>"), QStringLiteral("settings.ini")).size(), 1)
                 << d.w.BackLogList.join(u'\n').toStdString();
         }},
        {"global data in settings.ini",
         {QStringLiteral("settings.ini")},
         [](const QString& folder, const std::function<void()>& fill) {
             test::RestFixture f;
             f.host->Globals = {{"__SEEN", btS32, 1}};
             const QString path = QDir(folder).filePath(QStringLiteral("settings.ini"));
             ASSERT_TRUE(f.game->LoadGlobalDataFile(path));
             ASSERT_TRUE(f.game->SaveGlobalDataFile(path));
             fill();
             f.host->Globals[0].value = 2;
             QString error;
             EXPECT_FALSE(f.game->SaveGlobalDataFile(path, &error));
             EXPECT_TRUE(error.contains(QStringLiteral("settings.ini"))) << error.toStdString();
         }},
        {"read traces",
         {QStringLiteral("traced.clair")},
         [](const QString& folder, const std::function<void()>& fill) {
             test::RestFixture f;
             f.play->SetSaveDataFolder(folder + u'/');
             f.game->TraceData().Add(QStringLiteral("L_1"));
             f.game->SaveTraces(false);
             fill();
             // Two labels on the full disk: the log names the file, the player is told once.
             for (const char* label : {"L_2", "L_3"}) {
                 f.game->TraceData().Add(QString::fromLatin1(label));
                 f.game->SaveTraces(false);
             }
             test::PumpUntil([] { return false; }, 100);
             EXPECT_EQ(Matching(f.view.Calls, QStringLiteral("log!:"), QStringLiteral("traced.clair")).size(), 1)
                 << f.view.Calls.join(u'\n').toStdString();
             EXPECT_EQ(f.view.Stage.filter(QStringLiteral("inform:") + player::SaveFolderNotice()).size(), 1)
                 << f.view.Stage.join(u'\n').toStdString();
         }},
        {"script cache",
         {},
         [](const QString& folder, const std::function<void()>& fill) {
             const QString base = QDir(folder).filePath(player::TPlayThread::CacheBaseName());
             {
                 test::RestFixture f;
                 f.play->SetSaveDataFolder(folder + u'/');
                 ASSERT_TRUE(f.Run());
                 ASSERT_TRUE(QFile::exists(base + QStringLiteral(".veskcheck")));
             }
             fill();
             // A longer story than the old cache's: letting the stale cache go frees less room than it needs.
             QStringList story;
             for (int i = 0; i < 3000; ++i)
                 story << QStringLiteral("Line %1 of a longer story.").arg(i);
             test::RestFixture f;
             f.play->SetScenario(story);
             f.play->SetSaveDataFolder(folder + u'/');
             ASSERT_TRUE(f.Run());
             test::PumpUntil([] { return false; }, 100);
             EXPECT_EQ(Matching(f.view.Calls, QStringLiteral("log!:"), QStringLiteral(".veskcode")).size(), 1)
                 << f.view.Calls.join(u'\n').toStdString();
             EXPECT_EQ(f.view.Stage.filter(QStringLiteral("inform:") + player::SaveFolderNotice()).size(), 1);
             // The stale cache was let go before the write; nothing half-written is left to be believed.
             for (const char* ext : {".veskcheck", ".version", ".veskcode", ".veskdata"})
                 EXPECT_FALSE(QFile::exists(base + QString::fromLatin1(ext))) << ext;
         }},
    };
    return writers;
}

} // namespace

TEST(FullDisk, EveryWriterKeepsTheOldFileAndReportsTheFailure)
{
    for (const auto kind : {FullDisk::Kind::Tmpfs, FullDisk::Kind::FileSizeLimit}) {
        for (const Writer& writer : Writers()) {
            const auto dir = test::freshTempDir("full-disk");
            FullDisk disk(dir / "save", kind);
            SCOPED_TRACE(std::string(disk.Name()) + ": " + writer.name);
            if (!disk.Usable()) {
                std::cerr << "[ skipped  ] " << disk.Name() << ": " << disk.Why() << '\n';
                continue;
            }
            const QString folder = disk.Folder();
            QList<QByteArray> before;
            writer.run(folder, [&] {
                for (const auto& f : writer.files)
                    before << test::FileBytes(QDir(folder).filePath(f));
                disk.Fill();
            });
            disk.Release();
            for (qsizetype i = 0; i < writer.files.size() && i < before.size(); ++i) {
                EXPECT_EQ(test::FileBytes(QDir(folder).filePath(writer.files[i])), before[i]) << writer.files[i].toStdString();
                EXPECT_NE(before[i], QByteArray("<missing>")) << writer.files[i].toStdString();
            }
            // No temporary file is left behind.
            EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.??????")}, QDir::Files).filter(QRegularExpression(QStringLiteral("\\.[A-Za-z0-9]{6}$"))).isEmpty());
        }
    }
    if (!FullDisk(test::freshTempDir("full-disk-probe") / "save", FullDisk::Kind::Tmpfs).Usable())
        GTEST_SKIP() << "no tmpfs could be mounted: the writers ran with a file-size limit only";
}

// A save folder that cannot be written at start (read-only, or not a folder that
// can exist) is told once at start; a folder that vanishes while the story plays
// is told once at the first write that fails.
TEST(FullDisk, UnusableSaveFolderIsToldOnce)
{
    const auto dir = test::freshTempDir("unusable-folder");
    {
        FullDisk ro(dir / "ro", FullDisk::Kind::Tmpfs);
        QFile(QString::fromStdString((dir / "file").string())).open(QIODevice::WriteOnly);
        struct Case {
            const char* name;
            QString folder;
            bool usable;
        } cases[] = {
            {"read-only mount", ro.Folder(), ro.Usable() && ro.MakeReadOnly()},
            {"below a plain file", QString::fromStdString((dir / "file" / "save").string()), true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (!c.usable) {
                std::cerr << "[ skipped  ] " << c.name << ": " << ro.Why() << '\n';
                continue;
            }
            const QStringList notices = PrepareSaveFolder(c.folder);
            ASSERT_EQ(notices.size(), 1) << notices.join(u'|').toStdString();
            EXPECT_TRUE(notices[0].startsWith(player::SaveFolderNotice())) << notices[0].toStdString();
        }
    }

    const QString folder = QString::fromStdString((dir / "gone").string());
    QDir().mkpath(folder);
    test::RestFixture f;
    f.play->SetSaveDataFolder(folder + u'/');
    f.game->TraceData().Add(QStringLiteral("L_1"));
    f.game->SaveTraces(false);
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/traced.clair")));
    QDir(folder).removeRecursively();
    for (const char* label : {"L_2", "L_3", "L_4"}) {
        f.game->TraceData().Add(QString::fromLatin1(label));
        f.game->SaveTraces(false);
    }
    test::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(f.view.Stage.filter(QStringLiteral("inform:") + player::SaveFolderNotice()).size(), 1)
        << f.view.Stage.join(u'\n').toStdString();
    EXPECT_EQ(Matching(f.view.Calls, QStringLiteral("log!:"), QStringLiteral("traced.clair")).size(), 1);
}

namespace {

// A file the player keeps elsewhere, which a save folder may point at.
const QByteArray kOutside("The player's own notes, kept outside the save folder.\n");

// A settings.ini of the game with global data, whose check value matches.
QByteArray OwnSettings()
{
    TMemIniFile ini;
    ini.SetStrings({QStringLiteral("[GlobalVars]"), QStringLiteral("__SEEN=5")});
    ini.WriteInteger(QStringLiteral("Integrity"), QStringLiteral("check0"), static_cast<int32_t>(CalcCheckSum(ini)));
    return ini.SaveToMemory();
}

struct LinkCase {
    const char* name;
    QString file;      // in the save folder
    QByteArray target; // what the file it names holds
    std::function<void(const QString& folder)> write;
};

const std::vector<LinkCase>& LinkCases()
{
    static const std::vector<LinkCase> cases = {
        {"read traces", QStringLiteral("traced.clair"), kOutside,
         [](const QString& folder) {
             test::RestFixture f;
             f.play->SetSaveDataFolder(folder + u'/');
             f.game->LoadTraces();
             f.game->TraceData().Add(QStringLiteral("L_1"));
             f.game->SaveTraces(false);
         }},
        {"settings.ini at shut-down", QStringLiteral("settings.ini"), kOutside,
         [](const QString& folder) { DiskWindow(folder).w.WriteSettings(); }},
        {"global data in settings.ini", QStringLiteral("settings.ini"), OwnSettings(),
         [](const QString& folder) {
             test::RestFixture f;
             f.host->Globals = {{"__SEEN", btS32, 0}};
             const QString path = QDir(folder).filePath(QStringLiteral("settings.ini"));
             ASSERT_TRUE(f.game->LoadGlobalDataFile(path));
             f.host->Globals[0].value = 6;
             ASSERT_TRUE(f.game->SaveGlobalDataFile(path));
         }},
        {"save slot", QStringLiteral("03.vesk"), kOutside,
         [](const QString& folder) {
             PrepareSaveFolder(folder);
             DiskWindow d(folder);
             d.Save(3);
             EXPECT_TRUE(d.messages.filter(QStringLiteral("セーブできませんでした。")).isEmpty());
         }},
        {"save slot picture", QStringLiteral("03.png"), kOutside,
         [](const QString& folder) {
             PrepareSaveFolder(folder);
             DiskWindow(folder).Save(3);
         }},
    };
    return cases;
}

} // namespace

// A save folder received from elsewhere, whose files are links to files outside
// it: the game writes its data into the save folder and never through a link,
// so the file outside stays byte for byte.
TEST(SaveFolderLinks, NoWriteGoesThroughALinkOutOfTheSaveFolder)
{
    for (const LinkCase& c : LinkCases()) {
        SCOPED_TRACE(c.name);
        const auto dir = test::freshTempDir("save-folder-links");
        const QString folder = QString::fromStdString((dir / "save").string());
        QDir().mkpath(folder);
        const auto outside = dir / "elsewhere.txt";
        {
            QFile f(QString::fromStdString(outside.string()));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.target);
        }
        const QString path = QDir(folder).filePath(c.file);
        std::filesystem::create_symlink(outside, path.toStdString());
        c.write(folder);
        EXPECT_EQ(test::FileBytes(QString::fromStdString(outside.string())), c.target);
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << "the game's own file takes the link's place";
        EXPECT_TRUE(QFileInfo(path).isFile());
    }
}

// A file in the place of a trace or a slot that does not read as the game's is
// not written over: it is kept aside whole, and the game's file takes its place.
TEST(SaveFolderLinks, AFileThatIsNotTheGamesIsKeptAside)
{
    for (const LinkCase& c : LinkCases()) {
        if (c.file != QStringLiteral("traced.clair") && c.file != QStringLiteral("03.vesk"))
            continue;
        SCOPED_TRACE(c.name);
        const QString folder = QString::fromStdString((test::freshTempDir("save-folder-foreign") / "save").string());
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(c.file);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kOutside);
        }
        c.write(folder);
        EXPECT_EQ(test::FileBytes(path + QStringLiteral(".unreadable")), kOutside);
        EXPECT_NE(test::FileBytes(path), kOutside);
    }
}

// A save whose picture cannot be written, or whose write is cut short (a crash),
// leaves the slot and its picture as they were: never a slot beside the picture
// of another save. The player is told that the save failed.
TEST(SaveSlotPicture, AFailedPictureWriteLeavesTheOldSlotAndPicture)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "cannot be written");
        const QString folder = QString::fromStdString((test::freshTempDir("save-slot-picture") / "save").string());
        PrepareSaveFolder(folder);
        const QString slot = QDir(folder).filePath(QStringLiteral("03.vesk"));
        const QString picture = QDir(folder).filePath(QStringLiteral("03.png"));
        DiskWindow d(folder);
        if (!cut) {
            QDir().mkpath(picture); // the picture's place is taken by a folder
        } else {
            d.Save(3);
            SetAtomicWriteHookForTesting([picture](const QString& path) {
                if (path == picture)
                    throw std::runtime_error("the program ends here");
            });
        }
        const QByteArray slotBefore = test::FileBytes(slot);
        const QByteArray pictureBefore = cut ? test::FileBytes(picture) : QByteArray();
        d.snapshot = Snapshot(QStringLiteral("SECOND"));
        try {
            d.Save(3);
        } catch (const std::runtime_error&) {
            // the crash the hook stands for
        }
        SetAtomicWriteHookForTesting({});
        EXPECT_EQ(test::FileBytes(slot), slotBefore);
        if (cut)
            EXPECT_EQ(test::FileBytes(picture), pictureBefore);
        else {
            EXPECT_EQ(d.messages.filter(QStringLiteral("セーブできませんでした。")).size(), 1)
                << d.messages.join(u'|').toStdString();
        }
    }
}
