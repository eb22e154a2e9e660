// Text concatenations built once, straight into their destination.
//
// `d := a + b + c` with texts compiles to: push a UTF-16 temporary, temp := a,
// temp += b, temp += c, d := temp, pop. Run one by one, the temporary's string is copied
// at its first append and grows again at later ones, and an 8-bit d takes a converted
// copy of it besides. Here the parts are looked up first, their sizes summed and the text
// written once into a string of that size (converted once for an 8-bit d). Anything
// unusual (a part of another type, a text over the size limit, a conversion that would
// look at the heap, a frame of another depth) is left to the instructions run one by one.
#include <cstring>
#include <new>
#include <string_view>

#include "base/utf.h"
#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast_concat.h"
#include "script/runtime/values/ps_memory.h"
#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

void PSConcat::ReadNumber(std::size_t i)
{
    // IntToStr's digits: at most 20 with the sign.
    const tbtString digits = IntToStr(PSRead<std::int64_t>(FAt[i]));
    std::copy(digits.begin(), digits.end(), FUnits[i]);
    FView[i] = {FUnits[i], digits.size()};
}

// An 8-bit text by its UTF-16 form, converted as the addition converts it (a bad or cut
// sequence, a lone byte past ASCII: U+FFFD), into FWide; where FWide moves, the views of
// the texts before it follow.
bool PSConcat::ReadText8(std::size_t i)
{
    const tbtString& s = PSStrGet8(FAt[i]);
    // (Past the conversion's own limit the addition fails.)
    if (std::uint64_t{s.size()} * 2 > kMaxObjectBytes)
        return false;
    if (!FWideMade) {
        new (&FWide) tbtUnicodeString();
        FWideMade = true;
    }
    const char16_t* const was = FWide.data();
    const std::size_t from = FWide.size();
    try {
        FWide.resize(from + s.size());
    } catch (...) {
        return false;
    }
    const auto units = static_cast<std::size_t>(utf::WriteUtf16(s, FWide.data() + from) - (FWide.data() + from));
    FWide.resize(from + units);
    FConverted += std::uint64_t{s.size()} * 2;
    if (FWide.data() != was)
        for (std::size_t j = 0, at = 0; j < i; ++j)
            if (FKind[j] == PSCatText8 && !FView[j].empty()) {
                FView[j] = {FWide.data() + at, FView[j].size()};
                at += FView[j].size();
            }
    FView[i] = {FWide.data() + from, units};
    return true;
}

// Where the first part, d's own text, has no other holder, the rest appended to it,
// unless a part reads from that string (a reference to d).
bool PSConcat::AppendInPlace(void* d) const
{
    tbtUnicodeString* const own = PSStrOwn16(d);
    if (!own || ReadsFrom(*own))
        return false;
    if (own->capacity() < FTotal)
        own->reserve(std::max(FTotal, 2 * own->capacity()));
    for (std::size_t i = 1; i < FCount; ++i)
        own->append(FView[i]);
    return true;
}

void PSConcat::WriteWide(void* d) const
{
    if (FKind[0] == PSCatWide && FAt[0] == d && AppendInPlace(d))
        return;
    TPSStrBuild16 build;
    tbtUnicodeString& text = build.Text();
    text.reserve(FTotal + FRoom);
    for (std::size_t i = 0; i < FCount; ++i)
        text.append(FView[i]);
    build.Into(d);
}

void PSConcat::WriteNarrow(void* d) const
{
    // Each part converted straight into a string of the whole text's size: sized for the
    // most it can take (three bytes a unit; a literal's bytes, where its UTF-16 form reads
    // back the same, are no more and go as they are) where the buffer has room for that
    // or it is a short line, else measured first.
    const auto raw = [this](std::size_t i) -> const tbtString* {
        if (FKind[i] != PSCatLiteral)
            return nullptr;
        const auto* const w = static_cast<const PSFastWideConst*>(FAt[i]);
        return w->SameUtf8 ? &w->Narrow : nullptr;
    };
    {
        TPSStrBuild8 build;
        tbtString& text = build.Text();
        std::size_t bytes = 3 * FTotal;
        if (bytes > text.capacity() && bytes > utf::kShortUtf8) {
            bytes = 0;
            for (std::size_t i = 0; i < FCount; ++i)
                bytes += raw(i) ? raw(i)->size() : utf::Utf8Size(FView[i]);
        }
        text.resize(bytes);
        char* o = text.data();
        std::size_t i = 0;
        for (; i < FCount; ++i) {
            if (const tbtString* const r = raw(i)) {
                std::memcpy(o, r->data(), r->size());
                o += r->size();
                continue;
            }
            // A part that ends in the first half of a surrogate pair, another after it:
            // only the whole text makes the pair (below).
            if (!FView[i].empty() && (FView[i].back() & 0xFC00) == 0xD800 && i + 1 < FCount)
                break;
            o = utf::WriteUtf8(FView[i], o);
        }
        if (i == FCount) {
            text.resize(static_cast<std::size_t>(o - text.data()));
            build.Into(d);
            return;
        }
    }
    tbtUnicodeString text;
    text.reserve(FTotal);
    for (std::size_t i = 0; i < FCount; ++i)
        text.append(FView[i]);
    PSStrSet8(d, utf::Utf16ToUtf8(text));
}

namespace {

constexpr std::size_t kMaxParts = PSConcat::kMaxParts;

bool Names(const PSFastOp& o, std::uint32_t var)
{
    return o.Kind != PSFastOperand::Constant && (o.Var == var || (o.Kind == PSFastOperand::VarIndex && o.Index == var));
}

// A part that is a call of IntToStr: the value's UTF-16 temporary
// pushed (the cell above the concatenation's temporary), the call run as one step into it
// (MarkTextCalls), the temporary appended and popped. Its instructions, 0 where it is not one.
std::size_t CallPart(const PSFastProc& fp, std::size_t k, std::uint32_t temp)
{
    const std::vector<PSFastInsn>& in = fp.Insns;
    if (k + 3 >= in.size())
        return 0;
    const PSFastInsn& push = in[k];
    const PSFastInsn& head = in[k + 1];
    if (push.Kind != PSFastKind::PushType || !push.Type || push.Type->BaseType() != btUnicodeString || push.CallAt ||
        push.ExprEnd || push.AccumEnd || push.TextCall || !head.TextCall || head.Start != push.End || head.Line)
        return 0;
    const PSTextCall& t = fp.TextCalls[head.TextCall - 1];
    if (t.Routine != PSTextRoutine::IntToStr || t.Cells != 2 || t.Depth != temp - PSAddrNegativeStackStart + 2)
        return 0;
    // The value goes to the pushed temporary; the number reads neither temporary.
    const PSTextCell& res = t.Cell[1];
    const PSTextCell& num = t.Cell[0];
    if (!res.Ref || res.Src.Kind != PSFastOperand::Stack || res.Src.Var != temp + 1 || Names(num.Src, temp) ||
        Names(num.Src, temp + 1) || (num.Calc != 0xFF && (Names(num.CalcSrc, temp) || Names(num.CalcSrc, temp + 1))))
        return 0;
    const std::size_t e = k + 1 + t.Count;
    if (e + 1 >= in.size())
        return 0;
    const PSFastInsn& add = in[e];
    const PSFastInsn& pop = in[e + 1];
    if (add.Kind != PSFastKind::Calc || add.Sub != otAdd || add.Op[0].Kind != PSFastOperand::Stack ||
        add.Op[0].Var != temp || add.Op[1].Kind != PSFastOperand::Stack || add.Op[1].Var != temp + 1 ||
        add.Start != t.End || add.Line || add.CallAt || add.TextCall || pop.Kind != PSFastKind::Pop ||
        pop.Start != add.End || pop.Line || pop.CallAt || pop.TextCall)
        return 0;
    return e + 2 - k;
}

// The appends to the temporary and the calls of IntToStr among them (CallPart) from
// instruction k on, one after another with no statement start, while the parts (counted
// on from parts) are fewer than kMaxParts: k moved past them.
void PartsFrom(const PSFastProc& fp, std::size_t& k, std::uint32_t temp, std::size_t& parts, std::size_t& calls)
{
    const std::vector<PSFastInsn>& in = fp.Insns;
    for (; k < in.size() && parts < kMaxParts && in[k].Start == in[k - 1].End && !in[k].Line && !in[k].CallAt &&
           !in[k].TextCall;
         ++parts) {
        if (in[k].Kind == PSFastKind::Calc && in[k].Sub == otAdd && in[k].Op[0].Kind == PSFastOperand::Stack &&
            in[k].Op[0].Var == temp && !Names(in[k].Op[1], temp)) {
            ++k;
        } else if (const std::size_t n = CallPart(fp, k, temp)) {
            k += n;
            ++calls;
        } else {
            break;
        }
    }
}

} // namespace

// Marked where the instructions follow one another with no statement start after the
// push and the temporary is only written by the first assignment and appended to by the
// rest; `s := s + ...` that RunAccum appends in place is left to it, built as one where
// its instructions between are appends and calls of IntToStr, few enough (AccumAppends;
// ConcatCalls where calls are among them).
void TPSExec::MarkConcats(PSFastProc& fp) const
{
    std::vector<PSFastInsn>& in = fp.Insns;
    for (std::size_t i = 0; i < in.size(); ++i) {
        PSFastInsn& a = in[i];
        if (!a.AccumEnd)
            continue;
        std::size_t k = i + 1, parts = 1, calls = 0;
        PartsFrom(fp, k, a.Op[0].Var, parts, calls);
        a.AccumAppends = k == a.AccumEnd;
        a.ConcatCalls = a.AccumAppends && calls != 0;
    }
    for (std::size_t i = 0; i + 4 < in.size(); ++i) {
        PSFastInsn& push = in[i];
        if (push.Kind != PSFastKind::PushType || !push.Type || push.Type->BaseType() != btUnicodeString ||
            push.CallAt || push.ExprEnd || push.AccumEnd || push.TextCall)
            continue;
        const PSFastInsn& a = in[i + 1];
        if (a.Kind != PSFastKind::Assign || a.Op[0].Kind != PSFastOperand::Stack || a.Start != push.End || a.Line ||
            a.AccumEnd || a.CallAt || a.TextCall)
            continue;
        const std::uint32_t temp = a.Op[0].Var;
        if (Names(a.Op[1], temp))
            continue;
        std::size_t k = i + 2, parts = 1, calls = 0;
        PartsFrom(fp, k, temp, parts, calls);
        // (With calls, the text so far is a part besides them.)
        if (k == i + 2 || k + 1 >= in.size() || (calls && parts == kMaxParts))
            continue;
        const PSFastInsn& use = in[k];
        const PSFastInsn& pop = in[k + 1];
        if (use.Kind != PSFastKind::Assign || use.Op[1].Kind != PSFastOperand::Stack || use.Op[1].Var != temp ||
            Names(use.Op[0], temp) || use.Start != in[k - 1].End || use.Line || use.CallAt || use.TextCall ||
            pop.Kind != PSFastKind::Pop || pop.Start != use.End || pop.Line || pop.CallAt || pop.TextCall)
            continue;
        push.ConcatEnd = static_cast<std::uint32_t>(k + 1);
        push.ConcatCalls = calls != 0;
    }
}

// A call whose arguments include texts built in one step (`Say(name, 'a' + s + 'b')`): its
// sequence (MarkCalls stops at the concatenation's pop) starts before them, so that its
// plan builds them among its steps (BuildCallPlan). The sequence's instructions are
// pushes, fills and such concatenations, one after another, no statement start but at
// the first.
void TPSExec::MarkConcatArgs(PSFastProc& fp) const
{
    std::vector<PSFastInsn>& in = fp.Insns;
    for (std::size_t c = 0; c < in.size(); ++c) {
        if (in[c].Kind != PSFastKind::Call || !in[c].Callee)
            continue;
        std::size_t h = c;
        bool concat = false;
        while (h > 0 && !in[h].Line && in[h - 1].End == in[h].Start) {
            if (PSCallSeqPart(in[h - 1]) && (!in[h - 1].CallAt || in[h - 1].CallAt == c + 1)) {
                --h;
                continue;
            }
            // A concatenation's pop: on to its push (MarkConcats found them one after another).
            std::size_t q = h - 1;
            if (in[q].Kind != PSFastKind::Pop)
                break;
            const std::size_t lowest = q > 64 ? q - 64 : 0;
            while (q > lowest && in[q].ConcatEnd != h - 1)
                --q;
            if (in[q].ConcatEnd != h - 1 || in[q].ConcatCalls || in[q].Kind != PSFastKind::PushType)
                break;
            // Literals among the parts: texts (a character is no step of a plan).
            bool texts = true;
            for (std::size_t j = q + 1; j + 2 < h; ++j) {
                const PSFastOp& o = in[j].Op[1];
                texts = texts && (o.Kind != PSFastOperand::Constant || o.Wide ||
                                  (o.ConstType && o.ConstType->BaseType() == btUnicodeString));
            }
            if (!texts)
                break;
            h = q;
            concat = true;
        }
        while (h < c && in[h].Kind != PSFastKind::PushType && in[h].Kind != PSFastKind::PushVar)
            ++h;
        if (!concat || h >= c || in[h].ConcatEnd || in[h].TextCall)
            continue;
        for (std::size_t k = h; k < c; ++k)
            in[k].CallAt = 0;
        in[h].CallAt = static_cast<std::uint32_t>(c + 1);
    }
}

void* TPSExec::ConcatDest(const PSFastInsn& use, TPSBaseType& db)
{
    TPSTypeRec* dt;
    void* const d = FastLoc(use.Op[0], dt, true);
    if (!d)
        return nullptr;
    db = dt->BaseType();
    return db == btUnicodeString || db == btString ? d : nullptr;
}

bool TPSExec::ConcatPart(const PSFastOp& o, PSConcat& parts)
{
    if (o.Wide)
        return parts.Add(PSCatLiteral, o.Wide);
    TPSTypeRec* t;
    const void* const at = FastLoc(o, t, true);
    if (!at)
        return false;
    switch (t->BaseType()) {
    case btUnicodeString: case btWideString: return parts.Add(PSCatWide, at);
    case btWideChar: return parts.Add(PSCatChar16, at);
    case btChar: return parts.Add(PSCatChar8, at);
    case btString: return parts.Add(PSCatText8, at);
    default: return false;
    }
}

int TPSExec::RunConcat(const PSFastInsn& push)
{
    const PSFastInsn* const a = &push + 1;
    const PSFastInsn* const pop = FCurrProc->FFast->Insns.data() + push.ConcatEnd;
    const PSFastInsn* const use = pop - 1;
    // The temporary must be the cell the push would make, and the push must have room.
    const std::size_t cellBytes =
        TPSStack::CellBytes(push.Type);
    if (FCurrStackBase + (a->Op[0].Var - PSAddrNegativeStackStart) != FStack.Count() ||
        FStack.Length() + cellBytes > FStack.MaxBytes())
        return 0;
    PSConcat parts;
    for (const PSFastInsn* c = a; c < use; ++c)
        if (!ConcatPart(c->Op[1], parts))
            return 0;
    TPSBaseType db;
    void* const d = ConcatDest(*use, db);
    if (!d || !PSConcatInto(parts, d, db != btUnicodeString, FStringLimit))
        return 0;
    FCurrentPosition = pop->End;
    return static_cast<int>(pop - &push) + 1;
}

// The parts of a text with calls of IntToStr among them, from the instructions c to end
// (the appends, and the calls as CallPart finds them), gathered after the text so far at
// into (itself the first part). Up to each call they are read and written into it by the
// one writer; then the hook runs, as before any host routine, and the parts after the
// call are read (what the hook changed, they see as the instructions would). True with
// the parts after the last call gathered (the caller writes them where they go). False
// where it stopped, with the calls run in stop (none: nothing changed): the hook has
// disturbed the run, or what follows is not read or written so; into then holds what
// the temporary holds right after the last call run.
[[gnu::always_inline]] inline bool TPSExec::ConcatCallParts(const PSFastInsn* c, const PSFastInsn* end, void* into,
                                                             PSConcat& parts, PSCallStop& stop)
{
    const PSFastInsn* const from = c;
    parts.Add(PSCatWide, into);
    for (;;) {
        for (; c < end && c->Kind != PSFastKind::PushType; ++c)
            if (!ConcatPart(c->Op[1], parts))
                return false;
        // A part that reads the text so far itself (through a reference to an
        // accumulation's variable, written into already) would not read it as it was.
        if (stop.Calls && parts.ReadsFrom(PSStrGet16(into)))
            return false;
        if (c == end)
            return true;
        const PSTextCall& t = FCurrProc->FFast->TextCalls[c[1].TextCall - 1];
        std::int64_t value;
        // The text so far, written before the hook, keeps room for the value's digits and
        // about as much again as it holds: the parts after the call are appended in place.
        parts.LeaveRoom(20 + parts.Units());
        if (!TextCellNumber(t.Cell[0], value) || !PSConcatInto(parts, into, false, FStringLimit))
            return false;
        stop = {stop.Calls + 1, value, c->Type, t.End, static_cast<std::size_t>(c + 1 + t.Count - from)};
        // As DoCall: the hook, then the routine (its value read before).
        FInstrStart = t.CallStart;
        FCurrentPosition = t.CallEnd;
        const std::uint64_t drops = FTranslationDrops;
        StatementHook();
        if (FTranslationDrops != drops || !Undisturbed())
            return false;
        c += 3 + t.Count;
        parts.Clear();
        parts.Add(PSCatWide, into);
        parts.Add(PSCatNumber, &stop.Value);
    }
}

// The cell of a call's value pushed as the call leaves it: the digits.
void TPSExec::PushCallValue(const PSCallStop& stop)
{
    const tbtString digits = IntToStr(stop.Value);
    PSStrSet16(FStack.PushType(stop.ValueType)->Data(), tbtUnicodeString(digits.begin(), digits.end()));
    FCurrentPosition = stop.After;
}

// As RunConcat, with calls of IntToStr among the parts, their values written straight
// into the text (ConcatCallParts): the text so far in a string of its own until the rest
// goes with it into the destination. Where it stopped after a call, the step ends as the
// plain interpreter stands after that call: the temporary with the text so far and the
// call's value pushed, to go on one by one.
int TPSExec::RunConcatCalls(const PSFastInsn& push)
{
    const PSFastInsn* const a = &push + 1;
    const PSFastInsn* const pop = FCurrProc->FFast->Insns.data() + push.ConcatEnd;
    const PSFastInsn* const use = pop - 1;
    const std::size_t cellBytes =
        TPSStack::CellBytes(push.Type);
    // Room for the temporary and a call's value, should the step end after a call.
    if (FCurrStackBase + (a->Op[0].Var - PSAddrNegativeStackStart) != FStack.Count() ||
        FStack.Length() + 2 * cellBytes > FStack.MaxBytes())
        return 0;
    // (Read first: the hook may drop the translations.)
    TPSTypeRec* const tempType = push.Type;
    const std::uint32_t end = pop->End;
    const int steps = static_cast<int>(pop - &push) + 1;
    struct Text {
        void* Handle = nullptr;
        ~Text() { PSStrRelease16(&Handle); }
    } sofar;
    PSConcat parts;
    PSCallStop stop;
    if (ConcatCallParts(a, use, &sofar.Handle, parts, stop)) {
        // The rest appended to the text so far, which a UTF-16 destination then takes;
        // an 8-bit one takes the whole converted.
        TPSBaseType db;
        void* const d = ConcatDest(*use, db);
        const bool wide = d && db == btUnicodeString;
        if (wide ? PSConcatInto(parts, &sofar.Handle, false, FStringLimit)
                 : d && PSConcatInto(parts, d, true, FStringLimit)) {
            if (wide)
                PSStrAssign16(d, &sofar.Handle);
            FCurrentPosition = end;
            return steps;
        }
    }
    if (!stop.Calls)
        return 0;
    PSStrAssign16(FStack.PushType(tempType)->Data(), &sofar.Handle);
    PushCallValue(stop);
    return steps;
}

// A UTF-16 accumulation whose instructions between are appends of parts and calls of
// IntToStr (AccumAppends): the text built into x (its parts appended in place where x is
// its string's only holder), the temporary then sharing x's string as `x := temp` leaves
// them; with calls, written into x up to each (ConcatCallParts). The instructions done,
// 0 where it is not one (nothing changed).
int TPSExec::AccumConcat(const PSFastInsn& first, const PSFastInsn& last)
{
    TPSTypeRec *tt, *xt;
    void* const temp = FastLoc(first.Op[0], tt, true);
    void* const x = temp ? FastLoc(first.Op[1], xt, true) : nullptr;
    if (!x || tt->BaseType() != btUnicodeString || xt->BaseType() != btUnicodeString)
        return 0;
    // With calls: the temporary the top cell and room for a call's value above it, should
    // the run stop after a call.
    if (first.ConcatCalls &&
        (FCurrStackBase + (first.Op[0].Var - PSAddrNegativeStackStart) + 1 != FStack.Count() ||
         FStack.Length() + (TPSStack::CellBytes(tt)) >
             FStack.MaxBytes()))
        return 0;
    // (Read first: the hook may drop the translations.)
    const std::uint32_t end = last.End;
    const int steps = static_cast<int>(&last - &first) + 1;
    const std::size_t keep = first.ConcatCalls ? PSStrGet16(x).size() : 0;
    PSConcat parts;
    PSCallStop stop;
    if (ConcatCallParts(&first + 1, &last, x, parts, stop) && PSConcatInto(parts, x, false, FStringLimit)) {
        PSStrAssign16(temp, x);
        FCurrentPosition = end;
        return steps;
    }
    if (!stop.Calls)
        return 0;
    // As the plain interpreter stands after that call: the text so far in the temporary, x
    // as it was, the value pushed.
    PSStrAssign16(temp, x);
    PSStrSet16(x, PSStrGet16(temp).substr(0, keep));
    PushCallValue(stop);
    return static_cast<int>(stop.Done) + 1;
}

// Read as RunConcat reads them, the kinds of the parts known when the block was made
// (the entry checked the cells' types).
bool TPSExec::BlockConcat(const PSBlockOp& head) noexcept
{
    PSConcat parts;
    for (std::uint32_t i = 0; i < head.Extra; ++i) {
        const PSBlockOp& q = (&head)[i / 2];
        const unsigned kind = i < 2 ? (i ? head.Link : head.Mask) : i & 1 ? q.Mask : q.Sub;
        if (!parts.Add(static_cast<PSConcatPart>(kind), i & 1 ? q.B : q.A))
            return false;
    }
    return PSConcatInto(parts, head.D, head.Sub == 1, FStringLimit);
}

} // namespace vesk::ps
