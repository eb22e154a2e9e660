#pragma once
// Test host for compiled programs: compiles a program with the host routine
// WriteLn declared, and runs a container on an executer with the standard
// routines and WriteLn, which appends its text and a line break to the output.
#include <functional>
#include <string>
#include <vector>

namespace vesk::ps {
class TPSExec;
}

namespace vesk::test {

struct CompileResult {
    bool ok = false;
    std::string container;
    std::vector<std::string> messages; // "[Error] (row:col): text" lines
};

struct RunResult {
    bool loaded = false;
    bool ok = false;
    std::string out;   // what WriteLn printed
    std::string error; // run-time error text, " at ", proc, ".", position
};

// extraHeaders: further host routine headers, declared like WriteLn.
CompileResult CompileProgram(const std::string& source, const std::vector<std::string>& extraHeaders = {});
// extra: registers further host routines on the executer before the container loads.
RunResult RunContainer(const std::string& container, const std::function<void(vesk::ps::TPSExec&)>& extra = {});

} // namespace vesk::test
