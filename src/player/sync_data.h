#pragma once
// The record a game function sends to the main thread, and the table of codes.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace vesk::player {

enum TSyncCode : int {
    scText = 0,
    scBackground = 1,
    scTransitionOff = 2,
    scBackgroundNow = 3,
    scInform = 4,
    scMenuShow = 5,
    scMenuClear = 6,
    scCharacter = 7,
    scSound = 8,
    scLoadPanel = 9,
    scSideImage = 10,
    scSaveList = 11,
    scNextMarker = 12,
    scAnimeLayer = 13,
    scEndingRoll = 14,
    scTextWindow = 15,
    scLoadingScreen = 16,
    scFillColor = 17,
    scDebugRefresh = 18,
    scGallery = 19,
    scNone = 20,
    scBackLogAdd = 21,
    scBackLogTrim = 22,
    scCompileProgress = 23,
    scTitle = 24,
};

// The scenario place ("story.txt(12:2)") of the command that asked for something,
// taken while the command runs and put in words only when needed; empty when no
// command asked (the window's own reads).
using TCommandPlace = std::function<QString()>;

// Each queued record is its own copy. Tag: -1 a coded request; 1 and 2 the media
// player's file and command (Data0 then names the player).
struct TSyncData {
    std::intptr_t Data0 = 0;
    QString Data1, Data2, Data3, Data4;
    int Tag = -1;
    QString ReturnValue;
    bool Finished = false;
    // scSaveList: the lines to write travel as a typed copy, never as a pointer in text.
    std::shared_ptr<const QStringList> List;
    // The game function's call that sent the record (the script host's procedure
    // and position), so what the record fails to load names the author's line.
    bool HasPlace = false;
    uint32_t PlaceProc = 0, PlacePos = 0;
};

// Boolean texts as the game functions send them.
inline QString SyncBool(bool b) { return b ? QStringLiteral("-1") : QStringLiteral("0"); }

// Reads a Boolean text as the platform does: "true"/"false" (any case) or an integer
// (0 false, anything else true). False when the text is neither.
bool TryTextToBool(const QString& s, bool& value);

} // namespace vesk::player
