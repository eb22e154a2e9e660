/*
 * Reads the members of one RAR archive into shared byte buffers, keeps them in a memory cache, and
 * writes some out as temporary files. OpenFile has to run first: its listing fills the name index
 * that the reads consult before they touch the archive. Single reads, batch reads and the
 * background prefetch each use their own archive component, so none of them waits for another's
 * lock, and all three put what they unpack into the same cache. Each read collects its chunks
 * through callbacks and keeps the result only if the library reported success and the byte count
 * matches. Destruction raises a stop flag, waits for the prefetch and for running operations, and
 * only then drops the cache and the temporary files.
 */
#include "services/store/store.h"

#include "services/unrar/unrar_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <limits>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk::services {

// Counts an operation in flight so that destruction waits for it.
class ActiveGuard {
public:
    // Construct it before the first use of the store's components in an operation and keep it to
    // the end of the scope; the destructor of the store blocks until the count is back at zero.
    explicit ActiveGuard(TVeskStore& s) : store(s)
    {
        std::lock_guard g(store.FActiveLock);
        ++store.FActive;
    }
    ~ActiveGuard()
    {
        // Notifying with the lock still held keeps the waiting destructor from going on, and so
        // from destroying the condition variable, before notify_all has returned.
        std::lock_guard g(store.FActiveLock);
        if (--store.FActive == 0)
            store.FActiveCv.notify_all();
    }
    // A copy would lower the count twice for one increment and let destruction start too early.
    ActiveGuard(const ActiveGuard&) = delete;
    ActiveGuard& operator=(const ActiveGuard&) = delete;

private:
    TVeskStore& store;
};

namespace {

// False when no QCoreApplication exists, so reads in such a process are not counted as main-thread
// reads.
bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// CRC-32 of the name's UTF-16LE bytes.
std::uint32_t CRC32byWString(const QString& s)
{
    QByteArray bytes;
    bytes.reserve(s.size() * 2);
    // The low byte goes first whatever the host's byte order: U+0041 adds 0x41, then 0x00. A
    // character outside the basic plane adds four bytes, as its two surrogates.
    for (const QChar c : s) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return std::uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// Room for a whole entry up front, so its chunks never move; the listed size is
// only a hint (it comes from the archive) and is capped by the archive's own size.
void reserveFor(QByteArray& buf, std::uint64_t listed, std::uint64_t archiveSize)
{
    // A listed size of 5 GB in a 200 MB archive reserves 200 MB. If either size is 0 nothing is
    // reserved and the buffer simply grows with append, as it also does for a member that unpacks
    // to more than the archive's own size.
    const std::uint64_t want = std::min(listed, archiveSize);
    if (want > 0 && want < std::uint64_t(std::numeric_limits<qsizetype>::max()))
        buf.reserve(qsizetype(want));
}

// A short write counts as a failure, just like the -1 of a device error.
bool writeAll(QIODevice& out, const QByteArray& data)
{
    return out.write(data) == data.size();
}

} // namespace

TVeskStore::TVeskStore(const QString& AFileName, const QString& APassword, TOnInitScanning AInitScanningEvent)
    : FFileName(AFileName)
    , FPassword(APassword)
    , FOnInitScanning(std::move(AInitScanningEvent))
    , FRAR(std::make_unique<TRAR>())
    , FRARCACHE(std::make_unique<TRAR>())
{
    // Two components, so that a long batch on FRAR under FRARLock does not hold up a single read
    // on FRARCACHE under FCR.
    const std::string dll = DefaultUnrarLibraryPath();
    FRAR->DllName = dll;
    FRARCACHE->DllName = dll;
    auto password = [this](TRAR& s, bool h, const std::string& f, std::string& p, bool& c) {
        _RarOnPassword(s, h, f, p, c);
    };
    FRAR->OnPasswordRequired = password;
    FRARCACHE->OnPasswordRequired = password;
    // Only FRAR reports its listing here, so the index is filled from one walk of the archive.
    FRAR->OnListFile = [this](TRAR& s, const TRARFileItem& item, std::int64_t pos, std::int64_t size) {
        _RarOnListInit(s, item, pos, size);
    };
}

// Turns a library code into the text that NoteError puts behind the archive's name. Code
// ERAR_BAD_DATA with member a.txt gives "damaged at member a.txt", or "damaged after member a.txt"
// when afterMember is set. Without a member the place is left out.
QString TVeskStore::ReasonOf(int code, const QString& member, bool afterMember)
{
    // Where it happened: the member read, or the last member listed before a broken header.
    const QString at = member.isEmpty() ? QString()
                                        : (afterMember ? QStringLiteral(" after member ") : QStringLiteral(" at member ")) + member;
    switch (code) {
    case ERAR_EOPEN:
        return QStringLiteral("cannot be opened");
    case ERAR_BAD_ARCHIVE:
        return QStringLiteral("not a RAR archive");
    case ERAR_MISSING_PASSWORD:
    case ERAR_BAD_PASSWORD:
        return QStringLiteral("wrong password");
    case ERAR_BAD_DATA:
    case ERAR_EREAD:
        return QStringLiteral("damaged") + at;
    case ERAR_UNKNOWN_FORMAT:
    case ERAR_LARGE_DICT:
        if (member.isEmpty())
            return QStringLiteral("unsupported format or version");
        return afterMember ? QStringLiteral("unsupported format or version") + at
                           : QStringLiteral("unsupported format or version of member ") + member;
    case ERAR_NO_MEMORY:
        return QStringLiteral("out of memory") + at;
    case RAR_COMPONENT_ERROR:
        return QStringLiteral("the unrar library cannot be loaded");
    default:
        return QStringLiteral("error %1").arg(code) + at;
    }
}

// Takes FErrorLock itself, so a caller must not be holding it.
void TVeskStore::NoteError(int code, const QString& member, bool afterMember)
{
    const QString text = QFileInfo(FFileName).fileName() + QStringLiteral(": ") + ReasonOf(code, member, afterMember);
    std::lock_guard g(FErrorLock);
    FLastError = text;
    // Only a member that failed itself gets an entry of its own. With afterMember the name is
    // merely the last one listed before the trouble, and that member may well be readable.
    if (!member.isEmpty() && !afterMember)
        FMemberErrors.insert(member, text);
}
QString TVeskStore::LastError() const
{
    std::lock_guard g(FErrorLock);
    return FLastError;
}
// An empty string means that no failure has been noted for this exact member name.
QString TVeskStore::MemberError(const QString& member) const
{
    std::lock_guard g(FErrorLock);
    return FMemberErrors.value(member);
}

TVeskStore::~TVeskStore()
{
    // The flag has to come first: the join and the wait below would otherwise last until the
    // running extractions had finished in full.
    FBye = true;
    // Workers see FBye at their next chunk and stop; nothing they use goes before they end.
    if (FPrefetch.joinable())
        FPrefetch.join();
    {
        std::unique_lock g(FActiveLock);
        FActiveCv.wait(g, [this] { return FActive == 0; });
    }
    FMemories.Clear();
    TemporaryFlushes();
    // rmdir removes only an empty directory, so the files must have been flushed before it.
    if (!FTempFolder.isEmpty())
        ::rmdir(QFile::encodeName(FTempFolder).constData());
}

void TVeskStore::SetDllName(const std::string& path)
{
    // Both locks are needed because each component may be in use under its own; scoped_lock takes
    // the pair without risk of a deadlock.
    std::scoped_lock g(FCR, FRARLock);
    FRAR->DllName = path;
    FRARCACHE->DllName = path;
}

std::string TVeskStore::DllName() const
{
    return FRAR->DllName;
}

// Gives the same stored password to every request and never cancels, so a wrong one shows up as an
// error code from the library and not as a prompt.
void TVeskStore::_RarOnPassword(TRAR&, bool, const std::string&, std::string& NewPassword, bool& Cancel)
{
    NewPassword = utf8(FPassword);
    Cancel = false;
}

void TVeskStore::_RarOnListInit(TRAR& Sender, const TRARFileItem& Item, std::int64_t APosition, std::int64_t ASize)
{
    const QString name = QString::fromStdString(Item.FileName);
    {
        std::lock_guard g(FInnerLock);
        // When a name is listed twice the first entry wins, and testing the result of emplace
        // keeps FIndex and FInnerFiles in agreement on it.
        if (FInnerFiles.emplace(name, Item.UnCompressedSize).second)
            FIndex.insert(name, TInnerFile { Item.UnCompressedSize, Item.Position });
    }
    {
        std::lock_guard g(FErrorLock);
        FLastListed = name;
    }
    // Called after both locks are released, so the handler can query InnerFiles or HasInnerFile.
    // OpenFile still holds FRARLock at this point, so the handler must not start a batch
    // extraction.
    if (FOnInitScanning)
        FOnInitScanning(Sender, APosition, ASize);
}

QStringList TVeskStore::InnerFiles() const
{
    std::lock_guard g(FInnerLock);
    QStringList names;
    names.reserve(qsizetype(FInnerFiles.size()));
    for (const auto& [name, size] : FInnerFiles)
        names.append(name);
    return names;
}

// Maps a caller's path to the spelling used in the index. An exact match wins; otherwise
// bg\sky.png becomes bg/sky.png. The result is not checked for existence, which is left to the
// caller.
QString TVeskStore::MemberName(const QString& name) const
{
    if (!name.contains(QLatin1Char('\\')))
        return name;
    std::lock_guard g(FInnerLock);
    if (FIndex.contains(name))
        return name;
    QString slashed = name;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashed;
}

bool TVeskStore::HasInnerFile(const QString& name) const
{
    // MemberName takes FInnerLock itself, so the name is resolved before the lock is taken here.
    const QString member = MemberName(name);
    std::lock_guard g(FInnerLock);
    return FIndex.contains(member);
}

std::uint64_t TVeskStore::ArchiveSize() const
{
    // A negative size is raised to 0 before the cast. As an unsigned number, -1 would be
    // 18446744073709551615 and the cap in reserveFor would no longer limit anything.
    return std::uint64_t(std::max<std::int64_t>(0, GetFileSize(utf8(FFileName))));
}

// Returns 0 for an unknown name as well as for an empty member; HasInnerFile tells the two apart.
std::uint64_t TVeskStore::InnerFileSize(const QString& name) const
{
    const QString member = MemberName(name);
    std::lock_guard g(FInnerLock);
    const auto it = FIndex.constFind(member);
    return it == FIndex.constEnd() ? 0 : it->Size;
}

bool TVeskStore::OpenFile()
{
    ActiveGuard active(*this);
    if (!QFileInfo::exists(FFileName)) {
        // Only the message is set here; the components are still asked to open the file, and their
        // answers decide the return value.
        std::lock_guard g(FErrorLock);
        FLastError = QFileInfo(FFileName).fileName() + QStringLiteral(": not found");
    }
    bool ok = false;
    {
        std::lock_guard g(FRARLock);
        // A listing that fails names the place it stopped at.
        FRAR->OnError = [this](TRAR&, int code, TRAROperation) {
            // The name is copied in a scope of its own because NoteError takes FErrorLock again.
            QString after;
            {
                std::lock_guard e(FErrorLock);
                after = FLastListed;
            }
            NoteError(code, after, true);
        };
        try {
            // The error handler is attached for the listing alone and is taken off on both ways
            // out, so later batch errors are not reported as a listing that broke off.
            ok = FRAR->OpenFile(utf8(FFileName));
        } catch (...) {
            FRAR->OnError = nullptr;
            throw;
        }
        FRAR->OnError = nullptr;
    }
    std::lock_guard g(FCR);
    // The second component only needs to know the archive; its own listing is not kept.
    auto listing = std::move(FRARCACHE->OnListFile);
    const bool ok2 = FRARCACHE->OpenFile(utf8(FFileName));
    FRARCACHE->OnListFile = std::move(listing);
    FListingHeaderReads = FRARCACHE->HeaderReads();
    // Both must have opened: batches run on the first component and single reads on the second.
    return ok && ok2;
}

// Reads one member on FRARCACHE, with FCR held throughout because the component's callbacks are
// swapped for each read. Returns null on any failure or stop, while an empty member gives a
// non-null buffer of 0 bytes. With GoCache it looks in the cache but does not add to it;
// ExtractBytes does that.
TStoreBuffer TVeskStore::Unpack(const QString& AInnerPath, bool GoCache)
{
    std::lock_guard g(FCR);
    // A concurrent extraction of the same entry may have cached it while we waited.
    if (GoCache) {
        if (TStoreBuffer cached = FMemories.Find(AInnerPath))
            return cached;
    }
    if (Stopping())
        return {};
    const std::string name = utf8(AInnerPath);
    QByteArray buf;
    // Stays -1 if the component never reports the member as done, which the check at the end
    // treats as a failure.
    int result = -1;
    std::uint64_t expected = 0;
    std::uint64_t listed = 0;
    // Taken from the listing and passed to TestAt along with the name; it keeps its default value
    // if the member is not in the index.
    TRARHeaderPosition header;
    {
        std::lock_guard i(FInnerLock);
        if (const auto it = FIndex.constFind(AInnerPath); it != FIndex.constEnd()) {
            listed = it->Size;
            header = it->Header;
        }
    }
    const std::uint64_t archiveSize = ArchiveSize();
    FRARCACHE->OnMemory = [&](TRAR&, const std::string& file, const void* p, std::uint32_t n) {
        // A negative return makes the component give up, so a stop takes effect at the next chunk
        // and not at the end of a large member.
        if (Stopping())
            return -1;
        if (file == name) {
            if (buf.isEmpty())
                reserveFor(buf, listed, archiveSize);
            buf.append(static_cast<const char*>(p), qsizetype(n));
        }
        return 0;
    };
    FRARCACHE->OnFileDone = [&](TRAR&, const std::string& file, int r, std::uint64_t size) {
        if (file == name) {
            result = r;
            expected = size;
        }
    };
    int errorCode = 0;
    FRARCACHE->OnError = [&](TRAR&, int code, TRAROperation) {
        // Keeps the first code, which is closest to the cause; later ones may only follow from it.
        if (errorCode == 0)
            errorCode = code;
    };
    bool ok = false;
    try {
        // The callbacks refer to local variables of this call, so they have to be removed before
        // it returns or throws.
        ok = FRARCACHE->TestAt(name, header);
    } catch (...) {
        FRARCACHE->OnMemory = nullptr;
        FRARCACHE->OnFileDone = nullptr;
        FRARCACHE->OnError = nullptr;
        throw;
    }
    FRARCACHE->OnMemory = nullptr;
    FRARCACHE->OnFileDone = nullptr;
    FRARCACHE->OnError = nullptr;
    // Only an entry that came out whole and passed the library's check is handed out.
    if (!ok || result != 0 || std::uint64_t(buf.size()) != expected || Stopping()) {
        // A stop is not recorded as damage. The member's own result code goes first, then the
        // first component error. If both are 0 but, say, 600 of 1000 bytes arrived, ERAR_BAD_DATA
        // is noted and reads as "damaged at member" with the name.
        if (!Stopping() && HasInnerFile(AInnerPath))
            NoteError(result > 0 ? result : (errorCode > 0 ? errorCode : ERAR_BAD_DATA), AInnerPath);
        return {};
    }
    return std::make_shared<const QByteArray>(std::move(buf));
}

// The common path for every single read: refuse when closing, resolve the name, try the cache,
// check the index, unpack, then store. With GoCache false the cache is neither consulted nor
// filled.
TStoreBuffer TVeskStore::ExtractBytes(const QString& AName, bool GoCache)
{
    if (FClosingLock || FBye)
        return {};
    const QString AInnerPath = MemberName(AName);
    if (GoCache) {
        if (TStoreBuffer cached = FMemories.Find(AInnerPath))
            return cached;
    }
    // A name with a line break would ask for several entries at once.
    if (AInnerPath.isEmpty() || AInnerPath.contains(QLatin1Char('\r')) || AInnerPath.contains(QLatin1Char('\n')))
        return {};
    // The listing saw every entry the walk could reach: a name it lacks has nothing to read.
    if (!HasInnerFile(AInnerPath))
        return {};
    // Held until the return, so the destructor cannot clear FMemories between the unpacking and
    // the Add below.
    ActiveGuard active(*this);
    TStoreBuffer data;
    // The archive vanishing under us (the component's assertion) is one more failure to read.
    try {
        data = UnpackOnSuitableThread(AInnerPath, GoCache);
    } catch (const std::exception&) {
        return {};
    }
    if (!data || Stopping())
        return {};
    // The buffer that Add returns is the one handed out, in place of the one just unpacked.
    if (GoCache)
        data = FMemories.Add(AInnerPath, data, true);
    return data;
}

TStoreBuffer TVeskStore::UnpackOnSuitableThread(const QString& AInnerPath, bool GoCache)
{
    // Never a nested event loop: on the main thread the read completes right
    // here (records, timers and input wait their turn); the voices and pictures
    // it needs are put into memory ahead of it by the prefetches.
    if (onMainThread())
        ++FMainThreadArchiveReads;
    return Unpack(AInnerPath, GoCache);
}

// False covers both a failed read and a short write; in the second case AOut may already hold part
// of the data.
bool TVeskStore::Extract(const QString& AInnerPath, QIODevice& AOut, bool GoCache)
{
    const TStoreBuffer data = ExtractBytes(AInnerPath, GoCache);
    return data && writeAll(AOut, *data);
}

QString TVeskStore::Extract(const QString& AInnerPath, bool GoCache)
{
    const TStoreBuffer data = ExtractBytes(AInnerPath, GoCache);
    if (!data)
        return {};
    // The length is in 16-bit units, so an odd last byte is dropped: 7 bytes give 3 units. A
    // failed read and an empty member both come back as an empty string.
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data->constData()), data->size() / 2);
    // Text entries begin with a byte-order mark; only that is dropped.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Unpacks many members in one pass over the archive and puts them into the cache. A null Files
// means every listed member, whereas an empty list means none.
std::uint32_t TVeskStore::ExtractCache(const QStringList* Files)
{
    if (Stopping())
        return 0;
    ActiveGuard active(*this);
    std::vector<std::string> _LS;
    {
        std::set<QString> seen;
        std::lock_guard g(FInnerLock);
        if (!Files) {
            for (const auto& [name, size] : FInnerFiles)
                _LS.push_back(utf8(name));
        } else {
            for (const QString& given : *Files) {
                // Same rule as MemberName, repeated here because FInnerLock is already held. Names
                // that are not listed are dropped, and a\b and a/b given together count once.
                QString name = given;
                if (!FInnerFiles.count(name) && name.contains(QLatin1Char('\\')))
                    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
                if (FInnerFiles.count(name) && seen.insert(name).second)
                    _LS.push_back(utf8(name));
            }
        }
    }
    // An empty request extracts nothing (an empty list would make the component deliver the first entry).
    if (_LS.empty())
        return 0;
    // The component takes its selection as one string with a CRLF after each name.
    std::string joined;
    for (const std::string& name : _LS) {
        joined += name;
        joined += "\r\n";
    }
    const std::set<std::string> wanted(_LS.begin(), _LS.end());
    std::string current;
    QByteArray buf;
    const std::uint64_t archiveSize = ArchiveSize();
    std::lock_guard g(FRARLock);
    FRAR->OnMemory = [&](TRAR&, const std::string& file, const void* p, std::uint32_t n) {
        if (Stopping())
            return -1;
        // Chunks arrive member by member, so a new name means a new buffer. InnerFileSize takes
        // FInnerLock, which was released once the list had been built.
        if (file != current) {
            current = file;
            buf = QByteArray();
            reserveFor(buf, InnerFileSize(QString::fromStdString(file)), archiveSize);
        }
        if (wanted.count(file))
            buf.append(static_cast<const char*>(p), qsizetype(n));
        return 0;
    };
    FRAR->OnFileDone = [&](TRAR&, const std::string& file, int r, std::uint64_t size) {
        // An empty entry delivers no chunk at all.
        const bool fresh = file != current;
        // fresh means that no chunk came for this member, which is right only for size 0; a
        // 10-byte member that ends without a chunk is not cached. Otherwise the bytes collected
        // must equal the reported size.
        if (r == 0 && wanted.count(file) && !Stopping() && (fresh ? size == 0 : std::uint64_t(buf.size()) == size))
            FMemories.Add(QString::fromStdString(file),
                          std::make_shared<const QByteArray>(fresh ? QByteArray() : std::move(buf)), false);
        // Clearing the name makes the next chunk start a new buffer, even if the next member has
        // the same name.
        current.clear();
        buf = QByteArray();
    };
    try {
        FRAR->Test(joined);
    } catch (const std::exception&) {
        // The archive went away: whatever came out whole is cached, the rest is not.
    }
    FRAR->OnMemory = nullptr;
    FRAR->OnFileDone = nullptr;
    // This is the number of names requested from the component, not the number that reached the
    // cache.
    return std::uint32_t(_LS.size());
}

void TVeskStore::MemoryStorming(const QString& ATargetRegExp, double AMaxMegByteOfFile, double AMaxMegByteTotal,
                                const QString& ATargetExcept)
{
    {
        std::lock_guard g(FPrefetchLock);
        // A jthread stays joinable after its function has returned, so a later call does nothing
        // even when the first prefetch is long finished.
        if (FPrefetch.joinable() || Stopping())
            return;
    }
    const QRegularExpression target(ATargetRegExp);
    const QRegularExpression except(ATargetExcept);
    // A pattern of no or one character counts as not given. An invalid exception pattern is
    // ignored, while an invalid target pattern ends the call.
    const bool useTarget = ATargetRegExp.size() > 1;
    const bool useExcept = ATargetExcept.size() > 1 && except.isValid();
    // A bad pattern from the archive selects nothing rather than everything.
    if (useTarget && !target.isValid())
        return;
    std::vector<std::string> names;
    QStringList selection;
    std::uint64_t total = 0;
    {
        std::lock_guard g(FInnerLock);
        for (const auto& [name, size] : FInnerFiles) {
            // The sum is tested before a member is added, so the last one may overshoot. With a
            // total limit of 10 MB, 9.5 MB chosen and a 3 MB member next, the selection ends at
            // 12.5 MB.
            if (double(total) / 1048576.0 > AMaxMegByteTotal)
                break;
            const double sizeMB = double(size) / 1048576.0;
            // Leaves out empty members and those exactly at the limit or above it. Written as a
            // negation so that a NaN limit selects nothing.
            if (!(sizeMB > 0 && sizeMB < AMaxMegByteOfFile))
                continue;
            if (useTarget && !target.match(name).hasMatch())
                continue;
            if (useExcept && except.match(name).hasMatch())
                continue;
            total += size;
            names.push_back(utf8(name));
            selection.append(name);
        }
    }
    std::lock_guard g(FPrefetchLock);
    FPrefetchNames = selection;
    // Reset before the thread starts, so WaitForPrefetch cannot take an earlier value for the end
    // of this run.
    FPrefetchDone = false;
    FPrefetch = std::jthread([this, dll = DllName(), names = std::move(names)]() mutable {
        PrefetchWorker(std::move(dll), std::move(names));
        {
            // The flag is set under the lock so that a waiter between its test and its sleep
            // cannot miss the notification.
            std::lock_guard done(FPrefetchLock);
            FPrefetchDone = true;
        }
        FPrefetchCv.notify_all();
    });
}

// Runs on the prefetch thread with a component of its own and takes neither FCR nor FRARLock, so
// other reads go on meanwhile. The component has no listing handler, so opening the archive again
// leaves the index alone.
void TVeskStore::PrefetchWorker(std::string dll, std::vector<std::string> names)
{
    if (names.empty() || Stopping())
        return;
    TRAR rar;
    rar.DllName = std::move(dll);
    rar.OnPasswordRequired = [this](TRAR& s, bool h, const std::string& f, std::string& p, bool& c) {
        _RarOnPassword(s, h, f, p, c);
    };
    const std::set<std::string> wanted(names.begin(), names.end());
    std::string current;
    QByteArray buf;
    const std::uint64_t archiveSize = ArchiveSize();
    rar.OnMemory = [&](TRAR&, const std::string& file, const void* p, std::uint32_t n) {
        // Besides a stop, a cache over its limit also ends the whole prefetch.
        if (Stopping() || FMemories.OverLimit())
            return -1;
        if (file != current) {
            current = file;
            buf = QByteArray();
            reserveFor(buf, InnerFileSize(QString::fromStdString(file)), archiveSize);
        }
        if (wanted.count(file))
            buf.append(static_cast<const char*>(p), qsizetype(n));
        return 0;
    };
    rar.OnFileDone = [&](TRAR&, const std::string& file, int r, std::uint64_t size) {
        // The selection holds no empty members, so one that ends without a chunk is rejected here
        // instead of being cached as empty.
        if (r == 0 && file == current && wanted.count(file) && std::uint64_t(buf.size()) == size && size > 0
            && !Stopping())
            FMemories.Add(QString::fromStdString(file), std::make_shared<const QByteArray>(std::move(buf)), false);
        current.clear();
        buf = QByteArray();
    };
    std::string joined;
    for (const std::string& name : names) {
        joined += name;
        joined += "\r\n";
    }
    try {
        if (rar.OpenFile(utf8(FFileName)) && !Stopping())
            rar.Test(joined);
    } catch (const std::exception&) {
        // The archive went away; the prefetch just ends.
    }
}

QStringList TVeskStore::PrefetchSelection() const
{
    std::lock_guard g(FPrefetchLock);
    return FPrefetchNames;
}

// True once the worker has finished, false if the time runs out first. A timeout of 0 merely reads
// the current state.
bool TVeskStore::WaitForPrefetch(int timeoutMs)
{
    std::unique_lock g(FPrefetchLock);
    return FPrefetchCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return FPrefetchDone.load(); });
}

// The folder is made on first use and then shared by all temporary files. If mkdtemp fails the
// name stays empty, which callers take as failure, and the next call tries again.
QString TVeskStore::TemporaryFolder()
{
    std::lock_guard g(FTempLock);
    if (FTempFolder.isEmpty()) {
        // mkdtemp makes the folder exclusively, with mode 0700.
        QByteArray templ = QFile::encodeName(QDir::tempPath() + QStringLiteral("/vesk-XXXXXX"));
        if (::mkdtemp(templ.data()))
            FTempFolder = QFile::decodeName(templ);
    }
    return FTempFolder;
}

std::uint32_t TVeskStore::TemporaryExtract(const QString& AInnerPath, const QString& APhysicalPath,
                                           QString* AWrittenPath)
{
    if (Stopping())
        return 0;
    // Only the last part of the requested path is used, so sub/dir/a.ogg is written as a.ogg
    // directly in the private folder and the path cannot lead out of it.
    const QString leaf = QFileInfo(APhysicalPath).fileName();
    if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
        return 0;
    const QString folder = TemporaryFolder();
    if (folder.isEmpty())
        return 0;
    const QString path = folder + QLatin1Char('/') + leaf;
    const QByteArray native = QFile::encodeName(path);
    try {
        const TStoreBuffer data = ExtractBytes(AInnerPath, true);
        if (!data)
            return 0;
        // O_EXCL refuses a name that is already there, so a second extract with the same leaf
        // returns 0 until the first file has been removed.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        QFile file;
        // AutoCloseHandle passes the descriptor to QFile, so close releases it.
        bool ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) && writeAll(file, *data);
        file.close();
        if (!ok) {
            ::unlink(native.constData());
            return 0;
        }
    } catch (...) {
        ::unlink(native.constData());
        return 0;
    }
    std::lock_guard g(FTempLock);
    std::uint32_t id = 0;
    const std::uint64_t crc = CRC32byWString(AInnerPath);
    do {
        const std::uint64_t r = QRandomGenerator::global()->bounded(0x7FFFFFFFu);
        // The sum is made in 64 bits: 0xFFFFFFFF + 1 is 0x100000000 and is cut to 0xFFFFFFFF,
        // where 32 bits would wrap to 0. An id is therefore never 0, the value that means failure.
        // The loop draws again while the id is in use.
        id = std::uint32_t(std::min<std::uint64_t>((crc ^ r) + 1, 0xFFFFFFFFu));
    } while (std::any_of(FTempList.begin(), FTempList.end(), [id](const TempFile& t) { return t.id == id; }));
    FTempList.push_back(TempFile { path, id });
    if (AWrittenPath)
        *AWrittenPath = path;
    return id;
}

// False for an unknown id and for a file already gone from disk; in the second case the entry
// stays listed until TemporaryFlushes clears the list.
bool TVeskStore::TemporaryCleanup(std::uint32_t WroteID)
{
    std::lock_guard g(FTempLock);
    const auto it = std::find_if(FTempList.begin(), FTempList.end(), [WroteID](const TempFile& t) { return t.id == WroteID; });
    if (it == FTempList.end() || !QFileInfo::exists(it->path))
        return false;
    const bool removed = QFile::remove(it->path);
    FTempList.erase(it);
    return removed;
}

// Removes the files in reverse order of creation. The folder itself stays, so later extracts can
// go on using it.
void TVeskStore::TemporaryFlushes()
{
    std::lock_guard g(FTempLock);
    for (auto it = FTempList.rbegin(); it != FTempList.rend(); ++it)
        if (QFileInfo::exists(it->path))
            QFile::remove(it->path);
    FTempList.clear();
}

} // namespace vesk::services
