// Calls of the text routines (Length, Copy, Pos, IntToStr, Delete, Insert) as one step.
//
// Such a call compiles to a cell per parameter (pushed, then filled: a text shares the
// source's string, a number is copied and maybe added to), a reference cell for the
// result or the var parameter, the call, then a pop per cell. Run one by one that costs
// pushes, string handles shared and released, the host call's stack reads and a fresh
// string for every result. Here the routine works on the places the values already lie
// in and writes its result where the reference cell would have pointed, in the string
// already there where nothing else holds it. The hook runs before it as before any host
// routine; anything unusual (another type, an element that would fail, a frame of
// another depth) is left to the instructions run one by one.
#include <algorithm>
#include <exception>

#include "base/utf.h"
#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/values/ps_memory.h"
#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

namespace {

bool IsText(const TPSTypeRec* t)
{
    return t && (t->BaseType() == btUnicodeString || t->BaseType() == btString);
}

bool IsInt(const TPSTypeRec* t) { return t && (t->BaseType() == btS32 || t->BaseType() == btS64); }

// What each routine's cells must be, in the order they are pushed: 't' a text value,
// 'i' a number value, 'r' a variable (the result, or the var parameter).
const char* Shape(PSTextRoutine r)
{
    switch (r) {
    case PSTextRoutine::Length: return "tr";
    case PSTextRoutine::Copy: return "iitr";
    case PSTextRoutine::Pos: return "ttr";
    case PSTextRoutine::IntToStr: return "ir";
    case PSTextRoutine::Delete: return "iir";
    case PSTextRoutine::Insert: return "irt";
    default: return nullptr;
    }
}

// A number the step reads or writes, as its type holds it.
bool ReadInt(const void* p, const TPSTypeRec* t, std::int64_t& v)
{
    switch (t->BaseType()) {
    case btS32: v = PSRead<std::int32_t>(p); return true;
    case btS64: v = PSRead<std::int64_t>(p); return true;
    default: return false;
    }
}

void SetText(void* dest, const tbtUnicodeString& src, std::size_t at, std::size_t n)
{
    if (n == 0)
        PSStrSet16(dest, {});
    else if (tbtUnicodeString* own = PSStrOwn16(dest))
        own->assign(src, at, n); // also right when src is own itself
    else
        PSStrSet16(dest, src.substr(at, n));
}
void SetText(void* dest, const tbtString& src, std::size_t at, std::size_t n)
{
    if (n == 0)
        PSStrSet8(dest, {});
    else if (tbtString* own = PSStrOwn8(dest))
        own->assign(src, at, n);
    else
        PSStrSet8(dest, src.substr(at, n));
}

template <class S> S& OwnText(void* p);
template <> tbtUnicodeString& OwnText(void* p)
{
    if (tbtUnicodeString* own = PSStrOwn16(p))
        return *own;
    PSStrSet16(p, tbtUnicodeString(PSStrGet16(p)));
    return *PSStrOwn16(p);
}
template <> tbtString& OwnText(void* p)
{
    if (tbtString* own = PSStrOwn8(p))
        return *own;
    PSStrSet8(p, tbtString(PSStrGet8(p)));
    return *PSStrOwn8(p);
}

template <class S> const S& GetText(const void* p);
template <> const tbtUnicodeString& GetText(const void* p) { return PSStrGet16(p); }
template <> const tbtString& GetText(const void* p) { return PSStrGet8(p); }

// Insert(src, the text at dest, at), src read before dest changes (it may be dest's).
template <class S> void InsertText(const S& src, void* dest, std::int64_t at)
{
    PSCheckAllocation((GetText<S>(dest).size() + src.size()) * sizeof(typename S::value_type));
    if (src.empty())
        return;
    if (GetText<S>(dest).empty()) {
        SetText(dest, src, 0, src.size());
        return;
    }
    if (&src == &GetText<S>(dest)) {
        const S copy = src;
        PSTextInsert(copy, OwnText<S>(dest), at);
    } else {
        PSTextInsert(src, OwnText<S>(dest), at);
    }
}

void SetInt(void* p, const TPSTypeRec* t, std::int64_t v)
{
    if (t->BaseType() == btS32)
        PSWrite(p, static_cast<std::int32_t>(v));
    else
        PSWrite(p, v);
}

// The routine on its cells' places (Place) and numbers (Num); Wide: which text cells
// hold UTF-16 texts (the others 8-bit ones), Result: the type of the 'r' cell's place.
// The kinds may differ only where RunTextCall allowed it: an 8-bit Pos sub-text or
// Insert source in a UTF-16 text, converted as the routine's stack reads convert it.
void RunText(PSTextRoutine r, void* const* Place, const std::int64_t* Num, const bool* Wide,
             const TPSTypeRec* Result)
{
    const bool wideResult = Result->BaseType() == btUnicodeString;
    switch (r) {
    case PSTextRoutine::Length:
        SetInt(Place[1], Result, Wide[0] ? static_cast<std::int64_t>(PSStrGet16(Place[0]).size())
                                         : static_cast<std::int64_t>(PSStrGet8(Place[0]).size()));
        break;
    case PSTextRoutine::Copy: {
        if (Wide[2]) {
            const tbtUnicodeString& s = PSStrGet16(Place[2]);
            std::size_t at = 0, n = 0;
            const bool any = PSCopyRange(s.size(), Num[1], Num[0], at, n);
            SetText(Place[3], s, at, any ? n : 0);
        } else {
            const tbtString& s = PSStrGet8(Place[2]);
            std::size_t at = 0, n = 0;
            const bool any = PSCopyRange(s.size(), Num[1], Num[0], at, n);
            SetText(Place[3], s, at, any ? n : 0);
        }
        break;
    }
    case PSTextRoutine::Pos: {
        // (A Char sought has no place: Num[1] holds it, sought as its one-character 8-bit text.)
        const tbtString one = Place[1] ? tbtString() : tbtString(1, static_cast<char>(Num[1]));
        const tbtString& sub = Place[1] ? PSStrGet8(Place[1]) : one;
        std::int64_t n;
        if (Wide[1])
            n = PSTextPos(PSStrGet16(Place[1]), PSStrGet16(Place[0]));
        else if (Wide[0])
            n = PSTextPos(sub, PSStrGet16(Place[0]));
        else
            n = PSTextPos(sub, PSStrGet8(Place[0]));
        SetInt(Place[2], Result, n);
        break;
    }
    case PSTextRoutine::IntToStr: {
        const tbtString digits = IntToStr(Num[0]);
        if (wideResult) // ASCII: each byte one character
            SetText(Place[1], tbtUnicodeString(digits.begin(), digits.end()), 0, digits.size());
        else
            SetText(Place[1], digits, 0, digits.size());
        break;
    }
    case PSTextRoutine::Delete:
        // Nothing to delete from an empty text (and it has no string to change in place).
        if (wideResult && !PSStrGet16(Place[2]).empty())
            PSTextDelete(OwnText<tbtUnicodeString>(Place[2]), Num[1], Num[0]);
        else if (!wideResult && !PSStrGet8(Place[2]).empty())
            PSTextDelete(OwnText<tbtString>(Place[2]), Num[1], Num[0]);
        break;
    case PSTextRoutine::Insert:
        if (wideResult) {
            if (Wide[2])
                InsertText(PSStrGet16(Place[2]), Place[1], Num[0]);
            else
                InsertText(Utf8ToUtf16(PSStrGet8(Place[2])), Place[1], Num[0]);
        } else {
            InsertText(PSStrGet8(Place[2]), Place[1], Num[0]);
        }
        break;
    default: break;
    }
}

// Texts of the translation's constants, held while the step runs: the hook before the
// routine may drop the translation and its constant cells with it.
struct THeldTexts {
    alignas(void*) std::uint8_t Cell[PSTextCall::MaxCells][sizeof(void*)] = {};
    bool Wide[PSTextCall::MaxCells] = {};
    std::uint32_t Count = 0;
    void* Hold(const void* p, bool wide)
    {
        void* c = Cell[Count];
        Wide[Count++] = wide;
        if (wide)
            PSStrAssign16(c, p);
        else
            PSStrAssign8(c, p);
        return c;
    }
    ~THeldTexts()
    {
        for (std::uint32_t k = 0; k < Count; ++k)
            if (Wide[k])
                PSStrRelease16(Cell[k]);
            else
                PSStrRelease8(Cell[k]);
    }
};

} // namespace

void TPSExec::MarkTextCalls(PSFastProc& fp) const
{
    std::vector<PSFastInsn>& in = fp.Insns;
    const std::size_t n = in.size();
    for (std::size_t c = 1; c < n; ++c) {
        const PSFastInsn& call = in[c];
        if (call.Kind != PSFastKind::Call || call.Target >= FProcs.size() || !FProcs[call.Target]->IsExternal() ||
            call.Line)
            continue;
        PSTextCall t;
        t.Routine = PSTextRoutineOf(static_cast<const TPSExternalProcRec*>(FProcs[call.Target].get()));
        const char* shape = Shape(t.Routine);
        if (!shape)
            continue;
        const std::size_t cells = std::char_traits<char>::length(shape);
        // Back to the push of the first parameter, over the cells' pushes and fills, and
        // over one number temporary a value is computed in (pushed and popped among them;
        // temp: its push's index + 1).
        std::size_t h = c, pushes = 0, pops = 0, temp = 0;
        while (h > 0 && pushes < cells && in[h - 1].End == in[h].Start && (h == c || !in[h].Line)) {
            const PSFastKind k = in[h - 1].Kind;
            if (k == PSFastKind::PushType || k == PSFastKind::PushVar) {
                if (pops) {
                    --pops;
                    temp = h;
                } else {
                    ++pushes;
                }
            } else if (k == PSFastKind::Pop && !pops && !temp) {
                ++pops;
            } else if (k != PSFastKind::Assign && k != PSFastKind::Calc && k != PSFastKind::CalcI32 &&
                       k != PSFastKind::SetPointer && k != PSFastKind::Nop) {
                break;
            }
            --h;
        }
        if (pops || pushes != cells || h == c || in[h].CallAt ||
            std::any_of(in.begin() + static_cast<std::ptrdiff_t>(h), in.begin() + static_cast<std::ptrdiff_t>(c),
                        [](const PSFastInsn& i) { return i.AccumEnd != 0; }))
            continue;
        // The pops of the cells after the call.
        std::size_t e = c + 1;
        while (e < n && e - c - 1 < cells && in[e].Kind == PSFastKind::Pop && !in[e].Line &&
               in[e].Start == in[e - 1].End)
            ++e;
        if (e - c - 1 != cells)
            continue;
        // Each fill goes to the cell pushed last; the first fill tells the frame's depth.
        bool ok = true, depthKnown = false;
        const auto cellOf = [&](const PSFastOp& o) -> PSTextCell* {
            if (o.Kind != PSFastOperand::Stack || t.Cells == 0)
                return nullptr;
            const std::uint32_t rel = o.Var - PSAddrNegativeStackStart;
            if (!depthKnown) {
                t.Depth = rel - (t.Cells - 1);
                depthKnown = true;
            }
            return rel == t.Depth + t.Cells - 1 ? &t.Cell[t.Cells - 1] : nullptr;
        };
        // A value read: no cell of the call (those lie at the depth and above).
        const auto source = [&](const PSFastOp& o) {
            // Parameters lie below the frame base (negative offsets).
            const auto ofCall = [&](std::uint32_t var) {
                return var >= PSAddrStackStart &&
                       (!depthKnown || static_cast<std::int32_t>(var - PSAddrNegativeStackStart) >=
                                           static_cast<std::int32_t>(t.Depth));
            };
            switch (o.Kind) {
            case PSFastOperand::Direct: case PSFastOperand::Constant: return o.ConstType != nullptr;
            case PSFastOperand::Stack: return !ofCall(o.Var);
            case PSFastOperand::Global: return true;
            case PSFastOperand::Index: return !ofCall(o.Var);
            case PSFastOperand::VarIndex: return !ofCall(o.Var) && !ofCall(o.Index);
            }
            return false;
        };
        // The temporary (`IntToStr(n + 1)`): a 32-bit number filled, maybe changed by one
        // operation, copied into the cell pushed last, popped.
        struct {
            bool On = false, Filled = false, Used = false;
            PSFastOp Src, CalcSrc;
            std::uint8_t Calc = 0xFF;
        } tmp;
        const auto isTemp = [&](const PSFastOp& o) {
            if (!tmp.On || tmp.Used || o.Kind != PSFastOperand::Stack)
                return false;
            const std::uint32_t rel = o.Var - PSAddrNegativeStackStart;
            if (!depthKnown) { // filled first: it tells the depth
                t.Depth = rel - t.Cells;
                depthKnown = true;
            }
            return rel == t.Depth + t.Cells;
        };
        for (std::size_t k = h; ok && k < c; ++k) {
            const PSFastInsn& i = in[k];
            if (k + 1 == temp) {
                ok = i.Kind == PSFastKind::PushType && i.Type && i.Type->BaseType() == btS32 && t.Cells > 0 &&
                     shape[t.Cells - 1] == 'i' && !t.Cell[t.Cells - 1].Filled;
                tmp.On = true;
                continue;
            }
            if (i.Kind == PSFastKind::Assign && isTemp(i.Op[0])) {
                ok = !tmp.Filled && source(i.Op[1]);
                tmp.Filled = true;
                tmp.Src = i.Op[1];
                continue;
            }
            if ((i.Kind == PSFastKind::Calc || i.Kind == PSFastKind::CalcI32) && isTemp(i.Op[0])) {
                ok = tmp.Filled && tmp.Calc == 0xFF && (i.Sub == otAdd || i.Sub == otSub || i.Sub == otMul) &&
                     source(i.Op[1]);
                tmp.Calc = i.Sub;
                tmp.CalcSrc = i.Op[1];
                continue;
            }
            if (i.Kind == PSFastKind::Assign && tmp.Filled && isTemp(i.Op[1])) {
                PSTextCell* cell = cellOf(i.Op[0]);
                ok = cell && !cell->Ref && !cell->Filled;
                if (ok) {
                    cell->Filled = cell->Via32 = true;
                    cell->Src = tmp.Src;
                    cell->Calc = tmp.Calc;
                    cell->CalcSrc = tmp.CalcSrc;
                }
                tmp.Used = true;
                continue;
            }
            if (i.Kind == PSFastKind::Pop) {
                ok = tmp.On && tmp.Used;
                tmp.On = false;
                continue;
            }
            switch (i.Kind) {
            case PSFastKind::PushType: case PSFastKind::PushVar: {
                PSTextCell& cell = t.Cell[t.Cells];
                const char want = shape[t.Cells++];
                cell.Type = i.Type;
                if (i.Kind == PSFastKind::PushVar) {
                    cell.Ref = cell.Filled = true;
                    cell.Src = i.Op[0];
                    // A whole variable; a frame cell (a result, a var parameter's reference)
                    // once the depth is known, as it lies below the call's cells.
                    const PSFastOperand o = i.Op[0].Kind;
                    ok = want == 'r' && (o == PSFastOperand::Direct || o == PSFastOperand::Global ||
                                         (o == PSFastOperand::Stack && depthKnown && source(i.Op[0])));
                } else if (want == 'r') {
                    ok = i.Type && i.Type->BaseType() == btPointer;
                } else {
                    // (Pos takes a Char to seek too: the second cell pushed.)
                    ok = want == 't' ? IsText(i.Type) || (t.Routine == PSTextRoutine::Pos && t.Cells == 2 &&
                                                          i.Type && i.Type->BaseType() == btChar)
                                     : IsInt(i.Type);
                }
                break;
            }
            case PSFastKind::Assign: {
                PSTextCell* cell = cellOf(i.Op[0]);
                ok = cell && !cell->Ref && !cell->Filled && source(i.Op[1]);
                if (ok) {
                    cell->Filled = true;
                    cell->Src = i.Op[1];
                }
                break;
            }
            case PSFastKind::Calc: case PSFastKind::CalcI32: {
                PSTextCell* cell = cellOf(i.Op[0]);
                ok = cell && cell->Filled && !cell->Ref && cell->Calc == 0xFF && cell->Type->BaseType() == btS32 &&
                     (i.Sub == otAdd || i.Sub == otSub || i.Sub == otMul) && source(i.Op[1]);
                if (ok) {
                    cell->Calc = i.Sub;
                    cell->CalcSrc = i.Op[1];
                }
                break;
            }
            case PSFastKind::SetPointer: {
                PSTextCell* cell = cellOf(i.Op[0]);
                ok = cell && !cell->Filled && cell->Type->BaseType() == btPointer &&
                     (i.Op[1].Kind == PSFastOperand::Direct || i.Op[1].Kind == PSFastOperand::Stack) &&
                     source(i.Op[1]);
                if (ok) {
                    cell->Ref = cell->Filled = true;
                    cell->Src = i.Op[1];
                }
                break;
            }
            case PSFastKind::Nop: break;
            default: ok = false; break;
            }
        }
        for (std::uint32_t k = 0; ok && k < t.Cells; ++k)
            ok = t.Cell[k].Filled;
        // A PushVar of a frame variable before any fill leaves the depth unknown.
        if (!ok || !depthKnown)
            continue;
        // Length of a whole variable is left to the blocks, which read it in place
        // (StrLen) without leaving.
        const PSFastOperand lk = t.Cell[0].Src.Kind;
        if (t.Routine == PSTextRoutine::Length &&
            (lk == PSFastOperand::Direct || lk == PSFastOperand::Global || lk == PSFastOperand::Stack))
            continue;
        t.CallStart = call.Start;
        t.CallEnd = call.End;
        t.End = in[e - 1].End;
        t.Count = static_cast<std::uint32_t>(e - h);
        fp.TextCalls.push_back(t);
        in[h].TextCall = static_cast<std::uint32_t>(fp.TextCalls.size());
    }
}

bool TPSExec::TextCellNumber(const PSTextCell& c, std::int64_t& Out)
{
    // The cell's number: copied as an assignment would (a wider cell takes a narrower
    // value), then the operation, wrapping as the plain one does (in 32 bits, also where it
    // ran in a 32-bit temporary copied into a wider cell).
    TPSTypeRec* ty = nullptr;
    const void* p = FastLoc(c.Src, ty, true);
    std::int64_t v;
    if (!p || !ty || !ReadInt(p, ty, v) || ((c.Type->BaseType() == btS32 || c.Via32) && ty->BaseType() != btS32))
        return false;
    if (c.Calc != 0xFF) {
        TPSTypeRec* cty = nullptr;
        const void* q = FastLoc(c.CalcSrc, cty, true);
        if (!q || !cty || cty->BaseType() != btS32)
            return false;
        const auto l = static_cast<std::uint32_t>(v), r = PSRead<std::uint32_t>(q);
        const std::uint32_t x = c.Calc == otAdd ? l + r : c.Calc == otSub ? l - r : l * r;
        v = static_cast<std::int32_t>(x);
    }
    Out = v;
    return true;
}

int TPSExec::RunTextCall(const PSFastInsn& head)
{
    const PSTextCall& t = FCurrProc->FFast->TextCalls[head.TextCall - 1];
    if (FStack.Count() - FCurrStackBase != t.Depth)
        return 0;
    void* place[PSTextCall::MaxCells];
    std::int64_t num[PSTextCall::MaxCells] = {};
    bool wide[PSTextCall::MaxCells] = {};
    TPSTypeRec* result = nullptr;
    THeldTexts held;
    const char* shape = Shape(t.Routine);
    for (std::uint32_t k = 0; k < t.Cells; ++k) {
        const PSTextCell& c = t.Cell[k];
        if (shape[k] == 'i') {
            if (!TextCellNumber(c, num[k]))
                return 0;
            continue;
        }
        TPSTypeRec* ty = nullptr;
        void* p = FastLoc(c.Src, ty, true);
        if (!p || !ty)
            return 0;
        switch (shape[k]) {
        case 't':
            if (ty->BaseType() != c.Type->BaseType())
                return 0;
            if (ty->BaseType() == btChar) {
                // A character sought (Pos): kept in num, read as its one-character text, where
                // that is the same in both encodings.
                const auto ch = PSRead<std::uint8_t>(p);
                if (ch >= 0x80)
                    return 0;
                num[k] = ch;
                place[k] = nullptr;
                break;
            }
            if (!IsText(ty))
                return 0;
            wide[k] = ty->BaseType() == btUnicodeString;
            place[k] = c.Src.Kind == PSFastOperand::Constant ? held.Hold(p, wide[k]) : p;
            break;
        default: // 'r': the result or the var parameter
            if (t.Routine == PSTextRoutine::Length || t.Routine == PSTextRoutine::Pos ? !IsInt(ty) : !IsText(ty))
                return 0;
            result = ty;
            place[k] = p;
            break;
        }
    }
    // Kinds mixed only where the routine converts the same way.
    const bool wideResult = result->BaseType() == btUnicodeString;
    switch (t.Routine) {
    case PSTextRoutine::Copy:
        if (wide[2] != wideResult)
            return 0;
        break;
    case PSTextRoutine::Pos:
        if (wide[1] && !wide[0])
            return 0;
        break;
    case PSTextRoutine::Insert:
        if (wide[2] && !wideResult)
            return 0;
        break;
    default: break;
    }
    // As DoCall: the hook, then the routine. The hook may drop the translations (t with
    // them): what the step still needs is read before.
    const PSTextRoutine routine = t.Routine;
    const std::uint32_t end = t.End, count = t.Count;
    FInstrStart = t.CallStart;
    FCurrentPosition = t.CallEnd;
    // Length is a read, not a host routine: no hook before it where hooks run at
    // statements (as DoCall).
    if (routine != PSTextRoutine::Length || !(FRunLineAtStatements && OnRunLine))
        StatementHook();
    try {
        RunText(routine, place, num, wide, result);
    } catch (...) {
        ReportException(std::current_exception());
        return -1;
    }
    FCurrentPosition = end;
    return static_cast<int>(count);
}

// As the assignment run one by one (FastAssignData for the conversion): a line built in
// UTF-16 kept in an 8-bit variable is converted straight into a string that takes the
// buffer of one dropped lately.
bool PSBlockTextSet(void* D, const void* A, std::uint8_t Sub) noexcept
{
    switch (Sub) {
    case 1: PSStrAssign8(D, A); return true;
    case 2: PSStrAssign16(D, A); return true;
    default:
        try {
            // (A conversion that would look at the heap is left to the assignment run one by
            // one, which reports a failure.)
            const tbtUnicodeString& w = PSStrGet16(A);
            if (!PSCountAllocation(w.size()))
                return false;
            TPSStrBuild8 text;
            utf::AppendUtf8(text.Text(), w);
            text.Into(D);
        } catch (...) {
            return false;
        }
        return true;
    }
}

} // namespace vesk::ps
