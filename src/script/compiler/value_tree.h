#pragma once
// Expression value tree of the code generator. The statement compiler reads an
// expression into these nodes, folds it and then writes it out as operands and
// instructions. A node owns the nodes it points to; types are never owned.
#include <cstdint>
#include <memory>
#include <vector>

#include "script/compiler/constants.h"
#include "script/compiler/symbols.h"

namespace vesk::script {

class TPSType;
class TPSInternalProcedure;
class TPSPascalParser;

class TPSValue {
public:
    virtual ~TPSValue() = default;
    uint32_t FPos = 0, FRow = 0, FCol = 0;
    // Height of the operator tree under this node (1 for a leaf): trees are walked
    // recursively, so their height is what the compiler bounds.
    uint32_t FTreeDepth = 1;
    void SetParserPos(const TPSPascalParser& P);
    void CopyPos(const TPSValue& v) { FPos = v.FPos; FRow = v.FRow; FCol = v.FCol; }
};
using PPSValue = std::unique_ptr<TPSValue>;

class TPSValueNil final : public TPSValue {};

class TPSValueData final : public TPSValue {
public:
    TPSValueData();
    explicit TPSValueData(PIfRVariant d);
    ~TPSValueData() override;
    PIfRVariant FData;
};

class TPSSubItem {
public:
    virtual ~TPSSubItem() = default;
    TPSType* FType = nullptr;
};
class TPSSubNumber final : public TPSSubItem {
public:
    uint32_t FSubNo = 0;
};
class TPSSubValue final : public TPSSubItem {
public:
    PPSValue FSubNo; // the index expression
};

class TPSValueVar : public TPSValue {
public:
    ~TPSValueVar() override;
    std::vector<std::unique_ptr<TPSSubItem>> FRecItems;
    uint32_t RecAdd(std::unique_ptr<TPSSubItem> item);
    void RecDelete(uint32_t i);
    TPSSubItem* GetRecItem(uint32_t i) const { return i < FRecItems.size() ? FRecItems[i].get() : nullptr; }
    uint32_t GetRecCount() const { return static_cast<uint32_t>(FRecItems.size()); }
};

class TPSValueGlobalVar final : public TPSValueVar {
public:
    uint32_t FAddress = 0;
};
class TPSValueLocalVar : public TPSValueVar {
public:
    int32_t FLocalVarNo = 0;
};
class TPSValueParamVar final : public TPSValueVar {
public:
    int32_t FParamNo = 0;
};

// A temporary: the newest local of FProc. Destroying it drops that local and
// emits opPop, so temporaries must die in the reverse order of their birth.
class TPSValueAllocatedStackVar final : public TPSValueLocalVar {
public:
    ~TPSValueAllocatedStackVar() override;
    TPSInternalProcedure* FProc = nullptr;
};

// Stands in for another node: code reads FNewValue, FOldValue is kept to be put back.
class TPSValueReplace final : public TPSValue {
public:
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
    PPSValue FVal1;
    TPSUnOperatorType FOperator = otNot;
    TPSType* FType = nullptr;
};

class TPSBinValueOp final : public TPSValue {
public:
    ~TPSBinValueOp() override;
    PPSValue FVal1, FVal2;
    TPSBinOperatorType FOperator = otAdd;
    TPSType* FType = nullptr;
};

class TPSValueProcPtr final : public TPSValue {
public:
    uint32_t FProcNo = 0;
};

class TPSParameter {
public:
    ~TPSParameter();
    PPSValue FValue;
    PPSValue FTempVar; // the cell that carries the argument during the call
    TPSParameterMode FParamMode = pmIn;
    TPSType* FExpectedType = nullptr;
};

class TPSParameters {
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
    TPSValueProc() : FParameters(std::make_unique<TPSParameters>()) {}
    ~TPSValueProc() override;
    PPSValue FSelfPtr;
    std::unique_ptr<TPSParameters> FParameters;
    TPSType* FResultType = nullptr;
};
class TPSValueProcNo final : public TPSValueProc {
public:
    uint32_t FProcNo = 0;
};
class TPSValueProcVal final : public TPSValueProc {
public:
    PPSValue FProcNo; // the procedural value called through
};

class TPSValueArray final : public TPSValue {
public:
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

} // namespace vesk::script
