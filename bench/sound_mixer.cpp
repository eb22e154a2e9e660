// Cost of mixing: render 1024-frame blocks with a number of looping sources,
// plain or through the voice chain (volume effect and compressor).
// links: vesk_services_sound
#include "../tests/services/sound/sound_fixtures.h"

#include "services/sound/sound_mixer.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Render(benchmark::State& state)
{
    using namespace vesk::services;
    using namespace vesk::test;
    const auto data = shared(wavFloat(sine(44100, 2, 44100, 440.0, 0.1), 2));
    const bool chain = state.range(1) != 0;
    TSoundMixer mixer;
    for (int64_t i = 0; i < state.range(0); ++i) {
        const TStreamHandle h = mixer.CreateStream(data, true, false);
        if (chain) {
            mixer.SetVolumeEffect(h, TVolumeEffect{0.8f, 0.8f, 0.6f});
            BASS_BFX_COMPRESSOR2 c;
            c.Threshold = -20.0f;
            c.Ratio = 4.0f;
            mixer.SetCompressor(h, c);
        }
        mixer.Play(h);
    }
    std::vector<float> out(1024 * 2);
    for (auto _ : state) {
        mixer.Render(out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Render)->ArgsProduct({{1, 4, 16}, {0, 1}});

void BM_FFT(benchmark::State& state)
{
    using namespace vesk::services;
    using namespace vesk::test;
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(wavFloat(sine(44100, 2, 44100, 1000.0, 1.0), 2)), true, false);
    mixer.Play(h);
    std::vector<float> out(4096 * 2);
    mixer.Render(out.data(), 4096);
    float mags[TSoundMixer::kFFTBins];
    for (auto _ : state) {
        mixer.GetFFT(h, mags);
        benchmark::DoNotOptimize(mags);
    }
}
BENCHMARK(BM_FFT);

} // namespace
