// The RAR 2.9-4.x archive format: block types and flags, the name encodings and
// the AES-128 key derivation over SHA-1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::unrar {

// Block types.
inline constexpr uint8_t R4_MARK = 0x72;
inline constexpr uint8_t R4_MAIN = 0x73;
inline constexpr uint8_t R4_FILE = 0x74;
inline constexpr uint8_t R4_OLDCMT = 0x75;
inline constexpr uint8_t R4_OLDLAST = 0x79;
inline constexpr uint8_t R4_NEWSUB = 0x7A;
inline constexpr uint8_t R4_ENDARC = 0x7B;

// Flags common to all blocks.
inline constexpr uint16_t R4_LONG_BLOCK = 0x8000;

// Main header flags.
inline constexpr uint16_t R4M_VOLUME = 0x0001;
inline constexpr uint16_t R4M_COMMENT = 0x0002;
inline constexpr uint16_t R4M_LOCK = 0x0004;
inline constexpr uint16_t R4M_SOLID = 0x0008;
inline constexpr uint16_t R4M_NEWNUMBERING = 0x0010;
inline constexpr uint16_t R4M_AV = 0x0020;
inline constexpr uint16_t R4M_PROTECT = 0x0040;
inline constexpr uint16_t R4M_PASSWORD = 0x0080;
inline constexpr uint16_t R4M_FIRSTVOLUME = 0x0100;
inline constexpr uint16_t R4M_ENCRYPTVER = 0x0200;

// File header flags.
inline constexpr uint16_t R4F_SPLIT_BEFORE = 0x0001;
inline constexpr uint16_t R4F_SPLIT_AFTER = 0x0002;
inline constexpr uint16_t R4F_PASSWORD = 0x0004;
inline constexpr uint16_t R4F_COMMENT = 0x0008;
inline constexpr uint16_t R4F_SOLID = 0x0010;
inline constexpr uint16_t R4F_DICT_MASK = 0x00E0;
inline constexpr uint16_t R4F_DIRECTORY = 0x00E0;
inline constexpr uint16_t R4F_LARGE = 0x0100;
inline constexpr uint16_t R4F_UNICODE = 0x0200;
inline constexpr uint16_t R4F_SALT = 0x0400;
inline constexpr uint16_t R4F_VERSION = 0x0800;
inline constexpr uint16_t R4F_EXTTIME = 0x1000;

// End block flags.
inline constexpr uint16_t R4E_NEXT_VOLUME = 0x0001;

inline constexpr size_t kRar4SaltSize = 8;
inline constexpr size_t kRar4FileFixed = 32;

// A RAR4 name field (NAME_SIZE bytes) as UTF-8 with '/' separators: raw bytes
// taken as UTF-8 (bytes that are not become U+FFFD... kept byte for byte as
// Latin-1), or the legacy name followed by the compressed Unicode form.
std::string decodeRar4Name(const uint8_t* field, size_t size, bool unicodeFlag);

// Little-endian UTF-16 text (a RAR 2.9-4.x Unicode comment) as UTF-8; a byte
// order mark is dropped, unpaired surrogates become U+FFFD, a zero unit ends it.
std::string utf16leToUtf8(const uint8_t* data, size_t size);

struct TRar4Keys {
    std::array<uint8_t, 16> Key{};
    std::array<uint8_t, 16> Iv{};
    ~TRar4Keys();
};

// Key and IV from the UTF-8 password and an 8-byte salt (null: no salt).
bool deriveRar4Keys(std::string_view password, const uint8_t* salt, TRar4Keys& out);

// DOS date/time (local time) to Windows FILETIME, 0 when invalid.
uint64_t dosTimeToFileTime(uint32_t dos);

} // namespace vesk::unrar
