/*
 * Drives the main window TVeskWin, its ending and loading frames and the start-up helpers by
 * calling their handlers and triggering their actions, then checks the geometry, text and pixels
 * that result. Animation tests build a ManualClock first: it puts the TAniDriver shared by the
 * whole process into manual mode, so animation time moves when a test calls Run, and declaring it
 * ahead of the window or frame makes it outlive them. Pixel tests read single pixels of rendered
 * images or compare screen grabs through Difference. The driver and vesk::DXWeakFlag outlive a
 * test, so the test that hands over the tick or sets the flag puts it back at its end. The
 * start-up tests work on real files in temporary folders.
 */
#include "ui/fonts.h"
#include "ui/frames.h"
#include "ui/gallery.h"
#include "ui/memo_helper.h"
#include "ui/veskwin.h"
#include "ui/view_geometry.h"

#include "services/common/ini_file.h"
#include "services/common/process_flags.h"
#include "support/ready_player.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace vesk::ui;

namespace {

// Drives the shared animation driver by hand.
struct ManualClock {
    // In milliseconds, the unit Run takes. Tests work with differences of time, so the start value
    // itself does not matter to them.
    qint64 now = 1000000;
    ManualClock()
    {
        TAniDriver::Instance().SetManual(true);
        // The lambda holds a pointer to this object, so a ManualClock must stay where it was
        // built: a copy would leave the driver reading the first one's time.
        TAniDriver::Instance().SetClock([this] { return now; });
    }
    // The driver lives on after the test; without this it would keep calling a lambda that points
    // to a destroyed object.
    ~ManualClock() { TAniDriver::Instance().SetClock({}); }
    // Advances in whole driver intervals until at least ms have passed. Interval * 40 gives
    // exactly 40 ticks; an ms that is no multiple of the interval is overshot by less than one
    // interval, and 0 gives no tick.
    void Run(qint64 ms)
    {
        const qint64 end = now + ms;
        while (now < end) {
            // Time moves before the tick, so animations applied by that tick already see the new
            // time.
            now += TAniDriver::Interval;
            TAniDriver::Instance().Tick();
        }
    }
};

// An archive there, and no script host: the start after showing stops
// quietly instead of asking about a missing archive.
bool GiveArchive(TVeskWin& w, const QTemporaryDir& dir)
{
    // Opening for writing creates the file, with no bytes in it. The window is told folder and
    // name after that has worked, so on false w is unchanged.
    QFile archive(dir.filePath(QStringLiteral("storage.dat")));
    if (!archive.open(QIODevice::WriteOnly))
        return false;
    w.ProgramDir = dir.path();
    w.Config.ArchiveName = QStringLiteral("storage.dat");
    return true;
}

// A picture of the stage's own size, 800 x 600, so that one stage unit is one pixel and a test can
// name the pixel it samples.
QImage Solid(QColor c)
{
    QImage img(800, 600, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// Where two pictures differ ("" when they are the same).
std::string Difference(const QImage& a, const QImage& b)
{
    // Has to come first: the loops take their bounds from one picture and read the other at the
    // same places.
    if (a.size() != b.size())
        return "sizes differ";
    // RGB32 has no alpha, so pictures that differ in format or alpha channel alone are not
    // reported for that.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    // Grows to the smallest rectangle around all differing pixels. Two of them at (3,2) and (5,2),
    // off by 10 and 40 in their worst channel, are reported as "2 pixels in 3,2 3x1, by up to 40".
    QRect where;
    int count = 0, most = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            if (p == q)
                continue;
            ++count;
            where |= QRect(c, r, 1, 1);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    if (!count)
        return {};
    return std::to_string(count) + " pixels in " + std::to_string(where.x()) + "," + std::to_string(where.y()) + " " +
           std::to_string(where.width()) + "x" + std::to_string(where.height()) + ", by up to " + std::to_string(most);
}

} // namespace

TEST(UiWindow, ZoomStepsAndBounds)
{
    TVeskWin w;
    // Four steps lead from 100 to 200, so one ZoomStep is 25 percent.
    for (int i = 0; i < 4; ++i)
        w.SH_ZOOMINExecute(ZoomStep);
    EXPECT_EQ(w.Zoom(), 200);
    EXPECT_EQ(w.ZoomLabel->Text(), QStringLiteral("200%"));
    EXPECT_TRUE(w.RoundRect1->isVisible());
    // ZoomClient gives the client size the window can really have on this screen, so what to
    // expect depends on the machine the test runs on.
    if (w.ZoomClient(200) == QSize(1600, 1200)) {
        EXPECT_EQ(w.size(), QSize(1600, 1200));
        EXPECT_DOUBLE_EQ(w.View()->StageScale(), 2.0);
        // The stage fills the view exactly.
        EXPECT_EQ(w.View()->mapFromScene(QPointF(800, 600)), QPoint(1600, 1200));
    } else {
        // A screen too small for it: the window takes what the screen has,
        // the stage as much of it as it fits in whole.
        EXPECT_EQ(w.size(), w.ZoomClient(200));
        // The smaller of the two ratios is the largest scale at which neither side of the stage is
        // cut off.
        EXPECT_DOUBLE_EQ(w.View()->StageScale(),
                         std::min(w.width() / 800.0, w.height() / 600.0));
        // The stage's far corner maps one pixel past the last one drawn, and rect() ends at width
        // - 1 and height - 1; hence the step back by (1, 1).
        EXPECT_TRUE(w.View()->rect().contains(w.View()->mapFromScene(QPointF(800, 600)) - QPoint(1, 1)));
    }

    // Six more steps would make 350; the zoom stops at 300. The twenty steps down would go far
    // below zero and stop at 25, where the stage is 200 x 150.
    for (int i = 0; i < 6; ++i)
        w.SH_ZOOMINExecute(ZoomStep);
    EXPECT_EQ(w.Zoom(), 300);
    for (int i = 0; i < 20; ++i)
        w.SH_ZOOMINExecute(-ZoomStep);
    EXPECT_EQ(w.Zoom(), 25);
    EXPECT_EQ(w.size(), QSize(200, 150));

    // The shortcuts reach the same handler; a stored zoom outside the range is ignored.
    w.Action(QStringLiteral("SH_ZOOMIN"))->trigger();
    EXPECT_EQ(w.Zoom(), 50);
    w.SetZoom(400);
    // A step of 0 applies the stored zoom without changing it. The result is 100, not the 50 from
    // before the call to SetZoom.
    w.SH_ZOOMINExecute(0);
    EXPECT_EQ(w.Zoom(), 100);
    EXPECT_EQ(w.size(), QSize(800, 600));
}

TEST(UiWindow, GeometryOfZoomAndFullScreen)
{
    EXPECT_EQ(NextZoom(100, 25, true), 100); // full screen blocks zoom
    EXPECT_EQ(ZoomGeometry(50).Client, QSize(400, 300));
    EXPECT_EQ(ZoomGeometry(75).Client, QSize(600, 450));
    struct Case {
        QSize screen;
        double scale;
        QPointF pos;
    };
    // The scale is the smaller of width / 800 and height / 600, and the position is half of what
    // is left over. For 1920 x 1080 the ratios are 2.4 and 1.8, so 1.8 is taken; the stage is 1440
    // wide, 480 are left and 240 go to each side. For 1000 x 900 they are 1.25 and 1.5; the stage
    // is 750 high and 75 remain above and below.
    const Case cases[] = {
        {{1920, 1080}, 1.8, {240, 0}},     // bars at the sides
        {{800, 600}, 1.0, {0, 0}},
        {{1280, 1024}, 1.6, {0, 32}},      // bars at top and bottom
        {{1000, 900}, 1.25, {0, 75}},      // wide but not wide enough: the width decides
    };
    for (const auto& c : cases) {
        const auto g = FullScreenGeometry(c.screen);
        EXPECT_DOUBLE_EQ(g.Scale, c.scale) << c.screen.width();
        EXPECT_DOUBLE_EQ(g.Position.x(), c.pos.x());
        EXPECT_DOUBLE_EQ(g.Position.y(), c.pos.y());
    }
}

TEST(UiWindow, BackgroundTransitionSamplesAtStartAndEnd)
{
    ManualClock clock;
    TVeskWin w;
    w.SetBackground(Solid(Qt::red));
    for (const char* kind : {"FADE", "DISSOLVE", "BLIND", "CIRCLE", "BLUR"}) {
        SCOPED_TRACE(kind);
        // The round before left blue on screen, so each kind has to start from red again.
        w.SetBackground(Solid(Qt::red));
        w.StartBackgroundTransition(QString::fromLatin1(kind), 0.5, Solid(Qt::blue));
        ASSERT_TRUE(w.BackgroundTransitionRunning());
        // Before any tick the old picture must show whole. The centre and a point near the corner
        // are both sampled because an effect that spreads from one place reaches them at different
        // times.
        EXPECT_EQ(w.Image1->Rendered().pixel(400, 300), qRgb(255, 0, 0));
        EXPECT_EQ(w.Image1->Rendered().pixel(5, 5), qRgb(255, 0, 0));
        // The change lasts 0.5 s, so 600 ms carry it past its end even with the ticks rounded to
        // whole intervals.
        clock.Run(600);
        EXPECT_FALSE(w.BackgroundTransitionRunning());
        EXPECT_FALSE(w.Image1->TransitionEnabled());
        // At the end the new picture must have become the image's own bitmap, not merely the last
        // frame of the effect; Rendered is checked as well for what is shown.
        EXPECT_EQ(w.Image1->Bitmap().pixel(400, 300), qRgb(0, 0, 255));
        EXPECT_EQ(w.Image1->Rendered().pixel(5, 5), qRgb(0, 0, 255));
    }
    // Switching the effects off lands the change under way on its picture and
    // leaves the next change free to play.
    w.StartBackgroundTransition(QStringLiteral("FADE"), 1, Solid(Qt::green));
    // 300 ms into a change of 1 s, so it is still under way when the effects are switched off.
    clock.Run(300);
    w.EnableScreenTransitions(false);
    EXPECT_FALSE(w.BackgroundTransitionRunning());
    EXPECT_EQ(w.Image1->Rendered().pixel(0, 0), qRgb(0, 255, 0));
    w.StartBackgroundTransition(QStringLiteral("FADE"), 1, Solid(Qt::red));
    EXPECT_TRUE(w.BackgroundTransitionRunning());
}

TEST(UiWindow, FrameRateControlThinsTheTicksAndEnergyChangeArmsTheTimer)
{
    ManualClock clock;
    TVeskWin w;
    w.Timer7Timer(); // the window takes the tick over
    TFloatAnimation a;
    // The animation has to outlast the 50 ticks run below, since every count in this test is a
    // count of ticks applied to it.
    a.Duration = 100;
    a.Start();
    w.SetEnableFrameRateControl(true);
    w.Energy_ChangeD(3, -1, -1);
    // Counts are taken as differences, so ticks applied earlier do not matter. With a divisor of
    // 4, 40 driver ticks leave 10.
    const int before = a.AppliedTicks();
    clock.Run(TAniDriver::Interval * 40);
    EXPECT_EQ(a.AppliedTicks() - before, 10); // every fourth tick
    // The two -1 arguments ask for no later change, so the timer stays off.
    EXPECT_FALSE(w.Energy_Timer.isActive());

    w.Energy_ChangeD(1, 0.7, 2);
    EXPECT_EQ(w.AniDivide(), 1);
    EXPECT_TRUE(w.Energy_Timer.isActive());
    // The delay of 0.7 is 700 ms, on top of which come 10000 ms.
    EXPECT_EQ(w.Energy_Timer.interval(), 10700);
    // The third argument waits here as the level to change to when the timer fires.
    EXPECT_EQ(w.Energy_TimerTag, 2);
    // A call without a later change leaves the pending one in place.
    w.Energy_ChangeD(2, 0, 0);
    EXPECT_EQ(w.Energy_Timer.interval(), 10700);

    w.SetEnableFrameRateControl(false);
    // The level 5 is given on purpose: with the control off it must not thin the ticks, so 10
    // intervals give 10 applied ticks.
    w.Energy_ChangeD(5, -1, -1);
    const int b2 = a.AppliedTicks();
    clock.Run(TAniDriver::Interval * 10);
    EXPECT_EQ(a.AppliedTicks() - b2, 10); // control off: every tick
    a.StopAtCurrent();
    // Timer7Timer handed the driver's tick to this window. The driver outlives the window, so the
    // override is removed before w is destroyed.
    TAniDriver::Instance().SetTickOverride({});
}

TEST(UiWindow, TextWindowBackLogAndLogTrace)
{
    TVeskWin w;
    w.SetSpeakerText(QStringLiteral("アリス"));
    w.SetMessageLabelText(QStringLiteral("こんにちは"));
    EXPECT_EQ(w.Label2->Text(), QStringLiteral("アリス"));
    EXPECT_EQ(w.MessageLabelText(), QStringLiteral("こんにちは"));
    w.SetNextMarkerVisible(true);
    EXPECT_TRUE(w.NextMarkerVisible());
    w.SetNextMarkerVisible(false);
    EXPECT_FALSE(w.NextMarkerVisible());

    w.LogTrace(QStringLiteral("x"), false);
    EXPECT_EQ(w.BackLogCount(), 0); // without "ERROUT" dropped
    w.LogTrace(QStringLiteral("x"), true);
    w.Switches.ErrorOut = true;
    w.LogTrace(QStringLiteral("y"), false);
    // Both lines have the mark and a tab in front, the part before the tab being the place where a
    // speaker's name stands in other entries. The first "x" is absent because it came with neither
    // the argument nor the switch set.
    EXPECT_EQ(w.BackLogList, (QStringList{QStringLiteral("<ERR>\tx"), QStringLiteral("<ERR>\ty")}));
    w.BackLogDeleteFirst();
    EXPECT_EQ(w.BackLogCount(), 1);

    // Text log: a narration wrapped into 3 lines is 84 high.
    w.BackLogList = {QString(70, QChar(u'あ')), QStringLiteral("アリス\tはい")};
    w.ShowLog(true);
    EXPECT_TRUE(w.MenuBarVisible());
    ASSERT_EQ(w.GameTextLog->count(), 2);
    EXPECT_EQ(w.GameTextLog->item(0)->sizeHint().height(), 84);
    EXPECT_EQ(w.GameTextLog->item(1)->sizeHint().height(), 28);
    // The item carries the text after the tab; the speaker's name is not part of it.
    EXPECT_EQ(w.GameTextLog->item(1)->text(), QStringLiteral("はい"));
    // A click on Panel1 closes whatever screen is open in Panel2, here the log.
    w.Panel1Click();
    EXPECT_FALSE(w.Panel2->isVisible());

    // Novel view text through the memo helper.
    w.SetNovelViewText(QStringLiteral("a\nb"));
    EXPECT_EQ(w.NovelViewText(), QStringLiteral("a\nb"));
}

// An error line in Latin text is broken between words in the text log, as the
// author reads it; a narration in Japanese still fills its rows.
TEST(UiWindow, TextLogRowsOfLatinTextBreakBetweenWords)
{
    TVeskWin w;
    w.BackLogList = {QStringLiteral("<ERR>\t[Error] mainscript.pas(3:2): Syntax error: the scenario line is not a statement"),
                     QString(40, QChar(u'\u3042'))};
    w.ShowLog(true);
    ASSERT_EQ(w.GameTextLog->count(), 2);
    // The mark before the tab is cut off. Each break comes after a space, which stays at the end
    // of its row, so no word is split; three rows of 28 make the 84 checked next.
    EXPECT_EQ(w.GameTextLog->item(0)->text(),
              QStringLiteral("[Error] mainscript.pas(3:2): \nSyntax error: the scenario line is \nnot a statement"));
    EXPECT_EQ(w.GameTextLog->item(0)->sizeHint().height(), 84);
    // Text without spaces is cut at the full row: 40 characters become 32 and 8.
    EXPECT_EQ(w.GameTextLog->item(1)->text(), QString(32, QChar(u'\u3042')) + u'\n' + QString(8, QChar(u'\u3042')));
}

// What the demo walk-through showed: the speaker icon comes from the archive,
// two characters stand apart, and the marker stays inside the text window.
TEST(UiWindow, SpeakerIconCharactersAndMarkerPlaces)
{
    TVeskWin w;
    QStringList asked;
    // Stands in for the archive and notes every name asked for, so the list can prove below that
    // the tab never got as far as a load. Returning false leaves img untouched.
    w.LoadArchiveImage = [&asked](const QString& name, QImage& img) {
        asked << name;
        if (name != QStringLiteral("icon_a.png"))
            return false;
        img = QImage(64, 64, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::red);
        return true;
    };
    w.LoadSpeakerIcon(QStringLiteral("icon_a.png"));
    EXPECT_FALSE(w.ImageCharIcon->Bitmap().isNull());
    w.LoadSpeakerIcon(QStringLiteral("missing.png"));
    // A failed load must clear the icon; otherwise the previous speaker's face would stay beside
    // the new speaker's text.
    EXPECT_TRUE(w.ImageCharIcon->Bitmap().isNull());
    w.LoadSpeakerIcon(QStringLiteral("\t")); // the seed of a new run: no load
    EXPECT_EQ(asked, (QStringList{QStringLiteral("icon_a.png"), QStringLiteral("missing.png")}));

    // The pixels are left unset, since the places of the characters depend on the picture's size
    // alone in these checks.
    const QImage body(240, 480, QImage::Format_ARGB32_Premultiplied);
    w.ShowCharacter(1, body, vesk::player::TCharChange::Immediate);
    w.ShowCharacter(2, body, vesk::player::TCharChange::Immediate);
    // ShowCharacter counts characters from 1, CharLayer from 0.
    const QRectF one = w.CharLayer[0]->sceneBoundingRect(), two = w.CharLayer[1]->sceneBoundingRect();
    EXPECT_FALSE(one.intersects(two));
    for (const QRectF& r : {one, two}) {
        EXPECT_TRUE(QRectF(0, 0, 800, 600).contains(r));
        // Characters stand on the lower edge of the stage, whatever their height.
        EXPECT_EQ(r.bottom(), 600);
    }
    EXPECT_EQ(w.FindComponent(QStringLiteral("ImgChar2")), w.CharLayer[1]);

    w.SetNextMarkerVisible(true);
    // The children's rectangle is joined in because children may reach beyond their parent, and
    // the parent's own rectangle would not show that.
    const QRectF marker = w.LayoutNextLabel->sceneBoundingRect() | w.LayoutNextLabel->mapRectToScene(
                                                                      w.LayoutNextLabel->childrenBoundingRect());
    // Drawing the text window in by 4 on every side asks for a margin, not just for the marker to
    // touch the inside of the edge.
    EXPECT_TRUE(w.Image2->sceneBoundingRect().adjusted(4, 4, -4, -4).contains(marker));
}

// A line waiting for its click: each blink of the marker repaints only the
// marker, over a picture of what lies under it. The window must show at
// every blink what a whole repaint shows: at both phases of the blink, at a
// zoom that puts the marker between pixels, and after the background under
// the waiting line changed (a picture kept from before would show there).
TEST(UiWindow, WaitingMarkerBlinksOverTheStageAsItIs)
{
    // Rows and columns of colour, so a pixel out of place shows.
    const auto pattern = [](int seed) {
        QImage img(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgb((x * 7 + seed) & 255, (y * 5 + seed * 3) & 255, ((x ^ y) + seed) & 255));
        return img;
    };
    for (const int zoom : {100, 125}) {
        SCOPED_TRACE(zoom);
        ManualClock clock;
        TVeskWin w;
        QTemporaryDir dir;
        ASSERT_TRUE(GiveArchive(w, dir));
        // The handler takes a difference, not a target: from 100 this passes 0 or 25.
        w.SH_ZOOMINExecute(zoom - w.Zoom());
        w.SetBackground(pattern(0));
        w.SetTextWindowVisible(true);
        w.SetMessageLabelText(QStringLiteral("待っている行 — the line waits for its click"));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.SetNextMarkerVisible(true);
        // Several rounds, because handling one event can post another, such as a paint. The
        // picture is grabbed from the screen instead of rendered from the widget: rendering would
        // paint everything anew and hide stale pixels left by a partial repaint.
        const auto drawn = [&] {
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();
            return QGuiApplication::primaryScreen()->grabWindow(w.winId()).toImage();
        };
        // The whole window painted again, every layer.
        const auto whole = [&] {
            // repaint() paints the whole viewport at once, which gives the reference picture for
            // the same moment, as the clock does not move.
            w.View()->viewport()->repaint();
            return drawn();
        };
        const auto blink = [&] {
            clock.Run(160);
            return drawn();
        };
        drawn();
        blink(); // the marker's first repaint makes the picture under it
        // Must be kept in a variable before whole() is called: after the full repaint the result
        // of the partial one is gone from the screen.
        const QImage first = blink();
        EXPECT_EQ(Difference(first, whole()), "");
        blink();
        blink();
        // The uneven step takes the marker to another phase. The first grab comes about 320 ms
        // after the marker was shown, the second about 1200 ms.
        clock.Run(400);
        const QImage second = blink();
        // Without this the test could pass with a marker that does not change at all.
        EXPECT_NE(Difference(second, first), ""); // the marker did change
        EXPECT_EQ(Difference(second, whole()), "");
        blink();
        blink();
        w.SetBackground(pattern(90));
        // Lets the new background reach the screen first, so the next blink is a repaint of the
        // marker alone, over the changed stage.
        drawn();
        const QImage third = blink();
        EXPECT_EQ(Difference(third, whole()), "");
        // One blink goes by unchecked, so the last comparison falls on a later phase than the
        // third.
        blink();
        const QImage fourth = blink();
        EXPECT_EQ(Difference(fourth, whole()), "");
    }
}

// Collects what a widget paints.
struct PaintRecorder : QObject {
    // Gathers the regions of all paint events since it was last emptied; the test empties it
    // before each measurement.
    QRegion painted;
    // Returns false so that the event goes on to the widget and painting takes place as usual; the
    // filter merely listens.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

// While a line waits under an open screen or the gallery, nothing is painted
// under the panel (the marker there cannot be seen); once the screen closes
// the marker blinks again.
TEST(UiWindow, NothingUnderAnOpenScreenIsPainted)
{
    ManualClock clock;
    TVeskWin w;
    QTemporaryDir dir;
    ASSERT_TRUE(GiveArchive(w, dir));
    // Keeps the save and load screens inside the temporary folder.
    w.Config.SaveDataFolder = dir.path();
    w.SetPlayerControl(std::make_shared<vesk::test::ReadyPlayer>());
    w.SetBackground(Solid(Qt::darkBlue));
    w.SetTextWindowVisible(true);
    w.SetMessageLabelText(QStringLiteral("the line waits for its click"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.SetNextMarkerVisible(true);
    PaintRecorder recorder;
    // A graphics view paints on its viewport, so the paint events arrive there and not at the view
    // itself.
    w.View()->viewport()->installEventFilter(&recorder);
    // Returns what was painted while the clock ran for ms. Events still waiting are worked off
    // before the region is emptied; otherwise paints caused by earlier steps would be counted. The
    // second round of events delivers the paints the ticks asked for.
    const auto paintedIn = [&](qint64 ms) {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        recorder.painted = QRegion();
        clock.Run(ms);
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        return recorder.painted;
    };
    // In viewport pixels, the units of the recorded regions. The window is not resized later, so
    // one measurement serves for all screens.
    const QRect marker =
        w.View()->mapFromScene(w.LayoutNextLabel->sceneBoundingRect() |
                               w.LayoutNextLabel->mapRectToScene(w.LayoutNextLabel->childrenBoundingRect()))
            .boundingRect();
    // The counter-check: it proves that a blink is recorded at all. Without it an empty region
    // under a screen would mean nothing.
    ASSERT_TRUE(paintedIn(1000).intersects(marker)) << "the marker does not blink where it is seen";

    struct Screen {
        const char* name;
        std::function<void()> open;
        QGraphicsItem* cover;
    };
    // The gallery is covered by a frame of its own, while the other five open in Panel2; the
    // closing step below tells them apart by this pointer.
    const Screen screens[] = {{"save", [&w] { w.ListBoxItem2Click(); }, w.Panel2},
                              {"load", [&w] { w.ListBoxItem1Click(); }, w.Panel2},
                              {"text log", [&w] { w.ListBoxItem3Click(); }, w.Panel2},
                              {"items", [&w] { w.ListBoxItem5Click(); }, w.Panel2},
                              {"settings", [&w] { w.BtnPreferencesClick(); }, w.Panel2},
                              {"gallery", [&w] { w.ShowGallery({}); }, w.FrameGallery1}};
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.name);
        s.open();
        ASSERT_TRUE(s.cover->isVisible());
        // The result is dropped on purpose, as painting during the fade is expected.
        paintedIn(1500); // the screen fades in
        const QRect covered = w.View()->mapFromScene(s.cover->sceneBoundingRect()).boundingRect();
        // Paints outside the covered rectangle are allowed, so the region is cut down to it. 3000
        // ms is three times the span in which a blink was seen above.
        const QRegion under = paintedIn(3000) & covered;
        EXPECT_TRUE(under.isEmpty()) << under.rectCount() << " areas painted under the screen, the first "
                                     << under.boundingRect().width() << " x " << under.boundingRect().height();
        if (s.cover == w.Panel2)
            w.Panel1Click();
        else
            w.FrameGallery1->CGModeClosingButtonClick(true);
        paintedIn(1500); // it fades out
        EXPECT_TRUE(paintedIn(1000).intersects(marker)) << "the marker does not blink again";
    }
}

TEST(UiWindow, MemoFastAdd)
{
    QPlainTextEdit memo;
    // The result is the index of the line added, 0 in an empty memo. With true as the last
    // argument the text replaces what was there, and -1 is returned instead of an index.
    EXPECT_EQ(FastAdd(memo, QStringLiteral("first"), false), 0);
    FastAdd(memo, QStringLiteral("a\nb\nc"), true);
    EXPECT_EQ(memo.document()->blockCount(), 3);
    // Three lines have the indexes 0 to 2, so the appended one is 3.
    EXPECT_EQ(FastAdd(memo, QStringLiteral("d"), false), 3);
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(FastAdd(memo, QStringLiteral("x\ny"), true), -1);
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("x\ny"));
}

TEST(UiWindow, ChoicesWrapWithTheCursorKeys)
{
    TVeskWin w;
    std::vector<vesk::player::TMenuButton> buttons(3);
    for (int i = 0; i < 3; ++i) {
        buttons[i].Text = QStringLiteral("choice %1").arg(i + 1);
        buttons[i].Value = QString::number(i + 1);
        buttons[i].X = 175;
        buttons[i].Y = 100 + i * 60;
    }
    QStringList answers;
    w.OnMenuAnswer = [&](const QString& v) { answers << v; };
    w.ShowMenu(buttons);
    ASSERT_EQ(w.Menuptrs.size(), 3u);
    // Put on the last of three choices, so one step down has to wrap to 0 and one step up from
    // there back to 2.
    w.Menuidx = 2;
    w.Action(QStringLiteral("SH_DOWN"))->trigger();
    EXPECT_EQ(w.Menuidx, 0);
    w.Action(QStringLiteral("SH_UP"))->trigger();
    EXPECT_EQ(w.Menuidx, 2);
    // The pointer's right edge touches the left edge of the buttons, which stand at x = 175.
    EXPECT_DOUBLE_EQ(w.Pie1->x(), 175 - w.Pie1->Width());
    w.SelectionButtonClick(w.Menuidx);
    // The answer is the button's Value and not its index: index 2 carries "3".
    EXPECT_EQ(answers, QStringList{QStringLiteral("3")});
    w.ClearMenu();
    EXPECT_TRUE(w.Menuptrs.empty());
    w.Action(QStringLiteral("SH_DOWN"))->trigger(); // nothing to move
    // With no choices left the step must not compute a position in an empty list; the index stays
    // at 0.
    EXPECT_EQ(w.Menuidx, 0);
}

TEST(UiWindow, QuitAsksEvenWithoutAPlayerAndNoKeepsTheWindow)
{
    TVeskWin w;
    int asked = 0;
    bool answer = false;
    // Reads answer at the time of the question, so changing the variable turns the second reply
    // into a yes.
    w.AskQuit = [&] {
        ++asked;
        return answer;
    };
    w.show();
    w.Action(QStringLiteral("SH_GAMEEXIT"))->trigger();
    // Counting the questions shows that the window stayed open because of the reply, and not
    // because the action did nothing.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(w.isVisible());
    answer = true;
    w.Action(QStringLiteral("SH_GAMEEXIT"))->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(w.isVisible());
}

TEST(UiStartup, SaveFolderSlotsAndSwitches)
{
    const auto dir = vesk::test::freshTempDir("ui-slots");
    const QString folder = QString::fromStdString((dir / "save" / "deep").string());
    QDir().mkpath(folder);
    {
        // The inner block closes the file, so its bytes are on disk before PrepareSaveFolder looks
        // at the folder.
        QFile f(folder + QStringLiteral("/03.vesk"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    PrepareSaveFolder(folder);
    // Slots run from 1 to 32 with two digits, so 7 is "07.vesk". The slot written beforehand must
    // keep its content, while the others are newly made.
    for (int n = 1; n <= 32; ++n)
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/%1.vesk").arg(n, 2, 10, QLatin1Char('0')))) << n;
    QFile kept(folder + QStringLiteral("/03.vesk"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    const vesk::TMemIniFile slot(folder + QStringLiteral("/17.vesk"));
    // Slot 17 was not there before, so it shows what a newly made slot begins with.
    EXPECT_EQ(slot.GetStrings().mid(0, 2), (QStringList{QStringLiteral("[NULL]"), QStringLiteral("NULL=0")}));

    const QStringList args{QStringLiteral("vesk"), QStringLiteral("-errout"), QStringLiteral("/DxWeak"),
                           QStringLiteral("UPARC")};
    // The switch is found whatever its case, after either "-" or "/".
    EXPECT_TRUE(FindCmdLineSwitch(args, QStringLiteral("ERROUT")));
    EXPECT_TRUE(FindCmdLineSwitch(args, QStringLiteral("DXWEAK")));
    EXPECT_FALSE(FindCmdLineSwitch(args, QStringLiteral("UPARC"))); // needs "-" or "/"
    EXPECT_FALSE(FindCmdLineSwitch({QStringLiteral("-GDIP")}, QStringLiteral("GDIP"))); // the program name is no switch
}

TEST(UiStartup, UnreadableSettingsAreKeptAsideAndStaleTemporariesRemoved)
{
    const auto dir = vesk::test::freshTempDir("ui-aside");
    const QString folder = QString::fromStdString(dir.string());
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile f(folder + u'/' + name);
        // An ASSERT in a lambda leaves the lambda alone, not the test; a file that could not be
        // made would be noticed further down.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Leftovers of interrupted writes go; files of other naming stay.
    for (const char* name : {"settings.ini.a1B2c3", "07.vesk.Zz9yX8", "traced.clair.000000"})
        put(QString::fromLatin1(name), "half");
    // Each name breaks the pattern in one way: a base name that is not one of the program's, eight
    // characters instead of six at the end, a hyphen among the six, and no such ending at all.
    for (const char* name : {"notes.txt.a1B2c3", "settings.ini.toolong1", "settings.ini.a1-2c3", "mine.txt"})
        put(QString::fromLatin1(name), "other");
    // A settings file too large to read stands for any unreadable one (sparse: nothing is written).
    const qint64 big = qint64{65} << 20;
    const auto putBig = [&] {
        QFile f(folder + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(big));
    };
    putBig();
    const QStringList notices = PrepareSaveFolder(folder);
    // Has to stop the test on failure, because the next line reads the first notice.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("settings.ini.unreadable")));
    const QStringList left = QDir(folder).entryList(QDir::Files);
    for (const char* gone : {"settings.ini.a1B2c3", "07.vesk.Zz9yX8", "traced.clair.000000", "settings.ini"})
        EXPECT_FALSE(left.contains(QString::fromLatin1(gone))) << gone;
    for (const char* kept : {"notes.txt.a1B2c3", "settings.ini.toolong1", "settings.ini.a1-2c3", "mine.txt"})
        EXPECT_TRUE(left.contains(QString::fromLatin1(kept))) << kept;
    QFile aside(folder + QStringLiteral("/settings.ini.unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The full size shows that the file was moved aside whole, not cut or written again.
    EXPECT_EQ(aside.size(), big) << "kept whole";

    // A writer meeting an unreadable file later moves it aside too (a second name) and starts afresh.
    putBig();
    QString notice;
    // The returned settings are empty but still bear the name settings.ini, so a later write goes
    // to the usual place.
    vesk::TMemIniFile ini = ReadSettingsForUpdate(folder + QStringLiteral("/settings.ini"), &notice);
    EXPECT_FALSE(notice.isEmpty());
    EXPECT_TRUE(ini.GetStrings().isEmpty());
    EXPECT_EQ(ini.FileName(), folder + QStringLiteral("/settings.ini"));
    // The first aside name is already taken, and a number is added so that the earlier copy is not
    // overwritten.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/settings.ini.unreadable2")));
    EXPECT_TRUE(PrepareSaveFolder(folder).isEmpty()) << "told once";
}

TEST(UiStartup, FontFilesAreCollectedAndRegistered)
{
    const auto dir = vesk::test::freshTempDir("ui-fonts");
    const QString prog = QString::fromStdString(dir.string());
    EXPECT_TRUE(TCustomFontRegister::CollectFontFiles(prog).isEmpty()); // no "Fonts" folder
    // Makes "Fonts" and, inside it, a folder with a font's ending: a folder must not be collected
    // as a file.
    QDir().mkpath(prog + QStringLiteral("/Fonts/x.ttf"));
    for (const char* name : {"A.OTF", "b.ttf", "c.woff"}) {
        QFile f(prog + QStringLiteral("/Fonts/") + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a font");
    }
    const QStringList found = TCustomFontRegister::CollectFontFiles(prog);
    // Endings are compared without regard to case, "woff" is not taken, and the paths are relative
    // to the program folder with a slash in front.
    EXPECT_EQ(found, (QStringList{QStringLiteral("/Fonts/A.OTF"), QStringLiteral("/Fonts/b.ttf")}));

    // Files that are no fonts, or missing: the run still ends and reports.
    int finished = 0;
    TCustomFontRegister reg(found + QStringList{QStringLiteral("/Fonts/missing.ttf")}, true,
                            [&](TCustomFontRegister&) { ++finished; }, prog);
    // Waits at most about a second, 200 rounds of 5 ms, and handles events in each so that a
    // report queued for this thread can arrive. The next check catches a run that did not end.
    for (int i = 0; i < 200 && !finished; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(finished, 1);
    // True although none of the three files gave a font family, so it must not be read as "fonts
    // are there"; Families() tells that.
    EXPECT_TRUE(reg.RegisterSuccessed());
    EXPECT_TRUE(reg.Families().isEmpty());
    // With an empty list no thread is started.
    TCustomFontRegister none({}, true, [&](TCustomFontRegister&) { ++finished; }, prog);
    EXPECT_FALSE(none.RegisterThreadRunning());
}

TEST(UiFrames, MonochromeEndingLatchAndBar)
{
    // Not premultiplied, so the colour set beside an alpha of 200 or 10 is stored as it is.
    QImage img(4, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(255, 0, 0, 200));
    img.setPixel(1, 0, qRgba(255, 255, 255, 255));
    img.setPixel(2, 0, qRgba(0, 0, 0, 10));
    img.setPixel(3, 0, qRgba(0, 255, 0, 255));
    TFrameEnding::_Monochrome(img);
    // Grey is weighted by channel: full red gives 76 and full green 150, while white stays 255.
    // Alpha is left as it was.
    EXPECT_EQ(img.pixel(0, 0), qRgba(76, 76, 76, 200));
    EXPECT_EQ(img.pixel(1, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(img.pixel(2, 0), qRgba(0, 0, 0, 10));
    EXPECT_EQ(qRed(img.pixel(3, 0)), 150); // 149.59 rounds up

    TFrameEnding e;
    // The click is remembered until the next ContinueInit; asking with ContinueCheck is tested
    // before and after it.
    e.ContinueInit();
    EXPECT_FALSE(e.ContinueCheck());
    e.Label1Click();
    EXPECT_TRUE(e.ContinueCheck());
    e.ContinueInit();
    EXPECT_FALSE(e.ContinueCheck());

    // -1 is no volume the bar could report, so it shows that the callback was not called.
    double volume = -1;
    e.OnVolumeBGM = [&](double v) { volume = v; };
    e.TrackBar1Tracking(-10);
    EXPECT_EQ(volume, -1); // not "Ready": nothing
    e.SetBarReady(true);
    e.TrackBar1Tracking(-10);
    // The bar's position of -10 arrives as a volume of 0.1.
    EXPECT_DOUBLE_EQ(volume, 0.1);

    // The staff roll runs beside the framed picture, never across it.
    e.StartStaffRoll(QImage(320, 1000, QImage::Format_ARGB32_Premultiplied), 10);
    EXPECT_GE(e.Image3->x(), e.Image2->sceneBoundingRect().right());
    // The roll is 320 wide, so its right edge has to stay within the stage's 800.
    EXPECT_LE(e.Image3->x() + 320, 800);
    // ... and it is clipped above "≫ Continue".
    EXPECT_TRUE(e.StaffArea->flags() & QGraphicsItem::ItemClipsChildrenToShape);
    EXPECT_EQ(e.Image3->parentItem(), e.StaffArea);
    EXPECT_LE(e.StaffArea->sceneBoundingRect().bottom(), e.Label1->sceneBoundingRect().top());
    // It starts just below the clipped area, its parent, so nothing of it shows until it moves up.
    EXPECT_EQ(e.Image3->y(), e.StaffArea->Height());
    e.StopStaffRoll();
}

TEST(UiFrames, EndingCrossFadesTwice)
{
    ManualClock clock;
    // The flag is global, so the test sets the value it needs instead of relying on what ran
    // before.
    vesk::DXWeakFlag = false;
    TFrameEnding e;
    // blue shares its pixels with red until the first fill, which gives each image its own copy.
    QImage red(80, 60, QImage::Format_ARGB32_Premultiplied), blue = red;
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    e.AssignBackground(red);
    clock.Run(1100);
    // The sampled point lies outside the 80 x 60 source, so it also shows that the picture is
    // stretched to the frame.
    EXPECT_EQ(qRed(e.Image2->Rendered().pixel(200, 150)), 255);
    e.AssignBackground(blue);
    EXPECT_EQ(qRed(e.Image2->Rendered().pixel(200, 150)), 255); // starts from the first picture
    clock.Run(1100);
    EXPECT_EQ(qBlue(e.Image2->Rendered().pixel(200, 150)), 255);
    // Blue at 255 could still have red mixed in; red at 0 proves the first picture is gone.
    EXPECT_EQ(qRed(e.Image2->Rendered().pixel(200, 150)), 0);
    // With a weak renderer the pictures swap at once.
    vesk::DXWeakFlag = true;
    e.AssignBackground(red);
    // Checked without running the clock, so a fade would still show blue here.
    EXPECT_EQ(qRed(e.Image2->Rendered().pixel(200, 150)), 255);
    vesk::DXWeakFlag = false;
}

// The ending frame fades in over 5 s at the start and out over 5 s at the end.
TEST(UiFrames, EndingFrameFadesOutOverFiveSeconds)
{
    ManualClock clock;
    TVeskWin w;
    w.EndingStart(0, false);
    // Runs past the fade-in, so the fade-out starts from full opacity.
    clock.Run(5100);
    EXPECT_DOUBLE_EQ(w.FrameEnding1->opacity(), 1);
    w.EndingEnd();
    EXPECT_TRUE(w.FrameEnding1->isVisible()) << "no longer hidden at once";
    clock.Run(2500);
    EXPECT_TRUE(w.FrameEnding1->isVisible());
    // Half of the 5 s have passed. The wide bounds allow for tick rounding and for a curve that is
    // not straight.
    EXPECT_GT(w.FrameEnding1->opacity(), 0.3);
    EXPECT_LT(w.FrameEnding1->opacity(), 0.7);
    // 2500 and 2700 make 5200 ms, just past the end, where the frame has to be hidden and not
    // merely transparent.
    clock.Run(2700);
    EXPECT_FALSE(w.FrameEnding1->isVisible());
}

TEST(UiFrames, LoadingFrameFadesInAndOut)
{
    ManualClock clock;
    TFrameStarting f;
    f.FadeIn(QImage());
    EXPECT_TRUE(f.isVisible());
    clock.Run(1100);
    EXPECT_DOUBLE_EQ(f.opacity(), 1);
    f.SetProgress(50, 200, QStringLiteral("Compiling"));
    // 50 of 200 is a quarter of the track's width.
    EXPECT_DOUBLE_EQ(f.ProgressBar1->Width(), f.ProgressBack->Width() / 4);
    f.FadeOut();
    clock.Run(1100);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.Rectangle1->Fill(), QColor(Qt::black));
}

TEST(UiWindow, QuickMenuQuickSaveLoadAndTimeMachine)
{
    TVeskWin w;
    QStringList calls;
    bool saved = true;
    // Reads saved at the time of the call, so the second half of the test can make the same entry
    // fail.
    w.QuickSave = [&] { calls << "qsave"; return saved; };
    w.QuickLoad = [&] { calls << "qload"; return true; };
    w.WaybackMachine = [&] { calls << "wayback"; return true; };
    w.SavingGlobalProc = [&] { calls << "global"; };
    // Entries 0, 1 and 5 are quick save, quick load and the step back.
    w.QuickMenuClick(0);
    w.QuickMenuClick(1);
    w.QuickMenuClick(5);
    // The order matters as well: the global data follows the quick save directly, and loading or
    // stepping back does not write it.
    EXPECT_EQ(calls, QStringList({"qsave", "global", "qload", "wayback"}));
    // The global data is written only after a quick save that happened.
    calls.clear();
    saved = false;
    w.QuickMenuClick(0);
    EXPECT_EQ(calls, QStringList({"qsave"}));
}
