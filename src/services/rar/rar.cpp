/*
 * Drives an unrar-API shared library, bound through dlsym at run time, to list, test and extract
 * RAR archives. List, Test, TestAt and Extract share one pattern: InitArchiveEx opens a handle,
 * ReadHeader and a process call take turns, and CloseArchiveEx ends the run. During those calls
 * the library comes back through UnRarCallBack, which turns its messages into the owner's events
 * for data, passwords and volumes. fAbort is the shared stop flag: a fatal code, a negative
 * OnMemory result or Abort raises it, and the callback then answers -1. OpenFile has to come
 * first, as it sets the archive name that the other operations read.
 */
#include "services/rar/rar.h"

#include "services/unrar/unrar_api.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <limits.h>
#include <set>
#include <unistd.h>

namespace vesk::services {

namespace {

// Size of the archive comment buffer, which InitArchiveEx allocates at the first open and clears
// before each one.
constexpr std::size_t kCommentSize = 65536;
// The library's volume-name buffer (UCM_CHANGEVOLUME); a longer name is never copied in.
constexpr std::size_t kVolumeNameSize = 1024;

// Decides whether Error raises fAbort. A code outside the list still reaches OnError but leaves
// the flag as it was.
bool isFatal(int code)
{
    switch (code) {
    case 11: case 12: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21:
    case RAR_COMPONENT_ERROR:
        return true;
    default:
        return false;
    }
}

// Writes one code point as one to four bytes: the lead byte carries the top bits, each following
// byte six more. U+20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    // A lone surrogate has no UTF-8 form, so U+FFFD takes its place.
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        // Past U+10FFFF nothing can be encoded; these three bytes are U+FFFD in UTF-8.
        out += "\xEF\xBF\xBD";
    }
}

// Stops at a null or after max elements, so a fixed-size field that is full and has no terminator
// is still read within its bounds.
std::string wideToUtf8(const wchar_t* w, std::size_t max)
{
    std::string out;
    for (std::size_t i = 0; i < max && w[i] != 0; ++i) {
        char32_t c = char32_t(w[i]);
        // With a 16-bit wchar_t a character above U+FFFF comes as a surrogate pair and must be
        // joined before encoding: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < max && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(w[i + 1]) - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

// UTF-8 to the library's wide characters; invalid bytes become U+FFFD.
std::wstring utf8ToWide(const std::string& s)
{
    std::wstring out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        // These defaults serve a byte that cannot start a sequence: one U+FFFD comes out and the
        // scan moves on by one byte.
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // A sequence cut off by the end of the string fails here, before the loop could read
            // past the last byte.
            bool ok = i + len <= n;
            // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and
            // the mask 0x0F, so v goes from 2 to 0x82 to 0x20AC.
            char32_t v = b & (0x7F >> len);
            for (std::size_t k = 1; ok && k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    v = (v << 6) | (p[i + k] & 0x3F);
            }
            // A broken sequence uses up its lead byte alone, so the bytes after it are looked at
            // afresh and a valid character among them survives.
            if (ok)
                c = v;
            else
                len = 1;
        }
        // The reverse of the joining in wideToUtf8: 0x1F600 less 0x10000 is 0xF600, whose upper
        // ten bits give D83D and lower ten DE00.
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                c -= 0x10000;
                out += wchar_t(0xD800 + (c >> 10));
                out += wchar_t(0xDC00 + (c & 0x3FF));
                i += len;
                continue;
            }
        }
        out += wchar_t(c);
        i += len;
    }
    return out;
}

std::string hostOSName(unsigned int os)
{
    switch (os) {
    case 0: return "DOS";
    case 1: return "IBM OS/2";
    case 2: return "Windows";
    case 3: return "Unix";
    default: return "unknown";
    }
}

// Takes the lowest four bits each round and puts their digit in front, so 0x0000AB12 gives AB12.
// Zero is handled apart, because the loop would leave the string empty.
std::string upperHex(std::uint32_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    if (v == 0)
        return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    }
    return s;
}

// The name list of Test: lines separated by CR LF, LF or CR; a final line break adds no empty name.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one break; without this step the LF would end a second, empty line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

// An entry name that would leave the destination folder.
bool escapesFolder(const std::string& name)
{
    // Absolute names and a colon in second place, as in C:x, are refused, and so is an empty name,
    // which would stand for the folder itself.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return true;
    // Looks at each part between separators of either kind: a/../b is caught, a/..b is not. The
    // last part is checked too, as end falls back to the length of the name.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

// Throws unless the path names a regular file; a folder fails, and so does an error during the
// lookup, for which the ec overload returns false. Callers run it before they open the archive, so
// the throw leaves no handle behind.
void assertFileExists(const std::string& path, const std::string& message, int line)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), ec))
        throw EAssertionFailed(message + " (MyLib\\RAR, line " + std::to_string(line) + ")");
}

} // namespace

// The library's side of one component: its function table, the open handle and the buffers lent to
// the library. self leads back to the owner, which holds the events, the progress and the abort
// flag.
struct TRAR::Impl {
    TRAR& self;
    // Set once LoadDLL has found every required entry point, and cleared by UnloadDLL. This
    // pointer, not the table, tells whether the library may be called.
    void* RARDLLInstance = nullptr;
    // The entry points of the library this instance loaded; each instance keeps its own
    // table, so two instances can never call into a library the other one released.
    RAROpenArchiveFunc pOpenArchive = nullptr;
    RAROpenArchiveExFunc pOpenArchiveEx = nullptr;
    RARCloseArchiveFunc pCloseArchive = nullptr;
    RARReadHeaderFunc pReadHeader = nullptr;
    RARReadHeaderExFunc pReadHeaderEx = nullptr;
    RARProcessFileFunc pProcessFile = nullptr;
    RARSetCallbackFunc pSetCallback = nullptr;
    RARSetChangeVolProcFunc pSetChangeVolProc = nullptr;
    RARSetProcessDataProcFunc pSetProcessDataProc = nullptr;
    RARSetPasswordFunc pSetPassword = nullptr;
    RARGetDllVersionFunc pGetDllVersion = nullptr;
    // Our library's direct way to a header; absent from a vendor library.
    VeskRARGetHeaderPositionFunc pGetHeaderPosition = nullptr;
    VeskRARSeekHeaderFunc pSeekHeader = nullptr;

    // ArchiveData holds raw pointers into this buffer and into the two names below, so they are
    // members that outlive the open call.
    std::unique_ptr<char[]> Comment;
    RAROpenArchiveDataEx ArchiveData {};
    HANDLE ArchiveHandle = nullptr;
    // The header of the current entry. EntryName, ProgressHeader and the loops read it until the
    // next ReadHeader replaces it.
    std::unique_ptr<RARHeaderDataEx> hdrData = std::make_unique<RARHeaderDataEx>();
    std::string arcName8;
    std::wstring arcNameW;

    explicit Impl(TRAR& owner) : self(owner) {}

    static int UnRarCallBack(unsigned int msg, LPARAM UserData, LPARAM P1, LPARAM P2);
    int CallBack(unsigned int msg, LPARAM P1, LPARAM P2);

    bool InitArchiveEx(unsigned int mode);
    bool CloseArchiveEx();
    std::string EntryName() const;
    void ProgressHeader(std::int64_t position, std::int64_t size);
    // Starts from a fresh structure, so that no field of the previous entry can be taken for one
    // of this entry. The counter goes up even if the read fails or meets the end of the archive.
    int ReadHeader()
    {
        *hdrData = RARHeaderDataEx {};
        ++self.fHeaderReads;
        return pReadHeaderEx(ArchiveHandle, hdrData.get());
    }
};

std::string DefaultUnrarLibraryPath()
{
    char buf[PATH_MAX] = {};
    // readlink adds no terminator, hence the string is built from n characters. Where the link
    // cannot be read, n is -1 and the current folder is used instead.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::filesystem::path dir = n > 0 ? std::filesystem::path(std::string(buf, std::size_t(n))).parent_path()
                                      : std::filesystem::current_path();
#if defined(__APPLE__)
    return (dir / "libunrar.dylib").string();
#else
    return (dir / "libunrar.so").string();
#endif
}

TRAR::TRAR() : d(std::make_unique<Impl>(*this)) {}

TRAR::~TRAR()
{
    UnloadDLL();
}

// Loads the library once; further calls return at once. The handle is stored as the last step, so
// after a failure isDLLLoaded stays false even though parts of the table may be filled.
bool TRAR::LoadDLL()
{
    if (d->RARDLLInstance)
        return true;
    // Only an absolute path is loaded: a bare name would be searched along the
    // library path, where anyone could put a library of that name.
    if (DllName.empty() || DllName[0] != '/')
        return false;
    // Never unmapped once loaded: the library carries its own C++ runtime, whose
    // clean-up for each thread that ran it is called as that thread ends, which can be
    // after the last handle was closed on another thread (the player crashed or spun
    // now and then as it closed on a compile error in a packed story).
    void* h = ::dlopen(DllName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h)
        return false;
    auto sym = [h](const char* name) { return ::dlsym(h, name); };
    d->pOpenArchive = reinterpret_cast<RAROpenArchiveFunc>(sym("RAROpenArchive"));
    d->pOpenArchiveEx = reinterpret_cast<RAROpenArchiveExFunc>(sym("RAROpenArchiveEx"));
    d->pCloseArchive = reinterpret_cast<RARCloseArchiveFunc>(sym("RARCloseArchive"));
    d->pReadHeader = reinterpret_cast<RARReadHeaderFunc>(sym("RARReadHeader"));
    d->pReadHeaderEx = reinterpret_cast<RARReadHeaderExFunc>(sym("RARReadHeaderEx"));
    d->pProcessFile = reinterpret_cast<RARProcessFileFunc>(sym("RARProcessFile"));
    d->pSetCallback = reinterpret_cast<RARSetCallbackFunc>(sym("RARSetCallback"));
    d->pSetChangeVolProc = reinterpret_cast<RARSetChangeVolProcFunc>(sym("RARSetChangeVolProc"));
    d->pSetProcessDataProc = reinterpret_cast<RARSetProcessDataProcFunc>(sym("RARSetProcessDataProc"));
    d->pSetPassword = reinterpret_cast<RARSetPasswordFunc>(sym("RARSetPassword"));
    d->pGetDllVersion = reinterpret_cast<RARGetDllVersionFunc>(sym("RARGetDllVersion"));
    d->pGetHeaderPosition = reinterpret_cast<VeskRARGetHeaderPositionFunc>(sym("VeskRARGetHeaderPosition"));
    d->pSeekHeader = reinterpret_cast<VeskRARSeekHeaderFunc>(sym("VeskRARSeekHeader"));
    // The two extensions are useful only as a pair. If one is missing both are dropped; listings
    // then carry no positions and TestAt falls back to Test.
    if (!d->pGetHeaderPosition || !d->pSeekHeader)
        d->pGetHeaderPosition = nullptr, d->pSeekHeader = nullptr;
    // One missing entry point refuses the whole library, so the operations can call through the
    // table without checking each pointer.
    if (!d->pOpenArchive || !d->pOpenArchiveEx || !d->pCloseArchive || !d->pReadHeader || !d->pReadHeaderEx
        || !d->pProcessFile || !d->pSetCallback || !d->pSetChangeVolProc || !d->pSetProcessDataProc
        || !d->pSetPassword || !d->pGetDllVersion) {
        ::dlclose(h);
        return false;
    }
    d->RARDLLInstance = h;
    return true;
}

// Drops the reference, while RTLD_NODELETE keeps the code mapped. The table keeps its old values,
// and the next LoadDLL fills it anew.
void TRAR::UnloadDLL()
{
    if (d->RARDLLInstance) {
        ::dlclose(d->RARDLLInstance);
        d->RARDLLInstance = nullptr;
    }
}

bool TRAR::isDLLLoaded() const
{
    return d->RARDLLInstance != nullptr;
}

// Loads the library if need be. A return of 0 stands for a failed load, which has already been
// reported through OnError.
std::uint32_t TRAR::GetDllVersion()
{
    if (!LoadDLL()) {
        Error(RAR_COMPONENT_ERROR, TRAROperation::roInitArchive);
        return 0;
    }
    return std::uint32_t(d->pGetDllVersion());
}

// The flag is raised before the event runs. It stays up until the next List, Test, TestAt or
// Extract clears it.
void TRAR::Error(int code, TRAROperation op)
{
    if (isFatal(code))
        fAbort = true;
    if (OnError)
        OnError(*this, code, op);
}

bool TRAR::OpenFile(const std::string& FileName)
{
    // List adds to the totals and does not clear them, so they start from zero because of this
    // reset.
    fArchiveInformation.Reset();
    if (!LoadDLL()) {
        Error(RAR_COMPONENT_ERROR, TRAROperation::roInitArchive);
        return false;
    }
    fArchiveInformation.FileName = FileName;
    const bool ok = List();
    // Set after the listing, whatever its result. Until then CallBack takes a password request to
    // be for the headers and, without ReadMultiVolumeToEnd, declines a missing volume. If List
    // throws, it stays false.
    fArchiveInformation.fOpened = true;
    return ok;
}

// Opens the archive and fills its properties from the flags. True means that it is open and its
// comment was read or is absent. After false the handle may still be open, when only the comment
// failed, so callers run CloseArchiveEx either way.
bool TRAR::Impl::InitArchiveEx(unsigned int mode)
{
    if (!Comment)
        Comment = std::make_unique<char[]>(kCommentSize);
    // The buffer is reused, so the text of an earlier open is wiped first.
    std::memset(Comment.get(), 0, kCommentSize);
    arcName8 = self.fArchiveInformation.FileName;
    // The wide name makes non-ASCII paths work whatever the locale of the process.
    arcNameW = utf8ToWide(arcName8);
    ArchiveData = RAROpenArchiveDataEx {};
    ArchiveData.ArcName = arcName8.data();
    ArchiveData.ArcNameW = arcNameW.data();
    ArchiveData.OpenMode = mode;
    ArchiveData.CmtBuf = Comment.get();
    ArchiveData.CmtBufSize = unsigned(kCommentSize);
    // Set here and not only after the open, so encrypted headers get their password.
    ArchiveData.Callback = &Impl::UnRarCallBack;
    // The library hands this value back as UserData, from which UnRarCallBack gets the Impl again.
    ArchiveData.UserData = reinterpret_cast<LPARAM>(this);
    ArchiveHandle = pOpenArchiveEx(&ArchiveData);
    if (!ArchiveHandle) {
        // The library's own reason (a wrong password, a broken archive) is worth more than 99.
        self.Error(ArchiveData.OpenResult != 0 ? int(ArchiveData.OpenResult) : RAR_COMPONENT_ERROR,
                   TRAROperation::roInitArchive);
        return false;
    }
    auto& info = self.fArchiveInformation;
    const unsigned f = ArchiveData.Flags;
    info.Locked = f & 0x04;
    info.Signed = f & 0x20;
    info.Recovery = f & 0x40;
    info.Solid = f & 0x08;
    info.ArchiveComment = f & 0x02;
    // The password callback may have set this during the open just made, so a clear flag bit must
    // not undo it.
    info.HeaderEncrypted = info.HeaderEncrypted || (f & 0x80);
    info.SFX = isSFX(info.FileName);
    switch (ArchiveData.CmtState) {
    case 0:
        info.Comment.clear();
        info.ArchiveComment = false;
        return true;
    case 1:
        // strnlen keeps the read inside the buffer even if the comment fills it without a
        // terminator.
        info.Comment.assign(Comment.get(), ::strnlen(Comment.get(), kCommentSize));
        info.ArchiveComment = true;
        return true;
    case 11: case 12: case 14: case 20:
        self.Error(int(ArchiveData.CmtState), TRAROperation::roInitArchive);
        return false;
    default:
        return false;
    }
}

// A null handle counts as success, so the operations can call this after a failed open.
bool TRAR::Impl::CloseArchiveEx()
{
    if (!ArchiveHandle)
        return true;
    const int r = pCloseArchive(ArchiveHandle);
    // Cleared whatever the result and before OnError can run, so the same handle is not closed
    // twice.
    ArchiveHandle = nullptr;
    if (r == ERAR_ECLOSE)
        self.Error(ERAR_ECLOSE, TRAROperation::roInitArchive);
    return r == 0;
}

// The wide name wins; the narrow one is used when it is empty, and its bytes pass on unconverted.
// Test, TestAt and Extract compare the names they were given with exactly this text.
std::string TRAR::Impl::EntryName() const
{
    const RARHeaderDataEx& h = *hdrData;
    if (h.FileNameW[0] != 0)
        return wideToUtf8(h.FileNameW, std::size(h.FileNameW));
    return std::string(h.FileName, ::strnlen(h.FileName, sizeof h.FileName));
}

// Adds the header just read to the archive's totals and reports it as one item. With
// ReadMultiVolumeToEnd a split entry arrives as several headers; its packed sizes are gathered,
// and it is counted and reported once, at its last part.
void TRAR::Impl::ProgressHeader(std::int64_t position, std::int64_t size)
{
    const RARHeaderDataEx& h = *hdrData;
    auto& info = self.fArchiveInformation;
    std::int64_t packed = std::int64_t(std::uint64_t(h.PackSizeHigh) << 32 | h.PackSize);
    if (self.ReadMultiVolumeToEnd) {
        // 0x01 marks a part continued from the previous volume, 0x02 one that goes on in the next.
        // For parts of 100, 100 and 40 bytes the first sets the sum to 100, the second makes it
        // 200 and the last reports 240.
        const bool before = h.Flags & 0x01, after = h.Flags & 0x02;
        if (after && !before) {
            self.fPackedSizeMVVolume = packed;
            return;
        }
        if (after && before) {
            self.fPackedSizeMVVolume += packed;
            return;
        }
        if (before && !after)
            packed += self.fPackedSizeMVVolume;
    }
    const unsigned v = h.UnpVer;
    // UnpVer is the major version times ten plus the minor, so 29 becomes 2 and 9. The archive
    // keeps the highest version among its entries.
    if (v > info.ArchiverMajorVersion * 10 + info.ArchiverMinorVersion) {
        info.ArchiverMinorVersion = v % 10;
        info.ArchiverMajorVersion = v / 10;
    }
    if (h.Flags & 0x04)
        info.Encryption = true;
    if (h.Flags & 0x10)
        info.Solid = true;
    info.HostOS = hostOSName(h.HostOS);
    if ((h.Flags & 0x70) != 0x70 && h.FileAttr != 16) {
        ++info.TotalFiles;
        static const std::int64_t dict[] = { 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000 };
        // Bits 5 to 7 pick the table slot: 0x40 gives 2 and so 0x40000, which is 256 KiB. The
        // value 7 has no slot and leaves the size as it was.
        const unsigned bits = (h.Flags >> 5) & 7;
        if (bits < 7)
            info.DictionarySize = dict[bits];
    }
    // Whole sizes: totals of low halves would be wrong from 4 GiB on.
    const std::uint64_t unpacked = std::uint64_t(h.UnpSizeHigh) << 32 | h.UnpSize;
    info.CompressedSize += packed;
    info.UnCompressedSize += std::int64_t(unpacked);
    if (h.Flags & 0x03)
        info.MultiVolume = true;
    if (h.CmtSize != 0)
        info.FileComment = true;

    TRARFileItem item;
    item.FileName = EntryName();
    item.CompressedSize = std::uint32_t(packed);
    item.UnCompressedSize = h.UnpSize;
    item.HostOS = hostOSName(h.HostOS);
    item.CRC32 = upperHex(h.FileCRC);
    item.Attributes = h.FileAttr;
    item.Time = vesk::platform::DosDateTimeToDateTime(h.FileTime);
    item.CompressionStrength = h.Method;
    item.ArchiverVersion = h.UnpVer;
    item.Encrypted = h.Flags & 0x04;
    item.CompressedSize64 = std::uint64_t(packed);
    item.UnCompressedSize64 = unpacked;
    item.LinkKind = h.RedirType;
    // The first part of an entry is where a direct read must start; a part
    // reported later (a split entry read to its end) has no usable position.
    unsigned volume = 0;
    unsigned long long offset = 0;
    // If the pair is absent or the call does not answer 0, Known stays false and TestAt will walk
    // the archive for this entry.
    if (pGetHeaderPosition && !(h.Flags & 0x01) && pGetHeaderPosition(ArchiveHandle, &volume, &offset) == 0)
        item.Position = TRARHeaderPosition { true, volume, offset };
    if (self.OnListFile)
        self.OnListFile(self, item, position, size);
}

// Goes through the headers without unpacking and passes each to ProgressHeader. True means that
// the end of the archive was reached with no error on the way.
bool TRAR::List()
{
    const std::string& path = fArchiveInformation.FileName;
    assertFileExists(path, path, 566);
    const std::int64_t ASize = GetFileSize(path);
    std::int64_t position = 0;
    // Without this, a fatal error or an Abort from an earlier run would make the callback refuse
    // at once.
    fAbort = false;
    if (!isDLLLoaded() && !LoadDLL()) {
        Error(RAR_COMPONENT_ERROR, TRAROperation::roInitArchive);
        return false;
    }
    bool good = false;
    // The split mode makes the library return the parts continued from earlier volumes too, which
    // ProgressHeader needs for its sum.
    if (d->InitArchiveEx(ReadMultiVolumeToEnd ? RAR_OM_LIST_INCSPLIT : RAR_OM_LIST) && !fAbort) {
        good = true;
        d->pSetCallback(d->ArchiveHandle, &Impl::UnRarCallBack, reinterpret_cast<LPARAM>(d.get()));
        int r = 0;
        while (r == 0 && good) {
            r = d->ReadHeader();
            if (r == ERAR_END_ARCHIVE)
                break;
            if (r != 0) {
                Error(r, TRAROperation::roListFiles);
                good = false;
                break;
            }
            // The packed sizes up to and including this entry; OnListFile gets the sum beside the
            // file's size, as a measure of how far the listing has come.
            position += std::int64_t(std::uint64_t(d->hdrData->PackSizeHigh) << 32 | d->hdrData->PackSize);
            d->ProgressHeader(position, ASize);
            // The API wants each header followed by a process call; a skip moves past the data to
            // the next header.
            r = d->pProcessFile(d->ArchiveHandle, RAR_SKIP, nullptr, nullptr);
            if (r != 0) {
                Error(r, TRAROperation::roListFiles);
                good = false;
            }
        }
    }
    d->CloseArchiveEx();
    return good;
}

// Walks from the start, skips entries that are not wanted and has the others unpacked without
// writing a file, so their bytes arrive in OnMemory by way of CallBack. The result turns true only
// once as many entries were processed as names were wanted, all of them good. If the archive ends
// earlier, it stays false.
bool TRAR::Test(const std::string& AFileName)
{
    std::vector<std::string> list = splitLines(AFileName);
    // Names are matched exactly; a name listed twice is wanted once.
    const std::set<std::string> wanted(list.begin(), list.end());
    const std::size_t listCount = wanted.size();
    assertFileExists(fArchiveInformation.FileName, "アサートの失敗", 740);
    fAbort = false;
    if (!isDLLLoaded() && !LoadDLL()) {
        Error(RAR_COMPONENT_ERROR, TRAROperation::roInitArchive);
        return false;
    }
    bool result = false;
    if (d->InitArchiveEx(RAR_OM_EXTRACT) && !fAbort) {
        d->pSetCallback(d->ArchiveHandle, &Impl::UnRarCallBack, reinterpret_cast<LPARAM>(d.get()));
        fProgressInfo.TotalSize = 0;
        std::size_t processed = 0;
        bool good = true;
        int r = 0;
        while (r == 0 && good) {
            r = d->ReadHeader();
            if (r == ERAR_END_ARCHIVE)
                break;
            if (r != 0) {
                Error(r, TRAROperation::roListFiles);
                good = false;
                break;
            }
            const std::string name = d->EntryName();
            // Set before the process call, because CallBack adds to the count and passes this name
            // on with each chunk.
            fProgressInfo.FileBytesDone = 0;
            fProgressInfo.FileBytesTotal = std::int32_t(d->hdrData->UnpSize);
            fProgressInfo.FileName = name;
            if (listCount != 0 && !wanted.count(name)) {
                r = d->pProcessFile(d->ArchiveHandle, RAR_SKIP, nullptr, nullptr);
                if (r != 0) {
                    Error(r, TRAROperation::roListFiles);
                    good = false;
                }
                continue;
            }
            r = d->pProcessFile(d->ArchiveHandle, RAR_TEST, nullptr, nullptr);
            ++processed;
            // If fAbort is up although the library answered 0, the handler gets ERAR_UNKNOWN, so
            // that 0 keeps meaning an entry that came out whole.
            if (OnFileDone)
                OnFileDone(*this, name, fAbort && r == 0 ? ERAR_UNKNOWN : r,
                           std::uint64_t(d->hdrData->UnpSizeHigh) << 32 | d->hdrData->UnpSize);
            // The result of every processed entry counts, the last listed one included.
            if (r != 0) {
                Error(r, TRAROperation::roListFiles);
                good = false;
            } else if (fAbort) {
                good = false;
            }
            // With two names wanted the loop ends after the second processed entry, and the
            // headers behind it are not read.
            if (processed >= listCount) {
                result = good;
                break;
            }
        }
    }
    d->CloseArchiveEx();
    return result;
}

bool TRAR::TestAt(const std::string& AFileName, const TRARHeaderPosition& At)
{
    // A library that is not loaded also leads to Test, which loads it. An empty name goes there
    // too, as there is no single entry to compare with.
    if (!At.Known || AFileName.empty() || !isDLLLoaded() || !d->pSeekHeader)
        return Test(AFileName);
    assertFileExists(fArchiveInformation.FileName, "アサートの失敗", 740);
    fAbort = false;
    bool result = false;
    bool walk = false;
    if (d->InitArchiveEx(RAR_OM_EXTRACT) && !fAbort) {
        d->pSetCallback(d->ArchiveHandle, &Impl::UnRarCallBack, reinterpret_cast<LPARAM>(d.get()));
        fProgressInfo.TotalSize = 0;
        // Volume and Offset return to the library as ProgressHeader received them. The seek only
        // places the reader; ReadHeader must follow to load the entry that RAR_TEST unpacks.
        int r = d->pSeekHeader(d->ArchiveHandle, At.Volume, At.Offset);
        if (r == 0)
            r = d->ReadHeader();
        // OnFileDone has not run at this point, so the entry is reported once even when Test takes
        // over.
        if (r != 0 || d->EntryName() != AFileName) {
            // A solid archive, or an archive that changed since it was listed:
            // the walk finds the entry (or tells why not).
            walk = true;
        } else {
            fProgressInfo.FileBytesDone = 0;
            fProgressInfo.FileBytesTotal = std::int32_t(d->hdrData->UnpSize);
            fProgressInfo.FileName = AFileName;
            r = d->pProcessFile(d->ArchiveHandle, RAR_TEST, nullptr, nullptr);
            if (OnFileDone)
                OnFileDone(*this, AFileName, fAbort && r == 0 ? ERAR_UNKNOWN : r,
                           std::uint64_t(d->hdrData->UnpSizeHigh) << 32 | d->hdrData->UnpSize);
            if (r != 0)
                Error(r, TRAROperation::roListFiles);
            result = r == 0 && !fAbort;
        }
    }
    // Closed before Test opens its own handle, because both use the same ArchiveHandle and
    // buffers.
    d->CloseArchiveEx();
    return walk ? Test(AFileName) : result;
}

// Writes entries below Path. A null Files takes every entry whose name passes escapesFolder, an
// empty list none. A listed name that is not in the archive does not make the result false, unlike
// in Test.
bool TRAR::Extract(const std::string& Path, bool RestoreFolder, const std::vector<std::string>* Files)
{
    assertFileExists(fArchiveInformation.FileName, "アサートの失敗", 629);
    fAbort = false;
    if (!isDLLLoaded() && !LoadDLL()) {
        Error(RAR_COMPONENT_ERROR, TRAROperation::roInitArchive);
        return false;
    }
    std::set<std::string> wanted;
    if (Files)
        wanted.insert(Files->begin(), Files->end());
    std::string base = Path;
    if (base.empty() || base.back() != '/')
        base += '/';
    bool good = false;
    if (d->InitArchiveEx(RAR_OM_EXTRACT) && !fAbort) {
        good = true;
        d->pSetCallback(d->ArchiveHandle, &Impl::UnRarCallBack, reinterpret_cast<LPARAM>(d.get()));
        fProgressInfo.TotalSize = 0;
        int r = 0;
        while (r == 0 && good && !fAbort) {
            r = d->ReadHeader();
            if (r == ERAR_END_ARCHIVE)
                break;
            if (r != 0) {
                Error(r, TRAROperation::roListFiles);
                good = false;
                break;
            }
            const RARHeaderDataEx& h = *d->hdrData;
            const std::string name = d->EntryName();
            fProgressInfo.FileBytesDone = 0;
            fProgressInfo.FileBytesTotal = std::int32_t(h.UnpSize);
            fProgressInfo.FileName = name;
            // A directory is not put to OnReplace and, without RestoreFolder, is passed over.
            const bool isDir = (h.Flags & 0x70) == 0x70 || h.FileAttr == 16 || (h.Flags & RHDF_DIRECTORY);
            // A name that is absolute or climbs out with ".." is never written.
            if ((Files && !wanted.count(name)) || escapesFolder(name)) {
                r = d->pProcessFile(d->ArchiveHandle, RAR_SKIP, nullptr, nullptr);
                if (r != 0) {
                    Error(r, TRAROperation::roListFiles);
                    good = false;
                }
                continue;
            }
            // With one kind of separator, dir\a.txt becomes dir/a.txt, and without RestoreFolder
            // the cut at the last slash leaves a.txt.
            std::string relative = name;
            for (char& c : relative)
                if (c == '\\')
                    c = '/';
            if (!RestoreFolder) {
                const std::size_t slash = relative.find_last_of('/');
                if (slash != std::string::npos)
                    relative = relative.substr(slash + 1);
            }
            const std::string dest = base + relative;
            // Overwriting stands where no file is in the way or no handler is set; otherwise
            // OnReplace changes this through its reference.
            TRARReplace action = TRARReplace::rrOverwrite;
            std::error_code ec;
            if (!isDir && std::filesystem::exists(std::filesystem::u8path(dest), ec) && OnReplace) {
                const TRARReplaceData existing { dest, GetFileSize(dest), GetFileModifyDate(dest) };
                const TRARReplaceData incoming { relative, std::int64_t(std::uint64_t(h.UnpSizeHigh) << 32 | h.UnpSize),
                                                 vesk::platform::DosDateTimeToDateTime(h.FileTime) };
                OnReplace(*this, existing, incoming, action);
            }
            // The flag goes up before the skip, so the callback answers -1 to whatever the library
            // asks meanwhile. The result of the skip does not matter, as the run has failed
            // anyway.
            if (action == TRARReplace::rrCancel) {
                fAbort = true;
                r = d->pProcessFile(d->ArchiveHandle, RAR_SKIP, nullptr, nullptr);
                good = false;
                break;
            }
            if (action == TRARReplace::rrSkip) {
                fProgressInfo.FileBytesDone += std::int32_t(h.UnpSize);
                r = d->pProcessFile(d->ArchiveHandle, RAR_SKIP, nullptr, nullptr);
            } else if (RestoreFolder) {
                // Given the folder alone, the library builds the rest of the path from the entry's
                // own name, subfolders included.
                r = d->pProcessFile(d->ArchiveHandle, RAR_EXTRACT, base.data(), nullptr);
            } else if (isDir) {
                r = d->pProcessFile(d->ArchiveHandle, RAR_SKIP, nullptr, nullptr);
            } else {
                // Here the last argument names the whole destination, so the folders in the
                // entry's name are not used. The copy is needed because dest is const and the
                // library takes a writable pointer.
                std::string destName = dest;
                r = d->pProcessFile(d->ArchiveHandle, RAR_EXTRACT, nullptr, destName.data());
            }
            // An entry kept by rrSkip gives no report; a directory passes with the default action
            // and does.
            if (action == TRARReplace::rrOverwrite && OnFileDone)
                OnFileDone(*this, name, r, std::uint64_t(h.UnpSizeHigh) << 32 | h.UnpSize);
            if (r != 0) {
                Error(r, TRAROperation::roListFiles);
                good = false;
            }
        }
    }
    d->CloseArchiveEx();
    // fAbort is looked at again because it can end the loop while good is still true.
    return good && !fAbort;
}

// Static, to fit the library's plain function pointer. Without an Impl no event could be raised,
// so -1 stops the library.
int TRAR::Impl::UnRarCallBack(unsigned int msg, LPARAM UserData, LPARAM P1, LPARAM P2)
{
    auto* impl = reinterpret_cast<Impl*>(UserData);
    if (!impl)
        return -1;
    return impl->CallBack(msg, P1, P2);
}

// Answers the messages that come during opening, header reads and unpacking: 0 lets the library go
// on, -1 stops it. Once fAbort is up, the last line gives -1 whatever the message's own answer
// was.
int TRAR::Impl::CallBack(unsigned int msg, LPARAM P1, LPARAM P2)
{
    TRAR& s = self;
    int answer = 0;
    switch (msg) {
    case UCM_CHANGEVOLUME:
        if (P2 == RAR_VOL_ASK) {
            // While OpenFile is still listing and volumes are not read to the end, a missing
            // volume is refused without asking the handler.
            if (!s.fArchiveInformation.fOpened && !s.ReadMultiVolumeToEnd) {
                answer = -1;
                break;
            }
            char* buf = reinterpret_cast<char*>(P1);
            // newName starts as the required name, so a handler that changes nothing hands the
            // same name back.
            if (s.OnNextVolumeRequired && buf) {
                const std::string required(buf, ::strnlen(buf, kVolumeNameSize));
                std::string newName = required;
                bool cancel = false;
                s.OnNextVolumeRequired(s, required, newName, cancel);
                if (cancel) {
                    answer = -1;
                    break;
                }
                // Leaves room for the terminator: at most 1023 bytes are copied, then the null.
                const std::size_t n = std::min(newName.size(), kVolumeNameSize - 1);
                std::memcpy(buf, newName.data(), n);
                buf[n] = 0;
            }
        }
        break;
    case UCM_PROCESSDATA: {
        const auto n = std::uint32_t(P2 < 0 ? 0 : P2);
        s.fProgressInfo.FileBytesDone += std::int32_t(n);
        s.fProgressInfo.TotalSize += std::int32_t(n);
        // Both counts already include this chunk when the events run, and OnProgress comes before
        // OnMemory gets the bytes.
        if (s.OnProgress)
            s.OnProgress(s, s.fProgressInfo.FileName, std::uint32_t(s.fArchiveInformation.UnCompressedSize),
                         std::uint32_t(s.fProgressInfo.TotalSize), std::uint32_t(s.fProgressInfo.FileBytesTotal),
                         std::uint32_t(s.fProgressInfo.FileBytesDone));
        if (s.OnMemory && s.OnMemory(s, s.fProgressInfo.FileName, reinterpret_cast<const void*>(P1), n) < 0)
            s.fAbort = true;
        break;
    }
    case UCM_NEEDPASSWORD: {
        // Before fOpened is set the request is taken to be for the headers, so the handler gets
        // the archive's name, as no entry is known yet.
        bool header = !s.fArchiveInformation.fOpened;
        if (header)
            s.fArchiveInformation.HeaderEncrypted = true;
        std::string password;
        bool cancel = false;
        if (s.OnPasswordRequired)
            s.OnPasswordRequired(s, header, header ? s.fArchiveInformation.FileName : s.fProgressInfo.FileName,
                                 password, cancel);
        char* buf = reinterpret_cast<char*>(P1);
        if (buf && P2 > 0) {
            // Cut to P2 - 1 bytes so that the null fits: a P2 of 128 takes at most 127. The test
            // for P2 > 0 keeps the subtraction from wrapping round.
            const std::size_t n = std::min(password.size(), std::size_t(P2) - 1);
            std::memcpy(buf, password.data(), n);
            buf[n] = 0;
        }
        if (cancel)
            answer = -1;
        break;
    }
    default:
        break;
    }
    return s.fAbort ? -1 : answer;
}

} // namespace vesk::services
