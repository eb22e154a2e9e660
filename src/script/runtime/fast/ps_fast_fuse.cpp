// Folding operations of a block into those that use their results (see FuseBlockOps in
// ps_fast_fuse.h), once the block's operations are made and before their operands become
// places.
#include "script/runtime/fast/ps_fast_fuse.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "script/runtime/fast/ps_fast.h"
#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/values/ps_container.h"

namespace vesk::ps {

namespace {

using BC = PSBlockCode;

// Whether a computing operation always completes (no quotient that could fail).
bool NeverStops(BC c)
{
    return PSBlockHas(c, kOpPlain) && !PSBlockHas(c, kOpFails);
}

// The class of number an operation writes to its destination where a copy of it right after
// may take its place (cNone: another kind).
PSBlockClass ResultOf(BC c)
{
    return PSBlockHas(c, kOpRetarget) ? PSBlockInfo(c).Out : cNone;
}

// Whether operation c reads register slot r (its operands A or B, as slot numbers + 1) only
// as a whole value of the width copy m wrote there.
bool ReadsAs(const PSBlockOp& c, BC m, std::uint32_t r)
{
    const auto at = [r](const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)) == r; };
    switch (c.Code) {
    case BC::ElemDyn: case BC::ElemDynK: case BC::ElemStatic: case BC::PtrDyn: case BC::PtrStatic:
        // The index only, of four bytes.
        return m == BC::Mov4 && at(c.B) && !at(c.A) && c.Sub != 1 && c.Sub != 0x81;
    default:
        break;
    }
    if (!at(c.A) && !at(c.B))
        return false;
    return PSBlockHas(c.Code, kOpWhole) && PSBlockInfo(c.Code).In == PSBlockInfo(m).Out;
}

} // namespace

bool PSDivMagic(std::uint32_t d, std::uint64_t& Multiplier, std::uint8_t& Shift)
{
    if (d < 2 || d >> 31)
        return false;
    unsigned l = 0;
    while ((std::uint32_t{1} << l) < d)
        ++l;
    // m = floor(2^(32 + l) / d) + 1: then 2^(32 + l) < m * d <= 2^(32 + l) + 2^l, which makes
    // the product's top part the quotient for every numerator below 2^32 (m below 2^33).
    Multiplier = (std::uint64_t{1} << (32 + l)) / d + 1;
    Shift = static_cast<std::uint8_t>(l);
    return true;
}

namespace {
namespace fold {

std::uint32_t SlotNo(const void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// What the folds of one block share: its operations, whose operands are still slot numbers
// + 1, the slots, where jumps land, and the operations dropped so far.
struct TFuser {
    PSBlock& b;
    std::vector<PSBlockOp>& ops;
    const std::vector<PSFuseSlot>& slots;
    const std::vector<bool>& landing;
    const std::vector<std::uint32_t>& endAlive;
    std::vector<PSFuseRefill>& refills;
    std::vector<PSFuseHand>& hands;
    const std::size_t n;
    std::vector<bool> drop;

    TFuser(PSBlock& Block, const std::vector<PSFuseSlot>& Slots, const std::vector<bool>& Landing,
           const std::vector<std::uint32_t>& EndAlive, std::vector<PSFuseRefill>& Refills,
           std::vector<PSFuseHand>& Hands)
        : b(Block), ops(Block.Ops), slots(Slots), landing(Landing), endAlive(EndAlive), refills(Refills),
          hands(Hands), n(Block.Ops.size()), drop(n, false)
    {
    }

    std::uint8_t Kind(std::uint32_t sn) const { return slots[sn - 1].Kind; }

    // The next operation kept after x (n: none).
    std::size_t Next(std::size_t x) const
    {
        while (++x < n && drop[x]) {
        }
        return x;
    }

    // Where a refill takes slot sn's value from: its fixed place, its register, or the
    // block's cell for it (false where the block has none).
    bool RefillFrom(PSBlockRefill& f, std::uint32_t sn) const
    {
        if (Kind(sn) == kFixed) {
            f.Fixed = slots[sn - 1].Fixed;
        } else if (Kind(sn) == kReg) {
            f.SrcReg = static_cast<std::int32_t>(slots[sn - 1].Key);
        } else {
            for (std::size_t q = 0; q < b.Cells.size(); ++q)
                if (b.Cells[q].Slot == sn - 1)
                    f.Cell = static_cast<std::int32_t>(q);
            return f.Cell >= 0;
        }
        return true;
    }

    bool RefCell(std::uint32_t sn) const
    {
        if (Kind(sn) != kCell)
            return false;
        for (const PSBlockStackCell& c : b.Cells)
            if (c.Slot == sn - 1)
                return c.RefType != nullptr;
        return true;
    }

    // The temporary a register slot holds (nil: a scratch register, or not a number); ok:
    // whether it is a number that is not alive at the block's end.
    const PSBlockTemp* TempOf(std::uint32_t sn, bool& ok) const
    {
        ok = true;
        for (std::uint32_t t = 0; t < b.Temps.size(); ++t) {
            const PSBlockTemp& x = b.Temps[t];
            if (x.Reg != slots[sn - 1].Key)
                continue;
            for (const std::uint32_t a : endAlive)
                ok = ok && a != t;
            ok = ok && x.Type && x.Type->BaseType() != btPointer && x.Type->BaseType() != btArray;
            return &x;
        }
        return nullptr;
    }

    // Whether no operation after `from` reads the register, and none where its
    // temporary is alive but those of instruction `insn` itself that only compute.
    bool DeadAfter(std::size_t from, std::uint32_t sn, const PSBlockTemp* t, std::uint32_t insn) const
    {
        for (std::size_t x = from + 1; x < n; ++x) {
            if (drop[x])
                continue;
            const PSBlockOp& o = ops[x];
            if (SlotNo(o.A) == sn || SlotNo(o.B) == sn)
                return false;
            if (t && o.Insn < t->PopInsn && !(o.Insn == insn && PSBlockHas(o.Code, kOpPlain)))
                return false;
        }
        return true;
    }
};

// The rules' patterns: which operations each step of one takes.
bool IsCopy(BC c) { return c == BC::Mov4 || c == BC::Mov8 || c == BC::MovL; }
bool IsPtrDyn(BC c) { return c == BC::PtrDyn; }
bool IsDeref(BC c) { return c == BC::Deref; }
bool IsPtrAt(BC c) { return c == BC::PtrAt; }
bool IsRetargeted(BC c) { return ResultOf(c) != cNone; }
bool HasBranch(BC c) { return PSFormOf(c, PSBlockForm::Br) != c; }
bool IsNotB(BC c) { return c == BC::NotB; }
bool IsFlag1(BC c) { return c == BC::Flag1; }
bool IsFlag(BC c) { return c == BC::Flag1 || c == BC::Flag4; }
bool IsFlagBranch(BC c) { return c == BC::BrFlag || c == BC::XBrFlag || c == BC::JBrFlag; }
bool IsByteBranch(BC c) { return c == BC::BrNZ1 || c == BC::XBrNZ1 || c == BC::BrFlag || c == BC::XBrFlag; }
bool IsToDouble(BC c) { return c == BC::CvtFS || c == BC::CvtFL; }
bool IsFloatCalc(BC c) { return c == BC::AddF || c == BC::SubF || c == BC::MulF || c == BC::DivF; }
bool IsAddSubI(BC c) { return c == BC::AddI || c == BC::SubI; }
bool IsElement(BC c)
{
    return c == BC::ElemDyn || c == BC::ElemStatic || c == BC::PtrDyn || c == BC::PtrStatic || c == BC::PtrDynF;
}
bool IsCompare(BC c) { return c == BC::CmpS || c == BC::CmpU || c == BC::CmpF || c == BC::CmpW; }
bool IsAndOrB(BC c) { return c == BC::AndB || c == BC::OrB; }


// The folds: each rule's conditions on the operands of the operations its pattern matched
// (at: their places, n for an optional one missing), and its replacement. False: no fold.

// A field of an element (`a[i].f`: the element's place, then the field's from it) as
// one step: the element's place plus the field's offset (PtrDyn's Else). The place
// in between is never seen: no operation comes between them, nor after them in the
// field's instruction, and the element's place is never nil.
bool FoldField(TFuser& f, const std::size_t* at)
{
    PSBlockOp& e = f.ops[at[0]];
    const PSBlockOp& d = f.ops[at[1]];
    const PSBlockOp& p = f.ops[at[2]];
    const std::uint32_t r = SlotNo(e.D);
    const std::size_t after = f.Next(at[2]);
    if (SlotNo(d.A) != r || !d.D || SlotNo(p.A) != SlotNo(d.D) || SlotNo(p.D) != r || f.Kind(r) != kReg ||
        p.Link != f.slots[r - 1].Key + 2 || (after < f.n && f.ops[after].Insn == p.Insn))
        return false;
    e.Else += d.Extra + p.Extra;
    f.drop[at[1]] = f.drop[at[2]] = true;
    return true;
}

// A copy that only feeds the next operation reading it (`t := x; t := t * y`, an index
// copied before its element is taken): that operation reads x itself. A stop while the
// copy's temporary is alive refills it (PSFuseRefill).
bool FoldCopyInto(TFuser& f, const std::size_t* at)
{
    const std::size_t i = at[0];
    const PSBlockOp& m = f.ops[i];
    const std::uint32_t r = SlotNo(m.D), y = SlotNo(m.A);
    if (!r || !y || r == y || f.Kind(r) == kAddr || f.Kind(y) == kAddr)
        return false;
    bool ok = true;
    const PSBlockTemp* const t = f.Kind(r) == kReg ? f.TempOf(r, ok) : nullptr;
    if (!ok)
        return false;
    std::size_t j = f.Next(i);
    for (; j < f.n; j = f.Next(j)) {
        const PSBlockOp& o = f.ops[j];
        if (f.landing[j] || SlotNo(o.A) == r || SlotNo(o.B) == r || SlotNo(o.D) == r)
            break;
        if (!PSBlockHas(o.Code, kOpPlain) ||
            (o.D && !PSBlockHas(o.Code, kOpPlace) && (f.Kind(SlotNo(o.D)) != kReg || SlotNo(o.D) == y)))
            j = f.n;
    }
    if (j >= f.n || f.landing[j])
        return false;
    PSBlockOp& c = f.ops[j];
    if (!ReadsAs(c, m.Code, r))
        return false;
    if (f.Kind(r) != kReg) {
        // A variable: only into the operation right after, which writes it and cannot
        // stop (nothing sees the variable in between), and none of the places may be
        // a reference, which could be the variable itself under another name.
        const std::uint32_t other = SlotNo(c.A) == r ? SlotNo(c.B) : SlotNo(c.A);
        if (j != f.Next(i) || SlotNo(c.D) != r || !NeverStops(c.Code) || f.RefCell(r) || f.RefCell(y) ||
            (other && (f.RefCell(other) || f.Kind(other) == kAddr)))
            return false;
    } else if (SlotNo(c.D) == y || (SlotNo(c.D) != r && !f.DeadAfter(j, r, t, c.Insn))) {
        return false;
    }
    if (SlotNo(c.A) == r)
        c.A = m.A;
    if (SlotNo(c.B) == r)
        c.B = m.A;
    f.drop[i] = true;
    if (f.Kind(r) != kReg)
        return true;
    PSFuseRefill x;
    x.From = m.Insn;
    x.To = c.Insn;
    x.Fill.Size = m.Code == BC::Mov4 ? 4 : 8;
    x.Fill.Reg = f.slots[r - 1].Key;
    f.RefillFrom(x.Fill, y);
    if (x.From < x.To)
        f.refills.push_back(x);
    return true;
}

// A result copied into a variable right after it was made in a temporary that then dies
// (`t := ...; v := t`): the operation writes the variable.
bool FoldRetarget(TFuser& f, const std::size_t* at)
{
    PSBlockOp& w = f.ops[at[0]];
    const PSBlockOp& m = f.ops[at[1]];
    if (PSBlockInfo(m.Code).Out != ResultOf(w.Code))
        return false;
    const std::uint32_t r = SlotNo(w.D), v = SlotNo(m.D);
    if (!r || SlotNo(m.A) != r || !v || v == r || f.Kind(r) != kReg || (f.Kind(v) != kFixed && f.Kind(v) != kCell))
        return false;
    bool ok;
    const PSBlockTemp* const t = f.TempOf(r, ok);
    if (!ok || !f.DeadAfter(at[1], r, t, 0xFFFFFFFFu))
        return false;
    w.D = m.D;
    f.drop[at[1]] = true;
    return true;
}

// A comparison whose byte only decides the branch right after it (`if a < b then`, a
// loop's test): `t := a < b; [flag := t;] if t ...` as the branch that compares, one
// dispatch where there were two or three. The byte is still written (a way out sees
// the temporary as before); the jump flag a test sets is read by nothing but that
// branch. A negated test flips which way leaves; at a block's end, where both ways
// are fixed, an integer comparison is negated itself, when nothing reads the byte.
bool FoldBranch(TFuser& f, const std::size_t* at)
{
    PSBlockOp& c = f.ops[at[0]];
    const std::size_t inv = at[1], flag = at[2], j = at[3];
    const std::uint32_t r = SlotNo(c.D);
    // (What follows the comparison reads its byte; `not (a < b)`: the byte negated where it
    // lies, and read after.)
    const std::size_t first = inv < f.n ? inv : flag < f.n ? flag : j;
    const std::size_t second = inv < f.n ? (flag < f.n ? flag : j) : f.n;
    if (!r || f.Kind(r) == kAddr || SlotNo(f.ops[first].A) != r || (inv < f.n && SlotNo(f.ops[inv].D) != r) ||
        (second < f.n && SlotNo(f.ops[second].A) != r))
        return false;
    PSBlockOp& x = f.ops[j];
    const bool byFlag = x.Code == BC::BrFlag || x.Code == BC::XBrFlag;
    if (byFlag != (flag < f.n))
        return false;
    const bool neg = (inv < f.n) != (flag < f.n && f.ops[flag].Sub != 0);
    std::uint8_t cmp = c.Sub;
    const bool side = x.Code == BC::XBrFlag || x.Code == BC::XBrNZ1;
    const bool flip = neg && !side;
    if (flip && (c.Code == BC::CmpF || cmp > cmpEqual))
        return false;
    if (flip || inv < f.n) {
        // The byte written is no longer the one the plain interpreter has there: only
        // where the temporary holding it is gone by the branch and nothing reads it.
        bool ok;
        const PSBlockTemp* const t = f.Kind(r) == kReg ? f.TempOf(r, ok) : nullptr;
        if (!t || !ok || t->PopInsn > x.Insn || !f.DeadAfter(j, r, t, 0xFFFFFFFFu))
            return false;
    }
    // >= and <, <= and >, <> and = (bytes 0-5 in pairs).
    if (flip)
        cmp = static_cast<std::uint8_t>(cmp ^ (cmp < cmpNotEqual ? 3u : 1u));
    const BC br = PSFormOf(c.Code, PSBlockForm::Br);
    x.Code = side ? PSFormOf(br, PSBlockForm::Exit) : br;
    if (side && neg)
        x.Mask = static_cast<std::uint8_t>(x.Mask ^ 1u);
    x.Sub = cmp;
    x.D = c.D;
    x.A = c.A;
    x.B = c.B;
    f.drop[at[0]] = true;
    if (flag < f.n)
        f.drop[flag] = true;
    if (inv < f.n)
        f.drop[inv] = true;
    return true;
}

// An element's place (or a field's in it) into a reference temporary, read or written
// through it by the operation right after (`a[i + 1] := x`, `n := a[i].f`, `b[i].x`):
// the element operation hands the place to that operation itself (its U-form; PtrDynF
// adds the field's offset), one dispatch and one trip of the place through memory
// fewer. The temporary still gets the element's place, for what reads it later; the
// Deref in between could only stop on a nil place, which an element's never is.
bool FoldPlace(TFuser& f, const std::size_t* at)
{
    PSBlockOp& e = f.ops[at[0]];
    const PSBlockOp& d = f.ops[at[1]];
    const std::uint32_t r = SlotNo(e.D);
    if (e.Use || !r || SlotNo(d.A) != r || !SlotNo(d.D) || f.Kind(SlotNo(d.D)) != kAddr || d.Extra > 0xFFFF)
        return false;
    if (d.Extra) {
        e.Code = BC::PtrDynF;
        e.Link = static_cast<std::uint16_t>(d.Extra);
    }
    e.Use = reinterpret_cast<PSBlockOp*>(d.D);
    f.drop[at[1]] = true;
    return true;
}

// An integer made a double only for the operation right after (`(x mod 10000) / 10000.0`,
// `1.0 / (i + j + 1)`): that operation converts it as it reads it, one dispatch and one
// trip through memory fewer. Neither can stop, and nothing reads the double after.
bool FoldToDouble(TFuser& f, const std::size_t* at)
{
    const PSBlockOp& c = f.ops[at[0]];
    PSBlockOp& u = f.ops[at[1]];
    const bool wide = c.Code == BC::CvtFL;
    const std::uint32_t r = SlotNo(c.D);
    if (!r || f.Kind(r) != kReg || !SlotNo(c.A))
        return false;
    const bool left = SlotNo(u.A) == r, right = SlotNo(u.B) == r;
    if (left == right)
        return false;
    bool ok;
    const PSBlockTemp* const t = f.TempOf(r, ok);
    // (Where the operation writes the register itself, nothing after sees the double.)
    if (!ok || (SlotNo(u.D) != r && !f.DeadAfter(at[1], r, t, u.Insn)))
        return false;
    // The integer on the right where the operation may swap its operands.
    const bool swaps = u.Code == BC::AddF || u.Code == BC::MulF;
    if (left && swaps)
        std::swap(u.A, u.B);
    if (right || swaps) {
        static constexpr BC kS[] = {BC::AddFS, BC::SubFS, BC::MulFS, BC::DivFS};
        static constexpr BC kL[] = {BC::AddFL, BC::SubFL, BC::MulFL, BC::DivFL};
        const std::size_t k = u.Code == BC::AddF ? 0 : u.Code == BC::SubF ? 1 : u.Code == BC::MulF ? 2 : 3;
        u.Code = wide ? kL[k] : kS[k];
        u.B = c.A;
    } else {
        u.Code = u.Code == BC::SubF ? (wide ? BC::SubLF : BC::SubSF) : (wide ? BC::DivLF : BC::DivSF);
        u.A = c.A;
    }
    f.drop[at[0]] = true;
    return true;
}

// An index that is a variable plus or minus a constant, made only for the element
// operation right after (`grid[y - 1][x + 1]`): that operation adds the constant itself
// (ElemIndex's Sub 0x44, the constant in Target, which a variable index leaves unused),
// one dispatch and one trip through memory fewer. A stop while the index's temporary
// is alive refills it with the sum.
bool FoldIndexOffset(TFuser& f, const std::size_t* at)
{
    const PSBlockOp& s = f.ops[at[0]];
    PSBlockOp& e = f.ops[at[1]];
    const std::uint32_t r = SlotNo(s.D);
    if (e.Sub != 4 || !r || SlotNo(e.B) != r || SlotNo(e.A) == r || f.Kind(r) != kReg)
        return false;
    // The variable and the constant (either side of a sum; the right of a difference).
    std::uint32_t v = SlotNo(s.A), c = SlotNo(s.B);
    if (s.Code == BC::AddI && v && f.slots[v - 1].Const)
        std::swap(v, c);
    if (!v || !c || v == r || !f.slots[c - 1].Const || f.slots[v - 1].Const || f.Kind(v) == kAddr)
        return false;
    bool ok;
    const PSBlockTemp* const t = f.TempOf(r, ok);
    if (!t || !ok || !f.DeadAfter(at[1], r, t, e.Insn))
        return false;
    std::uint32_t k;
    std::memcpy(&k, f.slots[c - 1].Fixed, sizeof k);
    if (s.Code == BC::SubI)
        k = 0u - k;
    PSFuseRefill x;
    x.From = s.Insn;
    x.To = e.Insn;
    x.Fill.Size = 4;
    x.Fill.Add = k;
    x.Fill.Reg = f.slots[r - 1].Key;
    if (!f.RefillFrom(x.Fill, v))
        return false;
    e.B = s.A == reinterpret_cast<void*>(static_cast<std::uintptr_t>(v)) ? s.A : s.B;
    e.Sub = 0x44;
    e.Target = k;
    f.drop[at[0]] = true;
    if (x.From < x.To)
        f.refills.push_back(x);
    return true;
}

// A byte or integer tested through the jump flag where no comparison made it (`if ok then`,
// `while not done do`, a Boolean an `or` or a variant comparison left): the branch reads the
// value itself, one dispatch fewer. The flag is read by nothing but that branch; a negated
// test flips which way leaves (at a block's end, where both ways are fixed, it stays).
bool FoldFlagTest(TFuser& f, const std::size_t* at)
{
    const PSBlockOp& t = f.ops[at[0]];
    PSBlockOp& x = f.ops[at[1]];
    const PSBlockForm form = PSBlockInfo(x.Code).Form;
    if (!SlotNo(t.A) || (t.Sub && form == PSBlockForm::Base))
        return false;
    // (BrFlag, its Exit form and that one's Inner form: the same of the branch on the value.)
    const BC on = t.Code == BC::Flag1 ? BC::BrNZ1 : BC::BrNZ4;
    x.Code = form == PSBlockForm::Base ? on
             : form == PSBlockForm::Exit ? PSFormOf(on, PSBlockForm::Exit)
                                         : PSFormOf(PSFormOf(on, PSBlockForm::Exit), PSBlockForm::Inner);
    if (t.Sub)
        x.Mask = static_cast<std::uint8_t>(x.Mask ^ 1u);
    x.A = t.A;
    f.drop[at[0]] = true;
    return true;
}

// A comparison whose byte is only joined to a Boolean by the `and` or `or` right after
// it, into that Boolean itself (`ok := ok and (x <= y)`, a loop's `(i < n) and (z <= 4.0)`):
// one operation (BoolCmp) that compares and joins, one dispatch and one trip of the byte
// through memory fewer. Neither can stop; the byte's temporary is gone by then and nothing
// reads it after.
bool FoldBoolCompare(TFuser& f, const std::size_t* at)
{
    const std::size_t i = at[0];
    const PSBlockOp& c = f.ops[i];
    PSBlockOp& a = f.ops[at[1]];
    const std::uint32_t r = SlotNo(c.D);
    if (!r || f.Kind(r) != kReg)
        return false;
    const std::uint32_t other = SlotNo(a.A) == r ? SlotNo(a.B) : SlotNo(a.B) == r ? SlotNo(a.A) : 0;
    if (!other || other == r || SlotNo(a.D) != other || f.Kind(other) == kAddr)
        return false;
    // (A register it joins into must be written before: the operation reads it as its
    // destination, where the block's first-write bookkeeping does not look.)
    bool written = f.Kind(other) != kReg;
    for (std::size_t x = 0; x < i && !written; ++x)
        written = !f.drop[x] && SlotNo(f.ops[x].D) == other;
    if (!written)
        return false;
    bool ok;
    const PSBlockTemp* const t = f.TempOf(r, ok);
    if (!t || !ok || !f.DeadAfter(at[1], r, t, 0xFFFFFFFFu))
        return false;
    a.Extra = a.Code == BC::OrB ? 1 : 0;
    a.Code = c.Code == BC::CmpS   ? BC::BoolCmpS
             : c.Code == BC::CmpU ? BC::BoolCmpU
             : c.Code == BC::CmpW ? BC::BoolCmpW
                                  : BC::BoolCmpF;
    a.Sub = c.Sub;
    a.A = c.A;
    a.B = c.B;
    f.drop[i] = true;
    return true;
}

// An element's place taken again, by a later operation on the same element of the same
// array (the same array and index places, the same element size) while nothing can have
// moved it: the first hands its place (each at its offset: the field each reads) to what
// the later one and the Derefs of its reference hand theirs to (its M-form), and the later
// one and those Derefs are dropped (`b[j].vx := b[j].vx + ...; b[j].vy := b[j].vy + ...`:
// one place where there were four, and no dispatch for it). The place is the same where
// no jump lands in between, no operation in between may write the array's variable or the
// index's (see KeepsPlace), and where a hook runs in between, the place is taken again
// after it (a statement start in between: Line's Mask, see RetakePlaces). A stop after the
// dropped operation refills its reference temporary from the first one's (its place plus
// the distance between the two); the Derefs of the first one's own reference hand from it
// too.
bool IsDynElement(BC c) { return c == BC::ElemDyn || c == BC::ElemDynK || c == BC::PtrDyn || c == BC::PtrDynF; }
bool IsDynPtr(BC c) { return c == BC::PtrDyn || c == BC::PtrDynF; }

// The place a dynamic element operation hands on itself (slot number + 1, 0: none) and its
// offset into the element.
std::uint32_t OwnPlace(const PSBlockOp& e, std::uint32_t& offset)
{
    if (!IsDynPtr(e.Code)) {
        offset = 0;
        return SlotNo(e.D);
    }
    offset = e.Else + (e.Code == BC::PtrDynF ? e.Link : 0u);
    return SlotNo(e.Use);
}

// Whether the place slot sn names lies among an array's elements: an element operation
// made it, or a Deref of a reference only element operations set.
bool InElements(const TFuser& f, std::uint32_t sn)
{
    const auto element = [](BC c) {
        return c == BC::ElemDyn || c == BC::ElemDynK || c == BC::ElemStatic || c == BC::PtrDyn ||
               c == BC::PtrStatic || c == BC::PtrDynF;
    };
    for (std::size_t x = 0; x < f.n; ++x) {
        const PSBlockOp& o = f.ops[x];
        if (element(o.Code) && SlotNo(PSBlockHas(o.Code, kOpPlace) ? o.D : o.Use) == sn)
            return true;
        if (o.Code != BC::Deref || SlotNo(o.D) != sn)
            continue;
        // (An element operation a fold dropped for an earlier one still names what it set.)
        const std::uint32_t r = SlotNo(o.A);
        bool set = false;
        for (std::size_t y = 0; y < f.n; ++y) {
            const PSBlockOp& w = f.ops[y];
            if (SlotNo(w.D) != r || PSBlockHas(w.Code, kOpPlace) || (f.drop[y] && !element(w.Code)))
                continue;
            if (!element(w.Code))
                return false;
            set = true;
        }
        return set;
    }
    return false;
}

// Whether operation o, met between two element operations on the array at slot arr with
// the index at slot idx (0: a constant), leaves their place as it was: it writes nothing
// but its destination (by its base form's flags, or a place, a branch or a way out), and
// that is neither variable, nor, where either is reached through a reference cell (which
// may name any variable or element), anything but a register. A place among an array's
// elements or a variable not reached through a reference is never the other variable.
bool KeepsPlace(const TFuser& f, const PSBlockOp& o, std::uint32_t arr, std::uint32_t idx, bool ref)
{
    BC base = o.Code;
    while (PSBlockInfo(base).Form != PSBlockForm::Base)
        base = PSBlockInfo(base).Of;
    const PSBlockFamily fam = PSBlockInfo(o.Code).Family;
    if (!PSBlockHas(base, kOpPlain) && fam != PSBlockFamily::Place && fam != PSBlockFamily::Branch &&
        fam != PSBlockFamily::Jump && (fam != PSBlockFamily::Side || o.Code == BC::Back || o.Code == BC::Line))
        return false;
    const std::uint32_t d = SlotNo(o.D);
    if (!d || PSBlockHas(o.Code, kOpPlace))
        return true;
    if (d == arr || d == idx)
        return false;
    switch (f.Kind(d)) {
    case kReg: return true;
    case kAddr: return !ref && InElements(f, d);
    default: return !ref && !f.RefCell(d);
    }
}

// The Derefs after ops[x] of the reference register at slot r, which ops[x] sets; others:
// whether any other operation reads it (or the register after it, the block the place lies
// in, as the kept block of a reference it sets).
std::vector<std::size_t> DerefsOf(const TFuser& f, std::size_t x, std::uint32_t r, bool& others)
{
    std::vector<std::size_t> out;
    others = false;
    const std::uint32_t key = f.slots[r - 1].Key;
    for (std::size_t y = 0; y < f.n; ++y) {
        const PSBlockOp& o = f.ops[y];
        if (f.drop[y] || y == x)
            continue;
        if ((o.Code == BC::PtrAt || o.Code == BC::PtrStatic) && o.Link && (o.Link - 1u == key || o.Link - 1u == key + 1))
            others = true;
        if (SlotNo(o.A) != r && SlotNo(o.B) != r)
            continue;
        if (o.Code == BC::Deref && SlotNo(o.A) == r && SlotNo(o.D) && y > x)
            out.push_back(y);
        else
            others = true;
    }
    return out;
}

// Whether a jump lands on an operation in (i, to] (to: an index into ops; n for all).
bool LandsIn(const TFuser& f, std::size_t i, std::size_t to)
{
    for (std::size_t y = i + 1; y <= to && y < f.n; ++y)
        if (f.landing[y])
            return true;
    return false;
}

// Whether the register at slot r is written by no operation but ops[i].
bool OnlyWriter(const TFuser& f, std::size_t i, std::uint32_t r)
{
    for (std::size_t y = 0; y < f.n; ++y)
        if (y != i && !f.drop[y] && SlotNo(f.ops[y].D) == r && !PSBlockHas(f.ops[y].Code, kOpPlace))
            return false;
    return true;
}

// The Derefs of the reference ops[x] sets, as places ops[i] hands on (each at the
// reference's offset into the element plus its own), dropped: all of them, or (all false)
// those no jump may reach but through ops[i]. False, and nothing done, where all are
// wanted and some cannot, or something else reads the reference.
bool HandDerefs(TFuser& f, std::size_t i, std::size_t x, bool all)
{
    const PSBlockOp& e = f.ops[x];
    bool others;
    const std::vector<std::size_t> ds = DerefsOf(f, x, SlotNo(e.D), others);
    const auto reached = [&f, i](std::size_t y) { return !LandsIn(f, i, y); };
    if (all && (others || !std::all_of(ds.begin(), ds.end(), reached)))
        return false;
    for (const std::size_t y : ds) {
        if (!reached(y))
            continue;
        f.hands.push_back({i, SlotNo(f.ops[y].D), e.Else + f.ops[y].Extra});
        f.drop[y] = true;
    }
    return true;
}

// ops[x], on the same element as ops[i], dropped for it: what it and its reference's Derefs
// hand on, ops[i] hands; a stop while its reference temporary is alive refills it.
bool TakePlace(TFuser& f, std::size_t i, std::size_t x)
{
    const PSBlockOp& p = f.ops[i];
    const PSBlockOp& c = f.ops[x];
    PSFuseRefill fill;
    if (IsDynPtr(c.Code)) {
        const std::uint32_t r = SlotNo(c.D);
        if (!IsDynPtr(p.Code) || !r || f.Kind(r) != kReg || !OnlyWriter(f, x, r))
            return false;
        bool ok;
        const PSBlockTemp* const t = f.TempOf(r, ok);
        if (!t)
            return false;
        // (The refill below holds only where every way to a stop it falls at passes here.)
        std::size_t last = x;
        while (last + 1 < f.n && f.ops[last + 1].Insn <= t->PopInsn)
            ++last;
        if (LandsIn(f, x, last))
            return false;
        fill.From = c.Insn;
        fill.To = t->PopInsn;
        fill.Fill.Size = 16; // the place and the block it lies in
        fill.Fill.Reg = f.slots[r - 1].Key;
        fill.Fill.SrcReg = static_cast<std::int32_t>(f.slots[SlotNo(p.D) - 1].Key);
        fill.Fill.Add = c.Else - p.Else;
        if (!HandDerefs(f, i, x, true))
            return false;
    }
    std::uint32_t offset;
    if (const std::uint32_t own = OwnPlace(c, offset))
        f.hands.push_back({i, own, offset});
    f.drop[x] = true;
    if (fill.From < fill.To)
        f.refills.push_back(fill);
    return true;
}

bool FoldSamePlace(TFuser& f, const std::size_t* at)
{
    const std::size_t i = at[0];
    PSBlockOp& p = f.ops[i];
    const std::uint32_t arr = SlotNo(p.A), idx = SlotNo(p.B);
    // (A bound on the table of places handed on, whose entries an operation's Link names.)
    if (!arr || f.Kind(arr) == kAddr || (idx && f.Kind(idx) == kAddr) || f.hands.size() > 0x3FFF)
        return false;
    const bool ref = f.RefCell(arr) || (idx && f.RefCell(idx));
    std::vector<std::size_t> lines;
    for (std::size_t x = i + 1; x < f.n && !f.landing[x]; ++x) {
        if (f.drop[x])
            continue;
        const PSBlockOp& o = f.ops[x];
        if (o.Code == BC::Line) {
            lines.push_back(x);
            continue;
        }
        // (The index as ElemIndex reads it: its constant part only where it has one.)
        if (IsDynElement(o.Code) && SlotNo(o.A) == arr && SlotNo(o.B) == idx && o.Sub == p.Sub &&
            ((idx && p.Sub != 0x44) || o.Target == p.Target) && o.Extra == p.Extra && TakePlace(f, i, x)) {
            for (const std::size_t l : lines)
                f.ops[l].Mask = 1;
            lines.clear();
            continue;
        }
        if (!KeepsPlace(f, o, arr, idx, ref))
            break;
    }
    if (IsDynPtr(p.Code) && OnlyWriter(f, i, SlotNo(p.D)))
        HandDerefs(f, i, i, false);
    return true;
}

// A rule: a pattern of operations, each step one kept operation after the one before
// (an Optional step may be missing), no jump landing on any but the first (Flags:
// kFirstFree, none on the first either; kNoneBetween, none on the dropped operations in
// between either), and its fold. The rules run in the order of the table, each over the
// whole block.
struct FuseStep {
    bool (*Is)(BC);
    bool Optional;
};
constexpr std::uint8_t kFirstFree = 1, kNoneBetween = 2;
struct FuseRule {
    std::array<FuseStep, 4> Steps;
    std::size_t Count;
    std::uint8_t Flags;
    bool (*Fold)(TFuser&, const std::size_t*);
};
constexpr FuseRule kFuseRules[] = {
    {{{{IsPtrDyn, false}, {IsDeref, false}, {IsPtrAt, false}}}, 3, 0, FoldField},
    {{{{IsCopy, false}}}, 1, kFirstFree, FoldCopyInto},
    {{{{IsRetargeted, false}, {IsCopy, false}}}, 2, 0, FoldRetarget},
    {{{{HasBranch, false}, {IsNotB, true}, {IsFlag1, true}, {IsByteBranch, false}}}, 4, 0, FoldBranch},
    {{{{IsPtrDyn, false}, {IsDeref, false}}}, 2, kNoneBetween, FoldPlace},
    {{{{IsToDouble, false}, {IsFloatCalc, false}}}, 2, 0, FoldToDouble},
    {{{{IsAddSubI, false}, {IsElement, false}}}, 2, kFirstFree, FoldIndexOffset},
    {{{{IsCompare, false}, {IsAndOrB, false}}}, 2, 0, FoldBoolCompare},
    {{{{IsFlag, false}, {IsFlagBranch, false}}}, 2, 0, FoldFlagTest},
    {{{{IsDynElement, false}}}, 1, 0, FoldSamePlace},
};

// Whether rule r's pattern matches the operations from i on (at: their places).
bool Matches(const TFuser& f, const FuseRule& r, std::size_t i, std::size_t* at)
{
    if (f.drop[i] || !r.Steps[0].Is(f.ops[i].Code) || ((r.Flags & kFirstFree) && f.landing[i]))
        return false;
    at[0] = i;
    std::size_t x = f.Next(i);
    for (std::size_t s = 1; s < r.Count; ++s) {
        if (x >= f.n || f.landing[x])
            return false;
        if (r.Flags & kNoneBetween)
            for (std::size_t y = at[s - 1] + 1; y < x; ++y)
                if (f.landing[y])
                    return false;
        if (r.Steps[s].Is(f.ops[x].Code)) {
            at[s] = x;
            x = f.Next(x);
        } else if (r.Steps[s].Optional) {
            at[s] = f.n;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace fold
} // namespace

std::vector<std::size_t> FuseBlockOps(PSBlock& b, const std::vector<PSFuseSlot>& slots, const std::vector<bool>& landing,
                                      const std::vector<std::uint32_t>& endAlive, std::vector<PSFuseRefill>& refills,
                                      std::vector<PSFuseHand>& hands)
{
    using namespace fold;
    TFuser f(b, slots, landing, endAlive, refills, hands);
    for (const FuseRule& r : kFuseRules) {
        for (std::size_t i = 0; i < f.n; ++i) {
            std::size_t at[4];
            if (Matches(f, r, i, at))
                r.Fold(f, at);
        }
    }
    std::vector<PSBlockOp>& ops = b.Ops;
    std::vector<std::size_t> to(f.n + 1, 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < f.n; ++i) {
        to[i] = kept;
        if (!f.drop[i])
            ops[kept++] = ops[i];
    }
    to[f.n] = kept;
    ops.resize(kept);
    return to;
}

} // namespace vesk::ps
