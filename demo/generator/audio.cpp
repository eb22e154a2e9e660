/*
 * Synthesises the demo's voices, songs and effects as mono float samples at 44.1 kHz and stores
 * them through libsndfile. A generator sizes a buffer in seconds, fills or mixes into it sample by
 * sample, and in most cases scales it to a peak before writeOgg or writeWav passes it to
 * writeFile. Oscillators, seeded noise and resonators are the building blocks; noise and filter
 * state live in the generating function, so one sound does not depend on which were made before
 * it. The two public functions return false when a file cannot be opened, fully written or closed.
 */
#include "audio.h"

#include <sndfile.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vesk::demo {

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

using Buffer = std::vector<float>;

// Fixed seed: the build makes the same sounds every time.
struct Noise {
    uint32_t state = 0x12345678u;
    float next()
    {
        // The 32-bit state wraps on overflow, which is well defined for unsigned arithmetic and
        // part of the generator.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and map to -1 up to just below 1: state 0 gives -1,
        // state 0x80000000 gives 0.
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
};

// A two-pole resonator (one formant or one filter band).
struct Resonator {
    double b1 = 0, b2 = 0, a0 = 0, y1 = 0, y2 = 0;
    // Changes the coefficients but keeps y1 and y2, so a filter can be retuned while it rings. The
    // bandwidth must be positive to keep r below 1 and the ringing decaying; 90 Hz gives r of
    // about 0.9936.
    void set(double freq, double bandwidth)
    {
        const double r = std::exp(-std::numbers::pi * bandwidth / kRate);
        b1 = 2.0 * r * std::cos(kTwoPi * freq / kRate);
        b2 = -r * r;
        a0 = 1.0 - r;
    }
    double step(double x)
    {
        const double y = a0 * x + b1 * y1 + b2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Scales the loudest sample to peak, up or down, so generators need not watch their absolute
// level. An all-zero or empty buffer stays as it is, which avoids dividing by zero.
void normalize(Buffer& b, float peak)
{
    float m = 0.0f;
    for (float s : b)
        m = std::max(m, std::abs(s));
    if (m > 0.0f)
        for (float& s : b)
            s *= peak / m;
}

bool writeFile(const QString& path, const Buffer& samples, int format)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = format;
    const QByteArray name = QFile::encodeName(path);
    SNDFILE* f = sf_open(name.constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    // The quality has to be set before the first samples are written. PCM_16 shares no bits with
    // the Vorbis subtype, so WAV files skip this.
    if (format & SF_FORMAT_VORBIS) {
        double quality = 0.3; // small files; these are only demo sounds
        sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof(quality));
    }
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    // sf_close stands first so that the file is closed even after a short write; its own failure
    // counts too.
    return sf_close(f) == 0 && ok;
}

bool writeOgg(const QString& path, const Buffer& b) { return writeFile(path, b, SF_FORMAT_OGG | SF_FORMAT_VORBIS); }
bool writeWav(const QString& path, const Buffer& b) { return writeFile(path, b, SF_FORMAT_WAV | SF_FORMAT_PCM_16); }

int samplesOf(double seconds) { return static_cast<int>(seconds * kRate); }

// ---- voices ----

struct Vowel {
    double f1, f2, f3;
};
constexpr std::array<Vowel, 5> kVowels{{{800, 1200, 2500}, {300, 2300, 3000}, {350, 1300, 2400},
                                        {500, 1900, 2600}, {500, 850, 2500}}};

// Matches anywhere in the name and the first hit wins, so the order of the tests matters for a
// name holding two of these words. Other names get 170 Hz.
double speakerPitch(const QString& name)
{
    if (name.contains(QStringLiteral("haru")))
        return 125.0;
    if (name.contains(QStringLiteral("mio")))
        return 245.0;
    if (name.contains(QStringLiteral("keeper")))
        return 95.0;
    return 170.0;
}

// ---- music ----

double midiFreq(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A soft plucked tone: a few harmonics with a quick attack and an exponential decay.
void addPluck(Buffer& b, double start, double length, int note, double gain)
{
    const double f = midiFreq(note);
    const int from = samplesOf(start);
    const int n = samplesOf(length);
    for (int i = 0; i < n && from + i < static_cast<int>(b.size()); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Full level is reached after 10 ms; at the end of the note the decay is down to exp(-3),
        // about 5 percent.
        const double env = std::min(1.0, t / 0.01) * std::exp(-3.0 * t / length);
        const double s = std::sin(kTwoPi * f * t) + 0.35 * std::sin(kTwoPi * 2 * f * t) +
                         0.12 * std::sin(kTwoPi * 3 * f * t);
        b[from + i] += static_cast<float>(gain * env * s);
    }
}

// A slow pad chord: detuned sines that swell in and out.
void addPad(Buffer& b, double start, double length, const std::vector<int>& notes, double gain)
{
    const int from = samplesOf(start);
    const int n = samplesOf(length);
    for (int note : notes) {
        const double f = midiFreq(note);
        for (int i = 0; i < n && from + i < static_cast<int>(b.size()); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double env = std::sin(std::numbers::pi * t / length);
            // The second sine is 0.3 percent sharp, so the pair beats slowly: at 220 Hz about 0.66
            // times a second.
            const double s = std::sin(kTwoPi * f * t) + std::sin(kTwoPi * f * 1.003 * t);
            b[from + i] += static_cast<float>(gain * env * env * s * 0.5);
        }
    }
}

// A song: a chord per bar and a pentatonic melody from a fixed pattern.
Buffer song(double seconds, double beat, int root, const std::vector<std::vector<int>>& chords,
            const std::vector<int>& melody)
{
    Buffer b(static_cast<size_t>(samplesOf(seconds)), 0.0f);
    const double bar = beat * 4;
    // Only whole bars are filled. chords and melody must not be empty, since both are indexed
    // modulo their size.
    const int bars = static_cast<int>(seconds / bar);
    for (int k = 0; k < bars; ++k) {
        std::vector<int> chord = chords[static_cast<size_t>(k) % chords.size()];
        for (int& n : chord)
            n += root;
        addPad(b, k * bar, bar, chord, 0.08);
        for (int j = 0; j < 4; ++j) {
            const int step = melody[static_cast<size_t>(k * 4 + j) % melody.size()];
            // Any negative step is a rest. Notes sound an octave above the root and last 1.8
            // beats, so each rings into the next; addPluck cuts what runs past the buffer.
            if (step >= 0)
                addPluck(b, k * bar + j * beat, beat * 1.8, root + 12 + step, 0.22);
        }
    }
    // Short fades so the loop point and the end do not click.
    const int fade = samplesOf(0.05);
    for (int i = 0; i < fade && i < static_cast<int>(b.size()); ++i) {
        const float g = static_cast<float>(i) / fade;
        b[static_cast<size_t>(i)] *= g;
        b[b.size() - 1 - static_cast<size_t>(i)] *= g;
    }
    normalize(b, 0.7f);
    return b;
}

// ---- effects ----

Buffer tone(double seconds, double f0, double f1, double decay, double gain)
{
    Buffer b(static_cast<size_t>(samplesOf(seconds)));
    double phase = 0.0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = f0 + (f1 - f0) * t / seconds;
        // Phase is summed from the current frequency, which keeps the wave continuous while the
        // pitch glides from f0 to f1.
        phase += kTwoPi * f / kRate;
        b[i] = static_cast<float>(gain * std::min(1.0, t / 0.004) * std::exp(-decay * t) * std::sin(phase));
    }
    return b;
}

// The door: a stick-slip creak whose pitch wanders, then a dull knock.
Buffer doorCreak()
{
    Buffer b(static_cast<size_t>(samplesOf(1.6)), 0.0f);
    Noise noise;
    Resonator body;
    body.set(700, 300);
    double phase = 0.0;
    const int creak = samplesOf(1.2);
    for (int i = 0; i < creak; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The two wobbles keep the rate between 6 and 70 pulses a second, so the phase always
        // moves forward.
        const double f = 38.0 + 22.0 * std::sin(kTwoPi * 0.9 * t) + 10.0 * std::sin(kTwoPi * 3.1 * t);
        phase += f / kRate;
        phase -= std::floor(phase);
        // Phase counts cycles from 0 to 1; the pulse is on for the first 8 percent of each, and
        // the resonator turns these pulses into the creak.
        const double pulse = phase < 0.08 ? 1.0 : 0.0;
        const double env = std::sin(std::numbers::pi * t / 1.2);
        b[static_cast<size_t>(i)] = static_cast<float>(body.step(pulse + 0.05 * noise.next()) * env);
    }
    Resonator thud;
    thud.set(90, 60);
    for (int i = creak; i < static_cast<int>(b.size()); ++i) {
        const double t = static_cast<double>(i - creak) / kRate;
        b[static_cast<size_t>(i)] = static_cast<float>(thud.step(noise.next() * std::exp(-30.0 * t)) * 4.0);
    }
    normalize(b, 0.8f);
    return b;
}

// A shutter: two short filtered noise clicks.
Buffer shutter()
{
    Buffer b(static_cast<size_t>(samplesOf(0.25)), 0.0f);
    Noise noise;
    Resonator band;
    band.set(3000, 2000);
    // The second click ends at 0.15 s, inside the 0.25 s buffer; the inner loop has no bounds
    // check, so longer or later clicks need a larger buffer.
    for (double at : {0.0, 0.11}) {
        const int from = samplesOf(at);
        for (int i = 0; i < samplesOf(0.04); ++i) {
            const double t = static_cast<double>(i) / kRate;
            b[static_cast<size_t>(from + i)] += static_cast<float>(band.step(noise.next()) * std::exp(-90.0 * t));
        }
    }
    normalize(b, 0.7f);
    return b;
}

} // namespace

bool WriteVoice(const QString& path, const QString& name, int characters)
{
    const double pitch = speakerPitch(name);
    const double syllable = 0.11;
    // Keeps the voice between 0.63 s (3 syllables) and 4.7 s (40), including 0.3 s of room around
    // the speech.
    const int count = std::clamp(characters, 3, 40);
    Buffer b(static_cast<size_t>(samplesOf(count * syllable + 0.3)), 0.0f);
    Noise noise;
    // The name picks the vowel order, so two voices of one speaker differ.
    uint32_t seed = 2166136261u;
    for (const QChar c : name)
        seed = (seed ^ c.unicode()) * 16777619u;
    std::array<Resonator, 3> formants;
    double phase = 0.0;
    for (int k = 0; k < count; ++k) {
        seed = seed * 1664525u + 1013904223u;
        // Uses the higher bits because the low bits of such a generator repeat after short
        // periods.
        const Vowel& v = kVowels[(seed >> 16) % kVowels.size()];
        formants[0].set(v.f1, 90);
        formants[1].set(v.f2, 110);
        formants[2].set(v.f3, 160);
        const int from = samplesOf(0.1 + k * syllable);
        // Sound fills 85 percent of a syllable, leaving a short gap. Syllables therefore do not
        // overlap, and samples can be assigned instead of added.
        const int n = samplesOf(syllable * 0.85);
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double whole = static_cast<double>(from + i) / kRate;
            // A falling sentence melody with a small lift on each syllable.
            const double f0 = pitch * (1.1 - 0.2 * k / count) * (1.0 + 0.04 * std::sin(std::numbers::pi * t / syllable));
            phase += f0 / kRate;
            phase -= std::floor(phase);
            // A falling sawtooth stands for the vocal cords; noise in the first 15 ms gives each
            // syllable a consonant-like start.
            const double source = (1.0 - 2.0 * phase) + (t < 0.015 ? 0.6 * noise.next() : 0.0);
            const double env = std::sin(std::numbers::pi * std::min(1.0, t / (syllable * 0.85)));
            double s = 0.0;
            for (size_t j = 0; j < formants.size(); ++j)
                s += formants[j].step(source) * (j == 0 ? 1.0 : 0.6 / static_cast<double>(j));
            // The 5 Hz tremolo follows the time in the whole file, so it does not restart with
            // each syllable.
            b[static_cast<size_t>(from + i)] = static_cast<float>(s * env * (1.0 + 0.02 * std::sin(kTwoPi * 5 * whole)));
        }
    }
    normalize(b, 0.6f);
    return writeOgg(path, b);
}

bool WriteMusicAndEffects(const QString& folder)
{
    const auto at = [&folder](const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    // Major pentatonic steps above the root (-1 = rest).
    const std::vector<std::vector<int>> harborChords{{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}};
    const std::vector<int> harborTune{4, 7, 9, 7, 4, 2, 0, -1, 2, 4, 7, 4, 2, 0, 2, -1};
    const std::vector<std::vector<int>> endingChords{{0, 4, 7}, {-5, -1, 2}, {-3, 0, 4}, {-7, -3, 0}};
    const std::vector<int> endingTune{7, 9, 12, 9, 7, 4, 2, 4, 0, 2, 4, 7, 9, 7, 4, -1,
                                      12, 9, 7, 9, 4, 7, 2, 4, 0, -1, 4, 2, 0, -1, 0, -1};
    // These chords and steps are minor: the third lies 3 semitones above the root, not 4.
    const std::vector<std::vector<int>> slopeChords{{0, 3, 7}, {-4, 0, 3}, {-2, 2, 5}, {-5, -2, 2}};
    const std::vector<int> slopeTune{0, 3, 5, 7, 5, 3, 0, -1, 7, 10, 7, 5, 3, 5, 0, -1};
    // The chain stops at the first failure, leaving earlier files in place and later ones unmade.
    // For the harbor song a beat is 0.833 s and a bar 3.33 s, so 26.7 s holds 8 bars, two rounds
    // of its 16-step tune; root 57 is 220 Hz.
    return writeOgg(at("bgm_harbor.ogg"), song(26.7, 60.0 / 72.0, 57, harborChords, harborTune)) &&
           writeOgg(at("bgm_slope.ogg"), song(24.0, 0.6, 50, slopeChords, slopeTune)) &&
           writeOgg(at("bgm_ending.ogg"), song(32.0, 0.5, 60, endingChords, endingTune)) &&
           writeWav(at("se_door.wav"), doorCreak()) &&
           writeWav(at("OnMouseOver.wav"), tone(0.06, 1400, 1500, 40, 0.3)) &&
           writeWav(at("OnClick.wav"), tone(0.09, 880, 1320, 30, 0.4)) &&
           writeWav(at("Camera.wav"), shutter());
}

} // namespace vesk::demo
