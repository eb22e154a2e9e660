#pragma once
// Script variables in the save data: their classes by name, their encoding by
// base type, and the slot files that hold a snapshot.
#include "player/script_host.h"
#include "services/common/ini_file.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace vesk::player {

enum class TVarClass { System, Global, Local };

// "_X_" system (never stored), "__X" global, anything else local.
TVarClass VarClassOf(const QString& name);

// Writes every variable of the class into `section` by its base type; other
// types (64-bit integers, characters, variants ...) are left out.
void WriteVars(const IScriptHost& host, TVarClass cls, TMemIniFile& ini, const QString& section);
// Sets every variable of the class from `section` (a missing key gives 0 or empty).
void ReadVars(IScriptHost& host, TVarClass cls, const TMemIniFile& ini, const QString& section);
// Sets every variable of the class to 0 or empty.
void ResetVars(IScriptHost& host, TVarClass cls);

// "Items" keys 0, 1, 2 ... of the name=count lines with a count above 0; back until the first missing or empty key.
void WriteItems(const QStringList& hasItems, TMemIniFile& ini);
QStringList ReadItems(const TMemIniFile& ini);

// Slot files ("01.vesk" ... "32.vesk"): the snapshot's sections, [SaveData]
// and [Integrity] "check" = CalcCheckSum of the image.
struct TSlotInfo {
    QString ScreenImage;
    QString Memo;
    QString DateTime;
};
// The file's bytes; WriteSlotFile writes them.
QByteArray SlotFileBytes(const QStringList& snapshot, const TSlotInfo& info);
bool WriteSlotFile(const QString& path, const QStringList& snapshot, const TSlotInfo& info, QString* error);
// [Integrity] "check" = CalcCheckSum of the image and "sections" = its
// CalcSectionNamesCheck, so a section whose name was garbled is not taken for
// good. A slot written before "sections" was kept is judged by "check" alone.
void WriteSlotIntegrity(TMemIniFile& ini);
bool SlotIntegrityMatches(const TMemIniFile& ini);
enum class TSlotState { Empty, Valid, Damaged };
// Reads a slot; `snapshot` gets its lines. A file that does not read as an ini
// image or whose check value does not match is Damaged (the lines are still given).
TSlotState ReadSlotFile(const QString& path, QStringList& snapshot, TSlotInfo& info, QString* error);
// The content of an empty slot.
bool WriteEmptySlotFile(const QString& path, QString* error);

// Before the game writes `path`: a file there that cannot be read or does not
// read as the game's own (`ours` false on its bytes) is moved aside whole as
// "NAME.unreadable" (a link: the link itself), never written over. `aside` gets
// the new name. False, with `error`, when such a file could not be moved: then
// nothing may be written there.
bool SetAsideUnlessOurs(const QString& path, const std::function<bool(const QByteArray&)>& ours, QString* aside,
                        QString* error);
// Starts with the UTF-16LE byte-order mark, as every ini file of the game is written.
bool IsUtf16Text(const QByteArray& bytes);

// The files the player keeps in the save folder, by name: slots and their
// pictures, "settings.ini", the read traces and the script cache.
QStringList SaveFolderDataFiles();
// Whether a file can be created in `folder` now; `why` says why not (the folder
// is gone, is no folder, is read-only, or its disk is full).
bool SaveFolderWritable(const QString& folder, QString* why = nullptr);
// What the player is told, once, when the save folder cannot be written.
QString SaveFolderNotice();

} // namespace vesk::player
