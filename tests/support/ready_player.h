#pragma once
// A player that is ready and waits on a shown line: enough for the window's
// screens, which only ask whether they may open.
#include "ui/input_state.h"

namespace vesk::test {

struct ReadyPlayer : ui::IPlayerControl {
    bool GameReady() const override { return true; }
    bool FlagOfSkipping() const override { return false; }
    bool EchoWaiting() const override { return true; }
    bool ScriptRunning() const override { return true; }
    void GoNext() override {}
    void AllEcho() override {}
    void SkipAbort() override {}
    void GoSkip() override {}
};

} // namespace vesk::test
