#pragma once
// The engine's animations: one shared driver ticks every running animation at
// 60 Hz. The main window may take the driver's tick over to thin it out
// (frame-rate control); each animation may also carry its own frame limit.
// The last tick of an animation always applies its end value, whatever the
// divider or the limit say, so nothing stops half way.
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::ui {

class TPropertyAnimation;

class TAniDriver : public QObject {
    Q_OBJECT
public:
    // The process-wide driver (main thread).
    static TAniDriver& Instance();
    explicit TAniDriver(QObject* parent = nullptr);
    ~TAniDriver() override;

    static constexpr int Interval = 1000 / 60;

    void Add(TPropertyAnimation* a);
    void Remove(TPropertyAnimation* a);

    // The tick handler the driver runs by itself: every running animation gets the time.
    void OrigTick();
    // Replaces the tick handler; the override decides when to call OrigTick.
    void SetTickOverride(std::function<void()> fn) { FOverride = std::move(fn); }
    bool HasTickOverride() const { return static_cast<bool>(FOverride); }

    // Time in ms as the animations see it; tests install their own clock.
    qint64 Now() const { return FClock ? FClock() : FElapsed.elapsed(); }
    void SetClock(std::function<qint64()> clock) { FClock = std::move(clock); }
    // One tick as the timer gives it (tests call it directly).
    void Tick();
    // Stops the real timer (tests drive Tick by hand).
    void SetManual(bool manual);
    // The timer's period: the frame period, or longer while only animations
    // with a longer frame limit run (the waiting marker wakes nothing else).
    int TickInterval() const;
    bool SlowTicks() const { return TickInterval() > Interval; }

private:
    void UpdateTimer();

    std::vector<TPropertyAnimation*> FAnimations;
    std::function<void()> FOverride;
    std::function<qint64()> FClock;
    QElapsedTimer FElapsed;
    QTimer FTimer;
    bool FManual = false;
    bool FInTick = false;
};

enum class TInterpolation { Linear, CubicOut, Exponential };

// A property animation: Start value to Stop value over Duration seconds, after Delay.
class TPropertyAnimation {
public:
    explicit TPropertyAnimation(TAniDriver* driver = nullptr);
    virtual ~TPropertyAnimation();
    TPropertyAnimation(const TPropertyAnimation&) = delete;
    TPropertyAnimation& operator=(const TPropertyAnimation&) = delete;

    double Duration = 0.2; // seconds
    double Delay = 0;      // seconds
    bool Inverse = false;
    bool Loop = false;
    bool Enabled = true;
    TInterpolation Interpolation = TInterpolation::Linear;
    double TagFloat = 0;
    std::function<void()> OnFinish;
    std::function<void()> OnProcess;

    // Minimum interval between two applied values in ms; 0: every tick.
    float FrameLimit() const { return FFrameLimit; }
    void SetFrameLimit(float ms) { FFrameLimit = ms; }

    void Start();
    // Ends at once on the end value and reports the finish.
    void Stop();
    // Ends where it is, without a finish report.
    void StopAtCurrent();
    void Pause() { FPause = true; }
    void Resume();
    bool Running() const { return FRunning; }
    bool Paused() const { return FPause; }
    // Normalised time of the last tick (0..1), before the inverse flag is applied.
    double NormalizedTime() const { return FTime; }
    // Number of ticks that applied a value (tests and benchmarks).
    int AppliedTicks() const { return FApplied; }

    // One tick of the driver.
    void ProcessTick(qint64 nowMs);

protected:
    // t in 0..1 after interpolation and the inverse flag.
    virtual void ProcessAnimation(double t) = 0;
    // When the animation starts (a frame strip forgets the frame drawn last).
    virtual void Started() {}
    double Interpolate(double t) const;

private:
    void Finish();

    TAniDriver* FDriver;
    float FFrameLimit = 0;
    qint64 FStopWatch = -1; // time of the last applied value; -1: not running
    bool FPLEASEWAIT = false;
    bool FRunning = false;
    bool FPause = false;
    qint64 FStartTime = 0;
    qint64 FPauseTime = 0;
    qint64 FLastTick = -1; // time of the last tick; -1: none since the start
    // A gap between ticks over this is the window's thread held up, not a thinned-out rate.
    static constexpr qint64 kHeldUpMs = 250;
    double FTime = 0;
    int FApplied = 0;
};

class TFloatAnimation : public TPropertyAnimation {
public:
    using TPropertyAnimation::TPropertyAnimation;
    double StartValue = 0;
    double StopValue = 1;
    bool StartFromCurrent = false;
    std::function<void(double)> Setter;
    std::function<double()> Getter;
    double CurrentValue() const { return FCurrent; }

protected:
    void ProcessAnimation(double t) override;
    void Started() override;

private:
    double FCurrent = 0;
    double FFrom = 0;
};

// Shows one cell of a strip of frames; draws only when the frame index changes.
class TBitmapListAnimation : public TPropertyAnimation {
public:
    using TPropertyAnimation::TPropertyAnimation;
    QImage AnimationBitmap;
    int AnimationCount = 1;
    void SetAnimationRowCount(int rows)
    {
        FRows = rows < 1 ? 1 : rows;
        FFrames.clear();
    }
    int AnimationRowCount() const { return FRows; }
    bool HighSpeed = false;
    // Receives each newly drawn frame.
    std::function<void(const QImage&)> Setter;
    int Draws() const { return FDraws; }
    int BeforeIndex() const { return FBeforeIndex; }

    struct TCell {
        int Index, Column, Row, Columns;
    };
    // The cell of normalised time t for a strip of count frames in rows rows.
    static TCell CellAt(double t, int count, int rows);
    // The frame of cell as its own picture (nearest-neighbour when highSpeed).
    static QImage FrameOf(const QImage& strip, const TCell& cell, int rows, bool highSpeed);

protected:
    void ProcessAnimation(double t) override;
    void Started() override { FBeforeIndex = -1; }

private:
    int FRows = 1;
    int FBeforeIndex = -1;
    int FDraws = 0;
    // Each frame is cut from the strip once: a looping marker hands out the
    // same pictures again, with no new image or painter per blink.
    std::vector<QImage> FFrames;
    qint64 FFramesKey = 0;
    bool FFramesHighSpeed = false;
};

// Frame-rate control of the main window: whether tick number counter reaches
// the animations with divider divide.
bool AniTickPasses(bool enabled, int32_t divide, int64_t counter);

} // namespace vesk::ui
