#include "play_test_support.h"

#include "player/sync_channel.h"
#include "services/common/process_flags.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <stdexcept>
#include <thread>

using namespace vesk::player;
using vesk::test::PlayFixture;
using vesk::test::PumpUntil;

namespace {

TSyncData Rec(int code, const QString& d1)
{
    TSyncData d;
    d.Data0 = code;
    d.Data1 = d1;
    return d;
}

} // namespace

// Records from the script thread and the main thread, interleaved: each runs
// exactly once, in the order it was sent.
TEST(SyncChannel, BurstFromTwoThreadsRunsEachRecordOnceInOrder)
{
    QObject context;
    QStringList executed;
    auto channel = TSyncChannel::Create(&context, [&](const TSyncData& d, const std::function<void()>&) {
        executed << d.Data1;
        return true;
    });
    constexpr int kCount = 300;
    std::atomic<int> workerSent{0};
    std::atomic<bool> stop{false};
    std::jthread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            EXPECT_TRUE(channel->Send(Rec(0, QStringLiteral("w%1").arg(i)), [&] { return stop.load(); }));
            ++workerSent;
        }
    });
    int mainSent = 0;
    ASSERT_TRUE(PumpUntil([&] {
        if (mainSent < kCount) {
            // A main-thread record runs inline, at once, behind anything queued before it.
            const qsizetype before = executed.size();
            EXPECT_TRUE(channel->Send(Rec(0, QStringLiteral("m%1").arg(mainSent)), {}));
            EXPECT_GE(executed.indexOf(QStringLiteral("m%1").arg(mainSent)), before);
            ++mainSent;
        }
        return mainSent == kCount && workerSent == kCount;
    }));
    stop = true;
    worker.join();
    ASSERT_EQ(executed.size(), 2 * kCount);
    int w = 0, m = 0;
    for (const auto& e : executed) {
        if (e.startsWith('w'))
            EXPECT_EQ(e, QStringLiteral("w%1").arg(w++));
        else
            EXPECT_EQ(e, QStringLiteral("m%1").arg(m++));
    }
    EXPECT_EQ(channel->Pending(), 0u);
}

// A record sent while nothing waits for it (no script running) is still carried out once.
TEST(SyncChannel, RecordWithoutWaitIsCarriedOutLater)
{
    QObject context;
    QStringList executed;
    auto channel = TSyncChannel::Create(&context, [&](const TSyncData& d, const std::function<void()>&) {
        executed << d.Data1;
        return true;
    });
    std::jthread t([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(channel->Send(Rec(0, QString::number(i)), [] { return true; }));
    });
    t.join();
    EXPECT_TRUE(executed.isEmpty());
    PumpUntil([&] { return executed.size() == 3; }, 2000);
    EXPECT_EQ(executed, (QStringList{"0", "1", "2"}));
}

// ClosingFlag releases every waiting sender; the main thread never ran the records.
TEST(SyncChannel, ClosingFlagReleasesWaiters)
{
    QObject context;
    auto channel = TSyncChannel::Create(&context, [](const TSyncData&, const std::function<void()>&) { return true; });
    std::atomic<int> released{0};
    std::vector<std::jthread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            channel->Send(Rec(0, "x"), [] { return vesk::ClosingFlag.load(); });
            ++released;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released, 0);
    QElapsedTimer t;
    t.start();
    vesk::ClosingFlag = true;
    for (auto& s : senders)
        s.join();
    const auto elapsed = t.elapsed();
    vesk::ClosingFlag = false;
    EXPECT_EQ(released, 4);
    EXPECT_LT(elapsed, 200); // one 5 ms poll step, with room for a loaded machine
}

// A record that completes later (an animation) holds its sender until it does.
TEST(SyncChannel, LaterCompletion)
{
    QObject context;
    std::function<void()> finish;
    auto channel = TSyncChannel::Create(&context, [&](const TSyncData&, const std::function<void()>& later) {
        finish = later;
        return false;
    });
    std::atomic<bool> done{false};
    std::jthread t([&] {
        TSyncData result;
        EXPECT_TRUE(channel->Send(Rec(13, "anim"), {}, &result));
        EXPECT_TRUE(result.Finished);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return bool(finish); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    finish();
    t.join();
    EXPECT_TRUE(done);
}

// A handler that throws: its sender is released, the error is reported once,
// and the records behind it still run (from a worker and inline on the main thread).
TEST(SyncChannel, ExecutorExceptionIsReportedAndTheRecordCompletes)
{
    QObject context;
    QStringList ran, errors;
    auto channel = TSyncChannel::Create(&context, [&](const TSyncData& d, const std::function<void()>&) -> bool {
        if (d.Data1 == "bad")
            throw std::invalid_argument("'x' is not a valid boolean value");
        ran << d.Data1;
        return true;
    });
    channel->OnExecutorError = [&](const TSyncData& d, const QString& e) { errors << d.Data1 + ": " + e; };
    std::atomic<int> done{0};
    std::jthread t([&] {
        EXPECT_TRUE(channel->Send(Rec(3, "bad"), {}));
        EXPECT_TRUE(channel->Send(Rec(3, "after"), {}));
        done = 1;
    });
    ASSERT_TRUE(PumpUntil([&] { return done == 1; }, 5000));
    t.join();
    EXPECT_TRUE(channel->Send(Rec(3, "bad"), {})) << "inline on the main thread";
    EXPECT_TRUE(channel->Send(Rec(3, "last"), {}));
    EXPECT_EQ(ran, (QStringList{"after", "last"}));
    EXPECT_EQ(errors, (QStringList{"bad: 'x' is not a valid boolean value", "bad: 'x' is not a valid boolean value"}));
}

// The loading lock lets only code 0 through, at the sender and at the executor.
TEST(SyncChannel, LoadingLockDropsAllButText)
{
    PlayFixture f;
    QStringList executed; // the observer sees what the executor carried out, once each
    f.play->OnRecordExecuted = [&](const TSyncData& d) { executed << QString::number(d.Data0) + ':' + d.Data1; };
    f.play->EnterLoadingSection(true, true);
    f.play->Sync(scText, "T", "NAME");
    f.play->Sync(scBackLogAdd, "dropped");
    f.play->Sync(scTitle, "dropped");
    TSyncData title;
    title.Data0 = scTitle;
    title.Data1 = "also dropped";
    EXPECT_TRUE(f.play->MasterSync(title, {}));
    PumpUntil([] { return false; }, 20);
    EXPECT_EQ(f.view.Speaker, "T");
    EXPECT_TRUE(f.view.BackLog.isEmpty());
    EXPECT_TRUE(f.view.Title.isEmpty());
    f.play->LeaveLoadingSection(true);
    f.play->Sync(scBackLogAdd, "kept");
    EXPECT_EQ(f.view.BackLog, QStringList{"kept"});
    EXPECT_EQ(executed, (QStringList{"0:T", "21:kept"}));
}

TEST(SyncChannel, SaveListTravelsAsTypedCopy)
{
    PlayFixture f;
    const QString file = QString::fromStdString(vesk::test::freshTempDir("savelist").string()) + "/traces.dat";
    QStringList lines{"!VeskXTraceData", "AL_1"};
    f.play->SyncSaveList(file, "TraceStore", lines);
    lines << "changed later";
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_EQ(text, "!VeskXTraceData\nAL_1\n");
}
