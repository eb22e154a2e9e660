/*
 * Implements the script language's built-in routines as handlers over the interpreter's value
 * stack and registers them under upper-case names. Cells are addressed from the top: a result sits
 * at -1 with the parameters from -2 on, and without a result the parameters start at -1. Many
 * routines share DefProc, which picks the code by the number kept in Ext1; the others have a
 * handler each. Returning false means failure or a raised error. The queries at the end recognise
 * routines by the same handler and number, so a renumbering has to reach them too.
 */
#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/values/ps_memory.h"
#include "script/runtime/interp/ps_text_find.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>
#include <type_traits>
#include <locale.h>

namespace vesk::ps {

namespace {

// ---- stack access ------------------------------------------------------------

PPSVariant At(TPSStack* s, std::int64_t pos) { return s->GetItem(static_cast<std::int64_t>(s->Count()) + pos); }

// The value a cell designates (a reference cell is followed to its variable).
TPSVariantIFC Ref(TPSStack* s, std::int64_t pos, bool VarParam = false)
{
    // Positions are added to the cell count, so -1 is the top cell. Handlers test Dta and the type
    // afterwards, since a cell need not designate a usable variable.
    return NewTPSVariantIFC(At(s, pos), VarParam);
}

// A value without a type gives 0, which spares the callers a null test before they compare kinds.
TPSBaseType BaseOf(const TPSVariantIFC& v) { return v.aType ? v.aType->BaseType() : 0; }
bool IsWideKind(TPSBaseType b) { return b == btWideString || b == btUnicodeString; }
bool IsStringKind(TPSBaseType b) { return b == btString || IsWideKind(b); }

// A text parameter read in place where the cell already holds that kind of string, so
// that Copy(s, i, n) or Pos(x, s) on a long s does not copy all of s first; any other
// kind is converted into a string of its own, as the stack's getters do.
template <class S> class TTextArg {
public:
    TTextArg(TPSStack* s, std::int64_t pos)
    {
        const TPSVariantIFC v = Ref(s, pos);
        const TPSBaseType b = BaseOf(v);
        // Both wide kinds are read through PSStrGet16, so either can be used in place; the 8-bit
        // form accepts btString alone.
        if constexpr (std::is_same_v<S, tbtUnicodeString>) {
            if (v.Dta && IsWideKind(b))
                P = &PSStrGet16(v.Dta);
            else
                Own = s->GetUnicodeString(pos);
        } else {
            if (v.Dta && b == btString)
                P = &PSStrGet8(v.Dta);
            else
                Own = s->GetAnsiString(pos);
        }
    }
    const S& operator*() const { return P ? *P : Own; }

private:
    // Null when the text was converted and lives in Own. Otherwise it points into the script
    // variable, which must not change while this object is in use; the callers finish their result
    // before they store it.
    const S* P = nullptr;
    S Own;
};
using TText16 = TTextArg<tbtUnicodeString>;
using TText8 = TTextArg<tbtString>;

// ---- position rules shared by both string kinds ------------------------------------

template <class S> S DoCopy(const S& s, std::int64_t from, std::int64_t count)
{
    std::size_t at = 0, n = 0;
    // For 'hello', from 4 and count 10 give at 3 and n 2, so the result is 'lo'. A range that
    // selects nothing gives an empty string.
    if (!PSCopyRange(s.size(), from, count, at, n))
        return S();
    return s.substr(at, n);
}

// A start outside the text leaves it unchanged, unlike DoCopy, which moves a start below 1 up to
// 1.
template <class S> void DoDelete(S& s, std::int64_t from, std::int64_t count)
{
    const auto len = static_cast<std::int64_t>(s.size());
    if (from < 1 || from > len || count <= 0)
        return;
    // The count is cut to what remains: in five characters, from 4 with count 10 removes min(10,
    // 2) = 2. Comparing with the rest avoids adding from and count, which could overflow.
    s.erase(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(std::min(count, len - from + 1)));
}

// Clamps the position instead of failing: below 1 means the front, past the last character means
// append. In 'ab', position 2 inserts before the 'b' and position 3 appends.
template <class S> void DoInsert(const S& src, S& s, std::int64_t at)
{
    if (src.empty())
        return;
    if (at < 1)
        at = 1;
    if (at > static_cast<std::int64_t>(s.size()))
        s += src;
    else
        s.insert(static_cast<std::size_t>(at - 1), src);
}

// Four UTF-16 characters at d, as one word (in memory order).
std::uint64_t Four(const char16_t* d)
{
    // memcpy reads the four units from an address that need not be aligned for a 64-bit word.
    // Their order inside the word does not matter, because the mask used on it is the same for
    // each unit.
    std::uint64_t w;
    std::memcpy(&w, d, sizeof w);
    return w;
}
// Has a one in each 16-bit lane, so multiplying by a 16-bit mask repeats it four times: 0xFF80
// becomes 0xFF80FF80FF80FF80.
constexpr std::uint64_t kLanes = 0x0001000100010001ull;

template <class S> std::int64_t DoPos(const S& sub, const S& s)
{
    // An empty Sub is not found, so the result is 0 and not 1. The length test also settles every
    // search in an empty text.
    if (sub.empty() || sub.size() > s.size())
        return 0;
    using V = std::basic_string_view<typename S::value_type>;
    const auto p = PSTextFind(V(s), V(sub));
    return p == V::npos ? 0 : static_cast<std::int64_t>(p) + 1;
}

// Pos in the 8-bit kind where S is a UTF-16 text: the position is a byte position in
// S's UTF-8 form. An ASCII Sub matches there exactly where it matches in the UTF-16
// form (every other character turns into bytes of 0x80 and above), so the text is
// searched as it is and only the part before the match is measured.
std::int64_t PosOfText8(const tbtString& sub, TPSStack* Stack, std::int64_t at)
{
    const TPSVariantIFC v = Ref(Stack, at);
    // An 8-bit or converted S is searched by bytes directly. The temporary reader lives until the
    // end of the return expression, which covers the whole search.
    if (!v.Dta || !IsWideKind(BaseOf(v)))
        return DoPos(sub, *TText8(Stack, at));
    return PSTextPos(sub, PSStrGet16(v.Dta));
}
} // namespace

// Gives a one-based byte position in the UTF-8 form of s. For "b" in "éb" the match is at unit 1
// and the "é" before it takes two bytes, so the result is 3.
std::int64_t PSTextPos(const tbtString& sub, const tbtUnicodeString& s)
{
    const bool ascii = std::all_of(sub.begin(), sub.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // A Sub with bytes of 0x80 and above has no unit-by-unit counterpart in UTF-16, so the whole
    // text is converted for it. An empty Sub takes this way too and gets 0 from DoPos.
    if (!ascii || sub.empty())
        return DoPos(sub, Utf16ToUtf8(s));
    // Widening each char on its own is right only because every byte was found to be below 0x80.
    const tbtUnicodeString wide(sub.begin(), sub.end());
    const auto p = PSTextFind(std::u16string_view(s), std::u16string_view(wide));
    if (p == std::u16string_view::npos)
        return 0;
    // Where everything before the match is ASCII (looked at four characters at a time),
    // its UTF-8 form has a byte per character.
    std::size_t i = 0;
    // A bit under 0xFF80 in any lane means a unit of 0x80 or more, which stops the fast loop. The
    // bound i + 4 <= p keeps the read within the part before the match.
    while (i + 4 <= p && (Four(s.data() + i) & (kLanes * 0xFF80u)) == 0)
        i += 4;
    std::int64_t bytes = static_cast<std::int64_t>(i);
    for (; i < p; ++i) {
        const char16_t c = s[i];
        // A surrogate pair is one character of four bytes, counted once by stepping over its
        // second half. Both halves must lie before the match; a lone half is counted as three
        // bytes below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < p && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return bytes + 1;
}

namespace {

// Strips every unit up to 32, control characters included, from both ends. Values are taken as
// unsigned, so UTF-8 bytes of 0x80 and above stay. In an all-blank text b reaches e, the second
// loop does not run and the result is empty.
template <class S> S DoTrim(const S& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[b])) <= 32)
        ++b;
    while (e > b && static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[e - 1])) <= 32)
        --e;
    return s.substr(b, e - b);
}

// Changes a to z and nothing else, so the bytes of a multi-byte UTF-8 character pass through
// unharmed. The text comes in by value and is changed in that copy.
template <class S> S AsciiUpper(S s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<typename S::value_type>(c - 32);
    return s;
}
template <class S> S AsciiLower(S s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<typename S::value_type>(c + 32);
    return s;
}

locale_t Utf8Locale()
{
    // Created at the first call and kept for the life of the process. Two spellings of the name
    // are tried; if neither exists the result stays null and MapCase falls back to ASCII.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

// Maps one UTF-16 unit at a time, so the length stays the same and no mapping that needs more
// characters is made.
tbtUnicodeString MapCase(const tbtUnicodeString& s, bool upper)
{
    locale_t loc = Utf8Locale();
    if (!loc)
        return upper ? AsciiUpper(s) : AsciiLower(s);
    tbtUnicodeString r = s;
    for (auto& c : r) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue; // surrogate halves map to themselves
        const wint_t m = upper ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc);
        // A mapping that does not fit in one unit is dropped and the character stays as it was.
        if (m <= 0xFFFF)
            c = static_cast<char16_t>(m);
    }
    return r;
}

// ---- error helpers ------------------------------------------------------------

bool OutOfStringRange(TPSExec* Caller)
{
    // Returning false here lets a handler report the error and leave in one statement.
    Caller->CMD_Err2(erCustomError, "Out of string range");
    return false;
}

std::int64_t ClampLen(std::int64_t n) { return n < 0 ? 0 : n; }

// ---- DefProc --------------------------------------------------------------------

bool StringKindProc(TPSExec* Caller, std::intptr_t which, TPSStack* Stack)
{
    // The numbers are those from the registration tables. In most cases the kind of the text cell
    // decides whether the 16-bit or the 8-bit form runs, and with it whether positions count units
    // or bytes.
    switch (which) {
    case 3: { // POS
        // The kind of Sub decides: a wide Sub gives a position in UTF-16 units, an 8-bit Sub a
        // byte position, even when S itself is wide.
        if (IsWideKind(BaseOf(Ref(Stack, -2))))
            Stack->SetInt64(-1, DoPos(*TText16(Stack, -2), *TText16(Stack, -3)));
        else
            Stack->SetInt64(-1, PosOfText8(*TText8(Stack, -2), Stack, -3));
        return true;
    }
    case 4: // COPY
        // DoCopy returns a string of its own before the result is stored, so the result variable
        // may be the same one S was read from.
        if (IsWideKind(BaseOf(Ref(Stack, -2))))
            Stack->SetUnicodeString(-1, DoCopy(*TText16(Stack, -2), Stack->GetInt64(-3), Stack->GetInt64(-4)));
        else
            Stack->SetAnsiString(-1, DoCopy(*TText8(Stack, -2), Stack->GetInt64(-3), Stack->GetInt64(-4)));
        return true;
    case 5: { // DELETE
        // Delete has no result, so the variable itself is the top cell, with the start at -2 and
        // the count at -3.
        const TPSVariantIFC v = Ref(Stack, -1, true);
        const TPSBaseType b = BaseOf(v);
        if (!v.Dta || !IsStringKind(b))
            return false;
        // In place where the variable is the text's only holder; else on a copy of its own.
        if (b == btString) {
            if (tbtString* own = PSStrOwn8(v.Dta)) {
                DoDelete(*own, Stack->GetInt64(-2), Stack->GetInt64(-3));
                return true;
            }
            tbtString s = PSStrGet8(v.Dta);
            DoDelete(s, Stack->GetInt64(-2), Stack->GetInt64(-3));
            PSStrSet8(v.Dta, std::move(s));
        } else {
            if (tbtUnicodeString* own = PSStrOwn16(v.Dta)) {
                DoDelete(*own, Stack->GetInt64(-2), Stack->GetInt64(-3));
                return true;
            }
            tbtUnicodeString s = PSStrGet16(v.Dta);
            DoDelete(s, Stack->GetInt64(-2), Stack->GetInt64(-3));
            PSStrSet16(v.Dta, std::move(s));
        }
        return true;
    }
    case 6: { // INSERT
        const TPSVariantIFC v = Ref(Stack, -2, true);
        const TPSBaseType b = BaseOf(v);
        if (!v.Dta || !IsStringKind(b))
            return false;
        // The source is read first: it may be the variable itself (a const parameter).
        // In place where the variable is the text's only holder; else on a copy of its own.
        if (b == btString) {
            const tbtString src = Stack->GetAnsiString(-1);
            // The combined size is checked before the variable is touched, so a refused size
            // leaves the text as it was.
            PSCheckAllocation(PSStrGet8(v.Dta).size() + src.size());
            if (tbtString* own = PSStrOwn8(v.Dta)) {
                DoInsert(src, *own, Stack->GetInt64(-3));
                return true;
            }
            tbtString s = PSStrGet8(v.Dta);
            DoInsert(src, s, Stack->GetInt64(-3));
            PSStrSet8(v.Dta, std::move(s));
        } else {
            const tbtUnicodeString src = Stack->GetUnicodeString(-1);
            // The limit is in bytes, hence two for each UTF-16 unit.
            PSCheckAllocation((PSStrGet16(v.Dta).size() + src.size()) * 2);
            if (tbtUnicodeString* own = PSStrOwn16(v.Dta)) {
                DoInsert(src, *own, Stack->GetInt64(-3));
                return true;
            }
            tbtUnicodeString s = PSStrGet16(v.Dta);
            DoInsert(src, s, Stack->GetInt64(-3));
            PSStrSet16(v.Dta, std::move(s));
        }
        return true;
    }
    case 7: case 43: { // STRGET, WSTRGET
        const TPSVariantIFC v = Ref(Stack, -2, true);
        const TPSBaseType b = BaseOf(v);
        // The narrow routine takes btString and btUnicodeString, while the wide one takes both
        // wide kinds and refuses btString.
        const bool ok = which == 7 ? (b == btString || b == btUnicodeString) : IsWideKind(b);
        if (!v.Dta || !ok)
            return false;
        const std::int64_t i = Stack->GetInt64(-3);
        if (b == btString) {
            const tbtString& s = PSStrGet8(v.Dta);
            // Indexes start at 1, so an empty text has no valid one and every index ends in the
            // range error.
            if (i < 1 || i > static_cast<std::int64_t>(s.size()))
                return OutOfStringRange(Caller);
            // The cast through an unsigned byte makes 0xE9 come out as 233 and not as a negative
            // number.
            Stack->SetUInt(-1, static_cast<std::uint8_t>(s[static_cast<std::size_t>(i - 1)]));
        } else {
            const tbtUnicodeString& s = PSStrGet16(v.Dta);
            if (i < 1 || i > static_cast<std::int64_t>(s.size()))
                return OutOfStringRange(Caller);
            Stack->SetUInt(-1, s[static_cast<std::size_t>(i - 1)]);
        }
        return true;
    }
    case 8: case 44: { // STRSET, WSTRSET
        const TPSVariantIFC v = Ref(Stack, -3, true);
        const TPSBaseType b = BaseOf(v);
        const bool ok = which == 8 ? (b == btString || b == btUnicodeString) : IsWideKind(b);
        if (!v.Dta || !ok)
            return false;
        const std::int64_t i = Stack->GetInt64(-2);
        // WStrSet declares its character as AnyString: take the first character then.
        const TPSVariantIFC c = Ref(Stack, -1);
        // An empty character string stands for character 0. A real character or number cell is
        // read through GetUInt instead.
        std::uint32_t ch = 0;
        if (IsWideKind(BaseOf(c))) {
            const tbtUnicodeString& cs = PSStrGet16(c.Dta);
            ch = cs.empty() ? 0 : cs[0];
        } else if (BaseOf(c) == btString) {
            const tbtString& cs = PSStrGet8(c.Dta);
            ch = cs.empty() ? 0 : static_cast<std::uint8_t>(cs[0]);
        } else {
            ch = Stack->GetUInt(-1);
        }
        // The change is made in a copy and stored after the range test, so a bad index leaves the
        // variable alone and other holders of the same text keep theirs. An 8-bit text takes the
        // low byte of the character.
        if (b == btString) {
            tbtString s = PSStrGet8(v.Dta);
            if (i < 1 || i > static_cast<std::int64_t>(s.size()))
                return OutOfStringRange(Caller);
            s[static_cast<std::size_t>(i - 1)] = static_cast<char>(ch);
            PSStrSet8(v.Dta, std::move(s));
        } else {
            tbtUnicodeString s = PSStrGet16(v.Dta);
            if (i < 1 || i > static_cast<std::int64_t>(s.size()))
                return OutOfStringRange(Caller);
            s[static_cast<std::size_t>(i - 1)] = static_cast<char16_t>(ch);
            PSStrSet16(v.Dta, std::move(s));
        }
        return true;
    }
    case 10: case 11: { // UPPERCASE, LOWERCASE
        const bool up = which == 10;
        const TPSBaseType b = BaseOf(Ref(Stack, -2));
        // btUnicodeString and 8-bit texts change only the ASCII letters, whereas btWideString goes
        // through the locale's table and so changes accented letters too.
        if (b == btUnicodeString) {
            const tbtUnicodeString s = Stack->GetUnicodeString(-2);
            Stack->SetUnicodeString(-1, up ? AsciiUpper(s) : AsciiLower(s));
        } else if (b == btWideString) {
            Stack->SetUnicodeString(-1, MapCase(Stack->GetUnicodeString(-2), up));
        } else {
            const tbtString s = Stack->GetAnsiString(-2);
            Stack->SetAnsiString(-1, up ? AsciiUpper(s) : AsciiLower(s));
        }
        return true;
    }
    case 12: // TRIM
        if (BaseOf(Ref(Stack, -2)) == btUnicodeString)
            Stack->SetUnicodeString(-1, DoTrim(Stack->GetUnicodeString(-2)));
        else if (BaseOf(Ref(Stack, -2)) == btWideString)
            Stack->SetUnicodeString(-1, DoTrim(Stack->GetUnicodeString(-2)));
        else // through the UTF-16 form, as the wide variant does
            Stack->SetAnsiString(-1, Utf16ToUtf8(DoTrim(Utf8ToUtf16(Stack->GetAnsiString(-2)))));
        return true;
    case 25: case 26: case 27: { // PADL, PADR, PADZ
        // This is the total width wanted, not the number of fill characters. It counts bytes for
        // an 8-bit text and UTF-16 units for a wide one.
        const std::int64_t n = Stack->GetInt64(-3);
        if (IsWideKind(BaseOf(Ref(Stack, -2)))) {
            const tbtUnicodeString s = Stack->GetUnicodeString(-2);
            // Number 26 fills on the right with blanks; 25 and 27 fill on the left with blanks and
            // zeros.
            Stack->SetUnicodeString(-1, which == 26 ? PSUPadr(s, n) : PSUPadl(s, n, which == 25 ? u' ' : u'0'));
        } else {
            const tbtString s = Stack->GetAnsiString(-2);
            Stack->SetAnsiString(-1, which == 26 ? PSPadr(s, n) : PSPadl(s, n, which == 25 ? ' ' : '0'));
        }
        return true;
    }
    default:
        return false;
    }
}

// Answers whether a variable holds something: a non-zero integer, a non-null stored pointer, or a
// non-empty wide string. For any other kind the call itself fails, which is different from the
// answer False.
bool Assigned(TPSStack* Stack)
{
    const TPSVariantIFC v = Ref(Stack, -2);
    if (!v.Dta)
        return false;
    bool r = false;
    switch (BaseOf(v)) {
    case btU8: case btS8: r = PSRead<std::uint8_t>(v.Dta) != 0; break;
    case btU16: case btS16: r = PSRead<std::uint16_t>(v.Dta) != 0; break;
    case btU32: case btS32: r = PSRead<std::uint32_t>(v.Dta) != 0; break;
    // These kinds are judged by the stored pointer alone, without reading what it points to.
    case btString: case btArray: case btPChar: case btClass: case btInterface: case btUnicodeString:
        r = PSRead<void*>(v.Dta) != nullptr;
        break;
    case btWideString: r = !PSStrGet16(v.Dta).empty(); break;
    default: return false;
    }
    Stack->SetUInt(-1, r ? 1 : 0);
    return true;
}

// The UTF-16 text cell I from the top (-1 = top) holds or refers to; nil where it is none.
void* TopText16(TPSStack* Stack, std::int64_t I)
{
    const PPSVariant c = Stack->GetItem(static_cast<std::int64_t>(Stack->Count()) + I);
    if (!c || !c->FType)
        return nullptr;
    void* d = c->Data();
    const TPSTypeRec* t = c->FType;
    // One reference is followed, so a variable passed by reference is recognised like a cell that
    // holds the text itself.
    if (t->BaseType() == btPointer) {
        const TPSPointerValue p = PSGetPointer(d);
        d = p.DataDest;
        t = p.aType;
    }
    // btWideString is refused here even though it is UTF-16 as well; the callers then take the
    // path through the 8-bit form.
    return d && t && t->BaseType() == btUnicodeString ? d : nullptr;
}

// A UTF-16 text whose units are all ASCII as the same units one byte each (what the
// conversion to UTF-8 makes of it, without its work per unit); false for any other.
bool NarrowAscii(const tbtUnicodeString& s, tbtString& out)
{
    const std::size_t n = s.size();
    out.resize(n);
    // (Not the same memory: the loop is made in wide steps.)
    const char16_t* __restrict from = s.data();
    char* __restrict d = out.data();
    // Collects the bits of all units, so one test at the end finds any unit of 0x80 or more
    // without a branch in the loop. An empty text counts as ASCII. On false, out holds cut-off
    // units and has to be replaced by the caller.
    unsigned any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        any |= from[i];
        d[i] = static_cast<char>(from[i]);
    }
    return any < 0x80;
}

// Re-raises the error that the innermost except part is handling.
template <class E> bool RaiseLast(E* Caller)
{
    // The handler is a template so that this test can choose a branch; in a plain function, naming
    // a method the class lacks would not compile.
    if constexpr (requires { Caller->InnermostExceptionFrame(); }) {
        TPSExceptionHandler* e = Caller->InnermostExceptionFrame();
        // Outside an except part there is nothing to raise again, so the call succeeds and does
        // nothing.
        if (!e || e->ExceptOffset != PSExceptEntered)
            return true;
        // The object is taken out of the frame before the raise, so the frame and the new raise do
        // not both hold it. Setting the pointer to null makes that certain, as a move alone need
        // not.
        std::exception_ptr obj = std::move(e->ExceptionObject);
        e->ExceptionObject = nullptr;
        const auto proc = Caller->ExceptionProcNo();
        // The UTF-16 form of the message is noted just before the raise it belongs to, in the same
        // order as RAISEEXCEPTION does it.
        if (e->ExceptionParam16.Box)
            Caller->NoteRaiseText16(&e->ExceptionParam16.Box, e->ExceptionParam16.Ascii);
        Caller->ExceptionProc(proc, PSExceptEntered, e->ExceptionData, e->ExceptionParam, std::move(obj));
        // False tells the interpreter that the call ended in an error, the one just raised.
        return false;
    } else {
        // Without access to the frame: re-raise what the handler reports as the last error.
        if (Caller->ExceptionFrameCount() == 0 || Caller->LastEx() == ErNoError)
            return true;
        Caller->ExceptionProc(Caller->ExceptionProcNo(), PSExceptEntered, Caller->LastEx(), Caller->LastExParam(),
                              Caller->LastExObject());
        return false;
    }
}

bool DefProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    const auto which = reinterpret_cast<std::intptr_t>(p->Ext1());
    switch (which) {
    case 0: case 40: Stack->SetAnsiString(-1, IntToStr(Stack->GetInt64(-2))); return true;
    case 1: Stack->SetInt(-1, StrToInt(Stack->GetAnsiString(-2))); return true;
    case 2: Stack->SetInt(-1, StrToIntDef(Stack->GetAnsiString(-2), Stack->GetInt(-3))); return true;
    case 15: Stack->SetReal(-1, std::sin(Stack->GetReal(-2))); return true;
    case 16: Stack->SetReal(-1, std::cos(Stack->GetReal(-2))); return true;
    case 17: Stack->SetReal(-1, std::sqrt(Stack->GetReal(-2))); return true;
    case 18: // ROUND: halves to the even neighbour
        // Rounding is done in 64 bits and the low 32 bits are kept, so 4294967297.0 gives 1.
        Stack->SetInt(-1, static_cast<std::int32_t>(PSRoundToInt64(Stack->GetReal(-2))));
        return true;
    case 19: { // TRUNC
        const double x = std::trunc(Stack->GetReal(-2));
        // The test is written as a negation so that NaN, which fails both comparisons, is refused
        // too. The upper bound is excluded because 2 to the power 63 does not fit in a signed
        // 64-bit integer. Inside the range the low 32 bits are kept: 4294967301.7 gives 5.
        if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
            throw EMathError("Invalid floating point operation");
        Stack->SetInt(-1, static_cast<std::int32_t>(static_cast<std::int64_t>(x)));
        return true;
    }
    case 20: Stack->SetReal(-1, std::trunc(Stack->GetReal(-2)) + 0.0); return true; // + 0.0: no negative zero
    case 21: Stack->SetReal(-1, 3.141592653589793); return true;
    case 22: Stack->SetReal(-1, std::fabs(Stack->GetReal(-2))); return true;
    case 23: Stack->SetReal(-1, StrToFloat(Stack->GetAnsiString(-2))); return true;
    case 24: Stack->SetAnsiString(-1, FloatToStr(Stack->GetReal(-2))); return true;
    case 28: { // REPLICATE, STRINGOFCHAR
        const TPSVariantIFC c = Ref(Stack, -2);
        char ch = 0;
        // The fill character may arrive as a string, of which the first byte is used; an empty one
        // fills with zero bytes.
        if (BaseOf(c) == btString) {
            const tbtString& s = PSStrGet8(c.Dta);
            ch = s.empty() ? 0 : s[0];
        } else {
            ch = static_cast<char>(Stack->GetUInt(-2));
        }
        // A negative count gives an empty string. The size is checked before the string is built.
        const std::int64_t n = ClampLen(Stack->GetInt64(-3));
        PSCheckAllocation(static_cast<std::uint64_t>(n));
        Stack->SetAnsiString(-1, tbtString(static_cast<std::size_t>(n), ch));
        return true;
    }
    case 29: return Assigned(Stack);
    case 30: return RaiseLast(Caller);
    case 31: {
        const void* text = TopText16(Stack, -2);
        tbtString param;
        // An all-ASCII message is narrowed directly. When that fails, param holds unusable bytes,
        // and the ordinary conversion below overwrites it.
        const bool ascii = text && NarrowAscii(PSStrGet16(text), param);
        if (!ascii)
            param = Stack->GetAnsiString(-2);
        // The original text is noted before CMD_Err2 raises the error, so the wide form can be
        // matched with this raise.
        if (text)
            Caller->NoteRaiseText16(text, ascii);
        Caller->CMD_Err2(static_cast<TPSError>(Stack->GetUInt(-1)), param);
        return false;
    }
    case 32: Stack->SetUInt(-1, Caller->LastEx()); return true;
    case 33: {
        // A btUnicodeString result is first offered the noted text as it is. If there is none to
        // share, or the result is of another kind, the 8-bit message is converted.
        if (void* into = TopText16(Stack, -1); into && Caller->ShareExceptionText16(into))
            return true;
        Stack->SetAnsiString(-1, Caller->LastExParam());
        return true;
    }
    case 34: Stack->SetUInt(-1, static_cast<std::uint32_t>(Caller->LastExProc())); return true;
    case 35: Stack->SetUInt(-1, Caller->LastExPos()); return true;
    case 36:
        Stack->SetAnsiString(-1, PSErrorToString(static_cast<TPSError>(Stack->GetUInt(-2)), Stack->GetAnsiString(-3)));
        return true;
    // The detour through UTF-16 is needed because MapCase works on whole units; mapping UTF-8 byte
    // by byte would miss every letter outside ASCII.
    case 37: Stack->SetAnsiString(-1, Utf16ToUtf8(MapCase(Utf8ToUtf16(Stack->GetAnsiString(-2)), true))); return true;
    case 38: Stack->SetAnsiString(-1, Utf16ToUtf8(MapCase(Utf8ToUtf16(Stack->GetAnsiString(-2)), false))); return true;
    case 39: Stack->SetInt64(-1, PSStrToInt64(Stack->GetAnsiString(-2))); return true;
    case 41: {
        std::int64_t v;
        // PSStrToInt64 throws invalid_argument for bad digits and for overflow alike, so both give
        // the default. Other exceptions pass on to the caller.
        try {
            v = PSStrToInt64(Stack->GetAnsiString(-2));
        } catch (const std::invalid_argument&) {
            v = Stack->GetInt64(-3);
        }
        Stack->SetInt64(-1, v);
        return true;
    }
    case 42: {
        const TPSVariantIFC v = Ref(Stack, -2);
        // This is the size of the variable a reference leads to, not of the reference; a cell
        // without a type counts as 0.
        Stack->SetUInt(-1, v.aType ? v.aType->RealSize() : 0);
        return true;
    }
    default: return StringKindProc(Caller, which, Stack);
    }
}

// ---- notification variants ---------------------------------------------------------

bool NVarProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    // The routines work only where the executing object also implements the host interface;
    // elsewhere the call fails.
    auto* host = dynamic_cast<TPSNotificationVariantHost*>(Caller);
    if (!host)
        return false;
    // Both routines share this handler, and Case(0) is a null pointer, so null marks SET and the
    // other value GET.
    if (p->Ext1() == nullptr) { // SET: Name at -1, V at -2
        PPSVariant v = At(Stack, -2);
        // The cell itself is examined without following a reference, so the value has to be a
        // variant held directly in it.
        if (!v || !v->FType || v->FType->BaseType() != btVariant)
            return false;
        return host->SetNotificationVariant(Stack->GetAnsiString(-1), PSVarGet(v->Data()));
    }
    const TPSVariantIFC r = Ref(Stack, -1, true);
    if (!r.Dta || BaseOf(r) != btVariant)
        return false;
    // The value is fetched into a local first, so a failed lookup leaves the result variable
    // unchanged.
    TVariant v;
    if (!host->GetNotificationVariant(Stack->GetAnsiString(-2), v))
        return false;
    PSVarSet(r.Dta, std::move(v));
    return true;
}

// ---- arrays, lengths, ordinals, sets ----------------------------------------------------

bool GetArrayLength(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TPSVariantIFC v = Ref(Stack, -2, true);
    if (!v.Dta)
        return false;
    // The length of a static array belongs to its type, while that of a dynamic array is read from
    // the variable.
    if (BaseOf(v) == btStaticArray)
        Stack->SetInt64(-1, static_cast<TPSTypeRec_StaticArray*>(v.aType)->Size());
    else if (BaseOf(v) == btArray)
        Stack->SetInt64(-1, PSDynArrayGetLength(v.Dta, v.aType));
    else
        return false;
    return true;
}

bool SetArrayLength(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TPSVariantIFC v = Ref(Stack, -1, true);
    if (!v.Dta || BaseOf(v) != btArray)
        return false;
    const std::int64_t n = Stack->GetInt64(-2);
    // A negative length is taken as 0, which empties the array.
    PSDynArraySetLength(v.Dta, v.aType, n < 0 ? 0 : n);
    return true;
}

bool Length_(TPSExec* Caller, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TPSVariantIFC v = Ref(Stack, -2);
    if (!v.Dta) {
        Caller->CMD_Err(ErTypeMismatch);
        return false;
    }
    std::int64_t n = 0;
    switch (BaseOf(v)) {
    case btString: n = static_cast<std::int64_t>(PSStrGet8(v.Dta).size()); break;
    case btWideString: case btUnicodeString: n = static_cast<std::int64_t>(PSStrGet16(v.Dta).size()); break;
    case btArray: n = PSDynArrayGetLength(v.Dta, v.aType); break;
    case btStaticArray: n = static_cast<TPSTypeRec_StaticArray*>(v.aType)->Size(); break;
    case btVariant: {
        const TVariant& x = PSVarGet(v.Dta);
        // An unassigned variant has length 0; any other is measured by its text form in UTF-16
        // units, whatever kind of value it holds.
        n = x.IsEmpty() ? 0 : static_cast<std::int64_t>(x.AsUnicodeString().size());
        break;
    }
    default: Caller->CMD_Err(ErTypeMismatch); return false;
    }
    Stack->SetInt64(-1, n);
    return true;
}

bool SetLength_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TPSVariantIFC v = Ref(Stack, -1, true);
    if (!v.Dta)
        return false;
    const std::int64_t n = ClampLen(Stack->GetInt64(-2));
    switch (BaseOf(v)) {
    case btArray: PSDynArraySetLength(v.Dta, v.aType, n); return true;
    case btString: {
        PSCheckAllocation(static_cast<std::uint64_t>(n));
        tbtString s = PSStrGet8(v.Dta);
        // Growing fills with zero characters and shrinking cuts the end. For this kind the length
        // is in bytes, so a cut can fall inside a multi-byte character.
        s.resize(static_cast<std::size_t>(n));
        PSStrSet8(v.Dta, std::move(s));
        return true;
    }
    case btWideString: case btUnicodeString: {
        // Two bytes for each unit, as the limit is in bytes.
        PSCheckAllocation(static_cast<std::uint64_t>(n) * 2);
        tbtUnicodeString s = PSStrGet16(v.Dta);
        s.resize(static_cast<std::size_t>(n));
        PSStrSet16(v.Dta, std::move(s));
        return true;
    }
    default: return false;
    }
}

// Integer and character kinds answer from the type alone. Strings run from 1 to their length and
// dynamic arrays from 0 to length - 1, so for an empty one High is one below Low and a counting
// loop does not run.
bool LowHigh(TPSStack* Stack, bool high)
{
    const TPSVariantIFC v = Ref(Stack, -2);
    std::int64_t r = 0;
    switch (BaseOf(v)) {
    case btU8: r = high ? 255 : 0; break;
    case btS8: r = high ? 127 : -128; break;
    case btU16: r = high ? 65535 : 0; break;
    case btS16: r = high ? 32767 : -32768; break;
    case btU32: r = high ? 4294967295LL : 0; break;
    case btS32: r = high ? 2147483647LL : -2147483648LL; break;
    case btS64: r = high ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min(); break;
    case btChar: r = high ? 255 : 0; break;
    case btWideChar: r = high ? 65535 : 0; break;
    case btString:
        // Low of a string or dynamic array is a constant, so data is required for High alone.
        if (high && !v.Dta)
            return false;
        r = high ? static_cast<std::int64_t>(PSStrGet8(v.Dta).size()) : 1;
        break;
    case btWideString: case btUnicodeString:
        if (high && !v.Dta)
            return false;
        r = high ? static_cast<std::int64_t>(PSStrGet16(v.Dta).size()) : 1;
        break;
    case btArray:
        if (high && !v.Dta)
            return false;
        r = high ? PSDynArrayGetLength(v.Dta, v.aType) - 1 : 0;
        break;
    case btStaticArray: {
        auto* t = static_cast<TPSTypeRec_StaticArray*>(v.aType);
        // With start -2 and size 5 the bounds are -2 and 2. The start is widened to 64 bits before
        // the addition, so the sum cannot overflow 32 bits.
        r = high ? std::int64_t{t->StartOffset()} + t->Size() - 1 : t->StartOffset();
        break;
    }
    default: return false;
    }
    Stack->SetInt64(-1, r);
    return true;
}
bool Low_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return LowHigh(Stack, false); }
bool High_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return LowHigh(Stack, true); }

bool Step(TPSStack* Stack, std::int32_t d)
{
    const TPSVariantIFC v = Ref(Stack, -1, true);
    if (!v.Dta)
        return false;
    const TPSBaseType b = BaseOf(v);
    bool ok = true;
    // This covers the integer kinds up to 32 bits as one range, so it depends on the numeric order
    // of the kind constants.
    if (b >= btU8 && b <= btS32) {
        // Written back as a 32-bit integer: wraps at the variable's width.
        const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(PSGetInt(v.Dta, v.aType)) +
                                                 static_cast<std::uint32_t>(d));
        PSSetInt(v.Dta, v.aType, ok, x);
    } else if (b == btS64) {
        // Adding as unsigned makes the wrap well defined: one more than the largest 64-bit value
        // gives the smallest.
        const auto x = static_cast<std::int64_t>(static_cast<std::uint64_t>(PSRead<std::int64_t>(v.Dta)) +
                                                 static_cast<std::uint64_t>(std::int64_t{d}));
        PSWrite(v.Dta, x);
    } else if (b == btChar) {
        PSWrite(v.Dta, static_cast<std::uint8_t>(PSRead<std::uint8_t>(v.Dta) + d));
    } else if (b == btWideChar) {
        PSWrite(v.Dta, static_cast<std::uint16_t>(PSRead<std::uint16_t>(v.Dta) + d));
    } else {
        return false;
    }
    // PSSetInt can clear ok, so a write it refuses becomes a failed call.
    return ok;
}
bool Inc_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return Step(Stack, 1); }
bool Dec_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return Step(Stack, -1); }

bool SetBit(TPSStack* Stack, bool on)
{
    const TPSVariantIFC s = Ref(Stack, -1, true);
    const TPSVariantIFC e = Ref(Stack, -2);
    if (!s.Dta || BaseOf(s) != btSet || !e.Dta)
        return false;
    // Any ordinal element: a set of Char takes a Char, an integer literal arrives as
    // a 32-bit integer.
    std::int64_t el = 0;
    // The element is read at its own width and sign. A negative one stays negative in 64 bits and
    // so fails the range test instead of turning into a large bit number.
    switch (BaseOf(e)) {
    case btU8: case btChar: el = PSRead<std::uint8_t>(e.Dta); break;
    case btS8: el = PSRead<std::int8_t>(e.Dta); break;
    case btU16: case btWideChar: el = PSRead<std::uint16_t>(e.Dta); break;
    case btS16: el = PSRead<std::int16_t>(e.Dta); break;
    case btU32: el = PSRead<std::uint32_t>(e.Dta); break;
    case btS32: el = PSRead<std::int32_t>(e.Dta); break;
    case btS64: el = PSRead<std::int64_t>(e.Dta); break;
    default: return false;
    }
    // An element outside the set names no member of it: ignored.
    if (el < 0 || el >= static_cast<TPSTypeRec_Set*>(s.aType)->aBitSize())
        return true;
    // Element 10 is in byte 10 / 8 = 1 at bit 10 % 8 = 2, so its mask is 4. The range test above
    // keeps the byte inside the set.
    auto* byte = static_cast<std::uint8_t*>(s.Dta) + el / 8;
    if (on)
        *byte = static_cast<std::uint8_t>(*byte | (1u << (el % 8)));
    else
        *byte = static_cast<std::uint8_t>(*byte & ~(1u << (el % 8)));
    return true;
}
bool Include_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return SetBit(Stack, true); }
bool Exclude_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return SetBit(Stack, false); }

// ---- variants -----------------------------------------------------------------------

bool VariantResult(TPSStack* Stack, TVariant v)
{
    // The result may be a reference to the variable it is assigned to.
    const TPSVariantIFC r = Ref(Stack, -1, true);
    // The result cell has to lead to a variant; for any other kind the call fails and nothing is
    // stored.
    if (!r.Dta || BaseOf(r) != btVariant)
        return false;
    PSVarSet(r.Dta, std::move(v));
    return true;
}

const TVariant* VariantArg(TPSStack* Stack, std::int64_t pos)
{
    const TPSVariantIFC v = Ref(Stack, pos);
    if (!v.Dta || BaseOf(v) != btVariant)
        return nullptr;
    // Points into the script variable without copying, so it holds only until that variable is
    // written.
    return &PSVarGet(v.Dta);
}

bool Unassigned(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return VariantResult(Stack, TVariant()); }
bool Null(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack) { return VariantResult(Stack, TVariant::Null()); }
bool VarIsEmpty(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TVariant* v = VariantArg(Stack, -2);
    if (!v)
        return false;
    Stack->SetUInt(-1, v->IsEmpty() ? 1 : 0);
    return true;
}
bool VarIsNull(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TVariant* v = VariantArg(Stack, -2);
    if (!v)
        return false;
    Stack->SetUInt(-1, v->IsNull() ? 1 : 0);
    return true;
}
bool VarType_(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TVariant* v = VariantArg(Stack, -2);
    if (!v)
        return false;
    Stack->SetUInt(-1, v->VType());
    return true;
}

// IDispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: String; Par: array of
// Variant): Variant — result -1, Self -2, PropertySet -3, Name -4, Par -5. A late-bound call on
// a Variant goes to the host's dispatch object (TPSDispatch) by name.
bool IDispatchInvoke(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TPSVariantIFC self = Ref(Stack, -2);
    // A nil interface and a value that is no interface at all raise the same error, before any
    // argument is looked at.
    if (!self.Dta || BaseOf(self) != btInterface || PSIntfGet(self.Dta) == nullptr)
        throw EPSException("Variant is null, cannot invoke", nullptr, 0, 0);
    // An interface that is not a dispatch object has no methods that can be called by name.
    auto* disp = dynamic_cast<TPSDispatch*>(PSIntfGet(self.Dta));
    if (!disp)
        throw std::runtime_error("Unknown method");
    const TPSVariantIFC set = Ref(Stack, -3), name = Ref(Stack, -4), par = Ref(Stack, -5);
    if (!set.Dta || !name.Dta || !par.Dta || BaseOf(par) != btArray)
        return false;
    const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(par.aType)->ArrayType();
    // The elements are read below as variants by address, so an array of any other element type
    // has to be refused here.
    if (!el || el->BaseType() != btVariant)
        return false;
    std::vector<TVariant> args;
    const auto* data = static_cast<const std::uint8_t*>(PSDynArrayData(par.Dta));
    const std::int64_t n = PSDynArrayGetLength(par.Dta, par.aType);
    // The arguments are copied, so the host gets values of its own rather than references into the
    // script's array.
    for (std::int64_t i = 0; i < n; ++i)
        args.push_back(PSVarGet(data + i * el->RealSize()));
    // The object stays counted while the host runs.
    TPSIntfRef keep(disp);
    return VariantResult(Stack, disp->Invoke(PSGetAnsiString(name.Dta, name.aType), PSGetUInt(set.Dta, set.aType) != 0,
                                             args));
}

// VarArrayGet(var S: Variant; I: Integer): Variant — result -1, S -2, I -3.
bool VarArrayGet(TPSExec* Caller, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TVariant* s = VariantArg(Stack, -2);
    if (!s)
        return false;
    if (!s->IsArray()) {
        Caller->CMD_Err(ErTypeMismatch);
        return false;
    }
    const std::int64_t i = Stack->GetInt64(-3);
    // Variant arrays count from 0, unlike the string routines, so the length itself is already out
    // of range.
    if (i < 0 || i >= static_cast<std::int64_t>(s->Array().size())) {
        Caller->CMD_Err(ErOutOfRange);
        return false;
    }
    // The element is copied into the by-value parameter before the result is stored, so V := V[i]
    // works even when both are the same variable.
    return VariantResult(Stack, s->Array()[static_cast<std::size_t>(i)]);
}

// VarArraySet(c: Variant; I: Integer; var s: Variant) — c -1, I -2, s -3.
bool VarArraySet(TPSExec* Caller, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    const TVariant* c = VariantArg(Stack, -1);
    const TPSVariantIFC s = Ref(Stack, -3, true);
    if (!c || !s.Dta || BaseOf(s) != btVariant)
        return false;
    // Works on a copy of the array and stores it back at the end. An error leaves the variable
    // unchanged, and c may be the same variable as s, because it is still intact when the element
    // is assigned.
    TVariant arr = PSVarGet(s.Dta);
    if (!arr.IsArray()) {
        Caller->CMD_Err(ErTypeMismatch);
        return false;
    }
    const std::int64_t i = Stack->GetInt64(-2);
    if (i < 0 || i >= static_cast<std::int64_t>(arr.Array().size())) {
        Caller->CMD_Err(ErOutOfRange);
        return false;
    }
    arr.Array()[static_cast<std::size_t>(i)] = *c;
    PSVarSet(s.Dta, std::move(arr));
    return true;
}

// Packs a small routine number into the pointer-sized data field; the handlers cast it back and do
// not dereference it.
void* Case(std::intptr_t n) { return reinterpret_cast<void*>(n); }

} // namespace

// Gives '007' for '7' with width 3 and fill '0'. A text already as long as n, or any text when n
// is negative, comes back whole, not cut.
tbtString PSPadl(const tbtString& s, std::int64_t n, char fill)
{
    const auto len = static_cast<std::int64_t>(s.size());
    // The size is checked only when the text will grow, which also keeps a negative n from being
    // turned into a huge unsigned number.
    if (n > len)
        PSCheckAllocation(static_cast<std::uint64_t>(n));
    return n <= len ? s : tbtString(static_cast<std::size_t>(n - len), fill) + s;
}
tbtString PSPadr(const tbtString& s, std::int64_t n)
{
    const auto len = static_cast<std::int64_t>(s.size());
    if (n > len)
        PSCheckAllocation(static_cast<std::uint64_t>(n));
    return n <= len ? s : s + tbtString(static_cast<std::size_t>(n - len), ' ');
}
tbtUnicodeString PSUPadl(const tbtUnicodeString& s, std::int64_t n, char16_t fill)
{
    const auto len = static_cast<std::int64_t>(s.size());
    // The width is in UTF-16 units and the limit in bytes, hence the factor of two.
    if (n > len)
        PSCheckAllocation(static_cast<std::uint64_t>(n) * 2);
    return n <= len ? s : tbtUnicodeString(static_cast<std::size_t>(n - len), fill) + s;
}
tbtUnicodeString PSUPadr(const tbtUnicodeString& s, std::int64_t n)
{
    const auto len = static_cast<std::int64_t>(s.size());
    if (n > len)
        PSCheckAllocation(static_cast<std::uint64_t>(n) * 2);
    return n <= len ? s : s + tbtUnicodeString(static_cast<std::size_t>(n - len), u' ');
}
tbtUnicodeString PSUnicodeUpper(const tbtUnicodeString& s) { return MapCase(s, true); }
tbtUnicodeString PSUnicodeLower(const tbtUnicodeString& s) { return MapCase(s, false); }

// Accepts leading blanks, one sign, an optional $ or 0x prefix for hexadecimal, and then digits up
// to the end of the text. Anything after the digits, a trailing blank included, is an error.
std::int64_t PSStrToInt64(const tbtString& text)
{
    // Throws in every case; the return type exists only so that it can be used in a return
    // statement. The message quotes the whole input.
    auto fail = [&]() -> std::int64_t { throw std::invalid_argument("'" + text + "' is not a valid integer value"); };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        neg = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Reached when no digit follows, as for an empty text, a lone sign, "$" or "0x".
    if (i >= text.size())
        return fail();
    std::uint64_t v = 0;
    // A negative decimal may be one larger in size than a positive one, because the smallest value
    // is -9223372036854775808. Hexadecimal may use all 64 bits, so $FFFFFFFFFFFFFFFF gives -1.
    const std::uint64_t limit = base == 10 ? (neg ? 9223372036854775808ULL : 9223372036854775807ULL)
                                           : std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return fail();
        // Tests before multiplying, so v cannot overflow. With v = 922337203685477580 and the
        // positive limit, a digit 7 just fits, while for 8 the quotient is 922337203685477579 and
        // the number is refused.
        if (v > (limit - d) / base)
            return fail();
        v = v * base + d;
    }
    // Negating as unsigned is well defined for 9223372036854775808 too, which a signed negation
    // could not represent.
    return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

void PSRegisterStandardProcs(TPSExec& E)
{
    E.RegisterFunctionName("!NOTIFICATIONVARIANTSET", NVarProc, Case(0), nullptr);
    E.RegisterFunctionName("!NOTIFICATIONVARIANTGET", NVarProc, Case(1), nullptr);
    // The numbers in these tables have to agree with the case labels in DefProc and StringKindProc
    // and with the queries at the end of the file.
    static constexpr struct {
        const char* Name;
        std::intptr_t N;
    } defs1[] = {{"INTTOSTR", 0}, {"STRTOINT", 1}, {"STRTOINTDEF", 2}, {"POS", 3},       {"COPY", 4},
                 {"DELETE", 5},   {"INSERT", 6},   {"STRGET", 7},      {"STRSET", 8},    {"UPPERCASE", 10},
                 {"LOWERCASE", 11}, {"TRIM", 12}};
    for (const auto& d : defs1)
        E.RegisterFunctionName(d.Name, DefProc, Case(d.N), nullptr);
    E.RegisterFunctionName("LENGTH", Length_, nullptr, nullptr);
    E.RegisterFunctionName("SETLENGTH", SetLength_, nullptr, nullptr);
    E.RegisterFunctionName("LOW", Low_, nullptr, nullptr);
    E.RegisterFunctionName("HIGH", High_, nullptr, nullptr);
    E.RegisterFunctionName("DEC", Dec_, nullptr, nullptr);
    E.RegisterFunctionName("INC", Inc_, nullptr, nullptr);
    E.RegisterFunctionName("INCLUDE", Include_, nullptr, nullptr);
    E.RegisterFunctionName("EXCLUDE", Exclude_, nullptr, nullptr);
    static constexpr struct {
        const char* Name;
        std::intptr_t N;
    } defs2[] = {{"SIN", 15},  {"COS", 16},        {"SQRT", 17},       {"ROUND", 18},     {"TRUNC", 19},
                 {"INT", 20},  {"PI", 21},         {"ABS", 22},        {"STRTOFLOAT", 23}, {"FLOATTOSTR", 24},
                 {"PADL", 25}, {"PADR", 26},       {"PADZ", 27},       {"REPLICATE", 28}, {"STRINGOFCHAR", 28},
                 {"!ASSIGNED", 29}};
    // REPLICATE and STRINGOFCHAR are two names for number 28, so they behave alike in every
    // respect.
    for (const auto& d : defs2)
        E.RegisterFunctionName(d.Name, DefProc, Case(d.N), nullptr);
    // The six variant and late-binding routines: our variant type is the engine's own,
    // so they are plain handlers rather than native code behind the call bridge.
    E.RegisterFunctionName("UNASSIGNED", Unassigned, nullptr, nullptr);
    E.RegisterFunctionName("VARISEMPTY", VarIsEmpty, nullptr, nullptr);
    E.RegisterFunctionName("NULL", Null, nullptr, nullptr);
    E.RegisterFunctionName("VARISNULL", VarIsNull, nullptr, nullptr);
    E.RegisterFunctionName("VARTYPE", VarType_, nullptr, nullptr);
    E.RegisterFunctionName("IDISPATCHINVOKE", IDispatchInvoke, nullptr, nullptr);
    RegisterInterfaceLibraryRuntime(E);
    E.RegisterFunctionName("GETARRAYLENGTH", GetArrayLength, nullptr, nullptr);
    E.RegisterFunctionName("SETARRAYLENGTH", SetArrayLength, nullptr, nullptr);
    static constexpr struct {
        const char* Name;
        std::intptr_t N;
    } defs3[] = {{"RAISELASTEXCEPTION", 30}, {"RAISEEXCEPTION", 31}, {"EXCEPTIONTYPE", 32}, {"EXCEPTIONPARAM", 33},
                 {"EXCEPTIONPROC", 34},      {"EXCEPTIONPOS", 35},   {"EXCEPTIONTOSTRING", 36},
                 {"ANSIUPPERCASE", 37},      {"ANSILOWERCASE", 38},  {"STRTOINT64", 39},    {"INT64TOSTR", 40},
                 {"STRTOINT64DEF", 41},      {"SIZEOF", 42},         {"WSTRGET", 43},       {"WSTRSET", 44}};
    for (const auto& d : defs3)
        E.RegisterFunctionName(d.Name, DefProc, Case(d.N), nullptr);
    // Indexing a Variant compiles to these two.
    E.RegisterFunctionName("VARARRAYGET", VarArrayGet, nullptr, nullptr);
    E.RegisterFunctionName("VARARRAYSET", VarArraySet, nullptr, nullptr);
}

// Turns a one-based start and a count into a zero-based range within the text. On false nothing is
// selected and at and n are not written, so the caller must not use them.
bool PSCopyRange(std::size_t size, std::int64_t from, std::int64_t count, std::size_t& at, std::size_t& n)
{
    // Moving the start up does not shorten the count: from -1 with count 2 in 'abc' selects 'ab'.
    if (from < 1)
        from = 1;
    if (count <= 0 || from > static_cast<std::int64_t>(size))
        return false;
    at = static_cast<std::size_t>(from - 1);
    // Cutting to the remaining length rather than adding start and count lets a caller pass the
    // largest integer for "to the end" without overflow.
    n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(size - at)));
    return true;
}

// These give callers that already hold the strings the same position rules as the stack handlers,
// so both ways agree on every edge case.
std::int64_t PSTextPos(const tbtUnicodeString& sub, const tbtUnicodeString& s) { return DoPos(sub, s); }
std::int64_t PSTextPos(const tbtString& sub, const tbtString& s) { return DoPos(sub, s); }
void PSTextDelete(tbtUnicodeString& s, std::int64_t from, std::int64_t count) { DoDelete(s, from, count); }
void PSTextDelete(tbtString& s, std::int64_t from, std::int64_t count) { DoDelete(s, from, count); }
void PSTextInsert(const tbtUnicodeString& src, tbtUnicodeString& s, std::int64_t at) { DoInsert(src, s, at); }
void PSTextInsert(const tbtString& src, tbtString& s, std::int64_t at) { DoInsert(src, s, at); }

// Recognises a routine by its handler and number and not by its name, so every name registered for
// the same code gives the same answer.
PSTextRoutine PSTextRoutineOf(const TPSExternalProcRec* p)
{
    if (p->ProcPtr() == Length_)
        return PSTextRoutine::Length;
    // The number in Ext1 has this meaning under DefProc alone; another handler may keep the same
    // value there for something else, as NVarProc does.
    if (p->ProcPtr() != DefProc)
        return PSTextRoutine::None;
    switch (reinterpret_cast<std::intptr_t>(p->Ext1())) {
    case 0: case 40: return PSTextRoutine::IntToStr;
    case 3: return PSTextRoutine::Pos;
    case 4: return PSTextRoutine::Copy;
    case 5: return PSTextRoutine::Delete;
    case 6: return PSTextRoutine::Insert;
    default: return PSTextRoutine::None;
    }
}

// Gives 1 for the narrow character read, 2 for the wide one, PSBuiltinLength for Length and 0 for
// everything else.
int PSBuiltinTextRead(const TPSExternalProcRec* p)
{
    if (p->ProcPtr() == Length_)
        return PSBuiltinLength;
    if (p->ProcPtr() != DefProc)
        return 0;
    const std::intptr_t n = reinterpret_cast<std::intptr_t>(p->Ext1());
    return n == 7 ? 1 : n == 43 ? 2 : 0;
}

// True for the listed routines, which read their parameters and set their result without using the
// executing object. Delete, Insert and the exception routines are left out because they change a
// variable or use interpreter state. An unlisted number gives false, so a new routine has to be
// added here on purpose.
bool PSBuiltinTouchesOnlyParams(const TPSExternalProcRec* p)
{
    if (p->ProcPtr() == Length_)
        return true;
    if (p->ProcPtr() != DefProc)
        return false;
    switch (reinterpret_cast<std::intptr_t>(p->Ext1())) {
    case 0: case 1: case 2: case 3: case 4: case 10: case 11: case 12:
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26:
    case 27: case 28: case 37: case 38: case 39: case 40: case 41:
        return true;
    default:
        return false;
    }
}

int PSBuiltinVariantQuery(const TPSExternalProcRec* p)
{
    const TPSProcPtr f = p->ProcPtr();
    // The codes tell the three variant tests apart; 0 means the routine is none of them.
    return f == VarType_ ? 1 : f == VarIsEmpty ? 2 : f == VarIsNull ? 3 : 0;
}

int PSBuiltinSetBit(const TPSExternalProcRec* p)
{
    const TPSProcPtr f = p->ProcPtr();
    // 1 stands for adding an element and 2 for removing one, with 0 for any other routine.
    return f == Include_ ? 1 : f == Exclude_ ? 2 : 0;
}

bool PSBuiltinIsGetArrayLength(const TPSExternalProcRec* p)
{
    return p->ProcPtr() == GetArrayLength;
}

bool PSBuiltinIsSetArrayLength(const TPSExternalProcRec* p)
{
    return p->ProcPtr() == SetArrayLength;
}

int PSBuiltinPureMath(const TPSExternalProcRec* p)
{
    if (p->ProcPtr() != DefProc)
        return 0;
    const std::intptr_t n = reinterpret_cast<std::intptr_t>(p->Ext1());
    // Only square root and absolute value are reported here; the other mathematical routines give
    // 0 although they run through the same handler.
    return n == 17 ? PSBuiltinSqrt : n == 22 ? PSBuiltinAbs : 0;
}

bool PSBuiltinNeedsNoHook(const TPSExternalProcRec* p)
{
    // Asked at each call of a host routine while the statement hook is on (RaiseException,
    // ExceptionParam and the like included): worked out once for the routine and data.
    if (p->FNoHookFor != p->FProcPtr || p->FNoHookExt != p->FExt1) {
        // Any non-zero answer from these queries counts as yes, so a routine added to one of them
        // is exempt from the hook as well.
        p->FNoHook = PSBuiltinTextRead(p) || PSBuiltinIsGetArrayLength(p) || PSBuiltinIsSetArrayLength(p) ||
                     PSBuiltinPureMath(p) || PSBuiltinVariantQuery(p) || PSBuiltinSetBit(p);
        // The handler and data are stored with the answer as its key, so an entry that is later
        // given another handler or number is worked out again.
        p->FNoHookFor = p->FProcPtr;
        p->FNoHookExt = p->FExt1;
    }
    return p->FNoHook;
}

} // namespace vesk::ps
