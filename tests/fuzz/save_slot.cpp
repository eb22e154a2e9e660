// Slot files sit in the save folder and may be edited by hand. Any bytes must
// read as a slot (valid, empty or damaged) without a crash, and what a load puts
// back into the script (variables by base type, items, the scene's texts) must
// be taken from any value; the variables then save back as they were restored.
// links: vesk_player
#include "player/save_data.h"
#include "script/runtime/values/ps_utils.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The globals a script might have: one of each stored base type and class.
class SlotHost : public vesk::player::IScriptHost {
public:
    struct Var {
        std::string Name;
        uint8_t Type;
        QVariant Value;
    };
    std::vector<Var> Vars;
    SlotHost()
    {
        using namespace vesk::ps;
        Vars = {{"FLAG", btU8, {}},   {"COUNT", btU32, {}}, {"SCORE", btS32, {}},   {"RATE", btDouble, {}},
                {"NAME", btString, {}}, {"TEXT", btUnicodeString, {}}, {"__KEPT", btS16, {}}, {"_SYS_", btS32, {}},
                {"BIG", btS64, {}}};
    }
    bool AddMethodEx(const vesk::player::TGameFunction&) override { return false; }
    void RegisterHostMethod(const vesk::player::TGameFunction&) override {}
    void SetScript(const QStringList&) override {}
    bool Compile() override { return false; }
    int CompilerMessageCount() const override { return 0; }
    QString CompilerErrorToStr(int) const override { return {}; }
    std::string GetCompiled() const override { return {}; }
    std::string GetDebugOutput() const override { return {}; }
    void SetCompiled(const std::string&) override {}
    void LoadDebugData(const std::string&) override {}
    bool Execute() override { return false; }
    bool Running() const override { return false; }
    void Pause() override {}
    void Stop() override {}
    QString ExecErrorToString() const override { return {}; }
    uint32_t ExecErrorProcNo() const override { return 0; }
    uint32_t ExecErrorByteCodePosition() const override { return 0; }
    int GlobalVarCount() const override { return static_cast<int>(Vars.size()); }
    std::string GlobalVarName(int i) const override { return Vars.at(static_cast<size_t>(i)).Name; }
    uint8_t GlobalVarType(int i) const override { return Vars.at(static_cast<size_t>(i)).Type; }
    QVariant GetGlobalVar(int i) const override { return Vars.at(static_cast<size_t>(i)).Value; }
    void SetGlobalVar(int i, const QVariant& v) override { Vars.at(static_cast<size_t>(i)).Value = v; }
};

const QString& SlotPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("01.vesk"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vesk::player;
    {
        QFile f(SlotPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QStringList snapshot;
    TSlotInfo info;
    QString error;
    if (ReadSlotFile(SlotPath(), snapshot, info, &error) == TSlotState::Empty)
        return 0;
    vesk::TMemIniFile snap;
    snap.SetStrings(snapshot);
    // What the load reads: the scene's texts, the variables, the items.
    for (const char* key : {"Paint", "Type"})
        (void)snap.ReadString(QStringLiteral("Background"), QString::fromLatin1(key), QString());
    (void)snap.ReadBool(QStringLiteral("AnimeLayer"), QStringLiteral("Visible"), false);
    (void)snap.ReadBinary(QStringLiteral("System"), QStringLiteral("localimgtrace"));
    (void)snap.ReadDateTime(QStringLiteral("Additional"), QStringLiteral("GameTime"), QDateTime());
    SlotHost host;
    ReadVars(host, TVarClass::Local, snap, QStringLiteral("Vars"));
    const QStringList items = ReadItems(snap);
    // Restored once, the variables save and restore to themselves.
    vesk::TMemIniFile once;
    WriteVars(host, TVarClass::Local, once, QStringLiteral("Vars"));
    WriteItems(items, once);
    SlotHost again;
    ReadVars(again, TVarClass::Local, once, QStringLiteral("Vars"));
    vesk::TMemIniFile twice;
    WriteVars(again, TVarClass::Local, twice, QStringLiteral("Vars"));
    WriteItems(ReadItems(once), twice);
    if (twice.GetStrings() != once.GetStrings())
        std::abort();
    return 0;
}
