#pragma once
// TVeskSoundManager: every sound of the game -- one music channel, one voice
// channel, any number of effects -- played from memory through our mixer.
//
// The manager belongs to the main thread: its 500 ms end check is a QTimer
// there (resting while nothing can end by itself), and a call made on another thread (the gallery's music preview) is
// copied and posted there. Volumes are linear factors; callers pass
// 10^(dB/10), and stored settings rely on that law.
#include "services/sound/sound_chain.h"
#include "services/sound/sound_decoder.h"
#include "services/sound/sound_mixer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QTimer;

namespace vesk::services {

class TSoundOutput;
class TVeskSoundManager;

enum class TSoundEvent { sePlay, sePaused, seEnd };

using TSoundCallBack = std::function<void(TVeskSoundManager* Sender, TSoundEvent AEvent, intptr_t User)>;

// A music or voice stream with the manager's copy of its data.
struct TBassSoundStream {
    TStreamHandle dwStream = 0;
    SoundBytes pBuffer;
    uint32_t pBufSize = 0;
};

struct TSECallBackSet {
    TSoundCallBack SoundCallBack;
    intptr_t UserData = 0;
};

// Together with no data, a length of all ones stops a channel at once.
constexpr uint32_t kForcedStop = 0xFFFFFFFFu;

enum class TSoundOutputKind {
    Device,     // SDL's default device, or the silent sink when none opens
    SilentSink, // samples consumed in real time, no device tried
    None        // no output: the host renders the mixer itself (tests, tools)
};

TBassSoundStream MakeStreamSet(TStreamHandle handle, SoundBytes data);

// The gain that brings a voice to targetLevel; levels are 10 * log10 of the
// amplitude relative to 32768, raised by the spread of the voice's block
// levels so that lively speech is not pushed as far as a flat one.
// Silence or undecodable data keep defaultGain.
double AutoMaximizer(const SoundBytes& data, double defaultGain, double targetLevel, double sampleScale);

class TVeskSoundManager {
public:
    explicit TVeskSoundManager(QObject* AMainForm = nullptr, TSoundOutputKind output = TSoundOutputKind::Device);
    virtual ~TVeskSoundManager();
    TVeskSoundManager(const TVeskSoundManager&) = delete;
    TVeskSoundManager& operator=(const TVeskSoundManager&) = delete;

    // Times in seconds. No data (nullptr or 0 bytes) only stops the channel,
    // with FadeOutTime -- or at once for the forced stop (nullptr, kForcedStop).
    void Play_Background(const uint8_t* pData, uint32_t dwBytes, TSoundCallBack ACallBack, intptr_t ACallBackUser,
                         double FadeInTime, double FadeOutTime, bool IsLoop);
    void Play_Voice(const uint8_t* pData, uint32_t dwBytes, double fVolume, PBASS_BFX_COMPRESSOR2 pComp,
                    TSoundCallBack ACallBack, intptr_t ACallBackUser, bool AFXEnable);
    void Play_SE(const uint8_t* pData, uint32_t dwBytes, double Delay, TSoundCallBack ACallBack,
                 intptr_t ACallBackUser);
    // The calls above copy the caller's bytes first. A long sound's copy can be
    // made ahead on another thread (CopyOfBytes) and handed to these forms,
    // which copy nothing: the main thread then only starts the sound.
    static SoundBytes CopyOfBytes(const uint8_t* pData, uint32_t dwBytes);
    void Play_BackgroundBytes(SoundBytes data, TSoundCallBack ACallBack, intptr_t ACallBackUser, double FadeInTime,
                              double FadeOutTime, bool IsLoop);
    void Play_VoiceBytes(SoundBytes data, double fVolume, PBASS_BFX_COMPRESSOR2 pComp, TSoundCallBack ACallBack,
                         intptr_t ACallBackUser, bool AFXEnable);
    void Play_SEBytes(SoundBytes data, double Delay, TSoundCallBack ACallBack, intptr_t ACallBackUser);
    // The playing music's length in seconds, -1.0 when no music plays.
    double Query_Background_Length();

    TStreamHandle HandleOfBGM() const { return FH_BGM.load(); }
    TStreamHandle HandleOfVoice() const { return FH_VOICE.load(); }
    TStreamHandle HandleOfSE() const { return FH_LASTSE.load(); }

    double VolumeOfBGM() const { return FVOLUME_BGM.load(); }
    double VolumeOfVoice() const { return FVOLUME_VOICE.load(); }
    double VolumeOfSE() const { return FVOLUME_SE.load(); }
    void SetVolumeBGM(double x);
    void SetVolumeVoice(double x);
    void SetVolumeSE(double x);

    bool MuteOfBGM() const { return FMUTE_BGM.load(); }
    bool MuteOfVoice() const { return FMUTE_VOICE.load(); }
    bool MuteOfSE() const { return FMUTE_SE.load(); }
    void SetMuteBGM(bool m);
    void SetMuteVoice(bool m);
    void SetMuteSE(bool m);

    // Music and voice streams with their data copies (main thread only).
    const std::map<TStreamHandle, TBassSoundStream>& InnerDataBase() const { return FSE_DB; }

    // Any thread: whether a stream plays, and the spectrum the gallery draws
    // (512 magnitudes of a 1024-point FFT; false and buffer untouched when the stream does not play).
    bool ChannelIsActive(TStreamHandle h) const;
    bool ChannelGetFFT(TStreamHandle h, float* magnitudes512) const;

    bool HasDevice() const;
    TSoundMixer& Mixer() const { return *FMixer; }

    // The end-of-play check the timer runs every 500 ms; public so that a
    // host without an event loop can drive it.
    void _CheckingBassStream();

private:
    struct TVoiceOptions {
        double fVolume = 1.0;
        std::optional<BASS_BFX_COMPRESSOR2> Comp;
        bool AFXEnable = false;
        double TargetLevel = -14.0;
    };
    struct TGuard {
        std::recursive_mutex Lock;
        bool Alive = true;
    };

    bool OnOwnerThread() const;
    void Post(std::function<void()> fn);

    TStreamHandle _Play(const SoundBytes& data, double volume, double fadeIn, bool loop, bool autoFree, double delay,
                        const TVoiceOptions* options);
    void _Stop(std::atomic<TStreamHandle>& handle, double fade);
    void ReleaseEnded(std::atomic<TStreamHandle>& handle);
    void DoBackground(SoundBytes data, bool forced, TSoundCallBack cb, intptr_t user, double fin, double fout,
                      bool loop);
    void DoVoice(SoundBytes data, bool forced, double fVolume, std::optional<BASS_BFX_COMPRESSOR2> comp,
                 TSoundCallBack cb, intptr_t user, bool fx);
    void DoSE(SoundBytes data, double delay, TSoundCallBack cb, intptr_t user);
    void PlayBackground(SoundBytes data, bool forced, TSoundCallBack cb, intptr_t user, double fin, double fout,
                        bool loop);
    void PlayVoice(SoundBytes data, bool forced, double fVolume, PBASS_BFX_COMPRESSOR2 pComp, TSoundCallBack cb,
                   intptr_t user, bool fx);
    void PlaySE(SoundBytes data, double delay, TSoundCallBack cb, intptr_t user);
    void ApplyVolume(TStreamHandle h, double volume, bool mute);
    // The end check runs again (a sound was started or stopped).
    void WatchEnds();

    QObject* FMainForm;
    uint32_t FMainFormHandle = 0;
    std::shared_ptr<TGuard> FGuard;
    std::shared_ptr<TSoundMixer> FMixer;
    std::unique_ptr<TSoundOutput> FOutput;
    std::unique_ptr<QObject> FContext; // lives on the main thread; parent of the timer
    QTimer* FCheckTimer = nullptr;

    std::atomic<TStreamHandle> FH_BGM{0}, FH_VOICE{0}, FH_LASTSE{0};
    std::map<TStreamHandle, TBassSoundStream> FSE_DB;
    std::atomic<double> FVOLUME_BGM{1.0}, FVOLUME_VOICE{1.0}, FVOLUME_SE{1.0};
    std::atomic<bool> FMUTE_BGM{false}, FMUTE_VOICE{false}, FMUTE_SE{false};
    TSoundCallBack FCALLBACK_VOICE, FCALLBACK_BGM;
    intptr_t FCALLBACK_VOICE_USER = 0, FCALLBACK_BGM_USER = 0;
    bool FACTIVE_BGM = false, FACTIVE_VOICE = false;
    std::map<TStreamHandle, TSECallBackSet> FSE_COLLECTION;
};

} // namespace vesk::services
