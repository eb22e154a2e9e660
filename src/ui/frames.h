#pragma once
// The two overlay frames of the main window: the ending roll and the loading frame.
#include "ui/animation.h"
#include "ui/stage_items.h"

#include <QGraphicsObject>
#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QGraphicsProxyWidget;
class QSlider;
class QCheckBox;

namespace vesk::ui {

class TFrameEnding : public QGraphicsObject {
    Q_OBJECT
public:
    explicit TFrameEnding(QGraphicsItem* parent = nullptr);
    ~TFrameEnding() override;
    QRectF boundingRect() const override { return QRectF(0, 0, 800, 600); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

    // Continue latch (read by the script thread).
    void ContinueInit() { FContinue = 0; }
    bool ContinueCheck() const { return FContinue == 1; }
    void Label1Click() { FContinue = 1; }

    void AssignBackground(const QImage& ABitmap);
    // Grey levels in place, alpha kept.
    static void _Monochrome(QImage& ABitmap);

    // The music bar (dB, -16..0) and its mute switch act only once "Ready".
    void SetBarReady(bool ready);
    bool BarReady() const;
    void SetBar(double db, bool mute);
    double BarValue() const;
    bool BarMoved() const { return FBarMoved; }
    std::function<void(bool)> OnMuteBGM;
    std::function<void(double)> OnVolumeBGM; // linear factor
    void TrackBar1Tracking(int value);
    void Switch1Switch(bool on);

    void StartStaffRoll(const QImage& image, double seconds);
    void StopStaffRoll();

    TTransitionImage* Image1;
    TTransitionImage* Image2;
    TStageRect* StaffArea; // clips the roll above the Continue label
    TStageImage* Image3;
    static constexpr double kStaffAreaBottom = 540;
    TStageLabel* Label1;
    TFloatAnimation FloatAnimation1, FloatAnimation2, FloatAnimationStaff;

private:
    std::atomic<int> FContinue{0};
    QString FBarTag;
    bool FBarMoved = false;
    bool FSilent = false;
    QSlider* FTrackBar1 = nullptr;
    QCheckBox* FSwitch1 = nullptr;
};

class TFrameStarting : public QGraphicsObject {
    Q_OBJECT
public:
    explicit TFrameStarting(QGraphicsItem* parent = nullptr);
    QRectF boundingRect() const override { return QRectF(0, 0, 803, 605); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

    // Fades in, or while it shows or fades in already, takes the new picture.
    void FadeIn(const QImage& makerPicture);
    // onHidden runs once the frame has faded out (or at once when a fade-in
    // overtakes the fade-out).
    void FadeOut(std::function<void()> onHidden = {});
    void SetProgress(std::optional<double> value, std::optional<double> max, const QString& text);
    double ProgressValue() const { return FValue; }
    double ProgressMax() const { return FMax; }
    // When the frame began to show (SteadyMsecs), -1 while hidden: the story
    // keeps it up a minimum time from then. Read from any thread.
    qint64 ShownAt() const { return FShownAt; }
    static constexpr double FadeSeconds = 1;

    TStageRect* Rectangle1;
    TStageImage* Image1;
    TStageLabel* Label2;
    TStageRect* ProgressBack;
    TStageRect* ProgressBar1;
    TFloatAnimation FloatAnimation1;

private:
    void FloatAnimation1Finish();
    void AnswerHidden();
    double FValue = 0, FMax = 100;
    std::vector<std::function<void()>> FOnHidden;
    std::atomic<qint64> FShownAt{-1};
};

} // namespace vesk::ui
