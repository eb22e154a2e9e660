// Compiling the scenario translator's program shape with 20,000 labels: the
// label header, the _GOLABEL_ dispatch and one passlabel/echo line per label.
// links: vesk_script_compiler
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "script/compiler/compiler.h"

namespace {

// Builds the source text only; it is compiled and never run here. Names are held from the highest
// number down, and the label header reads them backwards.
std::string ScenarioProgram(int lines)
{
    std::vector<std::string> names;
    for (int n = lines; n >= 1; --n)
        names.push_back("AL_" + std::to_string(n));
    std::string p = "var\n_CGACCEPT_:Boolean;\n_GOLABEL_:String;\nlabel\n";
    std::vector<std::string> chunks;
    for (size_t i = 0; i < names.size(); i += 101) {
        // Each row takes up to 101 labels in ascending order: row 0 is AL_1 to AL_101, and 20,000
        // labels make 199 rows, the last holding just two.
        std::string line;
        for (size_t k = i; k < std::min(names.size(), i + 101); ++k)
            line += (k > i ? "," : "") + names[names.size() - 1 - k];
        // Row 0 gets the semicolon because it is written last and so closes the label declaration.
        chunks.push_back(line + (i == 0 ? ";" : ","));
    }
    // The test comes before the decrement, so the unsigned index still reaches 0 without wrapping.
    for (size_t i = chunks.size(); i-- > 0;)
        p += chunks[i] + "\n";
    p += "begin\ninternalinit();\nif (Copy(_GOLABEL_,1,2) = 'AL') then begin\n";
    for (int k = 1; k <= lines; ++k)
        p += "  if (_GOLABEL_ = 'AL_" + std::to_string(k) + "') then goto AL_" + std::to_string(k) + ";\n";
    p += "end;\n";
    // Label bodies run from the highest number down, opposite to the dispatch above.
    for (const auto& n : names)
        p += n + ":\npasslabel('" + n + "'); echo('Mika「text of " + n + "」');\n";
    p += "end.\n";
    return p;
}

void BM_CompileScenario20000Labels(benchmark::State& state)
{
    const std::string program = ScenarioProgram(20000);
    for (auto _ : state) {
        vesk::script::TPSPascalCompiler c;
        // The program has no uses clause, so the three procedures it calls are declared under
        // SYSTEM.
        c.OnUses = [](vesk::script::TPSPascalCompiler& s, const std::string& name) {
            if (name == "SYSTEM") {
                s.AddHostFunction("procedure internalinit;");
                s.AddHostFunction("procedure passlabel(const s: String);");
                s.AddHostFunction("procedure echo(const s: String);");
            }
            return true;
        };
        if (!c.Compile(program)) {
            state.SkipWithError("compile failed");
            break;
        }
        // Fetching the output is timed too.
        std::string out;
        c.GetOutput(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(program.size()));
}
BENCHMARK(BM_CompileScenario20000Labels)->Unit(benchmark::kMillisecond);

} // namespace
