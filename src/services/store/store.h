#pragma once
// TVeskStore: the only way the engine reads game content. It lists the storage
// archive once and hands out entries into a device, as text or as a temporary
// file, keeping unpacked entries in a bounded memory cache that is filled on
// demand, in bulk (ExtractCache) or by a background prefetch (MemoryStorming).
#include "services/rar/rar.h"
#include "services/store/store_cache.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::services {

// Progress of the archive listing: the listing component, bytes passed and archive size.
using TOnInitScanning = std::function<void(TRAR& Sender, std::int64_t APosition, std::int64_t ASize)>;

class TVeskStore {
public:
    static constexpr std::uint32_t DefaultCacheLimit = 1024;

    TVeskStore(const QString& AFileName, const QString& APassword, TOnInitScanning AInitScanningEvent = {});
    ~TVeskStore();
    TVeskStore(const TVeskStore&) = delete;
    TVeskStore& operator=(const TVeskStore&) = delete;

    const QString& FileName() const { return FFileName; }
    const QString& Password() const { return FPassword; }

    // The unrar library both components (and the prefetch's own) load; by default
    // the program's folder and the platform's library name.
    void SetDllName(const std::string& path);
    std::string DllName() const;

    std::uint32_t CacheLimit() const { return FMemories.CacheLimit(); }
    void SetCacheLimit(std::uint32_t limit) { FMemories.SetCacheLimit(limit); }

    // Kept for the callers that set it: no read pumps the event loop any more.
    bool RequireProcessMessages() const { return FRequireProcessMessages; }
    void SetRequireProcessMessages(bool value) { FRequireProcessMessages = value; }
    // Entries the main thread had to read from the archive (not from memory).
    std::uint64_t MainThreadArchiveReads() const { return FMainThreadArchiveReads; }
    // Archive headers the single-entry reads have read (the listing's not counted).
    std::uint64_t EntryHeaderReads() const { return FRARCACHE->HeaderReads() - FListingHeaderReads; }
    bool ClosingLock() const { return FClosingLock; }
    void SetClosingLock(bool value) { FClosingLock = value; }

    // Every entry of the archive, sorted, case-sensitive. Every lookup below also
    // takes a name written with "\\" for "/" (scenarios written on Windows do).
    QStringList InnerFiles() const;
    bool HasInnerFile(const QString& name) const;
    // The entry's unpacked size; 0 when the archive has no such entry.
    std::uint64_t InnerFileSize(const QString& name) const;

    // Names in the memory cache, oldest first, and removal of one of them
    // (the voice prefetch trims old voices this way).
    QStringList CacheList() const { return FMemories.Names(); }
    bool RemoveFromCache(const QString& name) { return FMemories.Remove(MemberName(name)); }
    bool IsCached(const QString& name) const { return FMemories.Find(MemberName(name)) != nullptr; }

    // Lists the archive; must precede every extraction. A missing archive raises
    // EAssertionFailed. False when the library is missing or the listing failed.
    bool OpenFile();

    // Why the archive could not be used, for the player's messages: the archive's
    // file name, then the reason ("not found", "not a RAR archive", "wrong
    // password", "damaged at member X", "unsupported format or version of member
    // X" ...). Set by a failed OpenFile or a failed read of a listed entry;
    // empty while nothing failed.
    QString LastError() const;
    // Why the last read of `member` failed (as LastError words it); empty when no
    // read of it failed. Unlike LastError, no other member's failure overwrites it.
    QString MemberError(const QString& member) const;
    // The reason text for an unrar error code met at `member` (may be empty), or
    // after it when a listing broke off behind the last member it could read.
    static QString ReasonOf(int code, const QString& member, bool afterMember = false);

    // Writes the entry's bytes to AOut. Nothing is written, and nothing cached, when
    // the entry is missing, does not come out whole and checked, or the store closes.
    bool Extract(const QString& AInnerPath, QIODevice& AOut, bool GoCache = true);
    // The entry as text: UTF-16LE, without its leading byte-order mark.
    QString Extract(const QString& AInnerPath, bool GoCache = true);
    // The entry's bytes shared with the cache; null on failure as above.
    TStoreBuffer ExtractBytes(const QString& AInnerPath, bool GoCache = true);

    // Unpacks the named entries (every entry when Files is null) into the cache in one
    // pass over the archive; the result is the number of requested names the archive has.
    std::uint32_t ExtractCache(const QStringList* Files);

    // Starts the background prefetch of entries whose names match ATargetRegExp and not
    // ATargetExcept (patterns of one character or less are not applied), each under
    // AMaxMegByteOfFile and about AMaxMegByteTotal in all. Runs at most once per store.
    void MemoryStorming(const QString& ATargetRegExp, double AMaxMegByteOfFile, double AMaxMegByteTotal,
                        const QString& ATargetExcept);
    // The names the prefetch chose (empty before MemoryStorming).
    QStringList PrefetchSelection() const;
    // Waits for the prefetch worker to end; true when it has (or never ran).
    bool WaitForPrefetch(int timeoutMs);

    // Writes the entry to a file in the store's private temporary folder, named as the
    // file-name part of APhysicalPath, and returns an identifier for TemporaryCleanup
    // (0 on any failure). AWrittenPath receives the path of the file written.
    std::uint32_t TemporaryExtract(const QString& AInnerPath, const QString& APhysicalPath,
                                   QString* AWrittenPath = nullptr);
    bool TemporaryCleanup(std::uint32_t WroteID);
    void TemporaryFlushes();
    // The private folder for temporary files (mode 0700, made on first use); empty when it cannot be made.
    QString TemporaryFolder();

private:
    struct TempFile {
        QString path;
        std::uint32_t id;
    };

    QString FFileName;
    QString FPassword;
    TOnInitScanning FOnInitScanning;
    std::atomic<bool> FRequireProcessMessages { true };
    std::atomic<bool> FBye { false };
    std::atomic<bool> FClosingLock { false };
    std::atomic<std::uint64_t> FMainThreadArchiveReads { 0 };
    std::atomic<std::uint64_t> FListingHeaderReads { 0 };

    mutable std::mutex FErrorLock;
    QString FLastError;
    QString FLastListed; // the entry listed last: where a damaged listing stopped
    QHash<QString, QString> FMemberErrors; // member -> reason of its last failed read
    void NoteError(int code, const QString& member, bool afterMember = false);

    struct TInnerFile {
        std::uint64_t Size = 0;
        TRARHeaderPosition Header; // where a read of the entry goes straight to
    };
    mutable std::mutex FInnerLock;
    std::map<QString, std::uint64_t> FInnerFiles; // sorted, for the listing
    // Built once by the listing: an entry is found, and read, without a walk
    // over the headers before it, whatever the archive's size.
    QHash<QString, TInnerFile> FIndex;

    TVeskStoreCache FMemories { DefaultCacheLimit };

    std::mutex FCR;      // every use of FRARCACHE
    std::mutex FRARLock; // every use of FRAR after the listing (bulk extraction)
    std::unique_ptr<TRAR> FRAR;
    std::unique_ptr<TRAR> FRARCACHE;

    mutable std::mutex FPrefetchLock;
    QStringList FPrefetchNames;
    std::jthread FPrefetch;
    std::atomic<bool> FPrefetchDone { true };
    std::condition_variable FPrefetchCv;

    std::mutex FTempLock;
    std::vector<TempFile> FTempList;
    QString FTempFolder;

    // Operations in flight; the destructor waits for them after setting FBye.
    std::mutex FActiveLock;
    std::condition_variable FActiveCv;
    int FActive = 0;

    bool Stopping() const { return FBye || FClosingLock; }
    // The entry's name as listed: "\\" read as "/" unless the archive has the name as given.
    QString MemberName(const QString& name) const;
    std::uint64_t ArchiveSize() const;
    void _RarOnPassword(TRAR& Sender, bool HeaderPassword, const std::string& FileName, std::string& NewPassword,
                        bool& Cancel);
    void _RarOnListInit(TRAR& Sender, const TRARFileItem& Item, std::int64_t APosition, std::int64_t ASize);
    TStoreBuffer Unpack(const QString& AInnerPath, bool GoCache);
    TStoreBuffer UnpackOnSuitableThread(const QString& AInnerPath, bool GoCache);
    void PrefetchWorker(std::string dll, std::vector<std::string> names);

    friend class ActiveGuard;
};

} // namespace vesk::services
