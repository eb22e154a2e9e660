#include "services/sound/sound_output.h"

#include "services/sound/sound_mixer.h"

#include <SDL.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace vesk::services {

namespace {

class TSdlOutput final : public TSoundOutput {
public:
    TSdlOutput(std::shared_ptr<TSoundMixer> mixer, SDL_AudioDeviceID dev) : FMixer(std::move(mixer)), FDevice(dev) {}
    ~TSdlOutput() override
    {
        if (FPauser.joinable()) {
            FPauser.request_stop();
            FMixer->WakeWaiters();
            FPauser.join();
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

    // Runs the device while the mixer has something to play and pauses it
    // when the mixer falls asleep: a game waiting for a click in silence costs
    // no mixing. Pausing is done here, never from SDL's callback.
    void Start()
    {
        SDL_PauseAudioDevice(FDevice, 0);
        FPauser = std::jthread([this](std::stop_token st) {
            auto stop = [&st] { return st.stop_requested(); };
            while (!st.stop_requested()) {
                FMixer->WaitWhileAwake(stop);
                if (st.stop_requested())
                    break;
                SDL_PauseAudioDevice(FDevice, 1);
                FMixer->WaitWhileAsleep(stop);
                if (st.stop_requested())
                    break;
                SDL_PauseAudioDevice(FDevice, 0);
            }
        });
    }
    void SetDevice(SDL_AudioDeviceID dev) { FDevice = dev; }

private:
    std::shared_ptr<TSoundMixer> FMixer;
    SDL_AudioDeviceID FDevice;
    std::jthread FPauser;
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
        // 10 ms blocks against a steady clock: rendered time never drifts from real time.
        constexpr size_t kFrames = kMixRate / 100;
        std::vector<float> buffer(kFrames * kMixChannels);
        using clock = std::chrono::steady_clock;
        auto start = clock::now();
        uint64_t frames = 0;
        while (!st.stop_requested()) {
            if (FMixer->Asleep()) {
                // Nothing plays: sleep until a command arrives, then keep pace from there.
                FMixer->WaitWhileAsleep([&st] { return st.stop_requested(); });
                start = clock::now();
                frames = 0;
                continue;
            }
            FMixer->Render(buffer.data(), kFrames);
            frames += kFrames;
            const auto due = start + std::chrono::microseconds(frames * 1'000'000 / kMixRate);
            std::this_thread::sleep_until(due);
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
    auto out = std::make_unique<TSdlOutput>(mixer, 0);
    SDL_AudioSpec want{};
    want.freq = kMixRate;
    want.format = AUDIO_F32SYS;
    want.channels = kMixChannels;
    want.samples = 1024;
    want.callback = &TSdlOutput::Callback;
    want.userdata = out.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device wants.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        out.reset(); // quits the subsystem again
        return OpenSilentSink(std::move(mixer));
    }
    out->SetDevice(dev);
    out->Start();
    return out;
}

} // namespace vesk::services
