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
#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/values/ps_memory.h"
#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

namespace {

constexpr std::size_t kMaxParts = 16;

bool Names(const PSFastOp& o, std::uint32_t var)
{
    return o.Kind != PSFastOperand::Constant && (o.Var == var || (o.Kind == PSFastOperand::VarIndex && o.Index == var));
}

// Calls among the parts at most; IntToStr's digits, at most 20, are written in a buffer.
constexpr std::size_t kMaxCalls = 4;
constexpr std::size_t kDigits = 24;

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

// The parts of a text being built, as the plain interpreter reads each into UTF-16 text.
struct ConcatParts {
    ConcatParts() {}
    // (Left unset until each is read: the step runs for every line a story shows.)
    union {
        std::u16string_view View[kMaxParts];
    };
    // 8-bit literals that read back the same from their UTF-16 form: an 8-bit
    // destination takes their bytes as they are (nil: none).
    const tbtString* Raw[kMaxParts];
    char16_t One[kMaxParts]; // a character's unit
    // High: the last part that ends in the first half of a surrogate pair, plus one.
    std::size_t Count = 0, Total = 0, High = 0;

    void Add(std::u16string_view v, const tbtString* raw)
    {
        if (!v.empty() && (v.back() & 0xFC00) == 0xD800)
            High = Count + 1;
        View[Count] = v;
        Raw[Count] = raw;
        Total += v.size();
        ++Count;
    }
    void AddChar(char16_t c)
    {
        One[Count] = c;
        Add(std::u16string_view(&One[Count], 1), nullptr);
    }
};

// The text of the parts into the text at d (Narrow: an 8-bit one, converted as the
// assignment converts it; the caller has counted that allocation, see PSCountAllocation).
void WriteConcat(const ConcatParts& p, void* d, bool Narrow)
{
    if (!Narrow) {
        TPSStrBuild16 build;
        tbtUnicodeString& text = build.Text();
        text.reserve(p.Total);
        for (std::size_t i = 0; i < p.Count; ++i)
            text.append(p.View[i]);
        build.Into(d);
    } else if (p.High && p.High < p.Count) { // a surrogate pair that only the whole text makes
        tbtUnicodeString text;
        text.reserve(p.Total);
        for (std::size_t i = 0; i < p.Count; ++i)
            text.append(p.View[i]);
        PSStrSet8(d, utf::Utf16ToUtf8(text));
    } else {
        // Each part converted straight into a string of the whole text's size: sized for
        // the most it can take (three bytes a unit; a literal's bytes are no more) where the
        // buffer has room for that or it is a short line, else measured first.
        TPSStrBuild8 build;
        tbtString& narrow = build.Text();
        std::size_t bytes = 3 * p.Total;
        if (bytes > narrow.capacity() && bytes > utf::kShortUtf8) {
            bytes = 0;
            for (std::size_t i = 0; i < p.Count; ++i)
                bytes += p.Raw[i] ? p.Raw[i]->size() : utf::Utf8Size(p.View[i]);
        }
        narrow.resize(bytes);
        char* o = narrow.data();
        for (std::size_t i = 0; i < p.Count; ++i)
            if (p.Raw[i]) {
                std::memcpy(o, p.Raw[i]->data(), p.Raw[i]->size());
                o += p.Raw[i]->size();
            } else {
                o = utf::WriteUtf8(p.View[i], o);
            }
        narrow.resize(static_cast<std::size_t>(o - narrow.data()));
        build.Into(d);
    }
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
    // Each part as the plain interpreter reads it into UTF-16 text, where that needs no
    // conversion: texts, single characters that read the same in both encodings, 8-bit
    // literals (their UTF-16 form is made at translation).
    ConcatParts parts;
    for (const PSFastInsn* c = a; c < use; ++c) {
        const PSFastOp& o = c->Op[1];
        if (o.Wide) {
            // An 8-bit literal: only constants have a UTF-16 form made, and no translated
            // instruction writes a constant, so both forms still hold.
            parts.Add(PSStrGet16(&o.Wide->Wide), o.Wide->SameUtf8 ? &o.Wide->Narrow : nullptr);
            continue;
        }
        TPSTypeRec* t;
        const void* s = FastLoc(o, t, true);
        if (!s)
            return 0;
        switch (t->BaseType()) {
        case btUnicodeString: case btWideString: parts.Add(PSStrGet16(s), nullptr); break;
        case btWideChar: parts.AddChar(PSRead<char16_t>(s)); break;
        case btChar:
            if (PSRead<std::uint8_t>(s) >= 0x80)
                return 0;
            parts.AddChar(PSRead<std::uint8_t>(s));
            break;
        case btString:
            if (!PSStrGet8(s).empty())
                return 0;
            parts.Add({}, nullptr);
            break;
        default: return 0;
        }
    }
    // Each append checks the size the text would reach (there is one at least): the
    // whole text is the most it reaches.
    if (parts.Total * 2 > FStringLimit)
        return 0;
    TPSBaseType db;
    void* const d = ConcatDest(*use, db);
    if (!d)
        return 0;
    // The conversion into an 8-bit text is the assignment's: one that would look at the
    // heap (and maybe fail there) is left to it.
    if (db != btUnicodeString && !PSCountAllocation(parts.Total))
        return 0;
    FInstrStart = use->Start;
    WriteConcat(parts, d, db != btUnicodeString);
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
    // (Each set as it is read, not all cleared first: the step runs for every line.)
    struct Part {
        const void* Place;            // a text or character: where it lies
        TPSBaseType Base;
        const PSFastWideConst* Wide;  // an 8-bit literal: its UTF-16 form
        const PSTextCall* Call;       // else a call, its value of this type
        TPSTypeRec* ValueType;
    };
    Part part[kMaxParts];
    std::int64_t num[kMaxCalls];
    std::size_t count = 0, calls = 0, total = 0;
    for (const PSFastInsn* c = a; c < use; ++count) {
        Part& p = part[count];
        p = {nullptr, 0, nullptr, nullptr, nullptr};
        if (c->Kind == PSFastKind::PushType) {
            const PSTextCall& t = fp.TextCalls[c[1].TextCall - 1];
            if (!TextCellNumber(t.Cell[0], num[calls]))
                return 0;
            total += 20; // the most digits and sign
            p.Call = &t;
            p.ValueType = c->Type;
            ++calls;
            c += 3 + t.Count;
            continue;
        }
        TPSTypeRec* t;
        p.Place = FastLoc(c->Op[1], t, true);
        if (!p.Place)
            return 0;
        p.Base = t->BaseType();
        switch (p.Base) {
        case btUnicodeString: case btWideString: total += PSStrGet16(p.Place).size(); break;
        case btWideChar: ++total; break;
        case btString:
            // A literal whose UTF-16 form is known (an empty text adds nothing).
            if (const tbtString& narrow = PSStrGet8(p.Place); narrow.empty())
                p.Base = 0;
            else if (c->Op[1].Kind == PSFastOperand::Constant && c->Op[1].Wide && narrow == c->Op[1].Wide->Narrow)
                p.Wide = c->Op[1].Wide, total += PSStrGet16(&p.Wide->Wide).size();
            else
                return 0;
            break;
        default: return 0;
        }
        ++c;
    }
    // Each append checks the size the text would reach: here the most it may reach.
    if (total * 2 > FStringLimit)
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
    text.reserve(total);
    for (std::size_t i = 0, call = 0; i < count; ++i) {
        const Part& p = part[i];
        if (!p.Call) {
            switch (p.Base) {
            case btUnicodeString: case btWideString: text.append(PSStrGet16(p.Place)); break;
            case btWideChar: text.push_back(PSRead<char16_t>(p.Place)); break;
            case btString: text.append(PSStrGet16(&p.Wide->Wide)); break;
            default: break;
            }
            continue;
        }
        // As DoCall: the hook, then the routine; what the step needs after it is read before
        // (the hook may drop the translations).
        const std::uint32_t callEnd = p.Call->End;
        FInstrStart = p.Call->CallStart;
        FCurrentPosition = p.Call->CallEnd;
        StatementHook();
        const std::size_t from = text.size();
        const tbtString digits = IntToStr(num[call++]);
        text.append(digits.begin(), digits.end());
        if (FTranslationDrops != drops || !Undisturbed()) {
            // The plain interpreter's cells after the call: the text so far, the value.
            const tbtUnicodeString value = text.substr(from);
            text.resize(from);
            const PPSVariant tc = FStack.PushType(tempType);
            build.Into(tc->Data());
            PSStrSet16(FStack.PushType(p.ValueType)->Data(), value);
            FCurrentPosition = callEnd;
            return steps;
        }
    }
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
// (the entry checked the cells' types). A conversion that would look at the heap leaves
// too: the assignment run one by one does that, and reports a failure.
bool TPSExec::BlockConcat(const PSBlockOp& head) noexcept
{
    ConcatParts parts;
    for (std::uint32_t i = 0; i < head.Extra; ++i) {
        const PSBlockOp& q = (&head)[i / 2];
        const void* const at = i & 1 ? q.B : q.A;
        const unsigned kind = i < 2 ? (i ? head.Link : head.Mask) : i & 1 ? q.Mask : q.Sub;
        switch (kind) {
        case PSCatWide: parts.Add(PSStrGet16(at), nullptr); break;
        case PSCatLiteral: {
            const auto* const w = static_cast<const PSFastWideConst*>(at);
            parts.Add(PSStrGet16(&w->Wide), w->SameUtf8 ? &w->Narrow : nullptr);
            break;
        }
        case PSCatChar16: parts.AddChar(PSRead<char16_t>(at)); break;
        case PSCatChar8:
            if (PSRead<std::uint8_t>(at) >= 0x80)
                return false;
            parts.AddChar(PSRead<std::uint8_t>(at));
            break;
        default:
            if (!PSStrGet8(at).empty())
                return false;
            parts.Add({}, nullptr);
            break;
        }
    }
    if (parts.Total * 2 > FStringLimit || (head.Sub == 1 && !PSCountAllocation(parts.Total)))
        return false;
    try {
        WriteConcat(parts, head.D, head.Sub == 1);
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace vesk::ps
