#pragma once
// The one CRC-32 of the engine: the standard reflected CRC-32 (polynomial
// 0xEDB88320, register preset to all ones, inverted at the end). Every routine
// takes a seed that is inverted on entry; callers pass 0 and get the standard value.
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

inline constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
inline constexpr uint32_t kCrcInitial = 0;

// CRC-32 of `count` bytes at `data`; a count of 0 or less returns the seed unchanged.
uint32_t MemoryCRC32(const void* data, std::ptrdiff_t count, uint32_t seed);
// Over the bytes of an 8-bit string.
uint32_t StringCRC32(std::string_view s, uint32_t seed);
// Over the UTF-16LE bytes of a wide string (two bytes per code unit, low byte first).
uint32_t StringCRC32(QStringView s, uint32_t seed);

} // namespace vesk
