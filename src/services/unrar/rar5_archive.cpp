/*
 * Reads single-volume RAR 5 archives and hands out their stored members. open finds the signature,
 * sets up header decryption if needed and reads the comment; after that readHeader and processFile
 * are called in turn, one member at a time. All headers pass through readRawHeader, which decrypts
 * and checks them, and then mostly through parseEntry, which gives the data position from which
 * the next header's offset follows. FHeader, FCursor and FHeaderEnd describe only the header read
 * last. Passwords come from the caller's callback, and derived keys are cached because deriving
 * them is slow.
 */
#include "rar5_archive.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

namespace vesk::unrar {

namespace {

// Must stay a multiple of 16: stream decrypts chunk by chunk, and CBC needs whole blocks in each
// update.
constexpr size_t kChunk = 1024 * 1024;
constexpr uint64_t kSfxSearch = 1024 * 1024;
constexpr size_t kMaxDerived = 8;
constexpr int kMaxCommentHeaders = 16;
// Limits the memory a comment can claim, since its size comes from the archive.
constexpr uint64_t kMaxCommentBytes = 4 * 1024 * 1024;

// FILETIME counts 100 ns units from 1601, which lies 11644473600 seconds before 1970.
uint64_t unixToFileTime(uint64_t unixSeconds)
{
    return (unixSeconds + 11644473600ull) * 10000000ull;
}

// DOS time holds local time with years 1980 to 2107 in seven bits. Earlier or unconvertible times
// become the first day of 1980, and later years are held at 2107. Seconds are halved, so 37 is
// stored as 18 and reads back as 36.
uint32_t unixToDosTime(int64_t unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmv {};
    if (!localtime_r(&t, &tmv) || tmv.tm_year < 80)
        return (0u << 25) | (1u << 21) | (1u << 16); // 1980-01-01 00:00
    if (tmv.tm_year > 80 + 127)
        tmv.tm_year = 80 + 127;
    return (static_cast<uint32_t>(tmv.tm_year - 80) << 25) | (static_cast<uint32_t>(tmv.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(tmv.tm_mday) << 16) | (static_cast<uint32_t>(tmv.tm_hour) << 11) |
           (static_cast<uint32_t>(tmv.tm_min) << 5) | static_cast<uint32_t>(tmv.tm_sec / 2);
}

// write may take only part of the buffer, so the loop goes on from where it stopped. An
// interrupted call is repeated and not reported as an error.
bool writeAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

// Wipes the password and the copies of it that keysFor stored as cache keys.
TRarArchive::~TRarArchive()
{
    if (FFd >= 0)
        ::close(FFd);
    if (!FPassword.empty())
        OPENSSL_cleanse(FPassword.data(), FPassword.size());
    for (auto& d : FDerived)
        if (!d.Password.empty())
            OPENSSL_cleanse(d.Password.data(), d.Password.size());
}

// Succeeds only when all n bytes were read. pread leaves the descriptor's offset alone, so callers
// can read at any position in any order.
bool TRarArchive::readAt(uint64_t pos, void* buf, size_t n) const
{
    // Written as a subtraction because pos + n could wrap for sizes taken from a damaged header.
    if (pos > FFileSize || n > FFileSize - pos)
        return false;
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::pread(FFd, p, n, static_cast<off_t>(pos));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The range was checked against the size seen at open, so an early end means the file has
        // shrunk since then.
        if (r == 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
        pos += static_cast<uint64_t>(r);
    }
    return true;
}

int TRarArchive::callback(unsigned msg, LPARAM p1, LPARAM p2) const
{
    if (!FCallback)
        return 0;
    return FCallback(msg, FUserData, p1, p2);
}

// Replaces the password, wiping the old one first. A null or empty string leaves none set, which
// makes askPassword turn to the callback again. The text is bounded to kMaxPasswordBytes, and both
// temporary copies are wiped.
void TRarArchive::setPassword(const char* password)
{
    if (!FPassword.empty())
        OPENSSL_cleanse(FPassword.data(), FPassword.size());
    FPassword.clear();
    FHavePassword = false;
    if (password && *password) {
        std::string p(password);
        char buf[kMaxPasswordBytes + 1];
        copyUtf8Bounded(p, buf, sizeof buf);
        FPassword = buf;
        OPENSSL_cleanse(buf, sizeof buf);
        OPENSSL_cleanse(p.data(), p.size());
        FHavePassword = true;
    }
}

// Asks once and keeps the answer for later members. The wide-character request comes first; the
// narrow one follows only when the callback did not refuse but left the wide buffer empty. A
// result of -1 from either, or an empty answer, counts as a missing password.
int TRarArchive::askPassword(bool /*forHeaders*/)
{
    if (FHavePassword)
        return ERAR_SUCCESS;
    if (!FCallback)
        return ERAR_MISSING_PASSWORD;
    constexpr size_t kBuf = kMaxPasswordBytes + 1;
    wchar_t wide[kBuf] = {};
    if (callback(UCM_NEEDPASSWORDW, reinterpret_cast<LPARAM>(wide), static_cast<LPARAM>(kBuf)) == -1)
        return ERAR_MISSING_PASSWORD;
    // The callback fills the buffer, so the terminator is forced before the text is read as a
    // string.
    wide[kBuf - 1] = 0;
    std::string password;
    if (wide[0] != 0) {
        password = wideToUtf8(wide);
    } else {
        char narrow[kBuf] = {};
        if (callback(UCM_NEEDPASSWORD, reinterpret_cast<LPARAM>(narrow), static_cast<LPARAM>(kBuf)) == -1)
            return ERAR_MISSING_PASSWORD;
        narrow[kBuf - 1] = 0;
        password = narrow;
        OPENSSL_cleanse(narrow, sizeof narrow);
    }
    OPENSSL_cleanse(wide, sizeof wide);
    if (password.empty())
        return ERAR_MISSING_PASSWORD;
    setPassword(password.c_str());
    OPENSSL_cleanse(password.data(), password.size());
    return ERAR_SUCCESS;
}

// Returns keys from a small cache, or derives and stores them. The password is part of the lookup
// because it can change between members. The pointer belongs to the cache: it survives growth of
// the vector, since the keys live on the heap, but not the eviction of its entry. A caller that
// needs the keys for longer must copy them.
const TRar5Keys* TRarArchive::keysFor(unsigned kdfCount, const uint8_t* salt)
{
    for (const auto& d : FDerived)
        if (d.KdfCount == kdfCount && std::memcmp(d.Salt.data(), salt, kSaltSize) == 0 && d.Password == FPassword)
            return d.Keys.get();
    TDerived d;
    d.Password = FPassword;
    d.KdfCount = kdfCount;
    std::memcpy(d.Salt.data(), salt, kSaltSize);
    d.Keys = std::make_unique<TRar5Keys>();
    if (!deriveRar5Keys(FPassword, salt, kdfCount, *d.Keys))
        return nullptr;
    // The oldest entry goes first, and its password copy is wiped before it is erased.
    if (FDerived.size() >= kMaxDerived) {
        OPENSSL_cleanse(FDerived.front().Password.data(), FDerived.front().Password.size());
        FDerived.erase(FDerived.begin());
    }
    FDerived.push_back(std::move(d));
    return FDerived.back().Keys.get();
}

// Reads one header at pos, checks its CRC and leaves the cursor behind the type and flags fields.
// The body pointer, and any byte pointers taken from it, refer to FCursor and FHeader and are
// valid only until the next call. Only a position exactly at the end of the file gives
// ERAR_END_ARCHIVE.
int TRarArchive::readRawHeader(uint64_t pos, uint64_t& type, uint64_t& flags, TByteCursor*& body)
{
    if (pos == FFileSize)
        return ERAR_END_ARCHIVE;
    if (pos > FFileSize)
        return ERAR_EREAD;
    uint64_t total = 0;
    if (FHeadersEncrypted) {
        uint8_t iv[kIvSize];
        uint8_t first[16];
        if (FFileSize - pos < kIvSize + 16 || !readAt(pos, iv, kIvSize) || !readAt(pos + kIvSize, first, 16))
            return ERAR_BAD_DATA;
        TAesCbc aes;
        // The first block is enough to read the CRC and the size field, which tell how much has to
        // be decrypted.
        if (!aes.init(false, FHeaderKeys->Key.data(), iv) || !aes.update(first, 16))
            return ERAR_BAD_DATA;
        TByteCursor c(first, 16);
        c.u32();
        const auto size = c.vint();
        if (!size || *size == 0 || *size > kMaxHeaderSize)
            return ERAR_BAD_DATA;
        // The size field counts the bytes behind itself, so the length of the CRC and of the size
        // field is added. With a one-byte size field holding 13, total is 4 + 1 + 13 = 18 and
        // padded is 32.
        total = c.pos() + *size;
        const uint64_t padded = (total + 15) & ~uint64_t{15};
        if (padded > FFileSize - pos - kIvSize)
            return ERAR_BAD_DATA;
        FHeader.resize(static_cast<size_t>(padded));
        if (!readAt(pos + kIvSize, FHeader.data(), FHeader.size()))
            return ERAR_EREAD;
        // Starts the chain again from the IV, because the first block was already decrypted once
        // to learn the size.
        if (!aes.init(false, FHeaderKeys->Key.data(), iv) || !aes.update(FHeader.data(), FHeader.size()))
            return ERAR_BAD_DATA;
        // The next item starts behind the padding, while the CRC below covers only the bytes up to
        // total.
        FHeaderEnd = pos + kIvSize + padded;
    } else {
        uint8_t first[14];
        // 4 bytes of CRC and up to 10 bytes of size field; near the end of the file fewer are
        // read, and the cursor then reports what is missing.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof first, FFileSize - pos));
        if (!readAt(pos, first, n))
            return ERAR_EREAD;
        TByteCursor c(first, n);
        if (!c.u32())
            return ERAR_BAD_DATA;
        const auto size = c.vint();
        if (!size || *size == 0 || *size > kMaxHeaderSize)
            return ERAR_BAD_DATA;
        total = c.pos() + *size;
        if (total > FFileSize - pos)
            return ERAR_BAD_DATA;
        FHeader.resize(static_cast<size_t>(total));
        if (!readAt(pos, FHeader.data(), FHeader.size()))
            return ERAR_EREAD;
        FHeaderEnd = pos + total;
    }
    TByteCursor whole(FHeader.data(), static_cast<size_t>(total));
    // The CRC is present for certain: total is at least 6, made of the CRC, one byte of size field
    // and a nonzero size.
    const uint32_t stored = *whole.u32();
    if (crc32Update(0, FHeader.data() + 4, static_cast<size_t>(total) - 4) != stored)
        return ERAR_BAD_DATA;
    // Steps over the size field so that the new cursor begins at the header type.
    whole.vint();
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

// Parses the fields that follow type and flags. For headers other than file and service it stops
// after the common sizes and leaves c at the type's own fields, which open uses to read the main
// header's flags. DataOffset + PackSize is where the next header starts.
int TRarArchive::parseEntry(TByteCursor& c, uint64_t type, uint64_t flags, uint64_t afterHeader, TRar5Entry& e)
{
    e = TRar5Entry{};
    e.HeaderType = type;
    e.HeaderFlags = flags;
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
    // Ensures that DataOffset + PackSize cannot wrap, so callers may add them without a check. It
    // does not say that the data lies inside the file; that is tested where the data is used.
    if (e.PackSize > std::numeric_limits<uint64_t>::max() - afterHeader)
        return ERAR_BAD_DATA;
    e.DataOffset = afterHeader;
    // The extra area is the tail of the header, so its start is counted back from the end.
    const size_t extraStart = c.pos() + c.remaining() - static_cast<size_t>(extraSize);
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
    // The length is compared while still 64 bits wide, before the cast to size_t.
    if (!comp || !host || !nameLen || *nameLen > c.remaining())
        return ERAR_BAD_DATA;
    e.CompInfo = *comp;
    e.HostOS = *host;
    const uint8_t* name = c.bytes(static_cast<size_t>(*nameLen));
    // A name that reaches into the extra area would make the same bytes count twice, so it is
    // refused.
    if (!name || c.pos() > extraStart)
        return ERAR_BAD_DATA;
    e.Name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(*nameLen));

    // Extra area: a list of (size, type, data) records.
    c.seek(extraStart);
    // Each record gets a cursor of its own, so a bad field inside cannot read into the next
    // record. Unknown record types and trailing bytes are skipped, as c has already moved past the
    // whole record.
    while (c.remaining() > 0) {
        const auto recSize = c.vint();
        if (!recSize || *recSize == 0 || *recSize > c.remaining())
            return ERAR_BAD_DATA;
        const uint8_t* rec = c.bytes(static_cast<size_t>(*recSize));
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
            // Set as soon as the record's fixed fields are read, even for an unknown version, so
            // such a member is never taken for plain data.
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
            // A hash of another type, or one cut short, is ignored and does not make the header
            // invalid.
            if (hashType && *hashType == 0 && digest) {
                e.HasBlake = true;
                std::memcpy(e.Blake.data(), digest, 32);
            }
        } else if (*recType == FHEXTRA_HTIME) {
            const auto tflags = r.vint();
            if (!tflags)
                return ERAR_BAD_DATA;
            const bool unixTime = *tflags & FHEXTRA_HTIME_UNIXTIME;
            // The times are stored in this order, and only those whose flag is set take up space.
            // Unix times are 32-bit seconds, the others 64-bit FILETIME values.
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
            if (unixTime && (*tflags & FHEXTRA_HTIME_UNIX_NS)) {
                // The nanoseconds come after all the seconds, which is why a second pass is
                // needed. They are reduced to 100 ns units: 123456789 adds 1234567. A value of a
                // full second or more is ignored.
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
            // This test against the remaining bytes is what lets target be used below without a
            // null check.
            if (!rtype || !rflags || !len || *len > r.remaining())
                return ERAR_BAD_DATA;
            const uint8_t* target = r.bytes(static_cast<size_t>(*len));
            e.RedirType = *rtype;
            e.RedirTarget.assign(reinterpret_cast<const char*>(target), static_cast<size_t>(*len));
        }
    }
    return ERAR_SUCCESS;
}

// Leaves the archive ready for the first readHeader, with FNextPos behind the main header. Flags
// are set as soon as they are known, so after a refusal the caller can still see that the headers
// were encrypted or the archive was a volume.
int TRarArchive::open(const std::string& path, RAROpenArchiveDataEx& data)
{
    FPath = path;
    FOpenMode = data.OpenMode;
    FCallback = data.Callback;
    FUserData = data.UserData;
    data.Flags = 0;
    data.CmtSize = 0;
    data.CmtState = 0;
    FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0)
        return ERAR_EOPEN;
    struct stat st {};
    // Only regular files pass, because the size and reads at arbitrary offsets are needed
    // throughout.
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode))
        return ERAR_EOPEN;
    FFileSize = static_cast<uint64_t>(st.st_size);

    // The signature is at the start, or after a self-extracting module; only
    // in the second case is the search window read.
    uint8_t start[sizeof kRar5Signature] = {};
    const bool atStart = FFileSize >= sizeof start && readAt(0, start, sizeof start) &&
                         std::memcmp(start, kRar5Signature, sizeof kRar5Signature) == 0;
    const size_t probe = atStart ? sizeof start : static_cast<size_t>(std::min<uint64_t>(FFileSize, kSfxSearch));
    std::vector<uint8_t> head(probe);
    if (!readAt(0, head.data(), probe))
        return ERAR_EREAD;
    bool found = false;
    // The window is searched for the first signature of either kind. Finding the older one first
    // ends the search with an unknown format, even if a RAR 5 signature follows.
    for (size_t i = 0; i + sizeof kRar4Signature <= probe; ++i) {
        if (head[i] != 0x52)
            continue;
        if (i + sizeof kRar5Signature <= probe && std::memcmp(&head[i], kRar5Signature, sizeof kRar5Signature) == 0) {
            FArcStart = i + sizeof kRar5Signature;
            found = true;
            break;
        }
        if (std::memcmp(&head[i], kRar4Signature, sizeof kRar4Signature) == 0)
            return ERAR_UNKNOWN_FORMAT; // RAR 2.9-4.x
    }
    if (!found)
        return ERAR_BAD_ARCHIVE;

    uint64_t type = 0, flags = 0;
    TByteCursor* c = nullptr;
    int rc = readRawHeader(FArcStart, type, flags, c);
    // A signature with nothing behind it is not an archive, so the ordinary end code is changed to
    // an error here.
    if (rc == ERAR_END_ARCHIVE)
        return ERAR_BAD_ARCHIVE;
    if (rc != ERAR_SUCCESS)
        return rc;
    uint64_t pos = FHeaderEnd;
    // An encryption header comes first and is itself readable. Once its password is confirmed or
    // cannot be checked, every header after it is decrypted.
    if (type == HEAD_CRYPT) {
        const auto version = c->vint();
        const auto cflags = c->vint();
        const auto kdf = c->u8();
        const uint8_t* salt = c->bytes(kSaltSize);
        if (!version || !cflags || !kdf || !salt)
            return ERAR_BAD_DATA;
        if (*version != 0)
            return ERAR_UNKNOWN_FORMAT;
        // The count sets the cost of the derivation, so it is limited before any key is derived.
        if (*kdf > kMaxKdfCount)
            return ERAR_BAD_DATA;
        const uint8_t* check = nullptr;
        if (*cflags & CHFL_CRYPT_PSWCHECK) {
            check = c->bytes(kPswCheckSize + kPswCheckSumSize);
            if (!check)
                return ERAR_BAD_DATA;
        }
        data.Flags |= ROADF_ENCHEADERS;
        rc = askPassword(true);
        if (rc != ERAR_SUCCESS)
            return rc;
        const TRar5Keys* keys = keysFor(*kdf, salt);
        if (!keys)
            return ERAR_NO_MEMORY;
        // The check value is trusted only if its own checksum holds; otherwise a damaged one would
        // reject the right password. Without it a wrong password shows up as a CRC error in the
        // next header.
        if (check && pswCheckSumValid(check) && std::memcmp(keys->PswCheck.data(), check, kPswCheckSize) != 0)
            return ERAR_BAD_PASSWORD;
        // Copied, because the cache entry behind keys may be evicted while headers still have to
        // be read.
        FHeaderKeys = std::make_unique<TRar5Keys>(*keys);
        FHeadersEncrypted = true;
        // Replaces FHeader, so salt and check, which point into it, must not be used from here on.
        rc = readRawHeader(pos, type, flags, c);
        if (rc == ERAR_END_ARCHIVE)
            return ERAR_BAD_DATA;
        if (rc != ERAR_SUCCESS)
            return rc;
    }
    if (type != HEAD_MAIN)
        return ERAR_BAD_DATA;
    TRar5Entry mainHeader;
    rc = parseEntry(*c, type, flags, FHeaderEnd, mainHeader);
    if (rc != ERAR_SUCCESS)
        return rc;
    // parseEntry returned early for this header type, so the cursor now stands at the main
    // header's own flags.
    const auto arcFlags = c->vint();
    if (!arcFlags)
        return ERAR_BAD_DATA;
    if (*arcFlags & MHFL_VOLUME) {
        data.Flags |= ROADF_VOLUME;
        return ERAR_UNKNOWN_FORMAT; // multi-volume archives are not supported
    }
    if (*arcFlags & MHFL_SOLID) {
        data.Flags |= ROADF_SOLID;
        FSolid = true;
    }
    if (*arcFlags & MHFL_LOCK)
        data.Flags |= ROADF_LOCK;
    if (*arcFlags & MHFL_PROTECT)
        data.Flags |= ROADF_RECOVERY;
    FNextPos = mainHeader.DataOffset + mainHeader.PackSize;
    FFirstEntryPos = FNextPos;
    // Comes last because it overwrites the current header state; the main header must be fully
    // evaluated by then. A comment that cannot be read does not make open fail.
    readComment(data);
    return ERAR_SUCCESS;
}

// Walks the headers with a local position and leaves FNextPos alone, so readNextEntry later passes
// over the same ones. The walk ends at the first file, the end header or any error, and after
// kMaxCommentHeaders at the latest.
void TRarArchive::readComment(RAROpenArchiveDataEx& data)
{
    // The comment is a service header "CMT" ahead of the first file.
    uint64_t pos = FNextPos;
    for (int i = 0; i < kMaxCommentHeaders; ++i) {
        uint64_t type = 0, flags = 0;
        TByteCursor* c = nullptr;
        if (readRawHeader(pos, type, flags, c) != ERAR_SUCCESS || type == HEAD_FILE || type == HEAD_ENDARC)
            return;
        TRar5Entry e;
        if (parseEntry(*c, type, flags, FHeaderEnd, e) != ERAR_SUCCESS)
            return;
        pos = e.DataOffset + e.PackSize;
        if (type != HEAD_SERVICE || e.Name != "CMT")
            continue;
        // The flag is set before the buffer is looked at, so a caller without a buffer still
        // learns that there is a comment.
        data.Flags |= ROADF_COMMENT;
        if (!data.CmtBuf || data.CmtBufSize == 0)
            return;
        // Only a stored comment can be read here (encrypted only with the
        // headers' password at hand); others count as absent.
        if (e.method() != 0 || e.UnpSize > e.PackSize || e.PackSize > kMaxCommentBytes ||
            e.DataOffset > FFileSize || e.PackSize > FFileSize - e.DataOffset)
            return;
        std::vector<uint8_t> raw(static_cast<size_t>(e.PackSize));
        if (!readAt(e.DataOffset, raw.data(), raw.size()))
            return;
        const TRar5Keys* keys = nullptr;
        if (e.Encrypted) {
            // Uses a password only if one is already known. Opening an archive does not prompt
            // merely to show its comment.
            if (!FHavePassword || e.Enc.KdfCount > kMaxKdfCount || raw.size() % 16 != 0)
                return;
            keys = keysFor(e.Enc.KdfCount, e.Enc.Salt.data());
            TAesCbc aes;
            if (!keys || !aes.init(false, keys->Key.data(), e.Enc.Iv.data()) || !aes.update(raw.data(), raw.size()))
                return;
        } else if (e.UnpSize != e.PackSize) {
            return;
        }
        // Cuts off the cipher padding, since the CRC covers only the real length.
        raw.resize(static_cast<size_t>(e.UnpSize));
        if (e.HasCrc) {
            const uint32_t crc = crc32Update(0, raw.data(), raw.size());
            // With UseMac set the archive stores a CRC converted with the hash key, so the
            // computed one is converted the same way before comparing.
            if ((keys && e.Enc.UseMac ? convertCrcWithHashKey(crc, keys->HashKey) : crc) != e.Crc)
                return;
        }
        // One byte is kept for the terminator: a 100-byte buffer takes at most 99 bytes of
        // comment.
        const size_t room = data.CmtBufSize - 1;
        const size_t n = std::min(raw.size(), room);
        copyUtf8Bounded(std::string_view(reinterpret_cast<const char*>(raw.data()), n), data.CmtBuf, n + 1);
        // Measured from the text actually copied and counting the terminator. CmtState then tells
        // whether the comment was cut to fit.
        data.CmtSize = static_cast<unsigned>(std::strlen(data.CmtBuf) + 1);
        data.CmtState = n < raw.size() ? ERAR_SMALL_BUF : 1;
        if (data.CmtBufW)
            utf8ToWide(data.CmtBuf, data.CmtBufW, data.CmtBufSize);
        return;
    }
}

// Returns the next file header and passes over service and other headers with their data. The end
// of the archive is remembered in FAtEnd. After an error FNextPos still points at the failing
// header, so another call does not skip over it.
int TRarArchive::readNextEntry(TRar5Entry& e)
{
    if (FAtEnd)
        return ERAR_END_ARCHIVE;
    for (;;) {
        uint64_t type = 0, flags = 0;
        TByteCursor* c = nullptr;
        int rc = readRawHeader(FNextPos, type, flags, c);
        // A file that ends without an end header is accepted as finished, just like one that has
        // it.
        if (rc == ERAR_END_ARCHIVE || (rc == ERAR_SUCCESS && type == HEAD_ENDARC)) {
            FAtEnd = true;
            return ERAR_END_ARCHIVE;
        }
        if (rc != ERAR_SUCCESS)
            return rc;
        rc = parseEntry(*c, type, flags, FHeaderEnd, e);
        if (rc != ERAR_SUCCESS)
            return rc;
        FNextPos = e.DataOffset + e.PackSize;
        if (type == HEAD_FILE)
            return ERAR_SUCCESS;
    }
}

int TRarArchive::readHeader(RARHeaderDataEx& hd)
{
    // Cleared before reading, so that a failed call leaves no old entry for processFile to work
    // on.
    FPending = false;
    const int rc = readNextEntry(FEntry);
    if (rc != ERAR_SUCCESS)
        return rc;
    FPending = true;
    const TRar5Entry& e = FEntry;

    copyUtf8Bounded(FPath, hd.ArcName, sizeof hd.ArcName);
    utf8ToWide(FPath, hd.ArcNameW, sizeof hd.ArcNameW / sizeof(wchar_t));
    if (hd.ArcNameEx && hd.ArcNameExSize > 0)
        utf8ToWide(FPath, hd.ArcNameEx, hd.ArcNameExSize);
    copyUtf8Bounded(e.Name, hd.FileName, sizeof hd.FileName);
    utf8ToWide(e.Name, hd.FileNameW, sizeof hd.FileNameW / sizeof(wchar_t));
    if (hd.FileNameEx && hd.FileNameExSize > 0)
        utf8ToWide(e.Name, hd.FileNameEx, hd.FileNameExSize);

    hd.Flags = 0;
    if (e.HeaderFlags & HFL_SPLITBEFORE)
        hd.Flags |= RHDF_SPLITBEFORE;
    if (e.HeaderFlags & HFL_SPLITAFTER)
        hd.Flags |= RHDF_SPLITAFTER;
    if (e.Encrypted)
        hd.Flags |= RHDF_ENCRYPTED;
    if (e.CompInfo & 0x40)
        hd.Flags |= RHDF_SOLID;
    if (e.isDirectory())
        hd.Flags |= RHDF_DIRECTORY;
    // The 64-bit sizes are split into two 32-bit halves, as the structure has a separate field for
    // each.
    hd.PackSize = static_cast<unsigned>(e.PackSize);
    hd.PackSizeHigh = static_cast<unsigned>(e.PackSize >> 32);
    hd.UnpSize = static_cast<unsigned>(e.UnpSize);
    hd.UnpSizeHigh = static_cast<unsigned>(e.UnpSize >> 32);
    hd.HostOS = e.HostOS == HOST5_WINDOWS ? 2 : e.HostOS == HOST5_UNIX ? 3 : 0;
    hd.FileCRC = e.HasCrc ? e.Crc : 0;
    // The precise time from the extra area wins over the whole seconds in the file header. The DOS
    // time below prefers the header's seconds, because its two-second steps have no use for the
    // fraction.
    uint64_t ntMtime = 0;
    if (e.HasNtMtime)
        ntMtime = e.NtMtime;
    else if (e.HasMtime)
        ntMtime = unixToFileTime(e.Mtime);
    int64_t unixMtime = e.HasMtime ? static_cast<int64_t>(e.Mtime)
                                   : (ntMtime ? static_cast<int64_t>(ntMtime / 10000000ull) - 11644473600ll : 0);
    hd.FileTime = (e.HasMtime || e.HasNtMtime) ? unixToDosTime(unixMtime) : 0;
    hd.UnpVer = 50;
    // The method is reported as an ASCII digit, so a stored member gives 0x30.
    hd.Method = 0x30 + e.method();
    hd.FileAttr = static_cast<unsigned>(e.Attributes);
    hd.CmtSize = 0;
    hd.CmtState = 0;
    // Four bits select the window in kilobytes: the value 5 gives 128 << 5 = 4096, or 4 MB.
    hd.DictSize = e.isDirectory() ? 0 : static_cast<unsigned>(128u << ((e.CompInfo >> 10) & 0x0F));
    // Only one hash can be reported, and the CRC is preferred when a member has both.
    if (e.HasCrc) {
        hd.HashType = RAR_HASH_CRC32;
        std::memset(hd.Hash, 0, sizeof hd.Hash);
    } else if (e.HasBlake) {
        hd.HashType = RAR_HASH_BLAKE2;
        std::memcpy(hd.Hash, e.Blake.data(), sizeof hd.Hash);
    } else {
        hd.HashType = RAR_HASH_NONE;
        std::memset(hd.Hash, 0, sizeof hd.Hash);
    }
    hd.RedirType = static_cast<unsigned>(e.RedirType);
    if (hd.RedirName && hd.RedirNameSize > 0)
        utf8ToWide(e.RedirTarget, hd.RedirName, hd.RedirNameSize);
    hd.DirTarget = 0;
    hd.MtimeLow = static_cast<unsigned>(ntMtime);
    hd.MtimeHigh = static_cast<unsigned>(ntMtime >> 32);
    hd.CtimeLow = static_cast<unsigned>(e.NtCtime);
    hd.CtimeHigh = static_cast<unsigned>(e.NtCtime >> 32);
    hd.AtimeLow = static_cast<unsigned>(e.NtAtime);
    hd.AtimeHigh = static_cast<unsigned>(e.NtAtime >> 32);
    return ERAR_SUCCESS;
}

// Works on the member from the last successful readHeader, once. A second call without a new
// header returns ERAR_UNKNOWN, or the end code once the end was reached.
int TRarArchive::processFile(int operation, const char* destPath, const char* destName)
{
    if (!FPending)
        return FAtEnd ? ERAR_END_ARCHIVE : ERAR_UNKNOWN;
    FPending = false;
    const TRar5Entry& e = FEntry;
    const bool dataInFile = e.DataOffset <= FFileSize && e.PackSize <= FFileSize - e.DataOffset;
    // Skipping needs no reading, as FNextPos already lies behind the data. The range test still
    // reports a member cut off by the end of the file.
    if (operation == RAR_SKIP || FOpenMode != RAR_OM_EXTRACT || (operation != RAR_TEST && operation != RAR_EXTRACT))
        return dataInFile ? ERAR_SUCCESS : ERAR_EREAD;
    if (operation == RAR_EXTRACT)
        return extractTo(e, destPath, destName);
    return stream(e, false, -1);
}

// Reads the member's data, decrypts it if needed and passes it on in chunks; fd is written only
// when extract is set. What cannot be handled is refused before any data is delivered. The CRC is
// known only after the last chunk, so callbacks may already have received data of a member that
// then fails.
int TRarArchive::stream(const TRar5Entry& e, bool extract, int fd)
{
    if (e.isDirectory())
        return ERAR_SUCCESS;
    if (e.HeaderFlags & (HFL_SPLITBEFORE | HFL_SPLITAFTER))
        return ERAR_UNKNOWN_FORMAT;
    if (e.method() != 0 || (e.FileFlags & FHFL_UNPUNKNOWN))
        return ERAR_UNKNOWN_FORMAT;
    if (e.DataOffset > FFileSize || e.PackSize > FFileSize - e.DataOffset)
        return ERAR_EREAD;
    if (e.RedirType != 0)
        return extract ? ERAR_ECREATE : ERAR_SUCCESS; // links are never created from an archive

    const TRar5Keys* keys = nullptr;
    TAesCbc aes;
    if (e.Encrypted) {
        // The marker from parseEntry is tested first; the limit below would otherwise report an
        // unknown cipher as damaged data.
        if (e.Enc.KdfCount == 0xFF)
            return ERAR_UNKNOWN_FORMAT;
        if (e.Enc.KdfCount > kMaxKdfCount)
            return ERAR_BAD_DATA;
        // Encrypted data is padded to whole blocks, so it may be longer than the member but never
        // shorter.
        if (e.PackSize % 16 != 0 || e.UnpSize > e.PackSize)
            return ERAR_BAD_DATA;
        int rc = askPassword(false);
        if (rc != ERAR_SUCCESS)
            return rc;
        keys = keysFor(e.Enc.KdfCount, e.Enc.Salt.data());
        if (!keys)
            return ERAR_NO_MEMORY;
        if (e.Enc.HasCheck && pswCheckSumValid(e.Enc.Check.data()) &&
            std::memcmp(keys->PswCheck.data(), e.Enc.Check.data(), kPswCheckSize) != 0) {
            setPassword(nullptr); // the next encrypted member asks again
            return ERAR_BAD_PASSWORD;
        }
        if (!aes.init(false, keys->Key.data(), e.Enc.Iv.data()))
            return ERAR_UNKNOWN;
    } else if (e.UnpSize != e.PackSize) {
        // Stored data without encryption has no padding, so the two sizes must agree exactly.
        return ERAR_BAD_DATA;
    }

    // The buffer belongs to the archive and is reused for each member.
    if (FBuffer.size() < kChunk)
        FBuffer.resize(kChunk);
    uint64_t pos = e.DataOffset;
    uint64_t packLeft = e.PackSize;
    uint64_t unpLeft = e.UnpSize;
    uint32_t crc = 0;
    while (packLeft > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, packLeft));
        if (!readAt(pos, FBuffer.data(), n))
            return ERAR_EREAD;
        if (keys && !aes.update(FBuffer.data(), n))
            return ERAR_BAD_DATA;
        pos += n;
        packLeft -= n;
        // Holds back the padding: a 100-byte member packed as 112 bytes delivers 100, and the last
        // 12 are decrypted but not passed on.
        const size_t deliver = static_cast<size_t>(std::min<uint64_t>(n, unpLeft));
        unpLeft -= deliver;
        if (deliver == 0)
            continue;
        // The CRC runs over the decrypted data, before the callbacks are given the buffer.
        crc = crc32Update(crc, FBuffer.data(), deliver);
        if (callback(UCM_PROCESSDATA, reinterpret_cast<LPARAM>(FBuffer.data()), static_cast<LPARAM>(deliver)) == -1)
            return ERAR_UNKNOWN;
        if (FProcessDataProc &&
            FProcessDataProc(FBuffer.data(), static_cast<int>(std::min<size_t>(deliver, INT32_MAX))) == -1)
            return ERAR_UNKNOWN;
        if (extract && !writeAll(fd, FBuffer.data(), deliver))
            return ERAR_EWRITE;
    }
    if (e.HasCrc) {
        // The computed CRC is brought into the form the archive stores, which is keyed when UseMac
        // is set.
        const uint32_t expected = (keys && e.Enc.UseMac) ? convertCrcWithHashKey(crc, keys->HashKey) : crc;
        if (expected != e.Crc) {
            if (keys && !(e.Enc.HasCheck && pswCheckSumValid(e.Enc.Check.data())))
                setPassword(nullptr); // without a check value a wrong password shows only here
            return ERAR_BAD_DATA;
        }
    }
    return ERAR_SUCCESS;
}

// A name from the caller is used as it is and makes destPath irrelevant. A name from the archive
// must first pass isSafeRelativeName, since it is joined to the destination folder.
int TRarArchive::extractTo(const TRar5Entry& e, const char* destPath, const char* destName)
{
    namespace fs = std::filesystem;
    fs::path target;
    if (destName && *destName) {
        target = fs::path(destName);
    } else {
        if (!isSafeRelativeName(e.Name))
            return ERAR_ECREATE;
        target = fs::path(destPath && *destPath ? destPath : ".") / fs::path(e.Name);
    }
    std::error_code ec;
    if (e.isDirectory()) {
        fs::create_directories(target, ec);
        return ec ? ERAR_ECREATE : ERAR_SUCCESS;
    }
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return ERAR_ECREATE;
    }
    // Written beside the target and renamed over it only when whole and checked.
    std::string tmp = target.string() + ".vesk-part-XXXXXX";
    // The temporary file is made in the target's own folder, because rename works only within one
    // file system.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return ERAR_ECREATE;
    int rc = stream(e, true, fd);
    if (rc == ERAR_SUCCESS) {
        // mkostemp creates the file for its owner alone, so the mode is set explicitly. Unix
        // members keep only the permission bits; for others the read-only attribute 0x01 gives
        // 0444.
        mode_t mode = 0644;
        if (e.HostOS == HOST5_UNIX)
            mode = static_cast<mode_t>(e.Attributes & 0777);
        else if (e.Attributes & 0x01)
            mode = 0444;
        ::fchmod(fd, mode);
        const uint64_t nt = e.HasNtMtime ? e.NtMtime : (e.HasMtime ? unixToFileTime(e.Mtime) : 0);
        if (nt) {
            // Dividing by 10 turns 100 ns units into microseconds. For times before 1970 the
            // subtraction wraps, and the comparison ahead of futimens discards such results.
            const uint64_t since1970 = nt / 10 - 11644473600ull * 1000000ull;
            struct timespec times[2];
            times[0].tv_sec = 0;
            // Leaves the access time as it is and changes only the modification time.
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = static_cast<time_t>(since1970 / 1000000ull);
            times[1].tv_nsec = static_cast<long>((since1970 % 1000000ull) * 1000);
            if (nt >= 11644473600ull * 10000000ull)
                ::futimens(fd, times);
        }
    }
    // A delayed write error may appear only at close, so it is checked before the rename. An
    // earlier error code is kept.
    if (::close(fd) != 0 && rc == ERAR_SUCCESS)
        rc = ERAR_EWRITE;
    if (rc == ERAR_SUCCESS && ::rename(tmp.c_str(), target.c_str()) != 0)
        rc = ERAR_ECREATE;
    // Any failure removes the temporary file, and a target that existed before stays untouched.
    if (rc != ERAR_SUCCESS)
        ::unlink(tmp.c_str());
    return rc;
}

} // namespace vesk::unrar
