// The library against the shared RAR fixtures and their MANIFEST.
#include "support/rar_manifest.h"
#include "unrar_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <set>

using namespace vesk::test;

namespace {

// Eight lower-case digits with leading zeros kept, so the result can be compared as text; empty
// data gives 00000000.
std::string crcHex(const std::string& data)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    return buf;
}

// Rows keep their manifest order within a file. Columns that hold for the whole archive, such as
// Format and Encryption, are later read from a file's first row.
std::map<std::string, std::vector<TManifestRow>> manifestByFile()
{
    std::map<std::string, std::vector<TManifestRow>> byFile;
    for (auto& row : readManifest((fixturesDir() / "rar" / "MANIFEST.tsv").string()))
        byFile[row.File].push_back(row);
    return byFile;
}

} // namespace

// Every archive of both formats, once per password it needs: the names and
// sizes of the manifest, and every member readable with that password whole
// with the manifest's CRC (compressed ones cleanly refused until the decoder
// of their format is in).
TEST(UnrarFixtures, EveryArchiveListsAsManifestAndItsMembersCheckOut)
{
    const auto byFile = manifestByFile();
    ASSERT_FALSE(byFile.empty());
    int checked = 0, waiting = 0;
    for (const auto& [file, rows] : byFile) {
        // Damaged archives have their own expected codes in DamagedArchivesFailWithTheirCode.
        if (rows.front().Kind == "damaged")
            continue;
        const int format = rows.front().Format == "4" ? 4 : 5;
        std::set<std::string> passwords;
        // "-" in the manifest means no password and becomes the empty string. An archive with
        // plain members and two passwords is thus read three times, once for each distinct value.
        for (const auto& r : rows)
            passwords.insert(r.Password == "-" ? "" : r.Password);
        for (const std::string& password : passwords) {
            SCOPED_TRACE(file + " / " + password);
            const TReadResult res = readArchive(fixturesDir() / "rar" / file, {password});
            // With encrypted headers and no password there is no listing to compare;
            // PasswordOutcomes checks the code of that open.
            if (rows.front().Encryption == "headers" && password.empty())
                continue;
            ASSERT_EQ(res.OpenResult, ERAR_SUCCESS);
            EXPECT_EQ(res.EndResult, ERAR_END_ARCHIVE);
            // Sets make the order of members irrelevant, but two members with the same name and
            // size would count as one.
            std::set<std::pair<std::string, unsigned long long>> expected, actual;
            std::map<std::string, const TManifestRow*> rowOf;
            for (const auto& r : rows) {
                expected.insert({r.Member, r.Size});
                // The pointers lead into byFile, which is const and outlives the map.
                rowOf[r.Member] = &r;
            }
            for (const auto& m : res.Members)
                actual.insert({m.Name, m.Size});
            EXPECT_EQ(actual, expected);
            for (const auto& m : res.Members) {
                SCOPED_TRACE(m.Name);
                // Looks before indexing, because operator[] would add a null entry for an unknown
                // name.
                const TManifestRow* row = rowOf.count(m.Name) ? rowOf[m.Name] : nullptr;
                ASSERT_NE(row, nullptr);
                // The listing shows all members on every pass, but a member's data is judged just
                // on the pass with its own password. The results for other passwords are left to
                // PasswordOutcomes.
                if ((row->Password == "-" ? "" : row->Password) != password)
                    continue;
                if (row->Kind == "dir") {
                    // Directories and links are sorted out before the method is looked at, since
                    // they have no file data whose size and CRC could be compared.
                    EXPECT_TRUE(m.Flags & RHDF_DIRECTORY);
                    EXPECT_EQ(m.Result, ERAR_SUCCESS);
                } else if (row->Kind == "symlink") {
                    EXPECT_EQ(m.Result, ERAR_SUCCESS);
                    EXPECT_TRUE(m.Data.empty()) << "a link is never delivered as a file";
                } else if (m.Method != 0x30 && !rarDecoderReady(format)) {
                    // Method 0x30 is stored data and needs no decoder. Any other method must be
                    // refused with no bytes delivered while the decoder is not ready.
                    EXPECT_NE(m.Result, ERAR_SUCCESS);
                    EXPECT_TRUE(m.Data.empty());
                    ++waiting;
                } else {
                    EXPECT_EQ(m.Result, ERAR_SUCCESS);
                    EXPECT_EQ(m.Data.size(), row->Size);
                    EXPECT_EQ(crcHex(m.Data), row->Crc);
                    ++checked;
                }
            }
        }
    }
    // A floor on the members really compared: without it the test could pass with every member
    // skipped or refused.
    EXPECT_GE(checked, 15);
    if (waiting)
        std::printf("%d compressed members wait for their decoder\n", waiting);
}

TEST(UnrarFixtures, DamagedArchivesFailWithTheirCode)
{
    const auto dir = fixturesDir() / "rar";
    // The bad-data member is compressed: before the decoder it is refused as such.
    const int badData = rarDecoderReady(4) ? ERAR_BAD_DATA : ERAR_UNKNOWN_FORMAT;
    // A null member means the archive fails at open, and the remaining columns are then unused.
    const struct {
        const char* file;
        int openResult;
        const char* member;
        unsigned long long size;
        int memberResult;
    } cases[] = {
        {"rar5-damaged-truncated-huff.rar", ERAR_BAD_DATA, nullptr, 0, 0},
        // 155 MB of data declared in 512 bytes: listed, never allocated or read.
        {"rar4-damaged-truncated-512.rar", ERAR_SUCCESS, "dist/files/bin/res/common.pak", 476184576, ERAR_EREAD},
        {"rar4-damaged-bad-data.rar", ERAR_SUCCESS, "poc_b76.txt", 4, badData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TReadResult res = readArchive(dir / c.file);
        EXPECT_EQ(res.OpenResult, c.openResult);
        if (!c.member)
            continue;
        // Stops the test here if the count differs, since the lines below index the first member.
        ASSERT_EQ(res.Members.size(), 1u);
        EXPECT_EQ(res.Members[0].Name, c.member);
        EXPECT_EQ(res.Members[0].Size, c.size);
        // Listing succeeds with the declared name and size even though the data is damaged; the
        // failure appears when the member is read.
        EXPECT_EQ(res.Members[0].Result, c.memberResult);
        EXPECT_TRUE(res.Members[0].Data.empty());
    }
}

TEST(UnrarFixtures, PasswordOutcomes)
{
    const auto dir = fixturesDir() / "rar";
    // Where a password fails depends on what is encrypted: with encrypted headers the open itself
    // returns the code, otherwise the open succeeds and the member carries it. Hence the two
    // result columns, with a null member for cases that end at the open.
    struct Case {
        const char* file;
        const char* password;
        int openResult;
        const char* member; // checked when the open succeeds
        int memberResult;
    } cases[] = {
        {"rar5-enc-data-pw-password.rar", "wrong", ERAR_SUCCESS, "stest2.txt", ERAR_BAD_PASSWORD},
        {"rar5-enc-data-pw-password.rar", "", ERAR_SUCCESS, "stest2.txt", ERAR_MISSING_PASSWORD},
        {"rar5-enc-data-pw-password.rar", "password", ERAR_SUCCESS, "stest2.txt", ERAR_SUCCESS},
        {"rar5-enc-headers-pw-password.rar", "wrong", ERAR_BAD_PASSWORD, nullptr, 0},
        {"rar5-enc-headers-pw-password.rar", "", ERAR_MISSING_PASSWORD, nullptr, 0},
        {"rar5-enc-headers-pw-password.rar", "password", ERAR_SUCCESS, "stest2.txt", ERAR_SUCCESS},
        // Unencrypted members of a partly encrypted archive need no password.
        {"rar5-enc-data-mixed-pw-password-password2.rar", "", ERAR_SUCCESS, "a.txt", ERAR_SUCCESS},
        // RAR 4 has no check value: a wrong password for the headers fails their CRC.
        {"rar4-enc-headers-pw-12345678.rar", "wrong", ERAR_BAD_DATA, nullptr, 0},
        {"rar4-enc-headers-pw-12345678.rar", "", ERAR_MISSING_PASSWORD, nullptr, 0},
        {"rar4-enc-data-mixed-pw-password-password2.rar", "", ERAR_SUCCESS, "b.txt", ERAR_MISSING_PASSWORD},
        {"rar4-enc-data-mixed-pw-password-password2.rar", "", ERAR_SUCCESS, "c.txt", ERAR_SUCCESS},
        {"rar4-enc-data-mixed-pw-password-password2.rar", "wrong", ERAR_SUCCESS, "b.txt",
         rarDecoderReady(4) ? ERAR_BAD_DATA : ERAR_UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        const TReadResult res = readArchive(dir / c.file, {c.password});
        EXPECT_EQ(res.OpenResult, c.openResult);
        if (c.openResult != ERAR_SUCCESS || !c.member)
            continue;
        // Without this flag a member missing from the listing would pass, as the loop would then
        // check nothing.
        bool seen = false;
        for (const auto& m : res.Members)
            if (m.Name == c.member) {
                seen = true;
                EXPECT_EQ(m.Result, c.memberResult);
                if (c.memberResult != ERAR_SUCCESS) {
                    EXPECT_TRUE(m.Data.empty()) << "nothing delivered before the password check";
                }
            }
        EXPECT_TRUE(seen);
    }
}

TEST(UnrarFixtures, StoredCommentsAreReadAtOpen)
{
    // All three archives are opened with the password, including the first, which is not
    // encrypted: a password nobody needs must do no harm.
    const struct {
        const char* file;
        const char* comment;
    } cases[] = {
        {"rar5-mixed-stored-compressed.rar", "RAR5 archive - crc\n"},
        {"rar5-enc-data-pw-password.rar", "RAR5 archive - nohdr-password\n"},
        {"rar5-enc-headers-pw-password.rar", "RAR5 archive - hdr-password\n"}, // needs the password
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TReadResult res = readArchive(fixturesDir() / "rar" / c.file, {"password"});
        ASSERT_EQ(res.OpenResult, ERAR_SUCCESS);
        EXPECT_TRUE(res.ArcFlags & ROADF_COMMENT);
        EXPECT_EQ(res.CommentState, 1u);
        // The comparison includes the final newline, so the comment must arrive untrimmed.
        EXPECT_EQ(res.Comment, c.comment);
    }
}

// The extra real archives (filters, PPMd, many blocks, random data, links): each
// member with its manifest's size and CRC, or, where the manifest has only the
// header's values, checked against those by the library itself. The 241 MB
// member (alone and in the RAR 4 volume set) belongs to the decoding benchmark.
TEST(UnrarFixtures, ExtraArchivesDecodeToTheirBytes)
{
    // The list below mixes both formats, so one missing decoder is enough to skip the whole test.
    if (!rarDecoderReady(4) || !rarDecoderReady(5))
        GTEST_SKIP() << "waiting for the decoders";
    const auto dir = fixturesDir() / "rar-extra";
    // Archive name, then member name, to the size and CRC text of the manifest.
    std::map<std::string, std::map<std::string, std::pair<unsigned long long, std::string>>> expected;
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    // Drops the row of column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        // Splitting this way yields no cell after a trailing tab, so a row can come out short; the
        // size check below must precede any use of f[2] and f[3].
        for (std::string cell; std::getline(ss, cell, '\t');)
            f.push_back(cell);
        // "-" means the manifest has no values for the member. It must be filtered out here, as
        // stoull throws on text that is not a number.
        if (f.size() >= 4 && f[2] != "-")
            expected[f[0]][f[1]] = {std::stoull(f[2]), f[3]};
    }
    const char* archives[] = {"test_read_format_rar5_arm.rar", "test_read_format_rar_binary_data.rar",
                              "test_read_format_rar_compress_normal.rar", "test_read_format_rar_filter.rar",
                              "test_read_format_rar_multi_lzss_blocks.rar"};
    int checked = 0;
    for (const char* file : archives) {
        SCOPED_TRACE(file);
        const TReadResult res = readArchive(dir / file);
        ASSERT_EQ(res.OpenResult, ERAR_SUCCESS);
        EXPECT_EQ(res.EndResult, ERAR_END_ARCHIVE);
        for (const auto& m : res.Members) {
            SCOPED_TRACE(m.Name);
            EXPECT_EQ(m.Result, ERAR_SUCCESS);
            if (m.Flags & RHDF_DIRECTORY)
                continue;
            // An archive without manifest rows gets an empty inner map here, so its members take
            // the branch below instead of failing.
            const auto it = expected[file].find(m.Name);
            if (it != expected[file].end()) {
                EXPECT_EQ(m.Data.size(), it->second.first);
                std::string crc = it->second.second;
                // crcHex writes lower case, so the manifest's digits are brought to the same form.
                // The cast matters because tolower is undefined for negative values.
                for (auto& c : crc)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_EQ(crcHex(m.Data), crc);
            } else if (m.Name != "testlink") {
                // The link is exempt, since the size in its header need not match the data
                // delivered for it.
                EXPECT_EQ(m.Data.size(), m.Size); // the header's CRC was checked by the library
            }
            // Counts every member but directories, including those compared by size alone and the
            // link.
            ++checked;
        }
    }
    EXPECT_GE(checked, 9);
}

// A 40 MiB RAR 5.0 member written with a 32 MB dictionary: its long matches
// cross a window that wraps once. Its bytes against the SHA-256 its source
// published.
TEST(UnrarFixtures, ALargeMemberOfABigDictionaryDecodesToItsBytes)
{
    if (!rarDecoderReady(5))
        GTEST_SKIP() << "waiting for the decoder";
    const TReadResult res = readArchive(fixturesDir() / "rar5-speed" / "junrar-m3-plain-32m.rar");
    ASSERT_EQ(res.OpenResult, ERAR_SUCCESS);
    EXPECT_EQ(res.EndResult, ERAR_END_ARCHIVE);
    ASSERT_EQ(res.Members.size(), 1u);
    const TMember& m = res.Members[0];
    EXPECT_EQ(m.Name, "big.bin");
    // Guards the point of the fixture: 32768 KiB is 33554432 bytes, 8388608 fewer than the member
    // holds, so the window cannot take it whole.
    EXPECT_EQ(m.DictSizeKiB, 32u * 1024);
    EXPECT_EQ(m.Result, ERAR_SUCCESS);
    EXPECT_EQ(m.Data.size(), 41943040u);
    // Compared after the size, so a short output shows up as a wrong length and not just as a
    // different hash.
    EXPECT_EQ(sha256Hex(m.Data), "6864d2cd164a21bb287e58a0ae1940c254eb0ff5af61c365b0e8d11119fb2e78");
}
