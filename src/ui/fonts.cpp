/*
 * Converts between pixel sizes and QFont's own sizes, and registers font files with the
 * application. A registration starts a worker that only reads bytes, then queues them to the
 * object's thread, where Finished replaces the earlier fonts and calls the notify function. A run
 * number shared by both sides lets Finished drop results that a newer run or the destructor has
 * overtaken.
 */
#include "ui/fonts.h"

#include "services/common/process_flags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QMetaObject>

#include <cmath>

namespace vesk::ui {

namespace {
// Falls back to 96 without a GUI application or a screen, so sizes can still be converted there.
double LogicalDpi()
{
    const QScreen* scr = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    const double dpi = scr ? scr->logicalDotsPerInchY() : 0.0;
    return dpi > 0 ? dpi : 96.0;
}
} // namespace

void SetFontPixels(QFont& font, double pixels)
{
    // Written as a negated test so that NaN also becomes 20.
    if (!(pixels > 0))
        pixels = 20;
    // 20 is stored as pixels; 20.5 at 96 dpi is stored as 15.375 points, which FontPixels turns
    // back into 20.5.
    if (pixels == std::floor(pixels) && pixels <= 0x7fff)
        font.setPixelSize(static_cast<int>(pixels));
    else
        font.setPointSizeF(pixels * 72.0 / LogicalDpi());
}

double FontPixels(const QFont& font)
{
    // QFont reports a pixel size of -1 when the size was set in points.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    if (font.pointSizeF() > 0)
        // Back from points without the float noise of the conversion.
        return std::round(font.pointSizeF() * LogicalDpi() / 72.0 * 1000.0) / 1000.0;
    return 20;
}

QStringList TCustomFontRegister::CollectFontFiles(const QString& programDir)
{
    QStringList list;
    const QDir dir(programDir + QStringLiteral("/Fonts"));
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        const QString ext = fi.suffix().toLower();
        if (ext == QLatin1String("otf") || ext == QLatin1String("ttf"))
            list << QStringLiteral("/Fonts/") + fi.fileName();
    }
    return list;
}

TCustomFontRegister::TCustomFontRegister(const QStringList& AFontPaths, bool Relative, TSimpleNotify Finish,
                                         const QString& programDir)
    : FOnRegistered(std::move(Finish))
{
    for (const QString& p : AFontPaths)
        FFontFiles << (Relative ? programDir + p : p);
    if (!FFontFiles.isEmpty())
        registring();
}

TCustomFontRegister::~TCustomFontRegister()
{
    ++FRun; // a run still posting its result is ignored
    if (FRegisterThread.joinable())
        FRegisterThread.join(); // only reads files; short
    UnregisterFonts();
}

void TCustomFontRegister::ManualRegister() { registring(); }

void TCustomFontRegister::registring()
{
    FRegisterSuccessed = false;
    // A finished thread stays joinable until joined; a running one is waited for here.
    if (FRegisterThread.joinable())
        FRegisterThread.join();
    const unsigned run = ++FRun;
    FRunning = true;
    FRegisterThread = std::jthread([this, files = FFontFiles, run](std::stop_token) {
        std::vector<QByteArray> data;
        for (const QString& f : files) {
            if (ClosingFlag)
                break;
            QFile file(f);
            if (file.open(QIODevice::ReadOnly))
                data.push_back(file.readAll()); // a missing or unreadable file is skipped
        }
        // Queued, because the font database calls in Finished must not run on the worker.
        QMetaObject::invokeMethod(
            this, [this, data = std::move(data), run] { Finished(data, run); }, Qt::QueuedConnection);
    });
}

void TCustomFontRegister::Finished(const std::vector<QByteArray>& data, unsigned run)
{
    if (run != FRun)
        return;
    // Old fonts are removed only now, so they stay usable while the files are being read.
    UnregisterFonts();
    for (const QByteArray& bytes : data) {
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        if (id >= 0) {
            FIds.push_back(id);
            FFamilies << QFontDatabase::applicationFontFamilies(id);
        }
    }
    FRunning = false;
    FRegisterSuccessed = true;
    FRegistered = true;
    if (FOnRegistered)
        FOnRegistered(*this);
}

void TCustomFontRegister::UnregisterFonts()
{
    if (!FRegistered)
        return;
    for (int id : FIds)
        QFontDatabase::removeApplicationFont(id);
    FIds.clear();
    FFamilies.clear();
    FRegistered = false;
}

} // namespace vesk::ui
