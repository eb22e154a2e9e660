#include "safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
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

namespace {

// Writes `data` completely into a new temporary file beside `path`.
bool WriteTemporary(const QString& path, const QByteArray& data, TTemporary& tmp, QString* error, bool sync)
{
    // A link is replaced itself, never written through: a save folder received
    // from elsewhere must not make the game write over a file outside it.
    const QFileInfo info(path);
    const bool link = info.isSymLink();
    if (!link && info.isDir()) {
        setError(error, QStringLiteral("Cannot write \"%1\": it is a folder").arg(path));
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        // "NAME.XXXXXX": the form RemoveStaleTemporaries clears after a crash.
        tmp.file.setFileName(path + u'.' + RandomSuffix());
        if (tmp.file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        if (attempt >= 20 || !QFileInfo::exists(tmp.file.fileName())) {
            setError(error, QStringLiteral("Cannot create \"%1\": %2").arg(path, tmp.file.errorString()));
            tmp.file.setFileName(QString());
            return false;
        }
    }
    if (!link && info.exists())
        tmp.file.setPermissions(info.permissions());
    const auto fail = [&](const QString& why) {
        setError(error, QStringLiteral("Cannot write \"%1\": %2").arg(path, why));
        return false;
    };
    // Unbuffered: each write reaches the file system now and says whether it did.
    for (qsizetype done = 0; done < data.size();) {
        const qint64 n = tmp.file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            return fail(tmp.file.errorString());
        done += static_cast<qsizetype>(n);
    }
    if (!tmp.file.flush())
        return fail(tmp.file.errorString());
    if (QString why; sync && !SyncFile(tmp.file.handle(), why))
        return fail(why);
    tmp.file.close();
    if (tmp.file.error() != QFileDevice::NoError)
        return fail(tmp.file.errorString());
    return true;
}

} // namespace

bool AtomicWriteFile(const QString& path, const QByteArray& data, QString* error, bool sync)
{
    return AtomicWriteFiles({{path, data}}, error, sync);
}

bool AtomicWriteFiles(const std::vector<std::pair<QString, QByteArray>>& files, QString* error, bool sync)
{
    // Written by hand rather than through QSaveFile: Qt 6.4's commit() can report
    // success after its buffered data failed to reach a full disk, and renames the
    // empty file over the good one. Here every write, the sync and the close are
    // checked before the rename.
    std::vector<std::unique_ptr<TTemporary>> temporaries;
    for (const auto& [path, data] : files) {
        temporaries.push_back(std::make_unique<TTemporary>());
        if (!WriteTemporary(path, data, *temporaries.back(), error, sync))
            return false;
    }
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    for (const auto& file : files)
        if (hook)
            hook(file.first); // may throw; the temporary files are removed on the way out
    // Every new file is whole on the disk before the first one replaces its old file.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString& path = files[i].first;
        std::error_code ec;
        std::filesystem::rename(NativePath(temporaries[i]->file.fileName()), NativePath(path), ec);
        if (ec) {
            setError(error, QStringLiteral("Cannot replace \"%1\": %2").arg(path, QString::fromStdString(ec.message())));
            return false;
        }
        temporaries[i]->keep = true;
        if (sync)
            SyncFolder(QFileInfo(path).absolutePath());
    }
    return true;
}

void LetFileSizeLimitFailWrites()
{
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

QString KeepAside(const QString& path, QString* error)
{
    // A link is moved itself; the file it names stays where it is, untouched.
    const QFileInfo info(path);
    if (!info.isSymLink() && !info.isFile()) {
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
    std::error_code ec;
    std::filesystem::rename(NativePath(path), NativePath(target), ec);
    if (ec) {
        setError(error, QStringLiteral("Cannot rename \"%1\": %2").arg(path, QString::fromStdString(ec.message())));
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
