// The player on the real script engine: the scenario is translated, compiled with
// every game function of the player, played to its end, and started again from
// the script cache without compiling.
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "player/game_functions.h"
#include "player/stage_recording_view.h"

#include "../play_test_support.h"
#include "real_host_play.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using vesk::player::TPSScriptHost;
using vesk::test::PumpUntil;

class CountingHost : public TPSScriptHost {
public:
    explicit CountingHost(int& compiles) : FCompiles(compiles) {}
    bool Compile() override
    {
        ++FCompiles;
        return TPSScriptHost::Compile();
    }

private:
    int& FCompiles;
};

QStringList ScenarioLines()
{
    QFile f(QString::fromStdString((vesk::test::sourceDir() / "tests/player/data/scenario.txt").string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}

struct Played {
    QStringList backLog;
    QStringList calls;
};

Played Play(const QStringList& scenario, const QString& saveDir, int& compiles)
{
    vesk::player::TStageMainView view;
    vesk::test::PlayWithGameFunctions(view, std::make_unique<CountingHost>(compiles), scenario, saveDir, 20000);
    return {view.BackLog, view.Calls};
}

TEST(PlayOnRealHost, ScenarioPlaysAndRestartsFromTheCache)
{
    const QString dir = QString::fromStdString(vesk::test::freshTempDir("real-host").string()) + '/';
    const QStringList scenario = ScenarioLines();
    const QStringList expected = {"The rain had stopped.", QString::fromUtf8("Mika\tAre you awake?"),
                                  QString::fromUtf8("Ren\tBarely."), "She looked at the 'clock'.",
                                  QString::fromUtf8("Mika\tLet's go.")};
    int compiles = 0;
    const Played first = Play(scenario, dir, compiles);
    EXPECT_EQ(first.backLog, expected) << first.calls.join('\n').toStdString();
    EXPECT_EQ(compiles, 1);

    // Second start: the cached container is bound to the game functions by name.
    const Played second = Play(scenario, dir, compiles);
    EXPECT_EQ(second.backLog, expected) << second.calls.join('\n').toStdString();
    EXPECT_EQ(compiles, 1);
    EXPECT_TRUE(second.calls.filter("Script cache not loaded").isEmpty()) << second.calls.join('\n').toStdString();
}

} // namespace
