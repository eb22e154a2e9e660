// The RAR component over the shared fixture archives and the project's unrar library.
#include "rar_test_util.h"
#include "support/rar_manifest.h"
#include "../unrar/unrar_test_util.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vesk::services {
namespace {

using test::TManifestRow;

std::vector<TManifestRow> readManifest()
{
    return test::readManifest((test::fixturesDir() / "rar" / "MANIFEST.tsv").string());
}

// Zero-padded lower-case hex, so the result can be compared as text with the manifest's Crc
// column: a CRC of 0x1a2b becomes 00001a2b. The buffer holds eight digits and the terminating NUL.
std::string crcHex(const std::string& data)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x",
                  unsigned(::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));
    return buf;
}

class RarFixtures : public RarTest {};

// Every fixture member of both formats is either delivered whole with the
// manifest's size and CRC, or (compressed, while its decoder is not in) refused
// without a single byte.
TEST_F(RarFixtures, MembersComeOutWholeOrAreRefusedCleanly)
{
    // Grouping by archive lets one open serve the listing check and the members of that archive.
    // Damaged rows stay out, since this test expects each open to succeed.
    std::map<std::string, std::vector<TManifestRow>> byArchive;
    for (const TManifestRow& r : readManifest())
        if (r.Kind != "damaged")
            byArchive[r.File].push_back(r);
    ASSERT_FALSE(byArchive.empty());
    int delivered = 0;
    for (const auto& [archive, rows] : byArchive) {
        SCOPED_TRACE(archive);
        std::map<std::string, std::string> passwords;
        for (const TManifestRow& r : rows)
            passwords[r.Member] = r.Password;
        // A row list is created by its first push_back, so front() exists. The first row speaks
        // for the whole archive: rows of one archive are taken to share their encryption and
        // header password.
        const std::string headerPassword = rows.front().Encryption == "headers" ? rows.front().Password : "";
        Probe p;
        // With encrypted headers one password answers header and data requests alike. Otherwise
        // the member's own password is looked up, and the manifest's "-" for no password becomes
        // an empty string.
        p.passwordFor = [&](bool header, const std::string& name) {
            if (header || !headerPassword.empty())
                return headerPassword;
            return (passwords.count(name) && passwords[name] != "-" ? passwords[name] : "");
        };
        auto rar = p.make(dll());
        ASSERT_TRUE(rar->OpenFile(fixture(archive))) << p.errorText();
        EXPECT_EQ(rar->ArchiveInformation().HeaderEncrypted, !headerPassword.empty());
        std::set<std::string> expectNames;
        for (const TManifestRow& r : rows)
            expectNames.insert(r.Member);
        EXPECT_EQ(p.listedNames(), expectNames);
        for (const TManifestRow& r : rows) {
            if (r.Kind != "file")
                continue;
            SCOPED_TRACE(r.Member);
            // Forget the previous member's errors and data, so that the checks below see this
            // member's events alone; the listing from the open is kept.
            p.reset();
            const bool ok = rar->Test(r.Member);
            if (ok) {
                ++delivered;
                ASSERT_EQ(p.done.size(), 1u);
                EXPECT_EQ(p.data[r.Member].size(), r.Size);
                EXPECT_EQ(crcHex(p.data[r.Member]), r.Crc);
            } else {
                // A refusal is acceptable just for a compressed member whose format's decoder is
                // not ready. A stored member that fails, or a failure with the decoder in place,
                // fails the test.
                EXPECT_TRUE(r.Compression != "stored") << p.errorText();
                EXPECT_FALSE(test::rarDecoderReady(r.Format == "4" ? 4 : 5)) << p.errorText();
                ASSERT_FALSE(p.errors.empty());
                EXPECT_TRUE(p.errors.front() == 14 || p.errors.front() == 12) << p.errorText();
                EXPECT_TRUE(p.data[r.Member].empty());
            }
        }
    }
    // The stored fixtures at least must have come out.
    EXPECT_GE(delivered, 15);
}

TEST_F(RarFixtures, DamagedArchivesAreReportedWithTheirCode)
{
    // Neither archive opens, and the first reported error is what counts; later ones are not
    // compared. The second code depends on the build: 18 once the format 4 decoder is ready, 14
    // before.
    const struct {
        const char* archive;
        bool opens;
        int code;
    } cases[] = {
        {"rar5-damaged-truncated-huff.rar", false, 12},
        // The member's data runs past the end of the file: listed, then a read error.
        {"rar4-damaged-truncated-512.rar", false, test::rarDecoderReady(4) ? 18 : 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        Probe p;
        auto rar = p.make(dll());
        EXPECT_EQ(rar->OpenFile(fixture(c.archive)), c.opens);
        ASSERT_FALSE(p.errors.empty());
        EXPECT_EQ(p.errors.front(), c.code);
    }
}

TEST_F(RarFixtures, WrongOrMissingPasswordOfEncryptedHeaders)
{
    struct Case {
        const char* password;
        int code;
    };
    // The probe leaves cancel false, so the empty string is an answer and not an abort, and it has
    // a code of its own: 22 against 24 for a wrong password.
    for (const Case c : { Case { "wrong", 24 }, Case { "", 22 } }) {
        SCOPED_TRACE(c.password);
        Probe p;
        p.passwordFor = [&](bool, const std::string&) { return std::string(c.password); };
        auto rar = p.make(dll());
        EXPECT_FALSE(rar->OpenFile(fixture("rar5-enc-headers-pw-password.rar")));
        EXPECT_EQ(p.errors, std::vector<int>{ c.code });
        EXPECT_TRUE(rar->ArchiveInformation().HeaderEncrypted);
        EXPECT_TRUE(p.listed.empty());
    }
}

TEST_F(RarFixtures, WrongDataPasswordDeliversNothing)
{
    Probe p;
    p.passwordFor = [](bool, const std::string&) { return std::string("wrong"); };
    auto rar = p.make(dll());
    // The wrong password does not stop the open, so the refusal has to come when the data is asked
    // for.
    ASSERT_TRUE(rar->OpenFile(fixture("rar5-enc-data-mixed-pw-password-password2.rar")));
    // b.txt is stored or compressed; either way a wrong password must not deliver it.
    EXPECT_FALSE(rar->Test("b.txt"));
    EXPECT_TRUE(p.data["b.txt"].empty());
    ASSERT_FALSE(p.errors.empty());
    EXPECT_TRUE(p.errors.front() == 24 || p.errors.front() == 14) << p.errors.front();
}

TEST_F(RarFixtures, ArchiveInformationOfAPlainArchive)
{
    Probe p;
    auto rar = p.make(dll());
    ASSERT_TRUE(rar->OpenFile(fixture("rar5-stored-subdirs-unicode.rar")));
    const TRARArchiveInformation& info = rar->ArchiveInformation();
    EXPECT_TRUE(info.fOpened);
    EXPECT_FALSE(info.HeaderEncrypted);
    EXPECT_FALSE(info.Encryption);
    EXPECT_FALSE(info.SFX);
    EXPECT_EQ(info.UnCompressedSize, 6 + 8 + 5 + 6);
    // Listing positions grow by each entry's packed size and end at most at the file size.
    ASSERT_FALSE(p.listed.empty());
    EXPECT_LE(p.positions.back(), p.archiveSizes.back());
    // For this archive the size handed to the list event is that of the file on disk, which bounds
    // the position above.
    EXPECT_EQ(p.archiveSizes.back(), std::int64_t(std::filesystem::file_size(fixture("rar5-stored-subdirs-unicode.rar"))));
}

} // namespace
} // namespace vesk::services
