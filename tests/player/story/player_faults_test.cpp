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
