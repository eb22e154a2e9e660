// The save and load screens over a folder of slot files: the list, a save and
// its files, the integrity test before a load, and the global-data save.
#include "support/ready_player.h"
#include "ui/save_screens.h"
#include "ui/veskwin.h"

#include "platform/message_box.h"
#include "services/common/ini_file.h"
#include "services/sysutils/checksum.h"
#include "services/sysutils/xutils.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QImageReader>
#include <QListWidget>

#include <gtest/gtest.h>

#include <optional>

using namespace vesk;
using namespace vesk::ui;

namespace {

const QStringList kSnapshot = {
    QStringLiteral("[Background]"), QStringLiteral("Paint=BG01.png"), QString(),
    QStringLiteral("[Vars]"),       QStringLiteral("flag=3"),         QString(),
    QStringLiteral("[System]"),     QStringLiteral("label=CHAPTER2"), QString(),
};

// A window over a save folder with a fake player; every question and notice is
// recorded and answered with `answer`.
struct Screens {
    TVeskWin w;
    QString folder;
    QStringList messages;
    int answer = platform::idYes;
    std::optional<QString> memo = QStringLiteral("図書室の前"); // nullopt: the memo window is closed
    std::vector<QStringList> loads;

    explicit Screens(const char* name)
        : folder(QString::fromStdString(test::freshTempDir(name).string()))
    {
        PrepareSaveFolder(folder);
        w.Config.SaveDataFolder = folder;
        w.Config.GameTitle = QStringLiteral("Demo");
        w.SetPlayerControl(std::make_shared<test::ReadyPlayer>());
        w.SaveLoadDialog = [this](const QString& m, int, int) {
            messages << m;
            return answer;
        };
        w.InputQuery = [this](const QString&, const QString&, const QString&) { return memo; };
        w.NormalSave = [] { return kSnapshot; };
        w.NormalLoad = [this](const QStringList& lines) {
            loads.push_back(lines);
            return true;
        };
    }
    QString Path(const QString& name) const { return QDir(folder).filePath(name); }
    // The list entry of slot n (row 0 is the heading).
    QListWidgetItem* Entry(int n) const
    {
        for (int i = 1; i < w.GameDataBox->count(); ++i)
            if ((w.GameDataBox->item(i)->data(Qt::UserRole).toInt() & 0xFF) == n)
                return w.GameDataBox->item(i);
        return nullptr;
    }
    void Save(int n)
    {
        w.ListBoxItem2Click();
        w.SaveItemClick(Entry(n));
    }
    void Load(int n)
    {
        w.ListBoxItem1Click();
        w.LoadItemClick(Entry(n));
    }
    void EditValue(int n, const QString& section, const QString& key, const QString& value) const
    {
        TMemIniFile ini(Path(SlotFileName(n)));
        ini.WriteString(section, key, value);
        ASSERT_TRUE(ini.UpdateFile());
    }
};

} // namespace

TEST(UiSaveScreens, ListShowsEverySlotState)
{
    Screens s("save_list");
    s.w.ListBoxItem1Click();
    // A fresh folder: the heading and 32 empty slots.
    ASSERT_EQ(s.w.GameDataBox->count(), 33);
    EXPECT_EQ(s.w.GameDataBox->item(0)->text(), QStringLiteral("セーブデータ一覧"));
    EXPECT_EQ(s.w.GameDataBox->item(0)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(s.w.GameDataBox->item(32)->text(), QStringLiteral("NO DATA\n1900/00/00 00:00:00"));
    EXPECT_EQ(s.w.GameDataBox->item(32)->data(Qt::UserRole).toInt(), 32);

    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    ASSERT_TRUE(WriteSlot(s.folder, 2, kSnapshot, QStringLiteral("memo A"), QImage(), when, nullptr));
    ASSERT_TRUE(WriteSlot(s.folder, 3, kSnapshot, QString(), QImage(), when, nullptr));
    QFile(s.Path(QStringLiteral("04.vesk"))).open(QIODevice::WriteOnly); // damaged: empty
    {
        QFile f(s.Path(QStringLiteral("05.vesk")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[NULL]\nNULL=VeskXDebug\n");
    }
    QFile::remove(s.Path(QStringLiteral("06.vesk")));
    // A hand-edited picture name never reaches outside the save folder.
    s.EditValue(3, QStringLiteral("SaveData"), QStringLiteral("ScreenImage"), QStringLiteral("../../03.png"));

    struct Case {
        int slot;
        bool filled;
        const char* text;
        QString image;
    };
    const Case cases[] = {
        {1, false, "NO DATA\n1900/00/00 00:00:00", {}},
        {2, true, "memo A\n2026/03/04 05:06:07", s.Path(QStringLiteral("02.png"))},
        {3, true, "(MEMO EMPTY)\n2026/03/04 05:06:07", s.Path(QStringLiteral("03.png"))},
        {4, true, "(MEMO EMPTY)\n1899/12/30 00:00:00", {}},
        {5, true, "(MEMO EMPTY)\n1899/12/30 00:00:00", {}},
    };
    const auto entries = ReadSlotEntries(s.folder);
    ASSERT_EQ(entries.size(), 31u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const TSlotEntry& e = entries[c.slot - 1];
        EXPECT_EQ(e.Slot, c.slot);
        EXPECT_EQ(e.Filled, c.filled);
        EXPECT_EQ(e.Title + u'\n' + e.Subtitle, QString::fromUtf8(c.text));
        EXPECT_EQ(e.Tag, c.slot + (c.filled ? kSlotFilled : 0));
        EXPECT_EQ(e.ImageFile, c.image);
    }
    EXPECT_EQ(entries[5].Slot, 7); // slot 6 has no file and no entry

    // The drawer's "ロード" opens the list; the sync code's load panel too.
    auto* drawerLoad = dynamic_cast<TStageButton*>(s.w.FindComponent(QStringLiteral("ListBoxItem1")));
    ASSERT_NE(drawerLoad, nullptr);
    drawerLoad->OnClick();
    EXPECT_TRUE(s.w.GameDataBox->graphicsProxyWidget()->isVisible());
    EXPECT_EQ(s.w.GameDataBox->count(), 32);
    s.w.Panel1Click();
    EXPECT_FALSE(s.w.GameDataBox->graphicsProxyWidget()->isVisible());
    s.w.ShowLoadPanel();
    EXPECT_TRUE(s.w.Panel1->isVisible());
    EXPECT_TRUE(s.w.GameDataBox->graphicsProxyWidget()->isVisible());
    EXPECT_EQ(s.Entry(2)->text(), QStringLiteral("memo A\n2026/03/04 05:06:07"));
    EXPECT_EQ(s.Entry(6), nullptr);
    // A thumbnail that is missing gives the placeholder, not an empty icon.
    EXPECT_FALSE(LoadSlotThumbnail(s.Path(QStringLiteral("missing.png"))).isNull());
}

TEST(UiSaveScreens, SaveThenLoadRoundTrip)
{
    Screens s("save_roundtrip");
    s.w.show();
    s.w.SetBackground([] {
        QImage img(800, 600, QImage::Format_RGB32);
        img.fill(Qt::red);
        return img;
    }());
    int globalSaves = 0;
    s.w.SavingGlobalProc = [&globalSaves] { ++globalSaves; };
    s.w.ImageSAVEClick();
    EXPECT_EQ(globalSaves, 1);
    EXPECT_TRUE(s.w.Panel2->isVisible());
    EXPECT_TRUE(s.w.GameDataBox->graphicsProxyWidget()->isVisible());
    s.w.SaveItemClick(s.Entry(5));
    EXPECT_TRUE(s.messages.isEmpty()); // an empty slot is not asked about
    EXPECT_FALSE(s.w.Panel2->isVisible());

    const TMemIniFile ini(s.Path(QStringLiteral("05.vesk")));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("Background"), QStringLiteral("Vars"),
                                               QStringLiteral("System"), QStringLiteral("SaveData"),
                                               QStringLiteral("Integrity")}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("SaveData"), QStringLiteral("ScreenImage"), {}), QStringLiteral("05.png"));
    const QString memo = ini.ReadString(QStringLiteral("SaveData"), QStringLiteral("Memo"), {});
    EXPECT_TRUE(memo.startsWith(QStringLiteral("mime://")));
    EXPECT_EQ(MimeDec(memo), *s.memo);
    EXPECT_TRUE(ini.ReadDateTime(QStringLiteral("SaveData"), QStringLiteral("DateTime"), {}).isValid());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Integrity"), QStringLiteral("check"), 0),
              static_cast<int32_t>(CalcCheckSum(ini)));
    QImageReader thumb(s.Path(QStringLiteral("05.png")));
    EXPECT_EQ(thumb.format(), "png");
    const QImage picture = thumb.read();
    EXPECT_EQ(picture.size(), QSize(100, 75));
    EXPECT_EQ(QColor(picture.pixel(50, 50)), QColor(Qt::red)); // the game screen, scaled down

    // Overwriting asks; No changes nothing, an empty memo shows "(MEMO EMPTY)".
    s.answer = platform::idNo;
    s.memo = QString();
    s.Save(5);
    EXPECT_EQ(s.messages, QStringList{QStringLiteral("セーブデータを上書きしてもよろしいですか？")});
    EXPECT_EQ(MimeDec(TMemIniFile(s.Path(QStringLiteral("05.vesk"))).ReadString(QStringLiteral("SaveData"), QStringLiteral("Memo"), {})),
              QStringLiteral("図書室の前"));
    s.answer = platform::idYes;
    s.Save(5);
    s.w.ListBoxItem1Click();
    EXPECT_TRUE(s.Entry(5)->text().startsWith(QStringLiteral("(MEMO EMPTY)\n")));
    // Closing the memo window cancels the save: the empty slot stays empty.
    s.memo = std::nullopt;
    s.Save(6);
    EXPECT_TRUE(s.w.Panel2->isVisible()); // the list stays open for another try
    s.w.ListBoxItem1Click();
    EXPECT_TRUE(s.Entry(6)->text().startsWith(QStringLiteral("NO DATA\n")));

    // Loading hands the player the snapshot without the slot's own sections.
    s.messages.clear();
    s.Load(5);
    EXPECT_TRUE(s.messages.isEmpty());
    ASSERT_EQ(s.loads.size(), 1u);
    TMemIniFile loaded;
    loaded.SetStrings(s.loads[0]);
    EXPECT_EQ(loaded.ReadSections(),
              (QStringList{QStringLiteral("Background"), QStringLiteral("Vars"), QStringLiteral("System")}));
    EXPECT_EQ(loaded.ReadString(QStringLiteral("System"), QStringLiteral("label"), {}), QStringLiteral("CHAPTER2"));
    EXPECT_FALSE(s.w.Panel2->isVisible());
}

TEST(UiSaveScreens, DamagedSlotsAreNotLoadedBlindly)
{
    Screens s("save_damaged");
    ASSERT_TRUE(WriteSlot(s.folder, 1, kSnapshot, QStringLiteral("m"), QImage(), QDateTime::currentDateTime(), nullptr));
    ASSERT_TRUE(WriteSlot(s.folder, 2, kSnapshot, QStringLiteral("m"), QImage(), QDateTime::currentDateTime(), nullptr));
    {
        QFile f(s.Path(QStringLiteral("03.vesk")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xff\xfe garbage");
    }
    s.EditValue(1, QStringLiteral("Vars"), QStringLiteral("flag"), QStringLiteral("99"));
    s.EditValue(2, QStringLiteral("SaveData"), QStringLiteral("Memo"), QStringLiteral("hand-written"));
    const QString damaged = QStringLiteral("セーブデータが壊れているようですが、ロードしますか？");

    // A changed snapshot value asks; No leaves the game alone, Yes loads.
    s.answer = platform::idNo;
    s.Load(1);
    EXPECT_EQ(s.messages, QStringList{damaged});
    EXPECT_TRUE(s.loads.empty());
    EXPECT_TRUE(s.w.Panel2->isVisible());
    s.answer = platform::idYes;
    s.Load(1);
    ASSERT_EQ(s.loads.size(), 1u);

    // Changing only [SaveData] does not count as damage.
    s.messages.clear();
    s.Load(2);
    EXPECT_TRUE(s.messages.isEmpty());
    EXPECT_EQ(s.loads.size(), 2u);

    // No snapshot at all, and an empty slot, are refused whatever the answer.
    s.Load(3);
    s.Load(4);
    EXPECT_EQ(s.messages, (QStringList{QStringLiteral("セーブデータが壊れているため、ロードできません。"),
                                       QStringLiteral("空のセーブデータはロードできません。")}));
    EXPECT_EQ(s.loads.size(), 2u);
}

TEST(UiSaveScreens, FailedSaveIsReportedAndKeepsTheList)
{
    Screens s("save_fail");
    // A folder where the slot file should be: the rename over it fails.
    ASSERT_TRUE(QFile::remove(s.Path(QStringLiteral("07.vesk"))));
    ASSERT_TRUE(QDir(s.folder).mkdir(QStringLiteral("07.vesk")));
    s.Save(7);
    EXPECT_EQ(s.messages.back(), QStringLiteral("セーブできませんでした。"));
    EXPECT_TRUE(s.w.Panel2->isVisible());
    EXPECT_FALSE(QFileInfo::exists(s.Path(QStringLiteral("07.png"))));
}
