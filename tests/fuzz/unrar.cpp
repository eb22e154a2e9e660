// Drives the unrar-API archive reader (open, read header, process) over arbitrary bytes.
// links: vesk_services_unrar
#include "services/unrar/rar_archive.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

int fuzzCallback(unsigned msg, LPARAM, LPARAM p1, LPARAM p2)
{
    if (msg == UCM_NEEDPASSWORD && p2 > 8) {
        std::memcpy(reinterpret_cast<char*>(p1), "password", 9);
        return 0;
    }
    return 0;
}

// The reader works on a file; a memory file keeps the runs off the disk.
int memoryFile()
{
    static const int fd = ::memfd_create("fuzz_unrar", MFD_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memoryFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned mode : {RAR_OM_EXTRACT, RAR_OM_LIST}) {
        vesk::unrar::TRarArchive archive;
        RAROpenArchiveDataEx od;
        std::memset(&od, 0, sizeof od);
        char comment[64];
        od.CmtBuf = comment;
        od.CmtBufSize = sizeof comment;
        od.OpenMode = mode;
        od.Callback = fuzzCallback;
        if (archive.open(path, od) != ERAR_SUCCESS)
            return 0;
        static RARHeaderDataEx hd;
        for (int i = 0; i < 256 && archive.readHeader(hd) == ERAR_SUCCESS; ++i)
            archive.processFile(i % 3 == 2 ? RAR_SKIP : RAR_TEST, nullptr, nullptr);
    }
    return 0;
}
