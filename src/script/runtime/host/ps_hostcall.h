#pragma once
// Host routines callable from scripts.
//
// Typed handlers: a C++ function registered with its declaration text. The
// handler's parameter and result types are compared with the declaration when it
// is registered; a container whose import disagrees with the registration is refused
// at load (debug executer); each call checks the base type of every cell before
// reading it, so a tampered container never hands C++ code a value of another type.
//
// Raw native code: RegisterHostFunction / RegisterHostMethod bind a code address
// that is called through NativeCall (ps_ffi.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/host/ps_ffi.h"

namespace vesk::ps {

// ---- raw native routines ------------------------------------------------------------

// A convention above cdSafeCall registers nothing.
void RegisterHostFunction(TPSExec& Se, void* ProcPtr, const tbtString& Name, TPSCallingConvention CC,
                          TPSNativeAbi Abi = TPSNativeAbi::Default);
void RegisterHostMethod(TPSExec& Se, void* Slf, void* ProcPtr, const tbtString& Name, TPSCallingConvention CC,
                        TPSNativeAbi Abi = TPSNativeAbi::Default);
// The shared body of the convention entries.
bool HostFunctionProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack,
                      TPSCallingConvention CC, TPSNativeAbi Abi);

// Script procedures as native method pointers: Code is called with Data first, then the
// procedure's parameters, in the platform's method convention, VESK_METHOD_CC (see
// ps_methods.cpp and ps_thunks_i386.cpp for the kinds that travel). A procedure whose
// parameters cannot travel gets an entry that runs nothing.
//
// VESK_METHOD_CC is also the convention of native class methods registered as cdRegister:
// the register convention (EAX, EDX, ECX, the callee removes the rest) on 32-bit x86, the
// C convention elsewhere.
#if defined(__i386__)
#define VESK_METHOD_CC __attribute__((regparm(3), stdcall))
#else
#define VESK_METHOD_CC
#endif
struct TMethodEntry;
struct TMethodInfoRec {
    TPSExec* Se;
    std::uint32_t ProcNo;
    std::shared_ptr<TMethodEntry> Entry; // made on first use; dies with the record
};
TMethod MkMethod(TPSExec& Se, std::uint32_t ProcNo);
TMethodInfoRec* GetMethodInfoRec(TPSExec& Se, std::uint32_t ProcNo);
// The script procedure number of a method made by MkMethod for Se, or 0 for any other.
std::uint32_t GetMethodNo(const TMethod& M, TPSExec& Se);
// The native entry that runs the record's procedure; nil when its signature cannot travel.
void* MethodEntryCode(TMethodInfoRec& Rec);

// ---- declarations ------------------------------------------------------------------------

struct TPSHostParam {
    TPSBaseType BaseType = 0; // of the element for an open array
    bool VarParam = false;
    bool OpenArray = false;
};
struct TPSHostSignature {
    tbtString Name; // upper case
    bool HasResult = false;
    TPSBaseType ResultType = 0;
    std::vector<TPSHostParam> Params;
    // The import declaration bytes the compiler writes: result flag, then one var flag per parameter.
    tbtString DeclBytes() const;
};
// Base type of a type name (upper case) beyond the standard ones, 0 when unknown: the
// class bridge names its classes and interfaces this way.
using TPSHostTypeResolver = std::function<TPSBaseType(const tbtString&)>;
// Parses "procedure Name(const a: String; var b, c: Integer);" / "function ...: Type;".
bool ParseHostDeclaration(const tbtString& Decl, TPSHostSignature& Sig, tbtString& Error,
                          const TPSHostTypeResolver& Extra = {});
// Base type of a standard type name (upper case), 0 when unknown.
TPSBaseType HostTypeBaseType(const tbtString& UpperName);

// ---- C++ side of the value mapping -----------------------------------------------------------

template <class T> struct TPSHostType;

#define VESK_PS_HOST_INT(T, ...)                                                                                \
    template <> struct TPSHostType<T> {                                                                        \
        static bool Accepts(TPSBaseType b)                                                                     \
        {                                                                                                      \
            for (TPSBaseType x : {__VA_ARGS__})                                                                \
                if (b == x)                                                                                    \
                    return true;                                                                               \
            return false;                                                                                      \
        }                                                                                                      \
        static T Read(const void* d, const TPSTypeRec*) { return PSRead<T>(d); }                                \
        static void Write(void* d, const TPSTypeRec*, const T& v) { PSWrite(d, v); }                            \
    };
VESK_PS_HOST_INT(std::int8_t, btS8)
VESK_PS_HOST_INT(std::uint8_t, btU8)
VESK_PS_HOST_INT(std::int16_t, btS16)
VESK_PS_HOST_INT(std::uint16_t, btU16)
VESK_PS_HOST_INT(std::int32_t, btS32)
VESK_PS_HOST_INT(std::uint32_t, btU32)
VESK_PS_HOST_INT(std::int64_t, btS64)
VESK_PS_HOST_INT(float, btSingle)
VESK_PS_HOST_INT(double, btDouble, btExtended)
VESK_PS_HOST_INT(char, btChar)
VESK_PS_HOST_INT(char16_t, btWideChar)
#undef VESK_PS_HOST_INT

template <> struct TPSHostType<bool> {
    static bool Accepts(TPSBaseType b) { return b == btU8; }
    static bool Read(const void* d, const TPSTypeRec*) { return PSRead<std::uint8_t>(d) != 0; }
    static void Write(void* d, const TPSTypeRec*, const bool& v) { PSWrite(d, static_cast<std::uint8_t>(v ? 1 : 0)); }
};
template <> struct TPSHostType<tbtUnicodeString> {
    static bool Accepts(TPSBaseType b) { return b == btUnicodeString || b == btWideString; }
    static tbtUnicodeString Read(const void* d, const TPSTypeRec*) { return PSStrGet16(d); }
    static void Write(void* d, const TPSTypeRec*, const tbtUnicodeString& v) { PSStrSet16(d, v); }
};
template <> struct TPSHostType<tbtString> {
    static bool Accepts(TPSBaseType b) { return b == btString || b == btPChar; }
    static tbtString Read(const void* d, const TPSTypeRec*) { return PSStrGet8(d); }
    static void Write(void* d, const TPSTypeRec*, const tbtString& v) { PSStrSet8(d, v); }
};
template <> struct TPSHostType<TVariant> {
    static bool Accepts(TPSBaseType b) { return b == btVariant; }
    static TVariant Read(const void* d, const TPSTypeRec*) { return PSVarGet(d); }
    static void Write(void* d, const TPSTypeRec*, const TVariant& v) { PSVarSet(d, v); }
};

// Open arrays ("array of T") arrive as a std::vector copy of the elements.
template <class T> struct TPSHostType<std::vector<T>> {
    static constexpr bool IsArray = true;
    static bool Accepts(TPSBaseType b) { return TPSHostType<T>::Accepts(b); }
    static bool AcceptsCell(const TPSTypeRec* t)
    {
        if (!t)
            return false;
        if (t->BaseType() == btArray || t->BaseType() == btStaticArray) {
            const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(t)->ArrayType();
            return el && Accepts(el->BaseType());
        }
        return false;
    }
    static std::vector<T> Read(const void* d, const TPSTypeRec* t)
    {
        const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(t)->ArrayType();
        const std::uint8_t* data;
        std::int64_t n;
        if (t->BaseType() == btStaticArray) {
            data = static_cast<const std::uint8_t*>(d);
            n = static_cast<const TPSTypeRec_StaticArray*>(t)->Size();
        } else {
            data = static_cast<const std::uint8_t*>(PSDynArrayData(d));
            n = PSDynArrayGetLength(d, t);
        }
        std::vector<T> r;
        r.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
        for (std::int64_t i = 0; i < n; ++i)
            r.push_back(TPSHostType<T>::Read(data + i * el->RealSize(), el));
        return r;
    }
    static void Write(void* d, const TPSTypeRec* t, const std::vector<T>& v)
    {
        const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(t)->ArrayType();
        std::uint8_t* data;
        std::int64_t n;
        if (t->BaseType() == btStaticArray) {
            data = static_cast<std::uint8_t*>(d);
            n = static_cast<const TPSTypeRec_StaticArray*>(t)->Size();
        } else {
            data = static_cast<std::uint8_t*>(PSDynArrayData(d));
            n = PSDynArrayGetLength(d, t);
        }
        // The length of an open array is the caller's; only the elements change.
        for (std::int64_t i = 0; i < n && i < static_cast<std::int64_t>(v.size()); ++i)
            TPSHostType<T>::Write(data + i * el->RealSize(), const_cast<TPSTypeRec*>(el), v[static_cast<std::size_t>(i)]);
    }
};

template <class T> struct TPSHostArrayTrait : std::false_type {};
template <class T> struct TPSHostArrayTrait<std::vector<T>> : std::true_type {};

// ---- typed handlers ------------------------------------------------------------------------

// One argument as the handler sees it; Cells[i] is parameter i (reference cells followed).
struct TPSHostCall {
    TPSExec* Se;
    std::vector<TPSVariantIFC> Cells;
    TPSVariantIFC Result;
    tbtString Error; // why a cell was refused
    void* SelfHandle = nullptr; // a class member's object, as the script holds it
};

class TPSHostHandler {
public:
    TPSHostSignature Sig;
    // Recorded for the host's information; it changes nothing on x86-64 Linux.
    TPSCallingConvention CC = cdRegister;
    // Converts the checked cells, calls the C++ function and writes back results.
    std::function<void(TPSHostCall&)> Invoke;
    // Checks whether each cell has a base type the C++ parameter accepts.
    std::function<bool(const TPSHostCall&)> CheckCells;
};

namespace hostcall_detail {

template <class A> using Plain = std::remove_cv_t<std::remove_reference_t<A>>;
template <class A> constexpr bool IsVar = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A> bool AcceptsParam(const TPSHostParam& p)
{
    using T = Plain<A>;
    if (p.VarParam != IsVar<A>)
        return false;
    if constexpr (TPSHostArrayTrait<T>::value)
        return p.OpenArray && TPSHostType<T>::Accepts(p.BaseType);
    else
        return !p.OpenArray && TPSHostType<T>::Accepts(p.BaseType);
}

template <class A> bool AcceptsCell(const TPSVariantIFC& c)
{
    using T = Plain<A>;
    if (!c.Dta || !c.aType)
        return false;
    if constexpr (TPSHostArrayTrait<T>::value)
        return TPSHostType<T>::AcceptsCell(c.aType);
    else
        return TPSHostType<T>::Accepts(c.aType->BaseType());
}

template <class R, class... A, std::size_t... I>
void InvokeImpl(const std::function<R(A...)>& fn, TPSHostCall& call, std::index_sequence<I...>)
{
    std::tuple<Plain<A>...> args{TPSHostType<Plain<A>>::Read(call.Cells[I].Dta, call.Cells[I].aType)...};
    if constexpr (std::is_void_v<R>) {
        fn(std::get<I>(args)...);
    } else {
        R r = fn(std::get<I>(args)...);
        TPSHostType<R>::Write(call.Result.Dta, call.Result.aType, r);
    }
    // var parameters: the handler's changes go back into the script's variables.
    (
        [&] {
            if constexpr (IsVar<A>)
                TPSHostType<Plain<A>>::Write(call.Cells[I].Dta, call.Cells[I].aType, std::get<I>(args));
        }(),
        ...);
}

} // namespace hostcall_detail

// Builds a handler for Decl; false (and Error) when the C++ signature does not match it.
template <class R, class... A>
std::unique_ptr<TPSHostHandler> MakeHostHandler(const tbtString& Decl, std::function<R(A...)> Fn, tbtString& Error)
{
    using namespace hostcall_detail;
    auto h = std::make_unique<TPSHostHandler>();
    if (!ParseHostDeclaration(Decl, h->Sig, Error))
        return nullptr;
    if (h->Sig.Params.size() != sizeof...(A)) {
        Error = "Parameter count of the handler differs from the declaration";
        return nullptr;
    }
    if constexpr (std::is_void_v<R>) {
        if (h->Sig.HasResult) {
            Error = "The declaration has a result, the handler none";
            return nullptr;
        }
    } else {
        static_assert(!TPSHostArrayTrait<R>::value, "arrays are not returned by host routines");
        if (!h->Sig.HasResult || !TPSHostType<R>::Accepts(h->Sig.ResultType)) {
            Error = "Result type of the handler differs from the declaration";
            return nullptr;
        }
    }
    std::size_t i = 0;
    bool ok = true;
    ((ok = ok && AcceptsParam<A>(h->Sig.Params[i++])), ...);
    if (!ok) {
        Error = "Parameter " + std::to_string(i) + " of the handler differs from the declaration";
        return nullptr;
    }
    h->CheckCells = [](const TPSHostCall& call) {
        std::size_t k = 0;
        bool good = call.Cells.size() == sizeof...(A);
        ((good = good && AcceptsCell<A>(call.Cells[k++])), ...);
        if constexpr (!std::is_void_v<R>)
            good = good && call.Result.Dta && call.Result.aType && TPSHostType<R>::Accepts(call.Result.aType->BaseType());
        return good;
    };
    h->Invoke = [fn = std::move(Fn)](TPSHostCall& call) {
        InvokeImpl(fn, call, std::index_sequence_for<A...>{});
    };
    return h;
}

// A handler typed by its declaration alone, for hosts whose routines are described at run
// time: each cell is checked against the declared base type before Fn sees it; Fn reads
// Cells and writes Result with the PSGet* / PSSet* routines.
std::unique_ptr<TPSHostHandler> MakeDeclaredHostHandler(const tbtString& Decl, std::function<void(TPSHostCall&)> Fn,
                                                        tbtString& Error);

// Registers a prepared handler under its declared name; the executer owns it.
void RegisterHostHandler(TPSExec& Se, std::unique_ptr<TPSHostHandler> Handler, TPSCallingConvention CC = cdRegister);

template <class R, class... A>
bool RegisterHostHandler(TPSExec& Se, const tbtString& Decl, std::function<R(A...)> Fn, tbtString* Error = nullptr,
                         TPSCallingConvention CC = cdRegister)
{
    tbtString err;
    auto h = MakeHostHandler(Decl, std::move(Fn), err);
    if (!h) {
        if (Error)
            *Error = err;
        return false;
    }
    RegisterHostHandler(Se, std::move(h), CC);
    return true;
}

// Whether the cells of a call have the declared base types (Double/Extended and the
// two UTF-16 kinds count as one).
bool PSCellsMatch(const TPSHostSignature& Sig, const TPSHostCall& Call);

// Entry of every typed handler; exposed so a loader can recognise its entries.
bool HostHandlerProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
// True when p is bound to a typed handler whose declaration bytes equal the container's.
// Other bindings answer true.
bool HostImportMatches(const TPSExternalProcRec& p);

// Host code on the script thread runs outside the executer's variable lock, so other
// threads may read script globals meanwhile. The debug executer provides the lock.
class TPSHostLockRelease {
public:
    virtual ~TPSHostLockRelease() = default;
    virtual void LeaveScript() = 0; // before a host routine runs
    virtual void EnterScript() = 0; // after it returns
};

// Host code runs outside the executer's variable lock (see TPSHostLockRelease).
class PSHostLeave {
public:
    explicit PSHostLeave(TPSExec* Se) : FL(dynamic_cast<TPSHostLockRelease*>(Se))
    {
        if (FL)
            FL->LeaveScript();
    }
    ~PSHostLeave()
    {
        if (FL)
            FL->EnterScript();
    }
    PSHostLeave(const PSHostLeave&) = delete;
    PSHostLeave& operator=(const PSHostLeave&) = delete;

private:
    TPSHostLockRelease* FL;
};

} // namespace vesk::ps
