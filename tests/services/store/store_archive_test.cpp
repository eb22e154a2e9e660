// Prefetch, temporary files, encryption and damage, through the store.
#include "store_test_util.h"

#include "services/unrar/unrar_api.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace vesk::services {
namespace {

// The match is case-sensitive and tied to the end of the name, which is why b.PNG is passed over
// in the prefetch test below.
const QString kPrefetchPattern = QStringLiteral("\\.(png|jpg|wav|ini|pas)$");

// Binary mode keeps archive bytes unchanged. A file that cannot be opened reads as an empty
// string.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

class StoreArchive : public StoreTest {};

TEST_F(StoreArchive, PrefetchTakesSmallMatchingEntriesOnly)
{
    // Each entry left out fails a different rule: b.PNG differs in case, big.png is over 2 MB
    // (2200000 against 2097152 bytes), d.txt has another extension, e.pas is empty and skip.jpg
    // matches the exclusion. At 1048576 bytes, g.jpg is large but still within the limit.
    const Entries entries = {
        { "a.png", pattern("a", 1000) },        { "b.PNG", pattern("b", 1000) },
        { "big.png", pattern("big", 2200000) }, { "c.wav", pattern("c", 1000) },
        { "d.txt", pattern("d", 1000) },        { "e.pas", "" },
        { "f.ini", pattern("f", 1000) },        { "g.jpg", pattern("g", 1048576) },
        { "skip.jpg", pattern("s", 10) },
    };
    auto store = openStore(makeArchive("prefetch.rar", entries));
    store->MemoryStorming(kPrefetchPattern, 2, 300, QStringLiteral("^skip"));
    ASSERT_TRUE(store->WaitForPrefetch(60000));
    // The selection is compared as it stands, in archive order, while the cache list is sorted
    // first because its order is not part of what is tested.
    const QStringList expected { "a.png", "c.wav", "f.ini", "g.jpg" };
    EXPECT_EQ(store->PrefetchSelection(), expected);
    QStringList cached = store->CacheList();
    cached.sort();
    EXPECT_EQ(cached, expected);
    for (const auto& [name, data] : entries) {
        if (expected.contains(QString::fromStdString(name))) {
            EXPECT_EQ(*store->ExtractBytes(QString::fromStdString(name)), qbytes(data)) << name;
        }
    }
    // One prefetch per store.
    store->MemoryStorming(kPrefetchPattern, 2, 300, {});
    // The second call drops the exclusion, so a new scan would have added skip.jpg; an unchanged
    // list shows that the call was ignored.
    EXPECT_EQ(store->PrefetchSelection(), expected);
}

TEST_F(StoreArchive, PrefetchTotalIsCheckedBeforeEachEntry)
{
    Entries entries;
    for (char c = 'a'; c <= 'f'; ++c)
        entries.emplace_back(std::string(1, c) + ".png", pattern(std::string(1, c), 1000));
    auto store = openStore(makeArchive("total.rar", entries));
    // 0.002 MB is 2097 bytes: after a, b and c (3000 bytes) the total is over and the scan stops.
    store->MemoryStorming(kPrefetchPattern, 2, 0.002, {});
    ASSERT_TRUE(store->WaitForPrefetch(60000));
    // Before c the total is 2000, still under 2097, so c is taken and brings it to 3000; the check
    // before d then stops the scan. The total can therefore overshoot by the last entry taken.
    EXPECT_EQ(store->PrefetchSelection(), QStringList({ "a.png", "b.png", "c.png" }));
}

TEST_F(StoreArchive, PrefetchStopsAtTheCacheLimit)
{
    Entries entries;
    for (int i = 0; i < 8; ++i)
        entries.emplace_back("p" + std::to_string(i) + ".png", pattern(std::to_string(i), 2000));
    auto store = openStore(makeArchive("limit.rar", entries));
    // The limit is set before the prefetch starts so that it applies from the first entry.
    store->SetCacheLimit(3);
    store->MemoryStorming(kPrefetchPattern, 2, 300, {});
    ASSERT_TRUE(store->WaitForPrefetch(60000));
    // The selection lists all eight matches even though the cache cannot hold them. The cache
    // itself may end one entry above its limit of 3.
    EXPECT_EQ(store->PrefetchSelection().size(), 8);
    EXPECT_LE(store->CacheList().size(), 4);
}

TEST_F(StoreArchive, DestroyingTheStoreStopsARunningPrefetch)
{
    // Each entry is below the 2 MB limit and together they come to 36 MB, well under 300, so all
    // 24 qualify and the worker has plenty left to do when the store goes away.
    Entries entries;
    for (int i = 0; i < 24; ++i)
        entries.emplace_back("m" + std::to_string(i) + ".wav", pattern(std::to_string(i), 1500000));
    const auto archive = makeArchive("busy.rar", entries, "pw", true);
    // The delays aim at different moments: right after the start, shortly into the work and
    // further along. Nothing waits for the prefetch, and the test passes if destruction neither
    // crashes nor hangs.
    for (int delayMs : { 0, 5, 50 }) {
        auto store = openStore(archive, "pw");
        store->MemoryStorming(kPrefetchPattern, 2, 300, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        store.reset(); // joins the worker; sanitizers see any use after free
    }
}

TEST_F(StoreArchive, EncryptedArchivesNeedTheRightPassword)
{
    const Entries entries = { { "a.png", pattern("a", 70000) }, { "b.ini", pattern("b", 10) } };
    for (bool headers : { false, true }) {
        SCOPED_TRACE(headers ? "encrypted headers" : "encrypted data");
        const auto archive = makeArchive(headers ? "eh.rar" : "ed.rar", entries, "right", headers);
        auto good = openStore(archive, "right");
        EXPECT_EQ(good->InnerFiles(), QStringList({ "a.png", "b.ini" }));
        EXPECT_EQ(*good->ExtractBytes("a.png"), qbytes(entries[0].second));

        // Built by hand rather than with openStore, because the result of OpenFile is itself under
        // test here.
        TVeskStore bad(QString::fromStdString(archive.string()), QStringLiteral("wrong"));
        bad.SetDllName(unrarLibrary());
        // With only the data encrypted, the listing is readable without the right password and
        // opening succeeds. Encrypted headers already fail at the listing.
        EXPECT_EQ(bad.OpenFile(), !headers);
        EXPECT_FALSE(bad.ExtractBytes("a.png"));
        // The reason is the same whether the password failed at the listing or at the entry's
        // data.
        EXPECT_EQ(bad.LastError(), QString(headers ? "eh.rar" : "ed.rar") + ": wrong password");
        const QStringList all { "a.png", "b.ini" };
        // Both forms of bulk extraction are tried, a list of names and null for the whole archive;
        // neither may leave anything in the cache.
        bad.ExtractCache(&all);
        bad.ExtractCache(nullptr);
        EXPECT_TRUE(bad.CacheList().isEmpty());
    }
}

// A flipped byte in one entry's data, a flipped header byte and a cut archive: the
// damaged entries are never delivered or cached, the sound ones before them are.
TEST_F(StoreArchive, DamagedEntriesAreNeverCached)
{
    const Entries entries = { { "first.png", pattern("first", 4000) }, { "last.png", pattern("last", 4000) } };
    const std::string good = readFile(makeArchive("good.rar", entries));
    // The search works because the entry's bytes appear unchanged in the archive; the assertion
    // below stops the test if they do not.
    const std::size_t lastAt = good.find(entries[1].second);
    ASSERT_NE(lastAt, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[lastAt + 100] ^= 0x01;
    std::string header = good;
    // The header of last.png ends where its data begins, so 8 bytes before the data lies inside
    // that header. All three kinds of damage start after first.png, which stays whole.
    header[lastAt - 8] ^= 0x01;
    const std::vector<Case> cases = {
        { "flipped-data", flipped },
        { "flipped-header", header },
        { "truncated", good.substr(0, lastAt + 1000) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".rar");
        writeFile(path, c.bytes);
        // The single and bulk paths each get a fresh store, so nothing cached by one can satisfy
        // the other.
        for (bool bulk : { false, true }) {
            TVeskStore store(QString::fromStdString(path.string()), {});
            store.SetDllName(unrarLibrary());
            // The result is not checked because it depends on the damage: a broken header can show
            // in the listing, a flipped data byte not until the entry is read.
            store.OpenFile();
            if (bulk) {
                store.ExtractCache(nullptr);
            } else {
                QBuffer out;
                out.open(QIODevice::WriteOnly);
                EXPECT_FALSE(store.Extract("last.png", out));
                // A failed extraction must hand over nothing, not even the part read before the
                // damage was found.
                EXPECT_TRUE(out.data().isEmpty());
                // The reason names the archive and the member (or where the listing broke off).
                EXPECT_TRUE(store.LastError().startsWith(QString(c.name) + ".rar: damaged"))
                    << store.LastError().toStdString();
                // Read after the failure on last.png, which shows that one damaged entry does not
                // block a sound one. ExtractBytes also puts the entry into the cache, as checked
                // below.
                store.ExtractBytes("first.png");
            }
            EXPECT_FALSE(store.IsCached("last.png"));
            EXPECT_TRUE(store.IsCached("first.png"));
        }
    }
}

// An archive that cannot be used says why, with its own name.
TEST_F(StoreArchive, UnusableArchivesSayWhy)
{
    writeFile(dir / "junk.rar", std::string(200, 'x'));
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        { "junk.rar", "junk.rar: not a RAR archive" },
        { "gone.rar", "gone.rar: not found" },
    };
    for (const auto& c : cases) {
        TVeskStore store(QString::fromStdString((dir / c.file).string()), {});
        store.SetDllName(unrarLibrary());
        // Creating the store reports nothing, even for a file that does not exist; the reason
        // appears once OpenFile is called.
        EXPECT_TRUE(store.LastError().isEmpty());
        try {
            EXPECT_FALSE(store.OpenFile());
        } catch (const EAssertionFailed&) {
            // a missing archive raises, as it always has
        }
        // Checked after the try block because the reason must be set whether OpenFile returned
        // false or threw.
        EXPECT_EQ(store.LastError(), QString(c.error));
    }
    // These texts lack the archive's name, which LastError puts in front. The flag turns "at
    // member" into "after member" for the same code, and an empty member leaves the member out of
    // the text.
    const struct {
        int code;
        const char* member;
        bool after;
        const char* reason;
    } reasons[] = {
        { ERAR_BAD_DATA, "a.ogg", false, "damaged at member a.ogg" },
        { ERAR_BAD_DATA, "a.ogg", true, "damaged after member a.ogg" },
        { ERAR_UNKNOWN_FORMAT, "a.ogg", false, "unsupported format or version of member a.ogg" },
        { ERAR_EOPEN, "", false, "cannot be opened" },
    };
    for (const auto& r : reasons)
        EXPECT_EQ(TVeskStore::ReasonOf(r.code, r.member, r.after), QString(r.reason));
}

TEST_F(StoreArchive, TemporaryFilesLiveInAPrivateFolderUntilClose)
{
    const auto archive = makeArchive("video.rar", { { "op.mp4", pattern("op", 50000) }, { "ed.mp4", pattern("ed", 60000) } });
    // Declared outside the block so that the paths can still be checked once the store is gone.
    QString folder, second;
    {
        auto store = openStore(archive);
        QString first;
        // Only the last part of the requested path is used: the file lands in the store's own
        // folder as abc123.mp4, not in /tmp.
        const std::uint32_t id1 = store->TemporaryExtract("op.mp4", "/tmp/abc123.mp4", &first);
        const std::uint32_t id2 = store->TemporaryExtract("ed.mp4", "def456.mp4", &second);
        ASSERT_NE(id1, 0u);
        ASSERT_NE(id2, 0u);
        EXPECT_NE(id1, id2);
        folder = store->TemporaryFolder();
        EXPECT_EQ(QFileInfo(first).absolutePath(), folder);
        EXPECT_EQ(QFileInfo(first).fileName(), "abc123.mp4");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask drops the file type bits, leaving the permissions: full access for the owner,
        // none for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(readFile(first.toStdString()), pattern("op", 50000));
        // The same name again is not overwritten; bad names and missing entries give 0.
        EXPECT_EQ(store->TemporaryExtract("ed.mp4", "abc123.mp4"), 0u);
        // A path ending in a slash has no file name to use.
        EXPECT_EQ(store->TemporaryExtract("op.mp4", "/tmp/"), 0u);
        EXPECT_EQ(store->TemporaryExtract("missing.mp4", "x.mp4"), 0u);
        // A failed extraction must not leave an empty file behind.
        EXPECT_FALSE(QFileInfo::exists(folder + "/x.mp4"));

        EXPECT_TRUE(store->TemporaryCleanup(id1));
        EXPECT_FALSE(QFileInfo::exists(first));
        // An id works once; after its file is removed it is as unknown as 12345, which was never
        // given out.
        EXPECT_FALSE(store->TemporaryCleanup(id1));
        EXPECT_FALSE(store->TemporaryCleanup(12345));
        // Cleaning up one file leaves the other alone; it goes with the folder when the store is
        // destroyed at the end of this block.
        EXPECT_TRUE(QFileInfo::exists(second));
    }
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_FALSE(QFileInfo::exists(folder));
}


// The listing indexes every entry: a read opens the archive and reads the one
// header of its entry, whatever the archive's size and the entry's place in it.
TEST_F(StoreArchive, AnEntryIsReadWithoutWalkingTheHeadersBeforeIt)
{
    Entries entries;
    // Sizes run from 40 to 89 bytes, so neighbouring entries differ in length as well as content
    // and a read at the wrong place shows up.
    for (int i = 0; i < 3000; ++i)
        entries.push_back({ "voice/v" + std::to_string(i) + ".ogg", pattern(std::to_string(i), 40 + i % 50) });
    for (const bool encryptHeaders : { false, true }) {
        SCOPED_TRACE(encryptHeaders ? "headers encrypted" : "plain");
        // Both archives have a password, so the entry data is encrypted in the plain case too;
        // what changes is whether the headers are.
        auto store = openStore(makeArchive(encryptHeaders ? "many-enc.rar" : "many.rar", entries, "pw", encryptHeaders),
                               "pw");
        ASSERT_EQ(store->InnerFiles().size(), 3000);
        // Last, first, middle and near the end: the jumps go both ways, so reading onward from the
        // previous entry would not help. No index repeats, since the cache could answer a second
        // request.
        for (const int i : { 2999, 0, 1500, 2998 }) {
            const auto& [name, data] = entries[std::size_t(i)];
            const std::uint64_t before = store->EntryHeaderReads();
            const TStoreBuffer got = store->ExtractBytes(QString::fromStdString(name));
            ASSERT_TRUE(got) << name;
            EXPECT_EQ(*got, qbytes(data)) << name;
            // The difference counts this read alone, leaving out headers read by the listing.
            // Walking to entry 2999 would cost 3000 headers instead of 1.
            EXPECT_EQ(store->EntryHeaderReads() - before, 1u) << name;
        }
        // A name the archive lacks is not looked for at all.
        const std::uint64_t before = store->EntryHeaderReads();
        EXPECT_FALSE(store->ExtractBytes(QStringLiteral("voice/none.ogg")));
        // The index made by the listing already answers that the name is absent, so no header is
        // read.
        EXPECT_EQ(store->EntryHeaderReads() - before, 0u);
    }
}

} // namespace
} // namespace vesk::services
