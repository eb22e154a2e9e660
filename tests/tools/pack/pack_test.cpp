// vesk-pack end to end: the shared fixtures through `l` and `x`, and archives
// it writes read back by itself, by libarchive and by node-unrar-js.
#include "support/rar_manifest.h"
#include "../../services/unrar/unrar_test_util.h"
#include "support/test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>

using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

TRun run(const std::string& command, const fs::path& errFile)
{
    TRun r;
    FILE* p = ::popen((command + " 2>" + quote(errFile.string())).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.Out.append(buf, n);
    const int status = ::pclose(p);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Err = readFile(errFile);
    return r;
}

std::string pack() { return quote((binDir() / "vesk-pack").string()); }

std::string crcOfFile(const fs::path& p)
{
    FILE* f = std::fopen(p.c_str(), "rb");
    uLong crc = crc32(0, nullptr, 0);
    std::vector<unsigned char> buf(1 << 20);
    size_t n;
    while (f && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        crc = crc32(crc, buf.data(), static_cast<uInt>(n));
    if (f)
        std::fclose(f);
    char out[16];
    std::snprintf(out, sizeof out, "%08lx", crc);
    return out;
}

// name -> "size crc" for files, "dir" for folders.
std::map<std::string, std::string> treeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(root))
        return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).generic_string();
        tree[rel] = e.is_directory() ? "dir" : std::to_string(e.file_size()) + " " + crcOfFile(e.path());
    }
    return tree;
}

// The `l` output as the same map.
std::map<std::string, std::string> listingOf(const std::string& out)
{
    std::map<std::string, std::string> tree;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> f;
        size_t a = 0;
        for (size_t b; (b = line.find('\t', a)) != std::string::npos; a = b + 1)
            f.push_back(line.substr(a, b - a));
        f.push_back(line.substr(a));
        if (f.size() == 4)
            tree[f[0]] = f[3] == "dir" ? "dir" : f[1] + " " + f[2];
    }
    return tree;
}

} // namespace

std::string sha256OfFile(const fs::path& p)
{
    return sha256Hex(readFile(p));
}

// Every fixture through the engine's reading path, once per password it needs:
// `l` gives the manifest's names, sizes and CRC-32 for the members that password
// opens; `x` (where one password opens everything) the manifest's bytes
// (SHA-256), or a clean refusal with nothing written.
TEST(VeskPackFixtures, EveryArchiveListsAndExtractsAsManifest)
{
    std::map<std::string, std::vector<TManifestRow>> byFile;
    for (auto& row : readManifest((fixturesDir() / "rar" / "MANIFEST.tsv").string()))
        byFile[row.File].push_back(row);
    const auto tmp = freshTempDir("pack-fixtures");
    int extracted = 0, waiting = 0;
    for (const auto& [file, rows] : byFile) {
        if (rows.front().Kind == "damaged")
            continue;
        const fs::path archive = fixturesDir() / "rar" / file;
        const bool ready = rows.front().Compression == "stored" || rarDecoderReady(rows.front().Format == "4" ? 4 : 5);
        std::set<std::string> passwords;
        for (const auto& r : rows)
            passwords.insert(r.Password == "-" ? "" : r.Password);
        if (passwords.size() > 1)
            passwords.erase(""); // the plain members come out with any password
        for (const std::string& password : passwords) {
            SCOPED_TRACE(file + " / " + password);
            const std::string pw = password.empty() ? "" : " -p " + quote(password);
            std::map<std::string, std::string> expected, expectedSha;
            for (const auto& r : rows) {
                if (r.Password != "-" && r.Password != password)
                    continue;
                expected[r.Member] = r.Kind == "dir" ? "dir" : std::to_string(r.Size) + " " + r.Crc;
                if (r.Kind == "file")
                    expectedSha[r.Member] = r.Sha256;
            }
            const TRun l = run(pack() + " l " + quote(archive.string()) + pw, tmp / "err.txt");
            auto listing = listingOf(l.Out);
            // With members of another password the component stops at the first of
            // them: what it could not read shows as "?" and is not compared.
            std::erase_if(listing, [&](const auto& kv) {
                return !expected.count(kv.first) || (passwords.size() > 1 && kv.second.ends_with("?"));
            });
            auto expectedListed = expected;
            if (passwords.size() > 1)
                std::erase_if(expectedListed, [&](const auto& kv) { return !listing.count(kv.first); });
            if (ready) {
                EXPECT_EQ(listing, expectedListed) << l.Err;
                if (expected.size() == rows.size()) {
                    EXPECT_EQ(l.Exit, 0) << l.Err;
                }
            }

            const fs::path out = tmp / (file + "-" + password);
            const TRun x = run(pack() + " x " + quote(archive.string()) + " " + quote(out.string()) + pw, tmp / "err.txt");
            if (!ready) {
                EXPECT_NE(x.Exit, 0);
                EXPECT_FALSE(x.Err.empty()) << "a clear error";
                EXPECT_TRUE(treeOf(out).empty()) << "nothing half-extracted";
                ++waiting;
                continue;
            }
            // A link is never created and a member of another password cannot be
            // read: each is named on the error output, exit 3, the rest comes out.
            auto expectedTree = expected;
            size_t skipped = rows.size() - expected.size();
            for (const auto& r : rows)
                if (r.Kind == "symlink" && expectedTree.erase(r.Member))
                    ++skipped;
            ASSERT_EQ(x.Exit, skipped ? 3 : 0) << x.Err;
            for (const auto& r : rows) {
                if (!expectedTree.count(r.Member) && r.Kind != "dir") {
                    EXPECT_NE(x.Err.find(r.Member), std::string::npos) << r.Member << " not named in: " << x.Err;
                }
            }
            EXPECT_EQ(treeOf(out), expectedTree);
            for (const auto& [member, sha] : expectedSha)
                EXPECT_EQ(sha256OfFile(out / member), sha) << member;
            fs::remove_all(out);
            ++extracted;
        }
    }
    EXPECT_GE(extracted, 3);
    if (waiting)
        std::printf("%d archive runs wait for their decoder\n", waiting);
}

TEST(VeskPackFixtures, DamagedArchivesAreRefusedWithTheirCodeAndNothingWritten)
{
    const auto tmp = freshTempDir("pack-damaged");
    const bool rar4 = rarDecoderReady(4);
    const struct {
        const char* file;
        int code;
    } cases[] = {
        {"rar5-damaged-truncated-huff.rar", ERAR_BAD_DATA},
        {"rar4-damaged-truncated-512.rar", rar4 ? ERAR_EREAD : ERAR_UNKNOWN_FORMAT},
        {"rar4-damaged-bad-data.rar", rar4 ? ERAR_BAD_DATA : ERAR_UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path out = tmp / c.file;
        const TRun x = run(pack() + " x " + quote((fixturesDir() / "rar" / c.file).string()) + " " + quote(out.string()),
                           tmp / "err.txt");
        EXPECT_NE(x.Exit, 0);
        EXPECT_NE(x.Err.find("(code " + std::to_string(c.code) + ")"), std::string::npos) << x.Err;
        EXPECT_TRUE(treeOf(out).empty());
    }
}

class VeskPackArchives : public ::testing::Test {
protected:
    static fs::path Root;

    static void SetUpTestSuite()
    {
        Root = freshTempDir("pack-archives");
        const fs::path src = Root / "src";
        fs::create_directories(src / "ja");
        fs::create_directories(src / "docs" / "empty-folder");
        writeFile(src / "ja" / "日本語のファイル名.txt", "こんにちは、世界\n");
        writeFile(src / "empty.bin", "");
        writeFile(src / "docs" / "readme.txt", "read me\r\n");
        // Over 64 MiB, not a multiple of the cipher block, and not periodic.
        std::mt19937_64 rng(42);
        FILE* f = std::fopen((src / "big.bin").c_str(), "wb");
        std::vector<uint64_t> block(1 << 17);
        for (int i = 0; i < 65; ++i) {
            for (auto& v : block)
                v = rng();
            std::fwrite(block.data(), 8, block.size(), f);
        }
        std::fwrite("tail", 1, 4, f);
        std::fclose(f);
        const std::string files = " ja empty.bin docs big.bin";
        const std::string c = " -C " + quote(src.string());
        ASSERT_EQ(run(pack() + " a " + quote((Root / "plain.rar").string()) + c + files, Root / "e").Exit, 0);
        ASSERT_EQ(run(pack() + " a " + quote((Root / "enc.rar").string()) + " -p 'pass word'" + c + files, Root / "e")
                      .Exit,
                  0);
        ASSERT_EQ(run("VESK_PASSWORD='pass word' " + pack() + " a " + quote((Root / "henc.rar").string()) +
                          " --encrypt-headers" + c + files,
                      Root / "e")
                      .Exit,
                  0);
        // Volumes of 16 MiB with encrypted headers: the big member spans five of them.
        ASSERT_EQ(run(pack() + " a " + quote((Root / "vol.rar").string()) + " -v 16m --encrypt-headers -p 'pass word'" +
                          c + files,
                      Root / "e")
                      .Exit,
                  0);
        ASSERT_TRUE(fs::exists(Root / "vol.part5.rar"));
        ASSERT_FALSE(fs::exists(Root / "vol.part6.rar"));
    }

    static fs::path archiveOf(const std::string& name)
    {
        return Root / (name == "vol" ? std::string("vol.part1.rar") : name + ".rar");
    }

    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
};

fs::path VeskPackArchives::Root;

TEST_F(VeskPackArchives, ReadBackThroughTheLibraryByteForByte)
{
    const auto expected = treeOf(Root / "src");
    ASSERT_EQ(expected.size(), 7u);
    for (const char* name : {"plain", "enc", "henc", "vol"}) {
        SCOPED_TRACE(name);
        const fs::path archive = archiveOf(name);
        const fs::path out = Root / (std::string("x-") + name);
        const std::string pw = std::string(name) == "plain" ? "" : " -p 'pass word'";
        const TRun x = run(pack() + " x " + quote(archive.string()) + " " + quote(out.string()) + pw, Root / "e");
        ASSERT_EQ(x.Exit, 0) << x.Err;
        EXPECT_EQ(treeOf(out), expected);
        fs::remove_all(out);
        const TRun l = run(pack() + " l " + quote(archive.string()) + pw, Root / "e");
        EXPECT_EQ(l.Exit, 0) << l.Err;
        EXPECT_EQ(listingOf(l.Out), expected);
    }
}

TEST_F(VeskPackArchives, WrongPasswordExtractsNothing)
{
    for (const char* name : {"enc", "henc"}) {
        SCOPED_TRACE(name);
        const fs::path out = Root / (std::string("wrong-") + name);
        const TRun x = run(pack() + " x " + quote((Root / (std::string(name) + ".rar")).string()) + " " +
                               quote(out.string()) + " -p nope",
                           Root / "e");
        EXPECT_EQ(x.Exit, 1);
        EXPECT_NE(x.Err.find("wrong password"), std::string::npos) << x.Err;
        EXPECT_TRUE(treeOf(out).empty());
    }
}

TEST_F(VeskPackArchives, ListedIdenticallyByLibarchive)
{
    std::map<std::string, std::string> seen;
    struct archive* a = archive_read_new();
    archive_read_support_format_rar5(a);
    ASSERT_EQ(archive_read_open_filename(a, (Root / "plain.rar").c_str(), 1 << 16), ARCHIVE_OK);
    struct archive_entry* e;
    std::vector<char> buf(1 << 20);
    int rc;
    while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname_utf8(e) ? archive_entry_pathname_utf8(e) : "";
        if (archive_entry_filetype(e) == AE_IFDIR) {
            seen[name] = "dir";
            continue;
        }
        uLong crc = crc32(0, nullptr, 0);
        la_ssize_t n;
        while ((n = archive_read_data(a, buf.data(), buf.size())) > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
        EXPECT_EQ(n, 0) << archive_error_string(a);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08lx", crc);
        EXPECT_EQ(archive_entry_size(e), archive_entry_size_is_set(e) ? archive_entry_size(e) : -1);
        seen[name] = std::to_string(archive_entry_size(e)) + " " + hex;
    }
    EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a);
    archive_read_free(a);
    EXPECT_EQ(seen, treeOf(Root / "src"));
}

TEST_F(VeskPackArchives, ExtractedByteIdenticallyByNodeUnrarJs)
{
    const fs::path script = fs::path(VESK_NODE_CHECKS_DIR) / "extract_rar.js";
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    if (!fs::exists(fs::path(VESK_NODE_CHECKS_DIR) / "node_modules" / "node-unrar-js"))
        GTEST_SKIP() << "node-unrar-js is not installed (scripts/setup.sh installs it into tests/node)";
    // It creates no empty folders, so files are compared.
    auto filesOnly = [](std::map<std::string, std::string> tree) {
        std::erase_if(tree, [](const auto& kv) { return kv.second == "dir"; });
        return tree;
    };
    const auto expected = filesOnly(treeOf(Root / "src"));
    for (const char* name : {"plain", "enc", "henc", "vol"}) {
        SCOPED_TRACE(name);
        const fs::path out = Root / (std::string("node-") + name);
        const TRun r = run("node " + quote(script.string()) + " " + quote(archiveOf(name).string()) +
                               " " + quote(out.string()) + " 'pass word'",
                           Root / "e");
        ASSERT_NE(r.Exit, 77) << r.Err;
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(filesOnly(treeOf(out)), expected);
        fs::remove_all(out);
    }
}

TEST(VeskPack, RefusesUnsafeNamesWithoutExtractingAnything)
{
    const auto tmp = freshTempDir("pack-unsafe");
    // The backslash form is one the RAR component would silently leave out.
    for (const char* unsafe : {"../escape.txt", "sub/../../escape.txt", "/abs.txt", "..\\escape.txt"}) {
        SCOPED_TRACE(unsafe);
        writeFile(tmp / "bad.rar", rawArchive({{"fine.txt", "fine"}, {unsafe, "out"}}));
        const TRun x = run(pack() + " x " + quote((tmp / "bad.rar").string()) + " " + quote((tmp / "out").string()),
                           tmp / "e");
        EXPECT_NE(x.Exit, 0);
        EXPECT_NE(x.Err.find("unsafe member name"), std::string::npos) << x.Err;
        EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
        EXPECT_TRUE(treeOf(tmp / "out").empty()) << "not even the safe member before it";
    }

    // Nor does `a` store such names.
    writeFile(tmp / "f.txt", "x");
    const TRun a = run(pack() + " a " + quote((tmp / "n.rar").string()) + " -C " + quote((tmp / "out").string()) +
                           " ../f.txt",
                       tmp / "e");
    EXPECT_NE(a.Exit, 0);
    EXPECT_FALSE(fs::exists(tmp / "n.rar"));
}

TEST(VeskPack, ClashInTheDestinationPlacesNothing)
{
    const auto tmp = freshTempDir("pack-clash");
    writeFile(tmp / "c.rar", rawArchive({{"a.txt", "a"}, {"docs/b.txt", "b"}}));
    fs::create_directories(tmp / "out");
    writeFile(tmp / "out" / "docs", "a file where the archive has a folder");
    const TRun x = run(pack() + " x " + quote((tmp / "c.rar").string()) + " " + quote((tmp / "out").string()),
                       tmp / "e");
    EXPECT_NE(x.Exit, 0);
    EXPECT_FALSE(x.Err.empty());
    EXPECT_FALSE(fs::exists(tmp / "out" / "a.txt"));
    EXPECT_EQ(treeOf(tmp / "out").size(), 1u) << "only the file that was there";
}

TEST(VeskPack, EncryptedMembersAreListedEachOnItsOwn)
{
    // Each encrypted member is read for its plain checksum (the header keeps a keyed one).
    const std::string file = "rar5-enc-data-pw-password.rar";
    std::map<std::string, std::string> expected;
    for (const auto& r : readManifest((fixturesDir() / "rar" / "MANIFEST.tsv").string()))
        if (r.File == file)
            expected[r.Member] = std::to_string(r.Size) + " " + r.Crc;
    ASSERT_EQ(expected.size(), 2u);
    const auto tmp = freshTempDir("pack-enc-list");
    const TRun l = run(pack() + " l " + quote((fixturesDir() / "rar" / file).string()) + " -p password", tmp / "e");
    EXPECT_EQ(l.Exit, 0) << l.Err;
    EXPECT_EQ(listingOf(l.Out), expected);
}

// The tool's user sees volume sets under the names other programs give them.
TEST(VeskPackVolumes, EveryNamingOfASetIsFollowed)
{
    const auto tmp = freshTempDir("pack-naming");
    std::string payload(7000, '\0');
    std::mt19937 rng(38);
    for (auto& c : payload)
        c = static_cast<char>(rng());
    writeFile(tmp / "big.bin", payload);
    writeFile(tmp / "small.txt", "after the split member");
    const TRun a = run(pack() + " a " + quote((tmp / "set.rar").string()) + " -v 2k -C " + quote(tmp.string()) +
                           " big.bin small.txt",
                       tmp / "e");
    ASSERT_EQ(a.Exit, 0) << a.Err;
    std::vector<fs::path> parts;
    for (int i = 1; fs::exists(tmp / ("set.part" + std::to_string(i) + ".rar")); ++i)
        parts.push_back(tmp / ("set.part" + std::to_string(i) + ".rar"));
    ASSERT_GE(parts.size(), 3u);
    const std::map<std::string, std::string> expected = {
        {"big.bin", std::to_string(payload.size()) + " " + crcOfFile(tmp / "big.bin")},
        {"small.txt", "22 " + crcOfFile(tmp / "small.txt")}};
    const struct {
        const char* what;
        std::function<std::string(size_t)> name; // of volume i (0 first)
    } namings[] = {
        {"name.000.rar", [](size_t i) { return "v.00" + std::to_string(i) + ".rar"; }},
        {"name.001", [](size_t i) { return "v.00" + std::to_string(i + 1); }},
        {"name.rar, name.r00", [](size_t i) { return i == 0 ? std::string("v.rar") : "v.r0" + std::to_string(i - 1); }},
        {"name.part01.rar", [](size_t i) { return "v.part0" + std::to_string(i + 1) + ".rar"; }},
    };
    for (const auto& n : namings) {
        SCOPED_TRACE(n.what);
        const fs::path dir = tmp / n.name(0);
        fs::create_directories(dir);
        for (size_t i = 0; i < parts.size(); ++i)
            fs::copy_file(parts[i], dir / n.name(i));
        const std::string first = quote((dir / n.name(0)).string());
        const TRun l = run(pack() + " l " + first, tmp / "e");
        EXPECT_EQ(l.Exit, 0) << l.Err;
        EXPECT_EQ(listingOf(l.Out), expected);
        const TRun x = run(pack() + " x " + first + " " + quote((dir / "out").string()), tmp / "e");
        EXPECT_EQ(x.Exit, 0) << x.Err;
        EXPECT_EQ(treeOf(dir / "out"), expected);
    }
}

// RAR 2.x wrote volumes without end blocks: the set goes on after a split member.
TEST(VeskPackVolumes, OldVolumesWithoutEndBlocksAreReadToTheEnd)
{
    const auto tmp = freshTempDir("pack-old-volumes");
    const std::string whole = "the member split over two volumes";
    const std::string main = rar4Block(0x73, 0x0001, std::string(6, '\0')); // a volume
    const uint32_t crc = vesk::unrar::crc32Update(0, whole.data(), whole.size());
    writeFile(tmp / "old.rar", rar4Signature() + main + rar4Stored("a.txt", "first") +
                                   rar4Stored("b.txt", whole.substr(0, 10), 0x0002, whole.size()));
    writeFile(tmp / "old.r00", rar4Signature() + main +
                                   rar4Stored("b.txt", whole.substr(10), 0x0001, whole.size(), 0x74, 0100644, crc) +
                                   rar4Stored("c.txt", "third"));
    const std::map<std::string, std::string> expected = {
        {"a.txt", "5 " + crcOfFile((writeFile(tmp / "a", "first"), tmp / "a"))},
        {"b.txt", std::to_string(whole.size()) + " " + crcOfFile((writeFile(tmp / "b", whole), tmp / "b"))},
        {"c.txt", "5 " + crcOfFile((writeFile(tmp / "c", "third"), tmp / "c"))}};
    const TRun l = run(pack() + " l " + quote((tmp / "old.rar").string()), tmp / "e");
    EXPECT_EQ(l.Exit, 0) << l.Err;
    EXPECT_EQ(listingOf(l.Out), expected);
    const TRun x = run(pack() + " x " + quote((tmp / "old.rar").string()) + " " + quote((tmp / "out").string()),
                       tmp / "e");
    EXPECT_EQ(x.Exit, 0) << x.Err;
    EXPECT_EQ(treeOf(tmp / "out"), expected);
}

TEST(VeskPack, SizesFrom4GiBAreListedWhole)
{
    const auto tmp = freshTempDir("pack-4gib");
    const uint64_t size = 4563402752ull; // 2^32 + 268435456
    TRawMember compressed{"big.bin", "packed bytes never read", 3 << 7};
    compressed.DeclaredUnp = size;
    const std::string rar4 = rar4Signature() + rar4Block(0x73, 0, std::string(6, '\0')) +
                             rar4Stored("big.bin", "never read", 0, size) + rar4Block(0x7B, 0x4000, "");
    for (const auto& [what, bytes] : {std::pair{"RAR 5.0", rawArchive({compressed})}, std::pair{"RAR 4", rar4}}) {
        SCOPED_TRACE(what);
        writeFile(tmp / "big.rar", bytes);
        const TRun l = run(pack() + " l " + quote((tmp / "big.rar").string()), tmp / "e");
        EXPECT_EQ(l.Exit, 0) << l.Err;
        const auto listing = listingOf(l.Out);
        ASSERT_EQ(listing.count("big.bin"), 1u) << l.Out;
        EXPECT_EQ(listing.at("big.bin").substr(0, listing.at("big.bin").find(' ')), std::to_string(size));
    }
}

// RAR 1.5-2.0 kept an old-style comment inside the main header, checked only
// up to the header's fixed fields.
TEST(VeskPack, OldStyleCommentIsRefusedAsUnsupportedNotDamaged)
{
    const auto tmp = freshTempDir("pack-old-comment");
    std::string comment;
    comment += static_cast<char>(5); // its unpacked size, version 2.0, stored
    comment += '\0';
    comment += static_cast<char>(20);
    comment += '\x30';
    comment += "\x12\x34";
    comment += "hello";
    const std::string embedded = rar4Block(0x75, 0, comment, 11);
    const std::string main = rar4Block(0x73, 0x0002, std::string(6, '\0') + embedded, 11);
    writeFile(tmp / "old.rar", rar4Signature() + main + rar4Stored("a.txt", "plain") + rar4Block(0x7B, 0x4000, ""));
    const TRun l = run(pack() + " l " + quote((tmp / "old.rar").string()), tmp / "e");
    EXPECT_EQ(l.Exit, 1);
    EXPECT_NE(l.Err.find("unsupported format or version"), std::string::npos) << l.Err;
    EXPECT_EQ(l.Err.find("checksum"), std::string::npos) << l.Err;
}

TEST(VeskPack, FileCopiesComeOutAndLinksAreSkippedByName)
{
    const auto tmp = freshTempDir("pack-links");
    TRawMember copy{"copy.txt", ""};
    copy.DeclaredUnp = 7;
    copy.Extra = redirRecord(FSREDIR_FILECOPY, "data.txt");
    TRawMember symlink{"sym", ""};
    symlink.DeclaredUnp = 8;
    symlink.Extra = redirRecord(FSREDIR_UNIXSYMLINK, "data.txt");
    TRawMember hardlink{"hard.txt", ""};
    hardlink.DeclaredUnp = 7;
    hardlink.Extra = redirRecord(FSREDIR_HARDLINK, "data.txt");
    writeFile(tmp / "l.rar", rawArchive({{"data.txt", "payload"}, copy, symlink, hardlink, {"after.txt", "after"}}));
    const fs::path out = tmp / "out";
    const TRun x = run(pack() + " x " + quote((tmp / "l.rar").string()) + " " + quote(out.string()), tmp / "e");
    EXPECT_EQ(x.Exit, 3) << x.Err;
    EXPECT_EQ(readFile(out / "copy.txt"), "payload");
    EXPECT_EQ(readFile(out / "after.txt"), "after");
    EXPECT_EQ(treeOf(out).size(), 3u);
    EXPECT_NE(x.Err.find("sym: skipped, a symbolic link"), std::string::npos) << x.Err;
    EXPECT_NE(x.Err.find("hard.txt: skipped, a hard link"), std::string::npos) << x.Err;
}

// A RAR 7.0 header: algorithm version 1, a 6 GB dictionary (4 GB + 16/32 of it).
TEST(VeskPack, Rar7DictionaryIsReportedAsTheHeaderSaysIt)
{
    const auto tmp = freshTempDir("pack-rar7");
    const uint64_t compInfo = 1 | (3 << 7) | (15 << 10) | (16 << 15);
    writeFile(tmp / "r7.rar", rawArchive({{"big.bin", "packed", compInfo}}));
    const TReadResult r = readArchive(tmp / "r7.rar");
    ASSERT_EQ(r.Members.size(), 1u);
    EXPECT_EQ(r.Members[0].UnpVer, 70u);
    EXPECT_EQ(r.Members[0].DictSizeKiB, 6u * 1024 * 1024);
    EXPECT_EQ(r.Members[0].Result, ERAR_LARGE_DICT);
    const TRun x = run(pack() + " x " + quote((tmp / "r7.rar").string()) + " " + quote((tmp / "out").string()),
                       tmp / "e");
    EXPECT_EQ(x.Exit, 1);
    EXPECT_NE(x.Err.find("dictionary too large"), std::string::npos) << x.Err;
}
