// The executor of the picture, sound, menu and screen codes on the recording
// stage: what it shows, what it answers when, and what the snapshot keeps.
#include "rest_support.h"

#include "services/common/process_flags.h"

#include <QFileInfo>

using namespace vesk;
using namespace vesk::player;
using vesk::test::PngBytes;
using vesk::test::RestFixture;

namespace {

// Gives each test its own archive, game and recording stage, built afresh in SetUp. Members are
// destroyed in reverse order, so the game fixture goes before the store and the directory it was
// built on. When SetUp skips, f stays null; the test body does not run then, and TearDown touches
// only the global mode.
class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so two tests of this fixture never share a directory.
        dir = test::freshTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The picture sizes and file contents are part of the expectations below: the 1024x512
        // sheet decides the sprite grid, the 4x3 picture identifies the loading screen, and the
        // four sections of CGMODE.ini become the four gallery items in that order.
        store = test::MakeStore(dir, {{"bg.png", PngBytes(800, 600, Qt::blue)},
                                      {"chara.png", PngBytes(100, 200, Qt::green)},
                                      {"sheet.png", PngBytes(1024, 512, Qt::gray)},
                                      {"clip.mp4", std::string("video bytes")},
                                      {"makerscreen.png", PngBytes(4, 3, Qt::white)},
                                      {"cg/face.png", PngBytes(100, 200, Qt::green)},
                                      {"voice/v0001.wav", test::WavBytes(80000)},
                                      {"a.wav", test::WavBytes(80000)},
                                      {"b.wav", test::WavBytes(80000)},
                                      {"bad.wav", std::string("not a sound at all")},
                                      // Not of the kinds the start-up prefetch takes: read when played.
                                      {"song.ogg", test::WavBytes(500000)},
                                      {"song2.ogg", test::WavBytes(500000)},
                                      {"se.ogg", test::WavBytes(80000)},
                                      {"chain.ogg", test::WavBytes(80000)},
                                      {"voice/v0002.ogg", test::WavBytes(80000)},
                                      {"CGMODE.ini", test::Utf16("[Pic]\nFile=bg.png\n[Gone]\nFile=none.png\n[Song]\nFile=chara.png\nType=music\n[Odd]\nFile=sheet.png\nType=video\n")}});
        if (!store)
            GTEST_SKIP() << "the RAR writer or the unrar library is not built";
        f = std::make_unique<RestFixture>();
        f->game->InitStoreObjectAndData(store, "story.txt", nullptr);
        // GraphicsMode is global and one test sets it to 2, so it is reset both before and after
        // each test.
        GraphicsMode = 0;
    }
    void TearDown() override { GraphicsMode = 0; }
    std::filesystem::path dir;
    std::shared_ptr<services::TVeskStore> store;
    std::unique_ptr<RestFixture> f;
};

} // namespace

// The kind is a name in either case with an optional duration after a colon. A missing or
// unreadable duration becomes 1, while an unknown name or a second colon gives up the transition
// and shows the plain background.
TEST_F(ExecutorTest, BackgroundTransitionKinds)
{
    struct Case {
        const char* kind;
        const char* expected;
    } cases[] = {
        {"FADE:2.5", "transition:FADE 2.5 800x600"}, {"blur", "transition:BLUR 1 800x600"},
        {"", "transition:FADE 1 800x600"},           {"FADE:x", "transition:FADE 1 800x600"},
        {"SPIRAL", "background:800x600"},            {"FADE:1:2", "background:800x600"},
    };
    for (const auto& c : cases) {
        // Cleared so that entry 0 belongs to this case; value(0) yields an empty string when
        // nothing was recorded, which fails the comparison instead of reading out of range.
        f->view.Stage.clear();
        f->Exec(scBackground, "bg.png", QString::fromLatin1(c.kind), "IMG");
        EXPECT_EQ(f->view.Stage.value(0), QString::fromLatin1(c.expected)) << c.kind;
    }
    // In this mode the same FADE that gave a transition above sets the background directly, and
    // the snapshot still records a picture.
    GraphicsMode = 2;
    f->view.Stage.clear();
    f->Exec(scBackground, "bg.png", "FADE", "IMG");
    EXPECT_EQ(f->view.Stage.value(0), "background:800x600");
    EXPECT_EQ(f->Snap("Background", "Type"), "IMG");

    // At once: a member is a picture, anything else a colour.
    f->Exec(scBackgroundNow, "$FF00FF00");
    EXPECT_EQ(f->Snap("Background", "Type"), "MAT");
    EXPECT_EQ(f->view.Background.pixelColor(5, 5), QColor(0, 255, 0));
    // The blue picture (0,0,255) inverts to (255,255,0). The snapshot keeps the suffix together
    // with the member name.
    f->Exec(scBackgroundNow, "bg.png:invert");
    EXPECT_EQ(f->Snap("Background", "Type"), "IMG");
    EXPECT_EQ(f->Snap("Background", "Paint"), "bg.png:invert");
    EXPECT_EQ(f->view.Background.pixelColor(5, 5), QColor(255, 255, 0));
}

// The steps build on each other, because the event depends on what the layer held before: nothing
// yet gives now, picture over picture gives crossfade, and a picture after a clear gives fadein
// rather than now.
TEST_F(ExecutorTest, CharacterLayersFadeOnlyAfterTheirFirstPicture)
{
    auto last = [&] { return f->view.Stage.last(); };
    f->Exec(scCharacter, "Char2", "chara.png");
    EXPECT_EQ(last(), "char2:now") << "the first picture on a layer is shown at once";
    EXPECT_EQ(f->Snap("Char2", "Paint"), "chara.png");
    // The layer name is matched without regard to case, so this replaces the picture set through
    // "Char2".
    f->Exec(scCharacter, "CHAR2", "chara.png");
    EXPECT_EQ(last(), "char2:crossfade");
    f->Exec(scCharacter, "Char2", "clear");
    EXPECT_EQ(last(), "char2:fadeout");
    EXPECT_EQ(f->Snap("Char2", "Paint"), "");
    f->Exec(scCharacter, "Char2", "chara.png");
    EXPECT_EQ(last(), "char2:fadein");
    // The short form "c" empties the layer without the fade-out that "clear" gives.
    f->Exec(scCharacter, "Char2", "c");
    EXPECT_EQ(last(), "char2:clear");
    f->view.Novel = true;
    f->Exec(scCharacter, "Char2", "chara.png");
    EXPECT_EQ(last(), "char2:now") << "the novel view changes at once";
    EXPECT_TRUE(f->game->ResourceTraceData().Contains("chara.png"));
    // The character stands on the bottom edge of its layer.
    EXPECT_EQ(f->view.Characters[1].size(), QSize(400, 600));
}

// Exec returns true when the record is answered at once and false when the sender has to wait,
// here until AnimeEnd is called.
TEST_F(ExecutorTest, AnimeLayerAnswersWhenANonLoopingRunEnds)
{
    EXPECT_FALSE(f->Exec(scAnimeLayer, "-1", "sheet.png", "256x128,2,false")) << "the sender waits for the run";
    // The grid comes from sheet size over cell size: 1024/256 = 4 columns and 512/128 = 4 rows.
    // The 2 and the loop flag are passed on from the parameter.
    EXPECT_EQ(f->view.Stage.last(), "sprite:4x4 2 loop=0 fast=1");
    // Must stop the test when unset, since the callback is called below.
    ASSERT_TRUE(f->view.AnimeEnd);
    EXPECT_EQ(f->Snap("AnimeLayer", "Loop"), "0");
    EXPECT_EQ(f->Snap("AnimeLayer", "Param"), "256x128,2,false");
    // A run that ends by itself leaves no visible layer for a load to bring back.
    f->view.AnimeEnd();
    EXPECT_EQ(f->Snap("AnimeLayer", "Visible"), "0");
    EXPECT_EQ(f->Snap("AnimeLayer", "Source"), "");
    // A one-shot video also takes its temporary file with it.
    EXPECT_FALSE(f->Exec(scAnimeLayer, "-1", "clip.mp4", "1x1,0,false"));
    // The path is copied before the run ends, so the later check still names the file that was
    // played.
    const QString video = f->view.VideoPath;
    ASSERT_TRUE(QFileInfo::exists(video));
    f->view.AnimeEnd();
    EXPECT_FALSE(QFileInfo::exists(video));
    EXPECT_EQ(f->Snap("AnimeLayer", "Visible"), "0");

    // The same non-looping run made the sender wait above; with RESTORE it is answered at once.
    EXPECT_TRUE(f->Exec(scAnimeLayer, "-1", "sheet.png", "256x128,2,false", "RESTORE"));
    // "*" separates the cell sizes as well as "x". Without a loop part the run loops, so there is
    // no end to wait for.
    EXPECT_TRUE(f->Exec(scAnimeLayer, "-1", "sheet.png", "256*128"));
    EXPECT_EQ(f->Snap("AnimeLayer", "Loop"), "1");
    EXPECT_TRUE(f->Exec(scAnimeLayer, "-1", "sheet.png", "256")) << "nothing to run: answered at once";
    EXPECT_TRUE(f->Exec(scAnimeLayer, "-1", "missing.png", "2x2,1,false")) << "nothing loaded: answered at once";

    EXPECT_TRUE(f->Exec(scAnimeLayer, "0", "RESTORE"));
    EXPECT_EQ(f->view.Stage.last(), "animehide:now");
    EXPECT_EQ(f->Snap("AnimeLayer", "Visible"), "0");
    EXPECT_EQ(f->Snap("AnimeLayer", "Source"), "");
}

TEST_F(ExecutorTest, SoundRecordsKeepTheSnapshotAndChainEffects)
{
    // The manager lives on this test's stack while the game lives until the fixture is destroyed,
    // so the game's pointer is set back to null before the test ends.
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    f->game->SetSoundPlayer(&sound);
    // A tab separates the command from its argument inside one field.
    f->Exec(scSound, "BGM", "song.ogg", "PLAY\t2");
    EXPECT_EQ(f->Snap("Sound", "BGM"), "song.ogg");
    f->Exec(scSound, "BGM", "", "FORCESTOP\t9");
    EXPECT_EQ(f->Snap("Sound", "BGM"), "");
    f->play->SetFlagOfSkipping(true);
    f->Exec(scSound, "SE", "click.wav", "PLAY", "2");
    EXPECT_EQ(f->Snap("Sound", "SE"), "click.wav") << "skipping plays nothing but keeps the snapshot";
    f->play->SetFlagOfSkipping(false);

    // The head of the queue is the effect now playing; later ones wait behind it.
    f->Exec(scSound, "SEQ", "a.wav", "PLAY");
    f->Exec(scSound, "SEQ", "b.wav", "PLAY");
    EXPECT_EQ(f->game->SoundQueue(), QStringList({"a.wav", "b.wav"}));
    f->game->SEQCallBack(); // a.wav ended: b.wav goes on through the channel
    EXPECT_EQ(f->game->SoundQueue(), QStringList({"b.wav"}));
    // The next effect arrives as a SEQNX record through the event loop, not inside SEQCallBack, so
    // events have to be pumped before it can be seen.
    ASSERT_TRUE(test::PumpUntil([&] {
        return !f->view.Others.empty() && f->view.Others.back().Data1 == "SEQNX";
    }, 3000));
    EXPECT_EQ(f->view.Others.back().Data2, "b.wav");

    f->Exec(scSound, "VOLUME", "VOICE", "0.5");
    EXPECT_DOUBLE_EQ(sound.VolumeOfVoice(), 0.5);
    f->game->SetSoundPlayer(nullptr);
}

// One effect of a qsound chain that cannot be loaded (missing, not a sound)
// leaves the chain at once: the effects behind it still play.
TEST_F(ExecutorTest, AnEffectThatCannotLoadLeavesTheChain)
{
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    f->game->SetSoundPlayer(&sound);
    // The two ways to fail: a name with no member behind it, and a member whose bytes are no
    // sound.
    for (const char* broken : {"missing.wav", "bad.wav"}) {
        SCOPED_TRACE(broken);
        // First in the chain: the next effect starts as the only one.
        f->Exec(scSound, "SEQ", broken, "PLAY");
        f->Exec(scSound, "SEQ", "a.wav", "PLAY");
        // Both conditions are needed: the queue may already hold a.wav alone before its sound has
        // started.
        EXPECT_TRUE(test::PumpUntil(
            [&] { return f->game->SoundQueue() == QStringList{"a.wav"} && sound.HandleOfSE() != 0; }, 5000))
            << "a.wav plays alone: " << f->game->SoundQueue().join(',').toStdString();
        // Further down the chain: the effect after it goes on in its place.
        f->Exec(scSound, "SEQ", broken, "PLAY");
        f->Exec(scSound, "SEQ", "b.wav", "PLAY");
        // The effect handle is already nonzero from a.wav, so only a changed handle shows that
        // b.wav has started. The queue goes from a, broken, b to b alone.
        const auto before = sound.HandleOfSE();
        f->game->SEQCallBack(); // a.wav ended
        EXPECT_TRUE(test::PumpUntil(
            [&] { return f->game->SoundQueue() == QStringList{"b.wav"} && sound.HandleOfSE() != before; }, 5000))
            << "b.wav plays in its place: " << f->game->SoundQueue().join(',').toStdString();
        // Empties the queue, so the next broken name again starts as the first in its chain.
        f->game->SEQCallBack(); // b.wav ended
        EXPECT_TRUE(f->game->SoundQueue().isEmpty());
    }
    f->game->SetSoundPlayer(nullptr);
}

// A sound member the prefetch did not put in memory (music of megabytes) is
// read on a worker: the main thread never reads it, and the record completes
// once the sound plays, as it did when the read was made in place.
TEST_F(ExecutorTest, SoundsOutsideMemoryAreReadOffTheMainThread)
{
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    f->game->SetSoundPlayer(&sound);
    // Calls MasterSync directly to see both answers: the return value tells whether the record
    // completed at once, and the callback sets the flag when it completes later. The flag is
    // captured by reference, so it must outlive the wait.
    auto send = [&](const char* channel, const char* file, const char* command, bool& finished) {
        TSyncData d;
        d.Data0 = scSound;
        d.Data1 = QString::fromLatin1(channel);
        d.Data2 = QString::fromLatin1(file);
        d.Data3 = QString::fromLatin1(command);
        return f->play->MasterSync(d, [&finished] { finished = true; });
    };
    struct Case {
        const char* channel;
        const char* file;
        // A function rather than a value, because the handle is to be read after the sound has
        // started. SEQ plays through the effect handle.
        std::function<services::TStreamHandle()> handle;
    } cases[] = {
        {"BGM", "song.ogg", [&] { return sound.HandleOfBGM(); }},
        {"SE", "se.ogg", [&] { return sound.HandleOfSE(); }},
        {"VOICE", "voice/v0002.ogg", [&] { return sound.HandleOfVoice(); }},
        {"SEQ", "chain.ogg", [&] { return sound.HandleOfSE(); }},
    };
    ASSERT_TRUE(store->WaitForPrefetch(30000));
    // Counted only after the prefetch is over, so a difference later can come only from playing.
    const auto readsBefore = store->MainThreadArchiveReads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        bool finished = false;
        EXPECT_FALSE(send(c.channel, c.file, "PLAY", finished)) << "completes when the read is done";
        ASSERT_TRUE(test::PumpUntil([&] { return finished; }, 10000));
        EXPECT_NE(c.handle(), 0u) << "plays once read";
    }
    EXPECT_EQ(store->MainThreadArchiveReads(), readsBefore);
    bool finished = false;
    // The first case of the loop has already brought song.ogg into memory.
    EXPECT_TRUE(send("BGM", "song.ogg", "PLAY", finished)) << "a member in memory plays at once";
    // A stop that comes while the music is still being read wins over the late read.
    bool stopped = false;
    finished = false;
    // A second file is needed here, since song.ogg would no longer be read on a worker. The
    // overtaken record still completes, but starts no sound.
    EXPECT_FALSE(send("BGM", "song2.ogg", "PLAY", finished));
    EXPECT_TRUE(send("BGM", "", "FORCESTOP", stopped));
    ASSERT_TRUE(test::PumpUntil([&] { return finished; }, 10000));
    EXPECT_EQ(sound.HandleOfBGM(), 0u);
    EXPECT_EQ(store->MainThreadArchiveReads(), readsBefore);
    f->game->SetSoundPlayer(nullptr);
}

// Scenarios written on Windows name pictures and voices with "\\".
TEST_F(ExecutorTest, BackslashMemberNamesShowAndPlay)
{
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    f->game->SetSoundPlayer(&sound);
    f->Exec(scCharacter, "Char1", "cg\\face.png");
    EXPECT_EQ(f->view.Stage.last(), "char1:now");
    // The stage event alone does not prove the look-up worked; the size of the layer image does.
    EXPECT_EQ(f->view.Characters[0].size(), QSize(400, 600)) << "the picture was found";
    f->Exec(scSound, "VOICE", "voice\\v0001.wav", "PLAY");
    EXPECT_TRUE(test::PumpUntil([&] { return sound.HandleOfVoice() != 0; }, 3000)) << "the voice plays";
    f->game->SetSoundPlayer(nullptr);
}

TEST_F(ExecutorTest, EndingRollChangesSavedVolumeOnlyWhenTheBarMoved)
{
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    f->game->SetSoundPlayer(&sound);
    sound.SetVolumeBGM(1);
    f->Exec(scEndingRoll, "1");
    // The start level is 10*log10(volume) plus 1.5 dB: volume 1 gives 0 + 1.5, cut to 0, and
    // volume 0.1 below gives -10 + 1.5 = -8.5.
    EXPECT_EQ(f->view.Stage.last(), "ending:start 0 0") << "1.5 dB above 0 is limited to 0";
    sound.SetVolumeBGM(0.1);
    f->Exec(scEndingRoll, "1");
    EXPECT_EQ(f->view.Stage.last(), "ending:start -8.5 0");
    f->Exec(scEndingRoll, "0");
    EXPECT_DOUBLE_EQ(sound.VolumeOfBGM(), 0.1);
    f->view.BarMoved = true;
    f->Exec(scEndingRoll, "0");
    // With the bar moved, the 1.5 dB comes off: 0.1 / 10^0.15 is about 0.0708. With the bar
    // untouched, the saved volume stays as it was.
    EXPECT_NEAR(sound.VolumeOfBGM(), 0.1 / std::pow(10.0, 0.15), 1e-12);
    // Arguments other than 0 and 1 leave the end of the roll as the last stage event.
    f->Exec(scEndingRoll, "x");
    f->Exec(scEndingRoll, "9");
    EXPECT_EQ(f->view.Stage.last(), "ending:end");
    f->game->SetSoundPlayer(nullptr);
}

TEST_F(ExecutorTest, GalleryKeepsSectionsWithoutAnItem)
{
    // Accept follows this trace: bg.png is in it, so Pic is accepted, while Song's chara.png is
    // not.
    f->game->ResourceTraceData().Add("bg.png");
    f->Exec(scGallery, "bg.png");
    // Stops the test on a wrong count, as the items are indexed below. Gone names a picture the
    // archive lacks, yet keeps its place as an invalid item so that later sections do not move up.
    ASSERT_EQ(f->view.Gallery.size(), 4u);
    EXPECT_TRUE(f->view.Gallery[0].Valid);
    EXPECT_TRUE(f->view.Gallery[0].Accept);
    EXPECT_EQ(f->view.Gallery[0].Title, "Pic");
    EXPECT_FALSE(f->view.Gallery[1].Valid);
    EXPECT_EQ(f->view.Gallery[2].ResType, 1);
    EXPECT_FALSE(f->view.Gallery[2].Accept);
    // The type "video" is not among those the gallery knows, so it becomes -1, where "music" gives
    // 1.
    EXPECT_EQ(f->view.Gallery[3].ResType, -1);

    // The direction is accepted in either case, and the 4x3 size shows that makerscreen.png was
    // used.
    f->Exec(scLoadingScreen, "in");
    EXPECT_EQ(f->view.Stage.last(), "loading:4x3");
    f->Exec(scLoadingScreen, "OUT");
    EXPECT_EQ(f->view.Stage.last(), "loading:out");
}
