#pragma once
// The first run of a play thread: the text-window layout file of the archive
// ("TXTWIN.ini") and the user sections of "settings.ini". The reader and the
// shut-down writer share one record, so what is written is what comes back.
// "settings.ini" is the player's own file and may be edited by hand: every
// value read is checked and brought into its control's range.
#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

namespace vesk {
class TMemIniFile;
}

namespace vesk::ui {

class TVeskWin;

// The values of the settings panel's controls, named as the panel names them.
// The controls hold them; their change handlers push them into the player.
struct TEnvControls {
    double TrackBGM = -8, TrackVoice = -5, TrackSE = -5; // decibels
    bool MuteBGM = false, MuteVoice = false, MuteSE = false;
    bool SwitchPerformance = false; // transitions off
    double TrackSpeed = 0.04422;    // seconds per character
    double TrackSkipSpeed = 0.0136; // auto-skip speed
    bool SwitchAlwaysEnableSkip = false;
    bool SwitchVoiceTiming = false;
    bool operator==(const TEnvControls&) const = default;
};

// Ranges of the controls.
struct TRange {
    double Min, Max;
    double Clamp(double v) const { return v < Min ? Min : v > Max ? Max : v; }
};
inline constexpr TRange kVolumeRange{-15, 0};
inline constexpr TRange kTextSpeedRange{0.001, 0.05};
inline constexpr TRange kSkipSpeedRange{0.0001, 0.015};
inline constexpr TRange kTransparencyRange{0.2, 1};
// Font sizes outside this make the text window unreadable or unusable.
inline constexpr TRange kFontSizeRange{6, 200};

// The user sections of "settings.ini" ([Window] [Font] [Volume] [VolMute]
// [Performance] [Customize]).
struct TUserSettings {
    QPoint WindowPos;
    QString FontFamily;
    double FontSize = 20;
    bool IsBold = false;
    TEnvControls Env;
    bool FrameRateControl = false;
    double InnerWindowTransparency = 0.9;
    double VTextWindowTransparency = 1;
    int WindowScaling = 100;
    bool FullScreen = false;
    bool ViewModeADV = true;
    bool ViewModeVNov = false;
    bool operator==(const TUserSettings&) const = default;
};

// What a missing key falls back on besides the fixed defaults: the window's
// current state.
struct TUserSettingsDefaults {
    QPoint WindowPos;   // the position that centres the window
    QString FontFamily; // the text label's family
    double FontSize = 20; // the speaker label's size
    bool IsBold = false;  // the text label's bold state
    bool SafeMode = false; // the graphics probe found a weak adapter
};

TUserSettings ReadUserSettings(const TMemIniFile& ini, const TUserSettingsDefaults& defaults);
// Writes the user sections in the file's order; other sections are kept.
void WriteUserSettings(TMemIniFile& ini, const TUserSettings& s);
// [Window] "Left"/"Top"; `fallback` for a missing or unusable value.
QPoint ReadWindowPos(const TMemIniFile& ini, QPoint fallback);
void WriteWindowPos(TMemIniFile& ini, QPoint pos);

// Applies "TXTWIN.ini" to the window's text group, sections in file order.
// `picture` gives an archive picture by its exact name (false: leave the
// control's picture as it is). Returns the text label's "Font.DiffSize".
int ApplyTextWindowLayout(TVeskWin& w, const TMemIniFile& ini,
                          const std::function<bool(const QString&, QImage&)>& picture, int diffSize);

} // namespace vesk::ui
