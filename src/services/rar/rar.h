#pragma once
// TRAR: the RAR component over an unrar-API library loaded at run time. It lists
// an archive, unpacks chosen entries in memory and hands their bytes out chunk by
// chunk (Test), extracts entries to disk (Extract) and keeps the archive's
// properties. Entry names are UTF-8 throughout.
#include "services/rar/rar_dll.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::services {

enum class TRAROperation { roInitArchive, roListFiles, roExtract, roTest };
enum class TRARReplace { rrCancel, rrOverwrite, rrSkip };

// Where an entry's header stands in the archive, for a later direct read.
struct TRARHeaderPosition {
    bool Known = false; // the library tells positions (ours does, a vendor one does not)
    std::uint32_t Volume = 0;
    std::uint64_t Offset = 0;
};

struct TRARFileItem {
    std::string FileName;
    std::u16string FileNameW; // left empty, as the entry name is UTF-8 in FileName
    std::uint32_t CompressedSize = 0;
    std::uint32_t UnCompressedSize = 0;
    std::string HostOS;
    std::string CRC32; // upper-case hexadecimal without leading zeros
    std::uint32_t Attributes = 0;
    std::string Comment;
    TDateTime Time = 0;
    std::uint32_t CompressionStrength = 0;
    std::uint32_t ArchiverVersion = 0;
    bool Encrypted = false;
    TRARHeaderPosition Position;
    // Our additions: the sizes whole (the two above keep only their low 32 bits),
    // and what kind of link the entry is (0 none; the library's FSREDIR_* values).
    std::uint64_t CompressedSize64 = 0;
    std::uint64_t UnCompressedSize64 = 0;
    std::uint32_t LinkKind = 0;
};

struct TRARProgressInfo {
    std::int32_t FileBytesDone = 0;
    std::int32_t FileBytesTotal = 0;
    std::string FileName;
    std::int32_t TotalSize = 0;
};

struct TRARReplaceData {
    std::string FileName;
    std::int64_t Size = 0;
    TDateTime Time = 0;
};

struct TRARArchiveInformation {
    std::string FileName;
    std::uint32_t ArchiverMajorVersion = 0;
    std::uint32_t ArchiverMinorVersion = 0;
    std::int64_t DictionarySize = 0;
    bool Encryption = false;
    bool Solid = false;
    std::string HostOS;
    std::int32_t TotalFiles = 0;
    std::int64_t CompressedSize = 0;
    std::int64_t UnCompressedSize = 0;
    bool HeaderEncrypted = false;
    bool MultiVolume = false;
    bool ArchiveComment = false;
    bool FileComment = false;
    std::string Comment;
    bool Signed = false;
    bool Locked = false;
    bool Recovery = false;
    bool SFX = false;
    bool fOpened = false;

    void Reset() { *this = TRARArchiveInformation {}; }
};

// Raised where the archive file is missing (List, Test, Extract).
class EAssertionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRAR;
using TOnRARErrorNotifyEvent = std::function<void(TRAR& Sender, int ErrorCode, TRAROperation Operation)>;
using TOnRARListFile = std::function<void(TRAR& Sender, const TRARFileItem& FileInformation, std::int64_t APosition, std::int64_t ASize)>;
using TOnRARPasswordRequired = std::function<void(TRAR& Sender, bool HeaderPassword, const std::string& FileName, std::string& NewPassword, bool& Cancel)>;
using TOnRARNextVolumeRequired = std::function<void(TRAR& Sender, const std::string& requiredFileName, std::string& newFileName, bool& Cancel)>;
using TOnRARProcess = std::function<void(TRAR& Sender, const std::string& FileName, std::uint32_t ArchiveBytesTotal, std::uint32_t ArchiveBytesDone, std::uint32_t FileBytesTotal, std::uint32_t FileBytesDone)>;
using TOnRARReplace = std::function<void(TRAR& Sender, const TRARReplaceData& ExistingData, const TRARReplaceData& NewData, TRARReplace& Action)>;
// A negative result stops the running operation.
using TOnRARMemory = std::function<int(TRAR& Sender, const std::string& FileName, const void* pBuffer, std::uint32_t nBytes)>;
// After each entry that Test or Extract processed: the library's result (0 when the
// entry came out whole and its checksum matched) and the entry's unpacked size.
using TOnRARFileDone = std::function<void(TRAR& Sender, const std::string& FileName, int Result, std::uint64_t UnpackedSize)>;

// The component's own error code for a library that is not loaded or an archive that did not open.
inline constexpr int RAR_COMPONENT_ERROR = 99;

class TRAR {
public:
    TRAR();
    ~TRAR();
    TRAR(const TRAR&) = delete;
    TRAR& operator=(const TRAR&) = delete;

    static constexpr const char* Version = "1.2";

    bool ReadMultiVolumeToEnd = false;
    // Absolute path of the library; a bare or relative name is never loaded.
    std::string DllName = "unrar.dll";

    TOnRARErrorNotifyEvent OnError;
    TOnRARListFile OnListFile;
    TOnRARPasswordRequired OnPasswordRequired;
    TOnRARNextVolumeRequired OnNextVolumeRequired;
    TOnRARProcess OnProgress;
    TOnRARReplace OnReplace;
    TOnRARMemory OnMemory;
    TOnRARFileDone OnFileDone;

    const TRARArchiveInformation& ArchiveInformation() const { return fArchiveInformation; }

    bool OpenFile(const std::string& FileName);
    bool List();
    // Unpacks in memory the entries named in AFileName (names separated by line breaks).
    bool Test(const std::string& AFileName);
    // Test of one entry whose header position the listing noted: the archive is
    // opened, the library goes straight to that header and reads it alone. Where
    // that cannot be done (an unknown position, a library without the seek, a
    // solid archive, another entry found there) it is Test(AFileName).
    bool TestAt(const std::string& AFileName, const TRARHeaderPosition& At);
    bool Extract(const std::string& Path, bool RestoreFolder, const std::vector<std::string>* Files);
    // Headers read from the library since this component was made.
    std::uint64_t HeaderReads() const { return fHeaderReads; }
    void Abort() { fAbort = true; }

    bool LoadDLL();
    void UnloadDLL();
    bool isDLLLoaded() const;
    std::uint32_t GetDllVersion();

    struct Impl;

private:
    friend struct Impl;
    std::unique_ptr<Impl> d;
    std::atomic<bool> fAbort { false };
    TRARProgressInfo fProgressInfo;
    std::int64_t fPackedSizeMVVolume = 0;
    std::atomic<std::uint64_t> fHeaderReads { 0 };
    TRARArchiveInformation fArchiveInformation;

    void Error(int code, TRAROperation op);
};

// The default library path: the program's folder and the platform's library name.
std::string DefaultUnrarLibraryPath();

} // namespace vesk::services
