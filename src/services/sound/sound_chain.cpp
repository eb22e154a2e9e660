/*
 * Applies gain and dynamic compression to interleaved stereo float samples, in place. The volume
 * step has no history, whereas the compressor carries its envelope and gain reduction from one
 * call to the next, so the blocks of a sound must be passed in order. Until Configure has run, the
 * default slope and make-up gain of zero leave the samples unchanged.
 */
#include "services/sound/sound_chain.h"

#include <algorithm>
#include <cmath>

namespace vesk::services {

void TVolumeEffect::Process(float* stereo, size_t frames) const
{
    const float l = Left * Global;
    const float r = Right * Global;
    for (size_t i = 0; i < frames; ++i) {
        stereo[2 * i] *= l;
        stereo[2 * i + 1] *= r;
    }
}

namespace {
// Smoothing factor for a one-pole filter with the given time constant.
float coefficient(float ms, int sampleRate)
{
    // The test is negated so that NaN also lands here.
    if (!(ms > 0.0f) || !std::isfinite(ms))
        return 0.0f; // instant
    // 10 ms at 44100 Hz is 441 samples, giving exp(-1/441), so about 0.9977 of the old value is
    // kept per sample.
    return std::exp(-1.0f / (ms * 0.001f * static_cast<float>(sampleRate)));
}
} // namespace

void TCompressor::Configure(const BASS_BFX_COMPRESSOR2& params, int sampleRate)
{
    // Values come from an ini file of the game: anything not a number means "no effect".
    auto finite = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    FThresholdDb = finite(params.Threshold, 0.0f);
    const float ratio = finite(params.Ratio, 1.0f);
    // Ratio 4 gives 0.75, so a level 8 dB over the threshold is reduced by 6 dB. A ratio of 1 or
    // less reduces nothing.
    FSlope = ratio > 1.0f ? 1.0f - 1.0f / ratio : 0.0f;
    FMakeupDb = finite(params.Gain, 0.0f);
    FAttackCoef = coefficient(params.Attack, sampleRate);
    FReleaseCoef = coefficient(params.Release, sampleRate);
    FEnvelope = 0.0f;
    FReductionDb = 0.0f;
}

void TCompressor::Process(float* stereo, size_t frames)
{
    for (size_t i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1]));
        FEnvelope = peak > FEnvelope ? peak : FReleaseCoef * FEnvelope + (1.0f - FReleaseCoef) * peak;
        float target = 0.0f;
        // log10 of zero would be minus infinity, so near silence keeps a target of 0.
        if (FEnvelope > 1e-9f) {
            const float levelDb = 20.0f * std::log10(FEnvelope);
            if (levelDb > FThresholdDb)
                target = (levelDb - FThresholdDb) * FSlope;
        }
        const float coef = target > FReductionDb ? FAttackCoef : FReleaseCoef;
        FReductionDb = coef * FReductionDb + (1.0f - coef) * target;
        const float gain = std::pow(10.0f, (FMakeupDb - FReductionDb) / 20.0f);
        stereo[2 * i] *= gain;
        stereo[2 * i + 1] *= gain;
    }
}

} // namespace vesk::services
