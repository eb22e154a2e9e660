// TPSExec.NativeCall for 32-bit x86: values are laid out in 32-bit units; only the
// register convention uses registers (EAX, EDX, ECX), every other value goes into the
// stack block that a thunk (ps_thunks_i386.cpp) pushes before the call.
#if defined(__i386__)
#include "script/runtime/host/ps_call_i386.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "script/runtime/host/ps_com.h"
#include "script/runtime/host/ps_ffi.h"

namespace vesk::ps {

namespace {

// Lays out one native call for 32-bit x86 and makes it. NativeCall settles how the result comes
// back, then hands the parameters to GetPtr in the order the convention needs, and each becomes a
// register value or bytes in the block of a TCallFrame. A thunk pushes that block and calls the
// routine; StoreInt or StoreFloat then moves a register result into the result cell, while a
// hidden result is written by the routine through its reference. The frame and the open array
// copies own memory whose addresses the routine receives, so both must live until the call has
// returned. A value that cannot be laid out ends in false before the routine is called.
const std::uint32_t kEmptyText = 0;

// One call's layout.
struct TCallFrame {
    // Filled in this order by Place. Entries left unused stay zero and are still handed to the
    // register thunk.
    std::uint32_t Regs[3] = {}; // EAX, EDX, ECX
    std::uint8_t RegCount = 0;  // 3 = no register left (every convention but register)
    bool RightToLeft = false;   // cdecl, stdcall, safecall: the first parameter lies lowest
    std::vector<std::uint8_t> Block; // lowest address first
    // A var Extended travels as the address of a 10-byte x87 value; the script's cell
    // holds a Double, so a temporary goes out and its value comes back after the call.
    struct ExtTemp {
        // Held by pointer so that the address already laid out for the routine stays valid when
        // ExtTemps grows and moves its elements.
        std::unique_ptr<long double> Value;
        // The script's Double cell, written from Value once the thunk has returned.
        void* Cell;
    };
    std::vector<ExtTemp> ExtTemps;

    // Each new value lands below the earlier ones, so the value placed last is the one the callee
    // finds at the lowest address. The order in which NativeCall places things is therefore the
    // stack layout.
    void Front(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        Block.insert(Block.begin(), b, b + n);
    }
    void Back(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        Block.insert(Block.end(), b, b + n);
    }
    // A 4-byte value that may use a register, else the front of the block.
    void Place(std::uint32_t v, bool Reg)
    {
        // A value that may not use a register leaves RegCount alone, so a later one can still take
        // the next register. Setting RegCount to 3 beforehand sends everything to the block.
        if (Reg && RegCount < 3)
            Regs[RegCount++] = v;
        else
            Front(&v, 4);
    }
    void PlacePtr(const void* p, bool Reg = true) { Place(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)), Reg); }
    void Pad()
    {
        // The fill goes above the values already placed, so their distance from the stack top does
        // not change. A block of 4 bytes gets 16 - 4 + 12 = 24 fill bytes and becomes 28 long; a
        // multiple of 16, the empty block included, is left as it is.
        if (Block.size() % 16 != 0)
            Block.insert(Block.end(), 16 - Block.size() % 16 + 12, 0x20);
    }
};

// A native routine reads a string as its characters: nil for an empty text.
const void* StringRef(const void* Dta, TPSBaseType b)
{
    if (b == btString) {
        const tbtString& s = PSStrGet8(Dta);
        return s.empty() ? nullptr : s.c_str();
    }
    const tbtUnicodeString& s = PSStrGet16(Dta);
    return s.empty() ? nullptr : s.c_str();
}

bool PutOpenArray(TPSExec& Se, TCallFrame& F, TPSOpenArrayCopies& Copies, TPSVariantIFC* v, bool WriteBack)
{
    // Copies keeps the native array whose data address goes into the frame. WriteBack is true for
    // a var parameter and false for one passed by value.
    TOpenArrayCopy* c = Copies.Add(CreateOpenArray(WriteBack, Se, *v));
    if (!c)
        return false;
    // The callee receives the highest index, not the count: 3 elements give 2, and an empty array
    // gives -1, which travels as 0xFFFFFFFF.
    const std::uint32_t high = static_cast<std::uint32_t>(static_cast<std::int32_t>(c->ElementCount) - 1);
    if (F.RightToLeft) {
        // The pair is one argument: its data pointer lies below its highest index, as the
        // callee of a right-to-left convention reads them.
        const std::uint32_t img[2] = {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c->Data)), high};
        F.Front(img, 8);
        return true;
    }
    // Placed left to right, the pointer comes first and the index second. Under the register
    // convention the two may be split, with the pointer in ECX and the index in the block.
    F.PlacePtr(c->Data);
    F.Place(high, true);
    return true;
}

bool VarRefused(TPSBaseType b)
{
    // These kinds have no form in which their cell's address could be given to native code. Type 0
    // is refused too, as are base types numbered above btUnicodeString.
    return b == 0 || b == btPointer || b == btResourcePointer || b == btProcPtr || b == btNotificationVariant ||
           b > btUnicodeString;
}

// GetPtr: one parameter (or the result reference, var flag set) into registers or the block.
bool GetPtr(TPSExec& Se, TCallFrame& F, TPSOpenArrayCopies& Copies, TPSVariantIFC* v)
{
    // Without a type there is no size or passing rule to choose, so the whole call is given up.
    if (!v || !v->aType)
        return false;
    const TPSBaseType b = v->aType->BaseType();
    if (v->VarParam) {
        if (b == btArray && IsOpenArrayType(v->aType))
            return PutOpenArray(Se, F, Copies, v, true);
        if (VarRefused(b))
            return false;
        if (b == btExtended) {
            // The cell holds 8 bytes but the routine reads and writes 10, so it must not get the
            // cell's own address. The temporary starts with the cell's value because a var
            // parameter is also an input.
            auto e = std::make_unique<long double>(PSRead<double>(v->Dta));
            F.PlacePtr(e.get());
            F.ExtTemps.push_back({std::move(e), v->Dta});
            return true;
        }
        // Other var parameters, and hidden results, give the routine the cell itself, so what it
        // writes is in place when the call returns.
        F.PlacePtr(v->Dta);
        return true;
    }
    const auto* d = static_cast<const std::uint8_t*>(v->Dta);
    switch (b) {
    // Narrow values are read unsigned and widened with zeros: a btS8 of -1 goes out as 0x000000FF,
    // not 0xFFFFFFFF.
    case btU8: case btS8: case btChar: F.Place(PSRead<std::uint8_t>(d), true); break;
    case btU16: case btS16: case btWideChar: F.Place(PSRead<std::uint16_t>(d), true); break;
    case btU32: case btS32: F.Place(PSRead<std::uint32_t>(d), true); break;
    // Floats and 8-byte values go straight to the block even when registers are free, and they do
    // not use one up.
    case btSingle: F.Front(d, 4); break;
    case btDouble: case btS64: case btCurrency: F.Front(d, 8); break;
    case btExtended: {
        // 10 bytes of x87 extended and 2 zero bytes.
        std::uint8_t img[12] = {};
        const long double e = PSRead<double>(d);
        // Just the 10 meaningful bytes are copied. A long double takes 12 here and its last two
        // are padding with no defined content.
        std::memcpy(img, &e, 10);
        F.Front(img, 12);
        break;
    }
    case btString: case btWideString: case btUnicodeString: F.PlacePtr(StringRef(d, b)); break;
    case btClass: case btInterface: F.PlacePtr(PSRead<void*>(d)); break;
    // Passed by the address of the script's cell even when not declared var, whatever the size of
    // the value.
    case btRecord: case btVariant: case btStaticArray: F.PlacePtr(d); break;
    case btArray:
        if (IsOpenArrayType(v->aType))
            return PutOpenArray(Se, F, Copies, v, false);
        F.PlacePtr(PSRead<void*>(d));
        break;
    case btPChar: {
        const tbtString& s = PSStrGet8(d);
        // An empty PChar points at a zero byte, so the routine sees an empty C string, whereas
        // StringRef gives nil for an empty text.
        F.PlacePtr(s.empty() ? static_cast<const void*>(&kEmptyText) : s.c_str());
        break;
    }
    case btProcPtr: {
        // The method record: Code, then Data.
        const TPSProcPtrValue pv = PSGetProcPtr(d);
        // Procedure number 0 means the value carries a native method, passed on unchanged. Any
        // other number is a script procedure, for which MkMethod makes a method native code can
        // call.
        const TMethod m = pv.ProcNo == 0 ? TMethod{pv.Ptr, pv.Self} : MkMethod(Se, pv.ProcNo);
        const std::uint32_t img[2] = {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m.Code)),
                                      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m.Data))};
        F.Front(img, 8);
        break;
    }
    case btSet: {
        // A set of up to 4 bytes travels by value, its unused high bytes zero: a 3-byte set fills
        // the low 24 bits of u. A larger one travels by address.
        const auto bytes = static_cast<const TPSTypeRec_Set*>(v->aType)->aByteSize();
        if (bytes <= 4) {
            std::uint32_t u = 0;
            std::memcpy(&u, d, static_cast<std::size_t>(bytes));
            F.Place(u, true);
        } else {
            F.PlacePtr(d);
        }
        break;
    }
    default: break; // skipped: nothing is laid out
    }
    return true;
}

// Valid for a btSet type only, since the cast is not checked; the callers test the base type
// first.
std::int32_t SetBytes(const TPSTypeRec* t) { return static_cast<const TPSTypeRec_Set*>(t)->aByteSize(); }

// Hidden result reference of each convention.
bool HiddenResult(TPSCallingConvention CC, const TPSTypeRec* t)
{
    // Must agree with ResultKind. A type that is Hidden there but false here would be called
    // without its result reference, and the routine would take some other value for it.
    switch (t->BaseType()) {
    case btString: case btRecord: case btArray: case btVariant: case btWideString: case btInterface:
    case btUnicodeString:
        return true;
    case btStaticArray: return CC == cdRegister;
    case btSet: return CC == cdRegister && SetBytes(t) > 4;
    default: return false;
    }
}

// Int comes back in EAX, Int64 in EDX:EAX, Float in ST0 and Hidden through a reference passed as
// an extra argument. Refused makes NativeCall answer false without calling.
enum class TResultKind { None, Int, Int64, Float, Hidden, Refused };

// How the result comes back (and the thunk's result length for Int).
TResultKind ResultKind(TPSCallingConvention CC, const TPSTypeRec* t, std::uint32_t& Len)
{
    Len = 0;
    if (!t)
        return TResultKind::None;
    const TPSBaseType b = t->BaseType();
    switch (b) {
    case btU8: case btS8: case btChar: Len = 1; return TResultKind::Int;
    case btU16: case btS16: case btWideChar: Len = 2; return TResultKind::Int;
    case btU32: case btS32: case btClass: case btPChar: Len = 4; return TResultKind::Int;
    // Len covers the low half in EAX; the high half comes through the EdxPlace that NativeCall
    // passes for this kind.
    case btS64: Len = 4; return TResultKind::Int64;
    case btSingle: case btDouble: case btExtended: return TResultKind::Float;
    case btCurrency: return CC == cdRegister ? TResultKind::Float : TResultKind::Refused;
    case btString: case btRecord: case btVariant: case btInterface: return TResultKind::Hidden;
    case btArray: case btWideString: case btUnicodeString:
        return CC == cdPascal ? TResultKind::Refused : TResultKind::Hidden;
    case btStaticArray: return CC == cdRegister ? TResultKind::Hidden : TResultKind::Refused;
    case btSet: {
        if (CC != cdRegister)
            return TResultKind::Refused;
        const std::int32_t n = SetBytes(t);
        if (n > 4)
            return TResultKind::Hidden;
        // The thunks answer AL, AX or the whole of EAX, so a 3-byte set asks for 4 bytes and
        // StoreInt then copies just three of them into the cell.
        Len = n == 3 ? 4 : static_cast<std::uint32_t>(n);
        return TResultKind::Int;
    }
    default: return TResultKind::Refused;
    }
}

// Writes exactly as many bytes as the cell's type has, so neighbouring fields stay untouched when
// EAX holds more than the result.
void StoreInt(TPSVariantIFC* Res, std::uint32_t Eax, std::uint32_t Edx, TResultKind K)
{
    void* d = Res->Dta;
    switch (Res->aType->BaseType()) {
    case btU8: case btS8: case btChar: PSWrite(d, static_cast<std::uint8_t>(Eax)); break;
    case btU16: case btS16: case btWideChar: PSWrite(d, static_cast<std::uint16_t>(Eax)); break;
    case btU32: case btS32: PSWrite(d, Eax); break;
    case btClass: PSWrite(d, reinterpret_cast<void*>(static_cast<std::uintptr_t>(Eax))); break;
    // Our PChar cells own their text: the routine's text is copied in (never kept as a
    // foreign pointer the cell would later release).
    case btPChar: {
        const char* s = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(Eax));
        PSStrSet8(d, s ? tbtString(s) : tbtString());
        break;
    }
    case btSet: std::memcpy(d, &Eax, static_cast<std::size_t>(SetBytes(Res->aType))); break;
    default:
        // EDX is the high half: Edx 1 and Eax 2 give 0x100000002. The widening comes before the
        // shift because shifting a 32-bit value by 32 is undefined.
        if (K == TResultKind::Int64)
            PSWrite(d, (static_cast<std::uint64_t>(Edx) << 32) | Eax);
        break;
    }
}

void StoreFloat(TPSVariantIFC* Res, long double e)
{
    void* d = Res->Dta;
    switch (Res->aType->BaseType()) {
    case btSingle: PSWrite(d, static_cast<float>(e)); break;
    // Currency is a 64-bit integer counting ten-thousandths, and ST0 carries that integer: 1.2345
    // arrives as 12345 and is rounded to an integer without scaling.
    case btCurrency: PSWrite(d, static_cast<std::int64_t>(std::llrint(e))); break;
    default: PSWrite(d, static_cast<double>(e)); break;
    }
}

} // namespace

// Answers false when the call was not made (no address, unknown convention, or a parameter or
// result that cannot be laid out) and true once the routine has run. The steps keep a fixed order:
// result kind, layout, thunk, write-back of var Extended values, then the result.
bool NativeCall(TPSExec& Se, void* Self, void* Address, TPSCallingConvention CC, TPSNativeAbi,
                const std::vector<TPSVariantIFC*>& Params, TPSVariantIFC* Res)
{
    // Past this test just the five conventions remain, which the default branch of the thunk
    // switch relies on.
    if (!Address || CC > cdSafeCall)
        return false;
    Res = rp(Res);
    // Makes GetPtr pass the address of the result cell, not its value, when the result is a hidden
    // argument.
    if (Res)
        Res->VarParam = true;
    TPSOpenArrayCopies copies(Se);
    TCallFrame f;
    // Read by PutOpenArray, which must keep an array's pointer and index in the callee's order
    // although the parameters are placed last to first.
    f.RightToLeft = CC == cdCdecl || CC == cdStdCall || CC == cdSafeCall;
    std::uint32_t len = 0;
    TResultKind kind = TResultKind::None;
    if (Res && Res->aType) {
        if (CC == cdSafeCall) {
            // The result always travels by reference; a kind without one cannot be called
            // safely (the routine would write through whatever lies in its place).
            if (VarRefused(Res->aType->BaseType()))
                return false;
            kind = TResultKind::Hidden;
        } else {
            kind = ResultKind(CC, Res->aType, len);
            if (kind == TResultKind::Refused)
                return false;
        }
    }
    const bool hidden = kind == TResultKind::Hidden && (CC == cdSafeCall || HiddenResult(CC, Res->aType));
    const std::size_t n = Params.size();
    auto param = [&](std::size_t k) { return GetPtr(Se, f, copies, rp(Params[k])); };

    switch (CC) {
    case cdRegister:
        // Self takes EAX, then the parameters go left to right. For a method with (A: Integer; D:
        // Double; B: Integer), A takes EDX, D goes to the block and B still gets ECX. A hidden
        // result comes last.
        if (Self)
            f.PlacePtr(Self);
        for (std::size_t k = 0; k < n; ++k)
            if (!param(k))
                return false;
        if (hidden && !GetPtr(Se, f, copies, Res))
            return false;
        f.Pad();
        break;
    case cdPascal:
        // No registers in this convention: parameters are placed left to right, then the result
        // reference, then Self, which ends lowest.
        f.RegCount = 3;
        for (std::size_t k = 0; k < n; ++k)
            if (!param(k))
                return false;
        if (hidden && !GetPtr(Se, f, copies, Res))
            return false;
        if (Self)
            f.PlacePtr(Self);
        f.Pad();
        break;
    case cdCdecl:
        f.RegCount = 3;
        if (Self)
            f.PlacePtr(Self);
        // Last to first, so that the first parameter lies below the second. Testing before the
        // decrement lets the unsigned counter end cleanly at 0, also when there are no parameters.
        for (std::size_t k = n; k-- > 0;)
            if (!param(k))
                return false;
        f.Pad();
        if (hidden && !GetPtr(Se, f, copies, Res))
            return false;
        break;
    case cdStdCall:
        f.RegCount = 3;
        for (std::size_t k = n; k-- > 0;)
            if (!param(k))
                return false;
        if (Self)
            f.PlacePtr(Self);
        if (hidden && !GetPtr(Se, f, copies, Res))
            return false;
        break;
    case cdSafeCall:
        f.RegCount = 3;
        // Placed first and so highest: the result reference acts as the parameter after the last
        // declared one. With two parameters the block reads, from the lowest address, Self, first,
        // second, result.
        if (hidden && !GetPtr(Se, f, copies, Res))
            return false;
        for (std::size_t k = n; k-- > 0;)
            if (!param(k))
                return false;
        if (Self)
            f.PlacePtr(Self);
        f.Pad();
        break;
    }

    // The division is exact because values enter the block as 4, 8 or 12 bytes and the padding
    // keeps the size a multiple of 4.
    const std::uint32_t count = static_cast<std::uint32_t>(f.Block.size() / 4);
    // The thunks start at the highest unit and move down. This points into the block, so nothing
    // may be added to the block from here on.
    const auto* last = count ? reinterpret_cast<const std::uint32_t*>(f.Block.data() + f.Block.size() - 4) : nullptr;
    std::uint32_t eax = 0, edx = 0;
    long double fl = 0;
    const bool isFloat = kind == TResultKind::Float;
    std::uint32_t* edxPlace = kind == TResultKind::Int64 ? &edx : nullptr;
    // A safecall routine answers a 32-bit status in EAX whatever its declared result is, so the
    // whole register is asked for.
    if (CC == cdSafeCall)
        len = 4;
    switch (CC) {
    case cdRegister:
        if (isFloat)
            fl = RealFloatCall_Register(Address, f.Regs[0], f.Regs[1], f.Regs[2], last, count);
        else
            eax = RealCall_Register(Address, f.Regs[0], f.Regs[1], f.Regs[2], last, count, len, edxPlace);
        break;
    case cdCdecl:
        if (isFloat)
            fl = RealFloatCall_CDecl(Address, last, count);
        else
            eax = RealCall_CDecl(Address, last, count, len, edxPlace);
        break;
    // Pascal, stdcall and safecall share a thunk because in all three the callee removes its own
    // arguments; under cdecl the caller does.
    default:
        if (isFloat)
            fl = RealFloatCall_Other(Address, last, count);
        else
            eax = RealCall_Other(Address, last, count, len, edxPlace);
        break;
    }
    // Done before the safecall status is looked at, so var Extended cells are updated whatever the
    // routine answered.
    for (const auto& t : f.ExtTemps)
        PSWrite(t.Cell, static_cast<double>(*t.Value));
    if (CC == cdSafeCall) {
        // The status is checked here and not stored: a declared result has already been written
        // through its reference.
        OleCheck(static_cast<std::int32_t>(eax));
        return true;
    }
    // Int, Int64 and Float arise only when Res has a type, so Res is not null here. Hidden and
    // None need no store.
    if (kind == TResultKind::Int || kind == TResultKind::Int64)
        StoreInt(Res, eax, edx, kind);
    else if (isFloat)
        StoreFloat(Res, fl);
    return true;
}

} // namespace vesk::ps
#endif
