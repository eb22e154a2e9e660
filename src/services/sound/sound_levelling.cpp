// Loudness levelling of voices.
#include "services/sound/sound_player.h"


#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::services {

double AutoMaximizer(const SoundBytes& data, double defaultGain, double targetLevel, double sampleScale)
{
    double gain = defaultGain;
    auto file = TMemorySoundFile::Open(data);
    if (!file)
        return gain;

    // Blocks of 8192 bytes of 16-bit samples, channels interleaved, at the sound's own rate.
    constexpr size_t kBlockSamples = 4096;
    const size_t channels = static_cast<size_t>(file->Channels());
    const size_t blockFrames = std::max<size_t>(1, kBlockSamples / channels);
    std::vector<float> buffer(blockFrames * channels);
    // One mean square per block, as many as the voice has (long voices must not overrun a table).
    std::vector<double> blockPower;
    double total = 0.0;
    uint64_t count = 0;
    for (;;) {
        const size_t frames = file->ReadFloat(buffer.data(), blockFrames);
        const size_t n = frames * channels;
        if (n == 0)
            break;
        double blockSum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double v = std::clamp(std::nearbyint(static_cast<double>(buffer[i]) * 32768.0), -32768.0, 32767.0);
            const double q = std::nearbyint(v * sampleScale);
            blockSum += q * q;
        }
        total += blockSum;
        count += n;
        blockPower.push_back(blockSum / static_cast<double>(n));
        if (frames < blockFrames)
            break;
    }
    if (count == 0)
        return gain;

    // A level of zero (all silent) or any other arithmetic fault keeps the gain reached so far.
    const double level = 10.0 * std::log10(std::sqrt(total / static_cast<double>(count)) / 32768.0);
    if (!std::isfinite(level))
        return gain;
    const double plain = std::pow(10.0, (targetLevel - level) / 10.0);
    if (!std::isfinite(plain))
        return gain;
    gain = plain;

    if (!blockPower.empty() && gain > 0.0) {
        // The spread of the block levels of the voice as brought to the target:
        // the 0.1 floor (which keeps silent blocks finite) must apply to the
        // levelled amplitude, or the spread, and with it the result, would
        // depend on how loud the voice was recorded.
        std::vector<double> levels;
        levels.reserve(blockPower.size());
        for (double p : blockPower)
            levels.push_back(10.0 * std::log10(std::sqrt(p) / 32768.0 * gain + 0.1));
        double sigma = 0.0; // a single block has no spread
        if (levels.size() > 1) {
            double mean = 0.0;
            for (double l : levels)
                mean += l;
            mean /= static_cast<double>(levels.size());
            double sq = 0.0;
            for (double l : levels)
                sq += (l - mean) * (l - mean);
            sigma = std::sqrt(sq / static_cast<double>(levels.size() - 1));
        }
        const double spread = std::pow(10.0, (targetLevel + sigma - level) / 10.0);
        if (std::isfinite(spread))
            gain = spread;
    }
    return gain;
}

} // namespace vesk::services
