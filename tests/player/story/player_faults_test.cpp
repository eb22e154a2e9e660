// Small stories on the real script engine, each showing one thing a player
// met: a load inside a long wait, the zero game time, the text window that
// "echo" reopens after a locked close, definitions made before the label a
// load restarts at, and chained effects that a load must not carry over.
#include "real_story.h"

#include <QRegularExpression>

using namespace vesk;
using namespace vesk::player;
using vesk::test::PumpUntil;
using vesk::test::RealStory;

namespace {

QStringList Story(const QStringList& body)
{
    QStringList s{"\tvar", "\t  n: Integer;", "\tbegin", ";SCRIPT_BEGIN:"};
    s << body << "Last line." << "\tend.";
    return s;
}

bool Load(RealStory& s, const QStringList& slot)
{
    return s.Restore([&](auto done) { s.game->RestoreProcess_Async(slot, done); });
}

} // namespace

// A load while the script sits in a wait of a minute: the wait gives way, the
// load comes through and the story goes on from the loaded line.
TEST(PlayerFaults, LoadDuringALongWait)
{
    RealStory s(Story({"\tn := 1;", "First line.", "\tn := 2;", "\twait(60);", "Second line."}));
    ASSERT_TRUE(s.At("First line."));
    const QStringList slot = s.game->NormalSave();
    s.play->GoNext();
    ASSERT_TRUE(PumpUntil([&] { return s.Var("n").toInt() == 2; }, 10000)) << "the script is in its wait";
    ASSERT_TRUE(Load(s, slot)) << "the load must not run out of time behind the wait";
    ASSERT_TRUE(s.At("First line."));
    EXPECT_EQ(s.Var("n").toInt(), 1);
    EXPECT_FALSE(s.play->Finished()) << "the play thread lives on";
}

// A load while the script loops with no game function in the loop: the loop gives
// way at its next pass and the story goes on from the loaded line.
TEST(PlayerFaults, LoadDuringALoopWithoutGameFunctions)
{
    RealStory s(Story({"\tn := 1;", "First line.", "\tn := 2;", "\twhile n > 0 do n := n or 2;", "Second line."}));
    ASSERT_TRUE(s.At("First line."));
    const QStringList slot = s.game->NormalSave();
    s.play->GoNext();
    PumpUntil([] { return false; }, 300); // well inside the loop (and past its translation)
    ASSERT_TRUE(Load(s, slot)) << "the loop never took the restart: " << s.view.Calls.join('|').toStdString();
    ASSERT_TRUE(s.At("First line."));
    EXPECT_EQ(s.Var("n").toInt(), 1);
}

// settime('') is the zero date: a snapshot keeps it as such and a load brings it back.
TEST(PlayerFaults, ZeroGameTimeSurvivesSaveAndLoad)
{
    RealStory s(Story({"\tsettime('2024/05/06 07:08:09');", "First line.", "\tsettime('');", "Second line."}));
    ASSERT_TRUE(s.At("First line."));
    EXPECT_EQ(s.Snap("Additional", "GameTime"), "2024/05/06 07:08:09");
    ASSERT_TRUE(s.Next("Second line."));
    EXPECT_EQ(s.Snap("Additional", "GameTime"), "1899/12/30");
    const QStringList zero = s.game->NormalSave();
    ASSERT_TRUE(s.Next("Last line."));
    // An older snapshot wrote the zero date as an empty value: it means the same.
    for (const QString& value : {QStringLiteral("1899/12/30"), QString()}) {
        QStringList slot = zero;
        slot.replaceInStrings(QRegularExpression("^GameTime=.*$"), "GameTime=" + value);
        ASSERT_TRUE(Load(s, slot));
        ASSERT_TRUE(s.At("Second line."));
        EXPECT_FALSE(s.game->GameTime().isValid()) << "'" << value.toStdString() << "' loads as the zero date";
        ASSERT_TRUE(s.Next("Last line."));
    }
}

// "echo" that reopens the window closed with closemsgwin('LOCK') unlocks it.
TEST(PlayerFaults, EchoReopeningALockedWindowUnlocksIt)
{
    RealStory s(Story({"\tautomsgwin('ENABLE');", "First line.", "\tclosemsgwin('LOCK');", "\tn := 1;", "Second line."}));
    ASSERT_TRUE(s.At("First line."));
    s.play->GoNext();
    ASSERT_TRUE(PumpUntil([&] { return s.Var("n").toInt() == 1; }, 10000));
    ASSERT_TRUE(s.At("Second line."));
    EXPECT_EQ(s.view.Lock, 0);
}

// Speaker icons and items defined after the start marker but before the first
// text line are jumped over by a restart at a later line: they survive the load.
TEST(PlayerFaults, DefinitionsBeforeTheLoadedLabelSurvive)
{
    RealStory s(Story({"\tdeficon('Mika', 'mika.png');", "\tdefitem('key.png', 'key', 'A key');", "First line.",
                       "Second line."}));
    ASSERT_TRUE(s.At("First line."));
    ASSERT_TRUE(s.Next("Second line."));
    const QStringList slot = s.game->NormalSave();
    ASSERT_TRUE(Load(s, slot));
    ASSERT_TRUE(s.At("Second line."));
    EXPECT_EQ(s.game->DefinedIcons(), QStringList{"Mika=mika.png"});
    EXPECT_TRUE(s.game->DefinedItems().contains("key"));
}

// Effects queued by qsound in the run before do not play on in the loaded one.
TEST(PlayerFaults, LoadClearsTheEffectQueue)
{
    RealStory s(Story({"First line.", "\tqsound('a.wav');", "\tqsound('b.wav');", "Second line."}));
    ASSERT_TRUE(s.At("First line."));
    const QStringList slot = s.game->NormalSave();
    ASSERT_TRUE(s.Next("Second line."));
    EXPECT_EQ(s.game->SoundQueue(), (QStringList{"a.wav", "b.wav"}));
    ASSERT_TRUE(Load(s, slot));
    ASSERT_TRUE(s.At("First line."));
    EXPECT_TRUE(s.game->SoundQueue().isEmpty());
}

// A save the running story cannot play (its label is not in this version, or
// it is of another story) is refused before anything stops: the load says so
// and the game goes on where it was. A save made before stories were named in
// snapshots still loads.
TEST(PlayerFaults, ASaveThisStoryCannotPlayIsRefused)
{
    const QString loaded = QStringLiteral("\u30ED\u30FC\u30C9\u3057\u307E\u3057\u305F\u3002");
    const QString failed = QStringLiteral("\u30ED\u30FC\u30C9\u3067\u304D\u307E\u305B\u3093\u3067\u3057\u305F\u3002");
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        bool loads;
    } cases[] = {
        {"a label this version lacks", "^label=.*$", "label=L0BADBEEF_3", false},
        {"another story", "^story=.*$", "story=Another Story", false},
        {"an older save without the story", "^story=.*$", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RealStory s(Story({"\tn := 1;", "First line.", "\tn := 2;", "Second line."}));
        s.game->SetStoryIdentity(QStringLiteral("This Story"));
        ASSERT_TRUE(s.At("First line."));
        QStringList slot = s.game->NormalSave();
        ASSERT_TRUE(slot.contains(QStringLiteral("story=This Story")));
        slot.replaceInStrings(QRegularExpression(QString::fromLatin1(c.from)), QString::fromLatin1(c.to));
        ASSERT_TRUE(s.Next("Second line."));
        const uint64_t runs = s.play->RunsStarted();
        s.game->NormalLoad(slot);
        ASSERT_TRUE(PumpUntil([&] { return s.play->GameInform() == (c.loads ? loaded : failed); }, 40000))
            << s.play->GameInform().toStdString();
        if (c.loads) {
            ASSERT_TRUE(s.At("First line."));
            EXPECT_EQ(s.Var("n").toInt(), 1);
            continue;
        }
        EXPECT_EQ(s.play->RunsStarted(), runs) << "the running game was never stopped";
        EXPECT_TRUE(s.At("Second line."));
        EXPECT_EQ(s.Var("n").toInt(), 2);
        EXPECT_TRUE(s.view.Calls.join('\n').contains(QStringLiteral("log!:Load: "))) << "the reason is in the log";
    }
}

// A restarted run that is slow to reach the loaded label (a long opening, a
// compile without the cache) still becomes the loaded game whole: the loaded
// variables, the snapshot's scene, and a load that says it succeeded.
TEST(PlayerFaults, ALateRestartStillLoadsWhole)
{
    RealStory s({"\tvar", "\t  n, k, i: Integer;", "\tbegin", "\tfor i := 1 to 300000 do k := k + i;",
                 ";SCRIPT_BEGIN:", "\tn := 1;", "First line.", "\tn := 2;", "Second line.", "Last line.", "\tend."});
    s.game->RestartReachLimitMs = 0; // every restart counts as late
    ASSERT_TRUE(s.At("First line."));
    const QStringList slot = s.game->NormalSave();
    ASSERT_TRUE(s.Next("Second line."));
    const std::size_t from = s.RecordCount();
    ASSERT_TRUE(Load(s, slot));
    ASSERT_TRUE(s.At("First line."));
    EXPECT_EQ(s.Var("n").toInt(), 1);
    EXPECT_TRUE(s.CodesSince(from).contains(scBackgroundNow)) << "the scene was replayed";
    EXPECT_FALSE(s.play->ForceReseted());
    EXPECT_FALSE(s.game->Restoring());
}

// Skip mode at its slowest pacing (10 s a line), with and without the wait for
// the voice's end: a load gives way within a step instead of being withdrawn.
TEST(PlayerFaults, ALoadInterruptsSkipPacing)
{
    for (const bool voice : {false, true}) {
        SCOPED_TRACE(voice ? "waiting for the voice" : "pacing");
        RealStory s(Story({"\tn := 1;", "First line.", "\tn := 2;", "Second line.", "Third line."}));
        s.game->RestartTakeLimitMs = 3000;
        ASSERT_TRUE(s.At("First line."));
        const QStringList slot = s.game->NormalSave();
        ASSERT_TRUE(s.Next("Second line."));
        s.play->SetAutoSkipSpeed(0.0001);
        if (voice)
            s.play->SetSyncVoice(true);
        s.play->GoSkip();
        ASSERT_TRUE(PumpUntil([&] { return !s.play->EchoWaiting(); }, 5000));
        PumpUntil([] { return false; }, 200); // well inside the line's pacing
        EXPECT_EQ(s.Var("n").toInt(), 2);
        const bool ok = s.Restore([&](auto done) {
            s.game->RestoreProcess_Async(slot, done);
            s.play->SkipAbort(); // the loaded game waits for the player again
        });
        ASSERT_TRUE(ok) << "the load was withdrawn: " << s.view.Calls.join('|').toStdString();
        ASSERT_TRUE(s.At("First line."));
        EXPECT_EQ(s.Var("n").toInt(), 1);
    }
}

// A save at the story's last label, loaded, ends the loaded run at once; the game
// is closed right then. The load's own thread is over before the player is gone:
// nothing of the player lives on to work in freed memory while the program ends.
TEST(PlayerFaults, ALoadAtTheStoryEndIsOverWhenThePlayerGoes)
{
    auto s = std::make_unique<RealStory>(QStringList{"\tbegin", ";SCRIPT_BEGIN:", "First line.", ";LAST:", "\tend."});
    ASSERT_TRUE(s->At("First line."));
    TMemIniFile slot;
    slot.SetStrings(s->game->NormalSave());
    slot.WriteString("System", "label", "LAST");
    s->game->RestoreProcess_Async(slot.GetStrings());
    ASSERT_TRUE(PumpUntil([&] { return s->play->RunsEnded() >= 2; }, 20000)) << "the loaded run ends by itself";
    const std::weak_ptr<TPlayThread> player = s->play;
    const std::weak_ptr<TGameFunctions> functions = s->game;
    s.reset();
    EXPECT_TRUE(player.expired()) << "a thread of the player outlives it";
    EXPECT_TRUE(functions.expired()) << "a thread of the player outlives it";
}
