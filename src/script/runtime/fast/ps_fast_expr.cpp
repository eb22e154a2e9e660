// Blocks: straight runs of translated number instructions executed as one (see
// PSBlock in ps_fast.h).
//
// A statement like `x := x * x - y * y + c` compiles to pushes of temporaries, moves
// into them, operations on them and pops; run one by one, each of those is a dispatch
// and a trip through the value stack. A block runs the whole run from a list of small
// typed operations on pre-resolved pointers, with the temporaries in registers.
//
// What a block may hold, and why what the plain interpreter sees stays exact (the
// invariants of the translated form, ways out, statement starts inside a block, epochs),
// is told in this folder's README.md.
#include <cassert>
#include <cmath>
#include <cstring>

#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast_data.h"
#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/fast/ps_fast_steps.h"

namespace vesk::ps {

namespace {

using BC = PSBlockCode;

const std::uint64_t kNoKeep = 0; // the kept block of a place in none

template <typename T> T Get(const void* p) { return PSRead<T>(p); }
template <typename T> void Put(void* p, T v) { PSWrite(p, v); }

// Hands a place an element or reference operation computed to the operands of the
// operation after it that take it (Mask: bit 0 its destination, 1 its left, 2 its right).
[[gnu::always_inline]] inline void UsePlace(const PSBlockOp* o, void* at)
{
    if (o->Mask & 1)
        o->Use->D = at;
    if (o->Mask & 2)
        o->Use->A = at;
    if (o->Mask & 4)
        o->Use->B = at;
}

// An element operation's index: a constant, or a variable of one byte (signed or not) or four.
inline std::uint32_t ElemIndex(const PSBlockOp* o)
{
    // (A four-byte variable first: the usual index.)
    if (o->Sub == 4)
        return Get<std::uint32_t>(o->B);
    // A four-byte variable plus a constant (Target) folded in, wrapping as the sum did.
    if (o->Sub == 0x44)
        return Get<std::uint32_t>(o->B) + o->Target;
    if (!o->B)
        return o->Target;
    switch (o->Sub) {
    case 1: return Get<std::uint8_t>(o->B);
    case 0x81: return static_cast<std::uint32_t>(static_cast<std::int32_t>(Get<std::int8_t>(o->B)));
    default: return Get<std::uint32_t>(o->B);
    }
}

// The place of element idx of the array an element operation names (Static: a static
// array, Else its bound); nil where idx is out of range.
[[gnu::always_inline]] inline void* ElementPlace(const PSBlockOp* o, std::uint32_t idx, bool Static)
{
    std::uint8_t* data;
    if (Static) {
        if (idx >= o->Else)
            return nullptr;
        data = static_cast<std::uint8_t*>(o->A);
    } else {
        data = static_cast<std::uint8_t*>(PSDynArrayData(o->A));
        if (!data || static_cast<std::int64_t>(idx) >= PSDynArrayCount(data))
            return nullptr;
    }
    return data + static_cast<std::size_t>(idx) * o->Extra;
}

// The element's place of ElemDyn, ElemDynK or ElemStatic.
[[gnu::always_inline]] inline void* ElementAt(const PSBlockOp* o, bool Static)
{
    return ElementPlace(o, ElemIndex(o), Static);
}

// The same of one that runs its user (an Elem... row), whose index is a four-byte variable
// plus Target (see ElemUsers).
[[gnu::always_inline]] inline void* UserElementAt(const PSBlockOp* o)
{
    return ElementPlace(o, Get<std::uint32_t>(o->B) + o->Target, o->Link != 0);
}

// An element operation of form M: the element's place, handed (each at its offset) to
// the operations of its entries, in the copy of the operations it lies in (Quiet: the quiet
// one), and, PtrDynM, put in its reference temporary; false where the index is out of range.
[[gnu::always_inline]] inline bool HandElement(const PSBlock& b, const PSBlockOp* o, bool Quiet)
{
    const std::uint32_t idx = ElemIndex(o);
    std::uint8_t* const data = static_cast<std::uint8_t*>(PSDynArrayData(o->A));
    if (!data || static_cast<std::int64_t>(idx) >= PSDynArrayCount(data))
        return false;
    std::uint8_t* const elem = data + static_cast<std::size_t>(idx) * o->Extra;
    if (o->Code == PSBlockCode::PtrDynM) {
        void* const at = elem + o->Else;
        void* const keep = data;
        std::memcpy(o->D, &at, sizeof at);
        std::memcpy(static_cast<std::uint64_t*>(o->D) + 1, &keep, sizeof keep);
    }
    for (const PSPlaceHand* h = &b.Hands[o->Link];; ++h) {
        PSBlockOp* const u = const_cast<PSBlockOp*>(o) + (Quiet ? h->QuietDelta : h->Delta);
        void* const at = elem + h->Offset;
        if (h->Mask & 1)
            u->D = at;
        if (h->Mask & 2)
            u->A = at;
        if (h->Mask & 4)
            u->B = at;
        if (h->Last)
            return true;
    }
}

// After the hook ran at a statement start that places handed on lie across (Line's Mask),
// in the copy of the operations from First: the element operations before it take their
// places again, from the variables as the hook left them (the places the operations they
// stand for after it would take: nothing between moves them). Those handed on before it
// are read by then; a reference temporary of theirs alive across it would have ended the
// block before the hook. False where an index is out of range now: the block ends there.
[[gnu::noinline]] bool RetakePlaces(const PSBlock& b, const PSBlockOp* First, const PSBlockOp* Line)
{
    for (const PSBlockOp* o = First; o < Line; ++o)
        if ((o->Code == PSBlockCode::ElemDynM || o->Code == PSBlockCode::PtrDynM) && !HandElement(b, o, false))
            return false;
    return true;
}

// A type whose cells hold an integer of up to eight bytes and nothing else (a flag, a count).
bool PlainOrdinal(const TPSTypeRec* t)
{
    switch (t->BaseType()) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64:
        return true;
    default:
        return false;
    }
}

// A set of n bytes (1 to 8) as a number, and back.
inline std::uint64_t SetLoad(const void* p, std::uint32_t n)
{
    switch (n) {
    case 1: return Get<std::uint8_t>(p);
    case 4: return Get<std::uint32_t>(p);
    default: {
        std::uint64_t v = 0;
        std::memcpy(&v, p, n);
        return v;
    }
    }
}
inline void SetStore(void* p, std::uint64_t v, std::uint32_t n)
{
    switch (n) {
    case 1: Put(p, static_cast<std::uint8_t>(v)); break;
    case 4: Put(p, static_cast<std::uint32_t>(v)); break;
    default: std::memcpy(p, &v, n); break;
    }
}

} // namespace

// Misses in a row after which a run of blocks is no longer looked for again (LeftCells, Spilled).
constexpr std::uint8_t kGiveUp = 64;

// A return in a chain that left cells of the call's plan on the stack (a function's result,
// for the caller's block after the call to pop; Call: the call). The caller's frame below
// them is as it was at the call, and the plan pushed them in one run of one chunk: where
// the call came from the same run of blocks and they lie where they lay last time, the
// frame is as that return left it, and the run it began holds again. Kept as a lone push
// is: popping them back gives the caller's run at the call again (PoppedBack).
[[gnu::always_inline]] inline void TPSExec::LeftCells(ChainCallers& c, const ChainCallers::Caller& Call)
{
    PSPlanCache& p = *Call.Plan->Cache();
    // (Given up, as in a recursion: at once.)
    if (p.LeftMisses >= kGiveUp) {
        NewEpoch();
        return;
    }
    const void* const top = FStack.Top();
    const std::uint32_t left = FStack.Count() - Call.Count;
    if (!p.LeftPlain.Asked()) {
        const std::vector<TPSTypeRec*>& types = Call.Plan->Types;
        std::uint8_t plain = 0;
        for (std::uint32_t i = 0; i < PSPlanCache::LeftKept && i < types.size(); ++i) {
            if (types[i]->BaseType() == btPointer)
                break;
            plain = static_cast<std::uint8_t>(plain | (1u << i));
        }
        p.LeftPlain.Set(plain);
    }
    if (left > PSPlanCache::LeftKept || !(p.LeftPlain.Get() >> (left - 1) & 1)) {
        NewEpoch();
        return;
    }
    if (p.LeftFrom == Call.Epoch && p.LeftCount == FStack.Count() && p.LeftTop == top) {
        p.LeftMisses = 0;
    } else {
        if (p.LeftFrom)
            ++p.LeftMisses;
        for (std::uint32_t i = 0; i < left; ++i) {
            NewEpoch();
            p.LeftTo[i] = FBlockEpoch;
        }
        p.LeftFrom = Call.Epoch;
        p.LeftCount = FStack.Count();
        p.LeftTop = top;
    }
    FBlockEpoch = p.LeftTo[left - 1];
    for (std::uint32_t i = 0; i < left; ++i)
        c.Pushed(i ? p.LeftTo[i - 1] : Call.Epoch, p.LeftTo[i], Call.Count + i);
}

// A block's temporaries pushed as cells at its way out x (its end, or a side way out of its
// middle; At: what the pushes there found; Count: the stack count before, From: the run of
// blocks then). Where none is a reference, pushed again from the same run at the same place
// they give the frame the run they began last time; and kept as a lone push is.
[[gnu::always_inline]] inline void TPSExec::Spilled(const PSBlockExit& x, PSExitSeen& At, ChainCallers& c,
                                                    std::uint32_t Count, std::uint64_t From)
{
    if (!x.Plain || At.Misses >= kGiveUp) {
        NewEpoch();
        return;
    }
    const void* const top = FStack.Top();
    if (At.From == From && At.Top == top) {
        FBlockEpoch = At.To;
        At.Misses = 0;
    } else {
        if (At.From)
            ++At.Misses;
        NewEpoch();
        At.From = From;
        At.To = FBlockEpoch;
        At.Top = top;
    }
    c.Pushed(From, FBlockEpoch, Count);
}

// Cells popped in a chain (a block's PopCells): the run of blocks before the lone push or
// call result they take (see LeftCells) where nothing changed since; else a new one.
[[gnu::always_inline]] inline void TPSExec::PoppedBack(ChainCallers& c)
{
    if (c.PushCount && c.PushCount <= ChainCallers::PushesKept && c.Pushes[c.PushCount - 1].To == FBlockEpoch &&
        c.Pushes[c.PushCount - 1].Count == FStack.Count()) {
        FBlockEpoch = c.Pushes[--c.PushCount].From;
    } else {
        c.PushCount = 0;
        NewEpoch();
    }
}

// Stops a block before its instruction k: the temporaries alive there become the cells
// the plain interpreter would have pushed, and the instruction is left to it. Returns
// the number of instructions done.
int TPSExec::LeaveBlock(const PSBlock& b, std::uint32_t k)
{
    TakeExit(b, b.Stop(k), nullptr, nullptr);
    FCurrentPosition = b.Starts[k];
    return static_cast<int>(k);
}

// (Out of line: the block loop's own ways keep their registers.)
[[gnu::noinline]] void TPSExec::TakeExit(const PSBlock& b, const PSBlockExit& x, PSExitSeen* Seen, ChainCallers* c)
{
    for (std::uint32_t n = x.RefillBegin; n < x.RefillEnd; ++n) {
        const PSBlockRefill& f = b.ExitRefills[n];
        const void* const from = f.Fixed      ? f.Fixed
                                 : f.Cell >= 0 ? b.Cells[static_cast<std::size_t>(f.Cell)].Patched
                                               : &b.Regs[static_cast<std::size_t>(f.SrcReg)];
        std::memcpy(&b.Regs[f.Reg], from, f.Size);
        if (f.Add && f.Size == 4) {
            std::uint32_t v;
            std::memcpy(&v, &b.Regs[f.Reg], sizeof v);
            v += f.Add;
            std::memcpy(&b.Regs[f.Reg], &v, sizeof v);
        } else if (f.Add) {
            std::uintptr_t at;
            std::memcpy(&at, &b.Regs[f.Reg], sizeof at);
            at += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int32_t>(f.Add)));
            std::memcpy(&b.Regs[f.Reg], &at, sizeof at);
        }
    }
    const std::uint32_t cells = x.CellEnd - x.CellBegin;
    if (!cells)
        return;
    const std::uint32_t count0 = FStack.Count();
    const std::uint64_t from = FBlockEpoch;
    const std::uint32_t* const alive = b.ExitTemps.data() + x.CellBegin;
    const TPSStack::RunCell* const runs = b.ExitRun.data() + x.CellBegin;
    const PSBlockTemp* const temps = b.Temps.data();
    const std::uint32_t k = x.Done;
    // A few cells of small values (the usual case) are pushed at once where the current
    // chunk has room; else one by one.
    std::uint8_t* const first = x.AtOnce && FStack.RoomInPlace(x.Bytes, cells) ? FStack.PushRun(cells, x.Bytes, runs)
                                                                               : nullptr;
    for (std::uint32_t n = 0; n < cells; ++n) {
        const PSBlockTemp& t = temps[alive[n]];
        // Room was checked at entry; the cell starts as the push would make it.
        PPSVariant cell = first ? reinterpret_cast<PPSVariant>(first + runs[n].Offset) : FStack.PushType(t.Type);
        // (A dynamic-array temporary is left only before its copy: empty, as pushed.)
        if (!cell || !(b.NeedZero || t.FirstWrite < k))
            continue;
        void* const data = cell->Data();
        const std::uint64_t* const reg = &b.Regs[t.Reg];
        switch (t.Type->BaseType()) {
        case btArray:
            break;
        case btPointer: {
            // A reference temporary: as the plain interpreter's SetPointer left it last.
            TPSTypeRec* target = nullptr;
            std::uint16_t last = 0;
            for (const auto& [insn, type] : t.Sets)
                if (insn < k)
                    target = type, last = insn;
            void* at;
            void* keep;
            std::memcpy(&at, reg, sizeof at);
            std::memcpy(&keep, reg + 1, sizeof keep);
            for (const auto& [insn, place] : t.Fixed)
                if (target && insn == last)
                    at = place, keep = nullptr;
            if (target && at) {
                PSPointerSetKeep(data, keep);
                PSSetPointer(data, {at, target, 0});
            }
            break;
        }
        default:
            // A number: its register (the usual sizes copied without a call).
            switch (t.Type->RealSize()) {
            case 1: std::memcpy(data, reg, 1); break;
            case 4: std::memcpy(data, reg, 4); break;
            case 8: std::memcpy(data, reg, 8); break;
            default: std::memcpy(data, reg, t.Type->RealSize()); break;
            }
            break;
        }
    }
    // The frame changed (kept as a lone push is, where it gave the frame a run of blocks
    // it had before).
    if (Seen)
        Spilled(x, *Seen, *c, count0, from);
}

// The block at head, made if need be, when it can run now (stack depth and cell
// types as it was made for, room for its temporaries, at most MaxInsns long).
const PSBlock* TPSExec::EnterBlock(const PSFastInsn& head, std::uint64_t MaxInsns)
{
    if (!head.Cache->Block.Asked()) {
        PSFastProc& fp = *FCurrProc->FFast;
        BuildBlock(fp, static_cast<std::size_t>(&head - fp.Insns.data()));
    }
    const PSBlock* const blk = head.Cache->Block.Get();
    if (!blk)
        return nullptr;
    const PSBlock& b = *blk;
    // Checked already in this run of blocks: the frame has not changed since.
    if (b.Cache()->Epoch == FBlockEpoch && b.Count <= MaxInsns)
        return &b;
    return b.Count <= MaxInsns && CheckBlock(b) ? &b : nullptr;
}

namespace {

// A field of one of a block's copies of its operations: the operation and which operand
// (0 D, 1 A, 2 B; nil where it is none of them).
const PSBlockOp* FieldOp(const std::vector<PSBlockOp>& Ops, void** Field, unsigned& Which)
{
    if (Ops.empty())
        return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(Field), from = reinterpret_cast<std::uintptr_t>(Ops.data());
    if (at < from || at >= from + Ops.size() * sizeof(PSBlockOp))
        return nullptr;
    const PSBlockOp* const op = &Ops[(at - from) / sizeof(PSBlockOp)];
    // (One an element operation before it runs has no based form: that one reads its record.)
    if (op != Ops.data() && PSBlockHas(op[-1].Code, kOpRunsNext))
        return nullptr;
    const std::uintptr_t in = at - reinterpret_cast<std::uintptr_t>(op);
    Which = in == offsetof(PSBlockOp, D) ? 0 : in == offsetof(PSBlockOp, A) ? 1 : in == offsetof(PSBlockOp, B) ? 2 : 3;
    return Which < 3 ? op : nullptr;
}

// A block's frame cell as its check wants it: the place of its value (a reference's: of the
// cell itself), nil where there is no such cell, it is of another type, or it is a reference
// to nothing or to another type.
[[gnu::always_inline]] inline std::uint8_t* CheckedCell(const TPSStack& Stack, const PSBlockStackCell& c,
                                                        std::uint32_t Base)
{
    const PPSVariant cell = Stack.At(Base + c.Rel);
    if (!cell || cell->FType != c.Type)
        return nullptr;
    std::uint8_t* const at = cell->Data();
    if (c.RefType) {
        const TPSPointerValue v = PSGetPointer(at);
        if (!v.DataDest || v.aType != c.RefType || (c.NoKeep && PSPointerKeep(at)))
            return nullptr;
    }
    return at;
}

// A Currency from a double (CvtCF), or a Currency op a double (CalcCF, Sub: the operator),
// into D, rounded as the plain interpreter rounds them; false, D untouched, for a result past
// 64 bits or a quotient by zero. (Out of the block loop, whose speed hangs on the size and
// layout of its code, for operations seldom met.)
[[gnu::noinline]] bool CurrencyOfDouble(const PSBlockOp& o)
{
    double v;
    if (o.Code == PSBlockCode::CvtCF) {
        v = PSRead<double>(o.A) * 10000.0;
    } else {
        const double l = static_cast<double>(PSRead<std::int64_t>(o.A)), r = PSRead<double>(o.B);
        if (o.Sub == otDiv && r == 0)
            return false;
        v = o.Sub == otAdd ? l + r * 10000.0 : o.Sub == otSub ? l - r * 10000.0 : o.Sub == otMul ? l * r : l / r;
    }
    std::int64_t c;
    if (!PSRoundsToInt64(v, c))
        return false;
    PSWrite(o.D, c);
    return true;
}

// Where a pointer into a block's operations (either copy) or its Switch tables lies in the
// based copy Into of them; any other pointer, itself.
void* IntoCopy(const PSBlock& b, PSBasedOps& Into, const void* p)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto moved = [at](const auto& from, auto& to) -> void* {
        const auto lo = reinterpret_cast<std::uintptr_t>(from.data());
        if (at < lo || at >= lo + from.size() * sizeof(from[0]))
            return nullptr;
        return reinterpret_cast<std::uint8_t*>(to.data()) + (at - lo);
    };
    void* to = moved(b.Ops, Into.Ops);
    if (!to)
        to = moved(b.Quiet, Into.Quiet);
    if (!to)
        to = moved(b.Cases, Into.Cases);
    return to ? to : const_cast<void*>(p);
}

// A copy of the block's operations and Switch tables (see PSBasedOps), its pointers into
// them turned into pointers into the copy; the frame cells' operands as last placed.
PSBasedOps BasedCopy(const PSBlock& b)
{
    PSBasedOps c;
    c.Ops = b.Ops;
    c.Quiet = b.Quiet;
    c.Cases = b.Cases;
    c.QuietOps = b.Copies ? c.Quiet.data() : c.Ops.data();
    for (std::vector<PSBlockOp>* const ops : {&c.Ops, &c.Quiet})
        for (PSBlockOp& o : *ops) {
            o.Use = static_cast<PSBlockOp*>(IntoCopy(b, c, o.Use));
            o.D = IntoCopy(b, c, o.D);
            o.A = IntoCopy(b, c, o.A);
            o.B = IntoCopy(b, c, o.B);
        }
    for (const PSBlockOp*& arm : c.Cases)
        arm = static_cast<const PSBlockOp*>(IntoCopy(b, c, arm));
    return c;
}

} // namespace

// The block, just placed on the frame it runs in, addressed from the frame's base from now
// on, where every operation that reads a frame cell has a based form and no stop refills a
// register from a frame cell (which reads the cell's place): its runs take the copy of its
// operations made here (PSBlockCache::Based). False where it cannot be (FrState 1: never
// tried again).
[[gnu::cold, gnu::noinline]] bool TPSExec::BaseBlock(const PSBlock& b)
{
    b.Cache()->FrState = 1;
    const PPSVariant baseCell = FStack.At(FCurrStackBase);
    if (!baseCell || !b.ExitRefills.empty() || b.Cells.empty())
        return false;
    const auto* const fbase = reinterpret_cast<const std::uint8_t*>(baseCell);
    // Each field the cell's place goes to, in both copies of the operations.
    const auto fields = [&b](const PSBlockStackCell& c, auto&& each) {
        bool all = true;
        for (std::uint32_t i = c.PatchBegin; all && i < c.PatchEnd; ++i) {
            all = each(b.Patches[i]);
            if (all && b.Copies)
                all = each(b.OpsPatches[i]);
        }
        return all;
    };
    const auto op = [&b](void** field, unsigned& which) {
        const PSBlockOp* const o = FieldOp(b.Ops, field, which);
        return o ? o : FieldOp(b.Quiet, field, which);
    };
    for (const PSBlockStackCell& c : b.Cells) {
        if (c.RefType && c.Offset)
            return false;
        if (!fields(c, [&](void** field) {
                unsigned which = 0;
                const PSBlockOp* const o = op(field, which);
                return o && PSFormOf(o->Code, PSBlockForm::R) != o->Code;
            }))
            return false;
    }
    for (const PSBlockStackCell& c : b.Cells) {
        const PPSVariant cell = FStack.At(FCurrStackBase + c.Rel);
        if (!cell)
            return false;
        const std::uint8_t* const at = cell->Data() + (c.RefType ? 0 : c.Offset);
        c.Cache()->Based = at - fbase;
    }
    auto based = std::make_unique<PSBasedOps>(BasedCopy(b));
    for (const PSBlockStackCell& c : b.Cells) {
        const unsigned mode = c.RefType ? 2u : 1u;
        fields(c, [&](void** field) {
            unsigned which = 0;
            auto* const o = static_cast<PSBlockOp*>(IntoCopy(b, *based, op(field, which)));
            *static_cast<void**>(IntoCopy(b, *based, field)) = reinterpret_cast<void*>(c.Cache()->Based);
            o->Code = PSFormOf(o->Code, PSBlockForm::R);
            o->Fr = static_cast<std::uint8_t>(o->Fr | (mode << (2 * which)));
            return true;
        });
        c.Cache()->Patched = nullptr;
    }
    b.Cache()->Run[0] = based->Ops.data();
    b.Cache()->Run[1] = based->QuietOps;
    b.Cache()->Based = std::move(based);
    b.Cache()->FrState = 2;
    b.Cache()->Entry |= 2;
    b.Cache()->OpsStale = false;
    return true;
}

// CheckBlock of a based block: the cells' types, and their places against the frame's
// base (a frame laid out otherwise, in chunks apart, cannot run it).
[[gnu::noinline]] bool TPSExec::CheckBased(const PSBlock& b)
{
    const std::uint32_t base = FCurrStackBase;
    const auto* const fbase = reinterpret_cast<const std::uint8_t*>(FStack.At(base));
    for (const PSCellHome& c : b.Cells) {
        const std::uint8_t* const at = CheckedCell(FStack, c, base);
        if (!fbase || !at || (c.RefType ? at : at + c.Offset) != fbase + c.Based) {
            b.Cache()->Epoch = 0;
            return false;
        }
    }
    b.Cache()->Epoch = FBlockEpoch;
    return true;
}

// The block a chain goes on with after the return from its last call c.At[c.Calls] (a
// planned call, kept), checked: where it is proved for that plan and for the one that
// made the frame (PSBlockCache::AfterCall) and the frame is that one's, without looking at
// its cells; else by CheckBlock, and proved where it can be.
bool TPSExec::ReturnedTo(const PSBlock& b, const ChainCallers& c)
{
    // (The call returned from is the one after those still made: c.Calls + 1 of them.)
    const std::uint32_t Calls = c.Calls + 1;
    const ChainCallers::Caller& call = c.At[Calls - 1];
    const PSCallPlan& p = *call.Plan;
    const std::uint32_t base = FCurrStackBase;
    // The frame one of the chain's planned calls made, returned to from the call this plan
    // made in it.
    const PSCallPlan* const q = Calls >= 2 ? c.At[Calls - 2].Plan : nullptr;
    const bool framed = q && base == c.At[Calls - 2].Count + q->Cells - 1 && call.Count == base + p.Depth;
    if (framed && b.Cache()->AfterCall == &p && b.Cache()->AfterFrames.Has(q) && FStack.Count() - base == b.Depth &&
        TempsFit(b) &&
        (!b.Cache()->AfterDelta || reinterpret_cast<std::uintptr_t>(FStack.At(call.Count)) -
                                  reinterpret_cast<std::uintptr_t>(FStack.At(base)) ==
                              static_cast<std::uintptr_t>(b.Cache()->AfterDelta))) {
        b.Cache()->Epoch = FBlockEpoch;
        return true;
    }
    if (!CheckBlock(b, true))
        return false;
    if (framed && b.Cache()->FrState == 2 && b.Cache()->AfterProofs < kPSAfterProofs) {
        ++b.Cache()->AfterProofs;
        ProveAfter(b, p, *q, call.Count);
    }
    return true;
}

// Proves a based block that just held on the frame Frame's call made, entered after the
// return from Call's (made at the stack count Count): where each cell it reads is one
// either plan pushed, of the type that plan gives it (a reference: one the plan makes to
// a place of that type), it holds again on such a frame wherever Call's cells lie from the
// base as they do now (the plans push their cells alike each time, references to places
// that are there; nothing in a chain changes a frame's cells but their values).
void TPSExec::ProveAfter(const PSBlock& b, const PSCallPlan& Call, const PSCallPlan& Frame, std::uint32_t Count)
{
    const std::uint32_t base = FCurrStackBase;
    std::intptr_t delta = 0;
    for (const PSBlockStackCell& c : b.Cells) {
        const auto rel = static_cast<std::int32_t>(c.Rel);
        const PSCallPlan* by;
        std::uint32_t i;
        if (rel < 0 && static_cast<std::uint32_t>(-rel) < Frame.Cells) {
            by = &Frame;
            i = Frame.Cells - 1 - static_cast<std::uint32_t>(-rel);
        } else if (rel > 0 && c.Rel >= Call.Depth && c.Rel - Call.Depth < Call.Cells - 1) {
            by = &Call;
            i = c.Rel - Call.Depth;
            const auto* const first = reinterpret_cast<const std::uint8_t*>(FStack.At(Count));
            const auto* const fbase = reinterpret_cast<const std::uint8_t*>(FStack.At(base));
            if (!first || !fbase)
                return;
            delta = first - fbase;
        } else {
            return;
        }
        if (by->Types[i] != c.Type)
            return;
        if (c.RefType) {
            const PSCallOp* const ref = by->RefOf(i);
            if (!ref || ref->SrcType != c.RefType)
                return;
        }
    }
    // (Another call, or the same where its cells lie elsewhere: the frames proved before
    // no longer hold.)
    if (b.Cache()->AfterCall != &Call || b.Cache()->AfterDelta != delta)
        b.Cache()->AfterFrames.Clear();
    b.Cache()->AfterCall = &Call;
    b.Cache()->AfterDelta = delta;
    b.Cache()->AfterFrames.Add(&Frame);
}

// Whether the block can run on the frame as it is (stack depth and cell types as it was
// made for, room for its temporaries); its operands then point at the frame's cells.
// Back: it is entered on a return to it (where placing it anew means its callee ran it on
// a frame of its own: a recursion).
bool TPSExec::CheckBlock(const PSBlock& b, bool Back)
{
    const std::uint32_t base = FCurrStackBase;
    if (FStack.Count() - base != b.Depth || !TempsFit(b))
        return false;
    if (b.Cache()->FrState == 2)
        return CheckBased(b);
    // Some cell's operands placed anew: the last linked entry's placing no longer holds, and
    // where there are two copies, Ops lag (see PSBlock::OpsPatches).
    bool moved = false;
    const auto moves = [&b](bool m) {
        if (m) {
            b.Cache()->LinkedBy = nullptr;
            b.Cache()->OpsStale = b.Copies;
        }
    };
    for (const PSCellHome& c : b.Cells) {
        std::uint8_t* at = CheckedCell(FStack, c, base);
        // Cells patched before one that does not fit point into this frame now: the block is
        // no longer checked for the run it was (a return goes back to its caller's run).
        if (!at) {
            b.Cache()->Epoch = 0;
            moves(moved);
            return false;
        }
        at = (c.RefType ? PSRead<std::uint8_t*>(at) : at) + c.Offset;
        if (at != c.Patched) {
            c.Cache()->Patched = at;
            moved = true;
            PSPatchAll(c.PatchFrom, c.PatchTo, at);
        }
    }
    moves(moved);
    b.Cache()->Epoch = FBlockEpoch;
    // (Placed anew on a return to it: the callee ran it on its own frame, a recursion.)
    if (Back && moved && b.Cache()->FrState == 0 && ++b.Cache()->Moves >= kPSBaseAfter)
        BaseBlock(b);
    return true;
}

// The operands of a block's Ops placed on the cells its entries placed QuietOps' on
// (see PSBlock::OpsPatches).
void TPSExec::PlaceOps(const PSBlock& b)
{
    // (A based block's copies hold no places of frame cells, and never lag.)
    assert(b.Cache()->FrState != 2);
    void** const* const patches = b.OpsPatches.data();
    for (const PSCellHome& c : b.Cells)
        PSPatchAll(patches + c.PatchBegin, patches + c.PatchEnd, c.Patched);
    b.Cache()->OpsStale = false;
}

int TPSExec::RunBlock(const PSFastInsn& head, std::uint32_t& lastStart, std::uint64_t MaxInsns)
{
    NewEpoch();
    const PSBlock* b = EnterBlock(head, MaxInsns);
    // (Its count of instructions done would not be the plain interpreter's.)
    if (!b || b->Inner)
        return 0;
    bool left = false;
    std::uint32_t last = 0;
    std::uint8_t stage = 0, moved = 0;
    const int r = ExecBlock<0>(b, left, false, last, stage, moved);
    if (!left)
        lastStart = last;
    return r;
}

// Blocks one after another, as RunChain would run them, with the debug hook at the
// statement starts between them; stops where the next instruction is no block.
// Stop: RunChain must return at once with the result (the hook has run for the
// instruction at FCurrentPosition, or asked for the run to end after it). Moved: the
// run stopped right after a call or return (see ExecBlock), the hooks of the place it
// reached not run.
int TPSExec::RunBlocks(const PSFastInsn& head, std::uint32_t& lastStart, bool Hook, TPSStatus StartStatus, bool& Stop,
                       std::uint8_t& Moved)
{
    // Between two runs of blocks anything may have pushed or popped: a fresh epoch.
    NewEpoch();
    const PSBlock* b = EnterBlock(head, 0xFFFFFFFFu);
    if (!b)
        return 0;
    // Calls and returns in the chain may go on in other procedures.
    const PSFastProc* fp = FCurrProc->FFast.get();
    const PSFastInsn* at = &head;
    bool hooked = false;
    int total = 0;
    // A hook dropped the translations: nothing of them may be touched any more.
    const std::uint64_t drops = FTranslationDrops;
    // The count only matters under an instruction budget, where no run of blocks is
    // made (RunChain); it saturates so a long loop cannot overflow it.
    const auto add = [&](int r) { total = r > 0x3FFFFFFF - total ? 0x3FFFFFFF : total + r; };
    // The instruction at `at`, whose hook has run, one by one; Last: nothing after it.
    const auto single = [&](bool Last) {
        int r = at->Runner == PSRunner::Expression ? RunExpr(*at) : 0;
        if (r == 0)
            r = RunFast(*at, StartStatus, true);
        lastStart = at->Start;
        // After a call or return the chain goes on in another procedure: RunChain's caller.
        if (r <= 0 || Last || at->Kind == PSFastKind::Call || at->Kind == PSFastKind::Ret) {
            Stop = true;
            return r <= 0 ? r : (add(r), total);
        }
        return add(r), total;
    };
    for (;;) {
        bool left = false;
        std::uint32_t last = 0;
        // How far ExecBlock got with the hooks of the place it stopped at (see there).
        std::uint8_t stage = 0, moved = 0;
        const int r = QuietStatements() ? ExecBlock<2>(b, left, Hook, last, stage, moved)
                                        : ExecBlock<1>(b, left, Hook, last, stage, moved);
        if (left && r == 0 && hooked)
            return single(false);
        add(r);
        if (FTranslationDrops != drops)
            return Stop = true, total;
        fp = FCurrProc->FFast.get();
        if (moved) {
            if (stage == 2 && fp && (at = fp->Find(FCurrentPosition)) != nullptr)
                return single(false);
            Moved = moved;
            return total;
        }
        if (left) {
            // A stop inside a later block: the last instruction run is ExecBlock's to say,
            // and so is whether the hooks of the one it stopped before have run.
            if (r > 0)
                lastStart = last;
            if (stage == 2 && (at = fp->Find(FCurrentPosition)) != nullptr)
                return single(false);
            Stop = stage == 1;
            return total;
        }
        lastStart = last;
        const std::uint32_t p = FCurrentPosition;
        // A jump back: the status is looked at, and the statement hook runs as after any
        // jump back (SetRunLineAtStatements). Once it has run, RunChain must not run it
        // again: every return after it stops the chain (Stop).
        bool back = false;
        if (p <= last) {
            if (stage == 0 && !Undisturbed())
                return total;
            if (FRunLineAtStatements) {
                if (stage == 0)
                    WatchHook([this] { LineHook(); });
                back = true;
                if (!Undisturbed() || FTranslationDrops != drops)
                    return Stop = true, total;
            }
        }
        const PSFastInsn* next = fp->Find(p);
        if (!next || !PSBlockMayStart(next->Runner) || next->Cache->Block.None()) {
            // The hooks of a step ExecBlock did not take after all have run.
            if (stage == 2 && next)
                return at = next, single(false);
            return Stop = back, total;
        }
        at = next;
        FInstrStart = p;
        hooked = Hook && next->Line;
        if (hooked) {
            if (stage < 2) {
                if (!Undisturbed())
                    return Stop = back, total;
                WatchHook([this, next] { RunLineAt(next->Line); });
                if (FTranslationDrops != drops)
                    return Stop = true, total;
            }
            if (!Undisturbed())
                return single(true);
        }
        b = EnterBlock(*next, 0xFFFFFFFFu);
        if (!b)
            return hooked ? single(false) : (Stop = back, total);
    }
}

// The hooks of the place a chain goes on at (Chain 1: see ExecBlock): the statement hook
// after a jump back (Back), then the hook of the statement starting there (Line), or of
// a procedure entered (Entered). False where the chain must stop there: Stage says how
// far the hooks got.
[[gnu::always_inline]] inline bool TPSExec::ChainHooks(std::uint32_t Line, bool Back, bool Entered, bool Hook,
                                                      std::uint32_t& HookedAt, std::uint8_t& EnteredBack,
                                                      std::uint8_t& Stage)
{
    const std::uint64_t epoch = FBlockEpoch;
    FInstrStart = FCurrentPosition;
    if (Back && FRunLineAtStatements) {
        WatchHook([this] { LineHook(); });
        Stage = 1;
        if (!Undisturbed() || epoch != FBlockEpoch)
            return false;
    }
    if (Hook && (Line || Entered)) {
        WatchHook([this, Line] { RunLineAt(Line); });
        Stage = 2;
        if (!Undisturbed() || epoch != FBlockEpoch)
            return false;
        HookedAt = 0;
    }
    EnteredBack = Stage == 1;
    return true;
}

// Each operation jumps to the next one's code itself (one indirect jump per operation,
// which the processor predicts far better than the single one of a switch).
#define VESK_NEXT \
    do { \
        ++o; \
        goto* kJump[static_cast<unsigned>(o->Code)]; \
    } while (0)

// Runs a block's operations; Left: it stopped before its end (see LeaveBlock). Returns
// the instructions done (in a chain, where no budget counts, only whether any ran
// matters: then at least 1 where any did, 0 where none); LastStart: the first byte of
// the last instruction run. Chain
// (not 0): where the block ends, the block at the next position runs at once when it is
// known good in this run of blocks (EnterBlock's epoch), and a statement start inside
// the block does not end it:
// - 2, the hook at statement starts and after jumps back would do nothing anyone sees:
//   a statement start inside the block is nothing, and going on to the next block
//   needs only the run to go on undisturbed;
// - 1: the hooks run here as RunBlocks runs them (Hook: the one at statement starts,
//   the statement hook after a jump back), undisturbed before and after, and nothing on
//   the value stack changed. Where that does not hold, it stops, and Stage says how far
//   it got with the hooks of the place it stopped at: 1 the jump back's hook ran, 2 the
//   statement's too (also when the block entered after them left at once).
// In a chain, the pops of plain cells, the planned calls of script procedures and the
// returns to script callers that a block's end leads to run here too, and the chain goes
// on in the procedure they reach, where the status is looked at and the hook runs as
// RunChain would after a call or return; Moved says it stopped right after one of these
// (1, 2 in another procedure) with the hooks of the place it reached not run (Stage 0)
// or run (2).
// Chain 0 stops at every statement start and block end. Last: the block it begins with,
// then the last block run.
template <std::uint8_t Chain>
int TPSExec::ExecBlock(const PSBlock*& Last, bool& Left, bool Hook, std::uint32_t& LastStart, std::uint8_t& Stage,
                       std::uint8_t& Moved)
{
    // The block run and the start of the last instruction run, kept here and handed back
    // whenever the run ends (values of their own: through the references, each was one more
    // load at each pass through a loop's block).
    const PSBlock* b = Last;
    std::uint32_t LastRun = LastStart;
    struct HandBack {
        const PSBlock*& To;
        const PSBlock*& From;
        std::uint32_t& ToRun;
        std::uint32_t& FromRun;
        ~HandBack()
        {
            To = From;
            ToRun = FromRun;
        }
    } handBack{Last, b, LastStart, LastRun};
    int done = 0;
    std::uint32_t count = 0;     // instructions of this block done where it left
    PSBlockLink* link = nullptr; // where its end leads, when it may go on there
    std::uint32_t hookedAt = 0xFFFFFFFFu; // the instruction of this block whose hooks ran here
    std::uint8_t entered = 0; // the hook after a jump back ran on the way into this block
    std::uint64_t epoch = 0;
    // Stops before the failing operation's instruction (LeaveBlock). Its hooks may have
    // run here: Stage then says so, as for a stop between blocks.
    const auto leave = [&](const PSBlockOp* x) {
        Left = true;
        Stage = x->Insn == hookedAt ? 2 : x->Insn == 0 ? entered : 0;
        if (x->Insn)
            LastRun = b->Starts[x->Insn - 1];
        return done + LeaveBlock(*b, x->Insn);
    };
    const PSFastProc* fp = FCurrProc->FFast.get();
    Moved = 0;
    ChainCallers callers; // the calls the chain made and has not returned from
    ChainStep st{Hook, LastRun, Stage, 0, hookedAt, entered, fp, callers};
#ifdef VESK_LAYOUT_PAD
    // (Benchmark builds only: everything after this jumps over VESK_LAYOUT_PAD bytes, so that
    // the same code lies elsewhere; see bench/script_vs_lua/positions.sh.)
#define VESK_PAD_TEXT2(x) #x
#define VESK_PAD_TEXT(x) VESK_PAD_TEXT2(x)
    asm volatile("jmp 1f\n\t.skip " VESK_PAD_TEXT(VESK_LAYOUT_PAD) ", 0xcc\n1:\n");
#undef VESK_PAD_TEXT
#undef VESK_PAD_TEXT2
#endif
    // Each operation's handler, from the table (ps_fast_ops.h).
#define VESK_LABEL(N, ...) &&L_##N,
    static const void* const kJump[] = {VESK_PS_BLOCK_OPS(VESK_LABEL)};
#undef VESK_LABEL
    // The value the last operation wrote, of each kind (see AddIa).
    std::uint32_t ai = 0;
    double af = 0;
    const PSBlockOp* o;
    PSBlockCache* bc; // b's
enter:
    bc = b->Cache();
again: __attribute__((unused)); // b again, from its head (Loop)
    if (bc->Entry) [[unlikely]] {
        if (bc->Entry & 1)
            std::memset(b->Regs.get(), 0, sizeof(std::uint64_t) * b->RegCount);
        if (bc->Entry & 2)
            FFrameBase = reinterpret_cast<std::uint8_t*>(FStack.At(FCurrStackBase));
    }
    if constexpr (Chain != 2) {
        if (bc->OpsStale)
            PlaceOps(*b);
    }
    o = bc->Run[Chain == 2];
    // Straight to the first operation's code: a switch here would be one more indirect
    // jump shared by every block, which the processor mispredicts.
    goto* kJump[static_cast<unsigned>(o->Code)];
    for (;;) {
        switch (o->Code) {
        case BC::Mov1: L_Mov1: Put(o->D, Get<std::uint8_t>(o->A)); VESK_NEXT;
        case BC::Mov4: L_Mov4: ai = Get<std::uint32_t>(o->A); Put(o->D, ai); VESK_NEXT;
        case BC::Mov8: L_Mov8: af = Get<double>(o->A); Put(o->D, af); VESK_NEXT;
        case BC::Mov4a: L_Mov4a: Put(o->D, ai); VESK_NEXT;
        case BC::Mov8a: L_Mov8a: Put(o->D, af); VESK_NEXT;
        case BC::Zx1: L_Zx1: ai = Get<std::uint8_t>(o->A); Put(o->D, ai); VESK_NEXT;
        case BC::Sx1: L_Sx1: ai = static_cast<std::uint32_t>(static_cast<std::int32_t>(Get<std::int8_t>(o->A))); Put(o->D, ai); VESK_NEXT;
        case BC::Tr1: L_Tr1: Put(o->D, static_cast<std::uint8_t>(Get<std::uint32_t>(o->A))); VESK_NEXT;
        case BC::CvtFS: L_CvtFS: af = static_cast<double>(Get<std::int32_t>(o->A)); Put(o->D, af); VESK_NEXT;
        case BC::CvtFU: L_CvtFU: af = static_cast<double>(Get<std::uint32_t>(o->A)); Put(o->D, af); VESK_NEXT;
// An operation on two integers (l, r; the result in ai), or two doubles (in af): its
// left operand read from A, or (the a-form) the value the operation before wrote.
// (X: the form's suffix, its operands' places PA, PB, PD; the based forms, see PSBlockOp::Fr,
// read them through VESK_RP.)
#define VESK_RP(F, S) BasedPlace(o->F, (o->Fr >> (S)) & 3u)
#define VESK_OPI_AT(C, E, X, PA, PB, PD) \
        case BC::C##X: L_##C##X: { const std::uint32_t l = Get<std::uint32_t>(PA), r = Get<std::uint32_t>(PB); ai = (E); Put(PD, ai); VESK_NEXT; } \
        case BC::C##a##X: L_##C##a##X: { const std::uint32_t l = ai, r = Get<std::uint32_t>(PB); ai = (E); Put(PD, ai); VESK_NEXT; }
#define VESK_OPI(C, E) VESK_OPI_AT(C, E, , o->A, o->B, o->D)
#define VESK_OPIR(C, E) VESK_OPI_AT(C, E, R, VESK_RP(A, 2), VESK_RP(B, 4), VESK_RP(D, 0))
#define VESK_OPF(C, E) \
        case BC::C: L_##C: { const double l = Get<double>(o->A), r = Get<double>(o->B); af = (E); Put(o->D, af); VESK_NEXT; } \
        case BC::C##a: L_##C##a: { const double l = af, r = Get<double>(o->B); af = (E); Put(o->D, af); VESK_NEXT; }
        VESK_OPI(AddI, l + r)
        VESK_OPI(SubI, l - r)
        VESK_OPI(MulI, l * r)
        VESK_OPI(AndI, l & r)
        VESK_OPI(OrI, l | r)
        VESK_OPI(XorI, l ^ r)
        VESK_OPI(ShlI, l << (r & 31))
        VESK_OPI(ShrI, l >> (r & 31))
        VESK_OPIR(AddI, l + r)
        VESK_OPIR(SubI, l - r)
        VESK_OPIR(MulI, l * r)
        VESK_OPF(AddF, l + r)
        VESK_OPF(SubF, l - r)
        VESK_OPF(MulF, l * r)
        VESK_OPF(DivF, l / r)
        case BC::SubIb: L_SubIb: ai = Get<std::uint32_t>(o->A) - ai; Put(o->D, ai); VESK_NEXT;
        case BC::SubFb: L_SubFb: af = Get<double>(o->A) - af; Put(o->D, af); VESK_NEXT;
        case BC::DivFb: L_DivFb: af = Get<double>(o->A) / af; Put(o->D, af); VESK_NEXT;
#undef VESK_OPI
#undef VESK_OPIR
#undef VESK_OPI_AT
#undef VESK_OPF
// Division and modulo: a divisor that fails leaves the block before the operation.
#define VESK_DIVS(C, E) \
        case BC::C: L_##C: { const auto l = Get<std::int32_t>(o->A), r = Get<std::int32_t>(o->B); \
            if (r == 0 || (l == INT32_MIN && r == -1)) { return leave(o); } ai = static_cast<std::uint32_t>(E); Put(o->D, ai); VESK_NEXT; } \
        case BC::C##a: L_##C##a: { const auto l = static_cast<std::int32_t>(ai), r = Get<std::int32_t>(o->B); \
            if (r == 0 || (l == INT32_MIN && r == -1)) { return leave(o); } ai = static_cast<std::uint32_t>(E); Put(o->D, ai); VESK_NEXT; }
#define VESK_DIVU(C, E) \
        case BC::C: L_##C: { const auto l = Get<std::uint32_t>(o->A), r = Get<std::uint32_t>(o->B); \
            if (r == 0) { return leave(o); } ai = (E); Put(o->D, ai); VESK_NEXT; } \
        case BC::C##a: L_##C##a: { const auto l = ai, r = Get<std::uint32_t>(o->B); \
            if (r == 0) { return leave(o); } ai = (E); Put(o->D, ai); VESK_NEXT; }
        VESK_DIVS(DivS, l / r)
        VESK_DIVS(ModS, l % r)
        VESK_DIVU(DivU, l / r)
        VESK_DIVU(ModU, l % r)
#undef VESK_DIVS
#undef VESK_DIVU
        case BC::AddB: L_AddB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) + Get<std::uint8_t>(o->B))); VESK_NEXT;
        case BC::SubB: L_SubB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) - Get<std::uint8_t>(o->B))); VESK_NEXT;
        case BC::MulB: L_MulB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) * Get<std::uint8_t>(o->B))); VESK_NEXT;
        case BC::AndB: L_AndB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) & Get<std::uint8_t>(o->B))); VESK_NEXT;
        case BC::OrB: L_OrB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) | Get<std::uint8_t>(o->B))); VESK_NEXT;
        case BC::XorB: L_XorB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) ^ Get<std::uint8_t>(o->B))); VESK_NEXT;
// Comparisons: the result as a byte; with a branch, the block's end (Cmp*), or a way out
// of its middle (XCmp*: on when the result is not Mask).
#define VESK_CMP(C, T, L) \
        case BC::C: L_##C: Put(o->D, static_cast<std::uint8_t>(PSOrder(Get<T>(o->A), Get<T>(o->B), o->Sub))); VESK_NEXT; \
        case BC::C##a: L_##C##a: Put(o->D, static_cast<std::uint8_t>(PSOrder(static_cast<T>(L), Get<T>(o->B), o->Sub))); VESK_NEXT;
#define VESK_CMPBR(C, T, L) \
        case BC::C: L_##C: { const bool t = PSOrder(Get<T>(o->A), Get<T>(o->B), o->Sub); \
            Put(o->D, static_cast<std::uint8_t>(t)); FCurrentPosition = t ? o->Target : o->Else; link = &bc->Next[!t]; goto next; } \
        case BC::C##a: L_##C##a: { const bool t = PSOrder(static_cast<T>(L), Get<T>(o->B), o->Sub); \
            Put(o->D, static_cast<std::uint8_t>(t)); FCurrentPosition = t ? o->Target : o->Else; link = &bc->Next[!t]; goto next; }
// A jump to an operation of the same block.
#define VESK_JUMP \
    do { \
        o = o->Use; \
        goto* kJump[static_cast<unsigned>(o->Code)]; \
    } while (0)
#define VESK_XCMPBR_AT(C, T, L, X, PA, PB, PD) \
        case BC::C##X: L_##C##X: { const bool t = PSOrder(Get<T>(PA), Get<T>(PB), o->Sub); \
            Put(PD, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } goto side; } \
        case BC::C##a##X: L_##C##a##X: { const bool t = PSOrder(static_cast<T>(L), Get<T>(PB), o->Sub); \
            Put(PD, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } goto side; }
#define VESK_XCMPBR(C, T, L) VESK_XCMPBR_AT(C, T, L, , o->A, o->B, o->D)
        VESK_CMP(CmpS, std::int32_t, ai)
        VESK_CMP(CmpU, std::uint32_t, ai)
        VESK_CMP(CmpF, double, af)
        VESK_CMPBR(CmpBrS, std::int32_t, ai)
        VESK_CMPBR(CmpBrU, std::uint32_t, ai)
        VESK_CMPBR(CmpBrF, double, af)
        VESK_XCMPBR(XCmpBrS, std::int32_t, ai)
        VESK_XCMPBR_AT(XCmpBrS, std::int32_t, ai, R, VESK_RP(A, 2), VESK_RP(B, 4), VESK_RP(D, 0))
        VESK_XCMPBR(XCmpBrU, std::uint32_t, ai)
        VESK_XCMPBR(XCmpBrF, double, af)
        case BC::JCmpBrS: L_JCmpBrS: { const bool t = PSOrder(Get<std::int32_t>(o->A), Get<std::int32_t>(o->B), o->Sub);
            Put(o->D, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } VESK_JUMP; }
        case BC::JCmpBrU: L_JCmpBrU: { const bool t = PSOrder(Get<std::uint32_t>(o->A), Get<std::uint32_t>(o->B), o->Sub);
            Put(o->D, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } VESK_JUMP; }
        case BC::JCmpBrF: L_JCmpBrF: { const bool t = PSOrder(Get<double>(o->A), Get<double>(o->B), o->Sub);
            Put(o->D, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } VESK_JUMP; }
        case BC::JCmpBrL: L_JCmpBrL: { const bool t = PSOrder(Get<std::int64_t>(o->A), Get<std::int64_t>(o->B), o->Sub);
            Put(o->D, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } VESK_JUMP; }
        case BC::JBrNZ1: L_JBrNZ1:
            if ((Get<std::uint8_t>(o->A) != 0) != (o->Mask != 0))
                VESK_NEXT;
            VESK_JUMP;
        case BC::JBrNZ4: L_JBrNZ4:
            if ((Get<std::uint32_t>(o->A) != 0) != (o->Mask != 0))
                VESK_NEXT;
            VESK_JUMP;
        case BC::JBrFlag: L_JBrFlag:
            if (FJumpFlag != (o->Mask != 0))
                VESK_NEXT;
            VESK_JUMP;
        case BC::JGoto: L_JGoto:
            VESK_JUMP;
        case BC::XGoto: L_XGoto:
            goto side;
#undef VESK_JUMP
#undef VESK_CMP
#undef VESK_CMPBR
#undef VESK_XCMPBR
#undef VESK_XCMPBR_AT
        case BC::IncI: L_IncI: ai = Get<std::uint32_t>(o->A) + (o->Sub ? 0xFFFFFFFFu : 1u); Put(o->D, ai); VESK_NEXT;
        case BC::IncB: L_IncB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) + (o->Sub ? 0xFFu : 1u))); VESK_NEXT;
        case BC::Flag1: L_Flag1: FJumpFlag = (Get<std::uint8_t>(o->A) != 0) != (o->Sub != 0); VESK_NEXT;
        case BC::Flag4: L_Flag4: FJumpFlag = (Get<std::uint32_t>(o->A) != 0) != (o->Sub != 0); VESK_NEXT;
        case BC::BrNZ1: L_BrNZ1: case BC::BrNZ4: L_BrNZ4: {
            const bool t = o->Code == BC::BrNZ1 ? Get<std::uint8_t>(o->A) != 0 : Get<std::uint32_t>(o->A) != 0;
            FCurrentPosition = t ? o->Target : o->Else;
            link = &bc->Next[!t];
            goto next;
        }
        case BC::BrFlag: L_BrFlag:
            FCurrentPosition = FJumpFlag ? o->Target : o->Else;
            link = &bc->Next[!FJumpFlag];
            goto next;
        case BC::Goto: L_Goto:
            FCurrentPosition = o->Target;
            link = &bc->Next[0];
            goto next;
        case BC::ElemDyn: L_ElemDyn: case BC::ElemDynK: L_ElemDynK: case BC::ElemStatic: L_ElemStatic: {
            void* const at = ElementAt(o, o->Code == BC::ElemStatic);
            if (!at)
                return leave(o);
            UsePlace(o, at);
            VESK_NEXT;
        }
// The code of the operations an element operation may run (see below), of the places of
// their operands D and A.
// A number into a variant's box that holds a number (the usual case): in place.
#define VESK_VAR_MOVE(PD, PA) \
            if (o->Sub == PSVarFromVar) { \
                const TVariant* const src = Get<TVariant*>(PA); \
                TVariant* const cur = Get<TVariant*>(PD); \
                if (src && cur && cur->AssignNumber(*src)) \
                    VESK_NEXT; \
            } \
            if (!PSVarMove(PD, PA, o->Sub)) \
                return leave(o); \
            VESK_NEXT;
#define VESK_VAR_MOVE_CALC(PD, PA) \
            const TVariant* const src = Get<TVariant*>(PA); \
            TVariant* const cur = Get<TVariant*>(PD); \
            if (!(o->Target == PSVarFromVar && src && cur && cur->AssignNumber(*src)) && \
                !PSVarMove(PD, PA, static_cast<std::uint8_t>(o->Target))) { \
                PSBlockOp move = *o; /* nothing done: the move's instruction is left to the plain interpreter */ \
                move.Insn = o->Link; \
                return leave(&move); \
            } \
            if (!PSVarCalc(PD, o->B, static_cast<TPSBaseType>(o->Extra), o->Sub)) \
                return leave(o); \
            VESK_NEXT;
#define VESK_REC_COPY(PD, PA) CopyArrayContents(PD, PA, 1, static_cast<const TPSTypeRec*>(o->B)); VESK_NEXT;
// An element operation that runs its user, the operation after it (see the Elem... rows):
// o is the user from there on, pd, pa and pb its operands, the element's place where the
// row's Mask says.
#define VESK_ELEM_Mov1 Put(pd, Get<std::uint8_t>(pa)); VESK_NEXT;
#define VESK_ELEM_Mov4 ai = Get<std::uint32_t>(pa); Put(pd, ai); VESK_NEXT;
#define VESK_ELEM_AddI ai = Get<std::uint32_t>(pa) + Get<std::uint32_t>(pb); Put(pd, ai); VESK_NEXT;
#define VESK_ELEM_XCmpBrS \
            const bool t = PSOrder(Get<std::int32_t>(pa), Get<std::int32_t>(pb), o->Sub); \
            Put(pd, static_cast<std::uint8_t>(t)); \
            if (t != (o->Mask != 0)) { VESK_NEXT; } \
            goto side;
#define VESK_ELEM_JCmpBrS \
            const bool t = PSOrder(Get<std::int32_t>(pa), Get<std::int32_t>(pb), o->Sub); \
            Put(pd, static_cast<std::uint8_t>(t)); \
            if (t != (o->Mask != 0)) { VESK_NEXT; } \
            o = o->Use; \
            goto* kJump[static_cast<unsigned>(o->Code)];
#define VESK_ELEM_XBrNZ1 if ((Get<std::uint8_t>(pa) != 0) != (o->Mask != 0)) { VESK_NEXT; } goto side;
#define VESK_ELEM_VarMove VESK_VAR_MOVE(pd, pa)
#define VESK_ELEM_VarMoveCalc VESK_VAR_MOVE_CALC(pd, pa)
#define VESK_ELEM_RecCopy VESK_REC_COPY(pd, pa)
#define VESK_ELEM_JBrNZ1 \
            if ((Get<std::uint8_t>(pa) != 0) != (o->Mask != 0)) { VESK_NEXT; } \
            o = o->Use; \
            goto* kJump[static_cast<unsigned>(o->Code)];
#define VESK_ELEM_RUN(X, N, U, M) \
        case BC::Elem##N: L_Elem##N: { \
            void* const at = UserElementAt(o); \
            if (!at) \
                return leave(o); \
            ++o; \
            [[maybe_unused]] void* const pd = (M) & 1 ? at : o->D; \
            void* const pa = (M) & 2 ? at : o->A; \
            [[maybe_unused]] void* const pb = (M) & 4 ? at : o->B; \
            VESK_ELEM_##U \
        }
        VESK_PS_ELEM_USERS(VESK_ELEM_RUN, )
#undef VESK_ELEM_RUN
#undef VESK_ELEM_Mov1
#undef VESK_ELEM_Mov4
#undef VESK_ELEM_AddI
#undef VESK_ELEM_XCmpBrS
#undef VESK_ELEM_JCmpBrS
#undef VESK_ELEM_XBrNZ1
#undef VESK_ELEM_VarMove
#undef VESK_ELEM_VarMoveCalc
#undef VESK_ELEM_RecCopy
#undef VESK_ELEM_JBrNZ1
        case BC::PtrAt: L_PtrAt: {
            void* const at = static_cast<std::uint8_t*>(o->A) + o->Extra;
            std::memcpy(o->D, &at, sizeof at);
            std::memcpy(static_cast<std::uint64_t*>(o->D) + 1, o->Link ? &b->Regs[o->Link - 1u] : &kNoKeep,
                        sizeof(void*));
            VESK_NEXT;
        }
// An element's place into a reference temporary (PtrDyn: plus Else, the offset of a field
// of the element; PtrStatic: Else is the bound). Use: the operation that reads what the
// temporary points at takes the place too (the U-forms).
#define VESK_PTR_ELEM(Static, Use) \
        { \
            const std::uint32_t idx = ElemIndex(o); \
            std::uint8_t* data; \
            void* keep = nullptr; \
            if (Static) { \
                if (idx >= o->Else) \
                    return leave(o); \
                data = static_cast<std::uint8_t*>(o->A); \
                if (o->Link) \
                    std::memcpy(&keep, &b->Regs[o->Link - 1u], sizeof keep); \
            } else { \
                data = static_cast<std::uint8_t*>(PSDynArrayData(o->A)); \
                if (!data || static_cast<std::int64_t>(idx) >= PSDynArrayCount(data)) \
                    return leave(o); \
                keep = data; \
            } \
            void* const at = data + static_cast<std::size_t>(idx) * o->Extra + (Static ? 0u : o->Else); \
            std::memcpy(o->D, &at, sizeof at); \
            std::memcpy(static_cast<std::uint64_t*>(o->D) + 1, &keep, sizeof keep); \
            if (Use) \
                UsePlace(o, at); \
            VESK_NEXT; \
        }
        case BC::PtrDyn: L_PtrDyn: VESK_PTR_ELEM(false, false)
        case BC::PtrStatic: L_PtrStatic: VESK_PTR_ELEM(true, false)
        case BC::Deref: L_Deref: {
            void* p;
            std::memcpy(&p, o->A, sizeof p);
            if (!p)
                return leave(o); // read before it was set: the plain interpreter reports it
            void* const at = static_cast<std::uint8_t*>(p) + o->Extra;
            UsePlace(o, at);
            VESK_NEXT;
        }
        case BC::MovL: L_MovL: Put(o->D, Get<std::uint64_t>(o->A)); VESK_NEXT;
        case BC::CvtLS: L_CvtLS: Put(o->D, static_cast<std::int64_t>(Get<std::int32_t>(o->A))); VESK_NEXT;
        case BC::CvtLU: L_CvtLU: Put(o->D, static_cast<std::uint64_t>(Get<std::uint32_t>(o->A))); VESK_NEXT;
        case BC::CvtFL: L_CvtFL: af = static_cast<double>(Get<std::int64_t>(o->A)); Put(o->D, af); VESK_NEXT;
// Int64 operations wrap around as the plain interpreter's do (unsigned arithmetic).
#define VESK_OPL(C, E) \
        case BC::C: L_##C: { const auto l = Get<std::uint64_t>(o->A), r = Get<std::uint64_t>(o->B); \
            Put(o->D, static_cast<std::uint64_t>(E)); VESK_NEXT; }
        VESK_OPL(AddL, l + r)
        VESK_OPL(SubL, l - r)
        VESK_OPL(MulL, l * r)
        VESK_OPL(AndL, l & r)
        VESK_OPL(OrL, l | r)
        VESK_OPL(XorL, l ^ r)
        VESK_OPL(ShlL, l << (r & 63))
        VESK_OPL(ShrL, l >> (r & 63))
#undef VESK_OPL
#define VESK_DIVL(C, E) \
        case BC::C: L_##C: { const auto l = Get<std::int64_t>(o->A), r = Get<std::int64_t>(o->B); \
            if (r == 0 || (l == INT64_MIN && r == -1)) { return leave(o); } Put(o->D, static_cast<std::int64_t>(E)); VESK_NEXT; }
        VESK_DIVL(DivL, l / r)
        VESK_DIVL(ModL, l % r)
#undef VESK_DIVL
        case BC::CmpL: L_CmpL:
            Put(o->D, static_cast<std::uint8_t>(PSOrder(Get<std::int64_t>(o->A), Get<std::int64_t>(o->B), o->Sub)));
            VESK_NEXT;
        case BC::CmpBrL: L_CmpBrL: {
            const bool t = PSOrder(Get<std::int64_t>(o->A), Get<std::int64_t>(o->B), o->Sub);
            Put(o->D, static_cast<std::uint8_t>(t));
            FCurrentPosition = t ? o->Target : o->Else;
            link = &bc->Next[!t];
            goto next;
        }
        case BC::XCmpBrL: L_XCmpBrL: {
            const bool t = PSOrder(Get<std::int64_t>(o->A), Get<std::int64_t>(o->B), o->Sub);
            Put(o->D, static_cast<std::uint8_t>(t));
            if (t != (o->Mask != 0))
                VESK_NEXT;
            goto side;
        }
        case BC::XBrNZ1: L_XBrNZ1:
            if ((Get<std::uint8_t>(o->A) != 0) != (o->Mask != 0))
                VESK_NEXT;
            goto side;
        case BC::XBrNZ4: L_XBrNZ4:
            if ((Get<std::uint32_t>(o->A) != 0) != (o->Mask != 0))
                VESK_NEXT;
            goto side;
        case BC::XBrFlag: L_XBrFlag:
            if (FJumpFlag != (o->Mask != 0))
                VESK_NEXT;
            goto side;
        case BC::Line: L_Line:
            // (A pause or stop from elsewhere is seen where the block ends, at most its
            // length later.)
            if (Chain == 2)
                VESK_NEXT;
            // Temporaries of the block are alive: the hook sees them pushed, where the
            // block stops (and the run goes on one by one, with the hook).
            if (o->Sub)
                return leave(o);
            // The statement's hook has work: here, or the block ends before it. (Where an
            // element's place computed before it is handed on past it, Mask, the place is
            // taken again after the hook, which may have changed what it was computed from.)
            FCurrentPosition = o->Target;
            count = o->Insn;
            LastRun = o->Else;
            link = nullptr;
            if (Chain == 1 && Hook && Undisturbed()) {
                FInstrStart = o->Target;
                epoch = FBlockEpoch;
                WatchHook([this, o] { RunLineAt(o->Extra); });
                if (Undisturbed() && epoch == FBlockEpoch && (!o->Mask || RetakePlaces(*b, bc->Run[0], o))) {
                    hookedAt = o->Insn;
                    VESK_NEXT;
                }
                Stage = 2;
            }
            goto out;
        case BC::Back: L_Back:
            // Where no hook has work, the jump back only wants the run undisturbed (as a
            // watched way between blocks would); else the way out takes it, to the hooks.
            if constexpr (Chain == 2) {
                if (Undisturbed())
                    VESK_NEXT;
            }
            goto side;
        case BC::End: L_End:
            FCurrentPosition = o->Target;
            link = &bc->Next[0];
            goto next;
        case BC::StrChar: L_StrChar: {
            void* text;
            std::memcpy(&text, o->A, sizeof text);
            const std::uint32_t n = Get<std::uint32_t>(o->B);
            const std::int64_t at = o->Extra ? static_cast<std::int64_t>(static_cast<std::int32_t>(n)) : n;
            std::uint32_t ch;
            if (!text)
                return leave(o);
            if (o->Target) {
                const tbtString& t = PSStrGet8(text);
                if (at < 1 || at > static_cast<std::int64_t>(t.size()))
                    return leave(o);
                ch = static_cast<std::uint8_t>(t[static_cast<std::size_t>(at - 1)]);
            } else {
                const tbtUnicodeString& t = PSStrGet16(text);
                if (at < 1 || at > static_cast<std::int64_t>(t.size()))
                    return leave(o);
                ch = t[static_cast<std::size_t>(at - 1)];
            }
            if (o->Sub == 1)
                Put(o->D, static_cast<std::uint8_t>(ch));
            else
                Put(o->D, static_cast<std::uint16_t>(ch));
            VESK_NEXT;
        }
        case BC::StrLen: L_StrLen:
            ai = static_cast<std::uint32_t>(o->Sub == 1 ? PSStrGet8(o->A).size() : PSStrGet16(o->A).size());
            Put(o->D, ai);
            VESK_NEXT;
        case BC::Zx2: L_Zx2: ai = Get<std::uint16_t>(o->A); Put(o->D, ai); VESK_NEXT;
        case BC::Sx2: L_Sx2: Put(o->D, static_cast<std::int32_t>(Get<std::int16_t>(o->A))); VESK_NEXT;
        case BC::Tr2: L_Tr2: Put(o->D, static_cast<std::uint16_t>(Get<std::uint32_t>(o->A))); VESK_NEXT;
        case BC::Mov2: L_Mov2: Put(o->D, Get<std::uint16_t>(o->A)); VESK_NEXT;
        case BC::CvtF4: L_CvtF4: Put(o->D, static_cast<double>(Get<float>(o->A))); VESK_NEXT;
        case BC::Cvt4F: L_Cvt4F: Put(o->D, static_cast<float>(Get<double>(o->A))); VESK_NEXT;
        case BC::CvtFC: L_CvtFC: Put(o->D, static_cast<double>(Get<std::int64_t>(o->A)) / 10000.0); VESK_NEXT;
        case BC::CvtCL: L_CvtCL: Put(o->D, Get<std::uint64_t>(o->A) * 10000u); VESK_NEXT;
        case BC::InSet: L_InSet: {
            const std::uint32_t n = Get<std::uint32_t>(o->A);
            if (n >= o->Extra)
                return leave(o);
            Put(o->D, static_cast<std::uint8_t>((static_cast<const std::uint8_t*>(o->B)[n / 8] >> (n % 8)) & 1));
            VESK_NEXT;
        }
        case BC::ArrLen: L_ArrLen: {
            const void* const data = PSDynArrayData(o->A);
            Put(o->D, static_cast<std::uint32_t>(data ? PSDynArrayCount(data) : 0));
            VESK_NEXT;
        }
        case BC::SqrtF: L_SqrtF: Put(o->D, std::sqrt(Get<double>(o->A))); VESK_NEXT;
        case BC::AbsF: L_AbsF: Put(o->D, std::fabs(Get<double>(o->A))); VESK_NEXT;
        case BC::VarMove: L_VarMove: { VESK_VAR_MOVE(o->D, o->A) }
        case BC::VarCalc: L_VarCalc:
            if (!PSVarCalc(o->D, o->B, static_cast<TPSBaseType>(o->Extra), o->Sub))
                return leave(o);
            VESK_NEXT;
        case BC::VarCmp: L_VarCmp: {
            const int t = PSVarOrder(o->A, o->B, static_cast<TPSBaseType>(o->Extra), o->Sub);
            if (t < 0)
                return leave(o);
            Put(o->D, static_cast<std::uint8_t>(t));
            VESK_NEXT;
        }
        case BC::VarQuery: L_VarQuery: {
            const TVariant* v = Get<TVariant*>(o->A); // (nil: Empty)
            const std::uint16_t kind = v ? v->VType() : static_cast<std::uint16_t>(varEmpty);
            if (o->Sub == 1)
                Put(o->D, kind);
            else
                Put(o->D, static_cast<std::uint8_t>(kind == (o->Sub == 2 ? varEmpty : varNull)));
            VESK_NEXT;
        }
        case BC::TxtCmp: L_TxtCmp: {
            bool res;
            switch (o->Extra) {
            case 0: res = PSOrder(PSStrGet8(o->A), PSStrGet8(o->B), o->Sub); break;
            case 1: res = PSOrder(PSStrGet16(o->A), PSStrGet16(o->B), o->Sub); break;
            case 2:
                if (!PSStrGet8(o->B).empty())
                    return leave(o);
                res = PSOrder<std::size_t>(PSStrGet16(o->A).size(), 0, o->Sub);
                break;
            default:
                if (!PSStrGet16(o->B).empty())
                    return leave(o);
                res = PSOrder<std::size_t>(PSStrGet8(o->A).size(), 0, o->Sub);
                break;
            }
            Put(o->D, static_cast<std::uint8_t>(res));
            VESK_NEXT;
        }
        case BC::PtrDynU: L_PtrDynU: VESK_PTR_ELEM(false, true)
        case BC::PtrStaticU: L_PtrStaticU: VESK_PTR_ELEM(true, true)
#undef VESK_PTR_ELEM
        case BC::EndSpill: L_EndSpill: {
            FCurrentPosition = o->Target;
            // The cells the plain interpreter has there.
            TakeExit(*b, b->End(), &bc->Next[0].Pushed, &callers);
            link = &bc->Next[0];
            goto next;
        }
        case BC::PopCells: L_PopCells:
            // Their types were checked at entry, and the block wrote numbers only.
            if (!FStack.PopKnown(o->Extra))
                return leave(o);
            PoppedBack(callers); // the frame lost cells
            VESK_NEXT;
        case BC::Loop: L_Loop:
            FCurrentPosition = o->Target;
            if constexpr (Chain == 2) {
                // What going on between blocks comes to there: the run undisturbed, the
                // block known good in this run of blocks (no pop of it changed the frame).
                if (bc->Epoch == FBlockEpoch && Undisturbed()) {
                    done = 1;
                    LastRun = b->LastStart;
                    FInstrStart = o->Target;
                    goto again;
                }
            }
            link = &bc->Next[0];
            goto next;
        case BC::NotB: L_NotB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) == 0)); VESK_NEXT;
        case BC::SetOp: L_SetOp: {
            const std::uint64_t l = SetLoad(o->A, o->Extra), r = o->Sub ? SetLoad(o->B, o->Extra) : 0;
            SetStore(o->D, o->Sub == 0 ? l : o->Sub == 1 ? l | r : o->Sub == 2 ? l & ~r : l & r, o->Extra);
            VESK_NEXT;
        }
        case BC::SetCmp: L_SetCmp: {
            const std::uint64_t l = SetLoad(o->A, o->Extra), r = SetLoad(o->B, o->Extra);
            const bool t = o->Sub == cmpGreaterEqual ? (r & ~l) == 0 : o->Sub == cmpLessEqual ? (l & ~r) == 0
                         : o->Sub == cmpEqual ? l == r : l != r;
            Put(o->D, static_cast<std::uint8_t>(t));
            VESK_NEXT;
        }
        case BC::SetBit: L_SetBit: {
            const std::int64_t n = o->Else == 1 ? static_cast<std::int64_t>(Get<std::uint8_t>(o->A))
                                 : o->Else == 0x81 ? static_cast<std::int64_t>(Get<std::int8_t>(o->A))
                                 : o->Else == 0x84 ? static_cast<std::int64_t>(Get<std::int32_t>(o->A))
                                                   : static_cast<std::int64_t>(Get<std::uint32_t>(o->A));
            if (n >= 0 && n < static_cast<std::int64_t>(o->Extra)) {
                std::uint8_t* const at = static_cast<std::uint8_t*>(o->D) + n / 8;
                const auto bit = static_cast<std::uint8_t>(1u << (n % 8));
                *at = static_cast<std::uint8_t>(o->Sub ? *at | bit : *at & ~bit);
            }
            VESK_NEXT;
        }
        case BC::CmpW: L_CmpW:
            Put(o->D, static_cast<std::uint8_t>(PSOrder<std::uint32_t>(Get<std::uint16_t>(o->A), Get<std::uint16_t>(o->B), o->Sub)));
            VESK_NEXT;
        case BC::SetLen: L_SetLen: {
            void* place = o->A;
            void* keep = nullptr;
            if (o->Sub & 1) {
                std::memcpy(&place, o->A, sizeof place);
                std::memcpy(&keep, static_cast<const std::uint64_t*>(o->A) + 1, sizeof keep);
            }
            // The block keeps no count on the block the place lies in: elements finalised
            // could drop it. A frame's cell may be one a planned call pushed, which a return
            // pops without finalising: the plain interpreter resizes those.
            if (!place || (keep && o->Extra) || FStack.Holds(place))
                return leave(o);
            const std::uint32_t n = Get<std::uint32_t>(o->B);
            try {
                PSDynArraySetLength(place, static_cast<const TPSTypeRec*>(o->D), static_cast<std::int32_t>(n));
            } catch (...) {
                // As the call fails: its cells pushed, at the call, then reported.
                LeaveBlock(*b, o->Insn);
                FInstrStart = FCurrentPosition;
                FCurrentPosition = o->Target;
                throw;
            }
            VESK_NEXT;
        }
        case BC::VarMoveCalc: L_VarMoveCalc: { VESK_VAR_MOVE_CALC(o->D, o->A) }
        // (Chain 2 runs the copy without statement starts, where the Loop comes next.)
        case BC::IncLoop: L_IncLoop:
            ai = Get<std::uint32_t>(o->A) + (o->Sub ? 0xFFFFFFFFu : 1u);
            Put(o->D, ai);
            if constexpr (Chain == 2) {
                ++o;
                goto L_Loop;
            }
            VESK_NEXT;
        case BC::AddLoop: L_AddLoop:
            ai = Get<std::uint32_t>(o->A) + Get<std::uint32_t>(o->B);
            Put(o->D, ai);
            if constexpr (Chain == 2) {
                ++o;
                goto L_Loop;
            }
            VESK_NEXT;
        case BC::SubLoop: L_SubLoop:
            ai = Get<std::uint32_t>(o->A) - Get<std::uint32_t>(o->B);
            Put(o->D, ai);
            if constexpr (Chain == 2) {
                ++o;
                goto L_Loop;
            }
            VESK_NEXT;
        case BC::Switch: L_Switch: {
            const std::uint32_t v = Get<std::uint32_t>(o->A) - o->Target;
            const PSBlockOp* const to = v < o->Else ? static_cast<const PSBlockOp* const*>(o->B)[v] : nullptr;
            Put(o->D, static_cast<std::uint8_t>(to != nullptr));
            o = to ? to : o->Use;
            goto* kJump[static_cast<unsigned>(o->Code)];
        }
        case BC::PtrDynF: L_PtrDynF: {
            const std::uint32_t idx = ElemIndex(o);
            std::uint8_t* const data = static_cast<std::uint8_t*>(PSDynArrayData(o->A));
            if (!data || static_cast<std::int64_t>(idx) >= PSDynArrayCount(data))
                return leave(o);
            void* const at = data + static_cast<std::size_t>(idx) * o->Extra + o->Else;
            void* const keep = data;
            std::memcpy(o->D, &at, sizeof at);
            std::memcpy(static_cast<std::uint64_t*>(o->D) + 1, &keep, sizeof keep);
            UsePlace(o, static_cast<std::uint8_t*>(at) + o->Link);
            VESK_NEXT;
        }
        case BC::ElemDynM: L_ElemDynM: case BC::PtrDynM: L_PtrDynM:
            // (The operations lie in the copy this run takes: the quiet one in a chain where
            // no hook has work.)
            if (!HandElement(*b, o, Chain == 2))
                return leave(o);
            VESK_NEXT;
// Doubles with an integer operand made a double on the way (B, or A for the -SF/-LF forms).
#define VESK_OPFI(C, T, E) \
        case BC::C: L_##C: { const double l = Get<double>(o->A), r = static_cast<double>(Get<T>(o->B)); af = (E); Put(o->D, af); VESK_NEXT; }
#define VESK_OPIF(C, T, E) \
        case BC::C: L_##C: { const double l = static_cast<double>(Get<T>(o->A)), r = Get<double>(o->B); af = (E); Put(o->D, af); VESK_NEXT; }
        VESK_OPFI(AddFS, std::int32_t, l + r)
        VESK_OPFI(SubFS, std::int32_t, l - r)
        VESK_OPFI(MulFS, std::int32_t, l * r)
        VESK_OPFI(DivFS, std::int32_t, l / r)
        VESK_OPIF(SubSF, std::int32_t, l - r)
        VESK_OPIF(DivSF, std::int32_t, l / r)
        VESK_OPFI(AddFL, std::int64_t, l + r)
        VESK_OPFI(SubFL, std::int64_t, l - r)
        VESK_OPFI(MulFL, std::int64_t, l * r)
        VESK_OPFI(DivFL, std::int64_t, l / r)
        VESK_OPIF(SubLF, std::int64_t, l - r)
        VESK_OPIF(DivLF, std::int64_t, l / r)
#undef VESK_OPFI
#undef VESK_OPIF
        case BC::CalcFC: L_CalcFC: {
            // (The Currency's ten-thousandths against the double scaled up, then back.)
            const double l = Get<double>(o->A), r = static_cast<double>(Get<std::int64_t>(o->B));
            switch (o->Sub) {
            case otAdd: af = (l * 10000.0 + r) / 10000.0; break;
            case otSub: af = (l * 10000.0 - r) / 10000.0; break;
            case otMul: af = l * r / 10000.0; break;
            default: af = l / r * 10000.0; break;
            }
            Put(o->D, af);
            VESK_NEXT;
        }
// Currencies: a result that would not fit, or a quotient by zero, leaves before it.
#define VESK_CUR(C, E) \
        case BC::C: L_##C: { const auto l = Get<std::int64_t>(o->A), r = Get<std::int64_t>(o->B); std::int64_t v; \
            if (!(E)) { return leave(o); } Put(o->D, v); VESK_NEXT; }
        VESK_CUR(MulC, PSMulDivRoundEven(l, r, 10000, v))
        VESK_CUR(DivC, PSMulDivRoundEven(l, 10000, r, v))
        VESK_CUR(MulCL, PSRoundsToInt64(static_cast<double>(l) * static_cast<double>(r), v))
        VESK_CUR(DivCL, r != 0 && PSRoundsToInt64(static_cast<double>(l) / static_cast<double>(r), v))
#undef VESK_CUR
        case BC::CvtCF: L_CvtCF: case BC::CalcCF: L_CalcCF:
            if (!CurrencyOfDouble(*o))
                return leave(o);
            VESK_NEXT;
// The quotient of the magnitude, its sign put back (without a jump on it).
#define VESK_DIVSK_AT(X, PA, PD) \
        case BC::DivSK##X: L_DivSK##X: case BC::ModSK##X: L_ModSK##X: { \
            const std::uint32_t n = Get<std::uint32_t>(PA); \
            const std::uint32_t sgn = 0u - (n >> 31); \
            const std::uint64_t m = o->Target | (static_cast<std::uint64_t>(o->Mask) << 32); \
            const std::uint32_t q = static_cast<std::uint32_t>((static_cast<std::uint64_t>((n ^ sgn) - sgn) * m) >> (32 + o->Sub)); \
            const std::uint32_t qs = (q ^ sgn) - sgn; \
            ai = o->Code == BC::DivSK##X ? qs : n - qs * o->Else; \
            Put(PD, ai); \
            VESK_NEXT; \
        }
        VESK_DIVSK_AT(, o->A, o->D)
        VESK_DIVSK_AT(R, VESK_RP(A, 2), VESK_RP(D, 0))
#undef VESK_DIVSK_AT
        case BC::TxtSet: L_TxtSet:
            if (!PSBlockTextSet(o->D, o->A, o->Sub))
                return leave(o);
            VESK_NEXT;
        case BC::TxtCat: L_TxtCat:
            if (!BlockConcat(*o))
                return leave(o);
            o += (o->Extra - 1) / 2; // past its TxtParts
            VESK_NEXT;
        case BC::TxtPart: L_TxtPart: // (read by the TxtCat before it)
            VESK_NEXT;
        case BC::RecCopy: L_RecCopy: VESK_REC_COPY(o->D, o->A)
// The byte joined as AndB or OrB would join it with the comparison's byte (0 or 1).
#define VESK_BOOLCMP(C, T, L) \
        case BC::C: L_##C: { const auto t = static_cast<std::uint8_t>(PSOrder(Get<T>(o->A), Get<T>(o->B), o->Sub)); \
            const std::uint8_t v = Get<std::uint8_t>(o->D); \
            Put(o->D, static_cast<std::uint8_t>(o->Extra ? v | t : v & t)); VESK_NEXT; } \
        case BC::C##a: L_##C##a: { const auto t = static_cast<std::uint8_t>(PSOrder(static_cast<T>(L), Get<T>(o->B), o->Sub)); \
            const std::uint8_t v = Get<std::uint8_t>(o->D); \
            Put(o->D, static_cast<std::uint8_t>(o->Extra ? v | t : v & t)); VESK_NEXT; }
        VESK_BOOLCMP(BoolCmpS, std::int32_t, ai)
        VESK_BOOLCMP(BoolCmpU, std::uint32_t, ai)
        VESK_BOOLCMP(BoolCmpF, double, af)
#undef VESK_BOOLCMP
        case BC::BoolCmpW: L_BoolCmpW: {
            const auto t = static_cast<std::uint8_t>(
                PSOrder<std::uint32_t>(Get<std::uint16_t>(o->A), Get<std::uint16_t>(o->B), o->Sub));
            const std::uint8_t v = Get<std::uint8_t>(o->D);
            Put(o->D, static_cast<std::uint8_t>(o->Extra ? v | t : v & t));
            VESK_NEXT;
        }
// The based moves (the other based forms are made with their plain ones above).
        case BC::Mov4R: L_Mov4R: ai = Get<std::uint32_t>(VESK_RP(A, 2)); Put(VESK_RP(D, 0), ai); VESK_NEXT;
        case BC::Mov8R: L_Mov8R: af = Get<double>(VESK_RP(A, 2)); Put(VESK_RP(D, 0), af); VESK_NEXT;
#undef VESK_RP
#undef VESK_VAR_MOVE
#undef VESK_VAR_MOVE_CALC
#undef VESK_REC_COPY
        }
    }
side: // a branch out of the middle
    link = &bc->Side[o->Link];
    count = o->Extra;
    if (const PSBlockExit& x = b->Side(o->Link); x.Pushes()) {
        // Pushed and popped at once in a chain: neither is done, the frame is as it was.
        if (Chain && x.SkipsPops) {
            FCurrentPosition = x.PopsEnd;
            LastRun = x.PopsLast;
            goto out;
        }
        // The cells the plain interpreter has there.
        TakeExit(*b, x, &link->Pushed, &callers);
    }
    FCurrentPosition = o->Target;
    LastRun = o->Else;
    goto out;
next: // the block's end
    count = b->Count;
    LastRun = b->LastStart;
out:
    // In a chain only whether any ran matters (see above); count is never 0 here.
    done = Chain ? 1 : static_cast<int>(count) > 0x3FFFFFFF - done ? 0x3FFFFFFF : done + static_cast<int>(count);
    if (Chain && link) {
        PSBlockLink& l = *link;
        if (!l.Blk && !l.To) {
            const PSFastInsn* const n = fp->Find(FCurrentPosition);
            if (n) {
                if (n->Cache->Block.Found() && PSBlockMayStart(n->Runner))
                    l.Blk = n->Cache->Block.Get();
                else if (InChain(*n))
                    l.To = n;
                l.Watched = n->Line || FCurrentPosition <= LastRun;
                l.Line = n->Line;
            }
        }
        if (l.Blk || l.To) {
            // (Where no hook has work, these stay as they are: nothing changes them.)
            if constexpr (Chain == 1) {
                hookedAt = 0xFFFFFFFFu;
                entered = 0;
            }
            if (l.Watched) {
                if (!Undisturbed())
                    return done;
                if (Chain == 1 && !ChainHooks(l.Line, FCurrentPosition <= LastRun, false, Hook, hookedAt, entered, Stage))
                    return done;
            }
            const PSBlock* nb = l.Blk;
            if (!nb) {
                // Pops, calls and returns, to the next block the chain goes on with.
                if (!(nb = ChainSteps<Chain == 1>(l.To, st))) {
                    Moved = st.Moved;
                    return done;
                }
                b = nb;
                goto enter;
            }
            FInstrStart = FCurrentPosition;
            // Not yet checked in this run of blocks: checked now (after the hooks, as
            // RunBlocks would); where it cannot run, RunBlocks takes over.
            if (nb->Cache()->Epoch != FBlockEpoch && !CheckBlock(*nb))
                return done;
            if constexpr (Chain == 1)
                Stage = 0;
            b = nb;
            goto enter;
        }
    }
    return done;
}

// A planned call made in a chain: its cells pushed and the callee's frame entered (see
// RunCallPlan; First: the first cell), the call kept among the chain's callers, and the
// new frame's blocks to be checked anew; false where the plan does not run (nothing
// done). Fp and st.Fp are then the callee's translation (nil: none), st.Moved 2 where
// it is another procedure's, else 1.
[[gnu::always_inline]] inline bool TPSExec::ChainCall(const PSFastInsn& n, ChainStep& st, std::uint8_t*& First,
                                                      const PSFastProc*& Fp)
{
    ChainCallers& c = st.Callers;
    const std::uint32_t count0 = FStack.Count();
    const std::uint64_t epoch0 = FBlockEpoch;
    if (!RunCallPlan(n, &First))
        return false;
    if (c.Calls < ChainCallers::Kept)
        c.At[c.Calls] = {epoch0, count0, n.Cache->Plan.Get()};
    ++c.Calls;
    NewEpoch();
    const PSFastProc* const was = st.Fp;
    Fp = st.Fp = FCurrProc->FFast.get();
    st.Moved = Fp != was ? 2 : 1;
    return true;
}

// A planned call whose callee's first block is linked to the plan (see ChainSteps): that
// block, its operands placed; nil where the plan does not run (nothing done), or, with
// Stop, where the chain stops after the call (as the general way would).
[[gnu::always_inline]] inline const PSBlock* TPSExec::LinkedCall(const PSFastInsn& n, ChainStep& st, bool& Stop)
{
    const PSCallPlan* const p = n.Cache->Plan.Get();
    std::uint8_t* first = nullptr;
    const PSFastProc* fp = nullptr;
    if (!ChainCall(n, st, first, fp))
        return nullptr;
    Stop = true;
    if (!fp || !Undisturbed())
        return nullptr;
    FInstrStart = FCurrentPosition;
    if (!EnterLinked(*p, first))
        return nullptr;
    st.Moved = 0;
    return p->Cache()->Entry.Get().Block;
}

// From the instruction n (pops, a return, a planned call or a lone push; its hooks have run) on:
// runs it and the next ones of these kinds, with the hooks of each place as RunChain
// would run them after a call or return, up to the next block, which it returns checked
// (nil: the chain stops; see ExecBlock for Stage and Moved). Hooks: the chain runs the
// hooks (Chain 1); without, none has work (Chain 2): Stage and the hooks' progress then
// stay as they are, and only the status is looked at.
template <bool Hooks> [[gnu::always_inline]] inline const PSBlock* TPSExec::ChainSteps(const PSFastInsn* n, ChainStep& st)
{
    for (;;) {
        std::uint32_t line;
        bool watched;
        FInstrStart = FCurrentPosition;
        std::uint8_t moved = 0;
        if (n->Kind == PSFastKind::Pop) {
            // Pops right before a return that take cells of the frame only: the return takes
            // them with the rest of the frame (where a statement starts at the return, only
            // when no hook has work there).
            const std::uint32_t k = n->Pops ? n->Pops : 1u;
            PSOnce<const PSFastInsn*>& ret = n->Cache->PopsRet;
            if (!ret.Asked()) {
                const PSFastInsn* const r = st.Fp->Find(n[k - 1].End);
                if (r && r->Kind == PSFastKind::Ret)
                    ret.Set(r);
                else
                    ret.SetNone();
            }
            const PSFastInsn* const r = ret.Get();
            if (r && FCurrStackBase < FStack.Count() &&
                FStack.Count() - FCurrStackBase - 1 >= k && (!r->Line || (!Hooks && Undisturbed())))
                n = r;
        }
        // A cell popped and a lone push of its type right after (a loop's flag, then the
        // next loop's): the push would make the same cell in the same place, cleared, so the
        // frame stays as it was (the blocks checked in this run still hold) and the cell is
        // only cleared. Not where a hook has work (it would see the stack in between), nor
        // where the run does not go on undisturbed at a statement the push starts.
        const PSFastInsn* reuse = nullptr;
        if constexpr (!Hooks) {
            if (n->Kind == PSFastKind::Pop && !n->Pops) {
                const PSFastInsn* const p = st.Fp->Find(n->End);
                const PPSVariant top = FStack.Top();
                if (p && LonePush(*p) && top && top->FType == p->Type && FStack.Count() > FCurrStackBase + 1 &&
                    PlainOrdinal(p->Type) && (!p->Line || Undisturbed()))
                    reuse = p;
            }
        }
        if (reuse) {
            void* const data = FStack.Top()->Data();
            switch (reuse->Type->RealSize()) {
            case 1: std::memset(data, 0, 1); break;
            case 2: std::memset(data, 0, 2); break;
            case 4: std::memset(data, 0, 4); break;
            default: std::memset(data, 0, 8); break;
            }
            st.Moved = 0;
            st.LastRun = reuse->Start;
            FCurrentPosition = reuse->End;
            if (!(n = st.Fp->Find(FCurrentPosition)))
                return nullptr;
            line = n->Line;
            watched = line != 0;
        } else if (n->Kind == PSFastKind::Pop) {
            // The pops after a call (or any): cells of plain types only.
            const std::uint32_t k = n->Pops ? n->Pops : 1u;
            // (One cell of a plain integer, the usual loop's flag: nothing to look at.)
            const PPSVariant top = FStack.Top();
            if (k == 1 && top && top->FType && PlainOrdinal(top->FType) ? !FStack.PopKnown(1)
                                                                        : !FStack.PopPlain(k, FReturnAddressType.get()))
                return nullptr;
            // The frame lost cells: as it was before a lone push where this pops what that
            // pushed and nothing else changed since (see ChainCallers::Pushes); else anew.
            PoppedBack(st.Callers);
            if constexpr (Hooks)
                st.Stage = 0;
            st.Moved = 0;
            st.LastRun = n[k - 1].Start;
            FCurrentPosition = n[k - 1].End;
            if (!(n = st.Fp->Find(FCurrentPosition)))
                return nullptr;
            line = n->Line;
            watched = line != 0;
        } else if (n->Runner == PSRunner::Ret) {
            ChainCallers& c = st.Callers;
            const std::uint32_t calls = c.Calls;
            // The call returned from.
            const PSCallPlan* const known = calls && calls <= ChainCallers::Kept ? c.At[calls - 1].Plan : nullptr;
            bool calm = false;
            if (!(known ? TakeKnownRet(*n, *known, c.At[calls - 1].Count, calm) : TakeRet(*n, true, nullptr, &calm)))
                return nullptr;
            // Another frame, maybe another procedure: its blocks are checked again, but
            // where a return goes back to a caller's frame as it was.
            if (calls) {
                c.Calls = calls - 1;
                if (calls <= ChainCallers::Kept && c.At[calls - 1].Count == FStack.Count())
                    FBlockEpoch = c.At[calls - 1].Epoch;
                else if (calls <= ChainCallers::Kept && c.At[calls - 1].Count < FStack.Count())
                    LeftCells(c, c.At[calls - 1]);
                else
                    NewEpoch();
            } else {
                NewEpoch();
            }
            // The status is looked at, as RunChain does after a call or return (TakeRet did).
            if constexpr (Hooks)
                st.Stage = 0;
            const PSFastProc* const was = st.Fp;
            const PSFastProc* const fp = st.Fp = FCurrProc->FFast.get();
            st.Moved = moved = fp != was ? 2 : 1;
            if (!fp || !calm)
                return nullptr;
            // Back from a call: where it went on last time (the same instruction as Find's).
            PSPlanCache* const kc = known ? known->Cache() : nullptr;
            if (known && known->Caller == FCurrProc && kc->AfterPos == FCurrentPosition) {
                if constexpr (!Hooks) {
                    // Its block, known to start no statement (nothing to watch): checked.
                    const PSBlock* nb = kc->AfterBlk.Get();
                    if (!kc->AfterBlk.Asked() && kc->After->Cache->Block.Asked()) {
                        const PSFastInsn* const a = kc->After;
                        if (a->Cache->Block.Found() && PSBlockMayStart(a->Runner) && !a->Line && !fp->NoLines)
                            kc->AfterBlk.Set(nb = a->Cache->Block.Get());
                        else
                            kc->AfterBlk.SetNone();
                    }
                    if (nb) {
                        FInstrStart = FCurrentPosition;
                        if (nb->Cache()->Epoch != FBlockEpoch && !ReturnedTo(*nb, c))
                            return nullptr;
                        st.Moved = 0;
                        return nb;
                    }
                    // Another planned call right after it (`f(a) + f(b)`): on to it.
                    n = kc->After;
                    if (n->Cache->Plan.Found() && !n->Line && !fp->NoLines)
                        continue;
                } else {
                    n = kc->After;
                }
            } else {
                if (!(n = fp->Find(FCurrentPosition)))
                    return nullptr;
                if (known && known->Caller == FCurrProc) {
                    kc->AfterPos = FCurrentPosition;
                    kc->After = n;
                    kc->AfterBlk.Forget();
                }
            }
            line = n->Line;
            watched = line || (moved == 2 && fp->NoLines);
        } else if (n->Runner == PSRunner::CallSequence) {
            // (A planned call: InChain's.)
            if constexpr (!Hooks) {
                // Where no hook has work: a planned call into its callee's linked first
                // block in one go (what the general way below does for it).
                if (n->Cache->Plan.Get()->Cache()->Entry.Found()) {
                    bool stop = false;
                    const PSBlock* const nb = LinkedCall(*n, st, stop);
                    if (nb || stop)
                        return nb;
                }
            }
            // Another frame, maybe another procedure: its blocks are checked again.
            std::uint8_t* first = nullptr;
            const PSFastProc* fp = nullptr;
            if (!ChainCall(*n, st, first, fp))
                return nullptr;
            moved = st.Moved;
            // The status is looked at, as RunChain does after a call or return.
            if constexpr (Hooks)
                st.Stage = 0;
            if (!fp || !Undisturbed())
                return nullptr;
            // The callee's first block linked to the plan runs at once, after its hooks (the
            // generic way below would find the same block and check it again).
            const PSCallPlan& p = *n->Cache->Plan.Get();
            const PSOnce<PSLinkedEntry>& entry = p.Cache()->Entry;
            if (!entry.Asked())
                LinkEntry(p);
            if (entry.Found()) {
                if constexpr (Hooks) {
                    st.HookedAt = 0xFFFFFFFFu;
                    st.Entered = 0;
                    if (entry.Get().Line &&
                        !ChainHooks(entry.Get().Line, false, moved == 2, st.Hook, st.HookedAt, st.Entered, st.Stage))
                        return nullptr;
                }
                FInstrStart = FCurrentPosition;
                if (!EnterLinked(p, first))
                    return nullptr;
                if constexpr (Hooks)
                    st.Stage = 0;
                st.Moved = 0;
                return entry.Get().Block;
            }
            if (!(n = fp->Find(FCurrentPosition)))
                return nullptr;
            line = n->Line;
            watched = line || (moved == 2 && fp->NoLines);
        } else if (n->Runner == PSRunner::Concatenation || n->Runner == PSRunner::ConcatCalls) {
            // A line built into its destination: the frame keeps its cells (the temporary
            // is never pushed), so the blocks checked in this run still hold.
            const std::uint32_t last = st.Fp->Insns[n->ConcatEnd].Start;
            if (n->Runner == PSRunner::ConcatCalls) {
                // With calls of IntToStr among its parts, the hook running before each as
                // before any host routine: where it disturbed the run or dropped the
                // translations, or the text could not go on so (the step then ends as the
                // plain interpreter stands after that call), the chain stops as after a
                // call (RunChain goes on).
                const std::uint64_t drops = FTranslationDrops;
                const std::uint32_t count = FStack.Count();
                const std::uint64_t length = FStack.Length();
                const std::uint32_t end = st.Fp->Insns[n->ConcatEnd].End;
                if (!RunConcatCalls(*n))
                    return nullptr;
                if (FTranslationDrops != drops || !Undisturbed() || FCurrentPosition != end) {
                    st.Moved = 1;
                    return nullptr;
                }
                if (FStack.Count() != count || FStack.Length() != length)
                    NewEpoch();
            } else if (!RunConcat(*n)) {
                return nullptr;
            }
            if constexpr (Hooks)
                st.Stage = 0;
            st.Moved = 0;
            st.LastRun = last;
            if (!(n = st.Fp->Find(FCurrentPosition)))
                return nullptr;
            line = n->Line;
            watched = line != 0;
        } else {
            // (A lone push: what InChain leaves.) A cell pushed cleared, as the plain
            // interpreter pushes it (where there is no room, it is left to that, which says so).
            const std::uint32_t count0 = FStack.Count();
            const std::uint64_t from = FBlockEpoch;
            const PPSVariant cell = FStack.PushTypeInline(n->Type);
            if (!cell)
                return nullptr;
            // The frame gained a cell. Pushed again in the same run of blocks at the same
            // place, it gives the frame the run it began last time (whose blocks were checked
            // on the same cells): a cell other than a reference holds nothing a check reads.
            PSInsnCache& push = *n->Cache;
            if (push.PushFrom == from && push.PushAt == cell->Data() && n->Type->BaseType() != btPointer) {
                FBlockEpoch = push.PushTo;
            } else {
                NewEpoch();
                push.PushFrom = from;
                push.PushTo = FBlockEpoch;
                push.PushAt = cell->Data();
            }
            st.Callers.Pushed(from, FBlockEpoch, count0);
            if constexpr (Hooks)
                st.Stage = 0;
            st.Moved = 0;
            st.LastRun = n->Start;
            FCurrentPosition = n->End;
            if (!(n = st.Fp->Find(FCurrentPosition)))
                return nullptr;
            line = n->Line;
            watched = line != 0;
        }
        const PSBlock* const nb = PSBlockMayStart(n->Runner) ? n->Cache->Block.Get() : nullptr;
        if (!nb && !InChain(*n))
            return nullptr;
        if constexpr (Hooks) {
            st.HookedAt = 0xFFFFFFFFu;
            st.Entered = 0;
        }
        if (watched) {
            if (!Undisturbed())
                return nullptr;
            if constexpr (Hooks) {
                if (!ChainHooks(line, false, moved == 2, st.Hook, st.HookedAt, st.Entered, st.Stage))
                    return nullptr;
            } else if (st.Hook && moved == 2 && !line) {
                // A procedure entered that has no statement starts: the hook forgets the
                // source position (RunChain's).
                return nullptr;
            }
        }
        FInstrStart = FCurrentPosition;
        if (nb) {
            if (nb->Cache()->Epoch != FBlockEpoch && !CheckBlock(*nb))
                return nullptr;
            if constexpr (Hooks)
                st.Stage = 0;
            st.Moved = 0;
            return nb;
        }
    }
}
} // namespace vesk::ps
