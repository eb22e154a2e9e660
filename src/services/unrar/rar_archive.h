// One open archive of the unrar API: RAR 5.0 and RAR 2.9-4.x headers, volumes,
// passwords, and the processing (skip, test, extract) of stored and compressed
// members, solid streams included.
#pragma once

#include "rar4_format.h"
#include "rar5_crypto.h"
#include "rar5_format.h"
#include "rar_volume.h"
#include "unrar_api.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::unrar {

class TUnpack5;
class TUnpack29;
class TAesCbc;
class TMemberSink;

struct TRar5Encryption {
    unsigned KdfCount = 0;
    std::array<uint8_t, kSaltSize> Salt{};
    std::array<uint8_t, kIvSize> Iv{};
    bool HasCheck = false;
    std::array<uint8_t, kPswCheckSize + kPswCheckSumSize> Check{};
    bool UseMac = false;
};

// Packed bytes of a member in one volume.
struct TRarSegment {
    size_t Volume = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

struct TRarEntry {
    int Format = 5; // 5 or 4
    // Raw RAR 5.0 fields.
    uint64_t HeaderType = 0;
    uint64_t HeaderFlags = 0;
    uint64_t FileFlags = 0;
    uint64_t CompInfo = 0;
    uint64_t HostOS = 0;
    // Raw RAR 4 fields.
    uint16_t Flags4 = 0;
    uint8_t Method4 = 0;
    bool HasSalt = false;
    std::array<uint8_t, kRar4SaltSize> Salt4{};

    // Both formats.
    std::string Name; // UTF-8, '/' separators
    uint64_t UnpSize = 0;
    uint64_t PackSize = 0; // of this part
    bool UnpUnknown = false;
    bool Directory = false;
    bool SplitBefore = false;
    bool SplitAfter = false;
    bool SolidFlag = false; // continues the previous member's decoder state
    unsigned UnpVer = 50;
    unsigned ApiHostOS = 0;
    uint64_t DictSize = 0; // bytes
    uint64_t Attributes = 0;
    uint32_t DosTime = 0; // RAR 4
    bool HasMtime = false;
    uint32_t Mtime = 0; // Unix seconds
    bool HasNtMtime = false;
    uint64_t NtMtime = 0, NtCtime = 0, NtAtime = 0; // Windows FILETIME
    bool HasCrc = false;
    uint32_t Crc = 0;
    bool Encrypted = false;
    TRar5Encryption Enc;
    bool HasBlake = false;
    std::array<uint8_t, 32> Blake{};
    uint64_t RedirType = 0;
    std::string RedirTarget;
    size_t Volume = 0;
    uint64_t HeaderPos = 0; // where the header starts in its volume
    uint64_t DataOffset = 0;
    std::vector<TRarSegment> Segments; // all parts, once collected

    bool isDirectory() const { return Directory; }
    unsigned method() const { return Format == 5 ? static_cast<unsigned>((CompInfo >> 7) & 7) : Method4 - 0x30u; }
};

class TRarArchive {
public:
    TRarArchive();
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
    // Where the header that readHeader returned last starts; false before one was read.
    bool headerPosition(size_t& volume, uint64_t& offset) const;
    // Makes the next readHeader start at that header (as headerPosition gave it
    // for this archive), opening the volumes up to it when needed.
    int seekHeader(size_t volume, uint64_t offset);
    // Why the last operation failed, in words, or empty.
    const std::string& lastMessage() const { return FMessage; }

    // Used by the member data source.
    bool readVolume(size_t volume, uint64_t pos, void* buf, size_t n) const;

private:
    struct TDerived {
        std::string Password;
        unsigned KdfCount;
        std::array<uint8_t, kSaltSize> Salt;
        std::unique_ptr<TRar5Keys> Keys;
    };
    struct TBlock4 {
        uint8_t Type = 0;
        uint16_t Flags = 0;
        uint16_t HeadSize = 0;
        uint64_t DataSize = 0;
    };

    bool readAt(uint64_t pos, void* buf, size_t n) const;
    uint64_t curSize() const { return FVolumes[FCur].size(); }
    int fail(int code, std::string message);

    // Opening of a volume: signature, main header (and for RAR 5.0 the
    // encryption header). data is null for the volumes after the first.
    int openVolume(RAROpenArchiveDataEx* data);
    int openRar5(RAROpenArchiveDataEx* data);
    int openRar4(RAROpenArchiveDataEx* data);
    // Asks for (when missing) or announces the next volume and opens it.
    int switchVolume();

    // RAR 5.0 headers.
    int readRawHeader(uint64_t pos, uint64_t& type, uint64_t& flags, TByteCursor*& body);
    int parseEntry(TByteCursor& c, uint64_t type, uint64_t flags, uint64_t afterHeader, TRarEntry& e);
    // RAR 4 blocks; the header bytes are in FHeader.
    int readBlock4(uint64_t pos, TBlock4& b);
    int parseFile4(const TBlock4& b, TRarEntry& e);

    // The next header of any kind at FNextPos: 1 file, 2 service, 0 end of volume.
    int readAnyEntry(TRarEntry& e, int& kind, bool& moreVolumes);
    int readNextEntry(TRarEntry& e);
    void readComment(RAROpenArchiveDataEx& data);
    int askPassword(bool forHeaders);
    const TRar5Keys* keysFor(unsigned kdfCount, const uint8_t* salt);

    // The parts of the current member in the following volumes.
    int collectSegments(TRarEntry& e);
    // Notes a member a later file copy may refer to.
    void remember(const TRarEntry& e);
    // The data of a file copy: the member it copies, as extracted before, or
    // decoded again.
    int decodeCopy(TRarEntry& e, bool deliver, int fd);
    // Decodes (or copies) a member's data; delivers it only when asked.
    int decode(TRarEntry& e, bool deliver, int fd);
    int decodeSolidBacklog();
    // A member (the archive comment) decoded apart from the solid stream.
    int decodeToMemory(TRarEntry& e, std::vector<uint8_t>& out);
    int decodeWith(TRarEntry& e, TMemberSink& sink, bool apart);
    int extractTo(TRarEntry& e, const char* destPath, const char* destName);
    int callback(unsigned msg, LPARAM p1, LPARAM p2) const;

    friend class TMemberSink;

    std::vector<TVolumeFile> FVolumes;
    // The name each volume should have had: the next one is named from it even
    // when the caller gave this one from elsewhere.
    std::vector<std::string> FVolumeNames;
    size_t FCur = 0;
    std::string FPath;
    int FFormat = 5;
    uint64_t FArcStart = 0;
    unsigned FOpenMode = RAR_OM_LIST;
    uint64_t FNextPos = 0; // where the next header starts
    bool FHeadersEncrypted = false;
    bool FSolid = false;
    bool FVolume = false;
    bool FNewNumbering = false;
    bool FOldComment = false;
    // The walk: the last read found the volume's end without an end block, and
    // whether the last member met is continued in the next volume.
    bool FEndWithoutBlock = false;
    bool FLastSplitAfter = false;
    std::unique_ptr<TRar5Keys> FHeaderKeys;
    std::vector<uint8_t> FHeader;
    uint64_t FHeaderEnd = 0;
    std::unique_ptr<TByteCursor> FCursor;
    bool FPending = false;
    TRarEntry FEntry;
    bool FAtEnd = false;
    std::string FMessage;

    std::string FPassword;
    bool FHavePassword = false;
    std::vector<TDerived> FDerived;

    // The solid stream: its decoders, whether their state may be continued,
    // and the members skipped since, decoded only when a later one is wanted.
    std::unique_ptr<TUnpack5> FUnpack5;
    std::unique_ptr<TUnpack29> FUnpack29;
    bool FStreamReady = false;
    std::vector<TRarEntry> FBacklog;

    // For file copies: members by name, and where extractTo wrote them.
    std::map<std::string, TRarEntry> FRemembered;
    std::map<std::string, std::string> FExtracted;

    UNRARCALLBACK FCallback = nullptr;
    LPARAM FUserData = 0;
    CHANGEVOLPROC FChangeVolProc = nullptr;
    PROCESSDATAPROC FProcessDataProc = nullptr;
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
