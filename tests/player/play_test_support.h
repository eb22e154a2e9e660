#pragma once
#include "fake_host.h"
#include "player/play_thread.h"
#include "player/recording_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <thread>

namespace vesk::test {

// Runs the main thread's queue until `done` holds or `ms` have passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::processEvents();
    return true;
}

// Starts the play thread and plays to the end, clicking whenever a line waits.
inline bool PlayToEnd(vesk::player::TPlayThread& play, int ms = 10000)
{
    play.Start();
    return PumpUntil(
        [&] {
            if (play.EchoWaiting())
                play.GoNext();
            return play.WaitFor(0);
        },
        ms);
}

// Plays to the end as PlayToEnd; a story still running after `ms` fails the test and is stopped.
inline bool PlayToEndOrStop(vesk::player::TPlayThread& play, int ms)
{
    const bool ended = PlayToEnd(play, ms);
    EXPECT_TRUE(ended);
    if (!ended) {
        play.Terminate();
        PumpUntil([&] { return play.WaitFor(0); }, 5000);
    }
    return ended;
}

struct PlayFixture {
    vesk::player::TRecordingView view;
    QObject context;
    FakeHost* host = nullptr;
    std::shared_ptr<vesk::player::TPlayThread> play;

    explicit PlayFixture(std::function<bool(FakeHost&)> body = {}, std::atomic<int>* counter = nullptr)
    {
        auto h = std::make_unique<FakeHost>();
        h->Body = std::move(body);
        h->CompileCounter = counter;
        host = h.get();
        play = vesk::player::TPlayThread::Create("story.txt", "storage.rar", "pw", &view, &context, std::move(h));
    }
    ~PlayFixture()
    {
        if (play) {
            play->Terminate();
            PumpUntil([&] { return play->WaitFor(0); }, 5000);
        }
    }
    // Plays to the end, clicking whenever a line waits.
    bool RunToEnd(int ms = 10000) { return PlayToEnd(*play, ms); }
};

} // namespace vesk::test
