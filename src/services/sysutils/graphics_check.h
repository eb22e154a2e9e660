#pragma once
// The start-up graphics probe with its results stored in the process-wide flags.
#include <cstdint>
#include <functional>

class QObject;

namespace vesk {

// Probes the display adapter (platform::CompatibleCheck) and stores the mode in
// GraphicsMode and DetectedGraphicsMode and the description in
// GraphicsAdapterName; returns the mode. Any thread.
// DXWeakFlag is left alone: on Linux only the "DXWEAK" switch sets it.
std::uint8_t CompatibleCheck();

// Runs CompatibleCheck beside the caller, so the window's thread never waits
// for a graphics driver to load (most of a second with a software renderer):
// on a worker thread where the platform makes GL contexts off the GUI thread,
// elsewhere on the main thread at its next turn. `done` runs afterwards on
// `context`'s thread, unless `context` is gone. Main thread; one at a time.
void StartCompatibleCheck(QObject* context, std::function<void()> done);

// Returns once a check begun by StartCompatibleCheck has stored its result; at
// once when none runs. The first run's defaults and the end of main call it.
void WaitCompatibleCheck();

} // namespace vesk
