/*
 * Moves script variables and item lines between a running script host and ini sections, packs an
 * ini snapshot into a slot file, and judges slot files when they are read back. The variable
 * functions walk the host's globals by index and use one name class and one type mapping, so what
 * is written, read and reset stays the same set. A slot file is the snapshot plus a "SaveData"
 * section and, last, the check values; reading compares the checks first and then strips both
 * sections to get the snapshot back. The remaining functions deal with the save folder: setting
 * foreign files aside, listing file names and probing for write access. No state is kept between
 * calls.
 */
#include "player/save_data.h"
#include "player/play_thread.h"

#include "script/runtime/values/ps_utils.h"
#include "services/common/safe_file.h"
#include "services/sysutils/checksum.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace vesk::player {

using namespace vesk::ps;

namespace {

enum class TEnc { None, Unsigned, Signed, Real, Text };

// Picks the ini form for a script type. Types not listed here give None, and the three variable
// loops below then skip them: such a variable is not saved, and loading or resetting leaves its
// value alone.
TEnc EncodingOf(uint8_t type)
{
    switch (type) {
    case btU8:
    case btU16:
    case btU32:
        return TEnc::Unsigned;
    case btS8:
    case btS16:
    case btS32:
        return TEnc::Signed;
    case btSingle:
    case btDouble:
    case btExtended:
        return TEnc::Real;
    case btString:
    case btUnicodeString:
        return TEnc::Text;
    default:
        return TEnc::None;
    }
}

} // namespace

// The order of the tests matters: "__x_" satisfies both and counts as System, while "__x" is
// Global. The length test keeps a lone "_" from matching as its own start and end, so it is Local;
// "__" is System.
TVarClass VarClassOf(const QString& name)
{
    if (name.size() >= 2 && name.startsWith(u'_') && name.endsWith(u'_'))
        return TVarClass::System;
    if (name.startsWith(QStringLiteral("__")))
        return TVarClass::Global;
    return TVarClass::Local;
}

// Writes under the variable's own name, so ReadVars finds values by name and the host's variable
// order may change between saving and loading.
void WriteVars(const IScriptHost& host, TVarClass cls, TMemIniFile& ini, const QString& section)
{
    for (int i = 0; i < host.GlobalVarCount(); ++i) {
        const QString name = QString::fromUtf8(host.GlobalVarName(i));
        if (VarClassOf(name) != cls)
            continue;
        const QVariant v = host.GetGlobalVar(i);
        switch (EncodingOf(host.GlobalVarType(i))) {
        case TEnc::Unsigned:
            // The unsigned value's 32 bits as a signed number.
            ini.WriteInteger(section, name, static_cast<int32_t>(static_cast<uint32_t>(v.toULongLong())));
            break;
        case TEnc::Signed:
            ini.WriteInteger(section, name, static_cast<int32_t>(v.toLongLong()));
            break;
        case TEnc::Real:
            ini.WriteFloat(section, name, v.toDouble());
            break;
        case TEnc::Text:
            ini.WriteString(section, name, v.toString());
            break;
        case TEnc::None:
            break;
        }
    }
}

// Every variable of the class with a storable type is assigned, even when the ini lacks its key:
// it then becomes 0 or an empty string instead of keeping the value from before the load.
void ReadVars(IScriptHost& host, TVarClass cls, const TMemIniFile& ini, const QString& section)
{
    for (int i = 0; i < host.GlobalVarCount(); ++i) {
        const QString name = QString::fromUtf8(host.GlobalVarName(i));
        if (VarClassOf(name) != cls)
            continue;
        switch (EncodingOf(host.GlobalVarType(i))) {
        case TEnc::Unsigned:
            // Undoes the signed storage of WriteVars: 4294967295 is written as -1 and the cast
            // turns it back into 4294967295.
            host.SetGlobalVar(i, QVariant::fromValue(static_cast<uint32_t>(ini.ReadInteger(section, name, 0))));
            break;
        case TEnc::Signed:
            host.SetGlobalVar(i, QVariant::fromValue(ini.ReadInteger(section, name, 0)));
            break;
        case TEnc::Real:
            host.SetGlobalVar(i, QVariant::fromValue(ini.ReadFloat(section, name, 0)));
            break;
        case TEnc::Text:
            host.SetGlobalVar(i, QVariant::fromValue(ini.ReadString(section, name, QString())));
            break;
        case TEnc::None:
            break;
        }
    }
}

// Has the same effect as ReadVars on an ini without any of the keys.
void ResetVars(IScriptHost& host, TVarClass cls)
{
    for (int i = 0; i < host.GlobalVarCount(); ++i) {
        if (VarClassOf(QString::fromUtf8(host.GlobalVarName(i))) != cls)
            continue;
        switch (EncodingOf(host.GlobalVarType(i))) {
        case TEnc::Unsigned:
            host.SetGlobalVar(i, QVariant::fromValue(uint32_t{0}));
            break;
        case TEnc::Signed:
            host.SetGlobalVar(i, QVariant::fromValue(int32_t{0}));
            break;
        case TEnc::Real:
            host.SetGlobalVar(i, QVariant::fromValue(0.0));
            break;
        case TEnc::Text:
            host.SetGlobalVar(i, QVariant::fromValue(QString()));
            break;
        case TEnc::None:
            break;
        }
    }
}

// Each item is a "name=count" line, stored whole as the value of a numbered key. Lines without
// "=", with a count that is not a number, or with a count of 0 or less are dropped. Existing keys
// are not erased, so the ini should start without an "Items" section, or old entries past the new
// end would be read again.
void WriteItems(const QStringList& hasItems, TMemIniFile& ini)
{
    int k = 0;
    for (const auto& line : hasItems) {
        const qsizetype eq = line.indexOf(u'=');
        bool ok = false;
        const int count = eq < 0 ? 0 : line.mid(eq + 1).trimmed().toInt(&ok);
        // The key number advances only for a written line, which keeps the keys free of gaps:
        // "A=2", "B=0", "C=1" become 0 and 1. ReadItems stops at the first gap.
        if (ok && count > 0)
            ini.WriteString(QStringLiteral("Items"), QString::number(k++), line);
    }
}

QStringList ReadItems(const TMemIniFile& ini)
{
    QStringList out;
    for (int k = 0;; ++k) {
        const QString v = ini.ReadString(QStringLiteral("Items"), QString::number(k), QString());
        if (v.isEmpty())
            break;
        out << v;
    }
    return out;
}

namespace {
const QString kIntegrity = QStringLiteral("Integrity");
const QString kSectionsKey = QStringLiteral("sections");
} // namespace

// Call this last, after all other sections are in place. The first sum is taken before its own
// section exists but compared when it does, so CalcCheckSum must give the same result both ways.
// The section names are summed after "check" is written, so the names include this section both
// here and on reading.
void WriteSlotIntegrity(TMemIniFile& ini)
{
    ini.WriteInteger(kIntegrity, QStringLiteral("check"), static_cast<int32_t>(CalcCheckSum(ini)));
    ini.WriteInteger(kIntegrity, kSectionsKey, static_cast<int32_t>(CalcSectionNamesCheck(ini)));
}

bool SlotIntegrityMatches(const TMemIniFile& ini)
{
    if (ini.ReadInteger(kIntegrity, QStringLiteral("check"), 0) != static_cast<int32_t>(CalcCheckSum(ini)))
        return false;
    // A file without the "sections" key is accepted on the first sum alone.
    return !ini.ValueExists(kIntegrity, kSectionsKey) ||
           ini.ReadInteger(kIntegrity, kSectionsKey, 0) == static_cast<int32_t>(CalcSectionNamesCheck(ini));
}

QByteArray SlotFileBytes(const QStringList& snapshot, const TSlotInfo& info)
{
    TMemIniFile ini;
    ini.SetStrings(snapshot);
    // A snapshot may still carry these two sections; they are removed so that no old key or check
    // value reaches the new file.
    ini.EraseSection(QStringLiteral("SaveData"));
    ini.EraseSection(kIntegrity);
    ini.WriteString(QStringLiteral("SaveData"), QStringLiteral("ScreenImage"), info.ScreenImage);
    ini.WriteString(QStringLiteral("SaveData"), QStringLiteral("Memo"), info.Memo);
    ini.WriteString(QStringLiteral("SaveData"), QStringLiteral("DateTime"), info.DateTime);
    WriteSlotIntegrity(ini);
    return ini.SaveToMemory();
}

bool WriteSlotFile(const QString& path, const QStringList& snapshot, const TSlotInfo& info, QString* error)
{
    return AtomicWriteFile(path, SlotFileBytes(snapshot, info), error);
}

// Writes a marker section that ReadSlotFile reports as Empty, so a slot can be cleared while its
// file stays.
bool WriteEmptySlotFile(const QString& path, QString* error)
{
    TMemIniFile ini;
    ini.WriteString(QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("0"));
    return AtomicWriteFile(path, ini.SaveToMemory(), error);
}

// Go by the returned state, not by the outputs: when the final check fails, `snapshot` and `info`
// are already filled although the result is Damaged. A file that does not exist is Empty, one that
// cannot be read is Damaged.
TSlotState ReadSlotFile(const QString& path, QStringList& snapshot, TSlotInfo& info, QString* error)
{
    snapshot.clear();
    info = {};
    QByteArray bytes;
    if (!QFileInfo::exists(path))
        return TSlotState::Empty;
    if (!ReadWholeFile(path, bytes, error, 64ll << 20))
        return TSlotState::Damaged;
    TMemIniFile ini;
    ini.LoadFromMemory(bytes);
    if (!IsUtf16Text(bytes)) {
        if (error)
            *error = QStringLiteral("not UTF-16LE text with a byte-order mark");
        return TSlotState::Damaged;
    }
    // The marker counts only without a "System" section; a file with both is examined as a real
    // slot.
    if (ini.SectionExists(QStringLiteral("NULL")) && !ini.SectionExists(QStringLiteral("System")))
        return TSlotState::Empty;
    info.ScreenImage = ini.ReadString(QStringLiteral("SaveData"), QStringLiteral("ScreenImage"), QString());
    info.Memo = ini.ReadString(QStringLiteral("SaveData"), QStringLiteral("Memo"), QString());
    info.DateTime = ini.ReadString(QStringLiteral("SaveData"), QStringLiteral("DateTime"), QString());
    // Must run before the two sections are erased, since the stored values and the section names
    // it compares would be gone.
    const bool matches = SlotIntegrityMatches(ini);
    ini.EraseSection(QStringLiteral("SaveData"));
    ini.EraseSection(kIntegrity);
    snapshot = ini.GetStrings();
    // A slot with no "label" under "System" is Damaged even if its sums agree.
    if (!matches ||
        ini.ReadString(QStringLiteral("System"), QStringLiteral("label"), QString()).isEmpty()) {
        if (error)
            *error = QStringLiteral("the check value does not match");
        return TSlotState::Damaged;
    }
    return TSlotState::Valid;
}

bool IsUtf16Text(const QByteArray& bytes)
{
    // The casts are needed where char is signed: the byte 0xFF would otherwise compare as -1 and
    // never equal 255.
    return bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE;
}

// True means the path is free or holds a file that `ours` accepts; false means KeepAside returned
// no name. `aside` is set only when a move was tried, and is empty if that failed.
bool SetAsideUnlessOurs(const QString& path, const std::function<bool(const QByteArray&)>& ours, QString* aside,
                        QString* error)
{
    const QFileInfo info(path);
    // exists() follows links, so a link to a missing target needs the second test; it is set
    // aside, not taken for a free path.
    if (!info.exists() && !info.isSymLink())
        return true;
    QByteArray bytes;
    // A file that cannot be read is treated as not ours and set aside, so its read error is not
    // passed on.
    if (info.exists() && ReadWholeFile(path, bytes, nullptr, 64ll << 20) && ours(bytes))
        return true;
    const QString moved = KeepAside(path, error);
    if (aside)
        *aside = moved;
    return !moved.isEmpty();
}

// Bare names without a folder, listed whether or not the files exist. Slot numbers are padded to
// two digits, from "01.vesk" and "01.png" to "32.vesk" and "32.png".
QStringList SaveFolderDataFiles()
{
    QStringList names{QStringLiteral("settings.ini"), QStringLiteral("traced.clair"), QStringLiteral("restraced.clair")};
    for (int n = 1; n <= 32; ++n)
        names << QStringLiteral("%1.vesk").arg(n, 2, 10, QLatin1Char('0'))
              << QStringLiteral("%1.png").arg(n, 2, 10, QLatin1Char('0'));
    for (const char* ext : {".version", ".veskcode", ".veskdata", ".veskcheck"})
        names << TPlayThread::CacheBaseName() + QString::fromLatin1(ext);
    return names;
}

bool SaveFolderWritable(const QString& folder, QString* why)
{
    const auto fail = [&](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (folder.isEmpty())
        return fail(QStringLiteral("no save folder is set"));
    const QFileInfo info(folder);
    if (!info.exists())
        return fail(QStringLiteral("\"%1\" does not exist").arg(folder));
    if (!info.isDir())
        return fail(QStringLiteral("\"%1\" is not a folder").arg(folder));
    // Permission bits do not tell (a read-only mount, root, a full disk): a real
    // file with a byte in it does.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vesk-probe-XXXXXX")));
    if (!probe.open())
        return fail(QStringLiteral("cannot create a file in \"%1\": %2").arg(folder, probe.errorString()));
    // A write may only reach the buffer, so the flush is what brings out a full disk. The probe
    // file is removed when `probe` goes out of scope, on failure too.
    if (probe.write("0", 1) != 1 || !probe.flush())
        return fail(QStringLiteral("cannot write in \"%1\": %2").arg(folder, probe.errorString()));
    return true;
}

// Tells the player that the save folder cannot be written, so save data, read-text records and
// global data will not be kept.
QString SaveFolderNotice()
{
    return QStringLiteral("セーブフォルダに書き込めないため、セーブデータ・既読情報・グローバルデータは保存されません。");
}

} // namespace vesk::player
