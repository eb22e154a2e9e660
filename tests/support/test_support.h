#pragma once
// Small helpers for the test programs.
#include <filesystem>
#include <string>

namespace vesk::test {

// The folder of the shared test data (RAR archives and their MANIFEST).
inline std::filesystem::path fixturesDir() { return VESK_FIXTURES_DIR; }

// Where the build puts programs and shared libraries (libVeskConfig.so, libunrar.so, tools).
inline std::filesystem::path binDir() { return VESK_BIN_DIR; }

inline std::filesystem::path sourceDir() { return VESK_SOURCE_DIR; }

// Command prefix for starting one of the build's programs: the emulator of a
// cross build (qemu-i386 for the 32-bit build), else empty.
inline std::string programPrefix() { return std::string(VESK_TEST_EMULATOR).empty() ? std::string() : std::string(VESK_TEST_EMULATOR) + " "; }

// A fresh, empty folder for one test; removed again by the caller or the next run.
std::filesystem::path freshTempDir(const std::string& name);

} // namespace vesk::test
