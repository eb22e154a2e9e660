/*
 * Plays one music track, one voice and overlapping sound effects through the mixer, and tells
 * callers when they end. Play, volume and mute calls from a foreign thread are posted to the
 * thread that owns the check timer; on that thread they run directly, under the guard lock. The Do
 * methods then stop or release the previous stream, start the next through _Play and keep the
 * callback. A 500 ms timer compares what is playing with the last check and calls back for ends,
 * so an end is reported up to a tick late. The timer rests when nothing can end.
 */
#include "services/sound/sound_player.h"

#include "services/sound/sound_output.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <vector>

namespace vesk::services {

namespace {

// Gives null for no data and for the kForcedStop size. Null is what the Do methods take as a
// request to stop.
SoundBytes copyOf(const uint8_t* pData, uint32_t dwBytes)
{
    if (!pData || dwBytes == 0 || dwBytes == kForcedStop)
        return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(pData, pData + dwBytes);
}

// The one way to ask for a stop without a fade: a null pointer with kForcedStop in place of a
// size. copyOf turns that into null like any other stop, so the difference has to be read here,
// from the raw arguments.
bool isForcedStop(const uint8_t* pData, uint32_t dwBytes) { return !pData && dwBytes == kForcedStop; }

// Fades are given in seconds and run in whole milliseconds (rounded half to even).
double roundedSeconds(double seconds) { return std::nearbyint(seconds * 1000.0) / 1000.0; }

// Without an application object the calling thread takes the main thread's place, and the
// constructor then leaves the timer where it is.
QThread* mainThread()
{
    if (auto* app = QCoreApplication::instance())
        return app->thread();
    return QThread::currentThread();
}

} // namespace

// The size is read before data is moved away; the other way round it would be 0 every time.
TBassSoundStream MakeStreamSet(TStreamHandle handle, SoundBytes data)
{
    TBassSoundStream s;
    s.dwStream = handle;
    s.pBufSize = data ? static_cast<uint32_t>(data->size()) : 0;
    s.pBuffer = std::move(data);
    return s;
}

// The mixer exists before the output, which renders from it. With TSoundOutputKind::None FOutput
// stays null, which is why HasDevice tests it first.
TVeskSoundManager::TVeskSoundManager(QObject* AMainForm, TSoundOutputKind output)
    : FMainForm(AMainForm), FGuard(std::make_shared<TGuard>()), FMixer(std::make_shared<TSoundMixer>())
{
    (void)FMainForm;
    (void)FMainFormHandle;
    switch (output) {
    case TSoundOutputKind::Device: FOutput = TSoundOutput::Open(FMixer); break;
    case TSoundOutputKind::SilentSink: FOutput = TSoundOutput::OpenSilentSink(FMixer); break;
    case TSoundOutputKind::None: break;
    }
    FContext = std::make_unique<QObject>();
    FCheckTimer = new QTimer(FContext.get()); // owned by the context object
    FCheckTimer->setInterval(500);
    // The slot holds its own reference to the guard, so lock and flag can be read even when the
    // manager is gone. _CheckingBassStream takes the same lock again on this thread, so the
    // guard's mutex has to be recursive.
    QObject::connect(FCheckTimer, &QTimer::timeout, FContext.get(), [this, g = FGuard] {
        std::lock_guard lock(g->Lock);
        if (g->Alive)
            _CheckingBassStream();
    });
    // A QTimer can only be started on the thread it lives on. Moving the context takes the timer
    // along as its child, and the queued call then starts it over there.
    QThread* owner = mainThread();
    if (owner == QThread::currentThread()) {
        FCheckTimer->start();
    } else {
        FContext->moveToThread(owner);
        QMetaObject::invokeMethod(FCheckTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
}

TVeskSoundManager::~TVeskSoundManager()
{
    {
        // Waits for a check or a posted call running on the main thread; none runs after this.
        std::lock_guard lock(FGuard->Lock);
        FGuard->Alive = false;
    }
    if (FContext->thread() == QThread::currentThread())
        FContext.reset();
    else
        FContext.release()->deleteLater(); // the timer must die on its own thread
    // Stopping the output ends all rendering; delayed effects and fade-outs
    // still pending go with the mixer.
    FOutput.reset();
    FSE_DB.clear();
}

// Tells the public calls whether to act at once or go through Post. The owner is the thread the
// constructor chose, not necessarily the one that built the manager.
bool TVeskSoundManager::OnOwnerThread() const
{
    return FContext->thread() == QThread::currentThread();
}

// Runs fn later on the owner thread with the guard lock held, or drops it silently if the manager
// has been destroyed by then. fn must own what it uses, as the caller has long returned.
void TVeskSoundManager::Post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        FContext.get(),
        [g = FGuard, fn = std::move(fn)] {
            std::lock_guard lock(g->Lock);
            if (g->Alive)
                fn();
        },
        Qt::QueuedConnection);
}

bool TVeskSoundManager::HasDevice() const
{
    return FOutput && FOutput->HasDevice();
}

bool TVeskSoundManager::ChannelIsActive(TStreamHandle h) const
{
    return h != 0 && FMixer->IsActive(h);
}

bool TVeskSoundManager::ChannelGetFFT(TStreamHandle h, float* magnitudes512) const
{
    return h != 0 && FMixer->GetFFT(h, magnitudes512);
}

// ---------------------------------------------------------------------------

TStreamHandle TVeskSoundManager::_Play(const SoundBytes& data, double volume, double fadeIn, bool loop, bool autoFree,
                                       double delay, const TVoiceOptions* options)
{
    // The maximizer's gain and the caller's volume multiply into one factor. With AFXEnable on, a
    // maximizer result of 3.0 and fVolume 0.5, gain is 1.5 and Global becomes 0.3. Infinite or NaN
    // levels are passed over, leaving their part at 1.0.
    double gain = 1.0;
    if (options) {
        if (options->AFXEnable && std::isfinite(options->TargetLevel))
            gain = AutoMaximizer(data, 1.0, options->TargetLevel, 1.0);
        if (options->fVolume != 1.0 && std::isfinite(options->fVolume))
            gain *= options->fVolume;
    }
    // Data that can't be decoded gives handle 0, and the caller stores that as its current handle.
    // The sound before it has been stopped or released all the same.
    const TStreamHandle h = FMixer->CreateStream(data, loop, autoFree);
    if (h == 0)
        return 0;
    if (gain != 1.0) {
        TVolumeEffect fx;
        fx.Left = fx.Right = static_cast<float>(gain);
        if (options && options->AFXEnable && std::isfinite(options->fVolume))
            fx.Global = static_cast<float>(options->fVolume * 0.6);
        FMixer->SetVolumeEffect(h, fx);
    }
    // A slide starts from the current volume, so that must be put to 0 first. Play comes last of
    // all: the rendering thread may take the queue between two commands, and a stream started
    // earlier could sound for a block without its volume or compressor.
    if (fadeIn > 0.0) {
        FMixer->SetVolume(h, 0.0f);
        FMixer->SlideVolume(h, static_cast<float>(volume), roundedSeconds(fadeIn));
    } else {
        FMixer->SetVolume(h, static_cast<float>(volume));
    }
    if (options && options->Comp)
        FMixer->SetCompressor(h, *options->Comp);
    FMixer->Play(h, delay);
    // Auto-free streams stay out of FSE_DB, since the mixer releases them by itself. _Stop goes by
    // this table when it decides whether a stream may fade.
    if (!autoFree)
        FSE_DB[h] = MakeStreamSet(h, data);
    WatchEnds();
    return h;
}

void TVeskSoundManager::_Stop(std::atomic<TStreamHandle>& handle, double fade)
{
    // Clearing the handle first makes a second stop do nothing. It also detaches a fading stream:
    // later volume and mute changes don't reach it, and the next sound can start while it fades.
    const TStreamHandle h = handle.exchange(0);
    if (h == 0)
        return;
    WatchEnds();
    auto it = FSE_DB.find(h);
    if (it != FSE_DB.end() && fade > 0.1) {
        // The data copy stays with the stream until the fade ends and the mixer frees it.
        FMixer->FadeOutAndFree(h, roundedSeconds(fade));
    } else {
        FMixer->Free(h);
    }
    if (it != FSE_DB.end())
        FSE_DB.erase(it);
}

// Does nothing for a stream still playing, or one already freed, so it may be called on every
// check.
void TVeskSoundManager::ReleaseEnded(std::atomic<TStreamHandle>& handle)
{
    // A music or voice stream that ended by itself keeps its handle value (handles are never
    // reused, so it just reads as not playing) but gives back its data at once.
    const TStreamHandle h = handle.load();
    if (h != 0 && !FMixer->IsActive(h) && FMixer->Exists(h)) {
        FMixer->Free(h);
        FSE_DB.erase(h);
    }
}

// Must follow each start or stop, because the check may have put itself to rest and the end would
// then go unreported.
void TVeskSoundManager::WatchEnds()
{
    // Not restarted when running: a run of sounds less than 500 ms apart must not keep putting the check off.
    if (FCheckTimer->thread() != QThread::currentThread())
        QMetaObject::invokeMethod(FCheckTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    else if (!FCheckTimer->isActive())
        FCheckTimer->start();
}

// Mute only changes what is sent to the mixer, never the stored volume, so unmuting can bring back
// the old level.
void TVeskSoundManager::ApplyVolume(TStreamHandle h, double volume, bool mute)
{
    if (h != 0)
        FMixer->SetVolume(h, mute ? 0.0f : static_cast<float>(volume));
}

// ---------------------------------------------------------------------------

void TVeskSoundManager::Play_Background(const uint8_t* pData, uint32_t dwBytes, TSoundCallBack ACallBack,
                                        intptr_t ACallBackUser, double FadeInTime, double FadeOutTime, bool IsLoop)
{
    // The caller may free its buffer at once.
    PlayBackground(copyOf(pData, dwBytes), isForcedStop(pData, dwBytes), std::move(ACallBack), ACallBackUser,
                   FadeInTime, FadeOutTime, IsLoop);
}

// Null data here is a stop with the fade-out; the forced stop exists only in the pointer form.
void TVeskSoundManager::Play_BackgroundBytes(SoundBytes data, TSoundCallBack ACallBack, intptr_t ACallBackUser,
                                             double FadeInTime, double FadeOutTime, bool IsLoop)
{
    PlayBackground(std::move(data), false, std::move(ACallBack), ACallBackUser, FadeInTime, FadeOutTime, IsLoop);
}

SoundBytes TVeskSoundManager::CopyOfBytes(const uint8_t* pData, uint32_t dwBytes) { return copyOf(pData, dwBytes); }

// Off the owner thread this returns before anything has changed: handle and callback are set when
// the posted call runs. The posted copy shares the bytes, so they live until then.
void TVeskSoundManager::PlayBackground(SoundBytes data, bool forced, TSoundCallBack ACallBack, intptr_t ACallBackUser,
                                       double FadeInTime, double FadeOutTime, bool IsLoop)
{
    if (!OnOwnerThread()) {
        Post([=, this, cb = std::move(ACallBack)] {
            DoBackground(data, forced, cb, ACallBackUser, FadeInTime, FadeOutTime, IsLoop);
        });
        return;
    }
    std::lock_guard lock(FGuard->Lock);
    DoBackground(std::move(data), forced, std::move(ACallBack), ACallBackUser, FadeInTime, FadeOutTime, IsLoop);
}

// Needs the guard lock and the owner thread. Null data stops the music; new data over playing
// music fades the old out while the new fades in; after music that ended by itself, only its data
// is released.
void TVeskSoundManager::DoBackground(SoundBytes data, bool forced, TSoundCallBack cb, intptr_t user, double fin,
                                     double fout, bool loop)
{
    if (!data || FMixer->IsActive(FH_BGM))
        _Stop(FH_BGM, forced ? 0.0 : fout);
    else
        ReleaseEnded(FH_BGM);
    // Muted music still runs, at volume 0, so unmuting brings it in mid-track rather than from the
    // start.
    if (data)
        FH_BGM = _Play(data, FMUTE_BGM ? 0.0 : FVOLUME_BGM.load(), fin, loop, false, 0.0, nullptr);
    // Replaced on a stop too. The callback given with the stop is therefore the one called at the
    // next check, and the former one is dropped. Music replaced by music between two checks
    // reports no end, as the channel looks active both times.
    FCALLBACK_BGM = std::move(cb);
    FCALLBACK_BGM_USER = user;
}

void TVeskSoundManager::Play_Voice(const uint8_t* pData, uint32_t dwBytes, double fVolume, PBASS_BFX_COMPRESSOR2 pComp,
                                   TSoundCallBack ACallBack, intptr_t ACallBackUser, bool AFXEnable)
{
    PlayVoice(copyOf(pData, dwBytes), isForcedStop(pData, dwBytes), fVolume, pComp, std::move(ACallBack),
              ACallBackUser, AFXEnable);
}

void TVeskSoundManager::Play_VoiceBytes(SoundBytes data, double fVolume, PBASS_BFX_COMPRESSOR2 pComp,
                                        TSoundCallBack ACallBack, intptr_t ACallBackUser, bool AFXEnable)
{
    PlayVoice(std::move(data), false, fVolume, pComp, std::move(ACallBack), ACallBackUser, AFXEnable);
}

void TVeskSoundManager::PlayVoice(SoundBytes data, bool forced, double fVolume, PBASS_BFX_COMPRESSOR2 pComp,
                                  TSoundCallBack ACallBack, intptr_t ACallBackUser, bool AFXEnable)
{
    // Copied by value now, because the caller's struct may be gone when a posted call runs.
    std::optional<BASS_BFX_COMPRESSOR2> comp;
    if (pComp)
        comp = *pComp;
    if (!OnOwnerThread()) {
        Post([=, this, cb = std::move(ACallBack)] {
            DoVoice(data, forced, fVolume, comp, cb, ACallBackUser, AFXEnable);
        });
        return;
    }
    std::lock_guard lock(FGuard->Lock);
    DoVoice(std::move(data), forced, fVolume, comp, std::move(ACallBack), ACallBackUser, AFXEnable);
}

// Works as DoBackground does, but the old voice always fades over half a second unless the stop is
// forced, and a new one starts at full volume without a fade-in.
void TVeskSoundManager::DoVoice(SoundBytes data, bool forced, double fVolume,
                                std::optional<BASS_BFX_COMPRESSOR2> comp, TSoundCallBack cb, intptr_t user, bool fx)
{
    if (!data || FMixer->IsActive(FH_VOICE))
        _Stop(FH_VOICE, forced ? 0.0 : 0.5);
    else
        ReleaseEnded(FH_VOICE);
    if (data) {
        TVoiceOptions options;
        options.fVolume = fVolume;
        options.Comp = comp;
        options.AFXEnable = fx;
        FH_VOICE = _Play(data, FMUTE_VOICE ? 0.0 : FVOLUME_VOICE.load(), 0.0, false, false, 0.0, &options);
    }
    FCALLBACK_VOICE = std::move(cb);
    FCALLBACK_VOICE_USER = user;
}

// Has no forced variant to pass on: stopping an effect never fades, so any null data cuts it.
void TVeskSoundManager::Play_SE(const uint8_t* pData, uint32_t dwBytes, double Delay, TSoundCallBack ACallBack,
                                intptr_t ACallBackUser)
{
    PlaySE(copyOf(pData, dwBytes), Delay, std::move(ACallBack), ACallBackUser);
}

void TVeskSoundManager::Play_SEBytes(SoundBytes data, double Delay, TSoundCallBack ACallBack, intptr_t ACallBackUser)
{
    PlaySE(std::move(data), Delay, std::move(ACallBack), ACallBackUser);
}

void TVeskSoundManager::PlaySE(SoundBytes data, double Delay, TSoundCallBack ACallBack, intptr_t ACallBackUser)
{
    if (!OnOwnerThread()) {
        Post([=, this, cb = std::move(ACallBack)] { DoSE(data, Delay, cb, ACallBackUser); });
        return;
    }
    std::lock_guard lock(FGuard->Lock);
    DoSE(std::move(data), Delay, std::move(ACallBack), ACallBackUser);
}

// Starting an effect leaves earlier ones playing; a stop reaches only the latest. Callbacks are
// filed by handle, so each overlapping effect keeps its own. After a stop, or with data that can't
// be decoded, the handle is 0 and the callback is filed under that. A negative delay counts as
// none.
void TVeskSoundManager::DoSE(SoundBytes data, double delay, TSoundCallBack cb, intptr_t user)
{
    // A delay is counted in rendered samples by the mixer, so a delayed effect
    // is a stream that waits: it has its handle and plays from the call on.
    if (data)
        FH_LASTSE = _Play(data, FMUTE_SE ? 0.0 : FVOLUME_SE.load(), 0.0, false, true, delay > 0.0 ? delay : 0.0,
                          nullptr);
    else
        _Stop(FH_LASTSE, 0.0);
    // A second callback for the same stream replaces the first.
    if (cb)
        FSE_COLLECTION.insert_or_assign(FH_LASTSE.load(), TSECallBackSet{std::move(cb), user});
}

// Gives -1 when no music is playing as well as when its length is unknown. For a loop it is the
// length of one pass.
double TVeskSoundManager::Query_Background_Length()
{
    const TStreamHandle h = FH_BGM.load();
    if (!FMixer->IsActive(h))
        return -1.0;
    return FMixer->LengthSeconds(h);
}

// ---------------------------------------------------------------------------

void TVeskSoundManager::SetVolumeBGM(double x)
{
    // The posted call enters this setter again, now on the owner thread, and takes the path below.
    // Until it runs the stored volume is still the old one.
    if (!OnOwnerThread())
        return Post([=, this] { SetVolumeBGM(x); });
    std::lock_guard lock(FGuard->Lock);
    FVOLUME_BGM = x;
    ApplyVolume(FH_BGM, x, FMUTE_BGM);
}

void TVeskSoundManager::SetVolumeVoice(double x)
{
    if (!OnOwnerThread())
        return Post([=, this] { SetVolumeVoice(x); });
    std::lock_guard lock(FGuard->Lock);
    FVOLUME_VOICE = x;
    ApplyVolume(FH_VOICE, x, FMUTE_VOICE);
}

void TVeskSoundManager::SetVolumeSE(double x)
{
    if (!OnOwnerThread())
        return Post([=, this] { SetVolumeSE(x); });
    std::lock_guard lock(FGuard->Lock);
    FVOLUME_SE = x;
    ApplyVolume(FH_LASTSE, x, FMUTE_SE); // only the latest effect; earlier ones keep their volume
}

// With a volume of 0.7, muting sends 0.0 and unmuting sends 0.7 again. A volume set while muted is
// stored and heard only after unmuting.
void TVeskSoundManager::SetMuteBGM(bool m)
{
    if (!OnOwnerThread())
        return Post([=, this] { SetMuteBGM(m); });
    std::lock_guard lock(FGuard->Lock);
    FMUTE_BGM = m;
    ApplyVolume(FH_BGM, FVOLUME_BGM, m);
}

void TVeskSoundManager::SetMuteVoice(bool m)
{
    if (!OnOwnerThread())
        return Post([=, this] { SetMuteVoice(m); });
    std::lock_guard lock(FGuard->Lock);
    FMUTE_VOICE = m;
    ApplyVolume(FH_VOICE, FVOLUME_VOICE, m);
}

// Reaches the latest effect only; earlier ones go on sounding, while those started later begin at
// 0.
void TVeskSoundManager::SetMuteSE(bool m)
{
    if (!OnOwnerThread())
        return Post([=, this] { SetMuteSE(m); });
    std::lock_guard lock(FGuard->Lock);
    FMUTE_SE = m;
    ApplyVolume(FH_LASTSE, FVOLUME_SE, m);
}

// ---------------------------------------------------------------------------

void TVeskSoundManager::_CheckingBassStream()
{
    std::lock_guard lock(FGuard->Lock);
    FMixer->Collect();
    const bool bgm = FMixer->IsActive(FH_BGM);
    const bool voice = FMixer->IsActive(FH_VOICE);
    bool reported = false;
    // Callbacks run after the tables are settled: a callback may start the next sound.
    std::vector<TSECallBackSet> calls;
    // An end is a change from active at the last check to inactive now, which is why it is
    // reported once and not on every tick.
    if (!bgm && FACTIVE_BGM) {
        if (FCALLBACK_BGM)
            calls.push_back({FCALLBACK_BGM, FCALLBACK_BGM_USER});
        reported = true;
    }
    if (!voice && FACTIVE_VOICE) {
        if (FCALLBACK_VOICE)
            calls.push_back({FCALLBACK_VOICE, FCALLBACK_VOICE_USER});
        reported = true;
    }
    // Stored before the callbacks run. If one starts new music, FACTIVE_BGM stays false while the
    // mixer says active, and that mismatch keeps the timer running below.
    FACTIVE_BGM = bgm;
    FACTIVE_VOICE = voice;
    if (!bgm)
        ReleaseEnded(FH_BGM);
    if (!voice)
        ReleaseEnded(FH_VOICE);
    // Effects wait for a check in which neither music nor voice ended, even if that end had no
    // callback. When music and an effect end in the same tick, the effect is reported at the next
    // one; its entry stays in FSE_COLLECTION, which keeps the timer from resting.
    if (!reported) {
        for (auto it = FSE_COLLECTION.begin(); it != FSE_COLLECTION.end();) {
            if (!FMixer->IsActive(it->first)) {
                calls.push_back(std::move(it->second));
                it = FSE_COLLECTION.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Runs with the guard lock held, so a destructor on another thread waits for the callback to
    // return. Calls a callback makes back into the manager take effect at once, as this is the
    // owner thread.
    for (auto& c : calls) {
        if (!FGuard->Alive)
            break;
        c.SoundCallBack(this, TSoundEvent::seEnd, c.UserData);
    }
    // Looping music alone (or silence) cannot end by itself: the check rests,
    // so a game waiting with its music playing is not woken twice a second.
    // Starting or stopping a sound wakes it. What a callback above started is seen here too.
    if (FGuard->Alive && FCheckTimer->thread() == QThread::currentThread() && FSE_COLLECTION.empty() && FACTIVE_BGM == FMixer->IsActive(FH_BGM) &&
        FACTIVE_VOICE == FMixer->IsActive(FH_VOICE) && FMixer->Settled())
        FCheckTimer->stop();
}

} // namespace vesk::services
