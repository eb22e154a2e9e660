/* The configuration record that libVeskConfig fills for the program, and the
 * library's one export. Plain C so that any caller can use it; the layout is a
 * fixed binary contract (packed, little-endian, 9516 bytes). */
#ifndef VESK_CONFIG_H
#define VESK_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VESK_CONFIG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
typedef char16_t VeskChar16;
#else
#include <uchar.h>
#define VESK_CONFIG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
typedef char16_t VeskChar16;
#endif

/* Standard call on 32-bit Windows; the only convention elsewhere. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define VESK_CONFIG_CALL __stdcall
#else
#define VESK_CONFIG_CALL
#endif

/* The library builds with hidden visibility; only the export is visible. */
#if defined(VESK_CONFIG_BUILDING)
#if defined(_WIN32)
#define VESK_CONFIG_EXPORT __declspec(dllexport)
#else
#define VESK_CONFIG_EXPORT __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define VESK_CONFIG_EXPORT __declspec(dllimport)
#else
#define VESK_CONFIG_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct TConfigData {
    VeskChar16 GameTitle[257];
    VeskChar16 Edition[257];
    VeskChar16 StorageFolder[1025];
    VeskChar16 ArchiveName[257];
    VeskChar16 ArchivePassphrase[257];
    VeskChar16 ScriptPath[257];
    VeskChar16 SaveDataFolder[2049];
    uint8_t Reserved1[8];
    int32_t ReservedValue;
    uint8_t Reserved2[8];
    uint8_t Reserved3[4];
    VeskChar16 SubVersion[129];
    VeskChar16 MakerName[129];
    VeskChar16 WebSite[129];
} TConfigData;
#pragma pack(pop)

VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, GameTitle) == 0x0000, "GameTitle");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, Edition) == 0x0202, "Edition");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, StorageFolder) == 0x0404, "StorageFolder");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, ArchiveName) == 0x0C06, "ArchiveName");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, ArchivePassphrase) == 0x0E08, "ArchivePassphrase");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, ScriptPath) == 0x100A, "ScriptPath");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, SaveDataFolder) == 0x120C, "SaveDataFolder");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, Reserved1) == 0x220E, "Reserved1");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, ReservedValue) == 0x2216, "ReservedValue");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, Reserved2) == 0x221A, "Reserved2");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, Reserved3) == 0x2222, "Reserved3");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, SubVersion) == 0x2226, "SubVersion");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, MakerName) == 0x2328, "MakerName");
VESK_CONFIG_STATIC_ASSERT(offsetof(TConfigData, WebSite) == 0x242A, "WebSite");
VESK_CONFIG_STATIC_ASSERT(sizeof(TConfigData) == 0x252C, "TConfigData is 9516 bytes");
VESK_CONFIG_STATIC_ASSERT(sizeof(VeskChar16) == 2, "UTF-16 code units");

/* The block the program hands in: larger than the record, zero-filled. */
#define VESK_CONFIG_BLOCK_SIZE 12842
/* Longest folder texts in code units; each field holds one more for the NUL. */
#define VESK_CONFIG_STORAGE_FOLDER_MAX 1024
#define VESK_CONFIG_SAVEDATA_FOLDER_MAX 2048

/* Fills `Config` from the product's texts and the folder of `ExePath` (the
 * program's own NUL-terminated UTF-16 path). Writes nothing outside the record
 * and allocates nothing. A folder text that would not fit whole is left empty
 * (the program refuses to start then), never cut without its separator. */
VESK_CONFIG_EXPORT void VESK_CONFIG_CALL VeskLoadConfig(const VeskChar16* ExePath, TConfigData* Config);

typedef void(VESK_CONFIG_CALL* TVeskLoadConfig)(const VeskChar16* ExePath, TConfigData* Config);

#ifdef __cplusplus
}
#endif

#endif
