#pragma once
// The executer's inline steps of the translated form: its members that read the
// translated records (ps_fast.h), which the executer's own header only names.
#include <cstddef>
#include <cstdint>

#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/fast/ps_fast.h"

namespace vesk::ps {

inline void* TPSExec::FastLoc(const PSFastOp& o, TPSTypeRec*& t, bool UsePointer) const
{
    if (o.Kind <= PSFastOperand::Constant) {
        t = o.ConstType;
        return o.ConstData;
    }
    if (o.Kind != PSFastOperand::Stack)
        return FastLocElse(o, t, UsePointer);
    const PPSVariant cell = FStack.At(FCurrStackBase + o.Var - PSAddrNegativeStackStart);
    if (!cell || !cell->FType)
        return nullptr;
    t = cell->FType;
    if (!UsePointer || t->BaseType() != btPointer)
        return cell->Data();
    const TPSPointerValue v = PSGetPointer(cell->Data());
    if (!v.DataDest || !v.aType)
        return nullptr;
    t = v.aType;
    return v.DataDest;
}

inline bool TPSExec::InChain(const PSFastInsn& n)
{
    if (n.CallAt && !n.Cache->Plan.Asked())
        BuildCallPlan(n);
    // A push that may start a block: the block is tried first (it holds the push).
    if (!n.Cache->Block.Asked() && n.Kind == PSFastKind::PushType) {
        PSFastProc& fp = *FCurrProc->FFast;
        BuildBlock(fp, static_cast<std::size_t>(&n - fp.Insns.data()));
    }
    return n.Kind == PSFastKind::Pop || n.Runner == PSRunner::Ret ||
           (n.Runner == PSRunner::CallSequence && n.Cache->Plan.Found()) || LonePush(n) ||
           n.Runner == PSRunner::Concatenation || n.Runner == PSRunner::ConcatCalls;
}

inline bool TPSExec::LonePush(const PSFastInsn& n)
{
    return n.Kind == PSFastKind::PushType && n.Runner == PSRunner::Alone && n.Cache->Block.None();
}

inline bool TPSExec::TempsFit(const PSBlock& b) const
{
    return !b.TempBytes || (FStack.Length() + b.TempBytes <= FStack.MaxBytes() &&
                            std::uint64_t{FStack.Count()} + b.TempCells < 0x3FFFFFFFu);
}

inline bool TPSExec::FastJumpedBack(const PSFastInsn& in, std::uint32_t LastStart) const
{
    return in.Kind != PSFastKind::Call && in.Kind != PSFastKind::Ret && FCurrentPosition <= LastStart;
}
} // namespace vesk::ps
