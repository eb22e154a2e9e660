// The store over real compressed, solid and encrypted archives of both formats,
// and over a volume set: every entry with its manifest bytes, asked for in
// reverse order (solid members decode their predecessors), from the cache, by
// the prefetch and by several threads at once.
#include "store_test_util.h"

#include "../unrar/unrar_test_util.h"
#include "support/rar_manifest.h"

#include <QCryptographicHash>

#include <atomic>
#include <thread>

namespace vesk::services {
namespace {

namespace fs = std::filesystem;

QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

class StoreFixtures : public StoreTest {
protected:
    // Every file row of the archive delivered with its SHA-256, in reverse order,
    // again from the cache, and by four threads of a second store at once.
    void checkArchive(const fs::path& archive, const std::string& password, const std::map<std::string, std::string>& sha)
    {
        auto store = openStore(archive, password);
        for (auto it = sha.rbegin(); it != sha.rend(); ++it) {
            SCOPED_TRACE(it->first);
            const auto bytes = store->ExtractBytes(QString::fromStdString(it->first));
            ASSERT_TRUE(bytes);
            EXPECT_EQ(sha256Hex(*bytes), QByteArray::fromStdString(it->second));
            EXPECT_TRUE(store->IsCached(QString::fromStdString(it->first)));
        }
        auto shared = openStore(archive, password);
        std::atomic<int> good{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                for (const auto& [name, hex] : sha) {
                    const auto bytes = shared->ExtractBytes(QString::fromStdString(name));
                    good += bytes && sha256Hex(*bytes) == QByteArray::fromStdString(hex);
                }
            });
        for (auto& r : readers)
            r.join();
        EXPECT_EQ(good, int(4 * sha.size()));
    }
};

TEST_F(StoreFixtures, CompressedSolidAndEncryptedArchivesDeliverEveryEntry)
{
    const char* archives[] = {
        "rar5-compressed-dirs-cyrillic.rar", "rar5-solid-dirs-cyrillic.rar", "rar5-enc-data-solid-pw-password.rar",
        "rar5-enc-headers-solid-pw-password.rar", "rar4-compressed-dirs-cyrillic.rar", "rar4-solid-dirs-cyrillic.rar",
        "rar4-enc-data-solid-pw-password.rar", "rar4-enc-headers-solid-pw-password.rar", "rar4-unicode-utf8names-solid.rar",
    };
    std::map<std::string, std::vector<test::TManifestRow>> byFile;
    for (auto& row : test::readManifest((test::fixturesDir() / "rar" / "MANIFEST.tsv").string()))
        byFile[row.File].push_back(row);
    int waiting = 0;
    for (const char* file : archives) {
        SCOPED_TRACE(file);
        const auto& rows = byFile[file];
        ASSERT_FALSE(rows.empty());
        if (!test::rarDecoderReady(rows.front().Format == "4" ? 4 : 5)) {
            ++waiting;
            continue;
        }
        std::map<std::string, std::string> sha;
        for (const auto& r : rows)
            if (r.Kind == "file")
                sha[r.Member] = r.Sha256;
        checkArchive(test::fixturesDir() / "rar" / file, rows.front().Password == "-" ? "" : rows.front().Password, sha);
    }
    if (waiting)
        std::printf("%d archives wait for their decoder\n", waiting);
}

TEST_F(StoreFixtures, AVolumeSetIsOneArchive)
{
    vesk::pack::TRar5WriterOptions o;
    o.Password = "vol";
    o.EncryptHeaders = true;
    o.KdfCount = 4;
    o.VolumeSize = 8192;
    vesk::pack::TRar5Writer w;
    ASSERT_TRUE(w.open(dir / "story.rar", o)) << w.error();
    std::map<std::string, std::string> sha;
    for (const char* name : {"bg/room.png", "voice/001.ogg", "script.pas"}) {
        const std::string data = pattern(name, 10000);
        ASSERT_TRUE(w.addMemory(name, data)) << w.error();
        sha[name] = sha256Hex(qbytes(data)).toStdString();
    }
    ASSERT_TRUE(w.finish()) << w.error();
    ASSERT_GE(w.written().size(), 3u);
    checkArchive(w.written().front(), "vol", sha);
}

} // namespace
} // namespace vesk::services
