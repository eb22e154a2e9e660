// Global data ("GlobalVars" and "GlobalOther" of "settings.ini") and the read-trace files.
#include "player/game_functions.h"
#include "player/save_data.h"

#include "services/common/safe_file.h"
#include "services/sysutils/checksum.h"

#include <QFileInfo>

namespace vesk::player {

namespace {
const QString kGlobalVars = QStringLiteral("GlobalVars");
const QString kGlobalOther = QStringLiteral("GlobalOther");
const QString kIntegrity = QStringLiteral("Integrity");
} // namespace

void TGameFunctions::SaveGlobalData(TMemIniFile& Data)
{
    if (Data.SectionExists(kGlobalVars))
        Data.EraseSection(kGlobalVars);
    if (auto p = Player())
        WriteVars(p->ScriptEngine(), TVarClass::Global, Data, kGlobalVars);
    Data.WriteBinary(kGlobalOther, QStringLiteral("globalresourcetrace"), FResourceTraceData.Text().toUtf8());
}

void TGameFunctions::LoadGlobalData(const TMemIniFile& Data)
{
    auto p = Player();
    if (p) {
        ReadVars(p->ScriptEngine(), TVarClass::Global, Data, kGlobalVars);
        p->LastLoadGlobalVars().SetStrings(Data.GetStrings());
    }
    if (Data.ValueExists(kGlobalOther, QStringLiteral("globalresourcetrace")))
        FResourceTraceData.SetText(QString::fromUtf8(Data.ReadBinary(kGlobalOther, QStringLiteral("globalresourcetrace"))));
    else
        FResourceTraceData.Clear(false);
}

bool TGameFunctions::SaveGlobalDataFile(const QString& path, QString* error)
{
    // Only the global data and "check0" change: the user's settings and the
    // trace checks stay as the last shut-down wrote them, and a file that
    // cannot be read is never replaced by an image without them.
    if (!FGlobalDataLoaded)
        return true; // a quit before the first run keeps what was stored
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, error, 64ll << 20)) {
        // Unreadable now though it was read at the first run: kept aside whole,
        // and the global data goes into a new file.
        QString why;
        const QString aside = KeepAside(path, &why);
        if (aside.isEmpty()) {
            if (error)
                *error += QStringLiteral("; ") + why;
            return false;
        }
        Log(QStringLiteral("settings.ini could not be read; it was kept as ") + aside);
        bytes.clear();
    }
    TMemIniFile ini;
    ini.LoadFromMemory(bytes);
    SaveGlobalData(ini);
    ini.WriteInteger(kIntegrity, QStringLiteral("check0"), static_cast<int32_t>(CalcCheckSum(ini)));
    return AtomicWriteFile(path, ini.SaveToMemory(), error);
}

bool TGameFunctions::LoadGlobalDataFile(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        Log(QStringLiteral("settings.ini not loaded: ") + why);
        return false;
    };
    if (!QFileInfo::exists(path)) {
        FGlobalDataLoaded = true;
        return true; // a first start: nothing to load
    }
    QByteArray bytes;
    QString why;
    // A file that cannot be read stays unloaded, so no save writes defaults over it.
    if (!ReadWholeFile(path, bytes, &why, 64ll << 20))
        return fail(why);
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE ||
        bytes.size() % 2 != 0)
        return fail(QStringLiteral("not UTF-16LE text with a byte-order mark"));
    TMemIniFile ini;
    ini.LoadFromMemory(bytes);
    // The trace check values are taken even when the global data is refused.
    FTraceChecksum[0] = ini.ReadInteger(kIntegrity, QStringLiteral("check1"), 0);
    FTraceChecksum[1] = ini.ReadInteger(kIntegrity, QStringLiteral("check2"), 0);
    if (ini.ReadInteger(kIntegrity, QStringLiteral("check0"), 0) != static_cast<int32_t>(CalcCheckSum(ini))) {
        // Refused: the game starts with empty global data. The refused data is
        // the player's gallery and read marks, and the file is edited by hand
        // (a font size breaks the value as much as damage does): it stays in
        // the file as it is, never replaced by this run's, and the shut-down's
        // new check value lets the next start load it.
        if (error)
            *error = QStringLiteral("the check value does not match");
        const QString notice = GlobalDataRefusedNotice();
        Log(notice, true);
        RunOnMain([weak = weak_from_this(), notice] {
            if (auto self = weak.lock(); self && self->Notify)
                self->Notify(notice);
        });
        return false;
    }
    LoadGlobalData(ini);
    FGlobalDataLoaded = true;
    return true;
}

QString GlobalDataRefusedNotice()
{
    return QStringLiteral("settings.ini has been changed outside the game, so the gallery, music and read marks "
                          "kept in it were not loaded this time. They stay in the file as they are.");
}

void TGameFunctions::SaveTraces(bool bForce)
{
    auto p = Player();
    const QString folder = p ? p->SaveDataFolder() : QString();
    if (folder.isEmpty())
        return;
    const std::pair<TTraceList*, const char*> lists[2] = {{&FTraceData, "traced.clair"}, {&FResourceTraceData, "restraced.clair"}};
    for (int i = 0; i < 2; ++i) {
        const int32_t check = lists[i].first->CheckValue();
        if ((!bForce && check == FTraceChecksum[i]) || FTraceFileForeign[i])
            continue;
        QString error;
        const QString path = folder + QString::fromLatin1(lists[i].second);
        // A failed write keeps the old value, so the next label tries again.
        if (AtomicWriteFile(path, TraceFileBytes(*lists[i].first), &error))
            FTraceChecksum[i] = check;
        else
            p->ReportWriteFailure(path, error);
    }
}

QStringList TGameFunctions::LoadTraces()
{
    QStringList problems;
    auto p = Player();
    const QString folder = p ? p->SaveDataFolder() : QString();
    const std::pair<TTraceList*, const char*> lists[2] = {{&FTraceData, "traced.clair"}, {&FResourceTraceData, "restraced.clair"}};
    for (int i = 0; i < 2; ++i) {
        const QString path = folder + QString::fromLatin1(lists[i].second);
        if (folder.isEmpty() || !QFileInfo::exists(path))
            continue;
        QByteArray bytes;
        QString text, error;
        const QString& marker = lists[i].first->Marker();
        if (ReadWholeFile(path, bytes, &error, 64ll << 20) &&
            ParseTraceFile(bytes, marker, FTraceChecksum[i], text, &error)) {
            lists[i].first->SetText(text);
            continue;
        }
        lists[i].first->Clear(true);
        // One of ours that is out of date is written over; anything else is not
        // ours to write over and goes aside whole.
        QString aside, why;
        const bool moved = SetAsideUnlessOurs(
            path, [&](const QByteArray& b) { return ParseTraceFile(b, marker, 0, text, nullptr); }, &aside, &why);
        FTraceFileForeign[i] = !moved;
        if (!moved)
            error += QStringLiteral("; it is left as it is and not written: ") + why;
        else if (!aside.isEmpty())
            error += QStringLiteral("; it was kept as \"%1\"").arg(QFileInfo(aside).fileName());
        problems << path + QStringLiteral(": ") + error;
    }
    for (const auto& m : problems)
        Log(QStringLiteral("Read trace not loaded: ") + m);
    return problems;
}

} // namespace vesk::player
