#include "crc32.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VESK_CRC_CLMUL 1
#endif

namespace vesk {

namespace {

uint32_t ZlibCRC32(const unsigned char* p, size_t n, uint32_t seed)
{
    // zlib's crc32 is the same register arithmetic (not seed ... not c).
    return static_cast<uint32_t>(::crc32_z(seed, p, static_cast<z_size_t>(n)));
}

#ifdef VESK_CRC_CLMUL
// Folding by carry-less multiplication (the scenario's cache key runs over megabytes
// at every start): 64 bytes a step, then 16, and the last 16 bytes of the folded
// register with the tail go through zlib. The constants are x^k mod P (bit-reflected)
// for the distances 4 x 128 + 32 and 4 x 128 - 32 (fold by four), 128 + 32 and
// 128 - 32 (fold by one). Needs 16 bytes at least.
__attribute__((target("pclmul,sse2"))) inline __m128i load(const unsigned char* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t ClmulCRC32(const unsigned char* p, size_t n, uint32_t seed)
{
    const __m128i k4 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k1 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~seed)));
    p += 16;
    n -= 16;
    if (n >= 48) {
        __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32);
        p += 48;
        n -= 48;
        for (; n >= 64; p += 64, n -= 64) {
            x0 = fold(x0, k4, load(p));
            x1 = fold(x1, k4, load(p + 16));
            x2 = fold(x2, k4, load(p + 32));
            x3 = fold(x3, k4, load(p + 48));
        }
        x0 = fold(fold(fold(x0, k1, x1), k1, x2), k1, x3);
    }
    for (; n >= 16; p += 16, n -= 16)
        x0 = fold(x0, k1, load(p));
    // The folded register has the CRC (from a zero register) of the whole input
    // so far: finish over its bytes and the tail.
    alignas(16) unsigned char rest[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x0);
    std::memcpy(rest + 16, p, n);
    return ZlibCRC32(rest, 16 + n, 0xFFFFFFFFu);
}

bool HasClmul()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}
#endif

} // namespace

uint32_t MemoryCRC32(const void* data, std::ptrdiff_t count, uint32_t seed)
{
    if (count <= 0 || data == nullptr)
        return seed;
    const auto* p = static_cast<const unsigned char*>(data);
    const auto n = static_cast<size_t>(count);
#ifdef VESK_CRC_CLMUL
    if (n >= 64 && HasClmul())
        return ClmulCRC32(p, n, seed);
#endif
    return ZlibCRC32(p, n, seed);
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
