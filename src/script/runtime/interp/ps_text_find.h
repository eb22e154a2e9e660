#pragma once
// Where a text first occurs in another, for Pos on long texts: the places where both the
// first and the last character of the sought text match are found 16 bytes at a time,
// and only those are compared whole (a scan one character at a time costs ~10
// instructions a character on a text of a megabyte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::ps {

// The index of the first occurrence of sub in s (npos: none; an empty sub is at 0).
template <class C> std::size_t PSTextFind(std::basic_string_view<C> s, std::basic_string_view<C> sub)
{
    static_assert(sizeof(C) == 1 || sizeof(C) == 2);
    constexpr std::size_t npos = std::basic_string_view<C>::npos;
    const std::size_t n = s.size(), m = sub.size();
    if (m == 0)
        return 0;
    if (m > n)
        return npos;
    const C* const d = s.data();
    const C first = sub[0], last = sub[m - 1];
    // Texts like the one sought (the same start and end, keys of one pattern) are told
    // apart by a character from the middle before they are compared whole.
    const std::size_t mid = m / 2;
    const C middle = sub[mid];
    const auto same = [&](std::size_t at) {
        return d[at + mid] == middle && (m <= 3 || std::memcmp(d + at + 1, sub.data() + 1, (m - 2) * sizeof(C)) == 0);
    };
    // The candidates start at 0 .. n - m.
    const std::size_t ends = n - m + 1;
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(C) == 2) {
        // Both characters below 0xFF (texts mostly are): sixteen characters at a time,
        // narrowed to bytes (saturated: any other character becomes 0 or 0xFF).
        if (first >= 1 && first < 0xFF && last >= 1 && last < 0xFF) {
            const __m128i f8 = _mm_set1_epi8(static_cast<char>(first));
            const __m128i l8 = _mm_set1_epi8(static_cast<char>(last));
            const auto at16 = [](const C* p) {
                return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
            };
            for (; i + 16 <= ends; i += 16) {
                const __m128i both =
                    _mm_and_si128(_mm_cmpeq_epi8(at16(d + i), f8), _mm_cmpeq_epi8(at16(d + i + m - 1), l8));
                for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask; mask &= mask - 1)
                    if (const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask)); same(at))
                        return at;
            }
        }
    }
    constexpr std::size_t lanes = 16 / sizeof(C);
    const __m128i f = sizeof(C) == 1 ? _mm_set1_epi8(static_cast<char>(first))
                                     : _mm_set1_epi16(static_cast<short>(first));
    const __m128i l = sizeof(C) == 1 ? _mm_set1_epi8(static_cast<char>(last))
                                     : _mm_set1_epi16(static_cast<short>(last));
    for (; i + lanes <= ends; i += lanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + m - 1));
        const __m128i both = sizeof(C) == 1 ? _mm_and_si128(_mm_cmpeq_epi8(a, f), _mm_cmpeq_epi8(b, l))
                                            : _mm_and_si128(_mm_cmpeq_epi16(a, f), _mm_cmpeq_epi16(b, l));
        // One bit per byte: a 16-bit lane sets two, the lower one is looked at.
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
        if (sizeof(C) == 2)
            mask &= 0x5555u;
        while (mask) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask)) / sizeof(C);
            if (same(at))
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < ends; ++i)
        if (d[i] == first && d[i + m - 1] == last && same(i))
            return i;
    return npos;
}

} // namespace vesk::ps
