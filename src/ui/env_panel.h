#pragma once
// The settings panel ("環境設定"): the controls over the values the window
// keeps in TEnvControls and its own state. Every change runs the window's
// change handler at once; "settings.ini" gets the values at shut-down.
#include <QWidget>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;

namespace vesk::ui {

class TVeskWin;

// A linear volume as the track bar's decibels (-15 to 0).
double VolumeToTrack(double linear);
// The auto-skip interval text of Label16 ("約 0.07 秒").
QString SkipIntervalText(double autoSkipSpeed);

class TEnvPanel : public QWidget {
    Q_OBJECT
public:
    explicit TEnvPanel(TVeskWin& w, QWidget* parent = nullptr);
    // The controls from the window's values; no handler runs.
    void LoadFromWindow();

    QSlider *TrackBGM, *TrackVoice, *TrackSE;
    QCheckBox *MuteBGM, *MuteVoice, *MuteSE;
    QSlider *TrackSpeed, *TrackSkipSpeed;
    QLabel* Label16;
    QCheckBox *SwitchAlwaysEnableSkip, *SwitchVoiceTiming;
    QSlider *TrackTransparency, *TrackTransparencyVNov;
    QRadioButton *RadioViewADV, *RadioViewVNov;
    QCheckBox *SwitchPerformance, *SwitchFrameRateControl;
    QLabel* Label11;

    // Track bar scales: the sliders hold integers.
    static constexpr double VolumeScale = 100;     // 0.01 dB
    static constexpr double SpeedScale = 100000;   // text and skip speeds
    static constexpr double OpacityScale = 100;

private:
    TVeskWin& FWin;
};

} // namespace vesk::ui
