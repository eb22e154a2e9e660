// Every file the player keeps, written again once its disk is full: the old file
// stays byte for byte, and the failure reaches the player and the error log.
// Each writer runs on a real full file system (a small tmpfs; skipped where it
// cannot be mounted) and with a file-size limit of 0, which fails writes the
// same way anywhere.
#include "player/rest/rest_support.h"

#include "player/save_data.h"
#include "script/runtime/ps_utils.h"
#include "services/common/ini_file.h"
#include "support/full_disk.h"
#include "support/ready_player.h"
#include "ui/save_screens.h"
#include "ui/veskwin.h"

#include "platform/message_box.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>

#include <iostream>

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
