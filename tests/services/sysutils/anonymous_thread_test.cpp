/*
 * Checks the life of a background job: it waits for Start, receives its arguments, and is asked to
 * stop and then joined when its owner is destroyed. The pool does the same for several jobs and
 * lets go of those that have finished. Results are observed through promises and atomics declared
 * outside the owner's scope, so they outlive the threads that write them.
 */
#include "services/sysutils/anonymous_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using namespace vesk;
using namespace std::chrono_literals;

TEST(SysUtilsAnonymousThread, RunsTheProcedureWithItsArgumentsAfterStart)
{
    std::promise<QString> seen;
    std::atomic<bool> ran{false};
    {
        TAnonymousThreadUser job([&](const TAnonymousThreadUser::TArgs& args) {
            ran = true;
            seen.set_value(args.at(0).toString() + QString::number(args.at(1).toInt()));
        }, {QVariant(QStringLiteral("cg")), QVariant(7)});
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(ran); // made suspended
        job.Start();
        job.WaitFor();
        EXPECT_TRUE(job.Finished());
    }
    EXPECT_EQ(seen.get_future().get(), QStringLiteral("cg7"));
}

TEST(SysUtilsAnonymousThread, DestroyingStopsAndJoins)
{
    std::atomic<bool> ended{false};
    {
        TAnonymousThreadUser job([&](std::stop_token stop, const TAnonymousThreadUser::TArgs&) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms); // still inside when the owner goes away
            ended = true;
        }, {});
        job.Start();
    }
    EXPECT_TRUE(ended); // the destructor waited for the job

    // Never started, or throwing: destruction is quiet.
    { TAnonymousThreadUser idle([](const TAnonymousThreadUser::TArgs&) {}, {}); }
    // An exception leaving a thread's function would end the whole process, so the job has to
    // catch it and still count as finished.
    TAnonymousThreadUser thrower([](const TAnonymousThreadUser::TArgs&) { throw std::runtime_error("x"); }, {});
    thrower.Start();
    thrower.WaitFor();
    EXPECT_TRUE(thrower.Finished());
}

TEST(SysUtilsAnonymousThread, PoolReleasesFinishedJobsAndStopsTheRest)
{
    std::atomic<int> stopped{0};
    {
        TThreadUserPool pool;
        std::promise<void> quickDone;
        pool.Run([&](const TAnonymousThreadUser::TArgs&) { quickDone.set_value(); }, {});
        quickDone.get_future().wait();
        for (int i = 0; i < 3; ++i)
            pool.Run([&](std::stop_token stop, const TAnonymousThreadUser::TArgs&) {
                while (!stop.stop_requested())
                    std::this_thread::sleep_for(1ms);
                ++stopped;
            }, {QVariant(i)});
        // The promise is set inside the quick job, so the pool may still count 4 for a moment. The
        // loop allows about a second (200 × 5 ms) for the count to fall to 3.
        for (int i = 0; i < 200 && pool.Running() != 3; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(pool.Running(), 3u);
    }
    // Each job counts itself only after its stop request, so 3 here means the pool's destructor
    // asked all three to stop and waited for them.
    EXPECT_EQ(stopped, 3);
}
