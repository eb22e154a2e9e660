// Folding operations of a block into those that use their results (see FuseBlockOps in
// ps_fast_fuse.h), once the block's operations are made and before their operands become
// places.
#include "script/runtime/ps_fast_fuse.h"

#include <cstring>

#include "script/runtime/ps_fast.h"
#include "script/runtime/ps_fast_block.h"

namespace vesk::ps {

namespace {

using BC = PSBlockCode;

enum FuseNum : std::uint8_t { nNone, nI32, nF64, nI64 };

bool IsElem(BC c)
{
    return c == BC::ElemDyn || c == BC::ElemDynK || c == BC::ElemStatic || c == BC::Deref;
}

// Operations that only compute: no jump, no way out, no statement start, no write but to
// their destination (or, for element and reference operations, to the operand they feed).
bool PlainOp(BC c)
{
    switch (c) {
    case BC::Mov1: case BC::Mov4: case BC::Mov8: case BC::Zx1: case BC::Sx1: case BC::Tr1: case BC::CvtFS:
    case BC::CvtFU: case BC::AddI: case BC::SubI: case BC::MulI: case BC::AndI: case BC::OrI: case BC::XorI:
    case BC::ShlI: case BC::ShrI: case BC::DivS: case BC::ModS: case BC::DivU: case BC::ModU: case BC::AddF:
    case BC::SubF: case BC::MulF: case BC::DivF: case BC::AddB: case BC::SubB: case BC::MulB: case BC::AndB:
    case BC::OrB: case BC::XorB: case BC::CmpS: case BC::CmpU: case BC::CmpF: case BC::IncI: case BC::IncB:
    case BC::Flag1: case BC::Flag4: case BC::ElemDyn: case BC::ElemDynK: case BC::ElemStatic: case BC::PtrAt:
    case BC::PtrDyn: case BC::PtrStatic: case BC::Deref: case BC::MovL: case BC::CvtLS: case BC::CvtLU:
    case BC::CvtFL: case BC::AddL: case BC::SubL: case BC::MulL: case BC::DivL: case BC::ModL: case BC::AndL:
    case BC::OrL: case BC::XorL: case BC::CmpL: case BC::StrLen: case BC::Zx2: case BC::ArrLen: case BC::SqrtF:
    case BC::AbsF:
        return true;
    default:
        return false;
    }
}

// Whether a computing operation always completes (no quotient that could fail).
bool NeverStops(BC c)
{
    return PlainOp(c) && c != BC::DivS && c != BC::ModS && c != BC::DivU && c != BC::ModU && c != BC::DivL &&
           c != BC::ModL && !IsElem(c) && c != BC::PtrDyn && c != BC::PtrStatic;
}

// The kind of number an operation writes to its destination (nNone: another kind).
FuseNum ResultOf(BC c)
{
    switch (c) {
    case BC::Mov4: case BC::Zx1: case BC::Sx1: case BC::IncI: case BC::AddI: case BC::SubI: case BC::MulI:
    case BC::AndI: case BC::OrI: case BC::XorI: case BC::ShlI: case BC::ShrI: case BC::DivS: case BC::ModS:
    case BC::DivU: case BC::ModU:
        return nI32;
    case BC::Mov8: case BC::CvtFS: case BC::CvtFU: case BC::CvtFL: case BC::AddF: case BC::SubF: case BC::MulF:
    case BC::DivF: case BC::SqrtF: case BC::AbsF:
        return nF64;
    case BC::MovL: case BC::CvtLS: case BC::CvtLU: case BC::AddL: case BC::SubL: case BC::MulL: case BC::DivL:
    case BC::ModL: case BC::AndL: case BC::OrL: case BC::XorL:
        return nI64;
    default:
        return nNone;
    }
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
    switch (m) {
    case BC::Mov4:
        switch (c.Code) {
        case BC::AddI: case BC::SubI: case BC::MulI: case BC::AndI: case BC::OrI: case BC::XorI: case BC::ShlI:
        case BC::ShrI: case BC::DivS: case BC::ModS: case BC::DivU: case BC::ModU: case BC::CmpS: case BC::CmpU:
        case BC::Mov4: case BC::CvtFS: case BC::CvtFU: case BC::IncI: case BC::CvtLS: case BC::CvtLU:
            return true;
        default:
            return false;
        }
    case BC::Mov8:
        switch (c.Code) {
        case BC::AddF: case BC::SubF: case BC::MulF: case BC::DivF: case BC::CmpF: case BC::Mov8: case BC::SqrtF:
        case BC::AbsF:
            return true;
        default:
            return false;
        }
    case BC::MovL:
        switch (c.Code) {
        case BC::AddL: case BC::SubL: case BC::MulL: case BC::DivL: case BC::ModL: case BC::AndL: case BC::OrL:
        case BC::XorL: case BC::CmpL: case BC::MovL: case BC::CvtFL:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

} // namespace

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
            if (t && o.Insn < t->PopInsn && !(o.Insn == insn && PlainOp(o.Code)))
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
            if (!PlainOp(o.Code) || (o.D && !IsElem(o.Code) && (kind(no(o.D)) != kReg || no(o.D) == y)))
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
        if (kind(y) == kFixed) {
            f.Fixed = slots[y - 1].Fixed;
        } else if (kind(y) == kReg) {
            f.SrcReg = static_cast<std::int32_t>(slots[y - 1].Key);
        } else {
            for (std::size_t q = 0; q < b.Cells.size(); ++q)
                if (b.Cells[q].Slot == y - 1)
                    f.Cell = static_cast<std::int32_t>(q);
        }
        if (f.From < f.To)
            b.Refills.push_back(f);
    }
    // An element's (or its field's) place into a reference temporary, read or written
    // through it by the operation right after (`a[i + 1] := x`, `n := a[i].f`): the
    // element operation hands the place to that operation itself (its U-form), as where
    // the place is taken within one instruction. The temporary still gets the place; the
    // Deref in between could only stop on a nil place, which an element's never is.
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i])
            continue;
        PSBlockOp& e = ops[i];
        const std::size_t j = next(i);
        if (e.Code != BC::PtrDyn || e.Use || j >= n)
            continue;
        // (Nor may a jump land between them, on an operation dropped or not.)
        bool landed = false;
        for (std::size_t x = i + 1; x <= j; ++x)
            landed = landed || landing[x];
        const PSBlockOp& d = ops[j];
        if (landed)
            continue;
        const std::uint32_t r = no(e.D);
        if (d.Code != BC::Deref || d.Extra != 0 || !r || no(d.A) != r || kind(r) != kReg || !d.D ||
            kind(no(d.D)) != kAddr)
            continue;
        e.Use = reinterpret_cast<PSBlockOp*>(d.D);
        drop[j] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i])
            continue;
        PSBlockOp& w = ops[i];
        const std::size_t j = next(i);
        if (j >= n || landing[j])
            continue;
        const PSBlockOp& m = ops[j];
        const FuseNum wc = ResultOf(w.Code);
        if (wc == nNone || (m.Code == BC::Mov4 ? nI32 : m.Code == BC::Mov8 ? nF64 : m.Code == BC::MovL ? nI64 : nNone) != wc)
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
