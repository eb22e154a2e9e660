#pragma once
// Small helpers for the test programs.
#include <cstdint>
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

// A silent PCM WAV (8 kHz, mono, 16-bit) of `samples` samples.
inline std::string WavBytes(int samples = 80)
{
    auto le = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t data = static_cast<uint32_t>(samples) * 2;
    std::string s = "RIFF";
    le(s, 36 + data, 4);
    s += "WAVEfmt ";
    le(s, 16, 4);
    le(s, 1, 2);
    le(s, 1, 2);
    le(s, 8000, 4);
    le(s, 16000, 4);
    le(s, 2, 2);
    le(s, 16, 2);
    s += "data";
    le(s, data, 4);
    s.append(data, '\0');
    return s;
}

} // namespace vesk::test
