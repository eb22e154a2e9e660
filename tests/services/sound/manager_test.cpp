// The sound manager over a mixer with no output: the test renders the mixer
// itself and runs the end check by hand, so every time is sample time.
#include "sound_fixtures.h"

#include "services/sound/sound_player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace vesk::services;
using namespace vesk::test;

namespace {

// Music and voices in these tests sit on one side each, so the output shows which one is heard.
const std::vector<uint8_t>& leftSound()
{
    // Built once and alive until the program ends, so pointers into it stay valid. Three seconds
    // outlast what the tests render, so silence comes from a fade or a stop, not from the end of
    // the data.
    static const auto s = dcSound(3.0, 0.5f, 0.0f);
    return s;
}
const std::vector<uint8_t>& rightSound()
{
    static const auto s = dcSound(3.0, 0.0f, 0.5f);
    return s;
}

// Volume at frame k of a linear slide from a to b over n frames: ramp(1, 0, 11025, 22050) is 0.5.
// The test k >= n comes first, which holds b after the slide and keeps n = 0 from dividing by
// zero.
float ramp(float a, float b, size_t k, size_t n)
{
    return k >= n ? b : a + (b - a) * static_cast<float>(k) / static_cast<float>(n);
}

// ends counts seEnd alone, while lastUser follows any event; -1 means that none has come. The
// callback keeps the counter's address, so the counter has to be alive for as long as the manager
// may call it.
struct Counter {
    int ends = 0;
    intptr_t lastUser = -1;
    TSoundCallBack callback()
    {
        return [this](TVeskSoundManager*, TSoundEvent e, intptr_t user) {
            if (e == TSoundEvent::seEnd)
                ++ends;
            lastUser = user;
        };
    }
};

class Manager : public ::testing::Test {
protected:
    // With no output nothing pulls samples, so time moves just when Render is called, 44100 frames
    // for one second.
    TVeskSoundManager sm{nullptr, TSoundOutputKind::None};
    std::vector<float> Render(size_t frames) { return render(sm.Mixer(), frames); }

    void PlayMusic(const std::vector<uint8_t>& s, double fin, double fout, TSoundCallBack cb = {})
    {
        sm.Play_Background(s.data(), static_cast<uint32_t>(s.size()), std::move(cb), 0, fin, fout, true);
    }
    void PlayVoice(const std::vector<uint8_t>& s, double vol = 1.0, bool fx = false, TSoundCallBack cb = {},
                   PBASS_BFX_COMPRESSOR2 comp = nullptr)
    {
        sm.Play_Voice(s.data(), static_cast<uint32_t>(s.size()), vol, comp, std::move(cb), 7, fx);
    }
    void PlaySE(const std::vector<uint8_t>& s, double delay = 0.0, TSoundCallBack cb = {})
    {
        sm.Play_SE(s.data(), static_cast<uint32_t>(s.size()), delay, std::move(cb), 3);
    }
};

struct ReplaceCase {
    const char* name;
    bool loaderStyle; // stop first without data, then play (as the resource loader does)
    double fadeOut;
    // The expected outcome, not an input: true if the old music is to fade under the new one,
    // false if it is to be cut.
    bool crossFade;
};

class MusicReplacement : public Manager, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(MusicReplacement, ShortFadesCutLongerOnesCrossFade)
{
    const auto& p = GetParam();
    PlayMusic(leftSound(), 0.0, 0.0);
    const TStreamHandle first = sm.HandleOfBGM();
    Render(1000);
    // No frames are rendered between the stop and the play call, so in both styles the slides
    // start at frame 0 of the next buffer.
    if (p.loaderStyle)
        sm.Play_Background(nullptr, 0, {}, 0, p.fadeOut, p.fadeOut, true);
    PlayMusic(rightSound(), 1.0, p.fadeOut);
    EXPECT_NE(sm.HandleOfBGM(), first);
    const auto out = Render(50000);
    const auto fadeOutFrames = static_cast<size_t>(std::lround(p.fadeOut * 44100));
    // 50000 frames cover the longest slide of 44100 and the level held after it. Old music is left
    // and new music right, so the slides are checked apart: with a 0.5 s fade-out, frame 11025 has
    // 0.25 left and 0.125 right.
    for (size_t k = 0; k < 50000; k += 7) {
        const float left = p.crossFade ? 0.5f * ramp(1.0f, 0.0f, k, fadeOutFrames) : 0.0f;
        ASSERT_NEAR(out[2 * k], left, 1e-4) << "frame " << k;
        ASSERT_NEAR(out[2 * k + 1], 0.5f * ramp(0.0f, 1.0f, k, 44100), 1e-4) << "frame " << k;
    }
    sm.Mixer().Collect();
    EXPECT_FALSE(sm.Mixer().Exists(first)); // the old music is gone with its data
    ASSERT_EQ(sm.InnerDataBase().size(), 1u);
    EXPECT_EQ(sm.InnerDataBase().begin()->first, sm.HandleOfBGM());
    EXPECT_EQ(sm.InnerDataBase().begin()->second.pBufSize, rightSound().size());
}

INSTANTIATE_TEST_SUITE_P(Cases, MusicReplacement,
                         ::testing::Values(ReplaceCase{"cut_at_0_1s", false, 0.1, false},
                                           ReplaceCase{"cut_at_0_05s_loader", true, 0.05, false},
                                           ReplaceCase{"crossfade_0_5s", false, 0.5, true},
                                           ReplaceCase{"crossfade_1s_loader", true, 1.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Manager, NewVoiceFadesTheOldOneAndForcedStopCutsAtOnce)
{
    PlayVoice(leftSound());
    Render(500);
    PlayVoice(rightSound());
    auto out = Render(30000);
    for (size_t k = 0; k < 30000; k += 5) {
        // The old voice fades over 22050 frames, half a second, a time the caller does not pass,
        // while the new one is at full level from its first frame.
        ASSERT_NEAR(out[2 * k], 0.5f * ramp(1.0f, 0.0f, k, 22050), 1e-4) << "frame " << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], 0.5f) << "frame " << k;
    }
    // kForcedStop in the place of the size, with null data, is a command and not a length. It
    // drops the voice and its data at once, so no Collect is needed before the last check.
    sm.Play_Voice(nullptr, kForcedStop, 1.0, nullptr, {}, 0, true);
    EXPECT_EQ(sm.HandleOfVoice(), 0u);
    out = Render(100);
    EXPECT_EQ(peak(out, 0, 100), 0.0f);
    EXPECT_TRUE(sm.InnerDataBase().empty());
}

TEST_F(Manager, StopWithoutDataFadesMusicOverTheFadeOutTime)
{
    PlayMusic(leftSound(), 0.0, 0.0);
    // Fade-in and fade-out times differ to show that the second one is used: after 11025 of 22050
    // frames the level is 0.5 * 0.5 = 0.25. The handle is 0 as soon as the call returns, while the
    // sound still fades.
    sm.Play_Background(nullptr, 0, {}, 0, 5.0, 0.5, true);
    EXPECT_EQ(sm.HandleOfBGM(), 0u);
    const auto out = Render(30000);
    EXPECT_NEAR(out[2 * 11025], 0.25f, 1e-4);
    EXPECT_EQ(out[2 * 22050], 0.0f);
}

struct VoiceGainCase {
    const char* name;
    double fVolume;
    bool levelling;
};

class VoiceGain : public Manager, public ::testing::WithParamInterface<VoiceGainCase> {};

TEST_P(VoiceGain, VolumeEffectAppliesTheGainsAsSpecified)
{
    const auto& p = GetParam();
    const auto voice = dcSound(0.5, 0.25f, 0.25f);
    // Levelling gives the per-channel gain, fVolume multiplies it, and with
    // levelling the global channel adds fVolume * 0.6 on top.
    double factor = 1.0;
    if (p.levelling)
        factor = AutoMaximizer(shared(voice), 1.0, -14.0, 1.0);
    factor *= p.fVolume;
    // For a levelling gain g the case levelled_half has g * 0.5 at this point and g * 0.5 * 0.5 *
    // 0.6 = 0.15 g in the end. Without levelling, half stays at 0.5 and the global channel is not
    // applied.
    if (p.levelling && factor != 1.0)
        factor *= p.fVolume * 0.6;
    PlayVoice(voice, p.fVolume, p.levelling);
    const auto out = Render(100);
    EXPECT_NEAR(out[0], 0.25 * factor, 1e-6);
    EXPECT_NEAR(out[1], 0.25 * factor, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, VoiceGain,
                         ::testing::Values(VoiceGainCase{"unity_no_effect", 1.0, false},
                                           VoiceGainCase{"half", 0.5, false},
                                           VoiceGainCase{"levelled", 1.0, true},
                                           VoiceGainCase{"levelled_half", 0.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Manager, VoiceCompressorRunsAfterTheGain)
{
    // A full-scale sine halved by the voice gain (-6 dB) over a -20 dB threshold at 4:1: -20 + 14/4.
    const auto voice = wavFloat(sine(44100, 2, 44100, 441.0, 1.0), 2);
    BASS_BFX_COMPRESSOR2 comp;
    comp.Threshold = -20.0f;
    comp.Ratio = 4.0f;
    PlayVoice(voice, 0.5, false, {}, &comp);
    const auto out = Render(44100);
    // -20 + (-6.02 + 20) / 4 is about -16.5 dB. In the other order the sine would be compressed to
    // -15 dB and then halved to about -21 dB, far outside the tolerance. The peak is read from the
    // second half second, when the compressor has settled.
    EXPECT_NEAR(20.0 * std::log10(peak(out, 22050, 44000)), -20.0 + (20.0 * std::log10(0.5) + 20.0) / 4.0, 0.3);
}

TEST_F(Manager, EndOfMusicAndVoiceIsReportedOnceAndReleasesTheData)
{
    Counter music, voice;
    const auto shortSound = dcSound(0.2, 0.5f, 0.5f);
    sm.Play_Background(shortSound.data(), static_cast<uint32_t>(shortSound.size()), music.callback(), 11, 0, 0, false);
    PlayVoice(shortSound, 1.0, false, voice.callback());
    const TStreamHandle bgm = sm.HandleOfBGM();
    sm._CheckingBassStream(); // both playing
    EXPECT_EQ(music.ends + voice.ends, 0);
    EXPECT_EQ(sm.InnerDataBase().size(), 2u);
    Render(44100 / 2);
    EXPECT_FALSE(sm.ChannelIsActive(bgm));
    EXPECT_LT(sm.Query_Background_Length(), 0.0);
    for (int i = 0; i < 3; ++i)
        sm._CheckingBassStream();
    EXPECT_EQ(music.ends, 1);
    EXPECT_EQ(music.lastUser, 11);
    EXPECT_EQ(voice.ends, 1);
    EXPECT_EQ(voice.lastUser, 7);
    EXPECT_TRUE(sm.InnerDataBase().empty());
    EXPECT_FALSE(sm.Mixer().Exists(bgm));
}

TEST_F(Manager, StoppedMusicReportsItsEndOnceWithTheStopCallsCallback)
{
    Counter before, stop;
    PlayMusic(leftSound(), 0.0, 0.0, before.callback());
    sm._CheckingBassStream();
    // A fade of 0 stops the music at once. The end belongs to the stop call, whose callback and
    // user value 5 replace those of the play call.
    sm.Play_Background(nullptr, 0, stop.callback(), 5, 0.0, 0.0, true);
    sm._CheckingBassStream();
    sm._CheckingBassStream();
    EXPECT_EQ(before.ends, 0); // replaced by the stop call's callback
    EXPECT_EQ(stop.ends, 1);
    EXPECT_EQ(stop.lastUser, 5);
}

TEST_F(Manager, EffectEndsWaitForAMusicOrVoiceReportAndFireOnce)
{
    Counter voice, effect;
    const auto shortSound = dcSound(0.1, 0.5f, 0.5f);
    PlayVoice(shortSound, 1.0, false, voice.callback());
    PlaySE(shortSound, 0.0, effect.callback());
    const TStreamHandle se = sm.HandleOfSE();
    sm._CheckingBassStream();
    // 8820 frames take both 4410-frame sounds past their end before the next check, so the two
    // ends compete for the same tick.
    Render(44100 / 5);
    sm._CheckingBassStream();
    EXPECT_EQ(voice.ends, 1);
    EXPECT_EQ(effect.ends, 0); // a tick that reported music or voice leaves the effects for the next
    sm._CheckingBassStream();
    sm._CheckingBassStream();
    EXPECT_EQ(effect.ends, 1);
    EXPECT_EQ(effect.lastUser, 3);
    sm.Mixer().Collect();
    EXPECT_FALSE(sm.Mixer().Exists(se)); // an ended effect gives back its data
}

TEST_F(Manager, SecondCallbackForTheSameEffectReplacesTheFirst)
{
    Counter first, second;
    // Neither call brings data, so there is no stream to wait for: the callback kept last is due
    // at the next check, and the second check shows that it goes off once.
    sm.Play_SE(nullptr, 0, 0.0, first.callback(), 1);
    sm.Play_SE(nullptr, 0, 0.0, second.callback(), 2);
    sm._CheckingBassStream();
    sm._CheckingBassStream();
    EXPECT_EQ(first.ends, 0);
    EXPECT_EQ(second.ends, 1);
}

TEST_F(Manager, MuteSilencesAndKeepsTheVolume)
{
    sm.SetVolumeBGM(0.5);
    PlayMusic(leftSound(), 0.0, 0.0);
    EXPECT_FLOAT_EQ(Render(10)[0], 0.25f);
    // Mute is held apart from the volume: VolumeOfBGM still gives 0.5, so unmuting brings back 0.5
    // * 0.5 = 0.25 without setting it again.
    sm.SetMuteBGM(true);
    EXPECT_TRUE(sm.MuteOfBGM());
    EXPECT_DOUBLE_EQ(sm.VolumeOfBGM(), 0.5);
    EXPECT_FLOAT_EQ(Render(10)[0], 0.0f);
    sm.SetMuteBGM(false);
    EXPECT_FLOAT_EQ(Render(10)[0], 0.25f);

    // Muted when it starts: silent until unmuted.
    sm.SetMuteVoice(true);
    PlayVoice(rightSound());
    EXPECT_FLOAT_EQ(Render(10)[1], 0.0f);
    sm.SetMuteVoice(false);
    EXPECT_FLOAT_EQ(Render(10)[1], 0.5f);
}

TEST_F(Manager, EffectVolumeActsOnTheLatestEffectOnly)
{
    PlaySE(leftSound());
    PlaySE(rightSound());
    sm.SetVolumeSE(0.5);
    const auto out = Render(10);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.25f);
}

TEST_F(Manager, DelayedEffectStartsAfterItsDelay)
{
    const auto s = dcSound(0.1, 0.5f, 0.5f);
    PlaySE(s, 1.5);
    // A waiting effect counts as active. 1.5 s are 66150 frames of silence, and the first sample
    // comes exactly at that index.
    EXPECT_TRUE(sm.ChannelIsActive(sm.HandleOfSE()));
    const auto out = Render(70000);
    EXPECT_EQ(peak(out, 0, 66150), 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 66150], 0.5f);
}

TEST_F(Manager, BackgroundLengthOnlyWhileMusicPlays)
{
    EXPECT_DOUBLE_EQ(sm.Query_Background_Length(), -1.0);
    const auto s = dcSound(1.5, 0.1f, 0.1f);
    PlayMusic(s, 0.0, 0.0);
    EXPECT_NEAR(sm.Query_Background_Length(), 1.5, 1e-6);
    sm.Play_Background(nullptr, kForcedStop, {}, 0, 0.5, 1.0, true);
    EXPECT_DOUBLE_EQ(sm.Query_Background_Length(), -1.0);
}

TEST_F(Manager, UndecodableDataLeavesHandleZeroAndReportsTheEnd)
{
    Counter c;
    const std::vector<uint8_t> junk(100, 0x5A);
    sm.Play_Background(junk.data(), static_cast<uint32_t>(junk.size()), c.callback(), 0, 0, 0, true);
    EXPECT_EQ(sm.HandleOfBGM(), 0u);
    EXPECT_DOUBLE_EQ(sm.Query_Background_Length(), -1.0);
    PlaySE(junk, 0.0, c.callback());
    sm._CheckingBassStream();
    EXPECT_EQ(c.ends, 1); // the effect with handle 0 ends at the next check
}

TEST_F(Manager, CallFromAnotherThreadIsPostedToTheMainThread)
{
    std::thread worker([this] {
        // A copy owned by the thread: it is destroyed when the lambda returns, so the posted call
        // must carry its own bytes.
        auto bytes = leftSound(); // freed before the call is carried out
        sm.Play_Background(bytes.data(), static_cast<uint32_t>(bytes.size()), {}, 0, 0.2, 0.2, true);
        sm.SetVolumeBGM(0.5);
    });
    worker.join();
    // join has returned, yet nothing has been played: the calls wait in the event queue until
    // processEvents runs them on the main thread.
    EXPECT_EQ(sm.HandleOfBGM(), 0u);
    QCoreApplication::processEvents();
    EXPECT_NE(sm.HandleOfBGM(), 0u);
    EXPECT_DOUBLE_EQ(sm.VolumeOfBGM(), 0.5);
}

TEST(ManagerLifetime, DestroyCancelsPendingWorkAndDropsPostedCalls)
{
    auto sm = std::make_unique<TVeskSoundManager>(nullptr, TSoundOutputKind::SilentSink);
    const auto s = dcSound(0.5, 0.5f, 0.5f);
    // A delayed effect, a running fade and a posted call are all pending when the manager is
    // destroyed. The test passes by getting through without a crash; SUCCEED checks nothing.
    sm->Play_SE(s.data(), static_cast<uint32_t>(s.size()), 10.0, {}, 0);
    sm->Play_Background(s.data(), static_cast<uint32_t>(s.size()), {}, 0, 0, 0, true);
    sm->Play_Background(nullptr, 0, {}, 0, 0, 3.0, true); // a fade-out under way
    std::thread worker([&] { sm->Play_Background(s.data(), static_cast<uint32_t>(s.size()), {}, 0, 0, 0, true); });
    worker.join();
    sm.reset();
    QCoreApplication::processEvents(); // the posted call finds the manager gone and does nothing
    SUCCEED();
}

// Speech-like test voice: a voiced tone in syllables and words with pauses.
std::vector<float> speech(double amplitude, double seconds)
{
    // The fixed seed makes copies of different amplitude the same waveform, scaled.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const int frames = static_cast<int>(seconds * 44100);
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        const double syllable = std::fmod(t, 0.3);
        // Syllables sound for 0.2 of every 0.3 s and words for 1.2 of every 1.7 s: t = 0.1 has the
        // full envelope 1, t = 0.25 and t = 1.3 have 0. The noise is scaled by it too, so pauses
        // are true zeros.
        const double env = (syllable < 0.2 ? std::sin(std::numbers::pi * syllable / 0.2) : 0.0) *
                           (std::fmod(t, 1.7) < 1.2 ? 1.0 : 0.0);
        const double f0 = 140.0 + 20.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * std::numbers::pi * f0 * h * t) / h;
        s[static_cast<size_t>(i)] = static_cast<float>(amplitude * env * 0.5 * (0.6 * v + 0.05 * noise(rng)));
    }
    return s;
}

double levelledDb(const std::vector<float>& voice)
{
    const double gain = AutoMaximizer(shared(encode(voice, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16)), 1.0, -14.0, 1.0);
    return 20.0 * std::log10(rms(voice) * gain);
}

TEST(AutoMaximizer, BringsQuietAndLoudCopiesOfAVoiceToOneLevel)
{
    const double loud = levelledDb(speech(1.0, 4.0));
    // The quietest copy starts about 26 dB below the loud one (20 log10 0.05) and must still land
    // within 1 dB of it.
    for (double amplitude : {0.5, 0.25, 0.05})
        EXPECT_NEAR(levelledDb(speech(amplitude, 4.0)), loud, 1.0) << "amplitude " << amplitude;
    // An OGG copy levels the same as the WAV one.
    const auto v = speech(0.3, 4.0);
    const double ogg = AutoMaximizer(shared(encode(v, 1, 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS)), 1.0, -14.0, 1.0);
    EXPECT_NEAR(20.0 * std::log10(rms(v) * ogg), loud, 1.0);
}

TEST(AutoMaximizer, LongVoicesUseEveryBlock)
{
    // 102 s (over 1,100 blocks) of the same pattern as 10.2 s: same level, same spread.
    const double shortGain = AutoMaximizer(shared(encode(speech(0.5, 10.2), 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16)), 1.0, -14.0, 1.0);
    // The pattern of syllables and words repeats after 5.1 s, so 10.2 s and 102 s hold whole
    // repeats, 2 and 20, with the same share of pauses.
    const double longGain = AutoMaximizer(shared(encode(speech(0.5, 102.0), 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16)), 1.0, -14.0, 1.0);
    EXPECT_NEAR(20.0 * std::log10(longGain / shortGain), 0.0, 0.3);
}

TEST(AutoMaximizer, SilenceJunkAndSingleBlocks)
{
    const auto silent = shared(wavFloat(std::vector<float>(20000, 0.0f), 1));
    EXPECT_DOUBLE_EQ(AutoMaximizer(silent, 1.0, -14.0, 1.0), 1.0);
    // Data that cannot be decoded gives back the second argument; 0.75 tells it apart from a fixed
    // 1.
    EXPECT_DOUBLE_EQ(AutoMaximizer(shared(std::vector<uint8_t>(64, 1)), 0.75, -14.0, 1.0), 0.75);
    EXPECT_DOUBLE_EQ(AutoMaximizer(nullptr, 1.0, -14.0, 1.0), 1.0);
    // One block (under 4096 samples) has no spread: the plain level gain.
    const auto one = shared(encode(std::vector<float>(1000, 0.25f), 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // A sample of 0.25 is 8192 in 16 bits. The level is ten times the logarithm of the amplitude,
    // -6.02, so the gain is 10^((-14 + 6.02) / 10), about 0.159.
    const double level = 10.0 * std::log10(8192.0 / 32768.0);
    EXPECT_NEAR(AutoMaximizer(one, 1.0, -14.0, 1.0), std::pow(10.0, (-14.0 - level) / 10.0), 1e-9);
}

} // namespace
