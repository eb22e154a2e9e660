#pragma once
// The per-source effects of the mixer, in the order they run on a source:
// the volume effect (per-channel and global gain), then the compressor.
#include <cstddef>
#include <cstdint>

namespace vesk::services {

// The compressor parameters as the game data stores them (one 24-byte block
// per voice pattern): output gain and threshold in dB, ratio, attack and
// release in ms, and a channel word the game leaves 0.
struct BASS_BFX_COMPRESSOR2 {
    float Gain = 0.0f;
    float Threshold = 0.0f;
    float Ratio = 1.0f;
    float Attack = 1.0f;
    float Release = 100.0f;
    int32_t Channel = 0;
};
static_assert(sizeof(BASS_BFX_COMPRESSOR2) == 24);
using PBASS_BFX_COMPRESSOR2 = const BASS_BFX_COMPRESSOR2*;

// Gain per channel (left, right) and a global gain over both.
struct TVolumeEffect {
    float Left = 1.0f;
    float Right = 1.0f;
    float Global = 1.0f;

    void Process(float* stereo, size_t frames) const;
};

// A stereo-linked feed-forward compressor. The detector follows the peak
// level (instant rise, falling with the release time); the gain reduction
// the threshold and ratio give for that level is then smoothed with the
// attack time while it grows and the release time while it shrinks.
class TCompressor {
public:
    void Configure(const BASS_BFX_COMPRESSOR2& params, int sampleRate);
    void Process(float* stereo, size_t frames);

private:
    float FThresholdDb = 0.0f;
    float FSlope = 0.0f;      // 1 - 1/ratio
    float FMakeupDb = 0.0f;
    float FAttackCoef = 0.0f; // per-sample smoothing factors
    float FReleaseCoef = 0.0f;
    float FEnvelope = 0.0f;   // detected peak, linear
    float FReductionDb = 0.0f;
};

} // namespace vesk::services
