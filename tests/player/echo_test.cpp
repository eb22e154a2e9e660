#include "play_test_support.h"

#include "script/runtime/values/ps_utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <thread>

using namespace vesk::player;
using vesk::test::FakeHost;
using vesk::test::PlayFixture;
using vesk::test::PumpUntil;

namespace {

// A host whose run calls "echo" once per line.
std::function<bool(FakeHost&)> EchoBody(QStringList lines)
{
    return [lines](FakeHost& h) {
        for (const auto& l : lines) {
            if (h.stopped)
                break;
            h.Call("echo", {l});
        }
        return true;
    };
}

QStringList SoundRecords(const vesk::player::TRecordingView& v)
{
    QStringList out;
    for (const auto& r : v.Others)
        if (r.Data0 == scSound)
            out << r.Data1 + '|' + r.Data2 + '|' + r.Data3;
    return out;
}

} // namespace

TEST(Echo, SpeakerTextVoiceAndBackLog)
{
    PlayFixture f(EchoBody({"Mika「Hello」:m001", "Ren「Yes」 r\\002.ogg", "Just narration", "Aya「Hm」"}));
    f.play->SetScenario({"x"});
    f.play->SetDrawTextSpeed(0);
    f.view.TransitionRunning = true;
    ASSERT_TRUE(f.RunToEnd());
    EXPECT_EQ(f.view.BackLog, (QStringList{"Mika\tHello", "Ren\tYes", "Just narration", "Aya\tHm"}));
    EXPECT_EQ(SoundRecords(f.view), (QStringList{"VOICE||STOP", "VOICE|m001|PLAY", "VOICE||STOP", "VOICE|r\\002.ogg|PLAY",
                                                 "VOICE||STOP", "VOICE||STOP"}));
    EXPECT_EQ(f.view.Calls.filter("speaker:").filter(QRegularExpression(":.+")),
              (QStringList{"speaker:Mika", "speaker:Ren", "speaker:Aya"}));
    EXPECT_TRUE(f.view.Calls.contains("message:Just narration"));
    EXPECT_TRUE(f.view.Marker);
}

TEST(Echo, Replacements)
{
    PlayFixture f(EchoBody({"[&:hearts2;][&:nbsp;][&:41;][&:zz;][&:Hearts2;][&:3042;]", "v=$:myratio; n=$:COUNT; u=$:nothing;"}));
    f.host->Globals = {{"MyRatio", vesk::ps::btDouble, 0.5}, {"count", vesk::ps::btS32, -3}};
    f.play->SetScenario({"x"});
    f.play->SetDrawTextSpeed(0);
    ASSERT_TRUE(f.RunToEnd());
    ASSERT_EQ(f.view.BackLog.size(), 2);
    EXPECT_EQ(f.view.BackLog[0], QString::fromUtf16(u"[\u2661][ ][A][ ][ ][\u3042]"));
    EXPECT_EQ(f.view.BackLog[1], "v=0.5 n=-3 u=");
}

TEST(Echo, TypingSpeed)
{
    for (double speed : {0.0, 0.05}) {
        PlayFixture f(EchoBody({"Hello"}));
        f.play->SetScenario({"x"});
        f.play->SetDrawTextSpeed(speed);
        f.view.TransitionRunning = true;
        ASSERT_TRUE(f.RunToEnd());
        const QStringList typed = f.view.Calls.filter(QRegularExpression("^message:.+"));
        if (speed == 0)
            EXPECT_EQ(typed, QStringList{"message:Hello"});
        else
            EXPECT_EQ(typed, (QStringList{"message:H", "message:He", "message:Hel", "message:Hell", "message:Hello"}));
    }
}

// A click while typing shows the whole line and the line then waits for one more click.
TEST(Echo, AllEchoShowsTheRestAndWaits)
{
    PlayFixture f(EchoBody({"A long line of text"}));
    f.play->SetScenario({"x"});
    f.play->SetDrawTextSpeed(0.001); // a second per character
    f.view.TransitionRunning = true;
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.view.Calls.contains("message:A"); }));
    f.play->AllEcho();
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }, 3000));
    EXPECT_EQ(f.view.Message, "A long line of text");
    EXPECT_FALSE(f.play->WaitFor(0));
    f.play->GoNext();
    EXPECT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }, 3000));
}

// In skip mode lines go by at the skip pace, without clicks and without the marker.
TEST(Echo, SkipModePacing)
{
    PlayFixture f(EchoBody({"one", "two", "three"}));
    f.play->SetScenario({"x"});
    f.play->SetAutoSkipSpeed(0.05); // 20 ms per line
    f.play->SetFlagOfSkipping(true);
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }, 5000));
    EXPECT_EQ(f.view.BackLog, (QStringList{"one", "two", "three"}));
    EXPECT_FALSE(f.view.Marker);
}

// In skip mode a line whose voice started (with the advance waiting for voices)
// waits for the voice channel's end callback, and no longer.
TEST(Echo, SkipWaitsForTheVoiceEnd)
{
    PlayFixture f(EchoBody({"Mika「Hi」:v1", "next"}));
    f.play->SetScenario({"x"});
    f.play->SetAutoSkipSpeed(1);
    f.play->SetFlagOfSkipping(true);
    QElapsedTimer voiceStarted;
    f.play->OnRecordExecuted = [&](const TSyncData& d) {
        if (d.Data0 == scSound && d.Data3 == "PLAY") {
            f.play->SetSyncVoice(true); // as the loader's voice event does
            voiceStarted.start();
        }
    };
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return voiceStarted.isValid() && voiceStarted.elapsed() > 150; }, 5000));
    EXPECT_EQ(f.view.BackLog, QStringList{"Mika\tHi"}) << "still waiting for the voice";
    f.play->SetSkipAbortByCallBack(true);
    ASSERT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }, 2000));
    EXPECT_EQ(f.view.BackLog, (QStringList{"Mika\tHi", "next"}));
}

// A run restarted by a restore reaches its first line while the restore still
// holds the loading section: the line waits for the click instead of ending the
// run. A section entered during a wait releases it (and stops the run).
TEST(Echo, LoadingSectionReleasesOnlyWaitsItInterrupts)
{
    PlayFixture f(EchoBody({"one", "two", "three"}));
    f.play->SetScenario({"x"});
    f.play->SetDrawTextSpeed(0);
    f.play->EnterLoadingSection(true, false);
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }));
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(f.play->EchoWaiting());
    EXPECT_TRUE(f.host->Running());
    f.play->LeaveLoadingSection(true);
    f.play->GoNext();
    ASSERT_TRUE(PumpUntil([&] { return f.view.BackLog.size() == 1 && f.play->EchoWaiting(); }));
    EXPECT_EQ(f.view.BackLog, QStringList{"two"}) << "the first line's back-log record fell in the section";
    f.play->EnterLoadingSection(true, false);
    ASSERT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }, 2000));
    EXPECT_EQ(f.view.BackLog, QStringList{"two"});
}

namespace {

// The threads of this process.
QStringList Threads() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

// Wake-ups from sleep of this process's threads but those of `before` (the
// main thread, and a sanitizer's own).
long WakeupsOfThreadsSince(const QStringList& before)
{
    long total = 0;
    for (const QString& tid : Threads()) {
        if (before.contains(tid))
            continue;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!status.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLong();
    }
    return total;
}

} // namespace

// A line waiting for its click costs nothing: the script and play threads
// sleep until the click (or a closing) wakes them, instead of polling.
TEST(Echo, WaitingForAClickSleeps)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own work wakes threads at its pace; this counts wake-ups, not races";
#endif
    PlayFixture f(EchoBody({"one", "two"}));
    f.play->SetScenario({"x"});
    f.play->SetDrawTextSpeed(0);
    const QStringList others = Threads();
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }));
    PumpUntil([] { return false; }, 300);
    // Polling (every 50 ms on the script thread, 250 ms on the play thread) woke
    // them about 24 times a second; sleeping threads wake for a stray timer at most.
    const long before = WakeupsOfThreadsSince(others);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long wakeups = WakeupsOfThreadsSince(others) - before;
    EXPECT_LE(wakeups, 5) << "the waiting threads woke " << wakeups << " times in 1 s";
    EXPECT_TRUE(f.play->EchoWaiting());
    // The click still lands at once, and a closing ends the next wait.
    f.play->GoNext();
    ASSERT_TRUE(PumpUntil([&] { return f.view.BackLog.size() == 2 && f.play->EchoWaiting(); }, 3000));
    f.play->Terminate();
    EXPECT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }, 3000));
}

TEST(Echo, ShowInform)
{
    PlayFixture f([](FakeHost&) { return true; });
    f.play->_ShowInform("Got a key");
    EXPECT_EQ(f.view.BackLog, QStringList{QString::fromUtf16(u"\u25C7Got a key")});
    ASSERT_EQ(f.view.Others.size(), 1u);
    EXPECT_EQ(f.view.Others[0].Data0, scInform);
    EXPECT_EQ(f.play->GameInform(), "Got a key");
}
