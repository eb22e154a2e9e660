/*
 * Keeps host classes under upper-cased names and ties that registry to an executer as the tag of
 * its "class" import handler. Add2 looks a name up through FindClass before appending, so "TForm"
 * and "TFORM" share one entry.
 */
#include "script/runtime/ps_classimport.h"

#include "script/runtime/ps_utils.h"

namespace vesk::ps {

// The hash is taken from the upper-cased member, so FClassName must stay declared before
// FClassNameHash.
TPSRuntimeClass::TPSRuntimeClass(void* aClass, const tbtString& AName)
    : FClassName(FastUpperCase(AName)), FClassNameHash(MakeHash(FClassName)), FClass(aClass)
{
}

TPSRuntimeClassImporter* TPSRuntimeClassImporter::CreateAndRegister(TPSExec& Exec, bool AutoFree)
{
    auto* ri = new TPSRuntimeClassImporter();
    RegisterClassLibraryRuntime(Exec, ri);
    if (AutoFree)
        Exec.AddResource(RCIFreeProc, ri);
    return ri;
}

TPSRuntimeClass* TPSRuntimeClassImporter::Add2(void* aClass, const tbtString& Name)
{
    if (TPSRuntimeClass* c = FindClass(Name))
        return c;
    // Each entry has its own allocation, so pointers handed out earlier survive the vector's
    // growth, until Clear.
    FClasses.push_back(std::make_unique<TPSRuntimeClass>(aClass, Name));
    return FClasses.back().get();
}

TPSRuntimeClass* TPSRuntimeClassImporter::FindClass(const tbtString& Name) const
{
    const tbtString n = FastUpperCase(Name);
    const std::int32_t h = MakeHash(n);
    // The hash rejects most entries cheaply; the name comparison settles collisions.
    for (auto it = FClasses.rbegin(); it != FClasses.rend(); ++it)
        if ((*it)->FClassNameHash == h && (*it)->FClassName == n)
            return it->get();
    return nullptr;
}

void RegisterClassLibraryRuntime(TPSExec& Exec, TPSRuntimeClassImporter* Importer)
{
    Exec.AddSpecialProcImport("class", SpecImport, Importer);
}

bool SpecImport(TPSExec*, TPSExternalProcRec*, void*) { return false; }

void SetVariantToClass(PPSVariant V, void* Obj)
{
    // A null or untyped cell is skipped too.
    if (V && V->FType && V->FType->BaseType() == btClass)
        PSWrite(V->Data(), Obj);
}

void RCIFreeProc(TPSExec*, void* P) { delete static_cast<TPSRuntimeClassImporter*>(P); }

} // namespace vesk::ps
