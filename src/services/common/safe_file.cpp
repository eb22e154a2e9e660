#include "safe_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <mutex>

namespace vesk {

namespace {
std::mutex g_hookMutex;
std::function<void(const QString&)> g_hook;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}
} // namespace

void SetAtomicWriteHookForTesting(std::function<void(const QString& path)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

bool AtomicWriteFile(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    // Never fall back to writing the target in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("Cannot create \"%1\": %2").arg(path, file.errorString()));
        return false;
    }
    if (file.write(data) != data.size()) {
        setError(error, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(path); // may throw; QSaveFile's destructor then drops the temporary file
    if (!file.commit()) {
        setError(error, QStringLiteral("Cannot replace \"%1\": %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool ReadWholeFile(const QString& path, QByteArray& data, QString* error, qint64 maxBytes)
{
    data.clear();
    QFileInfo info(path);
    if (!info.exists())
        return true;
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString()));
        return false;
    }
    const qint64 size = file.size();
    if (size > maxBytes) {
        setError(error, QStringLiteral("\"%1\" is too large (%2 bytes)").arg(path).arg(size));
        return false;
    }
    data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
        data.clear();
        return false;
    }
    return true;
}

} // namespace vesk
