/*
 * Reads and writes the integer encodings of RAR 5.0 headers and computes the CRC-32 of data. The
 * cursor methods walk a borrowed buffer and report a short or malformed field as an empty result,
 * while the put functions append the matching encodings to a string. The CRC has one entry point
 * that picks among three routes by size and processor: folding for long runs, eight-byte table
 * steps, then single bytes. The routes share one running register, so each continues where the
 * previous one stopped.
 */
#include "rar5_format.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk::unrar {

// Seven bits per byte, lowest group first, with the top bit meaning that more follow: AC 02 gives
// 0x2C + (2 << 7) = 300. After a failure the cursor stays past the bytes already read.
std::optional<uint64_t> TByteCursor::vint()
{
    uint64_t v = 0;
    for (unsigned i = 0; i < 10; ++i) {
        if (FPos >= FSize)
            return std::nullopt;
        const uint8_t b = FData[FPos++];
        // Nine bytes supply 63 bits, so only the lowest bit of the tenth still fits. A tenth byte
        // that asks for another one passes this test but ends the loop without a value.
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

// If only the low half is present, the cursor has still moved four bytes.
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
    // Comparing with what remains avoids the overflow that FPos + n could hit for a huge n; it
    // relies on FPos never exceeding FSize. A refused read leaves the position alone, and the
    // returned pointer refers to the caller's buffer.
    if (n > FSize - FPos)
        return nullptr;
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
}

void putVint(std::string& out, uint64_t v)
{
    // The body runs before the test so that zero still yields one byte.
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
}

// Pads with continuation bytes to exactly n: 5 in three bytes is 85 80 00, which vint reads back
// as 5. n must be at least vintSize(v), or the high bits are lost.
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

// Matches the length putVint writes: 1 for 0 to 127, 2 from 128 on.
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

namespace {

// CRC-32 eight bytes a step ("slicing by 8"): every member's data goes through
// it, and the byte-wise forms cost the reader a tenth of its time. Also the
// tail after the folding below.
struct TCrcTables {
    uint32_t T[8][256];
    TCrcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            T[0][i] = c;
        }
        // T[t][i] is the effect of byte i once t more zero bytes have followed it. Each table
        // builds on the one before and on a complete T[0], so the first loop must finish
        // beforehand.
        for (uint32_t i = 0; i < 256; ++i)
            for (int t = 1; t < 8; ++t)
                T[t][i] = (T[t - 1][i] >> 8) ^ T[0][T[t - 1][i] & 0xFF];
    }
};

const TCrcTables& crcTables()
{
    // Built on the first call; C++ makes that initialisation safe between threads.
    static const TCrcTables tables;
    return tables;
}

#if defined(__x86_64__)
// With carry-less multiplication the CRC folds 64 bytes a step, several times
// faster again. `crc` is the register as it runs (not inverted); len is at
// least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1")))
uint32_t crcFold(uint32_t crc, const uint8_t* buf, size_t len) // len >= 64, multiple of 16
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0x0000000000, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // The running register goes into the first four data bytes, just as the table loop does with
    // lo, so folding can continue an earlier CRC.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    buf += 64;
    len -= 64;
    while (len >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        // The low halves had to be multiplied into x5 to x8 first, because these lines overwrite
        // x1 to x4.
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }
    // Four lanes to one.
    __m128i x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);
    // Zero to three blocks are left here. For a len of 112, the first load takes 64 and this loop
    // the other 48.
    while (len >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        len -= 16;
    }
    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    // Keeps the low 32 bits of each 64-bit half.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, k5k0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // Barrett reduction to 32 bits.
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool haveFold()
{
    // Both features must be present before crcFold is called, since its instructions would fault
    // on a processor without them.
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

} // namespace

// Start with 0 and pass the previous result to continue. The inversion on return is undone on the
// next entry, so data may be split anywhere, and a size of 0 returns crc unchanged.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size)
{
    const auto& t = crcTables().T;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#if defined(__x86_64__)
    if (size >= 64 && haveFold()) {
        // Rounds down to whole 16-byte blocks, as crcFold requires: of 100 bytes it takes 96, and
        // the last 4 go to the byte loop.
        const size_t n = size & ~size_t{15};
        c = crcFold(c, p, n);
        p += n;
        size -= n;
    }
#endif
    for (; size >= 8; size -= 8, p += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        // The table lookups expect the first byte of data in the low bits of lo.
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        // Only the first four bytes meet the old register. The first byte uses T[7] because seven
        // more follow it in this step, the last one T[0].
        lo ^= c;
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    // At most seven bytes remain for this loop.
    for (; size > 0; --size, ++p)
        c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

} // namespace vesk::unrar
