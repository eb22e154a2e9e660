// links: vesk_player
// A generated 20,000-line scenario on the real script engine: translation,
// first compile (with every game function registered), cached start (the
// cache files read, unscrambled and loaded), and a play from the cache that
// starts at the first line or at the last label. The dispatch to the last label
// is the difference of the two plays: the generated program walks its label
// chain and the line hook sets the globals on every row before the first save
// point, so this is what a load near the end of a long story costs.
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/precompiler.h"
#include "player/ps_script_host.h"
#include "player/stage_recording_view.h"
#include "services/common/safe_file.h"
#include "services/common/text_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace vesk::player;

constexpr int kLines = 20000;

QGuiApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_player_scenario";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv); // lives as long as the process
    }();
    return *app;
}

// Speaker lines with voices, narration, a label every 50 lines, a statement now and then.
QStringList Scenario(int lines = kLines)
{
    QStringList s{"\tvar", "\t  x: Integer;", "\tbegin", "\tx := 0;"};
    for (int i = 0; i < lines; ++i) {
        if (i % 50 == 0)
            s << QStringLiteral("\tscene%1:").arg(i / 50);
        else if (i % 97 == 0)
            s << QStringLiteral("#x := x + 1;");
        else if (i % 3 == 0)
            s << QStringLiteral("Mika「Line %1 of the story, long enough to matter.」:v%1").arg(i);
        else
            s << QStringLiteral("The narration goes on for line %1.").arg(i);
    }
    s << "\tend.";
    return s;
}

QString LastLabel() { return QStringLiteral("scene%1").arg((kLines - 1) / 50); }

const QStringList& Translated()
{
    static const QStringList t = [] {
        QStringList l = Scenario();
        PreCompiler(l);
        return l;
    }();
    return t;
}

// The game functions as the player registers them (a play thread that never starts).
struct TFunctions {
    TStageMainView view;
    QObject context;
    std::shared_ptr<TPlayThread> play;
    std::shared_ptr<TGameFunctions> game;
    TFunctions()
    {
        App();
        play = TPlayThread::Create("story.txt", "", "", &view, &context, std::make_unique<TPSScriptHost>());
        game = TGameFunctions::Create(play, &view, &view);
        view.Functions = game;
        game->Register();
    }
};

void BM_Translate(benchmark::State& state)
{
    const QStringList in = Scenario(int(state.range(0)));
    for (auto _ : state) {
        QStringList lines = in;
        PreCompiler(lines);
        benchmark::DoNotOptimize(lines);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Translate)->Arg(2000)->Arg(20000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// What a first start pays before the script runs: translation and compile.
void BM_TranslateAndFirstCompile(benchmark::State& state)
{
    TFunctions f;
    const auto functions = f.play->GameFunctions();
    const QStringList in = Scenario(int(state.range(0)));
    for (auto _ : state) {
        QStringList lines = in;
        PreCompiler(lines);
        TPSScriptHost host;
        host.OnCompile = [&] {
            for (const auto& fn : functions)
                host.AddMethodEx(fn);
        };
        host.SetScript(lines);
        if (!host.Compile())
            state.SkipWithError("compile failed");
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TranslateAndFirstCompile)->Arg(2000)->Arg(20000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_FirstCompile(benchmark::State& state)
{
    TFunctions f;
    const auto functions = f.play->GameFunctions();
    for (auto _ : state) {
        TPSScriptHost host;
        host.OnCompile = [&] {
            for (const auto& fn : functions)
                host.AddMethodEx(fn);
        };
        host.SetScript(Translated());
        if (!host.Compile())
            state.SkipWithError("compile failed");
    }
}
BENCHMARK(BM_FirstCompile)->Unit(benchmark::kMillisecond);

// The cache as the player writes it, in a folder of its own.
struct TCache {
    QTemporaryDir dir;
    QString code, data;
    TCache()
    {
        TFunctions f;
        const auto functions = f.play->GameFunctions();
        TPSScriptHost host;
        host.OnCompile = [&] {
            for (const auto& fn : functions)
                host.AddMethodEx(fn);
        };
        host.SetScript(Translated());
        host.Compile();
        const uint32_t k = vesk::ScriptCacheCryptKey();
        code = dir.filePath("c.veskcode");
        data = dir.filePath("c.veskdata");
        vesk::FileStringSaver(code, vesk::LiteCrypt(host.GetCompiled(), k));
        vesk::FileStringSaver(data, vesk::LiteCrypt(host.GetDebugOutput(), k));
    }
};

void BM_CachedStart(benchmark::State& state)
{
    TCache cache;
    TFunctions f;
    const auto functions = f.play->GameFunctions();
    const uint32_t k = vesk::ScriptCacheCryptKey();
    for (auto _ : state) {
        auto host = std::make_unique<TPSScriptHost>();
        host->OnExecImport = [&] {
            for (const auto& fn : functions)
                host->RegisterHostMethod(fn);
        };
        host->SetCompiled(vesk::LiteCrypt(vesk::FileStringReader(cache.code), k));
        host->LoadDebugData(vesk::LiteCrypt(vesk::FileStringReader(cache.data), k));
        state.PauseTiming(); // freeing the loaded program is not part of the start
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CachedStart)->Unit(benchmark::kMillisecond);

// The cached start as the play thread does it, step by step (counters in ms):
// the cache key over the scenario text, the voice list (made on a thread of its
// own in the player), reading the four cache files, their check value, the
// unscrambled copies, loading the container and loading its debug data.
void BM_CachedStartSteps(benchmark::State& state)
{
    TCache cache;
    TFunctions f;
    const auto functions = f.play->GameFunctions();
    const QStringList scenario = Scenario();
    const QString key = vesk::ScriptCacheKey(QString(), TPlayThread::BuildString());
    vesk::FileStringSaver(cache.dir.filePath("c.veskversion"), key.toStdString());
    const QByteArray code = QByteArray::fromStdString(vesk::FileStringReader(cache.code));
    const QByteArray data = QByteArray::fromStdString(vesk::FileStringReader(cache.data));
    vesk::FileStringSaver(cache.dir.filePath("c.veskcheck"),
                          vesk::ScriptCacheCheckValue(TPlayThread::BuildString(), key.toUtf8(), code, data).toStdString());
    constexpr int kSteps = 7;
    double steps[kSteps] = {};
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t = Clock::now();
        auto lap = [&](int i) {
            const auto now = Clock::now();
            steps[i] += std::chrono::duration<double, std::milli>(now - t).count();
            t = now;
        };
        benchmark::DoNotOptimize(TPlayThread::ScenarioCacheKey(scenario));
        lap(0);
        QStringList voices;
        ListUpVoices(scenario, voices);
        lap(1);
        TPlayThread::TScriptCacheFiles files;
        vesk::ReadWholeFile(cache.dir.filePath("c.veskversion"), files.Version);
        vesk::ReadWholeFile(cache.code, files.Code);
        vesk::ReadWholeFile(cache.data, files.Data);
        vesk::ReadWholeFile(cache.dir.filePath("c.veskcheck"), files.Check);
        lap(2);
        const QByteArray check = vesk::ScriptCacheCheckValue(TPlayThread::BuildString(), files.Version, files.Code,
                                                              files.Data);
        if (!vesk::SameCheckValue(check, files.Check.trimmed()))
            state.SkipWithError("check value refused");
        lap(3);
        const uint32_t k = vesk::ScriptCacheCryptKey();
        std::string plainCode(files.Code.constData(), std::size_t(files.Code.size()));
        vesk::LiteCryptInPlace(plainCode.data(), plainCode.size(), k);
        std::string plainData(files.Data.constData(), std::size_t(files.Data.size()));
        vesk::LiteCryptInPlace(plainData.data(), plainData.size(), k);
        lap(4);
        auto host = std::make_unique<TPSScriptHost>();
        host->OnExecImport = [&] {
            for (const auto& fn : functions)
                host->RegisterHostMethod(fn);
        };
        host->SetCompiled(plainCode);
        lap(5);
        host->LoadDebugData(plainData);
        lap(6);
        state.PauseTiming(); // freeing the loaded program is not part of the start
        host.reset();
        state.ResumeTiming();
    }
    const char* names[kSteps] = {"key_ms", "voices_ms", "read_ms", "check_ms", "unscramble_ms", "container_ms",
                                 "debug_ms"};
    for (int i = 0; i < kSteps; ++i)
        state.counters[names[i]] = benchmark::Counter(steps[i], benchmark::Counter::kAvgIterations);
    state.counters["code_kb"] = double(code.size()) / 1024;
    state.counters["debug_kb"] = double(data.size()) / 1024;
}
BENCHMARK(BM_CachedStartSteps)->Unit(benchmark::kMillisecond);

// The script host that notes when the program begins to run.
class TTimedHost : public TPSScriptHost {
public:
    std::atomic<qint64> Started{0};
    bool Execute() override
    {
        Started = Clock();
        return TPSScriptHost::Execute();
    }
    static qint64 Clock()
    {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

struct TPlayTimes {
    double total = -1;    // seconds from Start until the first line waits
    double dispatch = -1; // seconds from the program's start until then
};

// Plays from the cache in `saveDir` until the first line waits for a click.
TPlayTimes PlayToFirstWait(const QString& saveDir, const QString& label)
{
    TStageMainView view;
    QObject context;
    auto hostOwner = std::make_unique<TTimedHost>();
    TTimedHost* host = hostOwner.get();
    auto play = TPlayThread::Create("story.txt", "", "", &view, &context, std::move(hostOwner));
    auto game = TGameFunctions::Create(play, &view, &view);
    view.Functions = game;
    game->Register();
    play->SetScenario(Scenario());
    play->SetStartLabel(label);
    play->SetSaveDataFolder(saveDir);
    play->SetDrawTextSpeed(0);
    TPlayTimes times;
    const qint64 start = TTimedHost::Clock();
    play->Start();
    while (TTimedHost::Clock() - start < 120'000'000'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (play->EchoWaiting()) {
            const qint64 now = TTimedHost::Clock();
            times.total = (now - start) / 1e9;
            times.dispatch = (now - host->Started) / 1e9;
            break;
        }
        if (play->WaitFor(0))
            break;
        std::this_thread::yield();
    }
    // The line that waits must be the first of the label asked for.
    const QString expected = label.isEmpty() ? QStringLiteral("The narration goes on for line 1.")
                                             : QStringLiteral("The narration goes on for line %1.").arg((kLines - 1) / 50 * 50 + 1);
    if (view.BackLog.value(0) != expected)
        times = {};
    play->Terminate();
    while (!play->WaitFor(10))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return times;
}

// Arg 0: start at the first line; arg 1: start at the last label. The time is
// from Start (cache load included) until the first line waits for its click;
// the counter "dispatch_ms" is the part from the program's start, that is the
// walk to the label (the line itself being shown at once with speed 0).
void BM_PlayFromCache(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    const QString saveDir = dir.path() + u'/';
    PlayToFirstWait(saveDir, QString()); // compiles once and writes the cache
    const QString label = state.range(0) ? LastLabel() : QString();
    double dispatch = 0;
    for (auto _ : state) {
        const TPlayTimes t = PlayToFirstWait(saveDir, label);
        if (t.total < 0) {
            state.SkipWithError("the first line never waited");
            break;
        }
        dispatch += t.dispatch;
        state.SetIterationTime(t.total);
    }
    state.counters["dispatch_ms"] = benchmark::Counter(dispatch * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlayFromCache)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
