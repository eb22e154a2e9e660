#include "ui/input_state.h"

namespace vesk::ui {

TAdvance AdvanceClick(const TInputState& s, TAdvanceSender sender)
{
    if (!s.HasPlayThread || s.DontBodyNow || !s.GameReady)
        return TAdvance::None;
    if (s.MenuCount == 0) {
        if (s.Skipping)
            return TAdvance::SkipAbort;
        return s.EchoWaiting ? TAdvance::GoNext : TAdvance::AllEcho;
    }
    switch (sender) {
    case TAdvanceSender::TextWindow:
        return s.Skipping ? TAdvance::SkipAbort : TAdvance::None;
    case TAdvanceSender::Action:
        return TAdvance::CommitChoice;
    case TAdvanceSender::NovelCatcher:
        return TAdvance::None;
    }
    return TAdvance::None;
}

TPictureClick PictureClick(const TInputState& s)
{
    TPictureClick r;
    if (!s.HasPlayThread || !s.GameReady)
        return r;
    r.SkipAbort = !s.DontBodyNow;
    r.ToggleWindow = !s.WindowLocked && !s.NovelViewVisible;
    return r;
}

bool BackLogAllowed(const TInputState& s) { return s.HasPlayThread && s.GameReady && !s.DontBodyNow; }

bool KeyCommandAllowed(const TInputState& s, TKeyCommand c)
{
    switch (c) {
    case TKeyCommand::None:
        return false;
    case TKeyCommand::Next:
    case TKeyCommand::BackLog:
        return s.HasPlayThread && !s.DontBodyNow;
    case TKeyCommand::WindowToggle:
        return s.HasPlayThread;
    case TKeyCommand::GameExit:
        return true; // asks first; works without a play thread
    }
    return false;
}

} // namespace vesk::ui
