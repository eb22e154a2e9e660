#pragma once
// Interfaces at run time: reference-counted host objects that an interface cell holds.
// A cell holds a counted reference (PSIntfAssign takes one, finalising a cell drops it),
// so an interface lives exactly as long as some cell or host reference holds it.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

using TPSGuid = std::array<std::uint8_t, 16>;
class TPSUnknown;
struct TPSHostCall;
struct TPSHostSignature;

struct TPSIntfHandler {
    std::function<void(TPSUnknown* Self, TPSHostCall& Call)> Invoke;
    std::function<bool(const TPSHostSignature& Sig)> Accepts;
};
struct TPSIntfMethodDesc {
    tbtString Decl;
    TPSIntfHandler Fn;
};
// A host interface: its GUID, its ancestor and its methods in slot order. The root
// ("IUnknown") takes slots 0-2 and "IDispatch" four more, as the compiler numbers them.
struct TPSIntfDesc {
    tbtString Name;
    TPSGuid Guid{};
    const TPSIntfDesc* Parent = nullptr;
    std::uint32_t ReservedSlots = 0; // slots of this interface that the host does not fill
    std::vector<TPSIntfMethodDesc> Methods;
    std::uint32_t SlotCount() const;
    // The method in an absolute slot, or nil (a reserved slot or out of range).
    const TPSIntfMethodDesc* MethodAt(std::uint32_t Slot) const;
    bool Implements(const TPSGuid& G) const;
};
const TPSIntfDesc& PSIUnknownDesc();
const TPSIntfDesc& PSIDispatchDesc();

class TPSUnknown {
public:
    TPSUnknown() = default;
    virtual ~TPSUnknown() = default;
    TPSUnknown(const TPSUnknown&) = delete;
    TPSUnknown& operator=(const TPSUnknown&) = delete;
    void AddRef() { FRefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    std::int32_t RefCount() const { return FRefCount.load(); }
    // The interface description this reference calls through.
    virtual const TPSIntfDesc& IntfDesc() const = 0;
    // The object's interface of that GUID (no reference taken), or nil.
    virtual TPSUnknown* QueryInterface(const TPSGuid& G) { return IntfDesc().Implements(G) ? this : nullptr; }

private:
    std::atomic<std::int32_t> FRefCount{0};
};

// A counted reference held by host code (a Variant's dispatch object, for one).
class TPSIntfRef {
public:
    TPSIntfRef() = default;
    explicit TPSIntfRef(TPSUnknown* P) : FP(P)
    {
        if (FP)
            FP->AddRef();
    }
    TPSIntfRef(const TPSIntfRef& o) : TPSIntfRef(o.FP) {}
    TPSIntfRef(TPSIntfRef&& o) noexcept : FP(o.FP) { o.FP = nullptr; }
    TPSIntfRef& operator=(TPSIntfRef o) noexcept
    {
        std::swap(FP, o.FP);
        return *this;
    }
    ~TPSIntfRef()
    {
        if (FP)
            FP->Release();
    }
    TPSUnknown* Get() const { return FP; }

private:
    TPSUnknown* FP = nullptr;
};

// A dispatch object: late-bound calls by name with positional arguments.
class TVariant;
class TPSDispatch : public TPSUnknown {
public:
    const TPSIntfDesc& IntfDesc() const override { return PSIDispatchDesc(); }
    // A method call or property read (PropertySet false), or a property write (the value
    // last in Args). Raises for an unknown name.
    virtual TVariant Invoke(const tbtString& Name, bool PropertySet, const std::vector<TVariant>& Args) = 0;
};

// Stores Src (which may be nil) into an interface cell, taking a reference to it and
// dropping the one the cell held.
void PSIntfAssign(void* Cell, TPSUnknown* Src);
inline TPSUnknown* PSIntfGet(const void* Cell)
{
    TPSUnknown* p;
    std::memcpy(&p, Cell, sizeof p);
    return p;
}

class TPSExec;
class TPSTypeRec;
// An interface cell from another interface or an object (its interface of the cell
// type's GUID, as the object answers the query) or from a Variant (its dispatch object);
// records erInterfaceNotSupported and answers false, leaving the cell as it was, when
// there is none. (The host bridge makes it, ps_intf_calls.cpp: it knows the objects.)
bool PSIntfFromValue(TPSExec& Se, void* Dest, const TPSTypeRec* DestType, const void* Src, const TPSTypeRec* SrcType);

} // namespace vesk::ps
