#pragma once
// Fonts, screenshots and the desktop folder.
#include <QDate>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vesk::platform {

// Appends the installed scalable font families to List (not cleared first),
// skipping vertical-writing names that contain "@". Needs a GUI application.
void GetFontList(QStringList& List);
// The filter GetFontList applies, kept apart for tests.
void AppendFontFamilies(const QStringList& families, QStringList& List);

// The main form's client area as shown. Main thread only.
void TakeScreenshot(const QWidget& mainForm, QImage& bitmap);

// Keeps the system from switching the window's mode on Alt+Enter. Only the
// Windows Direct2D canvas needs it; nothing to do here.
inline void DisableAltEnter(QWidget&) {}

// The user's desktop folder without a trailing separator; empty when the
// system names none.
QString GetDesktopDirectory();

// The caption with every character that is not allowed in file names on any
// of our platforms replaced by a blank.
QString ScreenshotBaseName(const QString& caption);

// Folder + "/" + base name + "_" + yymmdd + "_" + nn + ".png" with the first n in
// 0..65535 whose file does not exist (n = 65535 when all exist); today() is read
// again for each n. An empty folder gives an empty result: a screenshot never
// goes to the filesystem root.
QString ScreenshotFilePath(const QString& folder, const QString& caption,
                           const std::function<QDate()>& today,
                           const std::function<bool(const QString&)>& exists);

} // namespace vesk::platform
