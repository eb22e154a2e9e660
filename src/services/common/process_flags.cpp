/*
 * Guards the adapter name with a mutex and gives waiting loops two event pumps, both of which
 * return at once off the main thread; the broad pump hands over to the narrow one for a major
 * version from 1 to 5.
 */
#include "process_flags.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <mutex>

namespace vesk {

namespace {
std::mutex g_nameMutex;
QString g_adapterName;

bool onMainThread()
{
    // Without an application object there is no thread to compare with, so the answer is false.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

QString GraphicsAdapterName()
{
    // The returned copy is made before the lock is released.
    std::lock_guard lock(g_nameMutex);
    return g_adapterName;
}

void SetGraphicsAdapterName(const QString& name)
{
    std::lock_guard lock(g_nameMutex);
    g_adapterName = name;
}

const TOSVersionInfo& WindowsVersionInfo()
{
    static const TOSVersionInfo info{};
    return info;
}

void SafeProcessMessages()
{
    if (!onMainThread())
        return;
    const TOSVersionInfo& v = WindowsVersionInfo();
    if (v.dwMajorVersion != 0 && v.dwMajorVersion < 6) {
        LegacyProcessMessages();
        return;
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void LegacyProcessMessages()
{
    if (!onMainThread())
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
}

} // namespace vesk
