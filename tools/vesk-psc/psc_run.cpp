#include "psc_run.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "script/compiler/compiler.h"
#include "script/runtime/ps_builtins.h"
#include "script/runtime/ps_errors.h"
#include "script/runtime/ps_exec.h"
#include "script/runtime/ps_types.h"

namespace {

using namespace vesk::ps;

bool WriteLnHandler(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    auto& out = *static_cast<std::ostream*>(p->Ext1());
    out << Utf16ToUtf8(Stack->GetUnicodeString(-1)) << '\n';
    out.flush();
    return true;
}

} // namespace

int PscRunText(const std::string& source, std::ostream& out, std::ostream& err)
{
    vesk::script::TPSPascalCompiler c;
    c.OnUses = [](vesk::script::TPSPascalCompiler& s, const std::string& name) {
        if (name == "SYSTEM")
            s.AddHostFunction("procedure WriteLn(const S: String);");
        return true;
    };
    bool ok = c.Compile(source);
    std::string container;
    if (ok)
        ok = c.GetOutput(container);
    if (!ok) {
        for (size_t i = 0; i < c.GetMsgCount(); ++i)
            err << c.GetMsg(i)->MessageToString() << '\n';
        return 1;
    }
    TPSExec exec;
    PSRegisterStandardProcs(exec);
    exec.RegisterFunctionName("WRITELN", WriteLnHandler, &out, nullptr);
    if (!exec.LoadData(container)) {
        err << TIFErrorToString(exec.ExceptionCode(), exec.ExceptionString()) << '\n';
        return 2;
    }
    if (!exec.RunScript()) {
        err << TIFErrorToString(exec.ExceptionCode(), exec.ExceptionString()) << " at " << exec.ExceptionProcNo()
            << '.' << exec.ExceptionPos() << '\n';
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
