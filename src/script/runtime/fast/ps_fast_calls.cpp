// Calls in the translated bodies: the reference cells a result or var parameter is
// passed by, the pops after a call, and going on across a call or return without
// leaving the chain of translated instructions (RunChain).
#include <algorithm>
#include <cstring>

#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast_concat.h"
#include "script/runtime/fast/ps_fast_data.h"
#include "script/runtime/fast/ps_fast_steps.h"

namespace vesk::ps {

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

// A reference cell of the frame := a variable, or an element or field of one or of what
// a reference refers to (how a var argument like `a[i].f` is made, and a host routine's
// var parameter), or := another reference, with the plain interpreter's checks; 0 where
// anything would fail or is unusual (a reference holding its own copy, an index variable
// that is a reference): the plain interpreter then runs it.
int TPSExec::FastSetPointer(const PSFastInsn& in)
{
    Operand ref;
    ref.Origin = oStack;
    ref.OriginIndex = FCurrStackBase + in.Op[0].Var - PSAddrNegativeStackStart;
    ref.WholeCell = true;
    const PPSVariant refCell = FStack.At(ref.OriginIndex);
    if (!refCell || !refCell->FType || refCell->FType->BaseType() != btPointer)
        return 0;
    ref.Dta = refCell->Data();
    if (PSGetPointer(ref.Dta).FreeIt)
        return 0;
    const PSFastOp& o = in.Op[1];
    Operand t;
    // The variable named (as ResolveVarNo finds it).
    const auto variable = [&](std::uint32_t n, Operand& v) -> bool {
        PPSVariant cell;
        if (n < PSAddrStackStart) {
            cell = FGlobalVars.At(n);
            v.Origin = oGlobal;
        } else {
            v.Origin = oStack;
            v.OriginIndex = FCurrStackBase + n - PSAddrNegativeStackStart;
            cell = FStack.At(v.OriginIndex);
        }
        if (!cell || !cell->FType)
            return false;
        v.Dta = cell->Data();
        v.aType = cell->FType;
        return true;
    };
    switch (o.Kind) {
    case PSFastOperand::Direct: case PSFastOperand::Global: case PSFastOperand::Stack:
        if (!variable(o.Var, t))
            return 0;
        if (t.aType->BaseType() == btPointer) {
            // Another reference copied (as a host routine's var argument `a[i].f` is made):
            // what it refers to, and the array block it keeps, as the plain interpreter has it.
            const TPSPointerValue src = PSGetPointer(t.Dta);
            if (!src.DataDest || !src.aType || src.FreeIt || !ReferentOutlives(src.DataDest, ref))
                return 0;
            PSPointerSetKeep(ref.Dta, PSPointerKeep(t.Dta));
            PSSetPointer(ref.Dta, {src.DataDest, src.aType, 0});
            FCurrentPosition = in.End;
            return 1;
        }
        t.WholeCell = true;
        break;
    case PSFastOperand::Index: case PSFastOperand::VarIndex: {
        if (!variable(o.Var, t))
            return 0;
        if (t.aType->BaseType() == btPointer) {
            const TPSPointerValue v = PSGetPointer(t.Dta);
            if (!v.DataDest || !v.aType)
                return 0;
            t.Block = PSPointerKeep(t.Dta);
            t.Dta = v.DataDest;
            t.aType = v.aType;
        }
        std::uint32_t idx = o.Index;
        if (o.Kind == PSFastOperand::VarIndex) {
            Operand io;
            if (!variable(o.Index, io))
                return 0;
            const TPSBaseType b = io.aType->BaseType();
            if (b != btU8 && b != btU16 && b != btU32 && b != btS32 && b != btS8 && b != btS16)
                return 0;
            idx = IntValue(io.Dta, b);
        }
        switch (t.aType->BaseType()) {
        case btRecord: {
            auto* r = static_cast<TPSTypeRec_Record*>(t.aType);
            if (idx >= r->FieldTypes().size())
                return 0;
            t.Dta = static_cast<std::uint8_t*>(t.Dta) + r->RealFieldOffsets()[idx];
            t.aType = r->FieldTypes()[idx];
            break;
        }
        case btArray: {
            auto* a = static_cast<TPSTypeRec_Array*>(t.aType);
            if (idx >= PSDynArrayGetLength(t.Dta, a))
                return 0;
            t.Block = PSDynArrayData(t.Dta);
            t.Dta = static_cast<std::uint8_t*>(t.Block) + static_cast<std::size_t>(idx) * a->ArrayType()->RealSize();
            t.aType = a->ArrayType();
            t.Origin = oArray;
            break;
        }
        case btStaticArray: {
            auto* a = static_cast<TPSTypeRec_StaticArray*>(t.aType);
            if (idx >= static_cast<std::uint32_t>(a->Size()))
                return 0;
            t.Dta = static_cast<std::uint8_t*>(t.Dta) + static_cast<std::size_t>(idx) * a->ArrayType()->RealSize();
            t.aType = a->ArrayType();
            break;
        }
        default:
            return 0;
        }
        if (t.aType->BaseType() == btPointer)
            return 0;
        break;
    }
    default:
        return 0;
    }
    // As the plain interpreter's SetPointer (no reference copied, none holding a copy).
    if (!Outlives(t, ref) || (t.Block && !ref.WholeCell))
        return 0;
    PSPointerSetKeep(ref.Dta, t.Block);
    PSSetPointer(ref.Dta, {t.Dta, t.aType, 0});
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

// Whether an instruction can stand in a call sequence (MarkCalls): a push, a fill or a Nop.
bool PSCallSeqPart(const PSFastInsn& i)
{
    if (i.AccumEnd || i.ExprEnd)
        return false;
    switch (i.Kind) {
    case PSFastKind::PushType: case PSFastKind::PushVar: case PSFastKind::Push: case PSFastKind::Assign:
    case PSFastKind::AssignCopy: case PSFastKind::Calc: case PSFastKind::CalcI32: case PSFastKind::CalcF64:
    case PSFastKind::Nop:
        return true;
    case PSFastKind::SetPointer:
        // A var parameter's reference to a whole variable (one to an element is made in a
        // block, with its index checked there).
        return i.Op[1].Kind == PSFastOperand::Direct || i.Op[1].Kind == PSFastOperand::Stack;
    default:
        return false;
    }
}

namespace {

// An argument passed by value from an element of a dynamic array at a computed index
// (`F(a[i + 1])`) compiles to a reference temporary pushed and made to refer to the
// array, its index computed in temporaries pushed above it (Integers and Cardinals
// assigned, operated on and popped), the reference moved to the element, the index
// popped, the argument's cell := the element, and the reference popped. Returns the
// instruction after that last pop where the instructions from h on (before end) are
// such, one after another with no statement start among them; else 0.
constexpr std::size_t kMaxElementArg = 24; // instructions at most

std::size_t ElementArgEnd(const std::vector<PSFastInsn>& in, std::size_t h, std::size_t end)
{
    const auto int32 = [](const TPSTypeRec* t) {
        return t && (t->BaseType() == btS32 || t->BaseType() == btU32);
    };
    if (end - h < 7 || in[h].Kind != PSFastKind::PushType || !in[h].Type || in[h].Type->BaseType() != btPointer)
        return 0;
    const std::size_t last = std::min(end, h + kMaxElementArg);
    const PSFastInsn& array = in[h + 1];
    const std::uint32_t ref = array.Op[0].Var;
    if (array.Kind != PSFastKind::SetPointer || array.Op[0].Kind != PSFastOperand::Stack ||
        (array.Op[1].Kind != PSFastOperand::Direct && array.Op[1].Kind != PSFastOperand::Stack) ||
        in[h + 2].Kind != PSFastKind::PushType || !int32(in[h + 2].Type))
        return 0;
    // The index's computation: the temporaries alive above the reference.
    std::size_t k = h + 3;
    // (Each assigned or operated on, from a constant or a variable; an operation's right
    // operand not a temporary, a division's a constant: as a plan takes them.)
    const auto temporary = [ref](const PSFastOp& o) { return o.Kind == PSFastOperand::Stack && o.Var > ref; };
    const auto value = [](const PSFastOp& o) {
        return o.Kind == PSFastOperand::Constant || o.Kind == PSFastOperand::Direct || o.Kind == PSFastOperand::Stack;
    };
    for (std::uint32_t alive = 1; k < last; ++k) {
        const PSFastInsn& c = in[k];
        if (c.Kind == PSFastKind::PushType && int32(c.Type))
            ++alive;
        else if (c.Kind == PSFastKind::Pop && alive > 1)
            --alive;
        else if (c.Kind == PSFastKind::SetPointer && alive == 1)
            break;
        else if (c.Kind == PSFastKind::Assign && temporary(c.Op[0]) && value(c.Op[1]))
            continue;
        else if (c.Kind != PSFastKind::Calc || !temporary(c.Op[0]) || !value(c.Op[1]) || temporary(c.Op[1]) ||
                 c.Sub > otXor ||
                 ((c.Sub == otDiv || c.Sub == otMod) && c.Op[1].Kind != PSFastOperand::Constant))
            return 0;
    }
    if (last - k < 4)
        return 0;
    const PSFastInsn& element = in[k];
    const PSFastInsn& use = in[k + 2];
    if (element.Op[0].Kind != PSFastOperand::Stack || element.Op[0].Var != ref ||
        element.Op[1].Kind != PSFastOperand::VarIndex || element.Op[1].Var != ref || element.Op[1].Index != ref + 1 ||
        in[k + 1].Kind != PSFastKind::Pop || use.Kind != PSFastKind::Assign || use.Op[0].Kind != PSFastOperand::Stack ||
        use.Op[1].Kind != PSFastOperand::Stack || use.Op[1].Var != ref || in[k + 3].Kind != PSFastKind::Pop)
        return 0;
    for (std::size_t j = h + 1; j < k + 4; ++j)
        if (in[j].Line || in[j].Start != in[j - 1].End || in[j].AccumEnd || in[j].ConcatEnd || in[j].TextCall)
            return 0;
    return k + 4;
}

// The first instruction of such an argument ending right before h, or h where none does.
std::size_t ElementArgStart(const std::vector<PSFastInsn>& in, std::size_t h)
{
    if (h == 0 || in[h - 1].Kind != PSFastKind::Pop)
        return h;
    for (std::size_t s = h - 1; s-- > 0 && h - s <= kMaxElementArg;)
        if (in[s].Kind == PSFastKind::PushType && ElementArgEnd(in, s, h) == h)
            return s;
    return h;
}

} // namespace

// Marks what the calls of a body need: the procedure each call reaches, the call
// sequences, and the runs of Pops after a call.
//
// A call of a script procedure compiles to the cells of its parameters (pushed, then
// filled by assignments and operations on them), the reference cell of a result or var
// parameter, the Call, then a Pop per cell. The instructions from the first of those
// cells to the Call run as one step (RunCallSeq) when they follow one another with no
// statement start and no jump's landing but at the first, no jump and nothing but pushes,
// fills, Nops and arguments from elements at computed indexes (ElementArgEnd).
void TPSExec::MarkCalls(PSFastProc& fp) const
{
    std::vector<PSFastInsn>& in = fp.Insns;
    const std::size_t n = in.size();
    // Where jumps land: a sequence starts there at the latest (a loop's test, reached by the
    // jump back, would otherwise begin in the middle of a sequence that starts with the
    // loop's flag pushed before the loop, where no plan starts).
    std::vector<std::uint32_t> landings;
    for (const PSFastInsn& j : in)
        if (j.Kind == PSFastKind::Goto || j.Kind == PSFastKind::CondGoto || j.Kind == PSFastKind::CondNotGoto ||
            j.Kind == PSFastKind::FlagGoto || j.Kind == PSFastKind::PopGoto || j.Kind == PSFastKind::Pop2Goto)
            landings.push_back(j.Target);
    std::sort(landings.begin(), landings.end());
    const auto lands = [&landings](const PSFastInsn& i) {
        return std::binary_search(landings.begin(), landings.end(), i.Start);
    };
    for (std::size_t c = 0; c < n; ++c) {
        PSFastInsn& call = in[c];
        if (call.Kind != PSFastKind::Call || call.Target >= FProcs.size() || FProcs[call.Target]->IsExternal())
            continue;
        call.Callee = static_cast<TPSInternalProcRec*>(FProcs[call.Target].get());
        // It starts with a push: a plan fills only cells of its own (what comes before runs
        // in the block before it, such as the last operation of an argument already pushed).
        const auto head = [&](std::size_t h) {
            while (h < c && in[h].Kind != PSFastKind::PushType && in[h].Kind != PSFastKind::PushVar)
                ++h;
            if (h < c)
                in[h].CallAt = static_cast<std::uint32_t>(c + 1);
        };
        std::size_t h = c;
        while (h > 0 && !in[h].Line && !lands(in[h]) && in[h - 1].End == in[h].Start && PSCallSeqPart(in[h - 1]))
            --h;
        // Before arguments from elements at computed indexes too, each one step of the plan;
        // the sequence after them also has its head, where the run goes on when the longer
        // one has no plan (RunCallSeq).
        bool elements = false;
        while (h > 0 && !in[h].Line && !lands(in[h]) && in[h - 1].End == in[h].Start) {
            if (PSCallSeqPart(in[h - 1])) {
                --h;
            } else if (const std::size_t s = ElementArgStart(in, h); s < h) {
                if (!elements)
                    head(h);
                elements = true;
                h = s;
            } else {
                break;
            }
        }
        head(h);
    }
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && in[j].Kind == PSFastKind::Pop && (j == i || (!in[j].Line && in[j].Start == in[j - 1].End)) &&
               j - i < 0xFFFF)
            ++j;
        if (j - i > 1)
            for (std::size_t k = i; k + 1 < j; ++k)
                in[k].Pops = static_cast<std::uint16_t>(j - k);
        i = j > i ? j : i + 1;
    }
}

namespace {

// PSCallOp::Sub of a Calc: the division or modulo is of signed integers.
constexpr std::uint8_t kSignedCalc = 0x80;

std::uint8_t PlainSize(TPSBaseType b)
{
    switch (b) {
    case btU8: case btS8: case btChar: return 1;
    case btU16: case btS16: case btWideChar: return 2;
    case btU32: case btS32: case btSingle: return 4;
    case btS64: case btDouble: case btCurrency: return 8;
    case btExtended: return static_cast<std::uint8_t>(PSBaseTypeSize(btExtended));
    default: return 0;
    }
}

// The bytes of a record or static array made of numbers only (copied as they lie), else 0.
std::uint32_t PlainBytes(const TPSTypeRec* t)
{
    if (PlainSize(t->BaseType()))
        return static_cast<std::uint32_t>(t->RealSize());
    if (t->BaseType() == btRecord) {
        for (const TPSTypeRec* f : static_cast<const TPSTypeRec_Record*>(t)->FieldTypes())
            if (!PlainBytes(f))
                return 0;
        return static_cast<std::uint32_t>(t->RealSize());
    }
    if (t->BaseType() == btStaticArray)
        return PlainBytes(static_cast<const TPSTypeRec_StaticArray*>(t)->ArrayType())
                   ? static_cast<std::uint32_t>(t->RealSize())
                   : 0;
    return 0;
}

// A call step's 32-bit operation (PSCallOp::Sub) of l and r.
[[gnu::always_inline]] inline std::uint32_t CallCalc(std::uint8_t Sub, std::uint32_t l, std::uint32_t r)
{
    switch (Sub) {
    case otAdd: return l + r;
    case otSub: return l - r;
    case otMul: return l * r;
    case otDiv: return l / r;
    case otMod: return l % r;
    case otDiv | kSignedCalc:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(l) / static_cast<std::int32_t>(r));
    case otMod | kSignedCalc:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(l) % static_cast<std::int32_t>(r));
    case otShl: return l << (r & 31);
    case otShr: return l >> (r & 31);
    case otAnd: return l & r;
    case otOr: return l | r;
    default: return l ^ r;
    }
}

// A text parameter's cell (one of the sequence's, cell k of type ct) := a text, as a step:
// the cell takes one more holder of the string (no text copied), where the plain
// interpreter's assignment would give it the same string: the same kind of text, or an
// 8-bit literal passed as UTF-16 text (its UTF-16 form made at translation; constants
// are never written, so the form stays the constant's). Source finds the value's place
// (an element of an array among them) as BuildCallPlan's steps read it. False where the
// assignment is no such step.
template <typename Source>
bool TextArgStep(const PSFastOp& from, std::uint32_t k, const TPSTypeRec* ct, Source&& source, PSCallOp& op)
{
    const TPSBaseType db = ct->BaseType();
    if (db != btString && db != btUnicodeString)
        return false;
    TPSTypeRec* st = nullptr;
    if (!source(from, op.Src, st, true) || op.Src.Kind == 2 || !st)
        return false;
    const TPSBaseType sb = st->BaseType();
    if (db == btUnicodeString && sb == btString && from.Kind == PSFastOperand::Constant && from.Wide &&
        PSStrGet8(from.ConstData) == from.Wide->Narrow)
        op.Src = {0, 0, const_cast<void**>(&from.Wide->Wide)};
    else if (sb != db)
        return false;
    op.Cell = k;
    op.Code = db == btString ? PSCallCode::Text8 : PSCallCode::Text16;
    return true;
}

// A concatenation of texts into a UTF-16 parameter's cell (push the temporary at push,
// temp := a, temp += b..., the cell := temp at use, pop), as a step: each part a UTF-16
// text of a fixed place or a frame cell, or a literal (an 8-bit one by its UTF-16 form).
// The parts go to the plan's Parts. False where the concatenation is no such step.
template <typename Source>
bool ConcatArgStep(const PSFastInsn& push, const PSFastInsn& use, PSCallPlan* p, const std::vector<TPSTypeRec*>& cells,
                   std::uint32_t base, std::uint32_t count0, Source&& source, PSCallOp& op)
{
    if (use.Op[0].Kind != PSFastOperand::Stack)
        return false;
    const std::uint32_t k = base + (use.Op[0].Var - PSAddrNegativeStackStart) - count0;
    if (k >= cells.size() || cells[k]->BaseType() != btUnicodeString || p->Parts.size() > 0xFFFF)
        return false;
    const std::size_t from = p->Parts.size();
    for (const PSFastInsn* c = &push + 1; c != &use; ++c) {
        const PSFastOp& o = c->Op[1];
        PSCallSrc src;
        TPSTypeRec* t = nullptr;
        if (c - &push > 0xFF || !source(o, src, t) || src.Kind == 2 || !t)
            return false;
        PSCallPlan::TextPart part;
        if (src.Kind == 1) {
            part.Base = 2 + src.Index;
        } else if (t->BaseType() == btString && o.Kind == PSFastOperand::Constant && o.Wide) {
            part.Off = reinterpret_cast<std::uintptr_t>(&o.Wide->Wide); // constants are never written
            t = nullptr;
        } else {
            part.Off = reinterpret_cast<std::uintptr_t>(src.Fixed);
        }
        if (t && t->BaseType() != btUnicodeString)
            return false;
        p->Parts.push_back(part);
    }
    op.Code = PSCallCode::Concat16;
    op.Cell = k;
    op.Sub = static_cast<std::uint8_t>(p->Parts.size() - from);
    op.Base2 = static_cast<std::uint32_t>(from);
    p->Parts16 = true;
    return true;
}

// The cell at d takes one more holder of the string whose handle lies at s.
template <typename T> [[gnu::always_inline]] inline void ShareText(std::uint8_t* d, const void* s)
{
    auto* const b = PSRead<PSStrBox<T>*>(s);
    if (b)
        ++b->Refs;
    PSWrite(d, b);
}

} // namespace

// The callee's own variables, pushed by the first instructions of its body, as cells of
// the plan p (see PSCallPlan::Locals): each push of a type whose empty value fits a cell
// as the plan pushes them (at most 32 bytes, all zero), none of them a statement start, and
// one starting right after them, so that the hook sees nothing in between (a body without
// statement starts, whose entry the hook watches, gets none). The procedure's first
// statement then finds them pushed, as its own pushes would have left them.
void TPSExec::PlanCalleeLocals(PSCallPlan& p, const TPSInternalProcRec& callee) const
{
    constexpr std::uint32_t kMaxLocals = 8;
    const std::uint8_t* const body = callee.Data();
    const std::uint32_t length = callee.Length();
    std::vector<TPSTypeRec*> locals;
    std::uint32_t at = 0;
    while (locals.size() < kMaxLocals && length - at >= 5 && body[at] == opPushType &&
           !IsStatementStart(&callee, at)) {
        std::uint32_t t;
        std::memcpy(&t, body + at + 1, 4);
        if (t >= FTypes.size() || !FTypes[t] || FTypes[t].get() == FReturnAddressType.get() ||
            FTypes[t]->RealSize() > 32)
            break;
        locals.push_back(FTypes[t].get());
        at += 5;
    }
    if (locals.empty() || at >= length || !IsStatementStart(&callee, at))
        return;
    p.Locals = static_cast<std::uint32_t>(locals.size());
    p.Above += p.Locals;
    p.EntryAt = at;
    for (TPSTypeRec* t : locals) {
        const auto offset = static_cast<std::uint32_t>(p.PushBytes);
        p.Offsets.push_back(offset);
        p.Types.push_back(t);
        p.Run.push_back({offset, 1, t});
        if (!p.Fill.empty())
            p.Fill.push_back({offset, PSCallCode::Zero, 0, 0, 0, t, 0, 0, nullptr});
        if (p.QuickOn) {
            PSCallPlan::QuickCell q;
            q.Offset = offset;
            q.Type = t;
            p.Quick.push_back(q);
        }
        p.PushBytes += TPSStack::CellBytes(t);
        ++p.PushCells;
    }
}

namespace {

// A value an element's place is found from: at the fixed place At, or else in frame cell
// Rel of the frame at base (nil where that cell is not of type Type).
[[gnu::always_inline]] inline const void* PlanValueAt(const void* At, std::uint32_t Rel, const TPSTypeRec* Type,
                                                      const TPSStack& Stack, std::uint32_t base)
{
    if (At)
        return At;
    const PPSVariant cell = Stack.At(base + Rel);
    return cell && cell->FType == Type ? cell->Data() : nullptr;
}

} // namespace

void* PSPlanElementAt(const PSCallElement& c, const TPSStack& Stack, std::uint32_t base)
{
    const void* const arr = PlanValueAt(c.Array, c.Rel, c.Type, Stack, base);
    if (!arr)
        return nullptr;
    std::uint32_t idx = c.Index;
    if (c.IndexType) {
        const void* const ix = PlanValueAt(c.IndexAt, c.IndexRel, c.IndexType, Stack, base);
        if (!ix)
            return nullptr;
        idx = PSRead<std::uint32_t>(ix);
    }
    for (std::uint8_t i = 0; i < c.CalcCount; ++i) {
        const PSCallElement::IndexCalc& k = c.Calcs[i];
        const void* const r = PlanValueAt(k.At, k.Rel, k.Type, Stack, base);
        if (!r)
            return nullptr;
        idx = CallCalc(k.Sub, idx, PSRead<std::uint32_t>(r));
    }
    // (A negative Integer index reads as one past any length.)
    if (c.Count)
        return idx < c.Count ? static_cast<std::uint8_t*>(const_cast<void*>(arr)) + static_cast<std::size_t>(idx) * c.Size
                             : nullptr;
    std::uint8_t* const data = static_cast<std::uint8_t*>(PSDynArrayData(arr));
    if (!data || static_cast<std::int64_t>(idx) >= PSDynArrayCount(data))
        return nullptr;
    return data + static_cast<std::size_t>(idx) * c.Size;
}

namespace {

// What the steps of a plan being made read, as the frame is now: the frame (Base, Count0:
// the stack's count at the sequence's start), the globals, the sequence's cells so far,
// and the plan whose frame cells and elements they add to.
struct PlanSources {
    const TPSStack& Globals;
    const TPSStack& Stack;
    const std::uint32_t Base;
    const std::uint32_t Count0;
    PSCallPlan& P;
    std::vector<TPSTypeRec*> Cells; // the sequence's cells so far
    // The element a reference temporary of an argument at a computed index refers to
    // (ComputedElement): read where the reference's cell, Ref, is read.
    bool HasComputed = false;
    std::uint32_t ComputedRef = 0;
    PSCallElement Computed;
    TPSTypeRec* ComputedType = nullptr;

    // A plain cell of the frame (not a reference), or a global, of the type given: its
    // place for an element's array or index.
    bool PlainCell(std::uint32_t var, void*& fixed, std::uint32_t& rel, TPSTypeRec*& t) const
    {
        if (var < PSAddrStackStart) {
            const PPSVariant g = Globals.At(var);
            if (!g || !g->FType)
                return false;
            fixed = g->Data();
            t = g->FType;
            return true;
        }
        rel = var - PSAddrNegativeStackStart;
        if (Base + rel >= Count0)
            return false;
        const PPSVariant cell = Stack.At(Base + rel);
        if (!cell || !cell->FType || cell->FType->BaseType() == btPointer)
            return false;
        t = cell->FType;
        return true;
    }

    // Source s := the place x of the list of its kind (Kind: 1 frame cells, 3 elements)
    // read at entry, added where none there is the same; false past the places a plan reads.
    template <typename List, typename X, typename Same>
    bool ReadAt(List& list, const X& x, Same same, std::uint8_t Kind, PSCallSrc& s)
    {
        std::uint32_t i = 0;
        while (i < list.size() && !same(list[i]))
            ++i;
        if (i == list.size()) {
            if (P.Frame.size() + P.Elements.size() >= PSCallPlan::MaxCells)
                return false;
            list.push_back(x);
        }
        s = {Kind, i, nullptr};
        return true;
    }

    // The type t of the elements of e's array (Type) a plan reads, and their size, and
    // their count where the array is a static one; false where it reads none of them.
    static bool ElementType(PSCallElement& e, TPSTypeRec*& t)
    {
        if (e.Type->BaseType() == btArray) {
            t = static_cast<TPSTypeRec_Array*>(e.Type)->ArrayType();
        } else if (e.Type->BaseType() == btStaticArray) {
            const auto* const a = static_cast<TPSTypeRec_StaticArray*>(e.Type);
            t = a->ArrayType();
            e.Count = static_cast<std::uint32_t>(a->Size());
            if (e.Count == 0)
                return false;
        } else {
            return false;
        }
        if (!t || t->BaseType() == btPointer || t->RealSize() == 0)
            return false;
        e.Size = t->RealSize();
        return true;
    }

    // An element of an array read by value (a record, number or text argument), by a
    // constant index or an Integer or Cardinal variable.
    bool Element(const PSFastOp& o, PSCallSrc& s, TPSTypeRec*& t)
    {
        PSCallElement e;
        if (!PlainCell(o.Var, e.Array, e.Rel, e.Type) || !ElementType(e, t))
            return false;
        if (o.Kind == PSFastOperand::Index) {
            e.Index = o.Index;
        } else {
            void* ix = nullptr;
            if (!PlainCell(o.Index, ix, e.IndexRel, e.IndexType) ||
                (e.IndexType->BaseType() != btS32 && e.IndexType->BaseType() != btU32))
                return false;
            e.IndexAt = ix;
        }
        return ReadAt(P.Elements, e, [&](const PSCallElement& x) { return x == e; }, 3, s);
    }

    // An Integer or Cardinal an element's index is computed from: a constant, a global or
    // a frame cell (not one of the sequence's).
    bool IndexRead(const PSFastOp& o, const void*& at, std::uint32_t& rel, TPSTypeRec*& t) const
    {
        switch (o.Kind) {
        case PSFastOperand::Direct: case PSFastOperand::Constant:
            at = o.ConstData;
            t = o.ConstType;
            break;
        case PSFastOperand::Stack: {
            rel = o.Var - PSAddrNegativeStackStart;
            if (Base + rel >= Count0)
                return false;
            const PPSVariant cell = Stack.At(Base + rel);
            if (!cell)
                return false;
            at = nullptr;
            t = cell->FType;
            break;
        }
        default:
            return false;
        }
        return t && (t->BaseType() == btS32 || t->BaseType() == btU32);
    }

    // The element an argument at a computed index reads (ElementArgEnd: from the push of
    // its reference at from to the reference's move to the element at to), where its
    // index is a value read and operated on by 32-bit operations that cannot fail, in the
    // temporaries the index is computed in; Computed from then on.
    bool ComputedElement(const PSFastInsn* from, const PSFastInsn* to)
    {
        PSCallElement e;
        const PSFastOp& a = from[1].Op[1];
        if (a.Kind == PSFastOperand::Direct) {
            e.Array = a.ConstData;
            e.Type = a.ConstType;
        } else if (!PlainCell(a.Var, e.Array, e.Rel, e.Type)) {
            return false;
        }
        TPSTypeRec* t = nullptr;
        if (!e.Type || !ElementType(e, t))
            return false;
        // Each temporary: its type, and the index it holds (as e's; IndexType nil: none yet).
        const std::uint32_t first = from[1].Op[0].Var + 1;
        std::vector<std::pair<const TPSTypeRec*, PSCallElement>> temps{{from[2].Type, {}}};
        const auto temp = [&](const PSFastOp& o) {
            return o.Kind == PSFastOperand::Stack && o.Var - first < temps.size() ? &temps[o.Var - first] : nullptr;
        };
        for (const PSFastInsn* c = from + 3; c != to; ++c) {
            switch (c->Kind) {
            case PSFastKind::PushType:
                temps.push_back({c->Type, {}});
                break;
            case PSFastKind::Pop:
                temps.pop_back();
                break;
            case PSFastKind::Nop:
                break;
            case PSFastKind::Assign: {
                // (Integers and Cardinals are copied between each other as they lie.)
                auto* const d = temp(c->Op[0]);
                const auto* const v = temp(c->Op[1]);
                if (!d || (v && !v->second.IndexType))
                    return false;
                PSCallElement x;
                if (v)
                    x = v->second;
                else if (!IndexRead(c->Op[1], x.IndexAt, x.IndexRel, x.IndexType))
                    return false;
                d->second = x;
                break;
            }
            case PSFastKind::Calc: {
                auto* const d = temp(c->Op[0]);
                if (!d || !d->second.IndexType || d->second.CalcCount >= PSCallElement::MaxCalcs || c->Sub > otXor)
                    return false;
                PSCallElement::IndexCalc k;
                k.Sub = c->Sub;
                const TPSBaseType b = d->first->BaseType();
                if (!IndexRead(c->Op[1], k.At, k.Rel, k.Type) || k.Type->BaseType() != b)
                    return false;
                if (c->Sub == otDiv || c->Sub == otMod) {
                    // Only by a constant that cannot fail (as a Calc step's).
                    if (c->Op[1].Kind != PSFastOperand::Constant)
                        return false;
                    const std::uint32_t r = PSRead<std::uint32_t>(c->Op[1].ConstData);
                    if (r == 0 || (b == btS32 && r == 0xFFFFFFFFu))
                        return false;
                    if (b == btS32)
                        k.Sub = static_cast<std::uint8_t>(k.Sub | kSignedCalc);
                }
                d->second.Calcs[d->second.CalcCount++] = k;
                break;
            }
            default:
                return false;
            }
        }
        const PSCallElement& index = temps.front().second;
        if (!index.IndexType)
            return false;
        e.IndexAt = index.IndexAt;
        e.IndexRel = index.IndexRel;
        e.IndexType = index.IndexType;
        e.Calcs = index.Calcs;
        e.CalcCount = index.CalcCount;
        Computed = e;
        ComputedType = t;
        ComputedRef = from[1].Op[0].Var;
        HasComputed = true;
        return true;
    }

    // A value read: its place and type (Elements: an element of an array too, see Element
    // and ComputedElement).
    bool operator()(const PSFastOp& o, PSCallSrc& s, TPSTypeRec*& t, bool Elements = false)
    {
        switch (o.Kind) {
        case PSFastOperand::Index: case PSFastOperand::VarIndex:
            return Elements && Element(o, s, t);
        case PSFastOperand::Direct: case PSFastOperand::Constant:
            s = {0, 0, o.ConstData};
            t = o.ConstType;
            return t != nullptr;
        case PSFastOperand::Stack: {
            if (Elements && HasComputed && o.Var == ComputedRef) {
                t = ComputedType;
                return ReadAt(P.Elements, Computed, [&](const PSCallElement& x) { return x == Computed; }, 3, s);
            }
            // Cell numbers wrap (modulo 2^32) as the plain interpreter computes them.
            const std::uint32_t rel = o.Var - PSAddrNegativeStackStart;
            const std::uint32_t j = Base + rel - Count0;
            if (j < Cells.size()) {
                s = {2, j, nullptr};
                t = Cells[j];
                return t->BaseType() != btPointer;
            }
            if (Base + rel >= Count0)
                return false;
            const PPSVariant cell = Stack.At(Base + rel);
            if (!cell || !cell->FType)
                return false;
            PSCallFrameCell fc{rel, cell->FType, nullptr};
            t = cell->FType;
            if (t->BaseType() == btPointer) {
                const TPSPointerValue v = PSGetPointer(cell->Data());
                if (!v.DataDest || !v.aType || PSPointerKeep(cell->Data()))
                    return false;
                fc.Target = t = v.aType;
            }
            return ReadAt(P.Frame, fc, [rel](const PSCallFrameCell& x) { return x.Rel == rel; }, 1, s);
        }
        default:
            return false;
        }
    }

    // The sequence's cell a stack operand names (past Cells.size(): none of them).
    std::uint32_t CellOf(const PSFastOp& o) const { return Base + (o.Var - PSAddrNegativeStackStart) - Count0; }

    // A destination: one of the sequence's cells, of a plain type.
    bool Target(const PSFastOp& o, std::uint32_t& k) const
    {
        if (o.Kind != PSFastOperand::Stack)
            return false;
        k = CellOf(o);
        return k < Cells.size() && PlainSize(Cells[k]->BaseType()) != 0;
    }
};

// A push of one of the sequence's cells (PushVar: a reference to a value's place, as a
// step). False where the cell is none a plan pushes.
bool PushStep(const PSFastInsn& in, PlanSources& src, PSCallOp& op)
{
    PSCallPlan& p = src.P;
    if (src.Cells.size() >= PSCallPlan::MaxCells || !in.Type || in.Type->RealSize() > 32)
        return false;
    op.Code = PSCallCode::Ref;
    op.Cell = static_cast<std::uint32_t>(src.Cells.size());
    if (in.Kind == PSFastKind::PushVar && !src(in.Op[0], op.Src, op.SrcType))
        return false;
    src.Cells.push_back(in.Type);
    p.Offsets.push_back(static_cast<std::uint32_t>(p.Bytes));
    p.Types.push_back(in.Type);
    p.Bytes += TPSStack::CellBytes(in.Type);
    return true;
}

// An assignment to one of the sequence's cells, as a step: a text parameter, a record
// (or static array) passed by value, or a plain value. False where it is no such step.
bool AssignStep(const PSFastInsn& in, PlanSources& src, PSCallOp& op)
{
    const std::vector<TPSTypeRec*>& cells = src.Cells;
    TPSTypeRec* st;
    std::uint32_t k = 0;
    // A text parameter.
    if (in.Op[0].Kind == PSFastOperand::Stack && (k = src.CellOf(in.Op[0])) < cells.size() &&
        TextArgStep(in.Op[1], k, cells[k], src, op))
        return true;
    // A record (or static array) of numbers passed by value: a copy of its bytes.
    if (in.Op[0].Kind == PSFastOperand::Stack && (k = src.CellOf(in.Op[0])) < cells.size() &&
        !PlainSize(cells[k]->BaseType())) {
        const std::uint32_t bytes = PlainBytes(cells[k]);
        if (!bytes && cells[k]->BaseType() == btRecord && PSCopiedByHolders(cells[k], true)) {
            // One with texts or dynamic arrays: copied as the assignment copies it.
            if (!src(in.Op[1], op.Src, st, true) || st != cells[k])
                return false;
            op.Cell = k;
            op.Code = PSCallCode::Record;
            op.SrcType = cells[k];
            // (Counted among the texts too: the pops after the call look at those.)
            src.P.Records |= std::uint32_t{1} << k;
            return true;
        }
        if (!bytes || bytes > 0xFF || !src(in.Op[1], op.Src, st, true) || st != cells[k])
            return false;
        op.Cell = k;
        op.Code = PSCallCode::Set;
        op.Sub = static_cast<std::uint8_t>(bytes);
        return true;
    }
    if (!src.Target(in.Op[0], op.Cell) || !src(in.Op[1], op.Src, st, true) ||
        st->BaseType() != cells[op.Cell]->BaseType())
        return false;
    op.Code = PSCallCode::Set;
    op.Sub = PlainSize(st->BaseType());
    return true;
}

// A var parameter's reference cell, pushed empty before, := the place of a global or a
// frame cell (what a frame reference refers to): as PushVar's step.
bool PointerStep(const PSFastInsn& in, PlanSources& src, PSCallOp& op)
{
    const PSFastOp& d = in.Op[0];
    const PSFastOp& o = in.Op[1];
    if (d.Kind != PSFastOperand::Stack || (o.Kind != PSFastOperand::Direct && o.Kind != PSFastOperand::Stack))
        return false;
    op.Cell = src.CellOf(d);
    if (op.Cell >= src.Cells.size() || src.Cells[op.Cell]->BaseType() != btPointer ||
        !src(o, op.Src, op.SrcType) || op.Src.Kind == 2 || !op.SrcType || op.SrcType->BaseType() == btPointer)
        return false;
    op.Code = PSCallCode::Ref;
    return true;
}

// A 32-bit operation on one of the sequence's cells that cannot fail, as a step.
bool CalcStep(const PSFastInsn& in, PlanSources& src, PSCallOp& op)
{
    TPSTypeRec* st;
    if (!src.Target(in.Op[0], op.Cell) || !src(in.Op[1], op.Src, st))
        return false;
    const TPSBaseType b = src.Cells[op.Cell]->BaseType();
    if ((b != btS32 && b != btU32) || st->BaseType() != b || in.Sub > otXor)
        return false;
    op.Code = PSCallCode::Calc;
    op.Sub = in.Sub;
    if (in.Sub == otDiv || in.Sub == otMod) {
        // Division and modulo fail by zero (and on the one overflowing quotient): only by
        // a constant that cannot, signed ones marked.
        if (in.Op[1].Kind != PSFastOperand::Constant)
            return false;
        const std::uint32_t r = PSRead<std::uint32_t>(in.Op[1].ConstData);
        if (r == 0 || (b == btS32 && r == 0xFFFFFFFFu))
            return false;
        if (b == btS32)
            op.Sub = static_cast<std::uint8_t>(op.Sub | kSignedCalc);
    }
    return true;
}

// The cells and steps of the sequence's instructions from first up to the call (Cells,
// the plan's Offsets, Types, Bytes and Ops). False where one of them has no step that
// cannot fail.
bool PlanSteps(const PSFastProc& fp, const PSFastInsn* first, const PSFastInsn* call, PlanSources& src)
{
    PSCallPlan& p = src.P;
    for (const PSFastInsn* in = first; in != call; ++in) {
        PSCallOp op;
        // A text argument built from texts in one step (RunConcat's) into its cell: one
        // step, the temporary never pushed.
        if (in->Kind == PSFastKind::PushType && in->ConcatEnd) {
            const PSFastInsn* const pop = fp.Insns.data() + in->ConcatEnd;
            if (in->ConcatCalls || pop >= call ||
                !ConcatArgStep(*in, *(pop - 1), &p, src.Cells, src.Base, src.Count0, src, op))
                return false;
            p.Ops.push_back(op);
            in = pop;
            continue;
        }
        // An argument from an element at a computed index: the element read as an
        // argument's value is, the temporaries never pushed.
        if (in->Kind == PSFastKind::PushType) {
            const PSFastInsn* const data = fp.Insns.data();
            if (const std::size_t end = ElementArgEnd(fp.Insns, static_cast<std::size_t>(in - data),
                                                      static_cast<std::size_t>(call - data))) {
                const bool step = src.ComputedElement(in, data + end - 4) && AssignStep(data[end - 2], src, op);
                src.HasComputed = false;
                if (!step)
                    return false;
                p.Ops.push_back(op);
                in = data + end - 1;
                continue;
            }
        }
        bool step = false;
        switch (in->Kind) {
        case PSFastKind::PushType: case PSFastKind::PushVar:
            if (!PushStep(*in, src, op))
                return false;
            if (in->Kind == PSFastKind::PushType)
                continue; // the push itself
            step = true;
            break;
        case PSFastKind::Assign: case PSFastKind::AssignCopy: step = AssignStep(*in, src, op); break;
        case PSFastKind::SetPointer: step = PointerStep(*in, src, op); break;
        case PSFastKind::Calc: case PSFastKind::CalcI32: step = CalcStep(*in, src, op); break;
        case PSFastKind::Nop: continue;
        default: break;
        }
        if (!step)
            return false;
        p.Ops.push_back(op);
    }
    return true;
}

// Which of the plan's cells hold texts (records holding them among them) and UTF-16
// ones, and which must start cleared: all but those a step fills whole before anything
// reads them, and the return address (written whole).
void PlanCellMasks(PSCallPlan& p, const TPSTypeRec& ReturnAddress)
{
    for (std::uint32_t i = 0; i + 1 < p.Cells; ++i) {
        const TPSBaseType b = p.Types[i]->BaseType();
        if (TPSStack::IsTextType(b) || (p.Records >> i & 1))
            p.Texts |= std::uint32_t{1} << i;
        if (b == btUnicodeString || b == btWideString)
            p.Wide |= std::uint32_t{1} << i;
    }
    std::uint32_t seen = 0;
    p.Clear = (std::uint32_t{1} << p.Cells) - 1;
    for (const PSCallOp& o : p.Ops) {
        if (o.Src.Kind == 2)
            seen |= std::uint32_t{1} << o.Src.Index;
        const std::uint32_t bit = std::uint32_t{1} << o.Cell;
        // (A reference step writes the whole reference, its kept block nil: see PushPlanCells.)
        const TPSTypeRec* const ct = p.Types[o.Cell];
        if (!(seen & bit) && ((o.Code == PSCallCode::Set && o.Sub >= ct->RealSize()) ||
                              ((o.Code == PSCallCode::Ref || o.Code == PSCallCode::Text8 ||
                                o.Code == PSCallCode::Text16) &&
                               ct->RealSize() == PSPointerSize)))
            p.Clear &= ~bit;
        seen |= bit;
    }
    if (ReturnAddress.RealSize() <= sizeof(TPSReturnAddress))
        p.Clear &= ~(std::uint32_t{1} << (p.Cells - 1));
}

// Where each step's cell and value lie once the plan is made (At, Base, Off), and a copy
// of 1, 2, 4 or 8 bytes by its own code.
void PlaceSteps(PSCallPlan& p)
{
    for (PSCallOp& o : p.Ops) {
        o.At = p.Offsets[o.Cell] + static_cast<std::uint32_t>(sizeof(TPSVariant));
        switch (o.Src.Kind) {
        case 0:
            o.Off = reinterpret_cast<std::uintptr_t>(o.Src.Fixed);
            break;
        case 1: {
            const PSCallFrameCell& f = p.Frame[o.Src.Index];
            o.Base = 2 + o.Src.Index;
            if (o.Code == PSCallCode::Ref)
                o.SrcType = f.Target ? f.Target : f.Type;
            break;
        }
        case 3:
            o.Base = 2 + static_cast<std::uint32_t>(p.Frame.size()) + o.Src.Index;
            break;
        default:
            o.SrcType = p.Types[o.Src.Index];
            o.Base = 1;
            o.Off = p.Offsets[o.Src.Index] + sizeof(TPSVariant);
            break;
        }
        if (o.Code == PSCallCode::Set)
            o.Code = o.Sub == 1   ? PSCallCode::Set1
                     : o.Sub == 2 ? PSCallCode::Set2
                     : o.Sub == 4 ? PSCallCode::Set4
                     : o.Sub == 8 ? PSCallCode::Set8
                                  : PSCallCode::Set;
    }
    // A 32-bit argument set and then operated on (`n - 1`): one step, where the operation
    // does not read the cell it writes.
    for (std::size_t i = 0; i + 1 < p.Ops.size(); ++i) {
        PSCallOp& s = p.Ops[i];
        const PSCallOp& c = p.Ops[i + 1];
        if (s.Code != PSCallCode::Set4 || c.Code != PSCallCode::Calc || c.Cell != s.Cell ||
            (c.Src.Kind == 2 && c.Src.Index == c.Cell))
            continue;
        s.Code = c.Sub == otAdd ? PSCallCode::SetAdd : c.Sub == otSub ? PSCallCode::SetSub : PSCallCode::SetCalc;
        s.Sub = c.Sub;
        s.Base2 = c.Base;
        s.Off2 = c.Off;
        p.Ops.erase(p.Ops.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

// The cells as pushed (Run), and each filled as it is pushed (Fill; the commonest steps
// as Quick, QuickOn) where the steps allow it: at most one step a cell, in the cells'
// order, none a calculation on its own, a concatenation or a record.
void PlanFill(PSCallPlan& p)
{
    for (std::uint32_t i = 0; i < p.Cells; ++i)
        p.Run.push_back({p.Offsets[i], p.Clear >> i & 1, p.Types[i]});
    std::vector<PSCallOp> fill(p.Cells);
    for (std::uint32_t i = 0; i < p.Cells; ++i)
        fill[i].Code = p.Clear >> i & 1 ? PSCallCode::Zero : PSCallCode::Skip;
    for (const PSCallOp& o : p.Ops) {
        // A value read from a cell of the sequence must be there already: one pushed before.
        const std::uintptr_t own = p.Offsets[o.Cell];
        const bool reads = o.Code != PSCallCode::Ref;
        const bool two = o.Code == PSCallCode::SetCalc || o.Code == PSCallCode::SetAdd || o.Code == PSCallCode::SetSub;
        if (o.Code == PSCallCode::Calc || o.Code == PSCallCode::Concat16 || o.Code == PSCallCode::Record ||
            fill[o.Cell].Code != PSCallCode::Skip ||
            (reads && o.Base == 1 && o.Off >= own) || (two && o.Base2 == 1 && o.Off2 >= own))
            return; // a second step on the cell, one on a cell cleared first, or out of order
        fill[o.Cell] = o;
    }
    for (std::uint32_t i = 0; i < p.Cells; ++i) {
        const PSCallOp& o = fill[i];
        p.Fill.push_back({p.Offsets[i], o.Code, o.Sub, static_cast<std::uint8_t>(o.Base),
                          static_cast<std::uint8_t>(o.Base2), p.Types[i], o.Off, o.Off2, o.SrcType});
    }
    static const std::uint32_t zero = 0;
    p.QuickOn = true;
    for (const PSCallFill& o : p.Fill) {
        PSCallPlan::QuickCell q;
        q.Offset = o.Offset;
        q.Type = o.Type;
        q.Base = o.Base;
        q.Off = o.Off;
        switch (o.Code) {
        case PSCallCode::Zero: case PSCallCode::Skip:
            q.Base = 0;
            q.Off = 0;
            break;
        case PSCallCode::Ref:
            q.Kind = 1;
            q.SrcType = o.SrcType;
            break;
        case PSCallCode::Set4:
            q.Kind = 2;
            q.Off2 = reinterpret_cast<std::uintptr_t>(&zero); // (from[0] is 0)
            break;
        case PSCallCode::SetAdd: case PSCallCode::SetSub:
            q.Kind = 2;
            q.Base2 = o.Base2;
            q.Off2 = o.Off2;
            q.Neg = o.Code == PSCallCode::SetSub ? 0xFFFFFFFFu : 0;
            break;
        default:
            p.QuickOn = false;
            break;
        }
        p.Quick.push_back(q);
    }
    if (!p.QuickOn)
        p.Quick.clear();
}

} // namespace

// The plan of the call sequence at head, from the frame as it is now. Only sequences
// whose every instruction has a step that cannot fail get one: pushes, copies between
// values of the same plain type, 32-bit operations that cannot fail, references to
// fixed places, frame cells and the sequence's own cells.
void TPSExec::BuildCallPlan(const PSFastInsn& head)
{
    head.Cache->Plan.SetNone();
    PSFastProc& fp = *FCurrProc->FFast;
    const PSFastInsn* const first = &head;
    const PSFastInsn* const call = fp.Insns.data() + (head.CallAt - 1);
    auto home = std::make_unique<PSPlanHome>(); // (made with its caches)
    PSCallPlan* const p = home.get();
    PlanSources src{FGlobalVars, FStack, FCurrStackBase, FStack.Count(), *p, {}, false, 0, {}, nullptr};
    p->Depth = src.Count0 - src.Base;
    if (!PlanSteps(fp, first, call, src) || FReturnAddressType->RealSize() > 32)
        return;
    p->Offsets.push_back(static_cast<std::uint32_t>(p->Bytes));
    p->Types.push_back(FReturnAddressType.get());
    p->Bytes += TPSStack::CellBytes(FReturnAddressType.get());
    p->Cells = static_cast<std::uint32_t>(src.Cells.size()) + 1;
    PlanCellMasks(*p, *FReturnAddressType);
    PlaceSteps(*p);
    PlanFill(*p);
    p->RetAt = p->Offsets[p->Cells - 1] + static_cast<std::uint32_t>(sizeof(TPSVariant));
    p->PushCells = p->Cells;
    p->PushBytes = p->Bytes;
    PlanCalleeLocals(*p, *call->Callee);
    // (The fill's loop ends at the record marked last: one record a cell pushed, or no
    // quick fill at all.)
    if (p->QuickOn && !p->Quick.empty() && p->Quick.size() == p->PushCells)
        p->Quick.back().Kind |= PSCallPlan::QuickCell::LastCell;
    else
        p->QuickOn = false;
    p->Callee = call->Callee;
    p->Caller = FCurrProc;
    p->CallStart = call->Start;
    p->CallEnd = call->End;
    PSPopsAfterCall(fp, call->End, p->RetPops, p->RetEnd);
    p->Done = static_cast<int>(call - first) + 1 + static_cast<int>(p->Locals);
    head.Cache->Plan.Set(p);
    fp.Plans.push_back(std::move(home));
}

// Links the plan to the callee's first block where that block's cells are all cells the
// plan pushes, of the types it pushes them with (references to places of the types the
// block wants): entered right after the plan ran, the block needs no entry check then,
// only its operands placed (EnterLinked). Left untried while the callee or its first
// block is not made yet.
void TPSExec::LinkEntry(const PSCallPlan& p) const
{
    const PSFastProc* const f = p.Callee->FFast.get();
    if (!f)
        return;
    const PSFastInsn* const n = f->Find(p.EntryAt);
    if (n && !n->Cache->Block.Asked())
        return;
    PSPlanCache& pc = *p.Cache();
    pc.Entry.SetNone();
    // A body without statement starts is entered through the chain (the hook must see it).
    const PSBlock* const blk = n ? n->Cache->Block.Get() : nullptr;
    if (!blk || n->Runner == PSRunner::Accumulation || f->NoLines || blk->Depth != 1 + p.Locals)
        return;
    const PSBlock& b = *blk;
    std::vector<PSLinkedEntry::Cell> cells;
    bool stable = true;
    for (const PSBlockStackCell& c : b.Cells) {
        // The return address is the last cell of the call's; parameters lie below it, the
        // callee's variables the plan pushes above it.
        const std::uint32_t j = p.Cells - 1 + c.Rel;
        if (j == p.Cells - 1 || j >= p.PushCells || p.Types[j] != c.Type)
            return;
        // (A cell's field lies at a fixed distance from the place; a referred-to one's, from
        // where the reference points.)
        PSLinkedEntry::Cell e{p.Offsets[j] + static_cast<std::uint32_t>(sizeof(TPSVariant)), 0, false, &c};
        if (c.RefType)
            e.Offset = c.Offset;
        else
            e.At += c.Offset;
        if (c.RefType) {
            const PSCallOp* const ref = p.RefOf(j);
            if (!ref)
                return;
            if (ref->SrcType != c.RefType)
                return;
            e.Ref = true;
            // (A frame cell of the caller's may lie elsewhere with the plan's cells in place.)
            stable = stable && ref->Base < 2;
        }
        cells.push_back(e);
    }
    pc.Entry.Set({&b, n->Line, std::move(cells), stable});
}

namespace {

// Where the i-th part of a plan's Concat16 step o lies (from: see PushPlanCells): a
// UTF-16 text.
[[gnu::always_inline]] inline void* PlanPart(const PSCallPlan& p, const PSCallOp& o, std::uint32_t i,
                                             const std::uintptr_t* from)
{
    const PSCallPlan::TextPart& part = p.Parts[o.Base2 + i];
    return reinterpret_cast<void*>(from[part.Base] + part.Off);
}

} // namespace

// Whether the texts a plan builds from parts stay within the size limit (from: where its
// steps read, see PushPlanCells; its first set here too): a text past it is left to the
// instructions run one by one, which report it (each append checks the size). Only the
// parts' lengths are read: the step reads the parts themselves (PSConcat).
[[gnu::noinline]] bool TPSExec::PlanTextsFit(const PSCallPlan& p, std::uintptr_t* from) const
{
    from[0] = 0; // (fixed places; the parts read no pushed cell, from[1])
    for (const PSCallOp& o : p.Ops) {
        if (o.Code != PSCallCode::Concat16)
            continue;
        std::size_t units = 0;
        for (std::uint32_t i = 0; i < o.Sub; ++i)
            units += PSStrGet16(PlanPart(p, o, i, from)).size();
        if (units * 2 > FStringLimit)
            return false;
    }
    return true;
}

// The cells of a plan pushed, and filled by its steps (from: where the steps read, see
// PSCallOp::Base, its first two set here): the first cell. Out of line: its loops then
// keep their own registers.
[[gnu::noinline]] std::uint8_t* TPSExec::PushPlanCells(const PSCallPlan& p, std::uintptr_t* from)
{
    from[0] = 0;
    if (!p.Fill.empty()) {
        // Each cell filled as it is pushed: one pass. (The steps read only fixed places,
        // frame cells and cells pushed before the one they fill.)
        return FStack.PushRunFill(p.PushCells, p.PushBytes, p.Fill.data(), from[1], [from](const PSCallFill& o, std::uint8_t* d) {
            const auto at = [from](std::uint32_t base, std::uintptr_t off) {
                return reinterpret_cast<void*>(from[base] + off);
            };
            switch (o.Code) {
            case PSCallCode::Skip:
                break;
            case PSCallCode::Zero:
                std::memset(d, 0, 32);
                break;
            case PSCallCode::Ref:
                PSSetPointer(d, {at(o.Base, o.Off), o.SrcType, 0});
                PSWrite(d + 2 * PSPtrSize, std::uintptr_t{0});
                PSWrite(d + 3 * PSPtrSize, static_cast<void*>(nullptr));
                break;
            case PSCallCode::Set4:
                PSWrite(d, PSRead<std::uint32_t>(at(o.Base, o.Off)));
                break;
            case PSCallCode::SetAdd:
                PSWrite(d, PSRead<std::uint32_t>(at(o.Base, o.Off)) + PSRead<std::uint32_t>(at(o.Base2, o.Off2)));
                break;
            case PSCallCode::SetSub:
                PSWrite(d, PSRead<std::uint32_t>(at(o.Base, o.Off)) - PSRead<std::uint32_t>(at(o.Base2, o.Off2)));
                break;
            case PSCallCode::SetCalc:
                PSWrite(d, CallCalc(o.Sub, PSRead<std::uint32_t>(at(o.Base, o.Off)),
                                    PSRead<std::uint32_t>(at(o.Base2, o.Off2))));
                break;
            case PSCallCode::Set8:
                PSWrite(d, PSRead<std::uint64_t>(at(o.Base, o.Off)));
                break;
            case PSCallCode::Set1:
                PSWrite(d, PSRead<std::uint8_t>(at(o.Base, o.Off)));
                break;
            case PSCallCode::Set2:
                PSWrite(d, PSRead<std::uint16_t>(at(o.Base, o.Off)));
                break;
            case PSCallCode::Set:
                std::memcpy(d, at(o.Base, o.Off), o.Sub);
                break;
            case PSCallCode::Text8:
                ShareText<tbtString>(d, at(o.Base, o.Off));
                break;
            case PSCallCode::Text16:
                ShareText<tbtUnicodeString>(d, at(o.Base, o.Off));
                break;
            case PSCallCode::Calc:
            default:
                __builtin_unreachable(); // (never in Fill)
            }
        });
    }
    // Every cell at once (the steps only ever read cells pushed before the one they
    // fill), then the steps.
    std::uint8_t* const first = FStack.PushRun(p.PushCells, p.PushBytes, p.Run.data());
    from[1] = reinterpret_cast<std::uintptr_t>(first);
    for (const PSCallOp& o : p.Ops) {
        std::uint8_t* const d = first + o.At;
        void* const src = reinterpret_cast<void*>(from[o.Base] + o.Off);
        switch (o.Code) {
        case PSCallCode::Ref:
            // The whole reference: the cell was not cleared (BuildCallPlan).
            PSSetPointer(d, {src, o.SrcType, 0});
            PSWrite(d + 2 * PSPtrSize, std::uintptr_t{0});
            PSWrite(d + 3 * PSPtrSize, static_cast<void*>(nullptr));
            break;
        case PSCallCode::Set4:
            PSWrite(d, PSRead<std::uint32_t>(src));
            break;
        case PSCallCode::SetCalc:
            PSWrite(d, CallCalc(o.Sub, PSRead<std::uint32_t>(src),
                                PSRead<std::uint32_t>(reinterpret_cast<void*>(from[o.Base2] + o.Off2))));
            break;
        case PSCallCode::SetAdd:
            PSWrite(d, PSRead<std::uint32_t>(src) +
                           PSRead<std::uint32_t>(reinterpret_cast<void*>(from[o.Base2] + o.Off2)));
            break;
        case PSCallCode::SetSub:
            PSWrite(d, PSRead<std::uint32_t>(src) -
                           PSRead<std::uint32_t>(reinterpret_cast<void*>(from[o.Base2] + o.Off2)));
            break;
        case PSCallCode::Set8:
            PSWrite(d, PSRead<std::uint64_t>(src));
            break;
        case PSCallCode::Set1:
            PSWrite(d, PSRead<std::uint8_t>(src));
            break;
        case PSCallCode::Set2:
            PSWrite(d, PSRead<std::uint16_t>(src));
            break;
        case PSCallCode::Set:
            std::memcpy(d, src, o.Sub);
            break;
        case PSCallCode::Calc:
            PSWrite(d, CallCalc(o.Sub, PSRead<std::uint32_t>(d), PSRead<std::uint32_t>(src)));
            break;
        case PSCallCode::Text8:
            ShareText<tbtString>(d, src);
            break;
        case PSCallCode::Text16:
            ShareText<tbtUnicodeString>(d, src);
            break;
        case PSCallCode::Record:
            // Into the cell, pushed cleared.
            CopyArrayContents(d, src, 1, o.SrcType);
            break;
        case PSCallCode::Concat16: {
            // Into the cell, pushed cleared (PlanTextsFit measured the text).
            PSConcat parts;
            for (std::uint32_t i = 0; i < o.Sub; ++i)
                parts.Add(PSCatWide, PlanPart(p, o, i, from));
            parts.Write(d, false);
            break;
        }
        case PSCallCode::Zero: case PSCallCode::Skip:
            break; // (only in Fill)
        }
    }
    return first;
}

// The instructions of a call sequence, then the call; the number of instructions done
// (0: none, nothing changed) or -1. Where one is not taken, the sequence stops before
// it with everything before it done, as the plain interpreter would have left it.
int TPSExec::RunCallSeq(const PSFastInsn& head, TPSStatus StartStatus)
{
    if (!head.Cache->Plan.Asked())
        BuildCallPlan(head);
    if (head.Cache->Plan.Found()) {
        const int r = RunCallPlan(head);
        if (r)
            return r;
    }
    const PSFastProc& fp = *FCurrProc->FFast;
    const PSFastInsn* const call = fp.Insns.data() + (head.CallAt - 1);
    int done = 0;
    for (const PSFastInsn* k = &head; k != call; ++k) {
        // An argument from an element at a computed index, or the shorter sequence after
        // such arguments: left to its own runner (its block, its plan), as where the
        // sequence started after them.
        if (k != &head && (k->CallAt == head.CallAt ||
                           (k->Kind == PSFastKind::PushType && k->Type && k->Type->BaseType() == btPointer &&
                            ElementArgEnd(fp.Insns, static_cast<std::size_t>(k - fp.Insns.data()), head.CallAt - 1))))
            return done;
        FInstrStart = k->Start;
        int r;
        switch (k->Kind) {
        case PSFastKind::PushType:
            r = FStack.PushTypeInline(k->Type) ? 1 : 0;
            if (r)
                FCurrentPosition = k->End;
            break;
        case PSFastKind::PushVar:
            r = FastPushVar(*k);
            break;
        default:
            // A text argument built in one step (RunConcat), else one by one.
            if (k->ConcatEnd && !k->ConcatCalls && (r = RunConcat(*k)) > 0) {
                k += r - 1;
                done += r - 1;
                break;
            }
            r = RunFast(*k, StartStatus, false);
            break;
        }
        if (r <= 0)
            return r < 0 ? -1 : done;
        ++done;
    }
    FInstrStart = call->Start;
    return FastCall(*call) < 0 ? -1 : done + 1;
}

// A call of a script procedure enters it in place; anything else (a host routine, a
// number out of range, no room for the return address) is DoCall's.
int TPSExec::FastCall(const PSFastInsn& in)
{
    FCurrentPosition = in.End;
    TPSInternalProcRec* const p = in.Callee;
    const PPSVariant ra = p ? FStack.PushTypeInline(FReturnAddressType.get()) : nullptr;
    if (!ra)
        return DoCall(in.Target) ? 1 : -1;
    PSWrite(ra->Data(), TPSReturnAddress{FCurrProc, FCurrentPosition, FCurrStackBase});
    FCurrStackBase = FStack.Count() - 1;
    FCurrProc = p;
    FData = p->Data();
    FDataLength = p->Length();
    FCurrentPosition = 0;
    return 1;
}

// A return to a script caller with no exception frame to look at, in place; anything
// else (frames, a return to the host, a damaged frame) is DoRet's.
int TPSExec::FastRet(const PSFastInsn& in, TPSStatus StartStatus, bool Chain)
{
    const int r = TakeRet(in, Chain);
    if (r)
        return r;
    FCurrentPosition = in.Start + 1;
    return DoRet(StartStatus) ? 1 : -1;
}

// A run of Pops as one, when none of them meets a return address (else one by one).
int TPSExec::FastPops(const PSFastInsn& in)
{
    const std::uint32_t n = in.Pops, count = FStack.Count();
    if (FStack.PopPlain(n, FReturnAddressType.get())) {
        FCurrentPosition = (&in)[n - 1].End;
        return static_cast<int>(n);
    }
    if (count < n)
        return FastPop(in);
    for (std::uint32_t i = 1; i <= n; ++i)
        if (FStack.At(count - i)->FType == FReturnAddressType.get())
            return FastPop(in);
    for (std::uint32_t i = 0; i < n; ++i)
        FStack.PopInline();
    FCurrentPosition = (&in)[n - 1].End;
    return static_cast<int>(n);
}

// The records the plan's Record steps copied into the cells that the Pops after its call
// take (the top ones below the return address), finalised: letting strings and arrays go
// runs no script code and cannot fail, and leaves the cells' handles nil (a pop that then
// fails finalises nothing twice). Texts: the plan's texts among the cells popped, the
// records' bits among them; returned without those.
std::uint32_t TPSExec::LetPlanRecordsGo(const PSCallPlan& p, std::uint32_t Pops, std::uint32_t Texts)
{
    const std::uint32_t top = FStack.Count() - 1; // the return address, cell p.Cells - 1
    for (std::uint32_t i = p.Cells - 1 - Pops; i + 1 < p.Cells; ++i)
        if (p.Records >> i & 1)
            FinalizeVariant(FStack.At(top - (p.Cells - 1 - i))->Data(), p.Types[i]);
    return Texts & ~(p.Records >> (p.Cells - 1 - Pops));
}

} // namespace vesk::ps
