#include "crc32.h"

#include <zlib.h>

#include <array>
#include <bit>

namespace vesk {

uint32_t MemoryCRC32(const void* data, std::ptrdiff_t count, uint32_t seed)
{
    if (count <= 0 || data == nullptr)
        return seed;
    // zlib's crc32 is the same register arithmetic (not seed ... not c).
    return static_cast<uint32_t>(
        ::crc32_z(seed, static_cast<const Bytef*>(data), static_cast<z_size_t>(count)));
}

uint32_t StringCRC32(std::string_view s, uint32_t seed)
{
    return MemoryCRC32(s.data(), static_cast<std::ptrdiff_t>(s.size()), seed);
}

uint32_t StringCRC32(QStringView s, uint32_t seed)
{
    // The value is over little-endian bytes on any host; on a little-endian
    // one those are the string's own.
    if constexpr (std::endian::native == std::endian::little)
        return MemoryCRC32(s.utf16(), s.size() * 2, seed);
    std::array<unsigned char, 4096> buf;
    uint32_t crc = seed;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        size_t len = 0;
        for (; i < n && len < buf.size(); ++i) {
            const char16_t u = s[i].unicode();
            buf[len++] = static_cast<unsigned char>(u & 0xFF);
            buf[len++] = static_cast<unsigned char>(u >> 8);
        }
        crc = MemoryCRC32(buf.data(), static_cast<std::ptrdiff_t>(len), crc);
    }
    return crc;
}

} // namespace vesk
