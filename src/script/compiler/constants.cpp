/*
 * Creates, copies and reads the compiler's constant values, and combines sets held as byte
 * strings. The base type of a value picks the member that counts, and the copying and reading
 * functions switch on it. Readers convert to the requested kind and report through s whether the
 * type allowed it. Set helpers keep element k at bit k % 8 of byte k / 8, and read bytes past the
 * end of a string as zero.
 */
#include "script/compiler/constants.h"

#include "script/compiler/symbols.h"

namespace vesk::script {

// A value without a type reads as base type 0, so callers can switch on the result without a null
// test.
TPSBaseType BaseTypeOf(const TPSType* t) { return t ? t->FBaseType : TPSBaseType(0); }

void InitializeVariant(TIfRVariant& p, TPSType* FType) {
    p = TIfRVariant{};
    p.FType = FType;
    // A set starts as a bitmap of full size with no bit set. The size matters at once, because
    // Set_MakeMember does not grow the string.
    if (BaseTypeOf(FType) == btSet) p.tstring.assign(static_cast<TPSSetType*>(FType)->ByteSize(), '\0');
}

PIfRVariant NewVariant(TPSType* FType) {
    // Fresh, so already blank: no reset through a temporary (a long story makes one per line).
    auto v = std::make_unique<TIfRVariant>();
    v->FType = FType;
    if (BaseTypeOf(FType) == btSet) v->tstring.assign(static_cast<TPSSetType*>(FType)->ByteSize(), '\0');
    return v;
}

// Copies the member chosen by the source type and leaves dest.FType alone. The caller has to give
// dest the right type first, as DuplicateVariant does through NewVariant.
void CopyVariantContents(const TIfRVariant& src, TIfRVariant& dest) {
    switch (BaseTypeOf(src.FType)) {
    case btU8: case btS8: case btChar:
        dest.tu8 = src.tu8;
        dest.tS8 = src.tS8;
        dest.tchar = src.tchar;
        break;
    case btU16: case btS16: case btWideChar:
        dest.tu16 = src.tu16;
        dest.ts16 = src.ts16;
        dest.twidechar = src.twidechar;
        break;
    case btU32: case btS32: case btEnum: case btProcPtr:
        dest.tu32 = src.tu32;
        dest.ts32 = src.ts32;
        break;
    case btSingle: dest.tsingle = src.tsingle; break;
    case btDouble: dest.tdouble = src.tdouble; break;
    case btExtended: dest.textended = src.textended; break;
    case btS64: dest.ts64 = src.ts64; break;
    case btCurrency: dest.tcurrency = src.tcurrency; break;
    case btString: case btSet: dest.tstring = src.tstring; break;
    case btWideString: dest.twidestring = src.twidestring; break;
    case btUnicodeString: dest.tunistring = src.tunistring; break;
    case btType: dest.ttype = src.ttype; break;
    default: break;
    }
}

PIfRVariant DuplicateVariant(const TIfRVariant& src) {
    PIfRVariant v = NewVariant(src.FType);
    CopyVariantContents(src, *v);
    return v;
}

void FinalizeVariant(TIfRVariant& p) {
    p.tstring.clear();
    p.twidestring.clear();
    p.tunistring.clear();
}

// The range test relies on btU8 to btS32 standing together in the enumeration; btS64 lies outside
// and is named separately.
bool IsIntType(TPSBaseType b) { return (b >= btU8 && b <= btS32) || b == btS64; }
bool IsRealType(TPSBaseType b) { return b == btSingle || b == btDouble || b == btExtended || b == btCurrency; }
bool IsIntRealType(TPSBaseType b) { return (b >= btU8 && b <= btExtended) || b == btS64 || b == btCurrency; }

// Signed values are widened with their sign before the cast: an 8-bit -1 becomes 0xFFFFFFFF, which
// GetInt turns back into -1. A 64-bit value keeps its low 32 bits, so 0x100000005 reads as 5.
uint32_t GetUInt(const TIfRVariant& src, bool& s) {
    s = true;
    switch (BaseTypeOf(src.FType)) {
    case btU8: return src.tu8;
    // Plain char may be signed; going through uint8_t makes byte 0xE9 read as 233 instead of a
    // sign-extended number.
    case btChar: return uint8_t(src.tchar);
    case btS8: return uint32_t(int32_t(src.tS8));
    case btU16: return src.tu16;
    case btWideChar: return src.twidechar;
    case btS16: return uint32_t(int32_t(src.ts16));
    case btU32: case btEnum: return src.tu32;
    case btS32: return uint32_t(src.ts32);
    case btS64: return uint32_t(uint64_t(src.ts64));
    default: s = false; return 0;
    }
}

int32_t GetInt(const TIfRVariant& src, bool& s) { return int32_t(GetUInt(src, s)); }

int64_t GetInt64(const TIfRVariant& src, bool& s) {
    s = true;
    switch (BaseTypeOf(src.FType)) {
    case btU8: return src.tu8;
    case btChar: return uint8_t(src.tchar);
    case btS8: return src.tS8;
    case btU16: return src.tu16;
    case btWideChar: return src.twidechar;
    case btS16: return src.ts16;
    case btU32: case btEnum: return src.tu32;
    case btS32: return src.ts32;
    case btS64: return src.ts64;
    default: s = false; return 0;
    }
}

// Enumerations are not listed, so they clear s here although GetInt64 accepts them.
double GetReal(const TIfRVariant& src, bool& s) {
    s = true;
    switch (BaseTypeOf(src.FType)) {
    case btU8: case btChar: case btS8: case btU16: case btWideChar: case btS16: case btU32: case btS32:
    case btS64:
        return double(GetInt64(src, s));
    case btSingle: return src.tsingle;
    case btDouble: return src.tdouble;
    case btExtended: return src.textended;
    // A stored 12345 reads as 1.2345.
    case btCurrency: return double(src.tcurrency) / 10000.0;
    default: s = false; return 0;
    }
}

std::string GetString(const TIfRVariant& src, bool& s) {
    s = true;
    switch (BaseTypeOf(src.FType)) {
    case btString: return src.tstring;
    case btChar: return std::string(1, src.tchar);
    case btWideString: return Utf16ToUtf8(src.twidestring);
    case btWideChar: return Utf16ToUtf8(std::u16string(1, src.twidechar));
    case btUnicodeString: return Utf16ToUtf8(src.tunistring);
    default: s = false; return {};
    }
}

std::u16string GetUnicodeString(const TIfRVariant& src, bool& s) {
    s = true;
    switch (BaseTypeOf(src.FType)) {
    case btString: return Utf8ToUtf16(src.tstring);
    case btChar: return Utf8ToUtf16(std::string(1, src.tchar));
    case btWideString: return src.twidestring;
    case btWideChar: return std::u16string(1, src.twidechar);
    case btUnicodeString: return src.tunistring;
    default: s = false; return {};
    }
}

namespace {
// Grows dest to n bytes first, so a short operand on either side counts as padded with zeros.
// Bytes of dest from n on stay as they are.
template <class Op> void SetOp(std::string& dest, const std::string& src, size_t n, Op op) {
    if (dest.size() < n) dest.resize(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = i < src.size() ? uint8_t(src[i]) : 0;
        dest[i] = char(op(uint8_t(dest[i]), b));
    }
}
uint8_t ByteAt(const std::string& s, size_t i) { return i < s.size() ? uint8_t(s[i]) : 0; }
} // namespace

void Set_Union(std::string& dest, const std::string& src, size_t n) {
    SetOp(dest, src, n, [](uint8_t a, uint8_t b) { return uint8_t(a | b); });
}
void Set_Diff(std::string& dest, const std::string& src, size_t n) {
    SetOp(dest, src, n, [](uint8_t a, uint8_t b) { return uint8_t(a & ~b); });
}
void Set_Intersect(std::string& dest, const std::string& src, size_t n) {
    SetOp(dest, src, n, [](uint8_t a, uint8_t b) { return uint8_t(a & b); });
}
// a is a subset when masking it with b changes nothing: 5 & 7 is 5, so true; 5 & 4 is 4, so false.
bool Set_Subset(const std::string& a, const std::string& b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if ((ByteAt(a, i) & ByteAt(b, i)) != ByteAt(a, i)) return false;
    return true;
}
bool Set_Equal(const std::string& a, const std::string& b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (ByteAt(a, i) != ByteAt(b, i)) return false;
    return true;
}
// Item 10 is bit 2 of byte 1. An item past the end is simply not a member.
bool Set_membership(uint32_t item, const std::string& set) {
    return (ByteAt(set, item / 8) >> (item % 8)) & 1;
}
// An item past the end of the string is ignored, so the set must already have its full size.
void Set_MakeMember(uint32_t item, std::string& set) {
    if (item / 8 < set.size()) set[item / 8] = char(uint8_t(set[item / 8]) | (1u << (item % 8)));
}

} // namespace vesk::script
