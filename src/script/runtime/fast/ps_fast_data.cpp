/*
 * Carries out assignments, calculations and comparisons straight on value cells for the pairs of
 * base types it can settle, and answers false (PSVarOrder: -1) for the others, so that the caller
 * hands the same operation to the plain interpreter. The Fast functions pick their branch from two
 * type records; the PSVar functions serve callers that already know the form or base type. Both
 * groups lean on the same helpers for turning a Variant into a number and a comparison code into a
 * truth value. PSCopiedByHolders stands apart: it walks a type, not a value. Nothing is remembered
 * between calls.
 */
#include "script/runtime/fast/ps_fast_data.h"

#include <cstring>
#include <limits>
#include <new>

#include "base/utf.h"
#include "script/runtime/values/ps_container.h"
#include "script/runtime/values/ps_memory.h"
#include "script/runtime/values/ps_values.h"

namespace vesk::ps {

namespace {

// Every kind a variant is made from without a failure (IntPIFVariantToVariant).
bool DataMakesVariant(TPSBaseType b)
{
    switch (b) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64: case btSingle:
    case btDouble: case btExtended: case btCurrency: case btString: case btChar: case btWideString:
    case btWideChar: case btUnicodeString: case btVariant:
        return true;
    default:
        return false;
    }
}

// Int64 operands as the plain interpreter reads them (PSGetInt64), without Variants.
bool DataInt64Of(const void* p, TPSBaseType b, std::int64_t& v)
{
    // The 32-bit kinds widen by their own sign: the bits 0xFFFFFFFF give -1 as btS32 and
    // 4294967295 as btU32. For another kind v stays unset, so the return value has to be tested
    // first.
    switch (b) {
    case btS64: v = PSRead<std::int64_t>(p); return true;
    case btS32: v = PSRead<std::int32_t>(p); return true;
    case btU32: v = PSRead<std::uint32_t>(p); return true;
    default: return false;
    }
}

// Turns a code of VarCompareNum into the answer for cmp. Code 2 satisfies cmpNotEqual and no other
// comparison; the rest are ordered against 0, so -1 with cmpLess gives true. Code 3 must not get
// here: both callers turn it away before.
bool DataOrderVariant(int c, std::uint8_t cmp)
{
    if (c == 2)
        return cmp == cmpNotEqual;
    return PSOrder(c, 0, cmp);
}

} // namespace

namespace {
// A Variant into an Integer or a Double where the conversion cannot fail; false leaves
// the others to the plain path, which reports them.
bool VarToInt32(const TVariant& v, void* d)
{
    // The tag alone decides: a number held under another tag is refused even where its value would
    // fit.
    if (v.VType() != varInteger)
        return false;
    PSWrite(d, static_cast<std::int32_t>(v.AsInt64()));
    return true;
}
bool VarToReal(const TVariant& v, void* d)
{
    TVarNum n;
    if (!VarAsNum(v, n))
        return false;
    PSWrite(d, n.IsInt ? static_cast<double>(n.I) : n.D);
    return true;
}
} // namespace

bool FastAssignData(void* d, const TPSTypeRec* dt, const void* s, const TPSTypeRec* st)
{
    const TPSBaseType db = dt->BaseType(), sb = st->BaseType();
    // A Variant destination is settled first, then a Variant source; below those two branches
    // neither side is a Variant.
    if (db == btVariant) {
        if (sb == btVariant) {
            PSVarCopy(d, s);
            return true;
        }
        if (!DataMakesVariant(sb))
            return false;
        // Built aside and moved in at the end, so a conversion that answers false has not touched
        // d.
        TVariant v;
        if (!IntPIFVariantToVariant(s, st, v))
            return false;
        PSVarSet(d, std::move(v));
        return true;
    }
    if (sb == btVariant) {
        // Only the kinds whose conversion cannot fail; the rest report on the plain path.
        const TVariant& v = PSVarGet(s);
        TVarNum n;
        switch (db) {
        case btS32:
            return VarToInt32(v, d);
        case btS64:
            // A Variant holding a real is refused here, even for a whole value such as 3.0; no
            // rounding is done on this path.
            if (!VarAsNum(v, n) || !n.IsInt)
                return false;
            PSWrite(d, n.I);
            return true;
        case btDouble: case btExtended:
            return VarToReal(v, d);
        case btUnicodeString:
            // A number in the Variant is not turned into text here; the branch for btString below
            // keeps the same rule.
            if (!v.IsString())
                return false;
            PSStrSet16(d, PSGetUnicodeString(s, st));
            return true;
        case btString:
            if (!v.IsString())
                return false;
            PSStrSet8(d, PSGetAnsiString(s, st));
            return true;
        default:
            return false;
        }
    }
    // The same type record is required, not just two sets of equal size. memmove allows the two
    // places to overlap, as when a set is assigned to itself.
    if (db == btSet && dt == st) {
        std::memmove(d, s, dt->RealSize());
        return true;
    }
    // Texts between the 8-bit and the UTF-16 kinds (a line built in one, kept in the other).
    if (db == btString && (sb == btUnicodeString || sb == btWideString)) {
        // Converted straight into a string that takes the buffer of one dropped lately.
        const tbtUnicodeString& w = PSStrGet16(s);
        PSCheckAllocation(w.size());
        // The text is converted in full in the builder; d is first written by Into.
        TPSStrBuild8 text;
        utf::AppendUtf8(text.Text(), w);
        text.Into(d);
        return true;
    }
    if (db == btUnicodeString && (sb == btString || sb == btChar)) {
        PSStrSet16(d, PSGetUnicodeString(s, st));
        return true;
    }
    // Narrowing keeps the low 32 bits, whichever sign the destination has: 0x100000005 becomes 5,
    // and -1 becomes 0xFFFFFFFF. To a double, values beyond 2^53 may be rounded.
    if (sb == btS64) {
        switch (db) {
        case btS32: case btU32:
            PSWrite(d, static_cast<std::uint32_t>(PSRead<std::uint64_t>(s)));
            return true;
        case btDouble: case btExtended:
            PSWrite(d, static_cast<double>(PSRead<std::int64_t>(s)));
            return true;
        default:
            return false;
        }
    }
    return false;
}

// d is both the left operand and the place of the result, so each branch reads it before writing
// and refuses before the first write.
bool FastCalcData(void* d, const TPSTypeRec* dt, const void* s, const TPSTypeRec* st, std::uint8_t op)
{
    const TPSBaseType db = dt->BaseType();
    if (db == btSet) {
        // The loop below takes every operator other than otAdd and otSub for an intersection, so
        // this test has to keep the further ones out.
        if (st != dt || op > otMul)
            return false;
        const auto n = static_cast<std::size_t>(static_cast<const TPSTypeRec_Set*>(dt)->aByteSize());
        auto* a = static_cast<std::uint8_t*>(d);
        const auto* b = static_cast<const std::uint8_t*>(s);
        // Union, difference and intersection byte by byte: with a = 0110 and b = 0011 in binary,
        // otAdd gives 0111, otSub 0100 and otMul 0010.
        for (std::size_t i = 0; i < n; ++i)
            a[i] = op == otAdd ? static_cast<std::uint8_t>(a[i] | b[i])
                 : op == otSub ? static_cast<std::uint8_t>(a[i] & ~b[i]) : static_cast<std::uint8_t>(a[i] & b[i]);
        return true;
    }
    if (db == btVariant) {
        // The cell holds a pointer to the Variant's box, nil for an empty one, which is refused.
        // VarArithNum comes last in the chain because it is the step that works on the box.
        TVariant* cell = PSRead<TVariant*>(d);
        TVarNum n;
        return cell && PSSourceNum(s, st, n) && VarArithNum(*cell, n, op);
    }
    if (db != btS64)
        return false;
    std::int64_t r;
    if (!DataInt64Of(s, st->BaseType(), r))
        return false;
    const std::int64_t l = PSRead<std::int64_t>(d);
    // Signed overflow is undefined in C++, so sums, differences and products are made unsigned and
    // wrap: the largest Int64 plus 1 gives the smallest.
    const auto ul = static_cast<std::uint64_t>(l), ur = static_cast<std::uint64_t>(r);
    std::int64_t res;
    switch (op) {
    case otAdd: res = static_cast<std::int64_t>(ul + ur); break;
    case otSub: res = static_cast<std::int64_t>(ul - ur); break;
    case otMul: res = static_cast<std::int64_t>(ul * ur); break;
    case otDiv: case otMod:
        // Division by zero and the one overflowing quotient are reported by the plain path.
        if (r == 0 || (r == -1 && l == std::numeric_limits<std::int64_t>::min()))
            return false;
        // Both truncate toward zero: -7 and 2 give the quotient -3 and the remainder -1.
        res = op == otDiv ? l / r : l % r;
        break;
    case otAnd: res = l & r; break;
    case otOr: res = l | r; break;
    case otXor: res = l ^ r; break;
    default: return false;
    }
    PSWrite(d, res);
    return true;
}

bool FastCompareData(const void* l, const TPSTypeRec* lt, const void* r, const TPSTypeRec* rt, std::uint8_t cmp,
                     bool& result)
{
    const TPSBaseType lb = lt->BaseType(), rb = rt->BaseType();
    if (cmp == cmpIn) {
        // An ordinal in a set of its range; one past the range is reported by the plain path.
        if (rb != btSet || (lb != btU8 && lb != btU16 && lb != btU32))
            return false;
        // Read at the operand's own width, since the bytes after a one-byte or two-byte value are
        // not part of it.
        const std::uint32_t n = lb == btU8 ? PSRead<std::uint8_t>(l)
                              : lb == btU16 ? PSRead<std::uint16_t>(l) : PSRead<std::uint32_t>(l);
        if (n >= static_cast<std::uint32_t>(static_cast<const TPSTypeRec_Set*>(rt)->aBitSize()))
            return false;
        // Eight members to a byte, lowest bit first: n = 10 is bit 2 of byte 1.
        result = (static_cast<const std::uint8_t*>(r)[n / 8] >> (n % 8)) & 1;
        return true;
    }
    // From here on cmp is one of the orderings or an equality test; the set branch relies on this
    // when its last case stands for cmpNotEqual.
    if (cmp > cmpEqual)
        return false;
    if (lb == btSet) {
        // Sets of one type: subset, superset, equal, unequal.
        if (lt != rt || cmp == cmpGreater || cmp == cmpLess)
            return false;
        const auto n = static_cast<std::size_t>(static_cast<const TPSTypeRec_Set*>(lt)->aByteSize());
        const auto* a = static_cast<const std::uint8_t*>(l);
        const auto* c = static_cast<const std::uint8_t*>(r);
        bool sub = true, sup = true;
        // sub stays true while a has no member outside c, sup while c has none outside a. With a =
        // 0101 and c = 0111 sub holds and sup fails: a <= c is true, a >= c and a = c are false.
        for (std::size_t i = 0; i < n; ++i) {
            sub = sub && (a[i] & c[i]) == a[i];
            sup = sup && (a[i] & c[i]) == c[i];
        }
        result = cmp == cmpLessEqual ? sub : cmp == cmpGreaterEqual ? sup : cmp == cmpEqual ? sub && sup : !(sub && sup);
        return true;
    }
    // A Variant is taken on the left only; with one on the right and another kind on the left, no
    // branch below matches and the answer is false.
    if (lb == btVariant) {
        TVarNum n;
        if (!PSSourceNum(r, rt, n))
            return false;
        const int c = VarCompareNum(PSVarGet(l), n);
        if (c == 3)
            return false;
        result = DataOrderVariant(c, cmp);
        return true;
    }
    // The right side is widened to 64 bits first. An Int64 on the right of a 32-bit left operand
    // is not taken.
    if (lb == btS64) {
        std::int64_t b;
        if (!DataInt64Of(r, rb, b))
            return false;
        result = PSOrder(PSRead<std::int64_t>(l), b, cmp);
        return true;
    }
    // Characters (a text's element against a literal): one-character texts compared, that
    // is their codes, where both read the same in the two encodings.
    if (lb == btChar && rb == btChar) {
        result = PSOrder<std::uint32_t>(PSRead<std::uint8_t>(l), PSRead<std::uint8_t>(r), cmp);
        return true;
    }
    if (lb == btWideChar && (rb == btWideChar || rb == btChar)) {
        const std::uint32_t c = rb == btWideChar ? PSRead<char16_t>(r) : PSRead<std::uint8_t>(r);
        // A byte below 0x80 is the same character in UTF-8 and UTF-16; from 0x80 up it is just a
        // piece of a UTF-8 sequence, and comparing it as a code would be wrong.
        if (rb == btChar && c >= 0x80)
            return false;
        result = PSOrder<std::uint32_t>(PSRead<char16_t>(l), c, cmp);
        return true;
    }
    // Texts, each read as the plain interpreter reads it: the right one in the left one's
    // encoding (`name = ''` in a procedure's first line is the common case).
    const auto wide = [](TPSBaseType b) { return b == btUnicodeString || b == btWideString; };
    if (lb == btString && (rb == btString || wide(rb))) {
        if (rb == btString)
            result = PSOrder(PSStrGet8(l), PSStrGet8(r), cmp);
        else
            result = PSOrder(PSStrGet8(l), Utf16ToUtf8(PSStrGet16(r)), cmp);
        return true;
    }
    if (wide(lb) && (rb == btString || wide(rb))) {
        if (wide(rb))
            result = PSOrder(PSStrGet16(l), PSStrGet16(r), cmp);
        else if (PSStrGet8(r).empty())
            result = PSOrder(PSStrGet16(l), tbtUnicodeString(), cmp);
        else
            result = PSOrder(PSStrGet16(l), Utf8ToUtf16(PSStrGet8(r)), cmp);
        return true;
    }
    // What remains needs equal base types, so that one read width and one sign serve both sides.
    if (lb != rb)
        return false;
    switch (lb) {
    case btU8: result = PSOrder<std::uint32_t>(PSRead<std::uint8_t>(l), PSRead<std::uint8_t>(r), cmp); return true;
    case btU16: result = PSOrder<std::uint32_t>(PSRead<std::uint16_t>(l), PSRead<std::uint16_t>(r), cmp); return true;
    case btS8: result = PSOrder<std::int32_t>(PSRead<std::int8_t>(l), PSRead<std::int8_t>(r), cmp); return true;
    case btS16: result = PSOrder<std::int32_t>(PSRead<std::int16_t>(l), PSRead<std::int16_t>(r), cmp); return true;
    default: return false;
    }
}

namespace {
// The first switch finishes the forms that write a Variant; those that read one fall out of it to
// the second, where v can be bound to the source.
bool VarMove(void* d, const void* s, std::uint8_t Form)
{
    switch (Form) {
    case PSVarFromVar: {
        const TVariant* src = PSRead<TVariant*>(s);
        TVariant* cur = PSRead<TVariant*>(d);
        // Both values matter: the source is copied and the one in the destination is dropped. A
        // nil box passes, as it holds nothing.
        if ((src && !src->IsPlain()) || (cur && !cur->IsPlain()))
            return false;
        // With both boxes present the value is assigned into the destination's box. A Variant
        // assigned to itself, or a nil on either side, goes through PSVarCopy.
        if (src && cur && src != cur)
            *cur = *src; // into the box the destination has, as PSVarCopy does
        else
            PSVarCopy(d, s);
        return true;
    }
    case PSVarFromInt: case PSVarFromReal: {
        // The new value is a number, so just the value about to be dropped needs looking at.
        const TVariant* cur = PSRead<TVariant*>(d);
        if (cur && !cur->IsPlain())
            return false;
        PSVarSet(d, Form == PSVarFromInt ? TVariant::FromInt(PSRead<std::int32_t>(s))
                                         : TVariant::FromDouble(PSRead<double>(s)));
        return true;
    }
    default:
        break;
    }
    // As FastAssignData takes them.
    const TVariant& v = PSVarGet(s);
    switch (Form) {
    case PSVarToInt:
        return VarToInt32(v, d);
    case PSVarToReal:
        return VarToReal(v, d);
    case PSVarToUText:
        if (!v.IsString())
            return false;
        // A text the destination alone holds takes the characters in place: no new string.
        if (tbtUnicodeString* own = v.VType() != varString && !v.RawWide().empty() ? PSStrOwn16(d) : nullptr)
            own->assign(v.RawWide());
        else
            PSStrSet16(d, v.AsUnicodeString());
        return true;
    case PSVarToText:
        if (!v.IsString())
            return false;
        // The mirror of the form above: here an 8-bit text can be assigned in place, while a wide
        // one goes through AsString. An empty text takes the PSStrSet8 way too.
        if (tbtString* own = v.VType() == varString && !v.RawString().empty() ? PSStrOwn8(d) : nullptr)
            own->assign(v.RawString());
        else
            PSStrSet8(d, v.AsString());
        return true;
    default:
        return false;
    }
}

} // namespace

bool PSVarMove(void* d, const void* s, std::uint8_t Form)
{
    // Out of memory in a block: the plain interpreter makes the same assignment again (it
    // writes the whole value) and reports it where it failed.
    try {
        // Only std::bad_alloc becomes a refusal; another exception passes on to the caller.
        return VarMove(d, s, Form);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// FastCalcData's Variant branch for callers that have a base type in place of a type record. The
// tests run left to right, so a nil cell or a source that is no number stops before the
// arithmetic.
bool PSVarCalc(void* d, const void* s, TPSBaseType sb, std::uint8_t op)
{
    TVariant* cell = PSRead<TVariant*>(d);
    TVarNum n;
    return cell && PSSourceNum(s, sb, n) && VarArithNum(*cell, n, op);
}

int PSVarOrder(const void* l, const void* r, TPSBaseType rb, std::uint8_t cmp)
{
    TVarNum n;
    const TVariant* v = PSRead<TVariant*>(l); // (nil: Empty, which the plain interpreter compares)
    if (!v || cmp > cmpEqual || !PSSourceNum(r, rb, n))
        return -1;
    const int c = VarCompareNum(*v, n);
    // Three answers, so callers must test for a negative one before using it as a truth value:
    // code 0 with cmpEqual gives 1, code 2 with cmpEqual gives 0, code 3 gives -1.
    return c == 3 ? -1 : DataOrderVariant(c, cmp) ? 1 : 0;
}

bool PSCopiedByHolders(const TPSTypeRec* t, bool Arrays, unsigned Depth)
{
    // Each record or static array around a type adds one to Depth, which bounds the recursion. A
    // type nested deeper than 16 is refused, which is the cautious answer, as is a missing one.
    if (!t || Depth > 16)
        return false;
    switch (t->BaseType()) {
    case btU8: case btS8: case btChar: case btU16: case btS16: case btWideChar: case btU32: case btS32:
    case btSingle: case btDouble: case btExtended: case btS64: case btCurrency: case btSet:
    case btString: case btWideString: case btUnicodeString:
        return true;
    // The element type is not looked at: copying a dynamic array takes a holder of it, not its
    // elements.
    case btArray: return Arrays;
    case btRecord:
        // One refused field refuses the whole record; a record without fields is accepted.
        for (const TPSTypeRec* f : static_cast<const TPSTypeRec_Record*>(t)->FieldTypes())
            if (!PSCopiedByHolders(f, Arrays, Depth + 1))
                return false;
        return true;
    case btStaticArray:
        // The elements share one type, so a single check covers them whatever their number.
        return PSCopiedByHolders(static_cast<const TPSTypeRec_StaticArray*>(t)->ArrayType(), Arrays, Depth + 1);
    // Variants, and any kind not listed above, end here.
    default: return false;
    }
}

} // namespace vesk::ps
