/*
 * Checks the input rules as a table of player states against the action each input should give.
 * The states are built by copying an earlier one and changing a single field, so two related rows
 * show what that field alone does. One loop then puts each row through the advance, picture and
 * key-command checks.
 */
#include "ui/input_state.h"

#include <gtest/gtest.h>

using namespace vesk::ui;

namespace {

struct State {
    const char* name;
    TInputState s;
};

// The baseline state. Used unchanged it is the "typing" row, where every advance input expects
// AllEcho.
TInputState Ready()
{
    TInputState s;
    s.HasPlayThread = true;
    s.GameReady = true;
    return s;
}

} // namespace

// Click on the text window, Enter, a click on the novel view and a click on
// the picture (or Space) in each state of the player.
TEST(UiInput, StateTable)
{
    TInputState noThread;
    TInputState notReady = Ready();
    notReady.GameReady = false;
    TInputState typing = Ready();
    TInputState waiting = Ready();
    waiting.EchoWaiting = true;
    TInputState skipping = Ready();
    skipping.Skipping = true;
    TInputState menu = Ready();
    menu.MenuCount = 3;
    // Copied after MenuCount is set, so the menu stays open: skipping turns the text window click
    // from None into SkipAbort, while Enter still commits the choice.
    TInputState menuSkipping = menu;
    menuSkipping.Skipping = true;
    // Starting from a waiting line keeps GoNext as the expected advance, so the lock shows only in
    // the lost window toggle.
    TInputState locked = waiting;
    locked.WindowLocked = true;
    TInputState novel = waiting;
    novel.NovelViewVisible = true;
    TInputState blocked = waiting;
    blocked.DontBodyNow = true;

    using A = TAdvance;
    struct Row {
        const char* name;
        TInputState s;
        A click, enter, catcher;
        // The two flags vary independently: "locked" expects true and false, "blocked" false and
        // true.
        bool pictureSkipAbort, pictureToggle;
    };
    const Row rows[] = {
        {"no thread", noThread, A::None, A::None, A::None, false, false},
        {"not ready", notReady, A::None, A::None, A::None, false, false},
        {"typing", typing, A::AllEcho, A::AllEcho, A::AllEcho, true, true},
        {"waiting", waiting, A::GoNext, A::GoNext, A::GoNext, true, true},
        {"skipping", skipping, A::SkipAbort, A::SkipAbort, A::SkipAbort, true, true},
        {"menu", menu, A::None, A::CommitChoice, A::None, true, true},
        {"menu skipping", menuSkipping, A::SkipAbort, A::CommitChoice, A::None, true, true},
        {"locked", locked, A::GoNext, A::GoNext, A::GoNext, true, false},
        {"novel view", novel, A::GoNext, A::GoNext, A::GoNext, true, false},
        {"blocked", blocked, A::None, A::None, A::None, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(AdvanceClick(r.s, TAdvanceSender::TextWindow), r.click);
        EXPECT_EQ(AdvanceClick(r.s, TAdvanceSender::Action), r.enter);
        EXPECT_EQ(AdvanceClick(r.s, TAdvanceSender::NovelCatcher), r.catcher);
        const TPictureClick p = PictureClick(r.s);
        EXPECT_EQ(p.SkipAbort, r.pictureSkipAbort);
        EXPECT_EQ(p.ToggleWindow, r.pictureToggle);
        // Escape asks to quit in every state; the back-log keys need a ready, unblocked player.
        EXPECT_TRUE(KeyCommandAllowed(r.s, TKeyCommand::GameExit));
        // Worked out from the row's own state: "not ready" has a thread, so it refuses the
        // back-log but allows WindowToggle.
        EXPECT_EQ(BackLogAllowed(r.s), r.s.HasPlayThread && r.s.GameReady && !r.s.DontBodyNow);
        EXPECT_EQ(KeyCommandAllowed(r.s, TKeyCommand::WindowToggle), r.s.HasPlayThread);
        EXPECT_FALSE(KeyCommandAllowed(r.s, TKeyCommand::None));
    }
}
