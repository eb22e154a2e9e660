// Host classes at compile time: the class record that a registered host class gets,
// its members, and the import procedures ("class:" texts) that calls of them become.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/symbols.h"

namespace vesk::ps {
struct TPSClassDesc;
struct TPSIntfDesc;
}

namespace vesk::script {

enum TPSPropType : uint8_t { iptRW = 0, iptR = 1, iptW = 2 };

class TPSHostClassItem {
public:
    // A class method is called on the class (or on an object, for its class).
    enum Kind : uint8_t { ikMethod, ikConstructor, ikProperty, ikClassMethod };
    TPSHostClassItem(TPSCompileTimeClass* Owner, Kind K)
        : FOwner(Owner), FKind(K), FDecl(std::make_unique<TPSParametersDecl>()) {}
    void SetOrgName(const std::string& Value);

    TPSCompileTimeClass* FOwner;
    Kind FKind;
    std::string FOrgName;
    std::string FName;
    int32_t FNameHash = 0;
    std::unique_ptr<TPSParametersDecl> FDecl;
    uint32_t FMethodNo = kAllOnes; // methods and constructors
    uint32_t FReadProcNo = kAllOnes, FWriteProcNo = kAllOnes;
    TPSPropType FAccessType = iptRW;
};

class TPSCompileTimeClass {
public:
    TPSCompileTimeClass(const std::string& ClassName, TPSPascalCompiler* Owner, TPSType* aType);
    static std::unique_ptr<TPSCompileTimeClass> CreateC(const vesk::ps::TPSClassDesc* FClass, TPSPascalCompiler* Owner,
                                                        TPSType* aType);

    bool RegisterMethod(const std::string& Decl);
    void RegisterProperty(const std::string& PropertyName, const std::string& PropertyType, TPSPropType PropAC);
    void RegisterPublishedProperties();
    bool RegisterPublishedProperty(const std::string& Name);
    void SetDefaultPropery(const std::string& Name);
    bool IsCompatibleWith(const TPSType* aType) const;

    bool Func_Find(const std::string& Name, TPSHostClassItem*& Item) const;
    bool Func_Call(TPSHostClassItem* Item, uint32_t& ProcNo);
    bool ClassFunc_Find(const std::string& Name, TPSHostClassItem*& Item) const;
    bool ClassFunc_Call(TPSHostClassItem* Item, uint32_t& ProcNo);
    bool Property_Find(const std::string& Name, TPSHostClassItem*& Item) const;
    bool Property_GetHeader(TPSHostClassItem* Item, TPSParametersDecl& Dest);
    bool Property_Get(TPSHostClassItem* Item, uint32_t& ProcNo);
    bool Property_Set(TPSHostClassItem* Item, uint32_t& ProcNo);
    bool SetNil(uint32_t& ProcNo);
    bool CastToType(TPSType* IntoType, uint32_t& ProcNo);

    size_t Count() const { return FClassItems.size(); }
    TPSHostClassItem* Items(size_t I) const { return I < FClassItems.size() ? FClassItems[I].get() : nullptr; }
    TPSType* aType() const { return FType; }

    TPSCompileTimeClass* FInheritsFrom = nullptr;
    const vesk::ps::TPSClassDesc* FClass = nullptr;
    std::string FClassName; // upper case
    int32_t FClassNameHash = 0;
    std::vector<std::unique_ptr<TPSHostClassItem>> FClassItems;
    uint32_t FDefaultProperty = kAllOnes;
    bool FIsAbstract = false;
    uint32_t FCastProc = kAllOnes;
    uint32_t FNilProc = kAllOnes;
    TPSType* FType;
    TPSPascalCompiler* FOwner;

private:
    bool Find(const std::string& Name, TPSHostClassItem*& Item, bool (*accept)(const TPSHostClassItem&)) const;
    // Appends an external procedure with no name whose import text is ImportDecl.
    uint32_t MakeImport(TPSRegProc*& Rp, const std::string& ImportDecl);
};

// Declares a host class described by the host (its ancestors first, when not declared yet):
// constructors and methods by their headers, properties by their types, published
// properties, the default property and the abstract flag. Raises EPSCompilerException
// when a member cannot be declared.
TPSCompileTimeClass* RegisterClassDesc(TPSPascalCompiler& C, const vesk::ps::TPSClassDesc& Desc);

// Declares the names of the host's classes (and their ancestors) and interfaces (and
// theirs) before any member, so that a member's declaration can name any of them.
void DeclareHostNames(TPSPascalCompiler& C, const std::vector<const vesk::ps::TPSClassDesc*>& Classes,
                      const std::vector<const vesk::ps::TPSIntfDesc*>& Interfaces);

// Declares a host interface (its ancestors first, when not declared yet): GUID and
// methods in slot order.
TPSInterface* RegisterIntfDesc(TPSPascalCompiler& C, const vesk::ps::TPSIntfDesc& Desc);

// The import text of an interface method, and the nil and cast procedures of interfaces.
bool Intf_Func_Call(TPSPascalCompiler& C, TPSInterface& I, size_t MethodIndex, uint32_t& ProcNo);
bool Intf_SetNil(TPSPascalCompiler& C, TPSInterface& I, uint32_t& ProcNo);
bool Intf_CastToType(TPSPascalCompiler& C, TPSInterface& I, TPSType* IntoType, uint32_t& ProcNo);

} // namespace vesk::script
