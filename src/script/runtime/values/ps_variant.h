#pragma once
// The engine's own variant type (the script language's Variant): a tagged value
// with the usual kind codes, conversions and operators. Variant cells of the
// value model hold a handle to one of these (nil = Empty).
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "script/runtime/values/ps_container.h"
#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_intf.h"
#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

enum TVarType : std::uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,
    varUString = 0x0102,
    varArray = 0x2000, // always "array of Variant" here: varArray | varVariant
    varVariant = 0x000C,
    varUnknown = 0x000D,
};

// Raised by variant conversions and operators; reported like any other error.
class EVariantError : public std::runtime_error {
public:
    explicit EVariantError(const std::string& m) : std::runtime_error(m) {}
};

struct TVarNum;

class TVariant {
public:
    TVariant() = default;
    // Numbers are copied and moved as their three fields: the text, array and interface
    // parts are touched only where one of the two sides has one.
    TVariant(const TVariant& o) : FType(o.FType), FInt(o.FInt), FReal(o.FReal)
    {
        if (o.HasPayload())
            CopyPayload(o);
    }
    TVariant(TVariant&& o) noexcept : FType(o.FType), FInt(o.FInt), FReal(o.FReal)
    {
        if (o.HasPayload())
            MovePayload(o);
    }
    TVariant& operator=(const TVariant& o)
    {
        if (this == &o)
            return *this;
        if (o.HasPayload() || HasPayload())
            CopyPayload(o);
        FType = o.FType;
        FInt = o.FInt;
        FReal = o.FReal;
        return *this;
    }
    TVariant& operator=(TVariant&& o) noexcept
    {
        if (this == &o)
            return *this;
        if (o.HasPayload() || HasPayload())
            MovePayload(o);
        FType = o.FType;
        FInt = o.FInt;
        FReal = o.FReal;
        return *this;
    }
    ~TVariant() = default;
    static TVariant Null();
    static TVariant FromInt(std::int32_t v, TVarType kind = varInteger);
    static TVariant FromUInt(std::uint32_t v);
    static TVariant FromInt64(std::int64_t v);
    static TVariant FromDouble(double v, TVarType kind = varDouble);
    static TVariant FromCurrency(std::int64_t raw);
    static TVariant FromBool(bool v);
    static TVariant FromString(tbtString v);            // 8-bit string kind
    static TVariant FromOleStr(tbtUnicodeString v);     // wide-string kind
    static TVariant FromUString(tbtUnicodeString v);    // UTF-16 string kind
    static TVariant FromArray(std::vector<TVariant> v); // one-dimensional, low bound 0
    // A counted reference to an interface; a dispatch object gives varDispatch.
    static TVariant FromIntf(TPSUnknown* p);
    TPSUnknown* Intf() const { return FIntf.Get(); }

    std::uint16_t VType() const { return FType; }
    bool IsEmpty() const { return FType == varEmpty; }
    bool IsNull() const { return FType == varNull; }
    bool IsArray() const { return FType == (varArray | varVariant); }
    bool IsString() const { return FType == varString || FType == varOleStr || FType == varUString; }
    bool IsFloatKind() const { return FType == varSingle || FType == varDouble || FType == varCurrency; }
    // Neither an interface nor an array: dropping the value runs no outside code.
    bool IsPlain() const { return !IsArray() && FType != varDispatch && FType != varUnknown; }
    // *this := o where neither holds a text, an array or an interface (nor is of an
    // interface kind): the three fields of a number copied; false, nothing changed, else.
    bool AssignNumber(const TVariant& o)
    {
        if (HasPayload() || o.HasPayload() || !IsPlain() || !o.IsPlain())
            return false;
        FType = o.FType;
        FInt = o.FInt;
        FReal = o.FReal;
        return true;
    }
    // Back to Empty; a number's fields are simply reset (no text, array or interface to drop).
    void Clear()
    {
        if (HasPayload()) {
            *this = TVariant();
            return;
        }
        FType = varEmpty;
        FInt = 0;
        FReal = 0;
    }
    const std::vector<TVariant>& Array() const { return FArray; }
    std::vector<TVariant>& Array() { return FArray; }

    // Conversions; raise EVariantError when the kind cannot be converted.
    std::int64_t AsInt64() const;
    std::int32_t AsInteger() const;
    double AsDouble() const;
    std::int64_t AsCurrency() const; // raw count of 1/10000
    bool AsBoolean() const;
    tbtString AsString() const;
    tbtUnicodeString AsUnicodeString() const;
    // Raw access for the string kinds.
    const tbtString& RawString() const { return FStr8; }
    const tbtUnicodeString& RawWide() const { return FStr16; }

private:
    bool IsIntegral() const;
    // All four parts looked at in one test (values of every kind take turns in a script's
    // tables: a branch per part would follow them and be mispredicted).
    bool HasPayload() const
    {
        return static_cast<bool>(static_cast<unsigned>(!FStr8.empty()) | static_cast<unsigned>(!FStr16.empty()) |
                                 static_cast<unsigned>(!FArray.empty()) | static_cast<unsigned>(FIntf.Get() != nullptr));
    }
    // Only the parts either side has are touched (a value has one of them at most).
    void CopyPayload(const TVariant& o)
    {
        if (!FStr8.empty() || !o.FStr8.empty())
            FStr8 = o.FStr8;
        if (!FStr16.empty() || !o.FStr16.empty())
            FStr16 = o.FStr16;
        if (!FArray.empty() || !o.FArray.empty())
            FArray = o.FArray;
        if (FIntf.Get() || o.FIntf.Get())
            FIntf = o.FIntf;
    }
    void MovePayload(TVariant& o) noexcept
    {
        if (!FStr8.empty() || !o.FStr8.empty())
            FStr8 = std::move(o.FStr8);
        if (!FStr16.empty() || !o.FStr16.empty())
            FStr16 = std::move(o.FStr16);
        if (!FArray.empty() || !o.FArray.empty())
            FArray = std::move(o.FArray);
        if (FIntf.Get() || o.FIntf.Get())
            FIntf = std::move(o.FIntf);
    }
    std::uint16_t FType = varEmpty;
    std::int64_t FInt = 0; // integers, Boolean (0 / -1), Currency raw
    double FReal = 0;      // single, double, date
    tbtString FStr8;
    tbtUnicodeString FStr16;
    std::vector<TVariant> FArray;
    TPSIntfRef FIntf;

    friend TVariant VarBinaryOp(const TVariant&, const TVariant&, int);
    friend bool VarAsNum(const TVariant&, TVarNum&);
    friend bool VarArithNum(TVariant&, const TVarNum&, int);
};

// Variant operators; op codes are TPSBinOperatorType values (otAdd .. otXor, otDiv = real
// division, otIntDiv = integer division).
TVariant VarBinaryOp(const TVariant& l, const TVariant& r, int op);
TVariant VarNegate(const TVariant& v);
TVariant VarNot(const TVariant& v);
// -1, 0, 1; 2 = unordered (Null or NaN involved).
int VarCompare(const TVariant& l, const TVariant& r);
bool VarEquals(const TVariant& l, const TVariant& r);
// true for the single, double and currency kinds.
inline bool VarIsFloat(const TVariant& v) { return v.IsFloatKind(); }

// An Integer or Double operand read straight from a cell, for the pairs a script meets
// most; no variant is built for it.
struct TVarNum {
    bool IsInt = true;
    std::int64_t I = 0;
    double D = 0;
};
// (Inline: translated variant arithmetic and comparisons run these per operation.)
// The number an Integer or Double variant holds; false for every other kind.
bool VarAsNum(const TVariant& v, TVarNum& out);
// l := l op r (op: otAdd, otSub, otMul) where l holds an Integer or a Double, with the
// result VarBinaryOp gives; false, with l untouched, where VarBinaryOp must decide.
bool VarArithNum(TVariant& l, const TVarNum& r, int op);
// VarCompare of an Integer or Double variant with a number; 3 where VarCompare must decide.
int VarCompareNum(const TVariant& l, const TVarNum& r);

inline bool VarAsNum(const TVariant& v, TVarNum& out)
{
    if (v.FType == varInteger) {
        out.IsInt = true;
        out.I = v.FInt;
        return true;
    }
    if (v.FType == varDouble) {
        out.IsInt = false;
        out.D = v.FReal;
        return true;
    }
    return false;
}

inline bool VarArithNum(TVariant& l, const TVarNum& r, int op)
{
    if (op != otAdd && op != otSub && op != otMul)
        return false;
    if (l.FType == varInteger && r.IsInt && r.I >= INT32_MIN && r.I <= INT32_MAX) {
        // Two 32-bit values: the exact result fits 64 bits; an Integer where it fits 32.
        const std::int64_t res = op == otAdd ? l.FInt + r.I : op == otSub ? l.FInt - r.I : l.FInt * r.I;
        if (res < INT32_MIN || res > INT32_MAX)
            l.FType = varInt64;
        l.FInt = res;
        return true;
    }
    if (l.FType != varInteger && l.FType != varDouble)
        return false;
    if (l.FType == varInteger && r.IsInt)
        return false; // a 64-bit right operand: the general rules
    const double a = l.FType == varDouble ? l.FReal : static_cast<double>(l.FInt);
    const double b = r.IsInt ? static_cast<double>(r.I) : r.D;
    l.FReal = op == otAdd ? a + b : op == otSub ? a - b : a * b;
    l.FType = varDouble;
    l.FInt = 0;
    return true;
}

inline int VarCompareNum(const TVariant& l, const TVarNum& r)
{
    TVarNum a;
    if (!VarAsNum(l, a))
        return 3;
    if (a.IsInt && r.IsInt)
        return a.I < r.I ? -1 : a.I > r.I ? 1 : 0;
    const double x = a.IsInt ? static_cast<double>(a.I) : a.D;
    const double y = r.IsInt ? static_cast<double>(r.I) : r.D;
    if (std::isnan(x) || std::isnan(y))
        return 2;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Round half to even to a 64-bit integer; EMathError when the value does not fit.
std::int64_t PSRoundToInt64(double v);
// The same, false when it does not fit.
bool PSRoundsToInt64(double v, std::int64_t& out);
// a * m / d rounded to nearest, ties to even (a Currency's product and quotient); false
// for a zero d or a result past 64 bits.
bool PSMulDivRoundEven(std::int64_t a, std::int64_t m, std::int64_t d, std::int64_t& out);

} // namespace vesk::ps
