#pragma once
// The settings panel ("環境設定"): the controls over the values the window
// keeps in TEnvControls and its own state. Every change runs the window's
// change handler at once; "settings.ini" gets the values at shut-down.
#include <QWidget>

#include <vector>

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
    // The panel's keys: Up and Down walk its controls (a frame marks the
    // current one), Left and Right move a bar a tenth of its way, Enter and
    // Space flip a switch. False for a key it leaves to the window.
    bool KeyPress(int key);
    // The control the keys are on (nullptr before the first key).
    QWidget* KeyCurrent() const;
    QWidget* KeyMarker() const { return FKeyMarker; }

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
    void SetKeyCurrent(int index);
    TVeskWin& FWin;
    std::vector<QWidget*> FKeyOrder; // as they stand: each column top to bottom
    int FKeyCurrent = -1;
    QWidget* FKeyMarker = nullptr;
};

} // namespace vesk::ui
