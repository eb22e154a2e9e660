// Calls in the translated bodies: the reference cells a result or var parameter is
// passed by, the pops after a call, and going on across a call or return without
// leaving the chain of translated instructions (RunChain).
#include "script/runtime/ps_exec.h"

namespace vesk::ps {

// After a call or return inside a chain: the translation to go on in, or nil to leave
// the chain to the run loop (the status changed, the hook wants every instruction, or
// the procedure reached has no translation yet: the loop counts it towards one).
const PSFastProc* TPSExec::ChainCalled() const
{
    if (Status() != isRunning || FHookEvery.load(std::memory_order_relaxed) || !FCurrProc)
        return nullptr;
    return FCurrProc->FFast.get();
}

int TPSExec::FastPushVar(const PSFastInsn& in)
{
    TPSTypeRec* t;
    void* v = FastLoc(in.Op[0], t, false);
    if (!v)
        return 0;
    TPSPointerValue ref{v, t, 0};
    void* keep = nullptr; // a whole variable lies in no array block
    if (t->BaseType() == btPointer) {
        const TPSPointerValue src = PSGetPointer(v);
        ref = {src.DataDest, src.aType, 0};
        keep = PSPointerKeep(v);
    }
    PPSVariant cell = FStack.PushTypeInline(in.Type);
    if (!cell)
        return 0;
    PSSetPointer(cell->Data(), ref);
    if (keep) // a new cell keeps nothing yet
        PSPointerSetKeep(cell->Data(), keep);
    FCurrentPosition = in.End;
    return 1;
}

int TPSExec::FastPop(const PSFastInsn& in)
{
    const PPSVariant top = FStack.Top();
    if (!top || top->FType == FReturnAddressType.get())
        return 0;
    FStack.PopInline();
    FCurrentPosition = in.End;
    return 1;
}

} // namespace vesk::ps
