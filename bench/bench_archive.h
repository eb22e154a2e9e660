// Storage archives written for the store benchmarks, and the unrar library they read
// them with. Header only: each benchmark is its own program.
#pragma once

#include "rar5_writer.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace vesk::bench {

// Writes `entries` members, named and filled by the two functions, into an encrypted
// RAR 5 archive at `path`; a failure is printed (the benchmark then reports the open).
inline void writeBenchArchive(const std::filesystem::path& path, const char* password, bool encryptHeaders,
                              int entries, const std::function<std::string(int)>& name,
                              const std::function<std::string(int)>& data)
{
    vesk::pack::TRar5Writer w;
    vesk::pack::TRar5WriterOptions o;
    o.Password = password;
    o.EncryptHeaders = encryptHeaders;
    if (!w.open(path, o))
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), w.error().c_str());
    for (int i = 0; i < entries; ++i)
        w.addMemory(name(i), data(i));
    if (!w.finish())
        std::fprintf(stderr, "cannot finish %s: %s\n", path.c_str(), w.error().c_str());
}

// bench-bin/ sits beside bin/ in the build folder.
inline std::string unrarLibrary()
{
    char buf[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::filesystem::path exe(std::string(buf, n > 0 ? std::size_t(n) : 0));
    return (exe.parent_path().parent_path() / "bin" / "libunrar.so").string();
}

} // namespace vesk::bench
