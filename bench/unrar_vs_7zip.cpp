// The RAR reader beside 7-Zip's own RAR decoder, in the same run, over the
// larger test archives (rar-extra, rar5-speed) and the largest RAR 5.0 ones the
// project carries. Run it through bench/unrar_vs_7zip/run.sh, which installs the anchor.
//
// - Memory/N: every member read through the reader as the archive store reads it
//   (open, walk the headers, unpack each member in memory, checksum checked),
//   beside SevenZipTest/N: "7zz t" on the same archive. 7zz is a program, so
//   its figure includes its start; SevenZipStart (7zz t of a 29-byte stored
//   archive) is that start alone, to take off. For the small archives that start
//   outweighs the decoding: SevenZipPerArchive/N (7zz t over 100 copies less 7zz t
//   over one, a hundredth of the difference) is 7-Zip's own time for one archive.
// - PackStart: vesk-pack listing that small archive, beside SevenZipList (7zz l
//   of it) and TrueStart (a program that does nothing: the machine's own cost of
//   a start). Each is run singly many times; "_min" is the fastest run, the
//   figure a loaded machine disturbs least.
// The programs' figures carry child_cpu_ms, their CPU time per run, which a busy
// machine disturbs less than their wall time.
// - Disk/N: "vesk-pack x" to a fresh folder beside "7zz x" and "bsdtar -xf".
// links: vesk_services_unrar
#include "services/unrar/rar_archive.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TArchive {
    const char* File;     // under tests/fixtures
    const char* Password; // or empty
    int Whole = 0;        // a volume set that lacks its last volumes: the members read whole (0: all)
};

const TArchive kArchives[] = {
    {"rar-extra/test_read_format_rar_ppmd_lzss_conversion.rar", ""}, // RAR 2.9: 241 MB, PPMd and LZ
    {"rar-extra/test_read_format_rar_multi_lzss_blocks.rar", ""},    // RAR 2.9: 20 MB over many LZ blocks
    {"rar-extra/test_read_format_rar_binary_data.rar", ""},          // RAR 2.9: 1 MiB random, a document
    {"rar5-speed/junrar-m3-plain-32m.rar", ""},                      // RAR 5.0: 40 MiB, 32 MB dictionary
    {"rar-extra/test_read_format_rar_filter.rar", ""},               // RAR 2.9: E8E9 and DELTA filters
    {"rar-extra/test_read_format_rar_compress_normal.rar", ""},      // RAR 2.9: small text members
    {"rar-extra/test_read_format_rar5_arm.rar", ""},                 // RAR 5.0: ARM filters
    {"rar-extra/test_read_format_rar_multivolume.part0001.rar", "", 1}, // RAR 2.9 volumes: 241 MB over 3 parts
    {"rar-extra/test_read_format_rar5_multiarchive.part01.rar", "", 1}, // RAR 5.0 volumes: a member over parts
    {"rar/rar5-compressed-dirs-cyrillic.rar", ""},                   // RAR 5.0: the largest plain members
    {"rar/rar5-solid-dirs-cyrillic.rar", ""},                        // RAR 5.0: solid, 1 MiB dictionary
    {"rar/rar5-enc-data-dirs-pw-test.rar", "test"},                  // RAR 5.0: AES-256
    {"rar/rar5-enc-data-solid-pw-password.rar", "password"},         // RAR 5.0: solid, 32 MiB dictionary
};
constexpr int kCount = static_cast<int>(sizeof kArchives / sizeof kArchives[0]);

std::string path(int i) { return std::string(VESK_SOURCE_DIR) + "/tests/fixtures/" + kArchives[i].File; }
std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string sevenZip()
{
    const char* z = std::getenv("VESK_7ZZ");
    return z ? z : "";
}

std::string binDir()
{
    const char* b = std::getenv("VESK_BIN");
    return b ? b : std::string(VESK_SOURCE_DIR) + "/build/bin";
}

struct TCount {
    uint64_t Bytes = 0;
    uint64_t Members = 0;
};

int countData(unsigned msg, LPARAM user, LPARAM, LPARAM p2)
{
    if (msg == UCM_PROCESSDATA)
        reinterpret_cast<TCount*>(user)->Bytes += static_cast<uint64_t>(p2);
    return 0;
}

// Every member unpacked in memory; false when any failed.
bool readAll(int i, TCount& count)
{
    vesk::unrar::TRarArchive arc;
    RAROpenArchiveDataEx od;
    std::memset(&od, 0, sizeof od);
    od.OpenMode = RAR_OM_EXTRACT;
    od.Callback = countData;
    od.UserData = reinterpret_cast<LPARAM>(&count);
    if (*kArchives[i].Password)
        arc.setPassword(kArchives[i].Password);
    if (arc.open(path(i), od) != ERAR_SUCCESS)
        return false;
    auto hd = std::make_unique<RARHeaderDataEx>();
    std::memset(hd.get(), 0, sizeof *hd);
    int rc;
    while ((rc = arc.readHeader(*hd)) == ERAR_SUCCESS) {
        if (arc.processFile(RAR_TEST, nullptr, nullptr) != ERAR_SUCCESS)
            return kArchives[i].Whole != 0 && count.Members >= static_cast<uint64_t>(kArchives[i].Whole);
        ++count.Members;
    }
    return rc == ERAR_END_ARCHIVE;
}

void BM_Memory(benchmark::State& state)
{
    const int i = static_cast<int>(state.range(0));
    uint64_t total = 0;
    for (auto _ : state) {
        TCount count;
        if (!readAll(i, count)) {
            state.SkipWithError("reading failed");
            return;
        }
        total += count.Bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.SetLabel(kArchives[i].File);
}

bool haveSevenZip(benchmark::State& state)
{
    if (sevenZip().empty()) {
        state.SkipWithError("VESK_7ZZ is not set (run bench/unrar_vs_7zip.sh)");
        return false;
    }
    return true;
}

// CPU seconds (user and system) of the finished child processes so far: on a
// busy machine a steadier figure than the wall time of a program.
double childCpu()
{
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void reportChildCpu(benchmark::State& state, double before)
{
    if (state.iterations() > 0)
        state.counters["child_cpu_ms"] = (childCpu() - before) * 1000.0 / static_cast<double>(state.iterations());
}

void runEach(benchmark::State& state, const std::string& cmd, bool failureExpected = false)
{
    const double before = childCpu();
    for (auto _ : state) {
        if (std::system((cmd + " > /dev/null 2>&1").c_str()) != 0 && !failureExpected) {
            state.SkipWithError(("failed: " + cmd).c_str());
            return;
        }
    }
    reportChildCpu(state, before);
}

std::string passwordOption(int i, const char* flag)
{
    return *kArchives[i].Password ? std::string(" ") + flag + kArchives[i].Password : std::string();
}

void BM_SevenZipTest(benchmark::State& state)
{
    const int i = static_cast<int>(state.range(0));
    if (!haveSevenZip(state))
        return;
    TCount count;
    readAll(i, count);
    // On an incomplete volume set 7zz tests the whole members and then fails.
    runEach(state, quoted(sevenZip()) + " t -bd" + passwordOption(i, "-p") + " " + quoted(path(i)),
            kArchives[i].Whole != 0);
    state.SetBytesProcessed(static_cast<int64_t>(count.Bytes * state.iterations()));
    state.SetLabel(kArchives[i].File);
}

// 7zz t over kMany copies of the archive in one run, less 7zz t over one: what
// 7-Zip takes for one more archive, its start left out. Beside BM_Memory, which
// reads one archive in this process, it is the fair figure for the small ones,
// whose start would outweigh their decoding.
constexpr int kMany = 100;

double wallSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_SevenZipPerArchive(benchmark::State& state)
{
    const int i = static_cast<int>(state.range(0));
    if (!haveSevenZip(state))
        return;
    if (kArchives[i].Whole != 0) {
        state.SkipWithError("a volume set is not copied");
        return;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vesk-bench-many";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (int k = 0; k < kMany; ++k)
        std::filesystem::copy_file(path(i), dir / ("a" + std::to_string(k) + ".rar"));
    const std::string cmd = quoted(sevenZip()) + " t -bd" + passwordOption(i, "-p") + " ";
    const std::string many = cmd + quoted(dir.string()) + "/'*.rar' > /dev/null 2>&1";
    const std::string one = cmd + quoted((dir / "a0.rar").string()) + " > /dev/null 2>&1";
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = childCpu(), t0 = wallSeconds();
        const int rcMany = std::system(many.c_str());
        const double c1 = childCpu(), t1 = wallSeconds();
        const int rcOne = std::system(one.c_str());
        const double c2 = childCpu(), t2 = wallSeconds();
        if (rcMany != 0 || rcOne != 0) {
            state.SkipWithError("7zz t failed");
            break;
        }
        state.SetIterationTime(std::max(0.0, ((t1 - t0) - (t2 - t1)) / (kMany - 1)));
        cpu += ((c1 - c0) - (c2 - c1)) / (kMany - 1);
    }
    std::filesystem::remove_all(dir);
    if (state.iterations() > 0)
        state.counters["child_cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
    state.SetLabel(kArchives[i].File);
}

const std::string kTiny = std::string(VESK_SOURCE_DIR) + "/tests/fixtures/rar/rar5-stored.rar";

void BM_SevenZipStart(benchmark::State& state)
{
    if (haveSevenZip(state))
        runEach(state, quoted(sevenZip()) + " t -bd " + quoted(kTiny));
}

// What starting any program costs here (the shell that std::system runs included).
void BM_TrueStart(benchmark::State& state)
{
    runEach(state, "/bin/true");
}

void BM_SevenZipList(benchmark::State& state)
{
    if (haveSevenZip(state))
        runEach(state, quoted(sevenZip()) + " l " + quoted(kTiny));
}

void BM_PackStart(benchmark::State& state)
{
    runEach(state, quoted(binDir() + "/vesk-pack") + " l " + quoted(kTiny));
}

double fastest(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// One run a repetition, many repetitions: the fastest is the start's cost.
void startRuns(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->Repetitions(40)->ComputeStatistics("min", fastest)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Extraction to a fresh folder on disk, the folder removed between runs.
void extractEach(benchmark::State& state, const std::string& cmdBefore, const std::string& cmdAfter)
{
    const int i = static_cast<int>(state.range(0));
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "vesk-bench-extract";
    TCount count;
    readAll(i, count);
    const double before = childCpu();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        state.ResumeTiming();
        const std::string cmd = cmdBefore + quoted(out.string()) + cmdAfter + " > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError(("failed: " + cmd).c_str());
            break;
        }
    }
    reportChildCpu(state, before);
    std::filesystem::remove_all(out);
    state.SetBytesProcessed(static_cast<int64_t>(count.Bytes * state.iterations()));
    state.SetLabel(kArchives[i].File);
}

void BM_DiskPack(benchmark::State& state)
{
    const int i = static_cast<int>(state.range(0));
    extractEach(state, quoted(binDir() + "/vesk-pack") + " x " + quoted(path(i)) + " ",
                passwordOption(i, "-p "));
}

void BM_DiskSevenZip(benchmark::State& state)
{
    const int i = static_cast<int>(state.range(0));
    if (haveSevenZip(state))
        extractEach(state, quoted(sevenZip()) + " x -bd -y" + passwordOption(i, "-p") + " " + quoted(path(i)) + " -o",
                    "");
}

void BM_DiskBsdtar(benchmark::State& state)
{
    const int i = static_cast<int>(state.range(0));
    // bsdtar reads neither encrypted nor solid RAR 2.9 members, and reports a
    // checksum error on two of these archives while writing all their bytes.
    if (*kArchives[i].Password) {
        state.SkipWithError("bsdtar does not decrypt");
        return;
    }
    extractEach(state, "bsdtar -xf " + quoted(path(i)) + " -C ", " || true");
}

} // namespace

BENCHMARK(BM_Memory)->DenseRange(0, kCount - 1)->ComputeStatistics("min", fastest)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenZipTest)->DenseRange(0, kCount - 1)->ComputeStatistics("min", fastest)->UseRealTime()->Unit(benchmark::kMillisecond);
// The small archives: the rar-extra ones from filter on, and the RAR 5.0 set.
BENCHMARK(BM_SevenZipPerArchive)->DenseRange(4, kCount - 1)->Iterations(2)->ComputeStatistics("min", fastest)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenZipStart)->ComputeStatistics("min", fastest)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrueStart)->Apply(startRuns);
BENCHMARK(BM_SevenZipList)->Apply(startRuns);
BENCHMARK(BM_PackStart)->Apply(startRuns);
BENCHMARK(BM_DiskPack)->DenseRange(0, 3)->ComputeStatistics("min", fastest)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskSevenZip)->DenseRange(0, 3)->ComputeStatistics("min", fastest)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskBsdtar)->DenseRange(0, 3)->ComputeStatistics("min", fastest)->UseRealTime()->Unit(benchmark::kMillisecond);
