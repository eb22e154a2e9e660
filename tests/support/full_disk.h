#pragma once
// A save folder whose disk is full, for the tests of what the player writes.
//
// Two ways to fill it, and the tests run both where they can:
//  - Tmpfs: a small tmpfs is mounted on the folder (the tests run as root) and,
//    once the test has put its old files there, filled to the last page. Where
//    mounting is not allowed, Mounted() is false and Why() says why.
//  - FileSizeLimit: the process's file-size limit drops to 0 (SIGXFSZ ignored),
//    so every write of a byte fails as on a full disk; programs started meanwhile
//    inherit it. Works anywhere.
// The folder can also be made read-only (a read-only remount of the tmpfs).
#include <QByteArray>
#include <QString>

#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vesk::test {

class FullDisk {
public:
    enum class Kind { Tmpfs, FileSizeLimit };

    FullDisk(const std::filesystem::path& folder, Kind kind) : FFolder(folder), FKind(kind)
    {
        std::filesystem::create_directories(folder);
        if (kind == Kind::Tmpfs) {
            if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755") == 0)
                FMounted = true;
            else
                FWhy = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
    }
    ~FullDisk()
    {
        Release();
        if (FMounted)
            ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // False only for a tmpfs that could not be mounted.
    bool Usable() const { return FKind == Kind::FileSizeLimit || FMounted; }
    const std::string& Why() const { return FWhy; }
    QString Folder() const { return QString::fromStdString(FFolder.string()); }
    const char* Name() const { return FKind == Kind::Tmpfs ? "full tmpfs" : "file-size limit"; }

    // From now on no byte more fits.
    void Fill()
    {
        if (FKind == Kind::FileSizeLimit) {
            ::getrlimit(RLIMIT_FSIZE, &FOldLimit);
            FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit none = FOldLimit;
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &none);
            FLimited = true;
            return;
        }
        const int fd = ::open((FFolder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return;
        std::vector<char> block(4096, 'x');
        // Down to single bytes, so that no page keeps room.
        for (std::size_t size = block.size(); size > 0; size /= 2)
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        ::close(fd);
    }
    // Only for a mounted tmpfs: nothing can be created or changed any more.
    bool MakeReadOnly()
    {
        return FMounted &&
               ::mount("tmpfs", FFolder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    // Room again (the limit back; the filler gone).
    void Release()
    {
        if (FLimited) {
            ::setrlimit(RLIMIT_FSIZE, &FOldLimit);
            std::signal(SIGXFSZ, FOldHandler);
            FLimited = false;
        }
        std::error_code ec;
        std::filesystem::remove(FFolder / "filler", ec);
    }

private:
    std::filesystem::path FFolder;
    Kind FKind;
    bool FMounted = false;
    bool FLimited = false;
    std::string FWhy;
    rlimit FOldLimit{};
    void (*FOldHandler)(int) = SIG_DFL;
};

// The whole content of a file, or a marker when it is missing.
inline QByteArray FileBytes(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in)
        return QByteArray("<missing>");
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

} // namespace vesk::test
