// The direct way to a member: header positions noted in one pass, each member
// then read alone from its position, in any order, across volumes; and what a
// solid archive or a wrong position gives.
#include "rar5_writer.h"
#include "unrar_test_util.h"

#include <gtest/gtest.h>

#include <random>

using namespace vesk::test;
using vesk::pack::TRar5Writer;
using vesk::pack::TRar5WriterOptions;

namespace {

using TSeekFunc = VeskRARSeekHeaderFunc;
using TPositionFunc = VeskRARGetHeaderPositionFunc;

// Looked up by name in the loaded library, so the result is null when it does not export the
// function. The first seek test asserts both lookups before anything is called through them.
TSeekFunc seekFunc()
{
    return reinterpret_cast<TSeekFunc>(::dlsym(TUnrarApi::get().Lib, "VeskRARSeekHeader"));
}

TPositionFunc positionFunc()
{
    return reinterpret_cast<TPositionFunc>(::dlsym(TUnrarApi::get().Lib, "VeskRARGetHeaderPosition"));
}

// Where a member's header lies: the volume, counted from 0, and the offset in it. The pair is
// handed back unchanged to the seek function.
struct TPlace {
    std::string Name;
    unsigned Volume = 0;
    unsigned long long Offset = 0;
};

// An open handle with the test callback (password, data).
struct THandle {
    TReadOptions Options;
    TReadResult Result;
    // Points at the two members above, which is why they are declared first. A copied or moved
    // THandle would still point into the old object and close H twice, so it has to stay where it
    // was built.
    TCallbackState State{&Options, &Result, nullptr};
    HANDLE H = nullptr;
    // Kept as a member because the open call gets a pointer into it.
    std::string Path;

    THandle(const std::filesystem::path& path, unsigned mode, const std::string& password)
    {
        Options.Password = password;
        Path = path.string();
        RAROpenArchiveDataEx od;
        std::memset(&od, 0, sizeof od);
        od.ArcName = Path.data();
        od.OpenMode = mode;
        // Set before the open because an archive with encrypted headers needs the password already
        // there.
        od.Callback = testCallback;
        od.UserData = reinterpret_cast<LPARAM>(&State);
        H = TUnrarApi::get().OpenArchiveEx(&od);
        // A failed open leaves H null and the reason here; the constructor itself reports nothing,
        // so each user checks H.
        Result.OpenResult = static_cast<int>(od.OpenResult);
    }
    ~THandle()
    {
        if (H)
            TUnrarApi::get().CloseArchive(H);
    }
};

// Every member's header position, from a listing.
std::vector<TPlace> listPlaces(const std::filesystem::path& path, const std::string& password)
{
    auto& api = TUnrarApi::get();
    // List mode is enough, as only headers are read and the data is skipped.
    THandle a(path, RAR_OM_LIST, password);
    EXPECT_NE(a.H, nullptr) << path;
    std::vector<TPlace> places;
    if (!a.H)
        return places;
    auto hd = std::make_unique<RARHeaderDataEx>();
    std::memset(hd.get(), 0, sizeof *hd);
    while (api.ReadHeaderEx(a.H, hd.get()) == ERAR_SUCCESS) {
        TPlace p;
        p.Name = hd->FileName;
        // Must come between ReadHeaderEx and ProcessFile, the only time the position is known; the
        // check at the end of the loop shows that it is gone afterwards.
        EXPECT_EQ(positionFunc()(a.H, &p.Volume, &p.Offset), ERAR_SUCCESS);
        // Directories are left out because they have no data to compare. They still have to be
        // processed below to move on.
        if (!(hd->Flags & RHDF_DIRECTORY))
            places.push_back(p);
        EXPECT_EQ(api.ProcessFile(a.H, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
        // Only the header just read has a position.
        unsigned v = 0;
        unsigned long long o = 0;
        EXPECT_EQ(positionFunc()(a.H, &v, &o), ERAR_UNKNOWN);
    }
    return places;
}

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Make gets a fresh directory and returns the archive to open. The fixture cases ignore the
// directory and return an existing file.
struct TCase {
    const char* Label;
    std::string Password;
    std::function<std::filesystem::path(const std::filesystem::path&)> Make;
};

// Writes 40 members and returns the path to open. A volumeSize of 0 gives a single file.
std::filesystem::path written(const std::filesystem::path& dir, const std::string& password, bool encryptHeaders,
                              uint64_t volumeSize)
{
    TRar5WriterOptions o;
    o.Password = password;
    o.EncryptHeaders = encryptHeaders;
    o.KdfCount = 4;
    o.VolumeSize = volumeSize;
    TRar5Writer w;
    const auto path = dir / "seek.rar";
    EXPECT_TRUE(w.open(path, o)) << w.error();
    // Sizes run from 5 to 3788 bytes (39 * 97 + 5). With volumes of 1500 bytes, members from m16
    // (1557 bytes) on cannot fit in one and must be split. Each has its own seed, so reading the
    // wrong member shows in the data.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(w.addMemory("m" + std::to_string(i) + ".bin", randomBytes(size_t(i * 97 + 5), unsigned(i))))
            << w.error();
    EXPECT_TRUE(w.finish()) << w.error();
    // With volumes the writer picks the file names, so the first one is taken from its list.
    return volumeSize ? w.written().front() : path;
}

TEST(UnrarSeek, EveryMemberIsReadAloneFromItsHeaderPosition)
{
    ASSERT_TRUE(seekFunc() && positionFunc());
    const std::vector<TCase> cases = {
        {"plain", "", [](const auto& d) { return written(d, "", false, 0); }},
        {"headers encrypted", "pw", [](const auto& d) { return written(d, "pw", true, 0); }},
        {"volumes, headers encrypted", "pw", [](const auto& d) { return written(d, "pw", true, 1500); }},
        {"RAR 4, headers encrypted", "12345678",
         [](const auto&) { return fixturesDir() / "rar" / "rar4-enc-headers-pw-12345678.rar"; }},
        {"RAR 4, stored", "", [](const auto&) { return fixturesDir() / "rar" / "rar4-stored-subdirs-unicode.rar"; }},
    };
    auto& api = TUnrarApi::get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // The index of the case, found from its address in the vector; this needs c to be a
        // reference and not a copy.
        const auto dir = freshTempDir(std::string("unrar-seek-") + std::to_string(&c - cases.data()));
        const auto path = c.Make(dir);
        TReadOptions options;
        options.Password = c.Password;
        // An ordinary read from start to end supplies the content that the single reads are
        // compared with.
        const TReadResult walk = readArchive(path, options);
        ASSERT_EQ(walk.EndResult, ERAR_END_ARCHIVE);
        const std::vector<TPlace> places = listPlaces(path, c.Password);
        ASSERT_GE(places.size(), 2u);
        // Makes sure that the members really spread over several volumes, so the seeks have to
        // change files.
        if (std::string(c.Label).find("volumes") != std::string::npos) {
            EXPECT_GT(places.back().Volume, 0u);
        }

        // Last to first on one handle: each seek goes back as well as forward.
        THandle h(path, RAR_OM_EXTRACT, c.Password);
        ASSERT_NE(h.H, nullptr);
        auto hd = std::make_unique<RARHeaderDataEx>();
        for (auto it = places.rbegin(); it != places.rend(); ++it) {
            std::memset(hd.get(), 0, sizeof *hd);
            ASSERT_EQ(seekFunc()(h.H, it->Volume, it->Offset), ERAR_SUCCESS) << it->Name;
            // The seek only moves; the header must be read before the member can be processed.
            ASSERT_EQ(api.ReadHeaderEx(h.H, hd.get()), ERAR_SUCCESS) << it->Name;
            EXPECT_EQ(std::string(hd->FileName), it->Name);
            TMember m;
            // The callback puts the data into this member. The pointer is cleared after the call
            // because m ends with each round of the loop.
            h.State.Current = &m;
            EXPECT_EQ(api.ProcessFile(h.H, RAR_TEST, nullptr, nullptr), ERAR_SUCCESS) << it->Name;
            h.State.Current = nullptr;
            // Matched by name, since walk also lists directories and so has other indexes than
            // places. This needs names to be unique in each archive.
            const auto same = std::find_if(walk.Members.begin(), walk.Members.end(),
                                           [&](const TMember& w) { return w.Name == it->Name; });
            ASSERT_NE(same, walk.Members.end());
            EXPECT_EQ(m.Data, same->Data) << it->Name;
        }
    }
}

TEST(UnrarSeek, SolidArchivesAndWrongPositionsAreRefused)
{
    auto& api = TUnrarApi::get();
    {
        // A solid member needs those before it: the caller must walk.
        const auto path = fixturesDir() / "rar" / "rar5-solid.rar";
        const std::vector<TPlace> places = listPlaces(path, "");
        ASSERT_FALSE(places.empty());
        THandle h(path, RAR_OM_EXTRACT, "");
        ASSERT_NE(h.H, nullptr);
        // The position itself is a real one from the listing, so the refusal comes from the
        // archive being solid.
        EXPECT_EQ(seekFunc()(h.H, places.back().Volume, places.back().Offset), ERAR_BAD_ARCHIVE);
    }
    const auto dir = freshTempDir("unrar-seek-wrong");
    const auto path = written(dir, "", false, 0);
    const std::vector<TPlace> places = listPlaces(path, "");
    ASSERT_GE(places.size(), 2u);
    const auto size = std::filesystem::file_size(path);
    struct TWrong {
        const char* Label;
        unsigned Volume;
        unsigned long long Offset;
        int SeekResult; // then, when the seek is taken, the header read must fail
    };
    const TWrong wrong[] = {
        {"past the end", 0, size + 10, ERAR_BAD_DATA},
        {"before the first header", 0, 3, ERAR_BAD_DATA},
        {"inside member data", 0, places[1].Offset - 4, ERAR_SUCCESS},
        {"a volume that does not exist", 1, places[0].Offset, ERAR_EOPEN},
        {"an absurd volume", 4000000000u, 0, ERAR_EOPEN},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.Label);
        // A new handle for each case, so one wrong seek cannot affect the next.
        THandle h(path, RAR_OM_EXTRACT, "");
        ASSERT_NE(h.H, nullptr);
        EXPECT_EQ(seekFunc()(h.H, w.Volume, w.Offset), w.SeekResult);
        auto hd = std::make_unique<RARHeaderDataEx>();
        std::memset(hd.get(), 0, sizeof *hd);
        if (w.SeekResult == ERAR_SUCCESS) {
            EXPECT_NE(api.ReadHeaderEx(h.H, hd.get()), ERAR_SUCCESS);
        }
        // A refused seek leaves no member pending.
        EXPECT_NE(api.ProcessFile(h.H, RAR_TEST, nullptr, nullptr), ERAR_SUCCESS);
    }
}

} // namespace
