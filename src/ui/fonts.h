#pragma once
// The game's own fonts: the ".otf" and ".ttf" files of the "Fonts" folder
// beside the program are registered for this process only and removed at
// shut-down. The files are read on a worker thread; the registration itself
// happens on the main thread, where the font database lives.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QFont;

namespace vesk::ui {

// Text sizes are pixels that may hold a fraction (a font size of 20.5 is a
// size of its own). QFont keeps pixel sizes whole, so a fractional size is
// kept as the point size that paints it at the screen's logical resolution.
void SetFontPixels(QFont& font, double pixels);
// The size in pixels, fraction included (20 for a font without a size).
double FontPixels(const QFont& font);

class TCustomFontRegister : public QObject {
    Q_OBJECT
public:
    using TSimpleNotify = std::function<void(TCustomFontRegister&)>;

    // Paths relative to the program folder when Relative.
    TCustomFontRegister(const QStringList& AFontPaths, bool Relative, TSimpleNotify Finish,
                        const QString& programDir = {});
    ~TCustomFontRegister() override;

    // "/Fonts/<name>" for every ".otf" or ".ttf" file (any case) of the folder
    // "Fonts" in programDir; folders are skipped.
    static QStringList CollectFontFiles(const QString& programDir);

    void ManualRegister();
    void ManualUnRegister() { UnregisterFonts(); }
    const QStringList& FontFiles() const { return FFontFiles; }
    bool RegisterSuccessed() const { return FRegisterSuccessed; }
    bool Registered() const { return FRegistered; }
    bool RegisterThreadRunning() const { return FRunning; }
    // Families the registration added.
    QStringList Families() const { return FFamilies; }

private:
    void registring();
    void UnregisterFonts();
    void Finished(const std::vector<QByteArray>& data, unsigned run);

    QStringList FFontFiles;
    TSimpleNotify FOnRegistered;
    std::jthread FRegisterThread;
    std::atomic<bool> FRunning{false};
    std::atomic<unsigned> FRun{0};
    bool FRegisterSuccessed = false;
    bool FRegistered = false;
    std::vector<int> FIds;
    QStringList FFamilies;
};

} // namespace vesk::ui
