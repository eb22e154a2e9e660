#pragma once
// A script host with the routines the tests print through.
#include <functional>
#include <string>
#include <vector>

#include "script/compiler/ps_component.h"

namespace vesk::test {

struct EchoHost {
    vesk::script::TPSScript ps;
    std::vector<std::u16string> out;
    int compiles = 0;

    explicit EchoHost(const std::string& source)
    {
        ps.Script() = {source};
        ps.OnCompile = [this](vesk::script::TPSScript* s) {
            ++compiles;
            s->AddMethodEx("procedure echo(s: string);",
                           std::function<void(const std::u16string&)>([this](const std::u16string& v) { out.push_back(v); }));
        };
    }
    // Compiles and runs; the compile messages or the run-time error on failure.
    std::string Run()
    {
        if (!ps.Compile()) {
            std::string m;
            for (std::size_t i = 0; i < ps.CompilerMessageCount(); ++i)
                m += ps.CompilerErrorToStr(i) + "\n";
            return "compile: " + m + ps.ExecErrorToString();
        }
        if (!ps.Execute())
            return "run: " + ps.ExecErrorToString();
        return "";
    }
};

// Runs the statements of a main block and answers the echoed lines as UTF-8.
inline std::vector<std::string> RunEcho(const std::string& source, std::string* error = nullptr)
{
    EchoHost h(source);
    const std::string e = h.Run();
    if (error)
        *error = e;
    std::vector<std::string> r;
    for (const auto& s : h.out)
        r.push_back(vesk::ps::Utf16ToUtf8(s));
    return r;
}

} // namespace vesk::test
