/*
 * Binds a RAR library, opened at run time, to typed function pointers, and supplies the running
 * program's folder and readable texts for the library's result codes. Loading opens the library,
 * checks that every expected symbol exists and only then fills the pointers, so a failed load on a
 * new object leaves them null. The object owns the library handle, and its destructor unloads the
 * code, so no copied pointer may be called after that.
 */
#include "unrar_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace vesk::pack {

TUnrarLibrary::~TUnrarLibrary()
{
    // The handle is also set when load() opened the library but found a symbol missing, so that
    // case is released here too.
    if (FHandle)
        ::dlclose(FHandle);
}

bool TUnrarLibrary::load(const std::string& path, std::string& error)
{
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded afterwards.
    FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* why = ::dlerror();
        error = "cannot load " + path + (why ? std::string(": ") + why : std::string());
        return false;
    }
    static const char* const names[] = {"RAROpenArchive",       "RAROpenArchiveEx", "RARCloseArchive",
                                        "RARReadHeader",        "RARReadHeaderEx",  "RARProcessFile",
                                        "RARSetCallback",       "RARSetChangeVolProc",
                                        "RARSetProcessDataProc", "RARSetPassword",  "RARGetDllVersion"};
    // Five of these names are only required to exist; the other six are bound below.
    for (const char* name : names) {
        if (!::dlsym(FHandle, name)) {
            error = path + " lacks " + name;
            return false;
        }
    }
    OpenArchiveEx = reinterpret_cast<RAROpenArchiveExFunc>(::dlsym(FHandle, "RAROpenArchiveEx"));
    CloseArchive = reinterpret_cast<RARCloseArchiveFunc>(::dlsym(FHandle, "RARCloseArchive"));
    ReadHeaderEx = reinterpret_cast<RARReadHeaderExFunc>(::dlsym(FHandle, "RARReadHeaderEx"));
    ProcessFile = reinterpret_cast<RARProcessFileFunc>(::dlsym(FHandle, "RARProcessFile"));
    SetCallback = reinterpret_cast<RARSetCallbackFunc>(::dlsym(FHandle, "RARSetCallback"));
    GetDllVersion = reinterpret_cast<RARGetDllVersionFunc>(::dlsym(FHandle, "RARGetDllVersion"));
    return true;
}

std::string programFolder()
{
    std::error_code ec;
    // The link names the executable itself, so the result does not depend on the working directory
    // or argv[0].
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return ".";
    return exe.parent_path().string();
}

const char* unrarErrorText(int code)
{
    switch (code) {
    case ERAR_SUCCESS: return "no error";
    case ERAR_END_ARCHIVE: return "end of archive";
    case ERAR_NO_MEMORY: return "out of memory";
    case ERAR_BAD_DATA: return "damaged data (checksum error)";
    case ERAR_BAD_ARCHIVE: return "not a RAR archive";
    case ERAR_UNKNOWN_FORMAT: return "unsupported format (compressed member, RAR 4.x or older, or multi-volume)";
    case ERAR_EOPEN: return "cannot open the file";
    case ERAR_ECREATE: return "cannot create the file";
    case ERAR_ECLOSE: return "cannot close the file";
    case ERAR_EREAD: return "read error (archive truncated?)";
    case ERAR_EWRITE: return "write error";
    case ERAR_SMALL_BUF: return "buffer too small";
    case ERAR_UNKNOWN: return "unknown error or stopped";
    case ERAR_MISSING_PASSWORD: return "password required";
    case ERAR_EREFERENCE: return "reference error";
    case ERAR_BAD_PASSWORD: return "wrong password";
    case ERAR_LARGE_DICT: return "dictionary too large";
    default: return "unexpected error";
    }
}

} // namespace vesk::pack
