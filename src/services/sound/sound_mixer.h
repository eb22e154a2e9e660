#pragma once
// The mixer: any number of sources, each decoded from memory and run through
// its chain (volume effect, compressor, volume with linear slides), summed
// and clipped into 44100 Hz stereo float. It owns no device: an output (or a
// test) calls Render, and every time -- slides, delays, ends -- is counted in
// rendered samples.
//
// Control calls may come from any thread. They only queue commands; the
// rendering thread takes the queue with a try-lock at the start of each
// block, so it never waits for a caller. It never frees a source either:
// sources it is done with go back to the control side, which frees them on
// its next call.
#include "services/sound/sound_chain.h"
#include "services/sound/sound_decoder.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vesk::services {

using TStreamHandle = uint32_t;

class TSoundMixer {
public:
    static constexpr size_t kFFTSize = 1024;
    static constexpr size_t kFFTBins = kFFTSize / 2;

    TSoundMixer();
    ~TSoundMixer();
    TSoundMixer(const TSoundMixer&) = delete;
    TSoundMixer& operator=(const TSoundMixer&) = delete;

    // A new, not yet playing stream over data; 0 when the data is no sound we
    // can decode. Handles are never reused. An auto-free stream is released
    // by the mixer once it has ended or been stopped.
    TStreamHandle CreateStream(SoundBytes data, bool loop, bool autoFree);

    // Starts the stream, after delaySeconds of rendered time when positive.
    bool Play(TStreamHandle h, double delaySeconds = 0.0);
    // Stops and releases the stream at once; its handle becomes invalid.
    bool Free(TStreamHandle h);
    bool SetVolume(TStreamHandle h, float volume);
    // Moves the volume linearly from its current value to target over seconds.
    bool SlideVolume(TStreamHandle h, float target, double seconds);
    // Slides the volume to 0 and releases the stream when it gets there.
    bool FadeOutAndFree(TStreamHandle h, double seconds);
    bool SetVolumeEffect(TStreamHandle h, const TVolumeEffect& fx);
    bool SetCompressor(TStreamHandle h, const BASS_BFX_COMPRESSOR2& params);

    // True from Play until the stream ends, is stopped or is released
    // (a delayed stream counts as playing while it waits).
    bool IsActive(TStreamHandle h);
    bool Exists(TStreamHandle h);
    // One pass of the stream's sound in seconds, -1 for an unknown handle or length.
    double LengthSeconds(TStreamHandle h);
    // 512 magnitudes of a 1024-point FFT (Hann window) of the mono mix of the
    // stream's latest output before its volume; a full-scale sine gives about
    // 1.0 in its bin. False (and out untouched) unless the stream is playing.
    bool GetFFT(TStreamHandle h, float* out512);

    // Renders frames stereo frames into out (interleaved). Rendering thread only.
    void Render(float* out, size_t frames);
    // Samples rendered since creation, per channel.
    uint64_t RenderedFrames() const { return FRendered.load(std::memory_order_acquire); }

    // Releases what the rendering thread has handed back; every control call does this too.
    void Collect();
    // True when nothing can change without a control call: every stream is
    // either not started or loops for ever at its volume, and every stream
    // stopped or ended has been released. A watcher of ends may rest then.
    bool Settled();

    // True once a render found nothing playing and nothing queued: the output
    // may stop calling Render until the next control call wakes it.
    bool Asleep() const { return FAsleep.load(std::memory_order_acquire); }
    // Blocks while the mixer sleeps; returns at once when it is awake, or when
    // `stop` (checked on every wake) returns true after WakeWaiters.
    template <typename Stop>
    void WaitWhileAsleep(Stop stop)
    {
        std::unique_lock lock(FQueueMutex);
        FWakeCv.wait(lock, [&] { return !FAsleep.load(std::memory_order_relaxed) || stop(); });
    }
    // As WaitWhileAsleep for at most `ms`; true when the mixer woke (or `stop` held).
    template <typename Stop>
    bool WaitWhileAsleepFor(int ms, Stop stop)
    {
        std::unique_lock lock(FQueueMutex);
        return FWakeCv.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return !FAsleep.load(std::memory_order_relaxed) || stop(); });
    }
    // Blocks while the mixer is awake (the output's pauser waits here for it to fall asleep).
    template <typename Stop>
    void WaitWhileAwake(Stop stop)
    {
        std::unique_lock lock(FQueueMutex);
        FWakeCv.wait(lock, [&] { return FAsleep.load(std::memory_order_relaxed) || stop(); });
    }
    // Wakes the waits above so that they test their stop condition.
    void WakeWaiters();

private:
    struct TSource;
    struct TCommand;
    struct TSpectrum;

    std::shared_ptr<TSource> Find(TStreamHandle h);
    void Send(TCommand cmd);
    void ApplyCommand(TCommand& cmd);
    void RenderSource(TSource& s, float* out, size_t frames);

    // The spectrum's window and FFT plan, made once (GetFFT runs some 13 times a second under the gallery).
    std::unique_ptr<TSpectrum> FSpectrum;

    // Streams made and not yet freed, wherever they are (first: sources count
    // themselves down as they go, up to the mixer's own end).
    std::atomic<size_t> FSourcesAlive{0};

    // Control side.
    std::mutex FControlMutex;
    std::unordered_map<TStreamHandle, std::shared_ptr<TSource>> FStreams;
    TStreamHandle FLastHandle = 0;

    // Between control and rendering thread.
    std::mutex FQueueMutex;
    std::vector<TCommand> FQueue;
    std::vector<std::shared_ptr<TSource>> FRetired;
    // Set by the rendering thread under FQueueMutex, cleared by Send under it.
    std::atomic<bool> FAsleep{false};
    std::condition_variable FWakeCv;

    // Rendering thread only.
    std::vector<TCommand> FTaken;
    std::vector<std::shared_ptr<TSource>> FLive;
    std::vector<std::shared_ptr<TSource>> FDone;
    std::vector<float> FScratch;
    std::atomic<uint64_t> FRendered{0};
};

} // namespace vesk::services
