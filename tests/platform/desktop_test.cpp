/*
 * Checks screenshot naming and capture, the font list and the desktop path. The naming tests pass
 * in their own clock and file-exists functions, so they need neither the real date nor files on
 * disk. The capture, font and desktop folder tests use the running Qt platform and the machine's
 * own setup, so they check properties that hold on different machines rather than fixed paths or
 * font names.
 */
#include "platform/desktop.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPalette>
#include <QSet>
#include <QVBoxLayout>
#include <QWidget>

using namespace vesk::platform;

TEST(PlatformDesktop, ScreenshotNames)
{
    // Each forbidden character, the tab included, becomes one blank, and blanks are neither merged
    // nor trimmed: "? <" turns into three blanks.
    EXPECT_EQ(ScreenshotBaseName(QStringLiteral("Title: Who? <A|B> \"x\" a/b\\c *\t")),
              QStringLiteral("Title  Who   A B   x  a b c   "));
    EXPECT_EQ(ScreenshotBaseName(QStringLiteral("物語・第一章")), QStringLiteral("物語・第一章"));

    const auto today = [] { return QDate(2024, 3, 5); };
    QSet<QString> files;
    // Captures the set by reference, so a name inserted later counts as taken in the next call.
    const auto exists = [&](const QString& p) { return files.contains(p); };

    EXPECT_EQ(ScreenshotFilePath(QStringLiteral("/home/u/Desktop"), QStringLiteral("Title"), today, exists),
              QStringLiteral("/home/u/Desktop/Title_240305_00.png"));
    files.insert(QStringLiteral("/home/u/Desktop/Title_240305_00.png"));
    // The trailing slash must not be doubled, and with number 00 taken the search moves on to 01.
    EXPECT_EQ(ScreenshotFilePath(QStringLiteral("/home/u/Desktop/"), QStringLiteral("Title"), today, exists),
              QStringLiteral("/home/u/Desktop/Title_240305_01.png"));

    // No desktop folder: no file at all, never the filesystem root.
    EXPECT_TRUE(ScreenshotFilePath(QString(), QStringLiteral("Title"), today, exists).isEmpty());

    // Numbers go past two digits; when every name exists the last one is reused.
    const auto allExist = [](const QString&) { return true; };
    EXPECT_EQ(ScreenshotFilePath(QStringLiteral("/d"), QStringLiteral("T"), today, allExist),
              QStringLiteral("/d/T_240305_65535.png"));

    // The date is read for each number, so a shot across midnight gets the new day.
    int calls = 0;
    // The first call gives 5 March, whose 00 name is taken; the second gives 6 March. The number
    // carries on at 01 and does not restart for the new day.
    const auto midnight = [&] { return ++calls == 1 ? QDate(2024, 3, 5) : QDate(2024, 3, 6); };
    const auto firstTaken = [](const QString& p) { return p.endsWith(QStringLiteral("_240305_00.png")); };
    EXPECT_EQ(ScreenshotFilePath(QStringLiteral("/d"), QStringLiteral("T"), midnight, firstTaken),
              QStringLiteral("/d/T_240306_01.png"));
}

TEST(PlatformDesktop, FontListSkipsVerticalNames)
{
    // The entry already in the list must survive, as the function appends.
    QStringList list{QStringLiteral("kept")};
    AppendFontFamilies({QStringLiteral("Noto Sans"), QStringLiteral("@MS Gothic"), QStringLiteral("MS Gothic")}, list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("kept"), QStringLiteral("Noto Sans"), QStringLiteral("MS Gothic")}));

    QStringList families;
    GetFontList(families);
    EXPECT_FALSE(families.isEmpty());
    for (const QString& f : families)
        EXPECT_FALSE(f.contains(QLatin1Char('@')));
}

TEST(PlatformDesktop, ScreenshotIsTheClientArea)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vesk"));
    // The fixed size makes the expected image size computable.
    window.setFixedSize(64, 48);
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(200, 30, 40));
    window.setPalette(pal);
    auto* child = new QWidget(&window); // owned by the window
    child->setGeometry(0, 0, 16, 12);
    child->setAutoFillBackground(true);
    // The child gets its own colour, so the capture can be seen to include child widgets as well
    // as the window's background.
    pal.setColor(QPalette::Window, QColor(10, 220, 30));
    child->setPalette(pal);
    window.show();

    QImage bitmap;
    TakeScreenshot(window, bitmap);
    ASSERT_FALSE(bitmap.isNull());
    // The image is in device pixels: at a ratio of 2 it is 128 by 96, and the sample point (40,
    // 30) is read at (80, 60).
    const qreal dpr = bitmap.devicePixelRatio();
    EXPECT_EQ(bitmap.width(), qRound(64 * dpr));
    EXPECT_EQ(bitmap.height(), qRound(48 * dpr));
    // (40, 30) lies outside the 16 by 12 child and shows the window's colour; (4, 4) lies inside
    // it.
    EXPECT_EQ(bitmap.pixelColor(qRound(40 * dpr), qRound(30 * dpr)), QColor(200, 30, 40));
    EXPECT_EQ(bitmap.pixelColor(qRound(4 * dpr), qRound(4 * dpr)), QColor(10, 220, 30));
}

TEST(PlatformDesktop, DesktopDirectoryHasNoTrailingSeparator)
{
    const QString dir = GetDesktopDirectory();
    // An empty result is accepted, and the root is the one path that may end in a slash.
    if (!dir.isEmpty()) {
        EXPECT_TRUE(dir == QStringLiteral("/") || !dir.endsWith(QLatin1Char('/')));
    }
}
