#include "ui/animation.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::ui {

bool AniTickPasses(bool enabled, int32_t divide, int64_t counter)
{
    if (!enabled || static_cast<uint32_t>(divide) < 2)
        return true;
    if (divide == 2)
        return counter % 2 == 0;
    if (divide == 3)
        return counter % 4 == 0;
    return counter % static_cast<int64_t>(divide) == 0;
}

// ---- driver ---------------------------------------------------------------

TAniDriver& TAniDriver::Instance()
{
    static TAniDriver driver;
    return driver;
}

TAniDriver::TAniDriver(QObject* parent)
    : QObject(parent)
{
    FElapsed.start();
    FTimer.setInterval(Interval);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TAniDriver::Tick);
    // The process-wide driver outlives the application object: its timer stops first.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { SetManual(true); });
}

TAniDriver::~TAniDriver() = default;

void TAniDriver::Add(TPropertyAnimation* a)
{
    if (std::find(FAnimations.begin(), FAnimations.end(), a) == FAnimations.end())
        FAnimations.push_back(a);
    UpdateTimer();
}

void TAniDriver::Remove(TPropertyAnimation* a)
{
    auto it = std::find(FAnimations.begin(), FAnimations.end(), a);
    if (it != FAnimations.end())
        *it = nullptr; // compacted after the tick; a finish handler may remove others
    if (!FInTick) {
        std::erase(FAnimations, nullptr);
        UpdateTimer();
    }
}

void TAniDriver::SetManual(bool manual)
{
    FManual = manual;
    UpdateTimer();
}

int TAniDriver::TickInterval() const
{
    double limit = 0;
    for (const auto* a : FAnimations) {
        if (!a)
            continue;
        const double l = a->FrameLimit();
        if (l <= Interval)
            return Interval;
        limit = limit == 0 ? l : std::min(limit, l);
    }
    // One millisecond over the limit, so that no tick lands just short of it.
    return limit > 0 ? static_cast<int>(std::ceil(limit)) + 1 : Interval;
}

void TAniDriver::UpdateTimer()
{
    const bool want = !FManual && !FAnimations.empty();
    if (want) {
        const int interval = TickInterval();
        if (FTimer.interval() != interval)
            FTimer.setInterval(interval);
        if (!FTimer.isActive())
            FTimer.start();
    }
    else if (FTimer.isActive())
        FTimer.stop();
}

void TAniDriver::Tick()
{
    if (FOverride)
        FOverride();
    else
        OrigTick();
}

void TAniDriver::OrigTick()
{
    if (FInTick)
        return;
    FInTick = true;
    const qint64 now = Now();
    // Index loop: animations started by a finish handler join the vector.
    for (size_t i = 0; i < FAnimations.size(); ++i) {
        if (auto* a = FAnimations[i])
            a->ProcessTick(now);
    }
    FInTick = false;
    std::erase(FAnimations, nullptr);
    UpdateTimer();
}

// ---- property animation --------------------------------------------------

TPropertyAnimation::TPropertyAnimation(TAniDriver* driver)
    : FDriver(driver ? driver : &TAniDriver::Instance())
{
}

TPropertyAnimation::~TPropertyAnimation() { FDriver->Remove(this); }

void TPropertyAnimation::Start()
{
    if (!Enabled)
        return;
    FRunning = true;
    FPause = false;
    FStartTime = FDriver->Now();
    FLastTick = -1;
    FStopWatch = -1;
    FTime = 0;
    Started();
    FDriver->Add(this);
    if (Duration <= 0 && Delay <= 0)
        ProcessTick(FStartTime); // nothing to wait for
}

void TPropertyAnimation::Resume()
{
    if (FPause && FRunning) {
        FStartTime += FDriver->Now() - FPauseTime;
        FLastTick = FDriver->Now();
    }
    FPause = false;
}

void TPropertyAnimation::Stop()
{
    if (!FRunning)
        return;
    FTime = 1;
    ProcessAnimation(Interpolate(Inverse ? 0.0 : 1.0));
    Finish();
}

void TPropertyAnimation::StopAtCurrent()
{
    FRunning = false;
    FPause = false;
    FDriver->Remove(this);
}

void TPropertyAnimation::Finish()
{
    FRunning = false;
    FPause = false;
    FDriver->Remove(this);
    if (OnFinish)
        OnFinish();
}

double TPropertyAnimation::Interpolate(double t) const
{
    switch (Interpolation) {
    case TInterpolation::Linear:
        return t;
    case TInterpolation::CubicOut: {
        const double u = t - 1;
        return u * u * u + 1;
    }
    case TInterpolation::Exponential:
        return t >= 1 ? 1 : 1 - std::pow(2.0, -10 * t);
    }
    return t;
}

void TPropertyAnimation::ProcessTick(qint64 nowMs)
{
    if (!FRunning)
        return;
    if (FPause) {
        FPauseTime = nowMs;
        return;
    }
    // The player sees the animation's frames, not the clock: a first frame
    // that comes late (the picture was scaled to a new size first) shows one
    // frame of the change, and a frame after the window's thread was held up
    // goes on one frame from the last one instead of jumping over what was
    // never drawn. The time lost is added to the run.
    const qint64 lost = FLastTick < 0 ? nowMs - FStartTime - TAniDriver::Interval
                                      : (nowMs - FLastTick > kHeldUpMs ? nowMs - FLastTick - TAniDriver::Interval : 0);
    if (lost > 0)
        FStartTime += lost;
    FLastTick = nowMs;
    const double elapsed = (nowMs - FStartTime) / 1000.0 - Delay;
    if (elapsed < 0)
        return;
    double t = Duration > 0 ? elapsed / Duration : 1.0;
    const bool last = t >= 1 && !Loop;
    if (t >= 1) {
        if (Loop) {
            FStartTime = nowMs - static_cast<qint64>(Delay * 1000);
            t = std::fmod(t, 1.0);
        }
        else
            t = 1;
    }
    FTime = t;

    // Frame limit: too early after the last applied value, this tick applies
    // nothing -- unless it is the last one, which must land on the end value.
    if (FFrameLimit > 0 && !last) {
        if (FStopWatch >= 0 && nowMs - FStopWatch < FFrameLimit) {
            FPLEASEWAIT = true;
            return;
        }
        FPLEASEWAIT = false;
        FStopWatch = nowMs;
    }
    else
        FPLEASEWAIT = false;

    ProcessAnimation(Interpolate(Inverse ? 1 - t : t));
    ++FApplied;
    if (OnProcess)
        OnProcess();
    if (last)
        Finish();
}

// ---- float animation -------------------------------------------------------

void TFloatAnimation::Started()
{
    FFrom = StartValue;
    if (StartFromCurrent && Getter)
        FFrom = Getter();
}

void TFloatAnimation::ProcessAnimation(double t)
{
    // Inverse runs from the stop value back to the start value: t already says so.
    FCurrent = FFrom + (StopValue - FFrom) * t;
    if (Setter)
        Setter(FCurrent);
}

// ---- frame strip ----------------------------------------------------------

TBitmapListAnimation::TCell TBitmapListAnimation::CellAt(double t, int count, int rows)
{
    rows = std::max(rows, 1);
    count = std::max(count, 1);
    TCell c{};
    c.Columns = (count + rows - 1) / rows;
    int index = static_cast<int>(std::trunc(count * std::clamp(t, 0.0, 1.0)));
    c.Index = std::min(index, count - 1);
    c.Column = c.Index % c.Columns;
    c.Row = c.Index / c.Columns;
    return c;
}

QImage TBitmapListAnimation::FrameOf(const QImage& strip, const TCell& cell, int rows, bool highSpeed)
{
    rows = std::max(rows, 1);
    const int w = strip.width() / std::max(cell.Columns, 1);
    const int h = strip.height() / rows;
    if (w <= 0 || h <= 0)
        return {};
    QImage frame(w, h, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::SmoothPixmapTransform, !highSpeed);
    p.drawImage(QRect(0, 0, w, h), strip, QRect(cell.Column * w, cell.Row * h, w, h));
    return frame;
}

void TBitmapListAnimation::ProcessAnimation(double t)
{
    if (AnimationBitmap.isNull())
        return;
    const TCell cell = CellAt(t, AnimationCount, FRows);
    if (cell.Index == FBeforeIndex)
        return;
    FBeforeIndex = cell.Index;
    ++FDraws;
    if (!Setter)
        return;
    const auto count = static_cast<size_t>(std::max(AnimationCount, 1));
    if (FFramesKey != AnimationBitmap.cacheKey() || FFramesHighSpeed != HighSpeed || FFrames.size() != count) {
        FFrames.assign(count, QImage());
        FFramesKey = AnimationBitmap.cacheKey();
        FFramesHighSpeed = HighSpeed;
    }
    QImage& frame = FFrames[static_cast<size_t>(cell.Index)];
    if (frame.isNull())
        frame = FrameOf(AnimationBitmap, cell, FRows, HighSpeed);
    Setter(frame);
}

} // namespace vesk::ui
