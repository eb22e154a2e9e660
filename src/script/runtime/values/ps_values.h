#pragma once
// Typed reads and writes of script values, the cell-level accessors the player
// uses on script globals, element copies and value/variant conversions.
#include <cstdint>

#include "script/runtime/values/ps_types.h"

namespace vesk::ps {

// A reference to one value: its location, its type and whether it was passed by reference.
struct TPSVariantIFC {
    void* Dta = nullptr;
    TPSTypeRec* aType = nullptr;
    bool VarParam = false;
};
TPSVariantIFC NewTPSVariantIFC(PPSVariant Cell, bool VarParam);

// Readers raise EPSRuntimeError("Type Mismatch") for a type they do not accept.
std::uint32_t PSGetUInt(const void* Src, const TPSTypeRec* aType);
std::int32_t PSGetInt(const void* Src, const TPSTypeRec* aType);
std::int64_t PSGetInt64(const void* Src, const TPSTypeRec* aType);
double PSGetReal(const void* Src, const TPSTypeRec* aType);
std::int64_t PSGetCurrency(const void* Src, const TPSTypeRec* aType);
tbtString PSGetAnsiString(const void* Src, const TPSTypeRec* aType);
tbtWideString PSGetWideString(const void* Src, const TPSTypeRec* aType);
tbtUnicodeString PSGetUnicodeString(const void* Src, const TPSTypeRec* aType);
void* PSGetObject(const void* Src, const TPSTypeRec* aType);

// Writers set Ok to false (never to true) and leave the destination unchanged on failure.
void PSSetUInt(void* Dest, const TPSTypeRec* aType, bool& Ok, std::uint32_t Value);
void PSSetInt(void* Dest, const TPSTypeRec* aType, bool& Ok, std::int32_t Value);
void PSSetInt64(void* Dest, const TPSTypeRec* aType, bool& Ok, std::int64_t Value);
void PSSetReal(void* Dest, const TPSTypeRec* aType, bool& Ok, double Value);
void PSSetCurrency(void* Dest, const TPSTypeRec* aType, bool& Ok, std::int64_t Value);
void PSSetAnsiString(void* Dest, const TPSTypeRec* aType, bool& Ok, const tbtString& Value);
void PSSetWideString(void* Dest, const TPSTypeRec* aType, bool& Ok, const tbtWideString& Value);
void PSSetUnicodeString(void* Dest, const TPSTypeRec* aType, bool& Ok, const tbtUnicodeString& Value);
void PSSetObject(void* Dest, const TPSTypeRec* aType, void* Object);

// Cell-level accessors (script globals read and written by the host).
std::uint32_t VGetUInt(PPSVariant Cell);
std::int32_t VGetInt(PPSVariant Cell);
double VGetReal(PPSVariant Cell);
tbtUnicodeString VGetString(PPSVariant Cell);
void VSetUInt(PPSVariant Cell, std::uint32_t Value);
void VSetInt(PPSVariant Cell, std::int32_t Value);
void VSetReal(PPSVariant Cell, double Value);
void VSetString(PPSVariant Cell, const tbtUnicodeString& Value);
void VNSetPointerTo(const TPSVariantIFC& Ref, void* Data, TPSTypeRec* aType);

bool CopyArrayContents(void* Dest, const void* Src, std::uint32_t Count, const TPSTypeRec* ElementType);
bool CopyRecordContents(void* Dest, const void* Src, const TPSTypeRec_Record* aType);

// Script value -> variant; false for records, sets, procedure pointers, classes, interfaces.
bool IntPIFVariantToVariant(const void* Src, const TPSTypeRec* aType, TVariant& Dest);
bool PIFVariantToVariant(PPSVariant Src, TVariant& Dest);

// The right operand of a calculation or comparison as a plain number where it is one (an
// Integer, a Double, or a Variant holding one), so the usual variant arithmetic builds no
// variant for it. (Inline: translated variant arithmetic runs it per operation.)
inline bool PSSourceNum(const void* src, TPSBaseType sb, TVarNum& n)
{
    switch (sb) {
    case btS32:
        n.IsInt = true;
        n.I = PSRead<std::int32_t>(src);
        return true;
    case btDouble: case btExtended:
        n.IsInt = false;
        n.D = PSRead<double>(src);
        return true;
    case btVariant: {
        const TVariant* v = PSRead<TVariant*>(src); // (nil: Empty, no number)
        return v && VarAsNum(*v, n);
    }
    default: return false;
    }
}
inline bool PSSourceNum(const void* src, const TPSTypeRec* st, TVarNum& n) { return PSSourceNum(src, st->BaseType(), n); }

} // namespace vesk::ps
