// RAR 5.0 headers: reading (decrypting when the headers are encrypted) and
// parsing of file and service headers with their extra records.
#include "rar_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vesk::unrar {

namespace {

// Reads one RAR 5.0 header at a time from the current volume and turns it into a TRarEntry.
// readRawHeader learns the header's length, loads it into FHeader, decrypts it if needed, checks
// its CRC and hands back a cursor placed after type and flags; parseEntry continues from that
// cursor. The cursor points into FHeader, so a header must be parsed before the next one is read.
// The caller passes FHeaderEnd on to parseEntry as the place where the header's data area begins.
uint64_t unixToFileTime(uint64_t unixSeconds)
{
    // Moves from the Unix epoch of 1970 to the FILETIME epoch of 1601, then to units of 100 ns: 0
    // becomes 116444736000000000.
    return (unixSeconds + 11644473600ull) * 10000000ull;
}

} // namespace

// ERAR_END_ARCHIVE means that pos is exactly the end of the volume; a position beyond it is a read
// error. On success FHeaderEnd is the first byte after the header, padding included.
int TRarArchive::readRawHeader(uint64_t pos, uint64_t& type, uint64_t& flags, TByteCursor*& body)
{
    if (pos == curSize())
        return ERAR_END_ARCHIVE;
    if (pos > curSize())
        return ERAR_EREAD;
    uint64_t total = 0;
    if (FHeadersEncrypted) {
        uint8_t iv[kIvSize];
        uint8_t first[16];
        if (curSize() - pos < kIvSize + 16 || !readAt(pos, iv, kIvSize) || !readAt(pos + kIvSize, first, 16))
            return ERAR_BAD_DATA;
        TAesCbc aes;
        // The header's length is itself encrypted, so one block is decrypted first just to learn
        // it.
        if (!aes.init(false, FHeaderKeys->Key.data(), iv) || !aes.update(first, 16))
            return ERAR_BAD_DATA;
        TByteCursor c(first, 16);
        c.u32();
        const auto size = c.vint();
        if (!size || *size == 0 || *size > kMaxHeaderSize)
            return ERAR_BAD_DATA;
        total = c.pos() + *size;
        // Encrypted headers fill whole AES blocks. With a one-byte size field holding 40, total is
        // 4 + 1 + 40 = 45 and padded is 48, so the header ends at pos + 16 + 48.
        const uint64_t padded = (total + 15) & ~uint64_t{15};
        if (padded > curSize() - pos - kIvSize)
            return ERAR_BAD_DATA;
        FHeader.resize(static_cast<size_t>(padded));
        if (!readAt(pos + kIvSize, FHeader.data(), FHeader.size()))
            return ERAR_EREAD;
        // CBC chaining has moved on with the first block, so the context starts again from the IV
        // before the whole header is decrypted.
        if (!aes.init(false, FHeaderKeys->Key.data(), iv) || !aes.update(FHeader.data(), FHeader.size()))
            return ERAR_BAD_DATA;
        FHeaderEnd = pos + kIvSize + padded;
    } else {
        // Four CRC bytes plus the ten bytes a vint can take at most; near the end of the volume
        // fewer are read.
        uint8_t first[14];
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof first, curSize() - pos));
        if (!readAt(pos, first, n))
            return ERAR_EREAD;
        TByteCursor c(first, n);
        if (!c.u32())
            return ERAR_BAD_DATA;
        const auto size = c.vint();
        if (!size || *size == 0 || *size > kMaxHeaderSize)
            return ERAR_BAD_DATA;
        total = c.pos() + *size;
        if (total > curSize() - pos)
            return ERAR_BAD_DATA;
        FHeader.resize(static_cast<size_t>(total));
        if (!readAt(pos, FHeader.data(), FHeader.size()))
            return ERAR_EREAD;
        FHeaderEnd = pos + total;
    }
    TByteCursor whole(FHeader.data(), static_cast<size_t>(total));
    // A value is certain here: the CRC, a size field of at least one byte and a nonzero size make
    // total at least 6.
    const uint32_t stored = *whole.u32();
    // The CRC covers everything from the size field to the end of the header, but not the AES
    // padding.
    if (crc32Update(0, FHeader.data() + 4, static_cast<size_t>(total) - 4) != stored)
        return ERAR_BAD_DATA;
    whole.vint();
    // The cursor refers to FHeader's memory, so body is valid only until the next call.
    FCursor = std::make_unique<TByteCursor>(FHeader.data() + whole.pos(), static_cast<size_t>(total) - whole.pos());
    const auto t = FCursor->vint();
    const auto f = FCursor->vint();
    if (!t || !f)
        return ERAR_BAD_DATA;
    type = *t;
    flags = *f;
    body = FCursor.get();
    return ERAR_SUCCESS;
}

// Starts with the fields common to all headers, then reads those of file and service headers. A
// failure may leave e partly filled.
int TRarArchive::parseEntry(TByteCursor& c, uint64_t type, uint64_t flags, uint64_t afterHeader, TRarEntry& e)
{
    e = TRarEntry{};
    e.HeaderType = type;
    e.HeaderFlags = flags;
    e.Format = 5;
    e.Volume = FCur;
    e.SplitBefore = (flags & HFL_SPLITBEFORE) != 0;
    e.SplitAfter = (flags & HFL_SPLITAFTER) != 0;
    uint64_t extraSize = 0;
    if (flags & HFL_EXTRA) {
        const auto v = c.vint();
        if (!v)
            return ERAR_BAD_DATA;
        extraSize = *v;
    }
    if (flags & HFL_DATA) {
        const auto v = c.vint();
        if (!v)
            return ERAR_BAD_DATA;
        e.PackSize = *v;
    }
    if (extraSize > c.remaining())
        return ERAR_BAD_DATA;
    // Keeps DataOffset + PackSize from wrapping; readAnyEntry adds the two to find the next
    // header.
    if (e.PackSize > std::numeric_limits<uint64_t>::max() - afterHeader)
        return ERAR_BAD_DATA;
    e.DataOffset = afterHeader;
    // The extra area is the tail of the header. With the cursor at 10, 50 bytes remaining and an
    // extra size of 20, it starts at 40.
    const size_t extraStart = c.pos() + c.remaining() - static_cast<size_t>(extraSize);
    // Other header types stop here with the cursor on their own fields, which openRar5 and
    // readAnyEntry read next.
    if (type != HEAD_FILE && type != HEAD_SERVICE)
        return ERAR_SUCCESS;

    const auto fileFlags = c.vint();
    const auto unpSize = c.vint();
    const auto attr = c.vint();
    if (!fileFlags || !unpSize || !attr)
        return ERAR_BAD_DATA;
    e.FileFlags = *fileFlags;
    e.UnpSize = *unpSize;
    e.Attributes = *attr;
    if (e.FileFlags & FHFL_UTIME) {
        const auto t = c.u32();
        if (!t)
            return ERAR_BAD_DATA;
        e.HasMtime = true;
        e.Mtime = *t;
    }
    if (e.FileFlags & FHFL_CRC32) {
        const auto v = c.u32();
        if (!v)
            return ERAR_BAD_DATA;
        e.HasCrc = true;
        e.Crc = *v;
    }
    const auto comp = c.vint();
    const auto host = c.vint();
    const auto nameLen = c.vint();
    if (!comp || !host || !nameLen || *nameLen > c.remaining())
        return ERAR_BAD_DATA;
    e.CompInfo = *comp;
    e.HostOS = *host;
    const uint8_t* name = c.bytes(static_cast<size_t>(*nameLen));
    // The fixed fields and the name must end before the extra area, or the same bytes would be
    // read twice with two meanings.
    if (!name || c.pos() > extraStart)
        return ERAR_BAD_DATA;
    e.Name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(*nameLen));

    // Extra area: a list of (size, type, data) records.
    c.seek(extraStart);
    while (c.remaining() > 0) {
        const auto recSize = c.vint();
        if (!recSize || *recSize == 0 || *recSize > c.remaining())
            return ERAR_BAD_DATA;
        const uint8_t* rec = c.bytes(static_cast<size_t>(*recSize));
        // A cursor limited to this record keeps its fields out of the next one. Since c is already
        // past the record, unknown types and trailing bytes are skipped.
        TByteCursor r(rec, static_cast<size_t>(*recSize));
        const auto recType = r.vint();
        if (!recType)
            return ERAR_BAD_DATA;
        if (*recType == FHEXTRA_CRYPT) {
            const auto version = r.vint();
            const auto cflags = r.vint();
            const auto kdf = r.u8();
            const uint8_t* salt = r.bytes(kSaltSize);
            const uint8_t* iv = r.bytes(kIvSize);
            if (!version || !cflags || !kdf || !salt || !iv)
                return ERAR_BAD_DATA;
            e.Encrypted = true;
            e.Enc.KdfCount = *kdf;
            std::memcpy(e.Enc.Salt.data(), salt, kSaltSize);
            std::memcpy(e.Enc.Iv.data(), iv, kIvSize);
            e.Enc.UseMac = (*cflags & FHEXTRA_CRYPT_HASHMAC) != 0;
            if (*cflags & FHEXTRA_CRYPT_PSWCHECK) {
                const uint8_t* check = r.bytes(e.Enc.Check.size());
                if (!check)
                    return ERAR_BAD_DATA;
                std::memcpy(e.Enc.Check.data(), check, e.Enc.Check.size());
                e.Enc.HasCheck = true;
            }
            if (*version != 0)
                e.Enc.KdfCount = 0xFF; // an unknown cipher: marked so processing refuses it
        } else if (*recType == FHEXTRA_HASH) {
            const auto hashType = r.vint();
            const uint8_t* digest = r.bytes(32);
            // Another hash type or a short digest leaves HasBlake unset without rejecting the
            // header.
            if (hashType && *hashType == 0 && digest) {
                e.HasBlake = true;
                std::memcpy(e.Blake.data(), digest, 32);
            }
        } else if (*recType == FHEXTRA_HTIME) {
            const auto tflags = r.vint();
            if (!tflags)
                return ERAR_BAD_DATA;
            const bool unixTime = *tflags & FHEXTRA_HTIME_UNIXTIME;
            // The times are stored in this order, and one whose bit is clear takes no space, so
            // both loops must walk the same sequence.
            uint64_t* targets[3] = {&e.NtMtime, &e.NtCtime, &e.NtAtime};
            const uint64_t bits[3] = {FHEXTRA_HTIME_MTIME, FHEXTRA_HTIME_CTIME, FHEXTRA_HTIME_ATIME};
            for (int i = 0; i < 3; ++i) {
                if (!(*tflags & bits[i]))
                    continue;
                if (unixTime) {
                    const auto v = r.u32();
                    if (!v)
                        return ERAR_BAD_DATA;
                    *targets[i] = unixToFileTime(*v);
                } else {
                    const auto v = r.u64();
                    if (!v)
                        return ERAR_BAD_DATA;
                    *targets[i] = *v;
                }
            }
            // The nanosecond parts follow after all the seconds values. 123456789 ns adds 1234567
            // units of 100 ns; a missing or out-of-range part is ignored.
            if (unixTime && (*tflags & FHEXTRA_HTIME_UNIX_NS)) {
                for (int i = 0; i < 3; ++i) {
                    if (!(*tflags & bits[i]))
                        continue;
                    const auto ns = r.u32();
                    if (ns && *ns < 1000000000u)
                        *targets[i] += *ns / 100;
                }
            }
            e.HasNtMtime = (*tflags & FHEXTRA_HTIME_MTIME) != 0;
        } else if (*recType == FHEXTRA_REDIR) {
            const auto rtype = r.vint();
            const auto rflags = r.vint();
            const auto len = r.vint();
            if (!rtype || !rflags || !len || *len > r.remaining())
                return ERAR_BAD_DATA;
            const uint8_t* target = r.bytes(static_cast<size_t>(*len));
            e.RedirType = *rtype;
            e.RedirTarget.assign(reinterpret_cast<const char*>(target), static_cast<size_t>(*len));
        }
    }
    e.Directory = (e.FileFlags & FHFL_DIRECTORY) != 0;
    e.UnpUnknown = (e.FileFlags & FHFL_UNPUNKNOWN) != 0;
    e.SolidFlag = (e.CompInfo & 0x40) != 0;
    // Algorithm version 0 is RAR 5.0's, 1 RAR 7.0's, which adds 1/32 steps to
    // the dictionary size (up to 1 TB).
    const unsigned algorithm = static_cast<unsigned>(e.CompInfo & 0x3F);
    e.UnpVer = algorithm == 0 ? 50 : 70;
    e.ApiHostOS = e.HostOS == HOST5_WINDOWS ? 2 : e.HostOS == HOST5_UNIX ? 3 : 0;
    const unsigned dictBits = static_cast<unsigned>((e.CompInfo >> 10) & 0x1F);
    e.DictSize = (uint64_t{128} * 1024) << dictBits;
    // The low five bits of the step count add 32nds of the base size: dictBits 5 gives 4 MiB, and
    // 16 steps raise that to 6 MiB.
    if (algorithm == 1)
        e.DictSize += e.DictSize / 32 * ((e.CompInfo >> 15) & 0x1F);
    return ERAR_SUCCESS;
}

} // namespace vesk::unrar
