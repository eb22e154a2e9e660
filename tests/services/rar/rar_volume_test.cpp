// The component over volume sets: ReadMultiVolumeToEnd reports a split entry
// once, and OnNextVolumeRequired names a volume that is not where it should be.
#include "rar_test_util.h"

#include "rar5_writer.h"

#include <random>

namespace vesk::services {
namespace {

namespace fs = std::filesystem;

// The fixed seed gives the same bytes on each call, so a test can call it again for the expected
// content. Random bytes do not compress, so an entry keeps its size in the volumes.
std::string noise(size_t n)
{
    std::mt19937 rng(5);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

class RarVolumes : public RarTest {};

TEST_F(RarVolumes, ASplitEntryIsReportedOnceWhenReadToTheEnd)
{
    const fs::path first = test::fixturesDir() / "rar-extra" / "test_read_format_rar_multivolume.part0001.rar";
    for (bool toEnd : {false, true}) {
        SCOPED_TRACE(toEnd);
        Probe p;
        auto rar = p.make(dll());
        rar->ReadMultiVolumeToEnd = toEnd;
        std::vector<std::string> asked;
        rar->OnNextVolumeRequired = [&](TRAR&, const std::string& required, std::string&, bool& cancel) {
            asked.push_back(fs::path(required).filename().string());
            cancel = true;
        };
        // The last entry continues in a fourth volume that is not there.
        EXPECT_FALSE(rar->OpenFile(first.string()));
        EXPECT_EQ(p.errors, std::vector<int>{15});
        EXPECT_TRUE(rar->ArchiveInformation().MultiVolume);
        if (toEnd) {
            // Read to the end, the second entry is missing from the list: it continues in
            // part0004, and the refused request leaves it incomplete.
            EXPECT_EQ(p.listed, std::vector<std::string>{"ppmd_lzss_conversion_test.txt"});
            EXPECT_EQ(asked, std::vector<std::string>{"test_read_format_rar_multivolume.part0004.rar"});
        } else {
            // Split entries once, by their first part; no volume is asked for while opening.
            EXPECT_EQ(p.listed, (std::vector<std::string>{"ppmd_lzss_conversion_test.txt", "LibarchiveAddingTest.html"}));
            EXPECT_TRUE(asked.empty());
        }
    }
}

TEST_F(RarVolumes, AMovedVolumeIsNamedByTheEvent)
{
    const fs::path dir = test::freshTempDir("rar-volumes");
    pack::TRar5WriterOptions options;
    options.VolumeSize = 4096;
    pack::TRar5Writer w;
    ASSERT_TRUE(w.open(dir / "game.rar", options)) << w.error();
    ASSERT_TRUE(w.addMemory("scene.bin", noise(12000), 1700000000));
    ASSERT_TRUE(w.addMemory("last.txt", "last", 1700000000));
    ASSERT_TRUE(w.finish()) << w.error();
    // 12000 bytes do not fit into two volumes of 4096, so written()[1] is a middle volume with
    // another one after it.
    ASSERT_GE(w.written().size(), 3u);
    const fs::path moved = dir / "elsewhere" / "second.rar";
    fs::create_directories(moved.parent_path());
    fs::rename(w.written()[1], moved);

    Probe p;
    auto rar = p.make(dll());
    rar->ReadMultiVolumeToEnd = true;
    std::vector<std::string> asked;
    rar->OnNextVolumeRequired = [&](TRAR&, const std::string& required, std::string& newName, bool&) {
        asked.push_back(fs::path(required).filename().string());
        newName = moved.string();
    };
    ASSERT_TRUE(rar->OpenFile(w.written()[0].string())) << p.errorText();
    EXPECT_EQ(p.listed, (std::vector<std::string>{"scene.bin", "last.txt"}));
    // Clears the probe but not asked, which goes on counting over both passes.
    p.reset();
    // Several names go in one string, separated by CR LF.
    EXPECT_TRUE(rar->Test("scene.bin\r\nlast.txt")) << p.errorText();
    EXPECT_EQ(p.data["scene.bin"], noise(12000));
    EXPECT_EQ(p.data["last.txt"], "last");
    // One request comes from the open and one from Test, so the answer given first is not
    // remembered. The third volume is not asked for: it is found in the original folder although
    // the second now lies elsewhere under another name.
    EXPECT_EQ(asked, (std::vector<std::string>{"game.part2.rar", "game.part2.rar"})) << "once per pass";
}

} // namespace
} // namespace vesk::services
