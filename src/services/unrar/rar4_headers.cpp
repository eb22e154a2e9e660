// RAR 2.9-4.x blocks: reading (decrypting when the headers are encrypted),
// checking and parsing of file and service headers.
#include "key_cache.h"
#include "rar_archive.h"

#include <algorithm>
#include <cstring>

namespace vesk::unrar {

namespace {

uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

// Leaves the plain header in FHeader and the offset just behind it in FHeaderEnd; parseFile4 reads
// both, so it must run before the next call here. A position exactly at the end of the volume is a
// normal end of archive, one beyond it a read error.
int TRarArchive::readBlock4(uint64_t pos, TBlock4& b)
{
    const uint64_t size = curSize();
    if (pos == size)
        return ERAR_END_ARCHIVE;
    if (pos > size)
        return ERAR_EREAD;
    if (FHeadersEncrypted) {
        // Salt, then the header padded to whole AES blocks, each its own chain.
        uint8_t salt[kRar4SaltSize];
        uint8_t first[16];
        if (size - pos < kRar4SaltSize + 16 || !readAt(pos, salt, sizeof salt) ||
            !readAt(pos + kRar4SaltSize, first, sizeof first))
            return ERAR_BAD_DATA;
        TRar4Keys keys;
        if (!cachedRar4Keys(FPassword, salt, keys))
            return ERAR_NO_MEMORY;
        TAesCbc aes;
        if (!aes.init(false, keys.Key.data(), keys.Iv.data(), 16) || !aes.update(first, sizeof first))
            return ERAR_BAD_DATA;
        // The header's length is itself encrypted, so the first AES block is decrypted alone to
        // learn it. Below 7 the header could not even hold its own checksum, type, flags and size.
        b.HeadSize = get16(first + 5);
        if (b.HeadSize < 7)
            return ERAR_BAD_DATA;
        // Rounds up to whole AES blocks: a 45-byte header occupies 48 bytes after the salt.
        const uint64_t padded = (uint64_t{b.HeadSize} + 15) & ~uint64_t{15};
        if (padded > size - pos - kRar4SaltSize)
            return ERAR_BAD_DATA;
        FHeader.resize(static_cast<size_t>(padded));
        if (!readAt(pos + kRar4SaltSize, FHeader.data(), FHeader.size()))
            return ERAR_EREAD;
        // The cipher has already moved on by one block, so it is set up again with the same IV
        // before the whole header is decrypted from its start.
        if (!aes.init(false, keys.Key.data(), keys.Iv.data(), 16) || !aes.update(FHeader.data(), FHeader.size()))
            return ERAR_BAD_DATA;
        FHeaderEnd = pos + kRar4SaltSize + padded;
    } else {
        uint8_t first[7];
        if (size - pos < sizeof first || !readAt(pos, first, sizeof first))
            return ERAR_BAD_DATA;
        b.HeadSize = get16(first + 5);
        if (b.HeadSize < 7 || b.HeadSize > size - pos)
            return ERAR_BAD_DATA;
        FHeader.resize(b.HeadSize);
        if (!readAt(pos, FHeader.data(), FHeader.size()))
            return ERAR_EREAD;
        FHeaderEnd = pos + b.HeadSize;
    }
    const uint8_t* h = FHeader.data();
    b.Type = h[2];
    b.Flags = get16(h + 3);
    // The old comment block checks only its fixed part. Archives of RAR 1.5-2.x
    // embed an old comment in the main or file header, and their checksum then
    // stops before it: after the main header's fixed fields, after a file name.
    const size_t crcEnd = b.Type == R4_OLDCMT ? std::min<size_t>(13, b.HeadSize) : b.HeadSize;
    // The stored checksum is the low 16 bits of a CRC-32 that starts behind the checksum field
    // itself.
    if ((crc32Update(0, h + 2, crcEnd - 2) & 0xFFFF) != get16(h)) {
        size_t shortEnd = 0;
        if (b.Type == R4_MAIN && (b.Flags & R4M_COMMENT) && b.HeadSize > 13)
            shortEnd = 13;
        else if (b.Type == R4_FILE && (b.Flags & R4F_COMMENT) && b.HeadSize >= kRar4FileFixed)
            shortEnd = kRar4FileFixed + get16(h + 26);
        // A shortEnd of zero means that the block has no embedded comment to explain the mismatch.
        // The bound against HeadSize also keeps a large name length from sending the CRC past the
        // buffer.
        if (shortEnd == 0 || shortEnd >= b.HeadSize || (crc32Update(0, h + 2, shortEnd - 2) & 0xFFFF) != get16(h))
            return ERAR_BAD_DATA;
    }
    if (b.Type < R4_MAIN || b.Type > R4_ENDARC)
        return ERAR_BAD_DATA;
    // parseFile4 reads the 32 fixed bytes without further checks and relies on this test.
    if ((b.Type == R4_FILE || b.Type == R4_NEWSUB) && b.HeadSize < kRar4FileFixed)
        return ERAR_BAD_DATA;
    b.DataSize = 0;
    if (b.Type == R4_FILE || b.Type == R4_NEWSUB) {
        // The packed size is always there, whether or not the long-block flag says so.
        b.DataSize = get32(h + 7);
        if (b.Flags & R4F_LARGE) {
            if (b.HeadSize < kRar4FileFixed + 8)
                return ERAR_BAD_DATA;
            b.DataSize |= uint64_t{get32(h + 32)} << 32;
        }
    } else if (b.Flags & R4_LONG_BLOCK) {
        // The size field takes bytes 7 to 10, so a block that claims one needs at least 11 bytes.
        if (b.HeadSize < 11)
            return ERAR_BAD_DATA;
        b.DataSize = get32(h + 7);
    }
    return ERAR_SUCCESS;
}

// Expects FHeader and b from a successful readBlock4 for a file or service block. Fields behind
// the fixed part are found by advancing off in their stored order: high size words, name, salt,
// extended time.
int TRarArchive::parseFile4(const TBlock4& b, TRarEntry& e)
{
    e = TRarEntry{};
    const uint8_t* h = FHeader.data();
    e.Format = 4;
    e.Volume = FCur;
    e.Flags4 = b.Flags;
    e.PackSize = b.DataSize;
    e.UnpSize = get32(h + 11);
    e.ApiHostOS = h[15];
    e.HostOS = h[15];
    e.Crc = get32(h + 16);
    e.HasCrc = true;
    e.DosTime = get32(h + 20);
    e.UnpVer = h[24];
    e.Method4 = h[25];
    const uint16_t nameSize = get16(h + 26);
    e.Attributes = get32(h + 28);
    size_t off = kRar4FileFixed;
    // The two high words sit between the fixed part and the name. readBlock4 has already used the
    // one at 32 and checked that both fit. An unpacked size with all bits set means the size is
    // unknown, in 64 bits here and in 32 bits below.
    if (b.Flags & R4F_LARGE) {
        const uint64_t high = get32(h + 36);
        if (high == 0xFFFFFFFF && e.UnpSize == 0xFFFFFFFF)
            e.UnpUnknown = true;
        e.UnpSize |= high << 32;
        off += 8;
    } else if (e.UnpSize == 0xFFFFFFFF) {
        e.UnpUnknown = true;
    }
    if (nameSize == 0 || off + nameSize > b.HeadSize)
        return ERAR_BAD_DATA;
    e.Name = decodeRar4Name(h + off, nameSize, (b.Flags & R4F_UNICODE) != 0);
    off += nameSize;
    if (b.Flags & R4F_SALT) {
        if (off + kRar4SaltSize > b.HeadSize)
            return ERAR_BAD_DATA;
        std::memcpy(e.Salt4.data(), h + off, kRar4SaltSize);
        e.HasSalt = true;
        off += kRar4SaltSize;
    }
    e.NtMtime = dosTimeToFileTime(e.DosTime);
    e.HasNtMtime = e.NtMtime != 0;
    if ((b.Flags & R4F_EXTTIME) && off + 2 <= b.HeadSize) {
        // Only the modification time's extra precision is used.
        const uint16_t tflags = get16(h + off);
        off += 2;
        // The top four bits describe the modification time: 8 says it is present, 4 adds one
        // second that the two-second DOS time cannot express, and the low two bits count the extra
        // bytes.
        const unsigned group = (tflags >> 12) & 0xF;
        const unsigned n = group & 3;
        if ((group & 8) && off + n <= b.HeadSize && e.HasNtMtime) {
            uint32_t frac = 0;
            // The bytes are the upper ones of a 24-bit count of 100 ns units. With n = 1 the byte
            // 0x10 is shifted by 16 and gives 1048576 units, about 0.105 s.
            for (unsigned k = 0; k < n; ++k)
                frac |= uint32_t{h[off + k]} << (8 * (3 - n + k));
            e.NtMtime += frac + ((group & 4) ? 10000000u : 0u);
        }
    }
    e.Directory = (b.Flags & R4F_DICT_MASK) == R4F_DIRECTORY;
    e.SplitBefore = (b.Flags & R4F_SPLIT_BEFORE) != 0;
    e.SplitAfter = (b.Flags & R4F_SPLIT_AFTER) != 0;
    e.Encrypted = (b.Flags & R4F_PASSWORD) != 0;
    e.SolidFlag = (b.Flags & R4F_SOLID) != 0;
    // Three flag bits select the window: 0x00A0 gives 5, and 64 KB << 5 is 2 MB. The value 7 is
    // taken by directories, which get no window.
    e.DictSize = e.Directory ? 0 : (uint64_t{64} * 1024) << ((b.Flags & R4F_DICT_MASK) >> 5);
    // A Unix symbolic link keeps its target as the member's data: never a file.
    if (e.ApiHostOS == 3 && (e.Attributes & 0xF000) == 0xA000)
        e.RedirType = FSREDIR_UNIXSYMLINK;
    e.DataOffset = FHeaderEnd;
    return ERAR_SUCCESS;
}

} // namespace vesk::unrar
