/*
 * Answers three questions about a file on disk from its path: when it was last written, how many
 * bytes it has, and whether it is an executable other than a 64-bit Windows one. Each call looks
 * at the disk afresh and keeps no state. Failure is folded into the ordinary results 0 and false,
 * so an empty file and a missing one give the same size.
 */
#include "services/rar/rar_dll.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace vesk::services {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool readAt(std::FILE* f, long offset, void* buf, std::size_t n)
{
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

std::uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift, since p[3] << 24 as a plain int could overflow.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

TDateTime GetFileModifyDate(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    std::tm local {};
    const std::time_t t = st.st_mtime;
    if (!::localtime_r(&t, &local))
        return 0;
    vesk::platform::TDateTimeParts parts;
    parts.year = local.tm_year + 1900;
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    // A leap second can be reported as 60, which is stored as 59.
    parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    parts.msec = int(st.st_mtim.tv_nsec / 1000000);
    TDateTime result = 0;
    vesk::platform::TryEncodeDateTime(parts, result);
    return result;
}

std::int64_t GetFileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_size;
}

bool isSFX(const std::string& path)
{
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return false;
    std::array<unsigned char, 64> mz {};
    // A file shorter than 64 bytes fails the read, so it does not count even if it begins with MZ.
    if (!readAt(f.get(), 0, mz.data(), mz.size()) || mz[0] != 'M' || mz[1] != 'Z')
        return false;
    // The new-header offset decides between a plain DOS program and the later kinds.
    const std::uint32_t newHeader = le32(mz.data() + 0x3C);
    std::array<unsigned char, 6> sig {};
    // Below 0x40 the offset would point back into the header just read; the upper bound keeps the
    // cast in range where long has 32 bits.
    if (newHeader < 0x40 || newHeader > 0x10000000 || !readAt(f.get(), long(newHeader), sig.data(), sig.size()))
        return true; // DOS
    if (sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 && sig[3] == 0) {
        const unsigned machine = unsigned(sig[4]) | unsigned(sig[5]) << 8;
        // x64, ARM64 and Itanium images are the 64-bit kind, which is not counted.
        return machine != 0x8664 && machine != 0xAA64 && machine != 0x0200;
    }
    // NE (16-bit Windows, OS/2 16-bit), LE/LX and anything else behind an MZ stub.
    return true;
}

} // namespace vesk::services
