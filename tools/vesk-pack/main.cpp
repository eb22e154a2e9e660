// vesk-pack: writes RAR 5.0 archives (stored members, optional AES-256 of data
// and headers), and lists or extracts them through the unrar-API library beside
// the program, the same reading path the engine uses.
#include "rar5_writer.h"
#include "unrar_loader.h"

#include "services/unrar/rar5_archive.h"
#include "services/unrar/unrar_api.h"

#include <openssl/crypto.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace vesk::pack;

namespace {

void usage()
{
    std::fputs("usage:\n"
               "  vesk-pack a ARCHIVE [-p PASSWORD] [--encrypt-headers] [-C DIR] FILES...\n"
               "  vesk-pack l ARCHIVE [-p PASSWORD]\n"
               "  vesk-pack x ARCHIVE DIR [-p PASSWORD]\n"
               "The password may also come from the environment variable VESK_PASSWORD.\n",
               stderr);
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "vesk-pack: %s\n", message.c_str());
    return 1;
}

struct TArgs {
    std::vector<std::string> Positional;
    std::string Password;
    bool HavePassword = false;
    bool EncryptHeaders = false;
    std::string ChangeDir;
};

bool parseArgs(int argc, char** argv, int first, TArgs& args, std::string& error)
{
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-p" || a == "-C") {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            if (a == "-p") {
                args.Password = argv[++i];
                args.HavePassword = true;
            } else {
                args.ChangeDir = argv[++i];
            }
        } else if (a == "--encrypt-headers") {
            args.EncryptHeaders = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i)
                args.Positional.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            args.Positional.push_back(a);
        }
    }
    if (!args.HavePassword) {
        if (const char* env = std::getenv("VESK_PASSWORD"); env && *env) {
            args.Password = env;
            args.HavePassword = true;
        }
    }
    return true;
}

// ---- a ----

bool addTree(TRar5Writer& writer, const fs::path& source, const std::string& name)
{
    std::error_code ec;
    const auto status = fs::symlink_status(source, ec);
    if (ec) {
        std::fprintf(stderr, "vesk-pack: cannot read \"%s\"\n", source.c_str());
        return false;
    }
    if (fs::is_directory(status)) {
        struct stat st {};
        const int64_t secs = ::stat(source.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
        if (!writer.addDirectory(name, secs, 040000 | static_cast<uint32_t>(status.permissions())))
            return false;
        std::vector<fs::path> children;
        for (const auto& entry : fs::directory_iterator(source, ec))
            children.push_back(entry.path());
        if (ec) {
            std::fprintf(stderr, "vesk-pack: cannot list \"%s\"\n", source.c_str());
            return false;
        }
        std::sort(children.begin(), children.end());
        for (const auto& child : children)
            if (!addTree(writer, child, name + "/" + child.filename().string()))
                return false;
        return true;
    }
    if (!fs::is_regular_file(status)) {
        std::fprintf(stderr, "vesk-pack: not a regular file or folder: \"%s\"\n", source.c_str());
        return false;
    }
    return writer.addFile(source, name);
}

int commandAdd(const TArgs& args)
{
    if (args.Positional.size() < 2) {
        usage();
        return 2;
    }
    const fs::path archive = args.Positional[0];
    TRar5WriterOptions options;
    options.Password = args.HavePassword ? args.Password : std::string();
    options.EncryptHeaders = args.EncryptHeaders;
    TRar5Writer writer;
    if (!writer.open(archive, options))
        return fail(writer.error());
    const fs::path base = args.ChangeDir.empty() ? fs::path() : fs::path(args.ChangeDir);
    for (size_t i = 1; i < args.Positional.size(); ++i) {
        const fs::path given(args.Positional[i]);
        std::string name = given.lexically_normal().generic_string();
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        if (given.is_absolute() || !isStorableName(name))
            return fail("refusing to store \"" + args.Positional[i] + "\": names must be relative, without \"..\"");
        if (!addTree(writer, base.empty() ? given : base / given, name)) {
            if (!writer.error().empty())
                return fail(writer.error());
            return 1;
        }
    }
    if (!writer.finish())
        return fail(writer.error());
    return 0;
}

// ---- reading through the library ----

struct TReadContext {
    std::string Password;
    bool HavePassword = false;
    uLong Crc = 0;
};

int readCallback(unsigned int msg, LPARAM userData, LPARAM p1, LPARAM p2)
{
    auto* ctx = reinterpret_cast<TReadContext*>(userData);
    switch (msg) {
    case UCM_PROCESSDATA:
        ctx->Crc = crc32(ctx->Crc, reinterpret_cast<const Bytef*>(p1), static_cast<uInt>(p2));
        return 0;
    case UCM_NEEDPASSWORD: {
        if (!ctx->HavePassword || p2 <= 0)
            return -1;
        auto* buf = reinterpret_cast<char*>(p1);
        const size_t room = static_cast<size_t>(p2) - 1;
        const size_t n = std::min(room, ctx->Password.size());
        std::memcpy(buf, ctx->Password.data(), n);
        buf[n] = 0;
        return 0;
    }
    case UCM_CHANGEVOLUME:
        return -1;
    default:
        return 0;
    }
}

struct TOpenArchive {
    TUnrarLibrary& Lib;
    HANDLE Handle = nullptr;
    ~TOpenArchive()
    {
        if (Handle)
            Lib.CloseArchive(Handle);
    }
};

bool loadLibrary(TUnrarLibrary& lib)
{
    std::string error;
    if (!lib.load(programFolder() + "/libunrar.so", error)) {
        fail(error);
        return false;
    }
    return true;
}

HANDLE openArchive(TUnrarLibrary& lib, const std::string& path, TReadContext& ctx)
{
    RAROpenArchiveDataEx od;
    std::memset(&od, 0, sizeof od);
    // The path goes in wide as well, so a vendor library finds non-ASCII paths in any locale.
    std::vector<wchar_t> wide(path.size() + 1);
    vesk::unrar::utf8ToWide(path, wide.data(), wide.size());
    od.ArcName = const_cast<char*>(path.c_str());
    od.ArcNameW = wide.data();
    od.OpenMode = RAR_OM_EXTRACT;
    od.Callback = readCallback;
    od.UserData = reinterpret_cast<LPARAM>(&ctx);
    HANDLE h = lib.OpenArchiveEx(&od);
    if (!h)
        fail(path + ": " + unrarErrorText(static_cast<int>(od.OpenResult)) + " (code " +
             std::to_string(od.OpenResult) + ")");
    return h;
}

// The entry name in full (FileName is cut at 1023 bytes); names are UTF-8 whatever the locale.
std::string entryName(const RARHeaderDataEx& hd, const std::vector<wchar_t>& longName)
{
    return vesk::unrar::wideToUtf8(longName[0] ? longName.data() : hd.FileNameW);
}

int commandList(const TArgs& args)
{
    if (args.Positional.size() != 1) {
        usage();
        return 2;
    }
    TUnrarLibrary lib;
    if (!loadLibrary(lib))
        return 1;
    TReadContext ctx{args.Password, args.HavePassword};
    TOpenArchive arc{lib, openArchive(lib, args.Positional[0], ctx)};
    if (!arc.Handle)
        return 1;
    auto hd = std::make_unique<RARHeaderDataEx>();
    std::memset(hd.get(), 0, sizeof *hd);
    std::vector<wchar_t> longName(65536);
    hd->FileNameEx = longName.data();
    hd->FileNameExSize = static_cast<unsigned>(longName.size());
    int failures = 0;
    int rc;
    while ((rc = lib.ReadHeaderEx(arc.Handle, hd.get())) == ERAR_SUCCESS) {
        const std::string name = entryName(*hd, longName);
        const unsigned long long size = (static_cast<unsigned long long>(hd->UnpSizeHigh) << 32) | hd->UnpSize;
        if (hd->Flags & RHDF_DIRECTORY) {
            std::printf("%s\t0\t-\tdir\n", name.c_str());
            lib.ProcessFile(arc.Handle, RAR_SKIP, nullptr, nullptr);
            continue;
        }
        // Encrypted members keep a keyed checksum in the header: read them for the plain one.
        if (hd->Flags & RHDF_ENCRYPTED) {
            ctx.Crc = crc32(0, nullptr, 0);
            const int prc = lib.ProcessFile(arc.Handle, RAR_TEST, nullptr, nullptr);
            if (prc == ERAR_SUCCESS) {
                std::printf("%s\t%llu\t%08lx\tfile\n", name.c_str(), size, ctx.Crc);
            } else {
                std::printf("%s\t%llu\t?\tfile\n", name.c_str(), size);
                std::fprintf(stderr, "vesk-pack: %s: %s (code %d)\n", name.c_str(), unrarErrorText(prc), prc);
                ++failures;
            }
            continue;
        }
        std::printf("%s\t%llu\t%08x\tfile\n", name.c_str(), size, hd->FileCRC);
        const int prc = lib.ProcessFile(arc.Handle, RAR_SKIP, nullptr, nullptr);
        if (prc != ERAR_SUCCESS) {
            std::fprintf(stderr, "vesk-pack: %s: %s (code %d)\n", name.c_str(), unrarErrorText(prc), prc);
            return 1;
        }
    }
    if (rc != ERAR_END_ARCHIVE)
        return fail(args.Positional[0] + ": " + unrarErrorText(rc) + " (code " + std::to_string(rc) + ")");
    return failures ? 1 : 0;
}

bool safeName(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Moves everything of the finished staging folder into place.
bool moveInto(const fs::path& staging, const fs::path& dest, std::string& error)
{
    std::error_code ec;
    std::vector<fs::path> files, folders;
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(staging);
        if (it->is_directory()) {
            folders.push_back(rel);
            const auto st = fs::symlink_status(dest / rel, ec);
            ec.clear();
            if (fs::exists(st) && !fs::is_directory(st)) {
                error = "\"" + (dest / rel).string() + "\" exists and is not a folder; nothing extracted";
                return false;
            }
        } else {
            files.push_back(rel);
        }
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    // Refuse before moving anything, so a clash cannot leave half the archive placed.
    for (const auto& rel : files) {
        const auto st = fs::symlink_status(dest / rel, ec);
        if (fs::exists(st) && !fs::is_regular_file(st)) {
            error = "\"" + (dest / rel).string() + "\" exists and is not a regular file; nothing extracted";
            return false;
        }
    }
    for (const auto& rel : folders) {
        fs::create_directories(dest / rel, ec);
        if (ec) {
            error = "cannot create \"" + (dest / rel).string() + "\": " + ec.message();
            return false;
        }
    }
    for (const auto& rel : files) {
        fs::rename(staging / rel, dest / rel, ec);
        if (ec) {
            error = "cannot place \"" + (dest / rel).string() + "\": " + ec.message();
            return false;
        }
    }
    return true;
}

int commandExtract(const TArgs& args)
{
    if (args.Positional.size() != 2) {
        usage();
        return 2;
    }
    TUnrarLibrary lib;
    if (!loadLibrary(lib))
        return 1;
    const fs::path dest = args.Positional[1];
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec)
        return fail("cannot create \"" + dest.string() + "\": " + ec.message());
    // Everything goes into a private staging folder first and is moved into
    // place only when the whole archive came out checked.
    std::string stagingTemplate = (dest / ".vesk-pack-XXXXXX").string();
    if (!::mkdtemp(stagingTemplate.data()))
        return fail("cannot create a folder in \"" + dest.string() + "\"");
    const fs::path staging = stagingTemplate;
    struct TCleanup {
        fs::path Dir;
        ~TCleanup()
        {
            std::error_code e;
            fs::remove_all(Dir, e);
        }
    } cleanup{staging};

    TReadContext ctx{args.Password, args.HavePassword};
    TOpenArchive arc{lib, openArchive(lib, args.Positional[0], ctx)};
    if (!arc.Handle)
        return 1;
    auto hd = std::make_unique<RARHeaderDataEx>();
    std::memset(hd.get(), 0, sizeof *hd);
    std::vector<wchar_t> longName(65536);
    hd->FileNameEx = longName.data();
    hd->FileNameExSize = static_cast<unsigned>(longName.size());
    int rc;
    while ((rc = lib.ReadHeaderEx(arc.Handle, hd.get())) == ERAR_SUCCESS) {
        const std::string name = entryName(*hd, longName);
        if (!safeName(name))
            return fail("refusing unsafe member name \"" + name + "\"; nothing extracted");
        const fs::path target = staging / fs::path(name);
        if (hd->Flags & RHDF_DIRECTORY) {
            fs::create_directories(target, ec);
            if (ec)
                return fail("cannot create \"" + name + "\"; nothing extracted");
            lib.ProcessFile(arc.Handle, RAR_SKIP, nullptr, nullptr);
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        std::string targetText = target.string();
        const int prc = lib.ProcessFile(arc.Handle, RAR_EXTRACT, nullptr, targetText.data());
        if (prc != ERAR_SUCCESS)
            return fail(name + ": " + unrarErrorText(prc) + " (code " + std::to_string(prc) + "); nothing extracted");
    }
    if (rc != ERAR_END_ARCHIVE)
        return fail(args.Positional[0] + ": " + unrarErrorText(rc) + " (code " + std::to_string(rc) +
                    "); nothing extracted");
    std::string error;
    if (!moveInto(staging, dest, error))
        return fail(error);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        usage();
        return 2;
    }
    const std::string command = argv[1];
    TArgs args;
    std::string error;
    if (!parseArgs(argc, argv, 2, args, error)) {
        fail(error);
        usage();
        return 2;
    }
    int rc;
    if (command == "a")
        rc = commandAdd(args);
    else if (command == "l")
        rc = commandList(args);
    else if (command == "x")
        rc = commandExtract(args);
    else {
        usage();
        rc = 2;
    }
    if (!args.Password.empty())
        OPENSSL_cleanse(args.Password.data(), args.Password.size());
    return rc;
}
