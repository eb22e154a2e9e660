// Extracting a 200 MB encrypted storage archive through the store, beside reading the
// same file and OpenSSL's AES-256-CBC decryption of as many bytes alone.
// links: vesk_services_store vesk_rar_writer OpenSSL::Crypto
#include "services/store/store.h"

#include "bench_archive.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 50;
constexpr std::size_t kEntrySize = 4 * 1024 * 1024; // 50 x 4 MiB = 200 MiB
constexpr std::size_t kTotal = kEntries * kEntrySize;
const char* const kPassword = "bench-password";

std::string entryData(int index)
{
    std::string s(kEntrySize, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull * std::uint64_t(index + 1);
    for (std::size_t i = 0; i < s.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

// The archive is made once per run in /tmp and removed at exit.
struct BenchArchive {
    std::filesystem::path path;
    BenchArchive()
    {
        path = std::filesystem::temp_directory_path() / ("vesk-bench-store-" + std::to_string(::getpid()) + ".rar");
        vesk::bench::writeBenchArchive(
            path, kPassword, false, kEntries, [](int i) { return "cg/" + std::to_string(i) + ".png"; }, entryData);
    }
    ~BenchArchive()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const BenchArchive& archive()
{
    static BenchArchive a;
    return a;
}

std::unique_ptr<vesk::services::TVeskStore> openStore()
{
    auto store = std::make_unique<vesk::services::TVeskStore>(QString::fromStdString(archive().path.string()),
                                                              QString::fromLatin1(kPassword));
    store->SetDllName(vesk::bench::unrarLibrary());
    store->SetCacheLimit(kEntries + 1);
    store->OpenFile();
    return store;
}

// One pass over the archive into the memory cache, as the start-up bulk extraction does.
void BM_StoreExtractCacheAll(benchmark::State& state)
{
    archive();
    for (auto _ : state) {
        auto store = openStore();
        const std::uint32_t n = store->ExtractCache(nullptr);
        if (n != kEntries || store->CacheList().size() != kEntries)
            state.SkipWithError("not every entry came out");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTotal));
}
BENCHMARK(BM_StoreExtractCacheAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Every entry on its own through Extract, without the cache (each call scans the headers up to its entry).
void BM_StoreExtractEach(benchmark::State& state)
{
    archive();
    auto store = openStore();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (int i = 0; i < kEntries; ++i) {
            const auto data = store->ExtractBytes(QStringLiteral("cg/%1.png").arg(i), false);
            bytes += data ? std::size_t(data->size()) : 0;
        }
        if (bytes != kTotal)
            state.SkipWithError("not every entry came out");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTotal));
}
BENCHMARK(BM_StoreExtractEach)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reading the archive file whole, in 1 MiB blocks (what "cat" does).
void BM_ReadArchiveFile(benchmark::State& state)
{
    archive();
    std::vector<char> buf(1 << 20);
    std::int64_t total = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(archive().path.c_str(), "rb");
        std::size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
            total += std::int64_t(n);
        std::fclose(f);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_ReadArchiveFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// AES-256-CBC decryption of 200 MiB in 1 MiB blocks, OpenSSL alone.
void BM_OpenSslAes256CbcDecrypt(benchmark::State& state)
{
    std::vector<unsigned char> in(1 << 20, 0x5A), out((1 << 20) + 32);
    const unsigned char key[32] = { 1, 2, 3 }, iv[16] = { 4, 5, 6 };
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int len = 0;
        for (std::size_t done = 0; done < kTotal; done += in.size())
            EVP_DecryptUpdate(ctx, out.data(), &len, in.data(), int(in.size()));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTotal));
}
BENCHMARK(BM_OpenSslAes256CbcDecrypt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
