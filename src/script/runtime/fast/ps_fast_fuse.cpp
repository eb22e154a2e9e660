// Folding operations of a block into those that use their results (see FuseBlockOps in
// ps_fast_fuse.h), once the block's operations are made and before their operands become
// places.
#include "script/runtime/fast/ps_fast_fuse.h"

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

std::vector<std::size_t> FuseBlockOps(PSBlock& b, const std::vector<PSFuseSlot>& slots, const std::vector<bool>& landing)
{
    std::vector<PSBlockOp>& ops = b.Ops;
    // Copies that only feed the next operation reading them (`t := x; t := t * y`, an index
    // copied before its element is taken): that operation reads x itself; and a result
    // copied into a variable right after it was made in a temporary that then dies
    // (`t := ...; v := t`): the operation writes the variable. Each saves a dispatch and a
    // trip through memory. A stop while such a temporary is alive refills it (Refills).
    const std::size_t n = ops.size();
    std::vector<bool> drop(n, false);
    const auto no = [](const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); };
    const auto kind = [&](std::uint32_t sn) { return slots[sn - 1].Kind; };
    // Where a refill takes slot sn's value from: its fixed place, its register, or the
    // block's cell for it (false where the block has none).
    const auto refillFrom = [&](PSBlock::Refill& f, std::uint32_t sn) {
        if (kind(sn) == kFixed) {
            f.Fixed = slots[sn - 1].Fixed;
        } else if (kind(sn) == kReg) {
            f.SrcReg = static_cast<std::int32_t>(slots[sn - 1].Key);
        } else {
            for (std::size_t q = 0; q < b.Cells.size(); ++q)
                if (b.Cells[q].Slot == sn - 1)
                    f.Cell = static_cast<std::int32_t>(q);
            return f.Cell >= 0;
        }
        return true;
    };
    const auto refCell = [&](std::uint32_t sn) {
        if (kind(sn) != kCell)
            return false;
        for (const PSBlockStackCell& c : b.Cells)
            if (c.Slot == sn - 1)
                return c.RefType != nullptr;
        return true;
    };
    // The temporary a register slot holds (nil: a scratch register, or not a number).
    const auto tempOf = [&](std::uint32_t sn, bool& ok) -> const PSBlockTemp* {
        ok = true;
        for (std::uint32_t t = 0; t < b.Temps.size(); ++t) {
            const PSBlockTemp& x = b.Temps[t];
            if (x.Reg != slots[sn - 1].Key)
                continue;
            for (std::uint32_t a = b.EndAlive.first; a < b.EndAlive.second; ++a)
                ok = ok && b.Alive[a] != t;
            ok = ok && x.Type && x.Type->BaseType() != btPointer && x.Type->BaseType() != btArray;
            return &x;
        }
        return nullptr;
    };
    // Whether no operation after `from` reads the register, and none where its
    // temporary is alive but those of instruction `insn` itself that only compute.
    const auto deadAfter = [&](std::size_t from, std::uint32_t sn, const PSBlockTemp* t, std::uint32_t insn) {
        for (std::size_t x = from + 1; x < n; ++x) {
            if (drop[x])
                continue;
            const PSBlockOp& o = ops[x];
            if (no(o.A) == sn || no(o.B) == sn)
                return false;
            if (t && o.Insn < t->PopInsn && !(o.Insn == insn && PSBlockHas(o.Code, kOpPlain)))
                return false;
        }
        return true;
    };
    const auto next = [&](std::size_t x) {
        while (++x < n && drop[x]) {
        }
        return x;
    };
    // A field of an element (`a[i].f`: the element's place, then the field's from it) as
    // one step: the element's place plus the field's offset (PtrDyn's Else). The place
    // in between is never seen: no operation comes between them, nor after them in the
    // field's instruction, and the element's place is never nil.
    for (std::size_t i = 0; i + 2 < n; ++i) {
        PSBlockOp& e = ops[i];
        const PSBlockOp& d = ops[i + 1];
        const PSBlockOp& f = ops[i + 2];
        const std::uint32_t r = no(e.D);
        if (e.Code != BC::PtrDyn || d.Code != BC::Deref || f.Code != BC::PtrAt || landing[i + 1] ||
            landing[i + 2] || no(d.A) != r || !d.D || no(f.A) != no(d.D) || no(f.D) != r || kind(r) != kReg ||
            f.Link != slots[r - 1].Key + 2 || (i + 3 < n && ops[i + 3].Insn == f.Insn))
            continue;
        e.Else += d.Extra + f.Extra;
        drop[i + 1] = drop[i + 2] = true;
        i += 2;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const PSBlockOp& m = ops[i];
        if (drop[i] || (m.Code != BC::Mov4 && m.Code != BC::Mov8 && m.Code != BC::MovL) || landing[i])
            continue;
        const std::uint32_t r = no(m.D), y = no(m.A);
        if (!r || !y || r == y || kind(r) == kAddr || kind(y) == kAddr)
            continue;
        bool ok = true;
        const PSBlockTemp* const t = kind(r) == kReg ? tempOf(r, ok) : nullptr;
        if (!ok)
            continue;
        std::size_t j = next(i);
        for (; j < n; j = next(j)) {
            const PSBlockOp& o = ops[j];
            if (landing[j] || no(o.A) == r || no(o.B) == r || no(o.D) == r)
                break;
            if (!PSBlockHas(o.Code, kOpPlain) || (o.D && !PSBlockHas(o.Code, kOpPlace) && (kind(no(o.D)) != kReg || no(o.D) == y)))
                j = n;
        }
        if (j >= n || landing[j])
            continue;
        PSBlockOp& c = ops[j];
        if (!ReadsAs(c, m.Code, r))
            continue;
        if (kind(r) != kReg) {
            // A variable: only into the operation right after, which writes it and cannot
            // stop (nothing sees the variable in between), and none of the places may be
            // a reference, which could be the variable itself under another name.
            const std::uint32_t other = no(c.A) == r ? no(c.B) : no(c.A);
            if (j != next(i) || no(c.D) != r || !NeverStops(c.Code) || refCell(r) || refCell(y) ||
                (other && (refCell(other) || kind(other) == kAddr)))
                continue;
        } else if (no(c.D) == y || (no(c.D) != r && !deadAfter(j, r, t, c.Insn))) {
            continue;
        }
        if (no(c.A) == r)
            c.A = m.A;
        if (no(c.B) == r)
            c.B = m.A;
        drop[i] = true;
        if (kind(r) != kReg)
            continue;
        PSBlock::Refill f;
        f.From = m.Insn;
        f.To = c.Insn;
        f.Size = m.Code == BC::Mov4 ? 4 : 8;
        f.Reg = slots[r - 1].Key;
        refillFrom(f, y);
        if (f.From < f.To)
            b.Refills.push_back(f);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i])
            continue;
        PSBlockOp& w = ops[i];
        const std::size_t j = next(i);
        if (j >= n || landing[j])
            continue;
        const PSBlockOp& m = ops[j];
        const PSBlockClass wc = ResultOf(w.Code);
        if (wc == cNone || (m.Code != BC::Mov4 && m.Code != BC::Mov8 && m.Code != BC::MovL) || PSBlockInfo(m.Code).Out != wc)
            continue;
        const std::uint32_t r = no(w.D), v = no(m.D);
        if (!r || no(m.A) != r || !v || v == r || kind(r) != kReg || (kind(v) != kFixed && kind(v) != kCell))
            continue;
        bool ok;
        const PSBlockTemp* const t = tempOf(r, ok);
        if (!ok || !deadAfter(j, r, t, 0xFFFFFFFFu))
            continue;
        w.D = m.D;
        drop[j] = true;
    }
    // A comparison whose byte only decides the branch right after it (`if a < b then`, a
    // loop's test): `t := a < b; [flag := t;] if t ...` as the branch that compares, one
    // dispatch where there were two or three. The byte is still written (a way out sees
    // the temporary as before); the jump flag a test sets is read by nothing but that
    // branch. A negated test flips which way leaves; at a block's end, where both ways
    // are fixed, an integer comparison is negated itself, when nothing reads the byte.
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i])
            continue;
        PSBlockOp& c = ops[i];
        const BC br = PSFormOf(c.Code, PSBlockForm::Br), xbr = PSFormOf(br, PSBlockForm::Exit);
        if (br == c.Code)
            continue;
        const std::uint32_t r = no(c.D);
        std::size_t j = next(i);
        if (!r || kind(r) == kAddr || j >= n || landing[j] || no(ops[j].A) != r)
            continue;
        bool neg = false;
        std::size_t flag = n, inv = n;
        if (ops[j].Code == BC::NotB && no(ops[j].D) == r) {
            // `not (a < b)`: the byte negated where it lies.
            neg = true;
            inv = j;
            j = next(j);
            if (j >= n || landing[j] || no(ops[j].A) != r)
                continue;
        }
        if (ops[j].Code == BC::Flag1) {
            neg = neg != (ops[j].Sub != 0);
            flag = j;
            j = next(j);
            if (j >= n || landing[j] || (ops[j].Code != BC::BrFlag && ops[j].Code != BC::XBrFlag))
                continue;
        } else if (ops[j].Code != BC::BrNZ1 && ops[j].Code != BC::XBrNZ1) {
            continue;
        }
        PSBlockOp& x = ops[j];
        std::uint8_t cmp = c.Sub;
        const bool side = x.Code == BC::XBrFlag || x.Code == BC::XBrNZ1;
        const bool flip = neg && !side;
        if (flip && (c.Code == BC::CmpF || cmp > cmpEqual))
            continue;
        if (flip || inv < n) {
            // The byte written is no longer the one the plain interpreter has there: only
            // where the temporary holding it is gone by the branch and nothing reads it.
            bool ok;
            const PSBlockTemp* const t = kind(r) == kReg ? tempOf(r, ok) : nullptr;
            if (!t || !ok || t->PopInsn > x.Insn || !deadAfter(j, r, t, 0xFFFFFFFFu))
                continue;
        }
        // >= and <, <= and >, <> and = (bytes 0-5 in pairs).
        if (flip)
            cmp = static_cast<std::uint8_t>(cmp ^ (cmp < cmpNotEqual ? 3u : 1u));
        x.Code = side ? xbr : br;
        if (side && neg)
            x.Mask = static_cast<std::uint8_t>(x.Mask ^ 1u);
        x.Sub = cmp;
        x.D = c.D;
        x.A = c.A;
        x.B = c.B;
        drop[i] = true;
        if (flag < n)
            drop[flag] = true;
        if (inv < n)
            drop[inv] = true;
    }
    // An element's place (or a field's in it) into a reference temporary, read or written
    // through it by the operation right after (`a[i + 1] := x`, `n := a[i].f`, `b[i].x`):
    // the element operation hands the place to that operation itself (its U-form; PtrDynF
    // adds the field's offset), one dispatch and one trip of the place through memory
    // fewer. The temporary still gets the element's place, for what reads it later; the
    // Deref in between could only stop on a nil place, which an element's never is.
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i] || ops[i].Code != BC::PtrDyn || ops[i].Use)
            continue;
        PSBlockOp& e = ops[i];
        const std::size_t j = next(i);
        if (j >= n)
            continue;
        // (Nor may a jump land between them, on an operation dropped or not.)
        bool landed = false;
        for (std::size_t x = i + 1; x <= j; ++x)
            landed = landed || landing[x];
        const PSBlockOp& d = ops[j];
        const std::uint32_t r = no(e.D);
        if (landed || d.Code != BC::Deref || !r || no(d.A) != r || !no(d.D) || kind(no(d.D)) != kAddr ||
            d.Extra > 0xFFFF)
            continue;
        if (d.Extra) {
            e.Code = BC::PtrDynF;
            e.Link = static_cast<std::uint16_t>(d.Extra);
        }
        e.Use = reinterpret_cast<PSBlockOp*>(d.D);
        drop[j] = true;
    }
    // An integer made a double only for the operation right after (`(x mod 10000) / 10000.0`,
    // `1.0 / (i + j + 1)`): that operation converts it as it reads it, one dispatch and one
    // trip through memory fewer. Neither can stop, and nothing reads the double after.
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i] || (ops[i].Code != BC::CvtFS && ops[i].Code != BC::CvtFL))
            continue;
        const PSBlockOp& c = ops[i];
        const bool wide = c.Code == BC::CvtFL;
        const std::uint32_t r = no(c.D);
        const std::size_t j = next(i);
        if (!r || kind(r) != kReg || !no(c.A) || j >= n || landing[j])
            continue;
        PSBlockOp& u = ops[j];
        const bool left = no(u.A) == r, right = no(u.B) == r;
        if (left == right || (u.Code != BC::AddF && u.Code != BC::SubF && u.Code != BC::MulF && u.Code != BC::DivF))
            continue;
        bool ok;
        const PSBlockTemp* const t = tempOf(r, ok);
        // (Where the operation writes the register itself, nothing after sees the double.)
        if (!ok || (no(u.D) != r && !deadAfter(j, r, t, u.Insn)))
            continue;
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
        drop[i] = true;
    }
    // An index that is a variable plus or minus a constant, made only for the element
    // operation right after (`grid[y - 1][x + 1]`): that operation adds the constant itself
    // (ElemIndex's Sub 0x44, the constant in Target, which a variable index leaves unused),
    // one dispatch and one trip through memory fewer. A stop while the index's temporary
    // is alive refills it with the sum.
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i] || (ops[i].Code != BC::AddI && ops[i].Code != BC::SubI) || landing[i])
            continue;
        const PSBlockOp& s = ops[i];
        const std::size_t j = next(i);
        if (j >= n || landing[j])
            continue;
        PSBlockOp& e = ops[j];
        const std::uint32_t r = no(s.D);
        const bool elem = e.Code == BC::ElemDyn || e.Code == BC::ElemStatic || e.Code == BC::PtrDyn ||
                          e.Code == BC::PtrStatic || e.Code == BC::PtrDynF;
        if (!elem || e.Sub != 4 || !r || no(e.B) != r || no(e.A) == r || kind(r) != kReg)
            continue;
        // The variable and the constant (either side of a sum; the right of a difference).
        std::uint32_t v = no(s.A), c = no(s.B);
        if (s.Code == BC::AddI && v && slots[v - 1].Const)
            std::swap(v, c);
        if (!v || !c || v == r || !slots[c - 1].Const || slots[v - 1].Const || kind(v) == kAddr)
            continue;
        bool ok;
        const PSBlockTemp* const t = tempOf(r, ok);
        if (!t || !ok || !deadAfter(j, r, t, e.Insn))
            continue;
        std::uint32_t k;
        std::memcpy(&k, slots[c - 1].Fixed, sizeof k);
        if (s.Code == BC::SubI)
            k = 0u - k;
        PSBlock::Refill f;
        f.From = s.Insn;
        f.To = e.Insn;
        f.Size = 4;
        f.Add = k;
        f.Reg = slots[r - 1].Key;
        if (!refillFrom(f, v))
            continue;
        e.B = s.A == reinterpret_cast<void*>(static_cast<std::uintptr_t>(v)) ? s.A : s.B;
        e.Sub = 0x44;
        e.Target = k;
        drop[i] = true;
        if (f.From < f.To)
            b.Refills.push_back(f);
    }
    // A comparison whose byte is only joined to a Boolean by the `and` or `or` right after
    // it, into that Boolean itself (`ok := ok and (x <= y)`, a loop's `(i < n) and (z <= 4.0)`):
    // one operation (BoolCmp) that compares and joins, one dispatch and one trip of the byte
    // through memory fewer. Neither can stop; the byte's temporary is gone by then and nothing
    // reads it after.
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i] || (ops[i].Code != BC::CmpS && ops[i].Code != BC::CmpU && ops[i].Code != BC::CmpF))
            continue;
        const PSBlockOp& c = ops[i];
        const std::uint32_t r = no(c.D);
        const std::size_t j = next(i);
        if (!r || kind(r) != kReg || j >= n || landing[j])
            continue;
        PSBlockOp& a = ops[j];
        if (a.Code != BC::AndB && a.Code != BC::OrB)
            continue;
        const std::uint32_t other = no(a.A) == r ? no(a.B) : no(a.B) == r ? no(a.A) : 0;
        if (!other || other == r || no(a.D) != other || kind(other) == kAddr)
            continue;
        // (A register it joins into must be written before: the operation reads it as its
        // destination, where the block's first-write bookkeeping does not look.)
        bool written = kind(other) != kReg;
        for (std::size_t x = 0; x < i && !written; ++x)
            written = !drop[x] && no(ops[x].D) == other;
        if (!written)
            continue;
        bool ok;
        const PSBlockTemp* const t = tempOf(r, ok);
        if (!t || !ok || !deadAfter(j, r, t, 0xFFFFFFFFu))
            continue;
        a.Extra = a.Code == BC::OrB ? 1 : 0;
        a.Code = c.Code == BC::CmpS ? BC::BoolCmpS : c.Code == BC::CmpU ? BC::BoolCmpU : BC::BoolCmpF;
        a.Sub = c.Sub;
        a.A = c.A;
        a.B = c.B;
        drop[i] = true;
    }
    std::vector<std::size_t> to(n + 1, 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        to[i] = kept;
        if (!drop[i])
            ops[kept++] = ops[i];
    }
    to[n] = kept;
    ops.resize(kept);
    return to;
}

} // namespace vesk::ps
