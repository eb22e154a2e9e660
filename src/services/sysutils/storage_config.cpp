#include "services/sysutils/storage_config.h"

#include "services/sysutils/xutils.h"

#include <QCoreApplication>

#include <openssl/crypto.h>

#include <array>
#include <mutex>
#include <dlfcn.h>
#include <system_error>

namespace vesk {

namespace {

#if defined(__APPLE__)
constexpr const char* kConfigLibrary = "libVeskConfig.dylib";
#else
constexpr const char* kConfigLibrary = "libVeskConfig.so";
#endif

constexpr std::int32_t kMaxPasswordChars = 1024;

std::mutex passwordMutex;
QString archivePassword;

std::filesystem::path ProgramFolder()
{
    if (QCoreApplication::instance())
        return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// Closes the library in every case.
struct LibraryHandle {
    void* handle = nullptr;
    ~LibraryHandle()
    {
        if (handle)
            dlclose(handle);
    }
};

} // namespace

std::filesystem::path ConfigLibraryPath()
{
    const auto folder = ProgramFolder();
    return folder.empty() ? std::filesystem::path() : folder / kConfigLibrary;
}

QString VeskStorageConfig(const QString& passphrase)
{
    return VeskStorageConfig(passphrase, ConfigLibraryPath());
}

QString VeskStorageConfig(const QString& passphrase, const std::filesystem::path& libraryPath)
{
    if (libraryPath.is_absolute()) {
        // An absolute path never goes through the library search path; a library
        // already loaded from there is simply referenced again.
        LibraryHandle lib{dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL)};
        if (lib.handle) {
            if (auto proc = reinterpret_cast<VeskStorageConfigProc>(dlsym(lib.handle, "VeskStorageConfig"))) {
                std::array<char16_t, kMaxPasswordChars + 1> buffer{};
                proc(reinterpret_cast<const char16_t*>(passphrase.utf16()), buffer.data(), kMaxPasswordChars);
                buffer[kMaxPasswordChars] = u'\0'; // an export that fills the buffer still ends here
                QString password = QString::fromUtf16(buffer.data());
                OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(char16_t));
                return password;
            }
        }
    }
    QByteArray bytes = passphrase.toUtf8();
    const std::string digest = MD5AnsiString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    return QString::fromStdString(digest);
}

QString ArchivePassword()
{
    std::lock_guard lock(passwordMutex);
    return archivePassword;
}

void SetArchivePassword(const QString& password)
{
    std::lock_guard lock(passwordMutex);
    archivePassword = password;
}

} // namespace vesk
