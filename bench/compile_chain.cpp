// Compiling one long operator chain, as generated code writes it (a sum of many
// terms, and the same sum compared in a condition): the time grows with the
// chain's length, not with its square.
// links: vesk_script_compiler
#include <benchmark/benchmark.h>

#include <string>

#include "script/compiler/compiler.h"

namespace {

std::string ChainProgram(int operators)
{
    std::string sum = "y";
    for (int i = 0; i < operators; ++i)
        sum += (i % 2 ? " - y" : " + y");
    return "var x, y: Integer;\nbegin\n  y := 1;\n  x := " + sum + ";\n  if x = " + sum + " then x := 0;\nend.\n";
}

void BM_CompileOperatorChain(benchmark::State& state)
{
    const std::string program = ChainProgram(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        vesk::script::TPSPascalCompiler c;
        if (!c.Compile(program)) {
            state.SkipWithError("compile failed");
            break;
        }
        std::string out;
        c.GetOutput(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CompileOperatorChain)->Arg(500)->Arg(1000)->Arg(2000)->Arg(3900)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace
