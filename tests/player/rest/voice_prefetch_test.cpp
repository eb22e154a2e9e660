// The voice prefetch over an archive of many entries: a story of voiced lines
// played one after another never makes the main thread read a voice from the
// archive, the voices behind the story leave the memory cache, and a quit
// cuts the store's reads short.
#include "rest_support.h"

#include "services/sound/sound_fixtures.h"

using namespace vesk;
using namespace vesk::player;
using vesk::test::Entries;
using vesk::test::FakeHost;
using vesk::test::PumpUntil;
using vesk::test::RestFixture;

namespace {

constexpr int kLines = 40;

QString Voice(int i) { return QStringLiteral("v%1.wav").arg(i, 3, 10, QLatin1Char('0')); }
QString Line(int i) { return QStringLiteral("Mika\u300CLine %1.\u300D:").arg(i) + Voice(i); }

} // namespace

TEST(VoicePrefetch, VoicesComeFromMemoryAndOldOnesAreTrimmed)
{
    const auto dir = test::freshTempDir("voice-prefetch");
    // Many other entries before and between the voices, as in a real storage archive.
    Entries entries;
    const auto wav = test::dcSound(0.01, 0.1f, 0.1f);
    for (int i = 0; i < 1200; ++i) {
        entries.emplace_back("other/e" + std::to_string(i) + ".png", std::string(16, char(i)));
        if (i % 30 == 0 && i / 30 < kLines)
            entries.emplace_back(Voice(i / 30).toStdString(), std::string(wav.begin(), wav.end()));
    }
    auto store = test::MakeStore(dir, entries, "");
    if (!store)
        GTEST_SKIP() << "the RAR writer or the unrar library is not built";

    RestFixture f([](FakeHost& h) {
        h.Call("internalinit", {});
        for (int i = 0; i < kLines && h.Running(); ++i)
            h.Call("echo", {Line(i)});
        return true;
    });
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    f.game->SetSoundPlayer(&sound);
    f.game->SetLoader(std::make_unique<TVeskStoreLoader>(store, [](const QString&, bool) {}));
    QStringList scenario;
    for (int i = 0; i < kLines; ++i)
        scenario << Line(i);
    f.play->SetScenario(scenario);
    f.play->SetDrawTextSpeed(0);
    f.play->Start();
    auto prefetch = f.game->VoicePrefetcher();
    ASSERT_TRUE(prefetch);
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(PumpUntil([&] {
            return f.play->EchoWaiting() && f.play->TextState().CURRENT_MESSAGE == QStringLiteral("Line %1.").arg(i);
        }, 10000)) << "line " << i;
        // The player reads the line meanwhile; the prefetch has the time it gets in play.
        ASSERT_TRUE(prefetch->WaitIdle(10000));
        if (i == 0) {
            EXPECT_TRUE(store->IsCached(Voice(TVoicePrefetch::kAhead))) << "the voices ahead are read in one pass";
        }
        f.play->GoNext();
    }
    ASSERT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }, 10000));
    EXPECT_EQ(store->MainThreadArchiveReads(), 0u) << "every voice was played from memory";
    EXPECT_FALSE(store->IsCached(Voice(1))) << "a voice behind the story leaves the cache";
    EXPECT_LE(prefetch->AddedVoices().size(), TVoicePrefetch::kKeep + TVoicePrefetch::kAhead);
    EXPECT_TRUE(prefetch->AddedVoices().contains(Voice(kLines - 1))) << "the last voice is read ahead too";

    // A quit sets the store's closing lock: nothing more is read.
    f.play->Terminate();
    EXPECT_TRUE(store->ClosingLock());
    EXPECT_FALSE(store->ExtractBytes(QStringLiteral("other/e7.png")));
    f.game->SetSoundPlayer(nullptr);
}

TEST(VoicePrefetch, AStoryWithNoStoreListsItsVoicesWhenAskedFor)
{
    // Nothing is prefetched without a store, so the list is not made beside the start;
    // asked for all the same, it is the scenario's.
    RestFixture f([](FakeHost&) { return true; });
    f.play->SetScenario({Line(0), QStringLiteral("narration"), Line(1), Line(2)});
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.play->VoiceList(), (QStringList{Voice(0), Voice(1), Voice(2)}));
}
