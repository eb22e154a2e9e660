// Extraction to disk: folders kept or dropped, and the replace question.
#include "rar_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vesk::services {
namespace {

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Gives each test the opened archive and a fresh folder named after the test itself, so the files
// that one test extracts cannot answer the checks of another.
class RarExtract : public RarTest {
protected:
    void SetUp() override
    {
        RarTest::SetUp();
        // The base SetUp may have skipped the test, and that does not stop this function by
        // itself.
        if (IsSkipped())
            return;
        rar = probe.make(dll());
        ASSERT_TRUE(rar->OpenFile(fixture("rar5-stored-subdirs-unicode.rar")));
        dir = test::freshTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    Probe probe;
    std::unique_ptr<TRAR> rar;
    std::filesystem::path dir;
};

TEST_F(RarExtract, KeepsOrDropsTheStoredFolders)
{
    // A null list extracts everything, and true recreates the stored folders, even the one without
    // files.
    ASSERT_TRUE(rar->Extract(dir.string(), true, nullptr)) << probe.errorText();
    EXPECT_EQ(std::filesystem::file_size(dir / "sub/dir1/file1.txt"), 6u);
    EXPECT_EQ(std::filesystem::file_size(dir / "sub/with space/long fn.txt"), 8u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub/empty"));

    const auto flat = dir / "flat";
    std::filesystem::create_directories(flat);
    const std::vector<std::string> one { "sub/dir2/file2.txt" };
    ASSERT_TRUE(rar->Extract(flat.string(), false, &one)) << probe.errorText();
    EXPECT_EQ(readFile(flat / "file2.txt"), readFile(dir / "sub/dir2/file2.txt"));
    // One entry in the folder shows both that the other members were left out and that no sub
    // folder was made for file2.txt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(flat), std::filesystem::directory_iterator()), 1);
}

TEST_F(RarExtract, AnExistingFileIsReplacedOnlyWhenTheAnswerSaysSo)
{
    const std::vector<std::string> one { "sub/dir1/file1.txt" };
    const auto target = dir / "file1.txt";
    // The temporary stream is closed at the end of this statement, so the 11 bytes are on disk
    // before Extract looks at the file.
    std::ofstream(target) << "old content";
    std::vector<TRARReplaceData> asked;
    TRARReplace answer = TRARReplace::rrSkip;
    // The handler holds answer by reference, so assigning it below changes the reply for the next
    // call without a new handler.
    rar->OnReplace = [&](TRAR&, const TRARReplaceData& existing, const TRARReplaceData& incoming, TRARReplace& a) {
        asked.push_back(existing);
        asked.push_back(incoming);
        a = answer;
    };
    // Skipping counts as success and cancelling as failure, though both leave the old file as it
    // was. The incoming name is file1.txt without its folders because they are dropped here.
    EXPECT_TRUE(rar->Extract(dir.string(), false, &one));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Size, 11);
    EXPECT_EQ(asked[1].FileName, "file1.txt");
    EXPECT_EQ(asked[1].Size, 6);
    EXPECT_EQ(readFile(target), "old content");

    answer = TRARReplace::rrCancel;
    EXPECT_FALSE(rar->Extract(dir.string(), false, &one));
    EXPECT_EQ(readFile(target), "old content");

    answer = TRARReplace::rrOverwrite;
    EXPECT_TRUE(rar->Extract(dir.string(), false, &one));
    EXPECT_EQ(std::filesystem::file_size(target), 6u);
}

TEST_F(RarTest, TheDamagedFixtureNeverDeliversAnEntry)
{
    Probe p;
    auto rar = p.make(dll());
    const bool opened = rar->OpenFile(fixture("rar5-damaged-truncated-huff.rar"));
    // The damage may be noticed on opening or only while reading. Either way an error must be
    // recorded and no entry may be reported with the code 0.
    if (opened) {
        EXPECT_FALSE(rar->Test(""));
    }
    EXPECT_FALSE(p.errors.empty());
    for (const auto& [name, r] : p.done)
        EXPECT_NE(r, 0) << name;
}

} // namespace
} // namespace vesk::services
