// The debug executer's per-instruction hook on one very long main procedure with a
// source position per instruction, as a translated scenario has: the time per
// instruction must not grow with the length of the procedure.
// links: vesk_script_runtime
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "script/runtime/interp/ps_assembler.h"
#include "script/runtime/debug/ps_debug.h"

namespace {

using namespace vesk::ps;

void BM_DebugRunLongMain(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    TPSContainerBuilder b;
    b.SetMainProc(b.AddProc(std::string(n, static_cast<char>(opNop)) + std::string(1, static_cast<char>(opRet)),
                            "!MAIN"));
    const std::string container = b.Build();
    std::string dbg("\x00!MAIN\x01\x00\x01\x00", 9);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t rec[5] = {0, i, i * 10, i + 1, 1};
        dbg += std::string("\x04main\x01", 6);
        dbg.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    TPSDebugExec e;
    if (!e.LoadData(container) || !e.LoadDebugData(dbg)) {
        state.SkipWithError("load failed");
        return;
    }
    std::uint64_t lines = 0;
    e.OnSourceLineEvent = [&](TPSDebugExec*, const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) {
        ++lines;
    };
    for (auto _ : state)
        e.RunScript();
    benchmark::DoNotOptimize(lines);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_DebugRunLongMain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
