#include "safe_file.h"

#include <QDir>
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

QString KeepAside(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink()) {
        setError(error, QStringLiteral("\"%1\" is not a plain file").arg(path));
        return {};
    }
    QString target = path + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        if (n > 999) {
            setError(error, QStringLiteral("No free name beside \"%1\"").arg(path));
            return {};
        }
        target = path + QStringLiteral(".unreadable") + QString::number(n);
    }
    if (!QFile::rename(path, target)) {
        setError(error, QStringLiteral("Cannot rename \"%1\"").arg(path));
        return {};
    }
    return target;
}

QStringList RemoveStaleTemporaries(const QString& folder, const QStringList& names)
{
    QStringList removed;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return removed;
    const auto isSuffix = [](QStringView s) {
        if (s.size() != 6)
            return false;
        for (QChar c : s)
            if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
                return false;
        return true;
    };
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString file = info.fileName();
        if (info.isSymLink() || file.size() < 8 || file[file.size() - 7] != u'.')
            continue;
        const QString base = file.left(file.size() - 7);
        if (names.contains(base) && isSuffix(QStringView(file).right(6)) && QFile::remove(info.filePath()))
            removed << file;
    }
    return removed;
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
