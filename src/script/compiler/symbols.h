// Compile-time symbol records: types, signatures, routines, variables, constants,
// labels, attributes and interfaces. The compiler's lists own them.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/compiler/ps_base.h"
#include "script/compiler/constants.h"
#include "script/compiler/node_pool.h"

namespace vesk::script {

class TPSPascalCompiler;
class TPSPascalParser;
class TPSAttributes;
class TPSCompileTimeClass;
class TPSHostClassItem;
class TPSExternalClass;
class TPSInterface;

inline constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

enum TPSParameterMode : uint8_t { pmIn, pmOut, pmInOut };

class TPSType {
public:
    explicit TPSType(TPSBaseType bt = 0);
    virtual ~TPSType();
    void SetName(const std::string& Value); // Value is upper case already
    void Use() { FUsed = true; }

    int32_t FNameHash = 0;
    std::string FName;
    TPSBaseType FBaseType = 0;
    uint32_t FDeclarePos = kAllOnes;
    uint32_t FDeclareRow = 0;
    uint32_t FDeclareCol = 0;
    bool FUsed = false;
    bool FExportName = false;
    std::string FOriginalName;
    std::unique_ptr<TPSAttributes> FAttributes;
    uint32_t FFinalTypeNo = kAllOnes;
};

struct TPSRecordFieldTypeDef {
    void SetFieldOrgName(const std::string& Value);
    std::string FFieldOrgName;
    std::string FFieldName;
    int32_t FFieldNameHash = 0;
    TPSType* FType = nullptr;
};

class TPSRecordType : public TPSType {
public:
    TPSRecordType() : TPSType(btRecord) {}
    TPSRecordFieldTypeDef* AddRecVal();
    TPSRecordFieldTypeDef* RecVal(size_t I) const { return I < FRecordSubVals.size() ? FRecordSubVals[I].get() : nullptr; }
    size_t RecValCount() const { return FRecordSubVals.size(); }
    std::vector<std::unique_ptr<TPSRecordFieldTypeDef>> FRecordSubVals;
};

class TPSArrayType : public TPSType {
public:
    explicit TPSArrayType(TPSBaseType bt = btArray) : TPSType(bt) {}
    TPSType* FArrayTypeNo = nullptr;
};

class TPSStaticArrayType : public TPSArrayType {
public:
    TPSStaticArrayType() : TPSArrayType(btStaticArray) {}
    int32_t FStartOffset = 0;
    uint32_t FLength = 0;
};

class TPSSetType : public TPSType {
public:
    TPSSetType() : TPSType(btSet) {}
    uint32_t BitSize() const;
    uint32_t ByteSize() const { return (BitSize() + 7) / 8; }
    TPSType* FSetType = nullptr;
};

class TPSEnumType : public TPSType {
public:
    TPSEnumType() : TPSType(btEnum) {}
    uint32_t FHighValue = 0;
};

class TPSTypeLink : public TPSType {
public:
    TPSTypeLink() : TPSType(btTypeLink) {}
    TPSType* FLinkTypeNo = nullptr;
};

class TPSVariantType : public TPSType {
public:
    explicit TPSVariantType(TPSBaseType bt = btVariant) : TPSType(bt) {}
};

class TPSParameterDecl {
public:
    void SetOrgName(const std::string& Value);
    std::string FName;
    std::string FOrgName;
    TPSParameterMode FMode = pmIn;
    TPSType* FType = nullptr; // nullptr: untyped parameter
    uint32_t FDeclarePos = 0;
    uint32_t FDeclareRow = 0;
    uint32_t FDeclareCol = 0;
};

class TPSParametersDecl {
public:
    TPSParameterDecl* AddParam();
    void DeleteParam(size_t I);
    TPSParameterDecl* GetParam(size_t I) const { return I < FParams.size() ? FParams[I].get() : nullptr; }
    size_t ParamCount() const { return FParams.size(); }
    void Assign(const TPSParametersDecl& Params);
    bool Same(const TPSParametersDecl* d) const;

    std::vector<std::unique_ptr<TPSParameterDecl>> FParams;
    TPSType* FResult = nullptr;
};

class TPSProceduralType : public TPSType {
public:
    TPSProceduralType() : TPSType(btProcPtr), FProcDef(std::make_unique<TPSParametersDecl>()) {}
    std::unique_ptr<TPSParametersDecl> FProcDef;
};

class TPSClassType : public TPSType {
public:
    TPSClassType() : TPSType(btClass) {}
    TPSCompileTimeClass* FCL = nullptr;
};

class TPSInterfaceType : public TPSType {
public:
    TPSInterfaceType() : TPSType(btInterface) {}
    TPSInterface* FIntf = nullptr;
};

class TPSUndefinedClassType : public TPSType {
public:
    TPSUndefinedClassType() : TPSType(btUndefinedClass) {}
    TPSExternalClass* FExtClass = nullptr;
};

// Creates the record class that belongs to a base-type code.
std::unique_ptr<TPSType> CreateTypeForBaseType(TPSBaseType bt);

class TPSRegProc {
public:
    TPSRegProc() : FDecl(std::make_unique<TPSParametersDecl>()) {}
    void SetName(const std::string& Value);
    int32_t FNameHash = 0;
    std::string FName;
    std::unique_ptr<TPSParametersDecl> FDecl;
    bool FExportName = false;
    std::string FImportDecl;
    std::string FOrgName;
};

class TPSProcedure {
public:
    explicit TPSProcedure(bool internal);
    virtual ~TPSProcedure();
    std::unique_ptr<TPSAttributes> FAttributes;
    // Script procedure or host routine: asked on every call the compiler writes.
    const bool FInternal;
};

// P as a T (TPSInternalProcedure or TPSExternalProcedure) when it is one, else null.
template <class T, class P> T* ProcAs(P* p)
{
    return p && p->FInternal == std::remove_const_t<T>::kInternal ? static_cast<T*>(p) : nullptr;
}

class TPSExternalProcedure : public TPSProcedure {
public:
    static constexpr bool kInternal = false;
    TPSExternalProcedure() : TPSProcedure(false) {}
    TPSRegProc* FRegProc = nullptr; // not owned
};

// Pooled: every temporary of a statement adds one and drops it again.
class TPSProcVar : public TPSPooledNode {
public:
    void SetName(const std::string& Value);
    void Use() { FUsed = true; }
    int32_t FNameHash = 0;
    std::string FName;
    std::string FOrgName;
    TPSType* FType = nullptr;
    bool FUsed = false;
    // A reference cell (FType names its target): what it stands for may be any variable.
    bool FReference = false;
    uint32_t FDeclarePos = 0;
    uint32_t FDeclareRow = 0;
    uint32_t FDeclareCol = 0;
};

// A declared label: its code position (all ones until placed) and its name. The
// index by name keeps lookups constant-time: a translated scenario declares one
// label per text line.
struct TPSLabel {
    uint32_t Position = kAllOnes;
    int32_t NameHash = 0;
    std::string Name; // upper case
};

class TPSLabelList {
public:
    size_t Add(const std::string& upperName);
    int Find(const std::string& upperName) const; // index, or -1
    size_t Count() const { return FItems.size(); }
    TPSLabel& operator[](size_t i) { return FItems[i]; }
    const TPSLabel& operator[](size_t i) const { return FItems[i]; }

private:
    void Index(uint32_t item);

    std::vector<TPSLabel> FItems;
    // Open addressing by name hash: item number + 1 of the first label of each name, 0
    // for none; never more than half full. A story declares tens of thousands of labels,
    // and a node per name scatters them over memory.
    std::vector<uint32_t> FSlots;
};

// One goto: the code position right after its 4-byte offset field, and its label.
struct TPSGoto {
    uint32_t Position = 0;
    uint32_t LabelIndex = 0;
    // Where the goto is written, for a message about it.
    uint32_t SourcePos = 0, Row = 0, Col = 0;
};

class TPSInternalProcedure : public TPSProcedure {
public:
    static constexpr bool kInternal = true;
    TPSInternalProcedure() : TPSProcedure(true), FDecl(std::make_unique<TPSParametersDecl>()) {}
    void SetName(const std::string& Value);
    void Use() { FUsed = true; }
    void ResultUse() { FResultUsed = true; }

    bool FForwarded = false;
    std::string FData; // bytecode compiled so far
    int32_t FNameHash = 0;
    std::string FName;
    std::unique_ptr<TPSParametersDecl> FDecl;
    std::vector<std::unique_ptr<TPSProcVar>> FProcVars;
    bool FUsed = false;
    uint32_t FOutputDeclPosition = 0;
    bool FResultUsed = false;
    TPSLabelList FLabels;
    std::vector<TPSGoto> FGotos;
    uint32_t FDeclareRow = 0;
    uint32_t FDeclarePos = 0;
    uint32_t FDeclareCol = 0;
    std::string FOriginalName;
    // What the body reaches, so that a caller may store the result straight into a global
    // the routine cannot see: the globals it names, the script routines it calls, whether
    // it runs script code the compiler cannot follow (CallRunsUnseenScript), and whether
    // the body is complete.
    std::unordered_set<uint32_t> FNamedGlobals;
    std::unordered_set<uint32_t> FCalledProcs;
    bool FCallsOther = false;
    bool FBodyDone = false;
};

class TPSVar {
public:
    void SetName(const std::string& Value);
    void Use() { FUsed = true; }
    int32_t FNameHash = 0;
    std::string FOrgName;
    std::string FName;
    TPSType* FType = nullptr;
    bool FUsed = false;
    std::string FExportName; // empty: not exported
    uint32_t FDeclareRow = 0;
    uint32_t FDeclarePos = 0;
    uint32_t FDeclareCol = 0;
    bool FSaveAsPointer = false;
};

class TPSConstant {
public:
    void SetName(const std::string& Value);
    // Typed setters for host constants; they raise EPSCompilerException on a wrong type.
    void SetInt(int32_t Val);
    void SetUInt(uint32_t Val);
    void SetInt64(int64_t Val);
    void SetExtended(double Val);
    void SetString(const std::string& Val);
    void SetChar(char Val);
    void SetWideChar(char16_t Val);
    void SetWideString(const std::u16string& Val);
    void SetUnicodeString(const std::u16string& Val);
    void SetSet(const void* Val);

    std::string FOrgName;
    int32_t FNameHash = 0;
    std::string FName;
    uint32_t FDeclareRow = 0;
    uint32_t FDeclarePos = kAllOnes;
    uint32_t FDeclareCol = 0;
    PIfRVariant FValue;
};

// Attributes ---------------------------------------------------------------

class TPSAttribute;
class TPSAttributeType;
using TPSApplyAttributeToType = std::function<bool(TPSPascalCompiler&, TPSType*, TPSAttribute*)>;
using TPSApplyAttributeToProc = std::function<bool(TPSPascalCompiler&, TPSProcedure*, TPSAttribute*)>;

class TPSAttributeTypeField {
public:
    explicit TPSAttributeTypeField(TPSAttributeType* Owner) : FOwner(Owner) {}
    void SetFieldOrgName(const std::string& Value);
    TPSAttributeType* FOwner;
    std::string FFieldOrgName;
    std::string FFieldName;
    int32_t FFieldNameHash = 0;
    TPSType* FFieldType = nullptr;
    bool FHidden = false;
};

class TPSAttributeType : public TPSType {
public:
    TPSAttributeType() : TPSType(0) {}
    void SetOrgName(const std::string& Value);
    TPSAttributeTypeField* AddField();
    void DeleteField(size_t I);
    TPSAttributeTypeField* GetField(size_t I) const { return I < FFields.size() ? FFields[I].get() : nullptr; }
    size_t FieldCount() const { return FFields.size(); }

    std::vector<std::unique_ptr<TPSAttributeTypeField>> FFields;
    std::string FAttrName; // upper case (kept apart from the type name, which stays empty)
    std::string FAttrOrgName;
    int32_t FAttrNameHash = 0;
    TPSApplyAttributeToProc OnApplyAttributeToProc;
    TPSApplyAttributeToType OnApplyAttributeToType;
};

class TPSAttribute {
public:
    explicit TPSAttribute(TPSAttributeType* AttribType) : FAttribType(AttribType) {}
    size_t AddValue(PIfRVariant v);
    void DeleteValue(size_t i);
    TIfRVariant* GetValue(size_t I) const { return I < FValues.size() ? FValues[I].get() : nullptr; }
    size_t Count() const { return FValues.size(); }
    void Assign(const TPSAttribute& Item);

    TPSAttributeType* FAttribType;
    std::vector<PIfRVariant> FValues;
};

class TPSAttributes {
public:
    TPSAttribute* Add(TPSAttributeType* AttribType);
    void Delete(size_t i);
    TPSAttribute* GetItem(size_t I) const { return I < FItems.size() ? FItems[I].get() : nullptr; }
    size_t Count() const { return FItems.size(); }
    void Assign(TPSAttributes& attr, bool Move);
    TPSAttribute* FindAttribute(const std::string& Name) const;

    std::vector<std::unique_ptr<TPSAttribute>> FItems;
};

// Interfaces (only what the standard declarations and interface type sections need) --

struct TPSInterfaceMethod {
    std::string FName; // upper case
    int32_t FNameHash = 0;
    std::string FOrgName;
    std::unique_ptr<TPSParametersDecl> FDecl; // nullptr for a placeholder slot
    uint32_t FSlot = 0;
    uint8_t FCC = 3;                       // calling convention (script declarations: stdcall)
    uint32_t FScriptProcNo = kAllOnes;     // the import procedure, made on first call
};

class TPSInterface {
public:
    using TGuid = std::array<uint8_t, 16>;
    TPSInterface(TPSInterface* InheritedFrom, const TGuid& Guid, const std::string& Name, TPSType* aType);
    void RegisterDummyMethod();
    uint32_t MethodCount() const; // slots including the parents'
    bool Func_Find(const std::string& upperName, size_t& Index) const;
    bool IsCompatibleWith(const TPSType* aType) const;
    // Declares the next method from a header; a header that does not parse still takes
    // its slot (a nameless method), and the answer is false.
    bool RegisterMethod(TPSPascalCompiler& C, const std::string& Declaration, uint8_t CC);

    TPSInterface* FInheritedFrom;
    uint32_t FCastProc = kAllOnes;
    uint32_t FNilProc = kAllOnes;
    TGuid FGuid;
    std::string FName;
    int32_t FNameHash;
    TPSType* FType;
    std::vector<TPSInterfaceMethod> FMethods;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" to the in-memory GUID bytes; false when malformed.
bool StringToGuid(const std::string& text, TPSInterface::TGuid& out);

} // namespace vesk::script
