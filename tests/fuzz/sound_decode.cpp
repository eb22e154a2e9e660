// Sounds come from the archive: any bytes must decode, level and mix without
// a crash. The first input byte picks what to decode: below 0x80 a sound made
// here (WAV, FLAC, OGG) patched by the rest of the input as (offset, value)
// triples, so the fuzzer reaches deep into real headers without a committed
// sound file; from 0x80 on, the rest of the input as it stands.
// links: vesk_services_sound
#include "../services/sound/sound_fixtures.h"

#include "services/sound/sound_player.h"

#include <cstdint>
#include <vector>

namespace {

const std::vector<std::vector<uint8_t>>& templates()
{
    static const auto all = [] {
        using namespace vesk::test;
        const auto mono = sine(3000, 1, 22050, 440.0, 0.5);
        const auto stereo = sine(3000, 2, 44100, 440.0, 0.5);
        return std::vector<std::vector<uint8_t>>{
            encode(mono, 1, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16),
            encode(stereo, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
            encode(mono, 1, 22050, SF_FORMAT_FLAC | SF_FORMAT_PCM_16),
            encode(stereo, 2, 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS),
        };
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vesk::services;
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes;
    if (data[0] >= 0x80) {
        bytes.assign(data + 1, data + size);
    } else {
        const auto& t = templates();
        bytes = t[data[0] % t.size()];
        for (size_t i = 1; i + 2 < size; i += 3) {
            const size_t offset = (static_cast<size_t>(data[i]) | static_cast<size_t>(data[i + 1]) << 8) % bytes.size();
            bytes[offset] = data[i + 2];
        }
    }
    const auto sound = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));

    (void)AutoMaximizer(sound, 1.0, -14.0, 1.0);

    // Decode and mix a bounded amount: a looping stream of a damaged sound must not hang.
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(sound, true, false);
    if (h != 0) {
        (void)mixer.LengthSeconds(h);
        mixer.Play(h);
        std::vector<float> out(4096 * 2);
        for (int i = 0; i < 8; ++i)
            mixer.Render(out.data(), 4096);
        float spectrum[TSoundMixer::kFFTBins];
        (void)mixer.GetFFT(h, spectrum);
        mixer.Free(h);
    }
    return 0;
}
