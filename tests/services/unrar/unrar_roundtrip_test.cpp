// Archives from our writer read back through the library, and what damage,
// truncation, unsafe names and unsupported members give.
#include "rar5_writer.h"
#include "unrar_test_util.h"

#include <gtest/gtest.h>

#include <random>

using namespace vesk::test;
using vesk::pack::TRar5Writer;
using vesk::pack::TRar5WriterOptions;

namespace {

enum class Kind { Plain, Encrypted, HeadersEncrypted };

// The result is used in directory names, archive names and test names, so each kind needs its own.
const char* kindName(Kind k)
{
    return k == Kind::Plain ? "plain" : k == Kind::Encrypted ? "encrypted" : "headers-encrypted";
}

std::string randomBytes(size_t n, unsigned seed)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated and the expected
    // data need not be stored.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

struct TSample {
    std::string Name;
    std::string Data;
};

// Built once and shared by the tests. The order matters: makeArchive writes the samples in it and
// the tests compare by index, so a new sample should go at the end.
const std::vector<TSample>& samples()
{
    // Covers an empty member, a non-ASCII path, and sizes on both sides of the 16-byte AES block:
    // 32 is exactly two blocks, while 3 MiB + 5 leaves 5 bytes in the last one.
    static const std::vector<TSample> s = {
        {"readme.txt", "The quick brown fox\n"},
        {"empty.dat", ""},
        {"音声/ボイス_001.ogg", randomBytes(3 * 1024 * 1024 + 5, 7)}, // several chunks, not a block multiple
        {"block16.bin", std::string(32, 'x')},
    };
    return s;
}

// Writes one directory and then the samples, so sample i is member i + 1 of the archive. EXPECT is
// used because gtest's ASSERT macros cannot return from a function that has a result.
std::filesystem::path makeArchive(const std::filesystem::path& dir, Kind kind, unsigned kdfCount = 4)
{
    const auto path = dir / (std::string(kindName(kind)) + ".rar");
    TRar5WriterOptions options;
    // Encrypted and HeadersEncrypted share the password; they differ only in EncryptHeaders.
    if (kind != Kind::Plain)
        options.Password = "pässwörd";
    options.EncryptHeaders = kind == Kind::HeadersEncrypted;
    options.KdfCount = kdfCount;
    TRar5Writer w;
    EXPECT_TRUE(w.open(path, options)) << w.error();
    EXPECT_TRUE(w.addDirectory("音声", 1700000000));
    for (const auto& s : samples())
        EXPECT_TRUE(w.addMemory(s.Name, s.Data, 1700000000)) << w.error();
    EXPECT_TRUE(w.finish()) << w.error();
    return path;
}

// Whether a read delivered every member whole and checked.
bool allGood(const TReadResult& r)
{
    // Reaching the end of the archive is required as well, since a read that stops early may hold
    // nothing but good members. The number of members is not checked here, so callers that care
    // must do that.
    if (r.OpenResult != ERAR_SUCCESS || r.EndResult != ERAR_END_ARCHIVE)
        return false;
    for (const auto& m : r.Members)
        if (m.Result != ERAR_SUCCESS)
            return false;
    return true;
}

// Holds no state. It only carries the Kind, so each TEST_P below runs once for each of the three.
class UnrarRoundTrip : public ::testing::TestWithParam<Kind> {};

} // namespace

TEST_P(UnrarRoundTrip, WriterArchivesReadBackByteForByte)
{
    const auto dir = freshTempDir(std::string("unrar-rt-") + kindName(GetParam()));
    const auto path = makeArchive(dir, GetParam());
    // The password is given for plain archives too; the last check of this test shows that it is
    // not asked for there.
    const TReadResult r = readArchive(path, {"pässwörd"});
    ASSERT_EQ(r.OpenResult, ERAR_SUCCESS);
    EXPECT_EQ(r.EndResult, ERAR_END_ARCHIVE);
    EXPECT_EQ(bool(r.ArcFlags & ROADF_ENCHEADERS), GetParam() == Kind::HeadersEncrypted);
    // One more than the samples, for the directory written first. This is an ASSERT because the
    // loop below indexes by it.
    ASSERT_EQ(r.Members.size(), samples().size() + 1);
    EXPECT_EQ(r.Members[0].Name, "音声");
    EXPECT_TRUE(r.Members[0].Flags & RHDF_DIRECTORY);
    for (size_t i = 0; i < samples().size(); ++i) {
        const TMember& m = r.Members[i + 1];
        SCOPED_TRACE(m.Name);
        EXPECT_EQ(m.Name, samples()[i].Name);
        EXPECT_EQ(m.Size, samples()[i].Data.size());
        EXPECT_EQ(m.Result, ERAR_SUCCESS);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 3 MiB of random bytes.
        EXPECT_TRUE(m.Data == samples()[i].Data);
        EXPECT_EQ(bool(m.Flags & RHDF_ENCRYPTED), GetParam() != Kind::Plain);
        // The 3 MiB sample has to arrive in at least four pieces under this 1 MiB limit.
        EXPECT_LE(m.LargestChunk, size_t{1} << 20) << "members stream in bounded chunks";
    }
    // One question for the whole archive, not one per member.
    EXPECT_EQ(r.PasswordRequests, GetParam() == Kind::Plain ? 0 : 1);
}

TEST_P(UnrarRoundTrip, WrongPasswordIsReportedWithoutData)
{
    const auto dir = freshTempDir(std::string("unrar-pw-") + kindName(GetParam()));
    const auto path = makeArchive(dir, GetParam());
    const TReadResult r = readArchive(path, {"wrong"});
    // With encrypted headers nothing can be listed without the right key, so the open itself
    // fails. With only the data encrypted, the open succeeds and each file reports the error.
    if (GetParam() == Kind::HeadersEncrypted) {
        EXPECT_EQ(r.OpenResult, ERAR_BAD_PASSWORD);
        return;
    }
    ASSERT_EQ(r.OpenResult, ERAR_SUCCESS);
    for (const auto& m : r.Members) {
        // Directories have no data to decrypt, and a plain archive ignores the password, so
        // neither can report a wrong one.
        if ((m.Flags & RHDF_DIRECTORY) || GetParam() == Kind::Plain)
            continue;
        // This includes empty.dat: the password is found wrong even where there is no content to
        // check.
        EXPECT_EQ(m.Result, ERAR_BAD_PASSWORD) << m.Name;
        EXPECT_TRUE(m.Data.empty());
    }
}

// Every single flipped byte is caught: the read fails somewhere, or (for bytes
// no check covers, like padding or the check value of an encrypted archive)
// the content still comes out exactly right. Nothing crashes or delivers wrong bytes as good.
TEST_P(UnrarRoundTrip, EveryFlippedByteIsCaught)
{
    const auto dir = freshTempDir(std::string("unrar-flip-") + kindName(GetParam()));
    TRar5WriterOptions options;
    if (GetParam() != Kind::Plain)
        options.Password = "pw";
    options.EncryptHeaders = GetParam() == Kind::HeadersEncrypted;
    // The archive is opened again for each of its bytes, so the cost of deriving a key is paid
    // that many times.
    options.KdfCount = 1;
    TRar5Writer w;
    ASSERT_TRUE(w.open(dir / "small.rar", options));
    ASSERT_TRUE(w.addMemory("a.txt", "alpha alpha alpha"));
    ASSERT_TRUE(w.addMemory("b.txt", "beta"));
    ASSERT_TRUE(w.finish());
    const std::string original = readFile(dir / "small.rar");
    const auto damaged = dir / "damaged.rar";
    int silent = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        std::string bytes = original;
        // Flips one bit, so the byte is certain to change: 'R' (0x52) in the signature becomes 'r'
        // (0x72).
        bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
        writeFile(damaged, bytes);
        const TReadResult r = readArchive(damaged, {"pw"});
        // A read that reports an error anywhere has caught the damage. Only reads that claim full
        // success go on to have their content compared.
        if (!allGood(r))
            continue;
        ++silent;
        // allGood() also accepts a list with members left out, so the count is checked before the
        // contents are indexed.
        ASSERT_EQ(r.Members.size(), 2u) << "offset " << i;
        EXPECT_EQ(r.Members[0].Data, "alpha alpha alpha") << "offset " << i;
        EXPECT_EQ(r.Members[1].Data, "beta") << "offset " << i;
    }
    // For the encrypted kinds a silent flip is allowed as long as the content above came out
    // right.
    if (GetParam() == Kind::Plain) {
        EXPECT_EQ(silent, 0) << "every byte of a plain archive is covered by a checksum";
    }
}

TEST_P(UnrarRoundTrip, DamageGivesItsErrorCode)
{
    const auto dir = freshTempDir(std::string("unrar-dmg-") + kindName(GetParam()));
    TRar5WriterOptions options;
    if (GetParam() != Kind::Plain)
        options.Password = "pw";
    options.EncryptHeaders = GetParam() == Kind::HeadersEncrypted;
    options.KdfCount = 1;
    // 100 bytes are 6 full AES blocks and 4 bytes more, so the encrypted data takes 112 bytes. The
    // header offset below depends on that figure.
    const std::string content(100, 'q');
    TRar5Writer w;
    ASSERT_TRUE(w.open(dir / "one.rar", options));
    ASSERT_TRUE(w.addMemory("member-name.txt", content));
    ASSERT_TRUE(w.finish());
    const std::string original = readFile(dir / "one.rar");
    // The data is the last thing before the end header (8 bytes plain, IV and a block encrypted).
    const size_t endHeader = GetParam() == Kind::HeadersEncrypted ? 32 : 8;
    // Everything below is counted back from here, which spares the test from parsing the headers
    // in front.
    const size_t dataEnd = original.size() - endHeader;

    std::string bytes = original;
    // In an encrypted member this byte belongs to the last block, which holds the final 4 content
    // bytes and 12 of padding. The change scrambles that block when decrypted, so the content
    // check still fails.
    bytes[dataEnd - 1] ^= 0x01;
    writeFile(dir / "data.rar", bytes);
    TReadResult r = readArchive(dir / "data.rar", {"pw"});
    ASSERT_EQ(r.Members.size(), 1u);
    EXPECT_EQ(r.Members[0].Result, ERAR_BAD_DATA) << "flipped data byte";

    // A byte of the file header: its name in a plain header, its ciphertext otherwise.
    const size_t headerByte = GetParam() == Kind::HeadersEncrypted
                                  ? original.size() - endHeader - 112 - 20 // inside the file header's blocks
                                  : original.find("member-name");
    bytes = original;
    bytes[headerByte] ^= 0x01;
    writeFile(dir / "header.rar", bytes);
    r = readArchive(dir / "header.rar", {"pw"});
    // The damage lies behind the main header, so the open does not see it. It shows when the next
    // header is read, and no member is listed.
    EXPECT_EQ(r.OpenResult, ERAR_SUCCESS);
    EXPECT_TRUE(r.Members.empty());
    EXPECT_EQ(r.EndResult, ERAR_BAD_DATA) << "flipped header byte";

    // Cut inside the data: the header reads, the data cannot.
    writeFile(dir / "cut-data.rar", original.substr(0, dataEnd - 3));
    r = readArchive(dir / "cut-data.rar", {"pw"});
    ASSERT_EQ(r.Members.size(), 1u);
    EXPECT_EQ(r.Members[0].Result, ERAR_EREAD);
    // Not even the bytes still present are handed out, so the caller never gets part of this
    // member.
    EXPECT_TRUE(r.Members[0].Data.empty());
}

// Runs the whole suite for each kind, named after it.
INSTANTIATE_TEST_SUITE_P(Kinds, UnrarRoundTrip,
                         ::testing::Values(Kind::Plain, Kind::Encrypted, Kind::HeadersEncrypted),
                         [](const auto& info) {
                             std::string n = kindName(info.param);
                             // gtest allows only letters, digits and underscores in test names, so
                             // "headers-encrypted" becomes "headersencrypted".
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

TEST(UnrarLibrary, EveryTruncationFailsCleanly)
{
    const auto dir = freshTempDir("unrar-trunc");
    const std::string full = rawArchive({{"one.txt", "first member"}, {"two.txt", "second member"}});
    int cutInHeader = 0, cutInData = 0;
    for (size_t len = 0; len < full.size(); ++len) {
        writeFile(dir / "t.rar", full.substr(0, len));
        const TReadResult r = readArchive(dir / "t.rar");
        // Cuts too short to be taken for an archive are refused at the open and have no members to
        // judge.
        if (r.OpenResult != ERAR_SUCCESS)
            continue;
        // Before the end header both members can never come out whole; a cut
        // inside a header or inside data is reported as such.
        size_t good = 0;
        for (const auto& m : r.Members) {
            // The comparison adds 1 or 0, so both lines count without a branch.
            good += m.Result == ERAR_SUCCESS;
            cutInData += m.Result == ERAR_EREAD;
        }
        // The end header is 8 bytes long. From full.size() - 8 on, both members are complete and
        // may rightly succeed.
        if (len < full.size() - 8) {
            EXPECT_LT(good, 2u) << "cut at " << len;
        }
        if (r.EndResult == ERAR_BAD_DATA)
            ++cutInHeader;
    }
    // Both kinds of cut must really have occurred; otherwise the loop could pass without testing
    // them.
    EXPECT_GT(cutInHeader, 0);
    EXPECT_GT(cutInData, 0);
}

TEST(UnrarLibrary, UnsupportedMembersAndArchivesAreRefused)
{
    const auto dir = freshTempDir("unrar-unsupported");
    // memberResult is what RAR_TEST gives for the first member; it is unused when the open is
    // expected to fail.
    struct Case {
        const char* what;
        std::string bytes;
        int openResult;
        int memberResult;
    };
    TRawMember newerAlgorithm{"c.bin", "xxxx"};
    // The low bits hold the algorithm version, here 1, and the bits from 7 up the method, here 3.
    newerAlgorithm.CompInfo = (3u << 7) | 1u;
    TRawMember hugeDictionary{"d.bin", "xxxx"};
    // The dictionary size is 128 KB shifted left by the number stored from bit 10: 128 KB << 16 is
    // 8 GB, while 15 would give 4 GB.
    hugeDictionary.CompInfo = (3u << 7) | (16u << 10); // 8 GB
    TRawMember split{"s.bin", "xxxx"};
    // Says that the data goes on in a next volume, which is never written, so the reader fails
    // when it tries to open it.
    split.HeaderFlags = vesk::unrar::HFL_SPLITAFTER;
    TRawMember huge{"h.bin", "xxxx"};
    // Both sizes are set alike, so the stored-size check has nothing to object to and the result
    // comes from the missing data.
    huge.DeclaredPack = uint64_t{1} << 62;
    huge.DeclaredUnp = uint64_t{1} << 62;
    TRawMember sizeMismatch{"m.bin", "xxxx"};
    // The packed size stays 4 while the unpacked one says 9. In a stored member the two must be
    // equal.
    sizeMismatch.DeclaredUnp = 9;
    const Case cases[] = {
        {"newer algorithm", rawArchive({newerAlgorithm}), ERAR_SUCCESS, ERAR_UNKNOWN_FORMAT},
        {"dictionary over 4 GB", rawArchive({hugeDictionary}), ERAR_SUCCESS, ERAR_LARGE_DICT},
        {"split without its next volume", rawArchive({split}), ERAR_SUCCESS, ERAR_EOPEN},
        {"data past the end", rawArchive({huge}), ERAR_SUCCESS, ERAR_EREAD},
        {"stored sizes differ", rawArchive({sizeMismatch}), ERAR_SUCCESS, ERAR_BAD_DATA},
        {"not an archive", std::string("PK\x03\x04 hello"), ERAR_BAD_ARCHIVE, 0},
        {"empty file", std::string(), ERAR_BAD_ARCHIVE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "u.rar", c.bytes);
        // Each archive is read twice, since skipping a member asks less of the reader than testing
        // it.
        for (int op : {RAR_TEST, RAR_SKIP}) {
            TReadOptions options;
            options.Operation = op;
            const TReadResult r = readArchive(dir / "u.rar", options);
            EXPECT_EQ(r.OpenResult, c.openResult);
            if (c.openResult != ERAR_SUCCESS)
                continue;
            ASSERT_FALSE(r.Members.empty());
            // Skipping does not unpack, so an unsupported or inconsistent member can still be
            // passed over. Only data past the end fails here too: "newer algorithm" gives success
            // for RAR_SKIP, "data past the end" gives ERAR_EREAD for both.
            const int expected = op == RAR_SKIP && c.memberResult != ERAR_EREAD ? ERAR_SUCCESS : c.memberResult;
            EXPECT_EQ(r.Members[0].Result, expected) << "operation " << op;
            EXPECT_TRUE(r.Members[0].Data.empty());
        }
    }
    EXPECT_EQ(readArchive(dir / "missing.rar").OpenResult, ERAR_EOPEN);
}

TEST(UnrarLibrary, CallbackCanStopAMember)
{
    const auto dir = freshTempDir("unrar-abort");
    // 3 MiB cannot fit in one chunk of at most 1 MiB, so there is more to deliver when the
    // callback stops.
    writeFile(dir / "a.rar", rawArchive({{"big.bin", randomBytes(3u << 20, 3)}, {"next.txt", "next"}}));
    TReadOptions options;
    options.AbortAfterChunks = 1;
    const TReadResult r = readArchive(dir / "a.rar", options);
    // The stop ends the member, not the archive: the next header can still be read.
    ASSERT_EQ(r.Members.size(), 2u);
    EXPECT_EQ(r.Members[0].Result, ERAR_UNKNOWN);
    EXPECT_EQ(r.Members[0].Chunks, 1u) << "no chunk after the stop";
    EXPECT_EQ(r.Members[1].Result, ERAR_UNKNOWN) << "stopped at its first chunk too";
}

TEST(UnrarLibrary, ExtractKeepsInsideTheFolderAndLeavesNothingHalfWritten)
{
    auto& api = TUnrarApi::get();
    const auto dir = freshTempDir("unrar-extract");
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    std::string good = "good content";
    std::string archive = rawArchive({{"../evil.txt", "evil"}, {"/abs.txt", "abs"}, {"sub/fine.txt", good},
                                      {"bad.txt", "will be damaged"}});
    // Changes the content after its checksum was written, so the fault can only show once the data
    // is read.
    archive[archive.find("will be damaged")] ^= 1;
    writeFile(dir / "x.rar", archive);

    RAROpenArchiveDataEx od;
    std::memset(&od, 0, sizeof od);
    std::string path = (dir / "x.rar").string();
    od.ArcName = path.data();
    od.OpenMode = RAR_OM_EXTRACT;
    HANDLE h = api.OpenArchiveEx(&od);
    ASSERT_NE(h, nullptr);
    auto hd = std::make_unique<RARHeaderDataEx>();
    std::memset(hd.get(), 0, sizeof *hd);
    // A modifiable copy, since ProcessFile takes the destination as a plain char pointer.
    std::string dest = out.string();
    std::vector<int> results;
    // Headers and processing must alternate. The loop goes on after a failed member, so all four
    // results are collected.
    while (api.ReadHeaderEx(h, hd.get()) == ERAR_SUCCESS)
        results.push_back(api.ProcessFile(h, RAR_EXTRACT, dest.data(), nullptr));
    api.CloseArchive(h);
    // The order is that of the archive: the two names leading outside are refused before any file
    // is made, the good one is written, and the damaged one fails its check.
    EXPECT_EQ(results, (std::vector<int>{ERAR_ECREATE, ERAR_ECREATE, ERAR_SUCCESS, ERAR_BAD_DATA}));
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.txt"));
    EXPECT_FALSE(std::filesystem::exists("/abs.txt"));
    EXPECT_EQ(readFile(out / "sub" / "fine.txt"), good);
    // The damaged member left neither its file nor a temporary one.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(out))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"sub"});
}

TEST(UnrarLibrary, LegacyEntryPointsAndSetPassword)
{
    auto& api = TUnrarApi::get();
    EXPECT_EQ(api.GetDllVersion(), RAR_DLL_VERSION);
    const auto dir = freshTempDir("unrar-legacy");
    // Only the data is encrypted, so the headers can be listed and the password matters in
    // ProcessFile.
    const auto path = makeArchive(dir, Kind::Encrypted, 1);

    RAROpenArchiveData od{};
    std::string p = path.string();
    od.ArcName = p.data();
    od.OpenMode = RAR_OM_EXTRACT;
    HANDLE h = api.OpenArchive(&od);
    ASSERT_NE(h, nullptr);
    char password[] = "pässwörd";
    // No callback is set in this test, so the password has to be given before the first member is
    // processed.
    api.SetPassword(h, password);
    RARHeaderData hd{};
    std::vector<std::string> names;
    // Declared outside the loop so that its last value can show that the archive ended normally
    // and not with an error.
    int rc;
    while ((rc = api.ReadHeader(h, &hd)) == ERAR_SUCCESS) {
        names.push_back(hd.FileName);
        EXPECT_EQ(api.ProcessFile(h, RAR_TEST, nullptr, nullptr), ERAR_SUCCESS) << hd.FileName;
    }
    EXPECT_EQ(rc, ERAR_END_ARCHIVE);
    EXPECT_EQ(api.CloseArchive(h), ERAR_SUCCESS);
    ASSERT_EQ(names.size(), samples().size() + 1);
    // Index 0 is the directory, so names[2] is the second sample, empty.dat.
    EXPECT_EQ(names[2], samples()[1].Name);
}

TEST(UnrarLibrary, ArchiveAfterASelfExtractingModuleIsFound)
{
    const auto dir = freshTempDir("unrar-sfx");
    const std::string archive = rawArchive({{"inside.txt", "inside"}});
    // The archive starts at offset 5002, behind "MZ" and 5000 filler bytes, so the signature has
    // to be searched for.
    writeFile(dir / "sfx.rar", "MZ" + std::string(5000, '\x90') + archive);
    TReadResult r = readArchive(dir / "sfx.rar");
    ASSERT_EQ(r.OpenResult, ERAR_SUCCESS);
    ASSERT_EQ(r.Members.size(), 1u);
    EXPECT_EQ(r.Members[0].Data, "inside");
    // Beyond the search window it is not an archive.
    writeFile(dir / "far.rar", std::string((1u << 20) + 1, 'x') + archive);
    EXPECT_EQ(readArchive(dir / "far.rar").OpenResult, ERAR_BAD_ARCHIVE);
}
