#include "services/sound/sound_output.h"

#include "services/sound/sound_mixer.h"

#include <SDL.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace vesk::services {

namespace {

constexpr Uint16 kDeviceFrames = 2048;

// Renders against a steady clock in a device's blocks while `go` holds: the
// pace of a device, for an output that has none.
template <typename Go>
void PaceWithoutDevice(TSoundMixer& mixer, Go go)
{
    constexpr size_t kFrames = kDeviceFrames;
    std::vector<float> buffer(kFrames * kMixChannels);
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    uint64_t frames = 0;
    while (go()) {
        mixer.Render(buffer.data(), kFrames);
        frames += kFrames;
        std::this_thread::sleep_until(start + std::chrono::microseconds(frames * 1'000'000 / kMixRate));
    }
}

class TSdlOutput final : public TSoundOutput {
public:
    explicit TSdlOutput(std::shared_ptr<TSoundMixer> mixer) : FMixer(std::move(mixer)) {}
    ~TSdlOutput() override
    {
        if (FKeeper.joinable()) {
            FKeeper.request_stop();
            FMixer->WakeWaiters();
            FKeeper.join();
        }
        // Closing waits for a running callback, so the mixer outlives every render.
        if (FDevice != 0)
            SDL_CloseAudioDevice(FDevice);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool HasDevice() const override { return true; }

    static void Callback(void* user, Uint8* stream, int len)
    {
        auto* self = static_cast<TSdlOutput*>(user);
        const size_t frames = static_cast<size_t>(len) / (sizeof(float) * kMixChannels);
        self->FMixer->Render(reinterpret_cast<float*>(stream), frames);
    }

    // Opens the default device, paused; 0 when none opens.
    SDL_AudioDeviceID OpenDevice()
    {
        SDL_AudioSpec want{};
        want.freq = kMixRate;
        want.format = AUDIO_F32SYS;
        want.channels = kMixChannels;
        // 2048 frames, 46 ms: the latency of a click's sound or a voice's
        // start, short of what a player notices in a story, while the device's
        // thread wakes 21.5 times a second under music instead of 43.
        want.samples = kDeviceFrames;
        want.callback = &TSdlOutput::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device wants.
        return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }

    // Runs the device while the mixer has something to play. When it falls
    // asleep the device is paused at once, and closed after a short silence:
    // a paused device still wakes SDL's thread some forty times a second, a
    // closed one costs nothing. The next sound opens it again; should that
    // fail, the samples are taken at a device's pace all the same, so ends
    // and waits keep their time. All of it happens here, never in SDL's callback.
    void Start(SDL_AudioDeviceID dev)
    {
        FDevice = dev;
        SDL_PauseAudioDevice(FDevice, 0);
        FKeeper = std::jthread([this](std::stop_token st) {
            auto stop = [&st] { return st.stop_requested(); };
            while (!st.stop_requested()) {
                FMixer->WaitWhileAwake(stop);
                if (st.stop_requested())
                    break;
                if (FDevice != 0)
                    SDL_PauseAudioDevice(FDevice, 1);
                const bool wokeSoon = FMixer->WaitWhileAsleepFor(kKeepOpenMs, stop);
                if (st.stop_requested())
                    break;
                if (!wokeSoon) {
                    if (FDevice != 0) {
                        SDL_CloseAudioDevice(FDevice);
                        FDevice = 0;
                    }
                    FMixer->WaitWhileAsleep(stop);
                    if (st.stop_requested())
                        break;
                }
                if (FDevice == 0)
                    FDevice = OpenDevice();
                if (FDevice != 0)
                    SDL_PauseAudioDevice(FDevice, 0);
                else
                    PaceWithoutDevice(*FMixer, [&] { return !st.stop_requested() && !FMixer->Asleep(); });
            }
        });
    }

private:
    // Silence shorter than this keeps the device open: sounds come in runs.
    static constexpr int kKeepOpenMs = 1500;

    std::shared_ptr<TSoundMixer> FMixer;
    SDL_AudioDeviceID FDevice = 0; // the keeper thread's, once started
    std::jthread FKeeper;
};

class TSilentSink final : public TSoundOutput {
public:
    explicit TSilentSink(std::shared_ptr<TSoundMixer> mixer)
        : FMixer(std::move(mixer)), FThread([this](std::stop_token st) { Run(st); })
    {
    }
    ~TSilentSink() override
    {
        FThread.request_stop();
        FMixer->WakeWaiters();
        FThread.join();
    }
    bool HasDevice() const override { return false; }

private:
    void Run(std::stop_token st)
    {
        while (!st.stop_requested()) {
            // Nothing plays: sleep until a command arrives, then keep pace from there.
            FMixer->WaitWhileAsleep([&st] { return st.stop_requested(); });
            PaceWithoutDevice(*FMixer, [&] { return !st.stop_requested() && !FMixer->Asleep(); });
        }
    }

    std::shared_ptr<TSoundMixer> FMixer;
    std::jthread FThread;
};

} // namespace

std::unique_ptr<TSoundOutput> TSoundOutput::OpenSilentSink(std::shared_ptr<TSoundMixer> mixer)
{
    return std::make_unique<TSilentSink>(std::move(mixer));
}

std::unique_ptr<TSoundOutput> TSoundOutput::Open(std::shared_ptr<TSoundMixer> mixer)
{
    // SDL would otherwise take SIGINT and SIGTERM for its own event queue, which we
    // never read: the game could then not be ended by a signal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return OpenSilentSink(std::move(mixer));
    auto out = std::make_unique<TSdlOutput>(mixer);
    const SDL_AudioDeviceID dev = out->OpenDevice();
    if (dev == 0) {
        out.reset(); // quits the subsystem again
        return OpenSilentSink(std::move(mixer));
    }
    out->Start(dev);
    return out;
}

} // namespace vesk::services
