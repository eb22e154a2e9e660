#pragma once
// Joins the window to the player's game functions: the stage executor, the
// choice answers, items, icons, interface sounds, the sound manager and the
// global data. Kept apart from the window so the window builds and is tested
// without them.
namespace vesk::ui {

class TVeskWin;

// Sets the window's PlayThreadSetup so every new play thread gets its game
// functions and start-up loading.
void InstallGameFunctions(TVeskWin& win);

} // namespace vesk::ui
