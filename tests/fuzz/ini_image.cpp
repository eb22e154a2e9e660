// Ini images come from the archive and from the player's save files: any bytes
// must load without a crash, and what we write must read back the same.
// links: vesk_services_common
#include "services/common/ini_file.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vesk::TMemIniFile ini;
    ini.LoadFromMemory(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QStringList sections = ini.ReadSections();
    for (const QString& s : sections) {
        for (const QString& key : ini.ReadSection(s)) {
            (void)ini.ReadInteger(s, key, 0);
            (void)ini.ReadFloat(s, key, 0.0);
            (void)ini.ReadBinary(s, key);
            (void)ini.ReadDateTime(s, key, {});
        }
    }
    // Saved and reloaded, the image is the same.
    const QByteArray saved = ini.SaveToMemory();
    vesk::TMemIniFile again;
    again.LoadFromMemory(saved);
    if (again.SaveToMemory() != saved)
        std::abort();
    if (!sections.isEmpty()) {
        ini.EraseSection(sections.first());
        ini.WriteString(sections.last(), QStringLiteral("k"), QStringLiteral("v"));
    }
    return 0;
}
