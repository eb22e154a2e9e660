// Binary, comparison and unary operators of the interpreter.
// Integer arithmetic wraps at its width; division faults are checked explicitly
// (never left to hardware traps) and reported with their run-time error codes.
#include <cmath>

#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/values/ps_memory.h"

namespace vesk::ps {

namespace {

// Being noreturn, it can end a switch default without leaving a result variable unset. The callers
// DoCalc and DoBooleanCalc catch the exception and pass it to ReportException.
[[noreturn]] void TypeMismatch() { throw EPSRuntimeError(kTypeMismatchText); }

// Replaces a pointer operand by the value and type it refers to, changing the caller's variables.
// It follows one level only, and a reference without an address or a type raises a mismatch.
void ResolveRef(const void*& Src, TPSTypeRec*& SrcType)
{
    if (SrcType->BaseType() == btPointer) {
        const TPSPointerValue p = PSGetPointer(Src);
        if (!p.DataDest || !p.aType)
            TypeMismatch();
        Src = p.DataDest;
        SrcType = p.aType;
    }
}

// Character types are left out on purpose of this test, so they do not count as numbers in the
// real and currency branches of DoCalc.
bool IsIntType(TPSBaseType b)
{
    return b == btU8 || b == btS8 || b == btU16 || b == btS16 || b == btU32 || b == btS32 || b == btS64;
}

// The default reads eight bytes, so callers must have checked the type with IsIntType first.
// 64-bit values beyond 2^53 may lose their lowest digits in the conversion.
double IntAsDouble(const void* p, TPSBaseType b)
{
    switch (b) {
    case btU8: return PSRead<std::uint8_t>(p);
    case btS8: return PSRead<std::int8_t>(p);
    case btU16: return PSRead<std::uint16_t>(p);
    case btS16: return PSRead<std::int16_t>(p);
    case btU32: return PSRead<std::uint32_t>(p);
    case btS32: return PSRead<std::int32_t>(p);
    default: return static_cast<double>(PSRead<std::int64_t>(p));
    }
}

// Has the same precondition as IntAsDouble but keeps the value exact, which the currency branch
// needs for addition and subtraction.
std::int64_t IntAsInt64(const void* p, TPSBaseType b)
{
    switch (b) {
    case btU8: return PSRead<std::uint8_t>(p);
    case btS8: return PSRead<std::int8_t>(p);
    case btU16: return PSRead<std::uint16_t>(p);
    case btS16: return PSRead<std::int16_t>(p);
    case btU32: return PSRead<std::uint32_t>(p);
    case btS32: return PSRead<std::int32_t>(p);
    default: return PSRead<std::int64_t>(p);
    }
}

// 32-bit integer operation with wrap-around; division faults raise.
std::uint32_t Int32Op(std::uint32_t l, std::uint32_t r, int op, bool isSigned)
{
    switch (op) {
    case otAdd: return l + r;
    case otSub: return l - r;
    case otMul: return l * r;
    case otDiv: case otMod:
        if (r == 0)
            throw EDivByZero();
        if (isSigned) {
            const auto a = static_cast<std::int32_t>(l), b = static_cast<std::int32_t>(r);
            // The quotient 2147483648 does not fit in 32 bits, and in C++ both / and % are
            // undefined for this pair, so it is refused before either is tried.
            if (a == INT32_MIN && b == -1)
                throw EPSRuntimeError("Integer overflow");
            return static_cast<std::uint32_t>(op == otDiv ? a / b : a % b);
        }
        return op == otDiv ? l / r : l % r;
    // Masking keeps the shift count below the width, as a larger one would be undefined; a shift
    // by 33 shifts by 1.
    case otShl: return l << (r & 31);
    // The operand is unsigned, so zeros enter from the left even for signed types: -8 shr 1 turns
    // 0xFFFFFFF8 into 0x7FFFFFFC.
    case otShr: return l >> (r & 31);
    case otAnd: return l & r;
    case otOr: return l | r;
    // Whatever code is not listed above ends up as exclusive or, so callers have to filter the
    // operator first.
    default: return l ^ r;
    }
}

// The 64-bit counterpart of Int32Op, always signed. Sums and products go through unsigned values
// because signed overflow is undefined in C++, while unsigned arithmetic wraps.
std::int64_t Int64Op(std::int64_t l, std::int64_t r, int op)
{
    const auto ul = static_cast<std::uint64_t>(l), ur = static_cast<std::uint64_t>(r);
    switch (op) {
    case otAdd: return static_cast<std::int64_t>(ul + ur);
    case otSub: return static_cast<std::int64_t>(ul - ur);
    case otMul: return static_cast<std::int64_t>(ul * ur);
    case otDiv: case otMod:
        if (r == 0)
            throw EDivByZero();
        if (l == INT64_MIN && r == -1)
            throw EPSRuntimeError("Integer overflow");
        return op == otDiv ? l / r : l % r;
    case otShl: return static_cast<std::int64_t>(ul << (ur & 63));
    // A logical shift as in Int32Op: -1 shr 1 gives the largest positive 64-bit value.
    case otShr: return static_cast<std::int64_t>(ul >> (ur & 63));
    case otAnd: return l & r;
    case otOr: return l | r;
    default: return l ^ r;
    }
}

// a * m / d rounded to nearest, ties to even; EMathError when the result leaves 64 bits.
std::int64_t MulDivRoundEven(std::int64_t a, std::int64_t m, std::int64_t d)
{
    if (d == 0)
        throw EDivByZero();
    std::int64_t q;
    // q may only be used when the helper reports success. For a tie, 1 * 5000 / 10000 is 0.5 and
    // rounds to the even 0, while 3 * 5000 / 10000 is 1.5 and rounds to 2.
    if (!PSMulDivRoundEven(a, m, d, q))
        throw EMathError("Floating point overflow");
    return q;
}

// Only btSingle is narrowed; the other real types, btExtended included, are written as a double,
// matching the way DoCalc reads them.
void StoreReal(void* p, TPSBaseType b, double v)
{
    if (b == btSingle)
        PSWrite(p, static_cast<float>(v));
    else
        PSWrite(p, v);
}

// NaN: every ordering and = are false, <> is true — exactly IEEE.
bool OrderReal(double a, double b, std::uint8_t cmp) { return PSOrder(a, b, cmp); }

// Turns a three-way result into the answer for one operator by comparing it with 0. The value 2
// stands for operands that have no order, and then only <> is true, as with NaN.
bool OrderVariant(int c, std::uint8_t cmp)
{
    if (c == 2)
        return cmp == cmpNotEqual;
    return PSOrder(c, 0, cmp);
}

// True when each bit of a is also in b: 0101 is inside 0111, but 1001 is not. With n of 0 the
// answer is true.
bool SetSubset(const std::uint8_t* a, const std::uint8_t* b, std::int32_t n)
{
    for (std::int32_t i = n - 1; i >= 0; --i)
        if ((b[i] & a[i]) != a[i])
            return false;
    return true;
}

// Also used by DoBooleanCalc for whole records, whose size is why the length is 64 bits wide here.
bool SetEqual(const std::uint8_t* a, const std::uint8_t* b, std::int64_t n)
{
    for (std::int64_t i = n - 1; i >= 0; --i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace

// ---- binary operators ----------------------------------------------------------

void TPSExec::CheckStringSize(std::uint64_t bytes) const
{
    // Must be called with the size of the result before a string grows. A size equal to
    // FStringLimit still passes. The exception is turned into a script error by DoCalc.
    if (bytes > FStringLimit)
        throw EPSRuntimeError("Out of memory");
    PSCheckAllocation(bytes);
}

// Computes var1 := var1 op Var2 in place; the type of var1 picks the branch and the result is cut
// back to that type. Exceptions from the helpers are caught at the end and reported. The return
// value alone does not tell whether the operation took place, because several mismatch branches
// call CMD_Err and still return true.
bool TPSExec::DoCalc(void* var1, void* Var2, TPSTypeRec* var1Type, TPSTypeRec* var2type, std::uint8_t CalcType)
{
    // This test and later ones such as > otDiv, > otMul and >= otShl rely on the numeric order of
    // the operator codes, so a new code cannot be inserted without checking them.
    if (CalcType > otAs) {
        CMD_Err(erInvalidOpcodeParameter);
        return false;
    }
    const TPSBaseType b1 = var1Type->BaseType();
    const void* src = Var2;
    TPSTypeRec* st = var2type;
    try {
        // A cast only checks: var1 keeps its value. The right operand is not a value but the
        // number of the target class in FTypes, and an unsuitable type or number leaves target
        // null, which is reported as a mismatch.
        if (CalcType == otAs) {
            if (b1 != btClass) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            TPSTypeRec* target = nullptr;
            if (st->BaseType() == btU32) {
                const std::uint32_t n = PSRead<std::uint32_t>(src);
                target = n < FTypes.size() ? FTypes[n].get() : nullptr;
            }
            if (!target || target->BaseType() != btClass || !ClassIs(PSRead<void*>(var1), target)) {
                CMD_Err(ErTypeMismatch);
                return false;
            }
            return true;
        }
        switch (b1) {
        case btU8: case btU16: case btS8: case btS16: case btChar: case btWideChar: {
            // Characters can be moved up and down by a number but not multiplied, divided or
            // shifted.
            if ((b1 == btChar || b1 == btWideChar) && CalcType != otAdd && CalcType != otSub) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            // Operands are widened to 32 bits with or without sign so that one routine serves all
            // these widths; the sign matters for division and shr. For a btS8 of -8, shr 1 gives
            // 0x7FFFFFFC, whose low byte 0xFC is -4.
            const bool isSigned = b1 == btS8 || b1 == btS16;
            const std::uint32_t r = isSigned ? static_cast<std::uint32_t>(PSGetInt(src, st)) : PSGetUInt(src, st);
            const bool wide = b1 == btU16 || b1 == btS16 || b1 == btWideChar;
            std::uint32_t l;
            if (wide)
                l = isSigned ? static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int16_t>(var1)))
                             : PSRead<std::uint16_t>(var1);
            else
                l = isSigned ? static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int8_t>(var1)))
                             : PSRead<std::uint8_t>(var1);
            const std::uint32_t res = Int32Op(l, r, CalcType, isSigned);
            // Only the low bits are kept, so results wrap: 200 + 100 in a btU8 gives 300 and
            // stores 44. For the same reason -128 div -1 in a btS8 gives 128 and stores -128
            // without an overflow error.
            if (wide)
                PSWrite(var1, static_cast<std::uint16_t>(res));
            else
                PSWrite(var1, static_cast<std::uint8_t>(res));
            return true;
        }
        case btU32: case btS32: {
            const bool isSigned = b1 == btS32;
            const std::uint32_t l = PSRead<std::uint32_t>(var1);
            // From otShl upwards the right operand is simply converted to 32 bits. The arithmetic
            // codes below look at its real type first, since a variant or a 64-bit operand changes
            // how the result is computed.
            if (CalcType >= otShl) {
                const std::uint32_t r = isSigned ? static_cast<std::uint32_t>(PSGetInt(src, st)) : PSGetUInt(src, st);
                PSWrite(var1, Int32Op(l, r, CalcType, isSigned));
                return true;
            }
            ResolveRef(src, st);
            const TPSBaseType b2 = st->BaseType();
            if (b2 == btVariant) {
                // The unsigned case needs its own constructor, or a value such as 4000000000 would
                // enter the variant as a negative number.
                const TVariant lv = isSigned ? TVariant::FromInt(static_cast<std::int32_t>(l)) : TVariant::FromUInt(l);
                // For an integer target the division has to stay an integer one, so the variant
                // code is asked for otIntDiv: 7 by 2 gives 3.
                const int vop = CalcType == otDiv ? static_cast<int>(otIntDiv) : static_cast<int>(CalcType);
                const TVariant res = VarBinaryOp(lv, PSVarGet(src), vop);
                // An unsigned result may exceed the signed 32-bit range, so it is fetched as 64
                // bits and then cut down.
                PSWrite(var1, isSigned ? static_cast<std::uint32_t>(res.AsInteger())
                                       : static_cast<std::uint32_t>(res.AsInt64()));
                return true;
            }
            // The operation runs in 64 bits and only the result is cut. Cutting the operand first
            // would be wrong: 10 div 4294967296 is 0, but the low 32 bits of that divisor are 0
            // and would raise a division by zero.
            if (b2 == btS64) {
                const std::int64_t r = PSRead<std::int64_t>(src);
                const std::int64_t lw = isSigned ? static_cast<std::int64_t>(static_cast<std::int32_t>(l))
                                                 : static_cast<std::int64_t>(l);
                PSWrite(var1, static_cast<std::uint32_t>(Int64Op(lw, r, CalcType)));
                return true;
            }
            std::uint32_t r;
            // Signed sources are sign-extended, so a btS8 of -1 becomes 0xFFFFFFFF and adding it
            // lowers the left side by one through wrap-around.
            switch (b2) {
            case btU8: case btChar: r = PSRead<std::uint8_t>(src); break;
            case btU16: case btWideChar: r = PSRead<std::uint16_t>(src); break;
            case btS8: r = static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int8_t>(src))); break;
            case btS16: r = static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int16_t>(src))); break;
            case btU32: case btS32: r = PSRead<std::uint32_t>(src); break;
            default: TypeMismatch();
            }
            PSWrite(var1, Int32Op(l, r, CalcType, isSigned));
            return true;
        }
        case btS64:
            PSWrite(var1, Int64Op(PSRead<std::int64_t>(var1), PSGetInt64(src, st), CalcType));
            return true;
        case btSingle: case btDouble: case btExtended: {
            if (CalcType > otDiv) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            ResolveRef(src, st);
            const TPSBaseType b2 = st->BaseType();
            const double l = b1 == btSingle ? static_cast<double>(PSRead<float>(var1)) : PSRead<double>(var1);
            double res;
            // A currency operand is an integer scaled by 10000, so the work is done at that scale
            // and undone afterwards. For 1.5 + 2.25: 15000 + 22500 = 37500, then 3.75. For 1.5 *
            // 2.25: 1.5 * 22500 = 33750, then 3.375. Division leaves a result that is too small by
            // 10000 and is multiplied back.
            if (b2 == btCurrency) {
                const double r = static_cast<double>(PSRead<std::int64_t>(src));
                double inner;
                switch (CalcType) {
                case otAdd: inner = l * 10000.0 + r; break;
                case otSub: inner = l * 10000.0 - r; break;
                case otMul: inner = l * r; break;
                default: inner = l / r; break;
                }
                // For a single target the intermediate is rounded to float before the scale is
                // removed, and that step is done in float too; changing the order can change the
                // last digit.
                if (b1 == btSingle) {
                    const float f = static_cast<float>(inner);
                    res = CalcType == otDiv ? static_cast<double>(f * 10000.0f) : static_cast<double>(f / 10000.0f);
                } else {
                    res = CalcType == otDiv ? inner * 10000.0 : inner / 10000.0;
                }
            } else if (b2 == btVariant) {
                res = VarBinaryOp(TVariant::FromDouble(l), PSVarGet(src), CalcType).AsDouble();
            } else {
                double r;
                // Each accepted type converts exactly to double, except large 64-bit integers.
                // Characters, strings and the rest raise a mismatch.
                if (IsIntType(b2))
                    r = IntAsDouble(src, b2);
                else if (b2 == btSingle)
                    r = PSRead<float>(src);
                else if (b2 == btDouble || b2 == btExtended)
                    r = PSRead<double>(src);
                else
                    TypeMismatch();
                switch (CalcType) {
                case otAdd: res = l + r; break;
                case otSub: res = l - r; break;
                case otMul: res = l * r; break;
                default: res = l / r; break; // masked: a zero divisor gives an infinity or NaN
                }
            }
            StoreReal(var1, b1, res);
            return true;
        }
        // Both raw and res are counts of 1/10000. Each right operand type needs its own scaling:
        // sums need both sides at the same scale, while a product or quotient with a plain number
        // needs none.
        case btCurrency: {
            if (CalcType > otDiv) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            ResolveRef(src, st);
            const TPSBaseType b2 = st->BaseType();
            const std::int64_t raw = PSRead<std::int64_t>(var1);
            std::int64_t res;
            if (IsIntType(b2)) {
                const std::int64_t n = IntAsInt64(src, b2);
                // Used only for sums, where the integer must be raised to the currency scale: 2.5
                // + 3 is 25000 + 30000 = 55000. The unsigned type makes an overflow wrap, also for
                // negative n.
                const auto un = static_cast<std::uint64_t>(n) * 10000u;
                switch (CalcType) {
                case otAdd: res = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) + un); break;
                case otSub: res = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) - un); break;
                // The plain integer stays unscaled here: 2.5 * 3 is 25000 * 3 = 75000, which is
                // 7.5. The detour through double can cost the lowest digits once raw or the
                // product exceeds 2^53.
                case otMul: res = PSRoundToInt64(static_cast<double>(raw) * static_cast<double>(n)); break;
                default:
                    // The division below is done in doubles and would yield an infinity or NaN,
                    // which cannot be rounded to an integer, so zero is caught first.
                    if (n == 0)
                        throw EDivByZero();
                    res = PSRoundToInt64(static_cast<double>(raw) / static_cast<double>(n));
                    break;
                }
            } else if (b2 == btSingle || b2 == btDouble || b2 == btExtended) {
                const double f = b2 == btSingle ? static_cast<double>(PSRead<float>(src)) : PSRead<double>(src);
                switch (CalcType) {
                // The real number is scaled before rounding, so its first four decimals count:
                // 1.25 + 0.5 is 12500 + 5000 = 17500.
                case otAdd: res = PSRoundToInt64(static_cast<double>(raw) + f * 10000.0); break;
                case otSub: res = PSRoundToInt64(static_cast<double>(raw) - f * 10000.0); break;
                case otMul: res = PSRoundToInt64(static_cast<double>(raw) * f); break;
                default:
                    if (f == 0)
                        throw EDivByZero();
                    res = PSRoundToInt64(static_cast<double>(raw) / f);
                    break;
                }
            } else if (b2 == btCurrency) {
                const std::int64_t r2 = PSRead<std::int64_t>(src);
                switch (CalcType) {
                case otAdd:
                    res = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) + static_cast<std::uint64_t>(r2));
                    break;
                case otSub:
                    res = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) - static_cast<std::uint64_t>(r2));
                    break;
                // A product of two scaled values carries the scale twice, so one is divided out:
                // 1.5 * 2.25 is 15000 * 22500 / 10000 = 33750, which is 3.375.
                case otMul: res = MulDivRoundEven(raw, r2, 10000); break;
                // A quotient loses the scale, so it is multiplied in first: 10 / 4 is 100000 *
                // 10000 / 40000 = 25000, which is 2.5. A zero divisor raises inside
                // MulDivRoundEven.
                default: res = MulDivRoundEven(raw, 10000, r2); break;
                }
            } else if (b2 == btVariant) {
                res = VarBinaryOp(TVariant::FromCurrency(raw), PSVarGet(src), CalcType).AsCurrency();
            } else {
                TypeMismatch();
            }
            PSWrite(var1, res);
            return true;
        }
        case btString: case btPChar:
            if (CalcType != otAdd) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
        {
            // r is a separate string, so appending a variable to itself works. The size must be
            // checked before the append, while var1 is still unchanged.
            const tbtString r = PSGetAnsiString(src, st);
            CheckStringSize(PSStrGet8(var1).size() + r.size());
            PSStrAppend8(var1, r);
            return true;
        }
        case btWideString: case btUnicodeString:
            if (CalcType != otAdd) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
        {
            const tbtUnicodeString r = b1 == btWideString ? PSGetWideString(src, st) : PSGetUnicodeString(src, st);
            // The limit is in bytes and a UTF-16 unit takes two, so 3 + 2 units are checked as 10
            // bytes.
            CheckStringSize((PSStrGet16(var1).size() + r.size()) * 2);
            PSStrAppend16(var1, r);
            return true;
        }
        case btSet: {
            // Only union, difference and intersection exist for sets, written as +, - and *.
            if (CalcType > otMul) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            // The types must be the same record, not merely alike, which guarantees that both
            // operands have n bytes.
            if (st != var1Type) {
                CMD_Err(ErTypeMismatch);
                return false;
            }
            const std::int32_t n = static_cast<TPSTypeRec_Set*>(var1Type)->aByteSize();
            auto* d = static_cast<std::uint8_t*>(var1);
            const auto* s = static_cast<const std::uint8_t*>(src);
            // Works byte by byte. With d = 0110 and s = 0011, + gives 0111, - gives 0100 and *
            // gives 0010.
            for (std::int32_t i = n - 1; i >= 0; --i)
                d[i] = CalcType == otAdd ? (d[i] | s[i])
                     : CalcType == otSub ? static_cast<std::uint8_t>(d[i] & ~s[i])
                                         : (d[i] & s[i]);
            return true;
        }
        case btVariant: {
            // Short cut for numbers: when the variant cell exists and VarArithNum can handle the
            // pair, the cell is updated in place and no temporary variant is built. Otherwise the
            // general path below does the work.
            TVarNum num;
            if (TVariant* cell = PSRead<TVariant*>(var1);
                cell && PSSourceNum(src, st, num) && VarArithNum(*cell, num, CalcType))
                return true;
            TVariant r;
            if (!IntPIFVariantToVariant(src, st, r)) {
                CMD_Err(ErTypeMismatch);
                return false;
            }
            // l refers to the cell itself, so var1 may not be overwritten until the result has
            // been computed into its own variant.
            const TVariant& l = PSVarGet(var1);
            int vop = CalcType;
            // The script has one division code, and the left operand alone chooses its meaning:
            // with a float on the left it is a real division, otherwise an integer one.
            if (CalcType == otDiv)
                vop = VarIsFloat(l) ? otDiv : otIntDiv;
            // The joined length is checked before any string is built; it is counted in UTF-16
            // bytes whatever kind of string the variants hold.
            if (l.IsString() && r.IsString())
                CheckStringSize((l.AsUnicodeString().size() + r.AsUnicodeString().size()) * 2);
            TVariant res = VarBinaryOp(l, r, vop);
            PSVarSet(var1, std::move(res));
            return true;
        }
        default:
            CMD_Err(ErTypeMismatch);
            return true;
        }
    } catch (...) {
        // No exception leaves the method: division faults, overflows and mismatches raised by the
        // helpers all become the executer's error state.
        ReportException(std::current_exception());
        return false;
    }
}

// ---- comparisons -----------------------------------------------------------------

bool TPSExec::DoBooleanCalc(void* var1, void* Var2, void* into, TPSTypeRec* var1Type, TPSTypeRec* var2type,
                            TPSTypeRec* intotype, std::uint8_t Cmd)
{
    // Writes the answer as 1 or 0 over the full width of the target cell, or as a boolean variant.
    // Its return value becomes that of the whole method, so an unsuitable result type makes a
    // finished comparison fail.
    const auto SetBoolean = [&](bool b) -> bool {
        switch (intotype->BaseType()) {
        case btU8: case btS8: PSWrite(into, static_cast<std::uint8_t>(b)); return true;
        case btU16: case btS16: PSWrite(into, static_cast<std::uint16_t>(b)); return true;
        case btU32: case btS32: PSWrite(into, static_cast<std::uint32_t>(b)); return true;
        case btVariant: PSVarSet(into, TVariant::FromBool(b)); return true;
        default: CMD_Err(ErTypeMismatch); return false;
        }
    };
    if (Cmd > cmpIs) {
        CMD_Err(erInvalidOpcodeParameter);
        return false;
    }
    const TPSBaseType b1 = var1Type->BaseType();
    const void* src = Var2;
    TPSTypeRec* st = var2type;
    try {
        // Membership has two forms: a linear search in a dynamic array of variants, and a bit test
        // in a set.
        if (Cmd == cmpIn) {
            if (st->BaseType() == btArray && static_cast<TPSTypeRec_Array*>(st)->ArrayType()->BaseType() == btVariant) {
                TVariant v;
                // A value that cannot become a variant is searched for as an empty one instead of
                // raising an error.
                if (!IntPIFVariantToVariant(var1, var1Type, v))
                    v = TVariant();
                bool found = false;
                const std::int64_t n = PSDynArrayGetLength(src, st);
                const auto* data = static_cast<const std::uint8_t*>(PSDynArrayData(src));
                // Stops at the first equal element; an empty array leaves found false.
                for (std::int64_t i = 0; i < n && !found; ++i)
                    found = VarEquals(PSVarGet(data + i * 24), v);
                return SetBoolean(found);
            }
            if (st->BaseType() == btSet) {
                const std::uint32_t n = PSGetUInt(var1, var1Type);
                auto* set = static_cast<TPSTypeRec_Set*>(st);
                // A number outside the set's range is an error rather than a plain false, and the
                // test also protects the byte access below.
                if (n >= static_cast<std::uint32_t>(set->aBitSize())) {
                    CMD_Err(erOutofRecordRange);
                    return false;
                }
                const auto* bits = static_cast<const std::uint8_t*>(src);
                // Eight members share a byte, lowest bit first: member 10 is bit 2 of byte 1.
                return SetBoolean((bits[n / 8] >> (n % 8)) & 1);
            }
            CMD_Err(ErTypeMismatch);
            return true;
        }
        if (Cmd == cmpIs) {
            if (b1 != btClass) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            // The class is given by its number in FTypes, as for otAs in DoCalc. An object of
            // another class simply yields false here, but a number that names no class is still an
            // error.
            TPSTypeRec* target = nullptr;
            if (st->BaseType() == btU32) {
                const std::uint32_t n = PSRead<std::uint32_t>(src);
                target = n < FTypes.size() ? FTypes[n].get() : nullptr;
            }
            if (!target || target->BaseType() != btClass) {
                CMD_Err(ErTypeMismatch);
                return false;
            }
            return SetBoolean(ClassIs(PSRead<void*>(var1), target));
        }
        bool b = false;
        // Set by branches whose operand types do not fit, so that the mismatch is reported once
        // after the switch and into stays unwritten.
        bool rowFailed = false;
        const bool eqOnly = Cmd == cmpEqual || Cmd == cmpNotEqual;
        switch (b1) {
        case btU8:
            // Against a string, a byte is treated as a character: 65 is compared as the
            // one-character string 'A'.
            if (st->BaseType() == btString || st->BaseType() == btPChar)
                b = PSOrder(tbtString(1, PSRead<char>(var1)), PSGetAnsiString(src, st), Cmd);
            else
                b = PSOrder<std::uint32_t>(PSRead<std::uint8_t>(var1), PSGetUInt(src, st), Cmd);
            break;
        case btS8: b = PSOrder<std::int32_t>(PSRead<std::int8_t>(var1), PSGetInt(src, st), Cmd); break;
        case btS16: b = PSOrder<std::int32_t>(PSRead<std::int16_t>(var1), PSGetInt(src, st), Cmd); break;
        case btU16: b = PSOrder<std::uint32_t>(PSRead<std::uint16_t>(var1), PSGetUInt(src, st), Cmd); break;
        case btU32: b = PSOrder<std::uint32_t>(PSRead<std::uint32_t>(var1), PSGetUInt(src, st), Cmd); break;
        case btS32: {
            ResolveRef(src, st);
            const std::int32_t l = PSRead<std::int32_t>(var1);
            // After a reference is followed, the right type decides how wide the comparison is. A
            // 64-bit or real operand is not cut to 32 bits, so 0 and 4294967296 stay different.
            switch (st->BaseType()) {
            case btU8: case btChar: b = PSOrder<std::int32_t>(l, PSRead<std::uint8_t>(src), Cmd); break;
            case btU16: case btWideChar: b = PSOrder<std::int32_t>(l, PSRead<std::uint16_t>(src), Cmd); break;
            case btS8: b = PSOrder<std::int32_t>(l, PSRead<std::int8_t>(src), Cmd); break;
            case btS16: b = PSOrder<std::int32_t>(l, PSRead<std::int16_t>(src), Cmd); break;
            case btU32: case btS32: b = PSOrder<std::int32_t>(l, PSRead<std::int32_t>(src), Cmd); break;
            case btS64: b = PSOrder<std::int64_t>(l, PSRead<std::int64_t>(src), Cmd); break;
            case btSingle: b = OrderReal(l, PSRead<float>(src), Cmd); break;
            case btDouble: case btExtended: b = OrderReal(l, PSRead<double>(src), Cmd); break;
            case btVariant: b = OrderVariant(VarCompare(TVariant::FromInt(l), PSVarGet(src)), Cmd); break;
            case btProcPtr:
                // Procedure numbers have no meaningful order, so an integer can only be tested for
                // equality with one.
                if (!eqOnly)
                    TypeMismatch();
                b = PSOrder<std::uint32_t>(static_cast<std::uint32_t>(l), PSGetProcPtr(src).ProcNo, Cmd);
                break;
            default: TypeMismatch();
            }
            break;
        }
        // From here on the left type decides, and the PSGet helpers convert the right operand to
        // match it.
        case btS64: b = PSOrder<std::int64_t>(PSRead<std::int64_t>(var1), PSGetInt64(src, st), Cmd); break;
        case btSingle: b = OrderReal(PSRead<float>(var1), PSGetReal(src, st), Cmd); break;
        case btDouble: case btExtended: b = OrderReal(PSRead<double>(var1), PSGetReal(src, st), Cmd); break;
        // Both sides are integers at the currency scale, so the comparison is exact and free of
        // rounding.
        case btCurrency: b = PSOrder<std::int64_t>(PSRead<std::int64_t>(var1), PSGetCurrency(src, st), Cmd); break;
        case btString: case btPChar: b = PSOrder(PSStrGet8(var1), PSGetAnsiString(src, st), Cmd); break;
        // The character becomes a string of length one, so it can be compared with a string of
        // another length.
        case btChar: b = PSOrder(tbtString(1, PSRead<char>(var1)), PSGetAnsiString(src, st), Cmd); break;
        case btWideString: b = PSOrder(PSStrGet16(var1), PSGetWideString(src, st), Cmd); break;
        case btWideChar: b = PSOrder(tbtUnicodeString(1, PSRead<char16_t>(var1)), PSGetWideString(src, st), Cmd); break;
        case btUnicodeString:
            if (st->BaseType() == btString && PSStrGet8(src).empty()) // `s = ''`: nothing to convert
                b = PSOrder(PSStrGet16(var1), tbtUnicodeString(), Cmd);
            else
                b = PSOrder(PSStrGet16(var1), PSGetUnicodeString(src, st), Cmd);
            break;
        case btVariant: {
            TVarNum num;
            if (PSSourceNum(src, st, num)) {
                // The value 3 means that the quick comparison cannot decide, and the general one
                // below takes over. It must be sorted out here because OrderVariant would treat it
                // as "greater".
                if (const int c = VarCompareNum(PSVarGet(var1), num); c != 3) {
                    b = OrderVariant(c, Cmd);
                    break;
                }
            }
            TVariant r;
            if (!IntPIFVariantToVariant(src, st, r))
                rowFailed = true;
            else
                b = OrderVariant(VarCompare(PSVarGet(var1), r), Cmd);
            break;
        }
        case btSet: {
            // Sets support only inclusion and equality; there is no strict form of inclusion.
            if (Cmd == cmpGreater || Cmd == cmpLess) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            if (st != var1Type) {
                rowFailed = true;
                break;
            }
            const std::int32_t n = static_cast<TPSTypeRec_Set*>(var1Type)->aByteSize();
            const auto* l = static_cast<const std::uint8_t*>(var1);
            const auto* r = static_cast<const std::uint8_t*>(src);
            switch (Cmd) {
            // a >= b means that b is contained in a, hence the swapped arguments. With l = 0111
            // and r = 0101 the result is true.
            case cmpGreaterEqual: b = SetSubset(r, l, n); break;
            case cmpLessEqual: b = SetSubset(l, r, n); break;
            case cmpEqual: b = SetEqual(l, r, n); break;
            default: b = !SetEqual(l, r, n); break;
            }
            break;
        }
        case btRecord: case btClass: case btInterface: case btProcPtr: {
            if (!eqOnly) {
                CMD_Err(ErTypeMismatch);
                return true;
            }
            bool eq = false;
            if (b1 == btRecord) {
                // Equal record types ensure that both operands have RealSize() bytes, which are
                // then compared as raw memory.
                if (st != var1Type) {
                    rowFailed = true;
                    break;
                }
                eq = SetEqual(static_cast<const std::uint8_t*>(var1), static_cast<const std::uint8_t*>(src),
                              var1Type->RealSize());
            } else if (st->BaseType() != b1) {
                rowFailed = true;
                break;
            } else if (b1 == btProcPtr) {
                const TPSProcPtrValue l = PSGetProcPtr(var1), r = PSGetProcPtr(src);
                // A number other than 0 identifies the procedure by itself, and Self and Ptr are
                // ignored. With number 0 the two pointers must match as well, so two values with
                // equal Self but different Ptr are not equal.
                eq = l.ProcNo == r.ProcNo && (l.ProcNo != 0 || (l.Self == r.Self && l.Ptr == r.Ptr));
            } else {
                // Classes and interfaces are compared by identity: equal only when both hold the
                // same pointer. The declared types may differ as long as the base type is the
                // same.
                eq = PSRead<void*>(var1) == PSRead<void*>(src);
            }
            b = Cmd == cmpEqual ? eq : !eq;
            break;
        }
        default:
            CMD_Err(ErTypeMismatch);
            return true;
        }
        if (rowFailed) {
            CMD_Err(ErTypeMismatch);
            return false;
        }
        return SetBoolean(b);
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

// ---- unary operators -----------------------------------------------------------

bool TPSExec::DoMinus(void* Dta, TPSTypeRec* aType)
{
    // Negates in place by subtracting from an unsigned zero, which wraps without undefined
    // behaviour: a btU8 of 5 becomes 251, and a btS8 of -128 stays -128. Currency needs no special
    // care because its scale is not affected by the sign.
    switch (aType->BaseType()) {
    case btU8: case btS8: PSWrite(Dta, static_cast<std::uint8_t>(0u - PSRead<std::uint8_t>(Dta))); return true;
    case btU16: case btS16: PSWrite(Dta, static_cast<std::uint16_t>(0u - PSRead<std::uint16_t>(Dta))); return true;
    case btU32: case btS32: PSWrite(Dta, 0u - PSRead<std::uint32_t>(Dta)); return true;
    case btS64: case btCurrency: PSWrite(Dta, std::uint64_t{0} - PSRead<std::uint64_t>(Dta)); return true;
    // Subtracting from 0.0 turns zero into +0, whereas a unary minus would give -0.
    case btSingle: PSWrite(Dta, static_cast<float>(0.0 - static_cast<double>(PSRead<float>(Dta)))); return true;
    case btDouble: case btExtended: PSWrite(Dta, 0.0 - PSRead<double>(Dta)); return true;
    case btVariant:
        // The new value is complete before the cell is written. Unlike in DoCalc, an exception is
        // not passed on as it is but ends as the type mismatch at the bottom.
        try {
            PSVarSet(Dta, VarNegate(PSVarGet(Dta)));
            return true;
        } catch (...) {
            break;
        }
    default: break;
    }
    CMD_Err(ErTypeMismatch);
    return false;
}

// Logical negation in place: 0 becomes 1 and other values become 0, so a btU8 of 5 gives 0 here
// but 250 in DoIntegerNot. The whole width of the cell is rewritten.
bool TPSExec::DoBooleanNot(void* Dta, TPSTypeRec* aType)
{
    switch (aType->BaseType()) {
    case btU8: case btS8: PSWrite(Dta, static_cast<std::uint8_t>(PSRead<std::uint8_t>(Dta) == 0)); return true;
    case btU16: case btS16: PSWrite(Dta, static_cast<std::uint16_t>(PSRead<std::uint16_t>(Dta) == 0)); return true;
    case btU32: case btS32: PSWrite(Dta, static_cast<std::uint32_t>(PSRead<std::uint32_t>(Dta) == 0)); return true;
    case btS64: PSWrite(Dta, static_cast<std::uint64_t>(PSRead<std::uint64_t>(Dta) == 0)); return true;
    case btVariant:
        try {
            // A variant counts as false when it compares equal to 0. One that has no order against
            // 0 is not equal to it, so its negation is false.
            const int c = VarCompare(PSVarGet(Dta), TVariant::FromInt(0));
            PSVarSet(Dta, TVariant::FromBool(c == 0));
            return true;
        } catch (...) {
            break;
        }
    default: break;
    }
    CMD_Err(ErTypeMismatch);
    return false;
}

// Flips the bits in place. Real and currency values are refused, since their bits do not form a
// plain integer.
bool TPSExec::DoIntegerNot(void* Dta, TPSTypeRec* aType)
{
    switch (aType->BaseType()) {
    // The operand is promoted to int before ~, so the cast has to drop the upper bits again: 0x0F
    // becomes 0xFFFFFFF0 and then 0xF0.
    case btU8: case btS8: PSWrite(Dta, static_cast<std::uint8_t>(~PSRead<std::uint8_t>(Dta))); return true;
    case btU16: case btS16: PSWrite(Dta, static_cast<std::uint16_t>(~PSRead<std::uint16_t>(Dta))); return true;
    case btU32: case btS32: PSWrite(Dta, ~PSRead<std::uint32_t>(Dta)); return true;
    case btS64: PSWrite(Dta, ~PSRead<std::uint64_t>(Dta)); return true;
    case btVariant:
        try {
            PSVarSet(Dta, VarNot(PSVarGet(Dta)));
            return true;
        } catch (...) {
            break;
        }
    default: break;
    }
    CMD_Err(ErTypeMismatch);
    return false;
}

} // namespace vesk::ps
