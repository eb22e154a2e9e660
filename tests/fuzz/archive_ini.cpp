// The archive's small text files ("VOLUME.ini", "VOICECOMP.ini", "CGMODE.ini" and
// the other lists) come from whoever made the archive: any lines, patterns and
// numbers must be taken or reported without a crash or a hang.
// links: vesk_player
#include "player/resource_loader.h"
#include "services/common/ini_file.h"

#include <QRegularExpression>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vesk::player;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The lists are read as text the way the start-up reads them.
    vesk::TMemIniFile ini;
    ini.LoadFromMemory(bytes);
    const QStringList lines = ini.GetText().split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));

    TVeskStoreLoader loader(nullptr, {});
    loader.SetVolumeMapping(lines);
    double gain = 0;
    bool autoLevel = false;
    for (const char* voice : {"v001.ogg", "V_A_01.wav", ""}) {
        loader.VoiceVolumeOf(QString::fromLatin1(voice), gain, autoLevel);
        if (!std::isfinite(gain) && !std::isinf(gain))
            std::abort(); // never NaN
    }
    QStringList skipped;
    const auto comp = ParseVoiceComp(lines, &skipped);
    if (comp.size() + static_cast<size_t>(skipped.size()) > static_cast<size_t>(lines.size()))
        std::abort();
    loader.SetVoiceCompMapping(comp);
    (void)loader.VoiceCompOf(QStringLiteral("v001.ogg"));

    // "CGMODE.ini" and the layout files are ini images read key by key.
    for (const QString& section : ini.ReadSections())
        for (const QString& key : ini.ReadSection(section)) {
            (void)ini.ReadFloat(section, key, 0);
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
        }
    return 0;
}
