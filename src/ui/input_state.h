#pragma once
// What a click or a key does in each state of the player. The window fills the
// state from the play thread and its controls; the decisions are plain
// functions so the whole table can be checked without a window.
#include <cstdint>

namespace vesk::ui {

struct TInputState {
    bool HasPlayThread = false;
    bool GameReady = false;
    bool DontBodyNow = false;
    bool Skipping = false;
    bool EchoWaiting = false; // the line is typed out and waits
    int MenuCount = 0;        // choice buttons on screen
    bool WindowLocked = false;     // text window locked by the script
    bool NovelViewVisible = false;
    bool TextWindowVisible = true;
    bool TextLogVisible = false;
};

// What the input handlers read of the player and tell it. The window uses the
// play thread through it; tests give it a fake.
class IPlayerControl {
public:
    virtual ~IPlayerControl() = default;
    virtual bool GameReady() const = 0;
    virtual bool FlagOfSkipping() const = 0;
    virtual bool EchoWaiting() const = 0;
    virtual bool ScriptRunning() const = 0;
    virtual void GoNext() = 0;
    virtual void AllEcho() = 0;
    virtual void SkipAbort() = 0;
    virtual void GoSkip() = 0;
    // The settings the panel pushes into the player.
    virtual void SetDrawTextSpeed(double) {}
    virtual void SetAutoSkipSpeed(double) {}
    virtual void SetIgnoreAutoSkipLimit(bool) {}
};

// Who asked for the advance.
enum class TAdvanceSender {
    TextWindow,   // a click on the text window (or the novel-view memo)
    Action,       // Enter through SH_NEXT
    NovelCatcher, // a click on the novel view's event catcher
};

enum class TAdvance { None, SkipAbort, GoNext, AllEcho, CommitChoice };
// The advance click.
TAdvance AdvanceClick(const TInputState& s, TAdvanceSender sender);

struct TPictureClick {
    bool SkipAbort = false;
    bool ToggleWindow = false;
};
// A click on the picture behind the text window, or Space.
TPictureClick PictureClick(const TInputState& s);

// Quick keys of the form's key handlers and action list.
enum class TKeyCommand {
    None,
    Next,          // Enter
    WindowToggle,  // Space
    BackLog,       // PageUp, PageDown, F8
    GameExit,      // Escape, F12, Alt+F4
};
// Whether the key handler runs the command in this state (the command's own
// tests follow when it runs).
bool KeyCommandAllowed(const TInputState& s, TKeyCommand c);

// Tells a held key's repeats from real presses. X11 delivers auto-repeat as a
// release and a press with one time stamp, and Qt does not always flag them;
// a press while the key is still down repeats too. Time stamp 0 means
// unknown and never pairs.
class TKeyRepeatFilter {
public:
    // True when the press only repeats a key that is held.
    bool Press(int key, unsigned long timestamp, bool autoRepeat);
    // False for a release that Qt flags as a repeat.
    bool Release(int key, unsigned long timestamp, bool autoRepeat);
    bool Held(int key) const;

private:
    struct TKeyState {
        int Key = 0;
        bool Down = false;
        unsigned long ReleasedAt = 0;
    };
    TKeyState& State(int key);
    TKeyState FKeys[4];
    int FNext = 0;
};

// The back-log toggle: true when the text log opens, false when it closes;
// only when BackLogAllowed.
bool BackLogAllowed(const TInputState& s);

} // namespace vesk::ui
