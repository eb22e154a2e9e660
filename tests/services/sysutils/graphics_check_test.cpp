#include "services/sysutils/graphics_check.h"

#include "platform/graphics_probe.h"
#include "services/common/process_flags.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

void ClearFlags()
{
    vesk::GraphicsMode = 0;
    vesk::DetectedGraphicsMode = 0;
    vesk::SetGraphicsAdapterName(QStringLiteral("(unset)"));
}

// Pumps events until `done` or 10 s.
template <class F>
bool PumpUntil(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(SysUtilsGraphicsCheck, StoresTheProbeInTheFlags)
{
    ClearFlags();
    vesk::DXWeakFlag = false;
    const auto expected = vesk::platform::CompatibleCheck();
    const std::uint8_t mode = vesk::CompatibleCheck();
    EXPECT_EQ(mode, expected.Mode);
    EXPECT_EQ(vesk::GraphicsMode.load(), mode);
    EXPECT_EQ(vesk::DetectedGraphicsMode.load(), mode);
    EXPECT_EQ(vesk::GraphicsAdapterName(), expected.AdapterName);
    EXPECT_FALSE(vesk::DXWeakFlag.load()); // only the command-line switch sets it here
}

// The check started beside the window: its result is in the flags when the
// wait returns (whichever thread ran it), and the report comes on the main
// thread afterwards, or never when its context is gone.
TEST(SysUtilsGraphicsCheck, BesideTheCallerItReportsOnTheMainThreadAndCanBeAwaited)
{
    const auto expected = vesk::platform::CompatibleCheck();
    vesk::WaitCompatibleCheck(); // nothing runs: returns at once

    ClearFlags();
    QObject context;
    int reports = 0;
    QThread* reportThread = nullptr;
    vesk::StartCompatibleCheck(&context, [&] {
        ++reports;
        reportThread = QThread::currentThread();
    });
    vesk::WaitCompatibleCheck();
    EXPECT_EQ(vesk::GraphicsAdapterName(), expected.AdapterName);
    EXPECT_EQ(vesk::DetectedGraphicsMode.load(), expected.Mode);
    ASSERT_TRUE(PumpUntil([&] { return reports > 0; }));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reportThread, QCoreApplication::instance()->thread());

    // A context destroyed before the report arrives hears nothing.
    ClearFlags();
    bool heard = false;
    auto gone = std::make_unique<QObject>();
    vesk::StartCompatibleCheck(gone.get(), [&heard] { heard = true; });
    vesk::WaitCompatibleCheck();
    gone.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(heard);
    EXPECT_EQ(vesk::GraphicsAdapterName(), expected.AdapterName);
}
