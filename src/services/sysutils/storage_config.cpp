/*
 * Finds the folder of the running program, derives the archive password through the library there,
 * and holds one password for other threads to fetch. The derivation converts between QString and
 * UTF-8 and wipes its own temporary byte copies. The held password is separate: deriving one does
 * not store it.
 */
#include "services/sysutils/storage_config.h"

#include <QCoreApplication>

#include <openssl/crypto.h>

#include <mutex>
#include <system_error>

namespace vesk {

namespace {

std::mutex passwordMutex;
QString archivePassword;

std::filesystem::path ProgramFolder()
{
    // applicationDirPath needs an application object; without one the process's own link is read.
    // If that fails, the empty folder gives an empty library path, which selects the MD5 form.
    if (QCoreApplication::instance())
        return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

} // namespace

std::filesystem::path ConfigLibraryPath()
{
    return ConfigLibraryIn(ProgramFolder());
}

QString VeskStorageConfig(const QString& passphrase)
{
    return VeskStorageConfig(passphrase, ConfigLibraryPath());
}

QString VeskStorageConfig(const QString& passphrase, const std::filesystem::path& libraryPath)
{
    QByteArray bytes = passphrase.toUtf8();
    std::string password =
        DeriveStoragePassword(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), libraryPath);
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    const QString result = QString::fromStdString(password);
    // Wiped only after the QString copy is made; OPENSSL_cleanse is used because a plain memset
    // before destruction may be optimised away.
    OPENSSL_cleanse(password.data(), password.size());
    return result;
}

QString ArchivePassword()
{
    // The lock covers the copy into the return value, so a concurrent SetArchivePassword cannot
    // change the string midway.
    std::lock_guard lock(passwordMutex);
    return archivePassword;
}

void SetArchivePassword(const QString& password)
{
    std::lock_guard lock(passwordMutex);
    archivePassword = password;
}

} // namespace vesk
