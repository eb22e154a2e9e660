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

    static TUnrarApi& get()
    {
        static TUnrarApi api = [] {
            TUnrarApi a;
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
    int AbortAfterChunks = -1; // answer -1 after this many chunks of one member
};

struct TCallbackState {
    const TReadOptions* Options = nullptr;
    TReadResult* Result = nullptr;
    TMember* Current = nullptr;
};

inline int testCallback(unsigned msg, LPARAM user, LPARAM p1, LPARAM p2)
{
    auto* st = reinterpret_cast<TCallbackState*>(user);
    if (msg == UCM_PROCESSDATA) {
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
    std::string p = path.string();
    od.ArcName = p.data();
    od.OpenMode = RAR_OM_EXTRACT;
    char comment[256] = {};
    od.CmtBuf = comment;
    od.CmtBufSize = sizeof comment;
    od.Callback = testCallback;
    od.UserData = reinterpret_cast<LPARAM>(&st);
    HANDLE h = api.OpenArchiveEx(&od);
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
        m.Size = (static_cast<unsigned long long>(hd->UnpSizeHigh) << 32) | hd->UnpSize;
        m.HeaderCrc = hd->FileCRC;
        m.Method = hd->Method;
        result.Members.push_back(m);
        st.Current = &result.Members.back();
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
    static const bool ready[2] = {
        [] {
            const TReadResult r = readArchive(fixturesDir() / "rar" / "rar4-compressed-dirs-cyrillic.rar");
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
    uint64_t DeclaredPack = UINT64_MAX; // UINT64_MAX: the data size
    uint64_t DeclaredUnp = UINT64_MAX;
};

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
        putVint(b, HFL_DATA | m.HeaderFlags);
        putVint(b, m.DeclaredPack == UINT64_MAX ? m.Data.size() : m.DeclaredPack);
        putVint(b, FHFL_CRC32);
        putVint(b, m.DeclaredUnp == UINT64_MAX ? m.Data.size() : m.DeclaredUnp);
        putVint(b, 0100644);
        putU32(b, crc32Update(0, m.Data.data(), m.Data.size()));
        putVint(b, m.CompInfo);
        putVint(b, HOST5_UNIX);
        putVint(b, m.Name.size());
        b += m.Name;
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

} // namespace vesk::test
