// links: vesk_ui
// The anchor of bench/peak_x11/run.sh: what a bare Qt window takes at its
// peak when it goes through the sizes the game's window goes through in a
// play-through (800 x 600, zoomed to 1600 x 1200, full screen, and back),
// with a label on it. Run in a process of its own: the peak resident size
// (VmHWM) is the process's.
#include "ui_demo_start.h"

#include <QLabel>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

double PeakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("VmHWM:"))
                return l.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

void BM_BareWindow(benchmark::State& state)
{
    vesk::bench::App();
    for (auto _ : state) {
        QWidget window;
        window.resize(800, 600);
        QLabel label(QStringLiteral("Now Loading ▼"), &window);
        label.setGeometry(40, 500, 720, 60);
        window.show();
        vesk::bench::Settle(1500);
        window.resize(1600, 1200);
        label.setGeometry(80, 1000, 1440, 120);
        vesk::bench::Settle(1500);
        window.showFullScreen();
        vesk::bench::Settle(1500);
        window.showNormal();
        window.resize(800, 600);
        vesk::bench::Settle(1500);
        state.counters["peak_mb"] = PeakMegabytes();
    }
}

} // namespace

BENCHMARK(BM_BareWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
