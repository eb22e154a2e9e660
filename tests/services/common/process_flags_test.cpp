#include "services/common/process_flags.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <memory>
#include <thread>

namespace {

class Counter : public QObject {
public:
    int seen = 0;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++seen;
            return true;
        }
        return QObject::event(e);
    }
};

TEST(ProcessMessages, DeliversQueuedEventsOnTheMainThreadOnly)
{
    // The pumps need an application object; make one when the test main has none.
    // It lives for this test only: one outliving main would be torn down after Qt's own statics.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    Counter counter;
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));

    std::thread worker([] { vesk::SafeProcessMessages(); });
    worker.join();
    EXPECT_EQ(counter.seen, 0);

    vesk::LegacyProcessMessages(); // repaints only
    EXPECT_EQ(counter.seen, 0);

    vesk::SafeProcessMessages();
    EXPECT_EQ(counter.seen, 1);
}

TEST(ProcessFlags, StartClearAndAreShared)
{
    EXPECT_FALSE(vesk::ClosingFlag.load());
    EXPECT_EQ(vesk::WindowsVersionInfo().dwOSVersionInfoSize, 276u);
    std::thread([] {
        vesk::ClosingFlag = true;
        vesk::SetGraphicsAdapterName("Adapter");
    }).join();
    EXPECT_TRUE(vesk::ClosingFlag.load());
    EXPECT_EQ(vesk::GraphicsAdapterName(), "Adapter");
    vesk::ClosingFlag = false;
}

} // namespace
