#pragma once
// The steps a chain of translated blocks takes between its blocks that are also taken
// one by one (a planned call, its callee's linked first block, a return): inline in both
// places, where the chain's are its hottest code.
#include <cassert>

#include "script/runtime/fast/ps_fast_exec.h"

namespace vesk::ps {

// Each operand field in [q, e) := at (a block's operands placed on a frame cell): most
// cells have one or two.
[[gnu::always_inline]] inline void PSPatchAll(void** const* q, void** const* const e, void* at)
{
    for (; q != e; ++q)
        **q = at;
}

// The pops right after a call ending at Pos in the body translated as f that go with a return
// to it in a chain (none where a statement starts there), and where they end (Pos itself
// where there are none).
inline void PSPopsAfterCall(const PSFastProc& f, std::uint32_t Pos, std::uint32_t& Pops, std::uint32_t& End)
{
    const PSFastInsn* const n = f.NoLines ? nullptr : f.Find(Pos);
    Pops = !n || n->Line ? 0 : n->Pops ? n->Pops : n->Kind == PSFastKind::Pop ? 1 : 0;
    End = Pops ? n[Pops - 1].End : Pos;
}

// Runs the plan of the call sequence at head when the frame is as it was made for and
// the stack has room for every cell: the number of instructions done, 0 when it does
// not run (nothing changed).
[[gnu::always_inline]] inline int TPSExec::RunCallPlan(const PSFastInsn& head, std::uint8_t** First)
{
    const PSCallPlan& p = *head.Cache->Plan.Get();
    const std::uint32_t base = FCurrStackBase;
    if (FStack.Count() - base != p.Depth || !FStack.RoomInPlace(p.PushBytes, p.PushCells))
        return 0;
    // Where the steps read (PSCallOp::Base): fixed places, the cells pushed, frame cells.
    // (One index for the records and the places: a pointer of its own into the places
    // was a value more live across the loop, kept in memory.)
    std::uintptr_t from[2 + PSCallPlan::MaxCells];
    const PSCallFrameCell* const frame = p.Frame.data();
    for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(p.Frame.size()); i < n; ++i) {
        const PSCallFrameCell& c = frame[i];
        const PPSVariant cell = FStack.At(base + c.Rel);
        if (!cell || cell->FType != c.Type)
            return 0;
        void* at = cell->Data();
        if (c.Target) {
            const TPSPointerValue v = PSGetPointer(at);
            if (!v.DataDest || v.aType != c.Target || PSPointerKeep(at))
                return 0;
            at = v.DataDest;
        }
        from[2 + i] = reinterpret_cast<std::uintptr_t>(at);
    }
    if (!p.Elements.empty()) [[unlikely]] {
        std::uintptr_t* const to = from + 2 + p.Frame.size();
        for (std::size_t i = 0; i < p.Elements.size(); ++i) {
            void* const at = PSPlanElementAt(p.Elements[i], FStack, base);
            if (!at)
                return 0;
            to[i] = reinterpret_cast<std::uintptr_t>(at);
        }
    }
    // (A text built among the steps too long: nothing pushed, the instructions one by one.)
    if (p.Parts16 && !PlanTextsFit(p, from)) [[unlikely]]
        return 0;
    // Every cell at once (the steps only ever read cells pushed before the one they
    // fill), then the steps.
    std::uint8_t* first;
    if (p.QuickOn) {
        // Each cell pushed cleared and written at once (a step reads only cells pushed
        // before the one it fills).
        from[0] = 0;
        std::uintptr_t* const at = from; // (the array itself: from[1] is set by the push)
        first = FStack.PushRunFill(p.PushCells, p.PushBytes, p.Quick.data(), from[1],
                                   // (Inlined by force, and the cell cleared by four stores:
                                   // where the block loop grew past GCC's limits, it called
                                   // this per cell, or cleared it with a string instruction,
                                   // fib's calls 8 % and 5 % more instructions.)
                                   [at](const PSCallPlan::QuickCell& q, std::uint8_t* d)
                                       __attribute__((always_inline)) {
                                       constexpr std::uint64_t zero = 0;
                                       std::memcpy(d, &zero, 8);
                                       std::memcpy(d + 8, &zero, 8);
                                       std::memcpy(d + 16, &zero, 8);
                                       std::memcpy(d + 24, &zero, 8);
                                       const std::uint8_t kind = q.Kind;
                                       const bool last = kind & PSCallPlan::QuickCell::LastCell;
                                       const std::uint8_t k = kind & PSCallPlan::QuickCell::KindMask;
                                       if (!k)
                                           return last;
                                       const auto src = reinterpret_cast<void*>(at[q.Base] + q.Off);
                                       if (k == 1) {
                                           PSWrite(d, src);
                                           PSWrite(d + PSPtrSize, q.SrcType);
                                       } else {
                                           const std::uint32_t r =
                                               PSRead<std::uint32_t>(reinterpret_cast<void*>(at[q.Base2] + q.Off2));
                                           // (Neg read once: the sum and the difference
                                           // apart, not the negation's two uses.)
                                           const std::uint32_t l = PSRead<std::uint32_t>(src);
                                           PSWrite(d, q.Neg ? l - r : l + r);
                                       }
                                       return last;
                                   });
    } else {
        first = PushPlanCells(p, from);
    }
    // The call, as FastCall makes it.
    FInstrStart = p.CallStart;
    PSWrite(first + p.RetAt, TPSReturnAddress{FCurrProc, p.CallEnd, FCurrStackBase});
    TPSInternalProcRec* const callee = p.Callee;
    // (The callee's own variables lie above the return address, pushed with the cells; it
    // goes on after their pushes: see PSCallPlan::Locals.)
    FCurrStackBase = FStack.Count() - p.Above;
    FCurrProc = callee;
    FData = callee->Data();
    FDataLength = callee->Length();
    FCurrentPosition = p.EntryAt;
    if (First)
        *First = first;
    return p.Done;
}

// The linked first block of the callee the plan just entered (first: its first cell),
// with its operands placed: CheckBlock's work where the cells are known (none where this
// plan placed them last on cells at the same place). False where the temporaries lack
// room (CheckBlock then says so too).
[[gnu::always_inline]] inline bool TPSExec::EnterLinked(const PSCallPlan& p, std::uint8_t* first)
{
    const PSLinkedEntry& entry = p.Cache()->Entry.Get();
    const PSBlock& b = *entry.Block;
    if (!TempsFit(b))
        return false;
    if (b.Cache()->FrState == 2) {
        // Based: the cells this plan pushes lie where the block reads them from the base
        // (looked at once for each plan; a plan pushes its cells the same way each time).
        if (!b.Cache()->BasedBy.Has(&p)) {
            const std::uint8_t* const fbase = first + p.RetAt - sizeof(TPSVariant);
            for (const PSLinkedEntry::Cell *e = entry.Cells.data(), *const end = e + entry.Cells.size(); e != end;
                 ++e) {
                const std::uint8_t* const at = first + e->At;
                if (at != fbase + e->Cell->Cache()->Based || (e->Ref && !PSGetPointer(at).DataDest)) {
                    b.Cache()->Epoch = 0;
                    return false;
                }
            }
            b.Cache()->BasedBy.Add(&p);
        }
        b.Cache()->Epoch = FBlockEpoch;
        return true;
    }
    // (The first cell's place first: in a recursion it differs from the last entry's. A
    // plan is kept as the last one only where its entries are stable.)
    if (b.Cache()->LinkedFirst != first || b.Cache()->LinkedBy != &p) {
        // (Ops lag where Quiet is placed anew: two copies, see PSBlock::OpsPatches.)
        b.Cache()->OpsStale = b.Copies;
        bool moved = false;
        for (const PSLinkedEntry::Cell *e = entry.Cells.data(), *const end = e + entry.Cells.size(); e != end;
             ++e) {
            std::uint8_t* at = first + e->At;
            if (e->Ref) {
                if (!(at = static_cast<std::uint8_t*>(PSGetPointer(at).DataDest))) {
                    // Cells placed before this one point into the new frame now: the
                    // block no longer holds for the run it was checked in (as CheckBlock).
                    b.Cache()->LinkedBy = nullptr;
                    b.Cache()->Epoch = 0;
                    return false;
                }
                at += e->Offset;
            }
            const PSBlockStackCell& c = *e->Cell;
            if (at != c.Cache()->Patched) {
                c.Cache()->Patched = at;
                moved = true;
                PSPatchAll(c.PatchFrom, c.PatchTo, at);
            }
        }
        b.Cache()->LinkedBy = entry.Stable ? &p : nullptr;
        b.Cache()->LinkedFirst = first;
        // (Cells placed elsewhere than last time: a recursion, or calls from frames of
        // other depths.)
        if (moved && b.Cache()->FrState == 0 && ++b.Cache()->Moves >= kPSBaseAfter)
            BaseBlock(b);
    }
    b.Cache()->Epoch = FBlockEpoch;
    return true;
}

// The return address and the Pops cells below it that the pops after the call take, at once;
// false, nothing popped, where they cannot go so (or there are none). Own: they take only
// cells the plan Known pushed, in this chain. Since then only its blocks and the steps
// between them ran, which write numbers, texts and references' targets: only the plan's
// texts need letting go (a plan without any, the usual one: nothing), and the records its
// Record steps copied, counted among them, finalising. Else each cell is looked at.
[[gnu::always_inline]] inline bool TPSExec::PopRetAndAfter(const PSCallPlan* Known, std::uint32_t Pops, bool Own)
{
    if (!Pops)
        return false;
    if (!Own)
        return FStack.PopPlain(Pops + 1, FReturnAddressType.get(), 1);
    const std::uint32_t shift = Known->Cells - Pops - 1;
    std::uint32_t texts = Known->Texts ? Known->Texts >> shift : 0;
    if (texts && Known->Records) [[unlikely]]
        texts = LetPlanRecordsGo(*Known, Pops, texts);
    return texts ? FStack.PopKnownTexts(Pops + 1, texts, Known->Wide >> shift) : FStack.PopKnown(Pops + 1);
}

// The return of FastRet where it is taken in place: the number of instructions done, 0
// when not (nothing changed). In a chain, the Pops right after the call returned to go
// with it where the chain would run them next without a hook in between (no budget
// counts there). Known: the plan of the call the chain made (nil: none kept), which
// keeps those pops once looked up. Calm: whether the run went on undisturbed after the
// return (a chain's, looked at once).
[[gnu::always_inline]] inline int TPSExec::TakeRet(const PSFastInsn& in, bool Chain, const PSCallPlan* Known,
                                                   bool* Calm)
{
    if (!FExceptionStack.empty() || FCurrStackBase == InvalidVal)
        return 0;
    const PPSVariant cell = FStack.At(FCurrStackBase);
    if (!cell || cell->FType != FReturnAddressType.get())
        return 0;
    const auto r = PSRead<TPSReturnAddress>(cell->Data());
    if (!r.ProcNo)
        return 0;
    // The cells above the return address (nothing below them changes).
    FCurrentPosition = in.Start + 1;
    while (FStack.Count() > FCurrStackBase + 1)
        FStack.PopInline();
    FCurrProc = r.ProcNo;
    FCurrentPosition = r.Position;
    FCurrStackBase = r.StackBase;
    FData = FCurrProc->Data();
    FDataLength = FCurrProc->Length();
    // The return address and the pops after the call together.
    std::uint32_t pops = 0, end = 0;
    bool own = false;
    const bool calm = Chain && Undisturbed();
    if (Calm)
        *Calm = calm;
    if (calm) {
        if (Known && Known->Caller == r.ProcNo && Known->CallEnd == r.Position) {
            pops = Known->RetPops;
            end = Known->RetEnd;
            // The pops take only cells the plan pushed (see PopRetAndAfter).
            own = pops < Known->Cells;
        } else if (const PSFastProc* const f = FCurrProc->FFast.get()) {
            PSPopsAfterCall(*f, r.Position, pops, end);
        }
    }
    if (PopRetAndAfter(Known, pops, own)) {
        FCurrentPosition = end;
        return static_cast<int>(1 + pops);
    }
    FStack.PopInline();
    return 1;
}

// TakeRet in a chain, from the call it made with the plan Known at the stack count Count0
// (its record among the chain's callers): where the frame is still the one that call
// began, its return address is the one the plan wrote (nothing but a call writes one, and
// nothing pops across one), so it is not read again: the caller, its place and its frame
// are the plan's. Else TakeRet.
[[gnu::always_inline]] inline int TPSExec::TakeKnownRet(const PSFastInsn& in, const PSCallPlan& Known,
                                                        std::uint32_t Count0, bool& Calm)
{
    if (!FExceptionStack.empty() || FCurrStackBase != Count0 + Known.Cells - 1)
        return TakeRet(in, true, &Known, &Calm);
#ifndef NDEBUG
    {
        const PPSVariant ra = FStack.At(FCurrStackBase);
        assert(ra && ra->FType == FReturnAddressType.get());
        const auto r = PSRead<TPSReturnAddress>(ra->Data());
        assert(r.ProcNo == Known.Caller && r.Position == Known.CallEnd && r.StackBase == Count0 - Known.Depth);
    }
#endif
    // The cells above the return address (nothing below them changes).
    if (FStack.Count() > FCurrStackBase + 1) {
        FCurrentPosition = in.Start + 1;
        do
            FStack.PopInline();
        while (FStack.Count() > FCurrStackBase + 1);
    }
    FCurrProc = Known.Caller;
    FCurrentPosition = Known.CallEnd;
    FCurrStackBase = Count0 - Known.Depth;
    FData = FCurrProc->Data();
    FDataLength = FCurrProc->Length();
    Calm = Undisturbed();
    // The return address and the pops after the call together (see TakeRet).
    const std::uint32_t pops = Calm ? Known.RetPops : 0;
    const bool own = pops < Known.Cells;
    if (PopRetAndAfter(&Known, pops, own)) {
        FCurrentPosition = Known.RetEnd;
        return static_cast<int>(1 + pops);
    }
    FStack.PopInline();
    return 1;
}

} // namespace vesk::ps
