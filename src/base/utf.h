#pragma once
// UTF-8 and UTF-16 coding shared by the script runtime (no Qt), the services and
// the unrar library. Header only, so each layer keeps its own dependencies.
// Bad input never fails: a bad or cut sequence becomes one U+FFFD for its
// maximal bad prefix, a lone surrogate becomes U+FFFD.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::utf {

// Decodes the character at s[i] and moves i past it (or past the bad prefix).
inline char32_t DecodeUtf8(std::string_view s, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t len;
    char32_t cp, minimum;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1Fu, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0Fu, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07u, minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            break;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    i += k;
    if (k < len || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

inline void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

inline void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Writes the UTF-16 form of s at o (room for s.size() units: never more units than
// bytes); returns the end.
inline char16_t* WriteUtf16(std::string_view s, char16_t* o)
{
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (std::uint64_t w; i + 8 <= n && (std::memcpy(&w, s.data() + i, 8), (w & 0x8080808080808080u) == 0)) {
            for (std::size_t k = 0; k < 8; ++k)
                o[k] = static_cast<unsigned char>(s[i + k]);
            o += 8;
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        char32_t cp = DecodeUtf8(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return o;
}

inline std::u16string Utf8ToUtf16(std::string_view s)
{
    // Most text is ASCII: all ASCII, it is widened at once. Else written in place (no
    // growth checks); where most of the room went unused (text of non-Latin scripts), it
    // is given back.
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    if (i == n)
        return std::u16string(s.begin(), s.end());
    std::u16string out(n, u'\0');
    char16_t* o = out.data();
    for (std::size_t k = 0; k < i; ++k)
        *o++ = static_cast<unsigned char>(s[k]);
    const auto written = static_cast<std::size_t>(WriteUtf16(s.substr(i), o) - out.data());
    out.resize(written);
    if (n - written > 32 && written < n / 2)
        out.shrink_to_fit();
    return out;
}

// Eight UTF-16 units at p, all ASCII, as their eight bytes at o.
inline bool NarrowAscii8(const char16_t* p, char* o)
{
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 4, 8);
    if (((a | b) & 0xFF80FF80FF80FF80u) != 0)
        return false;
    if constexpr (std::endian::native == std::endian::little) {
        // Each unit's low byte moved next to the one before: u0 0 u1 0 u2 0 u3 0 -> u0 u1 u2 u3.
        const auto pack = [](std::uint64_t w) {
            const std::uint64_t x = w | (w >> 8);
            return static_cast<std::uint32_t>((x & 0xFFFFu) | ((x >> 16) & 0xFFFF0000u));
        };
        const std::uint64_t w = pack(a) | (static_cast<std::uint64_t>(pack(b)) << 32);
        std::memcpy(o, &w, 8);
    } else {
        for (int k = 0; k < 8; ++k)
            o[k] = static_cast<char>(p[k]);
    }
    return true;
}

// The bytes the UTF-8 form of s takes (ASCII counted eight units a step).
inline std::size_t Utf8Size(std::u16string_view s)
{
    const std::size_t n = s.size();
    const char16_t* d = s.data();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::uint64_t a, b; i + 8 <= n && (std::memcpy(&a, d + i, 8), std::memcpy(&b, d + i + 4, 8),
                                               ((a | b) & 0xFF80FF80FF80FF80u) == 0)) {
            bytes += 8;
            i += 7;
            continue;
        }
        const char16_t c = d[i];
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] <= 0xDFFF)
            bytes += 4, ++i;
        else
            bytes += 3; // a lone surrogate becomes U+FFFD, three bytes too
    }
    return bytes;
}

// Writes the UTF-8 form of s at o (Utf8Size(s) bytes); returns the end.
inline char* WriteUtf8(std::u16string_view s, char* o)
{
    const std::size_t n = s.size();
    const char16_t* d = s.data();
    for (std::size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
        // Sixteen ASCII units at a time (one test, one narrowing), where sixteen are left.
        if (i + 16 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 8));
            const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
                o += 16;
                i += 15;
                continue;
            }
        } else
#endif
        if (i + 8 <= n && NarrowAscii8(d + i, o)) {
            o += 8;
            i += 7;
            continue;
        }
        char32_t cp = d[i];
        if (cp < 0x80) {
            *o++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (d[i + 1] - 0xDC00u);
            ++i;
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0xFFFD;
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return o;
}

// Texts up to this many bytes at most are written in one pass into a buffer of that size.
inline constexpr std::size_t kShortUtf8 = 256;

// Appends the UTF-8 form of s to out: in one pass where out's buffer has room for the
// most it can take (three bytes a unit) or a short text's buffer is made so, else
// measured first (no growth on the way).
inline void AppendUtf8(std::string& out, std::u16string_view s)
{
    const std::size_t at = out.size();
    if (out.capacity() - at >= 3 * s.size() || at + 3 * s.size() <= kShortUtf8) {
        out.reserve(at + 3 * s.size());
        out.resize(at + 3 * s.size());
        out.resize(static_cast<std::size_t>(WriteUtf8(s, out.data() + at) - out.data()));
    } else {
        out.resize(at + Utf8Size(s));
        WriteUtf8(s, out.data() + at);
    }
}

inline std::string Utf16ToUtf8(std::u16string_view s)
{
    // The exact size first, then every byte in place.
    std::string out(Utf8Size(s), '\0');
    WriteUtf8(s, out.data());
    return out;
}

} // namespace vesk::utf
