/* Loads libVeskConfig.so by path, finds VeskLoadConfig, calls it on a block of
 * the program's size and checks a few fields; the library must export nothing else
 * the program looks up. Exit code 0 on success. */
#include "config/VeskConfig.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static int fail(const char* what)
{
    fprintf(stderr, "dlopen_check: %s\n", what);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("usage: dlopen_check <path of libVeskConfig.so>");
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return fail(dlerror());
    TVeskLoadConfig load = 0;
    void* sym = dlsym(lib, "VeskLoadConfig");
    if (!sym)
        return fail("VeskLoadConfig not exported");
    memcpy(&load, &sym, sizeof load);
    if (dlsym(lib, "VeskStorageConfig"))
        return fail("VeskStorageConfig must not be exported");

    static unsigned char block[VESK_CONFIG_BLOCK_SIZE];
    static const char16_t exe[] = u"/opt/game/vesk";
    static const char16_t storage[] = u"/opt/game/storage/";
    memset(block, 0, sizeof block);
    load(exe, (TConfigData*)block);
    const TConfigData* cfg = (const TConfigData*)block;
    if (memcmp(cfg->StorageFolder, storage, sizeof storage) != 0)
        return fail("StorageFolder");
    if (cfg->ArchiveName[0] == 0 || cfg->SaveDataFolder[0] == 0)
        return fail("ArchiveName or SaveDataFolder empty");
    if (cfg->ReservedValue != 11)
        return fail("ReservedValue");
    dlclose(lib);
    puts("VeskLoadConfig found and called");
    return 0;
}
