// Symbol searches, type use and the host registration interface.
#include <cassert>
#include <typeinfo>

#include "script/compiler/classes.h"
#include "script/compiler/compiler.h"
#include "script/runtime/host/ps_classes.h"

namespace vesk::script {

namespace {
const char* kOutsideCompile = "This function can only be called from within the OnUses event";

// Replaces the first "%s" alone; a text without one comes back unchanged, and a "%s" inside param
// is not expanded again.
std::string Fmt(const char* text, const std::string& param) {
    std::string s(text);
    auto at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, param);
    return s;
}
} // namespace

// --- messages ------------------------------------------------------------------

namespace {
// The position is taken from where FParser stands now, so a message has to be made before the
// parser moves on from the token it is about. FMessages owns the result; the returned pointer is
// borrowed.
template <class M, class K>
TPSPascalCompilerMessage* AddMessage(TPSPascalCompiler& c, const std::string& Module, K kind, const std::string& Param) {
    auto m = std::make_unique<M>(kind);
    m->SetParserPos(*c.FParser);
    m->FModuleName = Module;
    m->FParam = Param;
    c.FMessages.push_back(std::move(m));
    return c.FMessages.back().get();
}
} // namespace

TPSPascalCompilerMessage* TPSPascalCompiler::MakeError(const std::string& Module, TPSPascalCompilerErrorType E,
                                                       const std::string& Param) {
    TPSPascalCompilerMessage* m = AddMessage<TPSPascalCompilerError>(*this, Module, E, Param);
    // After a lexical error the text "ends" at the bad token; that error already says why,
    // so the end-of-file error that follows is kept out of the list.
    if (E == ecUnexpectedEndOfFile && FParserHadError) {
        // Moving the owning pointer leaves the message itself in place, so m is still valid to
        // return although the message is no longer in the list.
        FSuppressedMessages.push_back(std::move(FMessages.back()));
        FMessages.pop_back();
    }
    return m;
}
TPSPascalCompilerMessage* TPSPascalCompiler::MakeHint(const std::string& Module, TPSPascalCompilerHintType E,
                                                      const std::string& Param) {
    return AddMessage<TPSPascalCompilerHint>(*this, Module, E, Param);
}
TPSPascalCompilerMessage* TPSPascalCompiler::MakeWarning(const std::string& Module, TPSPascalCompilerWarningType E,
                                                         const std::string& Param) {
    return AddMessage<TPSPascalCompilerWarning>(*this, Module, E, Param);
}

void TPSPascalCompiler::ParserError(TPSPascalParser&, TPSParserErrorKind Kind) {
    // Remembered for MakeError, which keeps a later end-of-file error out of the list. The errors
    // made below are of other kinds and are listed.
    FParserHadError = true;
    switch (Kind) {
    case iCommentError: MakeError("", ecCommentError, ""); break;
    case iStringError: MakeError("", ecStringError, ""); break;
    case iCharError: MakeError("", ecCharError, ""); break;
    default: MakeError("", ecSyntaxError, ""); break;
    }
}

// --- searches ------------------------------------------------------------------

TPSType* TPSPascalCompiler::GetTypeCopyLink(TPSType* t) const {
    // One step is enough for links made by AddTypeCopy: it resolves its target before storing it,
    // so such a link does not point at another link.
    if (t && t->FBaseType == btTypeLink) return static_cast<TPSTypeLink*>(t)->FLinkTypeNo;
    return t;
}

// Case does not matter, as names are stored in upper case. A type link is resolved before
// returning, so a name registered with AddTypeCopy yields the type it stands for, not the link.
// Outside a compile the answer is nullptr, which callers can't tell from an unknown name.
TPSType* TPSPascalCompiler::FindType(const std::string& Name) const {
    if (!FInCompile) return nullptr;
    std::string n = FastUpperCase(Name);
    // A story asks for every called routine's name here first: a scan over all types
    // per call adds up. The index takes in the types added since the last ask.
    if (FTypeIndexed > FTypes.size()) {
        // Fewer types than were indexed means the list was cut back or emptied; the stored
        // positions may then point at other types, so the index is built again from the start.
        FTypeIndex.clear();
        FTypeIndexed = 0;
    }
    // A later type overwrites an earlier one of the same name: with X at positions 3 and 7 the
    // index holds 7. A type needs its final name before the next search, because an entry is not
    // indexed a second time when its name changes.
    for (; FTypeIndexed < FTypes.size(); ++FTypeIndexed)
        FTypeIndex.insert_or_assign(FTypes[FTypeIndexed]->FName, static_cast<uint32_t>(FTypeIndexed));
    auto it = FTypeIndex.find(n);
    TPSType* found = it == FTypeIndex.end() ? nullptr : FTypes[it->second].get();
#ifndef NDEBUG
    // The newest type of that name, as a scan from the end finds it.
    TPSType* scanned = nullptr;
    for (size_t i = FTypes.size(); i-- > 0 && !scanned;)
        if (FTypes[i]->FName == n) scanned = FTypes[i].get();
    assert(found == scanned);
#endif
    return found ? GetTypeCopyLink(found) : nullptr;
}

// Not a pure search: a registered host routine that is found for the first time gets its own entry
// in FProcs. Use IsDuplicate to test a name without this effect. Returns the index in FProcs, or
// -1 when the name is unknown or no compile is under way.
int TPSPascalCompiler::FindProc(const std::string& Name) {
    if (!FInCompile) return -1;
    std::string n = FastUpperCase(Name);
    int32_t h = MakeHash(n);
    // From the end, so that the newest routine of a name wins. The hash weeds out most entries
    // cheaply; the name comparison decides.
    for (size_t i = FProcs.size(); i-- > 0;) {
        TPSProcedure* p = FProcs[i].get();
        if (auto* ip = ProcAs<TPSInternalProcedure>(p)) {
            if (ip->FNameHash == h && ip->FName == n) return int(i);
        } else if (auto* ep = ProcAs<TPSExternalProcedure>(p)) {
            if (ep->FRegProc && ep->FRegProc->FNameHash == h && ep->FRegProc->FName == n) return int(i);
        }
    }
    // Registered but not yet used. Entries are made on demand, so the many host routines a script
    // does not ask for take no procedure number. With 5 entries in FProcs the first search adds
    // the routine as number 5, and later searches find that entry in the loop above.
    for (size_t i = FRegProcs.size(); i-- > 0;) {
        TPSRegProc* r = FRegProcs[i].get();
        if (r->FNameHash == h && r->FName == n) {
            auto ep = std::make_unique<TPSExternalProcedure>();
            ep->FRegProc = r;
            FProcs.push_back(std::move(ep));
            return int(FProcs.size() - 1);
        }
    }
    return -1;
}

// Goes through FindProc, so the host routine found is pulled into FProcs even if the caller just
// reads the declaration. A script procedure of that name gives nullptr, as an unknown name does.
// The declaration still belongs to the registered routine.
TPSParametersDecl* TPSPascalCompiler::UseExternalProc(const std::string& Name) {
    int i = FindProc(FastUpperCase(Name));
    if (i < 0) return nullptr;
    auto* ep = ProcAs<TPSExternalProcedure>(FProcs[size_t(i)].get());
    return ep && ep->FRegProc ? ep->FRegProc->FDecl.get() : nullptr;
}

TPSType* TPSPascalCompiler::FindBaseType(TPSBaseType BaseType) {
    // A reference into the cache, so the assignments below fill it. The cached pointers survive
    // growth of FTypes, which holds its types through unique_ptr.
    TPSType*& cached = FBaseTypeCache[BaseType];
    if (!cached) {
        // The typeid test accepts plain TPSType objects alone; a derived type that shares the base
        // type carries data of its own and can't stand for the bare one.
        for (auto& t : FTypes)
            if (const TPSType& ref = *t; typeid(ref) == typeid(TPSType) && t->FBaseType == BaseType) {
                cached = t.get();
                break;
            }
    }
    if (!cached) {
        // No plain type of this kind was registered, so a nameless one is added.
        FTypes.push_back(std::make_unique<TPSType>(BaseType));
        cached = FTypes.back().get();
    }
    // Run on cached types too; at2ut returns at once for a type that is already in use.
    return at2ut(cached);
}

// Expects s in upper case. Check is a mask of the dc flags and picks the lists to search. dcProcs
// covers FProcs alone: a host routine that is registered but not yet used is not seen here, which
// is why AddHostFunction also goes through FRegProcs.
bool TPSPascalCompiler::IsDuplicate(const std::string& s, uint8_t Check) const {
    // RESULT is reserved for a function's result, so it counts as taken whatever Check says and
    // even when the lists are empty.
    if (s == "RESULT") return true;
    int32_t h = MakeHash(s);
    if (Check & dcTypes)
        for (auto& t : FTypes)
            if (t->FNameHash == h && t->FName == s) return true;
    if (Check & dcProcs)
        for (auto& p : FProcs) {
            if (auto* ip = ProcAs<TPSInternalProcedure>(p.get())) {
                if (ip->FNameHash == h && ip->FName == s) return true;
            } else if (auto* ep = ProcAs<TPSExternalProcedure>(p.get())) {
                if (ep->FRegProc && ep->FRegProc->FNameHash == h && ep->FRegProc->FName == s) return true;
            }
        }
    if (Check & dcVars)
        for (auto& v : FVars)
            if (v->FNameHash == h && v->FName == s) return true;
    if (Check & dcConsts)
        for (auto& c : FConstants)
            if (c->FNameHash == h && c->FName == s) return true;
    return false;
}

// Takes a name already in upper case and works from the newest constant back, with no check that a
// compile is under way. GetConstant converts the name itself and starts at the oldest, so the two
// can differ when duplicates were allowed.
TPSConstant* TPSPascalCompiler::FindConstant(const std::string& upperName) const {
    int32_t h = MakeHash(upperName);
    for (size_t i = FConstants.size(); i-- > 0;)
        if (FConstants[i]->FNameHash == h && FConstants[i]->FName == upperName) return FConstants[i].get();
    return nullptr;
}

TPSConstant* TPSPascalCompiler::GetConstant(const std::string& Name) const {
    if (!FInCompile) return nullptr;
    std::string n = FastUpperCase(Name);
    int32_t h = MakeHash(n);
    for (auto& c : FConstants)
        if (c->FNameHash == h && c->FName == n) return c.get();
    return nullptr;
}

// --- type use ----------------------------------------------------------------------

TPSType* TPSPascalCompiler::at2ut(TPSType* p) {
    // The result may be another object than the one passed in, because a link gives way to its
    // target. Callers must store what comes back, as the assignments below do.
    p = GetTypeCopyLink(p);
    // A type in use keeps its number. This check also ends the recursion for types that refer to
    // themselves.
    if (!p || p->FUsed) return p;
    // Marked before its parts are visited: a record with a field that is an array of the same
    // record comes back here and must find the mark, or the recursion would not end.
    p->Use();
    switch (p->FBaseType) {
    case btRecord:
        for (auto& f : static_cast<TPSRecordType*>(p)->FRecordSubVals) f->FType = at2ut(f->FType);
        break;
    case btArray:
    case btStaticArray: {
        auto* a = static_cast<TPSArrayType*>(p);
        a->FArrayTypeNo = at2ut(a->FArrayTypeNo);
        break;
    }
    case btSet: {
        auto* s = static_cast<TPSSetType*>(p);
        s->FSetType = at2ut(s->FSetType);
        break;
    }
    // A procedural type needs the types of its parameters and its result as well.
    case btProcPtr: UseProc(static_cast<TPSProceduralType*>(p)->FProcDef.get()); break;
    default: break;
    }
    // Numbered after its parts. With the counter at 10, a new record with two fields of different
    // unused simple types gives these 10 and 11 and takes 12 itself.
    p->FFinalTypeNo = FCurrUsedTypeNo++;
    return p;
}

// Brings the types in a declaration into use and replaces links by their targets. A missing result
// and untyped parameters have no type and stay null. MakeExportDecl writes the numbers given out
// here, so this has to come first.
void TPSPascalCompiler::UseProc(TPSParametersDecl* ProcDecl) {
    if (!ProcDecl) return;
    if (ProcDecl->FResult) ProcDecl->FResult = at2ut(ProcDecl->FResult);
    for (auto& prm : ProcDecl->FParams)
        if (prm->FType) prm->FType = at2ut(prm->FType);
}

bool TPSPascalCompiler::IsBoolean(const TPSType* t) const {
    if (!t) return false;
    // The default boolean is recognised by identity, the other three by their upper-case names, so
    // a type derived under a new name is not taken for boolean by its base type.
    return t == FDefaultBoolType || t->FName == "LONGBOOL" || t->FName == "WORDBOOL" || t->FName == "BYTEBOOL";
}

bool TPSPascalCompiler::CheckCompatProc(TPSType* P, uint32_t ProcNo) const {
    // P must already be resolved: a type link has btTypeLink as its base type and fails this test
    // even when it leads to a procedural type.
    if (!P || P->FBaseType != btProcPtr || ProcNo >= FProcs.size()) return false;
    const TPSParametersDecl* d = nullptr;
    if (auto* ip = ProcAs<TPSInternalProcedure>(FProcs[ProcNo].get())) d = ip->FDecl.get();
    else if (auto* ep = ProcAs<TPSExternalProcedure>(FProcs[ProcNo].get()))
        d = ep->FRegProc ? ep->FRegProc->FDecl.get() : nullptr;
    return static_cast<TPSProceduralType*>(P)->FProcDef->Same(d);
}

// --- declaration texts ----------------------------------------------------------------

std::string TPSPascalCompiler::MakeExportDecl(const TPSParametersDecl& decl) const {
    // Result first, then one group per parameter: "@" for an input, "!" for var and out, followed
    // by the final type number, with -1 for no type. A function with result type 4, an input of
    // type 7 and a var parameter of type 2 gives "4 @7 !2". The types must have been through
    // at2ut, or their numbers mean nothing.
    std::string s = decl.FResult ? std::to_string(decl.FResult->FFinalTypeNo) : "-1";
    for (auto& p : decl.FParams) {
        s += (p->FMode == pmIn) ? " @" : " !";
        s += p->FType ? std::to_string(p->FType->FFinalTypeNo) : "-1";
    }
    return s;
}

std::string TPSPascalCompiler::MakeDecl(const TPSParametersDecl& decl) const {
    // The same layout as MakeExportDecl but with type names: "0" stands for no result, and an
    // untyped parameter leaves its mark alone. A procedure with a LONGINT input and an untyped var
    // parameter gives "0 @LONGINT !".
    std::string s = decl.FResult ? decl.FResult->FName : "0";
    for (auto& p : decl.FParams) {
        s += (p->FMode == pmIn) ? " @" : " !";
        if (p->FType) s += p->FType->FName;
    }
    return s;
}

namespace {
// One byte for the result, then one per parameter: 1 marks a result that exists or a var or out
// parameter, 0 the rest. A function with an input and a var parameter gives the bytes 1, 0, 1.
// Zero bytes are data here, so the string has to be handled by its size and not as a C string.
std::string ImportDeclOf(const TPSParametersDecl& d) {
    std::string s(1, d.FResult ? '\1' : '\0');
    for (auto& p : d.FParams) s.push_back(p->FMode == pmIn ? '\0' : '\1');
    return s;
}
} // namespace

// --- registration -----------------------------------------------------------------------

TPSType* TPSPascalCompiler::AddType(const std::string& Name, TPSBaseType BaseType) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    std::string n = FastUpperCase(Name);
    // Constants are not part of this check. When duplicates are allowed the new type hides the old
    // one, because FindType returns the newest of a name.
    if (!FAllowDuplicateRegister && IsDuplicate(n, dcTypes | dcProcs | dcVars))
        throw EPSCompilerException(Fmt("Duplicate identifier '%s'", Name));
    // AddTypeCopy, AddInterface, AddClass and AddClassN cast the result of this method to the
    // class that fits their base type, so the object made here has to be of that class.
    auto t = CreateTypeForBaseType(BaseType);
    t->SetName(n);
    t->FOriginalName = Name;
    t->FDeclarePos = kAllOnes;
    FTypes.push_back(std::move(t));
    return FTypes.back().get();
}

TPSType* TPSPascalCompiler::AddTypeS(const std::string& Name, const std::string& Decl) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    if (!FAllowDuplicateRegister && FindType(Name)) throw EPSCompilerException(Fmt("Duplicate identifier '%s'", Name));
    // A parser of its own reads the declaration, so the script's parser keeps its place.
    TPSPascalParser parser;
    parser.SetText(Decl);
    TPSType* t = ReadType(Name, parser);
    if (!t) throw EPSCompilerException(Fmt("Unable to register type %s", Name));
    t->FExportName = true;
    t->FDeclarePos = kAllOnes;
    // The type comes from the host, so it has no place in the script's source; a position within
    // Decl would be misleading in messages.
    t->FDeclareRow = 0;
    t->FDeclareCol = 0;
    return t;
}

TPSType* TPSPascalCompiler::AddTypeCopy(const std::string& Name, TPSType* TypeNo) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    // Resolving first keeps links one step deep: if B is a copy of A and C a copy of B, C points
    // straight at A's type. GetTypeCopyLink relies on this.
    TypeNo = GetTypeCopyLink(TypeNo);
    if (!TypeNo) throw EPSCompilerException("Invalid Type");
    auto* link = static_cast<TPSTypeLink*>(AddType(Name, btTypeLink));
    link->FLinkTypeNo = TypeNo;
    return link;
}

// An unknown FType arrives as nullptr and is raised as "Invalid Type"; the message does not
// contain the name.
TPSType* TPSPascalCompiler::AddTypeCopyN(const std::string& Name, const std::string& FType) {
    return AddTypeCopy(Name, FindType(FType));
}

// The simple header reader of built-in routines: type names only, no open arrays.
TPSRegProc* TPSPascalCompiler::AddFunction(const std::string& Header) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    TPSPascalParser p;
    p.SetText(Header);
    bool isFunc = p.CurrTokenID() == CSTII_function;
    if (!isFunc && p.CurrTokenID() != CSTII_procedure) throw EPSCompilerException(Fmt("Unable to register function %s", ""));
    p.Next();
    if (p.CurrTokenID() != CSTI_Identifier) throw EPSCompilerException(Fmt("Unable to register function %s", ""));
    std::string orgName = p.OriginalToken();
    // Throws, so the code after a call to it may rely on the condition that was tested.
    auto fail = [&]() { throw EPSCompilerException(Fmt("Unable to register function %s", orgName)); };
    if (orgName.size() > 255) fail(); // stored behind a one-byte length
    auto decl = std::make_unique<TPSParametersDecl>();
    p.Next();
    if (p.CurrTokenID() == CSTI_OpenRound) {
        p.Next();
        if (p.CurrTokenID() != CSTI_CloseRound) {
            while (true) {
                // A const parameter is treated as an input; the word itself is not recorded.
                TPSParameterMode mode = pmIn;
                if (p.CurrTokenID() == CSTII_var) { mode = pmInOut; p.Next(); }
                else if (p.CurrTokenID() == CSTII_out) { mode = pmOut; p.Next(); }
                else if (p.CurrTokenID() == CSTII_const) { p.Next(); }
                // The names before one colon share mode and type: "var a, b: LONGINT; c: STRING"
                // makes a and b pmInOut and c pmIn, since the mode starts afresh after each
                // semicolon.
                std::vector<std::string> names;
                while (true) {
                    if (p.CurrTokenID() != CSTI_Identifier) fail();
                    names.push_back(p.OriginalToken());
                    p.Next();
                    if (p.CurrTokenID() != CSTI_Comma) break;
                    p.Next();
                }
                if (p.CurrTokenID() != CSTI_Colon) fail();
                p.Next();
                if (p.CurrTokenID() != CSTI_Identifier) fail();
                TPSType* t = FindType(p.GetToken());
                if (!t) fail();
                for (auto& n : names) {
                    TPSParameterDecl* prm = decl->AddParam();
                    prm->SetOrgName(n);
                    prm->FMode = mode;
                    prm->FType = t;
                }
                p.Next();
                if (p.CurrTokenID() == CSTI_CloseRound) break;
                if (p.CurrTokenID() != CSTI_SemiColon) fail();
                p.Next();
            }
        }
        // Steps over the closing parenthesis, for an empty list as well as a filled one. Text
        // after the complete header is not looked at.
        p.Next();
    }
    if (isFunc) {
        if (p.CurrTokenID() != CSTI_Colon) fail();
        p.Next();
        if (p.CurrTokenID() != CSTI_Identifier) fail();
        decl->FResult = FindType(p.GetToken());
        if (!decl->FResult) fail();
    }
    // Nothing is registered until the whole header has been read, so a failure leaves FRegProcs as
    // it was. The name is not checked for duplicates; MakeNamelessImport depends on that, as it
    // registers the same header again and again.
    auto rp = std::make_unique<TPSRegProc>();
    rp->FOrgName = orgName;
    rp->SetName(FastUpperCase(orgName));
    rp->FExportName = true;
    rp->FDecl = std::move(decl);
    rp->FImportDecl = ImportDeclOf(*rp->FDecl);
    FRegProcs.push_back(std::move(rp));
    return FRegProcs.back().get();
}

TPSRegProc* TPSPascalCompiler::AddHostFunction(const std::string& Decl) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    // Parsed into a local declaration, so a refused header or name leaves no trace in the
    // compiler. The empty class name passed below means that constructor headers are refused.
    TPSParametersDecl tmp;
    std::string orgName;
    bool isCtor = false;
    // The container stores a host routine's name behind a one-byte length.
    if (!ParseMethod("", Decl, orgName, tmp, isCtor) || orgName.size() > 255)
        throw EPSCompilerException(Fmt("Unable to register function %s", Decl));
    // A second registration of a name is refused whatever AllowDuplicateRegister says: the
    // script would silently keep calling the first one. The search has no side effect, so
    // a refused name does not drag the first registration into the container.
    std::string n = FastUpperCase(orgName);
    // IsDuplicate sees script procedures and the host routines already in use; the loop adds those
    // that are merely registered.
    bool dup = IsDuplicate(n, dcProcs);
    int32_t h = MakeHash(n);
    for (auto& r : FRegProcs)
        if (r->FNameHash == h && r->FName == n) dup = true;
    // IsDuplicate reports RESULT as taken whatever was registered, so dup says nothing about that
    // name and it is let through.
    if (dup && n != "RESULT") throw EPSCompilerException(Fmt("Duplicate identifier '%s'", Decl));
    auto rp = std::make_unique<TPSRegProc>();
    rp->FOrgName = orgName;
    rp->SetName(n);
    rp->FExportName = true;
    rp->FDecl->Assign(tmp);
    rp->FImportDecl = ImportDeclOf(tmp);
    FRegProcs.push_back(std::move(rp));
    return FRegProcs.back().get();
}

TPSVar* TPSPascalCompiler::AddVariable(const std::string& Name, TPSType* FType) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    if (!FType) throw EPSCompilerException(Fmt("Invalid type for variable %s", Name));
    std::string n = FastUpperCase(Name);
    // Refused even when duplicates are allowed elsewhere. The check covers variables alone, apart
    // from the reserved RESULT.
    if (IsDuplicate(n, dcVars)) throw EPSCompilerException(Fmt("Duplicate identifier '%s'", Name));
    auto v = std::make_unique<TPSVar>();
    v->FOrgName = Name;
    v->SetName(n);
    v->FExportName = n;
    // Registering a variable brings its type into use and gives it a final number, whether or not
    // the script mentions the variable.
    v->FType = at2ut(FType);
    FVars.push_back(std::move(v));
    return FVars.back().get();
}

// An unknown type name becomes nullptr and raises the "Invalid type" error, which names the
// variable and not the type.
TPSVar* TPSPascalCompiler::AddVariableN(const std::string& Name, const std::string& FType) {
    return AddVariable(Name, FindType(FType));
}
TPSVar* TPSPascalCompiler::AddUsedVariable(const std::string& Name, TPSType* FType) {
    TPSVar* v = AddVariable(Name, FType);
    // Counts as used from the start, so it does not depend on the script mentioning it.
    v->Use();
    return v;
}
TPSVar* TPSPascalCompiler::AddUsedVariableN(const std::string& Name, const std::string& FType) {
    return AddUsedVariable(Name, FindType(FType));
}
TPSVar* TPSPascalCompiler::AddUsedPtrVariable(const std::string& Name, TPSType* FType) {
    TPSVar* v = AddVariable(Name, FType);
    // The variable is stored as a pointer to data held elsewhere, so the host can point it at its
    // own storage once the script is loaded (TPSScript::SetPointerToData).
    v->FSaveAsPointer = true;
    v->Use();
    return v;
}
TPSVar* TPSPascalCompiler::AddUsedPtrVariableN(const std::string& Name, const std::string& FType) {
    return AddUsedPtrVariable(Name, FindType(FType));
}

TPSConstant* TPSPascalCompiler::AddConstant(const std::string& Name, TPSType* FType) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    FType = GetTypeCopyLink(FType);
    if (!FType) throw EPSCompilerException(Fmt("Unable to register constant %s", Name));
    std::string n = FastUpperCase(Name);
    // Types are left out of this check, so a constant may share its name with a type.
    if (!FAllowDuplicateRegister && IsDuplicate(n, dcProcs | dcVars | dcConsts))
        throw EPSCompilerException(Fmt("Duplicate identifier '%s'", Name));
    auto c = std::make_unique<TPSConstant>();
    c->FOrgName = Name;
    c->SetName(n);
    c->FDeclarePos = kAllOnes;
    // Gives the constant a variant of the right type; the value itself is for the caller to set
    // through the returned pointer.
    c->FValue = NewVariant(FType);
    FConstants.push_back(std::move(c));
    return FConstants.back().get();
}

TPSConstant* TPSPascalCompiler::AddConstantN(const std::string& Name, const std::string& FType) {
    return AddConstant(Name, FindType(FType));
}

// The entry is returned without a name being set here. FindAttributeType compares FAttrNameHash
// and FAttrName, so the caller has to fill in both before it can be found.
TPSAttributeType* TPSPascalCompiler::AddAttributeType() {
    if (!FInCompile) throw std::runtime_error(kOutsideCompile);
    FAttributeTypes.push_back(std::make_unique<TPSAttributeType>());
    return FAttributeTypes.back().get();
}

TPSAttributeType* TPSPascalCompiler::FindAttributeType(const std::string& Name) const {
    if (!FInCompile) throw std::runtime_error(kOutsideCompile);
    std::string n = FastUpperCase(Name);
    int32_t h = MakeHash(n);
    for (size_t i = FAttributeTypes.size(); i-- > 0;)
        if (FAttributeTypes[i]->FAttrNameHash == h && FAttributeTypes[i]->FAttrName == n)
            return FAttributeTypes[i].get();
    return nullptr;
}

TPSInterface* TPSPascalCompiler::AddInterface(TPSInterface* InheritedFrom, const TPSInterface::TGuid& Guid,
                                              const std::string& Name) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    TPSType* found = FindType(Name);
    if (found && !FAllowDuplicateRegister) throw EPSCompilerException(Fmt("Duplicate identifier '%s'", Name));
    // With duplicates allowed, an interface declared again is updated in place, so pointers to it
    // held by types and by derived interfaces stay good.
    if (found && found->FBaseType == btInterface) {
        TPSInterface* i = static_cast<TPSInterfaceType*>(found)->FIntf;
        if (i) {
            i->FGuid = Guid;
            // An interface named as its own ancestor gets none, as a walk up the chain would
            // otherwise go round for ever.
            i->FInheritedFrom = InheritedFrom == i ? nullptr : InheritedFrom;
            return i;
        }
    }
    auto* t = static_cast<TPSInterfaceType*>(AddType(Name, btInterface));
    // The interface and its type refer to each other: the type is passed in here and gets its
    // pointer back on the next line. FInterfaces owns the interface, FTypes the type.
    FInterfaces.push_back(std::make_unique<TPSInterface>(InheritedFrom, Guid, FastUpperCase(Name), t));
    t->FIntf = FInterfaces.back().get();
    return t->FIntf;
}

// Raises an error for an unknown name, unlike FindClass and FindAttributeType, which return
// nullptr, so callers need no null test.
TPSInterface* TPSPascalCompiler::FindInterface(const std::string& Name) const {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    std::string n = FastUpperCase(Name);
    int32_t h = MakeHash(n);
    for (size_t i = FInterfaces.size(); i-- > 0;)
        if (FInterfaces[i]->FNameHash == h && FInterfaces[i]->FName == n) return FInterfaces[i].get();
    throw EPSCompilerException(Fmt("Unknown interface: %s", Name));
}

TPSCompileTimeClass* TPSPascalCompiler::AddClass(TPSCompileTimeClass* InheritsFrom, const vesk::ps::TPSClassDesc& aClass) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    const std::string name = aClass.Name;
    if (FindClass(name) && !FAllowDuplicateRegister) throw EPSCompilerException(Fmt("Duplicate identifier '%s'", name));
    // AddType applies its own duplicate check too, so a class can't take the name of a variable or
    // a used procedure unless duplicates are allowed.
    auto* t = static_cast<TPSClassType*>(AddType(name, btClass));
    FClasses.push_back(TPSCompileTimeClass::CreateC(&aClass, this, t));
    TPSCompileTimeClass* c = FClasses.back().get();
    c->FInheritsFrom = InheritsFrom;
    // The type must lead to its class as well as the class to its type; a class type found by name
    // is of use just through this pointer.
    t->FCL = c;
    t->FExportName = true;
    return c;
}

TPSCompileTimeClass* TPSPascalCompiler::AddClassN(TPSCompileTimeClass* InheritsFrom, const std::string& aClass) {
    if (!FInCompile) throw EPSCompilerException(kOutsideCompile);
    TPSCompileTimeClass* found = FindClass(aClass);
    // A class without an ancestor may be named again so that it can be declared first and
    // completed later. AddClassN(nullptr, "TNode") followed by AddClassN(base, "TNode") returns
    // the same object, now with base as its ancestor; a third call raises the error unless
    // duplicates are allowed.
    if (found && found->FInheritsFrom && !FAllowDuplicateRegister)
        throw EPSCompilerException(Fmt("Duplicate identifier '%s'", aClass));
    if (found) {
        // A null ancestor leaves the known one alone, so naming a class again can't detach it from
        // its parent.
        if (InheritsFrom) found->FInheritsFrom = InheritsFrom;
        return found;
    }
    auto* t = static_cast<TPSClassType*>(AddType(aClass, btClass));
    FClasses.push_back(std::make_unique<TPSCompileTimeClass>(FastUpperCase(aClass), this, t));
    TPSCompileTimeClass* c = FClasses.back().get();
    c->FInheritsFrom = InheritsFrom;
    t->FCL = c;
    t->FExportName = true;
    return c;
}

TPSCompileTimeClass* TPSPascalCompiler::FindClass(const std::string& aClass) const {
    if (!FInCompile) return nullptr;
    const std::string n = FastUpperCase(aClass);
    const int32_t h = MakeHash(n);
    // Oldest first: if duplicates were allowed, the class registered first is the one found,
    // whereas FindType gives the newest type of that name.
    for (const auto& c : FClasses)
        if (c->FClassNameHash == h && c->FClassName == n) return c.get();
    return nullptr;
}

// Adds an import that can be reached by its procedure number alone, which is returned for use in
// calls. Rp receives the registered routine, still owned by the compiler.
uint32_t MakeNamelessImport(TPSPascalCompiler& C, TPSRegProc*& Rp, const std::string& ImportDecl) {
    TPSExternalProcedure* ep;
    const uint32_t no = C.AddUsedFunction2(ep);
    // The header just satisfies AddFunction. Its name is cleared at once, so a script's own use of
    // "a" does not end up at this import, and the import text made from the header is replaced by
    // the caller's.
    Rp = C.AddFunction("procedure a;");
    Rp->SetName("");
    Rp->FOrgName.clear();
    Rp->FExportName = false;
    Rp->FImportDecl = ImportDecl;
    ep->FRegProc = Rp;
    return no;
}

bool TPSInterface::RegisterMethod(TPSPascalCompiler& C, const std::string& Declaration, uint8_t CC) {
    TPSInterfaceMethod m;
    // The slot follows from the number of methods so far, so methods have to be registered in the
    // order of the interface's declaration.
    m.FSlot = MethodCount();
    m.FCC = CC;
    auto decl = std::make_unique<TPSParametersDecl>();
    bool ctor = false;
    std::string name;
    const bool ok = C.ParseMethodEx("", Declaration, name, *decl, ctor, nullptr);
    if (ok) {
        m.FOrgName = name;
        m.FName = FastUpperCase(name);
        m.FNameHash = MakeHash(m.FName);
        m.FDecl = std::move(decl);
    }
    // Added even when the declaration could not be read, then without name or declaration: the
    // entry holds its slot, so the methods after it keep their places. The caller learns of the
    // failure from the result.
    FMethods.push_back(std::move(m));
    return ok;
}

namespace {
// Guards the list accessors below, which raise an error outside a compile instead of returning an
// empty answer.
void Window(bool in) {
    if (!in) throw EPSCompilerException(kOutsideCompile);
}
// An index past the end gives nullptr. The pointer is borrowed; the list keeps the object.
template <class V> auto At(const V& v, size_t i) { return i < v.size() ? v[i].get() : nullptr; }
} // namespace

size_t TPSPascalCompiler::GetTypeCount() const { Window(FInCompile); return FTypes.size(); }
TPSType* TPSPascalCompiler::GetType(size_t I) const { Window(FInCompile); return At(FTypes, I); }
size_t TPSPascalCompiler::GetVarCount() const { Window(FInCompile); return FVars.size(); }
TPSVar* TPSPascalCompiler::GetVar(size_t I) const { Window(FInCompile); return At(FVars, I); }
size_t TPSPascalCompiler::GetProcCount() const { Window(FInCompile); return FProcs.size(); }
TPSProcedure* TPSPascalCompiler::GetProc(size_t I) const { Window(FInCompile); return At(FProcs, I); }
size_t TPSPascalCompiler::GetConstCount() const { Window(FInCompile); return FConstants.size(); }
TPSConstant* TPSPascalCompiler::GetConst(size_t I) const { Window(FInCompile); return At(FConstants, I); }
size_t TPSPascalCompiler::GetRegProcCount() const { Window(FInCompile); return FRegProcs.size(); }
TPSRegProc* TPSPascalCompiler::GetRegProc(size_t I) const { Window(FInCompile); return At(FRegProcs, I); }

// Takes the next procedure number for an import and hands the entry back through Func. The caller
// has to set its FRegProc, as MakeNamelessImport does, since the searches by name pass over an
// entry that has none.
uint32_t TPSPascalCompiler::AddUsedFunction2(TPSExternalProcedure*& Func) {
    Window(FInCompile);
    FProcs.push_back(std::make_unique<TPSExternalProcedure>());
    Func = static_cast<TPSExternalProcedure*>(FProcs.back().get());
    return uint32_t(FProcs.size() - 1);
}

// --- routine headers --------------------------------------------------------------------

bool TPSPascalCompiler::ParseMethod(const std::string& ClassName, const std::string& Header, std::string& OrgName,
                                    TPSParametersDecl& Decl, bool& isConstructor) {
    // With no parser given, Header is read by a private one and errors show in the return value
    // alone, without a compiler message.
    return ParseMethodEx(ClassName, Header, OrgName, Decl, isConstructor, nullptr);
}

// Finds or makes the array type for an "array of" parameter. Its name is built from the element
// type, so headers with the same element type share one array type. The leading "!" can't start a
// Pascal identifier, which keeps these names apart from the script's own.
TPSType* TPSPascalCompiler::GetOpenArrayType(TPSType* elementType, bool ofConst) {
    std::string name, elem;
    // "array of const" needs the type ___POINTER to be registered; without it the result is
    // nullptr.
    TPSType* et = ofConst ? FindType("___POINTER") : GetTypeCopyLink(elementType);
    if (!et) return nullptr;
    if (ofConst) name = "!OPENARRAYOFCONST";
    else {
        switch (et->FBaseType) {
        case btU8: name = "!OPENARRAYOFU8"; break;
        case btS8: name = "!OPENARRAYOFS8"; break;
        case btU16: name = "!OPENARRAYOFU16"; break;
        case btS16: name = "!OPENARRAYOFS16"; break;
        case btU32: name = "!OPENARRAYOFU32"; break;
        case btS32: name = "!OPENARRAYOFS32"; break;
        case btSingle: name = "!OPENARRAYOFSINGLE"; break;
        case btDouble: name = "!OPENARRAYOFDOUBLE"; break;
        case btExtended: name = "!OPENARRAYOFEXTENDED"; break;
        case btString: name = "!OPENARRAYOFSTRING"; break;
        // Records differ in layout, so each record name has an array type of its own: TPOINT gives
        // "!OPENARRAYOFRECORD_TPOINT". Class types, by contrast, share a single one.
        case btRecord: name = "!OPENARRAYOFRECORD_" + et->FName; break;
        case btPChar: name = "!OPENARRAYOFPCHAR"; break;
        case btVariant:
        case btNotificationVariant: name = "!OPENARRAYOFVARIANT"; break;
        case btS64: name = "!OPENARRAYOFS64"; break;
        case btChar: name = "!OPENARRAYOFCHAR"; break;
        case btWideString: name = "!OPENARRAYOFWIDESTRING"; break;
        case btWideChar: name = "!OPENARRAYOFWIDECHAR"; break;
        case btClass: name = "!OPENARRAYOFTOBJECT"; break;
        case btUnicodeString: name = "!OPENARRAYOFUNICODESTRING"; break;
        // Other element types, such as sets and interfaces, can't be passed as open arrays.
        default: return nullptr;
        }
    }
    if (TPSType* t = FindType(name)) return t;
    auto a = std::make_unique<TPSArrayType>();
    a->SetName(name);
    a->FOriginalName = name;
    a->FExportName = true;
    a->FArrayTypeNo = et;
    FTypes.push_back(std::move(a));
    return FTypes.back().get();
}

// Reads a routine header from Parser, or from Header when Parser is null. On failure OrgName and
// Decl may be partly filled and must not be used, which is why AddHostFunction passes in a local
// declaration.
bool TPSPascalCompiler::ParseMethodEx(const std::string& ClassName, const std::string& Header, std::string& OrgName,
                                      TPSParametersDecl& Decl, bool& isConstructor, TPSPascalParser* Parser) {
    std::unique_ptr<TPSPascalParser> own;
    TPSPascalParser* p = Parser;
    if (!p) {
        own = std::make_unique<TPSPascalParser>();
        own->SetText(Header);
        p = own.get();
    }
    // Messages take their position from FParser, so they make sense just when the header is read
    // by that parser. For a host's declaration text the caller gets false and decides what to
    // raise.
    bool report = Parser != nullptr && Parser == FParser.get();
    auto err = [&](TPSPascalCompilerErrorType e, const std::string& prm = "") {
        if (report) MakeError("", e, prm);
        return false;
    };
    isConstructor = false;
    int kind; // 0 procedure, 1 function, 2 constructor
    if (p->CurrTokenID() == CSTII_procedure) kind = 0;
    else if (p->CurrTokenID() == CSTII_function) kind = 1;
    else if (p->CurrTokenID() == CSTII_constructor && !ClassName.empty()) kind = 2;
    else return false;
    p->Next();
    if (p->CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
    OrgName = p->OriginalToken();
    // Clears what an earlier use of the same declaration left behind.
    Decl.FParams.clear();
    Decl.FResult = nullptr;
    p->Next();
    bool atLast = false; // the parser stands on the closing parenthesis
    if (p->CurrTokenID() == CSTI_OpenRound) {
        p->Next();
        if (p->CurrTokenID() != CSTI_CloseRound) {
            while (true) {
                TPSParameterMode mode = pmIn;
                if (p->CurrTokenID() == CSTII_const) p->Next();
                else if (p->CurrTokenID() == CSTII_var) { mode = pmInOut; p->Next(); }
                else if (p->CurrTokenID() == CSTII_out) { mode = pmOut; p->Next(); }
                // The place where the group's first name stands; in "a, b: LONGINT" both
                // parameters record the position of a.
                uint32_t pos = p->CurrTokenPos(), row = p->Row(), col = p->Col();
                std::vector<std::string> names;
                while (true) {
                    if (p->CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
                    names.push_back(p->OriginalToken());
                    p->Next();
                    if (p->CurrTokenID() != CSTI_Comma) break;
                    p->Next();
                }
                if (p->CurrTokenID() != CSTI_Colon) return err(ecColonExpected);
                p->Next();
                TPSType* t = nullptr;
                if (p->CurrTokenID() == CSTII_array) {
                    p->Next();
                    if (p->CurrTokenID() != CSTII_of) return err(ecOfExpected);
                    p->Next();
                    if (p->CurrTokenID() == CSTII_const) t = GetOpenArrayType(nullptr, true);
                    else if (p->CurrTokenID() == CSTI_Identifier) {
                        TPSType* e = FindType(p->GetToken());
                        if (!e) return err(ecUnknownType, p->OriginalToken());
                        t = GetOpenArrayType(e, false);
                    } else return err(ecIdentifierExpected);
                    // The element type exists but has no open-array form; this ends without a
                    // message even when reporting is on.
                    if (!t) return false;
                } else if (p->CurrTokenID() == CSTII_const) {
                    t = nullptr; // untyped
                } else if (p->CurrTokenID() == CSTI_Identifier) {
                    t = FindType(p->GetToken());
                    if (!t) return err(ecUnknownType, p->OriginalToken());
                } else return err(ecIdentifierExpected);
                for (auto& n : names) {
                    TPSParameterDecl* prm = Decl.AddParam();
                    prm->SetOrgName(n);
                    prm->FMode = mode;
                    prm->FType = t;
                    prm->FDeclarePos = pos;
                    prm->FDeclareRow = row;
                    prm->FDeclareCol = col;
                }
                // Each accepted form of type leaves the parser on its last token, so one step
                // leads to ")" or ";".
                p->Next();
                if (p->CurrTokenID() == CSTI_CloseRound) break;
                if (p->CurrTokenID() != CSTI_SemiColon) return err(ecSemicolonExpected);
                p->Next();
            }
        }
        // Also reached for an empty list "()", where the parser stands on the closing parenthesis
        // as well.
        atLast = true; // on ")"
    }
    if (kind == 1) {
        if (atLast) p->Next();
        if (p->CurrTokenID() != CSTI_Colon) return err(ecColonExpected);
        p->Next();
        if (p->CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
        Decl.FResult = FindType(p->GetToken());
        if (!Decl.FResult) return err(ecUnknownType, p->OriginalToken());
        p->Next();
    } else {
        if (atLast) p->Next();
        if (kind == 2) {
            // A constructor has no written result type; it is treated as a function that returns
            // its class.
            Decl.FResult = FindType(ClassName);
            isConstructor = true;
        }
    }
    return true; // the parser stands on the first token after the header
}

// The name decides: a type that already exists is returned as it is, and Decl is then not read or
// compared with it.
TPSType* TPSPascalCompiler::FindAndAddType(const std::string& Name, const std::string& Decl) {
    if (TPSType* t = FindType(Name)) return t;
    return AddTypeS(Name, Decl);
}

} // namespace vesk::script
