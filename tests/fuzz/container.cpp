// Loads an untrusted compiled container and runs it with caps on stack size and
// instruction count. The seeds in corpus/container are written by the runtime
// tests' seed programs (tests/script/runtime/seed_test.cpp), except ref_*.ifps:
// "vesk-psc compile" of corpus/compile/ref_*.pas, references into arrays that the
// program resizes or reassigns while they live.
// links: vesk_script_runtime
#include <cstddef>
#include <cstdint>

#include "script/runtime/ps_exec.h"

namespace {

using namespace vesk::ps;

bool FuzzHost(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    if (Stack->Count() >= 1) {
        bool ok = true;
        PPSVariant top = Stack->GetItem(Stack->Count() - 1);
        PSSetInt(top->Data(), top->FType, ok, 42);
    }
    return true;
}

bool FuzzFails(TPSExec* e, TPSExternalProcRec*, TPSStack*, TPSStack*)
{
    throw EPSException("fuzz", e, 0, 0);
}

bool AnyImport(TPSExec*, TPSExternalProcRec* p, void*)
{
    p->FProcPtr = FuzzHost;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPSExec e;
    e.SetStackLimit(1u << 20); // small caps keep each input cheap: cells, texts and steps
    e.SetInstructionBudget(5000);
    e.SetStringLimit(64u * 1024);
    e.RegisterFunctionName("SEEDHOST", FuzzHost, nullptr, nullptr);
    e.RegisterFunctionName("FAILS", FuzzFails, nullptr, nullptr);
    e.AddSpecialProcImport("", AnyImport, nullptr);
    if (!e.LoadData(data, size))
        return 0;
    e.RunScript();
    if (e.Status() == isPaused)
        e.Stop();
    // Run the other procedures as the host would, without parameters.
    for (std::uint32_t i = 0; i < e.GetProcCount() && i < 4; ++i)
        e.RunProc({}, i);
    e.Cleanup();
    return 0;
}
