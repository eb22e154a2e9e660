// The mixer rendered into buffers: decoding, slides, loops, effects, spectrum.
#include "sound_fixtures.h"

#include "services/sound/sound_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::services;
using namespace vesk::test;

namespace {

struct FormatCase {
    const char* name;
    int format;
    int channels;
    int rate;
    double tolerance; // lossy codecs only come close
};

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormats, DecodesTo44100StereoWithLengthAndLevel)
{
    const auto& p = GetParam();
    const double seconds = 0.5;
    const int frames = static_cast<int>(seconds * p.rate);
    // 441 Hz sine of amplitude 0.5 on every channel.
    std::vector<uint8_t> bytes;
    // Codec support depends on how libsndfile was built; a format it cannot write is skipped, not
    // failed.
    try {
        bytes = encode(sine(frames, p.channels, p.rate, 441.0, 0.5), p.channels, p.rate, p.format);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "this libsndfile cannot write " << p.name << ": " << e.what();
    }
    auto dec = TSoundDecoder::Open(shared(bytes), false);
    ASSERT_TRUE(dec);
    EXPECT_NEAR(dec->LengthSeconds(), seconds, 0.01);
    // Room for a full second, twice the sound, so a short count shows where it ended: about 22050
    // frames, counted per stereo pair. The same read must leave the decoder finished.
    std::vector<float> out(44100 * 2);
    const size_t got = dec->Read(out.data(), 44100);
    EXPECT_NEAR(static_cast<double>(got), seconds * 44100, 0.01 * 44100);
    EXPECT_TRUE(dec->Finished());
    // Both output channels carry the sine; compare with the ideal one in the middle of the sound.
    for (size_t i = 5000; i < 15000; i += 97) {
        const double want = 0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * static_cast<double>(i) / 44100.0);
        ASSERT_NEAR(out[2 * i], want, p.tolerance) << "frame " << i;
        ASSERT_NEAR(out[2 * i + 1], want, p.tolerance) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeFormats,
    ::testing::Values(FormatCase{"wav_pcm16_mono_44k", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 1e-3},
                      FormatCase{"wav_float_stereo_22k", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 22050, 2e-3},
                      FormatCase{"wav_pcm24_stereo_48k", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 2e-3},
                      FormatCase{"flac_mono_32k", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 32000, 3e-3},
                      FormatCase{"ogg_vorbis_stereo_44k", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 0.05},
                      FormatCase{"ogg_opus_stereo_48k", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 0.08},
                      FormatCase{"mp3_stereo_44k", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 0.08}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mixer, RefusesWhatIsNoSoundAndNeverReusesHandles)
{
    TSoundMixer mixer;
    // Handle 0 stands for refusal. Null, empty data, a bare RIFF tag and a header cut at 30 bytes
    // are all refused without an exception.
    EXPECT_EQ(mixer.CreateStream(nullptr, false, false), 0u);
    EXPECT_EQ(mixer.CreateStream(shared({}), false, false), 0u);
    EXPECT_EQ(mixer.CreateStream(shared({'R', 'I', 'F', 'F', 1, 2, 3}), false, false), 0u);
    auto wav = dcSound(0.01, 0.5f, 0.5f);
    wav.resize(30); // header cut short
    EXPECT_EQ(mixer.CreateStream(shared(wav), false, false), 0u);

    const auto data = shared(dcSound(0.01, 0.5f, 0.5f));
    TStreamHandle last = 0;
    for (int i = 0; i < 5; ++i) {
        const TStreamHandle h = mixer.CreateStream(data, false, false);
        // Strictly greater than the last one: the data is shared and the old stream is freed, yet
        // a stale handle must not name a new stream.
        ASSERT_GT(h, last);
        EXPECT_TRUE(mixer.Free(h));
        EXPECT_FALSE(mixer.Exists(h));
        EXPECT_FALSE(mixer.Free(h));
        last = h;
    }
}

// The volume after k frames of a slide from a to b over n frames.
float ramp(float a, float b, size_t k, size_t n)
{
    return k >= n ? b : a + (b - a) * static_cast<float>(k) / static_cast<float>(n);
}

TEST(Mixer, FadeInAndFadeOutFollowTheLinearSlide)
{
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(dcSound(2.0, 0.5f, 0.5f)), false, false);
    ASSERT_NE(h, 0u);
    mixer.SetVolume(h, 0.0f);
    // Set before Play: the slide is counted in rendered frames, so it starts with the first frame
    // of sound. Frame 2205 of 11025 has volume 0.16 and the sample 0.08.
    mixer.SlideVolume(h, 0.8f, 0.25);
    mixer.Play(h);
    const size_t fadeIn = 11025;
    auto out = render(mixer, 15000, 441);
    for (size_t k = 0; k < 15000; ++k)
        ASSERT_NEAR(out[2 * k], 0.5f * ramp(0.0f, 0.8f, k, fadeIn), 1e-4) << "frame " << k;

    // Starts from the volume reached, 0.8, and not from 1: frame 2205 of 4410 gives 0.5 * 0.4 =
    // 0.2. The 2 s sound has far more than the 21000 frames rendered, so silence is the fade's
    // work.
    mixer.FadeOutAndFree(h, 0.1);
    const size_t fadeOut = 4410;
    out = render(mixer, 6000, 300);
    for (size_t k = 0; k < 6000; ++k)
        ASSERT_NEAR(out[2 * k + 1], 0.5f * ramp(0.8f, 0.0f, k, fadeOut), 1e-4) << "frame " << k;
    EXPECT_FALSE(mixer.IsActive(h));
    mixer.Collect();
    EXPECT_FALSE(mixer.Exists(h)); // freed once silent
}

TEST(Mixer, LoopingSourceLoopsWithoutASeam)
{
    // 1000 frames hold exactly ten periods of 441 Hz, so the loop continues the sine.
    const auto one = sine(1000, 1, 44100, 441.0, 0.7);
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(wavFloat(one, 1)), true, false);
    mixer.Play(h);
    const auto out = render(mixer, 5500, 333);
    // k % 1000 compares each pass with the source itself; 5500 frames cross the seam five times.
    for (size_t k = 0; k < 5500; ++k)
        ASSERT_NEAR(out[2 * k], one[k % 1000], 1e-6) << "frame " << k;
    EXPECT_TRUE(mixer.IsActive(h));
}

TEST(Mixer, LoopingResampledSourceStaysContinuousAcrossTheSeam)
{
    // At 22050 Hz the interpolation runs across the seam: no jump bigger than the sine's own steps.
    const auto one = sine(500, 2, 22050, 441.0, 0.7);
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(wavFloat(one, 2, 22050)), true, false);
    mixer.Play(h);
    const auto out = render(mixer, 4000);
    // Largest step between neighbouring samples of the sine: 0.7 * 2 pi * 441 / 44100 is about
    // 0.044, plus 5% of slack. The 500 source frames become 1000 at the output, so 4000 frames
    // cross three seams.
    const float maxStep = static_cast<float>(0.7 * 2.0 * std::numbers::pi * 441.0 / 44100.0) * 1.05f;
    for (size_t k = 1; k < 4000; ++k)
        ASSERT_LE(std::fabs(out[2 * k] - out[2 * k - 2]), maxStep) << "frame " << k;
}

TEST(Mixer, EndedSourceStopsPlayingAndAutoFreeReleasesIt)
{
    TSoundMixer mixer;
    const auto data = shared(dcSound(0.05, 0.25f, 0.25f));
    const TStreamHandle kept = mixer.CreateStream(data, false, false);
    const TStreamHandle freed = mixer.CreateStream(data, false, true);
    mixer.Play(kept);
    mixer.Play(freed);
    EXPECT_TRUE(mixer.IsActive(kept));
    // 0.05 s are 2205 frames, so index 2204 is the last with sound: 0.25 + 0.25 = 0.5.
    const auto out = render(mixer, 4410);
    EXPECT_FLOAT_EQ(out[2 * 2204], 0.5f);      // both playing, summed
    EXPECT_FLOAT_EQ(out[2 * 2205], 0.0f);      // both ended after 2205 frames
    EXPECT_FALSE(mixer.IsActive(kept));
    EXPECT_FALSE(mixer.IsActive(freed));
    mixer.Collect();
    EXPECT_TRUE(mixer.Exists(kept));   // an ended stream is freed by its owner
    EXPECT_FALSE(mixer.Exists(freed)); // an auto-free one by the mixer
}

TEST(Mixer, SumIsClipped)
{
    TSoundMixer mixer;
    const auto data = shared(dcSound(0.1, 0.75f, -0.75f));
    // 0.75 twice is 1.5 and -0.75 twice is -1.5; without a limit the output would leave the range
    // of -1 to 1.
    for (int i = 0; i < 2; ++i)
        mixer.Play(mixer.CreateStream(data, false, true));
    const auto out = render(mixer, 100);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
}

TEST(Mixer, NonFiniteSamplesAreSilencedBeforeTheChain)
{
    // A float file with NaN and infinity in it: those samples become silence, and the
    // compressor after them keeps working on the rest.
    auto samples = sine(4410, 2, 44100, 441.0, 0.5);
    // Indexes 200 and 201 are the left and right sample of frame 100.
    samples[200] = std::numeric_limits<float>::quiet_NaN();
    samples[201] = std::numeric_limits<float>::infinity();
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(wavFloat(samples, 2)), false, false);
    BASS_BFX_COMPRESSOR2 c;
    c.Threshold = -20.0f;
    c.Ratio = 4.0f;
    mixer.SetCompressor(h, c);
    // The left gain is NaN as well, so a bad setting must not reach the output either.
    mixer.SetVolumeEffect(h, TVolumeEffect{std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f});
    mixer.Play(h);
    const auto out = render(mixer, 4410);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(out[200], 0.0f);
    // A compressor carries its level from sample to sample, so one NaN let in would spoil what
    // follows; sound near the end shows that it did not.
    EXPECT_GT(peak(out, 4000, 4410), 0.05f);
}

TEST(Mixer, DelayIsCountedInRenderedSamples)
{
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(dcSound(0.1, 0.5f, 0.5f)), false, true);
    // 0.5 s are 22050 frames, so index 22050 is the first with sound and, 4410 frames later, 26460
    // the first silent one again.
    mixer.Play(h, 0.5);
    EXPECT_TRUE(mixer.IsActive(h)); // waiting counts as playing
    const auto out = render(mixer, 30000, 1000);
    EXPECT_FLOAT_EQ(out[2 * 22049], 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 22050], 0.5f);
    EXPECT_FLOAT_EQ(out[2 * (22050 + 4409)], 0.5f);
    EXPECT_FLOAT_EQ(out[2 * (22050 + 4410)], 0.0f);
}

TEST(Mixer, VolumeEffectGainsMultiply)
{
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(dcSound(0.1, 0.5f, 0.5f)), false, false);
    // Left gain, right gain and a global gain for both; the stream volume multiplies on top: 0.5 *
    // 0.8 * 0.6 * 0.5 = 0.12 left and 0.075 right.
    mixer.SetVolumeEffect(h, TVolumeEffect{0.8f, 0.5f, 0.6f});
    mixer.SetVolume(h, 0.5f);
    mixer.Play(h);
    const auto out = render(mixer, 10);
    EXPECT_FLOAT_EQ(out[0], 0.5f * 0.8f * 0.6f * 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f * 0.5f * 0.6f * 0.5f);
}

struct CompressorCase {
    const char* name;
    double amplitude;
    float threshold, ratio, gain;
    // Above the threshold the excess is divided by the ratio, then the gain is added: a full-scale
    // sine with -20 dB, 4:1 and 3 dB gives -20 + 5 + 3 = -12. Below the threshold nothing is
    // reduced: 0.05 stays at -26 dB.
    double expectedPeakDb;
};

class Compressor : public ::testing::TestWithParam<CompressorCase> {};

TEST_P(Compressor, SettlesAtTheLevelThresholdAndRatioGive)
{
    const auto& p = GetParam();
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(wavFloat(sine(44100, 2, 44100, 441.0, p.amplitude), 2)), false, false);
    BASS_BFX_COMPRESSOR2 c;
    c.Gain = p.gain;
    c.Threshold = p.threshold;
    c.Ratio = p.ratio;
    c.Attack = 1.0f;
    c.Release = 100.0f;
    mixer.SetCompressor(h, c);
    mixer.Play(h);
    const auto out = render(mixer, 44100);
    // Measured over the second half second, when attack and release have settled.
    const double peakDb = 20.0 * std::log10(peak(out, 22050, 44000));
    EXPECT_NEAR(peakDb, p.expectedPeakDb, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Compressor,
    ::testing::Values(
        // 0 dB over -20 dB at 4:1 comes out at -20 + 20/4.
        CompressorCase{"loud", 1.0, -20.0f, 4.0f, 0.0f, -15.0},
        CompressorCase{"loud_2to1", 0.5, -12.0f, 2.0f, 0.0f, -12.0 + (20.0 * std::log10(0.5) + 12.0) / 2.0},
        CompressorCase{"loud_with_gain", 1.0, -20.0f, 4.0f, 3.0f, -12.0},
        CompressorCase{"quiet_left_alone", 0.05, -20.0f, 4.0f, 0.0f, 20.0 * std::log10(0.05)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mixer, SpectrumOfAFullScaleSinePeaksInItsBin)
{
    TSoundMixer mixer;
    const TStreamHandle h = mixer.CreateStream(shared(wavFloat(sine(44100, 2, 44100, 1000.0, 1.0), 2)), false, false);
    std::vector<float> mags(TSoundMixer::kFFTBins, -1.0f);
    EXPECT_FALSE(mixer.GetFFT(h, mags.data())); // not playing yet: untouched
    EXPECT_EQ(mags[0], -1.0f);
    mixer.Play(h);
    // At a tenth of the volume, a spectrum taken from the output would peak near 0.1 instead of 1.
    mixer.SetVolume(h, 0.1f); // the spectrum is taken before the volume
    // 4096 frames are more than the 1024 the spectrum covers.
    render(mixer, 4096);
    ASSERT_TRUE(mixer.GetFFT(h, mags.data()));
    const auto top = std::max_element(mags.begin(), mags.end());
    // 1000 Hz lies at 1000 * 1024 / 44100 = 23.2 bins.
    EXPECT_EQ(top - mags.begin(), 23);
    // The tone lies 0.2 bins off the centre of bin 23, so its peak may fall a little short of 1;
    // bin 100, near 4300 Hz, must be almost empty.
    EXPECT_NEAR(*top, 1.0f, 0.06f);
    EXPECT_LT(mags[100], 0.01f);
}

} // namespace
