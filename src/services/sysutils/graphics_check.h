#pragma once
// The start-up graphics probe with its results stored in the process-wide flags.
#include <cstdint>

namespace vesk {

// Probes the display adapter (platform::CompatibleCheck) and stores the mode in
// GraphicsMode and DetectedGraphicsMode and the description in
// GraphicsAdapterName; returns the mode. Main thread, before any window.
// DXWeakFlag is left alone: on Linux only the "DXWEAK" switch sets it.
std::uint8_t CompatibleCheck();

} // namespace vesk
