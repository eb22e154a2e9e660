#pragma once
// Shared helpers of the compiler tests.
#include <string>
#include <vector>

#include "script/compiler/compiler.h"

namespace vesk::script::test {

// Every message of the last compile as its text line.
inline std::vector<std::string> Messages(const TPSPascalCompiler& c) {
    std::vector<std::string> out;
    for (size_t i = 0; i < c.GetMsgCount(); ++i) out.push_back(c.GetMsg(i)->MessageToString());
    return out;
}

inline std::string Joined(const TPSPascalCompiler& c) {
    std::string s;
    for (auto& m : Messages(c)) s += m + "\n";
    return s;
}

inline std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty()) s += ' ';
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

} // namespace vesk::script::test
