// Selectors on objects, interfaces and Variants: members of host classes (methods,
// properties, the default array property), constructors, casts, nil, interface method
// calls and late-bound calls on a Variant. Each becomes a call of an import procedure
// that the class records make (classes.cpp).
#include "script/compiler/blocks.h"
#include "script/compiler/classes.h"
#include "script/compiler/compiler.h"
#include "script/runtime/values/ps_container.h"

namespace vesk::script {

namespace ops = vesk::ps;

// Turns a selector on an object, interface or Variant into a call node whose first parameter is
// the value selected on. CheckClass and CheckIntf take the node in p: they leave it alone when the
// selector is not theirs, replace it with the call on success, and empty it after an error. An
// assignment after a property or Variant member is read here as well, so the write becomes part of
// the call. Constructors and casts pass a type number as an extra argument. MakeNilCall differs
// from the rest: it writes its instructions at once instead of returning a node.
bool ValidateParameters(TPSPascalCompiler& C, TPSBlockInfo& Block, TPSParameters& Params, TPSParametersDecl& Decl);

namespace {
// Makes a constant node for a type number, which constructors and casts hand to their import
// procedure.
PPSValue U32Const(TPSPascalCompiler& C, uint32_t v, const TPSPascalParser& p)
{
    auto d = std::make_unique<TPSValueData>(NewVariant(C.at2ut(C.FindBaseType(btU32))));
    d->FData->tu32 = v;
    d->SetParserPos(p);
    return d;
}
} // namespace

// Takes over the object and returns null after an error. The parser must stand just after the
// property name, or on the opening bracket for the default property; the token after the indexes
// decides between reading and writing.
PPSValue TPSBlockCompiler::ReadClassProperty(PPSValue self, TPSCompileTimeClass* cl, TPSHostClassItem* item)
{
    TPSParametersDecl hdr;
    cl->Property_GetHeader(item, hdr);
    auto call = std::make_unique<TPSValueProcNo>();
    call->SetParserPos(P());
    // The slot is added empty so that the indexes land behind it; the object moves in once they
    // have been matched.
    call->FParameters->Add(); // the object
    if (hdr.ParamCount() > 0) {
        if (P().CurrTokenID() != CSTI_OpenBlock) {
            Error(ecOpenBlockExpected);
            return nullptr;
        }
        if (!ReadParameters(true, *call->FParameters))
            return nullptr;
    }
    TPSParametersDecl idx;
    // A copy of the header without its result, so that just the index parameters are matched here.
    // The property's type is taken from hdr further down.
    idx.Assign(hdr);
    idx.FResult = nullptr;
    if (!ValidateParameters(C, *FBlock, *call->FParameters, idx))
        return nullptr;
    auto a = call->FParameters->Item(0);
    a->FExpectedType = TypeOf(self.get());
    a->FParamMode = pmIn;
    a->FValue = std::move(self);
    uint32_t no;
    // With an assignment the setter gets the object, the indexes and then the value: "Obj.Items[2]
    // := 5" passes Obj, 2 and 5.
    if (P().CurrTokenID() == CSTI_Assignment) {
        // The value is read before the setter is asked for, so a read-only property is
        // reported after the value, like any other statement that cannot be written.
        P().Next();
        PPSValue val = calc();
        if (!val)
            return nullptr;
        if (!cl->Property_Set(item, no)) {
            Error(ecReadOnlyProperty);
            return nullptr;
        }
        TPSType* vt = TypeOf(val.get());
        // Nil and procedure pointers skip this comparison; they go on with the property's type as
        // their expected type.
        if (!ValueAs<TPSValueNil>(val.get()) && !ValueAs<TPSValueProcPtr>(val.get()) &&
            !C.IsCompatibleType(C.at2ut(hdr.FResult), vt, false)) {
            ErrorAt(ecTypeMismatch, val.get());
            return nullptr;
        }
        auto v = call->FParameters->Add();
        v->FExpectedType = C.at2ut(hdr.FResult);
        v->FParamMode = pmIn;
        v->FValue = std::move(val);
        call->FProcNo = no;
        // A write yields nothing, so _ProcessFunction reports an error if the call is used where a
        // result is wanted.
        call->FResultType = nullptr;
        return call;
    }
    // Not an assignment, so the property is read and the call yields the property's type.
    if (!cl->Property_Get(item, no)) {
        Error(ecWriteOnlyProperty);
        return nullptr;
    }
    call->FProcNo = no;
    call->FResultType = C.at2ut(hdr.FResult);
    return call;
}

// The member name after "." on an object, an interface or a Variant; false, with the
// value dropped, after an error.
bool TPSBlockCompiler::ReadMemberName(PPSValue& p, std::string& name, std::string& orgName)
{
    // Steps over the period, which the callers have already checked for.
    P().Next();
    if (P().CurrTokenID() != CSTI_Identifier) {
        Error(ecIdentifierExpected);
        p.reset();
        return false;
    }
    // The token form serves the lookups; the original spelling is kept for messages and for the
    // name sent to a Variant.
    name = P().GetToken();
    orgName = P().OriginalToken();
    return true;
}

// A method of an object or interface called through its import procedure, the value first.
void TPSBlockCompiler::ReadMethodCall(PPSValue& p, uint32_t no)
{
    // Steps over the member name, so that ReadProcParameters finds the opening bracket if there
    // are arguments. After an error there p ends up null.
    P().Next();
    p = ReadProcParameters(no, std::move(p));
}

// Leaves p as it is unless its type is a class with a class record and a period, a bracket or,
// with nameIsCurrent, a name follows.
void TPSBlockCompiler::CheckClass(PPSValue& p, bool nameIsCurrent)
{
    TPSType* t = C.GetTypeCopyLink(TypeOf(p.get()));
    if (!t || t->FBaseType != btClass)
        return;
    TPSCompileTimeClass* cl = static_cast<TPSClassType*>(t)->FCL;
    const bool bracket = !nameIsCurrent && P().CurrTokenID() == CSTI_OpenBlock;
    if (!cl || (!nameIsCurrent && P().CurrTokenID() != CSTI_Period && !bracket))
        return;
    TPSHostClassItem* item = nullptr;
    // A bracket directly after the object means the default array property. It stays unread,
    // because ReadClassProperty expects it as the current token.
    if (bracket) {
        if (!cl->Property_Find("", item)) {
            Error(ecSemicolonExpected);
            p.reset();
            return;
        }
        p = ReadClassProperty(std::move(p), cl, item);
        return;
    }
    std::string name, orgName;
    if (nameIsCurrent) {
        if (P().CurrTokenID() != CSTI_Identifier)
            return;
        name = P().GetToken();
        orgName = P().OriginalToken();
    } else if (!ReadMemberName(p, name, orgName))
        return;
    // Methods are searched before properties, so a method wins if both answer to the name.
    if (cl->Func_Find(name, item)) {
        uint32_t no;
        cl->Func_Call(item, no);
        ReadMethodCall(p, no);
        return;
    }
    if (!cl->Property_Find(name, item)) {
        // The name has not been read past, so the caller can still resolve it as something else.
        if (nameIsCurrent)
            return;
        Error(ecUnknownIdentifier, name); // a member is named as the class knows it, upper case
        p.reset();
        return;
    }
    // Steps over the property name, leaving a bracket or an assignment current for
    // ReadClassProperty.
    P().Next();
    p = ReadClassProperty(std::move(p), cl, item);
}

// Handles a period after an interface or a Variant. Interface methods are resolved now; a
// Variant's member name is passed on as text, so a misspelt one is not noticed during compilation.
void TPSBlockCompiler::CheckIntf(PPSValue& p, bool nameIsCurrent)
{
    (void)nameIsCurrent;
    TPSType* t = C.GetTypeCopyLink(TypeOf(p.get()));
    if (!t || (t->FBaseType != btVariant && t->FBaseType != btInterface) || P().CurrTokenID() != CSTI_Period)
        return;
    std::string name, orgName;
    if (!ReadMemberName(p, name, orgName))
        return;
    if (t->FBaseType == btInterface) {
        TPSInterface* intf = static_cast<TPSInterfaceType*>(t)->FIntf;
        int guard = 0;
        // Searches the interface and then its ancestors, so the nearest declaration wins. The
        // guard ends the walk after 1000 steps even if the chain were circular.
        for (TPSInterface* i = intf; i && guard < 1000; i = i->FInheritedFrom, ++guard) {
            size_t idx;
            if (i->Func_Find(name, idx)) {
                uint32_t no;
                // The index belongs to the interface where the name was found, so that one is
                // passed and not the interface of the value.
                Intf_Func_Call(C, *i, idx, no);
                ReadMethodCall(p, no);
                return;
            }
        }
        Error(ecUnknownIdentifier, name);
        p.reset();
        return;
    }
    // A late-bound member of a Variant: IDispatchInvoke(Self, PropertySet, Name, [arguments]).
    P().Next();
    // Variant members need this routine to be registered; without it the member is reported as
    // unknown.
    const int no = C.FindProc("IDISPATCHINVOKE");
    if (no < 0) {
        Error(ecUnknownIdentifier, orgName);
        p.reset();
        return;
    }
    auto args = std::make_unique<TPSValueArray>();
    args->SetParserPos(P());
    TPSParameters list;
    // Round and square brackets give the same argument list, and having neither leaves it empty.
    const bool round = P().CurrTokenID() == CSTI_OpenRound;
    if ((round || P().CurrTokenID() == CSTI_OpenBlock) && !ReadParameters(!round, list)) {
        p.reset();
        return;
    }
    bool set = false;
    if (P().CurrTokenID() == CSTI_Assignment) {
        P().Next();
        // The assigned value becomes the last argument, and the flag tells the routine that this
        // is a write: "V.Cells(1, 2) := 'x'" passes V, True, 'Cells' and [1, 2, 'x'].
        auto v = list.Add();
        v->FValue = calc();
        if (!v->FValue) {
            p.reset();
            return;
        }
        set = true;
    }
    for (auto& a : list.FItems)
        args->Add(std::move(a->FValue));
    auto call = std::make_unique<TPSValueProcNo>();
    call->SetParserPos(P());
    call->FProcNo = static_cast<uint32_t>(no);
    // The cast relies on IDISPATCHINVOKE being an external procedure, as an internal one has no
    // FRegProc.
    TPSParametersDecl* decl = static_cast<TPSExternalProcedure*>(C.FProcs[static_cast<size_t>(no)].get())->FRegProc->FDecl.get();
    C.UseProc(decl);
    call->FResultType = decl->FResult;
    // The four parameters are added in the order in which the routine takes them, and p is moved
    // away here, so nothing below may read the old value.
    call->FParameters->Add()->FValue = std::move(p);
    auto b = NewConstNode(C.FDefaultBoolType);
    static_cast<TPSValueData*>(b.get())->FData->tu8 = set ? 1 : 0;
    static_cast<TPSValueData*>(b.get())->FData->tu32 = set ? 1 : 0; // Boolean is an enumeration
    call->FParameters->Add()->FValue = std::move(b);
    auto s = NewConstNode(C.FindBaseType(btString));
    static_cast<TPSValueData*>(s.get())->FData->tstring = orgName;
    call->FParameters->Add()->FValue = std::move(s);
    call->FParameters->Add()->FValue = std::move(args);
    if (!ValidateParameters(C, *FBlock, *call->FParameters, *decl)) {
        p.reset();
        return;
    }
    p = std::move(call);
}

// Builds the call that converts an object or interface to target. A value of another type, or one
// whose record refuses the cast, is reported as a type mismatch.
PPSValue TPSBlockCompiler::MakeCastCall(PPSValue value, TPSType* target)
{
    TPSType* vt = C.GetTypeCopyLink(TypeOf(value.get()));
    target = C.at2ut(target);
    uint32_t no = 0;
    bool ok = false;
    if (vt && vt->FBaseType == btClass && static_cast<TPSClassType*>(vt)->FCL)
        ok = static_cast<TPSClassType*>(vt)->FCL->CastToType(target, no);
    else if (vt && vt->FBaseType == btInterface && static_cast<TPSInterfaceType*>(vt)->FIntf)
        ok = Intf_CastToType(C, *static_cast<TPSInterfaceType*>(vt)->FIntf, target, no);
    if (!ok) {
        ErrorAt(ecTypeMismatch, value.get());
        return nullptr;
    }
    auto call = std::make_unique<TPSValueProcNo>();
    // Copies the position while value still owns its node; it is moved into the call below.
    call->CopyPos(*value);
    call->FProcNo = no;
    // The call has the target type, so selectors that follow are looked up there and not on the
    // type of the original value.
    call->FResultType = target;
    auto a0 = call->FParameters->Add();
    a0->FExpectedType = C.at2ut(vt);
    a0->FValue = std::move(value);
    auto a1 = call->FParameters->Add();
    a1->FExpectedType = C.at2ut(C.FindBaseType(btU32));
    // The routine learns which type is wanted from this number.
    a1->FValue = U32Const(C, target->FFinalTypeNo, P());
    return call;
}

// Expects t to be a class type and the parser to stand on the token before the constructor's name.
// Returns null after an error.
PPSValue TPSBlockCompiler::ReadConstructor(TPSType* t)
{
    TPSCompileTimeClass* cl = static_cast<TPSClassType*>(t)->FCL;
    P().Next();
    if (P().CurrTokenID() != CSTI_Identifier) {
        Error(ecIdentifierExpected);
        return nullptr;
    }
    TPSHostClassItem* item = nullptr;
    if (!cl || !cl->ClassFunc_Find(P().GetToken(), item)) {
        Error(ecUnknownIdentifier, P().OriginalToken());
        return nullptr;
    }
    uint32_t no;
    cl->ClassFunc_Call(item, no);
    P().Next();
    // There is no object yet, so the number of the named class goes in the place where a method
    // call has its object.
    PPSValue call = ReadProcParameters(no, U32Const(C, C.at2ut(t)->FFinalTypeNo, P()));
    if (!call)
        return nullptr;
    // The object is of the class named, which may descend from the one declaring the constructor.
    if (item->FKind == TPSHostClassItem::ikConstructor)
        static_cast<TPSValueProc*>(call.get())->FResultType = C.at2ut(t);
    // ReadProcParameters took the expected type from the value itself; this fixes it to the 32-bit
    // type in which the class number is passed.
    static_cast<TPSValueProc*>(call.get())->FParameters->Item(0)->FExpectedType = C.at2ut(C.FindBaseType(btU32));
    return call;
}

// Writes code that sets v to nil. t must be a class or an interface, since whatever is not a class
// is cast to an interface type, and v must already be in a form that WriteOutRec can write.
bool TPSBlockCompiler::MakeNilCall(TPSValue* v, TPSType* t)
{
    uint32_t no = 0;
    if (t->FBaseType == btClass) {
        TPSCompileTimeClass* cl = static_cast<TPSClassType*>(t)->FCL;
        if (!cl)
            return true; // a fresh cell already is nil
        cl->SetNil(no);
    } else {
        TPSInterface* i = static_cast<TPSInterfaceType*>(t)->FIntf;
        if (!i)
            return true;
        Intf_SetNil(C, *i, no);
    }
    // The cell is made to point at v, so the called routine changes v itself and not a copy. ptr
    // has to live until the call is written, because releasing it gives up the argument cell.
    auto ptr = AllocPointer(t);
    BlockWriteByte(ops::opSetPointer);
    if (!WriteOutRec(ptr.get(), false) || !WriteOutRec(v, false))
        return false;
    BlockWriteByte(ops::opCall);
    // No result cell is pushed, so unlike _ProcessFunction no opPop follows the call.
    BlockWriteLong(no);
    return true;
}

} // namespace vesk::script
