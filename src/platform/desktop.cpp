/*
 * Wraps Qt's font, widget and folder queries and builds the names of screenshot files. Font names
 * pass two filters, scalable first and then the "@" test, before they join the caller's list. A
 * screenshot path is put together from a folder, a cleaned caption, the date and a counter; the
 * clock and the file test come in as functions, so the naming itself touches no disk.
 */
#include "platform/desktop.h"

#include <QDir>
#include <QFontDatabase>
#include <QPixmap>
#include <QStandardPaths>
#include <QWidget>

namespace vesk::platform {

void AppendFontFamilies(const QStringList& families, QStringList& List)
{
    for (const QString& family : families)
        if (!family.contains(QLatin1Char('@')))
            List.append(family);
}

void GetFontList(QStringList& List)
{
    QStringList scalable;
    for (const QString& family : QFontDatabase::families())
        if (QFontDatabase::isScalable(family))
            scalable.append(family);
    AppendFontFamilies(scalable, List);
}

void TakeScreenshot(const QWidget& mainForm, QImage& bitmap)
{
    // A widget's own rectangle is its client area; the frame belongs to the window manager.
    bitmap = const_cast<QWidget&>(mainForm).grab().toImage();
}

QString GetDesktopDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The size test keeps a bare "/" from being cut down to an empty path.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString ScreenshotBaseName(const QString& caption)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString name = caption;
    // Replaces one for one, so the length stays: "A: B/C" becomes "A  B C" with two blanks after
    // the A.
    for (QChar& c : name)
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char(' ');
    return name;
}

QString ScreenshotFilePath(const QString& folder, const QString& caption,
                           const std::function<QDate()>& today,
                           const std::function<bool(const QString&)>& exists)
{
    if (folder.isEmpty())
        return {};
    const QString prefix = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))
                         + ScreenshotBaseName(caption) + QLatin1Char('_');
    QString path;
    // Two digits are a minimum width, not a limit: 7 gives "07" and 123 gives "123".
    for (int n = 0; n <= 65535; ++n) {
        path = prefix + today().toString(QStringLiteral("yyMMdd")) + QLatin1Char('_')
             + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')) + QStringLiteral(".png");
        if (!exists(path))
            break;
    }
    return path;
}

} // namespace vesk::platform
