// Declaration sections: types, variables, labels and procedures, and the debug
// records written around procedure bodies.
#include <algorithm>
#include <cstdint>
#include <typeinfo>

#include "script/compiler/blocks.h"
#include "script/compiler/compiler.h"

namespace vesk::script {

namespace {

// Low byte first, whatever the host: 0x0102 is written as 02 01 00 00.
void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Caps the recursion of type expressions; hostile input gets an error, not a crash.
struct DepthGuard {
    // The counter goes up even when the limit is exceeded, and the destructor always takes it
    // back. A guard that failed therefore leaves the depth balanced, but its owner must test ok
    // and stop.
    TPSPascalCompiler& c;
    bool ok;
    DepthGuard(TPSPascalCompiler& cc, bool report) : c(cc), ok(++cc.FNestingDepth <= TPSPascalCompiler::kMaxNesting) {
        if (!ok && report) c.MakeError("", ecCustomError, "Declaration nested too deeply");
    }
    ~DepthGuard() { --c.FNestingDepth; }
};

} // namespace

// --- type expressions ----------------------------------------------------------------

namespace {
// Gives the type its names and position, and hands ownership to FTypes. The raw pointer returned
// stays valid while the list grows, because the list holds pointers and not the types themselves.
// The position is that of the token current at the call, which for types added after parsing lies
// behind the type text.
TPSType* AppendType(TPSPascalCompiler& c, std::unique_ptr<TPSType> t, const std::string& name,
                    const TPSPascalParser& p) {
    t->SetName(FastUpperCase(name));
    t->FOriginalName = name;
    t->FDeclarePos = p.CurrTokenPos();
    t->FDeclareRow = p.Row();
    t->FDeclareCol = p.Col();
    c.FTypes.push_back(std::move(t));
    return c.FTypes.back().get();
}
} // namespace

// Reads a procedural type, starting on the procedure or function word and ending on the token
// after the type. Parameter and result types must be plain names known to FindType; a type
// expression such as an array is refused here, while ProcessFunction accepts it. The type is added
// at the very end, so an error leaves no half-read entry in FTypes.
TPSType* TPSPascalCompiler::ReadTypeAddProcedure(const std::string& Name, TPSPascalParser& p) {
    // Errors are recorded only when the text comes from the compiler's own parser. For another
    // parser the caller just gets null.
    bool report = &p == FParser.get();
    auto err = [&](TPSPascalCompilerErrorType e, const std::string& prm = "") -> TPSType* {
        if (report) MakeError("", e, prm);
        return nullptr;
    };
    // Noted now because the next step moves the parser off the keyword.
    bool isFunc = p.CurrTokenID() == CSTII_function;
    auto decl = std::make_unique<TPSParametersDecl>();
    p.Next();
    if (p.CurrTokenID() == CSTI_OpenRound) {
        p.Next();
        // Empty brackets are accepted and mean the same as no brackets.
        if (p.CurrTokenID() != CSTI_CloseRound) {
            while (true) {
                TPSParameterMode mode = pmIn;
                if (p.CurrTokenID() == CSTII_const) p.Next();
                else if (p.CurrTokenID() == CSTII_out) { mode = pmOut; p.Next(); }
                else if (p.CurrTokenID() == CSTII_var) { mode = pmInOut; p.Next(); }
                // The names wait here until the type behind the colon is known. For "var a, b:
                // Integer" the loop below then adds two parameters with the same mode and type.
                std::vector<std::string> names;
                while (true) {
                    if (p.CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
                    names.push_back(p.OriginalToken());
                    p.Next();
                    if (p.CurrTokenID() != CSTI_Comma) break;
                    p.Next();
                }
                if (p.CurrTokenID() != CSTI_Colon) return err(ecColonExpected);
                p.Next();
                if (p.CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
                TPSType* t = FindType(p.GetToken());
                if (!t) return err(ecUnknownIdentifier, p.OriginalToken());
                for (auto& n : names) {
                    TPSParameterDecl* d = decl->AddParam();
                    d->SetOrgName(n);
                    d->FMode = mode;
                    d->FType = t;
                }
                p.Next();
                if (p.CurrTokenID() == CSTI_CloseRound) break;
                if (p.CurrTokenID() != CSTI_SemiColon) return err(ecSemicolonExpected);
                p.Next();
            }
        }
        p.Next();
    }
    if (isFunc) {
        if (p.CurrTokenID() != CSTI_Colon) return err(ecColonExpected);
        p.Next();
        if (p.CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
        decl->FResult = FindType(p.GetToken());
        if (!decl->FResult) return err(ecUnknownIdentifier, p.OriginalToken());
        p.Next();
    }
    auto t = std::make_unique<TPSProceduralType>();
    t->FProcDef = std::move(decl);
    return AppendType(*this, std::move(t), Name, p);
}

// Reads one type expression. It starts on the first token of the type and, on success, leaves the
// parser on the token behind it; null means failure. An empty Name stands for a type written in
// place, as in a variable or field declaration. Array elements and record fields come back here,
// which is what the depth guard limits.
TPSType* TPSPascalCompiler::ReadType(const std::string& Name, TPSPascalParser& p) {
    bool report = &p == FParser.get();
    // Must live until the function returns, so that nested calls for elements and fields are
    // counted on top of this one.
    DepthGuard guard(*this, report);
    if (!guard.ok) return nullptr;
    auto err = [&](TPSPascalCompilerErrorType e, const std::string& prm = "") -> TPSType* {
        if (report) MakeError("", e, prm);
        return nullptr;
    };
    switch (p.CurrTokenID()) {
    case CSTII_procedure:
    case CSTII_function: return ReadTypeAddProcedure(Name, p);
    case CSTII_set: {
        p.Next();
        if (p.CurrTokenID() != CSTII_of) return err(ecOfExpected);
        p.Next();
        if (p.CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
        TPSType* e = FindType(p.GetToken());
        if (!e) return err(ecUnknownIdentifier, p.OriginalToken());
        // A set holds at most 256 elements: a bigger enumeration is refused here rather
        // than producing a container the loader cannot take.
        bool fits = e->FBaseType == btChar || e->FBaseType == btU8 ||
                    (e->FBaseType == btEnum && static_cast<TPSEnumType*>(e)->FHighValue < 256);
        if (!fits) return err(ecTypeMismatch);
        p.Next();
        auto s = std::make_unique<TPSSetType>();
        s->FSetType = e;
        return AppendType(*this, std::move(s), Name, p);
    }
    case CSTI_OpenRound: {
        // The type is added before its elements are read, because each element becomes a constant
        // that already points to this type.
        auto* et = static_cast<TPSEnumType*>(AppendType(*this, std::make_unique<TPSEnumType>(), Name, p));
        uint32_t ordinal = 0;
        while (true) {
            p.Next();
            if (p.CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
            if (IsDuplicate(p.GetToken(), dcTypes)) return err(ecDuplicateIdentifier, p.OriginalToken());
            TPSConstant* c = nullptr;
            // AddConstant signals a name it cannot take by throwing. The exception is turned into
            // an ordinary error here, so that it does not leave the parser code.
            try {
                c = AddConstant(p.OriginalToken(), et);
            } catch (const EPSCompilerException&) {
                return err(ecDuplicateIdentifier, p.OriginalToken());
            }
            c->FValue->tu32 = ordinal;
            c->FDeclarePos = p.CurrTokenPos();
            c->FDeclareRow = p.Row();
            c->FDeclareCol = p.Col();
            // The highest value follows the last element read: (A, B, C) gives 0, 1, 2 and a
            // highest value of 2. The size check for sets and the written width of the enumeration
            // rest on it.
            et->FHighValue = ordinal++;
            p.Next();
            if (p.CurrTokenID() == CSTI_CloseRound) break;
            if (p.CurrTokenID() != CSTI_Comma) return err(ecCloseRoundExpected);
        }
        p.Next();
        return et;
    }
    case CSTII_array: {
        p.Next();
        bool isStatic = false;
        int64_t low = 0, len = 0;
        if (p.CurrTokenID() == CSTI_OpenBlock) {
            isStatic = true;
            p.Next();
            // Used for both bounds. Only integer constants are taken: for other base types ok
            // stays false and a type mismatch is reported. If ReadConstant returns nothing, no
            // second error is added here.
            auto bound = [&](int64_t& out) -> bool {
                PIfRVariant v = ReadConstant(p, CSTI_TwoDots);
                if (!v) return false;
                TPSBaseType b = BaseTypeOf(v->FType);
                bool ok = false;
                if ((b >= btU8 && b <= btS32) || b == btS64) out = GetInt64(*v, ok);
                if (!ok) {
                    err(ecTypeMismatch);
                    return false;
                }
                return true;
            };
            if (!bound(low)) return nullptr;
            if (p.CurrTokenID() != CSTI_TwoDots) return err(ecPeriodExpected);
            p.Next();
            int64_t high = 0;
            if (!bound(high)) return nullptr;
            // Both bounds are 64-bit: compare before subtracting past the limits.
            if (low < INT32_MIN || low > INT32_MAX || high < low - 1 || high > low + 536870911)
                return err(ecTypeMismatch);
            // For [-1..3] this is 3 + 1 + 1 = 5. The check above allows a high bound one below the
            // low one, so [5..4] gives an empty array of length 0, and it caps the length at
            // 536870912.
            len = high - low + 1;
            if (p.CurrTokenID() != CSTI_CloseBlock) return err(ecCloseBlockExpected);
            p.Next();
        }
        if (p.CurrTokenID() != CSTII_of) return err(ecOfExpected);
        p.Next();
        // The element can be any type expression, including another array, so this call nests one
        // level deeper.
        TPSType* e = ReadType("", p);
        if (!e) return err(ecUnknownIdentifier);
        // An unnamed dynamic array is shared if one with the same element type exists, so two
        // variables declared as "array of Integer" can end up with the same type. The typeid test
        // wants exactly TPSArrayType and so shuts out classes derived from it. Types whose name
        // begins with an exclamation mark are not shared.
        if (!isStatic && Name.empty() && e->FUsed) {
            for (auto& t : FTypes)
                if (const TPSType& ref = *t; typeid(ref) == typeid(TPSArrayType) && static_cast<TPSArrayType*>(t.get())->FArrayTypeNo == e &&
                    (t->FName.empty() || t->FName[0] != '!'))
                    return t.get();
        }
        if (isStatic) {
            auto a = std::make_unique<TPSStaticArrayType>();
            a->FArrayTypeNo = e;
            // Both casts keep the value, since the low bound was checked against the 32-bit range
            // and the length against its cap.
            a->FStartOffset = int32_t(low);
            a->FLength = uint32_t(len);
            return AppendType(*this, std::move(a), Name, p);
        }
        auto a = std::make_unique<TPSArrayType>();
        a->FArrayTypeNo = e;
        return AppendType(*this, std::move(a), Name, p);
    }
    case CSTII_record: {
        p.Next();
        // The record is kept out of FTypes until its closing end is read. Types written in place
        // for its fields are added first and so stand before it in the list.
        auto r = std::make_unique<TPSRecordType>();
        while (p.CurrTokenID() != CSTII_end) {
            std::vector<std::string> names;
            size_t groupStart = r->RecValCount();
            while (true) {
                if (p.CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
                const std::string& up = p.GetToken();
                for (size_t i = 0; i < groupStart; ++i)
                    if (r->RecVal(i)->FFieldName == up) return err(ecDuplicateIdentifier, p.OriginalToken());
                names.push_back(p.OriginalToken());
                p.Next();
                if (p.CurrTokenID() != CSTI_Comma) break;
                p.Next();
            }
            if (p.CurrTokenID() != CSTI_Colon) return err(ecColonExpected);
            p.Next();
            TPSType* ft = ReadType("", p);
            if (!ft) return nullptr;
            ft = GetTypeCopyLink(ft);
            // All names of one group share the type that was read once behind the colon.
            for (auto& n : names) {
                TPSRecordFieldTypeDef* f = r->AddRecVal();
                f->SetFieldOrgName(n);
                f->FType = ft;
            }
            // The semicolon is required after the last field too, directly before end.
            if (p.CurrTokenID() != CSTI_SemiColon) return err(ecSemicolonExpected);
            p.Next();
        }
        // A record without fields would be refused by the loader: report it here.
        if (r->RecValCount() == 0) return err(ecIdentifierExpected);
        p.Next();
        return AppendType(*this, std::move(r), Name, p);
    }
    // The form is fixed: the parent in round brackets, then the GUID as a string in square
    // brackets, then the methods up to end. Neither the parent nor the GUID can be left out.
    case CSTII_Interface: {
        p.Next();
        if (p.CurrTokenID() != CSTI_OpenRound) return err(ecOpenRoundExpected);
        p.Next();
        if (p.CurrTokenID() != CSTI_Identifier) return err(ecIdentifierExpected);
        TPSType* parent = FindType(p.GetToken());
        if (!parent) return err(ecUnknownType, p.OriginalToken());
        if (parent->FBaseType != btInterface) return err(ecTypeMismatch);
        p.Next();
        if (p.CurrTokenID() != CSTI_CloseRound) return err(ecCloseRoundExpected);
        p.Next();
        if (p.CurrTokenID() != CSTI_OpenBlock) return err(ecOpenBlockExpected);
        p.Next();
        if (p.CurrTokenID() != CSTI_String) return err(ecStringExpected);
        // The token still has its quotes, so the first and the last character are cut off.
        std::string text = p.GetToken().substr(1, p.GetToken().size() - 2);
        TPSInterface::TGuid guid{};
        if (!StringToGuid(text, guid)) return err(ecCustomError, "'" + text + "' is not a valid GUID value");
        p.Next();
        if (p.CurrTokenID() != CSTI_CloseBlock) return err(ecCloseBlockExpected);
        p.Next();
        TPSInterface* intf = nullptr;
        try {
            // The interface is registered before its methods are read, because they are appended
            // to it one by one below. A refused name arrives as an exception and becomes a
            // duplicate error.
            intf = AddInterface(static_cast<TPSInterfaceType*>(parent)->FIntf, guid, Name);
        } catch (const EPSCompilerException&) {
            return err(ecDuplicateIdentifier, Name);
        }
        while (p.CurrTokenID() != CSTII_end) {
            TPSInterfaceMethod m;
            m.FDecl = std::make_unique<TPSParametersDecl>();
            bool ctor = false;
            // The end-of-file test keeps an interface without its end from going round forever; it
            // is reported as an invalid method.
            if (p.CurrTokenID() == CSTI_EOF ||
                !ParseMethodEx("", "", m.FOrgName, *m.FDecl, ctor, &p))
                return err(ecCustomError, "Invalid method");
            if (p.CurrTokenID() == CSTI_SemiColon) p.Next();
            // Whatever identifier stands here is skipped without a look at its text. The next
            // method is not lost, since procedure and function have token kinds of their own.
            if (p.CurrTokenID() == CSTI_Identifier) { // a calling convention
                p.Next();
                if (p.CurrTokenID() == CSTI_SemiColon) p.Next();
            }
            m.FName = FastUpperCase(m.FOrgName);
            m.FNameHash = MakeHash(m.FName);
            // Read before the push below, so the number does not include the method itself.
            m.FSlot = intf->MethodCount();
            intf->FMethods.push_back(std::move(m));
        }
        p.Next();
        // The type comes from the registered interface, so there is no AppendType call in this
        // branch.
        return intf->FType;
    }
    case CSTI_Identifier: {
        const std::string up = p.GetToken();
        // The hash sorts out most names cheaply; the full comparison still follows, because
        // different names can share a hash.
        int32_t h = MakeHash(up);
        TPSType* found = nullptr;
        for (auto& t : FTypes)
            if (t->FNameHash == h && t->FName == up) {
                found = GetTypeCopyLink(t.get());
                break;
            }
        if (!found) return err(ecUnknownType, p.OriginalToken());
        p.Next();
        // A type used in place needs no entry of its own. With a name, as in "T = Integer", a link
        // type is added that carries the new name and points to the type found.
        if (Name.empty()) return found;
        auto link = std::make_unique<TPSTypeLink>();
        link->FLinkTypeNo = found;
        return AppendType(*this, std::move(link), Name, p);
    }
    default: return err(ecIdentifierExpected);
    }
}

// Reads the declarations after the type keyword until a token appears that starts neither a name
// nor an attribute. ReadType adds the types to the list itself; this loop checks names and
// attaches attributes.
bool TPSPascalCompiler::DoTypeBlock(TPSPascalParser& p) {
    p.Next();
    while (true) {
        TPSAttributes attrs;
        if (!ReadAttributes(attrs)) return false;
        // Attributes behind the last type may belong to a routine. They are already consumed by
        // then, so they are passed on, and the result of that routine ends the type block.
        if (p.CurrTokenID() == CSTII_procedure || p.CurrTokenID() == CSTII_function)
            return ProcessFunction(false, &attrs);
        if (p.CurrTokenID() != CSTI_Identifier) {
            MakeError("", ecIdentifierExpected, "");
            return false;
        }
        std::string orgName = p.OriginalToken();
        // Checked before the type is read, because ReadType may add the type to FTypes under this
        // very name.
        if (IsDuplicate(p.GetToken(), dcTypes | dcProcs | dcVars)) {
            MakeError("", ecDuplicateIdentifier, orgName);
            return false;
        }
        p.Next();
        if (p.CurrTokenID() != CSTI_Equal) {
            MakeError("", ecIsExpected, "");
            return false;
        }
        p.Next();
        TPSType* t = ReadType(orgName, p);
        if (!t) return false;
        t->FAttributes->Assign(attrs, true);
        // The handlers run after the attributes have been attached, so they can look at the
        // complete set on the type.
        for (size_t i = 0; i < t->FAttributes->Count(); ++i) {
            TPSAttribute* a = t->FAttributes->GetItem(i);
            if (a->FAttribType && a->FAttribType->OnApplyAttributeToType)
                a->FAttribType->OnApplyAttributeToType(*this, t, a);
        }
        if (p.CurrTokenID() != CSTI_SemiColon) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
        // An opening square bracket also continues the block, since it begins the attributes of
        // the next declaration.
        if (p.CurrTokenID() != CSTI_Identifier && p.CurrTokenID() != CSTI_OpenBlock) return true;
    }
}

// --- variables -------------------------------------------------------------------------

bool TPSPascalCompiler::VarIsDuplicate(TPSInternalProcedure* Proc, const std::vector<std::string>& VarNames,
                                       const std::string& s) const {
    // Expects s in upper case, as the parser's GetToken gives it. Inside a procedure the name is
    // compared with its own variables and parameters, while global variables are not looked at, so
    // a local may hide a global. Constants clash in both cases. VarNames holds the names of the
    // current line, which are not yet stored anywhere else.
    if (IsDuplicate(s, dcProcs)) return true; // also catches RESULT
    int32_t h = MakeHash(s);
    if (Proc) {
        for (auto& v : Proc->FProcVars)
            if (v->FNameHash == h && v->FName == s) return true;
        for (auto& prm : Proc->FDecl->FParams)
            if (prm->FName == s) return true;
    } else if (IsDuplicate(s, dcVars)) {
        return true;
    }
    for (auto& n : VarNames)
        if (n == s) return true;
    return IsDuplicate(s, dcConsts);
}

// Reads a var section for the given procedure, or for the globals when proc is null. It starts on
// the var keyword and goes on as long as a line begins with an identifier.
bool TPSPascalCompiler::DoVarBlock(TPSInternalProcedure* proc) {
    TPSPascalParser& p = *FParser;
    p.Next();
    if (p.CurrTokenID() != CSTI_Identifier) {
        MakeError("", ecIdentifierExpected, "");
        return false;
    }
    uint32_t procNo = uint32_t(FProcs.size() - 1);
    do {
        std::vector<std::string> upper, org;
        // Taken once for the group, so in "a, b: Integer" both variables carry the position of a.
        uint32_t pos = p.CurrTokenPos(), row = p.Row(), col = p.Col();
        while (true) {
            if (p.CurrTokenID() != CSTI_Identifier) {
                MakeError("", ecIdentifierExpected, "");
                return false;
            }
            if (VarIsDuplicate(proc, upper, p.GetToken())) {
                MakeError("", ecDuplicateIdentifier, p.OriginalToken());
                return false;
            }
            // The variables do not exist yet, so the index is worked out: those already stored
            // plus the names read in this group. With three locals stored, the second name of a
            // group is reported as 3 + 1 = 4. Globals carry kAllOnes in place of a procedure
            // number.
            if (OnUseVariable) {
                if (proc)
                    OnUseVariable(*this, ivtVariable, int32_t(proc->FProcVars.size() + upper.size()), procNo,
                                  p.CurrTokenPos(), "");
                else
                    OnUseVariable(*this, ivtGlobal, int32_t(FVars.size() + upper.size()), kAllOnes,
                                  p.CurrTokenPos(), "");
            }
            upper.push_back(p.GetToken());
            org.push_back(p.OriginalToken());
            p.Next();
            if (p.CurrTokenID() != CSTI_Comma) break;
            p.Next();
        }
        if (p.CurrTokenID() != CSTI_Colon) {
            MakeError("", ecColonExpected, "");
            return false;
        }
        p.Next();
        TPSType* t = ReadType("", p);
        if (!t) return false;
        t = at2ut(t);
        if (p.CurrTokenID() != CSTI_SemiColon) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
        // Variables are created only after the type and the semicolon have been read, so a faulty
        // line adds none of its names.
        for (size_t i = 0; i < upper.size(); ++i) {
            if (proc) {
                auto v = std::make_unique<TPSProcVar>();
                v->SetName(upper[i]);
                v->FOrgName = org[i];
                v->FType = t;
                v->FDeclarePos = pos;
                v->FDeclareRow = row;
                v->FDeclareCol = col;
                proc->FProcVars.push_back(std::move(v));
            } else {
                auto v = std::make_unique<TPSVar>();
                v->SetName(upper[i]);
                v->FOrgName = org[i];
                v->FType = t;
                v->FDeclarePos = pos;
                v->FDeclareRow = row;
                v->FDeclareCol = col;
                FVars.push_back(std::move(v));
            }
        }
    } while (p.CurrTokenID() == CSTI_Identifier);
    return true;
}

// --- labels ---------------------------------------------------------------------------------

bool TPSPascalCompiler::IsProcDuplicLabel(TPSInternalProcedure* Proc, const std::string& s) {
    // A label is held to a stricter rule than a local variable: it must also differ from global
    // variables. The name is expected in upper case.
    if (s == "RESULT" || s == Proc->FName) return true;
    if (IsDuplicate(s, dcProcs | dcVars | dcConsts)) return true;
    for (auto& prm : Proc->FDecl->FParams)
        if (prm->FName == s) return true;
    int32_t h = MakeHash(s);
    for (auto& v : Proc->FProcVars)
        if (v->FNameHash == h && v->FName == s) return true;
    // Find gives a negative number when the label is not declared yet.
    return Proc->FLabels.Find(s) >= 0;
}

// Reads a comma-separated list of labels and leaves the parser behind the closing semicolon.
bool TPSPascalCompiler::ProcessLabel(TPSInternalProcedure* Proc) {
    TPSPascalParser& p = *FParser;
    p.Next();
    while (true) {
        if (p.CurrTokenID() != CSTI_Identifier) {
            MakeError("", ecIdentifierExpected, "");
            return false;
        }
        if (IsProcDuplicLabel(Proc, p.GetToken())) {
            MakeError("", ecDuplicateIdentifier, p.GetToken());
            return false;
        }
        // Added at once and not at the end of the list, so that a name repeated in the same list
        // is found by the check above.
        Proc->FLabels.Add(p.GetToken());
        p.Next();
        if (p.CurrTokenID() == CSTI_SemiColon) {
            p.Next();
            return true;
        }
        if (p.CurrTokenID() != CSTI_Comma) {
            MakeError("", ecCommaExpected, "");
            return false;
        }
        p.Next();
    }
}

// --- procedures -------------------------------------------------------------------------------

TPSInternalProcedure* TPSPascalCompiler::NewProc(const std::string& OriginalName, const std::string& Name) {
    auto proc = std::make_unique<TPSInternalProcedure>();
    proc->FOriginalName = OriginalName;
    proc->SetName(Name);
    proc->FDeclarePos = FParser->CurrTokenPos();
    proc->FDeclareRow = FParser->Row();
    proc->FDeclareCol = FParser->Col();
    FProcs.push_back(std::move(proc));
    return static_cast<TPSInternalProcedure*>(FProcs.back().get());
}

// Calls the handlers in the order of the attributes and stops at the first that refuses.
// Attributes without a type or a handler are passed over.
bool TPSPascalCompiler::ApplyAttribsToFunction(TPSProcedure* func) {
    for (size_t i = 0; i < func->FAttributes->Count(); ++i) {
        TPSAttribute* a = func->FAttributes->GetItem(i);
        if (a->FAttribType && a->FAttribType->OnApplyAttributeToProc &&
            !a->FAttribType->OnApplyAttributeToProc(*this, func, a))
            return false;
    }
    return true;
}

// Tests a parameter name while the header is still being read. Decl holds the finished groups and
// Names the group in progress, so both are needed to catch "a: Integer; a: Byte" as well as "a, a:
// Integer". RESULT and the routine's own name are refused too.
bool TPSPascalCompiler::ProcIsDuplic(const TPSParametersDecl& Decl, const std::string& FunctionName,
                                     const std::vector<std::string>& Names, const std::string& s,
                                     TPSInternalProcedure* Func) const {
    if (s == "RESULT" || s == FunctionName) return true;
    for (auto& prm : Decl.FParams)
        if (prm->FName == s) return true;
    for (auto& n : Names)
        if (n == s) return true;
    if (Func)
        for (auto& v : Func->FProcVars)
            if (v->FName == s) return true;
    return false;
}

// Runs after the body, when the use flags have their final state. These are hints, so compilation
// goes on. Each is moved to the place of the declaration, because the parser already stands at the
// end of the body.
void TPSPascalCompiler::CheckForUnusedVars(TPSInternalProcedure* Func) {
    for (auto& v : Func->FProcVars)
        if (!v->FUsed) MakeHint("", ehVariableNotUsed, v->FName)->SetCustomPos(v->FDeclarePos, v->FDeclareRow, v->FDeclareCol);
    if (Func->FDecl->FResult && !Func->FResultUsed)
        MakeHint("", ehVariableNotUsed, "Result")->SetCustomPos(Func->FDeclarePos, Func->FDeclareRow, Func->FDeclareCol);
}

// Reads one routine, which ends in one of three ways: a forward declaration that waits for its
// body, an external routine supplied by a callback, or a script body compiled on the spot. Att is
// null when the attributes are still to be read; DoTypeBlock passes those it has read already. The
// parser must stand on the attributes or on the procedure or function word.
bool TPSPascalCompiler::ProcessFunction(bool AlwaysForward, TPSAttributes* Att) {
    TPSPascalParser& p = *FParser;
    TPSAttributes ownAttrs;
    if (!Att) {
        if (!ReadAttributes(ownAttrs)) return false;
        Att = &ownAttrs;
    }
    bool isFunc = p.CurrTokenID() == CSTII_function;
    if (!isFunc && p.CurrTokenID() != CSTII_procedure) {
        MakeError("", ecBeginExpected, "");
        return false;
    }
    // Kept because the declaration is recorded at its keyword, and the parser will be far behind
    // it when the procedure is created.
    uint32_t kwPos = p.CurrTokenPos(), kwRow = p.Row(), kwCol = p.Col();
    p.Next();
    if (p.CurrTokenID() != CSTI_Identifier) {
        MakeError("", ecIdentifierExpected, "");
        return false;
    }
    const std::string orgName = p.OriginalToken(), name = p.GetToken();
    // Also called for forward and external declarations and before errors in the header, none of
    // which reach OnFunctionEnd. A handler cannot count on the two calls coming in pairs.
    if (OnFunctionStart) OnFunctionStart(orgName, int32_t(kwPos), int32_t(kwRow), int32_t(kwCol));
    TPSInternalProcedure* fwd = nullptr;
    uint32_t fwdNo = 0;
    int32_t h = MakeHash(name);
    // Looks for an earlier forward declaration of the same name that still has no body. If there
    // is one, the duplicate check below is left out, because the name is taken by that very
    // declaration.
    for (size_t i = 0; i < FProcs.size(); ++i)
        if (auto* ip = ProcAs<TPSInternalProcedure>(FProcs[i].get()))
            if (ip->FForwarded && ip->FNameHash == h && ip->FName == name) {
                fwd = ip;
                fwdNo = uint32_t(i);
                break;
            }
    if (!fwd && IsDuplicate(name, dcTypes | dcProcs | dcVars | dcConsts)) {
        MakeError("", ecDuplicateIdentifier, name);
        return false;
    }
    p.Next();
    TPSParametersDecl decl;
    // Number 0 is left for the result of a function, so its first parameter is 1; in a procedure
    // it is 0. Debug_WriteParams lists the names in the same order, with Result in front.
    uint32_t paramNo = isFunc ? 1 : 0;
    if (p.CurrTokenID() == CSTI_OpenRound) {
        p.Next();
        if (p.CurrTokenID() != CSTI_CloseRound) {
            while (true) {
                // A parameter without a mode word counts as pmIn, and const is read but treated
                // the same.
                TPSParameterMode mode = pmIn;
                if (p.CurrTokenID() == CSTII_const) p.Next();
                else if (p.CurrTokenID() == CSTII_out) { mode = pmOut; p.Next(); }
                else if (p.CurrTokenID() == CSTII_var) { mode = pmInOut; p.Next(); }
                uint32_t pos = p.CurrTokenPos(), row = p.Row(), col = p.Col();
                std::vector<std::string> upper, org;
                while (true) {
                    if (p.CurrTokenID() != CSTI_Identifier) {
                        MakeError("", ecIdentifierExpected, "");
                        return false;
                    }
                    // With a forward declaration at hand, its variables are checked as well, which
                    // is why fwd is passed.
                    if (ProcIsDuplic(decl, name, upper, p.GetToken(), fwd)) {
                        MakeError("", ecDuplicateIdentifier, p.OriginalToken());
                        return false;
                    }
                    if (OnUseVariable)
                        OnUseVariable(*this, ivtParam, int32_t(paramNo), uint32_t(FProcs.size()), p.CurrTokenPos(), "");
                    ++paramNo;
                    upper.push_back(p.GetToken());
                    org.push_back(p.OriginalToken());
                    p.Next();
                    if (p.CurrTokenID() != CSTI_Comma) break;
                    p.Next();
                }
                if (p.CurrTokenID() != CSTI_Colon) {
                    MakeError("", ecColonExpected, "");
                    return false;
                }
                p.Next();
                // Any type expression is allowed here, so the call may add a new unnamed type to
                // FTypes.
                TPSType* t = ReadType("", p);
                if (!t) return false;
                t = at2ut(t);
                // One parameter for each name, all with the mode, type and position of the group.
                for (auto& n : org) {
                    TPSParameterDecl* d = decl.AddParam();
                    d->SetOrgName(n);
                    d->FMode = mode;
                    d->FType = t;
                    d->FDeclarePos = pos;
                    d->FDeclareRow = row;
                    d->FDeclareCol = col;
                }
                if (p.CurrTokenID() == CSTI_CloseRound) break;
                if (p.CurrTokenID() != CSTI_SemiColon) {
                    MakeError("", ecSemicolonExpected, "");
                    return false;
                }
                p.Next();
            }
        }
        p.Next();
    }
    if (isFunc) {
        if (p.CurrTokenID() != CSTI_Colon) {
            MakeError("", ecColonExpected, "");
            return false;
        }
        p.Next();
        TPSType* t = ReadType("", p);
        if (!t) return false;
        decl.FResult = at2ut(t);
    }
    if (p.CurrTokenID() != CSTI_SemiColon) {
        MakeError("", ecSemicolonExpected, "");
        return false;
    }
    p.Next();

    // Creating the procedure is put off until the header has been read to its semicolon, so a
    // faulty header leaves nothing in FProcs. It is also left out when the routine turns out to be
    // external or to have been declared forward before.
    auto makeProc = [&]() {
        // The declaration keeps the position of its keyword.
        TPSInternalProcedure* np = NewProc(orgName, name);
        np->FDeclarePos = kwPos;
        np->FDeclareRow = kwRow;
        np->FDeclareCol = kwCol;
        np->FDecl->Assign(decl);
        np->FAttributes->Assign(*Att, true);
        return np;
    };

    // With AlwaysForward the header alone makes the declaration, and no forward word is looked
    // for.
    if (AlwaysForward || p.CurrTokenID() == CSTII_Forward) {
        if (!AlwaysForward) {
            p.Next();
            if (p.CurrTokenID() != CSTI_SemiColon) {
                MakeError("", ecSemicolonExpected, "");
                return false;
            }
            p.Next();
        }
        // A second forward declaration of the same routine is refused: once declared, only the
        // body may follow.
        if (fwd) {
            MakeError("", ecBeginExpected, "");
            return false;
        }
        TPSInternalProcedure* np = makeProc();
        // This flag is what the search at the start of a later ProcessFunction call looks for.
        np->FForwarded = true;
        return ApplyAttribsToFunction(np);
    }
    // A routine declared forward cannot become external. It goes on to the body path, where the
    // external word fails the test for begin.
    if (p.CurrTokenID() == CSTII_External && !fwd) {
        if (!OnExternalProc) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
        if (p.CurrTokenID() != CSTI_String) {
            MakeError("", ecStringExpected, "");
            return false;
        }
        // Cuts off the quotes that the string token still carries.
        std::string text = p.GetToken().substr(1, p.GetToken().size() - 2);
        p.Next();
        if (p.CurrTokenID() != CSTI_SemiColon) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
        // The callback gets the address of a local declaration that ends with this function, so it
        // must copy what it wants to keep.
        std::unique_ptr<TPSRegProc> rp = OnExternalProc(*this, &decl, orgName, text);
        if (!rp || rp->FName.size() > 255) { // a host routine's name is stored behind a one-byte length
            MakeError("", ecCustomError, "Unable to import external routine '" + orgName + "'");
            return false;
        }
        // FRegProcs owns the description, while the external procedure holds a plain pointer to it
        // that MakeOutput reads later. The entry must therefore stay in the list until the output
        // has been written.
        FRegProcs.push_back(std::move(rp));
        auto ep = std::make_unique<TPSExternalProcedure>();
        ep->FRegProc = FRegProcs.back().get();
        ep->FAttributes->Assign(*Att, true);
        FProcs.push_back(std::move(ep));
        return true;
    }
    TPSInternalProcedure* proc;
    uint32_t procNo;
    if (fwd) {
        // The body must repeat the header, and Same compares the two. The procedure keeps the
        // declaration from its first header, so the newly read one serves only for this
        // comparison.
        if (!fwd->FDecl->Same(&decl)) {
            MakeError("", ecForwardParameterMismatch, "");
            return false;
        }
        // From now on the name counts as fully declared, and a further declaration of it runs into
        // the duplicate check.
        fwd->FForwarded = false;
        proc = fwd;
        // The body belongs to the number given at the forward declaration, not to the end of the
        // list, since calls compiled in between may already use that number.
        procNo = fwdNo;
    } else {
        proc = makeProc();
        procNo = uint32_t(FProcs.size() - 1);
        // Called for a new procedure only; for a forward one this was done when it was declared.
        if (!ApplyAttribsToFunction(proc)) return false;
    }
    // The export word is accepted and skipped; it changes nothing in the procedure.
    if (p.CurrTokenID() == CSTII_Export) {
        p.Next();
        if (p.CurrTokenID() != CSTI_SemiColon) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
    }
    // Variable and label sections may come in any order and more than once before begin.
    while (p.CurrTokenID() == CSTII_var || p.CurrTokenID() == CSTII_Label) {
        if (p.CurrTokenID() == CSTII_var ? !DoVarBlock(proc) : !ProcessLabel(proc)) return false;
    }
    if (p.CurrTokenID() != CSTII_begin) {
        MakeError("", ecBeginExpected, "");
        return false;
    }
    // Has to wait until the var sections are read, because it writes the names of the local
    // variables as well.
    Debug_WriteParams(procNo, proc);
    // The code starts with one push for each local, in the order of FProcVars, so the variables
    // have their places before the first statement runs. An instruction takes one byte and a
    // four-byte type number, which makes 10 bytes for two locals.
    for (auto& v : proc->FProcVars) {
        proc->FData.push_back(char(opPushType));
        PutU32(proc->FData, v->FType->FFinalTypeNo);
    }
    // The body is compiled as a child of the global block. FProcNo and FProc must be set before
    // ProcessSub, since they tell it which procedure the code belongs to.
    TPSBlockInfo block(FGlobalBlock.get());
    block.FSubType = tProcBegin;
    block.FProcNo = procNo;
    block.FProc = proc;
    if (!ProcessSub(*this, block)) return false;
    proc->FBodyDone = true;
    // Left until the body is compiled, as a use flag read earlier could still change.
    CheckForUnusedVars(proc);
    // Done once the whole body has been read, because a label may stand behind the jump to it.
    // OnFunctionEnd is called even if this fails, and the failure is returned afterwards.
    bool ok = ProcessLabelForwards(*this, *proc);
    if (OnFunctionEnd) OnFunctionEnd(orgName, int32_t(p.CurrTokenPos()), int32_t(p.Row()), int32_t(p.Col()));
    return ok;
}

// --- debug records ---------------------------------------------------------------------------

void TPSPascalCompiler::Debug_WriteParams(uint32_t ProcNo, TPSInternalProcedure* Proc) {
    std::string s(1, '\2');
    PutU32(s, ProcNo);
    // The result comes first because it has number 0 in a function, in line with the parameter
    // numbers reported by ProcessFunction.
    if (Proc->FDecl->FResult) s += "Result\1";
    for (auto& prm : Proc->FDecl->FParams) s += prm->FOrgName + '\1';
    s.push_back('\0');
    s.push_back('\3');
    PutU32(s, ProcNo);
    for (auto& v : Proc->FProcVars) s += v->FOrgName + '\1';
    s.push_back('\0');
    WriteDebugData(s);
}

// Ties a source position to a code position. The code position is the current length of FData, so
// the call has to come before the instructions of the statement are added.
void TPSPascalCompiler::Debug_SavePosition(uint32_t ProcNo, TPSInternalProcedure* Proc) {
    uint32_t pos = FParser->CurrTokenPos(), row = FParser->Row(), col = FParser->Col();
    std::string name;
    // The handler may replace the position and supply a file name; without one the name stays
    // empty.
    if (OnTranslateLineInfo) OnTranslateLineInfo(*this, pos, row, col, name);
    // One record a statement, written straight into the stream (no string of its own).
    char b[22];
    // The buffer holds the kind, the end mark of the name and five words: 2 + 5 * 4 = 22 bytes.
    b[0] = '\4';
    std::string& out = FDebugOutput;
    // Both branches produce the same layout, kind 4, name, byte 1. The first just saves appending
    // an empty name.
    if (name.empty()) {
        b[1] = '\1';
        out.append(b, 2);
    } else {
        out.push_back('\4');
        out += name;
        out.push_back('\1');
    }
    // The order is part of the format: procedure number, code offset, position, row, column, each
    // with its low byte first.
    const uint32_t fields[5] = {ProcNo, uint32_t(Proc->FData.size()), pos, row, col};
    char* f = b + 2;
    for (uint32_t v : fields) {
        *f++ = char(v & 0xFF);
        *f++ = char((v >> 8) & 0xFF);
        *f++ = char((v >> 16) & 0xFF);
        *f++ = char(v >> 24);
    }
    out.append(b + 2, 20);
}

void TPSPascalCompiler::Debug_WriteLine(uint32_t ProcNo, TPSInternalProcedure* Proc) {
    // Once a statement: the two streams that grow with the text get their pages ahead.
    FCodeAhead.Keep(Proc->FData.data(), Proc->FData.size(), Proc->FData.capacity());
    FDebugAhead.Keep(FDebugOutput.data(), FDebugOutput.size(), FDebugOutput.capacity());
    // A handler that returns false suppresses the position record of this statement and nothing
    // else.
    if (OnWriteLine && !OnWriteLine(*this, FParser->CurrTokenPos())) return;
    Debug_SavePosition(ProcNo, Proc);
}

} // namespace vesk::script
