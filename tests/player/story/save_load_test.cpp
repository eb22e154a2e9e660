// Save, load, quick save, time machine and reset through the real script
// engine: the scenario is translated and compiled, the restarted script jumps
// to its label, and the replay and the restored values meet the running program.
// Every wait here is bounded.
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "player/stage_recording_view.h"
#include "real_story.h"

#include "../play_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace vesk;
using namespace vesk::player;
using vesk::test::PumpUntil;
using vesk::test::RealStory;

namespace {

// Statements between two lines, so that the program crosses a row that is a
// multiple of 100 after its first label (the time machine's point).
QStringList Padding(int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << QStringLiteral("\tdummyproc();");
    return l;
}

QStringList Scenario()
{
    QStringList s{"\tvar",
                  "\t  count: Integer;",
                  "\t  word: String;",
                  "\t  __g: Integer;",
                  "\t  _sys_: Integer;",
                  "\tbegin",
                  "\tback('bg.png');",
                  ";SCRIPT_BEGIN:",
                  "\tshowmsgwin(''); count := 5;",
                  "\tword := 'five';",
                  "\t__g := __g + 1;",
                  "\t_sys_ := 3;",
                  "\tgetitemf('key', 2);",
                  "First line.",
                  "\tcount := 77;",
                  "\tword := 'many';",
                  "\t__g := __g + 10;",
                  "\tgetitemf('coin', 3);",
                  "\tchar1('ch.png');",
                  "Second line."};
    s << Padding(150) << "Third line." << Padding(10) << "Fourth line." << "\tend.";
    return s;
}

TEST(SaveLoadOnRealEngine, SlotLoadReplaysAndKeepsLoadedValuesAndGlobals)
{
    RealStory s(Scenario());
    ASSERT_TRUE(s.At("First line."));
    const QStringList slot = s.game->NormalSave();
    TMemIniFile saved;
    saved.SetStrings(slot);
    EXPECT_EQ(saved.ReadString("Vars", "COUNT", ""), "5");
    EXPECT_EQ(saved.ReadString("Vars", "WORD", ""), "five");
    EXPECT_FALSE(saved.ValueExists("Vars", "__G")) << "globals live in the global data";
    EXPECT_FALSE(saved.ValueExists("Vars", "_SYS_")) << "system variables are never stored";
    EXPECT_EQ(saved.ReadString("Items", "0", ""), "key=2");

    ASSERT_TRUE(s.Next("Second line."));
    EXPECT_EQ(s.Var("count").toInt(), 77);
    // Until the first label the line hook puts the stored globals back (none are
    // stored here), so only the assignment after it counts.
    EXPECT_EQ(s.Var("__g").toInt(), 10);
    EXPECT_EQ(s.Snap("Char1", "Paint"), "ch.png");

    const std::size_t before = s.RecordCount();
    ASSERT_TRUE(s.Restore([&](auto done) { s.game->RestoreProcess_Async(slot, done); }));
    ASSERT_TRUE(s.At("First line.")) << "the restarted script waits at the saved line";
    // The replay, in its order, after what the restarted script sent under the loading lock was dropped.
    const QList<int> codes = s.CodesSince(before);
    const QList<int> replay{scBackgroundNow, scAnimeLayer, scCharacter, scCharacter, scCharacter,
                            scMenuClear,     scSound,      scSound,     scSound};
    const qsizetype at = codes.indexOf(scBackgroundNow);
    ASSERT_GE(at, 0) << "no replay seen";
    EXPECT_EQ(codes.mid(at, replay.size()), replay);
    EXPECT_EQ(s.Var("count").toInt(), 5);
    EXPECT_EQ(s.Var("word").toString(), "five");
    EXPECT_EQ(s.Var("__g").toInt(), 10) << "a global keeps its value across a load";
    EXPECT_EQ(s.game->HasItems(), QStringList{"key=2"});
    // A save made now, before the next label, holds the loaded values.
    EXPECT_EQ(s.Snap("Vars", "COUNT"), "5");
    EXPECT_EQ(s.Snap("Vars", "WORD"), "five");
    EXPECT_EQ(s.Snap("Items", "0"), "key=2");
    EXPECT_EQ(s.Snap("Items", "1"), "<none>");
    EXPECT_NE(s.Snap("Char1", "Paint"), "ch.png") << "the layer is as it was saved: empty";
    EXPECT_EQ(s.Snap("Background", "Paint"), "bg.png");

    // And the game goes on from there with the loaded values.
    ASSERT_TRUE(s.Next("Second line."));
    EXPECT_EQ(s.Var("__g").toInt(), 20);
}

TEST(SaveLoadOnRealEngine, QuickLoadAndTimeMachine)
{
    RealStory s(Scenario());
    ASSERT_TRUE(s.At("First line."));
    QStringList notices;
    s.game->Notify = [&](const QString& n) { notices << n; };
    EXPECT_FALSE(s.game->QuickLoad());
    EXPECT_EQ(notices, QStringList{QString::fromUtf8("まだクイックセーブしていません。")});

    ASSERT_TRUE(s.Next("Second line."));
    s.game->QuickSave();
    ASSERT_TRUE(s.Next("Third line."));
    ASSERT_TRUE(s.Next("Fourth line."));
    uint64_t runs = s.play->RunsStarted();
    ASSERT_TRUE(s.game->QuickLoad());
    ASSERT_TRUE(s.Restarted(runs));
    ASSERT_TRUE(s.At("Second line.")) << "quick load goes back to the quick-saved line";
    EXPECT_EQ(s.Var("count").toInt(), 77);
    EXPECT_EQ(s.game->HasItems(), (QStringList{"key=2", "coin=3"}));

    // The time machine holds the snapshot of the last label before the last row
    // that is a multiple of 100: "Second line." (the padding crosses such a row).
    ASSERT_TRUE(s.Next("Third line."));
    ASSERT_TRUE(s.Next("Fourth line."));
    TMemIniFile way;
    way.SetStrings(s.play->WaybackLines());
    ASSERT_FALSE(way.ReadString("System", "label", "").isEmpty());
    runs = s.play->RunsStarted();
    ASSERT_TRUE(s.game->WaybackMachine());
    ASSERT_TRUE(s.Restarted(runs));
    ASSERT_TRUE(s.At("Second line.")) << "the time machine goes back to the line of its snapshot";
    EXPECT_EQ(s.Var("count").toInt(), 77);
}

TEST(SaveLoadOnRealEngine, ResetToScriptBeginStartsClean)
{
    RealStory s(Scenario());
    ASSERT_TRUE(s.At("First line."));
    ASSERT_TRUE(s.Next("Second line."));
    EXPECT_EQ(s.Var("__g").toInt(), 10);
    ASSERT_TRUE(s.Restore([&](auto done) { s.game->ResetProcess_Async("SCRIPT_BEGIN", done); }));
    ASSERT_TRUE(s.At("First line.")) << "the script starts again from its beginning";
    // The restarted script ran its opening; the reset then clears the locals and
    // items and puts the globals back as they were before the reset.
    EXPECT_EQ(s.Var("count").toInt(), 0);
    EXPECT_EQ(s.Var("word").toString(), "");
    EXPECT_EQ(s.Var("__g").toInt(), 10);
    EXPECT_TRUE(s.game->HasItems().isEmpty());
    EXPECT_FALSE(s.view.MenuBar) << "the menu bar hides at the very beginning";
    // The reset clears the window before the new run starts, never what the new run showed.
    EXPECT_EQ(s.view.WindowMark, "SHOWING");
    EXPECT_TRUE(s.view.WindowVisible);
    ASSERT_TRUE(s.Next("Second line."));
    EXPECT_EQ(s.Var("__g").toInt(), 20);
}

// A load whose restarted run never gets to its label (an opening that loops)
// does not play on half-loaded, nor hang the player: a later load takes over.
TEST(SaveLoadOnRealEngine, ALoadStuckBeforeItsLabelGivesWayToTheNextLoad)
{
    // Restarted at the last text line (AL_1), the opening never ends.
    const QStringList scenario{"\tbegin", "\twhile _GOLABEL_ = 'AL_1' do wait(0.05);", ";SCRIPT_BEGIN:",
                               "Only line.", "Second line.", "\tend."};
    TStageMainView view;
    QObject context;
    auto play = TPlayThread::Create("story.txt", "storage.rar", "pw", &view, &context, std::make_unique<TPSScriptHost>());
    auto game = TGameFunctions::Create(play, &view, &view);
    view.Functions = game;
    game->Register();
    play->SetScenario(scenario);
    play->SetDrawTextSpeed(0);
    play->Start();
    auto at = [&](const char* line) {
        return PumpUntil([&] { return play->EchoWaiting() && play->TextState().CURRENT_MESSAGE == line; }, 20000);
    };
    ASSERT_TRUE(at("Only line."));
    const QStringList first = game->NormalSave();
    play->GoNext();
    ASSERT_TRUE(at("Second line."));
    const QStringList stuck = game->NormalSave();
    ASSERT_TRUE(stuck.contains("label=AL_1"));

    bool stuckDone = false, stuckOk = true, firstDone = false, firstOk = false;
    game->RestoreProcess_Async(stuck, [&](bool r) {
        stuckDone = true;
        stuckOk = r;
    });
    PumpUntil([] { return false; }, 1000);
    EXPECT_FALSE(stuckDone) << "the load waits for its run rather than play on without the loaded game";
    game->RestoreProcess_Async(first, [&](bool r) {
        firstDone = true;
        firstOk = r;
    });
    ASSERT_TRUE(PumpUntil([&] { return stuckDone && firstDone; }, 40000));
    EXPECT_FALSE(stuckOk);
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(at("Only line."));
    EXPECT_FALSE(play->LoadingLock()) << "the loading lock is released, so the window's records flow again";
    EXPECT_FALSE(game->Restoring());
    play->Terminate();
    EXPECT_TRUE(PumpUntil([&] { return play->WaitFor(0); }, 10000));
}

} // namespace
