// links: vesk_ui
// Frames per second of full-screen background transitions at 1920 x 1080 on
// the software renderer: one iteration renders one frame (the composite at a
// progress) and draws it onto a screen-sized surface, as the view does.
#include "ui/transitions.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

QImage Picture(int seed)
{
    QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1920, 1080);
    g.setColorAt(0, QColor::fromHsv(seed * 40 % 360, 200, 220));
    g.setColorAt(1, QColor::fromHsv(seed * 90 % 360, 180, 90));
    p.fillRect(img.rect(), g);
    for (int i = 0; i < 40; ++i)
        p.fillRect(QRect((i * 173 + seed * 31) % 1800, (i * 97) % 1000, 120, 80), QColor::fromHsv(i * 9, 255, 255));
    return img;
}

void Transition(benchmark::State& state, vesk::ui::TTransitionKind kind)
{
    const QImage from = Picture(1), to = Picture(2);
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    double progress = 0;
    for (auto _ : state) {
        const QImage frame = vesk::ui::RenderTransition(kind, from, to, progress);
        QPainter p(&screen);
        p.drawImage(0, 0, frame);
        progress = progress >= 100 ? 0 : progress + 1.7;
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The anchor: one finished frame drawn onto the screen, the floor of every kind.
void BM_Blit1080(benchmark::State& state)
{
    const QImage frame = Picture(3);
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&screen);
        p.drawImage(0, 0, frame);
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Dissolve1080(benchmark::State& s) { Transition(s, vesk::ui::TTransitionKind::Dissolve); }
void BM_Blur1080(benchmark::State& s) { Transition(s, vesk::ui::TTransitionKind::Blur); }
void BM_Fade1080(benchmark::State& s) { Transition(s, vesk::ui::TTransitionKind::Fade); }

} // namespace

BENCHMARK(BM_Blit1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dissolve1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fade1080)->Unit(benchmark::kMillisecond)->UseRealTime();
