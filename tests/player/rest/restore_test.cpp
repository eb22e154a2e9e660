// Save at a label, play on, load: the script restarts at the label, the scene
// is replayed, the loaded locals and items come back and stay in the snapshot,
// the "__" globals are kept. Reset goes back to a label with a clean scene.
#include "rest_support.h"

#include "script/runtime/values/ps_utils.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace vesk;
using namespace vesk::player;
using vesk::test::FakeHost;
using vesk::test::PumpUntil;
using vesk::test::RestFixture;

namespace {

int Var(FakeHost& h, const char* name)
{
    for (const auto& g : h.Globals)
        if (g.name == name)
            return g.value.toInt();
    return -1;
}

void SetVar(FakeHost& h, const char* name, int v)
{
    for (auto& g : h.Globals)
        if (g.name == name)
            g.value = v;
}

// A story: the opening sets things up and passes L_1; a restart jumps to its label.
bool Story(FakeHost& h)
{
    h.Call("internalinit", {});
    QString label;
    for (const auto& g : h.Globals)
        if (g.name == "_GOLABEL_")
            label = g.value.toString();
    SetVar(h, "LOCAL", 0);
    SetVar(h, "__G", 0);
    if (label.isEmpty()) {
        h.Call("back", {"bg.png"});
        h.Call("getitemf", {"key", 2});
        SetVar(h, "LOCAL", 5);
        SetVar(h, "__G", 9);
    }
    h.Call("passlabel", {label.isEmpty() ? QStringLiteral("L_1") : label});
    h.Call("gameready", {});
    while (h.Running())
        h.Call("echo", {"line"});
    return true;
}

// A load restarts only at a label the scenario has: the one the fake story passes.
const QStringList kScenarioWithL1{QStringLiteral("\tL_1:"), QStringLiteral("line")};

} // namespace

TEST(Restore, LoadReplaysAndKeepsTheLoadedValues)
{
    RestFixture f(Story);
    f.play->SetScenario(kScenarioWithL1);
    f.host->Globals = {{"LOCAL", ps::btS32, 0}, {"__G", ps::btS32, 0}, {"_GOLABEL_", ps::btString, QString()}};
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }, 15000));
    const QStringList saved = f.game->NormalSave();
    TMemIniFile snap;
    snap.SetStrings(saved);
    EXPECT_EQ(snap.ReadString("Vars", "LOCAL", ""), "5");
    EXPECT_EQ(snap.ReadString("Items", "0", ""), "key=2");

    // Play on: values change.
    SetVar(*f.host, "LOCAL", 77);
    SetVar(*f.host, "__G", 10);
    bool done = false, ok = false;
    f.game->RestoreProcess_Async(saved, [&](bool r) { done = true; ok = r; });
    ASSERT_TRUE(PumpUntil([&] { return done; }, 30000)) << "a restore is bounded";
    EXPECT_TRUE(ok);
    EXPECT_EQ(Var(*f.host, "LOCAL"), 5);
    EXPECT_EQ(Var(*f.host, "__G"), 10) << "globals are kept across a load";
    EXPECT_EQ(f.game->HasItems(), QStringList({"key=2"}));
    EXPECT_EQ(f.Snap("Vars", "LOCAL"), "5") << "the snapshot holds the loaded values, not the restarted script's";
    EXPECT_EQ(f.Snap("Items", "0"), "key=2");
    EXPECT_EQ(f.Snap("Background", "Paint"), "bg.png");
}

TEST(Restore, ResetStartsCleanAtTheLabel)
{
    RestFixture f(Story);
    f.host->Globals = {{"LOCAL", ps::btS32, 0}, {"__G", ps::btS32, 0}, {"_GOLABEL_", ps::btString, QString()}};
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }, 15000));
    SetVar(*f.host, "__G", 9);
    bool done = false, ok = false;
    f.game->ResetProcess_Async("SCRIPT_BEGIN", [&](bool r) { done = true; ok = r; });
    ASSERT_TRUE(PumpUntil([&] { return done; }, 30000));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Var(*f.host, "LOCAL"), 0);
    EXPECT_EQ(Var(*f.host, "__G"), 9);
    EXPECT_TRUE(f.game->HasItems().isEmpty());
    EXPECT_FALSE(f.view.MenuBar) << "the menu bar hides at the very beginning";
}

// A load while the script is inside a call that never looks at the request (a
// blocking platform call): past the limit the restart is withdrawn, the load
// says it failed, and the run goes on exactly as it was.
TEST(Restore, ARestartTheScriptNeverGivesWayToIsWithdrawn)
{
    std::atomic<bool> stuck{false}, release{false};
    RestFixture f([&](FakeHost& h) {
        h.Call("internalinit", {});
        h.Call("passlabel", {QStringLiteral("L_1")});
        SetVar(h, "LOCAL", 5);
        h.Call("echo", {"first"});
        stuck = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h.Line(7);
        SetVar(h, "LOCAL", 6);
        while (h.Running())
            h.Call("echo", {"second"});
        return true;
    });
    f.host->Globals = {{"LOCAL", ps::btS32, 0}, {"_GOLABEL_", ps::btString, QString()}};
    f.play->SetScenario(kScenarioWithL1);
    f.game->RestartTakeLimitMs = 200;
    f.play->Start();
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }, 15000));
    const QStringList saved = f.game->NormalSave();
    f.play->GoNext();
    ASSERT_TRUE(PumpUntil([&] { return stuck.load(); }, 5000));
    const uint64_t runs = f.play->RunsStarted();
    bool done = false, ok = true;
    f.game->RestoreProcess_Async(saved, [&](bool r) { done = true; ok = r; });
    ASSERT_TRUE(PumpUntil([&] { return done; }, 10000));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(f.play->ForceReseted());
    EXPECT_TRUE(f.play->StartLabel().isEmpty());
    EXPECT_TRUE(f.view.Calls.join('\n').contains("did not give way")) << f.view.Calls.join('\n').toStdString();
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return f.play->EchoWaiting(); }, 10000)) << "the run goes on";
    EXPECT_EQ(f.play->TextState().CURRENT_MESSAGE, "second");
    EXPECT_EQ(f.play->RunsStarted(), runs);
    EXPECT_EQ(Var(*f.host, "LOCAL"), 6);
    EXPECT_TRUE(f.play->GameReady());
}
