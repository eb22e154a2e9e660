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

constexpr size_t kChunk = 1024 * 1024;

uint32_t clampTime(int64_t t)
{
    if (t < 0)
        return 0;
    if (t > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(t);
}

} // namespace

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
        start = end + 1;
    }
    return true;
}

// Reads a member's bytes chunk by chunk: twice, once for the checksum that the
// header ahead of the data needs, once for the data itself.
using TChunkSource = std::function<bool(uint64_t offset, uint8_t* buf, size_t n)>;

struct TRar5Writer::TImpl {
    std::filesystem::path Target;
    std::string TempPath;
    int Fd = -1;
    bool Failed = false;
    TRar5WriterOptions Options;
    std::array<uint8_t, kSaltSize> Salt{};
    TRar5Keys Keys;
    std::array<uint8_t, kPswCheckSize + kPswCheckSumSize> Check{};
    std::vector<uint8_t> Buffer;

    ~TImpl()
    {
        if (Fd >= 0) {
            ::close(Fd);
            ::unlink(TempPath.c_str());
        }
        if (!Options.Password.empty())
            OPENSSL_cleanse(Options.Password.data(), Options.Password.size());
    }

    bool encrypted() const { return !Options.Password.empty(); }

    bool writeRaw(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            const ssize_t w = ::write(Fd, p, n);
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

    // CRC, size field and body; encrypted with a fresh IV when headers are.
    bool writeHeader(const std::string& body)
    {
        std::string sized;
        putVint(sized, body.size());
        sized += body;
        std::string block;
        putU32(block, crc32Update(0, sized.data(), sized.size()));
        block += sized;
        if (!Options.EncryptHeaders)
            return writeRaw(block.data(), block.size());
        block.resize((block.size() + 15) & ~size_t{15}, '\0');
        uint8_t iv[kIvSize];
        TAesCbc aes;
        if (!randomBytes(iv, sizeof iv) || !aes.init(true, Keys.Key.data(), iv) ||
            !aes.update(reinterpret_cast<uint8_t*>(block.data()), block.size()))
            return false;
        return writeRaw(iv, sizeof iv) && writeRaw(block.data(), block.size());
    }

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
        const uint64_t packSize = encryptData ? ((size + 15) & ~uint64_t{15}) : (directory ? 0 : size);
        uint8_t iv[kIvSize] = {};
        std::string extra;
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
            putVint(extra, rec.size());
            extra += rec;
            crc = convertCrcWithHashKey(crc, Keys.HashKey);
        }

        std::string body;
        putVint(body, HEAD_FILE);
        // A data size even for folders: some readers insist on the field.
        uint64_t flags = HFL_DATA;
        if (!extra.empty())
            flags |= HFL_EXTRA;
        putVint(body, flags);
        if (!extra.empty())
            putVint(body, extra.size());
        putVint(body, packSize);
        putVint(body, FHFL_UTIME | (directory ? FHFL_DIRECTORY : FHFL_CRC32));
        putVint(body, directory ? 0 : size);
        putVint(body, mode);
        putU32(body, clampTime(mtime));
        if (!directory)
            putU32(body, crc);
        putVint(body, 0); // stored, format version 0
        putVint(body, HOST5_UNIX);
        putVint(body, name.size());
        body += name;
        body += extra;
        if (!writeHeader(body)) {
            error = "cannot write the archive";
            return false;
        }
        if (directory)
            return true;

        // Second pass: the data, encrypted in whole blocks, the last one zero-padded.
        TAesCbc aes;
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
                std::memset(Buffer.data() + n, 0, out - n);
                if (!aes.update(Buffer.data(), out)) {
                    error = "encryption failed";
                    return false;
                }
            }
            if (!writeRaw(Buffer.data(), out)) {
                error = "cannot write the archive";
                return false;
            }
            off += n;
        }
        const uint32_t expected = encryptData ? convertCrcWithHashKey(crc2, Keys.HashKey) : crc2;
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
    w.TempPath = archivePath.string() + ".vesk-part-XXXXXX";
    w.Fd = ::mkostemp(w.TempPath.data(), O_CLOEXEC);
    if (w.Fd < 0) {
        FError = "cannot create \"" + archivePath.string() + "\": " + std::strerror(errno);
        return false;
    }
    ::fchmod(w.Fd, 0644);
    if (w.encrypted()) {
        if (!randomBytes(w.Salt.data(), w.Salt.size()) ||
            !deriveRar5Keys(options.Password, w.Salt.data(), options.KdfCount, w.Keys)) {
            FError = "key derivation failed";
            return false;
        }
        std::memcpy(w.Check.data(), w.Keys.PswCheck.data(), kPswCheckSize);
        pswCheckSum(w.Check.data(), w.Check.data() + kPswCheckSize);
    }
    bool ok = w.writeRaw(kRar5Signature, sizeof kRar5Signature);
    if (ok && options.EncryptHeaders) {
        std::string body;
        putVint(body, HEAD_CRYPT);
        putVint(body, 0);
        putVint(body, 0); // AES-256
        putVint(body, CHFL_CRYPT_PSWCHECK);
        body.push_back(static_cast<char>(options.KdfCount));
        body.append(reinterpret_cast<const char*>(w.Salt.data()), w.Salt.size());
        body.append(reinterpret_cast<const char*>(w.Check.data()), w.Check.size());
        // The encryption header itself is plain; every later one is encrypted.
        w.Options.EncryptHeaders = false;
        ok = w.writeHeader(body);
        w.Options.EncryptHeaders = true;
    }
    if (ok) {
        std::string body;
        putVint(body, HEAD_MAIN);
        putVint(body, 0);
        putVint(body, 0); // archive flags: one volume, not solid
        ok = w.writeHeader(body);
    }
    if (!ok)
        FError = "cannot write the archive";
    return ok;
}

bool TRar5Writer::addFile(const std::filesystem::path& source, const std::string& name)
{
    if (!FImpl || FImpl->Fd < 0) {
        FError = "archive not open";
        return false;
    }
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
    const uint64_t size = static_cast<uint64_t>(st.st_size);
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
    std::string body;
    putVint(body, HEAD_ENDARC);
    putVint(body, 0);
    putVint(body, 0); // last volume
    if (!w.writeHeader(body) || ::fsync(w.Fd) != 0) {
        FError = "cannot write the archive";
        return false;
    }
    const int fd = w.Fd;
    w.Fd = -1;
    if (::close(fd) != 0 || ::rename(w.TempPath.c_str(), w.Target.c_str()) != 0) {
        FError = "cannot write \"" + w.Target.string() + "\": " + std::strerror(errno);
        ::unlink(w.TempPath.c_str());
        return false;
    }
    return true;
}

} // namespace vesk::pack
