#include "psc_run.h"

#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "script/compiler/ps_component.h"
#include "script/runtime/values/ps_utils.h"

bool PscSourceOption(int argc, char** argv, int& i, PscSourceOptions& o)
{
    if (std::strcmp(argv[i], "--preprocess") == 0) {
        o.Preprocess = true;
        return true;
    }
    if (std::strncmp(argv[i], "-D", 2) != 0)
        return false;
    if (argv[i][2] != '\0') {
        o.Defines.push_back(argv[i] + 2);
    } else {
        if (i + 1 >= argc)
            return false;
        o.Defines.push_back(argv[++i]);
    }
    o.Preprocess = true;
    return true;
}

// Compiles and runs through the script host component, the same path the player takes.
int PscRunText(const std::string& source, std::ostream& out, std::ostream& err, const PscSourceOptions& options)
{
    vesk::script::TPSScript ps;
    ps.Script() = {source};
    ps.UsePreProcessor = options.Preprocess;
    ps.Defines = options.Defines;
    ps.SetMainFileName(options.FileName);
    ps.IncludeFolder = options.Folder;
    ps.OnCompile = [&](vesk::script::TPSScript* s) {
        s->AddMethodEx("procedure WriteLn(const S: String);",
                       std::function<void(const std::u16string&)>([&](const std::u16string& v) {
                           out << vesk::ps::Utf16ToUtf8(v) << '\n';
                           out.flush();
                       }));
    };
    // VESK_PSC_LINE_HOOK=1 installs a line hook like the player's (it only raises a
    // flag: at the start, before game functions, and at statement starts and jumps back
    // once asked for), =statements one called at every statement start and jump back
    // too, =every one that runs before every instruction, to measure a run with the
    // hook in place.
    bool lineSeen = false;
    if (const char* h = std::getenv("VESK_PSC_LINE_HOOK")) {
        const std::string mode(h);
        if (mode == "1" || mode == "statements" || mode == "every") {
            ps.OnLine = [&lineSeen](vesk::script::TPSScript*) { lineSeen = true; };
            ps.OnLineAtStatements = mode != "every";
            ps.OnLineOnRequest = mode == "1";
        }
    }
    bool compiled;
    try {
        compiled = ps.Compile();
    } catch (const vesk::script::EPSPreProcessor& e) {
        err << e.what() << '\n';
        return 1;
    }
    if (!compiled) {
        // No message at all means the compiled container did not load.
        if (ps.CompilerMessageCount() == 0) {
            err << ps.ExecErrorToString() << '\n';
            return 2;
        }
        for (std::size_t i = 0; i < ps.CompilerMessageCount(); ++i)
            err << ps.CompilerErrorToStr(i) << '\n';
        return 1;
    }
    const bool ran = ps.Execute();
    if (options.ListTranslated)
        out << ps.Exec().ListTranslated();
    if (!ran) {
        err << ps.ExecErrorToString() << " at " << ps.ExecErrorProcNo() << '.' << ps.ExecErrorByteCodePosition();
        if (ps.ExecErrorRow())
            err << " (" << ps.ExecErrorFileName() << (ps.ExecErrorFileName().empty() ? "" : ":") << ps.ExecErrorRow()
                << ':' << ps.ExecErrorCol() << ')';
        err << '\n';
        return 2;
    }
    return 0;
}

int PscRun(int argc, char** argv)
{
    PscSourceOptions o;
    std::string in;
    for (int i = 2; i < argc; ++i) {
        if (PscSourceOption(argc, argv, i, o))
            continue;
        if (std::strcmp(argv[i], "--list-translated") == 0) {
            o.ListTranslated = true;
            continue;
        }
        if (!in.empty() || argv[i][0] == '-') {
            in.clear();
            break;
        }
        in = argv[i];
    }
    if (in.empty()) {
        std::cerr << "usage: vesk-psc run [--preprocess] [-D NAME]... [--list-translated] IN.pas\n";
        return 2;
    }
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        std::cerr << "cannot read " << in << '\n';
        return 2;
    }
    std::ostringstream text;
    text << f.rdbuf();
    const std::filesystem::path p(in);
    o.FileName = p.filename().string();
    o.Folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    return PscRunText(text.str(), std::cout, std::cerr, o);
}
