// "settings.ini" is the player's own file and may be edited by hand: whatever it
// holds, every value read is in its control's range, and what is written reads
// back the same.
// links: vesk_ui
#include "services/common/ini_file.h"
#include "ui/first_run.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

void RequireInRange(double v, vesk::ui::TRange r)
{
    Require(std::isfinite(v) && v >= r.Min && v <= r.Max);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vesk::ui;
    vesk::TMemIniFile ini;
    ini.LoadFromMemory(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    TUserSettingsDefaults defaults;
    defaults.WindowPos = QPoint(560, 240);
    defaults.FontFamily = QStringLiteral("Sans");
    const TUserSettings s = ReadUserSettings(ini, defaults);
    RequireInRange(s.FontSize, kFontSizeRange);
    for (double v : {s.Env.TrackBGM, s.Env.TrackVoice, s.Env.TrackSE})
        RequireInRange(v, kVolumeRange);
    RequireInRange(s.Env.TrackSpeed, kTextSpeedRange);
    RequireInRange(s.Env.TrackSkipSpeed, kSkipSpeedRange);
    RequireInRange(s.InnerWindowTransparency, kTransparencyRange);
    RequireInRange(s.VTextWindowTransparency, kTransparencyRange);
    Require(!s.FontFamily.isEmpty());

    // Written over the file it came from and read again, twice: a fixed point.
    vesk::TMemIniFile once = ini;
    WriteUserSettings(once, s);
    const TUserSettings s1 = ReadUserSettings(once, defaults);
    vesk::TMemIniFile twice;
    WriteUserSettings(twice, s1);
    Require(ReadUserSettings(twice, defaults) == s1);
    return 0;
}
