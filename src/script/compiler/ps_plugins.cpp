/*
 * Ties plug-ins and script components together in both directions. Setting a plug-in on an item
 * whose collection has an owner records that owner in the plug-in, and the plug-in's destructor
 * calls back the recorded owners so that they can drop their items. The import hooks are empty by
 * default, so a plug-in overrides just the ones it needs.
 */
#include "script/compiler/ps_plugins.h"

#include <algorithm>

#include "script/compiler/ps_component.h"

namespace vesk::script {

TPSPlugin::~TPSPlugin()
{
    // The component deletes its items that hold this plug-in; take a copy, as it
    // unregisters itself meanwhile.
    const std::vector<TPSScript*> owners = FNotify;
    for (TPSScript* s : owners)
        s->Notification(this);
}

void TPSPlugin::CompOnUses(TPSScript*) {}
void TPSPlugin::ExecOnUses(TPSScript*) {}
void TPSPlugin::CompileImport1(TPSScript*) {}
void TPSPlugin::CompileImport2(TPSScript*) {}
void TPSPlugin::ExecImport1(TPSScript*, vesk::ps::TPSRuntimeClassImporter*) {}
void TPSPlugin::ExecImport2(TPSScript*, vesk::ps::TPSRuntimeClassImporter*) {}

void TPSPlugin::FreeNotification(TPSScript* S)
{
    // Several items of one component may hold the same plug-in; a single entry per component keeps
    // the destructor from notifying it twice.
    if (std::find(FNotify.begin(), FNotify.end(), S) == FNotify.end())
        FNotify.push_back(S);
}

void TPSPlugin::RemoveFreeNotification(TPSScript* S)
{
    FNotify.erase(std::remove(FNotify.begin(), FNotify.end(), S), FNotify.end());
}

void TPSPluginItem::SetPlugin(TPSPlugin* P)
{
    FPlugin = P;
    if (P && FCollection && FCollection->Owner())
        P->FreeNotification(FCollection->Owner());
    FChanged = true;
}

TPSPluginItem* TPSPlugins::Add()
{
    FItems.push_back(std::make_unique<TPSPluginItem>(this));
    return FItems.back().get();
}

TPSPluginItem* TPSPlugins::Add(TPSPlugin* P)
{
    TPSPluginItem* it = Add();
    it->SetPlugin(P);
    return it;
}

void TPSPlugins::Delete(std::size_t I)
{
    // An index past the end is ignored.
    if (I < FItems.size())
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(I));
}

std::vector<TPSPlugin*> TPSPlugins::Active() const
{
    std::vector<TPSPlugin*> r;
    for (const auto& it : FItems)
        if (it->Plugin())
            r.push_back(it->Plugin());
    return r;
}

} // namespace vesk::script
