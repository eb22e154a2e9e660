/*
 * Calls native routines with script values as arguments. NativeCall has PlanNativeCall flatten
 * Self, a hidden result reference and the parameters into 64-bit units, lets ExecuteNativeCall
 * pass them through libffi, and then has StoreNativeResult write the returned value into the
 * script's cell. The plan records the arguments twice: Units keeps them in plain order, while
 * Regs, Xmm and Stack hold the layout with four register positions that the Win64 branch uses.
 * Many units are addresses of script data, so the cells and the open-array records must outlive
 * the call.
 */
#include "script/runtime/host/ps_ffi.h"

#if !defined(__i386__)
#include <ffi.h>
#endif

#include <cstring>

namespace vesk::ps {

namespace {

// memcpy reads the bit pattern without breaking the aliasing rules; a plain cast would convert the
// number instead.
std::uint64_t DoubleBits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}
std::uint32_t SingleBits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// A native routine reads a string as its characters, as the platform's string reference
// is a pointer to them: nil for an empty text.
std::uint64_t StringRef(const void* Dta, TPSBaseType b)
{
    // The pointer is borrowed from the script's cell and holds only while that string is neither
    // changed nor released.
    if (b == btString) {
        const tbtString& s = PSStrGet8(Dta);
        return s.empty() ? 0 : reinterpret_cast<std::uintptr_t>(s.c_str());
    }
    const tbtUnicodeString& s = PSStrGet16(Dta);
    return s.empty() ? 0 : reinterpret_cast<std::uintptr_t>(s.c_str());
}

// Four zero bytes that serve as an empty text, so a PChar argument is never null, unlike the
// string types, where an empty text becomes 0.
const std::uint32_t kEmptyText = 0;

bool PutOpenArray(TPSExec& Se, TPSNativeCallPlan& Plan, TPSOpenArrayCopies& Copies, TPSVariantIFC* v, bool WriteBack)
{
    TOpenArrayCopy* c = Copies.Add(CreateOpenArray(WriteBack, Se, *v));
    if (!c)
        return false;
    // An open array takes two units: the address of its first element, then its highest index.
    // Three elements give 2. The count is widened to signed 64 bits before the subtraction, so an
    // empty array gives -1 rather than a large 32-bit number.
    Plan.PutInteger(reinterpret_cast<std::uintptr_t>(c->Data));
    Plan.PutInteger(static_cast<std::uint64_t>(static_cast<std::int64_t>(c->ElementCount) - 1));
    return true;
}

// GetPtr: one parameter or the hidden result reference.
bool GetPtr(TPSExec& Se, TPSNativeCallPlan& Plan, TPSOpenArrayCopies& Copies, TPSVariantIFC* v)
{
    if (!v || !v->aType)
        return false;
    const TPSBaseType b = v->aType->BaseType();
    // A var parameter passes the address of the cell. Open arrays are handled first because they
    // need two units, and types without a plain cell layout are refused.
    if (v->VarParam) {
        if (b == btArray && IsOpenArrayType(v->aType))
            return PutOpenArray(Se, Plan, Copies, v, true);
        if (b == 0 || b == btPointer || b == btResourcePointer || b == btProcPtr || b == btNotificationVariant ||
            b > btUnicodeString)
            return false;
        Plan.PutInteger(reinterpret_cast<std::uintptr_t>(v->Dta));
        return true;
    }
    const auto* d = static_cast<const std::uint8_t*>(v->Dta);
    switch (b) {
    // Narrow integers are read unsigned, so the upper bytes of the unit are zero: an S8 of -1
    // travels as 255.
    case btU8: case btS8: case btChar: Plan.PutInteger(PSRead<std::uint8_t>(d)); break;
    case btU16: case btS16: case btWideChar: Plan.PutInteger(PSRead<std::uint16_t>(d)); break;
    case btU32: case btS32: Plan.PutInteger(PSRead<std::uint32_t>(d)); break;
    case btSingle: Plan.PutSingle(PSRead<float>(d)); break;
    case btDouble: case btExtended: Plan.PutDouble(PSRead<double>(d)); break;
    case btString: case btWideString: case btUnicodeString: Plan.PutInteger(StringRef(d, b)); break;
    case btClass: case btInterface: Plan.PutInteger(PSRead<std::uint64_t>(d)); break;
    case btRecord:
        // Up to 8 bytes the record travels by value in a zero-filled unit, so a 5-byte record
        // leaves three zero bytes. A larger one passes the address of the script's own storage,
        // not of a copy, so a callee that writes to it changes the script's value.
        if (v->aType->RealSize() <= 8) {
            std::uint64_t u = 0;
            std::memcpy(&u, d, v->aType->RealSize());
            Plan.PutInteger(u);
        } else {
            Plan.PutInteger(reinterpret_cast<std::uintptr_t>(d));
        }
        break;
    case btArray:
        if (IsOpenArrayType(v->aType))
            return PutOpenArray(Se, Plan, Copies, v, false);
        // Any other dynamic array passes the reference stored in its cell as a single unit,
        // without a length.
        Plan.PutInteger(PSRead<std::uint64_t>(d));
        break;
    case btPChar: {
        const tbtString& s = PSStrGet8(d);
        Plan.PutInteger(s.empty() ? reinterpret_cast<std::uintptr_t>(&kEmptyText)
                                  : reinterpret_cast<std::uintptr_t>(s.c_str()));
        break;
    }
    case btVariant: case btStaticArray: Plan.PutInteger(reinterpret_cast<std::uintptr_t>(d)); break;
    case btS64: case btCurrency: Plan.PutInteger(PSRead<std::uint64_t>(d)); break;
    case btSet: {
        const auto bytes = static_cast<const TPSTypeRec_Set*>(v->aType)->aByteSize();
        // Sets follow the record rule: by value up to 8 bytes, by address above.
        if (bytes <= 8) {
            std::uint64_t u = 0;
            std::memcpy(&u, d, static_cast<std::size_t>(bytes));
            Plan.PutInteger(u);
        } else {
            Plan.PutInteger(reinterpret_cast<std::uintptr_t>(d));
        }
        break;
    }
    // A procedure value would travel as a 16-byte method record whose entry runs nothing
    // in this build; it is refused rather than handed over as a dead callback.
    case btProcPtr: return false;
    default: break; // skipped: nothing is laid out
    }
    return true;
}

// Decides whether the caller must supply the result's storage. An 8-byte record still comes back
// in a register, a 9-byte one needs the reference. StoreNativeResult relies on the same split, so
// both have to change together.
bool NeedsHiddenResult(const TPSTypeRec* t)
{
    switch (t->BaseType()) {
    case btString: case btArray: case btVariant: case btWideString: case btStaticArray: case btInterface:
    case btUnicodeString:
        return true;
    case btRecord: case btSet: return t->RealSize() > 8;
    default: return false;
    }
}

} // namespace

// ---- the plan ---------------------------------------------------------------------

void TPSNativeCallPlan::PutInteger(std::uint64_t v)
{
    // Integers and floating-point values share one position counter. With an integer, a double and
    // an integer, the values land in Regs[0], Xmm[1] and Regs[2], and PosKind tells which array is
    // valid at each position. From the fifth value on they go to Stack.
    Units.push_back({ukInt, v});
    if (Count < 4) {
        Regs[Count] = v;
        PosKind[Count] = ukInt;
        ++Count;
    } else {
        Stack.push_back(v);
    }
}

void TPSNativeCallPlan::PutDouble(double x)
{
    Units.push_back({ukDouble, DoubleBits(x)});
    if (Count < 4) {
        Xmm[Count] = x;
        PosKind[Count] = ukDouble;
        ++Count;
    } else {
        Stack.push_back(DoubleBits(x));
    }
}

void TPSNativeCallPlan::PutSingle(float x)
{
    Units.push_back({ukSingle, SingleBits(x)});
    if (Count < 4) {
        // Xmm holds doubles, so the single is widened here, and its mask bit records that it has
        // to be narrowed again before the call. The bit is set before Count advances: a single in
        // the third position sets bit 2.
        Xmm[Count] = x;
        PosKind[Count] = ukSingle;
        SingleMask |= 1u << Count;
        ++Count;
    } else {
        Stack.push_back(SingleBits(x)); // low 4 bytes, upper bytes zero
    }
}

void TPSNativeCallPlan::FinishStack()
{
    // The stack area must be a multiple of 16 bytes: three units are 24 bytes and get one zero
    // unit, making 32. This has to come after the last Put call, or the padding would sit between
    // arguments.
    if ((Stack.size() * 8) % 16 != 0)
        Stack.push_back(0);
}

bool IsOpenArrayType(const TPSTypeRec* t)
{
    // Only the first ten characters are compared, so any array type whose export name begins with
    // this prefix qualifies.
    return t && t->BaseType() == btArray && t->ExportName().compare(0, 10, "!OPENARRAY") == 0;
}

// Follows one pointer level by rewriting the caller's record in place; a pointer to a pointer
// stays a pointer. If the target has no type, aType becomes null and GetPtr refuses the parameter.
TPSVariantIFC* rp(TPSVariantIFC* p)
{
    if (p && p->aType && p->aType->BaseType() == btPointer) {
        const TPSPointerValue v = PSGetPointer(p->Dta);
        p->Dta = v.DataDest;
        p->aType = v.aType;
    }
    return p;
}

std::unique_ptr<TOpenArrayCopy> CreateOpenArray(bool WriteBack, TPSExec&, const TPSVariantIFC& Val)
{
    if (!Val.aType || !Val.Dta)
        return nullptr;
    const TPSBaseType b = Val.aType->BaseType();
    if (b != btArray && b != btStaticArray)
        return nullptr;
    auto* at = static_cast<TPSTypeRec_Array*>(Val.aType);
    // Array of const needs the platform's variable-argument records, which no native
    // routine of this program takes: refused.
    if (at->ArrayType() && at->ArrayType()->BaseType() == btPointer)
        return nullptr;
    auto c = std::make_unique<TOpenArrayCopy>();
    c->Source = Val;
    c->WriteBack = WriteBack;
    if (b == btStaticArray) {
        // A negative size counts as an empty array.
        const auto n = static_cast<TPSTypeRec_StaticArray*>(Val.aType)->Size();
        c->ElementCount = n < 0 ? 0 : static_cast<std::uint32_t>(n);
        c->Data = Val.Dta;
    } else {
        c->ElementCount = static_cast<std::uint32_t>(PSDynArrayGetLength(Val.Dta, Val.aType));
        // Data points at the script's own elements, so what the native routine writes there is
        // visible to the script at once.
        c->Data = PSDynArrayData(Val.Dta);
    }
    return c;
}

void DestroyOpenArray(TPSExec&, std::unique_ptr<TOpenArrayCopy> Copy)
{
    // Unconverted copies are the script's own elements: nothing to write back.
    Copy.reset();
}

TOpenArrayCopy* TPSOpenArrayCopies::Add(std::unique_ptr<TOpenArrayCopy> c)
{
    if (!c)
        return nullptr;
    // The list holds unique_ptrs, so the returned address stays valid when further copies are
    // added.
    FList.push_back(std::move(c));
    return FList.back().get();
}

TPSOpenArrayCopies::~TPSOpenArrayCopies()
{
    // Copies go in reverse order of creation. The move empties the last slot, which is then
    // removed.
    while (!FList.empty()) {
        DestroyOpenArray(FSe, std::move(FList.back()));
        FList.pop_back();
    }
}

bool PlanNativeCall(TPSExec& Se, void* Self, const std::vector<TPSVariantIFC*>& Params, TPSVariantIFC* Res,
                    TPSNativeCallPlan& Plan, TPSOpenArrayCopies& Copies)
{
    // Marks the result as a var parameter so that GetPtr lays out its address instead of its
    // current value. The caller has to run rp on the result beforehand; only the parameters are
    // dereferenced here.
    if (Res)
        Res->VarParam = true;
    // The order is fixed: Self, then the hidden result reference, then the parameters. With both
    // of the first two present, only two register positions remain for parameters.
    if (Self)
        Plan.PutInteger(reinterpret_cast<std::uintptr_t>(Self));
    if (Res && Res->aType) {
        Plan.ResultType = Res->aType->BaseType();
        // Bit 8 marks a single result; bits 0 to 3 belong to the register positions.
        if (Plan.ResultType == btSingle)
            Plan.SingleMask |= 1u << 8;
        if (NeedsHiddenResult(Res->aType)) {
            Plan.HiddenResult = true;
            if (!GetPtr(Se, Plan, Copies, Res))
                return false;
        }
    }
    for (TPSVariantIFC* p : Params)
        if (!GetPtr(Se, Plan, Copies, rp(p)))
            return false;
    Plan.FinishStack();
    return true;
}

#if !defined(__i386__)
// The 32-bit x86 build has its own bridge (ps_call_i386.cpp) and no libffi.
bool ExecuteNativeCall(const TPSNativeCallPlan& Plan, void* Address, TPSNativeAbi Abi, TPSNativeResult& Out)
{
    auto typeOf = [](TPSNativeCallPlan::UnitKind k) -> ffi_type* {
        return k == TPSNativeCallPlan::ukDouble ? &ffi_type_double
               : k == TPSNativeCallPlan::ukSingle ? &ffi_type_float
                                                   : &ffi_type_uint64;
    };
    std::vector<ffi_type*> types;
    std::vector<void*> values;
    // Storage for the argument values; reserved so the addresses stay put.
    std::vector<std::uint64_t> ints;
    std::vector<double> dbls;
    std::vector<float> sngs;
    // An upper bound for both branches. Five arguments give 5 units and 2 stack units with
    // padding, so 7 are reserved while the Win64 branch adds 6. Going past it would reallocate a
    // vector and leave dangling addresses in values.
    const std::size_t n = Plan.Units.size() + Plan.Stack.size();
    ints.reserve(n);
    dbls.reserve(n);
    sngs.reserve(n);
    auto add = [&](TPSNativeCallPlan::UnitKind k, std::uint64_t bits) {
        types.push_back(typeOf(k));
        if (k == TPSNativeCallPlan::ukDouble) {
            double x;
            std::memcpy(&x, &bits, 8);
            dbls.push_back(x);
            values.push_back(&dbls.back());
        } else if (k == TPSNativeCallPlan::ukSingle) {
            float x;
            const auto b32 = static_cast<std::uint32_t>(bits);
            std::memcpy(&x, &b32, 4);
            sngs.push_back(x);
            values.push_back(&sngs.back());
        } else {
            ints.push_back(bits);
            values.push_back(&ints.back());
        }
    };
    ffi_abi abi = FFI_DEFAULT_ABI;
    if (Abi == TPSNativeAbi::Win64) {
#if defined(__x86_64__) && !defined(_WIN32)
        // On Windows itself the default convention for x86-64 is already this one.
        abi = FFI_WIN64;
#endif
        // The four register positions, each of its own kind, then the stack units in order.
        for (std::uint8_t i = 0; i < Plan.Count; ++i) {
            if (Plan.PosKind[i] == TPSNativeCallPlan::ukInt)
                add(TPSNativeCallPlan::ukInt, Plan.Regs[i]);
            else if (Plan.PosKind[i] == TPSNativeCallPlan::ukDouble)
                add(TPSNativeCallPlan::ukDouble, DoubleBits(Plan.Xmm[i]));
            else
                add(TPSNativeCallPlan::ukSingle, SingleBits(static_cast<float>(Plan.Xmm[i])));
        }
        // Stack slots are 8 bytes wide whatever they hold, so floating-point values pass here as
        // raw bits without conversion.
        for (std::uint64_t u : Plan.Stack)
            add(TPSNativeCallPlan::ukInt, u);
    } else {
        // Here libffi assigns registers from the kinds alone, so the four-position layout and its
        // padding are not used.
        for (const auto& u : Plan.Units)
            add(u.Kind, u.Bits);
    }
    // Every result that is not floating-point is fetched as 64 bits, even when there is none;
    // StoreNativeResult decides how much of it counts.
    ffi_type* rtype = &ffi_type_uint64;
    if (Plan.ResultType == btSingle)
        rtype = &ffi_type_float;
    else if (Plan.ResultType == btDouble || Plan.ResultType == btExtended)
        rtype = &ffi_type_double;
    ffi_cif cif;
    if (ffi_prep_cif(&cif, abi, static_cast<unsigned>(types.size()), rtype, types.data()) != FFI_OK)
        return false;
    alignas(16) std::uint8_t ret[16] = {};
    ffi_call(&cif, reinterpret_cast<void (*)()>(Address), ret, values.data());
    if (rtype == &ffi_type_float) {
        float f;
        // The single is widened for Xmm0 and narrowed again when it is stored, which gives back
        // the same value.
        std::memcpy(&f, ret, 4);
        Out.Xmm0 = f;
    } else if (rtype == &ffi_type_double) {
        std::memcpy(&Out.Xmm0, ret, 8);
    } else {
        std::memcpy(&Out.Rax, ret, 8);
    }
    return true;
}

#endif

bool StoreNativeResult(const TPSNativeCallPlan& Plan, const TPSNativeResult& R, TPSVariantIFC* Res)
{
    // A procedure without a result counts as success.
    if (!Res || !Res->aType)
        return true;
    void* d = Res->Dta;
    switch (Plan.ResultType) {
    // Only the low bytes count: a register holding 0x1FF stores 0xFF in a U8 cell.
    case btU8: case btS8: case btChar: PSWrite(d, static_cast<std::uint8_t>(R.Rax)); return true;
    case btU16: case btS16: case btWideChar: PSWrite(d, static_cast<std::uint16_t>(R.Rax)); return true;
    case btU32: case btS32: PSWrite(d, static_cast<std::uint32_t>(R.Rax)); return true;
    case btSingle: PSWrite(d, static_cast<float>(R.Xmm0)); return true;
    case btDouble: case btExtended: PSWrite(d, R.Xmm0); return true;
    case btS64: case btCurrency: case btClass: PSWrite(d, R.Rax); return true;
    // A PChar result would be a foreign pointer; our PChar cells own their text, so copy it.
    case btPChar: {
        const char* s = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(R.Rax));
        PSStrSet8(d, s ? tbtString(s) : tbtString());
        return true;
    }
    case btRecord: case btSet: {
        const std::uint32_t sz = Res->aType->RealSize();
        // A larger record or set was already written through the hidden reference, and copying its
        // size from Rax would read past those 8 bytes.
        if (sz >= 1 && sz <= 8)
            std::memcpy(d, &R.Rax, sz);
        return true;
    }
    case btString: case btArray: case btVariant: case btWideString: case btStaticArray: case btInterface:
    case btUnicodeString:
        return true; // written through the hidden reference
    // The native routine has already run at this point, so false means its result could not be
    // stored, not that the call was never made.
    default: return false;
    }
}

#if !defined(__i386__)
bool NativeCall(TPSExec& Se, void* Self, void* Address, TPSCallingConvention, TPSNativeAbi Abi,
                const std::vector<TPSVariantIFC*>& Params, TPSVariantIFC* Res)
{
    if (!Address)
        return false;
    // The open-array records have to live until the call returns, so they belong to this scope and
    // are released on every way out, including the early returns.
    TPSOpenArrayCopies copies(Se);
    TPSNativeCallPlan plan;
    // rp rewrites Res in place, so the store after the call reaches the same dereferenced cell
    // that was planned here.
    if (!PlanNativeCall(Se, Self, Params, rp(Res), plan, copies))
        return false;
    TPSNativeResult r;
    if (!ExecuteNativeCall(plan, Address, Abi, r))
        return false;
    return StoreNativeResult(plan, r, Res);
}

#endif

} // namespace vesk::ps
