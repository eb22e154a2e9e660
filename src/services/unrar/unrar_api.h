/* The unrar C API as the RAR component uses it: entry points, records, callback
 * messages, open modes, operations and error codes. The record layouts and the
 * numbers are those of the published interface, so a vendor libunrar.so put
 * beside the program can stand in for ours. Plain C, usable from C and C++.
 *
 * On Linux the wide fields are wchar_t (4 bytes), as in the published
 * interface; the 8-bit names are UTF-8. */
#ifndef VESK_UNRAR_API_H
#define VESK_UNRAR_API_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VESK_UNRAR_BUILDING)
#define VESK_UNRAR_EXPORT __attribute__((visibility("default")))
#else
#define VESK_UNRAR_EXPORT
#endif

/* Error codes (results of the entry points and OpenResult). */
#define ERAR_SUCCESS 0
#define ERAR_END_ARCHIVE 10
#define ERAR_NO_MEMORY 11
#define ERAR_BAD_DATA 12
#define ERAR_BAD_ARCHIVE 13
#define ERAR_UNKNOWN_FORMAT 14
#define ERAR_EOPEN 15
#define ERAR_ECREATE 16
#define ERAR_ECLOSE 17
#define ERAR_EREAD 18
#define ERAR_EWRITE 19
#define ERAR_SMALL_BUF 20
#define ERAR_UNKNOWN 21
#define ERAR_MISSING_PASSWORD 22
#define ERAR_EREFERENCE 23
#define ERAR_BAD_PASSWORD 24
#define ERAR_LARGE_DICT 25

/* Open modes. */
#define RAR_OM_LIST 0
#define RAR_OM_EXTRACT 1
#define RAR_OM_LIST_INCSPLIT 2

/* RARProcessFile operations. */
#define RAR_SKIP 0
#define RAR_TEST 1
#define RAR_EXTRACT 2

/* Volume change modes (second callback value of UCM_CHANGEVOLUME). */
#define RAR_VOL_ASK 0
#define RAR_VOL_NOTIFY 1

#define RAR_DLL_VERSION 9

/* RARHeaderDataEx.HashType */
#define RAR_HASH_NONE 0
#define RAR_HASH_CRC32 1
#define RAR_HASH_BLAKE2 2

/* RARHeaderDataEx.Flags */
#define RHDF_SPLITBEFORE 0x01
#define RHDF_SPLITAFTER 0x02
#define RHDF_ENCRYPTED 0x04
#define RHDF_SOLID 0x10
#define RHDF_DIRECTORY 0x20

/* RAROpenArchiveDataEx.Flags (archive flags, filled by the library). */
#define ROADF_VOLUME 0x0001
#define ROADF_COMMENT 0x0002
#define ROADF_LOCK 0x0004
#define ROADF_SOLID 0x0008
#define ROADF_NEWNUMBERING 0x0010
#define ROADF_SIGNED 0x0020
#define ROADF_RECOVERY 0x0040
#define ROADF_ENCHEADERS 0x0080
#define ROADF_FIRSTVOLUME 0x0100

/* RAROpenArchiveDataEx.OpFlags */
#define ROADOF_KEEPBROKEN 0x0001

/* RARHeaderDataEx.RedirType */
#define FSREDIR_NONE 0
#define FSREDIR_UNIXSYMLINK 1
#define FSREDIR_WINSYMLINK 2
#define FSREDIR_JUNCTION 3
#define FSREDIR_HARDLINK 4
#define FSREDIR_FILECOPY 5

/* Callback messages.
 * UCM_CHANGEVOLUME: P1 = char* volume name buffer (1024 bytes), P2 = RAR_VOL_ASK/RAR_VOL_NOTIFY.
 * UCM_PROCESSDATA: P1 = unsigned char* data, P2 = byte count.
 * UCM_NEEDPASSWORD: P1 = char* password buffer, P2 = its size in bytes.
 * UCM_NEEDPASSWORDW: P1 = wchar_t* password buffer, P2 = its size in characters;
 *   left empty by the callback, the library asks again with UCM_NEEDPASSWORD.
 * A result of -1 stops the operation. */
#define UCM_CHANGEVOLUME 0
#define UCM_PROCESSDATA 1
#define UCM_NEEDPASSWORD 2
#define UCM_CHANGEVOLUMEW 3
#define UCM_NEEDPASSWORDW 4

typedef long LPARAM;
typedef void* HANDLE;
typedef int (*UNRARCALLBACK)(unsigned int msg, LPARAM UserData, LPARAM P1, LPARAM P2);
typedef int (*CHANGEVOLPROC)(char* ArcName, int Mode);
typedef int (*PROCESSDATAPROC)(unsigned char* Addr, int Size);

struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime; /* DOS date (high 16 bits) and time (low 16 bits), local time */
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int DictSize; /* KiB */
    unsigned int HashType;
    char Hash[32];
    unsigned int RedirType;
    wchar_t* RedirName; /* caller's buffer, or null */
    unsigned int RedirNameSize;
    unsigned int DirTarget;
    unsigned int MtimeLow; /* Windows FILETIME: 100 ns units since 1601 */
    unsigned int MtimeHigh;
    unsigned int CtimeLow;
    unsigned int CtimeHigh;
    unsigned int AtimeLow;
    unsigned int AtimeHigh;
    wchar_t* ArcNameEx; /* caller's buffer for a long archive name, or null */
    unsigned int ArcNameExSize;
    wchar_t* FileNameEx; /* caller's buffer for a long entry name, or null */
    unsigned int FileNameExSize;
    unsigned int Reserved[982];
};

struct RAROpenArchiveData {
    char* ArcName;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RAROpenArchiveDataEx {
    char* ArcName;    /* UTF-8 path, used when ArcNameW is null or empty */
    wchar_t* ArcNameW;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState; /* 0 none, 1 read, ERAR_NO_MEMORY, ERAR_BAD_DATA, ERAR_UNKNOWN_FORMAT, ERAR_SMALL_BUF */
    unsigned int Flags;    /* ROADF_* */
    UNRARCALLBACK Callback; /* used from the open on, e.g. for the password of encrypted headers */
    LPARAM UserData;
    unsigned int OpFlags;
    wchar_t* CmtBufW;
    unsigned int Reserved[25];
};

VESK_UNRAR_EXPORT HANDLE RAROpenArchive(struct RAROpenArchiveData* ArchiveData);
VESK_UNRAR_EXPORT HANDLE RAROpenArchiveEx(struct RAROpenArchiveDataEx* ArchiveData);
VESK_UNRAR_EXPORT int RARCloseArchive(HANDLE hArcData);
VESK_UNRAR_EXPORT int RARReadHeader(HANDLE hArcData, struct RARHeaderData* HeaderData);
VESK_UNRAR_EXPORT int RARReadHeaderEx(HANDLE hArcData, struct RARHeaderDataEx* HeaderData);
VESK_UNRAR_EXPORT int RARProcessFile(HANDLE hArcData, int Operation, char* DestPath, char* DestName);
VESK_UNRAR_EXPORT void RARSetCallback(HANDLE hArcData, UNRARCALLBACK Callback, LPARAM UserData);
VESK_UNRAR_EXPORT void RARSetChangeVolProc(HANDLE hArcData, CHANGEVOLPROC ChangeVolProc);
VESK_UNRAR_EXPORT void RARSetProcessDataProc(HANDLE hArcData, PROCESSDATAPROC ProcessDataProc);
VESK_UNRAR_EXPORT void RARSetPassword(HANDLE hArcData, char* Password);
VESK_UNRAR_EXPORT int RARGetDllVersion(void);
/* Our extension, not in the published interface: why the last call on the
 * handle failed, in words (UTF-8, cut to fit), e.g. the unsupported version of a
 * member. Returns the length written; 0 when there is nothing to tell. */
VESK_UNRAR_EXPORT unsigned VeskRARGetLastMessage(HANDLE hArcData, char* Buffer, unsigned BufferSize);

/* Our extension, not in the published interface: a direct way to a member
 * whose header position was noted in an earlier pass, so a reader that keeps an
 * index never walks the headers before it.
 * VeskRARGetHeaderPosition: where the header that RARReadHeaderEx returned last
 *   starts: its volume (0 is the one opened, 1 the next ...) and its byte offset
 *   in that volume. ERAR_SUCCESS, or ERAR_UNKNOWN when no header was read since
 *   the last RARProcessFile.
 * VeskRARSeekHeader: the next RARReadHeaderEx reads the header at that position
 *   (and the walk goes on from there). The volumes up to the given one are opened
 *   as the walk would open them. ERAR_BAD_ARCHIVE for a solid archive (a member
 *   needs all before it: read it in order), ERAR_EOPEN when a volume is missing,
 *   ERAR_BAD_DATA for a position outside the volume. A position that holds no
 *   header makes the following RARReadHeaderEx fail (headers are checked). */
VESK_UNRAR_EXPORT int VeskRARGetHeaderPosition(HANDLE hArcData, unsigned* Volume, unsigned long long* Offset);
VESK_UNRAR_EXPORT int VeskRARSeekHeader(HANDLE hArcData, unsigned Volume, unsigned long long Offset);

/* Function pointer types for callers that load the library with dlopen. */
typedef HANDLE (*RAROpenArchiveFunc)(struct RAROpenArchiveData*);
typedef HANDLE (*RAROpenArchiveExFunc)(struct RAROpenArchiveDataEx*);
typedef int (*RARCloseArchiveFunc)(HANDLE);
typedef int (*RARReadHeaderFunc)(HANDLE, struct RARHeaderData*);
typedef int (*RARReadHeaderExFunc)(HANDLE, struct RARHeaderDataEx*);
typedef int (*RARProcessFileFunc)(HANDLE, int, char*, char*);
typedef void (*RARSetCallbackFunc)(HANDLE, UNRARCALLBACK, LPARAM);
typedef void (*RARSetChangeVolProcFunc)(HANDLE, CHANGEVOLPROC);
typedef void (*RARSetProcessDataProcFunc)(HANDLE, PROCESSDATAPROC);
typedef void (*RARSetPasswordFunc)(HANDLE, char*);
typedef int (*RARGetDllVersionFunc)(void);
typedef unsigned (*VeskRARGetLastMessageFunc)(HANDLE, char*, unsigned);
typedef int (*VeskRARGetHeaderPositionFunc)(HANDLE, unsigned*, unsigned long long*);
typedef int (*VeskRARSeekHeaderFunc)(HANDLE, unsigned, unsigned long long);

#ifdef __cplusplus
}
#endif

#endif
