// The unrar-API library loaded by path at run time, as the engine loads it.
#pragma once

#include "services/unrar/unrar_api.h"

#include <string>

namespace vesk::pack {

struct TUnrarLibrary {
    RAROpenArchiveExFunc OpenArchiveEx = nullptr;
    RARCloseArchiveFunc CloseArchive = nullptr;
    RARReadHeaderExFunc ReadHeaderEx = nullptr;
    RARProcessFileFunc ProcessFile = nullptr;
    RARSetCallbackFunc SetCallback = nullptr;
    RARGetDllVersionFunc GetDllVersion = nullptr;

    TUnrarLibrary() = default;
    ~TUnrarLibrary();
    TUnrarLibrary(const TUnrarLibrary&) = delete;
    TUnrarLibrary& operator=(const TUnrarLibrary&) = delete;

    // All eleven entry points must be present, as for the engine.
    bool load(const std::string& path, std::string& error);

private:
    void* FHandle = nullptr;
};

// The folder of the running program.
std::string programFolder();
// A short text for an ERAR_* code.
const char* unrarErrorText(int code);

} // namespace vesk::pack
