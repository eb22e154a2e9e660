// Loads an untrusted compiled container and runs it with caps on stack size and
// instruction count. The seeds in corpus/container are written by the runtime
// tests' seed programs (tests/script/runtime/seed_test.cpp), except ref_*.ifps:
// "vesk-psc compile" of corpus/compile/ref_*.pas, references into arrays that the
// program resizes or reassigns while they live, `case` statements over Integer, Byte
// and character selectors and texts built from parts of every kind, and class_*.ifps: programs of the
// class-bridge tests (tests/script/host/classes_test.cpp) over its sample classes, which
// are registered here too, and loop_back_nops.ifps: an input this target found, a loop
// whose jump back lands inside a run of Nops (a block going on across the jump back
// once counted the Nops as run).
// links: vesk_script_runtime
#include <cstring>
#include <cstddef>
#include <cstdint>

#include "script/runtime/interp/ps_exec.h"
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

// The sample classes, registered once: parsing their declarations took most of an
// input's time, four times over. Loading a container only looks classes up here.
TPSRuntimeClassImporter& SampleClasses()
{
    static TPSRuntimeClassImporter ri;
    static const bool registered = [] {
        ri.AddInterface(&vesk::test::CounterIntf());
        ri.AddInterface(&vesk::test::DerivedIntf());
        for (const TPSClassDesc* c : {&vesk::test::StrListClass(), &vesk::test::SquareClass(),
                                      &vesk::test::ClickerClass(), &vesk::test::CounterHolderClass(),
                                      &vesk::test::MoreSettingsClass(), &vesk::test::IntfMakerClass()})
            RegisterClassDescRuntime(ri, *c);
        ri.ResolveInterfaces();
        return true;
    }();
    (void)registered;
    return ri;
}

struct Run {
    TPSExec e;
    std::uint32_t hooks = 0;
    // Hooked: no instruction budget (translated code then runs in chains of blocks);
    // the statement hook, which runs after every jump back and before every host
    // routine, stops the run after as many calls on both paths.
    explicit Run(bool translate, bool hooked = false)
    {
        e.SetTranslation(translate);
        e.SetStackLimit(1u << 20); // small caps keep each input cheap: cells, texts and steps
        if (hooked) {
            e.SetRunLineAtStatements(true);
            e.OnRunLine = [this](TPSExec* x) {
                if (++hooks == 3000)
                    x->Stop();
            };
        } else {
            e.SetInstructionBudget(5000);
        }
        e.SetStringLimit(64u * 1024);
        // A few MB are all a seed needs: a mutant that sizes an array to millions of
        // cells fails with "Out of memory" at once instead of filling them one by one.
        e.SetMemoryBudget(std::uint64_t{4} << 20);
        e.RegisterFunctionName("SEEDHOST", FuzzHost, nullptr, nullptr);
        e.RegisterFunctionName("FAILS", FuzzFails, nullptr, nullptr);
        e.AddSpecialProcImport("", AnyImport, nullptr);
        RegisterClassLibraryRuntime(e, &SampleClasses());
    }
};

// Whether any body may hold an exception handler (any byte that reads as the try
// instruction): a handler can lead back without a jump, where no statement hook runs,
// so only bodies without one run without an instruction budget.
bool MayCatch(const TPSExec& e)
{
    for (std::uint32_t i = 0; i < e.GetProcCount(); ++i) {
        const TPSProcRec* p = e.GetProcNo(i);
        if (!p || p->IsExternal())
            continue;
        const auto* ip = static_cast<const TPSInternalProcRec*>(p);
        if (std::memchr(ip->Data(), opEnterTry, ip->Length()))
            return true;
    }
    return false;
}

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
    Run plain(false), fast(true), plainHooked(false, true), fastHooked(true, true);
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
    if (!MayCatch(plain.e) && plainHooked.e.LoadData(data, size) && fastHooked.e.LoadData(data, size)) {
        for (Run* r : {&plainHooked, &fastHooked}) {
            r->e.RunScript();
            if (r->e.Status() == isPaused)
                r->e.Stop();
        }
        Same(plainHooked.e, fastHooked.e);
        if (plainHooked.hooks != fastHooked.hooks)
            __builtin_trap();
    }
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
