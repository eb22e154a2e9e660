// The exported C entry points. Every handle is one TRarArchive; no exception
// leaves the library.
#include "rar_archive.h"
#include "unrar_api.h"

#include <cstring>
#include <memory>
#include <new>

using vesk::unrar::TRarArchive;

namespace {

// Undoes the conversion to HANDLE made when RAROpenArchiveEx returns its pointer. Nothing is
// checked here, so each entry point tests for null first.
TRarArchive* archiveOf(HANDLE h)
{
    return static_cast<TRarArchive*>(h);
}

} // namespace

extern "C" {

// The wide name wins when it is not empty, otherwise the UTF-8 one is used. A null return comes
// with the reason in OpenResult, except when data itself is null.
HANDLE RAROpenArchiveEx(struct RAROpenArchiveDataEx* data)
{
    if (!data)
        return nullptr;
    try {
        std::string path;
        if (data->ArcNameW && data->ArcNameW[0])
            path = vesk::unrar::wideToUtf8(data->ArcNameW);
        else if (data->ArcName)
            path = data->ArcName;
        if (path.empty()) {
            data->OpenResult = ERAR_EOPEN;
            return nullptr;
        }
        // Owned here until release(), so a failed open or an exception destroys the archive. Only
        // success hands it to the caller, who gives it back through RARCloseArchive.
        auto archive = std::make_unique<TRarArchive>();
        const int rc = archive->open(path, *data);
        data->OpenResult = static_cast<unsigned>(rc);
        if (rc != ERAR_SUCCESS)
            return nullptr;
        return archive.release();
    } catch (const std::bad_alloc&) {
        data->OpenResult = ERAR_NO_MEMORY;
    } catch (...) {
        data->OpenResult = ERAR_UNKNOWN;
    }
    return nullptr;
}

HANDLE RAROpenArchive(struct RAROpenArchiveData* data)
{
    if (!data)
        return nullptr;
    RAROpenArchiveDataEx ex;
    // Zeroing leaves ArcNameW null, which makes RAROpenArchiveEx take the UTF-8 name, and leaves
    // Callback null because the small record has none to pass on.
    std::memset(&ex, 0, sizeof ex);
    ex.ArcName = data->ArcName;
    ex.OpenMode = data->OpenMode;
    ex.CmtBuf = data->CmtBuf;
    ex.CmtBufSize = data->CmtBufSize;
    HANDLE h = RAROpenArchiveEx(&ex);
    // Copied back on failure too, since OpenResult is the only place the reason for a null handle
    // appears.
    data->OpenResult = ex.OpenResult;
    data->CmtSize = ex.CmtSize;
    data->CmtState = ex.CmtState;
    return h;
}

int RARCloseArchive(HANDLE h)
{
    if (!h)
        return ERAR_ECLOSE;
    // The archive is deleted on return, so the handle must not be used or closed again.
    std::unique_ptr<TRarArchive> owned(archiveOf(h));
    return ERAR_SUCCESS;
}

int RARReadHeaderEx(HANDLE h, struct RARHeaderDataEx* hd)
{
    if (!h || !hd)
        return ERAR_UNKNOWN;
    try {
        return archiveOf(h)->readHeader(*hd);
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    } catch (...) {
        return ERAR_UNKNOWN;
    }
}

int RARReadHeader(HANDLE h, struct RARHeaderData* hd)
{
    if (!h || !hd)
        return ERAR_UNKNOWN;
    try {
        // On the heap because the record is large: its names and reserved words alone take over 14
        // KB.
        auto ex = std::make_unique<RARHeaderDataEx>();
        std::memset(ex.get(), 0, sizeof *ex);
        const int rc = archiveOf(h)->readHeader(*ex);
        // On any other code, the end of the archive included, the caller's record stays untouched.
        if (rc != ERAR_SUCCESS)
            return rc;
        vesk::unrar::copyUtf8Bounded(ex->ArcName, hd->ArcName, sizeof hd->ArcName);
        vesk::unrar::copyUtf8Bounded(ex->FileName, hd->FileName, sizeof hd->FileName);
        hd->Flags = ex->Flags;
        // This record has no fields for the high halves, so sizes are modulo 2^32: a 5 GiB member
        // shows as 1 GiB. RARReadHeaderEx gives both halves.
        hd->PackSize = ex->PackSize;
        hd->UnpSize = ex->UnpSize;
        hd->HostOS = ex->HostOS;
        hd->FileCRC = ex->FileCRC;
        hd->FileTime = ex->FileTime;
        hd->UnpVer = ex->UnpVer;
        hd->Method = ex->Method;
        hd->FileAttr = ex->FileAttr;
        hd->CmtSize = 0;
        hd->CmtState = 0;
        return rc;
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    } catch (...) {
        return ERAR_UNKNOWN;
    }
}

int RARProcessFile(HANDLE h, int operation, char* destPath, char* destName)
{
    if (!h)
        return ERAR_UNKNOWN;
    try {
        return archiveOf(h)->processFile(operation, destPath, destName);
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    } catch (...) {
        return ERAR_UNKNOWN;
    }
}

// With no result to return, a null handle is ignored, as in the other setters.
void RARSetCallback(HANDLE h, UNRARCALLBACK callback, LPARAM userData)
{
    if (h)
        archiveOf(h)->setCallback(callback, userData);
}

void RARSetChangeVolProc(HANDLE h, CHANGEVOLPROC proc)
{
    if (h)
        archiveOf(h)->setChangeVolProc(proc);
}

void RARSetProcessDataProc(HANDLE h, PROCESSDATAPROC proc)
{
    if (h)
        archiveOf(h)->setProcessDataProc(proc);
}

void RARSetPassword(HANDLE h, char* password)
{
    if (h) {
        // An exception must not reach a C caller, and a void function has no code to turn it into.
        try {
            archiveOf(h)->setPassword(password);
        } catch (...) {
        }
    }
}

int RARGetDllVersion(void)
{
    return RAR_DLL_VERSION;
}

unsigned VeskRARGetLastMessage(HANDLE h, char* buffer, unsigned size)
{
    if (!h || !buffer || size == 0)
        return 0;
    vesk::unrar::copyUtf8Bounded(archiveOf(h)->lastMessage(), buffer, size);
    // Measured after the bounded copy, so this is the length that fitted, not that of the whole
    // message.
    return static_cast<unsigned>(std::strlen(buffer));
}

int VeskRARGetHeaderPosition(HANDLE h, unsigned* volume, unsigned long long* offset)
{
    if (!h || !volume || !offset)
        return ERAR_UNKNOWN;
    // Locals of the exact types headerPosition takes by reference; the caller's variables change
    // only on success.
    size_t v = 0;
    uint64_t o = 0;
    if (!archiveOf(h)->headerPosition(v, o))
        return ERAR_UNKNOWN;
    *volume = static_cast<unsigned>(v);
    *offset = o;
    return ERAR_SUCCESS;
}

int VeskRARSeekHeader(HANDLE h, unsigned volume, unsigned long long offset)
{
    if (!h)
        return ERAR_UNKNOWN;
    try {
        return archiveOf(h)->seekHeader(volume, offset);
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    } catch (...) {
        return ERAR_UNKNOWN;
    }
}

} // extern "C"
