// Text concatenations built once, straight into their destination.
//
// `d := a + b + c` with texts compiles to: push a UTF-16 temporary, temp := a,
// temp += b, temp += c, d := temp, pop. Run one by one, the temporary's string is copied
// at its first append and grows again at later ones, and an 8-bit d takes a converted
// copy of it besides. Here the parts are looked up first, their sizes summed and the text
// written once into a string of that size (converted once for an 8-bit d). Anything
// unusual (a part of another type, an 8-bit part that needs converting, a text over the
// size limit, a frame of another depth) is left to the instructions run one by one.
#include <cstring>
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

void PSConcat::AppendTo(tbtUnicodeString& text, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        if (FKind[i] != PSCatNumber) // (its digits read once: the number was)
            Read(i);
        text.append(FView[i]);
    }
}

// Where d is the first part and the only holder of its string, the rest appended to
// it, unless a part reads from that string (a reference to d).
bool PSConcat::AppendInPlace(void* d) const
{
    if (FKind[0] != PSCatWide || FAt[0] != d)
        return false;
    tbtUnicodeString* const own = PSStrOwn16(d);
    if (!own)
        return false;
    const char16_t* const lo = own->data();
    const char16_t* const hi = lo + own->capacity();
    for (std::size_t i = 1; i < FCount; ++i)
        if (FView[i].data() >= lo && FView[i].data() < hi)
            return false;
    if (own->capacity() < FTotal)
        own->reserve(std::max(FTotal, 2 * own->capacity()));
    for (std::size_t i = 1; i < FCount; ++i)
        own->append(FView[i]);
    return true;
}

void PSConcat::Write(void* d, bool narrow) const
{
    if (!narrow) {
        if (AppendInPlace(d))
            return;
        TPSStrBuild16 build;
        tbtUnicodeString& text = build.Text();
        text.reserve(FTotal);
        for (std::size_t i = 0; i < FCount; ++i)
            text.append(FView[i]);
        build.Into(d);
        return;
    }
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

bool PSConcatInto(PSConcat& parts, void* d, bool narrow, std::uint64_t limit) noexcept
{
    // (The conversion into an 8-bit text is the assignment's: one that would look at the
    // heap, and maybe fail there, is left to it.)
    if (parts.Units() * 2 > limit || (narrow && !PSCountAllocation(parts.Units())))
        return false;
    try {
        parts.Write(d, narrow);
    } catch (...) {
        return false;
    }
    return true;
}

namespace {

constexpr std::size_t kMaxParts = PSConcat::kMaxParts;

bool Names(const PSFastOp& o, std::uint32_t var)
{
    return o.Kind != PSFastOperand::Constant && (o.Var == var || (o.Kind == PSFastOperand::VarIndex && o.Index == var));
}

// Calls among the parts at most.
constexpr std::size_t kMaxCalls = 4;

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

} // namespace

// Marked where the instructions follow one another with no statement start after the
// push and the temporary is only written by the first assignment and appended to by the
// rest; `s := s + ...` that RunAccum appends in place is left to it.
void TPSExec::MarkConcats(PSFastProc& fp) const
{
    std::vector<PSFastInsn>& in = fp.Insns;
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
        while (k < in.size() && parts < kMaxParts && in[k].Start == in[k - 1].End && !in[k].Line && !in[k].CallAt &&
               !in[k].TextCall) {
            if (in[k].Kind == PSFastKind::Calc && in[k].Sub == otAdd && in[k].Op[0].Kind == PSFastOperand::Stack &&
                in[k].Op[0].Var == temp && !Names(in[k].Op[1], temp)) {
                ++k;
            } else if (const std::size_t n = calls < kMaxCalls ? CallPart(fp, k, temp) : 0) {
                k += n;
                ++calls;
            } else {
                break;
            }
            ++parts;
        }
        if (k == i + 2 || k + 1 >= in.size())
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
        (static_cast<std::size_t>(push.Type->RealSize()) + sizeof(TPSVariant) + 7) & ~std::size_t{7};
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

// As RunConcat, with calls of IntToStr among the parts, their values written
// straight into the text. Everything that could make the instructions run one by one is
// looked at before anything runs: the places of the parts and of the destination, the
// calls' numbers, the room the text may take. Then the text is built part after part,
// the hook running before each call as before any host routine; where it has disturbed
// the run (a pause, a stop, the translations dropped), the step ends as the plain
// interpreter stands after that call: the temporary with the text so far and the call's
// value pushed, to go on one by one.
int TPSExec::RunConcatCalls(const PSFastInsn& push)
{
    const PSFastProc& fp = *FCurrProc->FFast;
    const PSFastInsn* const a = &push + 1;
    const PSFastInsn* const pop = fp.Insns.data() + push.ConcatEnd;
    const PSFastInsn* const use = pop - 1;
    const std::size_t cellBytes =
        (static_cast<std::size_t>(push.Type->RealSize()) + sizeof(TPSVariant) + 7) & ~std::size_t{7};
    // Room for the temporary and a call's value, should the step end after a call.
    if (FCurrStackBase + (a->Op[0].Var - PSAddrNegativeStackStart) != FStack.Count() ||
        FStack.Length() + 2 * cellBytes > FStack.MaxBytes())
        return 0;
    // The calls: their parts' numbers, where their instructions start and end, the type
    // of their values.
    struct Call {
        std::size_t Part;
        std::uint32_t Start, End, After;
        TPSTypeRec* ValueType;
    };
    Call call[kMaxCalls];
    std::int64_t num[kMaxCalls];
    std::size_t calls = 0;
    PSConcat parts;
    for (const PSFastInsn* c = a; c < use;) {
        if (c->Kind == PSFastKind::PushType) {
            const PSTextCall& t = fp.TextCalls[c[1].TextCall - 1];
            if (!TextCellNumber(t.Cell[0], num[calls]))
                return 0;
            call[calls] = {parts.Count(), t.CallStart, t.CallEnd, t.End, c->Type};
            parts.Add(PSCatNumber, &num[calls]);
            ++calls;
            c += 3 + t.Count;
            continue;
        }
        if (!ConcatPart(c->Op[1], parts))
            return 0;
        ++c;
    }
    // Each append checks the size the text would reach: here the most it reaches.
    if (parts.Units() * 2 > FStringLimit)
        return 0;
    TPSBaseType db;
    void* const d = ConcatDest(*use, db);
    if (!d)
        return 0;
    TPSTypeRec* const tempType = push.Type;
    const std::uint32_t useStart = use->Start, end = pop->End;
    const int steps = static_cast<int>(pop - &push) + 1;
    const std::uint64_t drops = FTranslationDrops;
    TPSStrBuild16 build;
    tbtUnicodeString& text = build.Text();
    text.reserve(parts.Units());
    std::size_t done = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        const Call& k = call[i];
        parts.AppendTo(text, done, k.Part);
        done = k.Part + 1;
        // As DoCall: the hook, then the routine (its value read with the numbers).
        FInstrStart = k.Start;
        FCurrentPosition = k.End;
        StatementHook();
        const std::size_t from = text.size();
        parts.AppendTo(text, k.Part, done);
        if (FTranslationDrops != drops || !Undisturbed()) {
            // The plain interpreter's cells after the call: the text so far, the value.
            const tbtUnicodeString value = text.substr(from);
            text.resize(from);
            const PPSVariant tc = FStack.PushType(tempType);
            build.Into(tc->Data());
            PSStrSet16(FStack.PushType(k.ValueType)->Data(), value);
            FCurrentPosition = k.After;
            return steps;
        }
    }
    parts.AppendTo(text, done, parts.Count());
    if (db == btUnicodeString) {
        build.Into(d);
    } else {
        // The conversion is the assignment's: a failure (out of memory) is reported there.
        FInstrStart = useStart;
        PSStrSet8(d, Utf16ToUtf8(text));
    }
    FCurrentPosition = end;
    return steps;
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
