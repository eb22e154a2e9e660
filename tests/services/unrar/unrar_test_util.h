/*
 * Loads the RAR library once, walks archives through it and builds archive bytes by hand.
 * readArchive opens a path, reads each header, processes that member and closes the handle, while
 * testCallback files the data and password requests of the same walk. The two meet in a
 * TCallbackState, whose address travels through the library as UserData. The builders work from
 * the inside out: fields are joined into a body, rawHeader or rar4Block puts size and CRC in
 * front, and rawArchive or rar4Stored appends the member's data.
 */
#pragma once
// Drives libunrar.so from the build folder through its C API, as the engine does.
#include "services/unrar/rar5_format.h"
#include "services/unrar/unrar_api.h"
#include "support/test_support.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::test {

struct TUnrarApi {
    void* Lib = nullptr;
    RAROpenArchiveExFunc OpenArchiveEx = nullptr;
    RAROpenArchiveFunc OpenArchive = nullptr;
    RARCloseArchiveFunc CloseArchive = nullptr;
    RARReadHeaderExFunc ReadHeaderEx = nullptr;
    RARReadHeaderFunc ReadHeader = nullptr;
    RARProcessFileFunc ProcessFile = nullptr;
    RARSetCallbackFunc SetCallback = nullptr;
    RARSetPasswordFunc SetPassword = nullptr;
    RARGetDllVersionFunc GetDllVersion = nullptr;
    VeskRARGetLastMessageFunc LastMessage = nullptr;

    // The first call loads the library and later calls share that table. If the load throws, the
    // static stays uninitialised and the next call tries again.
    static TUnrarApi& get()
    {
        static TUnrarApi api = [] {
            TUnrarApi a;
            // RTLD_NOW resolves the library's own undefined symbols here, so a broken build fails
            // at load and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the
            // global scope, hence the dlsym lookups.
            a.Lib = ::dlopen((binDir() / "libunrar.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!a.Lib)
                throw std::runtime_error("cannot load libunrar.so");
            a.OpenArchiveEx = reinterpret_cast<RAROpenArchiveExFunc>(::dlsym(a.Lib, "RAROpenArchiveEx"));
            a.OpenArchive = reinterpret_cast<RAROpenArchiveFunc>(::dlsym(a.Lib, "RAROpenArchive"));
            a.CloseArchive = reinterpret_cast<RARCloseArchiveFunc>(::dlsym(a.Lib, "RARCloseArchive"));
            a.ReadHeaderEx = reinterpret_cast<RARReadHeaderExFunc>(::dlsym(a.Lib, "RARReadHeaderEx"));
            a.ReadHeader = reinterpret_cast<RARReadHeaderFunc>(::dlsym(a.Lib, "RARReadHeader"));
            a.ProcessFile = reinterpret_cast<RARProcessFileFunc>(::dlsym(a.Lib, "RARProcessFile"));
            a.SetCallback = reinterpret_cast<RARSetCallbackFunc>(::dlsym(a.Lib, "RARSetCallback"));
            a.SetPassword = reinterpret_cast<RARSetPasswordFunc>(::dlsym(a.Lib, "RARSetPassword"));
            a.GetDllVersion = reinterpret_cast<RARGetDllVersionFunc>(::dlsym(a.Lib, "RARGetDllVersion"));
            a.LastMessage = reinterpret_cast<VeskRARGetLastMessageFunc>(::dlsym(a.Lib, "VeskRARGetLastMessage"));
            return a;
        }();
        return api;
    }
};

struct TMember {
    std::string Name;
    unsigned Flags = 0;
    unsigned long long Size = 0;
    unsigned HeaderCrc = 0;
    unsigned Method = 0;
    unsigned UnpVer = 0;
    unsigned DictSizeKiB = 0;
    int Result = -1; // of RARProcessFile
    std::string Data;
    size_t Chunks = 0;
    size_t LargestChunk = 0;
};

struct TReadResult {
    int OpenResult = -1;
    unsigned ArcFlags = 0;
    int EndResult = -1; // the RARReadHeaderEx result that ended the walk
    std::string Comment;
    unsigned CommentState = 0;
    std::vector<TMember> Members;
    int PasswordRequests = 0;
};

struct TReadOptions {
    std::string Password;     // empty: the callback declines
    int Operation = RAR_TEST; // for every member
    bool KeepData = true;
    // The count is raised before it is compared, so 0 and 1 both stop at the first chunk; with 3
    // the third chunk is still counted and kept, then refused. A negative value turns this off.
    int AbortAfterChunks = -1; // answer -1 after this many chunks of one member
};

// Borrowed pointers into readArchive's frame, good only until it returns. Current is set just for
// the length of a ProcessFile call.
struct TCallbackState {
    const TReadOptions* Options = nullptr;
    TReadResult* Result = nullptr;
    TMember* Current = nullptr;
};

// For data, p1 is the address of the chunk and p2 its length; for a password, p1 is the buffer to
// fill and p2 its size. Returning -1 refuses or stops, 0 goes on.
inline int testCallback(unsigned msg, LPARAM user, LPARAM p1, LPARAM p2)
{
    auto* st = reinterpret_cast<TCallbackState*>(user);
    if (msg == UCM_PROCESSDATA) {
        // Data that arrives outside a ProcessFile call belongs to no member and is dropped.
        if (!st->Current)
            return 0;
        ++st->Current->Chunks;
        st->Current->LargestChunk = std::max(st->Current->LargestChunk, static_cast<size_t>(p2));
        if (st->Options->KeepData)
            st->Current->Data.append(reinterpret_cast<const char*>(p1), static_cast<size_t>(p2));
        if (st->Options->AbortAfterChunks >= 0 &&
            st->Current->Chunks >= static_cast<size_t>(st->Options->AbortAfterChunks))
            return -1;
        return 0;
    }
    if (msg == UCM_NEEDPASSWORD) {
        ++st->Result->PasswordRequests;
        if (st->Options->Password.empty())
            return -1;
        // The bound leaves the buffer's last byte alone; strncpy fills the rest with zeros after a
        // shorter password, which ends the string.
        std::strncpy(reinterpret_cast<char*>(p1), st->Options->Password.c_str(), static_cast<size_t>(p2) - 1);
        return 0;
    }
    return 0;
}

// Opens the archive, walks every header and processes every member.
inline TReadResult readArchive(const std::filesystem::path& path, const TReadOptions& options = {})
{
    auto& api = TUnrarApi::get();
    TReadResult result;
    TCallbackState st{&options, &result, nullptr};
    RAROpenArchiveDataEx od;
    std::memset(&od, 0, sizeof od);
    // ArcName is a non-const char pointer, so the path is copied to a local string that outlives
    // the open call.
    std::string p = path.string();
    od.ArcName = p.data();
    od.OpenMode = RAR_OM_EXTRACT;
    char comment[256] = {};
    od.CmtBuf = comment;
    od.CmtBufSize = sizeof comment;
    od.Callback = testCallback;
    od.UserData = reinterpret_cast<LPARAM>(&st);
    HANDLE h = api.OpenArchiveEx(&od);
    // Copied before the handle is tested, so a failed open still reports its code, flags and
    // comment state.
    result.OpenResult = static_cast<int>(od.OpenResult);
    result.ArcFlags = od.Flags;
    result.CommentState = od.CmtState;
    if (od.CmtState == 1)
        result.Comment = comment;
    if (!h)
        return result;
    auto hd = std::make_unique<RARHeaderDataEx>();
    std::memset(hd.get(), 0, sizeof *hd);
    int rc;
    while ((rc = api.ReadHeaderEx(h, hd.get())) == ERAR_SUCCESS) {
        TMember m;
        m.Name = hd->FileName;
        m.Flags = hd->Flags;
        // The cast comes before the shift because the high half is only 32 bits wide. High 1 and
        // low 5 give 4294967301.
        m.Size = (static_cast<unsigned long long>(hd->UnpSizeHigh) << 32) | hd->UnpSize;
        m.HeaderCrc = hd->FileCRC;
        m.Method = hd->Method;
        m.UnpVer = hd->UnpVer;
        m.DictSizeKiB = hd->DictSize;
        // Pushed before its address is taken, since the callback must write to the stored copy.
        // The next push_back may move the vector's elements, so the pointer is cleared after each
        // member.
        result.Members.push_back(m);
        st.Current = &result.Members.back();
        // A failed member does not end the walk: its code is kept and the next header is read.
        st.Current->Result = api.ProcessFile(h, options.Operation, nullptr, nullptr);
        st.Current = nullptr;
    }
    result.EndResult = rc;
    api.CloseArchive(h);
    return result;
}

// Whether the library decodes compressed members of RAR format 4 or 5 yet:
// until its decoder is in, such members are refused (ERAR_UNKNOWN_FORMAT) and
// the tests over compressed fixtures only check that the refusal is clean.
inline bool rarDecoderReady(int format)
{
    // Both probes run on the first call, whichever format is asked for, and their answers last for
    // the whole process. Slot 0 is RAR 4, slot 1 is RAR 5.
    static const bool ready[2] = {
        [] {
            const TReadResult r = readArchive(fixturesDir() / "rar" / "rar4-compressed-dirs-cyrillic.rar");
            // The first compressed member that is not a folder decides; 0x30 is the method
            // rar4Stored writes for unpacked data. With no such member the answer is false.
            for (const auto& m : r.Members)
                if (m.Method != 0x30 && !(m.Flags & RHDF_DIRECTORY))
                    return m.Result == ERAR_SUCCESS;
            return false;
        }(),
        [] {
            const TReadResult r = readArchive(fixturesDir() / "rar" / "rar5-compressed.rar");
            return !r.Members.empty() && r.Members[0].Result == ERAR_SUCCESS;
        }(),
    };
    return ready[format == 5 ? 1 : 0];
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Hand-made archives for cases the writer refuses to make (unsafe names,
// compressed or split members, absurd sizes).
struct TRawMember {
    std::string Name;
    std::string Data;
    uint64_t CompInfo = 0;
    uint64_t HeaderFlags = 0; // extra general flags (split)
    // Changes only what the header claims; rawArchive still appends exactly Data. Five bytes of
    // Data with DeclaredUnp at 1 << 40 claim a terabyte.
    uint64_t DeclaredPack = UINT64_MAX; // UINT64_MAX: the data size
    uint64_t DeclaredUnp = UINT64_MAX;
    std::string Extra = {}; // the header's extra area (records), if any
};

// A redirection record of the extra area: a link or file copy to `target`.
inline std::string redirRecord(uint64_t type, const std::string& target)
{
    std::string body;
    unrar::putVint(body, 5); // redirection
    unrar::putVint(body, type);
    unrar::putVint(body, 0);
    unrar::putVint(body, target.size());
    body += target;
    std::string out;
    // The size counts the body without itself. For type 1 and target "a.txt" the body is 05 01 00
    // 05 plus five letters, so 09 goes in front and the record takes 10 bytes.
    unrar::putVint(out, body.size());
    return out + body;
}

// The CRC covers the size field as well as the body, so the size has to be encoded first. A 3-byte
// body gives 4 bytes under the CRC and 8 in all.
inline std::string rawHeader(const std::string& body)
{
    std::string sized;
    unrar::putVint(sized, body.size());
    sized += body;
    std::string out;
    unrar::putU32(out, unrar::crc32Update(0, sized.data(), sized.size()));
    return out + sized;
}

inline std::string rawArchive(const std::vector<TRawMember>& members, uint64_t mainFlags = 0, bool endHeader = true)
{
    using namespace unrar;
    std::string out(reinterpret_cast<const char*>(kRar5Signature), sizeof kRar5Signature);
    std::string mainBody;
    putVint(mainBody, HEAD_MAIN);
    putVint(mainBody, 0);
    putVint(mainBody, mainFlags);
    out += rawHeader(mainBody);
    for (const auto& m : members) {
        std::string b;
        putVint(b, HEAD_FILE);
        // The extra flag and the extra size go together: a flag without its field, or the reverse,
        // would shift every later field for the reader. The extra size stands before the data
        // size.
        putVint(b, HFL_DATA | m.HeaderFlags | (m.Extra.empty() ? 0 : HFL_EXTRA));
        if (!m.Extra.empty())
            putVint(b, m.Extra.size());
        putVint(b, m.DeclaredPack == UINT64_MAX ? m.Data.size() : m.DeclaredPack);
        putVint(b, FHFL_CRC32);
        putVint(b, m.DeclaredUnp == UINT64_MAX ? m.Data.size() : m.DeclaredUnp);
        putVint(b, 0100644);
        putU32(b, crc32Update(0, m.Data.data(), m.Data.size()));
        putVint(b, m.CompInfo);
        putVint(b, HOST5_UNIX);
        putVint(b, m.Name.size());
        b += m.Name;
        // The extra area closes the header and is covered by its CRC, whereas Data follows outside
        // it.
        b += m.Extra;
        out += rawHeader(b) + m.Data;
    }
    if (endHeader) {
        std::string e;
        putVint(e, HEAD_ENDARC);
        putVint(e, 0);
        putVint(e, 0);
        out += rawHeader(e);
    }
    return out;
}

// RAR 2.9-4.x blocks by hand: CRC, type, flags, size, then the type's fields.
// The CRC covers the first crcLength bytes after it (all when 0).
inline std::string rar4Block(uint8_t type, unsigned flags, const std::string& fields, size_t crcLength = 0)
{
    std::string b;
    b += static_cast<char>(type);
    b += static_cast<char>(flags & 0xFF);
    b += static_cast<char>((flags >> 8) & 0xFF);
    // The 7 is CRC 2, type 1, flags 2 and size 2, so the size includes the CRC that is not yet in
    // b. Five bytes of fields give 12, stored as 0C 00.
    const size_t size = 7 + fields.size();
    b += static_cast<char>(size & 0xFF);
    b += static_cast<char>((size >> 8) & 0xFF);
    b += fields;
    // Only the low 16 bits of the CRC-32 are stored. A crcLength counts from the type byte and
    // must not exceed b.
    const uint32_t crc = unrar::crc32Update(0, b.data(), crcLength ? crcLength : b.size());
    std::string out;
    out += static_cast<char>(crc & 0xFF);
    out += static_cast<char>((crc >> 8) & 0xFF);
    return out + b;
}

inline void rar4Put32(std::string& s, uint64_t v)
{
    // Little-endian, dropping everything above 32 bits: 0x100000002 is written as 02 00 00 00.
    // rar4Stored relies on this to write a large size in two halves.
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A stored member's file (0x74) or service (0x7A) block and its data; the
// CRC field holds `crc` (the CRC-32 of data when UINT64_MAX).
inline std::string rar4Stored(const std::string& name, const std::string& data, unsigned flags = 0,
                              uint64_t unpSize = UINT64_MAX, uint8_t type = 0x74, uint32_t attributes = 0100644,
                              uint64_t crc = UINT64_MAX)
{
    const uint64_t unp = unpSize == UINT64_MAX ? data.size() : unpSize;
    const bool large = (unp >> 32) != 0;
    std::string f;
    rar4Put32(f, data.size());
    rar4Put32(f, unp);
    f += '\x03'; // Unix
    rar4Put32(f, crc == UINT64_MAX ? unrar::crc32Update(0, data.data(), data.size()) : crc);
    rar4Put32(f, (44u << 25) | (1u << 21) | (1u << 16)); // 2024-01-01
    f += static_cast<char>(20);
    f += '\x30';
    f += static_cast<char>(name.size() & 0xFF);
    f += static_cast<char>(name.size() >> 8);
    rar4Put32(f, attributes);
    // The high halves, packed then unpacked, stand between attributes and name, and flag 0x0100
    // announces them. An unpSize of 1 << 32 writes 0 in the low field and 1 here.
    if (large) {
        rar4Put32(f, 0);
        rar4Put32(f, unp >> 32);
    }
    f += name;
    return rar4Block(type, 0x8000 | flags | (large ? 0x0100 : 0), f) + data;
}

// The explicit length keeps the closing zero byte, which a plain C string conversion would cut
// off.
inline std::string rar4Signature() { return std::string("Rar!\x1A\x07\x00", 7); }

} // namespace vesk::test
