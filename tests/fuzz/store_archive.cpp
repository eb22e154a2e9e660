// The archive store over arbitrary archive bytes: listing, bulk extraction into the
// cache, a single extraction and the prefetch must never crash, hang or over-allocate,
// whatever names and sizes the archive claims.
// links: vesk_services_store
#include "services/store/store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string libraryPath()
{
    // The fuzz and test programs live in a folder beside bin/, where libunrar.so is built.
    char buf[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::filesystem::path exe(std::string(buf, n > 0 ? std::size_t(n) : 0));
    return (exe.parent_path().parent_path() / "bin" / "libunrar.so").string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dll = libraryPath();
    // Keep the (instrumented) library mapped for the whole run: the store unloads it
    // after every input, and the fuzzer's coverage counters live in it.
    static void* const pinned = ::dlopen(dll.c_str(), RTLD_NOW | RTLD_NODELETE);
    (void)pinned;
    static const std::string path = "/tmp/vesk-fuzz-store-" + std::to_string(::getpid()) + ".rar";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    {
        vesk::services::TVeskStore store(QString::fromStdString(path), QStringLiteral("password"));
        store.SetDllName(dll);
        store.SetCacheLimit(8);
        try {
            store.OpenFile();
        } catch (const std::exception&) {
            return 0;
        }
        const QStringList names = store.InnerFiles();
        if (!names.isEmpty())
            store.ExtractBytes(names.front(), false);
        store.ExtractCache(nullptr);
        store.MemoryStorming(QStringLiteral(".*"), 2, 300, {});
        store.WaitForPrefetch(10000);
    }
    std::remove(path.c_str());
    return 0;
}
