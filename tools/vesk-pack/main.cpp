// vesk-pack: writes RAR 5.0 archives (stored members, optional AES-256 of data
// and headers), and lists or extracts them through the engine's RAR component and
// the unrar-API library it loads from beside the program: the engine's own reading path.
#include "rar5_writer.h"

#include "services/rar/rar.h"
#include "services/sysutils/storage_password.h"
#include "services/unrar/unrar_api.h"

#include <openssl/crypto.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace vesk::pack;
using namespace vesk::services;

namespace {

void usage()
{
    std::fputs("usage:\n"
               "  vesk-pack a ARCHIVE [-P | -K] [--encrypt-headers] [-v SIZE[k|m]] [-C DIR] FILES...\n"
               "    (-v: volumes of SIZE bytes, named ARCHIVE-stem.part1.rar, .part2.rar...)\n"
               "  vesk-pack l ARCHIVE [-P | -K]\n"
               "  vesk-pack x ARCHIVE DIR [-P | -K]\n"
               "x exits with 3 when it left members out (links, which are never created,\n"
               "or members under another password), each named on the error output.\n"
               "The password comes from the environment variable VESK_PASSWORD, or is derived\n"
               "from the game's pass-phrase in VESK_PASSPHRASE exactly as the game derives it;\n"
               "-P asks for the password and -K for the pass-phrase on the terminal (not\n"
               "echoed); l and x also ask for a password when an archive needs one and the\n"
               "standard input is a terminal. (-p PASSWORD and --passphrase P exist for\n"
               "tests only: other local users can read a command line.)\n",
               stderr);
}

// x: the archive came out, but without the members named on the error output.
constexpr int kExitSkipped = 3;

int fail(const std::string& message)
{
    std::fprintf(stderr, "vesk-pack: %s\n", message.c_str());
    return 1;
}

struct TArgs {
    std::vector<std::string> Positional;
    // Filled on demand by the extract and list paths (a prompt), hence mutable.
    mutable std::string Password;
    mutable bool HavePassword = false;
    bool EncryptHeaders = false;
    std::string ChangeDir;
    bool AskPassword = false;
    bool AskPassphrase = false;
    mutable bool AskedOnce = false;
    uint64_t VolumeSize = 0;
};

// Reads a line from the terminal with echo off; false when the standard input is
// no terminal. The secret is never printed.
bool readSecret(const char* prompt, std::string& secret)
{
    if (!::isatty(STDIN_FILENO))
        return false;
    termios old{};
    if (::tcgetattr(STDIN_FILENO, &old) != 0)
        return false;
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        return false;
    secret.clear();
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
        secret.push_back(static_cast<char>(c));
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputc('\n', stderr);
    return true;
}

// "65536", "64k", "2m": bytes; 0 when not a size.
uint64_t parseSize(const std::string& text)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return 0;
    size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(text, &used);
    } catch (...) {
        return 0;
    }
    const std::string unit = text.substr(used);
    uint64_t scale = 1;
    if (unit == "k" || unit == "K")
        scale = 1024;
    else if (unit == "m" || unit == "M")
        scale = 1024 * 1024;
    else if (!unit.empty())
        return 0;
    if (v > UINT64_MAX / scale)
        return 0;
    return v * scale;
}

bool parseArgs(int argc, char** argv, int first, TArgs& args, std::string& error)
{
    std::string passphrase;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-v") {
            if (i + 1 >= argc || (args.VolumeSize = parseSize(argv[i + 1])) == 0) {
                error = "-v needs a size (bytes, or with k or m)";
                return false;
            }
            ++i;
        } else if (a == "-p" || a == "--passphrase" || a == "-C") {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            if (a == "-p") {
                args.Password = argv[++i];
                args.HavePassword = true;
            } else if (a == "--passphrase") {
                passphrase = argv[++i];
            } else {
                args.ChangeDir = argv[++i];
            }
        } else if (a == "-P") {
            args.AskPassword = true;
        } else if (a == "-K") {
            args.AskPassphrase = true;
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
    if (!args.HavePassword && passphrase.empty()) {
        if (const char* env = std::getenv("VESK_PASSWORD"); env && *env) {
            args.Password = env;
            args.HavePassword = true;
        } else if (const char* phrase = std::getenv("VESK_PASSPHRASE"); phrase && *phrase) {
            passphrase = phrase;
        }
    }
    if (!args.HavePassword && passphrase.empty() && (args.AskPassword || args.AskPassphrase)) {
        const bool phrase = args.AskPassphrase;
        std::string& into = phrase ? passphrase : args.Password;
        if (!readSecret(phrase ? "Pass-phrase: " : "Password: ", into)) {
            error = std::string(phrase ? "-K" : "-P") + " needs a terminal to ask on";
            return false;
        }
        args.HavePassword = !args.Password.empty();
    }
    if (!args.HavePassword && !passphrase.empty()) {
        // The library beside this program answers as the one beside the game.
        args.Password = vesk::DeriveStoragePassword(passphrase,
                                                    vesk::ConfigLibraryIn(fs::path(DefaultUnrarLibraryPath()).parent_path()));
        args.HavePassword = !args.Password.empty();
    }
    if (!passphrase.empty())
        OPENSSL_cleanse(passphrase.data(), passphrase.size());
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
    options.VolumeSize = args.VolumeSize;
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

// ---- reading through the RAR component ----

const char* unrarErrorText(int code)
{
    switch (code) {
    case ERAR_SUCCESS: return "no error";
    case ERAR_END_ARCHIVE: return "end of archive";
    case ERAR_NO_MEMORY: return "out of memory";
    case ERAR_BAD_DATA: return "damaged data (checksum error)";
    case ERAR_BAD_ARCHIVE: return "not a RAR archive";
    case ERAR_UNKNOWN_FORMAT: return "unsupported format or version";
    case ERAR_EOPEN: return "cannot open the file";
    case ERAR_ECREATE: return "cannot create the file";
    case ERAR_ECLOSE: return "cannot close the file";
    case ERAR_EREAD: return "read error (archive truncated?)";
    case ERAR_EWRITE: return "write error";
    case ERAR_SMALL_BUF: return "buffer too small";
    case ERAR_UNKNOWN: return "unknown error or stopped";
    case ERAR_MISSING_PASSWORD: return "password required";
    case ERAR_EREFERENCE: return "reference error";
    case ERAR_BAD_PASSWORD: return "wrong password";
    case ERAR_LARGE_DICT: return "dictionary too large";
    case RAR_COMPONENT_ERROR: return "the archive could not be read";
    default: return "unexpected error";
    }
}

std::string errorText(const std::string& subject, int code)
{
    return subject + ": " + unrarErrorText(code) + " (code " + std::to_string(code) + ")";
}

// One member as the component lists it.
struct TMember {
    std::string Name;
    bool Dir = false;
    bool Encrypted = false;
    unsigned LinkKind = 0; // FSREDIR_*
    unsigned long long Size = 0;
    uint32_t Crc = 0;
    // Encrypted members: filled in when read in full.
    bool Read = false;
    int Result = ERAR_SUCCESS;
    std::string NotRead; // why an encrypted member was not read
};

// The component reports what went wrong through OnError; the first code is the cause.
struct TComponentErrors {
    int First = ERAR_SUCCESS;
    void note(int code)
    {
        if (First == ERAR_SUCCESS)
            First = code;
    }
};

bool isDirectoryItem(const TRARFileItem& item)
{
    // Unix hosts store the file mode, the others the DOS attributes.
    if (item.HostOS == "Unix")
        return (item.Attributes & 0170000) == 0040000;
    return (item.Attributes & 0x10) != 0;
}

// The component loaded with the library beside the program, the password
// handed to it on request. False (after a message) when the library is unusable.
bool setUpComponent(TRAR& rar, const TArgs& args, TComponentErrors& errors)
{
    rar.DllName = DefaultUnrarLibraryPath();
    // A member split over volumes is listed once, with the checksum of its last part.
    rar.ReadMultiVolumeToEnd = true;
    if (!rar.LoadDLL()) {
        const char* why = ::dlerror();
        fail("cannot load " + rar.DllName +
             (why ? std::string(": ") + why : std::string(" (an entry point is missing)")));
        return false;
    }
    rar.OnError = [&errors](TRAR&, int code, TRAROperation) { errors.note(code); };
    rar.OnPasswordRequired = [&args](TRAR&, bool, const std::string&, std::string& password, bool& cancel) {
        // Asked once on a terminal; a script without a password gets no prompt.
        if (!args.HavePassword && !args.AskedOnce) {
            args.AskedOnce = true;
            args.HavePassword = readSecret("Password: ", args.Password) && !args.Password.empty();
        }
        if (args.HavePassword)
            password = args.Password;
        else
            cancel = true;
    };
    return true;
}

// Lists the archive through the component. False (after a message) when it did not
// open at all; a later failure leaves listError set and the members read so far.
bool listMembers(TRAR& rar, const std::string& archive, std::vector<TMember>& members, TComponentErrors& errors,
                 int& listError)
{
    rar.OnListFile = [&](TRAR&, const TRARFileItem& item, int64_t, int64_t) {
        TMember m;
        m.Name = item.FileName;
        m.Dir = isDirectoryItem(item);
        m.Encrypted = item.Encrypted;
        m.LinkKind = item.LinkKind;
        m.Crc = static_cast<uint32_t>(std::strtoul(item.CRC32.c_str(), nullptr, 16));
        m.Size = item.UnCompressedSize64;
        members.push_back(std::move(m));
    };
    const bool ok = rar.OpenFile(archive);
    rar.OnListFile = nullptr;
    listError = ok ? ERAR_SUCCESS : (errors.First != ERAR_SUCCESS ? errors.First : RAR_COMPONENT_ERROR);
    if (!ok && members.empty()) {
        fail(errorText(archive, listError));
        return false;
    }
    return true;
}

// Encrypted members keep a keyed checksum in the header: they are read in memory
// through the component for the plain one and their full size. The component asks
// for members by name and stops at the first failure, so the members after a
// failed one are asked for again in a further pass.
void readEncryptedMembers(TRAR& rar, std::vector<TMember>& members)
{
    struct TDone {
        std::string Name;
        int Result;
        unsigned long long Size;
        uint32_t Crc;
    };
    std::vector<TDone> done;
    uLong crc = crc32(0, nullptr, 0);
    rar.OnMemory = [&crc](TRAR&, const std::string&, const void* data, uint32_t n) {
        crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n));
        return 0;
    };
    rar.OnFileDone = [&](TRAR&, const std::string& name, int result, uint64_t size) {
        done.push_back({name, result, size, static_cast<uint32_t>(crc)});
        crc = crc32(0, nullptr, 0);
    };
    auto askable = [](const TMember& m) {
        // Names go in one a line, so a name with a line break cannot be asked for.
        return m.Encrypted && !m.Dir && m.Name.find_first_of("\r\n") == std::string::npos;
    };
    std::set<std::string> processed;
    for (;;) {
        std::set<std::string> pass;
        std::string wanted;
        for (const auto& m : members)
            if (askable(m) && !m.Read && !processed.count(m.Name) && pass.insert(m.Name).second)
                wanted += m.Name + "\n";
        if (pass.empty())
            break;
        done.clear();
        crc = crc32(0, nullptr, 0);
        rar.Test(wanted);
        // The component reads the members of those names in archive order, as listed.
        size_t next = 0;
        bool passwordFailed = false;
        for (auto& m : members) {
            if (!pass.count(m.Name))
                continue;
            if (next >= done.size() || done[next].Name != m.Name)
                break;
            const TDone& d = done[next++];
            processed.insert(d.Name);
            if (!askable(m))
                continue;
            m.Read = true;
            m.Result = d.Result;
            m.Size = d.Size;
            if (d.Result == ERAR_SUCCESS)
                m.Crc = d.Crc;
            passwordFailed = passwordFailed || d.Result == ERAR_MISSING_PASSWORD || d.Result == ERAR_BAD_PASSWORD;
        }
        // A password that failed fails again; no progress means the archive stops the component.
        if (next == 0 || passwordFailed)
            break;
    }
    rar.OnMemory = nullptr;
    rar.OnFileDone = nullptr;
    for (auto& m : members) {
        if (!m.Encrypted || m.Dir || m.Read)
            continue;
        if (!askable(m))
            m.NotRead = "its name holds a line break, which the component cannot ask for";
        else if (processed.count(m.Name))
            m.NotRead = "a member of the same name comes first, and the component reads members by name";
        else
            m.NotRead = "not read after the error above";
    }
}

int commandList(const TArgs& args)
{
    if (args.Positional.size() != 1) {
        usage();
        return 2;
    }
    const std::string& archive = args.Positional[0];
    TRAR rar;
    TComponentErrors errors;
    if (!setUpComponent(rar, args, errors))
        return 1;
    std::vector<TMember> members;
    int listError = ERAR_SUCCESS;
    if (!listMembers(rar, archive, members, errors, listError))
        return 1;
    readEncryptedMembers(rar, members);
    int failures = 0;
    for (const auto& m : members) {
        if (m.Dir) {
            std::printf("%s\t0\t-\tdir\n", m.Name.c_str());
        } else if (!m.Encrypted) {
            std::printf("%s\t%llu\t%08x\tfile\n", m.Name.c_str(), m.Size, m.Crc);
        } else if (m.Read && m.Result == ERAR_SUCCESS) {
            std::printf("%s\t%llu\t%08x\tfile\n", m.Name.c_str(), m.Size, m.Crc);
        } else {
            std::printf("%s\t%llu\t?\tfile\n", m.Name.c_str(), m.Size);
            fail(m.Read ? errorText(m.Name, m.Result) : m.Name + ": " + m.NotRead);
            ++failures;
        }
    }
    std::fflush(stdout);
    if (listError != ERAR_SUCCESS)
        return fail(errorText(archive, listError));
    return failures ? 1 : 0;
}

// Absolute names, drive names and ".." parts (with either separator) would leave the folder.
bool safeName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':'))
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0)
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
    const std::string& archive = args.Positional[0];
    TRAR rar;
    TComponentErrors errors;
    if (!setUpComponent(rar, args, errors))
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

    std::vector<TMember> members;
    int listError = ERAR_SUCCESS;
    if (!listMembers(rar, archive, members, errors, listError))
        return 1;
    // Checked before anything is written: the component would only skip such a member.
    for (const auto& m : members)
        if (!safeName(m.Name))
            return fail("refusing unsafe member name \"" + m.Name + "\"; nothing extracted");
    if (listError != ERAR_SUCCESS)
        return fail(errorText(archive, listError) + "; nothing extracted");

    // Links are never created: they are named and left out. A file copy is data
    // and comes out like any file.
    std::vector<std::string> wanted;
    std::set<std::string> wantedSet, encryptedNames;
    std::vector<std::string> skippedLines;
    for (const auto& m : members) {
        if (m.LinkKind != 0 && m.LinkKind != FSREDIR_FILECOPY) {
            const char* kind = m.LinkKind == FSREDIR_HARDLINK ? "a hard link"
                               : m.LinkKind == FSREDIR_JUNCTION ? "a junction"
                                                                : "a symbolic link";
            skippedLines.push_back(m.Name + ": skipped, " + kind + " (links are not created)");
            continue;
        }
        if (m.Encrypted)
            encryptedNames.insert(m.Name);
        if (wantedSet.insert(m.Name).second)
            wanted.push_back(m.Name);
    }

    struct TDone {
        std::string Name;
        int Result;
    };
    std::vector<TDone> done;
    rar.OnFileDone = [&done](TRAR&, const std::string& name, int result, uint64_t) {
        done.push_back({name, result});
    };
    // The component stops at the first member that fails; a member under another
    // password is reported and the others are asked for again, in a further pass.
    std::set<std::string> extracted, refused;
    std::string firstRefusal;
    for (size_t pass = 0; pass <= wanted.size(); ++pass) {
        std::vector<std::string> files;
        for (const auto& name : wanted)
            if (!extracted.count(name) && !refused.count(name))
                files.push_back(name);
        if (files.empty())
            break;
        done.clear();
        errors = TComponentErrors{};
        const bool ok = rar.Extract(staging.string(), true, &files);
        bool progress = false;
        for (const auto& d : done) {
            if (d.Result == ERAR_SUCCESS) {
                extracted.insert(d.Name);
                progress = true;
                continue;
            }
            const bool password = d.Result == ERAR_MISSING_PASSWORD || d.Result == ERAR_BAD_PASSWORD ||
                                  (d.Result == ERAR_BAD_DATA && encryptedNames.count(d.Name));
            if (!password)
                return fail(errorText(d.Name, d.Result) + "; nothing extracted");
            refused.insert(d.Name);
            if (firstRefusal.empty())
                firstRefusal = errorText(d.Name, d.Result);
            skippedLines.push_back(errorText(d.Name, d.Result) +
                                   (d.Result == ERAR_BAD_DATA ? ", skipped (wrong password?)" : ", skipped"));
            progress = true;
        }
        if (ok)
            break;
        if (!progress)
            return fail(errorText(archive, errors.First != ERAR_SUCCESS ? errors.First : RAR_COMPONENT_ERROR) +
                        "; nothing extracted");
    }
    rar.OnFileDone = nullptr;
    // Every member asked for, and nothing else, must have come out or been
    // refused: the component skips what it will not write, and the file may have
    // changed since the listing.
    for (const auto& name : wanted)
        if (!extracted.count(name) && !refused.count(name))
            return fail(archive + ": the members extracted differ from the members listed; nothing extracted");
    // A password that opens no file at all is simply the wrong one.
    const bool anyFile = std::any_of(members.begin(), members.end(),
                                     [&](const TMember& m) { return !m.Dir && extracted.count(m.Name); });
    if (!refused.empty() && !anyFile)
        return fail(firstRefusal + "; nothing extracted");
    std::string error;
    if (!moveInto(staging, dest, error))
        return fail(error);
    for (const auto& line : skippedLines)
        fail(line);
    return skippedLines.empty() ? 0 : kExitSkipped;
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
    try {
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
    } catch (const EAssertionFailed&) {
        // The component's answer to an archive that is not there.
        rc = fail(errorText(args.Positional.empty() ? std::string() : args.Positional[0], ERAR_EOPEN));
    } catch (const std::exception& e) {
        rc = fail(e.what());
    }
    if (!args.Password.empty())
        OPENSSL_cleanse(args.Password.data(), args.Password.size());
    return rc;
}
