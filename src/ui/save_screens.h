#pragma once
// The save and load screens' slot files: the list entries read from the save
// folder, writing a slot with its thumbnail, the integrity test before a load
// and the global-data save into "settings.ini". The screens themselves are
// TVeskWin members (save_screens.cpp); these parts work without a window.
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vesk {
class TMemIniFile;
}

namespace vesk::ui {

constexpr int kSlotCount = 32;
// Added to an entry's tag when the slot holds a game; the low 8 bits are the slot number.
constexpr int kSlotFilled = 256;
constexpr int kThumbWidth = 100;
constexpr int kThumbHeight = 75;

QString SlotFileName(int n);  // "05.vesk"
QString SlotImageName(int n); // "05.png"

// Date-time text of the slot list; the stored date is written the same way.
QString SlotDateText(const QDateTime& t);

struct TSlotEntry {
    int Slot = 0;
    bool Filled = false;
    QString Title;
    QString Subtitle;
    QString ImageFile; // full path of the thumbnail; empty for an empty slot
    int Tag = 0;
};
// One entry per slot file that exists in `folder`, in slot order.
std::vector<TSlotEntry> ReadSlotEntries(const QString& folder);

// The picture of an empty slot.
QImage DrawNoDataPicture();
// A thumbnail file as the list shows it; the placeholder when it is missing or unreadable.
QImage LoadSlotThumbnail(const QString& file);

// Saves slot n: the slot file with the snapshot, [SaveData] and [Integrity], and
// the 100 x 75 thumbnail of `screen`, written as one (the old pair stays whole
// unless both new files are). A file in the slot's place that is not a slot is
// moved aside as "NN.vesk.unreadable". False, with the reason in `error`, when
// the save could not be written: then neither file changed.
bool WriteSlot(const QString& folder, int n, const QStringList& snapshot, const QString& memo, const QImage& screen,
               const QDateTime& when, QString* error);

enum class TSlotLoadCheck {
    Good,       // the stored check value matches
    Mismatch,   // readable, but changed since it was saved
    Unreadable, // missing, too large, or no game snapshot in it
};
// Reads a filled slot for loading; `snapshot` gets its sections without
// [SaveData] and [Integrity].
TSlotLoadCheck CheckSlotForLoad(const QString& path, QStringList& snapshot, QString* error);

} // namespace vesk::ui
