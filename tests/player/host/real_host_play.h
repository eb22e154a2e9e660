#pragma once
// Plays a scenario on a real script host with every game function of the player
// registered, so the translated scenario compiles as in the game.
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/stage_recording_view.h"
#include "../play_test_support.h"

#include <memory>

namespace vesk::test {

inline void PlayWithGameFunctions(vesk::player::TStageMainView& view, std::unique_ptr<vesk::player::TPSScriptHost> host,
                                  const QStringList& scenario, const QString& saveDir, int ms)
{
    QObject context;
    auto play = vesk::player::TPlayThread::Create("story.txt", "storage.rar", "pw", &view, &context, std::move(host));
    auto game = vesk::player::TGameFunctions::Create(play, &view, &view);
    view.Functions = game;
    game->Register();
    play->SetScenario(scenario);
    play->SetSaveDataFolder(saveDir);
    play->SetDrawTextSpeed(0);
    PlayToEndOrStop(*play, ms);
}

} // namespace vesk::test
