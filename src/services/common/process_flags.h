#pragma once
// Process-wide flags read by the player, the screens and the services, and the
// message pumps that waiting loops on the main thread call to keep the window alive.
#include <QString>

#include <atomic>
#include <cstdint>

namespace vesk {

// The user confirmed quitting; every waiting loop stops when it is set.
inline std::atomic<bool> ClosingFlag{false};
// 0 Windows 6.0/6.1, 1 a later or unrecognised system, 2 weak display adapter, 3 very old system.
inline std::atomic<uint8_t> GraphicsMode{0};
// The mode the graphics probe found; the settings' performance switch restores GraphicsMode from it.
inline std::atomic<uint8_t> DetectedGraphicsMode{0};
// The accelerated renderer is unusable (probe result or the "DXWEAK" switch).
inline std::atomic<bool> DXWeakFlag{false};

// The display adapter's description, written by the graphics probe.
QString GraphicsAdapterName();
void SetGraphicsAdapterName(const QString& name);

// The system's version record. Only Windows fills it; elsewhere it stays zero
// apart from its size field, and the version-dependent paths take the modern branch.
struct TOSVersionInfo {
    uint32_t dwOSVersionInfoSize = 276;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
    char16_t szCSDVersion[128] = {};
};
static_assert(sizeof(TOSVersionInfo) == 276);
const TOSVersionInfo& WindowsVersionInfo();

// Lets the main thread's event queue run once: every pending event is delivered
// (a single pass, never a nested event loop). Does nothing off the main thread
// or without an application object.
void SafeProcessMessages();
// The narrow pump of very old systems: only pending repaints are delivered.
void LegacyProcessMessages();

} // namespace vesk
