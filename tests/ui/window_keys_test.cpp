// The keyboard over the drawer and the screens: the topmost open layer takes
// the keys (cursor keys move, Enter chooses, Esc closes), the story beneath
// none of them, and a game is saved and loaded with the keyboard alone.
#include "ui/env_panel.h"
#include "ui/gallery.h"
#include "ui/veskwin.h"

#include "services/common/ini_file.h"
#include "support/ready_player.h"
#include "support/test_support.h"
#include "support/window_archive.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGraphicsProxyWidget>
#include <QListWidget>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace vesk;
using namespace vesk::ui;

namespace {

struct KeysPlayer : test::ReadyPlayer {
    QStringList calls;
    void GoNext() override { calls << QStringLiteral("next"); }
    void AllEcho() override { calls << QStringLiteral("all"); }
    void SkipAbort() override { calls << QStringLiteral("abort"); }
    void GoSkip() override { calls << QStringLiteral("skip"); }
};

// A shown window over a save folder with its 32 slots, waiting on a line.
struct KeysGame {
    TVeskWin w;
    std::shared_ptr<KeysPlayer> p = std::make_shared<KeysPlayer>();
    QString folder;
    QStringList answers;     // menu answers
    int quitQuestions = 0;   // the quit question was asked
    std::map<QString, double> volumes{{"BGM", 0.5}, {"VOICE", 1.0}, {"SE", 1.0}};
    std::map<QString, bool> mutes;
    QStringList loaded;      // the snapshot a load handed over
    QStringList messages;    // questions and notices of the slots

    explicit KeysGame(const char* name) : folder(QString::fromStdString(test::freshTempDir(name).string()))
    {
        w.Config.SaveDataFolder = folder;
        test::GiveItsArchive(w);
        PrepareSaveFolder(folder);
        w.SetPlayerControl(p);
        w.OnMenuAnswer = [this](const QString& v) { answers << v; };
        w.AskQuit = [this] {
            ++quitQuestions;
            return false;
        };
        w.SetSoundVolume = [this](const QString& k, double v) { volumes[k] = v; };
        w.SetSoundMute = [this](const QString& k, bool m) { mutes[k] = m; };
        w.SoundVolume = [this](const QString& k) { return volumes[k]; };
        w.SoundMute = [this](const QString& k) { return mutes[k]; };
        w.NormalSave = [] { return QStringList{QStringLiteral("[System]"), QStringLiteral("label=HARBOUR")}; };
        w.NormalLoad = [this](const QStringList& snapshot) {
            loaded = snapshot;
            return true;
        };
        w.SetTextWindowLock(0);
        w.SetTextWindowVisible(true);
        w.SetMessageLabelText(QStringLiteral("港町に、冷たい潮風が吹いていた。"));
        // The slots' questions and notices answer No and OK here (none is expected).
        w.SaveLoadDialog = [this](const QString& text, int, int) {
            messages << text;
            return 0;
        };
        w.show();
        Activate();
    }
    // The keys' shortcuts want the window active and its focus, as a desktop
    // gives them back once a dialog is gone.
    void Activate()
    {
        w.activateWindow();
        QApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == &w; }, 2000));
    }
    void Keys(std::initializer_list<int> keys)
    {
        for (int k : keys) {
            QTest::keyClick(&w, Qt::Key(k));
            QApplication::processEvents();
        }
    }
    void ShowChoices()
    {
        w.ShowMenu({player::TMenuButton{QStringLiteral("灯台へ"), QStringLiteral("1"), 175, 100, 450, 45},
                    player::TMenuButton{QStringLiteral("港へ"), QStringLiteral("2"), 175, 160, 450, 45}});
    }
    bool Shows(const QWidget* list) const { return w.Panel2->isVisible() && list->graphicsProxyWidget()->isVisible(); }
};

} // namespace

// Down, Down, Enter with the drawer open go to the drawer: its second entry
// opens the save screen, and the menu the player cannot see stays unanswered.
TEST(UiWindowKeys, TheDrawerTakesTheKeysAndTheMenuBeneathWaits)
{
    KeysGame g("keys_drawer");
    g.ShowChoices();
    g.Keys({Qt::Key_F1});
    ASSERT_TRUE(g.w.DrawerShown());
    g.Keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    EXPECT_TRUE(g.answers.isEmpty());
    EXPECT_TRUE(g.Shows(g.w.GameDataBox)) << "the drawer's second entry is the save screen";
    // Esc closes the screen with the drawer, and asks nothing.
    g.Keys({Qt::Key_Escape});
    EXPECT_FALSE(g.w.Panel1->isVisible());
    EXPECT_FALSE(g.w.Panel2->isVisible());
    EXPECT_EQ(g.quitQuestions, 0);
    g.w.FloatAnimation1.Stop();
    // The drawer again, left by Esc: then the keys are the menu's.
    g.Keys({Qt::Key_F1, Qt::Key_Up, Qt::Key_Escape});
    g.w.FloatAnimation1.Stop();
    EXPECT_FALSE(g.w.Panel1->isVisible());
    EXPECT_TRUE(g.answers.isEmpty());
    g.Keys({Qt::Key_Down, Qt::Key_Return});
    EXPECT_EQ(g.answers, QStringList{QStringLiteral("2")});
    // With nothing open Esc is the quit key, as before.
    g.Keys({Qt::Key_Escape});
    EXPECT_EQ(g.quitQuestions, 1);
}

// No key under a screen reaches the story: the line is not passed, the window
// not hidden, skipping not started; Esc closes the screen without the quit question.
TEST(UiWindowKeys, KeysUnderAScreenNeverReachTheStory)
{
    KeysGame g("keys_screens");
    g.w.BackLogList << QStringLiteral("ハル\t灯台の灯が消えている。") << QStringLiteral("港町に、冷たい潮風が吹いていた。");
    const struct {
        const char* name;
        std::function<void()> open;
    } screens[] = {{"load screen", [&g] { g.w.ImageLOADClick(); }},
                   {"save screen", [&g] { g.w.ImageSAVEClick(); }},
                   {"text log", [&g] { g.Keys({Qt::Key_PageUp}); }},
                   {"settings", [&g] { g.w.BtnPreferencesClick(); }},
                   {"items", [&g] { g.w.ListBoxItem5Click(); }},
                   {"drawer", [&g] { g.Keys({Qt::Key_F1}); }}};
    for (const auto& s : screens) {
        SCOPED_TRACE(s.name);
        s.open();
        ASSERT_TRUE(g.w.Panel1->isVisible() || g.w.Panel2->isVisible());
        g.Keys({Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Up, Qt::Key_Down});
        QTest::keyClick(&g.w, Qt::Key_S, Qt::ControlModifier); // auto-skip
        QTest::keyClick(&g.w, Qt::Key_F6);                     // the view mode
        EXPECT_TRUE(g.p->calls.isEmpty()) << g.p->calls.join(u' ').toStdString();
        EXPECT_TRUE(g.w.TextWindowVisible());
        EXPECT_FALSE(g.w.NovelViewActive());
        g.Keys({Qt::Key_Escape});
        EXPECT_FALSE(g.w.Panel1->isVisible());
        EXPECT_FALSE(g.w.Panel2->isVisible());
        EXPECT_EQ(g.quitQuestions, 0);
        g.w.FloatAnimation1.Stop();
    }
    // The story has its keys back.
    g.Keys({Qt::Key_Return});
    EXPECT_EQ(g.p->calls, QStringList{QStringLiteral("next")});
}

// The whole round from the keyboard: the drawer's "セーブ" into the first slot
// (the memo confirmed with Enter), then its "ロード" from that slot.
TEST(UiWindowKeys, SaveAndLoadWithTheKeyboardAlone)
{
    KeysGame g("keys_save_load");
    g.Keys({Qt::Key_F1, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    ASSERT_TRUE(g.Shows(g.w.GameDataBox));
    g.Keys({Qt::Key_Down});
    // The memo window that Enter opens takes Enter as its OK (and is closed
    // when it does not, so that the test ends).
    QTimer::singleShot(0, [] {
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000))
            return;
        QWidget* dlg = QApplication::activeModalWidget();
        QTest::keyClick(dlg->focusWidget() ? dlg->focusWidget() : dlg, Qt::Key_Return);
        if (QApplication::activeModalWidget() == dlg)
            dlg->close();
    });
    g.Keys({Qt::Key_Return});
    const TMemIniFile slot(QDir(g.folder).filePath(QStringLiteral("01.vesk")));
    EXPECT_EQ(slot.ReadString(QStringLiteral("System"), QStringLiteral("label"), QString()), QStringLiteral("HARBOUR"));
    EXPECT_TRUE(slot.SectionExists(QStringLiteral("SaveData")));
    EXPECT_FALSE(slot.SectionExists(QStringLiteral("NULL")));
    EXPECT_FALSE(g.w.Panel2->isVisible()) << "the save closes the screen";
    g.w.FloatAnimation1.Stop();
    g.Activate(); // again, once the memo window is gone
    // F1's command itself: offscreen, the focus a closed dialog leaves behind
    // does not always reach the shortcut map in time for the next key.
    g.w.Action(QStringLiteral("SH_MENUOPEN"))->trigger();

    g.Keys({Qt::Key_Down, Qt::Key_Return});
    ASSERT_TRUE(g.Shows(g.w.GameDataBox))
        << "drawer " << g.w.Panel1->isVisible() << " entry " << g.w.DrawerIndex() << " active "
        << g.w.isActiveWindow() << " calls " << g.p->calls.join(u' ').toStdString();
    g.Keys({Qt::Key_End, Qt::Key_Home, Qt::Key_Return});
    EXPECT_TRUE(g.loaded.contains(QStringLiteral("label=HARBOUR"))) << g.loaded.join(u' ').toStdString();
    EXPECT_FALSE(g.w.Panel2->isVisible());
    EXPECT_TRUE(g.p->calls.isEmpty());
    EXPECT_TRUE(g.messages.isEmpty()) << g.messages.join(u' ').toStdString();
}

// The settings panel from the keyboard: a frame marks the control the keys
// are on, Left and Right move its bar, Enter flips its switch.
TEST(UiWindowKeys, TheSettingsPanelIsPlayedWithTheKeys)
{
    KeysGame g("keys_settings");
    g.w.BtnPreferencesClick();
    TEnvPanel& e = *g.w.EnvPanel;
    EXPECT_FALSE(e.KeyMarker()->isVisible());
    g.Keys({Qt::Key_Down});
    ASSERT_EQ(e.KeyCurrent(), e.TrackBGM);
    const QRect bar(e.TrackBGM->mapTo(&e, QPoint(0, 0)), e.TrackBGM->size());
    EXPECT_TRUE(e.KeyMarker()->isVisible());
    EXPECT_TRUE(e.KeyMarker()->geometry().contains(bar));
    const double before = g.volumes["BGM"];
    g.Keys({Qt::Key_Right});
    EXPECT_GT(g.volumes["BGM"], before);
    g.Keys({Qt::Key_Left, Qt::Key_Left});
    EXPECT_LT(g.volumes["BGM"], before);
    g.Keys({Qt::Key_Down, Qt::Key_Return});
    EXPECT_EQ(e.KeyCurrent(), e.MuteBGM);
    EXPECT_TRUE(g.mutes["BGM"]);
    g.Keys({Qt::Key_Up, Qt::Key_Up});
    EXPECT_EQ(e.KeyCurrent(), e.SwitchFrameRateControl) << "Up from the first control wraps to the last";
    g.Keys({Qt::Key_Escape});
    EXPECT_FALSE(g.w.Panel2->isVisible());
    EXPECT_TRUE(g.p->calls.isEmpty());
}

// The text log scrolls under the cursor keys.
TEST(UiWindowKeys, TheTextLogScrollsWithTheKeys)
{
    KeysGame g("keys_text_log");
    for (int i = 0; i < 60; ++i)
        g.w.BackLogList << QStringLiteral("行 %1").arg(i);
    g.Keys({Qt::Key_PageUp});
    ASSERT_TRUE(g.Shows(g.w.GameTextLog));
    QScrollBar* bar = g.w.GameTextLog->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()); // the newest lines show
    g.Keys({Qt::Key_Up, Qt::Key_Up});
    EXPECT_LT(bar->value(), bar->maximum());
    g.Keys({Qt::Key_Home});
    EXPECT_EQ(bar->value(), 0);
    g.Keys({Qt::Key_PageDown});
    EXPECT_FALSE(g.w.Panel2->isVisible());
    EXPECT_TRUE(g.p->calls.isEmpty());
}

// Over the gallery Enter passes no line and Esc goes to the gallery, not to the quit question.
TEST(UiWindowKeys, TheGalleryHoldsTheKeys)
{
    KeysGame g("keys_gallery");
    player::TGalleryData data;
    data.Items.push_back({true, "a.png", "A", {}, 0, false});
    g.w.ShowGallery(std::move(data));
    ASSERT_TRUE(g.w.GalleryShown());
    g.Keys({Qt::Key_Return, Qt::Key_Space});
    EXPECT_TRUE(g.p->calls.isEmpty());
    g.Keys({Qt::Key_Escape});
    EXPECT_EQ(g.quitQuestions, 0);
    g.w.FrameGallery1->FloatAnimation1.Stop();
    EXPECT_FALSE(g.w.GalleryShown());
}
