#include "safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

namespace {

// Turns a path into the file system's own form for std::filesystem.
std::filesystem::path NativePath(const QString& path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Forces the file's data to the disk. A file system that cannot sync (EINVAL)
// has nothing to wait for; every other failure means the data may not be there.
bool SyncFile(int fd, QString& why)
{
#if defined(Q_OS_WIN)
    if (::_commit(fd) == 0)
        return true;
#else
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP)
        return true;
#endif
    why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// Makes the rename itself lasting. Best effort: the new file is already in
// place, and a folder that cannot be synced has no other way to be.
void SyncFolder(const QString& folder)
{
#if !defined(Q_OS_WIN)
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

// The temporary file of one write: removed unless it was renamed into place,
// also when a test hook throws.
struct TTemporary {
    QFile file;
    bool keep = false;
    ~TTemporary()
    {
        if (keep)
            return;
        if (file.isOpen())
            file.close();
        if (!file.fileName().isEmpty())
            QFile::remove(file.fileName());
    }
};

QString RandomSuffix()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString s;
    for (int i = 0; i < 6; ++i)
        s += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))]);
    return s;
}

} // namespace

bool AtomicWriteFile(const QString& path, const QByteArray& data, QString* error, bool sync)
{
    // Written by hand rather than through QSaveFile: Qt 6.4's commit() can report
    // success after its buffered data failed to reach a full disk, and renames the
    // empty file over the good one. Here every write, the sync and the close are
    // checked before the rename.
    QString target = path;
    if (const QFileInfo info(path); info.isSymLink())
        target = info.symLinkTarget(); // the link stays; the file it names is replaced
    if (QFileInfo(target).isDir()) {
        setError(error, QStringLiteral("Cannot write \"%1\": it is a folder").arg(path));
        return false;
    }
    TTemporary tmp;
    for (int attempt = 0;; ++attempt) {
        // "NAME.XXXXXX": the form RemoveStaleTemporaries clears after a crash.
        tmp.file.setFileName(target + u'.' + RandomSuffix());
        if (tmp.file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        if (attempt >= 20 || !QFileInfo::exists(tmp.file.fileName())) {
            setError(error, QStringLiteral("Cannot create \"%1\": %2").arg(path, tmp.file.errorString()));
            tmp.file.setFileName(QString());
            return false;
        }
    }
    if (const QFileInfo old(target); old.exists())
        tmp.file.setPermissions(old.permissions());
    const auto fail = [&](const char* step, const QString& why) {
        setError(error, QStringLiteral("Cannot %1 \"%2\": %3").arg(QLatin1String(step), path, why));
        return false;
    };
    // Unbuffered: each write reaches the file system now and says whether it did.
    for (qsizetype done = 0; done < data.size();) {
        const qint64 n = tmp.file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            return fail("write", tmp.file.errorString());
        done += static_cast<qsizetype>(n);
    }
    if (!tmp.file.flush())
        return fail("write", tmp.file.errorString());
    if (QString why; sync && !SyncFile(tmp.file.handle(), why))
        return fail("write", why);
    tmp.file.close();
    if (tmp.file.error() != QFileDevice::NoError)
        return fail("write", tmp.file.errorString());
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(path); // may throw; the temporary file is removed on the way out
    std::error_code ec;
    std::filesystem::rename(NativePath(tmp.file.fileName()), NativePath(target), ec);
    if (ec)
        return fail("replace", QString::fromStdString(ec.message()));
    tmp.keep = true;
    if (sync)
        SyncFolder(QFileInfo(target).absolutePath());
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
