#include "rar5_format.h"

#include <zlib.h>

#include <limits>

namespace vesk::unrar {

std::optional<uint64_t> TByteCursor::vint()
{
    uint64_t v = 0;
    for (unsigned i = 0; i < 10; ++i) {
        if (FPos >= FSize)
            return std::nullopt;
        const uint8_t b = FData[FPos++];
        if (i == 9 && (b & 0x7E) != 0)
            return std::nullopt; // more than 64 bits
        v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0)
            return v;
    }
    return std::nullopt;
}

std::optional<uint8_t> TByteCursor::u8()
{
    if (FPos >= FSize)
        return std::nullopt;
    return FData[FPos++];
}

std::optional<uint32_t> TByteCursor::u32()
{
    const uint8_t* p = bytes(4);
    if (!p)
        return std::nullopt;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

std::optional<uint64_t> TByteCursor::u64()
{
    const auto lo = u32();
    if (!lo)
        return std::nullopt;
    const auto hi = u32();
    if (!hi)
        return std::nullopt;
    return *lo | (static_cast<uint64_t>(*hi) << 32);
}

const uint8_t* TByteCursor::bytes(size_t n)
{
    if (n > FSize - FPos)
        return nullptr;
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
}

void putVint(std::string& out, uint64_t v)
{
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
}

void putVintFixed(std::string& out, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (i + 1 < n)
            b |= 0x80;
        out.push_back(static_cast<char>(b));
    }
}

size_t vintSize(uint64_t v)
{
    size_t n = 1;
    while (v >>= 7)
        ++n;
    return n;
}

void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putU64(std::string& out, uint64_t v)
{
    putU32(out, static_cast<uint32_t>(v));
    putU32(out, static_cast<uint32_t>(v >> 32));
}

uint32_t crc32Update(uint32_t crc, const void* data, size_t size)
{
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt n = size > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : static_cast<uInt>(size);
        crc = static_cast<uint32_t>(::crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

} // namespace vesk::unrar
