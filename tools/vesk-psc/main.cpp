// vesk-psc: the script compiler's developer tool.
//   vesk-psc compile IN.pas -o OUT   container to OUT, debug stream to OUT.dbg, messages printed
//   vesk-psc dis OUT                 readable listing of a container
//   vesk-psc run ...                 compiles and runs a script (--list-translated: then lists
//                                    the blocks, chains and call plans the run made)
// compile and run take --preprocess and -D NAME (which implies it): conditional symbols
// and includes, read from the source file's folder.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "psc_run.h"
#include "script/compiler/compiler.h"
#include "script/compiler/disassembler.h"
#include "script/compiler/preprocessor.h"

namespace {

// Binary mode keeps the bytes as they are. When the file cannot be opened, out is left untouched;
// an empty file succeeds with an empty string.
bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// Replaces existing content. A path that cannot be opened puts the stream in a failed state, the
// write then does nothing, and the result is false.
bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
    return bool(f);
}

int Usage() {
    std::cerr << "usage: vesk-psc compile [--preprocess] [-D NAME]... IN.pas -o OUT\n"
                 "       vesk-psc dis OUT\n"
                 "       vesk-psc run [--preprocess] [-D NAME]... [--list-translated] IN.pas\n";
    return 2;
}

// Returns 0 once both outputs are written, 1 when the preprocessor or compiler rejects the script,
// and 2 for bad usage or a file that cannot be read or written.
int Compile(int argc, char** argv) {
    std::string in, out;
    PscSourceOptions o;
    for (int i = 2; i < argc; ++i) {
        // A trailing "-o" without a value matches no branch and ends in the usage text, as does a
        // second input path. PscSourceOption may advance i itself, past the name in "-D NAME".
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) out = argv[++i];
        else if (PscSourceOption(argc, argv, i, o)) continue;
        else if (in.empty() && argv[i][0] != '-') in = argv[i];
        else return Usage();
    }
    if (in.empty() || out.empty()) return Usage();
    std::string text;
    if (!ReadFile(in, text)) {
        std::cerr << "cannot read " << in << "\n";
        return 2;
    }
    vesk::script::TPSPascalCompiler c;
    vesk::script::TPSPreProcessor pp;
    if (o.Preprocess) {
        const std::filesystem::path p(in);
        pp.MainFileName = p.filename().string();
        pp.MainFile = text;
        pp.Defines = o.Defines;
        // For "a/b.pas" includes are looked up in "a"; a bare "b.pas" has no parent path, so "."
        // is used.
        pp.OnNeedFile = vesk::script::MakeFolderNeedFile(p.has_parent_path() ? p.parent_path().string() : ".");
        try {
            pp.PreProcess(pp.MainFileName, text);
        } catch (const vesk::script::EPSPreProcessor& e) {
            std::cout << e.what() << "\n";
            return 1;
        }
        // The compiler sees preprocessed text, so its positions are mapped back to the file and
        // row the author wrote. Without a mapping the values stay as given. The lambda holds pp by
        // reference, so pp must live through the Compile call.
        c.OnTranslateLineInfo = [&pp](vesk::script::TPSPascalCompiler&, uint32_t& Pos, uint32_t& Row, uint32_t& Col,
                                      std::string& Name) {
            vesk::script::TPSLineInfoResults r;
            if (pp.CurrentLineInfo().GetLineInfo("", Pos, r)) {
                Pos = r.Pos;
                Row = r.Row;
                Col = r.Col;
                Name = r.Name;
            }
        };
    }
    bool ok = c.Compile(text);
    // Must come before the loop below, which prints the messages. They are printed on success as
    // well, so the result is tested only afterwards.
    if (o.Preprocess) pp.AdjustMessages(c);
    for (size_t i = 0; i < c.GetMsgCount(); ++i) std::cout << c.GetMsg(i)->MessageToString() << "\n";
    if (!ok) return 1;
    std::string container, debug;
    c.GetOutput(container);
    c.GetDebugOutput(debug);
    // The debug stream is attempted only after the container was written; if it fails, the
    // container stays on disk.
    if (!WriteFile(out, container) || !WriteFile(out + ".dbg", debug)) {
        std::cerr << "cannot write " << out << "\n";
        return 2;
    }
    return 0;
}

int Dis(int argc, char** argv) {
    if (argc != 3) return Usage();
    std::string data, listing, error;
    if (!ReadFile(argv[2], data)) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    bool ok = vesk::script::DisassembleContainer(data, listing, error);
    // Printed before the result is checked, so whatever listing was produced for a damaged
    // container is still shown, with the error going to stderr.
    std::cout << listing;
    if (!ok) {
        std::cerr << "damaged container: " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace

// Handlers receive the whole argument vector, which is why their own arguments start at index 2.
// Their return value becomes the exit code.
int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "compile") return Compile(argc, argv);
    if (cmd == "dis") return Dis(argc, argv);
    if (cmd == "run") return PscRun(argc, argv);
    return Usage();
}
