// Assignment with conversion: every assignment of the bytecode goes through here.
#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/values/ps_intf.h"

namespace vesk::ps {

namespace {

[[noreturn]] void TypeMismatch() { throw EPSRuntimeError(kTypeMismatchText); }

// Follows one level of reference and changes address and type together, so the caller goes on with
// the variable itself. Any other kind is left alone; a reference without target or type raises a
// mismatch.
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

// Gives the 32 bits to store in a btU32 or btS32. Small signed kinds are sign-extended and
// unsigned ones zero-extended: an S8 of -1 gives 0xFFFFFFFF, a U8 of 255 gives 0x000000FF. Real
// and string sources raise a mismatch, as this switch has no case for them.
std::uint32_t Low32Of(const void* Src, const TPSTypeRec* t, bool signedDest)
{
    switch (t->BaseType()) {
    case btU8: case btChar: return PSRead<std::uint8_t>(Src);
    case btS8: return static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int8_t>(Src)));
    case btU16: case btWideChar: return PSRead<std::uint16_t>(Src);
    case btS16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int16_t>(Src)));
    case btU32: case btS32: return PSRead<std::uint32_t>(Src);
    case btS64: return static_cast<std::uint32_t>(PSRead<std::uint64_t>(Src));
    case btVariant:
        // An unsigned destination goes through 64 bits, which leaves room for values above
        // 2147483647 before the cut to 32.
        return signedDest ? static_cast<std::uint32_t>(PSVarGet(Src).AsInteger())
                          : static_cast<std::uint32_t>(PSVarGet(Src).AsInt64());
    case btClass:
        if (signedDest)
            return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(PSRead<void*>(Src)));
        TypeMismatch();
    default: TypeMismatch();
    }
}

// Lets numeric kinds and variants through to PSGetReal and turns every other kind, strings
// included, into a type mismatch.
double RealOf(const void* Src, const TPSTypeRec* t)
{
    switch (t->BaseType()) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64: case btSingle: case btDouble:
    case btExtended: case btCurrency: case btVariant:
        return PSGetReal(Src, t);
    default: TypeMismatch();
    }
}

} // namespace

// Picks the conversion by the destination's type and returns false once the failure has been
// reported. Plain mismatches set a flag that is reported at the end, while exceptions from the
// getters are reported in the catch part, so a caller needs only to stop.
bool TPSExec::SetVariantValue(void* Dest, const void* Src, TPSTypeRec* DestType, TPSTypeRec* SrcType)
{
    if (!Dest || !Src || !DestType || !SrcType) {
        CMD_Err(ErTypeMismatch);
        return false;
    }
    bool mismatch = false;
    try {
        switch (DestType->BaseType()) {
        // The narrow kinds keep the low bits instead of checking the range: 300 stored in a btU8
        // leaves 44.
        case btU8: case btChar: PSWrite(Dest, static_cast<std::uint8_t>(PSGetUInt(Src, SrcType))); break;
        case btS8: PSWrite(Dest, static_cast<std::uint8_t>(PSGetInt(Src, SrcType))); break;
        case btU16: case btWideChar: PSWrite(Dest, static_cast<std::uint16_t>(PSGetUInt(Src, SrcType))); break;
        case btS16: PSWrite(Dest, static_cast<std::uint16_t>(PSGetInt(Src, SrcType))); break;
        // Both signs write the same four bytes; the sign only changes how Low32Of reads variants
        // and objects.
        case btU32: case btS32: {
            ResolveRef(Src, SrcType);
            PSWrite(Dest, Low32Of(Src, SrcType, DestType->BaseType() == btS32));
            break;
        }
        case btSingle: {
            ResolveRef(Src, SrcType);
            PSWrite(Dest, static_cast<float>(RealOf(Src, SrcType)));
            break;
        }
        case btDouble: case btExtended: {
            ResolveRef(Src, SrcType);
            PSWrite(Dest, RealOf(Src, SrcType));
            break;
        }
        case btString: case btPChar: PSStrSet8(Dest, PSGetAnsiString(Src, SrcType)); break;
        case btWideString: PSStrSet16(Dest, PSGetWideString(Src, SrcType)); break;
        case btUnicodeString: PSStrSet16(Dest, PSGetUnicodeString(Src, SrcType)); break;
        case btS64: PSWrite(Dest, PSGetInt64(Src, SrcType)); break;
        case btCurrency: PSWrite(Dest, PSGetCurrency(Src, SrcType)); break;
        // The two sides must share the very same type record. A second type with equal fields is a
        // mismatch, because the copy walks both values by one layout.
        case btRecord: case btStaticArray:
            if (DestType != SrcType)
                mismatch = true;
            else
                CopyArrayContents(Dest, Src, 1, DestType);
            break;
        // memmove allows source and destination to be the same set variable.
        case btSet:
            if (DestType != SrcType)
                mismatch = true;
            else
                std::memmove(Dest, Src, DestType->RealSize());
            break;
        case btArray: {
            // Element types are compared by identity, so plain copies are made only between arrays
            // of one element type; a variant array is converted item by item instead.
            TPSTypeRec* el = static_cast<TPSTypeRec_Array*>(DestType)->ArrayType();
            const TPSBaseType sb = SrcType->BaseType();
            if (sb == btStaticArray && static_cast<TPSTypeRec_StaticArray*>(SrcType)->ArrayType() == el) {
                auto* sa = static_cast<TPSTypeRec_StaticArray*>(SrcType);
                // The length is set before PSDynArrayData is asked for, since the data address is
                // that of the resized array.
                PSDynArraySetLength(Dest, DestType, sa->Size());
                if (!CopyArrayContents(PSDynArrayData(Dest), Src, static_cast<std::uint32_t>(sa->Size()), el))
                    mismatch = true;
            } else if (sb == btVariant && PSVarGet(Src).IsArray()) {
                // Element by element through a temporary variant cell.
                const std::vector<TVariant> items = PSVarGet(Src).Array();
                // The items were copied out beforehand, so resizing Dest cannot disturb the values
                // still to be read.
                PSDynArraySetLength(Dest, DestType, static_cast<std::int64_t>(items.size()));
                std::uint8_t tmp[24] = {};
                bool ok = true;
                // Each item takes the full conversion path, so a variant array can fill an array
                // of any element type this method can convert a variant to. The first failure ends
                // the loop.
                for (std::size_t i = 0; ok && i < items.size(); ++i) {
                    PSVarSet(tmp, items[i]);
                    ok = SetVariantValue(static_cast<std::uint8_t*>(PSDynArrayData(Dest)) + i * el->RealSize(), tmp,
                                         el, FVariantType.get());
                }
                // The loop ends by its condition and not by a return, so the temporary cell is
                // released after a failed item as well.
                PSVarRelease(tmp);
                // The inner call has already reported the error; setting mismatch here would
                // report a second one.
                if (!ok)
                    return false;
            } else if (sb == btArray && static_cast<TPSTypeRec_Array*>(SrcType)->ArrayType() == el) {
                CopyArrayContents(Dest, Src, 1, DestType);
            } else {
                mismatch = true;
            }
            break;
        }
        case btProcPtr: {
            ResolveRef(Src, SrcType);
            // A plain number replaces the procedure number alone; the other parts of the value in
            // Dest stay as they were.
            if (SrcType->BaseType() == btU32) {
                TPSProcPtrValue v = PSGetProcPtr(Dest);
                v.ProcNo = PSRead<std::uint32_t>(Src);
                PSSetProcPtr(Dest, v);
            } else if (SrcType->BaseType() == btProcPtr) {
                PSSetProcPtr(Dest, PSGetProcPtr(Src));
            } else {
                TypeMismatch();
            }
            break;
        }
        case btClass:
            if (SrcType->BaseType() == btClass)
                PSWrite(Dest, PSRead<void*>(Src));
            else if (SrcType->BaseType() == btU32 || SrcType->BaseType() == btS32)
                PSWrite(Dest, reinterpret_cast<void*>(static_cast<std::uintptr_t>(PSRead<std::uint32_t>(Src))));
            else
                mismatch = true;
            break;
        case btInterface:
            // Identical interface types need no lookup and are assigned directly. Every other
            // accepted source goes through PSIntfFromValue, whose false is passed on without
            // adding a mismatch.
            if (SrcType->BaseType() == btInterface && SrcType == DestType) {
                PSIntfAssign(Dest, PSIntfGet(Src));
            } else if (SrcType->BaseType() == btInterface || SrcType->BaseType() == btClass ||
                       SrcType->BaseType() == btVariant) {
                // The interface of the destination's GUID from another interface or an
                // object; a Variant's dispatch object.
                if (!PSIntfFromValue(*this, Dest, DestType, Src, SrcType))
                    return false;
            } else {
                mismatch = true;
            }
            break;
        case btVariant: {
            // A variant is copied as it is; any other kind is first turned into a local variant,
            // so Dest is untouched when no conversion exists.
            if (SrcType->BaseType() == btVariant) {
                PSVarCopy(Dest, Src);
                break;
            }
            TVariant v;
            if (!IntPIFVariantToVariant(Src, SrcType, v))
                mismatch = true;
            else
                PSVarSet(Dest, std::move(v));
            break;
        }
        default: mismatch = true; break;
        }
    } catch (...) {
        // Getters and helpers signal failure by throwing. Catching everything here keeps such
        // exceptions from passing through the interpreter loop and turns them into script errors.
        ReportException(std::current_exception());
        return false;
    }
    if (mismatch) {
        CMD_Err(ErTypeMismatch);
        return false;
    }
    return true;
}

} // namespace vesk::ps
