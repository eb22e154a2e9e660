#pragma once
// The class bridge, host side. A host describes each class it exposes once, in a
// TPSClassDesc (name, ancestor, constructors, methods and properties with typed C++
// handlers); the compiler's class (RegisterClassDesc in the compiler) and the run-time
// class (RegisterClassDescRuntime) are both made from it, so the two cannot disagree.
//
// Objects reach the script as checked handles, never as raw pointers: a class cell
// holds a handle, and a handle whose object is gone is refused with an error. Objects
// a script constructs belong to its executer until the script frees them; whatever is
// left is freed when the executer is cleared.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "script/runtime/host/ps_classimport.h"
#include "script/runtime/host/ps_hostcall.h"
#include "script/runtime/values/ps_intf.h"
#include "script/runtime/values/ps_variant.h"

namespace vesk::ps {

struct TPSClassDesc;

// ---- objects and handles ------------------------------------------------------------

class TPSObject {
public:
    explicit TPSObject(const TPSClassDesc& Class) : FClass(&Class) {}
    virtual ~TPSObject(); // the object's handle goes stale
    TPSObject(const TPSObject&) = delete;
    TPSObject& operator=(const TPSObject&) = delete;
    const TPSClassDesc& ClassType() const { return *FClass; }
    bool InheritsFrom(const TPSClassDesc& C) const;
    // The object's interface of that GUID (no reference taken), or nil.
    virtual TPSUnknown* GetInterface(const TPSGuid&) { return nullptr; }

private:
    const TPSClassDesc* FClass;
};

// The handle a class cell holds for Obj (nil for nil); the object is entered on first use.
void* PSObjectToHandle(TPSObject* Obj);
// The live object of a handle; nil for nil, and for a stale handle with Stale set.
TPSObject* PSHandleToObject(const void* Handle, bool& Stale);
// Hands an object to Se: Se frees it when it is cleared, unless the script frees it first.
void* PSAdoptObject(TPSExec& Se, std::unique_ptr<TPSObject> Obj);
enum class TPSFreeResult : std::uint8_t { Freed, Nil, Stale, NotOwned };
// Frees an adopted object. An object the host owns is never freed by a script.
TPSFreeResult PSFreeObject(const void* Handle);
// Number of live objects adopted by Se (for tests and leak checks).
std::size_t PSAdoptedCount(const TPSExec& Se);

// ---- the class description --------------------------------------------------------------

// A member's C++ side. Invoke gets the object (nil for a constructor) and the call's
// cells, already checked against the declared base types. Accepts, when set, tells
// whether the C++ types agree with a declaration (checked at registration).
struct TPSClassHandler {
    std::function<void(TPSObject* Self, TPSHostCall& Call)> Invoke;
    std::function<bool(const TPSHostSignature& Sig)> Accepts;
};
using TPSConstructorFn = std::function<std::unique_ptr<TPSObject>(const TPSClassDesc& Class, TPSHostCall& Call)>;
// A class method's C++ side: Invoke gets the class it was called on (the class named
// in the script, or the object's own class when called on an object).
struct TPSClassMethodHandler {
    std::function<void(const TPSClassDesc& Class, TPSHostCall& Call)> Invoke;
    std::function<bool(const TPSHostSignature& Sig)> Accepts;
};

struct TPSClassMethodDesc {
    // "procedure X(...);" / "function X(...): T;"; a class method starts with the word
    // "class" and has ClassFn instead of Fn.
    tbtString Decl;
    TPSClassHandler Fn;
    // Virtual: the call goes to the override of the same name on the object's own class
    // (for a class method, on the class it is called on).
    bool Virtual = false;
    // Native code instead of a handler: called through NativeCall with the object
    // (TPSObject*) first, then the parameters, in the given convention. A class method's
    // code gets the class (const TPSClassDesc*) first.
    void* Code = nullptr;
    TPSCallingConvention CC = cdRegister;
    TPSClassMethodHandler ClassFn{};
};
// True when Decl is a class method's header ("class function ..."); Header is then the
// declaration without the word "class", otherwise Decl itself.
bool PSSplitClassMethod(const tbtString& Decl, tbtString& Header);
struct TPSClassConstructorDesc {
    tbtString Decl; // "constructor Create(...);"
    TPSConstructorFn Fn;
    std::function<bool(const TPSHostSignature& Sig)> Accepts;
};
struct TPSClassPropertyDesc {
    tbtString Name;
    // The property type's name, then one type name per index parameter, blank-separated.
    tbtString Types;
    // Get: Call.Result is the value, Cells the index parameters.
    // Set: Cells[0] is the value, then the index parameters.
    TPSClassHandler Get, Set;
    // Event properties hold script procedures as method pointers.
    std::function<TMethod(TPSObject& Self)> EventGet;
    std::function<void(TPSObject& Self, const TMethod& M)> EventSet;
    bool Published = false;
    bool Default = false; // the default array property
    // Get and Set also get the property's name, as one more String parameter after the
    // index parameters, so that one pair of handlers can serve several properties.
    bool PassName = false;
    bool IsEvent() const { return EventGet || EventSet; }
};
struct TPSClassDesc {
    tbtString Name;
    const TPSClassDesc* Ancestor = nullptr;
    bool Abstract = false;
    std::vector<TPSClassConstructorDesc> Constructors;
    std::vector<TPSClassMethodDesc> Methods;
    std::vector<TPSClassPropertyDesc> Properties;
    bool InheritsFrom(const TPSClassDesc& C) const;
};

// The root class every description descends from: "TObject" with Free and ClassName.
const TPSClassDesc& PSTObjectClass();

// Registers Desc (its ancestors first) with the run-time importer; raises
// std::invalid_argument when a declaration does not parse or disagrees with its handler.
TPSRuntimeClass* RegisterClassDescRuntime(TPSRuntimeClassImporter& RI, const TPSClassDesc& Desc);

// Every class-typed argument of a call must be nil or live (a host handler never sees a
// stale handle); records erNullPointerException otherwise.
bool PSArgsLive(TPSExec* Caller, const TPSHostCall& Call);
// The cells of a method call on the stack, for the declaration D (result flag, then one byte
// a parameter): whether it has a result, and where self lies from the top (just below the
// result). False, with erOutOfStackRange, when the stack holds fewer cells than the call needs.
bool PSMethodFrame(TPSExec* Caller, TPSStack* Stack, const tbtString& D, bool& HasResult, std::int64_t& SelfAt);

// Class tests and casts of the runtime.
bool PSClassIs(TPSExec& Se, void* Handle, TPSTypeRec* aType);
bool PSIntfCast(TPSExec& Se, PPSVariant Val, TPSVariantIFC& Res);

// ---- typed handlers ------------------------------------------------------------------------

template <> struct TPSHostType<TPSObject*> {
    static bool Accepts(TPSBaseType b) { return b == btClass; }
    static TPSObject* Read(const void* d, const TPSTypeRec*)
    {
        bool stale = false;
        return PSHandleToObject(PSRead<void*>(d), stale);
    }
    static void Write(void* d, const TPSTypeRec*, TPSObject* const& v) { PSWrite(d, PSObjectToHandle(v)); }
};

// An interface parameter or result: the handler sees the reference (no count taken);
// a result or var parameter stores a counted one.
template <> struct TPSHostType<TPSUnknown*> {
    static bool Accepts(TPSBaseType b) { return b == btInterface; }
    static TPSUnknown* Read(const void* d, const TPSTypeRec*) { return PSIntfGet(d); }
    static void Write(void* d, const TPSTypeRec*, TPSUnknown* const& v) { PSIntfAssign(d, v); }
};

namespace classes_detail {
using namespace hostcall_detail;

template <class A> bool AcceptsCPP(const TPSHostParam& p) { return AcceptsParam<A>(p); }

template <class... A> bool AcceptsAll(const std::vector<TPSHostParam>& ps, std::size_t from)
{
    if (ps.size() != from + sizeof...(A))
        return false;
    std::size_t i = from;
    bool ok = true;
    ((ok = ok && AcceptsParam<A>(ps[i++])), ...);
    return ok;
}

// A declaration fits R f(..., A...) when its result and its parameters do.
template <class R, class... A> bool AcceptsCall(const TPSHostSignature& s)
{
    if constexpr (std::is_void_v<R>) {
        if (s.HasResult)
            return false;
    } else {
        if (!s.HasResult || !TPSHostType<Plain<R>>::Accepts(s.ResultType))
            return false;
    }
    return AcceptsAll<A...>(s.Params, 0);
}

template <class C, class R, class... A, std::size_t... I>
void CallWithSelf(const std::function<R(C&, A...)>& fn, TPSObject* self, TPSHostCall& call, std::size_t from,
                  std::index_sequence<I...>)
{
    std::tuple<Plain<A>...> args{TPSHostType<Plain<A>>::Read(call.Cells[from + I].Dta, call.Cells[from + I].aType)...};
    C& obj = static_cast<C&>(*self);
    if constexpr (std::is_void_v<R>) {
        fn(obj, std::get<I>(args)...);
    } else {
        R r = fn(obj, std::get<I>(args)...);
        TPSHostType<Plain<R>>::Write(call.Result.Dta, call.Result.aType, r);
    }
    (
        [&] {
            if constexpr (IsVar<A>)
                TPSHostType<Plain<A>>::Write(call.Cells[from + I].Dta, call.Cells[from + I].aType, std::get<I>(args));
        }(),
        ...);
}
} // namespace classes_detail

// A method handler from a C++ function taking the object first: R f(C& self, A... args).
template <class C, class R, class... A> TPSClassHandler PSMethod(std::function<R(C&, A...)> Fn)
{
    using namespace classes_detail;
    TPSClassHandler h;
    h.Accepts = [](const TPSHostSignature& s) { return AcceptsCall<R, A...>(s); };
    h.Invoke = [fn = std::move(Fn)](TPSObject* self, TPSHostCall& call) {
        CallWithSelf(fn, self, call, 0, std::index_sequence_for<A...>{});
    };
    return h;
}

// A constructor from a C++ function: std::unique_ptr<TPSObject> f(const TPSClassDesc& cls, A... args);
// cls is the class named in the script, which may descend from the one that declares it.
template <class... A>
TPSClassConstructorDesc PSConstructor(tbtString Decl,
                                      std::function<std::unique_ptr<TPSObject>(const TPSClassDesc&, A...)> Fn)
{
    using namespace classes_detail;
    TPSClassConstructorDesc d;
    d.Decl = std::move(Decl);
    d.Accepts = [](const TPSHostSignature& s) { return AcceptsAll<A...>(s.Params, 0); };
    d.Fn = [fn = std::move(Fn)](const TPSClassDesc& cls, TPSHostCall& call) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return fn(cls, TPSHostType<Plain<A>>::Read(call.Cells[I].Dta, call.Cells[I].aType)...);
        }(std::index_sequence_for<A...>{});
    };
    return d;
}

// A class method handler from a C++ function taking the class first:
// R f(const TPSClassDesc& cls, A... args).
template <class R, class... A> TPSClassMethodHandler PSClassMethod(std::function<R(const TPSClassDesc&, A...)> Fn)
{
    using namespace classes_detail;
    TPSClassMethodHandler h;
    h.Accepts = [](const TPSHostSignature& s) { return AcceptsCall<R, A...>(s); };
    h.Invoke = [fn = std::move(Fn)](const TPSClassDesc& cls, TPSHostCall& call) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::tuple<Plain<A>...> args{TPSHostType<Plain<A>>::Read(call.Cells[I].Dta, call.Cells[I].aType)...};
            if constexpr (std::is_void_v<R>) {
                fn(cls, std::get<I>(args)...);
            } else {
                R r = fn(cls, std::get<I>(args)...);
                TPSHostType<Plain<R>>::Write(call.Result.Dta, call.Result.aType, r);
            }
            (
                [&] {
                    if constexpr (IsVar<A>)
                        TPSHostType<Plain<A>>::Write(call.Cells[I].Dta, call.Cells[I].aType, std::get<I>(args));
                }(),
                ...);
        }(std::index_sequence_for<A...>{});
    };
    return h;
}

} // namespace vesk::ps
