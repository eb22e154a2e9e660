// The settings panel, the font dialog, the small windows and the debug window
// of the main window, and the window's state around the first line and the
// return to the title.
#include "ui/debug_window.h"
#include "ui/dialogs.h"
#include "ui/env_panel.h"
#include "ui/fonts.h"
#include "ui/application.h"
#include "ui/veskwin.h"

#include "player/ps_script_host.h"
#include "services/common/ini_file.h"
#include "services/common/process_flags.h"
#include "support/ready_player.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

using namespace vesk;
using namespace vesk::ui;

namespace {

// Stands in for the player and keeps the last value each setter was given. The two speeds start at
// -1, so a control that never reached the player cannot pass for one that set a real speed such as
// 0.02.
struct FakePlayer : test::ReadyPlayer {
    double speed = -1, skip = -1;
    bool ignoreLimit = false;
    void SetDrawTextSpeed(double v) override { speed = v; }
    void SetAutoSkipSpeed(double v) override { skip = v; }
    void SetIgnoreAutoSkipLimit(bool v) override { ignoreLimit = v; }
};

// A window with a fake player, a save folder and a recording sound manager.
struct Game {
    // The window under test. The sound callbacks set in the constructor capture `this`, so a Game
    // has to stay where it was built; the tests hold it as a local and pass it around by pointer.
    TVeskWin w;
    std::shared_ptr<FakePlayer> p = std::make_shared<FakePlayer>();
    QString folder;
    // BGM starts at half volume so that the settings panel has something other than full volume to
    // show when it opens: 0.5 is about -3.01 on the track scale.
    std::map<QString, double> volumes{{"BGM", 0.5}, {"VOICE", 1.0}, {"SE", 1.0}};
    // Starts empty. Reading a missing key through operator[] adds it as false, so a sound nobody
    // has muted reads as not muted.
    std::map<QString, bool> mutes;
    bool voiceTiming = false;
    // Both modes are globals shared by the tests in this process. They are read here, before the
    // constructor body runs, and the destructor puts them back.
    uint8_t savedMode = GraphicsMode, savedDetected = DetectedGraphicsMode;

    explicit Game(const char* name) : folder(QString::fromStdString(test::freshTempDir(name).string()))
    {
        // A fresh folder for each test keeps settings.ini and screenshots of one test out of
        // another, and lets a test check that a file does not exist yet.
        w.Config.SaveDataFolder = folder;
        w.SetSoundVolume = [this](const QString& k, double v) { volumes[k] = v; };
        w.SetSoundMute = [this](const QString& k, bool m) { mutes[k] = m; };
        w.SoundVolume = [this](const QString& k) { return volumes[k]; };
        w.SoundMute = [this](const QString& k) { return mutes[k]; };
        w.SetSyncVoiceFlag = [this](bool v) { voiceTiming = v; };
        w.SetPlayerControl(p);
    }
    ~Game()
    {
        // Undoes what a test did to the globals, such as the settings panel test, which sets the
        // detected mode to 2 and then switches transitions on and off. This also runs when an
        // ASSERT leaves the test early.
        GraphicsMode = savedMode;
        DetectedGraphicsMode = savedDetected;
    }
};

// Runs `answer` on the dialog that the next modal loop shows.
void WhenModal(std::function<void()> answer)
{
    // A zero timer fires only once an event loop runs, and here that is the loop of the dialog. So
    // WhenModal has to come before the call that opens the dialog, and `answer` has to close the
    // dialog, or that call never returns.
    QTimer::singleShot(0, std::move(answer));
}

} // namespace

// Checks the two pure conversions behind the panel: linear volume to track value, and skip setting
// to the text beside its bar.
TEST(UiSettingsPanel, TrackValuesAndTexts)
{
    struct Case {
        double linear, track;
    };
    // The track scale is ten times the base-10 logarithm of the volume, with a floor of -15: 0.1
    // gives -10 and 0.5 gives -3.0103. 1e-9 would come to -90 and 0 has no logarithm, so both land
    // on the floor.
    for (const Case& c : {Case{0.1, -10}, Case{1, 0}, Case{0.5, -3.0103}, Case{0, -15}, Case{1e-9, -15}})
        EXPECT_NEAR(VolumeToTrack(c.linear), c.track, 1e-4) << c.linear;
    // Number formatting follows the default locale, so a machine with a decimal comma would give
    // another text. The C locale fixes the point.
    QLocale::setDefault(QLocale::c());
    // The expected texts agree with 0.001 divided by the setting: 0.001 / 0.0136 is 0.0735, shown
    // as 0.07; 0.001 / 0.0001 is 10; 0.001 / 0.015 is 0.0667, again shown as 0.07. A smaller
    // setting therefore means a longer interval.
    EXPECT_EQ(SkipIntervalText(0.0136), QStringLiteral("約 0.07 秒"));
    EXPECT_EQ(SkipIntervalText(0.0001), QStringLiteral("約 10 秒"));
    EXPECT_EQ(SkipIntervalText(0.015), QStringLiteral("約 0.07 秒"));
}

// Follows each control three ways: the value it shows on opening, the target it changes at once
// (sound callbacks, fake player or window), and the key that WriteSettings puts in the file.
TEST(UiSettingsPanel, EachControlReachesItsTargetAtOnceAndTheFileAtShutDown)
{
    Game g("env_panel");
    TVeskWin& w = g.w;
    w.setProperty("TagString", QStringLiteral("Inited")); // the first run has passed
    // Set before the switch is used, because switching transitions back on depends on the detected
    // mode. With 2 detected, the mode must return to 0 and not to 2.
    DetectedGraphicsMode = 2;
    w.BtnPreferencesClick();
    ASSERT_TRUE(w.EnvPanelProxy->isVisible());
    EXPECT_TRUE(w.Panel1->isVisible());
    EXPECT_TRUE(w.Panel2->isVisible());
    // The volume bars hold whole numbers in hundredths of a track unit. The starting BGM volume of
    // 0.5 is -3.0103 on the track scale, so its bar stands at -301.
    TEnvPanel& e = *w.EnvPanel;
    // The bars show what the sound manager has now.
    EXPECT_EQ(e.TrackBGM->value(), -301);
    EXPECT_EQ(e.Label16->text(), QStringLiteral("約 0.07 秒"));

    // Setting a bar converts back the other way, 10 to the power of value / 1000: -1000 gives 0.1,
    // -1500 gives 0.0316 and 0 gives 1. The lowest track value is thus still a faint volume;
    // silence is the mute's job.
    e.TrackBGM->setValue(-1000);
    e.TrackVoice->setValue(-1500);
    e.TrackSE->setValue(0);
    // Mute travels apart from the volume: VOICE keeps its 0.0316 while its mute is set, and BGM's
    // mute stays off.
    e.MuteVoice->setChecked(true);
    EXPECT_NEAR(g.volumes["BGM"], 0.1, 1e-12);
    EXPECT_NEAR(g.volumes["VOICE"], 0.0316227766, 1e-9);
    EXPECT_DOUBLE_EQ(g.volumes["SE"], 1.0);
    EXPECT_TRUE(g.mutes["VOICE"]);
    EXPECT_FALSE(g.mutes["BGM"]);

    // Both speed bars count in hundred-thousandths: 2000 reaches the player as 0.02 and 10 as
    // 0.0001. The skip text follows at once, to 0.001 / 0.0001 = 10 seconds.
    e.TrackSpeed->setValue(2000);
    e.TrackSkipSpeed->setValue(10);
    e.SwitchAlwaysEnableSkip->setChecked(true);
    e.SwitchVoiceTiming->setChecked(true);
    EXPECT_DOUBLE_EQ(g.p->speed, 0.02);
    EXPECT_DOUBLE_EQ(g.p->skip, 0.0001);
    EXPECT_EQ(e.Label16->text(), QStringLiteral("約 10 秒"));
    EXPECT_TRUE(g.p->ignoreLimit);
    EXPECT_TRUE(g.voiceTiming);

    // The transparency bars are percentages of opacity: 55 becomes 0.55 on the text window and 70
    // becomes 0.7 on the novel view's background. Each view has its own value.
    e.TrackTransparency->setValue(55);
    e.TrackTransparencyVNov->setValue(70);
    e.RadioViewVNov->setChecked(true);
    e.SwitchFrameRateControl->setChecked(true);
    EXPECT_DOUBLE_EQ(w.Image2->opacity(), 0.55);
    EXPECT_DOUBLE_EQ(w.VNovBackgroundOpacity(), 0.7);
    EXPECT_TRUE(w.NovelViewActive());
    EXPECT_TRUE(w.EnableFrameRateControl());
    // Transitions off, and back on: a weak adapter's mode 2 comes back as 0.
    e.SwitchPerformance->setChecked(true);
    // This switch on means transitions off, which is mode 2.
    EXPECT_EQ(GraphicsMode.load(), 2);
    e.SwitchPerformance->setChecked(false);
    EXPECT_EQ(GraphicsMode.load(), 0);
    // Left on, so that SafeMode is expected as 1 in the file below.
    e.SwitchPerformance->setChecked(true);

    // Nothing is written before the shut-down.
    const QString path = QDir(g.folder).filePath(QStringLiteral("settings.ini"));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Called directly in place of a real shut-down. The file is then read with a separate
    // TMemIniFile, so the check covers what is on disk and not what the window holds in memory.
    w.WriteSettings();
    const TMemIniFile ini(path);
    struct Key {
        const char *section, *key;
        double value;
    };
    // Volumes are stored on the track scale, not as linear values: BGM is -10 here although the
    // sound manager got 0.1. Switches are stored as 1 or 0, and the two view modes as a pair of
    // which one is set. The fallback -99 is near none of the expected values, so a missing key
    // fails.
    for (const Key& k : {Key{"Volume", "BGM", -10}, Key{"Volume", "VOICE", -15}, Key{"Volume", "SE", 0},
                         Key{"VolMute", "VOICE", 1}, Key{"VolMute", "BGM", 0}, Key{"Customize", "TextSpeed", 0.02},
                         Key{"Customize", "SkipSpeed", 0.0001}, Key{"Customize", "AlwaysPaging", 1},
                         Key{"Customize", "PagingWithVoices", 1}, Key{"Customize", "InnerWindowTransparency", 0.55},
                         Key{"Customize", "VTextWindowTransparency", 0.7}, Key{"Customize", "ViewModeVNov", 1},
                         Key{"Customize", "ViewModeADV", 0}, Key{"Performance", "SafeMode", 1},
                         Key{"Performance", "FrameRateControl", 1}})
        EXPECT_NEAR(ini.ReadFloat(QString::fromLatin1(k.section), QString::fromLatin1(k.key), -99), k.value, 1e-9)
            << k.section << " " << k.key;

    // "≪ もどる" closes the panel with the other screens.
    w.Panel1Click();
    EXPECT_FALSE(w.EnvPanelProxy->isVisible());
    EXPECT_FALSE(w.Panel2->isVisible());
}

TEST(UiSettingsPanel, NeedsAPlayerAndTheDrawerOpensIt)
{
    TVeskWin w;
    // This window was given no player, and the settings entry has to do nothing in that state.
    w.ListBoxItem6Click();
    EXPECT_FALSE(w.Panel2->isVisible()); // no player: nothing opens
    Game g("env_drawer");
    auto* entry = qgraphicsitem_cast<QGraphicsItem*>(g.w.FindComponent(QStringLiteral("ListBoxItem6")));
    ASSERT_NE(entry, nullptr);
    // Goes through the entry's own OnClick instead of calling the handler, so the test also covers
    // that the drawer entry is connected to it.
    static_cast<TStageButton*>(g.w.FindComponent(QStringLiteral("ListBoxItem6")))->OnClick();
    EXPECT_TRUE(g.w.EnvPanelProxy->isVisible());
    // Another screen replaces it.
    g.w.BackLogList << QStringLiteral("line");
    // Opening the text log has to hide the settings panel, as the two share the same place over
    // the stage.
    g.w.ListBoxItem3Click();
    EXPECT_FALSE(g.w.EnvPanelProxy->isVisible());
}

TEST(UiDialogs, FontDialogChangesTheTextWindowFont)
{
    Game g("font_dialog");
    TVeskWin& w = g.w;
    // The speaker's name is drawn this many pixels smaller than the text. With 2, a text of 20
    // gives a name of 18, and 20.5 gives 18.5.
    w.FontDiffSize = 2;
    QFont f = w.Label1->Font();
    f.setPixelSize(24);
    f.setBold(false);
    w.Label1->SetFont(f);
    // The window keeps this one dialog between openings, so the answers below can hold it by
    // reference and the list filled here can be used by row.
    TFontChangeDlg& dlg = w.FontChangeDlg();
    // Fills the list with made-up families, so the rows do not depend on the fonts installed on
    // the machine.
    dlg.Scanning({QStringLiteral("Family B"), QStringLiteral("Family A"), QStringLiteral("Family B")});
    ASSERT_EQ(dlg.ListBox1->count(), 2); // sorted, no duplicates
    EXPECT_EQ(dlg.ListBox1->item(0)->text(), QStringLiteral("Family A"));

    // Cancel changes nothing.
    WhenModal([&dlg] {
        dlg.TrackBar1->setValue(60);
        dlg.Button2->click();
    });
    // Blocks until the answer above has clicked a button. The bar had moved to 60, but Cancel
    // drops that and the text stays at 24.
    w.ListBoxItem4Click();
    EXPECT_EQ(w.Label1->Font().pixelSize(), 24);

    // OK: the text takes the size, the name stays "Font.DiffSize" smaller, both bold.
    WhenModal([&dlg] {
        EXPECT_EQ(dlg.TrackBar1->value(), 48); // the dialog opens on the text's size
        // The bar counts half pixels: a text of 24 opens at 48, and 40 gives a text of 20.
        dlg.TrackBar1->setValue(40);
        dlg.CheckBox1->setChecked(true);
        dlg.ListBox1->setCurrentRow(1);
        // setCurrentRow does not emit itemClicked, so the signal is sent by hand to act as the
        // player's click. Row 1 is "Family B" in the sorted list.
        emit dlg.ListBox1->itemClicked(dlg.ListBox1->item(1));
        dlg.Button1->click();
    });
    w.ListBoxItem4Click();
    EXPECT_EQ(w.Label1->Font().pixelSize(), 20);
    EXPECT_EQ(w.Label2->Font().pixelSize(), 18);
    EXPECT_EQ(w.Label1->Font().family(), QStringLiteral("Family B"));
    EXPECT_EQ(w.Label2->Font().family(), QStringLiteral("Family B"));
    EXPECT_TRUE(w.Label1->Font().bold());
    EXPECT_TRUE(w.Label2->Font().bold());
    // The novel view's text takes the same size and family as the text window, without the name's
    // reduction.
    EXPECT_EQ(w.Memo1->font().pixelSize(), 20);
    EXPECT_EQ(w.Memo1->font().family(), QStringLiteral("Family B"));

    // A half step of the bar is kept, in the dialog when it opens again and in the settings.
    WhenModal([&dlg] {
        dlg.TrackBar1->setValue(41); // 20.5
        dlg.Button1->click();
    });
    w.ListBoxItem4Click();
    // QFont's pixelSize is a whole number and cannot tell 20.5 from its neighbours, so the half
    // steps are compared through FontPixels.
    EXPECT_DOUBLE_EQ(FontPixels(w.Label1->Font()), 20.5);
    EXPECT_DOUBLE_EQ(FontPixels(w.Label2->Font()), 18.5);
    EXPECT_DOUBLE_EQ(FontPixels(w.Memo1->font()), 20.5);
    // The stored size is that of the name, not of the text: 20.5 - 2 = 18.5. Code that reads it
    // back has to add the difference again.
    EXPECT_DOUBLE_EQ(w.CollectUserSettings().FontSize, 18.5);
    WhenModal([&dlg] {
        // The half pixel survives the round trip: 20.5 times 2 is 41 again.
        EXPECT_EQ(dlg.TrackBar1->value(), 41);
        dlg.Button2->click();
    });
    w.ListBoxItem4Click();
}

TEST(UiDialogs, FontDialogSelectsTheFamilyOnlyWhenListed)
{
    TFontChangeDlg dlg;
    QStringList names;
    // Two digits with a leading zero make the sorted order the same as the numeric one, so "Font
    // 20" is row 20.
    for (int i = 0; i < 40; ++i)
        names << QStringLiteral("Font %1").arg(i, 2, 10, QLatin1Char('0'));
    dlg.Scanning(names);
    // Too low to show 40 rows at once, so selecting row 20 has to scroll the list; the scroll
    // bar's value above 0 proves it did.
    dlg.resize(502, 480);
    QFont f;
    f.setFamily(QStringLiteral("Missing"));
    f.setPixelSize(20);
    dlg.SetSampleFont(f);
    // Runs the timer's handler directly instead of waiting for it. The handler looks up the sample
    // font's family in the list; a family that is not there leaves no row chosen.
    dlg.Timer1Timer();
    EXPECT_EQ(dlg.ListBox1->currentRow(), -1);
    f.setFamily(QStringLiteral("Font 20"));
    dlg.SetSampleFont(f);
    dlg.Timer1Timer();
    EXPECT_EQ(dlg.ListBox1->currentRow(), 20);
    EXPECT_GT(dlg.ListBox1->verticalScrollBar()->value(), 0);
    // This list comes from the machine's real fonts. On Windows, names starting with "@" are the
    // rotated variants for vertical writing, which must not be offered.
    for (const QString& family : GetFontList())
        EXPECT_FALSE(family.contains(u'@')) << family.toStdString();
}

TEST(UiDialogs, InputQueryOkAndClose)
{
    TFormInputQuery q;
    WhenModal([&q] {
        EXPECT_EQ(q.Label1->text(), QStringLiteral("prompt"));
        EXPECT_EQ(q.Edit1->text(), QStringLiteral("default"));
        q.Edit1->setText(QString(600, u'x')); // cut at 512
        q.Button2->click();
    });
    // ShowDialog gives the edited text after OK. When the window is closed instead, it gives the
    // default back and the typed text is lost, so its caller cannot tell that from an unchanged
    // OK.
    EXPECT_EQ(q.ShowDialog(QStringLiteral("caption"), QStringLiteral("prompt"), QStringLiteral("default")),
              QString(512, u'x'));
    EXPECT_EQ(q.windowTitle(), QStringLiteral("caption"));
    WhenModal([&q] {
        q.Edit1->setText(QStringLiteral("typed"));
        q.reject(); // the window is closed: no OK
    });
    EXPECT_EQ(q.ShowDialog(QStringLiteral("c"), QStringLiteral("p"), QStringLiteral("default")), QStringLiteral("default"));
    WhenModal([&q] { q.reject(); });
    // Ask keeps the two apart: closing the window gives no value at all, not the default.
    EXPECT_FALSE(q.Ask(QStringLiteral("c"), QStringLiteral("p"), QStringLiteral("d")).has_value());
}

// Shift+F10 opens the window menu with its first entry lit, so Right (or
// Return) and Return reach the version window, as a system menu works; a
// click on the entries gets there too. Keys and clicks go in through a menu's
// window, which hands them to the topmost open menu as the platform does (a
// key sent to a menu widget itself skipped that and missed a submenu that had
// opened beneath its menu: under a plain X server nothing reached it).
TEST(UiDialogs, WindowMenuByKeysOrClicksReachesTheVersionWindow)
{
    // The centre of an entry in the menu's own coordinates. A menu is a window of its own, so the
    // same point serves for clicks sent to its window.
    const auto centre = [](QMenu* m, int i) { return m->actionGeometry(m->actions().at(i)).center(); };
    const struct {
        const char* how;
        std::function<void(QMenu* menu, QStringList& lit)> drive;
    } cases[] = {
        {"Right, Return",
         [](QMenu* menu, QStringList& lit) {
             // Right should open the submenu of the lit entry, which then becomes the active
             // popup. If it did not, `lit` gets no second entry and the comparison at the end
             // fails.
             QTest::keyClick(menu->windowHandle(), Qt::Key_Right);
             auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             if (sub && sub != menu)
                 lit << (sub->activeAction() ? sub->activeAction()->text() : QString());
             QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
         }},
        {"Return, Return",
         [](QMenu* menu, QStringList& lit) {
             QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
             auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             if (sub && sub != menu)
                 lit << (sub->activeAction() ? sub->activeAction()->text() : QString());
             QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
         }},
        {"clicks",
         [centre](QMenu* menu, QStringList& lit) {
             // The submenu need not be visible as soon as the click returns, so the next line
             // waits up to a second for it. Giving up early leaves `lit` one entry short, which
             // fails the test instead of clicking a hidden menu.
             QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, centre(menu, 0));
             QMenu* sub = menu->actions().at(0)->menu();
             if (!QTest::qWaitFor([sub] { return sub->isVisible(); }, 1000))
                 return;
             lit << QStringLiteral("バージョン情報"); // a click needs nothing lit
             QTest::mouseClick(sub->windowHandle(), Qt::LeftButton, {}, centre(sub, 0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TVeskWin w;
        QStringList lit; // the active entry of each menu as it opened
        int polls = 0;
        // Polls until a menu is open with an entry lit, every 10 ms for up to 100 tries, about a
        // second. If a menu is open by then but nothing is lit, it is closed so that the blocked
        // trigger() below can return. The drive runs only after the first entry has been noted.
        std::function<void()> step = [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->activeAction()) {
                if (++polls < 100)
                    QTimer::singleShot(10, step);
                else if (menu)
                    menu->close();
                return;
            }
            lit << menu->activeAction()->text();
            c.drive(menu, lit);
            // Keys or clicks that went nowhere: the menus close, so the test never hangs.
            while (QWidget* p = QApplication::activePopupWidget())
                p->close();
        };
        // Has to be queued before trigger(), which runs the menu's own loop and comes back only
        // when the menu has closed.
        QTimer::singleShot(0, step);
        w.Action(QStringLiteral("SH_WINDOWMENU"))->trigger();
        // Exactly two entries in this order: the window menu's first entry, then the submenu's.
        // The version window being visible shows that the second one really ran.
        EXPECT_EQ(lit, (QStringList{QStringLiteral("メインシステム"), QStringLiteral("バージョン情報")}));
        EXPECT_TRUE(w.VersionWindow().isVisible());
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
}

TEST(UiDialogs, VersionWindowAndShortcutList)
{
    TVeskWin w;
    w.Config.GameTitle = QStringLiteral("灯台の手紙");
    w.Config.Edition = QStringLiteral("Demo Edition");
    w.Config.SubVersion = QStringLiteral("1.0");
    w.Config.MakerName = QStringLiteral("Maker");
    w.Config.WebSite = QStringLiteral("https://example.org/");
    w.MenuItem2Click();
    TFormVersion& v = w.VersionWindow();
    EXPECT_TRUE(v.isVisible());
    // The edition goes on its own line under the version line; title and site have labels of their
    // own.
    EXPECT_EQ(v.Label1->text(), VersionLine() + QStringLiteral("\nDemo Edition"));
    EXPECT_EQ(v.Label3->text(), QStringLiteral("灯台の手紙"));
    EXPECT_EQ(v.Label6->text(), QStringLiteral("https://example.org/"));
    v.close();

    // F4 shows the list, and again hides it; every action is there.
    w.Action(QStringLiteral("SH_KEYMAP"))->trigger();
    TViewShortCuts& list = w.ShortCutsWindow();
    ASSERT_TRUE(list.isVisible());
    // Used for the number of rows, and its order matches the rows checked by index: 4 is
    // SH_ZOOMIN, 14 is SH_KEYMAP and 15 is SH_WINDOWMENU. An action added to the list has to be
    // added here at the same place.
    const QStringList actions = {"SH_NEXT", "SH_MSGWINTOGGLE", "SH_AUTOSKIP", "SH_SCREENSHOT", "SH_ZOOMIN",
                                 "SH_ZOOMOUT", "SH_FULLSCREEN", "SH_GAMEEXIT", "SH_BACKLOG", "SH_MENUOPEN",
                                 "SH_PLAYMODETOGGLE", "SHX_GREENBACK", "SHX_BLACKBACK", "SHX_BRENLO", "SH_KEYMAP",
                                 "SH_WINDOWMENU"};
    ASSERT_EQ(list.StringGrid1->rowCount(), actions.size());
    for (int row = 0; row < actions.size(); ++row) {
        EXPECT_FALSE(list.StringGrid1->item(row, 0)->text().isEmpty());
        EXPECT_FALSE(list.StringGrid1->item(row, 1)->text().isEmpty());
    }
    EXPECT_EQ(list.StringGrid1->item(4, 0)->text(), QStringLiteral("Shift+Ctrl+↑"));
    EXPECT_EQ(list.StringGrid1->item(14, 1)->text(), QStringLiteral("このウインドウを表示／非表示"));
    // Each key of the list reaches its action.
    struct Shortcut {
        const char* action;
        QKeySequence key;
    };
    // Tested with contains because an action may have several keys: SH_WINDOWMENU answers to both
    // Shift+F10 and Menu.
    for (const Shortcut& s : {Shortcut{"SH_AUTOSKIP", QKeySequence(QStringLiteral("Ctrl+S"))},
                              Shortcut{"SH_SCREENSHOT", QKeySequence(QStringLiteral("Ctrl+P"))},
                              Shortcut{"SH_BACKLOG", QKeySequence(Qt::Key_F8)},
                              Shortcut{"SH_MENUOPEN", QKeySequence(Qt::Key_F1)},
                              Shortcut{"SH_PLAYMODETOGGLE", QKeySequence(Qt::Key_F6)},
                              Shortcut{"SH_KEYMAP", QKeySequence(Qt::Key_F4)},
                              Shortcut{"SH_WINDOWMENU", QKeySequence(QStringLiteral("Shift+F10"))},
                              Shortcut{"SH_WINDOWMENU", QKeySequence(Qt::Key_Menu)}})
        EXPECT_TRUE(w.Action(QString::fromLatin1(s.action))->shortcuts().contains(s.key)) << s.action;
    // The version window's keys are listed with it.
    EXPECT_EQ(list.StringGrid1->item(15, 0)->text(), QStringLiteral("Shift+F10, Menu"));
    EXPECT_TRUE(list.StringGrid1->item(15, 1)->text().contains(QStringLiteral("バージョン情報")));
    w.Action(QStringLiteral("SH_KEYMAP"))->trigger();
    EXPECT_FALSE(list.isVisible());
}

TEST(UiDialogs, DrawerEntriesFitTheDrawer)
{
    TVeskWin w;
    for (const char* name : {"ListBoxItem4", "ListBoxItem6", "ListBoxItem8", "ListBoxItem5", "ListBoxItem7"}) {
        auto* b = static_cast<TStageButton*>(w.FindComponent(QString::fromLatin1(name)));
        ASSERT_NE(b, nullptr) << name;
        // The text is measured with the button's own font and must leave at least 4 units of its
        // width free.
        EXPECT_LE(QFontMetricsF(b->Font()).horizontalAdvance(b->Text()), b->Width() - 4) << name;
    }
}

// The debug window is driven from inside a running script: the script calls inspect(), which reads
// and edits its globals, and then reports them. The report proves that the edits reached the
// script's variables and not just the grid.
TEST(UiDebugWindow, ListsAndEditsTheGlobalsOfARunningScriptAndItsItems)
{
    // A story that stops in a game function, where the window looks at it and
    // edits its variables, and then reports what it sees.
    player::TPSScriptHost host;
    QStringList reported;
    TDebugWindow dbg;
    // Prepared answers for the input box, used in order. Each edit that asks must find one here,
    // since taking the front of an empty deque is undefined. No value stands for Cancel.
    std::deque<std::optional<QString>> answers;
    QStringList messages;
    dbg.InputQuery = [&answers](const QString&, const QString&, const QString&) {
        auto a = answers.front();
        answers.pop_front();
        return a;
    };
    dbg.Message = [&messages](const QString& m) { messages << m; };
    QStringList owned{QStringLiteral("鍵=1")};
    TDebugSource source;
    // The source is a set of callbacks into `host`, so names, types and values are fetched from
    // the running script when asked for. The host has to outlive the window's use of them.
    source.VarCount = [&host] { return host.GlobalVarCount(); };
    source.VarName = [&host](int i) { return QString::fromStdString(host.GlobalVarName(i)); };
    source.VarType = [&host](int i) { return static_cast<int>(host.GlobalVarType(i)); };
    source.GetVar = [&host](int i) { return host.GetGlobalVar(i); };
    source.SetVar = [&host](int i, const QVariant& v) { host.SetGlobalVar(i, v); };
    source.Items = [] {
        return std::vector<TDebugItem>{{QStringLiteral("手紙"), QStringLiteral("letter.png"), QStringLiteral("古い")},
                                       {QStringLiteral("鍵"), QStringLiteral("key.png"), QStringLiteral("錆びた")}};
    };
    // Owned items are lines of the form name=count. Matching the name together with "=" keeps a
    // name from matching a longer one that begins with it. An empty result means none are owned,
    // which the grid shows as "0".
    source.OwnedCount = [&owned](const QString& name) {
        for (const QString& l : owned)
            if (l.startsWith(name + u'='))
                return l.mid(name.size() + 1);
        return QString();
    };
    // Drops the old line before adding the new one, so there is never more than one line for a
    // name.
    source.SetOwnedCount = [&owned](const QString& name, int n) {
        owned.removeIf([&name](const QString& l) { return l.startsWith(name + u'='); });
        owned << name + u'=' + QString::number(n);
    };
    // Looks a variable up by name without regard to case, as Pascal treats names, and returns -1
    // when it is not listed. The test thus does not depend on the order of the globals.
    auto row = [&dbg](const char* name) {
        for (int r = 0; r < dbg.Grid1->rowCount(); ++r)
            if (dbg.Grid1->item(r, 0)->text().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return r;
        return -1;
    };
    // Queues the answer first, then acts as a double click on row `r`. LastRow stands for the row
    // under the pointer, which the double-click handler uses.
    auto edit = [&](int r, std::optional<QString> answer) {
        answers.push_back(std::move(answer));
        dbg.LastRow = r;
        dbg.Grid1DblClick();
    };

    // The two procedures are registered while the script compiles, so this has to be set before
    // Compile() or the script would not know inspect and report.
    host.OnCompile = [&] {
        host.AddMethodEx({"procedure inspect();", false, [&](const QVariantList&) {
                              // Refresh runs while the script is stopped inside inspect(), after
                              // its assignments, so the grid shows 2, 5, 9, 0.5 and 'abc'.
                              dbg.Refresh(source);
                              const int flag = row("Flag"), count = row("Count"), word = row("Word"),
                                        ratio = row("Ratio"), big = row("Big");
                              EXPECT_GE(flag, 0);
                              EXPECT_GE(count, 0);
                              EXPECT_GE(word, 0);
                              EXPECT_GE(ratio, 0);
                              EXPECT_GE(big, 0);
                              // A row of -1 has no cells, and item() would give a null pointer to
                              // read from. ASSERT cannot be used here, because it returns nothing
                              // and this function must return a QVariant.
                              if (flag < 0 || count < 0 || word < 0 || ratio < 0 || big < 0)
                                  return QVariant();
                              EXPECT_EQ(dbg.Grid1->item(flag, 1)->text(), QStringLiteral("unsigned char"));
                              EXPECT_EQ(dbg.Grid1->item(flag, 2)->text(), QStringLiteral("2"));
                              EXPECT_EQ(dbg.Grid1->item(count, 1)->text(), QStringLiteral("long"));
                              EXPECT_EQ(dbg.Grid1->item(word, 2)->text(), QStringLiteral("abc"));
                              // The box shows byte variables as booleans: the type turns from
                              // "unsigned char" to "bool" and the value 2 to "True". The variable
                              // itself is still 2 until it is edited.
                              dbg.CheckBox1->setChecked(true);
                              EXPECT_EQ(dbg.Grid1->item(flag, 1)->text(), QStringLiteral("bool"));
                              EXPECT_EQ(dbg.Grid1->item(flag, 2)->text(), QStringLiteral("True"));
                              // Accepted in capitals too, and stored as 0, which is the first
                              // number in the script's report.
                              edit(flag, QStringLiteral("FALSE"));
                              edit(count, QStringLiteral("12x")); // refused, the value stays
                              edit(count, std::nullopt);          // cancelled
                              edit(count, QStringLiteral("-7"));
                              // 4294967297 is 2^32 + 1. Only the low 32 bits are kept, so the
                              // script reports 1 and no message appears.
                              edit(big, QStringLiteral("4294967297")); // the low 32 bits
                              edit(ratio, QStringLiteral("x"));
                              // 2.25 is exact in binary, so the script can compare it with "=".
                              // The "x" before it is refused with the message for floating-point
                              // values.
                              edit(ratio, QStringLiteral("2.25"));
                              edit(word, QStringLiteral("変更"));
                              // One past the last row. No answer was queued for it, so the handler
                              // must return without asking.
                              dbg.LastRow = dbg.Grid1->rowCount(); // no row under the pointer
                              dbg.Grid1DblClick();
                              return QVariant();
                          }});
        host.AddMethodEx({"procedure report(s: string);", false, [&](const QVariantList& a) {
                              reported << a.at(0).toString();
                              return QVariant();
                          }});
    };
    host.SetScript({"var", "  Flag: Byte;", "  Count: Integer;", "  Big: Cardinal;", "  Ratio: Double;",
                    "  Word: string;", "begin", "  Flag := 2; Count := 5; Big := 9; Ratio := 0.5; Word := 'abc';",
                    "  inspect();", "  report(IntToStr(Flag) + ' ' + IntToStr(Count) + ' ' + IntToStr(Big) + ' ' + Word);",
                    "  if Ratio = 2.25 then report('ratio');", "end."});
    ASSERT_TRUE(host.Compile()) << host.CompilerErrorToStr(0).toStdString();
    ASSERT_TRUE(host.Execute()) << host.ExecErrorToString().toStdString();
    EXPECT_EQ(reported, (QStringList{QStringLiteral("0 -7 1 変更"), QStringLiteral("ratio")}));
    // Just two messages, one for "12x" and one for "x". The cancelled edit adds none.
    EXPECT_EQ(messages, (QStringList{QStringLiteral("E: 入力値は整数値ではありません。"),
                                     QStringLiteral("E: 入力値は浮動小数点値ではありません。")}));

    // Items: counts as the owned list has them, "0" for none; an edit adds the line.
    ASSERT_EQ(dbg.Grid2->rowCount(), 2);
    EXPECT_EQ(dbg.Grid2->item(0, 2)->text(), QStringLiteral("0"));
    EXPECT_EQ(dbg.Grid2->item(1, 2)->text(), QStringLiteral("1"));
    EXPECT_EQ(dbg.Grid2->item(1, 1)->text(), QStringLiteral("key.png"));
    // The first item is not owned yet. The edit must both add its line to the owned list and show
    // the new count in the grid at once.
    answers.push_back(QStringLiteral("3"));
    dbg.LastRow2 = 0;
    dbg.Grid2DblClick();
    EXPECT_TRUE(owned.contains(QStringLiteral("手紙=3")));
    EXPECT_EQ(dbg.Grid2->item(0, 2)->text(), QStringLiteral("3"));
    EXPECT_EQ(DebugTypeName(11, false), QStringLiteral("(struct)"));
    EXPECT_EQ(DebugTypeName(28, false), QStringLiteral("string"));
}

TEST(UiDebugWindow, OpensOnlyForTheDeveloperSwitch)
{
    TVeskWin w;
    int refreshed = 0;
    // Counts how often the window asks for its data, which shows whether an open or a refresh
    // really took place.
    w.DebugSource = [&refreshed] {
        ++refreshed;
        return TDebugSource{};
    };
    // With the developer switch off, the action must not even fetch the data. After the switch is
    // on, opening fetches once and DebugRefresh once more, which makes 2.
    w.Action(QStringLiteral("SH_DEBUGWIN"))->trigger();
    EXPECT_EQ(refreshed, 0);
    w.Switches.ErrorOut = true;
    w.Action(QStringLiteral("SH_DEBUGWIN"))->trigger();
    EXPECT_TRUE(w.DebugWindow().isVisible());
    w.DebugRefresh(); // sync code 18
    EXPECT_EQ(refreshed, 2);
}

TEST(UiWindowLife, ExceptionsOfEventHandlersAreLoggedAndTheGameGoesOn)
{
    TVeskWin w;
    w.Switches.ErrorOut = true;
    // A handler that throws counts as not handled: the result is false and the exception's text
    // goes to the callback. A handler that returns normally keeps its own result, and the callback
    // may then be empty, as in the next call.
    EXPECT_FALSE(DeliverCatching([]() -> bool { throw std::runtime_error("bad handler"); },
                                 [&w](const QString& m) { w.ExceptionCatcher(m); }));
    EXPECT_TRUE(DeliverCatching([] { return true; }, {}));
    // Logged in the form of a speaker's line, the name and the text parted by a tab, with "<ERR>"
    // as the name.
    EXPECT_EQ(w.BackLogList, QStringList{QStringLiteral("<ERR>\tbad handler")});
}

TEST(UiWindowLife, LayoutAndSettingsApplyBeforeTheFirstLine)
{
    Game g("first_line");
    TVeskWin& w = g.w;
    TMemIniFile layout;
    layout.SetStrings({QStringLiteral("[TextBox]"), QStringLiteral("Position.X=220"), QStringLiteral("Position.Y=60")});
    const QByteArray bytes = layout.SaveToMemory();
    // The bytes are captured by value, so the callback does not depend on the local `bytes`. It
    // answers for the layout file and gives nothing for any other name, as if the archive lacked
    // it.
    w.ArchiveMember = [bytes](const QString& name) -> std::optional<QByteArray> {
        if (name == QLatin1String("TXTWIN.ini"))
            return bytes;
        return std::nullopt;
    };
    TMemIniFile settings(QDir(g.folder).filePath(QStringLiteral("settings.ini")));
    settings.WriteFloat(QStringLiteral("Customize"), QStringLiteral("InnerWindowTransparency"), 0.4);
    // Written to disk before the first text is set, because that text is what makes the window
    // take in the layout and the stored settings.
    ASSERT_TRUE(settings.UpdateFile());
    // The label has its place and the window its stored opacity when the text arrives.
    QPointF placeWhenShown;
    double opacityWhenShown = 0;
    // The first text also runs the one-time set-up and marks it done with "Inited". Place and
    // opacity are read straight after the call, with no events processed in between, so they were
    // not applied later by a timer.
    w.SetMessageLabelText(QStringLiteral("港町に、冷たい潮風が吹いていた。"));
    placeWhenShown = w.Label1->pos();
    opacityWhenShown = w.Image2->opacity();
    EXPECT_EQ(w.property("TagString").toString(), QStringLiteral("Inited"));
    EXPECT_EQ(placeWhenShown, QPointF(220, 60));
    EXPECT_DOUBLE_EQ(opacityWhenShown, 0.4);
    EXPECT_TRUE(w.MenuBarVisible());
}

TEST(UiWindowLife, ReturnToTheTitleLeavesTheStateOfAFreshStart)
{
    // One window stays untouched as the measure and the other is played and reset. Comparing the
    // two spares the test a list of expected start values.
    Game fresh("fresh_start");
    Game back("return_to_title");
    for (Game* g : {&fresh, &back}) {
        g->w.show();
        QApplication::processEvents();
    }
    // Play a while: a line, a choice, the drawer and the text log.
    TVeskWin& w = back.w;
    w.SetTextWindowLock(0);
    w.SetTextWindowMark(QStringLiteral("SHOWING"));
    w.SetTextWindowVisible(true);
    w.SetSpeakerText(QStringLiteral("ハル"));
    w.SetMessageLabelText(QStringLiteral("line"));
    w.SetNextMarkerVisible(true);
    w.ShowMenu({player::TMenuButton{QStringLiteral("A"), QStringLiteral("1"), 100, 100, 400, 50}});
    w.BackLogList << QStringLiteral("line");
    w.ListBoxItem3Click();
    // Everything touched above has to be undone here: texts, marker, the open choice, the log
    // screen with its dimming panel, and the text window's visibility, lock and mark.
    w.ResetToStartState();

    // Collects the visible state as strings, so one comparison covers it. State added to the
    // window that a reset must clear should be added here too, or the test will not notice it.
    auto state = [](TVeskWin& x) {
        return QStringList{QString::number(x.MenuBarVisible()), QString::number(x.TextWindowVisible()),
                           QString::number(x.Image2->Tag), x.TextWindowMark(), x.Label1->Text(), x.Label2->Text(),
                           QString::number(x.NextMarkerVisible()), QString::number(x.Menuptrs.size()),
                           QString::number(x.Panel1->isVisible()), QString::number(x.NovelViewVisible())};
    };
    EXPECT_EQ(state(w), state(fresh.w));
    // The first line of the new run brings the menu bar back, and with it F1.
    for (Game* g : {&fresh, &back}) {
        g->w.SetMessageLabelText(QStringLiteral("first"));
        EXPECT_TRUE(g->w.MenuBarVisible());
        g->w.Action(QStringLiteral("SH_MENUOPEN"))->trigger();
        EXPECT_TRUE(g->w.Panel1->isVisible()); // the drawer opens over the dimming panel
    }
    // Compared again after the first line and the drawer, since something left over from the
    // earlier run might show only once the new run has begun.
    EXPECT_EQ(state(w), state(fresh.w));
}

TEST(UiWindowLife, ScreenshotFallsBackAndTells)
{
    Game g("screenshot_fallback");
    g.w.show();
    g.w.setWindowTitle(QStringLiteral("Shot"));
    // This folder is never created, so the shot cannot go there. It must land in the save folder
    // instead, and the notice must name it.
    g.w.ScreenshotFolder = QDir(g.folder).filePath(QStringLiteral("no-desktop"));
    g.w.SH_SCREENSHOTExecute();
    ASSERT_FALSE(g.w.LastScreenshot.isEmpty());
    EXPECT_EQ(QFileInfo(g.w.LastScreenshot).absolutePath(), QFileInfo(g.folder).absoluteFilePath());
    EXPECT_TRUE(QFileInfo::exists(g.w.LastScreenshot));
    EXPECT_TRUE(g.w.LabelInform->Text().contains(QFileInfo(g.w.LastScreenshot).fileName()));
}

// In the text log every line's text starts at one edge: narration, a speaker
// with an icon and a speaker without one.
TEST(UiWindowLife, TextLogLinesStartAtOneEdge)
{
    Game g("text_log_edge");
    TVeskWin& w = g.w;
    w.show();
    // Covers the two speakers: "Mika" has an icon and any other name gets a null image. Narration
    // has no tab in its line and so no speaker.
    w.SpeakerIcon = [](const QString& name) {
        QImage icon;
        if (name == QStringLiteral("Mika")) {
            icon = QImage(28, 28, QImage::Format_ARGB32_Premultiplied);
            icon.fill(Qt::red);
        }
        return icon;
    };
    w.BackLogList = {QStringLiteral("Mika\tHello there"), QStringLiteral("Just narration"),
                     QStringLiteral("Ren\tNo icon here")};
    w.ListBoxItem3Click();
    QListWidget* log = w.GameTextLog;
    ASSERT_EQ(log->count(), 3);
    // Plain colours make the text easy to find in the picture: white on black, with no border to
    // be taken for a glyph.
    log->setStyleSheet(QStringLiteral("QListWidget { background: black; color: white; border: none; }"));
    QApplication::processEvents();
    const QImage shot = log->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Item rectangles are in logical units but the picture is in device pixels, so every
    // coordinate below is scaled by this ratio.
    const qreal dpr = shot.devicePixelRatio();
    std::vector<int> starts;
    for (int i = 0; i < log->count(); ++i) {
        const QRect r = log->visualItemRect(log->item(i));
        int first = -1;
        // Goes through the columns from the left and stops at the first with a bright pixel. The
        // smallest of the three channels is tested, so the pure red icon, with green and blue at
        // 0, is passed over.
        for (int x = 0; x < static_cast<int>(r.width() * dpr) && first < 0; ++x)
            for (int y = static_cast<int>(r.top() * dpr); y < static_cast<int>((r.bottom() + 1) * dpr) && y < shot.height(); ++y) {
                const QRgb p = shot.pixel(x, y);
                if (std::min({qRed(p), qGreen(p), qBlue(p)}) > 128) { // the white text, not the red icon
                    first = x;
                    break;
                }
            }
        ASSERT_GE(first, 0) << "no text drawn in row " << i;
        starts.push_back(first);
    }
    // The rows begin with different letters, whose strokes do not start at quite the same offset;
    // 3 logical pixels allow for that but not for the width of an icon.
    EXPECT_NEAR(starts[1], starts[0], 3 * dpr) << "narration";
    EXPECT_NEAR(starts[2], starts[0], 3 * dpr) << "speaker without an icon";
}

// The notice names the shot's file, not its folder, on one line that fits the
// bar: a long title is shortened in the middle, keeping the date and number.
TEST(UiWindowLife, ScreenshotNoticeNamesTheFileOnOneLine)
{
    // Ten characters six times over give 60, too long for the bar, while "Shot" fits as it is.
    const QString longTitle = QString(QStringLiteral("とても長い題名の物語")).repeated(6);
    for (const QString& title : {QStringLiteral("Shot"), longTitle}) {
        SCOPED_TRACE(title.toStdString());
        Game g("screenshot_notice");
        g.w.show();
        g.w.setWindowTitle(title);
        g.w.ScreenshotFolder = g.folder;
        g.w.SH_SCREENSHOTExecute();
        ASSERT_FALSE(g.w.LastScreenshot.isEmpty());
        const QString name = QFileInfo(g.w.LastScreenshot).fileName();
        const QString shown = g.w.LabelInform->Text();
        EXPECT_FALSE(shown.contains(QDir::toNativeSeparators(g.folder))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(u'/')) << shown.toStdString();
        // The last 14 characters are the fixed tail: 1 + 6 + 1 + 2 + 4. With the title's first
        // three characters also required, only the middle can have been cut.
        EXPECT_TRUE(shown.endsWith(name.right(14))) << shown.toStdString(); // "_yymmdd_nn.png"
        EXPECT_TRUE(shown.contains(title.left(3))) << shown.toStdString();
        if (title.size() < 10) {
            EXPECT_TRUE(shown.endsWith(name)) << shown.toStdString();
        }
        EXPECT_LE(QFontMetricsF(g.w.LabelInform->Font()).horizontalAdvance(shown), g.w.LabelInform->Width());
    }
}

// A notice never lies over the text being read: in the novel view it moves
// clear of the view's text, and back when the view closes.
TEST(UiWindowLife, NoticesKeepClearOfTheText)
{
    Game g("notice_place");
    TVeskWin& w = g.w;
    w.show();
    w.SetTextWindowVisible(true);
    // The text's place is taken once, before the novel view opens, and used for every check below.
    const QRectF novelText = w.Memo1->graphicsProxyWidget()->sceneBoundingRect();
    // The third round is there to show that the notice returns to a place clear of the text window
    // after the novel view has closed.
    for (bool novel : {false, true, false}) {
        SCOPED_TRACE(novel);
        w.SetNovelViewVisible(novel);
        w.ShowInform(QStringLiteral("アイテムを手に入れた"));
        const QRectF notice = w.InformBox->sceneBoundingRect();
        EXPECT_TRUE(QRectF(0, 0, 800, 600).contains(notice));
        if (novel) {
            EXPECT_FALSE(notice.intersects(novelText));
        } else {
            EXPECT_FALSE(notice.intersects(w.Image2->sceneBoundingRect()));
        }
    }
    // The view opening while the notice shows moves it too.
    w.SetNovelViewVisible(true);
    EXPECT_FALSE(w.InformBox->sceneBoundingRect().intersects(novelText));
}

TEST(UiWindowLife, TheMarkerStopsWhenTheStoryEnds)
{
    Game g("story_end");
    g.w.SetNextMarkerVisible(true);
    // Called directly, as when the story's thread has ended. With no more text to come, the marker
    // that asks for a click must go.
    g.w.ThreadTerminated();
    EXPECT_FALSE(g.w.NextMarkerVisible());
}

TEST(UiWindowView, HintBubbleNovelQuickMenuPeekAndPictureView)
{
    Game g("view_extras");
    TVeskWin& w = g.w;
    // The hint bubble names the quick-menu button under the pointer.
    auto* qsave = static_cast<TStageImage*>(w.FindComponent(QStringLiteral("ImageQSAVE")));
    auto* skip = static_cast<TStageImage*>(w.FindComponent(QStringLiteral("ImageASKIP")));
    ASSERT_TRUE(qsave && skip);
    w.SetTextWindowVisible(true);
    qsave->OnMouseEnter();
    EXPECT_TRUE(w.CalloutPanel2->isVisible());
    EXPECT_EQ(w.UIPopLabel->Text(), QStringLiteral("クイックセーブ"));
    // The bubble sits above its button: half a button's width to the left, and up by the button's
    // height plus a gap of 6.
    EXPECT_EQ(w.CalloutPanel2->pos(), QPointF(qsave->x() - qsave->Width() / 2, qsave->y() - qsave->Height() - 6));
    // Enters the second button without leaving the first, so the bubble has to change its text
    // even when no leave came before.
    skip->OnMouseEnter();
    EXPECT_EQ(w.UIPopLabel->Text(), QStringLiteral("オートスキップ"));
    skip->OnMouseLeave();
    EXPECT_FALSE(w.CalloutPanel2->isVisible());

    // The novel view's labels run the quick menu.
    int quickSaves = 0;
    w.QuickSave = [&quickSaves] { return ++quickSaves > 0; };
    static_cast<TStageButton*>(w.FindComponent(QStringLiteral("LabelQSave")))->OnClick();
    EXPECT_EQ(quickSaves, 1);

    // The peek button: the text gives way while it is held.
    w.SetNovelViewVisible(true);
    w.show();
    QApplication::processEvents();
    // A point inside the peek button, in the button's own coordinates, taken through the scene to
    // the view. Real mouse events are used, so the view has to be shown first.
    const QPoint peek = w.View()->mapFromScene(w.Circle1->mapToScene(QPointF(18, 18)));
    QTest::mousePress(w.View()->viewport(), Qt::LeftButton, Qt::NoModifier, peek);
    EXPECT_DOUBLE_EQ(w.VLStyleLayout->opacity(), 0);
    QTest::mouseRelease(w.View()->viewport(), Qt::LeftButton, Qt::NoModifier, peek);
    // Letting go brings back an opacity of 0.3, not full opacity.
    EXPECT_DOUBLE_EQ(w.VLStyleLayout->opacity(), 0.3);

    // The text log fades in from nothing.
    w.BackLogList << QStringLiteral("line");
    w.ListBoxItem3Click();
    // No events have run since the click, so the fade is still at its first value.
    EXPECT_DOUBLE_EQ(w.GameTextLog->graphicsProxyWidget()->opacity(), 0);
    EXPECT_TRUE(w.FloatAnimation15.Running());

    // An item's picture shown whole; a click closes it.
    QImage icon(40, 30, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::yellow);
    w.HasItems = [] { return QStringList{QStringLiteral("鍵=2"), QStringLiteral("石=1")}; };
    // Only the first item gets a picture. The second has a null image, which the double click on
    // row 1 must answer by opening nothing.
    w.DefinedItem = [icon](const QString& name) -> std::optional<TVeskWin::TItemView> {
        return TVeskWin::TItemView{name, QStringLiteral("説明"), name == QStringLiteral("鍵") ? icon : QImage()};
    };
    w.ListBoxItem5Click();
    ASSERT_EQ(w.GameItemBox->count(), 2);
    w.ViewItemItemDblClick(w.GameItemBox->item(1)); // no picture: nothing opens
    EXPECT_FALSE(w.Panel3->isVisible());
    // Sent as the list's signal rather than as a call to the handler, so the connection between
    // them is tested too.
    emit w.GameItemBox->itemDoubleClicked(w.GameItemBox->item(0));
    ASSERT_TRUE(w.Panel3->isVisible());
    EXPECT_EQ(w.Image6->Bitmap().size(), QSize(40, 30));
    // A click on it, even over the settings button of the menu bar, only closes it.
    w.MenuBar1->setVisible(true);
    auto* preferences = w.FindComponent(QStringLiteral("BtnPreferences"));
    ASSERT_TRUE(preferences);
    const QPoint overButton = w.View()->mapFromScene(
        static_cast<QGraphicsItem*>(preferences)->mapToScene(QPointF(45, 12)));
    QTest::mouseClick(w.View()->viewport(), Qt::LeftButton, Qt::NoModifier, overButton);
    EXPECT_FALSE(w.Panel3->isVisible());
    // The settings panel has not been opened in this test, so its proxy may still be null and is
    // checked before use.
    EXPECT_FALSE(w.EnvPanelProxy && w.EnvPanelProxy->isVisible()) << "the settings panel opened";
    EXPECT_TRUE(w.Panel2->isVisible()) << "the items list stays under the picture";
    EXPECT_TRUE(w.GameItemBox->isVisible());
}
