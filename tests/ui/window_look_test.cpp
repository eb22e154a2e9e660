// What the player sees of the window's own texts and controls: every built-in
// text fits where it is shown, the drawer leaves the menu bar's buttons to
// the pointer, the chosen slot stays readable, the hint bubbles and a large
// zoom stay on the screen.
#include "ui/save_screens.h"
#include "ui/veskwin.h"
#include "ui/view_geometry.h"

#include "player/save_data.h"
#include "support/ready_player.h"
#include "support/test_support.h"
#include "support/window_archive.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace vesk;
using namespace vesk::ui;

namespace {

// A shown window over a save folder, waiting on a line.
struct LookGame {
    TVeskWin w;
    QString folder;
    explicit LookGame(const char* name) : folder(QString::fromStdString(test::freshTempDir(name).string()))
    {
        w.Config.SaveDataFolder = folder;
        test::GiveItsArchive(w);
        PrepareSaveFolder(folder);
        w.SetPlayerControl(std::make_shared<test::ReadyPlayer>());
        w.SetTextWindowLock(0);
        w.SetTextWindowVisible(true);
        w.SetMessageLabelText(QStringLiteral("港町に、冷たい潮風が吹いていた。"));
        w.show();
        w.activateWindow();
        QApplication::processEvents();
    }
    QPoint ViewPoint(const QGraphicsItem* item) const
    {
        return w.View()->mapFromScene(item->sceneBoundingRect().center());
    }
};

double Luminance(QRgb c)
{
    const auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The runs of columns with light ink (white text) in a band of rows: one per
// glyph for glyphs that are one stroke group across, as "口".
int InkRuns(const QImage& img, const QRect& band)
{
    int runs = 0;
    bool inRun = false;
    for (int x = band.left(); x <= band.right() && x < img.width(); ++x) {
        bool ink = false;
        for (int y = std::max(0, band.top()); y <= band.bottom() && y < img.height() && !ink; ++y) {
            const QRgb p = img.pixel(x, y);
            ink = std::min({qRed(p), qGreen(p), qBlue(p)}) > 140;
        }
        if (ink && !inRun)
            ++runs;
        inRun = ink;
    }
    return runs;
}

} // namespace

// A text-log row as long as the wrap lets it be (32 full-width characters of
// narration, 34 of a speaker's line) shows whole with the scroll bar there:
// every one of its characters is drawn.
TEST(UiWindowLook, TextLogRowsOfTheWrapWidthShowWhole)
{
    LookGame g("look_text_log");
    const QString narration = QString(32, u'口');
    const QString spoken = QString(34, u'口');
    g.w.BackLogList << narration << (QStringLiteral("ハル\t") + spoken);
    for (int i = 0; i < 30; ++i)
        g.w.BackLogList << QStringLiteral("行");
    g.w.ListBoxItem3Click();
    QListWidget* log = g.w.GameTextLog;
    log->setStyleSheet(log->styleSheet() + QStringLiteral("QListWidget { background: black; }"));
    log->scrollToTop();
    QApplication::processEvents();
    ASSERT_TRUE(log->verticalScrollBar()->isVisible());
    ASSERT_EQ(log->item(0)->text().trimmed(), narration) << "one row of the wrap width";
    ASSERT_EQ(log->item(1)->text().trimmed(), spoken);
    const QImage shot = log->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.devicePixelRatio(), 1.0);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const QRect r = log->visualItemRect(log->item(row));
        EXPECT_EQ(InkRuns(shot, r), row == 0 ? 32 : 34);
    }
}

// The notice that the save folder cannot be written keeps its point, whole,
// inside its box on the stage.
TEST(UiWindowLook, TheWriteFailureNoticeShowsWhole)
{
    LookGame g("look_notice");
    const QString notice = player::SaveFolderNotice();
    ASSERT_TRUE(notice.contains(QStringLiteral("保存されません")));
    for (bool novel : {false, true}) {
        SCOPED_TRACE(novel);
        g.w.SetNovelViewVisible(novel);
        g.w.ShowInform(notice);
        TStageLabel* label = g.w.LabelInform;
        EXPECT_EQ(label->Text(), notice);
        const QRectF need = QFontMetricsF(label->Font())
                                .boundingRect(QRectF(0, 0, label->Width(), 1000),
                                              Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, notice);
        EXPECT_LE(need.height(), label->Height());
        EXPECT_LE(need.width(), label->Width());
        EXPECT_TRUE(g.w.InformBox->sceneBoundingRect().contains(label->sceneBoundingRect()));
        EXPECT_TRUE(QRectF(0, 0, kStageWidth, kStageHeight).contains(g.w.InformBox->sceneBoundingRect()));
    }
}

// The open drawer lies beside the menu bar: "メニュー" closes it and "環境設定"
// opens the settings under the pointer.
TEST(UiWindowLook, TheDrawerLeavesTheMenuBarButtonsToThePointer)
{
    LookGame g("look_drawer");
    ASSERT_TRUE(g.w.MenuBarVisible());
    g.w.BtnOpenMenuClick();
    g.w.FloatAnimation1.Stop();
    ASSERT_GE(g.w.DrawerMenu->x(), 0);
    auto* menu = g.w.FindComponent(QStringLiteral("BtnOpenMenu"));
    auto* prefs = g.w.FindComponent(QStringLiteral("BtnPreferences"));
    ASSERT_TRUE(menu && prefs);
    for (QGraphicsObject* b : {menu, prefs}) {
        EXPECT_FALSE(b->sceneBoundingRect().intersects(g.w.DrawerMenu->sceneBoundingRect()))
            << b->objectName().toStdString();
        QGraphicsItem* top = g.w.View()->itemAt(g.ViewPoint(b));
        EXPECT_TRUE(top == b || b->isAncestorOf(top)) << b->objectName().toStdString() << " is covered";
    }
    QTest::mouseClick(g.w.View()->viewport(), Qt::LeftButton, Qt::NoModifier, g.ViewPoint(prefs));
    ASSERT_TRUE(g.w.EnvPanelProxy);
    EXPECT_TRUE(g.w.EnvPanelProxy->isVisible());
    QTest::mouseClick(g.w.View()->viewport(), Qt::LeftButton, Qt::NoModifier, g.ViewPoint(menu));
    g.w.FloatAnimation1.Stop();
    EXPECT_LT(g.w.DrawerMenu->x(), 0) << "the drawer closed";
}

// The slot the keys chose shows its memo in a colour that stands out from the
// highlight behind it.
TEST(UiWindowLook, TheChosenSlotIsReadableOnItsHighlight)
{
    LookGame g("look_slot");
    QImage screen(800, 600, QImage::Format_RGB32);
    screen.fill(QColor(40, 60, 90));
    ASSERT_TRUE(WriteSlot(g.folder, 1, {QStringLiteral("[System]"), QStringLiteral("label=L")},
                          QStringLiteral("灯台の手紙"), screen, QDateTime::currentDateTime(), nullptr));
    g.w.ImageLOADClick();
    QTest::keyClick(&g.w, Qt::Key_Down);
    QListWidget* list = g.w.GameDataBox;
    ASSERT_EQ(list->currentRow(), 1);
    QApplication::processEvents();
    // Text only: the icon's column left out.
    const QRect row = list->visualItemRect(list->currentItem()).adjusted(list->iconSize().width() + 12, 4, -4, -4);
    const QImage shot = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(row);
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y)];
    const QRgb highlight =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    double best = 1;
    for (const auto& [c, n] : counts)
        best = std::max(best, Contrast(c, highlight));
    EXPECT_GE(best, 4.5) << "text on " << QColor(highlight).name().toStdString();
}

// Every hint bubble of the quick menu stays on the stage and holds its text.
TEST(UiWindowLook, HintBubblesStayOnTheStage)
{
    LookGame g("look_bubbles");
    for (const char* name : {"ImageQSAVE", "ImageQLOAD", "ImageSAVE", "ImageLOAD", "ImageASKIP", "ImageWayback"}) {
        SCOPED_TRACE(name);
        auto* button = static_cast<TStageImage*>(g.w.FindComponent(QString::fromLatin1(name)));
        ASSERT_NE(button, nullptr);
        button->OnMouseEnter();
        const QRectF bubble = g.w.CalloutPanel2->sceneBoundingRect();
        EXPECT_TRUE(QRectF(0, 0, kStageWidth, kStageHeight).contains(bubble))
            << bubble.x() << "," << bubble.y() << " " << bubble.width();
        TStageLabel* label = g.w.UIPopLabel;
        EXPECT_LE(QFontMetricsF(label->Font()).horizontalAdvance(label->Text()), label->Width());
        button->OnMouseLeave();
    }
}

// A zoom larger than the screen keeps the text window on it (the window takes
// the screen's free area and the stage fits in it whole), and the window goes
// back where the player had it once the zoom is undone.
TEST(UiWindowLook, AZoomTooLargeForTheScreenKeepsTheTextWindowOnIt)
{
    LookGame g("look_zoom");
    const QRect area = g.w.screen()->availableGeometry();
    while (g.w.Zoom() > 50)
        g.w.SH_ZOOMINExecute(-ZoomStep);
    const QPoint home = area.topLeft() + QPoint(area.width() / 3, area.height() / 3);
    g.w.move(home);
    QApplication::processEvents();
    ASSERT_TRUE(area.contains(g.w.frameGeometry()));
    while (g.w.Zoom() < 200)
        g.w.SH_ZOOMINExecute(ZoomStep);
    QApplication::processEvents();
    ASSERT_GT(ZoomGeometry(200).Client.height(), area.height()) << "the screen is large enough: nothing to see";
    EXPECT_TRUE(area.contains(g.w.frameGeometry()));
    const QPolygon text = g.w.View()->mapFromScene(g.w.Image2->sceneBoundingRect());
    const QRect onScreen(g.w.View()->mapToGlobal(text.boundingRect().topLeft()), text.boundingRect().size());
    EXPECT_TRUE(area.contains(onScreen)) << "the text window at " << onScreen.y() << ".." << onScreen.bottom();
    while (g.w.Zoom() > 50)
        g.w.SH_ZOOMINExecute(-ZoomStep);
    QApplication::processEvents();
    EXPECT_EQ(g.w.frameGeometry().topLeft(), home);
}
