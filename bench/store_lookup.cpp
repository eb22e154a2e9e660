// One small entry (the last one) read from header-encrypted storage archives of
// 300, 3,000 and 30,000 entries: through the store, which goes straight to the
// entry's header, beside the component's walk over the headers before it.
// links: vesk_services_store vesk_rar_writer
#include "services/store/store.h"

#include "bench_archive.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const char* const kPassword = "bench-password";

std::string entryName(int i) { return "voice/v" + std::to_string(i) + ".ogg"; }

// Archives are made once per run in /tmp and removed at exit.
struct BenchArchives {
    std::map<int, std::filesystem::path> paths;
    const std::filesystem::path& get(int entries)
    {
        auto& p = paths[entries];
        if (!p.empty())
            return p;
        p = std::filesystem::temp_directory_path() /
            ("vesk-bench-lookup-" + std::to_string(::getpid()) + "-" + std::to_string(entries) + ".rar");
        vesk::bench::writeBenchArchive(p, kPassword, true, entries, entryName,
                                       [](int i) { return std::string(2000, char('a' + i % 26)); });
        return p;
    }
    ~BenchArchives()
    {
        std::error_code ec;
        for (const auto& [n, p] : paths)
            std::filesystem::remove(p, ec);
    }
};

BenchArchives& archives()
{
    static BenchArchives a;
    return a;
}

// The anchor: the component's walk, as every read was done before the index.
void BM_EntryByWalk(benchmark::State& state)
{
    const int entries = int(state.range(0));
    const auto& path = archives().get(entries);
    vesk::services::TRAR rar;
    rar.DllName = vesk::bench::unrarLibrary();
    rar.OnPasswordRequired = [](vesk::services::TRAR&, bool, const std::string&, std::string& pw, bool& cancel) {
        pw = kPassword;
        cancel = false;
    };
    if (!rar.OpenFile(path.string()))
        state.SkipWithError("cannot open");
    std::size_t bytes = 0;
    rar.OnMemory = [&](vesk::services::TRAR&, const std::string&, const void*, std::uint32_t n) {
        bytes += n;
        return 0;
    };
    const std::string last = entryName(entries - 1);
    for (auto _ : state) {
        bytes = 0;
        if (!rar.Test(last) || bytes != 2000)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_EntryByWalk)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_EntryThroughStore(benchmark::State& state)
{
    const int entries = int(state.range(0));
    const auto& path = archives().get(entries);
    vesk::services::TVeskStore store(QString::fromStdString(path.string()), QString::fromLatin1(kPassword));
    store.SetDllName(vesk::bench::unrarLibrary());
    if (!store.OpenFile())
        state.SkipWithError("cannot open");
    const QString last = QString::fromStdString(entryName(entries - 1));
    for (auto _ : state) {
        const auto data = store.ExtractBytes(last, false);
        if (!data || data->size() != 2000)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_EntryThroughStore)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

} // namespace
