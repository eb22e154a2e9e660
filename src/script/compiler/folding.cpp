// Constant folding, literal constants and the type compatibility test.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/utf.h"
#include "script/compiler/classes.h"
#include "script/compiler/compiler.h"

namespace vesk::script {

namespace {

// Evaluates operators on two constants at compile time, turns literal tokens into typed constants,
// and decides whether a value of one type may stand where another is expected. PreCalc is the
// centre: it chooses a rule by operator and left operand type, reads the right operand through
// getters that report failure in a shared flag, and writes the result over the left operand.
// Integer results pass through LeftBits and StoreInt, so they wrap to the left type's width.
// ReadInteger and ReadString return null for a literal they refuse. IsCompatibleType works on
// types alone and recurses into array elements.
bool IsSignedInt(TPSBaseType b) { return b == btS8 || b == btS16 || b == btS32 || b == btS64; }

// The left value's integer as 64 bits (sign-extended for signed types).
uint64_t LeftBits(const TIfRVariant& v) {
    switch (BaseTypeOf(v.FType)) {
    case btU8: return v.tu8;
    // Sign extension makes an 8-bit -1 into 0xFFFFFFFFFFFFFFFF, so unsigned 64-bit arithmetic
    // yields the right low bits and the result can be cast back to int64_t for division and
    // comparison.
    case btS8: return uint64_t(int64_t(v.tS8));
    case btU16: return v.tu16;
    case btS16: return uint64_t(int64_t(v.ts16));
    case btU32: case btEnum: return v.tu32;
    case btS32: return uint64_t(int64_t(v.ts32));
    case btS64: return uint64_t(v.ts64);
    // Other base types read as 0 without any error, so callers test the type before they ask for
    // bits.
    default: return 0;
    }
}

// Stores an integer result, wrapped to the width of the left value's type.
void StoreInt(TIfRVariant& v, uint64_t x) {
    // Only the low bits survive: 200 + 100 in btU8 is 300 (0x12C) and is stored as 44, while 100 +
    // 100 in btS8 is 200 and is stored as -56.
    switch (BaseTypeOf(v.FType)) {
    case btU8: v.tu8 = uint8_t(x); break;
    case btS8: v.tS8 = int8_t(uint8_t(x)); break;
    case btU16: v.tu16 = uint16_t(x); break;
    case btS16: v.ts16 = int16_t(uint16_t(x)); break;
    case btU32: case btEnum: v.tu32 = uint32_t(x); break;
    case btS32: v.ts32 = int32_t(uint32_t(x)); break;
    case btS64: v.ts64 = int64_t(x); break;
    default: break;
    }
}

// Valid for btDouble and btExtended only. A btSingle would get the textended member, so callers
// handle singles in a branch of their own first.
double& FloatRef(TIfRVariant& v) { return BaseTypeOf(v.FType) == btDouble ? v.tdouble : v.textended; }

// Rounds half to even into a currency count; false when it does not fit.
bool ToCount(double d, int64_t& out) {
    // NaN and the infinities must go before the cast below, because converting a double outside
    // the int64_t range is undefined behaviour.
    if (!std::isfinite(d)) return false;
    // nearbyint follows the current rounding mode, which is half to even by default: 2.5 gives 2
    // and 3.5 gives 4.
    double r = std::nearbyint(d);
    // The bounds are -2^63 and 2^63. The lower one is itself a valid int64_t and passes; the upper
    // one is one past the maximum and is refused. On refusal out keeps its old value.
    if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return false;
    out = int64_t(r);
    return true;
}

// Why a fold failed, kept until the end of PreCalc so that one place reports it. Math is used when
// a currency result does not fit its 64-bit count.
enum class FoldError { None, Mismatch, DivZero, Math };

} // namespace

// --- conversions ----------------------------------------------------------------

void TPSPascalCompiler::ConvertToBoolean(bool FUseUsedTypes, TIfRVariant& var1, bool NewVal) {
    // This replaces the operand's type and value, so the comparison must be finished before the
    // call.
    InitializeVariant(var1, FUseUsedTypes ? at2ut(FDefaultBoolType) : FDefaultBoolType);
    var1.tu32 = NewVal ? 1 : 0;
}

// var1 is initialized again before NewVal is copied, so NewVal must not refer to var1's own text.
// The callers in PreCalc build a separate joined string for this reason.
void TPSPascalCompiler::ConvertToString(bool, TIfRVariant& var1, const std::string& NewVal) {
    InitializeVariant(var1, FindBaseType(btString));
    var1.tstring = NewVal;
}

void TPSPascalCompiler::ConvertToUnicodeString(bool, TIfRVariant& var1, const std::u16string& NewVal) {
    InitializeVariant(var1, FindBaseType(btUnicodeString));
    var1.tunistring = NewVal;
}

void TPSPascalCompiler::ConvertToFloat(bool FUseUsedTypes, TIfRVariant& var1, TPSType* NewType) {
    TPSBaseType old = BaseTypeOf(var1.FType);
    bool ok;
    // The whole 64-bit value of an Int64 is kept (its 32-bit reading would lose it).
    int64_t i = (old == btU8 || old == btU16 || old == btU32) ? int64_t(GetUInt(var1, ok))
                : old == btS64                                 ? var1.ts64
                                                               : int64_t(GetInt(var1, ok));
    // The integer was read into i first, because this call gives var1 its new type and the old
    // value can no longer be read afterwards.
    InitializeVariant(var1, FUseUsedTypes ? at2ut(NewType) : NewType);
    switch (BaseTypeOf(NewType)) {
    case btSingle: var1.tsingle = float(i); break;
    case btDouble: var1.tdouble = double(i); break;
    case btExtended: var1.textended = double(i); break;
    // Currency is held as a count of ten-thousandths, so 3 becomes 30000. The product is formed in
    // unsigned arithmetic, where overflow wraps and is not undefined.
    case btCurrency: var1.tcurrency = int64_t(uint64_t(i) * 10000u); break;
    default: break;
    }
}

std::u16string TPSPascalCompiler::GetWideString(const TIfRVariant& src, bool& s) const {
    return vesk::script::GetUnicodeString(src, s);
}

std::u16string TPSPascalCompiler::GetUnicodeString(const TIfRVariant& src, bool& s) const {
    // The qualifier selects the namespace function. The plain name would find this member and call
    // it again without end.
    return vesk::script::GetUnicodeString(src, s);
}

// --- folding -------------------------------------------------------------------------

bool TPSPascalCompiler::PreCalc(bool FUseUsedTypes, TIfRVariant& var1, TIfRVariant& var2, TPSBinOperatorType Cmd,
                                uint32_t Pos, uint32_t Row, uint32_t Col) {
    TPSBaseType rb = BaseTypeOf(var2.FType);
    // An integer left operand takes the real type of the right one: in 1 + 2.5 the 1 becomes 1.0.
    // This has to happen before lb is read, since every branch below is chosen by lb. A real left
    // operand with an integer on the right needs no such step, as GetReal reads the right side.
    if (IsRealType(rb) && IsIntType(BaseTypeOf(var1.FType))) ConvertToFloat(FUseUsedTypes, var1, var2.FType);
    TPSBaseType lb = BaseTypeOf(var1.FType);
    // Failure travels in two ways: ok is cleared when a getter cannot read the operand, err is set
    // when a rule refuses. They are joined after the switch. Some branches store before ok is
    // examined, so after a false return var1 may already have changed and must not be used as the
    // original operand.
    bool ok = true;
    FoldError err = FoldError::None;
    // Sets combine only when both operands have the very same type object; two separate set types
    // of equal shape do not match. setBytes casts var1's type without a test, so it may be called
    // only after this has returned true.
    auto sameSet = [&] { return lb == btSet && var1.FType == var2.FType; };
    auto setBytes = [&] { return size_t(static_cast<TPSSetType*>(var1.FType)->ByteSize()); };
    // Relies on the enumerators from btU8 to btS32 being contiguous integer types. btS64 and
    // btEnum are tested separately wherever they are allowed.
    auto isNarrowInt = [&] { return lb >= btU8 && lb <= btS32; };
    // Integer right operand by the reader the left type calls for.
    auto rightInt = [&]() -> uint64_t {
        // The left type picks the width and sign of the reading. A signed value is widened through
        // int64_t, so -1 stays all ones and adding it subtracts one.
        if (lb == btS64) return uint64_t(GetInt64(var2, ok));
        if (IsSignedInt(lb)) return uint64_t(int64_t(GetInt(var2, ok)));
        return GetUInt(var2, ok);
    };
    // Numeric comparison: -1, 0, 1; sets err on a type it cannot compare.
    auto compare = [&]() -> int {
        if (isNarrowInt() || lb == btS64) {
            if (IsSignedInt(lb)) {
                // A LongInt meets an Int64 whole, as at run time; narrower ones read 32 bits.
                int64_t a = int64_t(LeftBits(var1));
                int64_t b = lb == btS64 || (lb == btS32 && rb == btS64) ? GetInt64(var2, ok) : GetInt(var2, ok);
                return a < b ? -1 : a > b ? 1 : 0;
            }
            // Unsigned left values compare as unsigned, so a btU32 of 4294967295 is greater than 1
            // and is not taken for -1.
            uint64_t a = LeftBits(var1), b = GetUInt(var2, ok);
            return a < b ? -1 : a > b ? 1 : 0;
        }
        if (lb == btSingle || lb == btDouble || lb == btExtended) {
            double a = lb == btSingle ? var1.tsingle : FloatRef(var1), b = GetReal(var2, ok);
            return a < b ? -1 : a > b ? 1 : 0;
        }
        if (lb == btCurrency) {
            // The right side is scaled to ten-thousandths to meet the stored count: a currency of
            // 1.5 is 15000, and comparing it with 1.5 gives 15000 on both sides.
            double a = double(var1.tcurrency), b = GetReal(var2, ok) * 10000.0;
            return a < b ? -1 : a > b ? 1 : 0;
        }
        // Texts order as the run-time comparison orders them: by the left value's
        // kind, 8-bit texts byte by byte, the others by UTF-16 code unit.
        if (lb == btString || lb == btChar) {
            // s1 is a throwaway flag: lb has already shown that the left side is text, so only the
            // right operand's reading may clear ok.
            bool s1;
            int c = GetString(var1, s1).compare(GetString(var2, ok));
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        if (lb == btWideString || lb == btWideChar || lb == btUnicodeString) {
            bool s1;
            int c = GetUnicodeString(var1, s1).compare(GetUnicodeString(var2, ok));
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        err = FoldError::Mismatch;
        return 0;
    };

    switch (Cmd) {
    case otAdd:
    case otSub: {
        bool add = Cmd == otAdd;
        // Enumerations take part in addition and subtraction with the right side read as unsigned.
        // Nothing here checks that the result is still a member of the enumeration.
        if (isNarrowInt() || lb == btS64 || lb == btEnum) {
            uint64_t b = lb == btEnum ? GetUInt(var2, ok) : rightInt();
            StoreInt(var1, add ? LeftBits(var1) + b : LeftBits(var1) - b);
        } else if (lb == btSingle) {
            double b = GetReal(var2, ok);
            var1.tsingle = float(add ? var1.tsingle + b : var1.tsingle - b);
        } else if (lb == btDouble || lb == btExtended) {
            double b = GetReal(var2, ok);
            FloatRef(var1) = add ? FloatRef(var1) + b : FloatRef(var1) - b;
        } else if (lb == btCurrency) {
            // Both sides are brought to ten-thousandths: 1.25 + 0.5 is 12500 + 5000 = 17500, which
            // is 1.75. The sum is formed in double and rounded by ToCount, which writes to var1
            // only when the result fits.
            double b = GetReal(var2, ok) * 10000.0;
            if (ok && !ToCount(add ? double(var1.tcurrency) + b : double(var1.tcurrency) - b, var1.tcurrency))
                err = FoldError::Math;
        } else if (add && (lb == btString || lb == btChar) &&
                   (rb == btWideString || rb == btWideChar || rb == btUnicodeString)) {
            // An 8-bit text joined with a UTF-16 one is UTF-16, as at run time: through
            // 8-bit, a lone surrogate of a pair written as two codes (#$D83D#$DE00 in
            // parts) would become U+FFFD.
            bool s1;
            // The joined text is complete before ConvertToUnicodeString runs, because that call
            // discards the left operand it was built from. This branch must stay ahead of the
            // 8-bit ones, which would otherwise catch the same left types.
            std::u16string joined = GetUnicodeString(var1, s1) + GetUnicodeString(var2, ok);
            if (ok) ConvertToUnicodeString(FUseUsedTypes, var1, joined);
        } else if (add && lb == btString) {
            var1.tstring += GetString(var2, ok);
        } else if (add && (lb == btWideString || lb == btUnicodeString)) {
            (lb == btWideString ? var1.twidestring : var1.tunistring) += GetUnicodeString(var2, ok);
        } else if (add && lb == btChar) {
            // A character plus text no longer fits a character, so the left operand changes type
            // to string. Without the ok test a failed reading would still have changed it.
            std::string joined = std::string(1, var1.tchar) + GetString(var2, ok);
            if (ok) ConvertToString(FUseUsedTypes, var1, joined);
        } else if (add && lb == btWideChar) {
            std::u16string joined = std::u16string(1, var1.twidechar) + GetUnicodeString(var2, ok);
            if (ok) ConvertToUnicodeString(FUseUsedTypes, var1, joined);
        } else if (sameSet()) {
            if (add) Set_Union(var1.tstring, var2.tstring, setBytes());
            else Set_Diff(var1.tstring, var2.tstring, setBytes());
        } else err = FoldError::Mismatch;
        break;
    }
    case otMul:
        if (isNarrowInt() || lb == btS64) {
            // The product is taken modulo 2^64 in unsigned arithmetic, where signed overflow would
            // be undefined, and then cut to the left type: 100000 * 100000 in btS32 is
            // 10000000000, whose low 32 bits are 1410065408.
            StoreInt(var1, LeftBits(var1) * rightInt());
        } else if (lb == btSingle) {
            var1.tsingle = float(var1.tsingle * GetReal(var2, ok));
        } else if (lb == btDouble || lb == btExtended) {
            FloatRef(var1) *= GetReal(var2, ok);
        } else if (lb == btCurrency) {
            double b = GetReal(var2, ok);
            // Only the left factor carries the 10000 scale, so no correction is needed: 1.5 * 2 is
            // 15000 * 2 = 30000, which is 3.
            if (ok && !ToCount(double(var1.tcurrency) * b, var1.tcurrency)) err = FoldError::Math;
        } else if (sameSet()) {
            Set_Intersect(var1.tstring, var2.tstring, setBytes());
        } else err = FoldError::Mismatch;
        break;
    case otDiv:
    case otIntDiv:
    case otMod: {
        bool mod = Cmd == otMod;
        if ((lb == btS32 || lb == btU32) && rb == btS64) {
            // As at run time: a 32-bit value by an Int64 is divided in 64 bits (the left
            // one widened by its own sign), then the low 32 bits kept.
            int64_t a = lb == btS32 ? int64_t(var1.ts32) : int64_t(var1.tu32);
            // No special case for -1 is needed here, because a started as a 32-bit value. The
            // lowest btS32 divided by -1 gives 2147483648 in 64 bits, and keeping the low 32 bits
            // makes it -2147483648 again.
            int64_t b = var2.ts64;
            if (b == 0) err = FoldError::DivZero;
            else StoreInt(var1, uint64_t(mod ? a % b : a / b));
        } else if (isNarrowInt() && !IsSignedInt(lb)) {
            // Unsigned left types have their own branch because signed division would give other
            // results for large values: 4294967295 / 2 must be 2147483647, not -1 / 2.
            uint64_t b = GetUInt(var2, ok);
            if (ok && b == 0) err = FoldError::DivZero;
            else if (ok) StoreInt(var1, mod ? LeftBits(var1) % b : LeftBits(var1) / b);
        } else if (isNarrowInt() || lb == btS64) {
            // C++ division truncates toward zero and the remainder takes the sign of the left
            // side: -7 divided by 2 is -3 with remainder -1. The divisor -1 is handled apart
            // below, since the lowest Int64 divided by it overflows and is undefined.
            int64_t a = int64_t(LeftBits(var1));
            int64_t b = lb == btS64 ? GetInt64(var2, ok) : GetInt(var2, ok);
            if (ok && b == 0) err = FoldError::DivZero;
            else if (ok && b == -1) StoreInt(var1, mod ? 0 : uint64_t(0) - uint64_t(a)); // lowest / -1 wraps
            else if (ok) StoreInt(var1, uint64_t(mod ? a % b : a / b));
        } else if (!mod && (lb == btSingle || lb == btDouble || lb == btExtended)) {
            double b = GetReal(var2, ok);
            // A real divisor of zero is reported as an error too, so no infinity is folded into a
            // constant. With mod, a real or currency left operand falls through to the mismatch.
            if (ok && b == 0) err = FoldError::DivZero;
            else if (lb == btSingle) var1.tsingle = float(var1.tsingle / b);
            else FloatRef(var1) /= b;
        } else if (!mod && lb == btCurrency) {
            // The divisor is not scaled, so the quotient keeps the left side's scale: 3 / 2 is
            // 30000 / 2 = 15000, which is 1.5.
            double b = GetReal(var2, ok);
            if (ok && b == 0) err = FoldError::DivZero;
            else if (ok && !ToCount(double(var1.tcurrency) / b, var1.tcurrency)) err = FoldError::Math;
        } else err = FoldError::Mismatch;
        break;
    }
    case otShl:
    case otShr:
        if (isNarrowInt()) {
            // The count is cut to five bits, so shifting by 33 shifts by 1. This also keeps the
            // C++ shift defined, as a count of 32 or more on a 32-bit value is not.
            uint32_t n = GetUInt(var2, ok) & 31;
            uint32_t a = uint32_t(LeftBits(var1)); // 8- and 16-bit signed values arrive sign-extended
            // A right shift brings in zeros at bit 31, not at the top of the narrow type. For
            // btS8, -2 is 0xFFFFFFFE here; shifted right by 4 it is 0x0FFFFFFF, and the low byte
            // stored is -1.
            StoreInt(var1, Cmd == otShl ? uint64_t(a << n) : uint64_t(a >> n));
        } else if (lb == btS64) {
            // Six bits of count match the 64-bit width, so a shift by 64 leaves the value as it
            // was.
            uint32_t n = uint32_t(GetInt64(var2, ok)) & 63;
            uint64_t a = LeftBits(var1);
            StoreInt(var1, Cmd == otShl ? a << n : a >> n);
        } else err = FoldError::Mismatch;
        break;
    case otAnd:
    case otOr:
    case otXor:
        if (isNarrowInt() || lb == btS64 || lb == btEnum) {
            uint64_t a = LeftBits(var1), b = lb == btEnum ? GetUInt(var2, ok) : rightInt();
            StoreInt(var1, Cmd == otAnd ? (a & b) : Cmd == otOr ? (a | b) : (a ^ b));
        } else err = FoldError::Mismatch;
        break;
    case otGreaterEqual:
    case otLessEqual:
    case otGreater:
    case otLess: {
        bool r = false;
        // Sets know only inclusion: a >= b asks whether b is a subset of a, so the operands are
        // swapped for it. Strict < and > on sets go on to compare, which has no rule for them and
        // reports a mismatch.
        if (sameSet() && (Cmd == otGreaterEqual || Cmd == otLessEqual)) {
            r = Cmd == otGreaterEqual ? Set_Subset(var2.tstring, var1.tstring, setBytes())
                                      : Set_Subset(var1.tstring, var2.tstring, setBytes());
        } else {
            int c = compare();
            r = Cmd == otGreaterEqual ? c >= 0 : Cmd == otLessEqual ? c <= 0 : Cmd == otGreater ? c > 0 : c < 0;
        }
        // The result type replaces the operand type only after both failure flags are clear; on
        // failure the conversion is skipped.
        if (err == FoldError::None && ok) ConvertToBoolean(FUseUsedTypes, var1, r);
        break;
    }
    case otEqual:
    case otNotEqual: {
        bool eq = false;
        if (lb == btEnum) {
            eq = var1.tu32 == uint32_t(GetInt(var2, ok));
        } else if (lb == btString || lb == btChar) {
            bool s1;
            eq = GetString(var1, s1) == GetString(var2, ok);
        } else if (lb == btWideString || lb == btWideChar || lb == btUnicodeString) {
            bool s1;
            eq = GetUnicodeString(var1, s1) == GetUnicodeString(var2, ok);
        } else if (lb == btSet) {
            if (sameSet()) eq = Set_Equal(var1.tstring, var2.tstring, setBytes());
            else err = FoldError::Mismatch;
        } else {
            // Integers, reals and currency share compare with the ordering operators, so = agrees
            // with <= and >= for them. A type that compare does not know sets err, and the value
            // in eq is then ignored.
            eq = compare() == 0;
        }
        if (err == FoldError::None && ok) ConvertToBoolean(FUseUsedTypes, var1, Cmd == otEqual ? eq : !eq);
        break;
    }
    case otIn: {
        // The operands are reversed here: the set is on the right and decides. The left type must
        // be the set's own element type object, not merely a similar one.
        if (rb == btSet && static_cast<TPSSetType*>(var2.FType)->FSetType == var1.FType) {
            uint32_t item = GetUInt(var1, ok);
            // The bit range is tested first, so an item beyond the set type's size is simply not a
            // member and the set's bytes are not read for it.
            bool member = ok && item < static_cast<TPSSetType*>(var2.FType)->BitSize() &&
                          Set_membership(item, var2.tstring);
            if (ok) ConvertToBoolean(FUseUsedTypes, var1, member);
        } else err = FoldError::Mismatch;
        break;
    }
    default: err = FoldError::Mismatch; break;
    }
    // An operand that could not be read counts as a type mismatch, unless a more specific error
    // was already recorded.
    if (err == FoldError::None && !ok) err = FoldError::Mismatch;
    switch (err) {
    case FoldError::None: return true;
    case FoldError::Mismatch: {
        // At the operator; a caller without one leaves the parser's place.
        TPSPascalCompilerMessage* m = MakeError("", ecTypeMismatch, "");
        if (m && Row != 0) m->SetCustomPos(Pos, Row, Col);
        return false;
    }
    case FoldError::DivZero: MakeError("", ecDivideByZero, ""); return false;
    case FoldError::Math: MakeError("", ecMathError, "Floating point overflow"); return false;
    }
    return false;
}

// --- literals ------------------------------------------------------------------------

PIfRVariant TPSPascalCompiler::ReadInteger(const std::string& s) {
    int64_t v = 0;
    std::from_chars_result r{};
    // The sign prefix is passed over and the remaining digits are read as unsigned, so $FFFFFFFF
    // is 4294967295 and becomes btU32, while sixteen F digits have the bits of -1 and end as a
    // btS32 of -1.
    if (!s.empty() && s[0] == '$') {
        // Up to 64 bits of hexadecimal, taken as the signed value of those bits.
        uint64_t u = 0;
        r = std::from_chars(s.data() + 1, s.data() + s.size(), u, 16);
        v = int64_t(u);
    } else {
        r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    }
    // A literal that does not fit would silently become another number.
    if (r.ec == std::errc::result_out_of_range) {
        MakeError("", ecCustomError, "Integer constant out of range");
        return nullptr;
    }
    // Empty text, a bare prefix or trailing characters yield 0, not an error. This must follow the
    // range test, which would otherwise be hidden by the same condition.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) v = 0;
    PIfRVariant res;
    // The narrowest fitting type is chosen in the order btS32, btU32, btS64: 2147483647 is btS32,
    // 2147483648 is btU32, and 4294967296 or -2147483649 is btS64.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
        res = NewVariant(FindBaseType(btS32));
        res->ts32 = int32_t(v);
    } else if (v > 4294967295LL || v < std::numeric_limits<int32_t>::min()) {
        res = NewVariant(FindBaseType(btS64));
        res->ts64 = v;
    } else {
        res = NewVariant(FindBaseType(btU32));
        res->tu32 = uint32_t(v);
    }
    return res;
}

PIfRVariant TPSPascalCompiler::ReadReal(const std::string& s) {
    PIfRVariant res = NewVariant(FindBaseType(btExtended));
    double d = 0;
    // from_chars ignores the locale, so the decimal separator is a period everywhere. d starts at
    // 0 and keeps that value if no number can be read.
    std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    res->textended = d;
    return res;
}

PIfRVariant TPSPascalCompiler::ReadString() { return ReadString(*FParser); }

namespace {
// Whether s is well-formed UTF-8, which goes to UTF-16 and back unchanged.
bool IsWellFormedUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Plain ASCII eight bytes at a time.
        uint64_t w;
        // memcpy makes the eight-byte read legal at any alignment. The mask has the high bit of
        // each byte, and a zero result means that all eight are ASCII.
        if (s.size() - i >= 8 && (std::memcpy(&w, s.data() + i, 8), (w & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t at = i;
        // U+FFFD is ambiguous: it is returned for malformed input, but the text may also contain
        // that character itself. Comparing the consumed bytes with its three-byte encoding tells
        // the two apart.
        if (vesk::utf::DecodeUtf8(s, i) == 0xFFFD && s.substr(at, i - at) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

// Appends the text of a quoted string token (quotes dropped, a doubled quote made one).
void AppendUnquoted(const std::string& tok, std::string& out) {
    // A token shorter than its two quotes gives an empty body, which keeps the length subtraction
    // from wrapping.
    const std::string_view body = tok.size() >= 2 ? std::string_view(tok).substr(1, tok.size() - 2) : std::string_view();
    for (size_t i = 0; i < body.size();) {
        const size_t q = body.find('\'', i);
        if (q == std::string_view::npos) {
            out.append(body.substr(i));
            break;
        }
        // The first quote of a pair is copied and the second skipped: for it''s the first round
        // appends it' and moves from 0 to 4, and the next appends s.
        out.append(body.substr(i, q - i + 1));
        i = q + 2;
    }
}
} // namespace

PIfRVariant TPSPascalCompiler::ReadString(TPSPascalParser& p) {
    std::u16string buf;
    bool wide = false;
    // 8-bit text stays 8-bit while it is well-formed and no character code joins it:
    // the trip through UTF-16 would give the same bytes (a long story has thousands).
    std::string narrow;
    // With FUtf8Decode set, the text goes to UTF-16 from the start. Otherwise it collects in
    // narrow, and toWide moves it to buf once; from then on buf alone holds the text.
    bool useNarrow = !FUtf8Decode;
    auto toWide = [&] {
        if (useNarrow) buf = Utf8ToUtf16(narrow);
        useNarrow = false;
    };
    while (p.CurrTokenID() == CSTI_String || p.CurrTokenID() == CSTI_Char) {
        // tok refers to the parser's current token, so everything needed from it is taken before
        // Next is called.
        const std::string& tok = p.GetToken();
        if (p.CurrTokenID() == CSTI_String) {
            // Unquoted straight into the 8-bit text while it stays 8-bit.
            if (useNarrow) {
                const size_t old = narrow.size();
                AppendUnquoted(tok, narrow);
                // Only the newly added part is tested, because earlier parts already passed. If it
                // is malformed, it is cut off again, the good text before it is converted, and
                // this part follows through the UTF-16 path.
                if (!IsWellFormedUtf8(std::string_view(narrow).substr(old))) {
                    const std::string text = narrow.substr(old);
                    narrow.resize(old);
                    toWide();
                    buf += Utf8ToUtf16(text);
                }
            } else {
                std::string text;
                AppendUnquoted(tok, text);
                buf += Utf8ToUtf16(text);
            }
            if (FUtf8Decode) wide = true;
            p.Next();
            // Two quoted tokens may not follow each other directly; a character code has to stand
            // between them. The error is raised only for the compiler's own parser, so callers
            // with another parser must handle the null result themselves.
            if (p.CurrTokenID() == CSTI_String) {
                if (&p == FParser.get()) MakeError("", ecSyntaxError, "");
                return nullptr;
            }
        } else {
            uint64_t code = 0;
            bool any = false;
            // The digits start at index 1, or at 2 after a dollar sign: #$41 gives 4 * 16 + 1 =
            // 65, the same as #65. The characters are not checked here and are expected to be
            // digits.
            bool hex = tok.size() > 1 && tok[1] == '$';
            for (size_t i = hex ? 2 : 1; i < tok.size(); ++i) {
                char c = tok[i];
                unsigned d = (c >= '0' && c <= '9') ? unsigned(c - '0')
                             : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                      : unsigned(c - 'a' + 10);
                code = code > 0xFFFFFFFFull ? code : code * (hex ? 16 : 10) + d; // saturates, stays wide
                any = true;
            }
            if (!any) code = 65535;
            else if (code >= 256) wide = true;
            toWide();
            buf.push_back(char16_t(code & 0xFFFF));
            p.Next();
        }
    }
    PIfRVariant res;
    if (wide) {
        // One UTF-16 unit makes a character constant, anything else a string, including empty
        // text. A character outside the basic plane takes two units and is therefore a string.
        if (buf.size() == 1) {
            res = NewVariant(FindBaseType(btWideChar));
            res->twidechar = buf[0];
        } else {
            res = NewVariant(FindBaseType(btUnicodeString));
            res->tunistring = std::move(buf);
        }
    } else {
        std::string s = useNarrow ? std::move(narrow) : Utf16ToUtf8(buf);
        // The length counts UTF-8 bytes, so #65 is a btChar, while a single accented letter takes
        // two bytes and becomes a btString.
        if (s.size() == 1) {
            res = NewVariant(FindBaseType(btChar));
            res->tchar = s[0];
        } else {
            res = NewVariant(FindBaseType(btString));
            res->tstring = std::move(s);
        }
    }
    return res;
}

// --- compatibility ---------------------------------------------------------------------

bool TPSPascalCompiler::IsVarInCompatible(TPSType* ft1, TPSType* ft2) const {
    // Aliases are resolved first, so two names for one type match. Beyond that only the identical
    // type object will do. When ft2 resolves to null the answer is false, meaning that there is
    // nothing to conflict with.
    ft1 = GetTypeCopyLink(ft1);
    ft2 = GetTypeCopyLink(ft2);
    return ft1 != ft2 && ft2 != nullptr;
}

// p1 is the type that receives and p2 the type that is given, and the order matters: a real
// accepts an integer, but an integer does not accept a real. Cast additionally allows conversion
// between integers and enumerations. The tests run in order and the first match decides.
bool TPSPascalCompiler::IsCompatibleType(TPSType* p1, TPSType* p2, bool Cast) {
    if (!p1 || !p2) return false;
    TPSBaseType d = p1->FBaseType, s = p2->FBaseType;
    auto isStr = [](TPSBaseType b) {
        return b == btString || b == btPChar || b == btChar || b == btWideString || b == btWideChar ||
               b == btUnicodeString;
    };
    auto isArr = [](TPSBaseType b) { return b == btArray || b == btStaticArray; };
    if ((d == btProcPtr && p1 == p2) || d == btPointer || s == btPointer) return true;
    if (d == btVariant || s == btVariant || d == btNotificationVariant || s == btNotificationVariant) return true;
    if (IsIntType(d) && IsIntType(s)) return true;
    if (IsRealType(d) && IsIntRealType(s)) return true;
    if ((d == btString || d == btPChar) && isStr(s)) return true;
    if (isArr(d) && isArr(s)) {
        // The counter is a member shared by all recursion levels, so each way out must lower it
        // again. Past kMaxNesting the types count as incompatible, which bounds the recursion for
        // deeply nested arrays.
        if (++FNestingDepth > kMaxNesting) {
            --FNestingDepth;
            return false;
        }
        // Cast is not passed down: an array of an enumeration cannot be cast to an array of
        // integers, even though a single element could. An array without an element type fails the
        // null test on entry.
        bool r = IsCompatibleType(static_cast<TPSArrayType*>(p1)->FArrayTypeNo,
                                  static_cast<TPSArrayType*>(p2)->FArrayTypeNo, false);
        --FNestingDepth;
        return r;
    }
    if ((d == btChar && s == btChar) || (d == btSet && s == btSet)) return true;
    if ((d == btChar && s == btWideChar) || (d == btWideChar && s == btChar) || (d == btWideChar && s == btWideChar))
        return true;
    if ((d == btWideString || d == btUnicodeString) && isStr(s)) return true;
    if (s == btUnicodeString) return true;
    // Records match only as the same type after aliases; equal fields are not enough.
    if (d == btRecord && s == btRecord && !IsVarInCompatible(p1, p2)) return true;
    if (d == btEnum && s == btEnum) return true;
    if (Cast && ((IsIntType(d) && s == btEnum) || (d == btEnum && IsIntType(s)))) return true;
    if (d == btClass) {
        // A class reference and a 32-bit integer are accepted in both directions; the branch for a
        // btU32 or btS32 target below is the counterpart.
        if (s == btU32 || s == btS32) return true;
        TPSCompileTimeClass* c = static_cast<TPSClassType*>(p1)->FCL;
        return s == btClass && c && c->IsCompatibleWith(p2);
    }
    // Integer sources have returned true long before this line, and so have enumerations under a
    // cast, so of the remaining sources only a class is accepted.
    if (d == btU32 || d == btS32) return s == btClass;
    if (d == btInterface) {
        TPSInterface* i = static_cast<TPSInterfaceType*>(p1)->FIntf;
        return i && i->IsCompatibleWith(p2);
    }
    return false;
}

} // namespace vesk::script
