// Translation of a generated 20,000-line scenario, its voice list and its cache key;
// the line map kept for error messages beside the plain translation, and the check
// of the file's bytes beside their decoding.
// links: vesk_player
#include "player/play_thread.h"
#include "player/precompiler.h"
#include "player/scenario_text.h"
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

// The same with the map of program rows to scenario lines, as every start without a cache makes it.
void BM_PreCompilerWithLineMap(benchmark::State& state)
{
    const QStringList in = Scenario(int(state.range(0)));
    for (auto _ : state) {
        QStringList lines = in;
        vesk::player::TProgramLineMap map;
        vesk::player::PreCompiler(lines, &map);
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(map);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreCompilerWithLineMap)->Arg(2000)->Arg(20000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// What a start without a cache makes: the compiler's UTF-8 text and the map, the text
// written straight from the scenario ...
void BM_PreCompilerText(benchmark::State& state)
{
    const QStringList in = Scenario(int(state.range(0)));
    for (auto _ : state) {
        vesk::player::TProgramLineMap map;
        std::string text = vesk::player::PreCompilerText(in, &map);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(map);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreCompilerText)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ... beside the list of rows joined into that text afterwards, as the start made it before.
void BM_PreCompilerListJoined(benchmark::State& state)
{
    const QStringList in = Scenario(int(state.range(0)));
    for (auto _ : state) {
        QStringList lines = in;
        vesk::player::TProgramLineMap map;
        vesk::player::PreCompiler(lines, &map);
        std::string text;
        for (const QString& l : lines) {
            const QByteArray utf8 = l.toUtf8();
            text.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            text += '\n';
        }
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(map);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreCompilerListJoined)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

QByteArray ScenarioBytes()
{
    return Scenario(20000).join(u'\n').toUtf8();
}

// The start-up check for NULs and broken sequences, beside the decoding it precedes.
void BM_ScenarioTextFaults(benchmark::State& state)
{
    const QByteArray bytes = ScenarioBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::player::ScenarioTextFaults(bytes, 11));
}
BENCHMARK(BM_ScenarioTextFaults)->Unit(benchmark::kMillisecond);

void BM_DecodeScenarioText(benchmark::State& state)
{
    const QByteArray bytes = ScenarioBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::DecodeScenarioText(bytes));
}
BENCHMARK(BM_DecodeScenarioText)->Unit(benchmark::kMillisecond);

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
