#include "services/sysutils/graphics_check.h"

#include "platform/graphics_probe.h"
#include "services/common/process_flags.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace vesk {

namespace {

struct TBackgroundCheck {
    std::mutex Lock;
    std::condition_variable Done;
    bool Running = false;
    bool PendingOnMain = false; // main-thread form: waiting for its turn
    std::thread Worker;
    ~TBackgroundCheck()
    {
        if (Worker.joinable())
            Worker.join();
    }
};

TBackgroundCheck& Background()
{
    static TBackgroundCheck b;
    return b;
}

// Runs `done` on the main thread when the context still exists there. The
// application object outlives every check (main waits for it before it ends).
void Report(const QPointer<QObject>& context, const std::function<void()>& done)
{
    auto* app = QCoreApplication::instance();
    if (!done || !app)
        return;
    QMetaObject::invokeMethod(
        app,
        [context, done] {
            if (context)
                done();
        },
        Qt::QueuedConnection);
}

} // namespace

std::uint8_t CompatibleCheck()
{
    const auto probe = platform::CompatibleCheck();
    SetGraphicsAdapterName(probe.AdapterName);
    DetectedGraphicsMode = probe.Mode;
    GraphicsMode = probe.Mode;
    return probe.Mode;
}

void StartCompatibleCheck(QObject* context, std::function<void()> done)
{
    WaitCompatibleCheck(); // one at a time
    TBackgroundCheck& b = Background();
    if (b.Worker.joinable())
        b.Worker.join();
    QPointer<QObject> guard(context);
    // Asking whether contexts may be made off the GUI thread loads the GL
    // driver into this process: a probe asked of another process needs no answer.
    if (platform::AdapterProbeProgram().isEmpty() && !QOpenGLContext::supportsThreadedOpenGL()) {
        // The probe's context must be made on the GUI thread here.
        b.PendingOnMain = true;
        QTimer::singleShot(0, context, [done = std::move(done)] {
            WaitCompatibleCheck(); // runs it, unless a waiter already did
            if (done)
                done();
        });
        return;
    }
    {
        std::lock_guard lock(b.Lock);
        b.Running = true;
    }
    b.Worker = std::thread([guard, done = std::move(done)] {
        CompatibleCheck();
        TBackgroundCheck& bg = Background();
        {
            std::lock_guard lock(bg.Lock);
            bg.Running = false;
            // Posted before any waiter is released: the application object,
            // which main keeps until its wait returns, is still there.
            Report(guard, done);
        }
        bg.Done.notify_all();
    });
}

void WaitCompatibleCheck()
{
    TBackgroundCheck& b = Background();
    if (std::exchange(b.PendingOnMain, false))
        CompatibleCheck();
    {
        std::unique_lock lock(b.Lock);
        b.Done.wait(lock, [&b] { return !b.Running; });
    }
    if (b.Worker.joinable())
        b.Worker.join();
}

} // namespace vesk
