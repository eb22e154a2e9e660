/*
 * Writes RAR5 archives whose members are stored without compression, optionally with AES-256
 * encryption and optionally cut into volumes of limited size. A successful open() comes first: it
 * checks the options, derives the keys and starts a temporary file. The add calls then append
 * members in order, and finish() closes the last volume and renames the temporary files to their
 * final names. The add calls differ mainly in where the bytes come from; they share one routine
 * that reads its source twice, because the header with the checksum stands ahead of the data. Once
 * that routine has failed for a member, finish() refuses the archive, and destroying the writer
 * removes temporary files that were not renamed.
 */
#include "rar5_writer.h"

#include "services/unrar/rar5_crypto.h"
#include "services/unrar/rar5_format.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace vesk::pack {

using namespace vesk::unrar;

namespace {

// A multiple of the 16-byte cipher block, so only a member's last chunk can need padding, and the
// padded length still fits the buffer.
constexpr size_t kChunk = 1024 * 1024;

// The header stores the time as an unsigned 32-bit number. Times before 1970 become 0 and those
// past 4294967295 stay at that maximum instead of wrapping round.
uint32_t clampTime(int64_t t)
{
    if (t < 0)
        return 0;
    if (t > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(t);
}

} // namespace

// Accepts only relative paths with forward slashes and no empty, "." or ".." part, so a stored
// name cannot climb out of the folder it is unpacked into. "a/b" passes; "/a", "a/", "a//b" and
// "a/../b" are refused. Folders too are named without a trailing slash.
bool isStorableName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/' || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        // Stepping past the slash also ends the loop. For "a/bc" the parts start at 0 and 2; after
        // the last one, end is 4 and start becomes 5, beyond the size of 4.
        start = end + 1;
    }
    return true;
}

// Reads a member's bytes chunk by chunk: twice, once for the checksum that the
// header ahead of the data needs, once for the data itself.
using TChunkSource = std::function<bool(uint64_t offset, uint8_t* buf, size_t n)>;

struct TRar5Writer::TImpl {
    std::filesystem::path Target;
    // Holds the mkostemp template first and then the actual name, which is filled in place. While
    // Fd is open this object owns that file; endVolume hands the name over to Done.
    std::string TempPath;
    int Fd = -1;
    // Set when addEntry fails. Part of the member may already be in the volume and is not taken
    // back, so finish() refuses to publish the result.
    bool Failed = false;
    TRar5WriterOptions Options;
    // One salt, and so one set of keys, serves the whole archive. What differs between members,
    // and between encrypted headers, is the IV.
    std::array<uint8_t, kSaltSize> Salt{};
    TRar5Keys Keys;
    // The password check value followed by its checksum, copied as one block into the encryption
    // header and into each encrypted member's record.
    std::array<uint8_t, kPswCheckSize + kPswCheckSumSize> Check{};
    std::vector<uint8_t> Buffer;
    // Volumes: the finished ones (temporary files), the number and fill of the current one.
    std::vector<std::string> Done;
    unsigned VolumeNumber = 0;
    uint64_t VolumeBytes = 0;
    uint64_t VolumeHead = 0; // bytes of the current volume before its first member

    // What a member's headers repeat in every part.
    struct TEntryHead {
        std::string Name;
        bool Directory = false;
        uint64_t Size = 0;
        // Bytes the data takes in the archive over all parts: Size rounded up to 16 when
        // encrypted, so 20 becomes 32; 0 for a folder.
        uint64_t PackSize = 0;
        uint32_t Mode = 0;
        int64_t Mtime = 0;
        uint32_t Crc = 0;
        // The encryption record, already preceded by its own length. Empty means the member is not
        // encrypted, and entryBody then leaves out the extra area and its size field.
        std::string Extra;
    };

    // Cleans up after an abandoned or failed run. A successful finish() leaves Fd at -1 and Done
    // empty, so no archive file is removed here.
    ~TImpl()
    {
        if (Fd >= 0) {
            ::close(Fd);
            ::unlink(TempPath.c_str());
        }
        for (const auto& d : Done)
            ::unlink(d.c_str());
        if (!Options.Password.empty())
            OPENSSL_cleanse(Options.Password.data(), Options.Password.size());
    }

    // A password alone turns on data encryption. Encrypting the headers is a separate option,
    // which open() accepts only together with a password.
    bool encrypted() const { return !Options.Password.empty(); }
    bool volumes() const { return Options.VolumeSize > 0; }

    bool writeRaw(const void* data, size_t n)
    {
        // Signature, headers and data all pass through here, so the count is the full fill of the
        // volume, which beginPart relies on to work out the room left.
        VolumeBytes += n;
        return vesk::unrar::writeAll(Fd, data, n);
    }

    // CRC, size field and body; encrypted with a fresh IV when headers are.
    static size_t headerSize(const std::string& body, bool encryptHeaders)
    {
        // Must follow the same layout as writeHeader, since beginPart plans the volume with this
        // number before anything is written. A 45-byte body gives 4 + 1 + 45 = 50 bytes plain;
        // encrypted, that is padded to 64 and the IV is added.
        const size_t plain = 4 + vintSize(body.size()) + body.size();
        return encryptHeaders ? kIvSize + ((plain + 15) & ~size_t{15}) : plain;
    }

    bool writeHeader(const std::string& body)
    {
        std::string sized;
        putVint(sized, body.size());
        sized += body;
        std::string block;
        // The checksum covers the size field and the body, but not itself.
        putU32(block, crc32Update(0, sized.data(), sized.size()));
        block += sized;
        if (!Options.EncryptHeaders)
            return writeRaw(block.data(), block.size());
        // CBC works on whole 16-byte blocks. The zeros come after the size and checksum are fixed,
        // so neither of them counts the padding.
        block.resize((block.size() + 15) & ~size_t{15}, '\0');
        uint8_t iv[kIvSize];
        TAesCbc aes;
        if (!randomBytes(iv, sizeof iv) || !aes.init(true, Keys.Key.data(), iv) ||
            !aes.update(reinterpret_cast<uint8_t*>(block.data()), block.size()))
            return false;
        // The IV goes out in plain ahead of the block, because a reader needs it to decrypt the
        // header.
        return writeRaw(iv, sizeof iv) && writeRaw(block.data(), block.size());
    }

    // Signature, encryption header and main header of a new archive or volume.
    bool beginVolume()
    {
        // The temporary file lies beside the target, so the rename in finish() stays within one
        // directory and need not cross file systems.
        TempPath = Target.string() + ".vesk-part-XXXXXX";
        Fd = ::mkostemp(TempPath.data(), O_CLOEXEC);
        if (Fd < 0)
            return false;
        ::fchmod(Fd, 0644);
        VolumeBytes = 0;
        bool ok = writeRaw(kRar5Signature, sizeof kRar5Signature);
        if (ok && Options.EncryptHeaders) {
            std::string body;
            putVint(body, HEAD_CRYPT);
            putVint(body, 0);
            putVint(body, 0); // AES-256
            putVint(body, CHFL_CRYPT_PSWCHECK);
            body.push_back(static_cast<char>(Options.KdfCount));
            body.append(reinterpret_cast<const char*>(Salt.data()), Salt.size());
            body.append(reinterpret_cast<const char*>(Check.data()), Check.size());
            // The encryption header itself is plain; every later one is encrypted.
            Options.EncryptHeaders = false;
            // writeHeader looks at this option, so it is switched off for the one call and
            // restored whether or not the write succeeds.
            ok = writeHeader(body);
            Options.EncryptHeaders = true;
        }
        if (ok) {
            std::string body;
            putVint(body, HEAD_MAIN);
            putVint(body, 0);
            uint64_t flags = 0; // one volume, not solid
            if (volumes())
                flags = MHFL_VOLUME | (VolumeNumber > 0 ? MHFL_VOLNUMBER : 0);
            putVint(body, flags);
            // Volumes count from 0 here. The first one carries no number field, the second carries
            // 1, and the flag above must agree with whether the field is present.
            if (VolumeNumber > 0)
                putVint(body, VolumeNumber);
            ok = writeHeader(body);
        }
        // Taken after the main header, so VolumeBytes equal to VolumeHead means that no member has
        // been started in this volume.
        VolumeHead = VolumeBytes;
        return ok;
    }

    // Writes the end header and flushes the file to disk before it is listed as finished, so that
    // finish() renames only volumes whose data has been synced.
    bool endVolume(bool last)
    {
        std::string body;
        putVint(body, HEAD_ENDARC);
        putVint(body, 0);
        putVint(body, last ? 0 : 1); // 1: another volume follows
        if (!writeHeader(body) || ::fsync(Fd) != 0 || ::close(Fd) != 0) {
            ::close(Fd);
            Fd = -1;
            ::unlink(TempPath.c_str());
            return false;
        }
        // From here the destructor finds the file through Done instead of through Fd and TempPath.
        Fd = -1;
        Done.push_back(TempPath);
        return true;
    }

    // Only meant for volume mode: the closed volume is marked as followed by another. The number
    // must go up before beginVolume, which writes it into the main header.
    bool nextVolume()
    {
        if (!endVolume(false))
            return false;
        ++VolumeNumber;
        return beginVolume();
    }

    // Builds one part's header body; the field order is fixed by the format. partSize is the data
    // in this part alone, while the size field further down is always that of the whole member.
    // before and after tell whether the member continues from the previous volume or into the
    // next.
    std::string entryBody(const TEntryHead& h, uint64_t partSize, bool before, bool after) const
    {
        std::string body;
        putVint(body, HEAD_FILE);
        // A data size even for folders: some readers insist on the field.
        uint64_t flags = HFL_DATA;
        if (!h.Extra.empty())
            flags |= HFL_EXTRA;
        if (before)
            flags |= HFL_SPLITBEFORE;
        if (after)
            flags |= HFL_SPLITAFTER;
        putVint(body, flags);
        if (!h.Extra.empty())
            putVint(body, h.Extra.size());
        putVint(body, partSize);
        // Only the last part carries the checksum of the whole member.
        const bool withCrc = !h.Directory && !after;
        putVint(body, FHFL_UTIME | (h.Directory ? FHFL_DIRECTORY : 0) | (withCrc ? FHFL_CRC32 : 0));
        putVint(body, h.Directory ? 0 : h.Size);
        putVint(body, h.Mode);
        putU32(body, clampTime(h.Mtime));
        if (withCrc)
            putU32(body, h.Crc);
        putVint(body, 0); // stored, format version 0
        putVint(body, HOST5_UNIX);
        putVint(body, h.Name.size());
        body += h.Name;
        // The extra area comes last, after the name, although its length is announced near the
        // front.
        body += h.Extra;
        return body;
    }

    // Writes the header of the next part of a member with `remaining` packed
    // bytes, in a new volume when this one has no room; partLeft gets its size.
    bool beginPart(const TEntryHead& h, uint64_t remaining, bool first, uint64_t& partLeft, std::string& error)
    {
        // Room kept free for the end header of the volume. That header takes 8 bytes plain, or 32
        // with its IV and padding when encrypted.
        constexpr uint64_t kEndReserve = 64;
        if (!volumes()) {
            partLeft = remaining;
            // A single archive has no size limit, so one part holds everything and partLeft runs
            // out only when the member ends.
            return writeHeader(entryBody(h, remaining, false, false)) || (error = "cannot write the archive", false);
        }
        // The first try uses the current volume, the second a fresh one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const uint64_t used = VolumeBytes + kEndReserve;
            // The comparison keeps the unsigned subtraction from wrapping when the volume is
            // already full.
            const uint64_t room = Options.VolumeSize > used ? Options.VolumeSize - used : 0;
            const size_t whole = headerSize(entryBody(h, remaining, !first, false), Options.EncryptHeaders);
            if (whole + remaining <= room) {
                partLeft = remaining;
                return writeHeader(entryBody(h, remaining, !first, false)) ||
                       (error = "cannot write the archive", false);
            }
            const size_t split = headerSize(entryBody(h, remaining, !first, true), Options.EncryptHeaders);
            // A split needs at least one data byte behind the header. Empty files and folders have
            // nothing to split, so they move to the next volume whole.
            if (remaining > 0 && split < room) {
                // The part fills the room that is left. With a volume size of 100000 and 20000
                // bytes used, room is 79936; a 100-byte header then leaves 79836 bytes of data for
                // this part.
                partLeft = room - split;
                return writeHeader(entryBody(h, partLeft, !first, true)) ||
                       (error = "cannot write the archive", false);
            }
            if (VolumeBytes == VolumeHead)
                break; // an empty volume has no room either
            if (!nextVolume()) {
                error = "cannot write the archive";
                return false;
            }
        }
        error = "the volume size is too small for \"" + h.Name + "\"";
        return false;
    }

    // Packs one member: checksum pass, header, then data pass. The source must return the same
    // bytes for the same offset both times. Folders skip both passes, so their source may be
    // empty.
    bool addEntry(const std::string& name, bool directory, uint64_t size, int64_t mtime, uint32_t mode,
                  const TChunkSource& source, std::string& error)
    {
        if (!isStorableName(name)) {
            error = "name cannot be stored: \"" + name + "\"";
            return false;
        }
        // First pass: the checksum, and a size that must not change under us.
        uint32_t crc = 0;
        if (!directory) {
            if (Buffer.size() < kChunk)
                Buffer.resize(kChunk);
            for (uint64_t off = 0; off < size;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - off));
                if (!source(off, Buffer.data(), n)) {
                    error = "cannot read \"" + name + "\"";
                    return false;
                }
                crc = crc32Update(crc, Buffer.data(), n);
                off += n;
            }
        }
        const bool encryptData = encrypted() && !directory;
        TEntryHead h;
        h.Name = name;
        h.Directory = directory;
        h.Size = size;
        h.Mode = mode;
        h.Mtime = mtime;
        // Adding 15 and clearing the low four bits rounds up to a whole block: 20 gives 35, then
        // 32, while 32 stays 32.
        h.PackSize = encryptData ? ((size + 15) & ~uint64_t{15}) : (directory ? 0 : size);
        uint8_t iv[kIvSize] = {};
        if (encryptData) {
            if (!randomBytes(iv, sizeof iv)) {
                error = "no random bytes";
                return false;
            }
            std::string rec;
            putVint(rec, FHEXTRA_CRYPT);
            putVint(rec, 0); // AES-256
            putVint(rec, FHEXTRA_CRYPT_PSWCHECK | FHEXTRA_CRYPT_HASHMAC);
            rec.push_back(static_cast<char>(Options.KdfCount));
            rec.append(reinterpret_cast<const char*>(Salt.data()), Salt.size());
            rec.append(reinterpret_cast<const char*>(iv), sizeof iv);
            rec.append(reinterpret_cast<const char*>(Check.data()), Check.size());
            // The record is preceded by its length, so it has to be complete before that can be
            // written.
            putVint(h.Extra, rec.size());
            h.Extra += rec;
            // With encryption the stored checksum is mixed with a key, as the HASHMAC flag in the
            // record announces, so the plain CRC of the content is not exposed.
            crc = convertCrcWithHashKey(crc, Keys.HashKey);
        }
        h.Crc = crc;
        uint64_t remaining = h.PackSize;
        uint64_t partLeft = 0;
        if (!beginPart(h, remaining, true, partLeft, error))
            return false;
        if (directory)
            return true;

        // Second pass: the data, encrypted in whole blocks, the last one zero-padded,
        // cut into parts at volume ends.
        TAesCbc aes;
        // One cipher state runs through the whole member, across chunks and volumes. The data is
        // encrypted first and cut afterwards, so a cut may fall inside a cipher block.
        if (encryptData && !aes.init(true, Keys.Key.data(), iv)) {
            error = "cipher setup failed";
            return false;
        }
        uint32_t crc2 = 0;
        for (uint64_t off = 0; off < size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - off));
            if (!source(off, Buffer.data(), n)) {
                error = "cannot read \"" + name + "\"";
                return false;
            }
            crc2 = crc32Update(crc2, Buffer.data(), n);
            size_t out = n;
            if (encryptData) {
                out = (n + 15) & ~size_t{15};
                // For a last chunk of 20 bytes, out is 32 and 12 zeros are added. They also
                // overwrite what the previous chunk left in the buffer. A reader drops them by the
                // unpacked size in the header.
                std::memset(Buffer.data() + n, 0, out - n);
                if (!aes.update(Buffer.data(), out)) {
                    error = "encryption failed";
                    return false;
                }
            }
            for (size_t done = 0; done < out;) {
                // After a volume change the member goes on under a new header, written only once
                // there is data to put behind it.
                if (partLeft == 0 && !beginPart(h, remaining, false, partLeft, error))
                    return false;
                const size_t take = static_cast<size_t>(std::min<uint64_t>(partLeft, out - done));
                if (!writeRaw(Buffer.data() + done, take)) {
                    error = "cannot write the archive";
                    return false;
                }
                done += take;
                partLeft -= take;
                remaining -= take;
                // The part is full but the member is not finished, so the volume ends here. With
                // remaining at 0 the volume stays open for the next member.
                if (partLeft == 0 && remaining > 0 && !nextVolume()) {
                    error = "cannot write the archive";
                    return false;
                }
            }
            off += n;
        }
        // The first checksum was converted for encrypted members, so this one needs the same
        // conversion before the two can be compared.
        const uint32_t expected = encryptData ? convertCrcWithHashKey(crc2, Keys.HashKey) : crc2;
        // The header with the first checksum is already written by now, so a difference can only
        // be reported, which makes the whole archive fail.
        if (expected != crc) {
            error = "\"" + name + "\" changed while it was being packed";
            return false;
        }
        return true;
    }
};

TRar5Writer::TRar5Writer() = default;
TRar5Writer::~TRar5Writer() = default;

bool TRar5Writer::open(const std::filesystem::path& archivePath, const TRar5WriterOptions& options)
{
    // Replaces the state of any earlier archive, and its destructor removes temporary files still
    // pending there. If an option is refused below, Fd stays at -1 and the later calls report that
    // the archive is not open.
    FImpl = std::make_unique<TImpl>();
    TImpl& w = *FImpl;
    w.Options = options;
    w.Target = archivePath;
    if (options.EncryptHeaders && options.Password.empty()) {
        FError = "header encryption needs a password";
        return false;
    }
    if (options.Password.size() > kMaxPasswordBytes) {
        FError = "the password is longer than 127 bytes";
        return false;
    }
    if (options.KdfCount > kMaxKdfCount) {
        FError = "key derivation count out of range";
        return false;
    }
    if (options.VolumeSize > 0 && options.VolumeSize < kMinVolumeSize) {
        FError = "the volume size must be at least " + std::to_string(kMinVolumeSize) + " bytes";
        return false;
    }
    // Must come before beginVolume, which may write the salt and check value and encrypt the main
    // header with the key.
    if (w.encrypted()) {
        if (!randomBytes(w.Salt.data(), w.Salt.size()) ||
            !deriveRar5Keys(options.Password, w.Salt.data(), options.KdfCount, w.Keys)) {
            FError = "key derivation failed";
            return false;
        }
        std::memcpy(w.Check.data(), w.Keys.PswCheck.data(), kPswCheckSize);
        pswCheckSum(w.Check.data(), w.Check.data() + kPswCheckSize);
    }
    if (!w.beginVolume()) {
        FError = "cannot create \"" + archivePath.string() + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TRar5Writer::addFile(const std::filesystem::path& source, const std::string& name)
{
    if (!FImpl || FImpl->Fd < 0) {
        FError = "archive not open";
        return false;
    }
    // Failing to open the source, or finding that it is not a regular file, does not set Failed:
    // nothing has been written yet, so the caller can skip this file and go on.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FError = "cannot open \"" + source.string() + "\": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        FError = "not a regular file: \"" + source.string() + "\"";
        return false;
    }
    // Fixes the length for both passes. Bytes appended to the file later are not stored; if the
    // file shrinks, the reader meets its end early and the member fails.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // pread takes the offset explicitly, so the second pass needs no rewind. Short reads are
    // continued and interrupted ones repeated; end of file before n bytes counts as failure.
    auto reader = [fd](uint64_t off, uint8_t* buf, size_t n) {
        while (n > 0) {
            const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            buf += r;
            n -= static_cast<size_t>(r);
            off += static_cast<uint64_t>(r);
        }
        return true;
    };
    const bool ok = FImpl->addEntry(name, false, size, st.st_mtime, static_cast<uint32_t>(st.st_mode), reader, FError);
    ::close(fd);
    if (!ok)
        FImpl->Failed = true;
    return ok;
}

bool TRar5Writer::addDirectory(const std::string& name, int64_t mtime, uint32_t mode)
{
    if (!FImpl || FImpl->Fd < 0) {
        FError = "archive not open";
        return false;
    }
    // The empty source is never called, since addEntry reads nothing for a folder.
    const bool ok = FImpl->addEntry(name, true, 0, mtime, mode, {}, FError);
    if (!ok)
        FImpl->Failed = true;
    return ok;
}

bool TRar5Writer::addMemory(const std::string& name, std::string_view data, int64_t mtime, uint32_t mode)
{
    if (!FImpl || FImpl->Fd < 0) {
        FError = "archive not open";
        return false;
    }
    auto reader = [data](uint64_t off, uint8_t* buf, size_t n) {
        // Subtracting off after the first test avoids an overflow that off + n could cause.
        if (off > data.size() || n > data.size() - off)
            return false;
        std::memcpy(buf, data.data() + off, n);
        return true;
    };
    const bool ok = FImpl->addEntry(name, false, data.size(), mtime, mode, reader, FError);
    if (!ok)
        FImpl->Failed = true;
    return ok;
}

// Works once per successful open(): ending the last volume sets Fd to -1, so a second call is
// refused.
bool TRar5Writer::finish()
{
    if (!FImpl || FImpl->Fd < 0) {
        FError = "archive not open";
        return false;
    }
    TImpl& w = *FImpl;
    if (w.Failed) {
        FError = "an earlier member failed; the archive was not written";
        return false;
    }
    if (!w.endVolume(true)) {
        FError = "cannot write the archive";
        return false;
    }
    // Volumes are named once their count is known: the number as wide as the last.
    std::vector<std::filesystem::path> names;
    if (w.volumes()) {
        std::string stem = w.Target.string();
        // "x.rar" becomes "x.part1.rar" instead of "x.rar.part1.rar". A path that is just ".rar"
        // keeps its text, as the stem would otherwise be empty.
        if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".rar") == 0)
            stem.resize(stem.size() - 4);
        // Equal widths keep the volumes in order when sorted by name: with 12 volumes the numbers
        // run from 01 to 12, with 9 from 1 to 9. A volume archive that needed only one volume is
        // still named part1.
        const size_t width = std::to_string(w.Done.size()).size();
        for (size_t i = 0; i < w.Done.size(); ++i) {
            std::string number = std::to_string(i + 1);
            number.insert(0, width - number.size(), '0');
            names.emplace_back(stem + ".part" + number + ".rar");
        }
    } else {
        names.push_back(w.Target);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // An existing file with the final name is replaced.
        if (::rename(w.Done[i].c_str(), names[i].c_str()) != 0) {
            FError = "cannot write \"" + names[i].string() + "\": " + std::strerror(errno);
            return false;
        }
        // A renamed volume no longer has a temporary name to remove. If a later rename fails, the
        // volumes already renamed stay and the destructor deletes the remaining temporary files.
        w.Done[i].clear();
    }
    w.Done.clear();
    FWritten = names;
    return true;
}

} // namespace vesk::pack
