/*
 * Builds tagged variant values, converts them between kinds and evaluates the script's unary,
 * binary and comparison operators on them. The operators settle Null and array operands
 * themselves, then use NumClass to sort what is left into integer, currency or floating, and the
 * pair of classes picks the arithmetic. Integers, Booleans and raw currency counts share FInt,
 * while floats and dates live in FReal, so the tag must be looked at before either field is read.
 * A kind that cannot be converted ends in CastError, which names the source and target kinds.
 */
#include "script/runtime/values/ps_variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "script/runtime/values/ps_container.h"

namespace vesk::ps {

namespace {

// Takes the raw tag instead of TVarType because an array's tag is two constants combined, which no
// case label matches; the default branch finds it by its varArray bit.
const char* KindName(std::uint16_t t)
{
    switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    case varUString: return "UnicodeString";
    case varDispatch: return "Dispatch";
    default: return (t & varArray) ? "Array" : "Unknown";
    }
}

// Being noreturn lets the conversions end a switch branch with this call and no dummy return
// value.
[[noreturn]] void CastError(std::uint16_t from, const char* to)
{
    throw EVariantError(std::string("Could not convert variant of type (") + KindName(from) + ") into type (" + to + ")");
}

[[noreturn]] void InvalidOp() { throw EVariantError("Invalid variant operation"); }

// Reads decimal text with optional spaces around it. On false, out keeps its old value, and
// callers go on to try the text as a float.
bool ParseInt64(const tbtString& s, std::int64_t& out)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i == s.size())
        return false;
    // strtoll reports overflow through errno but does not reset it on success, so a stale error
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str() + i, &end, 10);
    if (errno != 0 || end == s.c_str() + i)
        return false;
    while (*end == ' ')
        ++end;
    // Leftover text means this is no plain integer: "1.5" stops at the point and is refused here.
    if (*end != 0)
        return false;
    out = v;
    return true;
}

// Fifteen significant digits hide binary noise, so 0.1 + 0.2 reads "0.3". The comma is replaced
// because snprintf takes its decimal separator from the C locale.
tbtString FloatText(double v)
{
    if (std::isnan(v))
        return "NAN";
    if (std::isinf(v))
        return v > 0 ? "INF" : "-INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    tbtString r(buf);
    for (char& c : r)
        if (c == ',')
            c = '.';
    return r;
}

// Numeric class of an operand: 0 integer, 1 currency, 2 floating.
int NumClass(const TVariant& v, std::int64_t& i, double& d)
{
    switch (v.VType()) {
    case varEmpty:
        i = 0;
        return 0;
    case varSingle:
    case varDouble:
    case varDate:
        d = v.AsDouble();
        return 2;
    case varCurrency:
        i = v.AsCurrency();
        return 1;
    case varString:
    case varOleStr:
    case varUString: {
        const tbtString s = v.AsString();
        // Trying the integer form first keeps 64-bit precision: "9007199254740993" would lose its
        // last digit as a double. "12" is therefore class 0 and "1.5" class 2.
        if (ParseInt64(s, i))
            return 0;
        try {
            d = StrToFloat(s);
        } catch (const std::invalid_argument&) {
            CastError(v.VType(), "Double");
        }
        return 2;
    }
    // Integer kinds are read directly; Null, interfaces and arrays make AsInt64 throw.
    default:
        i = v.AsInt64();
        return 0;
    }
}

// LongWord and Int64 are absent, so an operand of either kind keeps an integer result at Int64.
// Text is listed because numeric text can take part in integer arithmetic.
bool Int32Kind(std::uint16_t t)
{
    return t == varEmpty || t == varSmallint || t == varInteger || t == varShortInt || t == varByte ||
           t == varWord || t == varBoolean || t == varString || t == varOleStr || t == varUString;
}

// Picks the narrowest result the operand kinds permit: Integer 2147483647 + 1 becomes an Int64,
// while Int64 1 + Integer 1 stays Int64 although 2 would fit 32 bits.
TVariant IntResult(std::int64_t v, const TVariant& l, const TVariant& r)
{
    if (Int32Kind(l.VType()) && Int32Kind(r.VType()) && v >= INT32_MIN && v <= INT32_MAX)
        return TVariant::FromInt(static_cast<std::int32_t>(v));
    return TVariant::FromInt64(v);
}

} // namespace

bool PSRoundsToInt64(double v, std::int64_t& out)
{
    // 2^63 is exactly representable; anything outside [-2^63, 2^63) or NaN does not fit.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return false;
    // Rounding cannot push an accepted value up to 2^63, since doubles that large are already
    // whole. 2.5 gives 2 and 3.5 gives 4.
    out = static_cast<std::int64_t>(std::nearbyint(v)); // default rounding: half to even
    return true;
}

std::int64_t PSRoundToInt64(double v)
{
    std::int64_t r;
    if (!PSRoundsToInt64(v, r))
        throw EMathError("Invalid floating point operation");
    return r;
}

// The product needs 128 bits; 32-bit x86 has no such integer type, so the magnitude is
// divided by hand there.
// The product needs 128 bits; 32-bit x86 has no such integer type, so the magnitude is
// divided by hand there.
#if defined(__SIZEOF_INT128__)
bool PSMulDivRoundEven(std::int64_t a, std::int64_t m, std::int64_t d, std::int64_t& out)
{
    if (d == 0)
        return false;
    const __int128 p = static_cast<__int128>(a) * m, b = d;
    __int128 q = p / b, r = p % b;
    // Comparing twice the remainder with the divisor finds the half without fractions. 5 * 1 / 2
    // leaves q = 2 with a tie and stays 2; 7 * 1 / 2 leaves q = 3 with a tie and becomes 4.
    const __int128 twice = (r < 0 ? -r : r) * 2, ab = b < 0 ? -b : b;
    // The sign comes from the operands because q may be 0: -3 * 1 / 4 truncates to 0 and must
    // round to -1.
    const bool neg = (p < 0) != (b < 0);
    if (twice > ab || (twice == ab && (q & 1) != 0))
        q += neg ? -1 : 1;
    if (q > INT64_MAX || q < INT64_MIN)
        return false;
    out = static_cast<std::int64_t>(q);
    return true;
}
#else
bool PSMulDivRoundEven(std::int64_t a, std::int64_t m, std::int64_t d, std::int64_t& out)
{
    if (d == 0)
        return false;
    // Negating in unsigned arithmetic gives INT64_MIN its magnitude of 2^63, which the signed type
    // cannot hold.
    auto mag = [](std::int64_t v) { return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); };
    const bool neg = ((a < 0) != (m < 0)) != (d < 0) && a != 0 && m != 0;
    // |a| * |m| as hi:lo from four 32-bit partial products.
    const std::uint64_t x = mag(a), y = mag(m), den = mag(d);
    const std::uint64_t x0 = x & 0xFFFFFFFFu, x1 = x >> 32, y0 = y & 0xFFFFFFFFu, y1 = y >> 32;
    const std::uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
    // Sums three values below 2^32, so it cannot overflow; its upper half is the carry that goes
    // into hi.
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    const std::uint64_t lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
    const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    // hi:lo / den, one bit at a time for the low half.
    std::uint64_t qhi = hi / den, rem = hi % den, qlo = 0;
    for (int i = 63; i >= 0; --i) {
        const bool carry = (rem >> 63) != 0;
        rem = (rem << 1) | ((lo >> i) & 1u);
        if (carry || rem >= den) {
            rem -= den;
            qlo |= std::uint64_t{1} << i;
        }
    }
    // rem < den <= 2^63, so twice the remainder fits.
    const std::uint64_t twice = rem * 2;
    if (twice > den || (twice == den && (qlo & 1u) != 0)) {
        // Rounding up a low half of all ones wraps it to 0, and the carry belongs to the high
        // half.
        if (++qlo == 0)
            ++qhi;
    }
    // The negative side reaches one further, to 2^63, so INT64_MIN remains a valid result.
    const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (qhi != 0 || qlo > limit)
        return false;
    out = neg ? static_cast<std::int64_t>(std::uint64_t{0} - qlo) : static_cast<std::int64_t>(qlo);
    return true;
}
#endif

TVariant TVariant::Null()
{
    TVariant v;
    v.FType = varNull;
    return v;
}

TVariant TVariant::FromInt(std::int32_t x, TVarType kind)
{
    TVariant v;
    v.FType = kind;
    v.FInt = x;
    return v;
}

TVariant TVariant::FromUInt(std::uint32_t x)
{
    TVariant v;
    v.FType = varLongWord;
    v.FInt = x;
    return v;
}

TVariant TVariant::FromInt64(std::int64_t x)
{
    TVariant v;
    v.FType = varInt64;
    v.FInt = x;
    return v;
}

// A Single is stored in the double field after a trip through float, so it carries a Single's
// precision: 0.1 reads back as 0.100000001490116.
TVariant TVariant::FromDouble(double x, TVarType kind)
{
    TVariant v;
    v.FType = kind;
    v.FReal = kind == varSingle ? static_cast<double>(static_cast<float>(x)) : x;
    return v;
}

TVariant TVariant::FromCurrency(std::int64_t raw)
{
    TVariant v;
    v.FType = varCurrency;
    v.FInt = raw;
    return v;
}

// True is -1, all bits set, so the bitwise and, or and xor in VarBinaryOp agree with the logical
// ones.
TVariant TVariant::FromBool(bool x)
{
    TVariant v;
    v.FType = varBoolean;
    v.FInt = x ? -1 : 0;
    return v;
}

TVariant TVariant::FromString(tbtString x)
{
    TVariant v;
    v.FType = varString;
    v.FStr8 = std::move(x);
    return v;
}

TVariant TVariant::FromOleStr(tbtUnicodeString x)
{
    TVariant v;
    v.FType = varOleStr;
    v.FStr16 = std::move(x);
    return v;
}

TVariant TVariant::FromUString(tbtUnicodeString x)
{
    TVariant v;
    v.FType = varUString;
    v.FStr16 = std::move(x);
    return v;
}

TVariant TVariant::FromArray(std::vector<TVariant> x)
{
    TVariant v;
    v.FType = varArray | varVariant;
    v.FArray = std::move(x);
    return v;
}

// A null pointer gives Empty, not an interface kind holding nothing. Otherwise the object's
// dynamic type decides between varDispatch and varUnknown.
TVariant TVariant::FromIntf(TPSUnknown* p)
{
    TVariant v;
    if (!p)
        return v;
    v.FType = dynamic_cast<TPSDispatch*>(p) ? varDispatch : varUnknown;
    v.FIntf = TPSIntfRef(p);
    return v;
}

// Kinds whose FInt is the number itself. Empty qualifies with its 0; Currency does not, because
// its FInt is scaled by 10000.
bool TVariant::IsIntegral() const
{
    switch (FType) {
    case varEmpty: case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64:
        return true;
    default:
        return false;
    }
}

std::int64_t TVariant::AsInt64() const
{
    if (IsIntegral())
        return FInt;
    switch (FType) {
    case varSingle: case varDouble: case varDate:
        return PSRoundToInt64(FReal);
    case varCurrency: {
        // raw / 10000 rounded half to even, exactly.
        std::int64_t q = FInt / 10000, rem = FInt % 10000;
        // Division truncates toward zero, so rem has the sign of FInt and each direction needs its
        // own test. 25000 gives q = 2 and stays 2; -15000 gives q = -1 with rem = -5000 and
        // becomes -2.
        if (rem > 5000 || (rem == 5000 && (q & 1)))
            ++q;
        else if (rem < -5000 || (rem == -5000 && (q & 1)))
            --q;
        return q;
    }
    case varString: case varOleStr: case varUString: {
        const tbtString s = AsString();
        std::int64_t v;
        if (ParseInt64(s, v))
            return v;
        try {
            return PSRoundToInt64(StrToFloat(s));
        } catch (const std::invalid_argument&) {
            CastError(FType, "Int64");
        }
    }
    default:
        CastError(FType, "Int64");
    }
}

// Keeps the low 32 bits without a range error: 4294967297 yields 1.
std::int32_t TVariant::AsInteger() const
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(AsInt64()));
}

double TVariant::AsDouble() const
{
    if (IsIntegral())
        return static_cast<double>(FInt);
    switch (FType) {
    case varSingle: case varDouble: case varDate:
        return FReal;
    case varCurrency:
        return static_cast<double>(FInt) / 10000.0;
    case varString: case varOleStr: case varUString:
        try {
            return StrToFloat(AsString());
        } catch (const std::invalid_argument&) {
            CastError(FType, "Double");
        }
    default:
        CastError(FType, "Double");
    }
}

std::int64_t TVariant::AsCurrency() const
{
    if (FType == varCurrency)
        return FInt;
    // Scaling in unsigned arithmetic makes an oversized integer wrap, where a signed
    // multiplication would be undefined.
    if (IsIntegral())
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(FInt) * 10000u);
    return PSRoundToInt64(AsDouble() * 10000.0);
}

// Text is matched against the two words regardless of case, then read as a number, so "2" is true
// and "abc" throws.
bool TVariant::AsBoolean() const
{
    if (FType == varString || FType == varOleStr || FType == varUString) {
        const tbtString s = FastUpperCase(AsString());
        if (s == "TRUE")
            return true;
        if (s == "FALSE")
            return false;
        return AsDouble() != 0;
    }
    // Testing the raw currency count keeps 0.0001 true; going through AsInt64 would round it to 0.
    if (IsIntegral() || FType == varCurrency)
        return FInt != 0;
    return AsDouble() != 0;
}

tbtString TVariant::AsString() const
{
    switch (FType) {
    case varEmpty: return {};
    case varString: return FStr8;
    case varOleStr: case varUString: return Utf16ToUtf8(FStr16);
    // Needs its own case ahead of the default, which would print a Boolean as -1 or 0.
    case varBoolean: return FInt ? "True" : "False";
    case varSingle: case varDouble: case varDate: return FloatText(FReal);
    case varCurrency: return FloatText(static_cast<double>(FInt) / 10000.0);
    default:
        if (IsIntegral())
            return IntToStr(FInt);
        CastError(FType, "String");
    }
}

tbtUnicodeString TVariant::AsUnicodeString() const
{
    if (FType == varOleStr || FType == varUString)
        return FStr16;
    return Utf8ToUtf16(AsString());
}

// The order of the checks matters: an array throws even beside Null, Null then absorbs any other
// operand, and concatenation is decided before text is read as numbers. VarArithNum in the header
// repeats the Integer and Double rules for speed, so a change here must be made there too.
TVariant VarBinaryOp(const TVariant& l, const TVariant& r, int op)
{
    if (l.IsArray() || r.IsArray())
        InvalidOp();
    if (l.IsNull() || r.IsNull())
        return TVariant::Null();
    // Concatenates when at least one side is text and the other is text or Empty. "1" + "2" is
    // "12", but "1" + 2 falls through to arithmetic and gives 3.
    if (op == otAdd && (l.IsString() || r.IsString()) && (l.IsString() || l.IsEmpty()) &&
        (r.IsString() || r.IsEmpty())) {
        if ((l.VType() == varString || l.IsEmpty()) && (r.VType() == varString || r.IsEmpty()))
            return TVariant::FromString(l.AsString() + r.AsString());
        return TVariant::FromUString(l.AsUnicodeString() + r.AsUnicodeString());
    }
    std::int64_t li = 0, ri = 0;
    double ld = 0, rd = 0;
    const int lc = NumClass(l, li, ld);
    const int rc = NumClass(r, ri, rd);
    const bool bothBool = l.VType() == varBoolean && r.VType() == varBoolean;

    switch (op) {
    case otIntDiv: case otMod: case otShl: case otShr: case otAnd: case otOr: case otXor: {
        // Integer operators round their operands first, half to even: 7.5 div 2 becomes 8 div 2,
        // which is 4.
        const std::int64_t a = lc == 0 ? li : (lc == 1 ? TVariant::FromCurrency(li).AsInt64() : PSRoundToInt64(ld));
        const std::int64_t b = rc == 0 ? ri : (rc == 1 ? TVariant::FromCurrency(ri).AsInt64() : PSRoundToInt64(rd));
        std::int64_t res = 0;
        switch (op) {
        case otIntDiv:
        case otMod:
            if (b == 0)
                throw EDivByZero();
            // This quotient is 2^63, one past the range, and C++ leaves both / and % undefined for
            // the pair.
            if (a == INT64_MIN && b == -1)
                throw EPSRuntimeError("Integer overflow");
            res = op == otIntDiv ? a / b : a % b;
            break;
        // Masking the count to 0..63 keeps the C++ shift defined, so 1 shl 65 gives 2.
        case otShl: res = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << (b & 63)); break;
        // The shift is logical on 64 bits even for an Integer operand: -1 shr 1 gives
        // 9223372036854775807, an Int64.
        case otShr: res = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) >> (b & 63)); break;
        case otAnd: res = a & b; break;
        case otOr: res = a | b; break;
        default: res = a ^ b; break;
        }
        if (bothBool && (op == otAnd || op == otOr || op == otXor))
            return TVariant::FromBool(res != 0);
        return IntResult(res, l, r);
    }
    case otDiv: {
        const double a = lc == 0 ? static_cast<double>(li) : (lc == 1 ? static_cast<double>(li) / 10000.0 : ld);
        const double b = rc == 0 ? static_cast<double>(ri) : (rc == 1 ? static_cast<double>(ri) / 10000.0 : rd);
        // A non-zero number over zero is a division by zero; 0 / 0 and NaN / 0 are reported as an
        // invalid operation instead.
        if (b == 0 && a != 0 && !std::isnan(a))
            throw EDivByZero();
        if (b == 0)
            throw EMathError("Invalid floating point operation");
        return TVariant::FromDouble(a / b);
    }
    case otAdd: case otSub: case otMul:
        break;
    default:
        InvalidOp();
    }
    if (lc == 2 || rc == 2) {
        const double a = lc == 0 ? static_cast<double>(li) : (lc == 1 ? static_cast<double>(li) / 10000.0 : ld);
        const double b = rc == 0 ? static_cast<double>(ri) : (rc == 1 ? static_cast<double>(ri) / 10000.0 : rd);
        const double res = op == otAdd ? a + b : op == otSub ? a - b : a * b;
        return TVariant::FromDouble(res);
    }
    if (lc == 1 || rc == 1) {
        const double a = lc == 1 ? static_cast<double>(li) : static_cast<double>(li) * 10000.0;
        const double b = rc == 1 ? static_cast<double>(ri) : static_cast<double>(ri) * 10000.0;
        // Both sides are raw counts here, so a product carries the scale twice: 1.5 * 2 is 15000 *
        // 20000 / 10000 = 30000, which is 3.
        const double res = op == otAdd ? a + b : op == otSub ? a - b : a * b / 10000.0;
        return TVariant::FromCurrency(PSRoundToInt64(res));
    }
    // Unsigned arithmetic gives 64-bit wraparound, where signed overflow would be undefined.
    const std::uint64_t ua = static_cast<std::uint64_t>(li), ub = static_cast<std::uint64_t>(ri);
    const std::uint64_t res = op == otAdd ? ua + ub : op == otSub ? ua - ub : ua * ub;
    return IntResult(static_cast<std::int64_t>(res), l, r);
}

// A Single stays Single, while dates and fractional text become Double. Negating Integer
// -2147483648 gives 2147483648, which IntResult widens to Int64.
TVariant VarNegate(const TVariant& v)
{
    if (v.IsNull())
        return v;
    if (v.IsArray())
        InvalidOp();
    std::int64_t i = 0;
    double d = 0;
    switch (NumClass(v, i, d)) {
    case 2: return TVariant::FromDouble(-d, v.VType() == varSingle ? varSingle : varDouble);
    case 1: return TVariant::FromCurrency(static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(i)));
    default: return IntResult(static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(i)), v, v);
    }
}

// Logical for Booleans and for the texts "true" and "false" in any case, bitwise for the rest: not
// 5 is -6.
TVariant VarNot(const TVariant& v)
{
    if (v.IsNull())
        return v;
    if (v.VType() == varBoolean)
        return TVariant::FromBool(!v.AsBoolean());
    if (v.IsArray())
        InvalidOp();
    if (v.IsString()) {
        const tbtString s = FastUpperCase(v.AsString());
        if (s == "TRUE" || s == "FALSE")
            return TVariant::FromBool(s == "FALSE");
    }
    return IntResult(~v.AsInt64(), v, v);
}

int VarCompare(const TVariant& l, const TVariant& r)
{
    if (l.IsArray() || r.IsArray())
        InvalidOp();
    if (l.IsNull() || r.IsNull())
        return (l.IsNull() && r.IsNull()) ? 0 : 2;
    // Two texts compare as text, so "10" sorts before "9"; text against a number compares by
    // value, so "10" is greater than 9.
    if (l.IsString() && r.IsString()) {
        if (l.VType() == varString && r.VType() == varString) {
            const int c = l.RawString().compare(r.RawString());
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        const int c = l.AsUnicodeString().compare(r.AsUnicodeString());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    std::int64_t li = 0, ri = 0;
    double ld = 0, rd = 0;
    const int lc = NumClass(l, li, ld);
    const int rc = NumClass(r, ri, rd);
    // Equal non-floating classes share a scale, so their 64-bit values compare directly, without
    // the precision a double would lose.
    if (lc == rc && lc != 2)
        return li < ri ? -1 : li > ri ? 1 : 0;
    const double a = lc == 0 ? static_cast<double>(li) : (lc == 1 ? static_cast<double>(li) / 10000.0 : ld);
    const double b = rc == 0 ? static_cast<double>(ri) : (rc == 1 ? static_cast<double>(ri) / 10000.0 : rd);
    if (std::isnan(a) || std::isnan(b))
        return 2;
    return a < b ? -1 : a > b ? 1 : 0;
}

// An unordered result of 2 counts as not equal, so NaN differs from itself, while two Nulls are
// equal.
bool VarEquals(const TVariant& l, const TVariant& r) { return VarCompare(l, r) == 0; }

} // namespace vesk::ps
