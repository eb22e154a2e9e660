// Loads an untrusted compiled container and runs it with caps on stack size and
// instruction count. The seeds in corpus/container are written by the runtime
// tests' seed programs (tests/script/runtime/seed_test.cpp), except ref_*.ifps:
// "vesk-psc compile" of corpus/compile/ref_*.pas, references into arrays that the
// program resizes or reassigns while they live, and class_*.ifps: programs of the
// class-bridge tests (tests/script/host/classes_test.cpp) over its sample classes, which
// are registered here too.
// links: vesk_script_runtime
#include <cstddef>
#include <cstdint>

#include "script/runtime/ps_exec.h"
#include "../script/host/sample_classes.h"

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

struct Run {
    TPSExec e;
    TPSRuntimeClassImporter ri;
    explicit Run(bool translate)
    {
        ri.AddInterface(&vesk::test::CounterIntf());
        ri.AddInterface(&vesk::test::DerivedIntf());
        for (const TPSClassDesc* c : {&vesk::test::StrListClass(), &vesk::test::SquareClass(),
                                      &vesk::test::ClickerClass(), &vesk::test::CounterHolderClass(),
                                      &vesk::test::MoreSettingsClass(), &vesk::test::IntfMakerClass()})
            RegisterClassDescRuntime(ri, *c);
        ri.ResolveInterfaces();
        e.SetTranslation(translate);
        e.SetStackLimit(1u << 20); // small caps keep each input cheap: cells, texts and steps
        e.SetInstructionBudget(5000);
        e.SetStringLimit(64u * 1024);
        e.RegisterFunctionName("SEEDHOST", FuzzHost, nullptr, nullptr);
        e.RegisterFunctionName("FAILS", FuzzFails, nullptr, nullptr);
        e.AddSpecialProcImport("", AnyImport, nullptr);
        RegisterClassLibraryRuntime(e, &ri);
    }
};

// Both paths must end every run alike: the same error, procedure, position and status.
void Same(const TPSExec& a, const TPSExec& b)
{
    if (a.ExceptionCode() != b.ExceptionCode() || a.ExceptionProcNo() != b.ExceptionProcNo() ||
        a.ExceptionPos() != b.ExceptionPos() || a.Status() != b.Status())
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same input through the plain interpreter and through translated bodies.
    Run plain(false), fast(true);
    const bool loaded = plain.e.LoadData(data, size);
    if (fast.e.LoadData(data, size) != loaded)
        __builtin_trap();
    if (!loaded)
        return 0;
    for (Run* r : {&plain, &fast}) {
        r->e.RunScript();
        if (r->e.Status() == isPaused)
            r->e.Stop();
    }
    Same(plain.e, fast.e);
    // Run the other procedures as the host would, without parameters.
    for (std::uint32_t i = 0; i < plain.e.GetProcCount() && i < 4; ++i) {
        plain.e.RunProc({}, i);
        fast.e.RunProc({}, i);
        Same(plain.e, fast.e);
    }
    plain.e.Cleanup();
    fast.e.Cleanup();
    return 0;
}
