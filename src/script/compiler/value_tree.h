#pragma once
// Expression value tree of the code generator. The statement compiler reads an
// expression into these nodes, folds it and then writes it out as operands and
// instructions. A node owns the nodes it points to; types are never owned.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "script/compiler/constants.h"
#include "script/compiler/node_pool.h"
#include "script/compiler/symbols.h"

namespace vesk::script {

class TPSType;
class TPSInternalProcedure;
class TPSPascalParser;

// The kind of a node, so that code generation asks a byte, not the run-time type
// information (a compile of a long story asks millions of times).
enum class TPSValueKind : uint8_t {
    Plain, // a bare position holder
    Nil,
    Data,
    GlobalVar,
    LocalVar,
    AllocatedStackVar,
    ParamVar,
    Replace,
    UnOp,
    BinOp,
    ProcPtr,
    ProcNo,
    ProcVal,
    CallField,
    Array,
};

class TPSValue : public TPSPooledNode {
public:
    explicit TPSValue(TPSValueKind kind = TPSValueKind::Plain) : FKind(kind) {}
    virtual ~TPSValue() = default;
    TPSValue(const TPSValue&) = delete;
    TPSValue& operator=(const TPSValue&) = delete;
    const TPSValueKind FKind;
    uint32_t FPos = 0, FRow = 0, FCol = 0;
    // Height of the operator tree under this node (1 for a leaf): trees are walked
    // recursively, so their height is what the compiler bounds.
    uint32_t FTreeDepth = 1;
    void SetParserPos(const TPSPascalParser& P);
    void CopyPos(const TPSValue& v) { FPos = v.FPos; FRow = v.FRow; FCol = v.FCol; }
};
using PPSValue = std::unique_ptr<TPSValue>;

// V as a T when it is one (T::Is names the kinds a T covers), else null.
template <class T, class V> T* ValueAs(V* v)
{
    return v && std::remove_const_t<T>::Is(v->FKind) ? static_cast<T*>(v) : nullptr;
}

class TPSValueNil final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::Nil; }
    TPSValueNil() : TPSValue(TPSValueKind::Nil) {}
};

class TPSValueData final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::Data; }
    TPSValueData();
    explicit TPSValueData(PIfRVariant d);
    ~TPSValueData() override;
    PIfRVariant FData;
};

class TPSSubItem {
public:
    explicit TPSSubItem(bool number) : FIsNumber(number) {}
    virtual ~TPSSubItem() = default;
    TPSType* FType = nullptr;
    const bool FIsNumber;
};
class TPSSubNumber final : public TPSSubItem {
public:
    static constexpr bool kNumber = true;
    TPSSubNumber() : TPSSubItem(true) {}
    uint32_t FSubNo = 0;
};
class TPSSubValue final : public TPSSubItem {
public:
    static constexpr bool kNumber = false;
    TPSSubValue() : TPSSubItem(false) {}
    PPSValue FSubNo; // the index expression
};

template <class T, class S> T* SubAs(S* s)
{
    return s && s->FIsNumber == std::remove_const_t<T>::kNumber ? static_cast<T*>(s) : nullptr;
}

class TPSValueVar : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k >= TPSValueKind::GlobalVar && k <= TPSValueKind::ParamVar; }
    using TPSValue::TPSValue;
    ~TPSValueVar() override;
    std::vector<std::unique_ptr<TPSSubItem>> FRecItems;
    uint32_t RecAdd(std::unique_ptr<TPSSubItem> item);
    void RecDelete(uint32_t i);
    TPSSubItem* GetRecItem(uint32_t i) const { return i < FRecItems.size() ? FRecItems[i].get() : nullptr; }
    uint32_t GetRecCount() const { return static_cast<uint32_t>(FRecItems.size()); }
};

class TPSValueGlobalVar final : public TPSValueVar {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::GlobalVar; }
    TPSValueGlobalVar() : TPSValueVar(TPSValueKind::GlobalVar) {}
    uint32_t FAddress = 0;
};
class TPSValueLocalVar : public TPSValueVar {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::LocalVar || k == TPSValueKind::AllocatedStackVar; }
    explicit TPSValueLocalVar(TPSValueKind kind = TPSValueKind::LocalVar) : TPSValueVar(kind) {}
    int32_t FLocalVarNo = 0;
};
class TPSValueParamVar final : public TPSValueVar {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::ParamVar; }
    TPSValueParamVar() : TPSValueVar(TPSValueKind::ParamVar) {}
    int32_t FParamNo = 0;
};

// A temporary: the newest local of FProc. Destroying it drops that local and
// emits opPop, so temporaries must die in the reverse order of their birth.
class TPSValueAllocatedStackVar final : public TPSValueLocalVar {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::AllocatedStackVar; }
    TPSValueAllocatedStackVar() : TPSValueLocalVar(TPSValueKind::AllocatedStackVar) {}
    ~TPSValueAllocatedStackVar() override;
    TPSInternalProcedure* FProc = nullptr;
};

// Stands in for another node: code reads FNewValue, FOldValue is kept to be put back.
class TPSValueReplace final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::Replace; }
    TPSValueReplace() : TPSValue(TPSValueKind::Replace) {}
    ~TPSValueReplace() override;
    TPSValue* FOldValue = nullptr;
    TPSValue* FNewValue = nullptr;
    bool FPreWriteAllocated = false;
    int32_t FReplaceTimes = 1;
    // The new value was pushed after the old one's temporaries: free it first.
    bool FFreeNewFirst = false;
    void SetOld(PPSValue v) { FOldValue = v.get(); FOldOwned = std::move(v); }
    void SetNew(PPSValue v) { FNewValue = v.get(); FNewOwned = std::move(v); }
    void SetNewRef(TPSValue* v) { FNewValue = v; FNewOwned.reset(); }
    PPSValue TakeOld() { FOldValue = nullptr; return std::move(FOldOwned); }
    bool FreesNew() const { return FNewOwned != nullptr; }

private:
    PPSValue FOldOwned, FNewOwned;
};

class TPSUnValueOp final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::UnOp; }
    TPSUnValueOp() : TPSValue(TPSValueKind::UnOp) {}
    PPSValue FVal1;
    TPSUnOperatorType FOperator = otNot;
    TPSType* FType = nullptr;
};

class TPSBinValueOp final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::BinOp; }
    TPSBinValueOp() : TPSValue(TPSValueKind::BinOp) {}
    ~TPSBinValueOp() override;
    PPSValue FVal1, FVal2;
    TPSBinOperatorType FOperator = otAdd;
    TPSType* FType = nullptr;
};

class TPSValueProcPtr final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::ProcPtr; }
    TPSValueProcPtr() : TPSValue(TPSValueKind::ProcPtr) {}
    uint32_t FProcNo = 0;
};

class TPSParameter : public TPSPooledNode {
public:
    ~TPSParameter();
    PPSValue FValue;
    PPSValue FTempVar; // the cell that carries the argument during the call
    TPSParameterMode FParamMode = pmIn;
    TPSType* FExpectedType = nullptr;
};

class TPSParameters : public TPSPooledNode {
public:
    ~TPSParameters();
    std::vector<std::unique_ptr<TPSParameter>> FItems;
    TPSParameter* Add();
    void Delete(uint32_t i);
    uint32_t Count() const { return static_cast<uint32_t>(FItems.size()); }
    TPSParameter* Item(uint32_t i) const { return FItems[i].get(); }
};

class TPSValueProc : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::ProcNo || k == TPSValueKind::ProcVal; }
    explicit TPSValueProc(TPSValueKind kind) : TPSValue(kind), FParameters(std::make_unique<TPSParameters>()) {}
    ~TPSValueProc() override;
    PPSValue FSelfPtr;
    std::unique_ptr<TPSParameters> FParameters;
    TPSType* FResultType = nullptr;
};
class TPSValueProcNo final : public TPSValueProc {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::ProcNo; }
    TPSValueProcNo() : TPSValueProc(TPSValueKind::ProcNo) {}
    uint32_t FProcNo = 0;
};
class TPSValueProcVal final : public TPSValueProc {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::ProcVal; }
    TPSValueProcVal() : TPSValueProc(TPSValueKind::ProcVal) {}
    PPSValue FProcNo; // the procedural value called through
};

// A field of a function's record result. Reading it emits nothing: the call and the
// copy of the field are written where the value is used (PreWriteOutRec), so a loop
// condition calls again on every pass and the two cells live only as long as that use.
class TPSValueCallField final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::CallField; }
    TPSValueCallField() : TPSValue(TPSValueKind::CallField) {}
    PPSValue FCall;
    TPSType* FRecType = nullptr;
    uint32_t FFieldNo = 0;
    TPSType* FType = nullptr;
};

class TPSValueArray final : public TPSValue {
public:
    static constexpr bool Is(TPSValueKind k) { return k == TPSValueKind::Array; }
    TPSValueArray() : TPSValue(TPSValueKind::Array) {}
    ~TPSValueArray() override;
    std::vector<PPSValue> FItems;
    uint32_t Add(PPSValue v);
    PPSValue Delete(uint32_t i); // hands the item over to the caller
    uint32_t Count() const { return static_cast<uint32_t>(FItems.size()); }
    TPSValue* Item(uint32_t i) const { return FItems[i].get(); }
};

// Same class, same number, same selectors (index nodes compared by identity).
bool DiffRec(const TPSSubItem* a, const TPSSubItem* b);
bool SameReg(const TPSValue* x, const TPSValue* y);
// The same variable, whatever selectors follow it.
bool SameVariable(const TPSValue* x, const TPSValue* y);

} // namespace vesk::script
