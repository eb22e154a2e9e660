// The game functions as a script calls them, through a play thread with a fake
// host, the recording stage and the executor.
#include "rest_support.h"

#include "script/runtime/values/ps_utils.h"

#include <QElapsedTimer>

using namespace vesk;
using namespace vesk::player;
using vesk::test::FakeHost;
using vesk::test::PumpUntil;
using vesk::test::RestFixture;

namespace {

QVariant Call(FakeHost& h, const char* name, QVariantList args = {}) { return h.Call(name, args); }

// Returns the notices in the order the stage recorded them, without their prefix: "inform:abc"
// gives "abc", since "inform:" is 7 characters long. Other stage entries are passed over.
QStringList Informs(const RestFixture& f)
{
    QStringList out;
    for (const auto& s : f.view.Stage)
        if (s.startsWith("inform:"))
            out << s.mid(7);
    return out;
}

} // namespace

TEST(GameFunctions, AllFiftyTwoAreBound)
{
    RestFixture f([](FakeHost& h) {
        Call(h, "echo", {"x"});
        return true;
    });
    ASSERT_TRUE(f.Run());
    // The count is exact, so binding a further function or dropping one means changing this number
    // too.
    EXPECT_EQ(f.host->Bound.size(), 52u);
    for (const char* n : {"internalinit", "menusf", "passlabel", "isleapyear", "getrealweekof", "flushlocalimagetrace"})
        EXPECT_TRUE(f.host->Bound.count(n)) << n;
    EXPECT_TRUE(f.host->Bound["menus"].RegisterCC);
    EXPECT_FALSE(f.host->Bound["char1"].RegisterCC);
}

TEST(GameFunctions, ItemsCountsAndNotices)
{
    // One answer for each of four moments in the script. They are written by the body and read
    // only after Run has returned.
    bool has[4] = {};
    RestFixture f([&](FakeHost& h) {
        // "key" gets a definition and "ghost" never does, which is what separates a count with a
        // notice from a count with only a log line.
        Call(h, "defitem", {"icon_key.png", "key", "a key"});
        // The count goes to 2, and using 3 stops at 0 instead of -1, so has[0] is false. Later
        // "ghost" is counted once, making has[1] true until "cleanitems" empties the counts.
        Call(h, "getitemf", {"key", 2});
        Call(h, "useitemf", {"key", 3}); // not below 0
        has[0] = Call(h, "hasitem", {"KEY"}).toBool();
        Call(h, "getitemf", {"key", 0});
        Call(h, "getitemf", {"ghost", 1}); // counted, logged, no notice
        Call(h, "useitemf", {"key", -1});  // nothing
        has[1] = Call(h, "hasitem", {"ghost"}).toBool();
        Call(h, "cleanitems");
        has[2] = Call(h, "hasitem", {"ghost"}).toBool();
        Call(h, "getitem", {"key"});
        Call(h, "init", {"Items"});
        has[3] = Call(h, "hasitem", {"key"}).toBool();
        return true;
    });
    ASSERT_TRUE(f.Run());
    EXPECT_FALSE(has[0]);
    EXPECT_TRUE(has[1]);
    EXPECT_FALSE(has[2]);
    EXPECT_FALSE(has[3]);
    EXPECT_TRUE(f.game->DefinedItems().isEmpty()) << "\"init\" with Items clears the definitions";
    // Four notices in call order: 2 obtained, consumed, not obtained (the request for 0), and
    // obtained again by "getitem". The "ghost" call and the use of -1 add nothing to the list.
    EXPECT_EQ(Informs(f), QStringList({"key\u3092\u5165\u624B\u3057\u307E\u3057\u305F", "key\u3092\u6D88\u8CBB\u3057\u307E\u3057\u305F",
                                       "key\u306F\u624B\u306B\u5165\u308A\u307E\u305B\u3093\u3067\u3057\u305F",
                                       "key\u3092\u5165\u624B\u3057\u307E\u3057\u305F"}));
    EXPECT_TRUE(f.view.Calls.contains("log:SuperItem Notfound: ghost"));
}

TEST(GameFunctions, InitOptionsAndBackgrounds)
{
    RestFixture f([](FakeHost& h) {
        // The colour follows the colon, whether a name or a hexadecimal value stands there. "VARS"
        // has no colon and produces none of the records compared below.
        Call(h, "init", {"all:claWhite"});
        Call(h, "init", {":$FF000000"});
        Call(h, "init", {"VARS"});
        // "none" as the second argument changes the background at once, while an empty one falls
        // back to a fade, which is why the two calls end in different records.
        Call(h, "backmatf", {"$FF112233", "none"});
        Call(h, "backmatf", {"$FF445566", ""});
        Call(h, "volume", {"BGM", -6.0});
        return true;
    });
    ASSERT_TRUE(f.Run());
    std::vector<std::pair<int, QString>> got;
    for (const auto& r : f.view.Others)
        if (r.Data0 == scBackgroundNow || r.Data0 == scBackground || r.Data0 == scSound)
            got.push_back({int(r.Data0), r.Data1 + '|' + r.Data2 + '|' + r.Data3});
    // Order matters here as well as content. The volume of -6 is turned into a factor by
    // 10^(-6/10) = 0.2512, so it is divided by 10 and not by 20.
    const std::vector<std::pair<int, QString>> want = {{scBackgroundNow, "claWhite||"},
                                                       {scBackgroundNow, "$FF000000||"},
                                                       {scBackgroundNow, "$FF112233||"},
                                                       {scBackground, "$FF445566|FADE|MAT"},
                                                       {scSound, "VOLUME|BGM|0.251188643150958"}};
    EXPECT_EQ(got, want);
    // The snapshot keeps the last background, so the second "backmatf" has replaced the first.
    EXPECT_EQ(f.Snap("Background", "Type"), "MAT");
    EXPECT_EQ(f.Snap("Background", "Paint"), "$FF445566");
    EXPECT_TRUE(f.view.Stage.contains("transition:FADE 1 800x600"));
}

TEST(GameFunctions, MenuAnswersItsOwnSlot)
{
    int results[3] = {0, 0, 0};
    RestFixture f([&](FakeHost& h) {
        // The empty text shows no entry but still uses up slot 2, so "multi" with its line break,
        // shown on one line, answers 3.
        results[0] = Call(h, "menus", {QStringList{"a=b", "", "multi\nline"}}).toInt();
        results[1] = Call(h, "menusf", {QStringList{"x", "y"}, 10}).toInt();
        return true;
    });
    // The thread is started without waiting for its end, because the script blocks in the menu
    // until this test answers it.
    f.play->Start();
    // First menu: the text with "=" keeps its place, the empty one leaves a gap.
    ASSERT_TRUE(PumpUntil([&] { return f.view.Menu.size() == 2; }));
    EXPECT_EQ(f.view.Menu[0].Text, "a=b");
    EXPECT_EQ(f.view.Menu[1].Text, "multi line");
    EXPECT_DOUBLE_EQ(f.view.Menu[0].X, 175);
    EXPECT_DOUBLE_EQ(f.view.Menu[0].Y, 130);
    // The gap is visible in the layout: slots are 75 apart, so slot 1 is at 130, the empty slot 2
    // would be at 205 and slot 3 is at 280.
    EXPECT_DOUBLE_EQ(f.view.Menu[1].Y, 280);
    // Each entry carries its own Value, and the answer is given with that instead of a position.
    // The first answer wins; the one after it arrives too late for this menu.
    f.game->AnswerMenu(f.view.Menu[1].Value);
    f.game->AnswerMenu(f.view.Menu[0].Value); // a double click
    // Second menu: the stale click must not answer it.
    ASSERT_TRUE(PumpUntil([&] { return f.view.Menu.size() == 2 && f.view.Menu[0].Text == "x"; }));
    EXPECT_DOUBLE_EQ(f.view.Menu[0].Y, 140);
    QElapsedTimer t;
    t.start();
    // The condition never holds, so events are pumped for the full 300 ms, time enough for a stale
    // answer to close the second menu if it were accepted.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(f.view.Menu.size(), 2u) << "the second menu still waits";
    f.game->AnswerMenu(f.view.Menu[0].Value);
    // Polling with WaitFor(0) keeps the event loop turning while the thread finishes, and the
    // results are read only after it has ended.
    ASSERT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }));
    EXPECT_EQ(results[0], 3);
    EXPECT_EQ(results[1], 1);
}

TEST(GameFunctions, MenuGivesUpWhenTheScriptStops)
{
    // Starts at 0, so the -1 checked at the end can only come from the menu call. Real answers
    // count from 1 and cannot be mistaken for it.
    int result = 0;
    RestFixture f([&](FakeHost& h) {
        result = Call(h, "menus", {QStringList{"a"}}).toInt();
        return true;
    });
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return !f.view.Menu.empty(); }));
    // Stops the script only once the menu is up, so the call is already waiting when the stop
    // comes.
    f.host->Stop();
    ASSERT_TRUE(PumpUntil([&] { return f.play->WaitFor(0); }));
    EXPECT_EQ(result, -1);
}

TEST(GameFunctions, WaitAndGameReadyTiming)
{
    qint64 shortWait = -1, negativeWait = -1;
    RestFixture f([&](FakeHost& h) {
        QElapsedTimer t;
        t.start();
        // 0.02 s would be 20 ms, yet at least 40 ms must pass: a short positive wait is
        // lengthened. A negative one returns without that delay.
        Call(h, "wait", {0.02});
        // restart() hands back the time so far and begins again from zero, so the second reading
        // covers the negative wait alone.
        shortWait = t.restart();
        Call(h, "wait", {-1.0});
        negativeWait = t.elapsed();
        Call(h, "gameready");
        return true;
    });
    QElapsedTimer run;
    run.start();
    ASSERT_TRUE(f.Run(15000));
    EXPECT_GE(shortWait, 40);
    EXPECT_LT(negativeWait, 40);
    // The bound is 500 ms under the 5 s to allow for timer differences.
    EXPECT_GE(run.elapsed(), 4500) << "the loading screen stays 5 s after the start";
    EXPECT_TRUE(f.game->GameReady());
    EXPECT_TRUE(f.view.Stage.contains("loading:out"));
}

// The window shows its loading screen before the story starts. The screen's
// 5 s count from then, its 1 s fade-out within them: "gameready" lets it go
// 4 s after it began to show, at once when it has shown that long already.
TEST(GameFunctions, GameReadyCountsTheLoadingScreensMinimumFromItsShowing)
{
    // With the screen up for 4500 ms the 4 s are already over and the call returns promptly; with
    // 0 it has to wait for all of them.
    for (const qint64 shownAgo : {4500, 0}) {
        SCOPED_TRACE(shownAgo);
        qint64 calledAt = -1, outAt = -1;
        RestFixture f([&](FakeHost& h) {
            calledAt = SteadyMsecs();
            Call(h, "gameready");
            outAt = SteadyMsecs();
            return true;
        });
        f.view.LoadingFadeOutMs = 1000;
        // Taken from the same steady clock as calledAt and outAt, so the differences below are
        // meaningful.
        const qint64 shownAt = SteadyMsecs() - shownAgo;
        f.view.LoadingShownAt = shownAt;
        ASSERT_TRUE(f.Run(15000));
        EXPECT_TRUE(f.view.Stage.contains("loading:out"));
        // The minimum less the fade-out is 5000 - 1000 = 4000 ms; 100 ms are allowed for timing.
        EXPECT_GE(outAt - shownAt, 3900) << "the screen shows its minimum";
        if (shownAgo >= 4000)
            EXPECT_LT(outAt - calledAt, 2000) << "a screen up long enough goes at once";
        else
            EXPECT_LT(outAt - shownAt, 4800) << "its fade-out is within the minimum";
    }
}

TEST(GameFunctions, PassLabelWritesSnapshotAndStopsSkipAtUnreadLabel)
{
    const auto dir = test::freshTempDir("PassLabel");
    // Both start at the opposite of the expected value, so a body that stops early cannot pass the
    // test.
    bool skipAfterRead = false, skipAfterUnread = true;
    RestFixture f([&](FakeHost& h) {
        // Index 0 is SCORE, from the list assigned further down; the body does not run before
        // f.Run().
        h.Globals[0].value = 5;
        Call(h, "getitemf", {"key", 2});
        Call(h, "setplace", {"school"});
        Call(h, "settime", {"2026/03/01 10:00:00"});
        Call(h, "back", {"bg.png"});
        h.Line(5);
        // A label read in an earlier run does not stop skipping; an unread one does.
        Call(h, "passlabel", {"L_old"});
        skipAfterRead = f.play->FlagOfSkipping();
        Call(h, "passlabel", {"L_new"});
        skipAfterUnread = f.play->FlagOfSkipping();
        return true;
    });
    f.host->Globals = {{"SCORE", ps::btS32, 0}, {"__ALL", ps::btS32, 1}, {"_GOLABEL_", ps::btString, QString()}};
    f.play->SetSaveDataFolder(QString::fromStdString(dir.string()) + '/');
    // Marks L_old as read before the run, while L_new stays unknown until the script passes it.
    f.game->TraceData().Add("L_old");
    f.play->SetFlagOfSkipping(true);
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(skipAfterRead);
    EXPECT_FALSE(skipAfterUnread);
    EXPECT_EQ(f.Snap("System", "label"), "L_new");
    EXPECT_EQ(f.Snap("Vars", "SCORE"), "5");
    EXPECT_EQ(f.Snap("Vars", "__ALL"), "<none>");
    EXPECT_EQ(f.Snap("Items", "0"), "key=2");
    EXPECT_EQ(f.Snap("Additional", "GamePlace"), "school");
    EXPECT_EQ(f.Snap("Additional", "GameTime"), "2026/03/01 10:00:00");
    EXPECT_EQ(f.Snap("System", "localimgtrace"), "215665736B585265736F75726365547261636544617461"
              "0A62672E706E670A") << "the marker line and bg.png as hexadecimal UTF-8";
    EXPECT_TRUE(std::filesystem::exists(dir / "traced.clair"));
    EXPECT_TRUE(f.game->TraceData().Contains("L_new"));
}

TEST(GameFunctions, QuickLoadTellsTheTruth)
{
    RestFixture f;
    QStringList notices;
    // Set before the calls, since the refusals are reported through this callback as well as by
    // the false result.
    f.game->Notify = [&](const QString& n) { notices << n; };
    EXPECT_FALSE(f.game->QuickLoad());
    EXPECT_FALSE(f.game->WaybackMachine());
    EXPECT_EQ(notices, QStringList({"\u307E\u3060\u30AF\u30A4\u30C3\u30AF\u30BB\u30FC\u30D6\u3057\u3066\u3044\u307E\u305B\u3093\u3002",
                                    "\u307E\u3060\u623B\u308B\u3053\u3068\u304C\u3067\u304D\u307E\u305B\u3093\u3002"}));
    // A snapshot without a label is no save point.
    EXPECT_FALSE(f.game->RestoreProcess({"[Background]", "Paint=bg.png"}));
}

TEST(DateFunctions, WeekOfMonthAndLeapYears)
{
    // A week runs from Monday and belongs to the month that holds its Thursday. 1 March 2026 has
    // its Thursday on 26 February, the fourth of that month, so 4; 31 March has it on 2 April, so
    // 1.
    struct Case {
        QDate date;
        int week;
    } cases[] = {
        {QDate(2026, 3, 1), 4},   // a Sunday starting the month: last week of February
        {QDate(2026, 3, 2), 1},
        {QDate(2026, 3, 31), 1},  // Tuesday the 31st: the first week of April
        {QDate(2026, 1, 1), 1},   // Thursday
        {QDate(2026, 4, 15), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WeekOfMonth(c.date), c.week) << c.date.toString(Qt::ISODate).toStdString();
    // Centuries are leap years only when 400 divides them: 2000 is one, 1900 is not.
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(2026));
}

TEST(GameFunctions, EndingRollWithoutPicturesEnds)
{
    RestFixture f([&](FakeHost& h) {
        Call(h, "endingroll", {"staff.png", "song.ogg"});
        return true;
    });
    // The roll has to finish by itself within 5 s.
    ASSERT_TRUE(f.Run(5000));
    QStringList steps;
    for (const auto& r : f.view.Others)
        if (r.Data0 == scEndingRoll)
            steps << r.Data1;
    EXPECT_EQ(steps, QStringList({"1", "3", "5", "0", "6"}));
    EXPECT_TRUE(f.game->ResourceTraceData().Contains("song.ogg"));
    // The frame rate goes up for the roll and back down after it.
    EXPECT_EQ(f.view.Energy, QStringList({"1 -1 -1", "2 -1 -1"}));
}
