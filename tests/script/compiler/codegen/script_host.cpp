/*
 * Takes a test from Pascal source to printed output in two steps: one call compiles the source
 * into a container string, the other runs that string on a fresh executer. A host routine that a
 * program calls has to be given to both steps, as a header for the compiler and under its
 * upper-case name for the executer.
 */
#include "script_host.h"

#include "script/compiler/compiler.h"
#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/values/ps_errors.h"
#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/values/ps_types.h"
#include "script/runtime/values/ps_values.h"

namespace vesk::test {

using namespace vesk::ps;

CompileResult CompileProgram(const std::string& source, const std::vector<std::string>& extraHeaders)
{
    CompileResult r;
    script::TPSPascalCompiler c;
    c.OnUses = [&](script::TPSPascalCompiler& s, const std::string& name) {
        if (name == "SYSTEM") {
            s.AddHostFunction("procedure WriteLn(const S: String);");
            for (const auto& h : extraHeaders)
                s.AddHostFunction(h);
        }
        return true;
    };
    r.ok = c.Compile(source) && c.GetOutput(r.container);
    // Messages are copied after a failed compile too, so a caller can print them when ok is false.
    for (size_t i = 0; i < c.GetMsgCount(); ++i)
        r.messages.push_back(c.GetMsg(i)->MessageToString());
    return r;
}

namespace {

bool WriteLnHandler(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* S)
{
    *static_cast<std::string*>(p->Ext1()) += Utf16ToUtf8(S->GetUnicodeString(-1)) + "\n";
    return true;
}

} // namespace

RunResult RunContainer(const std::string& container, const std::function<void(TPSExec&)>& extra)
{
    RunResult r;
    // WriteLnHandler appends here through Ext1, the pointer given at registration. Declared before
    // the executer, the string is destroyed after it.
    std::string out;
    TPSExec e;
    PSRegisterStandardProcs(e);
    e.RegisterFunctionName("WRITELN", WriteLnHandler, &out, nullptr);
    if (extra)
        extra(e);
    r.loaded = e.LoadData(container);
    if (!r.loaded) {
        r.error = TIFErrorToString(e.ExceptionCode(), e.ExceptionString());
        return r;
    }
    e.SetInstructionBudget(50'000'000);
    r.ok = e.RunScript();
    r.out = out;
    if (!r.ok)
        r.error = TIFErrorToString(e.ExceptionCode(), e.ExceptionString()) + " at " +
                  std::to_string(e.ExceptionProcNo()) + "." + std::to_string(e.ExceptionPos());
    return r;
}

} // namespace vesk::test
