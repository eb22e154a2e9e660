// The data of a member: its parts joined across volumes, decrypted, copied or
// handed to the decoder of its format, checked, and delivered to the caller.
#include "blake2sp.h"
#include "key_cache.h"
#include "rar_archive.h"
#include "unpack29.h"
#include "unpack5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vesk::unrar {

namespace {

constexpr size_t kChunk = 256 * 1024; // a multiple of the AES block


// A FILETIME counts 100-nanosecond ticks from 1601, so the seconds between 1601 and 1970 are added
// before scaling. Unix time 0 gives 116444736000000000.
uint64_t unixToFileTime(uint64_t unixSeconds)
{
    return (unixSeconds + 11644473600ull) * 10000000ull;
}

// The window a member's decoder needs: its dictionary, or where no later member
// continues the stream, no more than twice its size (no match reaches before
// its first byte, and a filter spans at most half the window). A small member
// of a big dictionary then costs no big window.
uint64_t windowFor(const TRarEntry& e, bool streamContinues)
{
    // Sizes above half the dictionary return here, so 2 * UnpSize below never exceeds DictSize and
    // the doubling loop ends without overflow.
    if (streamContinues || e.UnpUnknown || e.UnpSize > e.DictSize / 2)
        return e.DictSize;
    // The smallest power of two that holds twice the size: 300000 bytes need 600000, so w stops at
    // 1048576. An empty member leaves w at 1.
    uint64_t w = 1;
    while (w < 2 * e.UnpSize)
        w <<= 1;
    // Rounding up can pass a dictionary that is not a power of two: with 3 MB and a 1.5 MB member,
    // w reaches 4 MB and is cut back to 3 MB.
    return std::min(w, e.DictSize);
}

// The packed bytes of all parts in order, decrypted when a cipher is given.
class TSegmentSource : public IPackedSource {
public:
    // The archive, the segment list and the cipher are borrowed, so they must outlive the source.
    // The cipher must be initialised already. Its chaining state moves on with each fill, so the
    // data can be read only once, from the start.
    TSegmentSource(const TRarArchive& arc, const std::vector<TRarSegment>& segs, TAesCbc* aes)
        : FArc(arc), FSegs(segs), FAes(aes)
    {
        // No bigger than the packed data (in whole cipher blocks), and not cleared:
        // a small member should not pay for a big buffer.
        uint64_t total = 0;
        for (const auto& s : segs)
            total += s.Size;
        // Rounds up to 16 bytes and caps at kChunk: 100 packed bytes give a buffer of 112, and no
        // packed bytes at all still give 16.
        FSize = static_cast<size_t>(std::min<uint64_t>(kChunk, (std::max<uint64_t>(total, 1) + 15) & ~uint64_t{15}));
        FBuf.reset(new uint8_t[FSize]);
    }

    // Returns at least one byte while data is left, 0 at the end of the last part and -1 on
    // failure. A read stops at the end of the buffered data, so fewer than n bytes does not mean
    // the end.
    long Read(uint8_t* out, size_t n) override
    {
        if (FPos == FLen && !refill())
            return -1;
        const size_t take = std::min(n, FLen - FPos);
        std::memcpy(out, FBuf.get() + FPos, take);
        FPos += take;
        return static_cast<long>(take);
    }

    bool failed() const { return FFailed; }

private:
    // Fills the whole buffer across part boundaries, so that every fill but the
    // last is whole AES blocks (the total is checked to be one too).
    bool refill()
    {
        // With all parts used up, the loop below adds nothing and FLen stays 0, which Read turns
        // into its end result of 0 rather than an error.
        FPos = FLen = 0;
        while (FLen < FSize && FSeg < FSegs.size()) {
            const TRarSegment& s = FSegs[FSeg];
            // Empty parts are passed over here as well, since FSegPos starts at 0.
            if (FSegPos == s.Size) {
                ++FSeg;
                FSegPos = 0;
                continue;
            }
            // Two parts of 100 and 60 bytes are joined into one fill of 160. Decrypting each part
            // by itself would cut the first in the middle of a block, as 100 is six blocks and 4
            // bytes.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(FSize - FLen, s.Size - FSegPos));
            if (!FArc.readVolume(s.Volume, s.Offset + FSegPos, FBuf.get() + FLen, take)) {
                FFailed = true;
                return false;
            }
            FLen += take;
            FSegPos += take;
        }
        // Decrypts in place, after the parts have been joined. Without a cipher the bytes stay as
        // they were read.
        if (FAes && FLen > 0 && !FAes->update(FBuf.get(), FLen & ~size_t{15})) {
            FFailed = true;
            return false;
        }
        return true;
    }

    const TRarArchive& FArc;
    const std::vector<TRarSegment>& FSegs;
    TAesCbc* FAes;
    std::unique_ptr<uint8_t[]> FBuf;
    size_t FSize = 0;
    size_t FPos = 0, FLen = 0;
    size_t FSeg = 0;
    uint64_t FSegPos = 0;
    bool FFailed = false;
};

} // namespace

// write may take only part of the bytes, so the loop goes on from where it stopped. After a
// failure an unknown part of the data may already be in the file.
bool writeAll(int fd, const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            // A signal arrived before any byte was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Counts, checks and hands on the unpacked bytes of one member.
class TMemberSink : public IUnpackSink {
public:
    // A negative fd means no file and a null memory no buffer; the sink does not close the fd.
    // Callers pass UINT64_MAX as the limit when the size is not known in advance.
    TMemberSink(TRarArchive& arc, bool deliver, int fd, std::vector<uint8_t>* memory, uint64_t limit)
        : FArc(arc), FDeliver(deliver), FFd(fd), FMemory(memory), FLimit(limit)
    {
    }

    bool Write(const uint8_t* p, size_t n) override
    {
        // Written never exceeds FLimit, so the subtraction cannot wrap, whereas Written + n could
        // with a limit of UINT64_MAX. With a limit of 10 and 8 bytes written, a chunk of 3 is
        // refused whole and not counted.
        if (n > FLimit - Written) {
            Stop = ERAR_BAD_DATA; // more than the header declares
            return false;
        }
        Written += n;
        Crc = crc32Update(Crc, p, n);
        if (Blake)
            Blake->update(p, n);
        if (FMemory)
            FMemory->insert(FMemory->end(), p, p + n);
        if (FDeliver) {
            // The caller receives the bytes before the member's checksum is known, so only the
            // final result of decodeWith tells whether they were good.
            if (FArc.callback(UCM_PROCESSDATA, reinterpret_cast<LPARAM>(p), static_cast<LPARAM>(n)) == -1) {
                Stop = ERAR_UNKNOWN;
                return false;
            }
            if (FArc.FProcessDataProc) {
                for (size_t done = 0; done < n;) {
                    // The procedure takes its size as an int, so a larger chunk goes out in pieces
                    // of at most 1 GB: 2.5 GB becomes three calls.
                    const size_t part = std::min<size_t>(n - done, 1 << 30);
                    if (FArc.FProcessDataProc(const_cast<uint8_t*>(p + done), static_cast<int>(part)) == -1) {
                        Stop = ERAR_UNKNOWN;
                        return false;
                    }
                    done += part;
                }
            }
        }
        if (FFd >= 0 && !writeAll(FFd, p, n)) {
            Stop = ERAR_EWRITE;
            return false;
        }
        return true;
    }

    uint64_t Written = 0;
    uint32_t Crc = 0;
    std::unique_ptr<TBlake2sp> Blake;
    // Why Write returned false. A decoder sees only the refusal, so decodeWith takes the real
    // error code from here.
    int Stop = ERAR_SUCCESS;

private:
    TRarArchive& FArc;
    bool FDeliver;
    int FFd;
    std::vector<uint8_t>* FMemory;
    uint64_t FLimit;
};

// Checks that the member can be decoded, prepares its keys, runs the data through the sink and
// compares size and checksums last. The member's Segments must be collected beforehand. With apart
// set it uses a decoder of its own, leaves FStreamReady alone and does not prompt for a password.
int TRarArchive::decodeWith(TRarEntry& e, TMemberSink& sink, bool apart)
{
    const unsigned method = e.method();
    // RAR 4 methods run from 0x30 to 0x35 and method() maps them to 0 to 5, so 0x33 becomes 3. The
    // range is tested on the raw byte because a smaller one would wrap in that subtraction. In
    // both formats 0 means stored.
    if ((e.Format == 4 && (e.Method4 < 0x30 || e.Method4 > 0x35)) || (e.Format == 5 && method > 5))
        return fail(ERAR_UNKNOWN_FORMAT, "unknown compression method of " + e.Name);
    const bool compressed = method != 0;
    // Stored members pass whatever their version, as no decoder is needed for them.
    if (compressed && e.Format == 4 && e.UnpVer != 29 && e.UnpVer != 36) {
        if (e.UnpVer == 15 || e.UnpVer == 20 || e.UnpVer == 26)
            return fail(ERAR_UNKNOWN_FORMAT, e.Name + " is compressed with RAR version " + std::to_string(e.UnpVer / 10) +
                                                 "." + std::to_string(e.UnpVer % 10) +
                                                 " (unpack version " + std::to_string(e.UnpVer) + "), which is not supported");
        return fail(ERAR_UNKNOWN_FORMAT, e.Name + " needs unknown unpack version " + std::to_string(e.UnpVer));
    }
    if (compressed && e.Format == 5) {
        if (e.DictSize > (uint64_t{4} << 30))
            return fail(ERAR_LARGE_DICT, e.Name + " needs a dictionary of " + std::to_string(e.DictSize >> 20) +
                                             " MB, over the 4 GB this reader gives");
        if ((e.CompInfo & 0x3F) != 0)
            return fail(ERAR_UNKNOWN_FORMAT,
                        e.Name + " uses compression algorithm version " + std::to_string(e.CompInfo & 0x3F) +
                            ", which is not supported");
    }
    uint64_t packTotal = 0;
    for (const auto& s : e.Segments)
        packTotal += s.Size;

    // Stays null for RAR 4 and for unencrypted members, which also switches off the keyed checksum
    // conversions further down.
    const TRar5Keys* keys = nullptr;
    TAesCbc aes;
    if (e.Encrypted) {
        if (packTotal % 16 != 0)
            return fail(ERAR_BAD_DATA, "the encrypted data of " + e.Name + " is not whole cipher blocks");
        // Encrypted stored data is padded to whole blocks, so it may be longer than the member but
        // not shorter: 100 bytes take up 112.
        if (!compressed && e.UnpSize > packTotal)
            return fail(ERAR_BAD_DATA, "the stored data of " + e.Name + " is shorter than its size");
        if (apart && !FHavePassword)
            return ERAR_MISSING_PASSWORD;
        int rc = askPassword(false);
        if (rc != ERAR_SUCCESS)
            return rc;
        if (e.Format == 5) {
            if (e.Enc.KdfCount == 0xFF)
                return fail(ERAR_UNKNOWN_FORMAT, "unknown encryption of " + e.Name);
            if (e.Enc.KdfCount > kMaxKdfCount)
                return ERAR_BAD_DATA;
            keys = keysFor(e.Enc.KdfCount, e.Enc.Salt.data());
            if (!keys)
                return ERAR_NO_MEMORY;
            // The check value is relied on only when its own checksum holds. A damaged one proves
            // nothing about the password, so decoding goes ahead and the member's checksum
            // decides.
            if (e.Enc.HasCheck && pswCheckSumValid(e.Enc.Check.data()) &&
                std::memcmp(keys->PswCheck.data(), e.Enc.Check.data(), kPswCheckSize) != 0) {
                setPassword(nullptr); // the next encrypted member asks again
                return fail(ERAR_BAD_PASSWORD, "wrong password for " + e.Name);
            }
            if (!aes.init(false, keys->Key.data(), e.Enc.Iv.data()))
                return ERAR_UNKNOWN;
        } else {
            TRar4Keys k;
            // RAR 4 derives the IV together with the key and has no check value here, so a wrong
            // password shows only as damaged data or a checksum error.
            if (!cachedRar4Keys(FPassword, e.HasSalt ? e.Salt4.data() : nullptr, k))
                return ERAR_NO_MEMORY;
            if (!aes.init(false, k.Key.data(), k.Iv.data(), 16))
                return ERAR_UNKNOWN;
        }
    } else if (!compressed && !e.UnpUnknown && e.UnpSize != packTotal) {
        return fail(ERAR_BAD_DATA, "the stored data of " + e.Name + " does not match its size");
    }
    if (e.HasBlake)
        sink.Blake = std::make_unique<TBlake2sp>();

    TSegmentSource src(*this, e.Segments, e.Encrypted ? &aes : nullptr);
    int rc = ERAR_SUCCESS;
    if (!compressed) {
        // Counting down from the unpacked size leaves the cipher padding at the end undelivered.
        uint64_t left = e.UnpUnknown ? packTotal : e.UnpSize;
        const size_t bufSize = static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(left, 1)));
        std::unique_ptr<uint8_t[]> buf(new uint8_t[bufSize]);
        while (left > 0) {
            const long n = src.Read(buf.get(), static_cast<size_t>(std::min<uint64_t>(bufSize, left)));
            // A 0 here means the packed data ended before the declared size, which is damage;
            // failed() tells that apart from a volume that could not be read.
            if (n <= 0) {
                rc = src.failed() ? ERAR_EREAD : ERAR_BAD_DATA;
                break;
            }
            left -= static_cast<uint64_t>(n);
            if (!sink.Write(buf.get(), static_cast<size_t>(n))) {
                rc = sink.Stop;
                break;
            }
        }
    } else {
        const bool solid = e.SolidFlag && !apart;
        // A solid member refers back to the output of the earlier ones, so it cannot be decoded
        // unless the shared decoder finished the member before it.
        if (solid && !FStreamReady)
            return fail(ERAR_BAD_DATA, e.Name + " continues a solid stream that was not decoded");
        const uint64_t unpSize = e.UnpUnknown ? UINT64_MAX : e.UnpSize;
        // Cleared before the decoder's state changes and set again only on success, so a member
        // that fails halfway cannot be continued by a later one. Stored members never get here and
        // leave the stream as it was.
        if (!apart)
            FStreamReady = false;
        if (e.Format == 5) {
            std::unique_ptr<TUnpack5> local;
            TUnpack5* dec = nullptr;
            if (apart) {
                local = std::make_unique<TUnpack5>();
                dec = local.get();
            } else {
                if (!FUnpack5)
                    FUnpack5 = std::make_unique<TUnpack5>();
                dec = FUnpack5.get();
            }
            // Init is skipped for a solid member because it would discard the state being
            // continued. In a solid archive the full dictionary is requested even for a small
            // member, since later ones may refer back through it.
            if (!solid)
                rc = dec->Init(windowFor(e, FSolid && !apart));
            if (rc == ERAR_SUCCESS)
                rc = dec->Decode(src, sink, unpSize, solid);
        } else {
            std::unique_ptr<TUnpack29> local;
            TUnpack29* dec = nullptr;
            if (apart) {
                local = std::make_unique<TUnpack29>();
                dec = local.get();
            } else {
                if (!FUnpack29)
                    FUnpack29 = std::make_unique<TUnpack29>();
                dec = FUnpack29.get();
            }
            // The RAR 4 decoder gets a window of at least 4 MB, even where windowFor returns less
            // for a small member.
            if (!solid)
                rc = dec->Init(std::max<uint64_t>(windowFor(e, FSolid && !apart), 4u << 20));
            if (rc == ERAR_SUCCESS)
                rc = dec->Decode(src, sink, unpSize, solid);
        }
        // The decoder's own result may only reflect that a read or write was refused, so the cause
        // noted by the sink or the source replaces it.
        if (sink.Stop != ERAR_SUCCESS)
            rc = sink.Stop;
        else if (src.failed())
            rc = ERAR_EREAD;
        if (rc == ERAR_SUCCESS && !apart)
            FStreamReady = true;
    }
    if (rc == ERAR_LARGE_DICT)
        return fail(rc, e.Name + " needs a larger dictionary than this machine can give");
    if (rc == ERAR_NO_MEMORY)
        return fail(rc, "not enough memory to unpack " + e.Name);
    if (rc == ERAR_EREAD)
        return fail(rc, "cannot read the data of " + e.Name);
    if (rc == ERAR_UNKNOWN_FORMAT)
        return fail(rc, "the data of " + e.Name + " is in an unsupported form");
    // A message set earlier is kept, as it may be more exact than the general one.
    if (rc != ERAR_SUCCESS)
        return FMessage.empty() && rc == ERAR_BAD_DATA ? fail(rc, "damaged data in " + e.Name) : rc;
    // Catches data that ended too early; data that runs too long was already stopped by the sink's
    // limit.
    if (!e.UnpUnknown && sink.Written != e.UnpSize)
        return fail(ERAR_BAD_DATA, "damaged data in " + e.Name + ": wrong size");
    bool good = true;
    if (e.HasCrc && e.RedirType == 0) {
        // With UseMac the header holds a CRC keyed with the password's hash key, so the computed
        // one is converted the same way before comparing.
        const uint32_t expected = (keys && e.Enc.UseMac) ? convertCrcWithHashKey(sink.Crc, keys->HashKey) : sink.Crc;
        good = expected == e.Crc;
    }
    if (good && sink.Blake) {
        std::array<uint8_t, 32> digest = sink.Blake->final();
        if (keys && e.Enc.UseMac) {
            uint8_t mac[32];
            unsigned int n = 0;
            // The BLAKE2 digest is keyed likewise, by HMAC-SHA256, whose 32 bytes replace the
            // plain digest before the comparison.
            HMAC(EVP_sha256(), keys->HashKey.data(), static_cast<int>(keys->HashKey.size()), digest.data(),
                 digest.size(), mac, &n);
            std::memcpy(digest.data(), mac, digest.size());
        }
        good = digest == e.Blake;
    }
    if (!good) {
        // A valid check value has already confirmed the password, so in that case the mismatch is
        // put down to the data and the password is kept.
        if (e.Encrypted && !(e.Format == 5 && e.Enc.HasCheck && pswCheckSumValid(e.Enc.Check.data())))
            setPassword(nullptr); // without a check value a wrong password shows only here
        return fail(ERAR_BAD_DATA, "checksum error in " + e.Name);
    }
    return ERAR_SUCCESS;
}

// Brings the shared decoder up to the wanted member by decoding the skipped ones in order. Their
// bytes are checked but go to no callback, file or buffer.
int TRarArchive::decodeSolidBacklog()
{
    std::vector<TRarEntry> backlog;
    // The list is emptied before decoding starts, so a failure does not leave members behind that
    // would be decoded a second time.
    backlog.swap(FBacklog);
    for (auto& b : backlog) {
        TMemberSink sink(*this, false, -1, nullptr, b.UnpUnknown ? UINT64_MAX : b.UnpSize);
        const int rc = decodeWith(b, sink, false);
        if (rc != ERAR_SUCCESS) {
            FStreamReady = false;
            // The message names the skipped member, since the caller asked for a different one and
            // would otherwise not see where the damage lies.
            if (rc == ERAR_BAD_DATA)
                FMessage = "damaged data in " + b.Name + " (needed by the later members of the solid archive)";
            return rc;
        }
    }
    return ERAR_SUCCESS;
}

// Reads back the file extractTo wrote for the source member when there is one, which saves
// decoding it again. Otherwise it decodes the remembered member, and fails if neither is known.
int TRarArchive::decodeCopy(TRarEntry& e, bool deliver, int fd)
{
    if (const auto done = FExtracted.find(e.RedirTarget); done != FExtracted.end()) {
        const int in = ::open(done->second.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return fail(ERAR_EREFERENCE, e.Name + " is a copy of " + e.RedirTarget + ", which cannot be read again");
        TMemberSink sink(*this, deliver, fd, nullptr, UINT64_MAX);
        std::vector<uint8_t> buf(kChunk);
        int rc = ERAR_SUCCESS;
        for (;;) {
            const ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                rc = fail(ERAR_EREFERENCE, e.Name + " is a copy of " + e.RedirTarget + ", which cannot be read again");
            if (n <= 0)
                break;
            if (!sink.Write(buf.data(), static_cast<size_t>(n))) {
                rc = sink.Stop;
                break;
            }
        }
        ::close(in);
        return rc;
    }
    if (const auto known = FRemembered.find(e.RedirTarget); known != FRemembered.end()) {
        // A copy, because decodeWith takes a modifiable entry and the remembered one may serve
        // further copies. Size limit and checksums come from the source member, and decoding it
        // apart leaves the shared solid stream where it was.
        TRarEntry source = known->second;
        TMemberSink sink(*this, deliver, fd, nullptr, source.UnpUnknown ? UINT64_MAX : source.UnpSize);
        return decodeWith(source, sink, true);
    }
    return fail(ERAR_EREFERENCE, e.Name + " is a copy of " + e.RedirTarget + ", which was not unpacked before it");
}

int TRarArchive::decode(TRarEntry& e, bool deliver, int fd)
{
    if (e.RedirType == FSREDIR_FILECOPY && !e.isDirectory())
        return decodeCopy(e, deliver, fd);
    // Directories and links carry no data to decode, so they succeed without touching the decoder
    // or the backlog.
    if (e.isDirectory() || e.RedirType != 0)
        return ERAR_SUCCESS;
    // Stored members bypass the decoder, so a waiting backlog stays for the next compressed one.
    if (e.method() != 0) {
        // A member that starts a new stream needs nothing from the skipped ones. If A, B and C
        // form one stream and only C is wanted, A and B are decoded first; if the next wanted
        // member starts afresh, they are dropped.
        if (!e.SolidFlag)
            FBacklog.clear();
        else if (!FBacklog.empty()) {
            const int rc = decodeSolidBacklog();
            if (rc != ERAR_SUCCESS)
                return rc;
        }
    }
    TMemberSink sink(*this, deliver, fd, nullptr, e.UnpUnknown ? UINT64_MAX : e.UnpSize);
    return decodeWith(e, sink, false);
}

// Leaves the solid stream and its backlog untouched. After a failure, out may hold the part
// decoded so far.
int TRarArchive::decodeToMemory(TRarEntry& e, std::vector<uint8_t>& out)
{
    out.clear();
    TMemberSink sink(*this, false, -1, &out, e.UnpUnknown ? UINT64_MAX : e.UnpSize);
    const bool encrypted = e.Encrypted;
    if (encrypted && !FHavePassword)
        return ERAR_MISSING_PASSWORD;
    return decodeWith(e, sink, true);
}

int TRarArchive::extractTo(TRarEntry& e, const char* destPath, const char* destName)
{
    namespace fs = std::filesystem;
    fs::path target;
    // A given destName is the complete target, so destPath and the member's name play no part in
    // it.
    if (destName && *destName) {
        target = fs::path(destName);
    } else {
        if (!isSafeRelativeName(e.Name))
            return fail(ERAR_ECREATE, "unsafe member name " + e.Name);
        target = fs::path(destPath && *destPath ? destPath : ".") / fs::path(e.Name);
    }
    std::error_code ec;
    if (e.isDirectory()) {
        // An existing directory is not an error here, so extracting over an earlier result
        // succeeds.
        fs::create_directories(target, ec);
        return ec ? ERAR_ECREATE : ERAR_SUCCESS;
    }
    if (e.RedirType != 0 && e.RedirType != FSREDIR_FILECOPY)
        return fail(ERAR_ECREATE, e.Name + " is a link; links are never created from an archive");
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return ERAR_ECREATE;
    }
    // Written beside the target and renamed over it only when whole and checked.
    std::string tmp = target.string() + ".vesk-part-XXXXXX";
    // mkostemp writes the chosen name into tmp itself, and the rename and unlink below rely on
    // that. Being in the target's folder keeps the rename within one file system.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return ERAR_ECREATE;
    int rc = decode(e, true, fd);
    if (rc == ERAR_SUCCESS) {
        mode_t mode = 0644;
        // Only the nine permission bits are taken over, so a mode of 04755 becomes 0755. For other
        // hosts the lowest attribute bit makes the file read-only.
        if (e.ApiHostOS == 3)
            mode = static_cast<mode_t>(e.Attributes & 0777);
        else if (e.Attributes & 0x01)
            mode = 0444;
        ::fchmod(fd, mode);
        const uint64_t nt = e.HasNtMtime ? e.NtMtime : (e.HasMtime ? unixToFileTime(e.Mtime) : 0);
        // Skips members without a time, where nt is 0, and times before 1970, for which the
        // unsigned subtraction below would wrap.
        if (nt >= 11644473600ull * 10000000ull) {
            // Ticks become microseconds. One second and 25 ticks after 1970 give 1000002, so
            // tv_sec is 1 and tv_nsec 2000; the last 5 ticks are lost.
            const uint64_t since1970 = nt / 10 - 11644473600ull * 1000000ull;
            struct timespec times[2];
            times[0].tv_sec = 0;
            // Leaves the access time alone; only the modification time is set. This follows the
            // last write, which would otherwise move it again.
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = static_cast<time_t>(since1970 / 1000000ull);
            times[1].tv_nsec = static_cast<long>((since1970 % 1000000ull) * 1000);
            ::futimens(fd, times);
        }
    }
    // The descriptor is closed on failure too. A close can report a write error that came late, so
    // it counts before the file is put in place.
    if (::close(fd) != 0 && rc == ERAR_SUCCESS)
        rc = ERAR_EWRITE;
    if (rc == ERAR_SUCCESS && ::rename(tmp.c_str(), target.c_str()) != 0)
        rc = ERAR_ECREATE;
    // Recorded only once the file is in place, so decodeCopy finds finished files only. A later
    // member of the same name replaces the entry.
    if (rc == ERAR_SUCCESS)
        FExtracted.insert_or_assign(e.Name, target.string());
    // Covers a failed rename as well as a failed decode; an existing target keeps its old content
    // in both cases.
    if (rc != ERAR_SUCCESS)
        ::unlink(tmp.c_str());
    return rc;
}

} // namespace vesk::unrar
