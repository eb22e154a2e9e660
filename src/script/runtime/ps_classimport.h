#pragma once
// The run-time registry of host classes. This engine exposes no host class members
// to scripts, so the registry knows classes by name only: "class:" imports of members
// never bind (the container is refused at load, as without a registry), and the
// object values a host stores into script globals keep their class name for it.
#include <cstdint>
#include <memory>
#include <vector>

#include "script/runtime/ps_exec.h"

namespace vesk::ps {

class TPSRuntimeClass {
public:
    // The class's name is given by the host (there is no object model to ask).
    TPSRuntimeClass(void* aClass, const tbtString& AName);
    const tbtString& ClassName() const { return FClassName; }
    void* GetClass() const { return FClass; }

    tbtString FClassName;
    std::int32_t FClassNameHash = 0;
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
    void Clear() { FClasses.clear(); }
    std::size_t Count() const { return FClasses.size(); }

private:
    std::vector<std::unique_ptr<TPSRuntimeClass>> FClasses;
};

// Registers the "class" import handler for Importer with Exec.
void RegisterClassLibraryRuntime(TPSExec& Exec, TPSRuntimeClassImporter* Importer);
// The "class" import handler: no member binds in this engine.
bool SpecImport(TPSExec* Sender, TPSExternalProcRec* p, void* Tag);
// Stores an object into a cell of class type; any other cell is left alone.
void SetVariantToClass(PPSVariant V, void* Obj);
// Resource procedure that frees an importer when the executer releases its resources.
void RCIFreeProc(TPSExec* Sender, void* P);

} // namespace vesk::ps
