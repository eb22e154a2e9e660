// Decoding the large members of the RAR test archives with our decoders, beside
// `bsdtar -xOf ARCHIVE > /dev/null` on the same archives in the same run. Both
// report bytes of output per second of wall time; our side computes the CRC-32
// of the output as the archive reader does, bsdtar checks its own.
// links: vesk_services_unrar
#include "../tests/services/unrar/unpack_test_util.h"

#include "services/unrar/unpack29.h"
#include "services/unrar/unpack5.h"
#include "services/unrar/unrar_api.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kArchives[] = {
    "rar-extra/test_read_format_rar_ppmd_lzss_conversion.rar", // 241 MB, PPMd and LZ blocks
    "rar-extra/test_read_format_rar_multi_lzss_blocks.rar",    // 20 MB, LZ over many blocks
    "rar-extra/test_read_format_rar5_arm.rar",                 // RAR 5.0 with ARM filters
    "rar-extra/test_read_format_rar_binary_data.rar",          // 1 MiB of random data (and a document)
};

std::string path(int i) { return std::string(VESK_SOURCE_DIR) + "/tests/fixtures/" + kArchives[i]; }

class TCrcSink : public vesk::unrar::IUnpackSink {
public:
    bool Write(const uint8_t* p, size_t n) override
    {
        Crc = static_cast<uint32_t>(::crc32(Crc, p, static_cast<uInt>(n)));
        Total += n;
        return true;
    }
    uint32_t Crc = 0;
    uint64_t Total = 0;
};

void BM_Decode(benchmark::State& state)
{
    const std::vector<vesk::test::TPackedMember> members = vesk::test::packedMembers(vesk::test::readWhole(path(static_cast<int>(state.range(0)))));
    vesk::unrar::TUnpack5 u5;
    vesk::unrar::TUnpack29 u29;
    uint64_t total = 0;
    for (auto _ : state) {
        for (const auto& m : members) {
            vesk::test::TMemSource src(m.Packed, 1 << 16);
            TCrcSink sink;
            int r;
            if (m.Version == 50) {
                if (!m.Solid)
                    u5.Init(m.DictSize);
                r = u5.Decode(src, sink, m.UnpSize, m.Solid);
            } else {
                if (!m.Solid)
                    u29.Init(m.DictSize);
                r = u29.Decode(src, sink, m.UnpSize, m.Solid);
            }
            if (r != ERAR_SUCCESS || sink.Crc != m.Crc) {
                state.SkipWithError("decoding failed");
                return;
            }
            total += sink.Total;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.SetLabel(kArchives[state.range(0)]);
}

void BM_Bsdtar(benchmark::State& state)
{
    uint64_t perRun = 0;
    for (const auto& m : vesk::test::packedMembers(vesk::test::readWhole(path(static_cast<int>(state.range(0))))))
        perRun += m.UnpSize;
    const std::string cmd = "bsdtar -xOf '" + path(static_cast<int>(state.range(0))) + "' > /dev/null 2>&1";
    if (std::system("bsdtar --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("bsdtar not installed (package libarchive-tools)");
        return;
    }
    uint64_t total = 0;
    for (auto _ : state) {
        // Its status is not checked: bsdtar reports a CRC error on two of these
        // archives, yet writes all of their bytes.
        const int status = std::system(cmd.c_str());
        benchmark::DoNotOptimize(status);
        total += perRun;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.SetLabel(kArchives[state.range(0)]);
}

} // namespace

BENCHMARK(BM_Decode)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bsdtar)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
