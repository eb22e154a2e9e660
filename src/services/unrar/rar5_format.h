// Constants and low-level encoding of the RAR 5.0 archive format, shared by the
// reader (libunrar) and the writer (vesk-pack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::unrar {

inline constexpr uint8_t kRar5Signature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
inline constexpr uint8_t kRar4Signature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// Header types.
inline constexpr uint64_t HEAD_MAIN = 1;
inline constexpr uint64_t HEAD_FILE = 2;
inline constexpr uint64_t HEAD_SERVICE = 3;
inline constexpr uint64_t HEAD_CRYPT = 4;
inline constexpr uint64_t HEAD_ENDARC = 5;

// Flags common to all headers.
inline constexpr uint64_t HFL_EXTRA = 0x0001;
inline constexpr uint64_t HFL_DATA = 0x0002;
inline constexpr uint64_t HFL_SKIPIFUNKNOWN = 0x0004;
inline constexpr uint64_t HFL_SPLITBEFORE = 0x0008;
inline constexpr uint64_t HFL_SPLITAFTER = 0x0010;

// Main header flags.
inline constexpr uint64_t MHFL_VOLUME = 0x0001;
inline constexpr uint64_t MHFL_VOLNUMBER = 0x0002;
inline constexpr uint64_t MHFL_SOLID = 0x0004;
inline constexpr uint64_t MHFL_PROTECT = 0x0008;
inline constexpr uint64_t MHFL_LOCK = 0x0010;

// File and service header flags.
inline constexpr uint64_t FHFL_DIRECTORY = 0x0001;
inline constexpr uint64_t FHFL_UTIME = 0x0002;
inline constexpr uint64_t FHFL_CRC32 = 0x0004;
inline constexpr uint64_t FHFL_UNPUNKNOWN = 0x0008;

// Extra records of file and service headers.
inline constexpr uint64_t FHEXTRA_CRYPT = 0x01;
inline constexpr uint64_t FHEXTRA_HASH = 0x02;
inline constexpr uint64_t FHEXTRA_HTIME = 0x03;
inline constexpr uint64_t FHEXTRA_VERSION = 0x04;
inline constexpr uint64_t FHEXTRA_REDIR = 0x05;

inline constexpr uint64_t FHEXTRA_CRYPT_PSWCHECK = 0x0001;
inline constexpr uint64_t FHEXTRA_CRYPT_HASHMAC = 0x0002;
inline constexpr uint64_t CHFL_CRYPT_PSWCHECK = 0x0001;

inline constexpr uint64_t FHEXTRA_HTIME_UNIXTIME = 0x0001;
inline constexpr uint64_t FHEXTRA_HTIME_MTIME = 0x0002;
inline constexpr uint64_t FHEXTRA_HTIME_CTIME = 0x0004;
inline constexpr uint64_t FHEXTRA_HTIME_ATIME = 0x0008;
inline constexpr uint64_t FHEXTRA_HTIME_UNIX_NS = 0x0010;

inline constexpr uint64_t HOST5_WINDOWS = 0;
inline constexpr uint64_t HOST5_UNIX = 1;

inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kIvSize = 16;
inline constexpr size_t kPswCheckSize = 8;
inline constexpr size_t kPswCheckSumSize = 4;
inline constexpr unsigned kMaxKdfCount = 24;       // the format's upper bound for log2(iterations)
inline constexpr size_t kMaxHeaderSize = 2 * 1024 * 1024; // headers larger than this are broken
inline constexpr size_t kMaxPasswordBytes = 127;

// Bounds-checked reader over one header's bytes.
class TByteCursor {
public:
    TByteCursor(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    // A variable-length integer: 7 bits per byte, low groups first, at most 10 bytes.
    std::optional<uint64_t> vint();
    std::optional<uint8_t> u8();
    std::optional<uint32_t> u32();
    std::optional<uint64_t> u64();
    // Pointer to the next n bytes, or null when fewer remain.
    const uint8_t* bytes(size_t n);
    size_t pos() const { return FPos; }
    size_t remaining() const { return FSize - FPos; }
    bool seek(size_t pos)
    {
        if (pos > FSize)
            return false;
        FPos = pos;
        return true;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// Appends the vint encoding of v.
void putVint(std::string& out, uint64_t v);
// Encodes v in exactly n bytes (padded with continuation bytes), for fields patched later.
void putVintFixed(std::string& out, uint64_t v, size_t n);
size_t vintSize(uint64_t v);
void putU32(std::string& out, uint32_t v);
void putU64(std::string& out, uint64_t v);

uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

// Writes all n bytes to fd, going on after interrupted calls; false on a write error.
bool writeAll(int fd, const void* p, size_t n);

} // namespace vesk::unrar
