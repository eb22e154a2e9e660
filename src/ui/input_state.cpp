/*
 * Maps a snapshot of the player's state to what a click or key may do, and tells held keys from
 * fresh presses. The decision functions only return an answer; the caller acts on it. The key
 * filter keeps state, so it needs both the presses and the releases.
 */
#include "ui/input_state.h"

#include <iterator>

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
    // With choices on screen only Action commits, even while skipping; a text window click can at
    // most stop the skip.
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
    // The two results are independent: DontBodyNow blocks the abort, yet the window may still
    // toggle.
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

TKeyRepeatFilter::TKeyState& TKeyRepeatFilter::State(int key)
{
    for (auto& k : FKeys)
        if (k.Key == key)
            return k;
    // Only a few keys matter at once; the oldest slot is reused.
    TKeyState& slot = FKeys[FNext];
    // Slots are taken in turn: a fifth key replaces the first, whose held state is forgotten.
    FNext = (FNext + 1) % static_cast<int>(std::size(FKeys));
    slot = TKeyState{key, false, 0};
    return slot;
}

bool TKeyRepeatFilter::Press(int key, unsigned long timestamp, bool autoRepeat)
{
    TKeyState& k = State(key);
    // Released at 500 and pressed at 500 is a repeat; pressed at 510, unflagged, is a new press.
    const bool pairedWithRelease = timestamp != 0 && k.ReleasedAt == timestamp;
    const bool repeat = autoRepeat || k.Down || pairedWithRelease;
    k.Down = true;
    k.ReleasedAt = 0;
    return repeat;
}

bool TKeyRepeatFilter::Release(int key, unsigned long timestamp, bool autoRepeat)
{
    if (autoRepeat)
        return false;
    TKeyState& k = State(key);
    k.Down = false;
    k.ReleasedAt = timestamp;
    return true;
}

bool TKeyRepeatFilter::Held(int key) const
{
    // Searches without State(), which would claim a slot for an unknown key.
    for (const auto& k : FKeys)
        if (k.Key == key)
            return k.Down;
    return false;
}

} // namespace vesk::ui
