// Writes RAR 5.0 archives with stored members, optionally AES-256 encrypted
// (file data, or file data and all headers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::pack {

struct TRar5WriterOptions {
    std::string Password;        // empty: no encryption
    bool EncryptHeaders = false; // needs a password
    unsigned KdfCount = 15;      // log2 of the PBKDF2 rounds
    // Above 0: write volumes of at most this many bytes, named
    // "stem.part1.rar", "stem.part2.rar"... (the number as wide as the last one).
    uint64_t VolumeSize = 0;
};

// The smallest volume size accepted: room for the headers and some data.
inline constexpr uint64_t kMinVolumeSize = 1024;

class TRar5Writer {
public:
    TRar5Writer();
    ~TRar5Writer(); // an archive not finished is removed
    TRar5Writer(const TRar5Writer&) = delete;
    TRar5Writer& operator=(const TRar5Writer&) = delete;

    // The archive is written to a temporary file beside ArchivePath and renamed
    // over it by finish().
    bool open(const std::filesystem::path& archivePath, const TRar5WriterOptions& options);
    // Name in the archive: UTF-8, "/" separators, relative, without "..".
    bool addFile(const std::filesystem::path& source, const std::string& name);
    bool addDirectory(const std::string& name, int64_t mtime = 0, uint32_t mode = 040755);
    bool addMemory(const std::string& name, std::string_view data, int64_t mtime = 0, uint32_t mode = 0100644);
    bool finish();
    // The files finish() wrote, in order.
    const std::vector<std::filesystem::path>& written() const { return FWritten; }

    const std::string& error() const { return FError; }

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FError;
    std::vector<std::filesystem::path> FWritten;
};

// Whether a name may be stored: relative, "/" separated, no empty, "." or ".." part.
bool isStorableName(std::string_view name);

} // namespace vesk::pack
