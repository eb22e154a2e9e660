// links: vesk_player vesk_rar_writer
// How long the window stops when the story starts a 5 MB music member that is
// not in memory (music is not of the kinds the start-up prefetch takes). The
// figure is the longest gap between ticks of a 1 ms timer on the main thread,
// from the record to the music playing: the way the window feels it.
//   InPlace:  the member read, copied for the sound and played on the main
//             thread (how the executor did it before; the anchor).
//   Record:   the sound record through the executor as the script sends it: the
//             member is read and copied on a worker, and the main thread only
//             starts it.
//   Baseline: nothing started; the gaps the shared machine itself causes.
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "player/stage_recording_view.h"
#include "services/sound/sound_player.h"
#include "services/store/store.h"

#include "bench_archive.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

using namespace vesk;
using namespace vesk::player;

const char* const kPassword = "bench-password";
const QString kMusic = QStringLiteral("bgm/theme.ogg");

QGuiApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_player_music_read";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv); // lives as long as the process
    }();
    return *app;
}

// 5 MB of 16-bit mono PCM noise at 44.1 kHz in a WAV container.
std::string MusicBytes()
{
    const std::uint32_t data = 5u * 1024 * 1024;
    std::string s = "RIFF";
    auto le = [&s](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    le(36 + data, 4);
    s += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(44100, 4);
    le(88200, 4);
    le(2, 2);
    le(16, 2);
    s += "data";
    le(data, 4);
    std::uint32_t x = 2463534242u;
    for (std::uint32_t i = 0; i < data; i += 2) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s.push_back(char(x & 0xFF));
        s.push_back(char((x >> 8) & 0x1F)); // quiet noise
    }
    return s;
}

struct Fixture {
    std::filesystem::path archive;
    std::shared_ptr<services::TVeskStore> store;
    std::unique_ptr<services::TVeskSoundManager> sound;
    TStageMainView view;
    QObject context;
    std::shared_ptr<TPlayThread> play;
    std::shared_ptr<TGameFunctions> game;

    Fixture()
    {
        App();
        archive = std::filesystem::temp_directory_path() /
                  ("vesk-bench-music-" + std::to_string(::getpid()) + ".rar");
        bench::writeBenchArchive(
            archive, kPassword, false, 1, [](int) { return kMusic.toStdString(); }, [](int) { return MusicBytes(); });
        store = std::make_shared<services::TVeskStore>(QString::fromStdString(archive.string()),
                                                       QString::fromLatin1(kPassword));
        store->SetDllName(bench::unrarLibrary());
        if (!store->OpenFile())
            std::fprintf(stderr, "cannot open %s\n", archive.c_str());
        sound = std::make_unique<services::TVeskSoundManager>(nullptr, services::TSoundOutputKind::None);
        play = TPlayThread::Create("story.txt", QString::fromStdString(archive.string()), QString::fromLatin1(kPassword),
                                   &view, &context, std::make_unique<TPSScriptHost>());
        game = TGameFunctions::Create(play, &view, &view);
        view.Functions = game;
        game->InitStoreObjectAndData(store, "story.txt", sound.get());
        store->WaitForPrefetch(60000);
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove(archive, ec);
    }

    // The longest main-thread stall from `start` until it reports done.
    double LongestStallMs(const std::function<void(std::function<void()>)>& start)
    {
        store->RemoveFromCache(kMusic); // as the story meets it: not in memory
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed(), longest = 0;
        QTimer tick;
        tick.setInterval(1);
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        tick.start();
        QTimer::singleShot(5, [&] { start([&done] { done = true; }); });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 settle = clock.elapsed() + 10; // the tick after the last stall
        while (clock.elapsed() < settle)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sound->Play_Background(nullptr, services::kForcedStop, {}, 0, 0, 0, true);
        return double(longest) / 1e6;
    }
};

Fixture& F()
{
    static Fixture f;
    return f;
}

void Report(benchmark::State& state, double stallMs)
{
    state.SetIterationTime(stallMs / 1000.0);
}

void BM_MusicStart_InPlace(benchmark::State& state)
{
    Fixture& f = F();
    for (auto _ : state) {
        Report(state, f.LongestStallMs([&f](std::function<void()> done) {
            f.game->Loader()->LoadSoundFromArc(*f.sound, QStringLiteral("BGM"), kMusic, 0, 0, true, 0);
            done();
        }));
    }
    if (f.sound->HandleOfBGM() == 0 && f.store->InnerFileSize(kMusic) == 0)
        state.SkipWithError("the music member is missing");
}

void BM_MusicStart_Record(benchmark::State& state)
{
    Fixture& f = F();
    for (auto _ : state) {
        Report(state, f.LongestStallMs([&f](std::function<void()> done) {
            TSyncData d;
            d.Data0 = scSound;
            d.Data1 = QStringLiteral("BGM");
            d.Data2 = kMusic;
            d.Data3 = QStringLiteral("PLAY");
            if (f.play->MasterSync(d, done))
                done();
        }));
    }
}

} // namespace

BENCHMARK(BM_MusicStart_InPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MusicStart_Record)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

namespace {

// Nothing at all: the gaps the shared machine alone puts between the ticks.
void BM_Baseline_Nothing(benchmark::State& state)
{
    Fixture& f = F();
    for (auto _ : state)
        Report(state, f.LongestStallMs([](std::function<void()> done) { done(); }));
}

} // namespace

BENCHMARK(BM_Baseline_Nothing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
