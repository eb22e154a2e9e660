#pragma once
// Run-time value model: type records, value cells, managed values (strings,
// dynamic arrays, variants), heap values and the value stack.
//
// A cell is a pointer-sized header (the type record) followed by the value bytes;
// references (strings, objects, arrays) are pointer-sized too, so a record handed to
// native code by address has the layout the platform's compiler gives it. Managed values are handles to reference-counted
// blocks; the counts are touched only by the thread that runs the executer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "script/runtime/values/ps_utils.h"
#include "script/runtime/values/ps_variant.h"

namespace vesk::ps {

class TPSExec;
class TPSTypeRec;
class TPSStack;

struct TPSVariant {
    TPSTypeRec* FType;
    // The value bytes follow the header.
    std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(this) + sizeof(TPSVariant); }
    const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(this) + sizeof(TPSVariant); }
};
using PPSVariant = TPSVariant*;
static_assert(sizeof(TPSVariant) == sizeof(void*));

// Size of one pointer of the build: 8 on x86-64, 4 on 32-bit x86.
inline constexpr std::uint32_t PSPtrSize = sizeof(void*);

// Packed fields are read and written through memcpy.
template <typename T> inline T PSRead(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The six integer types of 32 bits or less, and their value widened to 32 bits
// (the interpreter and the translated bodies read them alike).
inline bool IsSixInt(TPSBaseType b)
{
    return b == btU8 || b == btS8 || b == btU16 || b == btS16 || b == btU32 || b == btS32;
}

inline std::uint32_t IntValue(const void* p, TPSBaseType b)
{
    switch (b) {
    case btU8: return PSRead<std::uint8_t>(p);
    case btS8: return static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int8_t>(p)));
    case btU16: return PSRead<std::uint16_t>(p);
    case btS16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(PSRead<std::int16_t>(p)));
    default: return PSRead<std::uint32_t>(p);
    }
}
template <typename T> inline void PSWrite(void* p, const T& v) { std::memcpy(p, &v, sizeof(T)); }

// ---- run-time attributes -------------------------------------------------------

class TPSRuntimeAttributes;

class TPSRuntimeAttribute {
public:
    TPSRuntimeAttribute(TPSRuntimeAttributes* Owner);
    ~TPSRuntimeAttribute();
    PPSVariant AddValue(TPSTypeRec* aType);
    PPSVariant GetValue(std::uint32_t i) const;
    std::uint32_t GetValueCount() const;
    void DeleteValue(std::uint32_t i);
    TPSRuntimeAttributes* Owner() const { return FOwner; }
    const tbtString& AttribType() const { return FAttribType; }
    std::int32_t AttribTypeHash() const { return FAttribTypeHash; }
    void SetAttribType(const tbtString& s);

private:
    std::unique_ptr<TPSStack> FValues;
    tbtString FAttribType;
    TPSRuntimeAttributes* FOwner;
    std::int32_t FAttribTypeHash = 0;
};

class TPSRuntimeAttributes {
public:
    explicit TPSRuntimeAttributes(TPSExec* Owner) : FOwner(Owner) {}
    TPSRuntimeAttribute* Add();
    void Delete(std::uint32_t i);
    void Clear() { FAttributes.clear(); }
    TPSRuntimeAttribute* FindAttribute(const tbtString& Name) const;
    std::uint32_t Count() const { return static_cast<std::uint32_t>(FAttributes.size()); }
    TPSRuntimeAttribute* Items(std::uint32_t i) const { return i < FAttributes.size() ? FAttributes[i].get() : nullptr; }
    TPSExec* Owner() const { return FOwner; }

private:
    std::vector<std::unique_ptr<TPSRuntimeAttribute>> FAttributes;
    TPSExec* FOwner;
};

// ---- type records ------------------------------------------------------------

// Largest value of one type; larger types are refused by the loader.
inline constexpr std::uint64_t PSMaxTypeSize = 64u * 1024 * 1024;
// Deepest nesting of records, arrays and static arrays.
inline constexpr std::uint32_t PSMaxTypeDepth = 64;

class TPSTypeRec {
public:
    explicit TPSTypeRec(TPSExec* Owner);
    virtual ~TPSTypeRec();
    TPSTypeRec(const TPSTypeRec&) = delete;
    TPSTypeRec& operator=(const TPSTypeRec&) = delete;

    virtual void CalcSize();

    std::int32_t ExportNameHash() const { return FExportNameHash; }
    const tbtString& ExportName() const { return FExportName; }
    void SetExportName(const tbtString& s)
    {
        FExportName = s;
        FExportNameHash = MakeHash(s);
    }
    TPSBaseType BaseType() const { return FBaseType; }
    void SetBaseType(TPSBaseType b) { FBaseType = b; }
    TPSRuntimeAttributes& Attributes() { return *FAttributes; }
    std::uint32_t RealSize() const { return FRealSize; }
    // Nesting depth (1 for a plain type); computed with the size.
    std::uint32_t Depth() const { return FDepth; }

protected:
    std::int32_t FExportNameHash = 0;
    tbtString FExportName;
    TPSBaseType FBaseType = 0;
    std::unique_ptr<TPSRuntimeAttributes> FAttributes;
    std::uint32_t FRealSize = 0;
    std::uint32_t FDepth = 1;
    // Set when the computed size ran over PSMaxTypeSize.
    bool FOversized = false;

public:
    bool Oversized() const { return FOversized; }
};

class TPSTypeRec_Array : public TPSTypeRec {
public:
    using TPSTypeRec::TPSTypeRec;
    void CalcSize() override;
    TPSTypeRec* ArrayType() const { return FArrayType; }
    void SetArrayType(TPSTypeRec* t) { FArrayType = t; }

protected:
    TPSTypeRec* FArrayType = nullptr;
};

class TPSTypeRec_StaticArray : public TPSTypeRec_Array {
public:
    using TPSTypeRec_Array::TPSTypeRec_Array;
    void CalcSize() override;
    std::int32_t Size() const { return FSize; }
    std::int32_t StartOffset() const { return FStartOffset; }
    void SetSize(std::int32_t n) { FSize = n; }
    void SetStartOffset(std::int32_t n) { FStartOffset = n; }

private:
    std::int32_t FSize = 0;
    std::int32_t FStartOffset = 0;
};

class TPSTypeRec_Record : public TPSTypeRec {
public:
    using TPSTypeRec::TPSTypeRec;
    void CalcSize() override;
    std::vector<TPSTypeRec*>& FieldTypes() { return FFieldTypes; }
    const std::vector<TPSTypeRec*>& FieldTypes() const { return FFieldTypes; }
    const std::vector<std::uint32_t>& RealFieldOffsets() const { return FRealFieldOffsets; }
    // How a copy of the record goes, made with its size: bytes copied as they lie (fields
    // of numbers, characters and sets side by side as one run), texts taking one more
    // holder, any other field copied as its type is.
    struct CopyRun {
        enum Kind : std::uint8_t { Bytes, Text8, Text16, Field };
        std::uint32_t Offset = 0, Size = 0;
        Kind How = Bytes;
        const TPSTypeRec* Type = nullptr;
    };
    const std::vector<CopyRun>& CopyRuns() const { return FCopyRuns; }

private:
    std::vector<TPSTypeRec*> FFieldTypes;
    std::vector<std::uint32_t> FRealFieldOffsets;
    std::vector<CopyRun> FCopyRuns;
};

class TPSTypeRec_Set : public TPSTypeRec {
public:
    using TPSTypeRec::TPSTypeRec;
    void CalcSize() override { FRealSize = static_cast<std::uint32_t>(FByteSize); }
    std::int32_t aBitSize() const { return FBitSize; }
    std::int32_t aByteSize() const { return FByteSize; }
    void SetBitSize(std::int32_t bits)
    {
        FBitSize = bits;
        FByteSize = (bits + 7) / 8;
    }

private:
    std::int32_t FBitSize = 0;
    std::int32_t FByteSize = 0;
};

class TPSTypeRec_ProcPtr : public TPSTypeRec {
public:
    using TPSTypeRec::TPSTypeRec;
    const tbtString& ParamInfo() const { return FParamInfo; }
    void SetParamInfo(const tbtString& s) { FParamInfo = s; }

private:
    tbtString FParamInfo;
};

class TPSTypeRec_Class : public TPSTypeRec {
public:
    using TPSTypeRec::TPSTypeRec;
    const tbtString& CN() const { return FCN; }
    void SetCN(const tbtString& s) { FCN = s; }

private:
    tbtString FCN;
};

class TPSTypeRec_Interface : public TPSTypeRec {
public:
    using TPSTypeRec::TPSTypeRec;
    const std::uint8_t* Guid() const { return FGuid; }
    void SetGuid(const std::uint8_t* g) { std::memcpy(FGuid, g, 16); }

private:
    std::uint8_t FGuid[16] = {};
};

// Value sizes of the plain base types (records, static arrays and sets come from the record).
std::uint32_t PSBaseTypeSize(TPSBaseType b);

// ---- cell layouts ------------------------------------------------------------

// btPointer, in pointer-sized slots: target data, target type, ownership flag (32-bit),
// and the dynamic-array block that holds the target (see PSPointerKeep).
inline constexpr std::uint32_t PSPointerSize = 4 * PSPtrSize;
struct TPSPointerValue {
    void* DataDest;
    TPSTypeRec* aType;
    std::uint32_t FreeIt;
};
inline TPSPointerValue PSGetPointer(const void* p)
{
    return {PSRead<void*>(p), PSRead<TPSTypeRec*>(static_cast<const std::uint8_t*>(p) + PSPtrSize),
            PSRead<std::uint32_t>(static_cast<const std::uint8_t*>(p) + 2 * PSPtrSize)};
}
// Writes the first three fields; the kept block is set apart (PSPointerSetKeep).
inline void PSSetPointer(void* p, const TPSPointerValue& v)
{
    PSWrite(p, v.DataDest);
    PSWrite(static_cast<std::uint8_t*>(p) + PSPtrSize, v.aType);
    PSWrite(static_cast<std::uint8_t*>(p) + 2 * PSPtrSize, v.FreeIt);
}
// A reference whose target lies inside a dynamic-array block holds a count on that
// block (the array's data pointer), so resizing or reassigning the array while the
// reference lives copies the elements to a new block instead of freeing this one.
// The write through the reference then lands in the old block; the block goes when
// the reference does. Nil = the target is not in an array block.
inline void* PSPointerKeep(const void* p) { return PSRead<void*>(static_cast<const std::uint8_t*>(p) + 3 * PSPtrSize); }
// Takes a count on Data (may be nil) and drops the one held before.
void PSPointerSetKeep(void* p, void* Data);

// btProcPtr, in pointer-sized slots: procedure number (32-bit), object, code.
inline constexpr std::uint32_t PSProcPtrSize = 3 * PSPtrSize;
struct TPSProcPtrValue {
    std::uint32_t ProcNo;
    void* Self;
    void* Ptr;
};
inline TPSProcPtrValue PSGetProcPtr(const void* p)
{
    return {PSRead<std::uint32_t>(p), PSRead<void*>(static_cast<const std::uint8_t*>(p) + PSPtrSize),
            PSRead<void*>(static_cast<const std::uint8_t*>(p) + 2 * PSPtrSize)};
}
inline void PSSetProcPtr(void* p, const TPSProcPtrValue& v)
{
    std::memset(p, 0, PSPtrSize);
    PSWrite(p, v.ProcNo);
    PSWrite(static_cast<std::uint8_t*>(p) + PSPtrSize, v.Self);
    PSWrite(static_cast<std::uint8_t*>(p) + 2 * PSPtrSize, v.Ptr);
}

class TPSInternalProcRec;
// btReturnAddress: caller procedure (pointer), return position (4), caller's stack base (4).
struct TPSReturnAddress {
    TPSInternalProcRec* ProcNo;
    std::uint32_t Position;
    std::uint32_t StackBase;
};
static_assert(sizeof(TPSReturnAddress) == PSPtrSize + 8);

// ---- managed values ----------------------------------------------------------

// 8-bit and UTF-16 strings: the cell holds a handle (nil = empty), the box of a string
// and the number of its holders. Reads are inline: texts are read everywhere.
template <typename T> struct PSStrBox {
    std::int32_t Refs;
    T Value;
};
template <typename T> const T& PSEmptyText()
{
    static const T empty;
    return empty;
}
inline const tbtString& PSStrGet8(const void* p)
{
    const auto* b = PSRead<const PSStrBox<tbtString>*>(p);
    return b ? b->Value : PSEmptyText<tbtString>();
}
void PSStrSet8(void* p, tbtString v);
inline const tbtUnicodeString& PSStrGet16(const void* p)
{
    const auto* b = PSRead<const PSStrBox<tbtUnicodeString>*>(p);
    return b ? b->Value : PSEmptyText<tbtUnicodeString>();
}
void PSStrSet16(void* p, tbtUnicodeString v);
// Shares the source handle (reference count + 1) after releasing the destination's.
void PSStrAssign8(void* dest, const void* src);
void PSStrAssign16(void* dest, const void* src);
void PSStrRelease8(void* p);
// The string held at p, to change in place, where this handle is its only holder (else nil).
tbtString* PSStrOwn8(void* p);
tbtUnicodeString* PSStrOwn16(void* p);
// Appends to the string in place when this handle is its only holder (the buffer grows
// geometrically), otherwise gives the handle a fresh string; r may be the same string.
void PSStrAppend8(void* p, const tbtString& r);
void PSStrAppend16(void* p, const tbtUnicodeString& r);
void PSStrRelease16(void* p);
// A concatenation statement that builds into a temporary and assigns it back to the
// variable it started from appends into the string both share, in place; the other
// holder must not look at it until the statement ends or the append is undone.
// Holders of the string in the cell (0: empty).
std::int32_t PSStrRefs8(const void* p);
std::int32_t PSStrRefs16(const void* p);
void PSStrAppendShared8(void* p, const tbtString& r);
void PSStrAppendShared16(void* p, const tbtUnicodeString& r);
// Undoes those appends: the string held at p is cut back to Keep characters in place.
void PSStrCutShared8(void* p, std::size_t Keep);
void PSStrCutShared16(void* p, std::size_t Keep);
// A text built in place before a cell takes it (Into: the cell releases its string and
// holds this one; an empty text leaves it nil): its string comes with the buffer of one
// dropped lately where there is one, so building a line costs no allocation.
template <typename T> class TPSStrBuild {
public:
    TPSStrBuild();
    ~TPSStrBuild();
    TPSStrBuild(const TPSStrBuild&) = delete;
    TPSStrBuild& operator=(const TPSStrBuild&) = delete;
    T& Text();
    void Into(void* p);

private:
    void* FBox;
};
using TPSStrBuild8 = TPSStrBuild<tbtString>;
using TPSStrBuild16 = TPSStrBuild<tbtUnicodeString>;

// Variants: the 24-byte cell holds a handle in its first pointer-sized bytes (nil = Empty).
const TVariant& PSVarGet(const void* p);
void PSVarSet(void* p, TVariant v);
// p := the variant at s, copied into the box p already has (or a pooled one).
void PSVarCopy(void* p, const void* s);
void PSVarRelease(void* p);

// Dynamic arrays: the value points at the first element of a block whose 32-byte
// header holds the element type (at -32), the reference count and the element
// count right before the elements, as the platform's own dynamic arrays have them
// (x86-64: 32-bit count at -12, 64-bit length at -8; 32-bit x86: count at -8,
// 32-bit length at -4). A block with a negative count is never freed.
std::int64_t PSDynArrayGetLength(const void* arr, const TPSTypeRec* aType);
// Count on a block, by its data pointer (nil does nothing); the last release
// finalises the elements and frees the block.
void PSDynArrayAddRef(void* Data);
void PSDynArrayRelease(void* Data);
// Dest := Src for two array cells of one type: shares Src's block.
void PSDynArrayAssign(void* Dest, const void* Src, const TPSTypeRec* aType);
// Raises EPSRuntimeError("Invalid array") for a non-array type.
void PSDynArraySetLength(void* arr, const TPSTypeRec* aType, std::int64_t NewLength);
// (Inline: every element access of the translated form reads it.)
inline void* PSDynArrayData(const void* arr) { return PSRead<void*>(arr); }
// Element count of a dynamic array from its (non-nil) data pointer, without the type check.
inline std::int64_t PSDynArrayCount(const void* data)
{
    using L = std::conditional_t<sizeof(void*) == 8, std::int64_t, std::int32_t>;
    return PSRead<L>(static_cast<const std::uint8_t*>(data) - sizeof(L));
}

// ---- value routines ------------------------------------------------------------

bool NeedFinalization(TPSBaseType b);
void InitializeVariant(void* p, const TPSTypeRec* aType);
void FinalizeVariant(void* p, const TPSTypeRec* aType);
PPSVariant CreateHeapVariant(TPSTypeRec* aType);
void DestroyHeapVariant(PPSVariant v);
void* CreateHeapVariant2(const TPSTypeRec* aType);
void DestroyHeapVariant2(void* p, const TPSTypeRec* aType);

// Owning handle of a heap cell.
struct TPSHeapVariantDeleter {
    void operator()(TPSVariant* v) const { DestroyHeapVariant(v); }
};
using TPSHeapVariantPtr = std::unique_ptr<TPSVariant, TPSHeapVariantDeleter>;

// ---- value stack -------------------------------------------------------------

// Cells never move: the stack is a list of chunks, and a push that does not fit
// the current chunk opens the next one. A push beyond MaxBytes fails (nil).
class TPSStack {
public:
    static constexpr std::uint64_t DefaultMaxBytes = 256u * 1024 * 1024;
    explicit TPSStack(std::uint64_t MaxBytes = DefaultMaxBytes);
    ~TPSStack();
    TPSStack(const TPSStack&) = delete;
    TPSStack& operator=(const TPSStack&) = delete;

    PPSVariant Push(std::uint32_t TotalSize);
    PPSVariant PushType(TPSTypeRec* aType);
    // The bytes a cell of this type takes on the stack (what Length counts for it).
    static std::size_t CellBytes(const TPSTypeRec* aType)
    {
        return (static_cast<std::size_t>(aType->RealSize()) + sizeof(TPSVariant) + 7) & ~std::size_t{7};
    }
    void Pop();
    // The same two inline, for the calls and frames of the translated bodies: the
    // common case (room in the current chunk and the item list, nothing to finalise)
    // without a call.
    PPSVariant PushTypeInline(TPSTypeRec* aType)
    {
        const std::uint32_t data = aType->RealSize();
        const std::size_t size = CellBytes(aType);
        // (No chunk: no item room either.)
        if (FCount >= FItemRoom || FCur->Used + size > FUsedLimit)
            return PushType(aType);
        Chunk& c = *FCur;
        auto* cell = reinterpret_cast<PPSVariant>(reinterpret_cast<std::uint8_t*>(c.Mem.get()) + c.Used);
        FItems[FCount++] = cell;
        c.Used += size;
        FLength += size;
        cell->FType = aType;
        // Every type's empty value is all zero bytes.
        if (data <= 32)
            std::memset(cell->Data(), 0, 32);
        else
            std::memset(cell->Data(), 0, data);
        return cell;
    }
    // Finalising cells (NeedFinalization) go through Pop, but for a reference that owns
    // nothing (the cell of a var parameter or result), where finalising does nothing.
    void PopInline()
    {
        if (!FCount)
            return;
        const PPSVariant cell = FItems[FCount - 1];
        const TPSTypeRec* t = cell->FType;
        Chunk& c = *FCur;
        const std::size_t at = OffsetIn(c, cell);
        if (!t || at >= c.Used ||
            (NeedsFinalizing(t->BaseType()) &&
             (t->BaseType() != btPointer || PSGetPointer(cell->Data()).FreeIt || PSPointerKeep(cell->Data()))))
            return Pop();
        FLength -= c.Used - at;
        c.Used = at;
        --FCount;
    }
    // Whether Cells more cells of Bytes in all can be pushed (one by one) without a refusal.
    bool HasRoom(std::uint64_t Bytes, std::uint32_t Cells) const
    {
        return FLength + Bytes <= FMaxBytes && std::uint64_t{FCount} + Cells <= 0x3FFFFFFFu;
    }
    // Whether p lies in the memory of the stack's cells (a frame's variable, not a global
    // or an array's element).
    bool Holds(const void* p) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        for (const Chunk& c : FChunks) {
            const auto m = reinterpret_cast<std::uintptr_t>(c.Mem.get());
            if (at >= m && at - m < c.Size)
                return true;
        }
        return false;
    }
    // Whether Cells more cells of Bytes in all (each of a value of at most 32 bytes) fit
    // in the current chunk and the item list: then PushRun may push them.
    bool RoomInPlace(std::uint64_t Bytes, std::uint32_t Cells) const
    {
        return std::uint64_t{FCount} + Cells <= FItemRoom && FCur->Used + Bytes <= FUsedLimit;
    }
    // Cells cells of Bytes in all at once, each at its offset from the first, of its
    // type, with a value of at most 32 bytes, where RoomInPlace said so: the first cell.
    // The values of the cells marked Clear are cleared; the caller fills the others whole
    // before anything reads them.
    struct RunCell {
        std::uint32_t Offset;
        std::uint32_t Clear;
        TPSTypeRec* Type;
    };
    std::uint8_t* PushRun(std::uint32_t Cells, std::uint64_t Bytes, const RunCell* Run)
    {
        return PushCells<false>(Cells, Bytes, Run);
    }
    // PushRun with every cell's value cleared, 32 bytes each whatever Run's Clear says (no
    // test per cell; a value written whole later is written over).
    [[gnu::always_inline]] std::uint8_t* PushRunCleared(std::uint32_t Cells, std::uint64_t Bytes, const RunCell* Run)
    {
        return PushCells<true>(Cells, Bytes, Run);
    }
    // PushRun's work; AllCleared: every cell cleared, Run's Clear not looked at.
    template <bool AllCleared>
    [[gnu::always_inline]] std::uint8_t* PushCells(std::uint32_t Cells, std::uint64_t Bytes, const RunCell* Run)
    {
        // (The counts first: fewer values live across the loop.)
        Chunk& c = *FCur;
        const std::size_t used = c.Used;
        auto* const first = reinterpret_cast<std::uint8_t*>(c.Mem.get()) + used;
        c.Used = used + Bytes;
        FLength += Bytes;
        PPSVariant* it = FItems.data() + FCount;
        FCount += Cells;
        for (const RunCell* r = Run, *e = Run + Cells; r != e; ++r, ++it) {
            auto* cell = reinterpret_cast<PPSVariant>(first + r->Offset);
            *it = cell;
            cell->FType = r->Type;
            if (AllCleared || r->Clear)
                std::memset(cell->Data(), 0, 32);
        }
        return first;
    }
    // PushRun where Fill(Run[i], value) fills each cell right after its header is written,
    // in push order, and no cell is cleared here (Fill does that where it must); First is
    // set to the first cell before any is filled. A Fill that returns a bool returns true
    // at the last cell (Cells of them, at least one): the loop then keeps no end of its
    // own. Run's records have at least the Offset and Type of RunCell (a caller's own
    // records, with what Fill wants beside them).
    template <typename R, typename F>
    [[gnu::always_inline]] std::uint8_t* PushRunFill(std::uint32_t Cells, std::uint64_t Bytes, const R* Run,
                                                     std::uintptr_t& First, F&& Fill)
    {
        Chunk& c = *FCur;
        const std::size_t used = c.Used;
        auto* const first = reinterpret_cast<std::uint8_t*>(c.Mem.get()) + used;
        First = reinterpret_cast<std::uintptr_t>(first);
        c.Used = used + Bytes;
        FLength += Bytes;
        PPSVariant* it = FItems.data() + FCount;
        FCount += Cells;
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const R&, std::uint8_t*>>) {
            for (const R* r = Run, *e = Run + Cells; r != e; ++r, ++it) {
                auto* cell = reinterpret_cast<PPSVariant>(first + r->Offset);
                *it = cell;
                cell->FType = r->Type;
                Fill(*r, cell->Data());
            }
        } else {
            for (const R* r = Run;; ++r, ++it) {
                auto* cell = reinterpret_cast<PPSVariant>(first + r->Offset);
                *it = cell;
                cell->FType = r->Type;
                if (Fill(*r, cell->Data()))
                    break;
            }
        }
        return first;
    }
    // Pops the top N cells at once where all lie in the current chunk and none of the
    // N - Known below the top Known ones (which the caller has looked at) needs
    // finalising (but texts, whose strings are let go here, and references that own
    // nothing) or has the type Refuse; false, with nothing popped, otherwise.
    [[gnu::always_inline]] bool PopPlain(std::uint32_t N, const TPSTypeRec* Refuse, std::uint32_t Known = 0)
    {
        if (N > FCount || !N)
            return false;
        // Cells lie in their chunks in push order: the lowest in the current chunk puts
        // all above it there.
        if (OffsetIn(*FCur, FItems[FCount - N]) >= FCur->Used)
            return false;
        bool texts = false;
        for (std::uint32_t i = FCount - N; i < FCount - Known; ++i) {
            const PPSVariant cell = FItems[i];
            const TPSTypeRec* t = cell->FType;
            if (!t || t == Refuse)
                return false;
            const TPSBaseType b = t->BaseType();
            if (!NeedsFinalizing(b))
                continue;
            if (IsTextType(b))
                texts = true;
            else if (b != btPointer || PSGetPointer(cell->Data()).FreeIt || PSPointerKeep(cell->Data()))
                return false;
        }
        // Letting a string go runs no script code and cannot fail.
        for (std::uint32_t i = FCount - N; texts && i < FCount - Known; ++i)
            ReleaseText(FItems[i]);
        return PopKnown(N);
    }
    static bool IsTextType(TPSBaseType b)
    {
        return b == btString || b == btPChar || b == btUnicodeString || b == btWideString;
    }
    // The string of a text cell let go (other cells: nothing).
    static void ReleaseText(PPSVariant Cell)
    {
        const TPSBaseType b = Cell->FType->BaseType();
        if (b == btString || b == btPChar)
            PSStrRelease8(Cell->Data());
        else if (b == btUnicodeString || b == btWideString)
            PSStrRelease16(Cell->Data());
    }
    // Pops the top N cells at once where all lie in the current chunk and the caller knows
    // none needs finalising (it pushed them, of plain types or references that own
    // nothing, and nothing has written them since but their values); false, with nothing
    // popped, otherwise.
    bool PopKnown(std::uint32_t N)
    {
        if (N > FCount || !N)
            return false;
        Chunk& c = *FCur;
        const std::size_t at = OffsetIn(c, FItems[FCount - N]);
        if (at >= c.Used)
            return false;
        FLength -= c.Used - at;
        c.Used = at;
        FCount -= N;
        return true;
    }
    // PopKnown where the caller knows which of the N cells hold texts (bit i of Texts: the
    // i-th from the lowest; of Wide: a UTF-16 one): their strings are let go first.
    bool PopKnownTexts(std::uint32_t N, std::uint32_t Texts, std::uint32_t Wide)
    {
        if (N > FCount || !N || OffsetIn(*FCur, FItems[FCount - N]) >= FCur->Used)
            return false;
        for (std::uint32_t i = 0; i < N && (Texts >> i); ++i) {
            if (!(Texts >> i & 1))
                continue;
            void* const d = FItems[FCount - N + i]->Data();
            // Mostly another holder keeps the string: one holder less, nothing freed.
            if (Wide >> i & 1) {
                if (auto* const b = PSRead<PSStrBox<tbtUnicodeString>*>(d); b && b->Refs > 1)
                    --b->Refs;
                else
                    PSStrRelease16(d);
            } else {
                if (auto* const b = PSRead<PSStrBox<tbtString>*>(d); b && b->Refs > 1)
                    --b->Refs;
                else
                    PSStrRelease8(d);
            }
        }
        return PopKnown(N);
    }
    // Pops cells down to N left, as many Pops would, in the same order: the cells of the
    // current chunk that need nothing on their pop but a text let go are cut off at once;
    // a cell that needs more finalising, or the first of a chunk below, goes through Pop.
    // (For the unwinding of a raise, which leaves whole frames at once.)
    void PopTo(std::uint32_t N);
    PPSVariant GetItem(std::int64_t I) const;
    PPSVariant Items(std::int64_t I) const { return GetItem(I); }
    // The same without the signed index, inline for the translated instructions.
    PPSVariant At(std::uint32_t I) const { return I < FCount ? FItems[I] : nullptr; }
    PPSVariant Top() const { return FCount ? FItems[FCount - 1] : nullptr; }
    std::uint32_t Count() const { return FCount; }
    std::uint64_t Length() const { return FLength; }
    void Clear();
    void SetMaxBytes(std::uint64_t m)
    {
        FMaxBytes = m;
        NewLimit();
    }
    std::uint64_t MaxBytes() const { return FMaxBytes; }

    // Typed access by index (negative counts from the top, -1 = top).
    // Writes raise EPSRuntimeError("Type Mismatch") when the value cannot be stored.
    std::int32_t GetInt(std::int64_t I) const;
    std::uint32_t GetUInt(std::int64_t I) const;
    std::int64_t GetInt64(std::int64_t I) const;
    double GetReal(std::int64_t I) const;
    std::int64_t GetCurrency(std::int64_t I) const;
    bool GetBool(std::int64_t I) const { return GetUInt(I) != 0; }
    tbtString GetAnsiString(std::int64_t I) const;
    tbtUnicodeString GetUnicodeString(std::int64_t I) const;
    tbtUnicodeString GetString(std::int64_t I) const { return GetUnicodeString(I); }
    void SetInt(std::int64_t I, std::int32_t v);
    void SetUInt(std::int64_t I, std::uint32_t v);
    void SetInt64(std::int64_t I, std::int64_t v);
    void SetReal(std::int64_t I, double v);
    void SetCurrency(std::int64_t I, std::int64_t v);
    void SetBool(std::int64_t I, bool v) { SetUInt(I, v ? 1 : 0); }
    void SetAnsiString(std::int64_t I, const tbtString& v);
    void SetUnicodeString(std::int64_t I, const tbtUnicodeString& v);
    void SetString(std::int64_t I, const tbtUnicodeString& v) { SetUnicodeString(I, v); }

private:
    PPSVariant Cell(std::int64_t I) const;
    // NeedFinalization's types, inline.
    static constexpr std::uint64_t FinalizedTypes =
        std::uint64_t{1} << btString | std::uint64_t{1} << btRecord | std::uint64_t{1} << btArray |
        std::uint64_t{1} << btPointer | std::uint64_t{1} << btPChar | std::uint64_t{1} << btVariant |
        std::uint64_t{1} << btWideString | std::uint64_t{1} << btStaticArray | std::uint64_t{1} << btInterface |
        std::uint64_t{1} << btUnicodeString;
    static bool NeedsFinalizing(TPSBaseType b) { return b >= 64 || ((std::uint64_t{1} << b) & FinalizedTypes) != 0; }
    struct Chunk {
        std::unique_ptr<std::uint64_t[]> Mem; // 8-byte aligned
        std::size_t Size = 0;
        std::size_t Used = 0;
    };
    // Where p lies from the start of c's memory; past c's cells (at or beyond Used) where
    // it is not one of them, as a cell of another chunk is not (their memories are apart).
    static std::size_t OffsetIn(const Chunk& c, const void* p)
    {
        return reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(c.Mem.get());
    }
    std::vector<Chunk> FChunks;
    std::size_t FCurChunk = 0;
    Chunk* FCur = nullptr; // FChunks[FCurChunk] (nil while there is none)
    // How far the current chunk's Used may go with a push in place: room in the chunk for
    // 32 bytes past the last cell (small values are cleared 32 bytes at once), and the
    // stack within MaxBytes. A push or pop in place changes Used and FLength alike, so it
    // holds until the current chunk or MaxBytes changes (NewLimit); 0 with no chunk.
    std::size_t FUsedLimit = 0;
    void NewLimit();
    // Once the cells have gone down into a lower chunk: the memory of the chunks and of
    // the item list that a deep recursion left is given back (it counts against the
    // run's memory budget while it is held).
    void GiveBackRoom();
    // The cells, bottom first: the first FCount items (the list only grows, so a push
    // mostly finds room without a reallocation). A cell's chunk and place in it are
    // found from its address (OffsetIn), so an item is the cell alone.
    std::vector<PPSVariant> FItems;
    std::uint32_t FCount = 0;
    // The cells the item list holds, at most 0x3FFFFFFF; 0 while there is no chunk (one
    // compare for both where a push looks for room in place).
    std::uint32_t FItemRoom = 0;
    std::uint64_t FLength = 0;
    std::uint64_t FMaxBytes;
};

} // namespace vesk::ps
