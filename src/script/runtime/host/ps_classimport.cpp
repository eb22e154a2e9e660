/*
 * Turns the import text of a script's external procedures into a handler and its two extra
 * arguments. CreateAndRegister hooks SpecImport to the "class" prefix with the importer as its
 * tag; SpecImport lets Bind split the text, look up class and member in that importer and fill
 * FProcPtr, FExt1 and FExt2. InterfaceProc does the same for "intf" without any lookup. Classes
 * must be registered before a script that names them is loaded, and ResolveInterfaces has to
 * follow the last class and interface registration it depends on.
 */
#include "script/runtime/host/ps_classimport.h"

#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/host/ps_classes.h"
#include "script/runtime/values/ps_utils.h"

#include <stdexcept>

namespace vesk::ps {

// The class-call procedures live in ps_classes.cpp.
bool ClassCallProcMethod(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool ClassCallProcConstructor(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool ClassCallProcClassMethod(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool ClassCallProcPropertyHelper(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool ClassCallProcPropertyHelperName(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool ClassCallProcEventPropertyHelper(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool ClassCallProcProperty(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool NilProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool CastProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
bool IntfCallProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);

// The hash is taken from FClassName, not AName, which works because FClassName is declared, and so
// initialised, before FClassNameHash. Both describe the upper-cased name, as FindClass expects.
TPSRuntimeClass::TPSRuntimeClass(void* aClass, const tbtString& AName)
    : FClassName(FastUpperCase(AName)), FClassNameHash(MakeHash(FClassName)), FClass(aClass)
{
}

namespace {
// Compares the hash first and the text only on a hash match. The reverse walk lets a later entry
// hide an earlier one of the same name. No case folding happens here, so a mixed-case name finds
// nothing.
const TClassItem* FindIn(const std::vector<std::unique_ptr<TClassItem>>& list, const tbtString& UpperName)
{
    const std::int32_t h = MakeHash(UpperName);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->FNameHash == h && (*it)->FName == UpperName)
            return it->get();
    return nullptr;
}
} // namespace

const TClassItem* TPSRuntimeClass::FindItem(const tbtString& UpperName) const { return FindIn(FClassItems, UpperName); }
const TClassItem* TPSRuntimeClass::FindPublished(const tbtString& UpperName) const
{
    return FindIn(FPublished, UpperName);
}

TPSRuntimeClassImporter* TPSRuntimeClassImporter::CreateAndRegister(TPSExec& Exec, bool AutoFree)
{
    // Exec keeps this raw pointer as the tag of its "class" handler. Without AutoFree the caller
    // has to delete the importer, and must keep it alive as long as Exec may still load class
    // imports.
    auto* ri = new TPSRuntimeClassImporter();
    RegisterClassLibraryRuntime(Exec, ri);
    if (AutoFree)
        Exec.AddResource(RCIFreeProc, ri);
    return ri;
}

TPSRuntimeClass* TPSRuntimeClassImporter::Add2(void* aClass, const tbtString& Name)
{
    // For a known name aClass is ignored, so the first registration decides which description the
    // entry carries.
    if (TPSRuntimeClass* c = FindClass(Name))
        return c;
    // Entries are held by unique_ptr, so pointers handed out earlier stay valid when the vector
    // grows. Clear ends their life.
    FClasses.push_back(std::make_unique<TPSRuntimeClass>(aClass, Name));
    return FClasses.back().get();
}

TPSRuntimeClass* TPSRuntimeClassImporter::FindClass(const tbtString& Name) const
{
    const tbtString n = FastUpperCase(Name);
    const std::int32_t h = MakeHash(n);
    for (auto it = FClasses.rbegin(); it != FClasses.rend(); ++it)
        if ((*it)->FClassNameHash == h && (*it)->FClassName == n)
            return it->get();
    return nullptr;
}

const TPSIntfDesc* TPSRuntimeClassImporter::FindInterface(const tbtString& Name) const
{
    // Each registered interface is searched with its whole ancestor chain before an older
    // registration is tried. A registered interface named like one of the standard ones is found
    // before the built-in description.
    const tbtString n = FastUpperCase(Name);
    for (auto it = FInterfaces.rbegin(); it != FInterfaces.rend(); ++it)
        for (const TPSIntfDesc* d = *it; d; d = d->Parent)
            if (FastUpperCase(d->Name) == n)
                return d;
    // The standard interfaces are known to every script.
    if (n == "IUNKNOWN" || n == "IINTERFACE")
        return &PSIUnknownDesc();
    if (n == "IDISPATCH")
        return &PSIDispatchDesc();
    return nullptr;
}

void TPSRuntimeClassImporter::ResolveInterfaces()
{
    // Answers 0 for an unknown name. A name registered both as class and as interface counts as a
    // class.
    const TPSHostTypeResolver resolve = [this](const tbtString& n) -> TPSBaseType {
        return FindClass(n) ? btClass : FindInterface(n) ? btInterface : 0;
    };
    for (const TPSIntfDesc* top : FInterfaces)
        for (const TPSIntfDesc* d = top; d; d = d->Parent)
            for (const auto& m : d->Methods) {
                // Two interfaces may share an ancestor, whose methods are then met twice; the
                // second visit skips them. The key is the address of the method entry, so a
                // description must stay in place after this call.
                if (FIntfSigs.count(&m))
                    continue;
                TPSHostSignature sig;
                tbtString err;
                if (!ParseHostDeclaration(m.Decl, sig, err, resolve))
                    throw std::invalid_argument("Interface " + d->Name + ", " + m.Decl + ": " + err);
                // Invoke is mandatory, while Accepts is an optional check of the parsed signature.
                // A throw leaves the signatures read before it in the map.
                if (!m.Fn.Invoke || (m.Fn.Accepts && !m.Fn.Accepts(sig)))
                    throw std::invalid_argument("Interface " + d->Name + ", " + m.Decl +
                                                ": the handler differs from the declaration");
                FIntfSigs.emplace(&m, std::move(sig));
            }
}

const TPSHostSignature* TPSRuntimeClassImporter::IntfMethodSig(const TPSIntfMethodDesc* M) const
{
    auto it = FIntfSigs.find(M);
    return it == FIntfSigs.end() ? nullptr : &it->second;
}

void RegisterClassLibraryRuntime(TPSExec& Exec, TPSRuntimeClassImporter* Importer)
{
    Exec.AddSpecialProcImport("class", SpecImport, Importer);
}

void RegisterInterfaceLibraryRuntime(TPSExec& Exec) { Exec.AddSpecialProcImport("intf", InterfaceProc, nullptr); }


namespace {
bool Bind(TPSExternalProcRec* p, TPSRuntimeClassImporter* ri);
} // namespace

bool SpecImport(TPSExec*, TPSExternalProcRec* p, void* Tag)
{
    // A refused import leaves the record as it came, so that the load error names the
    // whole import text.
    const tbtString whole = p->FDecl;
    // Bind writes FName and FDecl before its last checks, so a refusal can come with the record
    // half filled.
    if (Bind(p, static_cast<TPSRuntimeClassImporter*>(Tag)))
        return true;
    p->FDecl = whole;
    p->FName.clear();
    p->FProcPtr = nullptr;
    p->FExt1 = p->FExt2 = nullptr;
    return false;
}

namespace {
bool Bind(TPSExternalProcRec* p, TPSRuntimeClassImporter* ri)
{
    // Six is the length of "class:". From "class:TFOO|BAR@|..." the part kept is "TFOO|BAR@|...".
    if (p->FDecl.size() < 6)
        return false;
    tbtString s = p->FDecl.substr(6);
    // "-" and "+" stand alone without class or member, so they are handled before the text is
    // split at its bars.
    if (s == "-") {
        p->FProcPtr = NilProc;
        return true;
    }
    if (s == "+") {
        p->FProcPtr = CastProc;
        p->FExt2 = ri;
        return true;
    }
    if (!ri)
        return false;
    std::size_t bar = s.find('|');
    if (bar == tbtString::npos)
        return false;
    const tbtString cname = s.substr(0, bar);
    s.erase(0, bar + 1);
    // Names are compared byte for byte: the compiler writes them upper-cased.
    TPSRuntimeClass* cls = nullptr;
    {
        const std::int32_t h = MakeHash(cname);
        cls = ri->FindClass(cname);
        // FindClass folds case, so its hit is checked again against the exact bytes: "TFoo" finds
        // the entry TFOO but is refused here.
        if (cls && (cls->FClassNameHash != h || cls->FClassName != cname))
            cls = nullptr;
    }
    if (!cls)
        return false;
    bar = s.find('|');
    if (bar == tbtString::npos)
        return false;
    tbtString member = s.substr(0, bar);
    // The remainder is binary and may itself contain a bar byte, so only the first two bars
    // separate anything.
    const tbtString rest = s.substr(bar + 1);
    bool write = false;
    // A trailing '@' selects the write side: "COUNT@" becomes member COUNT with write set.
    if (!member.empty() && member.back() == '@') {
        member.pop_back();
        write = true;
    }
    p->FName = member;
    const TClassItem* item = cls->FindItem(member);
    auto countMatches = [&](std::uint32_t indexCount) {
        // Property texts carry the number of index parameters + 1.
        if (rest.size() != 4)
            return false;
        // A plain property carries 1, one with two index parameters carries 3.
        return PSRead<std::uint32_t>(rest.data()) == indexCount + 1;
    };
    bool published = false;
    if (!item) {
        // Published properties are consulted only after the registered items, so a registered
        // member hides a published one of the same name.
        item = cls->FindPublished(member);
        if (!item)
            return false;
        published = true;
    }
    p->FDecl = rest;
    switch (item->b) {
    case 0:
    case 1:
    case 8: {
        if (published)
            return false;
        // cc byte, then the result flag and one flag per parameter: they must be the member's own.
        if (rest.size() < 2 || rest.substr(1) != item->Sig.DeclBytes())
            return false;
        // The second argument depends on the kind: a class method gets the importer, a method gets
        // its kind byte, 0 or 1, stored as a pointer value and never to be dereferenced.
        p->FProcPtr = item->b == 8 ? ClassCallProcClassMethod : ClassCallProcMethod;
        p->FExt1 = const_cast<TClassItem*>(item);
        p->FExt2 = item->b == 8 ? static_cast<void*>(ri) : reinterpret_cast<void*>(static_cast<std::uintptr_t>(item->b));
        return true;
    }
    case 3:
    case 6:
    case 7: {
        if (!countMatches(item->Indexes))
            return false;
        // Only the requested direction has to exist. A property without a setter can be read, but
        // its '@' import fails at load. Event properties keep their accessors in EventGet and
        // EventSet instead.
        if (item->b != 6 && (write ? !item->Prop->Set.Invoke : !item->Prop->Get.Invoke))
            return false;
        if (item->b == 6 && (write ? !item->Prop->EventSet : !item->Prop->EventGet))
            return false;
        if (published) {
            // Published properties keep the whole import text.
            p->FDecl = "class:" + cname + "|" + member + (write ? "@|" : "|") + rest;
            p->FProcPtr = ClassCallProcProperty;
            p->FExt1 = const_cast<TClassItem*>(item);
            // 1 means read and 0 means write.
            p->FExt2 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(write ? 0 : 1));
            return true;
        }
        p->FProcPtr = item->b == 3   ? ClassCallProcPropertyHelper
                      : item->b == 7 ? ClassCallProcPropertyHelperName
                                     : ClassCallProcEventPropertyHelper;
        // The direction is told by which slot holds the item: FExt1 for a read, FExt2 for a write,
        // with the other one null.
        p->FExt1 = write ? nullptr : const_cast<TClassItem*>(item);
        p->FExt2 = write ? const_cast<TClassItem*>(item) : nullptr;
        return true;
    }
    case 4: {
        if (rest.size() < 2 || rest.substr(1) != item->Sig.DeclBytes() || !item->Ctor || !item->Ctor->Fn)
            return false;
        p->FProcPtr = ClassCallProcConstructor;
        p->FExt1 = const_cast<TClassItem*>(item);
        p->FExt2 = ri;
        return true;
    }
    default: return false;
    }
}
} // namespace

bool InterfaceProc(TPSExec*, TPSExternalProcRec* p, void*)
{
    // The text is a six-character prefix ending in '.', a four-byte number and at least two
    // declaration bytes, so the shortest accepted text has 12 bytes.
    if (p->FDecl.size() < 6 || p->FDecl[5] != '.')
        return false;
    tbtString s = p->FDecl.substr(6);
    if (s.size() < 6)
        return false;
    p->FProcPtr = IntfCallProc;
    // The number itself is stored in the pointer field; it is not an address. The declaration
    // starts right after its four bytes.
    p->FExt1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(PSRead<std::uint32_t>(s.data())));
    p->FDecl = s.substr(4);
    return true;
}

void SetVariantToClass(PPSVariant V, void* Obj)
{
    // The type check keeps a pointer-sized write out of cells that may be smaller or hold managed
    // data.
    if (V && V->FType && V->FType->BaseType() == btClass)
        PSWrite(V->Data(), Obj);
}

// The cast back to the real type is needed for delete to run the importer's destructor.
void RCIFreeProc(TPSExec*, void* P) { delete static_cast<TPSRuntimeClassImporter*>(P); }

} // namespace vesk::ps
