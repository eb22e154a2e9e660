/*
 * Turns host class and interface descriptions into compile-time symbols, and turns each use of a
 * member into a nameless external procedure described by a short import text. DeclareHostNames
 * first creates entries that have only a name; RegisterClassDesc and RegisterIntfDesc then fill
 * them in, ancestors first, so that a member can mention a type declared later. Lookups walk from
 * a class up its FInheritsFrom chain and yield an item, which is then handed to a call, get or set
 * method. That method creates the import on first use and caches its number; kAllOnes in a number
 * field means that no import exists yet.
 */
#include "script/compiler/classes.h"

#include "script/compiler/compiler.h"
#include "script/runtime/host/ps_classes.h"
#include "script/runtime/values/ps_intf.h"

namespace vesk::script {

void TPSHostClassItem::SetOrgName(const std::string& Value)
{
    FOrgName = Value;
    // Lookups compare FNameHash and then FName, so both must come from the same upper-case text.
    // Setting one without the other makes the item impossible to find.
    FName = FastUpperCase(Value);
    FNameHash = MakeHash(FName);
}

// ClassName is stored as given and later goes into the import texts, so the caller passes it in
// upper case already, as CreateC does.
TPSCompileTimeClass::TPSCompileTimeClass(const std::string& ClassName, TPSPascalCompiler* Owner, TPSType* aType)
    : FClassName(ClassName), FClassNameHash(MakeHash(ClassName)), FType(aType), FOwner(Owner)
{
}

std::unique_ptr<TPSCompileTimeClass> TPSCompileTimeClass::CreateC(const vesk::ps::TPSClassDesc* FClass,
                                                                  TPSPascalCompiler* Owner, TPSType* aType)
{
    auto c = std::make_unique<TPSCompileTimeClass>(FastUpperCase(FClass->Name), Owner, aType);
    // Only the pointer is kept: the description must outlive this record. It also marks the class
    // as described rather than merely named.
    c->FClass = FClass;
    return c;
}

bool TPSCompileTimeClass::RegisterMethod(const std::string& Decl)
{
    TPSParametersDecl d;
    std::string name, header;
    bool ctor = false;
    const bool classMethod = vesk::ps::PSSplitClassMethod(Decl, header);
    // A header that is both a class method and a constructor is refused. The item is created only
    // after this test, so a false result leaves FClassItems as it was.
    if (!FOwner->ParseMethod(FClassName, header, name, d, ctor) || (classMethod && ctor))
        return false;
    auto item = std::make_unique<TPSHostClassItem>(this, ctor          ? TPSHostClassItem::ikConstructor
                                                         : classMethod ? TPSHostClassItem::ikClassMethod
                                                                       : TPSHostClassItem::ikMethod);
    item->SetOrgName(name);
    item->FDecl->Assign(d);
    // Duplicates are not rejected. Since lookups scan from the end, a later item hides an earlier
    // one of the same name and kind.
    FClassItems.push_back(std::move(item));
    return true;
}

// PropertyType is a list of words: the first is the type of the value, each further one the type
// of an index. "String Integer" gives a String result and one index parameter, named param1. The
// item joins FClassItems only after every word has been resolved, so the caller can tell a dropped
// property by an unchanged Count().
void TPSCompileTimeClass::RegisterProperty(const std::string& PropertyName, const std::string& PropertyType,
                                           TPSPropType PropAC)
{
    auto item = std::make_unique<TPSHostClassItem>(this, TPSHostClassItem::ikProperty);
    item->FAccessType = PropAC;
    item->SetOrgName(PropertyName);
    std::string rest = PropertyType;
    bool first = true;
    for (;;) {
        std::string w = GRFW(rest);
        if (w.empty())
            break;
        TPSType* t = FOwner->FindType(FastUpperCase(w));
        if (!t)
            return; // not a script type: nothing is registered
        if (first) {
            item->FDecl->FResult = t;
            first = false;
        } else {
            TPSParameterDecl* p = item->FDecl->AddParam();
            p->SetOrgName("param" + std::to_string(item->FDecl->ParamCount()));
            p->FMode = pmIn;
            p->FType = t;
        }
    }
    FClassItems.push_back(std::move(item));
}

namespace {
// Events are judged by their event accessors, other properties by Get and Set. With neither
// accessor the result would be iptW, so callers ask HasAccess first.
TPSPropType AccessOf(const vesk::ps::TPSClassPropertyDesc& p)
{
    const bool r = p.IsEvent() ? bool(p.EventGet) : bool(p.Get.Invoke);
    const bool w = p.IsEvent() ? bool(p.EventSet) : bool(p.Set.Invoke);
    return r && w ? iptRW : r ? iptR : iptW;
}
bool HasAccess(const vesk::ps::TPSClassPropertyDesc& p)
{
    return p.IsEvent() ? (p.EventGet || p.EventSet) : (p.Get.Invoke || p.Set.Invoke);
}
} // namespace

// A property whose type the script does not know is passed over silently here, whereas
// RegisterClassDesc raises an error for an unpublished one.
void TPSCompileTimeClass::RegisterPublishedProperties()
{
    if (!FClass)
        return;
    // The class's own published properties, last first (the ancestors declare theirs).
    for (auto it = FClass->Properties.rbegin(); it != FClass->Properties.rend(); ++it)
        if (it->Published && HasAccess(*it))
            RegisterProperty(it->Name, it->Types, AccessOf(*it));
}

// Walks the description's ancestors, not FInheritsFrom, and adds the property found to this class
// itself, even when an ancestor declares it.
bool TPSCompileTimeClass::RegisterPublishedProperty(const std::string& Name)
{
    if (!FClass)
        return false;
    const std::string up = FastUpperCase(Name);
    for (const vesk::ps::TPSClassDesc* c = FClass; c; c = c->Ancestor)
        for (const auto& p : c->Properties)
            if (p.Published && FastUpperCase(p.Name) == up) {
                // The nearest declaration decides: one without accessors ends the search, and an
                // ancestor's property of the same name is not tried.
                if (!HasAccess(p))
                    return false;
                RegisterProperty(p.Name, p.Types, AccessOf(p));
                return true;
            }
    return false;
}

// Looks only at this class's own items, so the property must have been registered here before. It
// must also take at least one index, since the default property is the one used when no name is
// given.
void TPSCompileTimeClass::SetDefaultPropery(const std::string& Name)
{
    const std::string up = FastUpperCase(Name);
    const int32_t h = MakeHash(up);
    // The index is unsigned, so it is tested before it is decremented: three items are visited as
    // 2, 1, 0, and an empty list not at all.
    for (size_t i = FClassItems.size(); i-- > 0;) {
        TPSHostClassItem* it = FClassItems[i].get();
        if (it->FNameHash != h || it->FName != up)
            continue;
        if (it->FKind != TPSHostClassItem::ikProperty)
            throw EPSCompilerException("Not a property");
        if (it->FDecl->ParamCount() == 0)
            throw EPSCompilerException("Not an array property");
        // A position is stored, not a pointer, so items may be appended afterwards but not removed
        // or reordered.
        FDefaultProperty = static_cast<uint32_t>(i);
        return;
    }
    throw EPSCompilerException("Unknown Property");
}

bool TPSCompileTimeClass::IsCompatibleWith(const TPSType* aType) const
{
    // This test also makes the cast below valid, since only a btClass type is treated as a
    // TPSClassType.
    if (!aType || aType->FBaseType != btClass)
        return false;
    // Bounds the walk at 1000 classes, so that a loop in the FInheritsFrom chain ends in false
    // instead of hanging the compiler.
    int guard = 0;
    // Starts at the given type and climbs, so the answer is true when aType is this class or a
    // descendant of it, not the other way round.
    for (const TPSCompileTimeClass* c = static_cast<const TPSClassType*>(aType)->FCL; c && guard < 1000;
         c = c->FInheritsFrom, ++guard)
        if (c == this)
            return true;
    return false;
}

// Name must be in upper case already, because it is compared without folding. Own items come
// before inherited ones, and Item is left untouched when nothing matches.
bool TPSCompileTimeClass::Find(const std::string& Name, TPSHostClassItem*& Item,
                               bool (*accept)(const TPSHostClassItem&)) const
{
    const int32_t h = MakeHash(Name);
    int guard = 0;
    for (const TPSCompileTimeClass* c = this; c && guard < 1000; c = c->FInheritsFrom, ++guard)
        for (size_t i = c->FClassItems.size(); i-- > 0;) {
            TPSHostClassItem* it = c->FClassItems[i].get();
            // The filter is part of the match: an item of the wrong kind does not hide one of the
            // right kind with the same name further up the chain.
            if (accept(*it) && it->FNameHash == h && it->FName == Name) {
                Item = it;
                return true;
            }
        }
    return false;
}

bool TPSCompileTimeClass::Func_Find(const std::string& Name, TPSHostClassItem*& Item) const
{
    // Constructors and class methods are accepted here as well; only properties are left out.
    return Find(Name, Item, [](const TPSHostClassItem& i) { return i.FKind != TPSHostClassItem::ikProperty; });
}

bool TPSCompileTimeClass::ClassFunc_Find(const std::string& Name, TPSHostClassItem*& Item) const
{
    return Find(Name, Item, [](const TPSHostClassItem& i) {
        return i.FKind == TPSHostClassItem::ikConstructor || i.FKind == TPSHostClassItem::ikClassMethod;
    });
}

bool TPSCompileTimeClass::Property_Find(const std::string& Name, TPSHostClassItem*& Item) const
{
    // An empty name asks for the default property instead, which the loop below takes from the
    // nearest class that has one.
    if (!Name.empty())
        return Find(Name, Item, [](const TPSHostClassItem& i) { return i.FKind == TPSHostClassItem::ikProperty; });
    int guard = 0;
    for (const TPSCompileTimeClass* c = this; c && guard < 1000; c = c->FInheritsFrom, ++guard)
        if (c->FDefaultProperty != kAllOnes) {
            Item = c->FClassItems[c->FDefaultProperty].get();
            return true;
        }
    return false;
}

// Besides returning the procedure number, it sets Rp to the new entry, so that the caller can fill
// in its declaration.
uint32_t TPSCompileTimeClass::MakeImport(TPSRegProc*& Rp, const std::string& ImportDecl)
{
    return MakeNamelessImport(*FOwner, Rp, ImportDecl);
}

namespace {
// Lowest byte first, whatever the byte order of the machine: 2 becomes 02 00 00 00. The result
// usually holds zero bytes, so it must be handled by length and not as a C string.
std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string MethodText(const TPSHostClassItem& it)
{
    // The class named is the one that declares the item, not the one it was called through. For a
    // function BAR of TFOO with one pmIn and one pmInOut parameter the text is "class:TFOO|BAR|"
    // followed by the bytes 0, 1, 0, 1: convention, has a result, then one flag per parameter.
    std::string s = "class:" + it.FOwner->FClassName + "|" + it.FName + "|";
    // Zero bytes are appended one at a time because a string literal would end at the first of
    // them.
    s.push_back('\0'); // register convention
    s.push_back(it.FDecl->FResult ? '\1' : '\0');
    for (const auto& p : it.FDecl->FParams)
        s.push_back(p->FMode == pmIn ? '\0' : '\1');
    return s;
}
} // namespace

bool TPSCompileTimeClass::Func_Call(TPSHostClassItem* Item, uint32_t& ProcNo)
{
    // The number is cached in the item, so descendants that inherit the method share one import
    // with the class that declares it.
    if (Item->FMethodNo == kAllOnes) {
        TPSRegProc* rp;
        Item->FMethodNo = MakeImport(rp, MethodText(*Item));
        FOwner->UseProc(Item->FDecl.get());
        rp->FDecl->Assign(*Item->FDecl);
    }
    ProcNo = Item->FMethodNo;
    return true;
}

bool TPSCompileTimeClass::ClassFunc_Call(TPSHostClassItem* Item, uint32_t& ProcNo)
{
    // Only constructing an abstract class is worth a warning; its class methods are fine.
    if (FIsAbstract && Item->FKind == TPSHostClassItem::ikConstructor)
        FOwner->MakeWarning("", ewAbstractClass, "");
    return Func_Call(Item, ProcNo);
}

bool TPSCompileTimeClass::Property_GetHeader(TPSHostClassItem* Item, TPSParametersDecl& Dest)
{
    // The header has the type of the value as its result and the index types as its parameters, as
    // RegisterProperty laid them out.
    FOwner->UseProc(Item->FDecl.get());
    Dest.Assign(*Item->FDecl);
    return true;
}

bool TPSCompileTimeClass::Property_Get(TPSHostClassItem* Item, uint32_t& ProcNo)
{
    if (Item->FAccessType == iptW)
        return false;
    if (Item->FReadProcNo == kAllOnes) {
        TPSRegProc* rp;
        // The number after the name counts the indexes plus one for the value: a property with one
        // index gives 2, stored as 02 00 00 00.
        const std::string text = "class:" + Item->FOwner->FClassName + "|" + Item->FName + "|" +
                                 Le32(static_cast<uint32_t>(Item->FDecl->ParamCount()) + 1);
        Item->FReadProcNo = MakeImport(rp, text);
        // Only the result type is put on the import; its index parameters are not declared there.
        rp->FDecl->FResult = FOwner->at2ut(Item->FDecl->FResult);
    }
    ProcNo = Item->FReadProcNo;
    return true;
}

bool TPSCompileTimeClass::Property_Set(TPSHostClassItem* Item, uint32_t& ProcNo)
{
    if (Item->FAccessType == iptR)
        return false;
    if (Item->FWriteProcNo == kAllOnes) {
        TPSRegProc* rp;
        // The "@" after the name keeps the write import apart from the read import, whose text is
        // otherwise the same.
        const std::string text = "class:" + Item->FOwner->FClassName + "|" + Item->FName + "@|" +
                                 Le32(static_cast<uint32_t>(Item->FDecl->ParamCount()) + 1);
        Item->FWriteProcNo = MakeImport(rp, text);
    }
    ProcNo = Item->FWriteProcNo;
    return true;
}

bool TPSCompileTimeClass::SetNil(uint32_t& ProcNo)
{
    if (FNilProc == kAllOnes) {
        TPSRegProc* rp;
        // The text is the same for every class. What differs is the type of the parameter, hence
        // one import per class, cached in FNilProc.
        FNilProc = MakeImport(rp, "class:-");
        TPSParameterDecl* p = rp->FDecl->AddParam();
        p->SetOrgName("VarNo");
        // The variable itself is passed, not its value, so that the procedure can change it.
        p->FMode = pmInOut;
        p->FType = FOwner->at2ut(FType);
    }
    ProcNo = FNilProc;
    return true;
}

bool TPSCompileTimeClass::CastToType(TPSType* IntoType, uint32_t& ProcNo)
{
    // A class may be cast to a class or an interface. A null IntoType passes too and leaves the
    // import without a result type.
    if (IntoType && IntoType->FBaseType != btClass && IntoType->FBaseType != btInterface)
        return false;
    if (FCastProc == kAllOnes) {
        TPSRegProc* rp;
        FCastProc = MakeImport(rp, "class:+");
        TPSParameterDecl* p = rp->FDecl->AddParam();
        p->SetOrgName("Org");
        p->FType = FOwner->at2ut(FType);
        p = rp->FDecl->AddParam();
        p->SetOrgName("TypeNo");
        p->FType = FOwner->at2ut(FOwner->FindBaseType(btU32));
        rp->FDecl->FResult = IntoType ? FOwner->at2ut(IntoType) : nullptr;
    }
    ProcNo = FCastProc;
    return true;
}

// ---- interfaces ------------------------------------------------------------------------

bool Intf_Func_Call(TPSPascalCompiler& C, TPSInterface& I, size_t MethodIndex, uint32_t& ProcNo)
{
    // MethodIndex is a position in FMethods, not a slot number, and must be below its size: it is
    // not checked here.
    TPSInterfaceMethod& m = I.FMethods[MethodIndex];
    if (m.FScriptProcNo == kAllOnes) {
        // An interface method is identified by slot instead of name. Slot 3 gives "intf:." and 03
        // 00 00 00, then the calling convention, the result flag and one flag per parameter, where
        // 0 means pmIn.
        std::string text = "intf:." + Le32(m.FSlot);
        text.push_back(static_cast<char>(m.FCC));
        text.push_back(m.FDecl->FResult ? '\1' : '\0');
        for (const auto& p : m.FDecl->FParams)
            text.push_back(p->FMode == pmIn ? '\0' : '\1');
        TPSRegProc* rp;
        m.FScriptProcNo = MakeNamelessImport(C, rp, text);
        C.UseProc(m.FDecl.get());
        rp->FDecl->Assign(*m.FDecl);
    }
    ProcNo = m.FScriptProcNo;
    return true;
}

bool Intf_SetNil(TPSPascalCompiler& C, TPSInterface& I, uint32_t& ProcNo)
{
    if (I.FNilProc == kAllOnes) {
        TPSRegProc* rp;
        // Interfaces share the import text of classes; only the parameter type and the place of
        // the cached number differ.
        I.FNilProc = MakeNamelessImport(C, rp, "class:-");
        TPSParameterDecl* p = rp->FDecl->AddParam();
        p->SetOrgName("VarNo");
        p->FMode = pmInOut;
        p->FType = C.at2ut(I.FType);
    }
    ProcNo = I.FNilProc;
    return true;
}

bool Intf_CastToType(TPSPascalCompiler& C, TPSInterface& I, TPSType* IntoType, uint32_t& ProcNo)
{
    // Unlike a class, an interface can be cast only to another interface, or to no stated type.
    if (IntoType && IntoType->FBaseType != btInterface)
        return false;
    if (I.FCastProc == kAllOnes) {
        TPSRegProc* rp;
        I.FCastProc = MakeNamelessImport(C, rp, "class:+");
        TPSParameterDecl* p = rp->FDecl->AddParam();
        p->SetOrgName("Org");
        p->FType = C.at2ut(I.FType);
        p = rp->FDecl->AddParam();
        p->SetOrgName("TypeNo");
        p->FType = C.at2ut(C.FindBaseType(btU32));
        rp->FDecl->FResult = IntoType ? C.at2ut(IntoType) : nullptr;
    }
    ProcNo = I.FCastProc;
    return true;
}

// ---- the host's description ----------------------------------------------------------------

namespace {
// An interface by name, declared (its ancestors first) when it is not known yet.
TPSInterface* DeclareIntf(TPSPascalCompiler& C, const vesk::ps::TPSIntfDesc& Desc)
{
    TPSType* t = C.FindType(Desc.Name);
    if (t && t->FBaseType == btInterface && static_cast<TPSInterfaceType*>(t)->FIntf)
        return static_cast<TPSInterfaceType*>(t)->FIntf;
    // The recursion ends at an interface without a parent. No methods are added here; they are
    // left to RegisterIntfDesc.
    TPSInterface* parent = Desc.Parent ? DeclareIntf(C, *Desc.Parent) : nullptr;
    return C.AddInterface(parent, Desc.Guid, Desc.Name);
}
} // namespace

void DeclareHostNames(TPSPascalCompiler& C, const std::vector<const vesk::ps::TPSClassDesc*>& Classes,
                      const std::vector<const vesk::ps::TPSIntfDesc*>& Interfaces)
{
    // Ancestors shared by several classes are added once, thanks to the FindClass test. These
    // entries have no parent or description yet, and RegisterClassDesc supplies both.
    for (const vesk::ps::TPSClassDesc* d : Classes)
        for (const vesk::ps::TPSClassDesc* c = d; c; c = c->Ancestor)
            if (!C.FindClass(c->Name))
                C.AddClassN(nullptr, c->Name);
    for (const vesk::ps::TPSIntfDesc* d : Interfaces)
        DeclareIntf(C, *d);
}

TPSCompileTimeClass* RegisterClassDesc(TPSPascalCompiler& C, const vesk::ps::TPSClassDesc& Desc)
{
    // An ancestor registered before its descendants is registered once.
    if (TPSCompileTimeClass* done = C.FindClass(Desc.Name); done && done->FClass == &Desc)
        return done;
    TPSCompileTimeClass* parent = nullptr;
    if (Desc.Ancestor) {
        parent = C.FindClass(Desc.Ancestor->Name);
        // An entry with the right name may still be a bare name without a description, so the
        // pointer is compared as well before the parent is taken as registered.
        if (!parent || parent->FClass != Desc.Ancestor)
            parent = RegisterClassDesc(C, *Desc.Ancestor);
    }
    // A class declared by name beforehand (so that types could name it) is completed.
    TPSCompileTimeClass* cl = C.FindClass(Desc.Name);
    // A null FClass marks an entry made by DeclareHostNames. It is completed in place, because
    // types may refer to it already.
    if (cl && !cl->FClass) {
        cl->FClass = &Desc;
        if (parent)
            cl->FInheritsFrom = parent;
    } else {
        cl = C.AddClass(parent, Desc);
    }
    cl->FIsAbstract = Desc.Abstract;
    auto refuse = [&](const std::string& what) {
        throw EPSCompilerException("Unable to register " + Desc.Name + "." + what);
    };
    for (const auto& m : Desc.Constructors)
        if (!cl->RegisterMethod(m.Decl))
            refuse(m.Decl);
    for (const auto& m : Desc.Methods)
        if (!cl->RegisterMethod(m.Decl))
            refuse(m.Decl);
    for (const auto& p : Desc.Properties) {
        // Published properties are left to RegisterPublishedProperties below, which would
        // otherwise add them twice.
        if (p.Published || !HasAccess(p))
            continue;
        // RegisterProperty returns nothing, so a grown item count is the only sign that the types
        // were understood.
        const size_t before = cl->Count();
        cl->RegisterProperty(p.Name, p.Types, AccessOf(p));
        if (cl->Count() == before)
            refuse(p.Name);
    }
    cl->RegisterPublishedProperties();
    // Comes last, because SetDefaultPropery looks among the items registered above and raises an
    // error when the name is not there.
    for (const auto& p : Desc.Properties)
        if (p.Default)
            cl->SetDefaultPropery(p.Name);
    return cl;
}

TPSInterface* RegisterIntfDesc(TPSPascalCompiler& C, const vesk::ps::TPSIntfDesc& Desc)
{
    // The ancestor's methods come first in the slots: it is registered whole.
    TPSInterface* parent = Desc.Parent ? RegisterIntfDesc(C, *Desc.Parent) : nullptr;
    TPSInterface* i = C.AddInterface(parent, Desc.Guid, Desc.Name);
    if (!i->FMethods.empty())
        return i; // registered already (an ancestor of another, say)
    // Reserved slots are taken before the interface's own methods: with three of them, the first
    // method declared here follows three dummies.
    for (uint32_t k = 0; k < Desc.ReservedSlots; ++k)
        i->RegisterDummyMethod();
    // The order of Desc.Methods sets the order of the slots, so it must match the host's
    // interface.
    for (const auto& m : Desc.Methods)
        if (!i->RegisterMethod(C, m.Decl, 0))
            throw EPSCompilerException("Unable to register " + Desc.Name + "." + m.Decl);
    return i;
}

} // namespace vesk::script
