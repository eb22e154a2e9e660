// `VarType(v)`, `VarIsEmpty(v)` and `VarIsNull(v)` in the translated form: the call
// compiles to a Variant parameter cell, a copy of v into it, a reference to the result,
// the host call and two pops. The chain answers it from v where it stands: no cell is
// pushed and no variant copied (no hook runs before these routines: PSBuiltinNeedsNoHook).
#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast.h"
#include "script/runtime/values/ps_variant.h"

namespace vesk::ps {

void TPSExec::MarkVariantQueries(PSFastProc& fp) const
{
    std::vector<PSFastInsn>& in = fp.Insns;
    for (std::size_t i = 0; i + 5 < in.size(); ++i) {
        PSFastInsn& push = in[i];
        if (push.Kind != PSFastKind::PushType || !push.Type || push.Type->BaseType() != btVariant || push.AccumEnd ||
            push.ExprEnd || push.CallAt)
            continue;
        const PSFastInsn &copy = in[i + 1], &ref = in[i + 2], &call = in[i + 3];
        bool joined = true;
        for (std::size_t k = i + 1; k <= i + 5; ++k)
            joined = joined && !in[k].Line && in[k].Start == in[k - 1].End;
        if (!joined || copy.Kind != PSFastKind::Assign || copy.Op[0].Kind != PSFastOperand::Stack ||
            ref.Kind != PSFastKind::PushVar || ref.Op[0].Kind != PSFastOperand::Stack || !ref.Type ||
            ref.Op[0].Var == copy.Op[0].Var || call.Kind != PSFastKind::Call || in[i + 4].Kind != PSFastKind::Pop ||
            in[i + 5].Kind != PSFastKind::Pop || call.Target >= FProcs.size() || !FProcs[call.Target]->IsExternal())
            continue;
        const int q = PSBuiltinVariantQuery(static_cast<const TPSExternalProcRec*>(FProcs[call.Target].get()));
        if (!q)
            continue;
        push.Kind = PSFastKind::VariantQuery;
        push.Sub = static_cast<std::uint8_t>(q);
    }
}

// Chain: whether the chain runs it (else only the PushType it starts with runs).
// Returns as RunFast does.
int TPSExec::RunVariantQuery(const PSFastInsn& in, bool Chain)
{
    const PSFastInsn &copy = (&in)[1], &ref = (&in)[2], &call = (&in)[3], &popped = (&in)[5];
    TPSTypeRec *st = nullptr, *rt = nullptr;
    const std::uint32_t count = FStack.Count();
    // The copy's cell is the one the PushType makes; the result's, one the frame has.
    const void* src = nullptr;
    void* res = nullptr;
    if (Chain && FCurrStackBase + copy.Op[0].Var - PSAddrNegativeStackStart == count &&
        FStack.HasRoom(TPSStack::CellBytes(in.Type) + TPSStack::CellBytes(ref.Type), 2)) {
        src = FastLoc(copy.Op[1], st, true);
        res = src ? FastLoc(ref.Op[0], rt, false) : nullptr;
    }
    const TPSBaseType want = in.Sub == 1 ? btU16 : btU8;
    if (!src || !res || st->BaseType() != btVariant || rt->BaseType() != want) {
        if (!FStack.PushTypeInline(in.Type))
            return 0;
        FCurrentPosition = in.End;
        return 1;
    }
    const TVariant& v = PSVarGet(src);
    const std::uint32_t answer = in.Sub == 1 ? v.VType() : in.Sub == 2 ? v.IsEmpty() : v.IsNull();
    // (No hook runs before these routines: PSBuiltinNeedsNoHook.)
    FInstrStart = call.Start;
    if (rt->BaseType() == btU16)
        PSWrite(res, static_cast<std::uint16_t>(answer));
    else
        PSWrite(res, static_cast<std::uint8_t>(answer));
    FCurrentPosition = popped.End;
    return 1;
}

} // namespace vesk::ps
