/*
 * Mixes any number of sounds into one stereo output, with control calls on one side and a
 * rendering thread on the other. Control calls find a source by handle and queue a command; Render
 * takes the queue, applies the commands, and sums the live sources block by block. Sources that
 * stop or end travel back through FDone and FRetired, and Collect releases them on the control
 * side. State, AutoRelease and the sample ring are shared between the sides, while the other
 * playback fields of a source belong to the rendering thread. When nothing is live, Render marks
 * the mixer asleep and the next command wakes it.
 */
#include "services/sound/sound_mixer.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::services {

namespace {
// FScratch is sized from this, so RenderSource must not be asked for more frames at once.
constexpr size_t kBlockFrames = 1024;

// A source moves forward through these values and does not return to an earlier one. Play sets
// kPlaying; either side may set kEnded.
enum : int { kIdle = 0, kPlaying = 1, kEnded = 2 };

uint64_t framesOf(double seconds)
{
    // The negated test also turns NaN into 0. Half a second gives 22050 frames.
    if (!(seconds > 0.0))
        return 0;
    // Beyond a day of delay or slide is no sound the game makes; cap it rather than overflow.
    return static_cast<uint64_t>(std::nearbyint(std::min(seconds, 86400.0) * kMixRate));
}
} // namespace

struct TSoundMixer::TSource {
    // The counter follows the objects themselves and not their handles, which lets Settled notice
    // sources that have lost their handle but are not yet destroyed.
    explicit TSource(std::atomic<size_t>& alive) : Alive(alive) { Alive.fetch_add(1, std::memory_order_relaxed); }
    ~TSource() { Alive.fetch_sub(1, std::memory_order_acq_rel); }
    TSource(const TSource&) = delete;
    TSource& operator=(const TSource&) = delete;

    std::atomic<size_t>& Alive;
    TStreamHandle Handle = 0;
    bool Loop = false;
    std::unique_ptr<TSoundDecoder> Decoder;
    double Length = -1.0;
    std::atomic<int> State{kIdle};
    // Released by the mixer itself once ended (auto-free, or a fade-out that frees).
    std::atomic<bool> AutoRelease{false};

    // Rendering thread only.
    bool InLive = false;
    // Marks an end reached while rendering, which the sweep in Render looks for. A source ended by
    // Free is taken out by its Stop command instead.
    bool RenderEnded = false;
    // Output frames of silence still to pass before the sound starts.
    uint64_t Delay = 0;
    float Volume = 1.0f;
    // A slide is computed from its start, not summed step by step, so long fades stay exact.
    float SlideFrom = 1.0f;
    float SlideTarget = 1.0f;
    uint64_t SlideLength = 0;
    uint64_t SlideLeft = 0;
    bool FreeAtSlideEnd = false;
    bool HasVolumeFx = false;
    TVolumeEffect VolumeFx;
    bool HasCompressor = false;
    TCompressor Compressor;

    // Latest mono output for the spectrum, a ring written by the rendering
    // thread and copied out by GetFFT; the lock is held only for the copies.
    std::mutex RingMutex;
    std::array<float, kFFTSize> Ring{};
    // Next slot to write, and therefore also the oldest sample.
    size_t RingPos = 0;
};

struct TSoundMixer::TSpectrum {
    TSpectrum() : Plan(kiss_fftr_alloc(static_cast<int>(kFFTSize), 0, nullptr, nullptr))
    {
        // Periodic Hann window; its sum is N/2, so 2/sum scales a sine's peak to its amplitude.
        for (size_t i = 0; i < kFFTSize; ++i)
            Window[i] = static_cast<float>(
                0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kFFTSize)));
    }
    ~TSpectrum() { kiss_fftr_free(Plan); }
    TSpectrum(const TSpectrum&) = delete;
    TSpectrum& operator=(const TSpectrum&) = delete;

    std::mutex Mutex;
    kiss_fftr_cfg Plan;
    std::array<float, kFFTSize> Window{};
};

// Frames is the delay for Play and the duration for Slide and FadeFree; Value is the volume or the
// slide's target. The shared pointer keeps the source alive while the command waits, even if its
// handle has been freed.
struct TSoundMixer::TCommand {
    enum class Kind { Play, Stop, SetVolume, Slide, FadeFree, VolumeFx, Compressor };
    Kind What = Kind::Play;
    std::shared_ptr<TSource> Source;
    uint64_t Frames = 0;
    float Value = 0.0f;
    TVolumeEffect Fx;
    BASS_BFX_COMPRESSOR2 Comp;
};

TSoundMixer::TSoundMixer() : FSpectrum(std::make_unique<TSpectrum>())
{
    FScratch.resize(kBlockFrames * kMixChannels);
    // FLive and FDone grow on the rendering thread, so room is set aside here to spare it
    // allocations while there are 64 entries or fewer.
    FLive.reserve(64);
    FDone.reserve(64);
    FTaken.reserve(64);
}

// Defined here because the nested types are complete at this point.
TSoundMixer::~TSoundMixer() = default;

TStreamHandle TSoundMixer::CreateStream(SoundBytes data, bool loop, bool autoFree)
{
    Collect();
    auto decoder = TSoundDecoder::Open(std::move(data), loop);
    // 0 means failure, which is why the handle loop below skips it. The data is opened before the
    // lock is taken, so a slow header does not hold up other calls.
    if (!decoder)
        return 0;
    auto src = std::make_shared<TSource>(FSourcesAlive);
    src->Loop = loop;
    src->Length = decoder->LengthSeconds();
    src->Decoder = std::move(decoder);
    src->AutoRelease = autoFree;
    std::lock_guard lock(FControlMutex);
    // Handles only grow; after a wrap (four billion streams) skip 0 and any still in use.
    do {
        ++FLastHandle;
    } while (FLastHandle == 0 || FStreams.count(FLastHandle));
    src->Handle = FLastHandle;
    FStreams.emplace(src->Handle, src);
    return src->Handle;
}

std::shared_ptr<TSoundMixer::TSource> TSoundMixer::Find(TStreamHandle h)
{
    // Collect takes both mutexes itself, so it has to finish before the lock below is taken. It
    // also means that an auto-freed sound that has ended is no longer found.
    Collect();
    std::lock_guard lock(FControlMutex);
    auto it = FStreams.find(h);
    // The caller gets its own reference, so the source stays valid if another thread frees the
    // handle after the lock is gone.
    return it == FStreams.end() ? nullptr : it->second;
}

void TSoundMixer::Send(TCommand cmd)
{
    bool wake = false;
    {
        std::lock_guard lock(FQueueMutex);
        FQueue.push_back(std::move(cmd));
        // The flag is cleared under the same lock that Render holds when it tests for an empty
        // queue and falls asleep. Either Render sees this command or this call sees the sleep, so
        // no command is left behind without a wake-up.
        wake = FAsleep.exchange(false, std::memory_order_acq_rel);
    }
    if (wake)
        FWakeCv.notify_all();
}

// Passing through the mutex orders this call after a waiter that has tested its condition under it
// but not yet begun to wait; without that, the waiter could miss the notification.
void TSoundMixer::WakeWaiters()
{
    { std::lock_guard lock(FQueueMutex); }
    FWakeCv.notify_all();
}

bool TSoundMixer::Play(TStreamHandle h, double delaySeconds)
{
    auto src = Find(h);
    if (!src)
        return false;
    int idle = kIdle;
    // Of several simultaneous calls, one wins the exchange and sends the command. A source that
    // has ended cannot be started again and gives false. State is kPlaying from here on, so
    // IsActive is true even while the delay runs.
    if (!src->State.compare_exchange_strong(idle, kPlaying))
        return src->State.load() == kPlaying; // already playing: nothing to do
    TCommand c;
    c.What = TCommand::Kind::Play;
    c.Source = src;
    c.Frames = framesOf(delaySeconds);
    Send(std::move(c));
    return true;
}

bool TSoundMixer::Free(TStreamHandle h)
{
    std::shared_ptr<TSource> src;
    {
        std::lock_guard lock(FControlMutex);
        auto it = FStreams.find(h);
        if (it == FStreams.end())
            return false;
        src = std::move(it->second);
        FStreams.erase(it);
    }
    // Set before the command is queued, so Render skips the source from its next block even if it
    // has not yet taken the Stop.
    src->State = kEnded;
    // The rendering thread drops it from its list and hands it back to be freed here.
    TCommand c;
    c.What = TCommand::Kind::Stop;
    c.Source = std::move(src);
    Send(std::move(c));
    Collect();
    return true;
}

bool TSoundMixer::SetVolume(TStreamHandle h, float volume)
{
    auto src = Find(h);
    if (!src)
        return false;
    TCommand c;
    c.What = TCommand::Kind::SetVolume;
    c.Source = std::move(src);
    // Negative and non-finite volumes become silence. There is no upper limit here; Render clips
    // the finished mix.
    c.Value = std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f;
    Send(std::move(c));
    return true;
}

bool TSoundMixer::SlideVolume(TStreamHandle h, float target, double seconds)
{
    auto src = Find(h);
    if (!src)
        return false;
    TCommand c;
    c.What = TCommand::Kind::Slide;
    c.Source = std::move(src);
    c.Value = std::isfinite(target) ? std::max(target, 0.0f) : 0.0f;
    c.Frames = framesOf(seconds);
    Send(std::move(c));
    return true;
}

bool TSoundMixer::FadeOutAndFree(TStreamHandle h, double seconds)
{
    auto src = Find(h);
    if (!src)
        return false;
    // Set before the command goes out, so that Collect can drop the handle once the fade has
    // ended. It also stops Settled from treating a looping stream as one that plays on.
    src->AutoRelease = true;
    TCommand c;
    c.What = TCommand::Kind::FadeFree;
    c.Source = std::move(src);
    c.Frames = framesOf(seconds);
    Send(std::move(c));
    return true;
}

bool TSoundMixer::SetVolumeEffect(TStreamHandle h, const TVolumeEffect& fx)
{
    auto src = Find(h);
    if (!src)
        return false;
    TCommand c;
    c.What = TCommand::Kind::VolumeFx;
    c.Source = std::move(src);
    c.Fx = fx;
    for (float* g : {&c.Fx.Left, &c.Fx.Right, &c.Fx.Global}) {
        if (!std::isfinite(*g))
            *g = 1.0f; // a gain that is no number leaves the sound as it is
    }
    Send(std::move(c));
    return true;
}

bool TSoundMixer::SetCompressor(TStreamHandle h, const BASS_BFX_COMPRESSOR2& params)
{
    auto src = Find(h);
    if (!src)
        return false;
    TCommand c;
    c.What = TCommand::Kind::Compressor;
    c.Source = std::move(src);
    // Passed on unchecked, because Configure replaces non-finite thresholds, ratios and gains
    // itself.
    c.Comp = params;
    Send(std::move(c));
    return true;
}

bool TSoundMixer::IsActive(TStreamHandle h)
{
    auto src = Find(h);
    return src && src->State.load() == kPlaying;
}

bool TSoundMixer::Exists(TStreamHandle h)
{
    return Find(h) != nullptr;
}

double TSoundMixer::LengthSeconds(TStreamHandle h)
{
    auto src = Find(h);
    return src ? src->Length : -1.0;
}

bool TSoundMixer::GetFFT(TStreamHandle h, float* out512)
{
    auto src = Find(h);
    if (!src || src->State.load() != kPlaying)
        return false;
    std::array<float, kFFTSize> samples;
    {
        std::lock_guard lock(src->RingMutex);
        const size_t pos = src->RingPos;
        // Unrolls the ring into time order. With pos 100, the samples from 100 to the end come
        // first and samples 0 to 99 fill the tail.
        std::copy(src->Ring.begin() + static_cast<std::ptrdiff_t>(pos), src->Ring.end(), samples.begin());
        std::copy(src->Ring.begin(), src->Ring.begin() + static_cast<std::ptrdiff_t>(pos),
                  samples.begin() + static_cast<std::ptrdiff_t>(kFFTSize - pos));
    }
    std::array<kiss_fft_cpx, kFFTBins + 1> spectrum;
    {
        // The plan keeps scratch space: one caller at a time.
        std::lock_guard lock(FSpectrum->Mutex);
        // The plan is null if its allocation failed.
        if (!FSpectrum->Plan)
            return false;
        for (size_t i = 0; i < kFFTSize; ++i)
            samples[i] *= FSpectrum->Window[i];
        kiss_fftr(FSpectrum->Plan, samples.data(), spectrum.data());
    }
    // This is 2 divided by the window's sum of N/2, so a full-scale sine centred on a bin reads
    // about 1.
    const float scale = 4.0f / static_cast<float>(kFFTSize);
    for (size_t k = 0; k < kFFTBins; ++k)
        out512[k] = std::hypot(spectrum[k].r, spectrum[k].i) * scale;
    return true;
}

void TSoundMixer::Collect()
{
    // Declared before the locks, so it is destroyed after they are released and the decoders in it
    // are closed without holding up the other side.
    std::vector<std::shared_ptr<TSource>> retired;
    {
        std::lock_guard lock(FQueueMutex);
        retired.swap(FRetired);
    }
    std::lock_guard lock(FControlMutex);
    for (auto it = FStreams.begin(); it != FStreams.end();) {
        // Both conditions are needed: a stream that ended without auto-release keeps its handle
        // until Free is called.
        if (it->second->AutoRelease.load() && it->second->State.load() == kEnded)
            it = FStreams.erase(it);
        else
            ++it;
    }
    // retired goes out of scope here: the sources are freed on this thread.
}

bool TSoundMixer::Settled()
{
    Collect();
    std::lock_guard lock(FControlMutex);
    // A source whose handle is gone but which still sits in a queue or list makes the counts
    // differ.
    if (FSourcesAlive.load(std::memory_order_acquire) != FStreams.size())
        return false; // stopped or ended, still on its way back to be freed
    return std::all_of(FStreams.begin(), FStreams.end(), [](const auto& e) {
        const TSource& s = *e.second;
        const int state = s.State.load();
        // A looping stream does not end by itself, so it may go on playing. A one-shot still
        // playing, a stream fading out to be freed, or an ended one that still has its handle
        // gives false.
        return state == kIdle || (state == kPlaying && s.Loop && !s.AutoRelease.load());
    });
}

// ---------------------------------------------------------------------------
// Rendering thread

void TSoundMixer::ApplyCommand(TCommand& cmd)
{
    // Runs on the rendering thread after the queue lock is released, so the fields changed here
    // need no lock of their own.
    TSource& s = *cmd.Source;
    using K = TCommand::Kind;
    switch (cmd.What) {
    case K::Play:
        // Free may have ended the source since Play was called. It then stays out of the list, and
        // the Stop command behind it hands it back.
        if (!s.InLive && s.State.load() == kPlaying) {
            s.InLive = true;
            s.Delay = cmd.Frames;
            FLive.push_back(cmd.Source);
        }
        break;
    case K::Stop:
        // InLive guarantees that find succeeds; erasing at end() would be undefined.
        if (s.InLive) {
            s.InLive = false;
            FLive.erase(std::find(FLive.begin(), FLive.end(), cmd.Source));
        }
        // Handed back whether or not it was live, so that this thread's reference is passed on to
        // Collect and not simply dropped.
        FDone.push_back(cmd.Source);
        break;
    case K::SetVolume:
        s.Volume = cmd.Value;
        // A direct volume cancels a running slide, which would otherwise overwrite it on the next
        // frame.
        s.SlideLeft = 0;
        break;
    case K::Slide:
    case K::FadeFree: {
        const float target = cmd.What == K::FadeFree ? 0.0f : cmd.Value;
        if (cmd.What == K::FadeFree)
            s.FreeAtSlideEnd = true;
        if (cmd.Frames == 0) {
            s.Volume = target;
            s.SlideLeft = 0;
            if (s.FreeAtSlideEnd) {
                s.SlideFrom = s.SlideTarget = target;
                s.SlideLength = s.SlideLeft = 1; // ends on the next rendered frame
            }
        } else {
            // Starting from the current volume lets a new slide replace a running one without a
            // jump.
            s.SlideFrom = s.Volume;
            s.SlideTarget = target;
            s.SlideLength = s.SlideLeft = cmd.Frames;
        }
        // A fade-out of a stream that never started has nothing to fade.
        if (s.FreeAtSlideEnd && !s.InLive) {
            s.RenderEnded = true;
            s.State = kEnded;
            FDone.push_back(cmd.Source);
        }
        break;
    }
    case K::VolumeFx:
        s.HasVolumeFx = true;
        s.VolumeFx = cmd.Fx;
        break;
    case K::Compressor:
        s.HasCompressor = true;
        // Configure also clears the envelope and the reduction, so changing the parameters in
        // mid-sound restarts the detector.
        s.Compressor.Configure(cmd.Comp, kMixRate);
        break;
    }
}

void TSoundMixer::RenderSource(TSource& s, float* out, size_t frames)
{
    float* buf = FScratch.data();
    // Fewer frames than asked for means the sound is over. The code below mixes just these n,
    // leaving the rest of the block as the other sources made it.
    const size_t n = s.Decoder->Read(buf, frames);
    // A float file may hold NaN or infinities; one would poison the compressor and the device.
    for (size_t i = 0; i < n * kMixChannels; ++i) {
        if (!std::isfinite(buf[i]))
            buf[i] = 0.0f;
    }
    if (s.HasVolumeFx)
        s.VolumeFx.Process(buf, n);
    if (s.HasCompressor)
        s.Compressor.Process(buf, n);
    {
        std::lock_guard lock(s.RingMutex);
        // If the block is longer than the ring, just its last kFFTSize frames are stored. Each run
        // stops at the ring's end: with 10 slots left and 25 frames to store, it writes 10 and
        // then 15 from the start.
        for (size_t i = n > kFFTSize ? n - kFFTSize : 0; i < n;) {
            const size_t run = std::min(n - i, kFFTSize - s.RingPos);
            float* ring = s.Ring.data() + s.RingPos;
            // Taken after the effects but before the stream volume, so a fade does not lower the
            // spectrum.
            for (size_t k = 0; k < run; ++k)
                ring[k] = 0.5f * (buf[2 * (i + k)] + buf[2 * (i + k) + 1]);
            s.RingPos = (s.RingPos + run) % kFFTSize;
            i += run;
        }
    }
    bool ended = n < frames;
    if (s.SlideLeft == 0) {
        // At a steady volume (music for minutes on end) the block is one plain sum.
        const float v = s.Volume;
        for (size_t i = 0; i < n * kMixChannels; ++i)
            out[i] += buf[i] * v;
    } else {
        for (size_t i = 0; i < n; ++i) {
            // The volume is applied first and then advanced. A slide from 1 to 0 over 4 frames
            // plays them at 1, 0.75, 0.5 and 0.25, and stores 0 after the fourth.
            out[2 * i] += buf[2 * i] * s.Volume;
            out[2 * i + 1] += buf[2 * i + 1] * s.Volume;
            if (s.SlideLeft > 0) {
                --s.SlideLeft;
                const double done =
                    static_cast<double>(s.SlideLength - s.SlideLeft) / static_cast<double>(s.SlideLength);
                s.Volume = static_cast<float>(s.SlideFrom + (s.SlideTarget - s.SlideFrom) * done);
                if (s.SlideLeft == 0) {
                    // Stored directly so that rounding in the line above cannot leave it slightly
                    // off the target.
                    s.Volume = s.SlideTarget;
                    if (s.FreeAtSlideEnd) {
                        ended = true;
                        // The rest of the block is dropped, as the volume has reached its end.
                        break;
                    }
                }
            }
        }
    }
    if (ended) {
        s.RenderEnded = true;
        s.State = kEnded;
    }
}

void TSoundMixer::Render(float* out, size_t frames)
{
    {
        // The rendering thread does not wait for this lock. If a control call holds it, new
        // commands and finished sources stay where they are until a later attempt.
        std::unique_lock lock(FQueueMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            // FTaken was cleared at the end of the previous pass, so the swap leaves an empty
            // queue, and the two vectors keep trading their storage.
            FTaken.swap(FQueue);
            for (auto& d : FDone)
                FRetired.push_back(std::move(d));
            FDone.clear();
        }
    }
    for (auto& cmd : FTaken)
        ApplyCommand(cmd);
    FTaken.clear();

    // Sources add to the output, so it has to start from silence.
    std::fill(out, out + frames * kMixChannels, 0.0f);
    for (size_t offset = 0; offset < frames; offset += kBlockFrames) {
        const size_t block = std::min(kBlockFrames, frames - offset);
        float* dst = out + offset * kMixChannels;
        for (auto& src : FLive) {
            TSource& s = *src;
            if (s.State.load(std::memory_order_relaxed) != kPlaying)
                continue; // stopped from outside; its Stop command follows
            size_t skip = 0;
            if (s.Delay > 0) {
                // A delay of 1500 frames skips the first block of 1024 entirely and leaves 476, so
                // the sound starts 476 frames into the second block.
                skip = static_cast<size_t>(std::min<uint64_t>(s.Delay, block));
                s.Delay -= skip;
                if (skip == block)
                    continue;
            }
            RenderSource(s, dst + skip * kMixChannels, block - skip);
        }
        // Hand back what has ended by itself; the control side frees it.
        for (auto it = FLive.begin(); it != FLive.end();) {
            // Done after the loop over FLive, because erasing there would disturb the iteration.
            // InLive is cleared before the pointer is moved away, as it is empty afterwards.
            if ((*it)->RenderEnded) {
                (*it)->InLive = false;
                FDone.push_back(std::move(*it));
                it = FLive.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Clipped after everything has been summed, so that sources which partly cancel each other are
    // not cut one by one.
    for (size_t i = 0; i < frames * kMixChannels; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    FRendered.fetch_add(frames, std::memory_order_acq_rel);

    // Nothing left to play: fall asleep, handing back what has ended, so the
    // output stops calling in. A command queued meanwhile keeps it awake.
    if (FLive.empty()) {
        bool fellAsleep = false;
        {
            std::unique_lock lock(FQueueMutex, std::try_to_lock);
            // If the lock is busy, the mixer stays awake and tries again at the end of the next
            // call.
            if (lock.owns_lock() && FQueue.empty()) {
                for (auto& d : FDone)
                    FRetired.push_back(std::move(d));
                FDone.clear();
                // The old value is tested so that waiters are notified when the mixer falls asleep
                // and not on each silent call after that.
                fellAsleep = !FAsleep.exchange(true, std::memory_order_acq_rel);
            }
        }
        if (fellAsleep)
            FWakeCv.notify_all();
    }
}

} // namespace vesk::services
