// Blocks: straight runs of translated number instructions executed as one (see
// PSBlock in ps_fast.h).
//
// A statement like `x := x * x - y * y + c` compiles to pushes of temporaries, moves
// into them, operations on them and pops; run one by one, each of those is a dispatch
// and a trip through the value stack. A block runs the whole run from a list of small
// typed operations on pre-resolved pointers, with the temporaries in registers.
//
// What the plain interpreter would see stays exact:
// - a block is made only of instructions whose operand types make them unable to fail,
//   except integer division (by zero, or the one overflowing quotient) and element
//   indexes out of range; when one of those would fail, the block stops before that
//   instruction, pushes the temporaries that are alive there as real cells with their
//   values, and leaves the instruction to the plain interpreter, which reports it;
// - a block never holds a statement start but at its head, so the debug hook runs
//   where it always did; it holds no call, and no jump but its last instruction;
// - it ends where no temporary of its own is alive, so the value stack is as the
//   instructions would leave it;
// - it is made from the types the frame's cells have when it is first reached, and
//   each entry checks the stack depth and those types again (anything else: the
//   instructions run one by one as before).
#include <cstring>

#include "script/runtime/ps_exec.h"
#include "script/runtime/ps_fast_steps.h"

namespace vesk::ps {

enum class PSBlockCode : std::uint8_t {
    Mov1, Mov4, Mov8, Zx1, Sx1, Tr1, CvtFS, CvtFU,
    AddI, SubI, MulI, AndI, OrI, XorI, ShlI, ShrI, DivS, ModS, DivU, ModU,
    AddF, SubF, MulF, DivF,
    AddB, SubB, MulB, AndB, OrB, XorB,
    CmpS, CmpU, CmpF, CmpBrS, CmpBrU, CmpBrF,
    IncI, IncB, Flag1, Flag4,
    BrNZ1, BrNZ4, BrFlag, Goto,
    ElemDyn, ElemDynK, ElemStatic,
    End,
    // Branches that leave the block one way and go on in it the other.
    XCmpBrS, XCmpBrU, XCmpBrF, XBrNZ1, XBrNZ4, XBrFlag,
    // A statement starts: the block goes on only when the hook would do nothing there.
    Line,
    // A jump back the block goes on after (to a loop's test): it leaves there by a side way
    // but where nothing watches the jump and the run goes on undisturbed.
    Back,
    // The same operations with their left operand the value the operation right before
    // wrote (which is still at hand, ExecBlock's ai and af): no wait for it to come back
    // from memory.
    Mov4a, Mov8a, AddIa, SubIa, MulIa, AndIa, OrIa, XorIa, ShlIa, ShrIa, DivSa, ModSa, DivUa, ModUa,
    AddFa, SubFa, MulFa, DivFa,
    CmpSa, CmpUa, CmpFa, CmpBrSa, CmpBrUa, CmpBrFa,
    XCmpBrSa, XCmpBrUa, XCmpBrFa,
    // The same for the right operand of those that cannot swap them.
    SubIb, SubFb, DivFb,
    // A reference temporary := the place of an element (its register, and the block the
    // place lies in after it); the place a reference temporary holds, plus Extra, as the
    // operand of Use (as the element addresses do).
    PtrAt, PtrDyn, PtrStatic, Deref, // the last code (ExecBlock's jump table)
};

namespace {

using BC = PSBlockCode;

// The value kinds a block computes with.
enum Cls : std::uint8_t { cNone, cI32, cF64, cB8 };

Cls ClassOf(const TPSTypeRec* t)
{
    if (!t)
        return cNone;
    switch (t->BaseType()) {
    case btS32: case btU32: return cI32;
    case btDouble: case btExtended: return cF64;
    case btU8: case btS8: return cB8;
    default: return cNone;
    }
}

constexpr std::size_t kMaxBlockInsns = 256;
const std::uint64_t kNoKeep = 0; // the kept block of a place in none
constexpr std::uint32_t kMaxTemps = 64;

template <typename T> T Get(const void* p) { return PSRead<T>(p); }
template <typename T> void Put(void* p, T v) { PSWrite(p, v); }

// An element operation's index: a constant, or a variable of one byte (signed or not) or four.
inline std::uint32_t ElemIndex(const PSBlockOp* o)
{
    if (!o->B)
        return o->Target;
    switch (o->Sub) {
    case 1: return Get<std::uint8_t>(o->B);
    case 0x81: return static_cast<std::uint32_t>(static_cast<std::int32_t>(Get<std::int8_t>(o->B)));
    default: return Get<std::uint32_t>(o->B);
    }
}

bool IsElem(PSBlockCode c)
{
    return c == PSBlockCode::ElemDyn || c == PSBlockCode::ElemDynK || c == PSBlockCode::ElemStatic ||
           c == PSBlockCode::Deref;
}

// The kind of value an operation leaves at hand as well as in its destination (ExecBlock's
// ai, af): cNone for those that leave none.
Cls AccClass(BC c)
{
    switch (c) {
    case BC::Mov4: case BC::Mov4a: case BC::Zx1: case BC::Sx1: case BC::IncI:
    case BC::AddI: case BC::SubI: case BC::MulI: case BC::AndI: case BC::OrI: case BC::XorI: case BC::ShlI:
    case BC::ShrI: case BC::DivS: case BC::ModS: case BC::DivU: case BC::ModU:
    case BC::AddIa: case BC::SubIa: case BC::MulIa: case BC::AndIa: case BC::OrIa: case BC::XorIa: case BC::ShlIa:
    case BC::ShrIa: case BC::DivSa: case BC::ModSa: case BC::DivUa: case BC::ModUa: case BC::SubIb:
        return cI32;
    case BC::Mov8: case BC::Mov8a: case BC::CvtFS: case BC::CvtFU: case BC::AddF: case BC::SubF: case BC::MulF: case BC::DivF:
    case BC::AddFa: case BC::SubFa: case BC::MulFa: case BC::DivFa: case BC::SubFb: case BC::DivFb:
        return cF64;
    default:
        return cNone;
    }
}

// The a-form of c where its left operand is of kind k (else c itself).
BC AccForm(BC c, Cls k)
{
    if (k == cI32) {
        switch (c) {
        case BC::Mov4: return BC::Mov4a;
        case BC::AddI: return BC::AddIa;
        case BC::SubI: return BC::SubIa;
        case BC::MulI: return BC::MulIa;
        case BC::AndI: return BC::AndIa;
        case BC::OrI: return BC::OrIa;
        case BC::XorI: return BC::XorIa;
        case BC::ShlI: return BC::ShlIa;
        case BC::ShrI: return BC::ShrIa;
        case BC::DivS: return BC::DivSa;
        case BC::ModS: return BC::ModSa;
        case BC::DivU: return BC::DivUa;
        case BC::ModU: return BC::ModUa;
        case BC::CmpS: return BC::CmpSa;
        case BC::CmpU: return BC::CmpUa;
        case BC::CmpBrS: return BC::CmpBrSa;
        case BC::CmpBrU: return BC::CmpBrUa;
        case BC::XCmpBrS: return BC::XCmpBrSa;
        case BC::XCmpBrU: return BC::XCmpBrUa;
        default: return c;
        }
    }
    if (k == cF64) {
        switch (c) {
        case BC::Mov8: return BC::Mov8a;
        case BC::AddF: return BC::AddFa;
        case BC::SubF: return BC::SubFa;
        case BC::MulF: return BC::MulFa;
        case BC::DivF: return BC::DivFa;
        case BC::CmpF: return BC::CmpFa;
        case BC::CmpBrF: return BC::CmpBrFa;
        case BC::XCmpBrF: return BC::XCmpBrFa;
        default: return c;
        }
    }
    return c;
}

bool IsCompare(BC c)
{
    switch (c) {
    case BC::CmpS: case BC::CmpU: case BC::CmpF: case BC::CmpBrS: case BC::CmpBrU: case BC::CmpBrF:
    case BC::XCmpBrS: case BC::XCmpBrU: case BC::XCmpBrF:
        return true;
    default:
        return false;
    }
}

// Whether the operation gives the same with its operands swapped (a comparison with its
// order turned round).
bool Swaps(BC c)
{
    switch (c) {
    case BC::AddI: case BC::MulI: case BC::AndI: case BC::OrI: case BC::XorI: case BC::AddF: case BC::MulF:
        return true;
    default:
        return IsCompare(c);
    }
}

} // namespace

// Makes the block that starts at instruction head of fp, from the frame as it is now.
void TPSExec::BuildBlock(PSFastProc& fp, std::size_t head)
{
    const PSFastInsn& h = fp.Insns[head];
    h.Block = 1;
    auto b = std::make_unique<PSBlock>();
    const std::uint32_t count0 = FStack.Count();
    const std::uint32_t base = FCurrStackBase;
    b->Depth = count0 - base;

    // Operand slots: what each points at (a fixed place, a register, or a frame cell
    // whose data pointer is filled in at entry). The same place always gets the same
    // slot, so operands can be compared by slot.
    enum SlotKind : std::uint8_t { sFixed, sReg, sCell, sAddr };
    struct Slot {
        SlotKind Kind;
        void* Fixed;
        std::uint32_t Key;
    };
    std::vector<Slot> slots;
    const auto slotOf = [&](SlotKind k, void* p, std::uint32_t key) -> std::uint32_t {
        for (std::uint32_t i = 0; i < slots.size(); ++i)
            if (k != sAddr && slots[i].Kind == k && slots[i].Fixed == p && slots[i].Key == key)
                return i;
        slots.push_back({k, p, key});
        return static_cast<std::uint32_t>(slots.size() - 1);
    };
    std::vector<std::uint32_t> live; // indexes into b->Temps, bottom first

    struct Loc {
        std::uint32_t Slot = 0;
        TPSTypeRec* Type = nullptr;
        Cls C = cNone;
    };
    std::uint16_t k = 0; // the instruction being added, within the block
    std::vector<PSBlockOp>& ops = b->Ops;
    const auto op = [&](BC c, std::uint32_t d, std::uint32_t a, std::uint32_t bb, std::uint8_t sub = 0) {
        PSBlockOp o;
        o.Code = c;
        o.Sub = sub;
        o.Insn = k;
        // Slot numbers + 1 for now; made pointers once the table exists.
        o.D = reinterpret_cast<void*>(static_cast<std::uintptr_t>(d + 1));
        o.A = reinterpret_cast<void*>(static_cast<std::uintptr_t>(a + 1));
        o.B = reinterpret_cast<void*>(static_cast<std::uintptr_t>(bb + 1));
        ops.push_back(o);
        return &ops.back();
    };
    constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu; // + 1 wraps to a nil pointer
    const auto scratch = [&]() {
        const std::uint32_t r = b->RegCount++;
        return slotOf(sReg, nullptr, r);
    };

    // A variable (global or frame cell) as a location; false when a block cannot use it.
    const auto variable = [&](std::uint32_t n, Loc& l) -> bool {
        if (n < PSAddrStackStart) {
            const PPSVariant cell = FGlobalVars.At(n);
            if (!cell || !cell->FType || cell->FType->BaseType() == btPointer)
                return false;
            l = {slotOf(sFixed, cell->Data(), 0), cell->FType, ClassOf(cell->FType)};
            return true;
        }
        const std::uint32_t rel = n - PSAddrNegativeStackStart;
        const std::uint32_t abs = base + rel;
        if (abs >= count0) {
            const std::uint32_t t = abs - count0;
            if (t >= live.size())
                return false;
            const PSBlockTemp& tmp = b->Temps[live[t]];
            l = {slotOf(sReg, nullptr, tmp.Reg), tmp.Type, ClassOf(tmp.Type)};
            return true;
        }
        const PPSVariant cell = FStack.At(abs);
        if (!cell || !cell->FType)
            return false;
        // A reference (a var parameter, a function's result) stands for what it points at.
        TPSTypeRec* ref = nullptr;
        if (cell->FType->BaseType() == btPointer) {
            const TPSPointerValue v = PSGetPointer(cell->Data());
            if (!v.DataDest || !v.aType)
                return false;
            ref = v.aType;
        }
        l.Type = ref ? ref : cell->FType;
        l.C = ClassOf(l.Type);
        const std::size_t before = slots.size();
        l.Slot = slotOf(sCell, nullptr, rel);
        if (slots.size() != before)
            b->Cells.push_back({rel, cell->FType, l.Slot, 0, 0, ref});
        return true;
    };
    // The reference temporary of the block alive as variable n (nil: none).
    const auto pointerTemp = [&](std::uint32_t n) -> PSBlockTemp* {
        if (n < PSAddrStackStart)
            return nullptr;
        const std::uint32_t abs = base + (n - PSAddrNegativeStackStart);
        if (abs < count0 || abs - count0 >= live.size())
            return nullptr;
        PSBlockTemp& t = b->Temps[live[abs - count0]];
        return t.Type->BaseType() == btPointer ? &t : nullptr;
    };
    // What a reference temporary points at, as an address operation (its Extra: the offset).
    std::size_t derefOp = 0;
    const auto deref = [&](PSBlockTemp& t, Loc& l) -> bool {
        if (!t.Target)
            return false;
        const std::uint32_t addr = slotOf(sAddr, nullptr, 0);
        op(BC::Deref, addr, slotOf(sReg, nullptr, t.Reg), kNoSlot);
        derefOp = ops.size() - 1;
        l = {addr, t.Target, ClassOf(t.Target)};
        return true;
    };
    // The place of an operand; element operands get an address operation first.
    const auto operand = [&](const PSFastOp& o, Loc& l) -> bool {
        switch (o.Kind) {
        case PSFastOperand::Direct: case PSFastOperand::Constant:
            l = {slotOf(sFixed, o.ConstData, 0), o.ConstType, ClassOf(o.ConstType)};
            break;
        case PSFastOperand::Stack:
            if (PSBlockTemp* t = pointerTemp(o.Var)) {
                if (!deref(*t, l))
                    return false;
                break;
            }
            if (!variable(o.Var, l))
                return false;
            break;
        case PSFastOperand::Index: case PSFastOperand::VarIndex: {
            Loc c;
            PSBlockTemp* const pt = pointerTemp(o.Var);
            if (pt ? !deref(*pt, c) : !variable(o.Var, c))
                return false;
            if (c.C != cNone)
                return false;
            // A register is never a container: only numbers live in registers.
            if (slots[c.Slot].Kind == sReg)
                return false;
            TPSTypeRec* el = nullptr;
            const TPSBaseType cb = c.Type->BaseType();
            if (cb == btArray)
                el = static_cast<TPSTypeRec_Array*>(c.Type)->ArrayType();
            else if (cb == btStaticArray)
                el = static_cast<TPSTypeRec_StaticArray*>(c.Type)->ArrayType();
            else if (cb == btRecord && o.Kind == PSFastOperand::Index && slots[c.Slot].Kind == sFixed) {
                // A field of a global record lies at a fixed place.
                auto* rt = static_cast<TPSTypeRec_Record*>(c.Type);
                if (o.Index >= rt->FieldTypes().size())
                    return false;
                TPSTypeRec* ft = rt->FieldTypes()[o.Index];
                if (ClassOf(ft) == cNone)
                    return false;
                l = {slotOf(sFixed, static_cast<std::uint8_t*>(slots[c.Slot].Fixed) + rt->RealFieldOffsets()[o.Index], 0),
                     ft, ClassOf(ft)};
                return true;
            } else if (cb == btRecord && o.Kind == PSFastOperand::Index && pt) {
                // A field of what a reference temporary points at: its place plus the offset.
                auto* rt = static_cast<TPSTypeRec_Record*>(c.Type);
                if (o.Index >= rt->FieldTypes().size())
                    return false;
                TPSTypeRec* ft = rt->FieldTypes()[o.Index];
                if (ClassOf(ft) == cNone)
                    return false;
                ops[derefOp].Extra = static_cast<std::uint32_t>(rt->RealFieldOffsets()[o.Index]);
                l = {c.Slot, ft, ClassOf(ft)};
                return true;
            }
            if (!el || ClassOf(el) == cNone)
                return false;
            std::uint32_t idxSlot = kNoSlot;
            std::uint8_t idxKind = 0;
            if (o.Kind == PSFastOperand::VarIndex) {
                Loc ix;
                if (!variable(o.Index, ix) || (ix.C != cI32 && ix.C != cB8))
                    return false;
                idxSlot = ix.Slot;
                idxKind = ix.C == cI32 ? 4 : ix.Type->BaseType() == btS8 ? 0x81 : 1;
            }
            const std::uint32_t addr = slotOf(sAddr, nullptr, 0);
            PSBlockOp* a;
            if (cb == btArray)
                a = op(o.Kind == PSFastOperand::Index ? BC::ElemDynK : BC::ElemDyn, addr, c.Slot, idxSlot, idxKind);
            else
                a = op(BC::ElemStatic, addr, c.Slot, idxSlot, idxKind);
            a->Extra = el->RealSize();
            a->Target = o.Index; // the constant index (Index) / unused
            a->Else = cb == btStaticArray ? static_cast<std::uint32_t>(static_cast<TPSTypeRec_StaticArray*>(c.Type)->Size()) : 0;
            if (cb == btStaticArray && o.Kind == PSFastOperand::Index && o.Index >= a->Else)
                return false;
            l = {addr, el, ClassOf(el)};
            break;
        }
        default:
            return false;
        }
        return l.C != cNone;
    };
    // A reference temporary of the block := the place of a variable (no reference), of an
    // element or field of one, or of an element or field of what a reference temporary
    // points at: what cannot fail there but at the index, which the plain interpreter then
    // reports. Not taken where the place holds a reference itself (its copy takes what
    // that refers to, with its own checks).
    const auto setPointer = [&](const PSFastInsn& in) -> bool {
        PSBlockTemp* const t = pointerTemp(in.Op[0].Var);
        const PSFastOp& o = in.Op[1];
        if (!t)
            return false;
        const auto notRef = [&](const Loc& c) {
            for (const PSBlockStackCell& cell : b->Cells)
                if (cell.Slot == c.Slot && cell.RefType)
                    return false;
            return true;
        };
        Loc c;
        std::uint32_t keepFrom = 0; // the register + 1 of the block the place lies in (0: none)
        PSBlockOp* a;
        TPSTypeRec* el = nullptr;
        if (o.Kind == PSFastOperand::Direct || o.Kind == PSFastOperand::Stack) {
            if (o.Kind == PSFastOperand::Direct)
                c = {slotOf(sFixed, o.ConstData, 0), o.ConstType, ClassOf(o.ConstType)};
            else if (pointerTemp(o.Var) || !variable(o.Var, c))
                return false;
            if (!c.Type || c.Type->BaseType() == btPointer || slots[c.Slot].Kind == sReg || !notRef(c))
                return false;
            el = c.Type;
            a = op(BC::PtrAt, slotOf(sReg, nullptr, t->Reg), c.Slot, kNoSlot);
        } else if (o.Kind == PSFastOperand::Index || o.Kind == PSFastOperand::VarIndex) {
            PSBlockTemp* const from = pointerTemp(o.Var);
            if (from) {
                keepFrom = from->Reg + 2;
                if (!deref(*from, c))
                    return false;
            } else if (!variable(o.Var, c) || slots[c.Slot].Kind == sReg || !notRef(c)) {
                return false;
            }
            if (c.C != cNone)
                return false;
            const TPSBaseType cb = c.Type->BaseType();
            if (cb == btRecord) {
                auto* rt = static_cast<TPSTypeRec_Record*>(c.Type);
                if (o.Kind != PSFastOperand::Index || o.Index >= rt->FieldTypes().size())
                    return false;
                el = rt->FieldTypes()[o.Index];
                a = op(BC::PtrAt, slotOf(sReg, nullptr, t->Reg), c.Slot, kNoSlot);
                a->Extra = static_cast<std::uint32_t>(rt->RealFieldOffsets()[o.Index]);
            } else if (cb == btArray || cb == btStaticArray) {
                el = cb == btArray ? static_cast<TPSTypeRec_Array*>(c.Type)->ArrayType()
                                   : static_cast<TPSTypeRec_StaticArray*>(c.Type)->ArrayType();
                std::uint32_t idxSlot = kNoSlot;
                std::uint8_t idxKind = 0;
                if (o.Kind == PSFastOperand::VarIndex) {
                    Loc ix;
                    if (pointerTemp(o.Index) || !variable(o.Index, ix) || (ix.C != cI32 && ix.C != cB8))
                        return false;
                    idxSlot = ix.Slot;
                    idxKind = ix.C == cI32 ? 4 : ix.Type->BaseType() == btS8 ? 0x81 : 1;
                }
                const std::uint32_t size =
                    cb == btStaticArray ? static_cast<std::uint32_t>(static_cast<TPSTypeRec_StaticArray*>(c.Type)->Size()) : 0;
                if (cb == btStaticArray && o.Kind == PSFastOperand::Index && o.Index >= size)
                    return false;
                a = op(cb == btArray ? BC::PtrDyn : BC::PtrStatic, slotOf(sReg, nullptr, t->Reg), c.Slot, idxSlot,
                       idxKind);
                a->Extra = el ? el->RealSize() : 0;
                a->Target = o.Index;
                a->Else = size;
            } else {
                return false;
            }
        } else {
            return false;
        }
        if (!el || el->BaseType() == btPointer || keepFrom > 0xFFFF)
            return false;
        a->Link = static_cast<std::uint16_t>(keepFrom);
        t->Target = el;
        t->Sets.emplace_back(k, el);
        return true;
    };
    // The value of l as a 32-bit integer (the readers' widening), possibly in a scratch register.
    const auto asI32 = [&](const Loc& l) -> std::uint32_t {
        if (l.C == cI32)
            return l.Slot;
        const std::uint32_t s = scratch();
        op(l.Type->BaseType() == btS8 ? BC::Sx1 : BC::Zx1, s, l.Slot, kNoSlot);
        return s;
    };
    // The value of l as a double; false for what PSGetReal would not take.
    const auto asF64 = [&](const Loc& l, std::uint32_t& out) -> bool {
        if (l.C == cF64) {
            out = l.Slot;
            return true;
        }
        const std::uint32_t i = asI32(l);
        out = scratch();
        const bool isSigned = l.Type->BaseType() == btS32 || l.Type->BaseType() == btS8;
        op(isSigned ? BC::CvtFS : BC::CvtFU, out, i, kNoSlot);
        return true;
    };

    // The last point where no temporary of the block was alive: the block ends there.
    struct Mark {
        std::uint16_t Insns = 0;
        std::size_t Ops = 0, Cells = 0, Temps = 0;
        bool Jumped = false;
        std::size_t Last = 0; // the last instruction's index in fp.Insns
    } mark;
    bool jumped = false;
    std::size_t i = head;
    // Where the instruction added last ends; whether the block went on after a jump back.
    std::uint32_t prevEnd = h.Start;
    bool back = false;
    while (i < fp.Insns.size() && k < kMaxBlockInsns) {
        const PSFastInsn& in = fp.Insns[i];
        if (k != 0 && (i == head || in.Start != prevEnd))
            break;
        // A statement start inside: where the hook has work, the block ends there (and
        // the block made at that statement goes on).
        if (k != 0 && in.Line) {
            if (!live.empty())
                break;
            PSBlockOp* l = op(BC::Line, kNoSlot, kNoSlot, kNoSlot);
            l->Target = in.Start;
            l->Extra = in.Line;
            l->Else = b->Starts.back();
        }
        bool ok = true;
        std::size_t used = 1; // instructions this step takes
        std::size_t branch = SIZE_MAX; // a conditional branch made in this step: its op
        b->Starts.push_back(in.Start);
        switch (in.Kind) {
        case PSFastKind::PushType: {
            const bool ref = in.Type && in.Type->BaseType() == btPointer;
            if ((!ref && ClassOf(in.Type) == cNone) || b->Temps.size() >= kMaxTemps) {
                ok = false;
                break;
            }
            PSBlockTemp t;
            t.Type = in.Type;
            t.PushInsn = k;
            t.PopInsn = 0xFFFF;
            t.Reg = b->RegCount;
            b->RegCount += ref ? 2 : 1;
            b->TempBytes += (static_cast<std::uint64_t>(in.Type->RealSize()) + sizeof(TPSVariant) + 7) & ~std::uint64_t{7};
            live.push_back(static_cast<std::uint32_t>(b->Temps.size()));
            b->Temps.push_back(t);
            break;
        }
        case PSFastKind::Pop:
            if (live.empty()) {
                ok = false;
                break;
            }
            b->Temps[live.back()].PopInsn = k;
            live.pop_back();
            break;
        case PSFastKind::PopGoto: case PSFastKind::Pop2Goto: {
            const std::size_t n = in.Kind == PSFastKind::PopGoto ? 1 : 2;
            if (live.size() < n) {
                ok = false;
                break;
            }
            for (std::size_t j = 0; j < n; ++j) {
                b->Temps[live.back()].PopInsn = k;
                live.pop_back();
            }
            op(BC::Goto, kNoSlot, kNoSlot, kNoSlot)->Target = in.Target;
            jumped = true;
            break;
        }
        case PSFastKind::Nop:
            break;
        case PSFastKind::Goto: {
            // Back to a loop's test (not this block's first instruction): the block goes on
            // there, one block a round, leaving by a side way where the jump is watched.
            const PSFastInsn* const t = !back && in.Target < in.Start ? fp.Find(in.Target) : nullptr;
            if (t && t != &h && live.empty() && b->Side.size() < 0xFFFF) {
                PSBlockOp* x = op(BC::Back, kNoSlot, kNoSlot, kNoSlot);
                x->Target = in.Target;
                x->Else = in.Start;                         // the jump's own start
                x->Extra = static_cast<std::uint32_t>(k) + 1; // instructions done when it leaves
                x->Link = static_cast<std::uint16_t>(b->Side.size());
                b->Side.emplace_back();
                back = true;
                k = static_cast<std::uint16_t>(k + 1);
                i = static_cast<std::size_t>(t - fp.Insns.data());
                prevEnd = t->Start;
                mark = {k, ops.size(), b->Cells.size(), b->Temps.size(), false,
                        static_cast<std::size_t>(&in - fp.Insns.data())};
                continue;
            }
            op(BC::Goto, kNoSlot, kNoSlot, kNoSlot)->Target = in.Target;
            jumped = true;
            break;
        }
        case PSFastKind::Assign: case PSFastKind::AssignCopy: {
            Loc d, s;
            if (!operand(in.Op[0], d) || !operand(in.Op[1], s)) {
                ok = false;
                break;
            }
            if (d.C == cI32) {
                if (s.C == cI32)
                    op(BC::Mov4, d.Slot, s.Slot, kNoSlot);
                else if (s.C == cB8)
                    op(s.Type->BaseType() == btS8 ? BC::Sx1 : BC::Zx1, d.Slot, s.Slot, kNoSlot);
                else
                    ok = false;
            } else if (d.C == cF64) {
                if (s.C == cF64) {
                    op(BC::Mov8, d.Slot, s.Slot, kNoSlot);
                } else {
                    const std::uint32_t i32 = asI32(s);
                    const bool isSigned = s.Type->BaseType() == btS32 || s.Type->BaseType() == btS8;
                    op(isSigned ? BC::CvtFS : BC::CvtFU, d.Slot, i32, kNoSlot);
                }
            } else if (s.C == cF64) {
                ok = false;
            } else { // a byte takes the low 8 bits of any integer
                op(s.C == cB8 ? BC::Mov1 : BC::Tr1, d.Slot, s.Slot, kNoSlot);
            }
            break;
        }
        case PSFastKind::Calc: case PSFastKind::CalcI32: case PSFastKind::CalcF64: {
            Loc d, s;
            if (!operand(in.Op[0], d) || !operand(in.Op[1], s)) {
                ok = false;
                break;
            }
            const std::uint8_t o = in.Sub;
            if (d.C == cI32 && o <= otXor && s.C != cF64) {
                const std::uint32_t r = asI32(s);
                const bool isSigned = d.Type->BaseType() == btS32;
                static constexpr BC kOps[] = {BC::AddI, BC::SubI, BC::MulI, BC::DivU, BC::ModU,
                                              BC::ShlI, BC::ShrI, BC::AndI, BC::OrI, BC::XorI};
                BC c = kOps[o];
                if (isSigned && c == BC::DivU)
                    c = BC::DivS;
                else if (isSigned && c == BC::ModU)
                    c = BC::ModS;
                // temp := a; temp op= b (the usual start of an expression) as one step,
                // where the step cannot fail (a failure must find temp := a done).
                PSBlockOp* last = ops.empty() ? nullptr : &ops.back();
                if (last && last->Code == BC::Mov4 && last->Insn + 1 == k &&
                    last->D == reinterpret_cast<void*>(static_cast<std::uintptr_t>(d.Slot + 1)) &&
                    slots[d.Slot].Kind == sReg && r != d.Slot && c != BC::DivS && c != BC::ModS && c != BC::DivU &&
                    c != BC::ModU) {
                    last->Code = c;
                    last->Insn = k;
                    last->B = reinterpret_cast<void*>(static_cast<std::uintptr_t>(r + 1));
                } else {
                    op(c, d.Slot, d.Slot, r);
                }
            } else if (d.C == cF64 && o <= otDiv) {
                std::uint32_t r;
                if (!asF64(s, r)) {
                    ok = false;
                    break;
                }
                static constexpr BC kOps[] = {BC::AddF, BC::SubF, BC::MulF, BC::DivF};
                const BC c = kOps[o];
                PSBlockOp* last = ops.empty() ? nullptr : &ops.back();
                if (last && last->Code == BC::Mov8 && last->Insn + 1 == k &&
                    last->D == reinterpret_cast<void*>(static_cast<std::uintptr_t>(d.Slot + 1)) &&
                    slots[d.Slot].Kind == sReg && r != d.Slot) {
                    last->Code = c;
                    last->Insn = k;
                    last->B = reinterpret_cast<void*>(static_cast<std::uintptr_t>(r + 1));
                } else {
                    op(c, d.Slot, d.Slot, r);
                }
            } else if (d.C == cB8 && s.C == cB8 &&
                       (o == otAdd || o == otSub || o == otMul || o == otAnd || o == otOr || o == otXor)) {
                const BC c = o == otAdd ? BC::AddB : o == otSub ? BC::SubB : o == otMul ? BC::MulB
                             : o == otAnd ? BC::AndB : o == otOr ? BC::OrB : BC::XorB;
                op(c, d.Slot, d.Slot, s.Slot);
            } else {
                ok = false;
            }
            break;
        }
        case PSFastKind::Compare: case PSFastKind::CompareS32: case PSFastKind::CompareF64: {
            Loc d, l, r;
            if (in.Sub > cmpEqual || !operand(in.Op[0], d) || d.C != cB8 || !operand(in.Op[1], l) ||
                !operand(in.Op[2], r)) {
                ok = false;
                break;
            }
            const TPSBaseType lb = l.Type->BaseType();
            BC c;
            std::uint32_t a, bb;
            if (lb == btS32 && r.C == cF64) {
                c = BC::CmpF;
                asF64(l, a);
                bb = r.Slot;
            } else if (lb == btS32 || lb == btS8 || lb == btU32 || lb == btU8) {
                if (r.C == cF64) {
                    ok = false;
                    break;
                }
                // The left operand's signedness decides the comparison.
                c = lb == btS32 || lb == btS8 ? BC::CmpS : BC::CmpU;
                a = asI32(l);
                bb = asI32(r);
            } else {
                c = BC::CmpF;
                a = l.Slot;
                asF64(r, bb);
            }
            // A conditional jump right after that tests the result: one step.
            if (i + 1 < fp.Insns.size()) {
                const PSFastInsn& j = fp.Insns[i + 1];
                Loc t;
                if ((j.Kind == PSFastKind::CondGoto || j.Kind == PSFastKind::CondNotGoto) && !j.Line &&
                    (j.Op[0].Kind == PSFastOperand::Stack || j.Op[0].Kind == PSFastOperand::Direct) &&
                    !(j.Op[0].Kind == PSFastOperand::Stack && pointerTemp(j.Op[0].Var)) && j.Start == in.End && static_cast<std::size_t>(k) + 1 < kMaxBlockInsns && operand(j.Op[0], t) && t.Slot == d.Slot) {
                    PSBlockOp* x = op(c == BC::CmpS ? BC::CmpBrS : c == BC::CmpU ? BC::CmpBrU : BC::CmpBrF, d.Slot, a, bb,
                                      in.Sub);
                    x->Target = j.Kind == PSFastKind::CondGoto ? j.Target : j.End;
                    x->Else = j.Kind == PSFastKind::CondGoto ? j.End : j.Target;
                    b->Starts.push_back(j.Start);
                    used = 2;
                    jumped = true;
                    branch = ops.size() - 1;
                    break;
                }
            }
            op(c, d.Slot, a, bb, in.Sub);
            break;
        }
        case PSFastKind::CondGoto: case PSFastKind::CondNotGoto: {
            Loc x;
            if (!operand(in.Op[0], x) || x.C == cF64) {
                ok = false;
                break;
            }
            PSBlockOp* o = op(x.C == cI32 ? BC::BrNZ4 : BC::BrNZ1, kNoSlot, x.Slot, kNoSlot);
            o->Target = in.Kind == PSFastKind::CondGoto ? in.Target : in.End;
            o->Else = in.Kind == PSFastKind::CondGoto ? in.End : in.Target;
            jumped = true;
            branch = ops.size() - 1;
            break;
        }
        case PSFastKind::SetFlag: {
            Loc x;
            if (!operand(in.Op[0], x) || x.C == cF64) {
                ok = false;
                break;
            }
            op(x.C == cI32 ? BC::Flag4 : BC::Flag1, kNoSlot, x.Slot, kNoSlot, in.Sub ? 1 : 0);
            break;
        }
        case PSFastKind::FlagGoto: {
            PSBlockOp* o = op(BC::BrFlag, kNoSlot, kNoSlot, kNoSlot);
            o->Target = in.Target;
            o->Else = in.End;
            jumped = true;
            branch = ops.size() - 1;
            break;
        }
        case PSFastKind::Inc: case PSFastKind::Dec: case PSFastKind::IncI32: {
            Loc x;
            if (!operand(in.Op[0], x) || x.C == cF64) {
                ok = false;
                break;
            }
            const bool dec = in.Kind == PSFastKind::Dec || (in.Kind == PSFastKind::IncI32 && in.Sub);
            op(x.C == cI32 ? BC::IncI : BC::IncB, x.Slot, x.Slot, kNoSlot, dec ? 1 : 0);
            break;
        }
        case PSFastKind::SetPointer:
            ok = setPointer(in);
            break;
        default:
            ok = false;
            break;
        }
        if (!ok)
            break;
        k = static_cast<std::uint16_t>(k + used);
        i += used;
        prevEnd = fp.Insns[i - 1].End;
        // A conditional branch with nothing of the block alive, followed by what it
        // falls through to: the block leaves by the one way and goes on by the other.
        if (branch != SIZE_MAX && live.empty() && k < kMaxBlockInsns && i < fp.Insns.size() &&
            b->Side.size() < 0xFFFF) {
            PSBlockOp& x = ops[branch];
            const std::uint32_t fall = fp.Insns[i - 1].End;
            if (fp.Insns[i].Start == fall && (x.Target == fall) != (x.Else == fall)) {
                x.Code = x.Code == BC::CmpBrS ? BC::XCmpBrS : x.Code == BC::CmpBrU ? BC::XCmpBrU
                         : x.Code == BC::CmpBrF ? BC::XCmpBrF : x.Code == BC::BrNZ1 ? BC::XBrNZ1
                         : x.Code == BC::BrNZ4 ? BC::XBrNZ4 : BC::XBrFlag;
                x.Mask = x.Else == fall; // leaves when taken
                if (x.Target == fall)
                    x.Target = x.Else;
                x.Else = b->Starts.back(); // the jump's own start
                x.Extra = k;               // instructions done when it leaves
                x.Link = static_cast<std::uint16_t>(b->Side.size());
                b->Side.emplace_back();
                jumped = false;
            }
        }
        if (live.empty())
            mark = {k, ops.size(), b->Cells.size(), b->Temps.size(), jumped, i - 1};
        if (jumped)
            break;
    }
    // Back to the last point without a temporary of the block alive. A block of one
    // instruction is worth it too: blocks run one after another without leaving.
    if (mark.Insns == 0)
        return;
    b->Count = mark.Insns;
    ops.resize(mark.Ops);
    b->Cells.resize(mark.Cells);
    b->Temps.resize(mark.Temps);
    b->Starts.resize(mark.Insns);
    b->LastStart = b->Starts.back();
    if (!ops.empty() && ops.back().Code == BC::Back && ops.back().Extra == mark.Insns) {
        // No instruction taken after the jump back: a plain jump ends the block. (Where
        // some that make no operation follow, Nops, the block goes on through them.)
        ops.back().Code = BC::Goto;
    } else if (!mark.Jumped) {
        k = mark.Insns;
        op(BC::End, kNoSlot, kNoSlot, kNoSlot)->Target = fp.Insns[mark.Last].End;
    }
    // Where each temporary is first written, and whether anything reads one before that.
    for (PSBlockTemp& t : b->Temps) {
        const std::uint32_t slot = slotOf(sReg, nullptr, t.Reg);
        const auto is = [&](const void* p) { return reinterpret_cast<std::uintptr_t>(p) == slot + 1; };
        for (const PSBlockOp& o : ops) {
            if (is(o.A) || is(o.B)) {
                b->NeedZero = true;
                break;
            }
            if (is(o.D)) {
                t.FirstWrite = o.Insn;
                break;
            }
        }
    }
    // An operation whose left operand the one right before it wrote takes the value as
    // that left it (its a-form); where it is the right operand, of an operation that
    // may swap them, they are swapped first (else a subtraction or a quotient of doubles
    // has a b-form).
    for (std::size_t i = 1; i < ops.size(); ++i) {
        const PSBlockOp& w = ops[i - 1];
        PSBlockOp& o = ops[i];
        const Cls wc = AccClass(w.Code);
        if (wc == cNone || AccForm(o.Code, wc) == o.Code)
            continue;
        if (o.A != w.D && o.B == w.D && Swaps(o.Code)) {
            std::swap(o.A, o.B);
            // a >= b is b <= a, a > b is b < a (and the same with NaNs).
            if (IsCompare(o.Code) && o.Sub <= cmpLess)
                o.Sub = static_cast<std::uint8_t>(o.Sub ^ 1);
        }
        if (o.A == w.D)
            o.Code = AccForm(o.Code, wc);
        else if (o.B == w.D && wc == cI32 && o.Code == BC::SubI)
            o.Code = BC::SubIb;
        else if (o.B == w.D && wc == cF64 && (o.Code == BC::SubF || o.Code == BC::DivF))
            o.Code = o.Code == BC::SubF ? BC::SubFb : BC::DivFb;
    }
    // The operands as places: fixed places and registers now; frame cells at entry (the
    // patch list); element addresses from the operation that computes each (one use).
    b->Regs = std::make_unique<std::uint64_t[]>(b->RegCount ? b->RegCount : 1);
    const auto slotNo = [](const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); };
    std::vector<std::uint32_t> producer(slots.size(), 0xFFFFFFFFu);
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (IsElem(ops[i].Code))
            producer[slotNo(ops[i].D) - 1] = static_cast<std::uint32_t>(i);
    std::vector<std::pair<std::uint32_t, void**>> cellFields; // slot, operand field
    for (std::size_t i = 0; i < ops.size(); ++i) {
        PSBlockOp& o = ops[i];
        void** fields[3] = {&o.D, &o.A, &o.B};
        for (int f = 0; f < 3; ++f) {
            const std::uint32_t n = slotNo(*fields[f]);
            *fields[f] = nullptr;
            if (!n || (f == 0 && IsElem(o.Code)))
                continue;
            const Slot& sl = slots[n - 1];
            switch (sl.Kind) {
            case sFixed: *fields[f] = sl.Fixed; break;
            case sReg: *fields[f] = &b->Regs[sl.Key]; break;
            case sCell: cellFields.emplace_back(n - 1, fields[f]); break;
            case sAddr: {
                PSBlockOp& e = ops[producer[n - 1]];
                e.Use = &o;
                e.Mask = static_cast<std::uint8_t>(e.Mask | (1u << f));
                break;
            }
            }
        }
    }
    for (PSBlockStackCell& c : b->Cells) {
        c.PatchBegin = static_cast<std::uint32_t>(b->Patches.size());
        for (const auto& [slot, field] : cellFields)
            if (slot == c.Slot)
                b->Patches.push_back(field);
        c.PatchEnd = static_cast<std::uint32_t>(b->Patches.size());
    }
    h.Blk = b.get();
    fp.Blocks.push_back(std::move(b));
    h.Block = static_cast<std::uint32_t>(fp.Blocks.size() + 1);
}

// Stops a block before its instruction k: the temporaries alive there become the cells
// the plain interpreter would have pushed, and the instruction is left to it. Returns
// the number of instructions done.
int TPSExec::LeaveBlock(const PSBlock& b, std::uint32_t k)
{
    for (const PSBlockTemp& t : b.Temps) {
        if (t.PushInsn >= k || t.PopInsn < k)
            continue;
        // Room was checked at entry; the cell starts as the push would make it.
        PPSVariant cell = FStack.PushType(t.Type);
        if (!cell || !(b.NeedZero || t.FirstWrite < k))
            continue;
        if (t.Type->BaseType() == btPointer) {
            // A reference temporary: as the plain interpreter's SetPointer left it last.
            TPSTypeRec* target = nullptr;
            for (const auto& [insn, type] : t.Sets)
                if (insn < k)
                    target = type;
            void* at;
            void* keep;
            std::memcpy(&at, &b.Regs[t.Reg], sizeof at);
            std::memcpy(&keep, &b.Regs[t.Reg + 1], sizeof keep);
            if (target && at) {
                PSPointerSetKeep(cell->Data(), keep);
                PSSetPointer(cell->Data(), {at, target, 0});
            }
        } else {
            std::memcpy(cell->Data(), &b.Regs[t.Reg], t.Type->RealSize());
        }
    }
    FCurrentPosition = b.Starts[k];
    return static_cast<int>(k);
}

// The block at head, made if need be, when it can run now (stack depth and cell
// types as it was made for, room for its temporaries, at most MaxInsns long).
const PSBlock* TPSExec::EnterBlock(const PSFastInsn& head, std::uint64_t MaxInsns)
{
    if (head.Block == 0) {
        PSFastProc& fp = *FCurrProc->FFast;
        BuildBlock(fp, static_cast<std::size_t>(&head - fp.Insns.data()));
    }
    if (!head.Blk)
        return nullptr;
    const PSBlock& b = *head.Blk;
    // Checked already in this run of blocks: the frame has not changed since.
    if (b.Epoch == FBlockEpoch && b.Count <= MaxInsns)
        return &b;
    return b.Count <= MaxInsns && CheckBlock(b) ? &b : nullptr;
}

// Whether the block can run on the frame as it is (stack depth and cell types as it was
// made for, room for its temporaries); its operands then point at the frame's cells.
bool TPSExec::CheckBlock(const PSBlock& b)
{
    if (FStack.Count() - FCurrStackBase != b.Depth ||
        (b.TempBytes && (FStack.Length() + b.TempBytes > FStack.MaxBytes() ||
                         FStack.Count() + b.Temps.size() >= 0x3FFFFFFFu)))
        return false;
    void** const* const patches = b.Patches.data();
    for (const PSBlockStackCell& c : b.Cells) {
        const PPSVariant cell = FStack.At(FCurrStackBase + c.Rel);
        if (!cell || cell->FType != c.Type)
            return false;
        void* at = cell->Data();
        if (c.RefType) {
            const TPSPointerValue v = PSGetPointer(at);
            if (!v.DataDest || v.aType != c.RefType)
                return false;
            at = v.DataDest;
        }
        if (at != c.Patched) {
            c.Patched = at;
            for (std::uint32_t i = c.PatchBegin, e = c.PatchEnd; i < e; ++i)
                *patches[i] = at;
        }
    }
    b.Epoch = FBlockEpoch;
    return true;
}

int TPSExec::RunBlock(const PSFastInsn& head, std::uint32_t& lastStart, std::uint64_t MaxInsns)
{
    NewEpoch();
    const PSBlock* b = EnterBlock(head, MaxInsns);
    if (!b)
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
        int r = at->ExprEnd ? RunExpr(*at) : 0;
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
                    WatchHook([this] { StatementHook(); });
                back = true;
                if (!Undisturbed() || FTranslationDrops != drops)
                    return Stop = true, total;
            }
        }
        const PSFastInsn* next = fp->Find(p);
        if (!next || next->AccumEnd || next->Block == 1) {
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
        WatchHook([this] { StatementHook(); });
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
// matters: then at least 1 where any did, 0 where none); LastRun: the first byte of the
// last instruction run. Chain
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
// Chain 0 stops at every statement start and block end. b is then the last block run.
template <std::uint8_t Chain>
int TPSExec::ExecBlock(const PSBlock*& b, bool& Left, bool Hook, std::uint32_t& LastRun, std::uint8_t& Stage,
                       std::uint8_t& Moved)
{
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
    ChainStep st{Hook, LastRun, Stage, Moved, hookedAt, entered, fp, callers};
    // In PSBlockCode's order.
    static const void* const kJump[] = {
        &&L_Mov1, &&L_Mov4, &&L_Mov8, &&L_Zx1, &&L_Sx1, &&L_Tr1, &&L_CvtFS, &&L_CvtFU, &&L_AddI, &&L_SubI, &&L_MulI,
        &&L_AndI, &&L_OrI, &&L_XorI, &&L_ShlI, &&L_ShrI, &&L_DivS, &&L_ModS, &&L_DivU, &&L_ModU, &&L_AddF, &&L_SubF,
        &&L_MulF, &&L_DivF, &&L_AddB, &&L_SubB, &&L_MulB, &&L_AndB, &&L_OrB, &&L_XorB, &&L_CmpS, &&L_CmpU, &&L_CmpF,
        &&L_CmpBrS, &&L_CmpBrU, &&L_CmpBrF, &&L_IncI, &&L_IncB, &&L_Flag1, &&L_Flag4, &&L_BrNZ1, &&L_BrNZ4,
        &&L_BrFlag, &&L_Goto, &&L_ElemDyn, &&L_ElemDynK, &&L_ElemStatic, &&L_End, &&L_XCmpBrS, &&L_XCmpBrU,
        &&L_XCmpBrF, &&L_XBrNZ1, &&L_XBrNZ4, &&L_XBrFlag, &&L_Line, &&L_Back,
        &&L_Mov4a, &&L_Mov8a, &&L_AddIa, &&L_SubIa, &&L_MulIa, &&L_AndIa, &&L_OrIa, &&L_XorIa, &&L_ShlIa, &&L_ShrIa, &&L_DivSa, &&L_ModSa,
        &&L_DivUa, &&L_ModUa, &&L_AddFa, &&L_SubFa, &&L_MulFa, &&L_DivFa, &&L_CmpSa, &&L_CmpUa, &&L_CmpFa,
        &&L_CmpBrSa, &&L_CmpBrUa, &&L_CmpBrFa, &&L_XCmpBrSa, &&L_XCmpBrUa, &&L_XCmpBrFa, &&L_SubIb, &&L_SubFb,
        &&L_DivFb, &&L_PtrAt, &&L_PtrDyn, &&L_PtrStatic, &&L_Deref,
    };
    static_assert(sizeof(kJump) / sizeof(kJump[0]) == static_cast<std::size_t>(BC::Deref) + 1);
    // The value the last operation wrote, of each kind (see AddIa).
    std::uint32_t ai = 0;
    double af = 0;
    const PSBlockOp* o;
enter:
    if (b->NeedZero)
        std::memset(b->Regs.get(), 0, sizeof(std::uint64_t) * b->RegCount);
    o = b->Ops.data();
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
#define VESK_OPI(C, E) \
        case BC::C: L_##C: { const std::uint32_t l = Get<std::uint32_t>(o->A), r = Get<std::uint32_t>(o->B); ai = (E); Put(o->D, ai); VESK_NEXT; } \
        case BC::C##a: L_##C##a: { const std::uint32_t l = ai, r = Get<std::uint32_t>(o->B); ai = (E); Put(o->D, ai); VESK_NEXT; }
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
        VESK_OPF(AddF, l + r)
        VESK_OPF(SubF, l - r)
        VESK_OPF(MulF, l * r)
        VESK_OPF(DivF, l / r)
        case BC::SubIb: L_SubIb: ai = Get<std::uint32_t>(o->A) - ai; Put(o->D, ai); VESK_NEXT;
        case BC::SubFb: L_SubFb: af = Get<double>(o->A) - af; Put(o->D, af); VESK_NEXT;
        case BC::DivFb: L_DivFb: af = Get<double>(o->A) / af; Put(o->D, af); VESK_NEXT;
#undef VESK_OPI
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
            Put(o->D, static_cast<std::uint8_t>(t)); FCurrentPosition = t ? o->Target : o->Else; link = &b->Next[!t]; goto next; } \
        case BC::C##a: L_##C##a: { const bool t = PSOrder(static_cast<T>(L), Get<T>(o->B), o->Sub); \
            Put(o->D, static_cast<std::uint8_t>(t)); FCurrentPosition = t ? o->Target : o->Else; link = &b->Next[!t]; goto next; }
#define VESK_XCMPBR(C, T, L) \
        case BC::C: L_##C: { const bool t = PSOrder(Get<T>(o->A), Get<T>(o->B), o->Sub); \
            Put(o->D, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } goto side; } \
        case BC::C##a: L_##C##a: { const bool t = PSOrder(static_cast<T>(L), Get<T>(o->B), o->Sub); \
            Put(o->D, static_cast<std::uint8_t>(t)); if (t != (o->Mask != 0)) { VESK_NEXT; } goto side; }
        VESK_CMP(CmpS, std::int32_t, ai)
        VESK_CMP(CmpU, std::uint32_t, ai)
        VESK_CMP(CmpF, double, af)
        VESK_CMPBR(CmpBrS, std::int32_t, ai)
        VESK_CMPBR(CmpBrU, std::uint32_t, ai)
        VESK_CMPBR(CmpBrF, double, af)
        VESK_XCMPBR(XCmpBrS, std::int32_t, ai)
        VESK_XCMPBR(XCmpBrU, std::uint32_t, ai)
        VESK_XCMPBR(XCmpBrF, double, af)
#undef VESK_CMP
#undef VESK_CMPBR
#undef VESK_XCMPBR
        case BC::IncI: L_IncI: ai = Get<std::uint32_t>(o->A) + (o->Sub ? 0xFFFFFFFFu : 1u); Put(o->D, ai); VESK_NEXT;
        case BC::IncB: L_IncB: Put(o->D, static_cast<std::uint8_t>(Get<std::uint8_t>(o->A) + (o->Sub ? 0xFFu : 1u))); VESK_NEXT;
        case BC::Flag1: L_Flag1: FJumpFlag = (Get<std::uint8_t>(o->A) != 0) != (o->Sub != 0); VESK_NEXT;
        case BC::Flag4: L_Flag4: FJumpFlag = (Get<std::uint32_t>(o->A) != 0) != (o->Sub != 0); VESK_NEXT;
        case BC::BrNZ1: L_BrNZ1: case BC::BrNZ4: L_BrNZ4: {
            const bool t = o->Code == BC::BrNZ1 ? Get<std::uint8_t>(o->A) != 0 : Get<std::uint32_t>(o->A) != 0;
            FCurrentPosition = t ? o->Target : o->Else;
            link = &b->Next[!t];
            goto next;
        }
        case BC::BrFlag: L_BrFlag:
            FCurrentPosition = FJumpFlag ? o->Target : o->Else;
            link = &b->Next[!FJumpFlag];
            goto next;
        case BC::Goto: L_Goto:
            FCurrentPosition = o->Target;
            link = &b->Next[0];
            goto next;
        case BC::ElemDyn: L_ElemDyn: case BC::ElemDynK: L_ElemDynK: case BC::ElemStatic: L_ElemStatic: {
            const std::uint32_t idx = ElemIndex(o);
            std::uint8_t* data;
            if (o->Code == BC::ElemStatic) {
                if (idx >= o->Else)
                    return leave(o);
                data = static_cast<std::uint8_t*>(o->A);
            } else {
                data = static_cast<std::uint8_t*>(PSDynArrayData(o->A));
                if (!data || static_cast<std::int64_t>(idx) >= PSDynArrayCount(data))
                    return leave(o);
            }
            void* const at = data + static_cast<std::size_t>(idx) * o->Extra;
            if (o->Mask & 1)
                o->Use->D = at;
            if (o->Mask & 2)
                o->Use->A = at;
            if (o->Mask & 4)
                o->Use->B = at;
            VESK_NEXT;
        }
        case BC::PtrAt: L_PtrAt: {
            void* const at = static_cast<std::uint8_t*>(o->A) + o->Extra;
            std::memcpy(o->D, &at, sizeof at);
            std::memcpy(static_cast<std::uint64_t*>(o->D) + 1, o->Link ? &b->Regs[o->Link - 1u] : &kNoKeep,
                        sizeof(void*));
            VESK_NEXT;
        }
        case BC::PtrDyn: L_PtrDyn: case BC::PtrStatic: L_PtrStatic: {
            const std::uint32_t idx = ElemIndex(o);
            std::uint8_t* data;
            void* keep = nullptr;
            if (o->Code == BC::PtrStatic) {
                if (idx >= o->Else)
                    return leave(o);
                data = static_cast<std::uint8_t*>(o->A);
                if (o->Link)
                    std::memcpy(&keep, &b->Regs[o->Link - 1u], sizeof keep);
            } else {
                data = static_cast<std::uint8_t*>(PSDynArrayData(o->A));
                if (!data || static_cast<std::int64_t>(idx) >= PSDynArrayCount(data))
                    return leave(o);
                keep = data;
            }
            void* const at = data + static_cast<std::size_t>(idx) * o->Extra;
            std::memcpy(o->D, &at, sizeof at);
            std::memcpy(static_cast<std::uint64_t*>(o->D) + 1, &keep, sizeof keep);
            VESK_NEXT;
        }
        case BC::Deref: L_Deref: {
            void* p;
            std::memcpy(&p, o->A, sizeof p);
            if (!p)
                return leave(o); // read before it was set: the plain interpreter reports it
            void* const at = static_cast<std::uint8_t*>(p) + o->Extra;
            if (o->Mask & 1)
                o->Use->D = at;
            if (o->Mask & 2)
                o->Use->A = at;
            if (o->Mask & 4)
                o->Use->B = at;
            VESK_NEXT;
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
            // The statement's hook has work: here, or the block ends before it.
            FCurrentPosition = o->Target;
            count = o->Insn;
            LastRun = o->Else;
            link = nullptr;
            if (Chain == 1 && Hook && Undisturbed()) {
                FInstrStart = o->Target;
                epoch = FBlockEpoch;
                WatchHook([this, o] { RunLineAt(o->Extra); });
                if (Undisturbed() && epoch == FBlockEpoch) {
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
            link = &b->Next[0];
            goto next;
        }
    }
side: // a branch out of the middle
    FCurrentPosition = o->Target;
    count = o->Extra;
    LastRun = o->Else;
    link = &b->Side[o->Link];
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
                if (n->Blk && !n->AccumEnd)
                    l.Blk = n->Blk;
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
                if (!(nb = ChainSteps<Chain == 1>(l.To, st)))
                    return done;
                b = nb;
                goto enter;
            }
            FInstrStart = FCurrentPosition;
            // Not yet checked in this run of blocks: checked now (after the hooks, as
            // RunBlocks would); where it cannot run, RunBlocks takes over.
            if (nb->Epoch != FBlockEpoch && !CheckBlock(*nb))
                return done;
            if constexpr (Chain == 1)
                Stage = 0;
            b = nb;
            goto enter;
        }
    }
    return done;
}

// From the instruction n (pops, a return or a planned call; its hooks have run) on:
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
            // The pops after a call (or any): cells of plain types only.
            const std::uint32_t k = n->Pops ? n->Pops : 1u;
            if (!FStack.PopPlain(k, FReturnAddressType.get()))
                return nullptr;
            NewEpoch(); // the frame lost cells
            if constexpr (Hooks)
                st.Stage = 0;
            st.Moved = 0;
            st.LastRun = n[k - 1].Start;
            FCurrentPosition = n[k - 1].End;
            if (!(n = st.Fp->Find(FCurrentPosition)))
                return nullptr;
            line = n->Line;
            watched = line != 0;
        } else {
            const std::uint32_t count0 = FStack.Count();
            const std::uint64_t epoch0 = FBlockEpoch;
            const bool ret = n->Kind == PSFastKind::Ret;
            ChainCallers& c = st.Callers;
            // The call returned from.
            const PSCallPlan* const known =
                ret && c.Calls && c.Calls <= ChainCallers::Kept ? c.At[c.Calls - 1].Plan : nullptr;
            std::uint8_t* first = nullptr;
            if (!(ret ? TakeRet(*n, true, known) : RunCallPlan(*n, &first)))
                return nullptr;
            // Another frame, maybe another procedure: its blocks are checked again, but
            // where a return goes back to a caller's frame as it was.
            if (!ret) {
                if (c.Calls < ChainCallers::Kept)
                    c.At[c.Calls] = {epoch0, count0, n->Plan};
                ++c.Calls;
                NewEpoch();
            } else if (c.Calls && --c.Calls < ChainCallers::Kept && c.At[c.Calls].Count == FStack.Count()) {
                FBlockEpoch = c.At[c.Calls].Epoch;
            } else {
                NewEpoch();
            }
            // The status is looked at, as RunChain does after a call or return.
            if constexpr (Hooks)
                st.Stage = 0;
            const PSFastProc* const was = st.Fp;
            const PSFastProc* const fp = st.Fp = FCurrProc->FFast.get();
            st.Moved = moved = fp != was ? 2 : 1;
            if (!fp || !Undisturbed())
                return nullptr;
            // The callee's first block linked to the plan runs at once, after its hooks (the
            // generic way below would find the same block and check it again).
            if (!ret) {
                const PSCallPlan& p = *n->Plan;
                if (p.EntryState == 0)
                    LinkEntry(p);
                if (p.EntryState == 2) {
                    if constexpr (Hooks) {
                        st.HookedAt = 0xFFFFFFFFu;
                        st.Entered = 0;
                        if (p.EntryLine &&
                            !ChainHooks(p.EntryLine, false, moved == 2, st.Hook, st.HookedAt, st.Entered, st.Stage))
                            return nullptr;
                    }
                    FInstrStart = FCurrentPosition;
                    if (!EnterLinked(p, first))
                        return nullptr;
                    if constexpr (Hooks)
                        st.Stage = 0;
                    st.Moved = 0;
                    return p.Entry;
                }
            }
            // Back from a call: where it went on last time (the same instruction as Find's).
            if (known && known->Caller == FCurrProc && known->AfterPos == FCurrentPosition) {
                n = known->After;
            } else {
                if (!(n = fp->Find(FCurrentPosition)))
                    return nullptr;
                if (known && known->Caller == FCurrProc) {
                    known->AfterPos = FCurrentPosition;
                    known->After = n;
                }
            }
            line = n->Line;
            watched = line || (moved == 2 && fp->NoLines);
        }
        const PSBlock* const nb = n->Blk && !n->AccumEnd ? n->Blk : nullptr;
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
            if (nb->Epoch != FBlockEpoch && !CheckBlock(*nb))
                return nullptr;
            if constexpr (Hooks)
                st.Stage = 0;
            st.Moved = 0;
            return nb;
        }
    }
}
} // namespace vesk::ps
