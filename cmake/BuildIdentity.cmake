# Script mode: writes OUT, a header defining VESK_BUILD_IDENTITY as the engine's
# version and a short hash of every file in FILES (a ;-list in LISTFILE). The
# script cache's build string carries it, so any change of the compiler, the
# runtime or the game functions' declarations makes players recompile once, and
# an unchanged engine never does. Paths are hashed relative to ROOT, so the
# identity is the same in every checkout of the same sources.
file(READ "${LISTFILE}" files)
list(SORT files)
set(acc "")
foreach(f IN LISTS files)
  file(SHA256 "${f}" h)
  file(RELATIVE_PATH rel "${ROOT}" "${f}")
  string(APPEND acc "${rel}:${h}\n")
endforeach()
string(SHA256 total "${acc}")
string(SUBSTRING "${total}" 0 16 short)
set(text "// Generated at build time: engine version and a hash of the script engine's sources.\n#pragma once\n#define VESK_BUILD_IDENTITY \"${VERSION}+${short}\"\n")
# Rewritten only when it changes, so an unchanged engine rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
