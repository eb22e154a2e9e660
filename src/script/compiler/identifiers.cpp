// Identifiers and selectors: what a name stands for in the current block, and
// the field, index and call selectors after it. Also the type of a value node
// and the matching of call arguments with a signature.
#include "script/compiler/blocks.h"
#include "script/compiler/compiler.h"

namespace vesk::script {

// Resolves names and the selectors after them into value nodes, and checks call arguments against
// a signature. GetIdentifier looks a name up from the innermost scope outwards, builds a node, and
// hands it to RunSelectorChain, which applies the field, index, class, interface and call steps
// until the node stops changing. CheckFurther does the record, array and string part and extends
// or wraps the node it is given. GetTypeNo supplies the type that each step decides on. Nodes are
// owned by unique pointers, and a null node means that compiling the expression has failed.
TPSType* GetTypeNo(TPSPascalCompiler& C, TPSBlockInfo& Block, TPSValue* X)
{
    if (!X)
        return nullptr;
    // One jump on the kind: every operand of a long story's expressions comes here.
    switch (X->FKind) {
    case TPSValueKind::UnOp:
        return static_cast<TPSUnValueOp*>(X)->FType;
    case TPSValueKind::BinOp:
        return static_cast<TPSBinValueOp*>(X)->FType;
    case TPSValueKind::Array:
        return C.at2ut(C.FindType("TVARIANTARRAY"));
    case TPSValueKind::Data: {
        auto d = static_cast<TPSValueData*>(X);
        return d->FData ? d->FData->FType : nullptr;
    }
    case TPSValueKind::ProcNo:
    case TPSValueKind::ProcVal:
        return static_cast<TPSValueProc*>(X)->FResultType;
    case TPSValueKind::Replace:
        // A replacement has no type of its own; the question is passed to the value that stands in
        // for it.
        return GetTypeNo(C, Block, static_cast<TPSValueReplace*>(X)->FNewValue);
    case TPSValueKind::CallField:
        return static_cast<TPSValueCallField*>(X)->FType;
    case TPSValueKind::GlobalVar:
    case TPSValueKind::LocalVar:
    case TPSValueKind::AllocatedStackVar:
    case TPSValueKind::ParamVar:
        break;
    default:
        return nullptr;
    }
    auto v = static_cast<TPSValueVar*>(X);
    // Each field or index selector on a variable stores the type it yields, so the last one gives
    // the type of the whole path. Only a bare variable needs its declaration looked up.
    if (v->GetRecCount() > 0)
        return v->GetRecItem(v->GetRecCount() - 1)->FType;
    if (auto g = ValueAs<TPSValueGlobalVar>(v))
        return g->FAddress < C.FVars.size() ? C.FVars[g->FAddress]->FType : nullptr;
    if (auto pv = ValueAs<TPSValueParamVar>(v)) {
        TPSParametersDecl* decl = Block.FProc->FDecl.get();
        int32_t n = pv->FParamNo;
        // In a function, number 0 is the result and the declared parameters start at 1, so 1 is
        // lowered to index 0 of the declaration. In a procedure the numbers are indexes already.
        // GetIdentifier numbers parameters in the same way.
        if (decl->FResult) {
            if (n == 0)
                return decl->FResult;
            --n;
        }
        auto prm = decl->GetParam(static_cast<size_t>(n));
        return prm ? prm->FType : nullptr;
    }
    if (auto l = ValueAs<TPSValueLocalVar>(v)) {
        auto& vars = Block.FProc->FProcVars;
        return l->FLocalVarNo >= 0 && static_cast<size_t>(l->FLocalVarNo) < vars.size()
                   ? vars[l->FLocalVarNo]->FType
                   : nullptr;
    }
    return nullptr;
}

static bool IsStringOrChar(TPSType* t)
{
    if (!t)
        return false;
    switch (t->FBaseType) {
    case btString: case btChar: case btWideString: case btWideChar: case btUnicodeString: return true;
    default: return false;
    }
}

// Pairs arguments with declared parameters in order and writes the expected type and mode into
// each argument. For out and in-out parameters it also checks the type. Plain value parameters get
// no type check here, only the two fields. The first error ends the work, and arguments handled
// before it stay filled in.
bool ValidateParameters(TPSPascalCompiler& C, TPSBlockInfo& Block, TPSParameters& Params, TPSParametersDecl& Decl)
{
    C.UseProc(&Decl);
    uint32_t ai = 0;
    for (size_t pi = 0; pi < Decl.ParamCount(); ++pi) {
        // Entries without a value are skipped, not counted. With the entries empty, 5, x and two
        // declared parameters, 5 goes to the first and x to the second.
        while (ai < Params.Count() && !Params.Item(ai)->FValue)
            ++ai;
        if (ai >= Params.Count()) {
            C.MakeError("", ecInvalidnumberOfParameters, "");
            return false;
        }
        TPSParameterDecl* d = Decl.GetParam(pi);
        TPSParameter* a = Params.Item(ai++);
        a->FExpectedType = d->FType;
        a->FParamMode = d->FMode;
        if (d->FMode == pmOut || d->FMode == pmInOut) {
            // The callee writes back through these parameters, so the argument has to be a
            // variable; a constant or a call result has no place to store to. The message is moved
            // to the argument, since the parser is already past it.
            if (!ValueAs<TPSValueVar>(a->FValue.get())) {
                auto* m = C.MakeError("", ecVariableExpected, "");
                if (m)
                    m->SetCustomPos(a->FValue->FPos, a->FValue->FRow, a->FValue->FCol);
                return false;
            }
            TPSType* at = GetTypeNo(C, Block, a->FValue.get());
            TPSType* et = d->FType;
            // A dynamic array parameter declared without an element type accepts any dynamic
            // array. A static array has another base type and does not qualify.
            bool dynNoElem = et && et->FBaseType == btArray && !static_cast<TPSArrayType*>(et)->FArrayTypeNo &&
                             at && at->FBaseType == btArray;
            // Three kinds of parameter take their type from the argument: untyped ones accept
            // anything, FAnyString accepts any string or character, and the element-less array
            // accepts dynamic arrays.
            if (!et || et == C.FAnyString || dynNoElem) {
                if (et) {
                    if (!IsStringOrChar(at) && !dynNoElem) {
                        C.MakeError("", ecTypeMismatch, "");
                        return false;
                    }
                }
                a->FExpectedType = at;
                // For a typed parameter, a character argument is expected as the matching string
                // type. An untyped parameter has a null et and keeps the character type.
                if (et && at && at->FBaseType == btChar)
                    a->FExpectedType = C.FindBaseType(btString);
                else if (et && at && at->FBaseType == btWideChar)
                    a->FExpectedType = C.FindBaseType(btUnicodeString);
            } else if (et->FBaseType == btArray && at && at->FBaseType == btArray) {
                // Dynamic arrays are compared by element type, so two separately declared arrays
                // of the same element type can be passed for each other, although their own type
                // objects differ.
                if (C.GetTypeCopyLink(static_cast<TPSArrayType*>(et)->FArrayTypeNo) !=
                    C.GetTypeCopyLink(static_cast<TPSArrayType*>(at)->FArrayTypeNo)) {
                    C.MakeError("", ecTypeMismatch, "");
                    return false;
                }
            } else if (C.IsVarInCompatible(at, et)) {
                // All other types must be identical after aliases. A compatible type is not
                // enough, because the callee stores a value of its own type in the caller's
                // variable.
                C.MakeError("", ecTypeMismatch, "");
                return false;
            }
        }
    }
    // Arguments left over after the last parameter are an error only if they carry a value;
    // trailing empty entries are ignored, just as leading ones are.
    for (; ai < Params.Count(); ++ai)
        if (Params.Item(ai)->FValue) {
            C.MakeError("", ecInvalidnumberOfParameters, "");
            return false;
        }
    return true;
}

// The steps run in a fixed order and each may replace p or reset it, hence the test before every
// one. The notification step applies only to chains that began at a global variable.
void TPSBlockCompiler::RunSelectorChain(PPSValue& p, bool global)
{
    for (;;) {
        // This pointer is used only for comparison and never dereferenced, as p may have been
        // moved into another node or dropped meanwhile. A pass that leaves the same node ends the
        // chain; a new node, such as a call wrapped around the old one, may have selectors of its
        // own.
        TPSValue* before = p.get();
        if (global && p)
            CheckNotificationVariant(p);
        if (p)
            CheckFurther(p, false);
        if (p)
            CheckClass(p);
        if (p)
            CheckIntf(p, false);
        if (p)
            CheckProcCall(p);
        if (!p || p.get() == before)
            return;
    }
}

static std::unique_ptr<TPSValueAllocatedStackVar> TrialCell(const TPSValueReplace& with)
{
    auto cell = std::make_unique<TPSValueAllocatedStackVar>(); // owns no cell: dropping it emits nothing
    // The cast is unchecked: a with entry must hold a local variable node as its replacement
    // value. Only the variable number is copied, so the entry itself stays untouched by a failed
    // trial.
    cell->FLocalVarNo = static_cast<const TPSValueLocalVar*>(with.FNewValue)->FLocalVarNo;
    return cell;
}

// With use equal to 1 only a plain variable is accepted: with scopes are not searched, and a type,
// routine or constant is an error. The order of the searches below is what makes an inner name
// hide an outer one.
PPSValue TPSBlockCompiler::GetIdentifier(int use)
{
    // Both spellings are copied, because the parser moves on before they are last needed: name
    // serves the lookups, orgName the messages.
    const std::string name = P().GetToken();
    const std::string orgName = P().OriginalToken();
    const int32_t h = MakeHash(name);
    TPSInternalProcedure* proc = Proc();
    if (use != 1) {
        for (TPSBlockInfo* b = FBlock; b; b = b->FOwner) {
            // Blocks are walked from the inside out and each list from its end, so in a with
            // statement naming A and then B, a field of B hides the same field of A. These scopes
            // come before the function result, parameters and locals.
            for (size_t i = b->FWithList.size(); i-- > 0;) {
                PPSValue trial = TrialCell(*b->FWithList[i]);
                TPSValue* before = trial.get();
                uint32_t recs = static_cast<TPSValueVar*>(before)->GetRecCount();
                CheckFurther(trial, true);
                // The class step runs only if the record step left the node alone. If that step
                // had replaced it, the name would already be consumed and the current token would
                // be something else.
                if (trial && trial.get() == before)
                    CheckClass(trial, true);
                if (!trial)
                    return nullptr;
                auto tv = ValueAs<TPSValueVar>(trial.get());
                // A match shows in one of two ways: the node was replaced, or selectors were added
                // to the same node. If neither happened, no token was used and the next with entry
                // can be tried with the same name.
                if (trial.get() != before || (tv && tv->GetRecCount() != recs)) {
                    RunSelectorChain(trial, false);
                    return trial;
                }
            }
        }
    }
    uint32_t namePos = P().CurrTokenPos();
    PPSValue node;
    auto useVar = [&](TPSVariableType kind, int32_t no) {
        if (C.OnUseVariable)
            C.OnUseVariable(C, kind, no, FBlock->FProcNo, namePos, "");
    };
    if (name == "RESULT") {
        // In a procedure this ends the lookup with an error, so no parameter, local or global
        // variable named Result is considered there.
        if (!proc->FDecl->FResult) {
            Error(ecUnknownIdentifier, orgName);
            return nullptr;
        }
        proc->ResultUse();
        auto v = std::make_unique<TPSValueParamVar>();
        v->SetParserPos(P());
        v->FParamNo = 0;
        useVar(ivtParam, 0);
        P().Next();
        node = std::move(v);
    }
    if (!node) {
        auto& prms = proc->FDecl->FParams;
        for (size_t i = 0; i < prms.size(); ++i)
            if (prms[i]->FName == name) {
                auto v = std::make_unique<TPSValueParamVar>();
                v->SetParserPos(P());
                // Number 0 belongs to the function result, so the first parameter is 1 in a
                // function and 0 in a procedure.
                v->FParamNo = static_cast<int32_t>(i) + (proc->FDecl->FResult ? 1 : 0);
                useVar(ivtParam, v->FParamNo);
                P().Next();
                node = std::move(v);
                break;
            }
    }
    if (!node) {
        auto& vars = proc->FProcVars;
        // The search runs from the end, so of two entries with the same name the later one wins.
        // The hash only spares string comparisons; the name still decides, as two names may share
        // a hash.
        for (size_t i = vars.size(); i-- > 0;)
            if (vars[i]->FNameHash == h && vars[i]->FName == name) {
                vars[i]->Use();
                auto v = std::make_unique<TPSValueLocalVar>();
                v->SetParserPos(P());
                v->FLocalVarNo = static_cast<int32_t>(i);
                useVar(ivtVariable, v->FLocalVarNo);
                P().Next();
                node = std::move(v);
                break;
            }
    }
    // Remembered because RunSelectorChain treats only variables found in the global list as
    // possible notification variants.
    bool global = false;
    if (!node) {
        for (size_t i = C.FVars.size(); i-- > 0;)
            if (C.FVars[i]->FNameHash == h && C.FVars[i]->FName == name) {
                C.FVars[i]->Use();
                auto v = std::make_unique<TPSValueGlobalVar>();
                v->SetParserPos(P());
                v->FAddress = static_cast<uint32_t>(i);
                proc->FNamedGlobals.insert(v->FAddress);
                useVar(ivtGlobal, static_cast<int32_t>(i));
                P().Next();
                node = std::move(v);
                global = true;
                break;
            }
    }
    if (!node) {
        if (TPSType* t = C.FindType(name)) {
            if (use == 1) {
                Error(ecVariableExpected, orgName);
                return nullptr;
            }
            // The type name is consumed first, because CheckClassType decides by the token after
            // it.
            P().Next();
            node = CheckClassType(t, namePos);
            if (!node)
                return nullptr;
        }
    }
    if (!node) {
        int no = C.FindProc(name);
        if (no >= 0) {
            if (use == 1) {
                Error(ecVariableExpected, orgName);
                return nullptr;
            }
            P().Next();
            node = ReadProcParameters(static_cast<uint32_t>(no), nullptr);
            if (!node)
                return nullptr;
            node->SetParserPos(P());
        }
    }
    if (!node) {
        if (TPSConstant* c = C.FindConstant(name)) {
            if (use == 1) {
                Error(ecVariableExpected, orgName);
                return nullptr;
            }
            // The node gets a duplicate of the constant's value. Folding writes its result over
            // the left operand, so sharing the declared constant would change it for later uses.
            auto d = std::make_unique<TPSValueData>(DuplicateVariant(*c->FValue));
            d->FData->FType = C.at2ut(d->FData->FType);
            d->SetParserPos(P());
            P().Next();
            node = std::move(d);
        }
    }
    if (!node) {
        Error(ecUnknownIdentifier, orgName);
        return nullptr;
    }
    RunSelectorChain(node, global);
    return node;
}

// On an error p is reset and false is returned; true with an unchanged p means that nothing here
// applied. With nameIsCurrent the current token may itself be a field name, as in a with scope;
// then a name that does not match consumes nothing and raises no error.
bool TPSBlockCompiler::CheckFurther(PPSValue& p, bool nameIsCurrent)
{
    TPSType* t = C.at2ut(TypeOf(p.get()));
    if (!t)
        return true;
    for (;;) {
        TPSBaseType bt = t->FBaseType;
        // Members of these types are looked up by the later steps of the selector chain, so the
        // period or bracket is left unread for them.
        if (bt == btClass || bt == btInterface || bt == btNotificationVariant || bt == btUndefinedClass)
            return true;
        if (P().CurrTokenID() == CSTI_OpenBlock) {
            if (bt == btString || bt == btWideString || bt == btUnicodeString || bt == btVariant) {
                P().Next();
                PPSValue idx = calc();
                if (!idx) {
                    p.reset();
                    return false;
                }
                TPSType* it = TypeOf(idx.get());
                if (!it || !IsIntType(it->FBaseType)) {
                    Error(ecTypeMismatch);
                    p.reset();
                    return false;
                }
                if (P().CurrTokenID() != CSTI_CloseBlock) {
                    Error(ecCloseBlockExpected);
                    p.reset();
                    return false;
                }
                P().Next();
                const char* setName = bt == btVariant ? "VARARRAYSET" : bt == btString ? "STRSET" : "WSTRSET";
                const char* getName = bt == btVariant ? "VARARRAYGET" : bt == btString ? "STRGET" : "WSTRGET";
                // Strings and variants have no addressable elements here, so s[i] := c turns into
                // a call with the arguments c, i and s. The assignment and its right side are
                // consumed too, and the returned node is the whole statement.
                if (P().CurrTokenID() == CSTI_Assignment) {
                    if (!ValueAs<TPSValueVar>(p.get())) {
                        Error(ecVariableExpected);
                        p.reset();
                        return false;
                    }
                    int no = C.FindProc(setName);
                    if (no < 0) {
                        Error(ecUnknownIdentifier, "StrSet");
                        p.reset();
                        return false;
                    }
                    auto call = std::make_unique<TPSValueProcNo>();
                    call->SetParserPos(P());
                    call->FProcNo = static_cast<uint32_t>(no);
                    P().Next();
                    PPSValue val = calc();
                    if (!val) {
                        p.reset();
                        return false;
                    }
                    TPSType* vt = TypeOf(val.get());
                    // A string element takes one character of either kind; a string value is
                    // refused. A variant element takes any value.
                    if (bt != btVariant && (!vt || (vt->FBaseType != btChar && vt->FBaseType != btWideChar))) {
                        Error(ecTypeMismatch);
                        p.reset();
                        return false;
                    }
                    auto a0 = call->FParameters->Add();
                    a0->FExpectedType = bt == btVariant ? t : vt;
                    a0->FValue = std::move(val);
                    auto a1 = call->FParameters->Add();
                    // The type is read from the index node before the next line moves that node
                    // away. In the reverse order there would be no node left to ask.
                    a1->FExpectedType = TypeOf(idx.get());
                    a1->FValue = std::move(idx);
                    auto a2 = call->FParameters->Add();
                    // The container is passed by reference because the routine changes it in
                    // place. That is why a variable was demanded above.
                    a2->FParamMode = pmInOut;
                    a2->FExpectedType = t;
                    a2->FValue = std::move(p);
                    p = std::move(call);
                    return true;
                }
                int no = C.FindProc(getName);
                if (no < 0) {
                    Error(ecUnknownIdentifier, "StrGet");
                    p.reset();
                    return false;
                }
                auto call = std::make_unique<TPSValueProcNo>();
                call->SetParserPos(P());
                call->FProcNo = static_cast<uint32_t>(no);
                call->FResultType =
                    C.FindBaseType(bt == btVariant ? btVariant : bt == btString ? btChar : btWideChar);
                auto a0 = call->FParameters->Add();
                // This test must precede the move of p two lines below. A variable is passed by
                // reference, while a call result or constant has no storage to refer to and goes
                // in by value.
                a0->FParamMode = ValueAs<TPSValueVar>(p.get()) ? pmInOut : pmIn;
                a0->FExpectedType = t;
                a0->FValue = std::move(p);
                auto a1 = call->FParameters->Add();
                a1->FExpectedType = TypeOf(idx.get());
                a1->FValue = std::move(idx);
                p = std::move(call);
                // The loop ends here although more selectors may follow. The node is new, so
                // RunSelectorChain makes another pass, and that is how a second index on a variant
                // element is handled.
                return true;
            }
            // Only a variable can carry element selectors. An array returned by a call therefore
            // reaches the error below the block.
            if ((bt == btArray || bt == btStaticArray) && ValueAs<TPSValueVar>(p.get())) {
                P().Next();
                PPSValue idx = calc();
                if (!idx) {
                    p.reset();
                    return false;
                }
                TPSType* it = TypeOf(idx.get());
                if (!it || !IsIntType(it->FBaseType)) {
                    Error(ecTypeMismatch);
                    p.reset();
                    return false;
                }
                auto at = static_cast<TPSArrayType*>(t);
                TPSType* et = C.at2ut(at->FArrayTypeNo);
                // Elements are numbered from 0 internally, so the lower bound of a static array is
                // subtracted. Dynamic arrays start at 0.
                int32_t start = bt == btStaticArray ? static_cast<TPSStaticArrayType*>(t)->FStartOffset : 0;
                auto var = static_cast<TPSValueVar*>(p.get());
                // A constant index is resolved now: in an array declared from 5 to 9, index 7
                // becomes element 2. It is read as Int64, so the subtraction is done at full
                // width.
                if (auto d = ValueAs<TPSValueData>(idx.get())) {
                    bool ok = true;
                    int64_t iv = GetInt64(*d->FData, ok);
                    auto sub = std::make_unique<TPSSubNumber>();
                    sub->FSubNo = static_cast<uint32_t>(iv - start);
                    sub->FType = et;
                    var->RecAdd(std::move(sub));
                } else {
                    auto sub = std::make_unique<TPSSubValue>();
                    if (start != 0) {
                        // For a variable index the subtraction becomes part of the expression:
                        // with a lower bound of 5, a[i] is compiled as element i - 5. With a lower
                        // bound of 0 the index is used as it is.
                        auto b = std::make_unique<TPSBinValueOp>();
                        b->FOperator = otSub;
                        // An Int64 index keeps its width, so the element's range check sees it whole.
                        b->FType = it->FBaseType == btS64 ? it : C.FindBaseType(btS32);
                        b->FVal1 = std::move(idx);
                        b->FVal2 = NewConstNode(C.FindBaseType(btS32));
                        static_cast<TPSValueData*>(b->FVal2.get())->FData->ts32 = start;
                        idx = std::move(b);
                    }
                    sub->FSubNo = std::move(idx);
                    sub->FType = et;
                    var->RecAdd(std::move(sub));
                }
                if (P().CurrTokenID() != CSTI_CloseBlock) {
                    Error(ecCloseBlockExpected);
                    p.reset();
                    return false;
                }
                P().Next();
                // The loop goes on with the element type, so a further index or field attaches to
                // the same variable node. An element type of null ends the walk without an error.
                t = et;
                if (!t)
                    return true;
                continue;
            }
            Error(ecSemicolonExpected);
            p.reset();
            return false;
        }
        if (P().CurrTokenID() != CSTI_Period && !nameIsCurrent)
            return true;
        if (bt == btVariant)
            return true;
        // In a with scope, a value that is not a record has no fields to offer, so the name is
        // left for the next candidate.
        if (bt != btRecord && nameIsCurrent)
            return true;
        if (!nameIsCurrent)
            P().Next();
        // Past the period: the message stands at the name that cannot be a field.
        if (bt != btRecord) {
            Error(ecSemicolonExpected);
            p.reset();
            return false;
        }
        if (!nameIsCurrent) {
            if (P().CurrTokenID() != CSTI_Identifier) {
                Error(ecIdentifierExpected);
                p.reset();
                return false;
            }
        }
        const std::string fname = P().GetToken();
        long fi = FindSubR(fname, static_cast<TPSRecordType*>(t));
        if (fi < 0) {
            // An unknown name is normal in a with trial, where the search goes on elsewhere. After
            // an explicit period it can only be a field, and so it is an error.
            if (nameIsCurrent)
                return true;
            Error(ecUnknownIdentifier, fname);
            p.reset();
            return false;
        }
        TPSType* ft = C.at2ut(static_cast<TPSRecordType*>(t)->RecVal(static_cast<size_t>(fi))->FType);
        if (auto var = ValueAs<TPSValueVar>(p.get())) {
            P().Next();
            auto sub = std::make_unique<TPSSubNumber>();
            sub->FSubNo = static_cast<uint32_t>(fi);
            sub->FType = ft;
            // The field is added to the existing node, so p itself does not change. GetIdentifier
            // has to count selectors to notice this kind of match.
            var->RecAdd(std::move(sub));
        } else if (ValueAs<TPSValueProc>(p.get())) {
            P().Next();
            auto f = std::make_unique<TPSValueCallField>();
            // Position and call are taken from p in this order, because p is empty once it has
            // been moved into FCall. The new node owns the call and selects one field of the
            // record it returns.
            f->CopyPos(*p);
            f->FRecType = t;
            f->FFieldNo = static_cast<uint32_t>(fi);
            f->FType = ft;
            f->FCall = std::move(p);
            p = std::move(f);
        } else {
            Error(ecVariableExpected, fname);
            p.reset();
            return false;
        }
        t = ft;
        // Only the first name may stand without a period. In a with scope, X.Y finds X directly,
        // and Y then needs its period like any other field.
        nameIsCurrent = false;
        if (!t)
            return true;
    }
}

// The token after a type name decides its meaning: an opening parenthesis is a cast, a period
// leads to a constructor, and anything else makes the type itself a value. The caller has already
// consumed the name.
PPSValue TPSBlockCompiler::CheckClassType(TPSType* t, uint32_t pos)
{
    (void)pos;
    if (P().CurrTokenID() == CSTI_OpenRound) {
        P().Next();
        PPSValue arg = calc();
        if (!arg)
            return nullptr;
        if (P().CurrTokenID() != CSTI_CloseRound) {
            Error(ecCloseRoundExpected);
            return nullptr;
        }
        TPSType* at = C.GetTypeCopyLink(TypeOf(arg.get()));
        TPSType* tt = C.GetTypeCopyLink(t);
        auto objectKind = [](TPSType* x) { return x && (x->FBaseType == btClass || x->FBaseType == btInterface); };
        // Casts between two different class or interface types go through a call. The same type on
        // both sides, after aliases, falls through to the plain cast below.
        if (objectKind(at) && objectKind(tt) && at != tt) {
            P().Next();
            return MakeCastCall(std::move(arg), tt);
        }
        // The target comes first and the cast flag is set, so an integer may become an enumeration
        // and the reverse, which an ordinary assignment would refuse.
        if (!C.IsCompatibleType(C.at2ut(t), at, true)) {
            Error(ecTypeMismatch);
            return nullptr;
        }
        P().Next();
        auto u = std::make_unique<TPSUnValueOp>();
        u->SetParserPos(P());
        u->FOperator = otCast;
        u->FType = C.at2ut(t);
        u->FVal1 = std::move(arg);
        return u;
    }
    if (P().CurrTokenID() == CSTI_Period) {
        TPSType* ct = C.GetTypeCopyLink(t);
        // The period is still the current token when ReadConstructor takes over. Only classes are
        // accepted; aliases were resolved the line before, so another name for a class works too.
        if (ct && ct->FBaseType == btClass)
            return ReadConstructor(ct);
        Error(ecClassTypeExpected);
        return nullptr;
    }
    // A bare type name becomes a constant of base type btType whose value is the type, so it can
    // be used as an operand or argument like other constants.
    auto d = std::make_unique<TPSValueData>(NewVariant(C.FindBaseType(btType)));
    d->FData->ttype = C.at2ut(t);
    d->SetParserPos(P());
    return d;
}

} // namespace vesk::script
