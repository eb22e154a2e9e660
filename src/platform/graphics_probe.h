#pragma once
// Graphics probes that pick the graphics mode at start-up. The decisions are
// pure functions of texts so they are checked without a display; only
// GetAdapterDescription talks to the graphics stack.
#include <QString>

#include <cstdint>

namespace vesk::platform {

// True for the adapters of the black list of weak graphics adapters
// (case-sensitive names and model-number patterns).
bool is_Graphics_blacklisted_in(const QString& description);

// What the display report ("system_profiler SPDisplaysDataType" output) says
// about the adapter; each empty when not found.
struct TDisplayReport {
    QString Vendor;
    QString Chipset;
};
// Scans lines up to the first one containing " Displays:"; later matches win;
// the value is the second ":"-separated field, trimmed.
TDisplayReport ParseDisplayReport(const QString& report);

// The OpenGL renderer string of the default context, empty when no context can
// be made (headless runs, no driver). With a probe program set, that program
// is asked in a process of its own.
QString GetAdapterDescription();

// The program that answers the probe (the game itself): a GL driver, once
// loaded, stays in the process with everything it pulled in (a software
// renderer brings a compiler of some 45 MB), so the game asks a short-lived
// copy of itself. Empty: the probe runs in this process.
void SetAdapterProbeProgram(const QString& program);
QString AdapterProbeProgram();
// Whether this process was started to answer the probe; if so, main ends
// with AnswerAdapterProbe before it makes anything else.
bool IsAdapterProbe();
// Writes the renderer string to the standard output; the exit status.
int AnswerAdapterProbe(int argc, char** argv);

struct TGraphicsProbe {
    std::uint8_t Mode = 1;       // 1, or 2 for a black-listed adapter
    QString AdapterName;
};
// Mode from an adapter description: 1, or 2 when it is black-listed.
TGraphicsProbe GraphicsModeFor(const QString& adapterDescription);
// The start-up probe: GetAdapterDescription + GraphicsModeFor. Never throws.
// (The caller stores the result in the process-wide graphics flags.)
TGraphicsProbe CompatibleCheck();

// Save the floating-point exception mask and mask all exceptions; restore it.
void MaskFPUExceptions();
void RestoreFPUExceptions();

} // namespace vesk::platform
