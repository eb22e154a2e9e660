/*
 * Moves values between host C++ types and typed script memory, where a value is a raw address plus
 * a type record whose base type decides how the bytes are read. Readers and writers step through
 * at most one reference cell, then switch on the base type of what they reached. A reader raises a
 * type mismatch when it cannot convert; the writers, apart from the object writer, clear a flag
 * supplied by the caller. Stack setters turn that cleared flag into an exception, while the cell
 * setters drop it. Element copying and conversion to variants recurse through composite types.
 */
#include "script/runtime/values/ps_values.h"

#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_intf.h"

namespace vesk::ps {

namespace {

[[noreturn]] void TypeMismatch() { throw EPSRuntimeError(kTypeMismatchText); }

// Follows a reference cell to its target; nil target or type is a mismatch.
void Resolve(const void*& Src, const TPSTypeRec*& aType)
{
    // Only one level is followed. If the target is itself a reference, aType stays btPointer and
    // the reader's switch rejects it.
    if (aType && aType->BaseType() == btPointer) {
        const TPSPointerValue p = PSGetPointer(Src);
        if (!p.DataDest || !p.aType)
            TypeMismatch();
        Src = p.DataDest;
        aType = p.aType;
    }
    // Also catches a plain value that arrived with no address or no type, so readers can
    // dereference both after this call.
    if (!Src || !aType)
        TypeMismatch();
}

// For writers: a nil target fails instead of raising.
bool ResolveDest(void*& Dest, const TPSTypeRec*& aType)
{
    // Must come first, because the lines below read the type and then the pointer cell stored at
    // Dest.
    if (!Dest || !aType)
        return false;
    if (aType->BaseType() == btPointer) {
        const TPSPointerValue p = PSGetPointer(Dest);
        if (!p.DataDest || !p.aType)
            return false;
        // Both parameters are references to the caller's own variables, so after this the caller
        // switches on, and writes to, the target instead of the reference cell.
        Dest = p.DataDest;
        aType = p.aType;
    }
    return true;
}

// Keeps the byte as it is, with no encoding step: 0xE9 becomes a one-byte string holding 0xE9.
tbtString CharText(std::uint8_t c) { return tbtString(1, static_cast<char>(c)); }

} // namespace

// Builds a reference to a cell's value, following one pointer level. Nothing is raised here: a nil
// cell or a reference to nothing gives a null Dta, which the user of the result has to test.
TPSVariantIFC NewTPSVariantIFC(PPSVariant Cell, bool VarParam)
{
    TPSVariantIFC r;
    r.VarParam = VarParam;
    if (!Cell)
        return r;
    r.Dta = Cell->Data();
    r.aType = Cell->FType;
    if (r.aType && r.aType->BaseType() == btPointer) {
        const TPSPointerValue p = PSGetPointer(r.Dta);
        r.Dta = p.DataDest;
        r.aType = p.aType;
    }
    return r;
}

// ---- readers -------------------------------------------------------------------

std::uint32_t PSGetUInt(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    switch (aType->BaseType()) {
    case btU8: case btChar: return PSRead<std::uint8_t>(Src);
    // Sign-extends before going unsigned, so a stored -1 reads as 0xFFFFFFFF and not as 0xFF.
    case btS8: return static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int8_t>(Src)));
    case btU16: case btWideChar: return PSRead<std::uint16_t>(Src);
    case btS16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int16_t>(Src)));
    case btU32: case btS32: return PSRead<std::uint32_t>(Src);
    // Keeps the low 32 bits without a range check: 0x100000005 reads as 5.
    case btS64: return static_cast<std::uint32_t>(PSRead<std::uint64_t>(Src));
    case btVariant: {
        const TVariant& v = PSVarGet(Src);
        // A variant holding text is accepted only when it is exactly one character long, and then
        // yields that character's code: "A" gives 65. The signed readers have no such case and
        // leave text to the variant's own conversion.
        if (v.VType() == varString) {
            if (v.RawString().size() != 1)
                TypeMismatch();
            // The cast to an unsigned byte stops sign extension where char is signed: 0xE9 gives
            // 233, not 0xFFFFFFE9.
            return static_cast<std::uint8_t>(v.RawString()[0]);
        }
        if (v.VType() == varOleStr) {
            if (v.RawWide().size() != 1)
                TypeMismatch();
            return v.RawWide()[0];
        }
        return static_cast<std::uint32_t>(v.AsInt64());
    }
    default: TypeMismatch();
    }
}

// Narrow types keep their own signedness, while btU32 shares the signed 32-bit read, so 0xFFFFFFFF
// comes back as -1.
std::int32_t PSGetInt(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    switch (aType->BaseType()) {
    case btU8: case btChar: return PSRead<std::uint8_t>(Src);
    case btS8: return PSRead<std::int8_t>(Src);
    case btU16: case btWideChar: return PSRead<std::uint16_t>(Src);
    case btS16: return PSRead<std::int16_t>(Src);
    case btU32: case btS32: return PSRead<std::int32_t>(Src);
    // Goes through the unsigned type to take the low 32 bits; high bits are lost silently.
    case btS64: return static_cast<std::int32_t>(static_cast<std::uint32_t>(PSRead<std::uint64_t>(Src)));
    case btVariant: return PSVarGet(Src).AsInteger();
    default: TypeMismatch();
    }
}

std::int64_t PSGetInt64(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    switch (aType->BaseType()) {
    case btU8: case btChar: return PSRead<std::uint8_t>(Src);
    case btS8: return PSRead<std::int8_t>(Src);
    case btU16: case btWideChar: return PSRead<std::uint16_t>(Src);
    case btS16: return PSRead<std::int16_t>(Src);
    // Kept apart from btS32 because the widening differs: the bits 0xFFFFFFFF become 4294967295
    // here and -1 in the next case.
    case btU32: return PSRead<std::uint32_t>(Src);
    case btS32: return PSRead<std::int32_t>(Src);
    case btS64: return PSRead<std::int64_t>(Src);
    case btVariant: return PSVarGet(Src).AsInt64();
    default: TypeMismatch();
    }
}

// Character types are refused here, although the integer readers accept them as codes.
double PSGetReal(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    switch (aType->BaseType()) {
    case btU8: return PSRead<std::uint8_t>(Src);
    case btS8: return PSRead<std::int8_t>(Src);
    case btU16: return PSRead<std::uint16_t>(Src);
    case btS16: return PSRead<std::int16_t>(Src);
    case btU32: return PSRead<std::uint32_t>(Src);
    case btS32: return PSRead<std::int32_t>(Src);
    // A double holds 53 significant bits, so integers beyond 2^53 in magnitude may be rounded.
    case btS64: return static_cast<double>(PSRead<std::int64_t>(Src));
    case btSingle: return PSRead<float>(Src);
    // btExtended values are stored as a plain double in script memory, so both types share one
    // read.
    case btDouble: case btExtended: return PSRead<double>(Src);
    // Currency is stored as a 64-bit count of ten-thousandths: 12345 reads as 1.2345.
    case btCurrency: return static_cast<double>(PSRead<std::int64_t>(Src)) / 10000.0;
    case btVariant: return PSVarGet(Src).AsDouble();
    default: TypeMismatch();
    }
}

// Returns the scaled integer form, in ten-thousandths, and not whole units. A btCurrency source is
// therefore passed through unchanged, while integers and floating values are multiplied by 10000.
std::int64_t PSGetCurrency(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    // Multiplies as unsigned because signed overflow is undefined in C++; a product that is too
    // large wraps. Negative values still work: -2 wraps to 2^64 - 20000, which casts back to
    // -20000.
    const auto times = [](std::int64_t v) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) * 10000u); };
    switch (aType->BaseType()) {
    case btU8: return times(PSRead<std::uint8_t>(Src));
    case btS8: return times(PSRead<std::int8_t>(Src));
    case btU16: return times(PSRead<std::uint16_t>(Src));
    case btS16: return times(PSRead<std::int16_t>(Src));
    case btU32: return times(PSRead<std::uint32_t>(Src));
    case btS32: return times(PSRead<std::int32_t>(Src));
    case btS64: return times(PSRead<std::int64_t>(Src));
    // Widens to double before scaling, so the multiplication does not add single-precision
    // rounding. An EMathError from the rounding is not caught here and reaches the caller, unlike
    // in PSSetReal.
    case btSingle: return PSRoundToInt64(static_cast<double>(PSRead<float>(Src)) * 10000.0);
    case btDouble: case btExtended: return PSRoundToInt64(PSRead<double>(Src) * 10000.0);
    case btCurrency: return PSRead<std::int64_t>(Src);
    case btVariant: return PSVarGet(Src).AsCurrency();
    default: TypeMismatch();
    }
}

tbtString PSGetAnsiString(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    switch (aType->BaseType()) {
    // Copied as a raw byte, whereas the wide cases below are encoded as UTF-8: a btWideChar of
    // U+00E9 becomes the two bytes C3 A9.
    case btU8: case btChar: return CharText(PSRead<std::uint8_t>(Src));
    case btString: case btPChar: return PSStrGet8(Src);
    case btWideString: case btUnicodeString: return Utf16ToUtf8(PSStrGet16(Src));
    case btWideChar: {
        const char16_t c = PSRead<char16_t>(Src);
        return Utf16ToUtf8(std::u16string_view(&c, 1));
    }
    case btVariant: return PSVarGet(Src).AsString();
    default: TypeMismatch();
    }
}

tbtUnicodeString PSGetUnicodeString(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    switch (aType->BaseType()) {
    // A btU8 is taken as a code unit of the same number, so 0xE9 gives U+00E9. A btChar is instead
    // decoded as a one-byte UTF-8 text, which for values from 0x80 up is not a complete sequence.
    case btU8: return tbtUnicodeString(1, static_cast<char16_t>(PSRead<std::uint8_t>(Src)));
    case btU16: case btWideChar: return tbtUnicodeString(1, PSRead<char16_t>(Src));
    case btChar: {
        const char c = PSRead<char>(Src);
        return Utf8ToUtf16(std::string_view(&c, 1));
    }
    case btString: case btPChar: return Utf8ToUtf16(PSStrGet8(Src));
    case btWideString: case btUnicodeString: return PSStrGet16(Src);
    case btVariant: return PSVarGet(Src).AsUnicodeString();
    default: TypeMismatch();
    }
}

tbtWideString PSGetWideString(const void* Src, const TPSTypeRec* aType) { return PSGetUnicodeString(Src, aType); }

// Accepts btClass only and hands back the stored pointer, which may be null. No ownership passes
// to the caller.
void* PSGetObject(const void* Src, const TPSTypeRec* aType)
{
    Resolve(Src, aType);
    if (aType->BaseType() != btClass)
        TypeMismatch();
    return PSRead<void*>(Src);
}

// ---- writers -------------------------------------------------------------------

namespace {

// Integer writers share one table; kind selects the variant kind and the rows that differ.
enum class IntKind { UInt, Int, Int64 };

// The value arrives already widened by the wrappers: zero-extended for UInt, sign-extended for
// Int. That matters for the wider destinations: the bits 0xFFFFFFFF stored into a double give
// 4294967295.0 through PSSetUInt but -1.0 through PSSetInt. Ok is only ever cleared, so a caller
// must set it to true beforehand.
void SetInteger(void* Dest, const TPSTypeRec* aType, bool& Ok, std::int64_t v, IntKind kind)
{
    if (!ResolveDest(Dest, aType)) {
        Ok = false;
        return;
    }
    switch (aType->BaseType()) {
    // Narrow destinations keep the low bits with no range check, and this still counts as success:
    // 300 is stored as 44.
    case btU8: case btS8: case btChar: PSWrite(Dest, static_cast<std::uint8_t>(v)); break;
    case btU16: case btS16: case btWideChar: PSWrite(Dest, static_cast<std::uint16_t>(v)); break;
    case btU32: case btS32: PSWrite(Dest, static_cast<std::uint32_t>(v)); break;
    case btSingle: PSWrite(Dest, static_cast<float>(v)); break;
    case btDouble: case btExtended: PSWrite(Dest, static_cast<double>(v)); break;
    case btS64: PSWrite(Dest, v); break;
    // Scales to ten-thousandths in unsigned arithmetic, so a large value wraps instead of causing
    // signed overflow; 3 is stored as 30000.
    case btCurrency: PSWrite(Dest, static_cast<std::int64_t>(static_cast<std::uint64_t>(v) * 10000u)); break;
    case btVariant:
        // The variant takes on the kind of the caller's integer, so the same number set through
        // two different wrappers can leave variants of different kinds.
        PSVarSet(Dest, kind == IntKind::UInt  ? TVariant::FromUInt(static_cast<std::uint32_t>(v))
                       : kind == IntKind::Int ? TVariant::FromInt(static_cast<std::int32_t>(v))
                                              : TVariant::FromInt64(v));
        break;
    case btProcPtr:
        // A procedure value takes a 32-bit number, so the 64-bit writer refuses it rather than
        // truncating.
        if (kind == IntKind::Int64) {
            Ok = false;
            return;
        }
        // Replaces the whole procedure value: the number goes into the first member and both
        // pointers are cleared.
        PSSetProcPtr(Dest, {static_cast<std::uint32_t>(v), nullptr, nullptr});
        break;
    default: Ok = false;
    }
}

} // namespace

void PSSetUInt(void* Dest, const TPSTypeRec* aType, bool& Ok, std::uint32_t Value)
{
    SetInteger(Dest, aType, Ok, Value, IntKind::UInt);
}
void PSSetInt(void* Dest, const TPSTypeRec* aType, bool& Ok, std::int32_t Value)
{
    SetInteger(Dest, aType, Ok, Value, IntKind::Int);
}
void PSSetInt64(void* Dest, const TPSTypeRec* aType, bool& Ok, std::int64_t Value)
{
    SetInteger(Dest, aType, Ok, Value, IntKind::Int64);
}

// Integer destinations are refused rather than rounded or truncated; only floating types, currency
// and variants accept a real.
void PSSetReal(void* Dest, const TPSTypeRec* aType, bool& Ok, double Value)
{
    if (!ResolveDest(Dest, aType)) {
        Ok = false;
        return;
    }
    switch (aType->BaseType()) {
    case btSingle: PSWrite(Dest, static_cast<float>(Value)); break;
    case btDouble: case btExtended: PSWrite(Dest, Value); break;
    case btCurrency:
        // Rounding runs before PSWrite is entered, so when it raises EMathError the stored amount
        // is still the old one, and the error is reported through Ok.
        try {
            PSWrite(Dest, PSRoundToInt64(Value * 10000.0));
        } catch (const EMathError&) {
            Ok = false;
        }
        break;
    case btVariant: PSVarSet(Dest, TVariant::FromDouble(Value)); break;
    default: Ok = false;
    }
}

// Value is already in ten-thousandths. Floating destinations get it divided back, so 12345 is
// stored as 1.2345, while currency takes it unscaled. Integer types are refused.
void PSSetCurrency(void* Dest, const TPSTypeRec* aType, bool& Ok, std::int64_t Value)
{
    if (!ResolveDest(Dest, aType)) {
        Ok = false;
        return;
    }
    switch (aType->BaseType()) {
    case btSingle: PSWrite(Dest, static_cast<float>(static_cast<double>(Value) / 10000.0)); break;
    case btDouble: case btExtended: PSWrite(Dest, static_cast<double>(Value) / 10000.0); break;
    case btCurrency: PSWrite(Dest, Value); break;
    case btVariant: PSVarSet(Dest, TVariant::FromCurrency(Value)); break;
    default: Ok = false;
    }
}

void PSSetAnsiString(void* Dest, const TPSTypeRec* aType, bool& Ok, const tbtString& Value)
{
    if (!ResolveDest(Dest, aType)) {
        Ok = false;
        return;
    }
    switch (aType->BaseType()) {
    case btString: PSStrSet8(Dest, Value); break;
    case btVariant: PSVarSet(Dest, TVariant::FromString(Value)); break;
    case btChar:
        // An empty string leaves the character as it was and still counts as success. From a
        // longer string only the first byte is used.
        if (!Value.empty())
            PSWrite(Dest, Value[0]);
        break;
    case btWideString: case btUnicodeString: PSStrSet16(Dest, Utf8ToUtf16(Value)); break;
    case btWideChar:
        // The first byte becomes the code unit directly, without UTF-8 decoding. The unsigned cast
        // is needed where char is signed: 0xE9 has to become U+00E9, not U+FFE9.
        if (!Value.empty())
            PSWrite(Dest, static_cast<char16_t>(static_cast<std::uint8_t>(Value[0])));
        break;
    default: Ok = false;
    }
}

void PSSetWideString(void* Dest, const TPSTypeRec* aType, bool& Ok, const tbtWideString& Value)
{
    if (!ResolveDest(Dest, aType)) {
        Ok = false;
        return;
    }
    switch (aType->BaseType()) {
    case btString: PSStrSet8(Dest, Utf16ToUtf8(Value)); break;
    case btVariant: PSVarSet(Dest, TVariant::FromOleStr(Value)); break;
    case btChar:
        // Only the low byte of the first code unit survives: U+0141 is stored as 0x41. Empty text
        // changes nothing and still succeeds.
        if (!Value.empty())
            PSWrite(Dest, static_cast<std::uint8_t>(Value[0]));
        break;
    case btWideChar:
        if (!Value.empty())
            PSWrite(Dest, Value[0]);
        break;
    case btWideString: case btUnicodeString: PSStrSet16(Dest, Value); break;
    default: Ok = false;
    }
}

// Differs from PSSetWideString in two ways: single-character destinations are refused, and a
// variant receives the Unicode string kind instead of the OLE string kind.
void PSSetUnicodeString(void* Dest, const TPSTypeRec* aType, bool& Ok, const tbtUnicodeString& Value)
{
    if (!ResolveDest(Dest, aType)) {
        Ok = false;
        return;
    }
    switch (aType->BaseType()) {
    case btString: PSStrSet8(Dest, Utf16ToUtf8(Value)); break;
    case btVariant: PSVarSet(Dest, TVariant::FromUString(Value)); break;
    case btWideString: case btUnicodeString: PSStrSet16(Dest, Value); break;
    default: Ok = false;
    }
}

// Has no Ok flag: like the readers, it raises on a nil target or on anything but btClass. It
// stores the pointer alone, so the object's lifetime stays with whoever manages it.
void PSSetObject(void* Dest, const TPSTypeRec* aType, void* Object)
{
    // Resolve works on a const pointer, hence this alias. Casting the const away below is
    // legitimate because Dest itself came in as writable.
    const void* d = Dest;
    Resolve(d, aType);
    if (aType->BaseType() != btClass)
        TypeMismatch();
    PSWrite(const_cast<void*>(d), Object);
}

// ---- cell accessors ------------------------------------------------------------

namespace {
// Guards the cell readers, which call Cell->Data() straight afterwards; a nil cell is reported
// just like a wrong type.
void CheckCell(PPSVariant Cell)
{
    if (!Cell)
        TypeMismatch();
}
} // namespace

std::uint32_t VGetUInt(PPSVariant Cell)
{
    CheckCell(Cell);
    return PSGetUInt(Cell->Data(), Cell->FType);
}
std::int32_t VGetInt(PPSVariant Cell)
{
    CheckCell(Cell);
    return PSGetInt(Cell->Data(), Cell->FType);
}
double VGetReal(PPSVariant Cell)
{
    CheckCell(Cell);
    return PSGetReal(Cell->Data(), Cell->FType);
}
tbtUnicodeString VGetString(PPSVariant Cell)
{
    CheckCell(Cell);
    return PSGetUnicodeString(Cell->Data(), Cell->FType);
}
// The cell setters are silent: a nil cell is skipped, and a type the writer refuses leaves the
// cell unchanged with ok discarded. Code that must know whether the write happened should call the
// PSSet function itself.
void VSetUInt(PPSVariant Cell, std::uint32_t Value)
{
    bool ok = true;
    if (Cell)
        PSSetUInt(Cell->Data(), Cell->FType, ok, Value);
}
void VSetInt(PPSVariant Cell, std::int32_t Value)
{
    bool ok = true;
    if (Cell)
        PSSetInt(Cell->Data(), Cell->FType, ok, Value);
}
void VSetReal(PPSVariant Cell, double Value)
{
    bool ok = true;
    if (Cell)
        PSSetReal(Cell->Data(), Cell->FType, ok, Value);
}
void VSetString(PPSVariant Cell, const tbtUnicodeString& Value)
{
    bool ok = true;
    if (Cell)
        PSSetUnicodeString(Cell->Data(), Cell->FType, ok, Value);
}

// Points a script pointer cell at host memory. Ref has to name the pointer cell itself and not its
// target; NewTPSVariantIFC already steps through one pointer level. With anything else in Ref the
// call returns without effect.
void VNSetPointerTo(const TPSVariantIFC& Ref, void* Data, TPSTypeRec* aType)
{
    if (!Ref.Dta || !Ref.aType || Ref.aType->BaseType() != btPointer)
        return;
    if (aType && NeedFinalization(aType->BaseType()))
        FinalizeVariant(Ref.Dta, Ref.aType);
    PSPointerSetKeep(Ref.Dta, nullptr); // host data: no array block to keep
    // The final 0 marks the target as not owned, so the element copy code will not free it. The
    // host has to keep Data alive for as long as the script can reach it.
    PSSetPointer(Ref.Dta, {Data, aType, 0});
}

// ---- element copy ----------------------------------------------------------------

bool CopyRecordContents(void* Dest, const void* Src, const TPSTypeRec_Record* aType)
{
    // The record type supplies a list of runs, each giving an offset, a size and a way of copying.
    // Plain bytes can then move in one block: a Bytes run with offset 8 and size 12 moves bytes 8
    // to 19 at once. Strings get their own assignment.
    for (const TPSTypeRec_Record::CopyRun& r : aType->CopyRuns()) {
        auto* const d = static_cast<std::uint8_t*>(Dest) + r.Offset;
        const auto* const s = static_cast<const std::uint8_t*>(Src) + r.Offset;
        switch (r.How) {
        case TPSTypeRec_Record::CopyRun::Bytes: std::memmove(d, s, r.Size); break;
        case TPSTypeRec_Record::CopyRun::Text8: PSStrAssign8(d, s); break;
        case TPSTypeRec_Record::CopyRun::Text16: PSStrAssign16(d, s); break;
        // Other field types are copied as an array of one element, which brings nested records
        // back into this function.
        case TPSTypeRec_Record::CopyRun::Field: CopyArrayContents(d, s, 1, r.Type); break;
        }
    }
    return true;
}

// Copies Count adjacent elements. Dest must already hold valid values of the type, because the
// assignments work on what is there and an owned pointer target is destroyed. Returns false for a
// missing type, an unsupported base type or an exception; elements copied before the failure stay
// copied.
bool CopyArrayContents(void* Dest, const void* Src, std::uint32_t Count, const TPSTypeRec* ElementType)
{
    if (!ElementType)
        return false;
    const std::uint32_t es = ElementType->RealSize();
    try {
        for (std::uint32_t i = 0; i < Count; ++i) {
            // The index is widened before multiplying, since a 32-bit product could wrap: 70000
            // elements of 65536 bytes already exceed 2^32.
            auto* d = static_cast<std::uint8_t*>(Dest) + static_cast<std::size_t>(i) * es;
            auto* s = static_cast<const std::uint8_t*>(Src) + static_cast<std::size_t>(i) * es;
            // Skipping self-copies is more than a shortcut: an owning pointer cell would otherwise
            // destroy its target and then try to copy from it.
            if (d == s)
                continue;
            switch (ElementType->BaseType()) {
            case btU8: case btS8: case btChar: case btU16: case btS16: case btWideChar: case btU32: case btS32:
            case btSingle: case btDouble: case btExtended: case btS64: case btCurrency: case btClass: case btSet:
            case btProcPtr:
                // These types are plain bytes to the copy. For btClass that means the object
                // reference is duplicated, not the object.
                std::memmove(d, s, es);
                break;
            case btInterface: PSIntfAssign(d, PSIntfGet(s)); break;
            case btString: case btPChar: PSStrAssign8(d, s); break;
            case btWideString: case btUnicodeString: PSStrAssign16(d, s); break;
            case btVariant: PSVarCopy(d, s); break;
            case btRecord: CopyRecordContents(d, s, static_cast<const TPSTypeRec_Record*>(ElementType)); break;
            case btStaticArray: {
                const auto* sa = static_cast<const TPSTypeRec_StaticArray*>(ElementType);
                // A static array lies inline in its element, so its contents are copied by
                // recursion. For two elements that are each three 4-byte integers, es is 12 and
                // each pass calls this with a Count of 3.
                if (!CopyArrayContents(d, s, static_cast<std::uint32_t>(sa->Size()), sa->ArrayType()))
                    return false;
                break;
            }
            case btArray: PSDynArrayAssign(d, s, ElementType); break;
            case btPointer: {
                TPSPointerValue dv = PSGetPointer(d);
                const TPSPointerValue sv = PSGetPointer(s);
                // A shared target shares the source's count on its array block too.
                if (!dv.FreeIt && !sv.FreeIt) {
                    PSSetPointer(d, {sv.DataDest, sv.aType, 0});
                    PSPointerSetKeep(d, PSPointerKeep(s));
                    break;
                }
                // Past this point at least one side owns its target. What the destination owned is
                // released first, before its pointer is overwritten, or it would leak.
                if (dv.FreeIt)
                    DestroyHeapVariant2(dv.DataDest, dv.aType);
                if (!sv.DataDest) {
                    PSSetPointer(d, {nullptr, nullptr, 0});
                    PSPointerSetKeep(d, nullptr);
                } else if (sv.FreeIt) {
                    // Two cells must not own the same heap value, since each would free it. The
                    // destination therefore gets its own deep copy and is marked as owner with 1.
                    void* copy = CreateHeapVariant2(sv.aType);
                    CopyArrayContents(copy, sv.DataDest, 1, sv.aType);
                    PSSetPointer(d, {copy, sv.aType, 1});
                    PSPointerSetKeep(d, nullptr);
                } else {
                    // The source only borrows its target, so the destination becomes a borrower as
                    // well; sv already carries a FreeIt of 0.
                    PSSetPointer(d, sv);
                    PSPointerSetKeep(d, PSPointerKeep(s));
                }
                break;
            }
            default: return false;
            }
        }
    } catch (const std::exception&) {
        // Exceptions from nested copies or allocation end here, so callers see a single kind of
        // failure.
        return false;
    }
    return true;
}

// ---- variants ------------------------------------------------------------------

bool IntPIFVariantToVariant(const void* Src, const TPSTypeRec* aType, TVariant& Dest)
{
    // A value without a type converts successfully to Null. The same holds below for a reference
    // without a type, while a typed reference with no target is a failure.
    if (!aType) {
        Dest = TVariant::Null();
        return true;
    }
    if (aType->BaseType() == btPointer) {
        const TPSPointerValue p = PSGetPointer(Src);
        if (!p.aType) {
            Dest = TVariant::Null();
            return true;
        }
        if (!p.DataDest)
            return false;
        Src = p.DataDest;
        aType = p.aType;
    }
    switch (aType->BaseType()) {
    case btU8:
        // Booleans share btU8 with ordinary bytes and are told apart only by the exported type
        // name. Any non-zero byte becomes true; under another name the number is kept as a byte
        // variant.
        Dest = aType->ExportName() == "BOOLEAN" ? TVariant::FromBool(PSRead<std::uint8_t>(Src) != 0)
                                                : TVariant::FromInt(PSRead<std::uint8_t>(Src), varByte);
        return true;
    case btS8: Dest = TVariant::FromInt(PSRead<std::int8_t>(Src), varShortInt); return true;
    case btU16: Dest = TVariant::FromInt(PSRead<std::uint16_t>(Src), varWord); return true;
    case btS16: Dest = TVariant::FromInt(PSRead<std::int16_t>(Src), varSmallint); return true;
    case btU32: Dest = TVariant::FromUInt(PSRead<std::uint32_t>(Src)); return true;
    case btS32: Dest = TVariant::FromInt(PSRead<std::int32_t>(Src)); return true;
    case btS64: Dest = TVariant::FromInt64(PSRead<std::int64_t>(Src)); return true;
    case btSingle: Dest = TVariant::FromDouble(PSRead<float>(Src)); return true;
    case btExtended: Dest = TVariant::FromDouble(PSRead<double>(Src)); return true;
    case btDouble:
        // Dates are stored as doubles, so here too the exported name alone decides whether the
        // variant is tagged as a date.
        Dest = TVariant::FromDouble(PSRead<double>(Src), aType->ExportName() == "TDATETIME" ? varDate : varDouble);
        return true;
    case btCurrency: Dest = TVariant::FromCurrency(PSRead<std::int64_t>(Src)); return true;
    case btString: case btPChar: Dest = TVariant::FromString(PSStrGet8(Src)); return true;
    case btChar: Dest = TVariant::FromString(tbtString(1, PSRead<char>(Src))); return true;
    case btWideString: Dest = TVariant::FromOleStr(PSStrGet16(Src)); return true;
    case btWideChar: Dest = TVariant::FromOleStr(tbtUnicodeString(1, PSRead<char16_t>(Src))); return true;
    case btUnicodeString: Dest = TVariant::FromUString(PSStrGet16(Src)); return true;
    case btVariant: Dest = PSVarGet(Src); return true;
    case btArray: case btStaticArray: {
        const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(aType)->ArrayType();
        std::int64_t n;
        const std::uint8_t* data;
        // A dynamic array's cell refers to separate storage and has a run-time length, while a
        // static array's elements start at Src and their number comes from the type.
        if (aType->BaseType() == btArray) {
            n = PSDynArrayGetLength(Src, aType);
            data = static_cast<const std::uint8_t*>(PSDynArrayData(Src));
        } else {
            n = static_cast<const TPSTypeRec_StaticArray*>(aType)->Size();
            data = static_cast<const std::uint8_t*>(Src);
        }
        // A variant per element costs far more than the element: keep huge arrays out.
        if (n > (std::int64_t{1} << 22))
            throw EPSRuntimeError("Out of memory");
        // The limit above bounds this allocation to 4194304 variants per array level. A negative
        // length is treated as an empty array.
        std::vector<TVariant> items(static_cast<std::size_t>(n < 0 ? 0 : n));
        // Elements go into a local list, with nested arrays handled by recursion. Dest is assigned
        // only after all of them convert, so one unsupported element fails the whole array and
        // leaves Dest untouched.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!IntPIFVariantToVariant(data + i * el->RealSize(), el, items[i]))
                return false;
        Dest = TVariant::FromArray(std::move(items));
        return true;
    }
    default: return false;
    }
}

// A nil cell is a failure, unlike an existing cell without a type, which converts to Null.
bool PIFVariantToVariant(PPSVariant Src, TVariant& Dest)
{
    if (!Src)
        return false;
    return IntPIFVariantToVariant(Src->Data(), Src->FType, Dest);
}

// ---- typed stack access ----------------------------------------------------------

std::int32_t TPSStack::GetInt(std::int64_t I) const
{
    // The stack getters share this pattern: find the cell for index I, then let the matching
    // reader convert it. A wrong type therefore raises from inside the reader, with no check
    // needed here.
    PPSVariant v = Cell(I);
    return PSGetInt(v->Data(), v->FType);
}
std::uint32_t TPSStack::GetUInt(std::int64_t I) const
{
    PPSVariant v = Cell(I);
    return PSGetUInt(v->Data(), v->FType);
}
std::int64_t TPSStack::GetInt64(std::int64_t I) const
{
    PPSVariant v = Cell(I);
    return PSGetInt64(v->Data(), v->FType);
}
double TPSStack::GetReal(std::int64_t I) const
{
    PPSVariant v = Cell(I);
    return PSGetReal(v->Data(), v->FType);
}
std::int64_t TPSStack::GetCurrency(std::int64_t I) const
{
    PPSVariant v = Cell(I);
    return PSGetCurrency(v->Data(), v->FType);
}
tbtString TPSStack::GetAnsiString(std::int64_t I) const
{
    PPSVariant v = Cell(I);
    return PSGetAnsiString(v->Data(), v->FType);
}
tbtUnicodeString TPSStack::GetUnicodeString(std::int64_t I) const
{
    PPSVariant v = Cell(I);
    return PSGetUnicodeString(v->Data(), v->FType);
}

namespace {
// Turns the writers' flag into the exception that the readers raise, so script stack access fails
// the same way in both directions.
void Check(bool ok)
{
    if (!ok)
        throw EPSRuntimeError(kTypeMismatchText);
}
} // namespace

void TPSStack::SetInt(std::int64_t I, std::int32_t x)
{
    PPSVariant v = Cell(I);
    // Has to start as true, because the writer only clears it; the stack setters below depend on
    // the same convention.
    bool ok = true;
    PSSetInt(v->Data(), v->FType, ok, x);
    Check(ok);
}
void TPSStack::SetUInt(std::int64_t I, std::uint32_t x)
{
    PPSVariant v = Cell(I);
    bool ok = true;
    PSSetUInt(v->Data(), v->FType, ok, x);
    Check(ok);
}
void TPSStack::SetInt64(std::int64_t I, std::int64_t x)
{
    PPSVariant v = Cell(I);
    bool ok = true;
    PSSetInt64(v->Data(), v->FType, ok, x);
    Check(ok);
}
void TPSStack::SetReal(std::int64_t I, double x)
{
    PPSVariant v = Cell(I);
    bool ok = true;
    PSSetReal(v->Data(), v->FType, ok, x);
    Check(ok);
}
void TPSStack::SetCurrency(std::int64_t I, std::int64_t x)
{
    // x is in ten-thousandths, matching what GetCurrency returns, so 12345 stands for 1.2345.
    PPSVariant v = Cell(I);
    bool ok = true;
    PSSetCurrency(v->Data(), v->FType, ok, x);
    Check(ok);
}
void TPSStack::SetAnsiString(std::int64_t I, const tbtString& x)
{
    PPSVariant v = Cell(I);
    bool ok = true;
    PSSetAnsiString(v->Data(), v->FType, ok, x);
    Check(ok);
}
void TPSStack::SetUnicodeString(std::int64_t I, const tbtUnicodeString& x)
{
    PPSVariant v = Cell(I);
    bool ok = true;
    PSSetUnicodeString(v->Data(), v->FType, ok, x);
    Check(ok);
}

} // namespace vesk::ps
