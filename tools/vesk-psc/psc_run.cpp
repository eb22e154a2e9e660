#include "psc_run.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "script/compiler/ps_component.h"
#include "script/runtime/ps_utils.h"

#include <functional>
#include <string>

// Compiles and runs through the script host component, the same path the player takes.
int PscRunText(const std::string& source, std::ostream& out, std::ostream& err)
{
    vesk::script::TPSScript ps;
    ps.Script() = {source};
    ps.OnCompile = [&](vesk::script::TPSScript* s) {
        s->AddMethodEx("procedure WriteLn(const S: String);",
                       std::function<void(const std::u16string&)>([&](const std::u16string& v) {
                           out << vesk::ps::Utf16ToUtf8(v) << '\n';
                           out.flush();
                       }));
    };
    // VESK_PSC_LINE_HOOK=1 installs a per-instruction line hook like the player's (it
    // only raises a flag), to measure a run with the hook in place.
    bool lineSeen = false;
    if (const char* h = std::getenv("VESK_PSC_LINE_HOOK"); h && std::string(h) == "1")
        ps.OnLine = [&lineSeen](vesk::script::TPSScript*) { lineSeen = true; };
    if (!ps.Compile()) {
        // No message at all means the compiled container did not load.
        if (ps.CompilerMessageCount() == 0) {
            err << ps.ExecErrorToString() << '\n';
            return 2;
        }
        for (std::size_t i = 0; i < ps.CompilerMessageCount(); ++i)
            err << ps.CompilerErrorToStr(i) << '\n';
        return 1;
    }
    if (!ps.Execute()) {
        err << ps.ExecErrorToString() << " at " << ps.ExecErrorProcNo() << '.' << ps.ExecErrorByteCodePosition()
            << '\n';
        return 2;
    }
    return 0;
}

int PscRun(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: vesk-psc run IN.pas\n";
        return 2;
    }
    std::ifstream f(argv[2], std::ios::binary);
    if (!f) {
        std::cerr << "cannot read " << argv[2] << '\n';
        return 2;
    }
    std::ostringstream text;
    text << f.rdbuf();
    return PscRunText(text.str(), std::cout, std::cerr);
}
