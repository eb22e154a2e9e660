// Preprocesses arbitrary text with in-memory include files: the preprocessor must never
// crash or hang, fail only with its own error, and every output position must map back
// to a file, row and column.
// links: vesk_script_compiler
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "script/compiler/preprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32 * 1024) return 0;
    // Parts separated by "\n--\n": the main file, then files "a", "b", "c", ...
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> files;
    std::string main;
    size_t at = 0;
    for (int i = -1; at <= all.size(); ++i) {
        size_t end = all.find("\n--\n", at);
        if (end == std::string::npos) end = all.size();
        const std::string part = all.substr(at, end - at);
        if (i < 0) main = part;
        else files[std::string(1, char('a' + i % 26))] = part;
        at = end + 4;
    }
    vesk::script::TPSPreProcessor pp;
    pp.MaxOutput = 1024 * 1024;
    pp.MainFileName = "main";
    pp.MainFile = main;
    pp.Defines = {"A"};
    pp.OnNeedFile = [&](vesk::script::TPSPreProcessor*, const std::string&, std::string& name, std::string& out) {
        auto it = files.find(name);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    };
    std::string out;
    try {
        pp.PreProcess("main", out);
    } catch (const vesk::script::EPSPreProcessor&) {
        return 0;
    }
    const size_t step = out.size() / 4096 + 1;
    for (size_t p = 0; p <= out.size(); p += step) {
        vesk::script::TPSLineInfoResults r;
        if (!pp.CurrentLineInfo().GetLineInfo("", uint32_t(p), r) || r.Row == 0 || r.Col == 0) std::abort();
    }
    return 0;
}
