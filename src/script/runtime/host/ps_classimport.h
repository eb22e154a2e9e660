#pragma once
// The run-time registry of host classes and the two special-import handlers that bind
// the compiler's "class:" and "intf:" procedures. A class is described once by the
// host (TPSClassDesc, ps_classes.h); its members become the items bound here. A member
// the registry does not list, or whose declaration bytes differ from the container's,
// is refused at load, never bound to another member.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/host/ps_hostcall.h"

namespace vesk::ps {

struct TPSClassDesc;
struct TPSClassMethodDesc;
struct TPSClassConstructorDesc;
struct TPSClassPropertyDesc;
struct TPSIntfDesc;
struct TPSIntfMethodDesc;

// One bindable member. The kind byte keeps the registry's numbering.
struct TClassItem {
    tbtString FName; // upper case
    std::int32_t FNameHash = 0;
    // 0 method, 1 virtual method, 3 property, 4 constructor, 6 event property, 7 property
    // whose handlers also take its name, 8 class method (called on a class, or on an object
    // for its class)
    std::uint8_t b = 0;
    const TPSClassDesc* Owner = nullptr; // the class that declares the member
    std::uint32_t Indexes = 0; // index parameters of a property
    const TPSClassMethodDesc* Method = nullptr;
    const TPSClassConstructorDesc* Ctor = nullptr;
    const TPSClassPropertyDesc* Prop = nullptr;
    // The declared signature; for a property read, result = property type and the index
    // parameters; for a write, no result and (value, index parameters); kind 7 has the
    // name as one more String parameter in both.
    TPSHostSignature Sig, WriteSig;
};

class TPSRuntimeClass {
public:
    // The class's name is given by the host (there is no object model to ask).
    TPSRuntimeClass(void* aClass, const tbtString& AName);
    const tbtString& ClassName() const { return FClassName; }
    void* GetClass() const { return FClass; }
    const TPSClassDesc* Desc() const { return static_cast<const TPSClassDesc*>(FClass); }
    // Newest registration first.
    const TClassItem* FindItem(const tbtString& UpperName) const;

    tbtString FClassName;
    std::int32_t FClassNameHash = 0;
    std::vector<std::unique_ptr<TClassItem>> FClassItems;
    // The published properties of the description (and its ancestors'), bound when no
    // item of that name is registered.
    std::vector<std::unique_ptr<TClassItem>> FPublished;
    const TClassItem* FindPublished(const tbtString& UpperName) const;
    void* FClass = nullptr;
    std::int32_t FEndOfVmt = 0x7FFFFFFF;
};

class TPSRuntimeClassImporter {
public:
    TPSRuntimeClassImporter() = default;
    TPSRuntimeClassImporter(const TPSRuntimeClassImporter&) = delete;
    TPSRuntimeClassImporter& operator=(const TPSRuntimeClassImporter&) = delete;
    // A new importer registered with Exec; with AutoFree, Exec frees it when it is cleared
    // (RCIFreeProc), otherwise the caller does.
    static TPSRuntimeClassImporter* CreateAndRegister(TPSExec& Exec, bool AutoFree);

    // The entry with that name, made for aClass and appended when missing (an existing
    // entry is returned unchanged).
    TPSRuntimeClass* Add2(void* aClass, const tbtString& Name);
    TPSRuntimeClass* FindClass(const tbtString& Name) const; // newest first
    void Clear()
    {
        FClasses.clear();
        FInterfaces.clear();
        FIntfSigs.clear();
    }
    std::size_t Count() const { return FClasses.size(); }
    // Host interfaces, known by name so that member declarations can name them.
    void AddInterface(const TPSIntfDesc* Desc) { FInterfaces.push_back(Desc); }
    // A registered interface or one of their ancestors.
    const TPSIntfDesc* FindInterface(const tbtString& Name) const;
    // Reads the method declarations of the registered interfaces (and their ancestors),
    // once every class and interface is registered, so that they may name any of them;
    // raises std::invalid_argument for a type nobody registered or a handler that
    // disagrees with its declaration.
    void ResolveInterfaces();
    // The declaration of an interface method read by ResolveInterfaces; nil for an
    // interface that is not registered.
    const TPSHostSignature* IntfMethodSig(const TPSIntfMethodDesc* M) const;

private:
    std::vector<std::unique_ptr<TPSRuntimeClass>> FClasses;
    std::vector<const TPSIntfDesc*> FInterfaces;
    std::unordered_map<const TPSIntfMethodDesc*, TPSHostSignature> FIntfSigs;
};

// Registers the "class" import handler for Importer with Exec.
void RegisterClassLibraryRuntime(TPSExec& Exec, TPSRuntimeClassImporter* Importer);
// The "class" and "intf" import handlers.
bool SpecImport(TPSExec* Sender, TPSExternalProcRec* p, void* Tag);
bool InterfaceProc(TPSExec* Sender, TPSExternalProcRec* p, void* Tag);
// Stores an object handle into a cell of class type; any other cell is left alone.
void SetVariantToClass(PPSVariant V, void* Obj);
// Resource procedure that frees an importer when the executer releases its resources.
void RCIFreeProc(TPSExec* Sender, void* P);

} // namespace vesk::ps
