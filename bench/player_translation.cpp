// Translation of a generated 20,000-line scenario, its voice list and its cache key.
// links: vesk_player
#include "player/play_thread.h"
#include "player/precompiler.h"
#include "services/common/text_helpers.h"

#include <benchmark/benchmark.h>

namespace {

QStringList Scenario(int lines)
{
    QStringList s{"\tbegin"};
    for (int i = 0; i < lines; ++i) {
        if (i % 200 == 0)
            s << QStringLiteral("\tscene%1:").arg(i);
        else if (i % 3 == 0)
            s << QStringLiteral("Mika「Line %1 of the story, it's long enough to matter.」:v%1").arg(i);
        else if (i % 7 == 0)
            s << QStringLiteral("\tx := x + 1;");
        else
            s << QStringLiteral("The narration goes on for line %1.").arg(i);
    }
    s << "\tend.";
    return s;
}

// 2,000, 20,000 and 100,000 lines: the translation must grow linearly.
void BM_PreCompiler(benchmark::State& state)
{
    const QStringList in = Scenario(int(state.range(0)));
    for (auto _ : state) {
        QStringList lines = in;
        vesk::player::PreCompiler(lines);
        benchmark::DoNotOptimize(lines);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreCompiler)->Arg(2000)->Arg(20000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_ListUpVoices(benchmark::State& state)
{
    const QStringList in = Scenario(20000);
    for (auto _ : state) {
        QStringList voices;
        vesk::player::ListUpVoices(in, voices);
        benchmark::DoNotOptimize(voices);
    }
}
BENCHMARK(BM_ListUpVoices)->Unit(benchmark::kMillisecond);

void BM_CacheKey(benchmark::State& state)
{
    const QStringList in = Scenario(20000);
    for (auto _ : state) {
        QString text;
        for (const auto& l : in)
            text += l + u'\n';
        benchmark::DoNotOptimize(vesk::ScriptCacheKey(text, vesk::player::TPlayThread::BuildString()));
    }
}
BENCHMARK(BM_CacheKey)->Unit(benchmark::kMillisecond);

} // namespace
