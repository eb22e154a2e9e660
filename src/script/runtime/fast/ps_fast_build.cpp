// Making blocks: the straight runs of translated number instructions that the block loop
// (ps_fast_expr.cpp) executes as one. What a block may hold, and why what the plain
// interpreter sees stays exact, is told in this folder's README.md.
#include <algorithm>
#include <array>
#include <cstring>

#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/fast/ps_fast_data.h"
#include "script/runtime/fast/ps_fast_fuse.h"
#include "script/runtime/fast/ps_fast_steps.h"

namespace vesk::ps {

namespace {

using BC = PSBlockCode;

using Cls = PSBlockClass;

Cls ClassOf(const TPSTypeRec* t)
{
    if (!t)
        return cNone;
    switch (t->BaseType()) {
    case btS32: case btU32: return cI32;
    case btDouble: case btExtended: return cF64;
    case btU8: case btS8: return cB8;
    case btS64: return cI64;
    case btU16: case btS16: return cI16;
    case btSingle: return cF32;
    case btCurrency: return cCur;
    default: return cNone;
    }
}

// Whether a number of type t has a sign (the operators widen it and divide by it so).
bool IsSigned(const TPSTypeRec* t)
{
    const TPSBaseType b = t->BaseType();
    return b == btS8 || b == btS16 || b == btS32 || b == btS64;
}

// Whether values of class c are integers the block widens to 32 bits.
constexpr bool NarrowOrI32(Cls c) { return c == cB8 || c == cI16 || c == cI32; }

// How a source operand is read: as it is, as a 32-bit integer, a double, an Int64 or a
// Currency (each as the operators widen it; see TPSBlockBuilder::Read), or (Narrow, NarrowF;
// d op= s alone) both operands widened to 32 bits or to doubles, the operation done there
// and the result narrowed back into d (Narrowing).
enum class Read : std::uint8_t { Same, I32, F64, I64, Cur, Narrow, NarrowF };

// The operation that narrows a widened result back into class c.
constexpr BC Narrowing(Cls c)
{
    return c == cB8 ? BC::Tr1 : c == cI16 ? BC::Tr2 : BC::Cvt4F;
}

// How a number d := s is lowered, by the classes of both: the operation for a source with a
// sign and for one without, and how the source is read first (I32: a byte or word widened by
// its sign, a constant converted once; F64: as a double; Cur: as a Currency, an integer's
// ten-thousandths, a real constant's rounded). The first row of the pair whose source reads
// so is taken; a pair with none does not run in a block.
struct AssignRow {
    Cls D, S;
    BC Signed, Unsigned;
    Read How;
};
constexpr AssignRow kAssignRows[] = {
    {cI32, cI32, BC::Mov4, BC::Mov4, Read::Same},   {cI32, cB8, BC::Sx1, BC::Zx1, Read::Same},
    {cI32, cI16, BC::Sx2, BC::Zx2, Read::Same},     {cF64, cF64, BC::Mov8, BC::Mov8, Read::Same},
    {cF64, cI32, BC::CvtFS, BC::CvtFU, Read::I32},  {cF64, cB8, BC::CvtFS, BC::CvtFU, Read::I32},
    {cF64, cI16, BC::CvtFS, BC::CvtFU, Read::I32},  {cF64, cF32, BC::CvtF4, BC::CvtF4, Read::Same},
    {cF64, cCur, BC::CvtFC, BC::CvtFC, Read::Same}, {cF64, cI64, BC::CvtFL, BC::CvtFL, Read::Same},
    {cB8, cB8, BC::Mov1, BC::Mov1, Read::Same},     {cB8, cI32, BC::Tr1, BC::Tr1, Read::Same},
    {cB8, cI16, BC::Tr1, BC::Tr1, Read::I32},       {cI16, cI16, BC::Mov2, BC::Mov2, Read::Same},
    {cI16, cI32, BC::Tr2, BC::Tr2, Read::Same},     {cI16, cB8, BC::Tr2, BC::Tr2, Read::I32},
    {cI64, cI64, BC::MovL, BC::MovL, Read::Same},   {cI64, cI32, BC::CvtLS, BC::CvtLU, Read::Same},
    // A Single: a copy of its four bytes, or any other number's value rounded.
    {cF32, cF32, BC::Mov4, BC::Mov4, Read::Same},   {cF32, cF64, BC::Cvt4F, BC::Cvt4F, Read::F64},
    {cF32, cI32, BC::Cvt4F, BC::Cvt4F, Read::F64},  {cF32, cB8, BC::Cvt4F, BC::Cvt4F, Read::F64},
    {cF32, cI16, BC::Cvt4F, BC::Cvt4F, Read::F64},  {cF32, cCur, BC::Cvt4F, BC::Cvt4F, Read::F64},
    // A Currency: a copy, or what reads as one.
    {cCur, cCur, BC::MovL, BC::MovL, Read::Same},   {cCur, cI32, BC::MovL, BC::MovL, Read::Cur},
    {cCur, cB8, BC::MovL, BC::MovL, Read::Cur},     {cCur, cI16, BC::MovL, BC::MovL, Read::Cur},
    {cCur, cI64, BC::MovL, BC::MovL, Read::Cur},    {cCur, cF64, BC::MovL, BC::MovL, Read::Cur},
    {cCur, cF32, BC::MovL, BC::MovL, Read::Cur},
    // A real that is no constant: its ten-thousandths rounded as it runs.
    {cCur, cF64, BC::CvtCF, BC::CvtCF, Read::Same}, {cCur, cF32, BC::CvtCF, BC::CvtCF, Read::F64},
};
// The operation of each operator (otAdd to otXor; End: none), the one without a sign where
// they differ (made signed by SignedForm for a destination with a sign).
using CalcOps = std::array<BC, 10>;
constexpr CalcOps kIntOps = {BC::AddI, BC::SubI, BC::MulI, BC::DivU, BC::ModU,
                             BC::ShlI, BC::ShrI, BC::AndI, BC::OrI,  BC::XorI};
constexpr CalcOps kFloatOps = {BC::AddF, BC::SubF, BC::MulF, BC::DivF, BC::End,
                               BC::End,  BC::End,  BC::End,  BC::End,  BC::End};
constexpr CalcOps kLongOps = {BC::AddL, BC::SubL, BC::MulL, BC::DivL, BC::ModL,
                              BC::ShlL, BC::ShrL, BC::AndL, BC::OrL,  BC::XorL};
constexpr CalcOps kByteOps = {BC::AddB, BC::SubB, BC::MulB, BC::End, BC::End,
                              BC::End,  BC::End,  BC::AndB, BC::OrB, BC::XorB};
// A Currency's: with a Currency; a sum with an integer's ten-thousandths; a product or
// quotient with an integer as it is (MulCL, DivCL scale it).
constexpr CalcOps kCurOps = {BC::AddL, BC::SubL, BC::MulC, BC::DivC, BC::End,
                             BC::End,  BC::End,  BC::End,  BC::End, BC::End};
constexpr CalcOps kCurSumOps = {BC::AddL, BC::SubL, BC::End, BC::End, BC::End,
                                BC::End,  BC::End,  BC::End, BC::End, BC::End};
constexpr CalcOps kCurScaleOps = {BC::End, BC::End, BC::MulCL, BC::DivCL, BC::End,
                                  BC::End, BC::End, BC::End,   BC::End,   BC::End};
// A Currency's with a double: one operation, the operator its Sub.
constexpr CalcOps kCurFloatOps = {BC::CalcCF, BC::CalcCF, BC::CalcCF, BC::CalcCF, BC::End,
                                  BC::End,    BC::End,    BC::End,    BC::End,    BC::End};
// A double's with a Currency: one operation, the operator its Sub.
constexpr CalcOps kFloatCurOps = {BC::CalcFC, BC::CalcFC, BC::CalcFC, BC::CalcFC, BC::End,
                                  BC::End,    BC::End,    BC::End,    BC::End,    BC::End};
// Flags of a row: kCalcFold, `t := a; t op= b` (the usual start of an expression) as one
// step where the operation cannot fail (a failure must find t := a done); kCalcByConst, a
// quotient or remainder by a constant of at least 2 as a multiply (DivSK, ModSK).
constexpr std::uint8_t kCalcFold = 1, kCalcByConst = 2;
// How d op= s is lowered, by the classes of both: the first row of the pair that has an
// operation for the operator. A pair with none does not run in a block.
struct CalcRow {
    Cls D, S;
    Read How;
    const CalcOps* Ops;
    std::uint8_t Flags;
};
constexpr CalcRow kCalcRows[] = {
    {cI32, cI32, Read::I32, &kIntOps, kCalcFold | kCalcByConst},
    {cI32, cB8, Read::I32, &kIntOps, kCalcFold | kCalcByConst},
    {cI32, cI16, Read::I32, &kIntOps, kCalcFold | kCalcByConst},
    {cF64, cF64, Read::F64, &kFloatOps, kCalcFold},
    {cF64, cI32, Read::F64, &kFloatOps, kCalcFold},
    {cF64, cB8, Read::F64, &kFloatOps, kCalcFold},
    {cF64, cI16, Read::F64, &kFloatOps, kCalcFold},
    {cF64, cF32, Read::F64, &kFloatOps, kCalcFold},
    {cF64, cCur, Read::Same, &kFloatCurOps, 0},
    {cI64, cI64, Read::I64, &kLongOps, 0},
    {cI64, cI32, Read::I64, &kLongOps, 0},
    {cI64, cB8, Read::I64, &kLongOps, 0},
    {cI64, cI16, Read::I64, &kLongOps, 0},
    {cB8, cB8, Read::Same, &kByteOps, 0},
    {cB8, cB8, Read::Narrow, &kIntOps, 0},
    {cB8, cI32, Read::Narrow, &kIntOps, 0},
    {cB8, cI16, Read::Narrow, &kIntOps, 0},
    // Words and SmallInts as the operators compute them: widened to 32 bits, the low word kept.
    {cI16, cI16, Read::Narrow, &kIntOps, 0},
    {cI16, cB8, Read::Narrow, &kIntOps, 0},
    {cI16, cI32, Read::Narrow, &kIntOps, 0},
    // A Single's on doubles, the result rounded.
    {cF32, cF32, Read::NarrowF, &kFloatOps, 0},
    {cF32, cF64, Read::NarrowF, &kFloatOps, 0},
    {cF32, cI32, Read::NarrowF, &kFloatOps, 0},
    {cF32, cB8, Read::NarrowF, &kFloatOps, 0},
    {cF32, cI16, Read::NarrowF, &kFloatOps, 0},
    {cF32, cI64, Read::NarrowF, &kFloatOps, 0},
    // A Currency's as 64-bit ten-thousandths (products and quotients rounded half to even).
    {cCur, cCur, Read::Same, &kCurOps, 0},
    {cCur, cI32, Read::Cur, &kCurSumOps, 0},
    {cCur, cB8, Read::Cur, &kCurSumOps, 0},
    {cCur, cI16, Read::Cur, &kCurSumOps, 0},
    {cCur, cI64, Read::Cur, &kCurSumOps, 0},
    {cCur, cI32, Read::I64, &kCurScaleOps, 0},
    {cCur, cB8, Read::I64, &kCurScaleOps, 0},
    {cCur, cI16, Read::I64, &kCurScaleOps, 0},
    {cCur, cI64, Read::I64, &kCurScaleOps, 0},
    {cCur, cF64, Read::F64, &kCurFloatOps, 0},
    {cCur, cF32, Read::F64, &kCurFloatOps, 0},
};

// The operation with a sign of one that differs by it (a quotient, a remainder).
constexpr BC SignedForm(BC c)
{
    return c == BC::DivU ? BC::DivS : c == BC::ModU ? BC::ModS : c;
}

const AssignRow* FindAssign(Cls d, Cls s)
{
    for (const AssignRow& r : kAssignRows)
        if (r.D == d && r.S == s)
            return &r;
    return nullptr;
}

constexpr std::size_t kMaxBlockInsns = 1024;

// The zero a `not` compares with; the one a negation subtracts from (read as any number
// class, whose zero has all its bits 0).
const std::uint32_t kZero32 = 0;
const std::uint64_t kZero64 = 0;
constexpr std::uint32_t kMaxTemps = 256;

// A character type's size (1 Char, 2 WideChar; 0: not a character). Blocks keep
// characters in registers and memory as they are, and widen them where they are read.
unsigned CharSize(const TPSTypeRec* t)
{
    const TPSBaseType b = t ? t->BaseType() : btU8;
    return b == btChar ? 1 : b == btWideChar ? 2 : 0;
}

bool IsVariant(const TPSTypeRec* t)
{
    return t && t->BaseType() == btVariant;
}

bool IsText(const TPSTypeRec* t)
{
    const TPSBaseType b = t ? t->BaseType() : btU8;
    return b == btString || b == btUnicodeString || b == btWideString;
}

// Whether values of type t are dropped and copied without outside code: numbers, texts,
// and arrays and records of those.
bool PlainData(const TPSTypeRec* t, int Depth)
{
    if (!t || Depth > 16)
        return false;
    switch (t->BaseType()) {
    case btPointer: case btPChar: case btVariant: case btInterface:
        return false;
    case btArray: case btStaticArray:
        return PlainData(static_cast<const TPSTypeRec_Array*>(t)->ArrayType(), Depth + 1);
    case btRecord:
        for (const TPSTypeRec* f : static_cast<const TPSTypeRec_Record*>(t)->FieldTypes())
            if (!PlainData(f, Depth + 1))
                return false;
        return true;
    default:
        return true;
    }
}

} // namespace


// Makes one block (TPSExec::BuildBlock): the state the lowering of each instruction kind
// shares, from the frame as it is when the block's first instruction is first reached.
// (A friend of TPSExec: it reads the stack, the globals and the procedures.)
class TPSBlockBuilder {
public:
    TPSBlockBuilder(TPSExec& x, PSFastProc& f, std::size_t at) : E(x), fp(f), head(at), h(f.Insns[at]) {}

    // The block, or nil where not even its first instruction fits one.
    std::unique_ptr<PSBlockHome> Build()
    {
        b->Depth = count0 - base;
        AddInsns();
        if (!EndBlock())
            return nullptr;
        Fuse();
        JoinInner();
        MakeSwitches();
        FirstWrites();
        MakeExits();
        LoopSteps();
        AccForms();
        PlaceOperands();
        ElemUsers();
        QuietCopy();
        b->TempCells = static_cast<std::uint32_t>(b->Temps.size());
        return std::move(home);
    }

private:
    TPSExec& E;
    PSFastProc& fp;
    const std::size_t head;
    const PSFastInsn& h;
    // (Made with its caches: PSBlockHome.)
    std::unique_ptr<PSBlockHome> home = std::make_unique<PSBlockHome>();
    PSBlock* const b = home.get();
    // The stack count where the block's temporaries start (less after it pops cells
    // pushed before it).
    std::uint32_t count0 = E.FStack.Count();
    const std::uint32_t base = E.FCurrStackBase;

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
    std::uint32_t SlotOf(SlotKind k, void* p, std::uint32_t key)
    {
        for (std::uint32_t i = 0; i < slots.size(); ++i)
            if (k != sAddr && slots[i].Kind == k && slots[i].Fixed == p && slots[i].Key == key)
                return i;
        slots.push_back({k, p, key});
        return static_cast<std::uint32_t>(slots.size() - 1);
    }
    std::vector<std::uint32_t> live; // indexes into b->Temps, bottom first

    struct Loc {
        std::uint32_t Slot = 0;
        TPSTypeRec* Type = nullptr;
        Cls C = cNone;
    };
    std::uint16_t k = 0; // the instruction being added, within the block
    std::vector<PSBlockOp>& ops = b->Ops;
    PSBlockOp* Emit(BC c, std::uint32_t d, std::uint32_t a, std::uint32_t bb, std::uint8_t sub = 0)
    {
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
    }
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu; // + 1 wraps to a nil pointer
    std::uint32_t Scratch()
    {
        const std::uint32_t r = b->RegCount++;
        return SlotOf(sReg, nullptr, r);
    }
    // Constants the block reads converted (an Integer constant as an Int64 or a double, a
    // byte constant widened): converted once here, into registers past RegCount, which no
    // entry clears. Their slots' keys count from kConstKey until the block's registers are
    // known. constCells: the slots of constant cells, whose values never change.
    static constexpr std::uint32_t kConstKey = 0x80000000u;
    std::vector<std::uint64_t> constVals;
    std::vector<std::uint32_t> constCells;
    bool IsConst(std::uint32_t slot)
    {
        return std::find(constCells.begin(), constCells.end(), slot) != constCells.end();
    }
    std::uint32_t ConstReg(const void* value, std::size_t size)
    {
        std::uint64_t v = 0;
        std::memcpy(&v, value, size);
        std::uint32_t j = 0;
        while (j < constVals.size() && constVals[j] != v)
            ++j;
        if (j == constVals.size())
            constVals.push_back(v);
        return SlotOf(sReg, nullptr, kConstKey + j);
    }

    // A variable (global or frame cell) as a location; false when a block cannot use it.
    bool Variable(std::uint32_t n, Loc& l)
    {
        if (n < PSAddrStackStart) {
            const PPSVariant cell = E.FGlobalVars.At(n);
            if (!cell || !cell->FType || cell->FType->BaseType() == btPointer)
                return false;
            l = {SlotOf(sFixed, cell->Data(), 0), cell->FType, ClassOf(cell->FType)};
            return true;
        }
        const std::uint32_t rel = n - PSAddrNegativeStackStart;
        const std::uint32_t abs = base + rel;
        if (abs >= count0) {
            const std::uint32_t t = abs - count0;
            if (t >= live.size())
                return false;
            const PSBlockTemp& tmp = b->Temps[live[t]];
            l = {SlotOf(sReg, nullptr, tmp.Reg), tmp.Type, ClassOf(tmp.Type)};
            return true;
        }
        const PPSVariant cell = E.FStack.At(abs);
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
        l.Slot = SlotOf(sCell, nullptr, rel);
        if (slots.size() != before)
            b->Cells.push_back(PSBlockStackCell{rel, cell->FType, l.Slot, 0, 0, ref});
        return true;
    }
    // The reference temporary of the block alive as variable n (nil: none).
    PSBlockTemp* PointerTemp(std::uint32_t n)
    {
        if (n < PSAddrStackStart)
            return nullptr;
        const std::uint32_t abs = base + (n - PSAddrNegativeStackStart);
        if (abs < count0 || abs - count0 >= live.size())
            return nullptr;
        PSBlockTemp& t = b->Temps[live[abs - count0]];
        return t.Type->BaseType() == btPointer ? &t : nullptr;
    }
    // What a reference temporary points at, as an address operation (its Extra: the offset).
    std::size_t derefOp = 0;
    // A reference temporary set last to a fixed place (a global): that place, which needs
    // no operation to set or read (nil: none, or not known as the block is made). Kept as
    // the operand field of the instruction that sets it, which holds the place for as long
    // as the block lives: an operation that reads a reference temporary's register can
    // read the place from there instead.
    std::vector<void* const*> fixedAt;
    // A reference temporary set last to the place of a frame cell (a variable, or what a var
    // parameter refers to), which the block's entry places: that cell's slot, which reads
    // as what the temporary points at with no operation (kNoSlot: none).
    std::vector<std::uint32_t> cellAt;
    // A reference temporary set last by an element operation (PtrDyn, PtrStatic) whose place
    // nothing took yet: that operation, which hands the place on to the one operation that
    // reads what the temporary points at (an element of the element, a number), as element
    // addresses do (SIZE_MAX: none). The address slot it hands to waits in its Use field.
    std::vector<std::size_t> ptrOp;
    bool Deref(PSBlockTemp& t, Loc& l)
    {
        if (!t.Target)
            return false;
        if (void* const* const at = fixedAt[static_cast<std::size_t>(&t - b->Temps.data())]) {
            l = {SlotOf(sFixed, *at, 0), t.Target, ClassOf(t.Target)};
            return true;
        }
        if (const std::uint32_t cell = cellAt[static_cast<std::size_t>(&t - b->Temps.data())]; cell != kNoSlot) {
            l = {cell, t.Target, ClassOf(t.Target)};
            return true;
        }
        // (A record's fields lie at offsets from the place, which a Deref adds.)
        std::size_t& from = ptrOp[static_cast<std::size_t>(&t - b->Temps.data())];
        if (from < ops.size() && t.Target->BaseType() != btRecord) {
            const std::uint32_t addr = SlotOf(sAddr, nullptr, 0);
            ops[from].Use = reinterpret_cast<PSBlockOp*>(static_cast<std::uintptr_t>(addr + 1));
            from = SIZE_MAX;
            derefOp = SIZE_MAX;
            l = {addr, t.Target, ClassOf(t.Target)};
            return true;
        }
        const std::uint32_t addr = SlotOf(sAddr, nullptr, 0);
        Emit(BC::Deref, addr, SlotOf(sReg, nullptr, t.Reg), kNoSlot);
        derefOp = ops.size() - 1;
        l = {addr, t.Target, ClassOf(t.Target)};
        return true;
    }
    // The place of an operand; element operands get an address operation first. Var: a
    // Variant (a variable, an element or a field) is taken too, as a place (cNone). Any: a
    // value of any type (a whole array, a text), for operations that take its place only.
    bool Operand(const PSFastOp& o, Loc& l, bool var = false, bool Any = false)
    {
        switch (o.Kind) {
        case PSFastOperand::Direct: case PSFastOperand::Constant:
            l = {SlotOf(sFixed, o.ConstData, 0), o.ConstType, ClassOf(o.ConstType)};
            if (o.Kind == PSFastOperand::Constant && !IsConst(l.Slot))
                constCells.push_back(l.Slot);
            break;
        case PSFastOperand::Stack:
            if (PSBlockTemp* t = PointerTemp(o.Var)) {
                if (!Deref(*t, l))
                    return false;
                break;
            }
            if (!Variable(o.Var, l))
                return false;
            break;
        case PSFastOperand::Index: case PSFastOperand::VarIndex: {
            Loc c;
            PSBlockTemp* const pt = PointerTemp(o.Var);
            if (pt ? !Deref(*pt, c) : !Variable(o.Var, c))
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
            else if (cb == btRecord && o.Kind == PSFastOperand::Index) {
                auto* rt = static_cast<TPSTypeRec_Record*>(c.Type);
                if (o.Index >= rt->FieldTypes().size())
                    return false;
                TPSTypeRec* ft = rt->FieldTypes()[o.Index];
                if (ClassOf(ft) == cNone && !(var && IsVariant(ft)) && !Any)
                    return false;
                const auto off = static_cast<std::uint32_t>(rt->RealFieldOffsets()[o.Index]);
                if (slots[c.Slot].Kind == sFixed) {
                    // A field of a global record lies at a fixed place.
                    l = {SlotOf(sFixed, static_cast<std::uint8_t*>(slots[c.Slot].Fixed) + off, 0), ft, ClassOf(ft)};
                    return true;
                }
                if (slots[c.Slot].Kind == sCell) {
                    // A field of a frame cell's record (a record parameter, or the record a var
                    // parameter or result refers to): the cell's place plus the offset, placed
                    // at entry as a cell of its own.
                    PSBlockStackCell whole;
                    for (const PSBlockStackCell& cell : b->Cells)
                        if (cell.Slot == c.Slot)
                            whole = cell;
                    const std::size_t before = slots.size();
                    l = {SlotOf(sCell, reinterpret_cast<void*>(static_cast<std::uintptr_t>(off)), whole.Rel), ft, ClassOf(ft)};
                    if (slots.size() != before) {
                        PSBlockStackCell f{whole.Rel, whole.Type, l.Slot, 0, 0, whole.RefType};
                        f.Offset = off;
                        b->Cells.push_back(f);
                    }
                    return true;
                }
                if (pt && derefOp < ops.size()) {
                    // A field of what a reference temporary points at: its place plus the offset.
                    ops[derefOp].Extra = off;
                    l = {c.Slot, ft, ClassOf(ft)};
                    return true;
                }
                return false;
            }
            if (!el || (ClassOf(el) == cNone && !(var && IsVariant(el)) && !Any))
                return false;
            std::uint32_t idxSlot = kNoSlot;
            std::uint8_t idxKind = 0;
            if (o.Kind == PSFastOperand::VarIndex) {
                Loc ix;
                if (!Variable(o.Index, ix) || (ix.C != cI32 && ix.C != cB8))
                    return false;
                idxSlot = ix.Slot;
                idxKind = ix.C == cI32 ? 4 : ix.Type->BaseType() == btS8 ? 0x81 : 1;
            }
            const std::uint32_t addr = SlotOf(sAddr, nullptr, 0);
            PSBlockOp* a;
            if (cb == btArray)
                a = Emit(o.Kind == PSFastOperand::Index ? BC::ElemDynK : BC::ElemDyn, addr, c.Slot, idxSlot, idxKind);
            else
                a = Emit(BC::ElemStatic, addr, c.Slot, idxSlot, idxKind);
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
        return Any || l.C != cNone || ((var && IsVariant(l.Type)) && slots[l.Slot].Kind != sReg);
    }
    // An attempt that does not fit takes back the element addresses it made, and gives back
    // the places of reference temporaries it took (see deref), so the other forms can try
    // and take them as one step.
    struct Attempt {
        std::size_t Ops, Deref;
        std::vector<std::size_t> Ptr;
    };
    Attempt Try() { return Attempt{ops.size(), derefOp, ptrOp}; }
    void GiveBack(const Attempt& a)
    {
        ops.resize(a.Ops);
        for (std::size_t t = 0; t < a.Ptr.size() && t < ptrOp.size(); ++t)
            if (a.Ptr[t] != ptrOp[t] && a.Ptr[t] < ops.size())
                ops[a.Ptr[t]].Use = nullptr;
        ptrOp = a.Ptr;
        derefOp = a.Deref;
    }
    // A frame cell that is a reference, whose place a reference temporary takes: it keeps no
    // array block (see SetPointer).
    bool KeepNone(const Loc& c)
    {
        for (PSBlockStackCell& cell : b->Cells)
            if (cell.Slot == c.Slot && cell.RefType)
                cell.NoKeep = true;
        return true;
    }
    // A reference temporary of the block := the place of a variable, of an element or
    // field of one, or of an element or field of what a reference temporary points at:
    // what cannot fail there but at the index, which the plain interpreter then reports.
    // A frame cell that is a reference (a var parameter) stands for what it refers to, as
    // its copy takes that; the cell must then keep no array block, as the temporary keeps
    // none of its own (the temporary is the newest cell, so what a frame cell refers to
    // outlives it).
    bool SetPointer(const PSFastInsn& in)
    {
        PSBlockTemp* const t = PointerTemp(in.Op[0].Var);
        const PSFastOp& o = in.Op[1];
        if (!t)
            return false;
        Loc c;
        std::uint32_t keepFrom = 0; // the register + 1 of the block the place lies in (0: none)
        PSBlockOp* a;
        TPSTypeRec* el = nullptr;
        void* const*& fixed = fixedAt[static_cast<std::size_t>(t - b->Temps.data())];
        std::uint32_t& cellSet = cellAt[static_cast<std::size_t>(t - b->Temps.data())];
        std::uint32_t cellSlot = kNoSlot; // the place set is a frame cell's: its slot
        std::size_t& ptrSet = ptrOp[static_cast<std::size_t>(t - b->Temps.data())];
        std::size_t ptrFrom = SIZE_MAX; // the place set is an element operation's: that operation
        if (o.Kind == PSFastOperand::Direct && o.ConstType && o.ConstType->BaseType() != btPointer) {
            // A global's place: known as the block is made.
            fixed = &o.ConstData;
            cellSet = kNoSlot;
            ptrSet = SIZE_MAX;
            t->Fixed.emplace_back(k, o.ConstData);
            t->Target = o.ConstType;
            t->Sets.emplace_back(k, o.ConstType);
            return true;
        }
        PSBlockTemp* const whole = o.Kind == PSFastOperand::Stack ? PointerTemp(o.Var) : nullptr;
        if (whole) {
            // Another reference temporary copied (a host routine's var argument such as
            // `a[i].f`, made in a temporary first): its place, and the block it keeps.
            if (whole == t)
                return false;
            keepFrom = fixedAt[static_cast<std::size_t>(whole - b->Temps.data())] ? 0 : whole->Reg + 2;
            if (!Deref(*whole, c))
                return false;
            el = c.Type;
            a = Emit(BC::PtrAt, SlotOf(sReg, nullptr, t->Reg), c.Slot, kNoSlot);
            if (slots[c.Slot].Kind == sCell)
                cellSlot = c.Slot;
        } else if (o.Kind == PSFastOperand::Direct || o.Kind == PSFastOperand::Stack) {
            if (o.Kind == PSFastOperand::Direct)
                c = {SlotOf(sFixed, o.ConstData, 0), o.ConstType, ClassOf(o.ConstType)};
            else if (PointerTemp(o.Var) || !Variable(o.Var, c))
                return false;
            if (!c.Type || c.Type->BaseType() == btPointer || slots[c.Slot].Kind == sReg || !KeepNone(c))
                return false;
            el = c.Type;
            a = Emit(BC::PtrAt, SlotOf(sReg, nullptr, t->Reg), c.Slot, kNoSlot);
            if (slots[c.Slot].Kind == sCell)
                cellSlot = c.Slot;
        } else if (o.Kind == PSFastOperand::Index || o.Kind == PSFastOperand::VarIndex) {
            PSBlockTemp* const from = PointerTemp(o.Var);
            if (from) {
                // (A global's place lies in no array block.)
                keepFrom = fixedAt[static_cast<std::size_t>(from - b->Temps.data())] ? 0 : from->Reg + 2;
                if (!Deref(*from, c))
                    return false;
            } else if (!Variable(o.Var, c) || slots[c.Slot].Kind == sReg || !KeepNone(c)) {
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
                a = Emit(BC::PtrAt, SlotOf(sReg, nullptr, t->Reg), c.Slot, kNoSlot);
                a->Extra = static_cast<std::uint32_t>(rt->RealFieldOffsets()[o.Index]);
            } else if (cb == btArray || cb == btStaticArray) {
                el = cb == btArray ? static_cast<TPSTypeRec_Array*>(c.Type)->ArrayType()
                                   : static_cast<TPSTypeRec_StaticArray*>(c.Type)->ArrayType();
                std::uint32_t idxSlot = kNoSlot;
                std::uint8_t idxKind = 0;
                if (o.Kind == PSFastOperand::VarIndex) {
                    Loc ix;
                    if (PointerTemp(o.Index) || !Variable(o.Index, ix) || (ix.C != cI32 && ix.C != cB8))
                        return false;
                    idxSlot = ix.Slot;
                    idxKind = ix.C == cI32 ? 4 : ix.Type->BaseType() == btS8 ? 0x81 : 1;
                }
                const std::uint32_t size =
                    cb == btStaticArray ? static_cast<std::uint32_t>(static_cast<TPSTypeRec_StaticArray*>(c.Type)->Size()) : 0;
                if (cb == btStaticArray && o.Kind == PSFastOperand::Index && o.Index >= size)
                    return false;
                a = Emit(cb == btArray ? BC::PtrDyn : BC::PtrStatic, SlotOf(sReg, nullptr, t->Reg), c.Slot, idxSlot,
                       idxKind);
                a->Extra = el ? el->RealSize() : 0;
                a->Target = o.Index;
                a->Else = size;
                ptrFrom = static_cast<std::size_t>(a - ops.data());
            } else {
                return false;
            }
        } else {
            return false;
        }
        if (!el || el->BaseType() == btPointer || keepFrom > 0xFFFF)
            return false;
        fixed = nullptr;
        cellSet = cellSlot;
        ptrSet = ptrFrom;
        a->Link = static_cast<std::uint16_t>(keepFrom);
        t->Target = el;
        t->Sets.emplace_back(k, el);
        return true;
    }
    // A constant's value as a 32-bit integer (a byte or a 16-bit one widened as Sx1, Zx1,
    // Sx2 or Zx2 would).
    std::uint32_t ConstI32(const Loc& l)
    {
        const void* const at = slots[l.Slot].Fixed;
        if (l.C == cI32)
            return PSRead<std::uint32_t>(at);
        if (l.C == cI16)
            return IsSigned(l.Type) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int16_t>(at)))
                                    : static_cast<std::uint32_t>(PSRead<std::uint16_t>(at));
        return l.Type->BaseType() == btS8
                   ? static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int8_t>(at)))
                   : static_cast<std::uint32_t>(PSRead<std::uint8_t>(at));
    }
    // The value of l as a 32-bit integer (the readers' widening), possibly in a scratch register.
    std::uint32_t AsI32(const Loc& l)
    {
        if (l.C == cI32)
            return l.Slot;
        if (IsConst(l.Slot)) {
            const std::uint32_t v = ConstI32(l);
            return ConstReg(&v, sizeof v);
        }
        const std::uint32_t s = Scratch();
        if (l.C == cI16)
            Emit(IsSigned(l.Type) ? BC::Sx2 : BC::Zx2, s, l.Slot, kNoSlot);
        else
            Emit(l.Type->BaseType() == btS8 ? BC::Sx1 : BC::Zx1, s, l.Slot, kNoSlot);
        return s;
    }
    // The value of l as a double; false for what PSGetReal would not take.
    bool AsF64(const Loc& l, std::uint32_t& out)
    {
        if (l.C == cF64) {
            out = l.Slot;
            return true;
        }
        if (l.C == cF32 || l.C == cCur || l.C == cI64) {
            // A Single widened, a Currency's ten-thousandths scaled, an Int64 converted.
            out = Scratch();
            Emit(l.C == cF32 ? BC::CvtF4 : l.C == cCur ? BC::CvtFC : BC::CvtFL, out, l.Slot, kNoSlot);
            return true;
        }
        if (!NarrowOrI32(l.C))
            return false;
        const bool isSigned = IsSigned(l.Type);
        if (IsConst(l.Slot)) {
            const std::uint32_t i = ConstI32(l);
            const double v = isSigned ? static_cast<double>(static_cast<std::int32_t>(i)) : static_cast<double>(i);
            out = ConstReg(&v, sizeof v);
            return true;
        }
        const std::uint32_t i = AsI32(l);
        out = Scratch();
        Emit(isSigned ? BC::CvtFS : BC::CvtFU, out, i, kNoSlot);
        return true;
    }

    // The value of l as an Int64 where the plain interpreter reads it as one (an Int64, a
    // signed or unsigned 32-bit integer, a byte), possibly in a scratch register.
    bool Int64Of(const Loc& l, std::uint32_t& out)
    {
        const TPSBaseType lb = l.Type->BaseType();
        if (l.C == cI64) {
            out = l.Slot;
            return true;
        }
        if (l.C == cB8 || l.C == cI16) {
            // (Widened by its own sign, then as a signed 32-bit integer.)
            const std::uint32_t w = AsI32(l);
            out = Scratch();
            Emit(BC::CvtLS, out, w, kNoSlot);
            return true;
        }
        if (lb != btS32 && lb != btU32)
            return false;
        if (IsConst(l.Slot)) {
            const std::uint32_t i = PSRead<std::uint32_t>(slots[l.Slot].Fixed);
            const std::uint64_t v =
                lb == btS32 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(i)))
                            : static_cast<std::uint64_t>(i);
            out = ConstReg(&v, sizeof v);
            return true;
        }
        out = Scratch();
        Emit(lb == btS32 ? BC::CvtLS : BC::CvtLU, out, l.Slot, kNoSlot);
        return true;
    }
    // The value of l as a Currency where the plain interpreter reads it as one (a Currency,
    // an integer of any size: its ten-thousandths, wrapping; a real constant: its
    // ten-thousandths rounded now), possibly in a scratch register.
    bool CurrencyOf(const Loc& l, std::uint32_t& out)
    {
        if (l.C == cCur) {
            out = l.Slot;
            return true;
        }
        std::int64_t v;
        if ((l.C == cF64 || l.C == cF32) && IsConst(l.Slot)) {
            // (One that does not fit: not here.)
            const void* const at = slots[l.Slot].Fixed;
            const double f = l.C == cF32 ? static_cast<double>(PSRead<float>(at)) : PSRead<double>(at);
            if (!PSRoundsToInt64(f * 10000.0, v))
                return false;
            out = ConstReg(&v, sizeof v);
            return true;
        }
        std::uint32_t w;
        if ((l.C != cI64 && !NarrowOrI32(l.C)) || !Int64Of(l, w))
            return false;
        out = Scratch();
        Emit(BC::CvtCL, out, w, kNoSlot);
        return true;
    }
    // The source s read as a row says (Same, I32, F64, I64, Cur), into out; false where it
    // does not read so.
    bool ReadAs(Read how, const Loc& s, std::uint32_t& out)
    {
        out = s.Slot;
        switch (how) {
        case Read::I32:
            out = AsI32(s);
            return true;
        case Read::F64:
            return AsF64(s, out);
        case Read::I64:
            return Int64Of(s, out);
        case Read::Cur:
            return CurrencyOf(s, out);
        default:
            return true;
        }
    }
    // Where a value read from d (operand o) and computed on is written back: d itself, or
    // for an element, its place again (an element's address serves one operation), which
    // cannot fail where reading it did not.
    bool WriteBack(const PSFastOp& o, const Loc& d, std::uint32_t& w)
    {
        w = d.Slot;
        if (slots[d.Slot].Kind != sAddr)
            return true;
        Loc again;
        if ((o.Kind != PSFastOperand::Index && o.Kind != PSFastOperand::VarIndex) || PointerTemp(o.Var) ||
            !Operand(o, again) || slots[again.Slot].Kind != sAddr)
            return false;
        w = again.Slot;
        return true;
    }

    // x := not x, for a byte or a 32-bit integer: x = 0 as a byte (through a scratch
    // register for an integer, which takes all four bytes).
    bool BooleanNot(const PSFastInsn& in)
    {
        Loc x;
        // An element's address serves one operation: not read and written both.
        if (!Operand(in.Op[0], x) || (x.C != cB8 && x.C != cI32) || slots[x.Slot].Kind == sAddr)
            return false;
        const std::uint32_t zero = SlotOf(sFixed, const_cast<std::uint32_t*>(&kZero32), 0);
        if (x.C == cB8) {
            Emit(BC::NotB, x.Slot, x.Slot, kNoSlot);
        } else {
            const std::uint32_t r = Scratch();
            Emit(BC::CmpU, r, x.Slot, zero, cmpEqual);
            Emit(BC::Zx1, x.Slot, r, kNoSlot);
        }
        return true;
    }

    // A character or text the block reads or writes as it is (not a number): a
    // variable, a constant, or a character temporary; false for anything else.
    bool Place(const PSFastOp& o, Loc& l)
    {
        if (o.Kind == PSFastOperand::Direct || o.Kind == PSFastOperand::Constant) {
            l = {SlotOf(sFixed, o.ConstData, 0), o.ConstType, cNone};
            return l.Type && l.C == cNone;
        }
        if (o.Kind != PSFastOperand::Stack || PointerTemp(o.Var) || !Variable(o.Var, l) || l.C != cNone)
            return false;
        return slots[l.Slot].Kind != sReg || CharSize(l.Type);
    }
    // A character as a 32-bit integer (its code), in a scratch register.
    std::uint32_t CharCode(const Loc& l)
    {
        const std::uint32_t r = Scratch();
        Emit(CharSize(l.Type) == 1 ? BC::Zx1 : BC::Zx2, r, l.Slot, kNoSlot);
        return r;
    }
    // `Length(s)` of a text variable: push a text, := s, push a reference to the result,
    // call, pop both. The copy of s is never seen: the length is read from s itself.
    bool TextLength(std::size_t at, std::size_t& n)
    {
        if (at + 5 >= fp.Insns.size())
            return false;
        const PSFastInsn* const s = &fp.Insns[at];
        for (std::size_t j = 1; j <= 5; ++j)
            if (s[j].Start != s[j - 1].End || s[j].Line)
                return false;
        const std::uint32_t temp = PSAddrNegativeStackStart + (count0 + static_cast<std::uint32_t>(live.size()) - base);
        if ((s[1].Kind != PSFastKind::Assign && s[1].Kind != PSFastKind::AssignCopy) ||
            s[1].Op[0].Kind != PSFastOperand::Stack || s[1].Op[0].Var != temp || s[2].Kind != PSFastKind::PushVar ||
            s[3].Kind != PSFastKind::Call || s[4].Kind != PSFastKind::Pop || s[5].Kind != PSFastKind::Pop)
            return false;
        const TPSProcRec* const target = s[3].Target < E.FProcs.size() ? E.FProcs[s[3].Target].get() : nullptr;
        if (!target || !target->IsExternal() ||
            PSBuiltinTextRead(static_cast<const TPSExternalProcRec*>(target)) != PSBuiltinLength)
            return false;
        Loc x, r;
        if (!Place(s[1].Op[1], x) || x.Type->BaseType() != s[0].Type->BaseType() || !Operand(s[2].Op[0], r) ||
            r.C != cI32 || slots[r.Slot].Kind == sAddr)
            return false;
        Emit(BC::StrLen, r.Slot, x.Slot, kNoSlot, x.Type->BaseType() == btString ? 1 : 2);
        // The copy and the reference cell the instructions would have pushed: their room
        // is checked at entry too.
        b->TempBytes += TPSStack::CellBytes(s[0].Type) + TPSStack::CellBytes(s[2].Type);
        for (std::size_t j = 1; j <= 5; ++j)
            b->Starts.push_back(s[j].Start);
        n = 6;
        return true;
    }
    // `s[i]` of a text: push a reference to the character's place, call STRGET or
    // WSTRGET on the reference temporary to the text and the index temporary pushed
    // before, pop the reference. An index outside the text leaves the block before the
    // push: the plain interpreter reports it.
    bool CharRead(const PSFastInsn& in, std::size_t at)
    {
        if (at + 2 >= fp.Insns.size() || live.size() < 2)
            return false;
        const PSFastInsn& call = fp.Insns[at + 1];
        const PSFastInsn& pop = fp.Insns[at + 2];
        if (call.Kind != PSFastKind::Call || call.Start != in.End || call.Line || pop.Kind != PSFastKind::Pop ||
            pop.Start != call.End || pop.Line)
            return false;
        const TPSProcRec* const target = call.Target < E.FProcs.size() ? E.FProcs[call.Target].get() : nullptr;
        const int which =
            target && target->IsExternal() ? PSBuiltinTextRead(static_cast<const TPSExternalProcRec*>(target)) : 0;
        const PSBlockTemp& pt = b->Temps[live.back()];
        const PSBlockTemp& it = b->Temps[live[live.size() - 2]];
        const TPSBaseType tb = pt.Target ? pt.Target->BaseType() : btU8;
        const TPSBaseType ib = it.Type->BaseType();
        if ((which != 1 && which != 2) || pt.Type->BaseType() != btPointer || (ib != btS32 && ib != btU32) ||
            (which == 1 ? tb != btString && tb != btUnicodeString : tb != btWideString && tb != btUnicodeString))
            return false;
        Loc r;
        if (!Place(in.Op[0], r) || !CharSize(r.Type))
            return false;
        // A global's text: the register holds nothing (its set made no operation); the
        // place is read from where the set keeps it.
        void* const* const fixed = fixedAt[live.back()];
        const std::uint32_t text = fixed ? SlotOf(sFixed, const_cast<void**>(fixed), 0) : SlotOf(sReg, nullptr, pt.Reg);
        PSBlockOp* const c = Emit(BC::StrChar, r.Slot, text, SlotOf(sReg, nullptr, it.Reg),
                                static_cast<std::uint8_t>(CharSize(r.Type)));
        c->Extra = ib == btS32;
        c->Target = tb == btString;
        // The reference cell the instructions would have pushed: its room is checked at
        // entry too (where it does not fit, the plain interpreter fails the push).
        b->TempBytes += TPSStack::CellBytes(in.Type);
        b->Starts.push_back(call.Start);
        b->Starts.push_back(pop.Start);
        return true;
    }
    // A comparison of two characters (by their codes, as the one-character texts the plain
    // interpreter compares): of one size, or a WideChar with an ASCII Char constant.
    bool CharCompare(const PSFastInsn& in, std::uint32_t& a, std::uint32_t& bb)
    {
        Loc l, r;
        if (!Place(in.Op[1], l) || !Place(in.Op[2], r))
            return false;
        const unsigned ls = CharSize(l.Type), rs = CharSize(r.Type);
        if (!ls || !rs || ls < rs)
            return false;
        if (ls != rs && (in.Op[2].Kind != PSFastOperand::Constant ||
                         *static_cast<const std::uint8_t*>(slots[r.Slot].Fixed) >= 0x80))
            return false;
        a = CharCode(l);
        bb = CharCode(r);
        return true;
    }
    // The place of a text or record operand: a variable, a constant, what a reference
    // temporary points at (such as a field of an element), or an element or field itself, at a
    // constant or computed index (its place made first: an index outside the array leaves the
    // block before the instruction, which the plain interpreter then reports).
    bool ValuePlace(const PSFastOp& o, Loc& l)
    {
        if (o.Kind == PSFastOperand::Stack)
            if (PSBlockTemp* const t = PointerTemp(o.Var))
                return Deref(*t, l);
        if (o.Kind == PSFastOperand::Index || o.Kind == PSFastOperand::VarIndex)
            return Operand(o, l, false, true);
        return Place(o, l);
    }
    // 1 for an 8-bit text, 2 for a UTF-16 one, 0 for anything else.
    static int TextKind(const Loc& x)
    {
        const TPSBaseType b = x.Type->BaseType();
        return b == btString ? 1 : b == btUnicodeString || b == btWideString ? 2 : 0;
    }
    // A comparison of two texts: the order of the texts as the plain interpreter compares
    // them, the right one read in the left one's encoding.
    bool TextCompare(const PSFastInsn& in)
    {
        const Attempt a0 = Try();
        Loc d, l, r;
        if (in.Op[0].Kind != PSFastOperand::Stack || !ValuePlace(in.Op[1], l) || !ValuePlace(in.Op[2], r) ||
            !TextKind(l) || !TextKind(r) || !Operand(in.Op[0], d) || d.C != cB8 || slots[d.Slot].Kind == sAddr) {
            GiveBack(a0);
            return false;
        }
        const int le = TextKind(l), re = TextKind(r);
        Emit(BC::TxtCmp, d.Slot, l.Slot, r.Slot, in.Sub)->Extra = le == re ? le - 1 : le == 2 ? 2 : 3;
        return true;
    }
    // A text := a text or constant of the same kind (the string shared), or an 8-bit one :=
    // a UTF-16 one (converted), each a variable, an element or field, or what a reference
    // temporary points at (see valuePlace); an 8-bit literal into a UTF-16 text takes the
    // UTF-16 form made at translation (constants are never written).
    bool TextAssign(const PSFastInsn& in)
    {
        const PSFastOperand dk = in.Op[0].Kind, sk = in.Op[1].Kind;
        if (dk == PSFastOperand::Constant)
            return false;
        const Attempt a0 = Try();
        Loc d, s;
        if (!ValuePlace(in.Op[0], d) || slots[d.Slot].Kind == sReg) {
            GiveBack(a0);
            return false;
        }
        const TPSBaseType db = d.Type->BaseType();
        if (db == btUnicodeString && sk == PSFastOperand::Constant && in.Op[1].Wide) {
            Emit(BC::TxtSet, d.Slot, SlotOf(sFixed, const_cast<void**>(&in.Op[1].Wide->Wide), 0), kNoSlot, 2);
            return true;
        }
        if ((db != btString && db != btUnicodeString) || !ValuePlace(in.Op[1], s)) {
            GiveBack(a0);
            return false;
        }
        const TPSBaseType sb = s.Type->BaseType();
        const bool wide = sb == btUnicodeString || sb == btWideString;
        if (db == btString && (sb == btString || wide))
            Emit(BC::TxtSet, d.Slot, s.Slot, kNoSlot, sb == btString ? 1 : 3);
        else if (db == btUnicodeString && sb == btUnicodeString)
            Emit(BC::TxtSet, d.Slot, s.Slot, kNoSlot, 2);
        else {
            GiveBack(a0);
            return false;
        }
        return true;
    }
    // A record or static array := one of the same type that PSCopiedByHolders takes without
    // dynamic arrays, each a variable, an element or field, or what a reference temporary
    // points at (see valuePlace).
    bool RecordAssign(const PSFastInsn& in)
    {
        if (in.Op[0].Kind == PSFastOperand::Constant)
            return false;
        const Attempt a0 = Try();
        Loc d, s;
        if (!ValuePlace(in.Op[0], d) || !d.Type ||
            (d.Type->BaseType() != btRecord && d.Type->BaseType() != btStaticArray) ||
            !PSCopiedByHolders(d.Type, false) || !ValuePlace(in.Op[1], s) || s.Type != d.Type ||
            slots[d.Slot].Kind == sReg || slots[s.Slot].Kind == sReg) {
            GiveBack(a0);
            return false;
        }
        Emit(BC::RecCopy, d.Slot, s.Slot, SlotOf(sFixed, d.Type, 0));
        return true;
    }
    // d := l in r, for an ordinal of one or four bytes without a sign (an enum, a byte, a
    // Cardinal) and a set in a fixed place or a frame cell.
    bool InSet(const PSFastInsn& in)
    {
        Loc d, l, r;
        if (!Operand(in.Op[0], d) || d.C != cB8 || !Operand(in.Op[1], l))
            return false;
        const TPSBaseType lb = l.Type->BaseType();
        if (lb != btU8 && lb != btU32)
            return false;
        const PSFastOp& so = in.Op[2];
        if (so.Kind == PSFastOperand::Direct || so.Kind == PSFastOperand::Constant)
            r = {SlotOf(sFixed, so.ConstData, 0), so.ConstType, cNone};
        else if (so.Kind != PSFastOperand::Stack || PointerTemp(so.Var) || !Variable(so.Var, r))
            return false;
        if (!r.Type || r.Type->BaseType() != btSet || slots[r.Slot].Kind == sReg)
            return false;
        const std::uint32_t n = AsI32(l);
        Emit(BC::InSet, d.Slot, n, r.Slot)->Extra =
            static_cast<std::uint32_t>(static_cast<const TPSTypeRec_Set*>(r.Type)->aBitSize());
        return true;
    }

    // Dynamic-array temporaries: the cell GetArrayLength reads the length from, filled by
    // a copy of an array just before the call. The block keeps no copy (nothing between the
    // copy and the call may change or free the array): only where the array lies, the
    // place the copy's source operand names (kNoSlot: not filled yet), and the instruction
    // of that copy. Before the copy the temporary is empty, as the plain push leaves it.
    std::vector<std::uint32_t> arrFrom;
    std::vector<std::size_t> arrCopy;
    std::int32_t ArrayTemp(const PSFastOp& o)
    {
        if (o.Kind != PSFastOperand::Stack || o.Var < PSAddrStackStart)
            return -1;
        const std::uint32_t abs = base + (o.Var - PSAddrNegativeStackStart);
        if (abs < count0 || abs - count0 >= live.size())
            return -1;
        const std::uint32_t t = live[abs - count0];
        return b->Temps[t].Type->BaseType() == btArray ? static_cast<std::int32_t>(t) : -1;
    }
    // The array temporary := a whole array of its type (a global, a frame cell, what a
    // reference temporary points at, such as a field of an element, or an element itself:
    // `GetArrayLength(buckets[h])`, whose index is checked where the copy is).
    bool ArrayCopy(const PSFastInsn& in, std::uint32_t t)
    {
        const PSFastOp& so = in.Op[1];
        Loc c;
        if (so.Kind == PSFastOperand::Direct) {
            c = {SlotOf(sFixed, so.ConstData, 0), so.ConstType, cNone};
        } else if (so.Kind == PSFastOperand::Stack) {
            if (PSBlockTemp* pt = PointerTemp(so.Var)) {
                if (!Deref(*pt, c))
                    return false;
            } else if (!Variable(so.Var, c)) {
                return false;
            }
        } else if (so.Kind == PSFastOperand::Index || so.Kind == PSFastOperand::VarIndex) {
            if (!Operand(so, c, false, true))
                return false;
        } else {
            return false;
        }
        if (c.Type != b->Temps[t].Type || slots[c.Slot].Kind == sReg)
            return false;
        arrFrom[t] = c.Slot;
        arrCopy[t] = static_cast<std::size_t>(&in - fp.Insns.data());
        return true;
    }
    // PushVar r; Call GetArrayLength; Pop, with the array temporary filled right before
    // (only Pops since) under the reference: r := the array's length, as one operation.
    // The call would add nothing the block need watch: GetArrayLength reads its cells only
    // and the hook does not run before it.
    bool ArrayLength(const PSFastInsn& in, std::size_t& used)
    {
        const auto i = static_cast<std::size_t>(&in - fp.Insns.data());
        if (live.empty() || i + 2 >= fp.Insns.size())
            return false;
        const std::uint32_t t = live.back();
        const PSFastInsn& call = fp.Insns[i + 1];
        const PSFastInsn& pop = fp.Insns[i + 2];
        if (b->Temps[t].Type->BaseType() != btArray || arrFrom[t] == kNoSlot || call.Kind != PSFastKind::Call ||
            call.Line || pop.Line || pop.Kind != PSFastKind::Pop || call.Start != in.End || pop.Start != call.End ||
            call.Target >= E.FProcs.size() || !E.FProcs[call.Target]->IsExternal() ||
            !PSBuiltinIsGetArrayLength(static_cast<const TPSExternalProcRec*>(E.FProcs[call.Target].get())) ||
            static_cast<std::size_t>(k) + 3 > kMaxBlockInsns)
            return false;
        for (std::size_t j = arrCopy[t] + 1; j < i; ++j)
            if (fp.Insns[j].Kind != PSFastKind::Pop)
                return false;
        Loc r;
        if (in.Op[0].Kind == PSFastOperand::Direct)
            r = {SlotOf(sFixed, in.Op[0].ConstData, 0), in.Op[0].ConstType, ClassOf(in.Op[0].ConstType)};
        else if (in.Op[0].Kind != PSFastOperand::Stack || PointerTemp(in.Op[0].Var) || !Variable(in.Op[0].Var, r))
            return false;
        if (!r.Type || (r.Type->BaseType() != btS32 && r.Type->BaseType() != btU32) || slots[r.Slot].Kind == sAddr)
            return false;
        Emit(BC::ArrLen, r.Slot, arrFrom[t], kNoSlot);
        // The reference cell the call would have pushed: its room is checked at entry too.
        b->TempBytes += TPSStack::CellBytes(in.Type);
        b->Starts.push_back(call.Start);
        b->Starts.push_back(pop.Start);
        used = 3;
        return true;
    }
    // PushVar r; Call Sqrt or Abs; Pop, with the real parameter the last temporary alive:
    // r := the routine of it, as one operation. The call reads its parameter only, cannot
    // fail, and the hook does not run before it (see DoCall).
    bool PureMath(const PSFastInsn& in, std::size_t& used)
    {
        const auto i = static_cast<std::size_t>(&in - fp.Insns.data());
        if (live.empty() || i + 2 >= fp.Insns.size())
            return false;
        const PSBlockTemp& t = b->Temps[live.back()];
        const PSFastInsn& call = fp.Insns[i + 1];
        const PSFastInsn& pop = fp.Insns[i + 2];
        if (!t.Type || ClassOf(t.Type) != cF64 || call.Kind != PSFastKind::Call || call.Line || pop.Line ||
            pop.Kind != PSFastKind::Pop || call.Start != in.End || pop.Start != call.End ||
            call.Target >= E.FProcs.size() || !E.FProcs[call.Target]->IsExternal() ||
            static_cast<std::size_t>(k) + 3 > kMaxBlockInsns)
            return false;
        const int which = PSBuiltinPureMath(static_cast<const TPSExternalProcRec*>(E.FProcs[call.Target].get()));
        if (!which)
            return false;
        Loc r;
        if (in.Op[0].Kind != PSFastOperand::Stack || PointerTemp(in.Op[0].Var) || !Variable(in.Op[0].Var, r))
            return false;
        if (r.C != cF64 || slots[r.Slot].Kind == sAddr)
            return false;
        Emit(which == PSBuiltinSqrt ? BC::SqrtF : BC::AbsF, r.Slot, SlotOf(sReg, nullptr, t.Reg), kNoSlot);
        // The reference cell the call would have pushed: its room is checked at entry too.
        b->TempBytes += TPSStack::CellBytes(in.Type);
        b->Starts.push_back(call.Start);
        b->Starts.push_back(pop.Start);
        used = 3;
        return true;
    }

    // SetLength(a, n) of a dynamic array: its length and reference temporaries, the call,
    // their two pops, as one operation (SetLen). Only where nothing else of the block alive
    // refers into an array (a reference or array temporary would see the array as the plain
    // interpreter leaves it), and of elements whose drop and copy run no outside code; the
    // hook does not run before the call (PSBuiltinNeedsNoHook).
    bool SetLength(const PSFastInsn& in, std::size_t& used)
    {
        const auto i = static_cast<std::size_t>(&in - fp.Insns.data());
        if (live.size() < 2 || i + 2 >= fp.Insns.size() || in.Line || in.Target >= E.FProcs.size() ||
            !E.FProcs[in.Target]->IsExternal() ||
            !PSBuiltinIsSetArrayLength(static_cast<const TPSExternalProcRec*>(E.FProcs[in.Target].get())) ||
            static_cast<std::size_t>(k) + 3 > kMaxBlockInsns)
            return false;
        const PSFastInsn& pop1 = fp.Insns[i + 1];
        const PSFastInsn& pop2 = fp.Insns[i + 2];
        if (pop1.Kind != PSFastKind::Pop || pop2.Kind != PSFastKind::Pop || pop1.Line || pop2.Line ||
            pop1.Start != in.End || pop2.Start != pop1.End)
            return false;
        const std::uint32_t pt = live.back(), nt = live[live.size() - 2];
        PSBlockTemp& ref = b->Temps[pt];
        const PSBlockTemp& len = b->Temps[nt];
        const TPSBaseType lb = len.Type->BaseType();
        if (ref.Type->BaseType() != btPointer || !ref.Target || ref.Target->BaseType() != btArray ||
            lb != btS32 || cellAt[pt] != kNoSlot)
            return false;
        for (std::size_t n = 0; n + 2 < live.size(); ++n) {
            const TPSBaseType t = b->Temps[live[n]].Type->BaseType();
            if (t == btPointer || t == btArray)
                return false;
        }
        const TPSTypeRec* const el = static_cast<const TPSTypeRec_Array*>(ref.Target)->ArrayType();
        if (!PlainData(el, 0))
            return false;
        void* const* const fixed = fixedAt[pt];
        PSBlockOp* const x = Emit(BC::SetLen, SlotOf(sFixed, ref.Target, 0),
                                fixed ? SlotOf(sFixed, *fixed, 0) : SlotOf(sReg, nullptr, ref.Reg),
                                SlotOf(sReg, nullptr, len.Reg),
                                static_cast<std::uint8_t>(fixed ? 0 : 1));
        x->Extra = el && NeedFinalization(el->BaseType()) ? 1 : 0;
        x->Target = in.End;
        b->Starts.push_back(pop1.Start);
        b->Starts.push_back(pop2.Start);
        ref.PopInsn = static_cast<std::uint16_t>(k + 1);
        b->Temps[nt].PopInsn = static_cast<std::uint16_t>(k + 2);
        live.pop_back();
        live.pop_back();
        used = 3;
        return true;
    }

    // Variants (see PSVarMove and the others in ps_fast_data.h).
    static bool NumOrVar(const Loc& l)
    {
        const TPSBaseType t = l.Type->BaseType();
        return t == btS32 || t == btDouble || t == btExtended || t == btVariant;
    }
    std::size_t moveAt = SIZE_MAX; // the last VarMove made
    // A side of a Variant's move: a number or Variant, or a text variable.
    bool VarSide(const PSFastOp& o, Loc& l)
    {
        return Operand(o, l, true) ||
               (Place(o, l) && slots[l.Slot].Kind != sReg &&
                (l.Type->BaseType() == btUnicodeString || l.Type->BaseType() == btString));
    }
    // d := s where either is a Variant, and the other a Variant, an Integer, a Double or
    // (as the destination) a text variable.
    bool VarAssign(const PSFastInsn& in)
    {
        const Attempt a0 = Try();
        Loc d, s;
        std::uint8_t form = 0xFF;
        if (VarSide(in.Op[0], d) && VarSide(in.Op[1], s)) {
            const TPSBaseType db = d.Type->BaseType(), sb = s.Type->BaseType();
            if (db == btVariant)
                form = sb == btVariant ? PSVarFromVar : sb == btS32 ? PSVarFromInt
                     : sb == btExtended || (sb == btDouble && s.Type->ExportName() != "TDATETIME") ? PSVarFromReal
                     : 0xFF;
            else if (sb == btVariant)
                form = db == btS32 ? PSVarToInt : db == btDouble || db == btExtended ? PSVarToReal
                     : db == btUnicodeString ? PSVarToUText : db == btString ? PSVarToText : 0xFF;
        }
        if (form == 0xFF) {
            GiveBack(a0);
            return false;
        }
        Emit(BC::VarMove, d.Slot, s.Slot, kNoSlot, form);
        moveAt = ops.size() - 1;
        return true;
    }
    // Variant d := a, then d op= b right after (how `d := a + b` compiles), where d is one
    // place (the same variable, or the same element of the same array at the same index,
    // which the move cannot change) and b needs no operation of its own: one step,
    // VarMoveCalc. Nothing of the block may start or end between the two, so no temporary
    // is alive and no jump lands at the second.
    void MoveCalc(std::size_t c0, bool joined, const PSFastInsn& in)
    {
        if (joined || in.Line || !live.empty() || moveAt + 1 != c0 || c0 == 0 || ops.size() - c0 > 2)
            return;
        PSBlockOp& m = ops[moveAt];
        PSBlockOp& c = ops.back();
        if (m.Code != BC::VarMove || m.Insn + 1 != k || c.Code != BC::VarCalc)
            return;
        const std::uint32_t dm = SlotNo(m.D), dc = SlotNo(c.D);
        bool same = false;
        if (ops.size() - c0 == 1) {
            same = dm == dc && dm && (slots[dm - 1].Kind == sFixed || slots[dm - 1].Kind == sCell);
        } else {
            // The two element operations: the move's right before it, the calc's first.
            const PSBlockOp& e2 = ops[c0];
            const PSBlockOp* e1 = nullptr;
            for (std::size_t x = moveAt; x-- > 0 && ops[x].Insn + 1 == k;)
                if (SlotNo(ops[x].D) == dm)
                    e1 = &ops[x];
            same = e1 && dm && dc && slots[dm - 1].Kind == sAddr && slots[dc - 1].Kind == sAddr && SlotNo(e2.D) == dc &&
                   (e2.Code == BC::ElemDyn || e2.Code == BC::ElemDynK || e2.Code == BC::ElemStatic) &&
                   e1->Code == e2.Code && e1->A == e2.A && e1->B == e2.B && e1->Sub == e2.Sub &&
                   e1->Extra == e2.Extra && e1->Target == e2.Target && e1->Else == e2.Else;
        }
        const std::uint32_t b = SlotNo(c.B);
        if (!same || !b || slots[b - 1].Kind == sAddr)
            return;
        PSBlockOp f = m;
        f.Code = BC::VarMoveCalc;
        f.Target = m.Sub; // the move's form
        f.Link = m.Insn;
        f.Insn = c.Insn;
        f.Sub = c.Sub;
        f.Extra = c.Extra;
        f.B = c.B;
        ops.resize(c0);
        ops[moveAt] = f;
        moveAt = SIZE_MAX;
    }
    // Variant d op= s (+ - *), s an Integer, a Double or a Variant.
    bool VarCalc(const PSFastInsn& in)
    {
        const Attempt a0 = Try();
        Loc d, s;
        if ((in.Sub == otAdd || in.Sub == otSub || in.Sub == otMul) && Operand(in.Op[0], d, true) &&
            d.Type->BaseType() == btVariant && Operand(in.Op[1], s, true) && NumOrVar(s)) {
            Emit(BC::VarCalc, d.Slot, kNoSlot, s.Slot, in.Sub)->Extra = s.Type->BaseType();
            return true;
        }
        GiveBack(a0);
        return false;
    }
    // A byte d := Variant l cmp r, r an Integer, a Double or a Variant.
    bool VarCompare(const PSFastInsn& in)
    {
        const Attempt a0 = Try();
        Loc d, l, r;
        if (in.Sub <= cmpEqual && Operand(in.Op[1], l, true) && l.Type->BaseType() == btVariant &&
            Operand(in.Op[2], r, true) && NumOrVar(r) && Operand(in.Op[0], d) && d.C == cB8 &&
            slots[d.Slot].Kind != sAddr) {
            Emit(BC::VarCmp, d.Slot, l.Slot, r.Slot, in.Sub)->Extra = r.Type->BaseType();
            return true;
        }
        GiveBack(a0);
        return false;
    }
    // A word (VarType's answer) as a variable, a temporary or a constant.
    bool Word(const PSFastOp& o, Loc& l)
    {
        if (o.Kind == PSFastOperand::Direct || o.Kind == PSFastOperand::Constant)
            l = {SlotOf(sFixed, o.ConstData, 0), o.ConstType, cNone};
        else if (o.Kind != PSFastOperand::Stack || PointerTemp(o.Var) || !Variable(o.Var, l))
            return false;
        return l.Type && l.Type->BaseType() == btU16;
    }
    // VarType, VarIsEmpty or VarIsNull of a Variant (a VariantQuery: push, copy, the
    // result's reference, call, two pops): the answer read from the variant where it lies.
    // The routines run no host code and no hook runs before them (PSBuiltinNeedsNoHook).
    bool VarQuery(const PSFastInsn& in, std::size_t at, std::size_t& used)
    {
        if (at + 5 >= fp.Insns.size() || static_cast<std::size_t>(k) + 6 > kMaxBlockInsns)
            return false;
        const PSFastInsn* const q = &fp.Insns[at];
        const std::uint32_t temp = PSAddrNegativeStackStart + (count0 + static_cast<std::uint32_t>(live.size()) - base);
        if (q[1].Op[0].Var != temp)
            return false;
        const std::size_t n0 = ops.size();
        Loc v, r;
        const bool ok = Operand(q[1].Op[1], v, true) && v.Type->BaseType() == btVariant &&
                        (in.Sub == 1 ? Word(q[2].Op[0], r) : Operand(q[2].Op[0], r) && r.Type->BaseType() == btU8) &&
                        slots[r.Slot].Kind != sAddr;
        if (!ok) {
            ops.resize(n0);
            return false;
        }
        Emit(BC::VarQuery, r.Slot, v.Slot, kNoSlot, in.Sub);
        // The cells the call sequence would have pushed: their room is checked at entry too.
        for (const TPSTypeRec* t : {in.Type, q[2].Type})
            b->TempBytes += TPSStack::CellBytes(t);
        for (std::size_t j = 1; j <= 5; ++j)
            b->Starts.push_back(q[j].Start);
        used = 6;
        return true;
    }

    // Sets of at most eight bytes (ps_fast_block.h's SetOp): a variable, a constant, a
    // temporary, a field or an element, of the type given (nil: any).
    bool SetOperand(const PSFastOp& o, Loc& l, const TPSTypeRec* type)
    {
        if (!Operand(o, l, false, true) || !l.Type || l.Type->BaseType() != btSet)
            return false;
        const std::uint32_t n = l.Type->RealSize();
        return n >= 1 && n <= 8 && (!type || l.Type == type);
    }
    // d := s or d op= s (+ - *) of two sets of one type; an attempt that does not fit takes
    // back the element addresses it made.
    bool SetCalc(const PSFastInsn& in, bool assign)
    {
        const Attempt a0 = Try();
        Loc d, s;
        if ((assign || in.Sub <= otMul) && SetOperand(in.Op[0], d, nullptr) && SetOperand(in.Op[1], s, d.Type)) {
            if (assign)
                Emit(BC::SetOp, d.Slot, s.Slot, kNoSlot, 0)->Extra = d.Type->RealSize();
            else
                Emit(BC::SetOp, d.Slot, d.Slot, s.Slot, static_cast<std::uint8_t>(in.Sub + 1))->Extra = d.Type->RealSize();
            return true;
        }
        GiveBack(a0);
        return false;
    }
    // A byte d := l cmp r of two sets of one type (superset, subset, equal, unequal).
    bool SetCompare(const PSFastInsn& in)
    {
        if (in.Sub != cmpGreaterEqual && in.Sub != cmpLessEqual && in.Sub != cmpEqual && in.Sub != cmpNotEqual)
            return false;
        const Attempt a0 = Try();
        Loc d, l, r;
        if (SetOperand(in.Op[1], l, nullptr) && SetOperand(in.Op[2], r, l.Type) && Operand(in.Op[0], d) &&
            d.C == cB8 && slots[d.Slot].Kind != sAddr) {
            Emit(BC::SetCmp, d.Slot, l.Slot, r.Slot, in.Sub)->Extra = l.Type->RealSize();
            return true;
        }
        GiveBack(a0);
        return false;
    }
    // Call Include or Exclude on the two temporaries pushed last: the ordinal, and a
    // reference to the set (a set of any size). The routines touch their parameters only
    // and no hook runs before them (PSBuiltinNeedsNoHook).
    bool SetBit(const PSFastInsn& in)
    {
        if (in.Target >= E.FProcs.size() || !E.FProcs[in.Target]->IsExternal() || live.size() < 2)
            return false;
        const int which = PSBuiltinSetBit(static_cast<const TPSExternalProcRec*>(E.FProcs[in.Target].get()));
        PSBlockTemp& ref = b->Temps[live.back()];
        const PSBlockTemp& el = b->Temps[live[live.size() - 2]];
        if (!which || ref.Type->BaseType() != btPointer || !ref.Target || ref.Target->BaseType() != btSet)
            return false;
        const TPSBaseType eb = el.Type->BaseType();
        const std::uint32_t kind = eb == btU8 ? 1 : eb == btS8 ? 0x81 : eb == btU32 ? 4 : eb == btS32 ? 0x84 : 0;
        const std::size_t n0 = ops.size();
        Loc set;
        if (!kind || !Deref(ref, set) || slots[set.Slot].Kind == sReg) {
            ops.resize(n0);
            return false;
        }
        PSBlockOp* const x = Emit(BC::SetBit, set.Slot, SlotOf(sReg, nullptr, el.Reg), kNoSlot, which == 1 ? 1 : 0);
        x->Else = kind;
        x->Extra = static_cast<std::uint32_t>(static_cast<const TPSTypeRec_Set*>(set.Type)->aBitSize());
        return true;
    }

    // The last point where no temporary of the block was alive: the block ends there. Or
    // (spill) the last point with some alive that may become cells at the end.
    struct Mark {
        std::uint16_t Insns = 0;
        std::size_t Ops = 0, Cells = 0, Temps = 0;
        bool Jumped = false;
        std::size_t Last = 0; // the last instruction's index in fp.Insns
        std::pair<std::uint32_t, std::uint32_t> Alive{0, 0}; // those alive there (a range of alive)
    } mark, spill;
    bool jumped = false;
    std::size_t i = head;
    // Where the instruction added last ends; whether the block went on after a jump back.
    std::uint32_t prevEnd = h.Start;
    bool back = false;
    // Per instruction added: whether jumps of the block land there; the instructions it
    // takes; a conditional branch it made (its operation); whether it went back to a loop's
    // test (the block goes on there).
    bool join = false;
    std::size_t used = 1;
    std::size_t branch = SIZE_MAX;
    bool wentBack = false;
    // The state at the block's ways out, until MakeExits makes them: the temporaries alive
    // (ranges of alive, indexes into b->Temps, bottom first) before each instruction, at the
    // end, and at each side way, with where that goes (its Target, its jump's start, the
    // instructions done there); the refills the folds need.
    std::vector<std::uint32_t> alive;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> aliveAt;
    std::pair<std::uint32_t, std::uint32_t> endAlive{0, 0};
    struct SideWay {
        std::pair<std::uint32_t, std::uint32_t> Alive;
        std::uint32_t Target, From, Done;
    };
    std::vector<SideWay> sides;
    std::vector<PSFuseRefill> refills;
    // The places element operations hand on besides their own (see FuseBlockOps).
    std::vector<PSFuseHand> hands;
    // The temporaries alive now (a range of alive).
    std::pair<std::uint32_t, std::uint32_t> AliveNow()
    {
        const auto from = static_cast<std::uint32_t>(alive.size());
        alive.insert(alive.end(), live.begin(), live.end());
        return std::make_pair(from, static_cast<std::uint32_t>(alive.size()));
    }
    // x, made a side way out: its Link, and its state there.
    void AddSide(PSBlockOp& x)
    {
        x.Link = static_cast<std::uint16_t>(sides.size());
        sides.push_back({AliveNow(), x.Target, x.Else, x.Extra});
    }
    // Jumps forward (the arms of an `if` or a `case`, a `Break`) go on at their target
    // in this block where the block reaches it: each waits there with the temporaries
    // alive when it jumps (which must be those alive where it lands). Not after a jump
    // back, where the block runs a second round of the same places.
    struct Pending {
        std::uint32_t Pos;
        std::size_t Op;
        std::vector<std::uint32_t> Live;
    };
    std::vector<Pending> pending;
    struct Join {
        std::size_t From, To; // the jump's operation, the first operation of its target
        std::uint16_t K;      // the target instruction
    };
    std::vector<Join> joins;
    bool dead = false; // after a jump: the next instruction is reached only by jumps
    void Forward(std::uint32_t target, std::uint32_t from, std::size_t opIndex)
    {
        if (!back && target > from)
            pending.push_back({target, opIndex, live});
    }
    bool Waiting(std::uint32_t pos)
    {
        for (const Pending& p : pending)
            if (p.Pos == pos)
                return true;
        return false;
    }
    // A jump (the instruction in) as a side way out of the block, taken after its own
    // instruction.
    void SideJump(BC code, const PSFastInsn& in)
    {
        PSBlockOp* x = Emit(code, kNoSlot, kNoSlot, kNoSlot);
        x->Target = in.Target;
        x->Else = in.Start;                           // the jump's own start
        x->Extra = static_cast<std::uint32_t>(k) + 1; // instructions done when it leaves
        AddSide(*x);
    }
    // An unconditional jump forward: a way out of the block's middle, which goes on in
    // the block where it reaches the target.
    bool JumpForward(const PSFastInsn& in)
    {
        if (in.Target <= in.Start || sides.size() >= 0xFFFF)
            return false;
        SideJump(BC::XGoto, in);
        Forward(in.Target, in.Start, ops.size() - 1);
        dead = true;
        return true;
    }
    // d := s of two integer temporaries, where the operation right before computed s and s
    // is popped right after (an index computed in a temporary, then copied into the index
    // temporary): that operation writes d instead. Nothing between can leave the block, so
    // no stop sees s unwritten or d written early.
    bool CopyInto(const PSFastInsn& in, std::size_t at, const Loc& d, const Loc& s, bool joined)
    {
        PSBlockOp* const last = ops.empty() ? nullptr : &ops.back();
        if (!last || joined || in.Line || last->Insn + 1 != k || PSAccClass(last->Code) != cI32 ||
            last->D != reinterpret_cast<void*>(static_cast<std::uintptr_t>(s.Slot + 1)) ||
            slots[s.Slot].Kind != sReg || slots[d.Slot].Kind != sReg || d.Slot == s.Slot || live.empty() ||
            slots[s.Slot].Key != b->Temps[live.back()].Reg || at + 1 >= fp.Insns.size())
            return false;
        const PSFastInsn& pop = fp.Insns[at + 1];
        if (pop.Kind != PSFastKind::Pop || pop.Start != in.End || pop.Line || Waiting(pop.Start))
            return false;
        last->D = reinterpret_cast<void*>(static_cast<std::uintptr_t>(d.Slot + 1));
        return true;
    }
    // A pop of a cell pushed before the block (the value of a call in an expression, or an
    // operand pushed before the call), a plain number: popped where the block runs, its type
    // checked at entry. Not at the block's head (the chain pops those with the return), nor
    // right before a return, which takes the frame's cells with it; not where a jump of the
    // block would land beyond it (the stack would differ there).
    bool PopBefore(std::size_t at)
    {
        const PSFastInsn& in = fp.Insns[at];
        if (k == 0 || dead || count0 <= base + 1 || at + 1 >= fp.Insns.size() ||
            fp.Insns[at + 1].Kind == PSFastKind::Ret)
            return false;
        for (const Pending& p : pending)
            if (p.Pos > in.Start)
                return false;
        const PPSVariant cell = E.FStack.At(count0 - 1);
        if (!cell || !cell->FType || cell->FType->BaseType() == btPointer || ClassOf(cell->FType) == cNone)
            return false;
        Loc l;
        if (!Variable(PSAddrNegativeStackStart + (count0 - 1 - base), l))
            return false;
        PSBlockOp* const last = ops.empty() ? nullptr : &ops.back();
        if (last && last->Code == BC::PopCells && last->Insn + 1u == k)
            ++last->Extra;
        else
            Emit(BC::PopCells, kNoSlot, kNoSlot, kNoSlot)->Extra = 1;
        --count0;
        return true;
    }
    // A concatenation of texts into a text variable (see MarkConcats: push the temporary,
    // temp := a, temp += b..., d := temp, pop) as one operation, the temporary never pushed
    // (its room is checked at entry); the parts' kinds are known from the frame as it is.
    bool TextConcat(std::size_t at, std::size_t& n)
    {
        const PSFastInsn& push = fp.Insns[at];
        if (!push.ConcatEnd || push.ConcatCalls || push.CallAt || push.ConcatEnd <= at + 3)
            return false;
        const std::size_t end = push.ConcatEnd; // the pop
        const std::size_t parts = end - at - 2;
        const std::uint32_t temp = PSAddrNegativeStackStart + (count0 + static_cast<std::uint32_t>(live.size()) - base);
        if (parts > 16 || static_cast<std::size_t>(k) + (end - at + 1) > kMaxBlockInsns ||
            fp.Insns[at + 1].Op[0].Var != temp)
            return false;
        for (const Pending& p : pending)
            if (p.Pos > push.Start && p.Pos <= fp.Insns[end].Start)
                return false;
        const PSFastOp& dst = fp.Insns[end - 1].Op[0];
        Loc d;
        if ((dst.Kind != PSFastOperand::Stack && dst.Kind != PSFastOperand::Global &&
             dst.Kind != PSFastOperand::Direct) ||
            !Place(dst, d) || slots[d.Slot].Kind == sReg ||
            (d.Type->BaseType() != btString && d.Type->BaseType() != btUnicodeString))
            return false;
        std::uint32_t slot[16] = {};
        std::uint8_t kind[16] = {};
        for (std::size_t j = 0; j < parts; ++j) {
            const PSFastOp& o = fp.Insns[at + 1 + j].Op[1];
            if (o.Wide) {
                // (An 8-bit literal: only constants have a UTF-16 form, never written.)
                slot[j] = SlotOf(sFixed, const_cast<PSFastWideConst*>(o.Wide), 0);
                kind[j] = PSCatLiteral;
                continue;
            }
            Loc l;
            if (!Place(o, l) || slots[l.Slot].Kind == sReg)
                return false;
            switch (l.Type->BaseType()) {
            case btUnicodeString: case btWideString: kind[j] = PSCatWide; break;
            case btWideChar: kind[j] = PSCatChar16; break;
            case btChar: kind[j] = PSCatChar8; break;
            case btString: kind[j] = PSCatText8; break;
            default: return false;
            }
            slot[j] = l.Slot;
        }
        PSBlockOp* const c = Emit(BC::TxtCat, d.Slot, slot[0], slot[1], d.Type->BaseType() == btString ? 1 : 2);
        c->Mask = kind[0];
        c->Link = kind[1];
        c->Extra = static_cast<std::uint32_t>(parts);
        for (std::size_t j = 2; j < parts; j += 2)
            Emit(BC::TxtPart, kNoSlot, slot[j], j + 1 < parts ? slot[j + 1] : kNoSlot, kind[j])->Mask =
                j + 1 < parts ? kind[j + 1] : 0;
        b->TempBytes += TPSStack::CellBytes(push.Type);
        for (std::size_t j = at + 1; j <= end; ++j)
            b->Starts.push_back(fp.Insns[j].Start);
        n = end - at + 1;
        return true;
    }
    static std::uint32_t SlotNo(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

    // The lowering of each instruction kind: false where the instruction does not fit the block.
    // A push of a temporary the block keeps in registers (a number, a character, a reference,
    // a dynamic array, a small set, a VarType answer); of a text, a Length or a concatenation.
    bool LowerPush(const PSFastInsn& in)
    {
        if (IsText(in.Type))
            return TextLength(i, used) || TextConcat(i, used);
        const bool ref = in.Type && in.Type->BaseType() == btPointer;
        const bool arr = in.Type && in.Type->BaseType() == btArray;
        const bool word16 = in.Type && in.Type->BaseType() == btU16; // a VarType answer
        const bool set = in.Type && in.Type->BaseType() == btSet && in.Type->RealSize() >= 1 &&
                         in.Type->RealSize() <= 8;
        if ((!ref && !arr && !word16 && !set && ClassOf(in.Type) == cNone && !CharSize(in.Type)) ||
            b->Temps.size() >= kMaxTemps)
            return false;
        PSBlockTemp t;
        t.Type = in.Type;
        t.PushInsn = k;
        t.PopInsn = 0xFFFF;
        t.Reg = b->RegCount;
        b->RegCount += ref ? 2 : 1;
        b->TempBytes += TPSStack::CellBytes(in.Type);
        live.push_back(static_cast<std::uint32_t>(b->Temps.size()));
        b->Temps.push_back(t);
        fixedAt.push_back(nullptr);
        cellAt.push_back(kNoSlot);
        ptrOp.push_back(SIZE_MAX);
        arrFrom.push_back(kNoSlot);
        arrCopy.push_back(0);
        return true;
    }
    // A pop of the newest temporary, or of a cell pushed before the block.
    bool LowerPop()
    {
        if (live.empty())
            return PopBefore(i);
        b->Temps[live.back()].PopInsn = k;
        live.pop_back();
        return true;
    }
    // Pops, then a jump.
    bool LowerPopGoto(const PSFastInsn& in)
    {
        const std::size_t n = in.Kind == PSFastKind::PopGoto ? 1 : 2;
        if (live.size() < n)
            return false;
        for (std::size_t j = 0; j < n; ++j) {
            b->Temps[live.back()].PopInsn = k;
            live.pop_back();
        }
        if (!JumpForward(in)) {
            Emit(BC::Goto, kNoSlot, kNoSlot, kNoSlot)->Target = in.Target;
            jumped = true;
        }
        return true;
    }
    // A jump: forward, a way out that goes on where the block reaches its target; back to a
    // loop's test, the block goes on there; else the block's end.
    bool LowerGoto(const PSFastInsn& in)
    {
        // Back to a loop's test (not this block's first instruction): the block goes on
        // there, one block a round, leaving by a side way where the jump is watched.
        const PSFastInsn* const t = !back && in.Target < in.Start ? fp.Find(in.Target) : nullptr;
        if (t && t != &h && live.empty() && sides.size() < 0xFFFF) {
            SideJump(BC::Back, in);
            back = true;
            pending.clear(); // those become ways out
            k = static_cast<std::uint16_t>(k + 1);
            i = static_cast<std::size_t>(t - fp.Insns.data());
            prevEnd = t->Start;
            mark = {k, ops.size(), b->Cells.size(), b->Temps.size(), false,
                    static_cast<std::size_t>(&in - fp.Insns.data()), {0, 0}};
            wentBack = true;
            return true;
        }
        if (!JumpForward(in)) {
            // (Back to the block's own head, a loop of one block: the next round may start
            // at once.)
            Emit(in.Target == h.Start && in.Target < in.Start && live.empty() ? BC::Loop : BC::Goto, kNoSlot,
               kNoSlot, kNoSlot)->Target = in.Target;
            jumped = true;
        }
        return true;
    }
    // d := s: an array temporary's copy, characters, Variants, sets, texts, records, numbers.
    bool LowerAssign(const PSFastInsn& in)
    {
        Loc d, s;
        if (const std::int32_t t = ArrayTemp(in.Op[0]); t >= 0)
            return ArrayCopy(in, static_cast<std::uint32_t>(t));
        if (in.Op[1].Kind != PSFastOperand::Index && in.Op[1].Kind != PSFastOperand::VarIndex &&
            in.Op[0].Kind != PSFastOperand::Index && in.Op[0].Kind != PSFastOperand::VarIndex && Place(in.Op[1], s) &&
            CharSize(s.Type)) {
            // A character := a character: its code, a WideChar's low byte in a Char (as
            // the assignment keeps it).
            if (Place(in.Op[0], d) && CharSize(d.Type) == 1) {
                if (CharSize(s.Type) == 1) {
                    Emit(BC::Mov1, d.Slot, s.Slot, kNoSlot);
                } else {
                    const std::uint32_t r = Scratch();
                    Emit(BC::Zx2, r, s.Slot, kNoSlot);
                    Emit(BC::Tr1, d.Slot, r, kNoSlot);
                }
                return true;
            }
            // A number := a character (Ord): its code.
            if (!Operand(in.Op[0], d) || d.C != cI32)
                return false;
            Emit(CharSize(s.Type) == 1 ? BC::Zx1 : BC::Zx2, d.Slot, s.Slot, kNoSlot);
            return true;
        }
        if (VarAssign(in) || SetCalc(in, true) || TextAssign(in) || RecordAssign(in))
            return true;
        if (!Operand(in.Op[0], d) || !Operand(in.Op[1], s))
            return false;
        return NumberAssign(in, d, s);
    }
    // A number d := s, by the first row of the pair of classes whose source reads so
    // (kAssignRows).
    bool NumberAssign(const PSFastInsn& in, const Loc& d, const Loc& s)
    {
        for (const AssignRow& row : kAssignRows) {
            if (row.D != d.C || row.S != s.C)
                continue;
            const BC c = IsSigned(s.Type) ? row.Signed : row.Unsigned;
            if (c == BC::Mov4 && d.C == cI32 && CopyInto(in, i, d, s, join))
                return true;
            std::uint32_t r;
            if (ReadAs(row.How, s, r)) {
                Emit(c, d.Slot, r, kNoSlot);
                return true;
            }
        }
        return false;
    }
    // d op= s: Variants, sets, numbers.
    bool LowerCalc(const PSFastInsn& in)
    {
        Loc d, s;
        const std::size_t c0 = ops.size();
        if (VarCalc(in)) {
            MoveCalc(c0, join, in);
            return true;
        }
        if (SetCalc(in, false))
            return true;
        if (!Operand(in.Op[0], d) || !Operand(in.Op[1], s))
            return false;
        return NumberCalc(in, in.Sub, d, d, s);
    }
    // A number d := l o s (d op= s: l is d), by the first row of the pair of classes of d
    // and s with an operation for the operator o (kCalcRows); l is read as d is. A quotient
    // that fails leaves the block before it.
    bool NumberCalc(const PSFastInsn& in, const std::uint8_t o, const Loc& d, const Loc& l0, const Loc& s)
    {
        const CalcRow* row = nullptr;
        for (const CalcRow& x : kCalcRows) {
            if (x.D == d.C && x.S == s.C && o < x.Ops->size() && (*x.Ops)[o] != BC::End) {
                row = &x;
                break;
            }
        }
        if (!row)
            return false;
        BC c = (*row->Ops)[o];
        if (IsSigned(d.Type))
            c = SignedForm(c);
        std::uint32_t r;
        if (row->How == Read::Narrow || row->How == Read::NarrowF) {
            // As the operators compute them: both widened (to 32 bits, each by its own sign,
            // or to doubles), the result narrowed back into d's place.
            std::uint32_t l, w;
            if (row->How == Read::Narrow) {
                l = AsI32(l0);
                r = AsI32(s);
            } else if (!AsF64(l0, l) || !AsF64(s, r)) {
                return false;
            }
            const std::uint32_t t = Scratch();
            Emit(c, t, l, r);
            if (!WriteBack(in.Op[0], d, w))
                return false;
            Emit(Narrowing(d.C), w, t, kNoSlot);
            return true;
        }
        if (!ReadAs(row->How, s, r))
            return false;
        if (c == BC::CalcFC || c == BC::CalcCF) {
            // (The operator is the operation's Sub.)
            Emit(c, d.Slot, l0.Slot, r, o);
            return true;
        }
        // By a constant of at least 2: a multiply, which cannot fail.
        std::uint64_t magic = 0;
        std::uint8_t shift = 0;
        const std::uint32_t by = (row->Flags & kCalcByConst) && IsConst(s.Slot) && s.C == cI32 ? ConstI32(s) : 0;
        if ((c == BC::DivS || c == BC::ModS) && PSDivMagic(by, magic, shift))
            c = c == BC::DivS ? BC::DivSK : BC::ModSK;
        PSBlockOp* last = ops.empty() ? nullptr : &ops.back();
        if ((row->Flags & kCalcFold) && l0.Slot == d.Slot && last && !join &&
            last->Code == FindAssign(d.C, d.C)->Unsigned &&
            last->Insn + 1 == k && last->D == reinterpret_cast<void*>(static_cast<std::uintptr_t>(d.Slot + 1)) &&
            slots[d.Slot].Kind == sReg && r != d.Slot && !PSBlockHas(c, kOpFails)) {
            last->Code = c;
            last->Insn = k;
            last->B = reinterpret_cast<void*>(static_cast<std::uintptr_t>(r + 1));
        } else {
            Emit(c, d.Slot, l0.Slot, r);
        }
        if (c == BC::DivSK || c == BC::ModSK) {
            PSBlockOp& x = ops.back();
            x.Sub = shift;
            x.Target = static_cast<std::uint32_t>(magic);
            x.Mask = static_cast<std::uint8_t>(magic >> 32);
            x.Else = by;
        }
        return true;
    }
    // A byte d := l cmp r (or `in`): texts, sets, characters, words, Variants, numbers; into
    // the branch right after that tests it where there is one.
    bool LowerCompare(const PSFastInsn& in)
    {
        Loc d, l, r;
        if (in.Sub == cmpIn)
            return InSet(in);
        if (in.Sub <= cmpEqual && (TextCompare(in) || SetCompare(in)))
            return true;
        std::uint32_t ca = 0, cb = 0;
        const bool chars = in.Sub <= cmpEqual && in.Op[0].Kind == PSFastOperand::Stack && Operand(in.Op[0], d) &&
                           d.C == cB8 && CharCompare(in, ca, cb);
        Loc wl, wr;
        const bool words = !chars && in.Sub <= cmpEqual && Word(in.Op[1], wl) && Word(in.Op[2], wr) &&
                           Operand(in.Op[0], d) && d.C == cB8;
        if (!chars && !words && VarCompare(in))
            return true;
        const std::size_t ops0 = ops.size();
        if (!chars && !words && (in.Sub > cmpEqual || !Operand(in.Op[0], d) || d.C != cB8 || !Operand(in.Op[1], l) ||
            !Operand(in.Op[2], r))) {
            // (Address operations made for operands that were no numbers go.)
            ops.resize(ops0);
            return false;
        }
        const TPSBaseType lb = chars || words ? btU32 : l.Type->BaseType();
        BC c;
        std::uint32_t a, bb;
        if (chars) {
            c = BC::CmpU;
            a = ca;
            bb = cb;
        } else if (words) {
            c = BC::CmpU;
            a = Scratch();
            Emit(BC::Zx2, a, wl.Slot, kNoSlot);
            bb = Scratch();
            Emit(BC::Zx2, bb, wr.Slot, kNoSlot);
        } else if (l.C == cCur) {
            // A Currency against what reads as one.
            c = BC::CmpL;
            a = l.Slot;
            if (!CurrencyOf(r, bb))
                return false;
        } else if (l.C == cI64 || r.C == cI64) {
            // Int64 on the left, against what reads as one; not an Int64 on the right alone.
            std::uint32_t w;
            if (l.C != cI64 || !Int64Of(r, w))
                return false;
            c = BC::CmpL;
            a = l.Slot;
            bb = w;
        } else if (lb == btS32 && (r.C == cF64 || r.C == cF32)) {
            c = BC::CmpF;
            AsF64(l, a);
            AsF64(r, bb);
        } else if (NarrowOrI32(l.C)) {
            if (!NarrowOrI32(r.C))
                return false;
            // The left operand's signedness decides the comparison.
            c = IsSigned(l.Type) ? BC::CmpS : BC::CmpU;
            a = AsI32(l);
            bb = AsI32(r);
        } else {
            // A double or a Single against any number.
            c = BC::CmpF;
            if (!AsF64(l, a) || !AsF64(r, bb))
                return false;
        }
        // A conditional jump right after that tests the result: one step.
        if (i + 1 < fp.Insns.size()) {
            const PSFastInsn& j = fp.Insns[i + 1];
            Loc t;
            if ((j.Kind == PSFastKind::CondGoto || j.Kind == PSFastKind::CondNotGoto) && !j.Line &&
                (j.Op[0].Kind == PSFastOperand::Stack || j.Op[0].Kind == PSFastOperand::Direct) &&
                !(j.Op[0].Kind == PSFastOperand::Stack && PointerTemp(j.Op[0].Var)) && j.Start == in.End && !Waiting(j.Start) && static_cast<std::size_t>(k) + 1 < kMaxBlockInsns && Operand(j.Op[0], t) && t.Slot == d.Slot) {
                PSBlockOp* x = Emit(PSFormOf(c, PSBlockForm::Br), d.Slot, a, bb, in.Sub);
                x->Target = j.Kind == PSFastKind::CondGoto ? j.Target : j.End;
                x->Else = j.Kind == PSFastKind::CondGoto ? j.End : j.Target;
                b->Starts.push_back(j.Start);
                used = 2;
                jumped = true;
                branch = ops.size() - 1;
                return true;
            }
        }
        if (words) {
            // (Not into a branch: the two words compared where they lie, one step.)
            ops.resize(ops.size() - 2);
            Emit(BC::CmpW, d.Slot, wl.Slot, wr.Slot, in.Sub);
            return true;
        }
        Emit(c, d.Slot, a, bb, in.Sub);
        return true;
    }
    // A byte or a 32-bit integer (what tests and Inc read).
    bool ByteOrInt(const PSFastOp& o, Loc& x) { return Operand(o, x) && (x.C == cI32 || x.C == cB8); }
    // A branch on a byte or an integer not 0.
    bool LowerCondGoto(const PSFastInsn& in)
    {
        Loc x;
        if (!ByteOrInt(in.Op[0], x))
            return false;
        PSBlockOp* o = Emit(x.C == cI32 ? BC::BrNZ4 : BC::BrNZ1, kNoSlot, x.Slot, kNoSlot);
        o->Target = in.Kind == PSFastKind::CondGoto ? in.Target : in.End;
        o->Else = in.Kind == PSFastKind::CondGoto ? in.End : in.Target;
        jumped = true;
        branch = ops.size() - 1;
        return true;
    }
    // The jump flag := a byte or an integer not 0 (or 0).
    bool LowerSetFlag(const PSFastInsn& in)
    {
        Loc x;
        if (!ByteOrInt(in.Op[0], x))
            return false;
        // t := y; flag := t, with t popped right after (a condition's value copied into
        // the temporary the test reads): the flag is taken from y in the copy's step.
        // Nothing can stop in between, no jump lands there, and nothing reads t after.
        PSBlockOp* const m = ops.empty() ? nullptr : &ops.back();
        bool landed = join;
        for (const Join& j : joins)
            landed = landed || j.To >= ops.size();
        const PSFastInsn* const pop = i + 1 < fp.Insns.size() ? &fp.Insns[i + 1] : nullptr;
        if (x.C == cB8 && m && m->Code == BC::Mov1 && !landed && slots[x.Slot].Kind == sReg &&
            m->D == reinterpret_cast<void*>(static_cast<std::uintptr_t>(x.Slot + 1)) && m->A != m->D &&
            !live.empty() && slots[x.Slot].Key == b->Temps[live.back()].Reg && pop &&
            pop->Kind == PSFastKind::Pop && pop->Start == in.End && !pop->Line && !Waiting(pop->Start)) {
            m->Code = BC::Flag1;
            m->Sub = in.Sub ? 1 : 0;
            m->D = nullptr;
            return true;
        }
        Emit(x.C == cI32 ? BC::Flag4 : BC::Flag1, kNoSlot, x.Slot, kNoSlot, in.Sub ? 1 : 0);
        return true;
    }
    // A branch on the jump flag.
    bool LowerFlagGoto(const PSFastInsn& in)
    {
        PSBlockOp* o = Emit(BC::BrFlag, kNoSlot, kNoSlot, kNoSlot);
        o->Target = in.Target;
        o->Else = in.End;
        jumped = true;
        branch = ops.size() - 1;
        return true;
    }
    // Inc or Dec of a byte or an integer.
    bool LowerInc(const PSFastInsn& in)
    {
        Loc x;
        if (!ByteOrInt(in.Op[0], x))
            return false;
        const bool dec = in.Kind == PSFastKind::Dec || (in.Kind == PSFastKind::IncI32 && in.Sub);
        Emit(x.C == cI32 ? BC::IncI : BC::IncB, x.Slot, x.Slot, kNoSlot, dec ? 1 : 0);
        return true;
    }
    // A reference pushed for a call the block makes one step of (GetArrayLength, Sqrt, Abs, a
    // text's character).
    bool LowerPushVar(const PSFastInsn& in)
    {
        if (ArrayLength(in, used) || PureMath(in, used))
            return true;
        if (!CharRead(in, i))
            return false;
        used = 3;
        return true;
    }
    // x := -x of a number: x := 0 - x, by the subtraction of x's class with itself
    // (kCalcRows), which is the plain interpreter's negation bit for bit (a wrapping one
    // for integers and Currencies, 0.0 - x for reals).
    bool LowerNegate(const PSFastInsn& in)
    {
        Loc x;
        if (!Operand(in.Op[0], x) || x.C == cNone)
            return false;
        const Loc zero{SlotOf(sFixed, const_cast<std::uint64_t*>(&kZero64), 0), x.Type, x.C};
        if (!IsConst(zero.Slot))
            constCells.push_back(zero.Slot);
        return NumberCalc(in, otSub, x, zero, x);
    }
    // x := not x of a Boolean.
    bool LowerNot(const PSFastInsn& in)
    {
        const bool ok = BooleanNot(in);
        // t := y; t := not t (an element or variable copied into a temporary to be
        // negated): t := not y as one step, where no jump lands between them. Neither
        // can fail, so no stop sees t in between.
        PSBlockOp* const n = ok && ops.size() >= 2 ? &ops.back() : nullptr;
        PSBlockOp* const m = n ? n - 1 : nullptr;
        bool landed = join;
        for (const Join& j : joins)
            landed = landed || j.To + 1 >= ops.size();
        if (n && n->Code == BC::NotB && m->Code == BC::Mov1 && m->D == n->D && n->A == n->D && m->A != m->D &&
            !landed && slots[reinterpret_cast<std::uintptr_t>(n->D) - 1].Kind == sReg) {
            m->Code = BC::NotB;
            ops.pop_back();
        }
        return ok;
    }

    // The instruction in added to the block; false where it does not fit.
    bool Lower(const PSFastInsn& in)
    {
        switch (in.Kind) {
        case PSFastKind::PushType: return LowerPush(in);
        case PSFastKind::Pop: return LowerPop();
        case PSFastKind::PopGoto: case PSFastKind::Pop2Goto: return LowerPopGoto(in);
        case PSFastKind::Nop: return true;
        case PSFastKind::Goto: return LowerGoto(in);
        case PSFastKind::Assign: case PSFastKind::AssignCopy: return LowerAssign(in);
        case PSFastKind::Calc: case PSFastKind::CalcI32: case PSFastKind::CalcF64: return LowerCalc(in);
        case PSFastKind::Compare: case PSFastKind::CompareS32: case PSFastKind::CompareF64: return LowerCompare(in);
        case PSFastKind::CondGoto: case PSFastKind::CondNotGoto: return LowerCondGoto(in);
        case PSFastKind::SetFlag: return LowerSetFlag(in);
        case PSFastKind::FlagGoto: return LowerFlagGoto(in);
        case PSFastKind::Inc: case PSFastKind::Dec: case PSFastKind::IncI32: return LowerInc(in);
        case PSFastKind::SetPointer: return SetPointer(in);
        case PSFastKind::PushVar: return LowerPushVar(in);
        case PSFastKind::BooleanNot: return LowerNot(in);
        case PSFastKind::Negate: return LowerNegate(in);
        case PSFastKind::VariantQuery: return VarQuery(in, i, used);
        case PSFastKind::Call: return SetBit(in) || SetLength(in, used);
        default: return false;
        }
    }

    // Where jumps of the block land at in: whether the block stops before it, passes over it
    // (nothing of the block reaches it while a jump lands further on), or goes on.
    enum class Reach { Stop, Skip, On };
    Reach Landing(const PSFastInsn& in)
    {
        join = false;
        bool any = false, same = true, ahead = false;
        const std::vector<std::uint32_t>* lv = nullptr;
        for (const Pending& p : pending) {
            ahead = ahead || p.Pos > in.Start;
            if (p.Pos != in.Start)
                continue;
            same = same && (!lv || p.Live == *lv);
            lv = &p.Live;
            any = true;
        }
        if (dead && !any) {
            // Nothing of the block reaches it: passed over while a jump lands further on.
            return ahead ? Reach::Skip : Reach::Stop;
        }
        if (any) {
            bool refs = false;
            for (const std::uint32_t t : *lv)
                refs = refs || b->Temps[t].Type->BaseType() == btPointer;
            // (A reference temporary alive there would be set on some ways only.)
            if (!same || refs || (!dead && live != *lv))
                return Reach::Stop;
            live = *lv;
            for (std::size_t n = 0; n < pending.size();) {
                if (pending[n].Pos == in.Start) {
                    joins.push_back({pending[n].Op, ops.size(), k});
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(n));
                } else {
                    ++n;
                }
            }
            join = true;
            dead = false;
        }
        return Reach::On;
    }

    // Adds instructions from the head on while each fits.
    void AddInsns()
    {
        while (i < fp.Insns.size() && k < kMaxBlockInsns) {
            const PSFastInsn& in = fp.Insns[i];
            if (k != 0 && (i == head || in.Start != prevEnd || in.TextCall))
                break;
            // A call sequence runs as its plan: the block leaves it whole (with the cells it
            // filled so far pushed at the block's end).
            if (k != 0 && in.CallAt)
                break;
            const Reach r = Landing(in);
            if (r == Reach::Stop)
                break;
            if (r == Reach::Skip) {
                prevEnd = in.End;
                ++i;
                continue;
            }
            aliveAt.push_back(AliveNow());
            // A statement start inside: where the hook has work, the block ends there (and
            // the block made at that statement goes on), pushing its temporaries alive there.
            if (k != 0 && in.Line) {
                PSBlockOp* l = Emit(BC::Line, kNoSlot, kNoSlot, kNoSlot);
                l->Target = in.Start;
                l->Extra = in.Line;
                l->Else = b->Starts.back();
                l->Sub = !live.empty();
            }
            used = 1;
            branch = SIZE_MAX;
            wentBack = false;
            b->Starts.push_back(in.Start);
            const bool ok = Lower(in);
            if (wentBack)
                continue;
            if (!ok || Advance())
                break;
        }
    }

    // Past the instruction just added: its ways out made; where the block may end noted.
    // True where the block ends with it.
    bool Advance()
    {
        k = static_cast<std::uint16_t>(k + used);
        i += used;
        prevEnd = fp.Insns[i - 1].End;
        // A conditional branch with nothing of the block alive, followed by what it
        // falls through to: the block leaves by the one way and goes on by the other.
        // (The second of a fused pair: the same alive.)
        while (aliveAt.size() < k)
            aliveAt.push_back(aliveAt.back());
        // Temporaries alive there are pushed where it leaves.
        if (branch != SIZE_MAX && k < kMaxBlockInsns && i < fp.Insns.size() && sides.size() < 0xFFFF) {
            PSBlockOp& x = ops[branch];
            const std::uint32_t fall = fp.Insns[i - 1].End;
            if (fp.Insns[i].Start == fall && (x.Target == fall) != (x.Else == fall)) {
                x.Code = PSFormOf(x.Code, PSBlockForm::Exit);
                x.Mask = x.Else == fall; // leaves when taken
                if (x.Target == fall)
                    x.Target = x.Else;
                x.Else = b->Starts.back(); // the jump's own start
                x.Extra = k;               // instructions done when it leaves
                AddSide(x);
                Forward(x.Target, x.Else, branch);
                jumped = false;
            }
        }
        if (live.empty()) {
            mark = {k, ops.size(), b->Cells.size(), b->Temps.size(), jumped || dead, i - 1, {0, 0}};
        } else {
            // (A dynamic-array temporary holds no copy of its array: it cannot become a cell.)
            bool arrays = false;
            for (const std::uint32_t t : live)
                arrays = arrays || b->Temps[t].Type->BaseType() == btArray;
            if (!arrays)
                spill = {k, ops.size(), b->Cells.size(), b->Temps.size(), jumped || dead, i - 1, AliveNow()};
        }
        return jumped;
    }

    // Back to where the block may end, and its end made: false where it ends before its
    // first instruction.
    bool EndBlock()
    {
        // Further with temporaries alive than without: they become cells at the end, before a
        // call sequence or call (its cells filled so far) or before a reference the block
        // cannot make. Elsewhere the instructions after would only take the cells one by one,
        // and at a jump (a loop's flag kept across its passes) the next block would check
        // the frame again, at more cost than the block saved.
        if (spill.Insns > mark.Insns) {
            const PSFastInsn& n = fp.Insns[spill.Last + 1 < fp.Insns.size() ? spill.Last + 1 : spill.Last];
            if (spill.Jumped || spill.Last + 1 >= fp.Insns.size() ||
                !(n.CallAt || n.Kind == PSFastKind::PushVar || n.Kind == PSFastKind::Call ||
                  n.Kind == PSFastKind::SetPointer))
                spill.Insns = 0;
        }
        if (spill.Insns > mark.Insns) {
            mark = spill;
            endAlive = spill.Alive;
        }
        // Back to the last point where the block may end. A block of one instruction is worth
        // it too: blocks run one after another without leaving.
        if (mark.Insns == 0)
            return false;
        b->Count = mark.Insns;
        ops.resize(mark.Ops);
        b->Cells.resize(mark.Cells);
        b->Temps.resize(mark.Temps);
        b->Starts.resize(mark.Insns);
        aliveAt.resize(mark.Insns);
        b->LastStart = b->Starts.back();
        if (!ops.empty() && ops.back().Code == BC::Back && ops.back().Extra == mark.Insns) {
            // No instruction taken after the jump back: a plain jump ends the block. (Where
            // some that make no operation follow, Nops, the block goes on through them.)
            ops.back().Code = BC::Goto;
        } else if (!mark.Jumped) {
            k = mark.Insns;
            Emit(endAlive.first != endAlive.second ? BC::EndSpill : BC::End, kNoSlot, kNoSlot, kNoSlot)->Target =
                fp.Insns[mark.Last].End;
        }
        // The converted constants' registers follow the block's own.
        for (Slot& sl : slots)
            if (sl.Kind == sReg && sl.Key >= kConstKey)
                sl.Key = b->RegCount + (sl.Key - kConstKey);
        return true;
    }

    // Copies and element places folded into the operations that use them (see FuseBlockOps).
    void Fuse()
    {
        std::vector<bool> landing(ops.size() + 1, false);
        for (const Join& j : joins)
            if (j.From < mark.Ops && j.K < mark.Insns)
                landing[j.To] = true;
        std::vector<PSFuseSlot> kinds(slots.size());
        for (std::size_t n = 0; n < slots.size(); ++n)
            kinds[n] = {static_cast<std::uint8_t>(slots[n].Kind), slots[n].Fixed, slots[n].Key,
                        slots[n].Kind == sFixed && IsConst(static_cast<std::uint32_t>(n))};
        const std::vector<std::size_t> to = FuseBlockOps(
            *b, kinds, landing, std::vector<std::uint32_t>(alive.begin() + endAlive.first, alive.begin() + endAlive.second),
            refills, hands);
        for (PSFuseHand& h : hands)
            h.Op = to[h.Op];
        for (Join& j : joins) {
            if (j.From < mark.Ops && j.K < mark.Insns) {
                j.From = to[j.From];
                j.To = to[j.To];
            } else {
                j.From = SIZE_MAX;
            }
        }
        mark.Ops = to[mark.Ops];
    }

    // The jumps whose target the block kept go on there.
    void JoinInner()
    {
        target.assign(ops.size(), false);
        for (const Join& j : joins) {
            if (j.From >= mark.Ops || j.K >= mark.Insns)
                continue; // a way out
            PSBlockOp& x = ops[j.From];
            x.Code = PSFormOf(x.Code, PSBlockForm::Inner);
            x.Extra = static_cast<std::uint32_t>(j.To); // for now
            target[j.To] = true;
            b->Inner = true;
        }
    }

    // The operations jumps of the block land on.
    std::vector<bool> target;
    // The Switches made: the operation, and the arm of each value.
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> switches;
    // A byte or character selector (and a character label) is widened into a scratch
    // register right before each test: the test then stands for what the widening reads.
    std::size_t pre = 0, pre0 = 0; // widenings right before a test, before the first one
    BC widen0 = BC::End;           // the first one's widening of the selector (End: none)
    std::uint32_t read = 0;        // what the first test reads
    // (An operand made by a widening right before the test at x: the widening, what it reads.)
    std::uint32_t CaseSource(std::size_t x, std::uint32_t sn, BC& w)
    {
        w = BC::End;
        for (std::size_t j = 1; j <= 2 && j <= x; ++j) {
            const PSBlockOp& p = ops[x - j];
            if (p.Code != BC::Zx1 && p.Code != BC::Sx1 && p.Code != BC::Zx2)
                break;
            if (SlotNo(p.D) == sn && slots[sn - 1].Kind == sReg && SlotNo(p.A)) {
                w = p.Code;
                pre = std::max(pre, j);
                return SlotNo(p.A);
            }
        }
        return sn;
    }
    // The value of a constant operand as the widening w reads it.
    bool CaseConstant(std::uint32_t sn, BC w, std::uint32_t& v)
    {
        const Slot& sl = slots[sn - 1];
        if (sl.Kind == sFixed && IsConst(sn - 1)) {
            v = w == BC::Zx1 ? PSRead<std::uint8_t>(sl.Fixed)
              : w == BC::Sx1 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int8_t>(sl.Fixed)))
              : w == BC::Zx2 ? PSRead<std::uint16_t>(sl.Fixed) : PSRead<std::uint32_t>(sl.Fixed);
            return true;
        }
        if (w == BC::End && sl.Kind == sReg && sl.Key >= b->RegCount && sl.Key - b->RegCount < constVals.size()) {
            v = static_cast<std::uint32_t>(constVals[sl.Key - b->RegCount]);
            return true;
        }
        return false;
    }
    // The label's value where ops[x] is such a test of sel (its other operand) into flag.
    bool CaseLabel(std::size_t x, std::uint32_t& sel, std::uint32_t& flag, std::uint32_t& value)
    {
        const PSBlockOp& o = ops[x];
        if ((o.Code != BC::JCmpBrS && o.Code != BC::JCmpBrU) || o.Sub != cmpEqual || o.Mask != 0 ||
            o.Extra <= x || o.Extra >= ops.size() || !SlotNo(o.D) || !SlotNo(o.A) || !SlotNo(o.B))
            return false;
        // An operand as (the widening, what it reads), where one right before the test made it.
        pre = 0;
        BC wa, wb;
        const std::uint32_t a = CaseSource(x, SlotNo(o.A), wa), bb = CaseSource(x, SlotNo(o.B), wb);
        std::uint32_t from, other, unused;
        BC widen;
        if (CaseConstant(a, wa, value) && !CaseConstant(bb, wb, unused)) {
            from = bb;
            other = SlotNo(o.B);
            widen = wb;
        } else if (CaseConstant(bb, wb, value) && !CaseConstant(a, wa, unused)) {
            from = a;
            other = SlotNo(o.A);
            widen = wa;
        } else {
            return false;
        }
        // (Each widening right before the test makes one of its operands.)
        if (pre == 2 && (wa == BC::End || wb == BC::End))
            return false;
        const SlotKind sk = slots[from - 1].Kind;
        if (sk != sReg && sk != sCell)
            return false;
        if (sel && (from != sel || SlotNo(o.D) != flag || pre != pre0 || widen != widen0))
            return false;
        if (!sel) {
            pre0 = pre;
            widen0 = widen;
            read = other;
        }
        sel = from;
        flag = SlotNo(o.D);
        return true;
    }

    // A `case` over Integer labels: each label a test of the selector against a constant
    // whose miss jumps straight to the next label's test. Where the labels are many and
    // lie close together, the first test becomes one Switch that picks the arm from a
    // table (the tests after it stay, reached by no one).
    void MakeSwitches()
    {
        constexpr std::size_t kMinLabels = 4, kMaxRange = 1024;
        std::vector<bool> seen(ops.size(), false);
        for (std::size_t x = 0; x < ops.size(); ++x) {
            std::uint32_t sel = 0, flag = 0, v = 0;
            if (seen[x] || !CaseLabel(x, sel, flag, v))
                continue;
            std::vector<std::pair<std::int32_t, std::size_t>> arms; // value, its arm's first op
            std::size_t y = x;
            for (;;) {
                seen[y] = true;
                arms.emplace_back(static_cast<std::int32_t>(v), y + 1);
                // The next label's test, or the widening of the selector before it.
                const std::size_t n = ops[y].Extra + pre0;
                if (n >= ops.size() || !CaseLabel(n, sel, flag, v))
                    break;
                y = n;
            }
            if (arms.size() < kMinLabels)
                continue;
            std::int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (const auto& [val, at] : arms) {
                lo = std::min<std::int64_t>(lo, val);
                hi = std::max<std::int64_t>(hi, val);
            }
            const auto range = static_cast<std::size_t>(hi - lo + 1);
            if (range > kMaxRange || range > 4 * arms.size())
                continue;
            // The first label of a value is the one that matches it.
            std::vector<std::size_t> table(range, SIZE_MAX);
            for (auto it = arms.rbegin(); it != arms.rend(); ++it)
                table[static_cast<std::size_t>(it->first - lo)] = it->second;
            PSBlockOp& s = ops[x];
            s.Code = BC::Switch;
            s.D = reinterpret_cast<void*>(static_cast<std::uintptr_t>(flag));
            s.A = reinterpret_cast<void*>(static_cast<std::uintptr_t>(read));
            s.B = nullptr;
            s.Target = static_cast<std::uint32_t>(static_cast<std::int32_t>(lo));
            s.Else = static_cast<std::uint32_t>(range);
            s.Extra = static_cast<std::uint32_t>(ops[y].Extra); // where no label matches, for now
            switches.emplace_back(x, std::move(table));
        }
    }

    // Where each temporary is first written, and whether anything reads one before that.
    void FirstWrites()
    {
        for (PSBlockTemp& t : b->Temps) {
            const std::uint32_t slot = SlotOf(sReg, nullptr, t.Reg);
            for (const PSBlockOp& o : ops) {
                if (SlotNo(o.A) == slot + 1 || SlotNo(o.B) == slot + 1) {
                    b->NeedZero = true;
                    break;
                }
                if (SlotNo(o.D) == slot + 1) {
                    t.FirstWrite = o.Insn;
                    break;
                }
            }
            if (!t.Fixed.empty() && t.Fixed.front().first < t.FirstWrite)
                t.FirstWrite = t.Fixed.front().first;
            // A dropped copy wrote it there (a stop after refills it).
            for (const PSFuseRefill& f : refills)
                if (f.Fill.Reg == t.Reg && f.From < t.FirstWrite)
                    t.FirstWrite = f.From;
        }
        // A temporary alive where a jump goes on in the block must hold what it holds on the
        // way taken: written before it, or zero (as the push made it) where it is not.
        for (const PSBlockOp& o : ops) {
            if (PSBlockInfo(o.Code).Form != PSBlockForm::Inner)
                continue;
            const auto [from, to] = aliveAt[o.Insn];
            for (std::uint32_t n = from; n < to; ++n)
                if (b->Temps[alive[n]].FirstWrite > o.Insn)
                    b->NeedZero = true;
        }
    }

    // The block's ways out (PSBlockExit): the stop before each instruction, the end, each
    // side way; each with the refills that fall there and its temporaries' cells.
    void MakeExits()
    {
        for (std::uint32_t n = 0; n < b->Count; ++n)
            AddExit(aliveAt[n], n);
        AddExit(endAlive, b->Count);
        for (const SideWay& w : sides) {
            PSBlockExit& x = AddExit(w.Alive, w.Done);
            // To pops that take just its temporaries (see PSBlockExit::SkipsPops).
            bool ok = x.Pushes() && w.Target > w.From;
            for (std::uint32_t n = w.Alive.first; ok && n < w.Alive.second; ++n)
                ok = !NeedFinalization(b->Temps[alive[n]].Type->BaseType());
            std::uint32_t pos = w.Target, last = 0;
            for (std::uint32_t n = w.Alive.first; ok && n < w.Alive.second; ++n) {
                const PSFastInsn* const p = fp.Find(pos);
                ok = p && p->Kind == PSFastKind::Pop && !p->Line;
                if (ok)
                    last = p->Start, pos = p->End;
            }
            x.SkipsPops = ok;
            x.PopsEnd = ok ? pos : 0;
            x.PopsLast = ok ? last : 0;
        }
    }
    // A way out after the block's first k instructions, with the temporaries of Range alive.
    PSBlockExit& AddExit(std::pair<std::uint32_t, std::uint32_t> Range, std::uint32_t k)
    {
        // At most this many cells are pushed in one run.
        constexpr std::uint32_t kAtOnce = 16;
        PSBlockExit& x = b->Exits.emplace_back();
        x.Done = static_cast<std::uint16_t>(k);
        // The refills that fall there, each after those that fill the register it reads
        // (a copy dropped whose source's own computation a later fold dropped too: the
        // index of `a[c + x]`, its copy into the index temporary and the sum, both folded).
        std::vector<const PSBlockRefill*> due;
        for (const PSFuseRefill& f : refills)
            if (k > f.From && k <= f.To)
                due.push_back(&f.Fill);
        x.RefillBegin = static_cast<std::uint32_t>(b->ExitRefills.size());
        while (!due.empty()) {
            const auto waits = [&due](const PSBlockRefill* f) {
                return std::any_of(due.begin(), due.end(), [f](const PSBlockRefill* g) {
                    return g != f && f->SrcReg >= 0 && g->Reg == static_cast<std::uint32_t>(f->SrcReg);
                });
            };
            auto next = std::find_if_not(due.begin(), due.end(), waits);
            if (next == due.end())
                next = due.begin();
            b->ExitRefills.push_back(**next);
            due.erase(next);
        }
        x.RefillEnd = static_cast<std::uint32_t>(b->ExitRefills.size());
        x.CellBegin = static_cast<std::uint32_t>(b->ExitTemps.size());
        std::uint64_t bytes = 0;
        bool small = Range.second - Range.first <= kAtOnce;
        x.Plain = true;
        for (std::uint32_t n = Range.first; n < Range.second; ++n) {
            const PSBlockTemp& t = b->Temps[alive[n]];
            const TPSBaseType base = t.Type->BaseType();
            small = small && t.Type->RealSize() <= 32;
            const bool filled = (b->NeedZero || t.FirstWrite < k) && !NeedFinalization(base);
            b->ExitTemps.push_back(alive[n]);
            b->ExitRun.push_back({static_cast<std::uint32_t>(bytes), filled ? 0u : 1u, t.Type});
            bytes += TPSStack::CellBytes(t.Type);
            x.Plain = x.Plain && base != btPointer;
        }
        x.CellEnd = static_cast<std::uint32_t>(b->ExitTemps.size());
        x.Bytes = bytes;
        x.AtOnce = small;
        return x;
    }

    // A loop's step right before its jump back to the block's head (statement starts
    // between them only) goes on to the jump with no dispatch where a chain runs the block
    // without statement starts (the jump stays, for the ways that land on it).
    void LoopSteps()
    {
        for (std::size_t i = 1; i < ops.size(); ++i) {
            if (ops[i].Code != BC::Loop)
                continue;
            std::size_t j = i - 1;
            while (j > 0 && ops[j].Code == BC::Line)
                --j;
            PSBlockOp& s = ops[j];
            if (s.Insn + 1u >= ops[i].Insn && (s.Code == BC::IncI || s.Code == BC::AddI || s.Code == BC::SubI))
                s.Code = s.Code == BC::IncI ? BC::IncLoop : s.Code == BC::AddI ? BC::AddLoop : BC::SubLoop;
        }
    }

    // An element operation whose place only the operation right after it takes, which no
    // jump lands on, of a kind it can run itself taking the place as those operands (an
    // Elem... row): it runs that one, one dispatch and one trip of the place through memory
    // fewer.
    void ElemUsers()
    {
        for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
            PSBlockOp& e = ops[i];
            // (Its index a four-byte variable, plus a constant where a fold added one: Target,
            // which a plain variable index leaves unused.)
            if ((e.Code != BC::ElemDyn && e.Code != BC::ElemDynK && e.Code != BC::ElemStatic) ||
                e.Use != &ops[i + 1] || target[i + 1] || (e.Sub != 4 && e.Sub != 0x44))
                continue;
            BC code = e.Code;
#define VESK_ELEM_USER(X, N, U, M) \
            if (ops[i + 1].Code == BC::U && e.Mask == (M)) \
                code = BC::Elem##N;
            VESK_PS_ELEM_USERS(VESK_ELEM_USER, )
#undef VESK_ELEM_USER
            if (code != e.Code) {
                e.Link = e.Code == BC::ElemStatic ? 1 : 0;
                e.Code = code;
                if (e.Sub == 4)
                    e.Target = 0;
            }
        }
    }

    // An operation whose left operand the one right before it wrote takes the value as
    // that left it (its a-form); where it is the right operand, of an operation that
    // may swap them, they are swapped first (else a subtraction or a quotient of doubles
    // has a b-form).
    void AccForms()
    {
        for (std::size_t i = 1; i < ops.size(); ++i) {
            const PSBlockOp& w = ops[i - 1];
            PSBlockOp& o = ops[i];
            const Cls wc = PSAccClass(w.Code);
            // (Where a jump lands, the one right before it may not have run.)
            if (wc == cNone || target[i] || PSAccForm(o.Code, wc) == o.Code)
                continue;
            if (o.A != w.D && o.B == w.D && PSBlockHas(o.Code, kOpSwaps | kOpTurns)) {
                std::swap(o.A, o.B);
                // a >= b is b <= a, a > b is b < a (and the same with NaNs).
                if (PSBlockHas(o.Code, kOpTurns) && o.Sub <= cmpLess)
                    o.Sub = static_cast<std::uint8_t>(o.Sub ^ 1);
            }
            if (o.A == w.D)
                o.Code = PSAccForm(o.Code, wc);
            else if (o.B == w.D)
                o.Code = PSAccForm(o.Code, wc, PSBlockForm::B);
        }
    }

    // The frame cells' operand fields: slot, field.
    std::vector<std::pair<std::uint32_t, void**>> cellFields;
    // The operands as places: fixed places and registers now; frame cells at entry (the
    // patch list); element addresses from the operation that computes each (one use; a
    // reference temporary's element operation that hands its place on: its U-form; one
    // that hands it to several: its M-form, with its entries in the block's Hands).
    void PlaceOperands()
    {
        b->Regs = std::make_unique<std::uint64_t[]>(b->RegCount + constVals.size() + 1);
        for (std::size_t j = 0; j < constVals.size(); ++j)
            b->Regs[b->RegCount + j] = constVals[j];
        for (PSBlockOp& o : ops)
            if (PSBlockInfo(o.Code).Form == PSBlockForm::Inner || o.Code == BC::Switch)
                o.Use = &ops[o.Extra];
        std::vector<std::uint32_t> producer(slots.size(), 0xFFFFFFFFu);
        // (Each place's offset into its element, for those that hand on several.)
        std::vector<std::uint32_t> offset(slots.size(), 0);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (PSBlockHas(ops[i].Code, kOpPlace)) {
                producer[SlotNo(ops[i].D) - 1] = static_cast<std::uint32_t>(i);
            } else if ((ops[i].Code == BC::PtrDyn || ops[i].Code == BC::PtrStatic || ops[i].Code == BC::PtrDynF) &&
                       ops[i].Use) {
                // (Its Use is set below, where an operation takes the place.)
                producer[SlotNo(ops[i].Use) - 1] = static_cast<std::uint32_t>(i);
                offset[SlotNo(ops[i].Use) - 1] = ops[i].Else + (ops[i].Code == BC::PtrDynF ? ops[i].Link : 0u);
                ops[i].Use = nullptr;
            }
        }
        std::vector<bool> many(ops.size(), false);
        for (const PSFuseHand& h : hands) {
            producer[h.Slot - 1] = static_cast<std::uint32_t>(h.Op);
            offset[h.Slot - 1] = h.Offset;
            many[h.Op] = true;
        }
        std::vector<std::pair<std::uint32_t, PSPlaceHand>> handed; // the element operation, an entry
                for (std::size_t i = 0; i < ops.size(); ++i) {
            PSBlockOp& o = ops[i];
            void** fields[3] = {&o.D, &o.A, &o.B};
            for (int f = 0; f < 3; ++f) {
                const std::uint32_t n = SlotNo(*fields[f]);
                *fields[f] = nullptr;
                if (!n || (f == 0 && PSBlockHas(o.Code, kOpPlace)))
                    continue;
                const Slot& sl = slots[n - 1];
                switch (sl.Kind) {
                case sFixed: *fields[f] = sl.Fixed; break;
                case sReg: *fields[f] = &b->Regs[sl.Key]; break;
                case sCell: cellFields.emplace_back(n - 1, fields[f]); break;
                case sAddr: {
                    if (const std::uint32_t from = producer[n - 1]; many[from]) {
                        PSPlaceHand h;
                        h.Delta = static_cast<std::int32_t>(i) - static_cast<std::int32_t>(from);
                        h.Offset = offset[n - 1];
                        h.Mask = static_cast<std::uint8_t>(1u << f);
                        handed.emplace_back(from, h);
                        break;
                    }
                    PSBlockOp& e = ops[producer[n - 1]];
                    e.Use = &o;
                    e.Mask = static_cast<std::uint8_t>(e.Mask | (1u << f));
                    e.Code = PSFormOf(e.Code, PSBlockForm::U);
                    break;
                }
                }
            }
        }
        // Each element operation's entries together, one per operation and offset.
        std::stable_sort(handed.begin(), handed.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t j = 0; j < handed.size(); ++j) {
            const auto& [from, h] = handed[j];
            PSBlockOp& e = ops[from];
            std::vector<PSPlaceHand>& out = b->Hands;
            const bool last = j + 1 == handed.size() || handed[j + 1].first != from;
            if (j == 0 || handed[j - 1].first != from) {
                e.Code = e.Code == BC::ElemDyn || e.Code == BC::ElemDynK ? BC::ElemDynM : BC::PtrDynM;
                e.Link = static_cast<std::uint16_t>(out.size());
                e.Use = nullptr;
                e.Mask = 0;
            } else if (out.back().Delta == h.Delta && out.back().Offset == h.Offset) {
                out.back().Mask = static_cast<std::uint8_t>(out.back().Mask | h.Mask);
                out.back().Last = last;
                continue;
            }
            out.push_back(h);
            out.back().Last = last;
        }
    }

    // Where each operation went in the quiet copy (the next one kept for a statement start).
    std::vector<std::size_t> qi;
    // The quiet copy's operand field for one of the operations'.
    void** QuietField(void** field)
    {
        std::vector<PSBlockOp>& quiet = b->Quiet;
        const auto at = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(field) -
                                                 reinterpret_cast<std::uint8_t*>(ops.data()));
        return reinterpret_cast<void**>(reinterpret_cast<std::uint8_t*>(&quiet[qi[at / sizeof(PSBlockOp)]]) +
                                        at % sizeof(PSBlockOp));
    }
    // The operations a chain runs where no hook has work: the statement starts left out
    // (each does nothing there but cost a dispatch). Each operation's copy there takes
    // the places handed on and the jumps to the copies (to the next one kept for a
    // statement start); frame cells are placed in both.
    void QuietCopy()
    {
        std::vector<PSBlockOp>& quiet = b->Quiet;
        qi.assign(ops.size() + 1, 0);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            qi[i] = quiet.size();
            if (ops[i].Code != BC::Line)
                quiet.push_back(ops[i]);
        }
        // (A statement start is always followed by its instruction's operations.)
        if (quiet.size() == ops.size() || ops.back().Code == BC::Line)
            quiet.clear();
        for (PSBlockOp& o : quiet)
            if (o.Use)
                o.Use = &quiet[qi[static_cast<std::size_t>(o.Use - ops.data())]];
        // The places handed to several: how far each operation lies in the quiet copy.
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const BC c = ops[i].Code;
            if (c != BC::ElemDynM && c != BC::PtrDynM)
                continue;
            for (PSPlaceHand* h = &b->Hands[ops[i].Link];; ++h) {
                h->QuietDelta = quiet.empty() ? h->Delta
                                              : static_cast<std::int32_t>(qi[i + static_cast<std::size_t>(h->Delta)]) -
                                                    static_cast<std::int32_t>(qi[i]);
                if (h->Last)
                    break;
            }
        }
        b->QuietOps = quiet.empty() ? ops.data() : quiet.data();
        // The switches' tables (each copy's own): the arm of each value (nil: none, Use).
        std::size_t entries = 0;
        for (const auto& sw : switches)
            entries += sw.second.size();
        b->Cases.assign(entries * (quiet.empty() ? 1 : 2), nullptr);
        entries = 0;
        for (const auto& [x, table] : switches) {
            for (int copy = 0; copy < (quiet.empty() ? 1 : 2); ++copy) {
                const PSBlockOp** const t = &b->Cases[entries];
                for (std::size_t v = 0; v < table.size(); ++v)
                    if (table[v] != SIZE_MAX)
                        t[v] = copy ? &quiet[qi[table[v]]] : &ops[table[v]];
                (copy ? quiet[qi[x]] : ops[x]).B = static_cast<void*>(t);
                entries += table.size();
            }
        }
        for (PSBlockStackCell& c : b->Cells) {
            c.PatchBegin = static_cast<std::uint32_t>(b->Patches.size());
            for (const auto& [slot, field] : cellFields) {
                if (slot != c.Slot)
                    continue;
                if (quiet.empty()) {
                    b->Patches.push_back(field);
                } else {
                    b->Patches.push_back(QuietField(field));
                    b->OpsPatches.push_back(field);
                }
            }
            c.PatchEnd = static_cast<std::uint32_t>(b->Patches.size());
        }
        for (PSBlockStackCell& c : b->Cells) {
            c.PatchFrom = b->Patches.data() + c.PatchBegin;
            c.PatchTo = b->Patches.data() + c.PatchEnd;
        }
        b->Copies = !quiet.empty();
    }
};

// Makes the block that starts at instruction head of fp, from the frame as it is now.
void TPSExec::BuildBlock(PSFastProc& fp, std::size_t head)
{
    const PSFastInsn& h = fp.Insns[head];
    h.Cache->Block.SetNone();
    if (h.TextCall)
        return; // a call of a text routine runs as one step (RunTextCall)
    if (h.CallAt)
        return; // a call sequence runs as its plan, or one by one (RunCallSeq)
    std::unique_ptr<PSBlockHome> home = TPSBlockBuilder(*this, fp, head).Build();
    if (!home)
        return;
    const PSBlock& b = *home;
    PSBlockCache& cache = *home;
    cache.Entry = b.NeedZero ? 1 : 0;
    cache.Run[0] = b.Ops.data();
    cache.Run[1] = b.QuietOps;
    cache.Side.resize(b.Sides());
    h.Cache->Block.Set(&b);
    fp.Blocks.push_back(std::move(home));
}

} // namespace vesk::ps
