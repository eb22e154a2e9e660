// The library against the shared RAR fixtures and their MANIFEST.
#include "support/rar_manifest.h"
#include "unrar_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>

using namespace vesk::test;

namespace {

std::string crcHex(const std::string& data)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    return buf;
}

std::map<std::string, std::vector<TManifestRow>> manifestByFile()
{
    std::map<std::string, std::vector<TManifestRow>> byFile;
    for (auto& row : readManifest((fixturesDir() / "rar" / "MANIFEST.tsv").string()))
        byFile[row.File].push_back(row);
    return byFile;
}

} // namespace

TEST(UnrarFixtures, Rar5ArchivesListAsManifestAndStoredMembersCheckOut)
{
    const auto byFile = manifestByFile();
    ASSERT_FALSE(byFile.empty());
    int storedChecked = 0, storedEncryptedChecked = 0, compressedRefused = 0;
    for (const auto& [file, rows] : byFile) {
        if (rows.front().Format != "5" || rows.front().Kind == "damaged")
            continue;
        SCOPED_TRACE(file);
        TReadOptions options;
        for (const auto& r : rows)
            if (r.Password != "-" && options.Password.empty())
                options.Password = r.Password;
        const TReadResult res = readArchive(fixturesDir() / "rar" / file, options);
        ASSERT_EQ(res.OpenResult, ERAR_SUCCESS);
        EXPECT_EQ(res.EndResult, ERAR_END_ARCHIVE);
        std::set<std::pair<std::string, unsigned long long>> expected, actual;
        std::map<std::string, const TManifestRow*> rowOf;
        for (const auto& r : rows) {
            expected.insert({r.Member, r.Size});
            rowOf[r.Member] = &r;
        }
        for (const auto& m : res.Members)
            actual.insert({m.Name, m.Size});
        EXPECT_EQ(actual, expected);
        for (const auto& m : res.Members) {
            SCOPED_TRACE(m.Name);
            const TManifestRow* row = rowOf.count(m.Name) ? rowOf[m.Name] : nullptr;
            ASSERT_NE(row, nullptr);
            if (row->Kind == "dir") {
                EXPECT_TRUE(m.Flags & RHDF_DIRECTORY);
                EXPECT_EQ(m.Result, ERAR_SUCCESS);
            } else if (m.Method == 0x30) {
                EXPECT_EQ(m.Result, ERAR_SUCCESS);
                EXPECT_EQ(crcHex(m.Data), row->Crc);
                EXPECT_EQ(m.Data.size(), row->Size);
                ++storedChecked;
                if (m.Flags & RHDF_ENCRYPTED)
                    ++storedEncryptedChecked;
            } else {
                EXPECT_EQ(m.Result, ERAR_UNKNOWN_FORMAT) << "compressed members are refused";
                EXPECT_TRUE(m.Data.empty());
                ++compressedRefused;
            }
        }
    }
    // Plain stored, stored with encrypted data, stored with encrypted headers.
    EXPECT_GE(storedChecked, 10);
    EXPECT_GE(storedEncryptedChecked, 2);
    EXPECT_GT(compressedRefused, 0);
}

TEST(UnrarFixtures, OlderFormatsAndDamagedArchivesAreRefusedAtOpen)
{
    int refused = 0;
    for (const auto& [file, rows] : manifestByFile()) {
        int expected = -1;
        if (rows.front().Format == "4")
            expected = ERAR_UNKNOWN_FORMAT;
        else if (file == "rar5-damaged-truncated-huff.rar")
            expected = ERAR_BAD_DATA;
        if (expected < 0)
            continue;
        SCOPED_TRACE(file);
        const TReadResult res = readArchive(fixturesDir() / "rar" / file, {"password"});
        EXPECT_EQ(res.OpenResult, expected);
        ++refused;
    }
    EXPECT_GE(refused, 10);
}

TEST(UnrarFixtures, PasswordOutcomes)
{
    const auto dir = fixturesDir() / "rar";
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        const TReadResult res = readArchive(dir / c.file, {c.password});
        EXPECT_EQ(res.OpenResult, c.openResult);
        if (c.openResult != ERAR_SUCCESS || !c.member)
            continue;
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
        EXPECT_EQ(res.Comment, c.comment);
    }
}
