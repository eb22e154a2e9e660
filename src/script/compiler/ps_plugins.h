#pragma once
// Plug-ins of the script host component: each adds routines or classes at fixed
// points of a compile and of a load (see TPSScript). A plug-in may serve several
// components; when it is destroyed, the items that hold it are removed from them.
#include <memory>
#include <string>
#include <vector>

namespace vesk::ps {
class TPSRuntimeClassImporter;
}

namespace vesk::script {

class TPSScript;
class TPSPlugins;

class TPSPlugin {
public:
    TPSPlugin() = default;
    virtual ~TPSPlugin();
    TPSPlugin(const TPSPlugin&) = delete;
    TPSPlugin& operator=(const TPSPlugin&) = delete;

    // Compile: before the host's import event (CompOnUses, CompileImport1) and after it
    // (CompileImport2). Load: around the host's execution-import event (ExecImport1,
    // ExecImport2), then ExecOnUses once the class library is registered.
    virtual void CompOnUses(TPSScript* CompExec);
    virtual void ExecOnUses(TPSScript* CompExec);
    virtual void CompileImport1(TPSScript* CompExec);
    virtual void CompileImport2(TPSScript* CompExec);
    virtual void ExecImport1(TPSScript* CompExec, vesk::ps::TPSRuntimeClassImporter* ri);
    virtual void ExecImport2(TPSScript* CompExec, vesk::ps::TPSRuntimeClassImporter* ri);

    std::string Name;

    // The component is told when this plug-in goes away.
    void FreeNotification(TPSScript* S);
    void RemoveFreeNotification(TPSScript* S);

private:
    std::vector<TPSScript*> FNotify;
};

class TPSPluginItem {
public:
    explicit TPSPluginItem(TPSPlugins* Collection) : FCollection(Collection) {}
    TPSPlugin* Plugin() const { return FPlugin; }
    void SetPlugin(TPSPlugin* P);
    void Assign(const TPSPluginItem& Source) { SetPlugin(Source.FPlugin); }
    std::string GetDisplayName() const { return FPlugin ? FPlugin->Name : "<nil>"; }
    bool Changed() const { return FChanged; }

private:
    TPSPlugins* FCollection;
    TPSPlugin* FPlugin = nullptr;
    bool FChanged = false;
};

class TPSPlugins {
public:
    explicit TPSPlugins(TPSScript* CompExec) : FCompExec(CompExec) {}
    TPSPlugins(const TPSPlugins&) = delete;
    TPSPlugins& operator=(const TPSPlugins&) = delete;

    TPSScript* Owner() const { return FCompExec; }
    TPSPluginItem* Add();
    // Appends an item holding P.
    TPSPluginItem* Add(TPSPlugin* P);
    std::size_t Count() const { return FItems.size(); }
    TPSPluginItem* Items(std::size_t I) const { return I < FItems.size() ? FItems[I].get() : nullptr; }
    void Delete(std::size_t I);
    // Every plug-in that is set, in collection order.
    std::vector<TPSPlugin*> Active() const;

private:
    TPSScript* FCompExec;
    std::vector<std::unique_ptr<TPSPluginItem>> FItems;
};

} // namespace vesk::script
