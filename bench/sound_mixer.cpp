// Cost of mixing: render 1024-frame blocks with a number of looping sources,
// plain or through the voice chain (volume effect and compressor); and the
// scene's music as the game plays it, a looping mono OGG/Vorbis song, in the
// output's block sizes, beside the same song already decoded (WAV): what the
// device's thread spends per second of music goes to decoding or to mixing.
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

// A mono 44.1 kHz song of chords and a tune, as the demo's music is made.
std::vector<float> song(int frames)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const int beat = static_cast<int>(t / 0.6);
        const double root = 110.0 * std::pow(2.0, (beat % 4) * 5 / 12.0);
        const double tune = 440.0 * std::pow(2.0, ((beat * 7) % 12) / 12.0);
        const double env = std::exp(-3.0 * (t - beat * 0.6));
        s[static_cast<size_t>(i)] = static_cast<float>(0.15 * (std::sin(2 * std::numbers::pi * root * t) + std::sin(3 * std::numbers::pi * root * t)) +
                                                      0.25 * env * std::sin(2 * std::numbers::pi * tune * t));
    }
    return s;
}

// cpu_percent_of_playback: % of a core the music costs while it plays.
void BM_RenderMusic(benchmark::State& state)
{
    using namespace vesk::services;
    using namespace vesk::test;
    const bool vorbis = state.range(1) != 0;
    const auto pcm = song(44100 * 20);
    const auto data = shared(vorbis ? encode(pcm, 1, 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS) : wavFloat(pcm, 1));
    TSoundMixer mixer;
    mixer.Play(mixer.CreateStream(data, true, false));
    const auto frames = static_cast<size_t>(state.range(0));
    std::vector<float> out(frames * 2);
    for (auto _ : state) {
        mixer.Render(out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["cpu_percent_of_playback"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(frames) / 44100.0 / 100.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderMusic)->ArgsProduct({{1024, 4096}, {0, 1}});

} // namespace
