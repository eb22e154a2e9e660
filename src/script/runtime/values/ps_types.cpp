#include "script/runtime/values/ps_types.h"

#include "script/runtime/values/ps_memory.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_intf.h"

namespace vesk::ps {

// ---- attributes --------------------------------------------------------------

TPSRuntimeAttribute::TPSRuntimeAttribute(TPSRuntimeAttributes* Owner)
    : FValues(std::make_unique<TPSStack>(PSMaxTypeSize)), FOwner(Owner)
{
}

TPSRuntimeAttribute::~TPSRuntimeAttribute() = default;

void TPSRuntimeAttribute::SetAttribType(const tbtString& s)
{
    FAttribType = s;
    FAttribTypeHash = MakeHash(s);
}

PPSVariant TPSRuntimeAttribute::AddValue(TPSTypeRec* aType) { return FValues->PushType(aType); }
PPSVariant TPSRuntimeAttribute::GetValue(std::uint32_t i) const { return FValues->GetItem(i); }
std::uint32_t TPSRuntimeAttribute::GetValueCount() const { return FValues->Count(); }

void TPSRuntimeAttribute::DeleteValue(std::uint32_t i)
{
    if (i + 1 != FValues->Count())
        throw EPSRuntimeError("Can only remove last item from stack");
    FValues->Pop();
}

TPSRuntimeAttribute* TPSRuntimeAttributes::Add()
{
    FAttributes.push_back(std::make_unique<TPSRuntimeAttribute>(this));
    return FAttributes.back().get();
}

void TPSRuntimeAttributes::Delete(std::uint32_t i)
{
    if (i < FAttributes.size())
        FAttributes.erase(FAttributes.begin() + i);
}

TPSRuntimeAttribute* TPSRuntimeAttributes::FindAttribute(const tbtString& Name) const
{
    const tbtString n = FastUpperCase(Name);
    const std::int32_t h = MakeHash(n);
    for (const auto& a : FAttributes)
        if (a->AttribTypeHash() == h && a->AttribType() == n)
            return a.get();
    return nullptr;
}

// ---- type records --------------------------------------------------------------

TPSTypeRec::TPSTypeRec(TPSExec* Owner) : FAttributes(std::make_unique<TPSRuntimeAttributes>(Owner)) {}
TPSTypeRec::~TPSTypeRec() = default;

std::uint32_t PSBaseTypeSize(TPSBaseType b)
{
    switch (b) {
    case btReturnAddress: return sizeof(TPSReturnAddress);
    case btU8: case btS8: case btChar: return 1;
    case btU16: case btS16: case btWideChar: return 2;
    case btU32: case btS32: case btSingle: return 4;
    case btDouble: case btS64: case btCurrency: return 8;
    case btExtended: return static_cast<std::uint32_t>(PSExtendedSize);
    case btString: case btPChar: case btWideString: case btUnicodeString: case btClass: case btInterface:
    case btArray:
        return PSPtrSize;
    case btPointer: return PSPointerSize;
    case btProcPtr: return PSProcPtrSize;
    case btVariant: case btNotificationVariant: return 24;
    default: return 0;
    }
}

void TPSTypeRec::CalcSize() { FRealSize = PSBaseTypeSize(FBaseType); }

void TPSTypeRec_Array::CalcSize()
{
    FRealSize = PSPtrSize;
    FDepth = FArrayType ? FArrayType->Depth() + 1 : 1;
}

void TPSTypeRec_StaticArray::CalcSize()
{
    const std::uint64_t el = FArrayType ? FArrayType->RealSize() : 0;
    const std::uint64_t n = FSize < 0 ? 0 : static_cast<std::uint64_t>(FSize);
    const std::uint64_t total = el * n; // both below 2^32: no overflow in 64 bits
    FOversized = total > PSMaxTypeSize || (FArrayType && FArrayType->Oversized());
    FRealSize = FOversized ? 0 : static_cast<std::uint32_t>(total);
    FDepth = FArrayType ? FArrayType->Depth() + 1 : 1;
}

void TPSTypeRec_Record::CalcSize()
{
    std::uint64_t off = 0;
    std::uint32_t depth = 0;
    FRealFieldOffsets.clear();
    FOversized = false;
    for (TPSTypeRec* f : FFieldTypes) {
        FRealFieldOffsets.push_back(static_cast<std::uint32_t>(off > PSMaxTypeSize ? 0 : off));
        off += f->RealSize();
        if (f->Oversized())
            FOversized = true;
        if (f->Depth() > depth)
            depth = f->Depth();
    }
    if (off > PSMaxTypeSize)
        FOversized = true;
    FRealSize = FOversized ? 0 : static_cast<std::uint32_t>(off);
    FDepth = depth + 1;
    FCopyRuns.clear();
    for (std::size_t i = 0; i < FFieldTypes.size(); ++i) {
        const TPSTypeRec* const f = FFieldTypes[i];
        CopyRun r{FRealFieldOffsets[i], f->RealSize(), CopyRun::Field, f};
        switch (f->BaseType()) {
        case btU8: case btS8: case btChar: case btU16: case btS16: case btWideChar: case btU32: case btS32:
        case btSingle: case btDouble: case btExtended: case btS64: case btCurrency: case btClass: case btSet:
        case btProcPtr:
            r.How = CopyRun::Bytes;
            break;
        case btString: case btPChar: r.How = CopyRun::Text8; break;
        case btWideString: case btUnicodeString: r.How = CopyRun::Text16; break;
        default: break;
        }
        if (r.How == CopyRun::Bytes && !FCopyRuns.empty() && FCopyRuns.back().How == CopyRun::Bytes &&
            FCopyRuns.back().Offset + FCopyRuns.back().Size == r.Offset)
            FCopyRuns.back().Size += r.Size;
        else
            FCopyRuns.push_back(r);
    }
}

// ---- managed values ------------------------------------------------------------

namespace {

template <typename T> using RcBox = PSStrBox<T>;

template <typename T> RcBox<T>* BoxOf(const void* p) { return PSRead<RcBox<T>*>(p); }

// Strings dropped lately, box and buffer, for the next text made to be written into: a
// line built, passed and dropped again in a loop costs no trip to the allocator. Only
// small ones are kept, a few per thread; plain data, so it stays usable while the
// thread's other objects go at its end (the closer frees them then and turns it off).
template <typename T> struct TStrBoxPool {
    static constexpr std::size_t kMax = 16;
    static constexpr std::size_t kMaxBytes = 512;
    RcBox<T>* Items[kMax];
    std::size_t Count;
    bool Closed;
};
template <typename T> thread_local TStrBoxPool<T> StrBoxPool{};

template <typename T> struct TStrBoxPoolCloser {
    TStrBoxPoolCloser() = default;
    TStrBoxPoolCloser(const TStrBoxPoolCloser&) = delete;
    TStrBoxPoolCloser& operator=(const TStrBoxPoolCloser&) = delete;
    ~TStrBoxPoolCloser()
    {
        TStrBoxPool<T>& pool = StrBoxPool<T>;
        pool.Closed = true;
        while (pool.Count > 0)
            std::unique_ptr<RcBox<T>>(pool.Items[--pool.Count]).reset();
    }
};

// A box holding one reference and an empty string, from the pool where it has one.
template <typename T> RcBox<T>* TakeStrBox()
{
    TStrBoxPool<T>& pool = StrBoxPool<T>;
    if (pool.Count == 0)
        return std::make_unique<RcBox<T>>(RcBox<T>{1, T()}).release();
    RcBox<T>* b = pool.Items[--pool.Count];
    b->Refs = 1;
    return b;
}

// Frees a box nothing holds any more, or keeps it (emptied, its buffer kept) for later.
template <typename T> void DropStrBox(RcBox<T>* b)
{
    static thread_local TStrBoxPoolCloser<T> closer;
    TStrBoxPool<T>& pool = StrBoxPool<T>;
    if (pool.Closed || pool.Count == TStrBoxPool<T>::kMax ||
        b->Value.capacity() * sizeof(typename T::value_type) > TStrBoxPool<T>::kMaxBytes) {
        std::unique_ptr<RcBox<T>> owned(b); // freed here
        return;
    }
    b->Value.clear();
    pool.Items[pool.Count++] = b;
}

template <typename T> void BoxRelease(void* p)
{
    RcBox<T>* b = BoxOf<T>(p);
    if (!b)
        return;
    PSWrite<RcBox<T>*>(p, nullptr);
    if (--b->Refs == 0)
        DropStrBox(b);
}

template <typename T> void BoxSet(void* p, T v)
{
    RcBox<T>* fresh = nullptr;
    if (!v.empty()) {
        fresh = TakeStrBox<T>();
        fresh->Value = std::move(v);
    }
    BoxRelease<T>(p);
    PSWrite(p, fresh);
}

template <typename T> void BoxAssign(void* dest, const void* src)
{
    RcBox<T>* b = BoxOf<T>(src);
    if (b)
        ++b->Refs;
    BoxRelease<T>(dest);
    PSWrite(dest, b);
}

template <typename T> void BoxAppend(void* p, const T& r)
{
    if (r.empty())
        return;
    RcBox<T>* b = BoxOf<T>(p);
    if (b && b->Refs == 1) {
        b->Value.append(r); // also right when r is b->Value itself
        return;
    }
    T v;
    const T& l = b ? b->Value : v;
    v.reserve(l.size() + r.size());
    v.append(l).append(r);
    BoxSet<T>(p, std::move(v));
}

template <typename T> std::int32_t BoxRefs(const void* p)
{
    const RcBox<T>* b = BoxOf<T>(p);
    return b ? b->Refs : 0;
}

template <typename T> void BoxAppendShared(void* p, const T& r)
{
    if (RcBox<T>* b = BoxOf<T>(p))
        b->Value.append(r);
    else
        BoxAppend(p, r);
}

template <typename T> void BoxCut(void* p, std::size_t keep)
{
    if (RcBox<T>* b = BoxOf<T>(p); b && b->Value.size() > keep)
        b->Value.resize(keep);
}

} // namespace

std::int32_t PSStrRefs8(const void* p) { return BoxRefs<tbtString>(p); }
std::int32_t PSStrRefs16(const void* p) { return BoxRefs<tbtUnicodeString>(p); }
void PSStrAppendShared8(void* p, const tbtString& r) { BoxAppendShared(p, r); }
void PSStrAppendShared16(void* p, const tbtUnicodeString& r) { BoxAppendShared(p, r); }
void PSStrCutShared8(void* p, std::size_t Keep) { BoxCut<tbtString>(p, Keep); }
void PSStrCutShared16(void* p, std::size_t Keep) { BoxCut<tbtUnicodeString>(p, Keep); }

template <typename T> T* BoxOwn(void* p)
{
    RcBox<T>* b = BoxOf<T>(p);
    return b && b->Refs == 1 ? &b->Value : nullptr;
}
tbtString* PSStrOwn8(void* p) { return BoxOwn<tbtString>(p); }
tbtUnicodeString* PSStrOwn16(void* p) { return BoxOwn<tbtUnicodeString>(p); }

void PSStrAppend8(void* p, const tbtString& r) { BoxAppend(p, r); }
void PSStrAppend16(void* p, const tbtUnicodeString& r) { BoxAppend(p, r); }

void PSStrSet8(void* p, tbtString v) { BoxSet<tbtString>(p, std::move(v)); }
void PSStrSet16(void* p, tbtUnicodeString v) { BoxSet<tbtUnicodeString>(p, std::move(v)); }
void PSStrAssign8(void* dest, const void* src)
{
    if (dest != src)
        BoxAssign<tbtString>(dest, src);
}
void PSStrAssign16(void* dest, const void* src)
{
    if (dest != src)
        BoxAssign<tbtUnicodeString>(dest, src);
}
void PSStrRelease8(void* p) { BoxRelease<tbtString>(p); }
void PSStrRelease16(void* p) { BoxRelease<tbtUnicodeString>(p); }

template <typename T> TPSStrBuild<T>::TPSStrBuild() : FBox(TakeStrBox<T>())
{
}
template <typename T> TPSStrBuild<T>::~TPSStrBuild()
{
    if (FBox)
        DropStrBox(static_cast<RcBox<T>*>(FBox));
}
template <typename T> T& TPSStrBuild<T>::Text() { return static_cast<RcBox<T>*>(FBox)->Value; }
template <typename T> void TPSStrBuild<T>::Into(void* p)
{
    auto* b = static_cast<RcBox<T>*>(FBox);
    if (b->Value.empty()) {
        BoxRelease<T>(p);
        return;
    }
    FBox = nullptr;
    BoxRelease<T>(p);
    PSWrite(p, b);
}
template class TPSStrBuild<tbtString>;
template class TPSStrBuild<tbtUnicodeString>;

const TVariant& PSVarGet(const void* p)
{
    static const TVariant empty;
    TVariant* v = PSRead<TVariant*>(p);
    return v ? *v : empty;
}

namespace {
// Boxes of variant cells freed lately, for the next cell to take: a variant copied into a
// parameter or a temporary and dropped again costs no trip to the allocator. Plain data,
// so it stays usable while the thread's other objects go at its end; the closer frees the
// boxes then and turns the pool off.
struct TVarBoxPool {
    static constexpr std::size_t kMax = 64;
    TVariant* Items[kMax];
    std::size_t Count;
    bool Closed;
};
thread_local TVarBoxPool VarBoxPool{};

struct TVarBoxPoolCloser {
    TVarBoxPoolCloser() = default;
    TVarBoxPoolCloser(const TVarBoxPoolCloser&) = delete;
    TVarBoxPoolCloser& operator=(const TVarBoxPoolCloser&) = delete;
    ~TVarBoxPoolCloser()
    {
        VarBoxPool.Closed = true;
        while (VarBoxPool.Count > 0)
            std::unique_ptr<TVariant>(VarBoxPool.Items[--VarBoxPool.Count]).reset();
    }
};

TVariant* TakeVarBox(TVariant&& v)
{
    TVarBoxPool& pool = VarBoxPool;
    if (pool.Count == 0)
        return std::make_unique<TVariant>(std::move(v)).release();
    TVariant* box = pool.Items[--pool.Count];
    *box = std::move(v);
    return box;
}

// Keeps an emptied box for later; false when the pool is full or closed.
bool KeepVarBox(std::unique_ptr<TVariant>& box)
{
    static thread_local TVarBoxPoolCloser closer;
    TVarBoxPool& pool = VarBoxPool;
    if (pool.Closed || pool.Count == TVarBoxPool::kMax)
        return false;
    pool.Items[pool.Count++] = box.release();
    return true;
}
} // namespace

void PSVarSet(void* p, TVariant v)
{
    // A cell that already holds a plain value keeps its box: a variant updated in a loop
    // costs no allocation. Interfaces and arrays take the path below, where the cell is
    // nil before the old value goes (its release may run code that looks at the cell).
    if (TVariant* cur = PSRead<TVariant*>(p); cur && !v.IsEmpty() && cur->IsPlain()) {
        *cur = std::move(v);
        return;
    }
    TVariant* fresh = v.IsEmpty() ? nullptr : TakeVarBox(std::move(v));
    PSVarRelease(p);
    PSWrite(p, fresh);
}

void PSVarCopy(void* p, const void* s)
{
    const TVariant* src = PSRead<TVariant*>(s);
    TVariant* cur = PSRead<TVariant*>(p);
    if (src == cur) // the same cell (boxes are never shared)
        return;
    if (src && src->IsPlain()) {
        if (cur && cur->IsPlain()) {
            *cur = *src;
            return;
        }
        if (!cur) {
            TVarBoxPool& pool = VarBoxPool;
            if (pool.Count > 0) {
                TVariant* box = pool.Items[--pool.Count];
                *box = *src;
                PSWrite(p, box);
                return;
            }
        }
    }
    PSVarSet(p, src ? *src : TVariant());
}

void PSVarRelease(void* p)
{
    TVariant* v = PSRead<TVariant*>(p);
    PSWrite<TVariant*>(p, nullptr);
    std::unique_ptr<TVariant> owned(v);
    if (!owned)
        return;
    owned->Clear(); // the value goes now, whatever becomes of the box
    KeepVarBox(owned);
}

// Dynamic-array block: [element type][u64 capacity][unused][i32 refcount][length]
// elements..., the length 64-bit on x86-64 and 32-bit on 32-bit x86 (the platform's
// own layout). The element type lets a count held by a reference (PSPointerKeep) free
// the block without knowing the array's type. The capacity (elements the block has
// room for) lets an array grown one element at a time in a loop reallocate only now
// and then.
namespace {
constexpr std::size_t kDynHeader = 32;
constexpr std::uint64_t kMaxDynArrayBytes = 256u * 1024 * 1024;

std::uint8_t* DynBlock(void* data) { return static_cast<std::uint8_t*>(data) - kDynHeader; }
using TDynLength = std::conditional_t<sizeof(void*) == 8, std::int64_t, std::int32_t>;
constexpr std::size_t kDynRefs = 4 + sizeof(TDynLength);
std::int32_t DynRefs(void* data) { return PSRead<std::int32_t>(static_cast<std::uint8_t*>(data) - kDynRefs); }
void DynSetRefs(void* data, std::int32_t r) { PSWrite(static_cast<std::uint8_t*>(data) - kDynRefs, r); }
std::int64_t DynLen(void* data)
{
    return PSRead<TDynLength>(static_cast<std::uint8_t*>(data) - sizeof(TDynLength));
}
const TPSTypeRec* DynElType(void* data) { return PSRead<const TPSTypeRec*>(DynBlock(data)); }
constexpr std::size_t kDynCap = 8;
std::int64_t DynCap(void* data) { return PSRead<std::int64_t>(DynBlock(data) + kDynCap); }

void* DynAlloc(std::int64_t n, const TPSTypeRec* el)
{
    const std::uint32_t elSize = el ? el->RealSize() : 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(n) * elSize;
    if (n < 0 || (elSize && static_cast<std::uint64_t>(n) > kMaxDynArrayBytes / elSize) || bytes > kMaxDynArrayBytes)
        throw EPSRuntimeError("Out of memory");
    PSCheckAllocation(bytes);
    auto* block = static_cast<std::uint8_t*>(std::calloc(1, kDynHeader + bytes)); // elements start zeroed = initialised
    if (!block)
        throw EPSRuntimeError("Out of memory");
    PSWrite(block, el);
    PSWrite<std::int64_t>(block + kDynCap, n);
    PSWrite<std::int32_t>(block + kDynHeader - kDynRefs, 1);
    PSWrite<TDynLength>(block + kDynHeader - sizeof(TDynLength), static_cast<TDynLength>(n));
    return block + kDynHeader;
}

void DynRelease(void* arr)
{
    void* data = PSRead<void*>(arr);
    PSWrite<void*>(arr, nullptr);
    PSDynArrayRelease(data);
}

} // namespace

void PSDynArrayAddRef(void* Data)
{
    if (!Data)
        return;
    const std::int32_t refs = DynRefs(Data);
    if (refs >= 0)
        DynSetRefs(Data, refs + 1);
}

void PSDynArrayRelease(void* Data)
{
    if (!Data)
        return;
    const std::int32_t refs = DynRefs(Data);
    if (refs < 0)
        return;
    if (refs > 1) {
        DynSetRefs(Data, refs - 1);
        return;
    }
    const TPSTypeRec* el = DynElType(Data);
    if (el && NeedFinalization(el->BaseType())) {
        const std::int64_t n = DynLen(Data);
        for (std::int64_t i = 0; i < n; ++i)
            FinalizeVariant(static_cast<std::uint8_t*>(Data) + i * el->RealSize(), el);
    }
    std::free(DynBlock(Data));
}

void PSDynArrayAssign(void* Dest, const void* Src, const TPSTypeRec*)
{
    // Count first: Dest may hold the last other count on the same block.
    void* block = PSRead<void*>(Src);
    PSDynArrayAddRef(block);
    DynRelease(Dest);
    PSWrite(Dest, block);
}

void PSPointerSetKeep(void* p, void* Data)
{
    void* old = PSPointerKeep(p);
    if (old == Data)
        return;
    PSDynArrayAddRef(Data);
    PSWrite(static_cast<std::uint8_t*>(p) + 3 * PSPtrSize, Data);
    PSDynArrayRelease(old);
}

std::int64_t PSDynArrayGetLength(const void* arr, const TPSTypeRec* aType)
{
    if (!aType || aType->BaseType() != btArray)
        throw EPSRuntimeError("Invalid array");
    void* data = PSRead<void*>(arr);
    return data ? DynLen(data) : 0;
}

bool CopyArrayContents(void* Dest, const void* Src, std::uint32_t Count, const TPSTypeRec* ElementType);

void PSDynArraySetLength(void* arr, const TPSTypeRec* aType, std::int64_t NewLength)
{
    if (!aType || aType->BaseType() != btArray)
        throw EPSRuntimeError("Invalid array");
    const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(aType)->ArrayType();
    const std::uint32_t es = el ? el->RealSize() : 0;
    if (NewLength < 0)
        NewLength = 0;
    void* data = PSRead<void*>(arr);
    const std::int64_t old = data ? DynLen(data) : 0;
    if (old == NewLength)
        return;
    if (NewLength == 0) {
        DynRelease(arr);
        return;
    }
    // Only a block nobody else counts on (no other array, no live reference into
    // it) is resized in place; any other is copied and keeps its old elements.
    if (data && DynRefs(data) == 1) {
        // Refused before anything changes: elements finalised first would be
        // finalised again by the array that stays as it was.
        const std::uint64_t bytes = static_cast<std::uint64_t>(NewLength) * es;
        if ((es && static_cast<std::uint64_t>(NewLength) > kMaxDynArrayBytes / es) || bytes > kMaxDynArrayBytes)
            throw EPSRuntimeError("Out of memory");
        // Within the block's room (and not shrunk to a small part of a big block):
        // no reallocation. Elements past the length may hold old bytes: zeroed when
        // they come back.
        const std::int64_t cap = DynCap(data);
        if (NewLength <= cap && !(NewLength < cap / 4 && static_cast<std::uint64_t>(cap) * es > 4096)) {
            if (el && NeedFinalization(el->BaseType()))
                for (std::int64_t i = NewLength; i < old; ++i)
                    FinalizeVariant(static_cast<std::uint8_t*>(data) + i * es, el);
            if (NewLength > old)
                std::memset(static_cast<std::uint8_t*>(data) + old * es, 0, static_cast<std::size_t>((NewLength - old) * es));
            PSWrite<TDynLength>(static_cast<std::uint8_t*>(data) - sizeof(TDynLength), static_cast<TDynLength>(NewLength));
            return;
        }
        // Growing: room for half as many again, unless the budget allows only the length.
        std::int64_t room = NewLength;
        if (NewLength > old && es) {
            const std::int64_t most = static_cast<std::int64_t>(kMaxDynArrayBytes / es);
            room = std::min(most, std::max(NewLength, old + old / 2));
            try {
                PSCheckAllocation(static_cast<std::uint64_t>(room) * es);
            } catch (const EPSRuntimeError&) {
                room = NewLength;
                PSCheckAllocation(bytes);
            }
        } else if (NewLength > old) {
            PSCheckAllocation(bytes);
        }
        if (el && NeedFinalization(el->BaseType()))
            for (std::int64_t i = NewLength; i < old; ++i)
                FinalizeVariant(static_cast<std::uint8_t*>(data) + i * es, el);
        auto* block = static_cast<std::uint8_t*>(
            std::realloc(DynBlock(data), kDynHeader + static_cast<std::uint64_t>(room) * es));
        if (!block) {
            // The shrinking loop above already finalised the tail; record the shorter length.
            if (NewLength < old)
                PSWrite<TDynLength>(static_cast<std::uint8_t*>(data) - sizeof(TDynLength), static_cast<TDynLength>(NewLength));
            throw EPSRuntimeError("Out of memory");
        }
        if (NewLength > old)
            std::memset(block + kDynHeader + old * es, 0, static_cast<std::size_t>((NewLength - old) * es));
        PSWrite<std::int64_t>(block + kDynCap, room);
        PSWrite<TDynLength>(block + kDynHeader - sizeof(TDynLength), static_cast<TDynLength>(NewLength));
        PSWrite<void*>(arr, block + kDynHeader);
        return;
    }
    void* fresh = DynAlloc(NewLength, el);
    if (data && el)
        CopyArrayContents(fresh, data, static_cast<std::uint32_t>(std::min(old, NewLength)), el);
    DynRelease(arr);
    PSWrite<void*>(arr, fresh);
}

// ---- value routines ------------------------------------------------------------

bool NeedFinalization(TPSBaseType b)
{
    switch (b) {
    // btPChar cells own their text here (see PSSetAnsiString), so they are finalised too.
    case btString: case btRecord: case btArray: case btPointer: case btPChar: case btVariant: case btWideString:
    case btStaticArray: case btInterface: case btUnicodeString:
        return true;
    default:
        return false;
    }
}

void InitializeVariant(void* p, const TPSTypeRec* aType)
{
    // The empty value of every type is all zero bytes.
    if (aType && aType->RealSize())
        std::memset(p, 0, aType->RealSize());
}

void FinalizeVariant(void* p, const TPSTypeRec* aType)
{
    if (!aType)
        return;
    switch (aType->BaseType()) {
    case btString: case btPChar: PSStrRelease8(p); break;
    case btWideString: case btUnicodeString: PSStrRelease16(p); break;
    case btInterface: PSIntfAssign(p, nullptr); break;
    case btVariant: PSVarRelease(p); break;
    case btPointer: {
        TPSPointerValue v = PSGetPointer(p);
        if (v.FreeIt) {
            DestroyHeapVariant2(v.DataDest, v.aType);
            v.DataDest = nullptr;
            v.FreeIt = 0;
            PSSetPointer(p, v);
        }
        PSPointerSetKeep(p, nullptr);
        break;
    }
    case btArray: DynRelease(p); break;
    case btRecord: {
        const auto* r = static_cast<const TPSTypeRec_Record*>(aType);
        for (std::size_t i = 0; i < r->FieldTypes().size(); ++i)
            if (NeedFinalization(r->FieldTypes()[i]->BaseType()))
                FinalizeVariant(static_cast<std::uint8_t*>(p) + r->RealFieldOffsets()[i], r->FieldTypes()[i]);
        break;
    }
    case btStaticArray: {
        const auto* a = static_cast<const TPSTypeRec_StaticArray*>(aType);
        const TPSTypeRec* el = a->ArrayType();
        if (el && NeedFinalization(el->BaseType()))
            for (std::int32_t i = 0; i < a->Size(); ++i)
                FinalizeVariant(static_cast<std::uint8_t*>(p) + static_cast<std::size_t>(i) * el->RealSize(), el);
        break;
    }
    default: break;
    }
}

PPSVariant CreateHeapVariant(TPSTypeRec* aType)
{
    auto* v = static_cast<PPSVariant>(std::malloc(sizeof(TPSVariant) + aType->RealSize()));
    if (!v)
        throw EPSRuntimeError("Out of memory");
    v->FType = aType;
    InitializeVariant(v->Data(), aType);
    return v;
}

void DestroyHeapVariant(PPSVariant v)
{
    if (!v)
        return;
    if (NeedFinalization(v->FType->BaseType()))
        FinalizeVariant(v->Data(), v->FType);
    std::free(v);
}

void* CreateHeapVariant2(const TPSTypeRec* aType)
{
    void* p = std::malloc(aType->RealSize() ? aType->RealSize() : 1);
    if (!p)
        throw EPSRuntimeError("Out of memory");
    InitializeVariant(p, aType);
    return p;
}

void DestroyHeapVariant2(void* p, const TPSTypeRec* aType)
{
    if (!p)
        return;
    if (aType && NeedFinalization(aType->BaseType()))
        FinalizeVariant(p, aType);
    std::free(p);
}

// ---- value stack -------------------------------------------------------------

namespace {
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kFirstItems = 64;
}

TPSStack::TPSStack(std::uint64_t MaxBytes) : FMaxBytes(MaxBytes) {}

TPSStack::~TPSStack() { Clear(); }

PPSVariant TPSStack::Push(std::uint32_t TotalSize)
{
    const std::size_t size = (static_cast<std::size_t>(TotalSize) + 7) & ~std::size_t{7};
    if (FLength + size > FMaxBytes || FCount >= 0x3FFFFFFFu)
        return nullptr;
    if (FCount == FItems.size())
        FItems.resize(FItems.empty() ? kFirstItems : FItems.size() * 2);
    // (A push in the current chunk as it was keeps FUsedLimit.)
    const Chunk* const was = FCur;
    const std::size_t wasSize = was ? was->Size : 0;
    if (FChunks.empty()) {
        FChunks.push_back({});
        FCurChunk = 0;
    }
    FItemRoom = static_cast<std::uint32_t>(std::min<std::size_t>(FItems.size(), 0x3FFFFFFFu));
    Chunk* c = FCur = &FChunks[FCurChunk];
    if (!c->Mem || c->Used + size > c->Size) {
        if (c->Mem && c->Used > 0) {
            ++FCurChunk;
            if (FCurChunk == FChunks.size())
                FChunks.push_back({});
            c = FCur = &FChunks[FCurChunk];
            c->Used = 0;
        }
        if (!c->Mem || c->Size < size) {
            const std::size_t want = size > kChunkSize ? size : kChunkSize;
            c->Mem = std::make_unique_for_overwrite<std::uint64_t[]>(want / 8);
            c->Size = want;
            c->Used = 0;
        }
    }
    auto* cell = reinterpret_cast<PPSVariant>(reinterpret_cast<std::uint8_t*>(c->Mem.get()) + c->Used);
    cell->FType = nullptr; // a raw push has no type until the caller sets one
    FItems[FCount++] = cell;
    c->Used += size;
    FLength += size;
    if (c != was || c->Size != wasSize)
        NewLimit();
    return cell;
}

PPSVariant TPSStack::PushType(TPSTypeRec* aType)
{
    PPSVariant v = Push(aType->RealSize() + static_cast<std::uint32_t>(sizeof(TPSVariant)));
    if (!v)
        return nullptr;
    v->FType = aType;
    InitializeVariant(v->Data(), aType);
    return v;
}

void TPSStack::NewLimit()
{
    if (!FCur) {
        FUsedLimit = 0;
        return;
    }
    const std::size_t inChunk = FCur->Size >= 32 ? FCur->Size - 32 : 0;
    const std::uint64_t left = FMaxBytes > FLength ? FMaxBytes - FLength : 0;
    const std::size_t inStack = left >= std::numeric_limits<std::size_t>::max() - FCur->Used
                                    ? std::numeric_limits<std::size_t>::max()
                                    : FCur->Used + static_cast<std::size_t>(left);
    FUsedLimit = std::min(inChunk, inStack);
}

void TPSStack::Pop()
{
    if (!FCount)
        return;
    const PPSVariant cell = FItems[--FCount];
    // Its chunk: the current one, or the one below where the cells of that one are all
    // popped (a chunk is left only once it holds a cell).
    std::size_t k = FCurChunk;
    while (k > 0 && OffsetIn(FChunks[k], cell) >= FChunks[k].Used)
        --k;
    Chunk& c = FChunks[k];
    const std::size_t at = OffsetIn(c, cell);
    const std::size_t size = c.Used - at;
    const bool moved = FCur != &c;
    FCurChunk = k;
    FCur = &c;
    c.Used = at;
    FLength -= size;
    if (moved) { // (a pop in the current chunk keeps FUsedLimit)
        GiveBackRoom();
        NewLimit();
    }
    if (cell->FType && NeedFinalization(cell->FType->BaseType()))
        FinalizeVariant(cell->Data(), cell->FType);
}

void TPSStack::GiveBackRoom()
{
    // One chunk above the current one stays, so that calls going to and fro across a
    // chunk's end allocate nothing.
    if (FChunks.size() > FCurChunk + 2)
        FChunks.resize(FCurChunk + 2);
    // The item list down to twice the cells it holds, once they are a quarter of it.
    if (FItems.size() > kFirstItems && FCount < FItems.size() / 4) {
        std::vector<PPSVariant> items(std::max<std::size_t>(kFirstItems, std::bit_ceil(std::size_t{FCount}) * 2));
        std::copy_n(FItems.begin(), FCount, items.begin());
        FItems.swap(items);
        FItemRoom = static_cast<std::uint32_t>(std::min<std::size_t>(FItems.size(), 0x3FFFFFFFu));
    }
}

void TPSStack::PopTo(std::uint32_t N)
{
    while (FCount > N) {
        Chunk& c = *FCur;
        // The run of cells from the top down that lie in the current chunk and own nothing
        // but a text (letting a string go runs no script code and cannot fail, so it is
        // done as the run is found).
        std::uint32_t i = FCount;
        for (; i > N; --i) {
            const PPSVariant cell = FItems[i - 1];
            if (OffsetIn(c, cell) >= c.Used)
                break;
            const TPSTypeRec* t = cell->FType;
            if (!t)
                continue;
            const TPSBaseType b = t->BaseType();
            if (!NeedsFinalizing(b))
                continue;
            if (IsTextType(b))
                ReleaseText(cell);
            else if (b != btPointer || PSGetPointer(cell->Data()).FreeIt || PSPointerKeep(cell->Data()))
                break;
        }
        if (i == FCount) {
            // The top needs its own Pop: more to finalise, or it lies in a chunk below.
            Pop();
            continue;
        }
        const std::size_t at = OffsetIn(c, FItems[i]);
        FLength -= c.Used - at;
        c.Used = at;
        FCount = i;
    }
}

PPSVariant TPSStack::GetItem(std::int64_t I) const
{
    if (I < 0 || static_cast<std::uint64_t>(I) >= FCount)
        return nullptr;
    return FItems[static_cast<std::size_t>(I)];
}

void TPSStack::Clear()
{
    while (FCount)
        Pop();
    FItems.clear();
    FChunks.clear();
    FItemRoom = 0;
    FCurChunk = 0;
    FCur = nullptr;
    FLength = 0;
    FUsedLimit = 0;
}

PPSVariant TPSStack::Cell(std::int64_t I) const
{
    if (I < 0)
        I += static_cast<std::int64_t>(FCount);
    PPSVariant v = GetItem(I);
    if (!v)
        throw EPSRuntimeError("Out Of Stack Range");
    return v;
}

} // namespace vesk::ps
