#pragma once
// Where the mixer's samples go: an SDL audio device, or -- when none opens --
// a silent sink that takes them at the same pace, so ends of play, lengths and
// every timing the scenario waits on run as on a machine with sound.
#include <memory>

namespace vesk::services {

class TSoundMixer;

class TSoundOutput {
public:
    virtual ~TSoundOutput() = default;
    // True when the samples reach an audio device (SDL, including its dummy
    // and disk drivers); false for the silent sink.
    virtual bool HasDevice() const = 0;

    // Opens the default device through SDL's audio subsystem, falling back to the silent sink.
    static std::unique_ptr<TSoundOutput> Open(std::shared_ptr<TSoundMixer> mixer);
    static std::unique_ptr<TSoundOutput> OpenSilentSink(std::shared_ptr<TSoundMixer> mixer);
};

} // namespace vesk::services
