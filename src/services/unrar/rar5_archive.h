// One open archive of the unrar API: header walk, password handling and the
// processing (skip, test, extract) of stored RAR 5.0 members.
#pragma once

#include "rar5_crypto.h"
#include "rar5_format.h"
#include "unrar_api.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::unrar {

struct TRar5Encryption {
    unsigned KdfCount = 0;
    std::array<uint8_t, kSaltSize> Salt{};
    std::array<uint8_t, kIvSize> Iv{};
    bool HasCheck = false;
    std::array<uint8_t, kPswCheckSize + kPswCheckSumSize> Check{};
    bool UseMac = false;
};

struct TRar5Entry {
    uint64_t HeaderType = 0;
    uint64_t HeaderFlags = 0;
    uint64_t FileFlags = 0;
    std::string Name; // UTF-8 as stored
    uint64_t UnpSize = 0;
    uint64_t PackSize = 0;
    uint64_t Attributes = 0;
    bool HasMtime = false;
    uint32_t Mtime = 0; // Unix seconds
    bool HasNtMtime = false;
    uint64_t NtMtime = 0, NtCtime = 0, NtAtime = 0; // Windows FILETIME
    bool HasCrc = false;
    uint32_t Crc = 0;
    uint64_t CompInfo = 0;
    uint64_t HostOS = 0;
    bool Encrypted = false;
    TRar5Encryption Enc;
    bool HasBlake = false;
    std::array<uint8_t, 32> Blake{};
    uint64_t RedirType = 0;
    std::string RedirTarget;
    uint64_t DataOffset = 0;

    bool isDirectory() const { return FileFlags & FHFL_DIRECTORY; }
    unsigned method() const { return static_cast<unsigned>((CompInfo >> 7) & 7); }
};

class TRarArchive {
public:
    TRarArchive() = default;
    ~TRarArchive();
    TRarArchive(const TRarArchive&) = delete;
    TRarArchive& operator=(const TRarArchive&) = delete;

    // Fills OpenResult, Flags and the comment fields of the record.
    int open(const std::string& path, RAROpenArchiveDataEx& data);
    int readHeader(RARHeaderDataEx& hd);
    int processFile(int operation, const char* destPath, const char* destName);

    void setCallback(UNRARCALLBACK cb, LPARAM userData)
    {
        FCallback = cb;
        FUserData = userData;
    }
    void setChangeVolProc(CHANGEVOLPROC p) { FChangeVolProc = p; }
    void setProcessDataProc(PROCESSDATAPROC p) { FProcessDataProc = p; }
    void setPassword(const char* password);

private:
    struct TDerived {
        std::string Password;
        unsigned KdfCount;
        std::array<uint8_t, kSaltSize> Salt;
        std::unique_ptr<TRar5Keys> Keys;
    };

    bool readAt(uint64_t pos, void* buf, size_t n) const;
    // Reads, decrypts and checks the header at pos. On success FHeader holds its
    // bytes (from the size field on), FHeaderEnd the offset after it.
    int readRawHeader(uint64_t pos, uint64_t& type, uint64_t& flags, TByteCursor*& body);
    int parseEntry(TByteCursor& c, uint64_t type, uint64_t flags, uint64_t afterHeader, TRar5Entry& e);
    int readNextEntry(TRar5Entry& e);
    void readComment(RAROpenArchiveDataEx& data);
    int askPassword(bool forHeaders);
    const TRar5Keys* keysFor(unsigned kdfCount, const uint8_t* salt);
    int stream(const TRar5Entry& e, bool extract, int fd);
    int extractTo(const TRar5Entry& e, const char* destPath, const char* destName);
    int callback(unsigned msg, LPARAM p1, LPARAM p2) const;

    int FFd = -1;
    std::string FPath;
    uint64_t FFileSize = 0;
    uint64_t FArcStart = 0;
    unsigned FOpenMode = RAR_OM_LIST;
    uint64_t FNextPos = 0;    // where the next header starts
    uint64_t FFirstEntryPos = 0;
    bool FHeadersEncrypted = false;
    bool FSolid = false;
    std::unique_ptr<TRar5Keys> FHeaderKeys;
    std::vector<uint8_t> FHeader;
    uint64_t FHeaderEnd = 0;
    std::unique_ptr<TByteCursor> FCursor;
    bool FPending = false;
    TRar5Entry FEntry;
    bool FAtEnd = false;

    std::string FPassword;
    bool FHavePassword = false;
    std::vector<TDerived> FDerived;

    UNRARCALLBACK FCallback = nullptr;
    LPARAM FUserData = 0;
    CHANGEVOLPROC FChangeVolProc = nullptr;
    PROCESSDATAPROC FProcessDataProc = nullptr;
    std::vector<uint8_t> FBuffer;
};

// UTF-8 to wide characters (invalid sequences become U+FFFD), at most max-1 of
// them plus a terminating zero.
size_t utf8ToWide(std::string_view s, wchar_t* out, size_t max);
std::string wideToUtf8(const wchar_t* s);
// Copies at most max-1 bytes, cut at a character boundary, plus a zero.
void copyUtf8Bounded(std::string_view s, char* out, size_t max);
// Whether a stored name is safe below a destination folder: relative, no "..",
// no empty or NUL-bearing name.
bool isSafeRelativeName(std::string_view name);

} // namespace vesk::unrar
