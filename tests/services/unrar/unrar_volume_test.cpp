// Volume sets: members split over volumes joined through the change-volume
// callback (announced, asked for when missing, cancelled), in our writer's RAR 5.0
// sets and in the real RAR 4 and RAR 5.0 sets of the extra fixtures.
#include "rar5_writer.h"
#include "unrar_test_util.h"

#include <gtest/gtest.h>

#include <random>

using namespace vesk::test;
using vesk::pack::TRar5Writer;
using vesk::pack::TRar5WriterOptions;
namespace fs = std::filesystem;

namespace {

// Carries the caller's answers into the walk and its record out. Names, Flags, Results and
// PackSizes grow together, so one index means the same header in all four.
struct TVolumeRead {
    int OpenResult = -1;
    int EndResult = -1;
    std::vector<std::string> Names;
    std::vector<unsigned> Flags;
    std::vector<int> Results;
    std::vector<unsigned long long> PackSizes;
    std::map<std::string, std::string> Data;
    std::vector<std::pair<std::string, LPARAM>> VolumeMessages; // name as given, mode
    std::string Password;
    std::string AnswerFor;    // a missing volume of this name...
    std::string AnswerWith;   // ...is answered with this one
    bool CancelAsk = false;
    std::string Current;
};

// Serves readVolumes, with user pointing at its TVolumeRead. Returning -1 cancels or declines, 0
// goes on.
int volumeCallback(unsigned msg, LPARAM user, LPARAM p1, LPARAM p2)
{
    auto* r = reinterpret_cast<TVolumeRead*>(user);
    if (msg == UCM_CHANGEVOLUME) {
        char* buf = reinterpret_cast<char*>(p1);
        // Recorded before any answer overwrites the buffer, and without the folder, so tests can
        // compare plain file names.
        r->VolumeMessages.push_back({fs::path(buf).filename().string(), p2});
        if (p2 == RAR_VOL_ASK) {
            if (r->CancelAsk)
                return -1;
            // The buffer is also the reply: the path written here is the one to try instead. With
            // neither an answer nor a cancel, the name goes back unchanged.
            if (!r->AnswerFor.empty() && fs::path(buf).filename() == r->AnswerFor)
                std::strncpy(buf, r->AnswerWith.c_str(), 1023);
        }
        return 0;
    }
    if (msg == UCM_PROCESSDATA) {
        r->Data[r->Current].append(reinterpret_cast<const char*>(p1), static_cast<size_t>(p2));
        return 0;
    }
    if (msg == UCM_NEEDPASSWORD && !r->Password.empty()) {
        std::strncpy(reinterpret_cast<char*>(p1), r->Password.c_str(), static_cast<size_t>(p2) - 1);
        return 0;
    }
    return msg == UCM_NEEDPASSWORD ? -1 : 0;
}

// The caller sets password and answers in r beforehand. Results are appended, so each walk needs a
// fresh r.
void readVolumes(const fs::path& first, unsigned mode, int operation, TVolumeRead& r)
{
    auto& api = TUnrarApi::get();
    RAROpenArchiveDataEx od;
    std::memset(&od, 0, sizeof od);
    std::string p = first.string();
    od.ArcName = p.data();
    od.OpenMode = mode;
    od.Callback = volumeCallback;
    od.UserData = reinterpret_cast<LPARAM>(&r);
    HANDLE h = api.OpenArchiveEx(&od);
    r.OpenResult = static_cast<int>(od.OpenResult);
    if (!h)
        return;
    auto hd = std::make_unique<RARHeaderDataEx>();
    std::memset(hd.get(), 0, sizeof *hd);
    int rc;
    while ((rc = api.ReadHeaderEx(h, hd.get())) == ERAR_SUCCESS) {
        // Must be set before ProcessFile, because the callback files the data under this name. A
        // member split over volumes therefore collects in one string.
        r.Current = hd->FileName;
        r.Names.push_back(hd->FileName);
        r.Flags.push_back(hd->Flags);
        r.PackSizes.push_back((static_cast<unsigned long long>(hd->PackSizeHigh) << 32) | hd->PackSize);
        r.Results.push_back(api.ProcessFile(h, operation, nullptr, nullptr));
    }
    r.EndResult = rc;
    api.CloseArchive(h);
}

// The same length and seed give the same bytes each time, so tests build the expected content
// again instead of keeping it.
std::string randomText(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

struct TSet {
    fs::path Dir;
    std::vector<fs::path> Volumes;
};

TSet writeSet(const std::string& name, const std::string& password, bool encryptHeaders)
{
    TSet set;
    set.Dir = freshTempDir("unrar-volumes-" + name);
    TRar5WriterOptions options;
    options.Password = password;
    options.EncryptHeaders = encryptHeaders;
    options.KdfCount = 4;
    // Small enough that big.bin must be split: 20000 bytes over 4096 need at least five volumes,
    // even before headers are counted.
    options.VolumeSize = 4096;
    TRar5Writer w;
    // EXPECT and not ASSERT, since ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(w.open(set.Dir / "set.rar", options)) << w.error();
    EXPECT_TRUE(w.addMemory("big.bin", randomText(20000, 1), 1700000000)) << w.error();
    EXPECT_TRUE(w.addMemory("small.txt", "small", 1700000000)) << w.error();
    EXPECT_TRUE(w.finish()) << w.error();
    set.Volumes = w.written();
    return set;
}

} // namespace

TEST(UnrarVolumes, SplitMembersAreJoinedAcrossOurVolumes)
{
    // With encrypted headers the password is needed to read even the names; in the "encrypted"
    // case the headers stay readable.
    const struct {
        const char* name;
        const char* password;
        bool encryptHeaders;
    } kinds[] = {{"plain", "", false}, {"encrypted", "pw", false}, {"headers", "pw", true}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const TSet set = writeSet(k.name, k.password, k.encryptHeaders);
        ASSERT_GE(set.Volumes.size(), 5u);
        EXPECT_EQ(set.Volumes[1].filename(), "set.part2.rar");

        TVolumeRead r;
        r.Password = k.password;
        readVolumes(set.Volumes[0], RAR_OM_EXTRACT, RAR_TEST, r);
        ASSERT_EQ(r.OpenResult, ERAR_SUCCESS);
        EXPECT_EQ(r.EndResult, ERAR_END_ARCHIVE);
        EXPECT_EQ(r.Names, (std::vector<std::string>{"big.bin", "small.txt"}));
        EXPECT_EQ(r.Results, (std::vector<int>{ERAR_SUCCESS, ERAR_SUCCESS}));
        EXPECT_EQ(r.Data["big.bin"], randomText(20000, 1));
        EXPECT_EQ(r.Data["small.txt"], "small");
        // Every later volume announced once, none asked for.
        ASSERT_EQ(r.VolumeMessages.size(), set.Volumes.size() - 1);
        for (const auto& [name, mode] : r.VolumeMessages)
            EXPECT_EQ(mode, RAR_VOL_NOTIFY) << name;

        // Listing with the split parts: every part once, the sizes adding up.
        TVolumeRead parts;
        parts.Password = k.password;
        // This mode returns a header for each part of a split member, where the extracting walk
        // above returned big.bin once.
        readVolumes(set.Volumes[0], RAR_OM_LIST_INCSPLIT, RAR_SKIP, parts);
        std::vector<size_t> bigParts;
        for (size_t i = 0; i < parts.Names.size(); ++i)
            if (parts.Names[i] == "big.bin")
                bigParts.push_back(i);
        ASSERT_GE(bigParts.size(), 4u);
        unsigned long long packed = 0;
        for (size_t j = 0; j < bigParts.size(); ++j) {
            const unsigned f = parts.Flags[bigParts[j]];
            // The first part continues only forwards, the last only backwards, and those between
            // carry both flags.
            EXPECT_EQ((f & RHDF_SPLITBEFORE) != 0, j > 0);
            EXPECT_EQ((f & RHDF_SPLITAFTER) != 0, j + 1 < bigParts.size());
            packed += parts.PackSizes[bigParts[j]];
        }
        // 20000 is 1250 blocks of 16 bytes, so encryption adds no padding and all three kinds give
        // the same sum.
        EXPECT_EQ(packed, 20000u); // a whole number of cipher blocks already
    }
}

TEST(UnrarVolumes, AMissingVolumeIsAskedForAndACancelReadsNothing)
{
    const TSet set = writeSet("missing", "", false);
    ASSERT_GE(set.Volumes.size(), 3u);
    const fs::path moved = set.Dir / "moved-elsewhere.rar";
    // The third volume holds a middle piece of big.bin, so the walk opens normally and meets the
    // gap while that member is being read.
    fs::rename(set.Volumes[2], moved);

    TVolumeRead answered;
    answered.AnswerFor = set.Volumes[2].filename().string();
    answered.AnswerWith = moved.string();
    readVolumes(set.Volumes[0], RAR_OM_EXTRACT, RAR_TEST, answered);
    EXPECT_EQ(answered.Results, (std::vector<int>{ERAR_SUCCESS, ERAR_SUCCESS}));
    EXPECT_EQ(answered.Data["big.bin"], randomText(20000, 1));
    // The mode is part of the compared pair, so a plain announcement of the same name would not be
    // counted.
    const std::pair<std::string, LPARAM> ask{set.Volumes[2].filename().string(), RAR_VOL_ASK};
    EXPECT_EQ(std::count(answered.VolumeMessages.begin(), answered.VolumeMessages.end(), ask), 1);

    TVolumeRead cancelled;
    cancelled.CancelAsk = true;
    // The first two volumes are still in place, yet none of their data may reach the callback: the
    // member fails as a whole.
    readVolumes(set.Volumes[0], RAR_OM_EXTRACT, RAR_TEST, cancelled);
    ASSERT_FALSE(cancelled.Results.empty());
    EXPECT_EQ(cancelled.Results[0], ERAR_EOPEN);
    EXPECT_TRUE(cancelled.Data["big.bin"].empty()) << "no part of a member whose rest is missing";
}

TEST(UnrarVolumes, RealVolumeSetsAreWalkedAcrossTheirParts)
{
    const fs::path extra = fixturesDir() / "rar-extra";
    // Both real sets end in a member whose next part is not in the fixtures.
    const struct {
        const char* first;
        std::vector<std::string> names;
        // Volumes found after the first one. In the RAR 4 set parts 2 and 3 are announced and part
        // 4 is asked for, giving 2 + 1 messages.
        size_t announced;
        const char* missing;
    } sets[] = {
        {"test_read_format_rar_multivolume.part0001.rar",
         {"ppmd_lzss_conversion_test.txt", "LibarchiveAddingTest.html"}, 2,
         "test_read_format_rar_multivolume.part0004.rar"},
        {"test_read_format_rar5_multiarchive.part01.rar",
         {"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test",
          "home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test"},
         6, "test_read_format_rar5_multiarchive.part08.rar"},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE(s.first);
        TVolumeRead r;
        // No answer is set, so the callback returns the missing name unchanged and the walk ends
        // with ERAR_EOPEN, not the normal end of archive.
        readVolumes(extra / s.first, RAR_OM_LIST, RAR_SKIP, r);
        ASSERT_EQ(r.OpenResult, ERAR_SUCCESS);
        EXPECT_EQ(r.Names, s.names) << "split members are listed once";
        EXPECT_EQ(r.EndResult, ERAR_EOPEN);
        ASSERT_EQ(r.VolumeMessages.size(), s.announced + 1);
        EXPECT_EQ(r.VolumeMessages.back(), (std::pair<std::string, LPARAM>{s.missing, RAR_VOL_ASK}));
    }
    // The first RAR 5.0 member spans three parts and decodes whole.
    if (!rarDecoderReady(5))
        GTEST_SKIP() << "waiting for the RAR 5.0 decoder";
    // Listing needs no decoder, so the checks above have run even when the rest is skipped.
    TVolumeRead r;
    readVolumes(extra / sets[1].first, RAR_OM_EXTRACT, RAR_TEST, r);
    ASSERT_EQ(r.Results.size(), 2u);
    EXPECT_EQ(r.Results[0], ERAR_SUCCESS);
    EXPECT_EQ(r.Data[sets[1].names[0]].size(), 144608u);
    // The second member runs on into the missing part 08, so it fails while the first stays whole.
    EXPECT_EQ(r.Results[1], ERAR_EOPEN);
}
