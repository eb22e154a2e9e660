/*
 * Makes test sounds as interleaved float samples, packs them into sound files held in memory, and
 * measures what a mixer gives back. A sound starts in makeSignal, directly or through sine, and
 * wavFloat passes it to encode, where libsndfile writes into a byte vector through callbacks
 * instead of to disk. On the playback side, render collects a mixer's stereo output into one
 * vector, and peak and rms reduce samples to a single level. The helpers share no state, but the
 * channel count and rate given to the encoder must match those the samples were made with.
 */
#pragma once
// Sound fixtures made in memory by the tests themselves (libsndfile writes
// them), plus small helpers to render a mixer and read levels.
#include "services/sound/sound_decoder.h"
#include "services/sound/sound_mixer.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace vesk::test {

using services::SoundBytes;

// Interleaved float samples of a signal: fn(frame, channel).
inline std::vector<float> makeSignal(int frames, int channels, const std::function<float(int, int)>& fn)
{
    std::vector<float> s(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i) * channels + c] = fn(i, c);
    return s;
}

// The channel index is ignored, so every channel carries the same wave in phase. The amplitude is
// the peak: 0.2 keeps samples within -0.2 to 0.2.
inline std::vector<float> sine(int frames, int channels, int rate, double hz, double amplitude)
{
    return makeSignal(frames, channels, [=](int i, int) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
    });
}

// Encodes samples into a sound file in memory; format e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT.
inline std::vector<uint8_t> encode(const std::vector<float>& samples, int channels, int rate, int format)
{
    // Stands in for the file: every callback gets its address as user data, so it must outlive
    // sf_close.
    struct Buf {
        std::vector<uint8_t> bytes;
        sf_count_t pos = 0;
    } buf;
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) { return static_cast<sf_count_t>(static_cast<Buf*>(u)->bytes.size()); };
    io.seek = [](sf_count_t off, int whence, void* u) {
        auto* b = static_cast<Buf*>(u);
        sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : static_cast<sf_count_t>(b->bytes.size());
        b->pos = base + off;
        return b->pos;
    };
    io.read = [](void* p, sf_count_t n, void* u) {
        auto* b = static_cast<Buf*>(u);
        const sf_count_t avail = std::max<sf_count_t>(0, static_cast<sf_count_t>(b->bytes.size()) - b->pos);
        n = std::min(n, avail);
        std::copy_n(b->bytes.data() + b->pos, n, static_cast<uint8_t*>(p));
        b->pos += n;
        return n;
    };
    // Grows the buffer only when the write passes its end; after a seek back, as when the WAV
    // header is updated, bytes are replaced in place.
    io.write = [](const void* p, sf_count_t n, void* u) {
        auto* b = static_cast<Buf*>(u);
        if (static_cast<size_t>(b->pos + n) > b->bytes.size())
            b->bytes.resize(static_cast<size_t>(b->pos + n));
        std::copy_n(static_cast<const uint8_t*>(p), n, b->bytes.data() + b->pos);
        b->pos += n;
        return n;
    };
    io.tell = [](void* u) { return static_cast<Buf*>(u)->pos; };
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &buf);
    if (!f)
        throw std::runtime_error(sf_strerror(nullptr));
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    // Closing finishes the header, so the bytes are taken after it.
    sf_close(f);
    return buf.bytes;
}

inline std::vector<uint8_t> wavFloat(const std::vector<float>& s, int channels, int rate = 44100)
{
    return encode(s, channels, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

inline SoundBytes shared(std::vector<uint8_t> bytes)
{
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// A constant (DC) stereo sound: every sample is value on the chosen channels.
inline std::vector<uint8_t> dcSound(double seconds, float left, float right)
{
    const int frames = static_cast<int>(seconds * 44100);
    return wavFloat(makeSignal(frames, 2, [=](int, int c) { return c == 0 ? left : right; }), 2);
}

// Renders in blocks, the last one cut to fit: 1000 frames become 512 and 488. A block of 0 would
// never finish.
inline std::vector<float> render(services::TSoundMixer& mixer, size_t frames, size_t block = 512)
{
    std::vector<float> out(frames * 2);
    for (size_t done = 0; done < frames; done += block)
        mixer.Render(out.data() + done * 2, std::min(block, frames - done));
    return out;
}

// The range excludes toFrame and is clipped to the samples present; an empty range gives 0.
inline float peak(const std::vector<float>& stereo, size_t fromFrame, size_t toFrame)
{
    float p = 0.0f;
    for (size_t i = fromFrame * 2; i < toFrame * 2 && i < stereo.size(); ++i)
        p = std::max(p, std::fabs(stereo[i]));
    return p;
}

// Needs at least one sample, since an empty vector divides zero by zero.
inline double rms(const std::vector<float>& samples)
{
    double s = 0.0;
    for (float v : samples)
        s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(samples.size()));
}

} // namespace vesk::test
