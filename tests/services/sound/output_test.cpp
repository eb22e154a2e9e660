// Real-time outputs: SDL's device (the dummy driver under ctest) and the
// silent sink both play a one-second sound in about one second.
#include "sound_fixtures.h"

#include "services/sound/sound_player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace vesk::services;
using namespace vesk::test;

namespace {

class Output : public ::testing::TestWithParam<TSoundOutputKind> {};

TEST_P(Output, OneSecondSoundEndsAfterAboutOneSecond)
{
    TVeskSoundManager sm(nullptr, GetParam());
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (GetParam() == TSoundOutputKind::Device && driver && std::string(driver) == "dummy") {
        EXPECT_TRUE(sm.HasDevice());
    }
    if (GetParam() == TSoundOutputKind::SilentSink) {
        EXPECT_FALSE(sm.HasDevice());
    }

    const auto sound = wavFloat(sine(44100, 2, 44100, 440.0, 0.2), 2);
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 endedAfter = -1;
    int ends = 0;
    clock.start();
    sm.Play_SE(sound.data(), static_cast<uint32_t>(sound.size()), 0.0,
               [&](TVeskSoundManager* sender, TSoundEvent e, intptr_t user) {
                   EXPECT_EQ(sender, &sm);
                   EXPECT_EQ(e, TSoundEvent::seEnd);
                   EXPECT_EQ(user, 42);
                   ++ends;
                   endedAfter = clock.elapsed();
                   loop.quit();
               },
               42);
    EXPECT_TRUE(sm.ChannelIsActive(sm.HandleOfSE()));
    QTimer::singleShot(6000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(ends, 1) << "no end reported";
    // The end is seen by the 500 ms check: between one and about one and a half seconds.
    EXPECT_GE(endedAfter, 950);
    EXPECT_LE(endedAfter, 2500);
    EXPECT_FALSE(sm.ChannelIsActive(sm.HandleOfSE()));
}

// Threads of SDL's audio devices in this process.
int AudioThreads()
{
    int n = 0;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("SDLAudio"))
            ++n;
    }
    return n;
}

// Nothing playing, the mixer sleeps: the output stops asking it for samples
// (a game waiting in silence does no mixing), and a device closes. A sound started then plays from
// its start and ends on time, and the mixer falls asleep again after it.
TEST_P(Output, MixerSleepsInSilenceAndWakesToPlay)
{
    TVeskSoundManager sm(nullptr, GetParam());
    auto rest = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    auto idleFrames = [&] {
        rest(300); // a block or two may still be rendered as it falls asleep
        const uint64_t before = sm.Mixer().RenderedFrames();
        rest(400);
        return sm.Mixer().RenderedFrames() - before;
    };
    EXPECT_EQ(idleFrames(), 0u) << "the mixer ran with nothing to play";
    if (GetParam() == TSoundOutputKind::Device) {
        // After a short silence the device is closed: SDL's audio thread, which
        // a paused device keeps waking, is gone.
        QElapsedTimer wait;
        wait.start();
        while (AudioThreads() > 0 && wait.elapsed() < 4000)
            rest(100);
        EXPECT_EQ(AudioThreads(), 0) << "the device still runs in silence";
    }

    const auto sound = wavFloat(sine(22050, 2, 44100, 440.0, 0.2), 2); // half a second
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 endedAfter = -1;
    const uint64_t start = sm.Mixer().RenderedFrames();
    clock.start();
    sm.Play_SE(sound.data(), static_cast<uint32_t>(sound.size()), 0.0,
               [&](TVeskSoundManager*, TSoundEvent, intptr_t) {
                   endedAfter = clock.elapsed();
                   loop.quit();
               },
               0);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_GE(endedAfter, 0) << "the sound never ended";
    EXPECT_GE(endedAfter, 450);
    EXPECT_LE(endedAfter, 2000);
    EXPECT_GE(sm.Mixer().RenderedFrames() - start, 22050u) << "the sound was not rendered whole";
    EXPECT_EQ(idleFrames(), 0u) << "the mixer kept running after the sound";
    // And once more after the device was closed: it opens again for the next sound.
    rest(2000);
    bool ended = false;
    sm.Play_SE(sound.data(), static_cast<uint32_t>(sound.size()), 0.0,
               [&](TVeskSoundManager*, TSoundEvent, intptr_t) { ended = true; }, 0);
    QElapsedTimer wait;
    wait.start();
    while (!ended && wait.elapsed() < 5000)
        rest(50);
    EXPECT_TRUE(ended) << "the sound after the device's close never ended";
}

// Wake-ups from sleep of SDL's audio threads so far.
long AudioThreadWakeups()
{
    long total = 0;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("SDLAudio"))
            continue;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLong();
    }
    return total;
}

// Music playing while the game waits: the device's thread wakes once per
// 46 ms block (about 22 times a second), not once per 23 ms.
TEST(OutputDevice, ThreadWakesAboutTwentyTimesASecondUnderMusic)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own work wakes threads at its pace; this counts wake-ups, not races";
#endif
    // SDL's dummy driver sleeps one block's time per block, as a device paces its thread.
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    TVeskSoundManager sm(nullptr, TSoundOutputKind::Device);
    ASSERT_TRUE(sm.HasDevice());
    const auto music = wavFloat(sine(44100, 2, 44100, 440.0, 0.2), 2);
    sm.Play_Background(music.data(), static_cast<uint32_t>(music.size()), {}, 0, 0.0, 0.0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = AudioThreadWakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long wakeups = AudioThreadWakeups() - before;
    EXPECT_GE(wakeups, 10) << "the device did not play";
    EXPECT_LE(wakeups, 27) << "the device's thread woke " << wakeups << " times in 1 s";
    EXPECT_TRUE(sm.ChannelIsActive(sm.HandleOfBGM()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Output, ::testing::Values(TSoundOutputKind::Device, TSoundOutputKind::SilentSink),
                         [](const auto& info) {
                             return std::string(info.param == TSoundOutputKind::Device ? "sdl_device" : "silent_sink");
                         });

TEST(OutputSpectrum, OfPlayingMusicThroughTheDevice)
{
    TVeskSoundManager sm(nullptr, TSoundOutputKind::Device);
    const auto music = wavFloat(sine(44100, 2, 44100, 1000.0, 1.0), 2);
    sm.Play_Background(music.data(), static_cast<uint32_t>(music.size()), {}, 0, 0.0, 0.0, true);
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    std::vector<float> mags(512, 0.0f);
    ASSERT_TRUE(sm.ChannelGetFFT(sm.HandleOfBGM(), mags.data()));
    EXPECT_EQ(std::max_element(mags.begin(), mags.end()) - mags.begin(), 23);
    std::vector<float> none(512, 0.0f);
    EXPECT_FALSE(sm.ChannelGetFFT(0, none.data()));
}

// Counts the timer events the main thread's QTimers get (the manager's end check among them).
class TTimerTicks : public QObject {
public:
    TTimerTicks() { QCoreApplication::instance()->installEventFilter(this); }
    ~TTimerTicks() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (e->type() == QEvent::Timer && qobject_cast<QTimer*>(receiver))
            ++Ticks;
        return false;
    }
    int Ticks = 0;
};

// A game waiting with its music looping has nothing that can end by itself:
// the end check rests instead of waking the window's thread twice a second.
// Starting or stopping a sound wakes it, and every end is still reported.
TEST(OutputEndCheck, RestsWhileOnlyLoopingMusicPlaysAndWakesForEnds)
{
    TVeskSoundManager sm(nullptr, TSoundOutputKind::SilentSink);
    auto rest = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Timer ticks in 1 s, after the check has had 1.1 s to look twice.
    auto ticksAtRest = [&] {
        rest(1100);
        TTimerTicks ticks;
        rest(1000);
        return ticks.Ticks;
    };
    int musicEnds = 0, effectEnds = 0;
    auto onEnd = [](int& n) { return [&n](TVeskSoundManager*, TSoundEvent e, intptr_t) { n += e == TSoundEvent::seEnd; }; };
    EXPECT_EQ(ticksAtRest(), 0) << "the check ran in silence";

    const auto music = wavFloat(sine(44100, 2, 44100, 440.0, 0.2), 2);
    sm.Play_Background(music.data(), static_cast<uint32_t>(music.size()), onEnd(musicEnds), 0, 0.0, 0.0, true);
    EXPECT_EQ(ticksAtRest(), 0) << "the check ran while only looping music played";
    EXPECT_TRUE(sm.ChannelIsActive(sm.HandleOfBGM()));

    const auto effect = wavFloat(sine(4410, 2, 44100, 880.0, 0.2), 2);
    sm.Play_SE(effect.data(), static_cast<uint32_t>(effect.size()), 0.0, onEnd(effectEnds), 0);
    EXPECT_EQ(ticksAtRest(), 0);
    EXPECT_EQ(effectEnds, 1) << "an effect's end was not reported";

    // Stopped with a fade: the end is reported once the check sees it.
    sm.Play_Background(nullptr, 0, onEnd(musicEnds), 0, 0.0, 0.3, true);
    EXPECT_EQ(ticksAtRest(), 0);
    EXPECT_EQ(musicEnds, 1) << "the music's stop was not reported";
    EXPECT_TRUE(sm.InnerDataBase().empty());
}

TEST(OutputThreads, ManagerMadeAndFreedOffTheMainThreadKeepsItsWorkThere)
{
    // Made on a worker: its timer and the calls it gets there still run on the main thread.
    std::unique_ptr<TVeskSoundManager> sm;
    const auto sound = wavFloat(sine(4410, 2, 44100, 440.0, 0.2), 2);
    QEventLoop loop;
    bool onMain = false;
    int ends = 0;
    std::thread([&] {
        sm = std::make_unique<TVeskSoundManager>(nullptr, TSoundOutputKind::SilentSink);
        sm->Play_SE(sound.data(), static_cast<uint32_t>(sound.size()), 0.0,
                    [&](TVeskSoundManager*, TSoundEvent, intptr_t) {
                        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                        ++ends;
                        loop.quit();
                    },
                    0);
    }).join();
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(onMain);
    std::thread([&] { sm.reset(); }).join();
    QCoreApplication::processEvents(); // the timer goes with its context object, here
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
