// Keys, clicks and the wheel reaching the player through the window.
#include "ui/veskwin.h"
#include "ui/view_geometry.h"

#include "support/window_archive.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace vesk::ui;

namespace {

struct FakePlayer : IPlayerControl {
    bool ready = true, skipping = false, waiting = false, running = true;
    QStringList calls;
    bool GameReady() const override { return ready; }
    bool FlagOfSkipping() const override { return skipping; }
    bool EchoWaiting() const override { return waiting; }
    bool ScriptRunning() const override { return running; }
    void GoNext() override { calls << QStringLiteral("next"); }
    void AllEcho() override { calls << QStringLiteral("all"); }
    void SkipAbort() override { calls << QStringLiteral("abort"); }
    void GoSkip() override { calls << QStringLiteral("skip"); }
};

struct Fixture {
    TVeskWin w;
    std::shared_ptr<FakePlayer> p = std::make_shared<FakePlayer>();
    Fixture()
    {
        w.SetPlayerControl(p);
        w.SetTextWindowLock(0);
        w.SetTextWindowVisible(true);
        w.show();
        w.activateWindow();
        QApplication::processEvents();
    }
    QPoint StagePoint(int x, int y) const { return w.View()->mapFromScene(QPointF(x, y)); }
    void Click(int x, int y, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseClick(w.View()->viewport(), b, Qt::NoModifier, StagePoint(x, y));
    }
};

} // namespace

TEST(UiWindowInput, HeldEnterAdvancesOnce)
{
    Fixture f;
    f.p->waiting = true;
    QTest::keyPress(&f.w, Qt::Key_Return);
    QTest::keyPress(&f.w, Qt::Key_Return, Qt::NoModifier); // the key repeats while held
    EXPECT_EQ(f.p->calls, QStringList{QStringLiteral("next")});
    QTest::keyRelease(&f.w, Qt::Key_Return);
    QTest::keyClick(&f.w, Qt::Key_Return);
    EXPECT_EQ(f.p->calls, (QStringList{QStringLiteral("next"), QStringLiteral("next")}));
}

TEST(UiWindowInput, HeldKeysAsX11SendsThemNeverAnswerAMenu)
{
    Fixture f;
    f.p->waiting = true;
    QStringList answers;
    f.w.OnMenuAnswer = [&answers](const QString& v) { answers << v; };
    auto send = [&f](QEvent::Type type, int key, unsigned long t) {
        QKeyEvent e(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        e.setTimestamp(t);
        QApplication::sendEvent(&f.w, &e);
    };
    // X11's auto-repeat: after the first press, release/press pairs sharing one
    // time stamp, not flagged as repeats.
    auto repeat = [&](int key, unsigned long& t, int pairs) {
        for (int i = 0; i < pairs; ++i, t += 33) {
            send(QEvent::KeyRelease, key, t);
            send(QEvent::KeyPress, key, t);
        }
    };
    unsigned long t = 1000;
    send(QEvent::KeyPress, Qt::Key_Return, t);
    t += 500;
    repeat(Qt::Key_Return, t, 10);
    EXPECT_EQ(f.p->calls, QStringList{QStringLiteral("next")});
    // The choices come while Enter is still held: its repeats leave them alone.
    f.w.ShowMenu({vesk::player::TMenuButton{QStringLiteral("A"), QStringLiteral("1"), 100, 100, 400, 50},
                  vesk::player::TMenuButton{QStringLiteral("B"), QStringLiteral("2"), 100, 200, 400, 50}});
    repeat(Qt::Key_Return, t, 10);
    send(QEvent::KeyRelease, Qt::Key_Return, t);
    EXPECT_TRUE(answers.isEmpty());
    // A new press answers.
    t += 400;
    send(QEvent::KeyPress, Qt::Key_Return, t);
    send(QEvent::KeyRelease, Qt::Key_Return, t + 90);
    EXPECT_EQ(answers, QStringList{QStringLiteral("1")});
    f.w.ClearMenu();

    // A held Space shows or hides the window once, not once per repeat.
    ASSERT_TRUE(f.w.TextWindowVisible());
    t += 1000;
    send(QEvent::KeyPress, Qt::Key_Space, t);
    t += 500;
    repeat(Qt::Key_Space, t, 9);
    send(QEvent::KeyRelease, Qt::Key_Space, t);
    EXPECT_FALSE(f.w.TextWindowVisible());
    t += 400;
    send(QEvent::KeyPress, Qt::Key_Space, t);
    send(QEvent::KeyRelease, Qt::Key_Space, t + 80);
    EXPECT_TRUE(f.w.TextWindowVisible());
}

TEST(UiWindowInput, ClicksOnTheTextWindowAndThePicture)
{
    Fixture f;
    f.Click(400, 500); // typing: the whole line
    f.p->waiting = true;
    f.Click(400, 500); // waiting: next
    f.p->skipping = true;
    f.Click(400, 500); // skipping: stop
    EXPECT_EQ(f.p->calls, (QStringList{QStringLiteral("all"), QStringLiteral("next"), QStringLiteral("abort")}));

    // Right button and wheel have no command.
    f.p->calls.clear();
    f.Click(400, 500, Qt::RightButton);
    f.Click(400, 100, Qt::RightButton);
    QWheelEvent wheel(QPointF(f.StagePoint(400, 500)), QPointF(f.w.mapToGlobal(f.StagePoint(400, 500))), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.w.View()->viewport(), &wheel);
    EXPECT_TRUE(f.p->calls.isEmpty());
    EXPECT_TRUE(f.w.TextWindowVisible());

    // A click on the picture stops skipping and hides the window; the next shows it again.
    f.Click(400, 100);
    EXPECT_FALSE(f.w.TextWindowVisible());
    EXPECT_TRUE(f.w.TextWindowMark().isEmpty());
    f.Click(400, 100);
    EXPECT_TRUE(f.w.TextWindowVisible());
    EXPECT_EQ(f.w.TextWindowMark(), QStringLiteral("SHOWING"));
    EXPECT_EQ(f.p->calls, (QStringList{QStringLiteral("abort"), QStringLiteral("abort")}));

    // Space toggles too, unless the script locked the window.
    QTest::keyClick(&f.w, Qt::Key_Space);
    EXPECT_FALSE(f.w.TextWindowVisible());
    QTest::keyClick(&f.w, Qt::Key_Space);
    f.w.SetTextWindowLock(1);
    QTest::keyClick(&f.w, Qt::Key_Space);
    EXPECT_TRUE(f.w.TextWindowVisible());
}

TEST(UiWindowInput, ChoicesTakeEnterButNotTextWindowClicks)
{
    Fixture f;
    f.p->waiting = true;
    QStringList answers;
    f.w.OnMenuAnswer = [&](const QString& v) { answers << v; };
    std::vector<vesk::player::TMenuButton> buttons(2);
    buttons[0] = {QStringLiteral("one"), QStringLiteral("1"), 175, 100, 450, 45};
    buttons[1] = {QStringLiteral("two"), QStringLiteral("2"), 175, 160, 450, 45};
    f.w.ShowMenu(buttons);
    f.Click(400, 500);
    EXPECT_TRUE(f.p->calls.isEmpty());
    EXPECT_TRUE(answers.isEmpty());
    QTest::keyClick(&f.w, Qt::Key_Down);
    QTest::keyClick(&f.w, Qt::Key_Return);
    EXPECT_EQ(answers, QStringList{QStringLiteral("2")});
    f.Click(400, 120); // a click on the first button
    EXPECT_EQ(answers, (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
}

TEST(UiWindowInput, BackLogKeysAndNotReady)
{
    Fixture f;
    f.w.BackLogList << QStringLiteral("line");
    QTest::keyClick(&f.w, Qt::Key_PageUp);
    EXPECT_TRUE(f.w.Panel2->isVisible());
    QTest::keyClick(&f.w, Qt::Key_PageDown);
    EXPECT_FALSE(f.w.Panel2->isVisible());
    f.w.Action(QStringLiteral("SH_BACKLOG"))->trigger();
    EXPECT_TRUE(f.w.Panel2->isVisible());
    f.w.Panel1Click();

    // Not ready: clicks, Enter and the back-log do nothing; Ctrl+S neither.
    f.p->ready = false;
    f.Click(400, 500);
    QTest::keyClick(&f.w, Qt::Key_Return);
    QTest::keyClick(&f.w, Qt::Key_PageUp);
    f.w.Action(QStringLiteral("SH_AUTOSKIP"))->trigger();
    EXPECT_TRUE(f.p->calls.isEmpty());
    EXPECT_FALSE(f.w.Panel2->isVisible());
    f.p->ready = true;
    f.w.Action(QStringLiteral("SH_AUTOSKIP"))->trigger();
    EXPECT_EQ(f.p->calls, QStringList{QStringLiteral("skip")});
}

TEST(UiWindowInput, FullScreenAndBack)
{
    Fixture f;
    f.w.SH_ZOOMINExecute(ZoomStep); // 125 %, as much of it as the screen holds
    const double zoomed = f.w.View()->StageScale();
    const QSize zoomedSize = f.w.size();
    EXPECT_EQ(zoomedSize, f.w.ZoomClient(125));
    f.w.SH_FULLSCREENExecute();
    ASSERT_TRUE(f.w.IsFullScreen());
    f.w.SH_ZOOMINExecute(ZoomStep); // blocked in full screen
    EXPECT_EQ(f.w.Zoom(), 125);
    const QSize screen = f.w.screen()->size();
    // The window covers the screen even where no window manager places it.
    EXPECT_EQ(f.w.frameGeometry().topLeft(), f.w.screen()->geometry().topLeft());
    EXPECT_EQ(f.w.size(), screen);
    EXPECT_DOUBLE_EQ(f.w.View()->StageScale(), std::min(screen.width() / 800.0, screen.height() / 600.0));
    f.w.SH_FULLSCREENExecute();
    EXPECT_FALSE(f.w.IsFullScreen());
    EXPECT_DOUBLE_EQ(f.w.View()->StageScale(), zoomed);
    EXPECT_EQ(f.w.size(), zoomedSize);
}

// Every screen of the drawer leaves the menu bar's buttons whole: a panel
// either covers a button entirely or not at all.
TEST(UiWindowInput, ScreensNeverCutTheMenuBarButtons)
{
    Fixture f;
    f.w.MenuBar1->setVisible(true);
    f.w.BackLogList << QStringLiteral("line");
    const QStringList buttons{QStringLiteral("BtnOpenMenu"), QStringLiteral("BtnPreferences"),
                              QStringLiteral("BtnScreenShot"), QStringLiteral("BtnCurrency2")};
    struct Screen {
        const char* name;
        std::function<void()> open;
    };
    const Screen screens[] = {{"text log", [&f] { f.w.ListBoxItem3Click(); }},
                              {"items", [&f] { f.w.ListBoxItem5Click(); }},
                              {"settings", [&f] { f.w.BtnPreferencesClick(); }}};
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.name);
        s.open();
        ASSERT_TRUE(f.w.Panel2->isVisible());
        const QRectF panel = f.w.Panel2->sceneBoundingRect();
        for (const QString& name : buttons) {
            QGraphicsObject* b = f.w.FindComponent(name);
            ASSERT_TRUE(b) << name.toStdString();
            const QRectF r = b->sceneBoundingRect();
            EXPECT_TRUE(!panel.intersects(r) || panel.contains(r)) << name.toStdString() << " is cut by the panel";
        }
        f.w.Panel1Click();
    }
}

// A zoom keeps the window on its screen: moved back inside the screen's free
// area, its top left corner first when it grows larger than the screen.
TEST(UiWindowInput, ZoomKeepsTheWindowOnItsScreen)
{
    Fixture f;
    vesk::test::GiveItsArchive(f.w);
    const QRect area = f.w.screen()->availableGeometry();
    f.w.SH_ZOOMINExecute(-ZoomStep);
    f.w.SH_ZOOMINExecute(-ZoomStep); // 50 %
    ASSERT_EQ(f.w.Zoom(), 50);
    struct Case {
        int steps;
        QPoint at; // where the window is before the zoom, from the area's top left
    };
    const Case cases[] = {{1, {area.width() - 420, area.height() - 320}}, // near the bottom right
                          {2, {area.width() / 2, area.height() / 2}},
                          {10, {40, 30}}}; // larger than the screen
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        while (f.w.Zoom() > 50)
            f.w.SH_ZOOMINExecute(-ZoomStep);
        f.w.move(area.topLeft() + c.at);
        QApplication::processEvents();
        for (int i = 0; i < c.steps; ++i)
            f.w.SH_ZOOMINExecute(ZoomStep);
        QApplication::processEvents();
        const QRect frame = f.w.frameGeometry();
        // Each way: inside the area where the window fits, at its start where it is larger.
        if (frame.width() <= area.width()) {
            EXPECT_GE(frame.left(), area.left());
            EXPECT_LE(frame.right(), area.right());
        } else {
            EXPECT_EQ(frame.left(), area.left());
        }
        if (frame.height() <= area.height()) {
            EXPECT_GE(frame.top(), area.top());
            EXPECT_LE(frame.bottom(), area.bottom());
        } else {
            EXPECT_EQ(frame.top(), area.top());
        }
    }
}
