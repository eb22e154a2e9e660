// The store's memory cache: hits, misses, first-in first-out eviction and shared buffers.
#include "store_test_util.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <atomic>
#include <thread>

namespace vesk::services {
namespace {

// Covers how entries get into the store's memory cache, how they leave it, and what a caller
// receives when a read hits, misses or fails. Tests pack known bytes with makeArchive, open a
// store on the archive with openStore, and compare the delivered bytes with the packed ones, often
// regenerating them through pattern from the entry's seed. Each store has a cache of its own, so a
// test that needs an empty cache opens a second store on the same archive. ExtractCache fills the
// cache in bulk, while Extract and ExtractBytes fill it entry by entry unless told not to.
class StoreCache : public StoreTest {};

TEST_F(StoreCache, HitsKeepTheOrderAndTheOldestGoesFirst)
{
    Entries entries;
    for (const char* n : { "a.png", "b.png", "c.png", "d.png" })
        entries.emplace_back(n, pattern(n, 5000));
    const auto archive = makeArchive("cache.rar", entries);
    auto store = openStore(archive);
    // The limit counts entries, not bytes: three 5000-byte images fit, and the fourth distinct
    // name pushes one out.
    store->SetCacheLimit(3);
    // The second a.png is a hit and must not move the entry to the back. With least-recently-used
    // order the list would become b, c, a and the next eviction would take b.png instead.
    for (const char* n : { "a.png", "b.png", "c.png", "a.png" }) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(store->Extract(n, out)) << n;
        EXPECT_EQ(out.data(), qbytes(pattern(n, 5000)));
    }
    EXPECT_EQ(store->CacheList(), QStringList({ "a.png", "b.png", "c.png" }));
    // One more hit on a.png, which again leaves the order alone, so a.png is still the oldest
    // entry when d.png needs room.
    const TStoreBuffer held = store->ExtractBytes("a.png");
    ASSERT_TRUE(store->ExtractBytes("d.png"));
    EXPECT_EQ(store->CacheList(), QStringList({ "b.png", "c.png", "d.png" }));
    // A reader's buffer outlives the eviction of its entry.
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, qbytes(pattern("a.png", 5000)));

    // With the archive gone, cached entries still come out and the others do not.
    std::filesystem::remove(archive);
    QBuffer hit, miss;
    hit.open(QIODevice::WriteOnly);
    miss.open(QIODevice::WriteOnly);
    EXPECT_TRUE(store->Extract("c.png", hit));
    EXPECT_EQ(hit.data(), qbytes(pattern("c.png", 5000)));
    // held still owns the bytes of a.png, but the entry has left the cache, so this call must go
    // to the removed file and fail. The buffer must stay empty then.
    EXPECT_FALSE(store->Extract("a.png", miss));
    EXPECT_TRUE(miss.data().isEmpty());
}

// A read on the main thread completes in place: nothing queued for the main
// thread (records, timers, input) runs inside it. It is counted as a read from
// the archive; the same entry again comes from memory and is not.
TEST_F(StoreCache, MainThreadReadsRunNoNestedEventLoop)
{
    // 24 << 20 is 25,165,824 bytes, so the read lasts long enough for a nested event loop to have
    // had a chance to run the queued call.
    const std::string big = pattern("big.ogg", 24 << 20);
    auto store = openStore(makeArchive("big.rar", { { "big.ogg", big } }));
    ASSERT_TRUE(QCoreApplication::instance());
    bool ran = false;
    // With a queued connection the lambda runs only when the main thread processes events, so ran
    // turning true early would mean the read had pumped them.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    const TStoreBuffer data = store->ExtractBytes("big.ogg");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), qsizetype(big.size()));
    EXPECT_FALSE(ran) << "the queued call ran inside the read";
    EXPECT_EQ(store->MainThreadArchiveReads(), 1u);
    ASSERT_TRUE(store->ExtractBytes("big.ogg"));
    EXPECT_EQ(store->MainThreadArchiveReads(), 1u);
    // Shows that the call really was waiting in the queue; without this, ran staying false during
    // the read would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST_F(StoreCache, WithoutGoCacheNothingIsKeptAndMissingEntriesAreNotCached)
{
    const auto archive = makeArchive("nocache.rar", { { "x.wav", pattern("x", 100) }, { "empty.ini", "" } });
    auto store = openStore(archive);
    EXPECT_EQ(*store->ExtractBytes("x.wav", false), qbytes(pattern("x", 100)));
    EXPECT_TRUE(store->CacheList().isEmpty());
    // A missing entry gives a null buffer, whereas empty.ini below gives a valid buffer of size 0.
    // Callers have to test the pointer, not the size, to tell the two apart.
    EXPECT_FALSE(store->ExtractBytes("absent.wav"));
    EXPECT_FALSE(store->IsCached("absent.wav"));
    // An empty entry is a real entry: delivered (no bytes) and cached.
    const TStoreBuffer empty = store->ExtractBytes("empty.ini");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(store->IsCached("empty.ini"));
    EXPECT_TRUE(store->RemoveFromCache("empty.ini"));
    // The result says whether an entry was actually dropped, so a second removal of the same name
    // gives false.
    EXPECT_FALSE(store->RemoveFromCache("empty.ini"));
}

TEST_F(StoreCache, TextEntriesLoseOnlyTheirByteOrderMark)
{
    auto utf16 = [](const QString& s, bool bom) {
        QByteArray b;
        if (bom)
            b.append("\xFF\xFE", 2);
        // The low byte goes first: テ (U+30C6) becomes C6 30 and "[" becomes 5B 00. The zero bytes
        // survive because the string is built by length, not up to a terminator.
        for (QChar c : s) {
            b.append(char(c.unicode() & 0xFF));
            b.append(char(c.unicode() >> 8));
        }
        return b.toStdString();
    };
    const QString text = QStringLiteral("[Window]\r\nName=テキスト\r\n");
    const auto archive = makeArchive("text.rar", { { "TXTWIN.ini", utf16(text, true) }, { "plain.ini", utf16(text, false) } });
    auto store = openStore(archive);
    EXPECT_EQ(store->Extract(QStringLiteral("TXTWIN.ini")), text);
    // Without a mark the bytes must still be read as little-endian UTF-16, and the first character
    // must not be dropped as if it were one.
    EXPECT_EQ(store->Extract(QStringLiteral("plain.ini")), text);
    EXPECT_EQ(store->Extract(QStringLiteral("nothing.ini")), QString());
}

TEST_F(StoreCache, NamesDifferingOnlyInCaseAreTwoEntries)
{
    const auto archive = makeArchive("case.rar", { { "Voice.wav", "upper" }, { "voice.wav", "lower" } });
    auto store = openStore(archive);
    EXPECT_EQ(store->InnerFiles(), QStringList({ "Voice.wav", "voice.wav" }));
    // Both spellings are asked of one store, so a cache key that ignored case would answer the
    // second call with "lower".
    EXPECT_EQ(*store->ExtractBytes("voice.wav"), "lower");
    EXPECT_EQ(*store->ExtractBytes("Voice.wav"), "upper");
    auto bulk = openStore(archive);
    // A null list means every entry. Folding case here would leave one entry instead of two.
    EXPECT_EQ(bulk->ExtractCache(nullptr), 2u);
    EXPECT_EQ(*bulk->ExtractBytes("Voice.wav"), "upper");
    EXPECT_EQ(*bulk->ExtractBytes("voice.wav"), "lower");
}

// Scenarios written on Windows name members with "\\"; the archive lists them
// with "/". Every lookup takes both spellings of the same member.
TEST_F(StoreCache, BackslashNamesFindTheSlashMember)
{
    const auto archive = makeArchive("slashes.rar", { { "voice/v0001.ogg", pattern("v1", 900) },
                                                       { "voice/v0002.ogg", pattern("v2", 700) },
                                                       { "cg/sub/ev01.png", pattern("ev", 500) } });
    // asked is the spelling given to the store, member the name in the archive; seed and size let
    // pattern rebuild the expected bytes. The second case mixes both separators in one name.
    struct Case {
        const char* asked;
        const char* member;
        const char* seed;
        std::size_t size;
    } cases[] = {
        { "voice\\v0001.ogg", "voice/v0001.ogg", "v1", 900 },
        { "cg\\sub/ev01.png", "cg/sub/ev01.png", "ev", 500 },
        { "voice/v0002.ogg", "voice/v0002.ogg", "v2", 700 },
    };
    auto store = openStore(archive);
    for (const Case& c : cases) {
        const QString asked = QString::fromLatin1(c.asked);
        const QByteArray bytes = qbytes(pattern(c.seed, c.size));
        EXPECT_TRUE(store->HasInnerFile(asked)) << c.asked;
        EXPECT_EQ(store->InnerFileSize(asked), std::uint64_t(bytes.size())) << c.asked;
        const TStoreBuffer data = store->ExtractBytes(asked);
        ASSERT_TRUE(data) << c.asked;
        EXPECT_EQ(*data, bytes) << c.asked;
        EXPECT_TRUE(store->IsCached(asked)) << c.asked;
        EXPECT_TRUE(store->CacheList().contains(QString::fromLatin1(c.member))) << "cached once, under its own name";
        EXPECT_TRUE(store->RemoveFromCache(asked)) << c.asked;
        QString written;
        // The entry was just removed from the cache, so the temporary copy does not find it there.
        // A nonzero id means success and is what TemporaryCleanup takes to remove the copy.
        const std::uint32_t id = store->TemporaryExtract(asked, QStringLiteral("x.bin"), &written);
        EXPECT_NE(id, 0u) << c.asked;
        store->TemporaryCleanup(id);
    }
    EXPECT_FALSE(store->HasInnerFile(QStringLiteral("voice\\v0009.ogg")));
    auto bulk = openStore(archive);
    const QStringList want { QStringLiteral("voice\\v0001.ogg"), QStringLiteral("voice\\v0002.ogg") };
    EXPECT_EQ(bulk->ExtractCache(&want), 2u);
    EXPECT_TRUE(bulk->IsCached(QStringLiteral("voice/v0002.ogg")));
}

TEST_F(StoreCache, ExtractCacheTakesOnlyKnownNames)
{
    Entries entries;
    for (const char* n : { "a.png", "b.png", "c.pas", "d.ini" })
        entries.emplace_back(n, pattern(n, 3000));
    entries.emplace_back("台詞/ボイス_001.wav", pattern("voice", 777));
    const auto archive = makeArchive("bulk.rar", entries);
    {
        auto store = openStore(archive);
        const QStringList want { "d.ini", "missing.png", "a.png", "a.png" };
        // Four names give 2: missing.png is skipped and the repeated a.png counts once. The list
        // then reads a, d although d.ini was asked for first, so request order does not decide
        // cache order.
        EXPECT_EQ(store->ExtractCache(&want), 2u);
        EXPECT_EQ(store->CacheList(), QStringList({ "a.png", "d.ini" }));
        EXPECT_EQ(*store->ExtractBytes("d.ini"), qbytes(pattern("d.ini", 3000)));
        const QStringList none;
        // An empty list asks for nothing and leaves the cache as it was, unlike a null pointer,
        // which asks for everything.
        EXPECT_EQ(store->ExtractCache(&none), 0u);
        EXPECT_EQ(store->CacheList().size(), 2);
    }
    {
        auto store = openStore(archive);
        const QStringList unknown { "x", "y" };
        EXPECT_EQ(store->ExtractCache(&unknown), 0u);
        EXPECT_TRUE(store->CacheList().isEmpty());
        EXPECT_EQ(store->ExtractCache(nullptr), 5u);
        EXPECT_EQ(store->CacheList().size(), 5);
        for (const auto& [name, data] : entries)
            EXPECT_EQ(*store->ExtractBytes(QString::fromStdString(name)), qbytes(data));
    }
}

TEST_F(StoreCache, ClosingLockStopsExtraction)
{
    const auto archive = makeArchive("closing.rar", { { "a.png", "abc" } });
    auto store = openStore(archive);
    // The store is open and a.png exists, so the lock alone makes both the single and the bulk
    // extraction deliver nothing.
    store->SetClosingLock(true);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_FALSE(store->Extract("a.png", out));
    EXPECT_TRUE(out.data().isEmpty());
    const QStringList all { "a.png" };
    EXPECT_EQ(store->ExtractCache(&all), 0u);
    EXPECT_TRUE(store->CacheList().isEmpty());
}

// Several threads (and the main thread, which waits on a worker) extract the same
// entries at once: every call gets the whole entry, and each is cached once.
TEST_F(StoreCache, ConcurrentExtractionsOfTheSameEntryAllDeliver)
{
    Entries entries;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "bg" + std::to_string(i) + ".png";
        entries.emplace_back(name, pattern(name, 300000 + i));
    }
    const auto archive = makeArchive("concurrent.rar", entries, "secret");
    auto store = openStore(archive, "secret");
    std::atomic<int> good { 0 }, bad { 0 };
    // Declared after the entries, store and counters that the threads use by reference, so the
    // threads are joined before any of those are destroyed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while earlier threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Threads 0 to 5 start on entries 0, 1, 2, 3, 0, 1, so some entries are requested
                // by two threads in the same round; thread 5 goes on through 1, 2, 3.
                const auto& [name, data] = entries[std::size_t((t + round) % 4)];
                QBuffer out;
                out.open(QIODevice::WriteOnly);
                // Every other call skips the cache, so uncached extractions overlap too.
                const bool ok = store->Extract(QString::fromStdString(name), out, (t + round) % 2 == 0);
                (ok && out.data() == qbytes(data) ? good : bad)++;
                // Drops entries while other threads may be reading them. Whether one is cached at
                // that moment depends on timing, so the result is not checked.
                if (t == 5)
                    store->RemoveFromCache(QString::fromStdString(name));
                (void)store->CacheList();
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        const TStoreBuffer b = store->ExtractBytes("bg1.png");
        (b && *b == qbytes(entries[1].second) ? good : bad)++;
    }
    // Destroying the jthreads joins them; the totals below are final only after that.
    threads.clear();
    EXPECT_EQ(bad.load(), 0);
    // Six threads with three rounds each, plus three reads on the main thread, make 21.
    EXPECT_EQ(good.load(), 6 * 3 + 3);
    const QStringList cached = store->CacheList();
    EXPECT_EQ(QSet<QString>(cached.begin(), cached.end()).size(), cached.size());
}

} // namespace
} // namespace vesk::services
