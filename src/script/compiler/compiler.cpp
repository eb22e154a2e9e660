// The compiler object and the compile driver: top-level grammar, checks, release.
#include "script/compiler/compiler.h"
#include "script/compiler/classes.h"

#include "script/compiler/blocks.h"

namespace vesk::script {

TPSPascalCompiler::TPSPascalCompiler() : FParser(std::make_unique<TPSPascalParser>()) {
    // The callback holds this, so parser errors end up in the compiler's own message list.
    // CompileUnitText gives its temporary parser the same callback.
    FParser->OnParserError = [this](TPSPascalParser& p, TPSParserErrorKind k) { ParserError(p, k); };
}

TPSPascalCompiler::~TPSPascalCompiler() {
    // Cleanup drops the symbols of a compile still in progress and may call a hook; Clear then
    // drops results and messages.
    Cleanup();
    Clear();
}

// Kept apart from Cleanup so that output and messages survive the end of Compile, which runs only
// Cleanup. They last until the next Compile or the destructor.
void TPSPascalCompiler::Clear() {
    FOutput.clear();
    FDebugOutput.clear();
    FMessages.clear();
    FSuppressedMessages.clear();
    while (!FAutoFreeList.empty()) FAutoFreeList.pop_back(); // last first
}

bool TPSPascalCompiler::GetOutput(std::string& s) const {
    // Empty output means there is no result; s is then left as it was.
    if (FOutput.empty()) return false;
    s = FOutput;
    return true;
}

bool TPSPascalCompiler::GetDebugOutput(std::string& s) const {
    if (FDebugOutput.empty()) return false;
    s = FDebugOutput;
    return true;
}

void TPSPascalCompiler::Cleanup() {
    // Makes repeated calls harmless: the end of Compile, the start of the next one and the
    // destructor all come through here.
    if (!FInCompile) return;
    // The hook runs first, while the symbol lists are still filled.
    if (OnBeforeCleanup) OnBeforeCleanup(*this);
    FGlobalBlock.reset();
    FRegProcs.clear();
    FConstants.clear();
    FVars.clear();
    while (!FProcs.empty()) FProcs.pop_back();
    while (!FTypes.empty()) FTypes.pop_back();
    // The index and the caches describe types that have just been destroyed. They must be reset
    // along with FTypes, or the next compile would look up dead entries.
    FTypeIndex.clear();
    FTypeIndexed = 0;
    FBaseTypeCache.fill(nullptr);
    while (!FClasses.empty()) FClasses.pop_back();
    while (!FInterfaces.empty()) FInterfaces.pop_back();
    while (!FAttributeTypes.empty()) FAttributeTypes.pop_back();
    FDefaultBoolType = nullptr;
    FAnyString = nullptr;
    FInCompile = false;
}

bool TPSPascalCompiler::ProcessUses() {
    TPSPascalParser& p = *FParser;
    p.Next();
    // SYSTEM counts as seen from the start, because Compile has already passed it to OnUses;
    // naming it in the clause is a duplicate. The list is local, so repeats are caught only within
    // one clause.
    std::vector<std::string> seen{"SYSTEM"};
    while (true) {
        if (p.CurrTokenID() != CSTI_Identifier) {
            MakeError("", ecIdentifierExpected, "");
            return false;
        }
        std::string name = p.GetToken();
        for (auto& s : seen)
            if (s == name) {
                MakeError("", ecDuplicateIdentifier, name);
                return false;
            }
        seen.push_back(name);
        if (OnUses) {
            // An exception from the host becomes a compile error. A plain false stops the compile
            // without adding a message here.
            try {
                if (!OnUses(*this, name)) return false;
            } catch (const std::exception& e) {
                MakeError("", ecCustomError, e.what());
                return false;
            }
        }
        p.Next();
        if (p.CurrTokenID() == CSTI_SemiColon) {
            p.Next();
            return true;
        }
        if (p.CurrTokenID() != CSTI_Comma) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
    }
}

// Reads definitions until one is not followed by an identifier: "const A = 1; B = 2; var" stops at
// var. At least one definition is required.
bool TPSPascalCompiler::DoConstBlock() {
    TPSPascalParser& p = *FParser;
    p.Next();
    do {
        if (p.CurrTokenID() != CSTI_Identifier) {
            MakeError("", ecIdentifierExpected, "");
            return false;
        }
        // The original spelling is kept for messages and FOrgName, the other form for lookups.
        std::string org = p.OriginalToken(), name = p.GetToken();
        if (IsDuplicate(name, dcProcs | dcVars | dcConsts)) {
            MakeError("", ecDuplicateIdentifier, org);
            return false;
        }
        // Taken before Next moves on, so that the position is that of the name and not of the "=".
        uint32_t pos = p.CurrTokenPos(), row = p.Row(), col = p.Col();
        p.Next();
        if (p.CurrTokenID() != CSTI_Equal) {
            MakeError("", ecIsExpected, "");
            return false;
        }
        p.Next();
        PIfRVariant v = ReadConstant(p, CSTI_SemiColon);
        if (!v) return false;
        if (p.CurrTokenID() != CSTI_SemiColon) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
        auto c = std::make_unique<TPSConstant>();
        c->FOrgName = org;
        c->SetName(name);
        c->FDeclarePos = pos;
        c->FDeclareRow = row;
        c->FDeclareCol = col;
        c->FValue = std::move(v);
        FConstants.push_back(std::move(c));
    } while (p.CurrTokenID() == CSTI_Identifier);
    return true;
}

bool TPSPascalCompiler::CompileTopLevel() {
    TPSPascalParser& p = *FParser;
    // How far the text has got: 0 nothing read, 1 after a program header, 2 after a unit header, 3
    // in ordinary declarations, 4 just after interface, 5 further into the interface section, 6
    // just after implementation. A unit with a uses clause and a type in its interface, then a
    // procedure in its implementation, goes 2, 4, 5, 5, 6, 3.
    int state = 0;
    // A declaration inside the interface section keeps the state there, so that implementation is
    // still accepted afterwards; anywhere else it leads to 3.
    auto declState = [&] { state = (state == 4 || state == 5) ? 5 : 3; };
    auto header = [&]() -> bool {
        p.Next();
        if (p.CurrTokenID() != CSTI_Identifier) {
            MakeError("", ecIdentifierExpected, "");
            return false;
        }
        p.Next();
        if (p.CurrTokenID() != CSTI_SemiColon) {
            MakeError("", ecSemicolonExpected, "");
            return false;
        }
        p.Next();
        return true;
    };
    while (true) {
        bool ok = true;
        switch (p.CurrTokenID()) {
        case CSTI_EOF:
            // Tested before FAllowNoEnd, so that a text cut short by a parser error does not pass
            // as complete.
            if (FParserHadError) return false;
            if (FAllowNoEnd) return true;
            MakeError("", ecUnexpectedEndOfFile, "");
            return false;
        case CSTII_program:
            if (state != 0) goto other;
            state = 1;
            ok = header();
            break;
        case CSTII_Unit:
            if (state != 0 || !FAllowUnit) goto other;
            state = 2;
            FIsUnit = true;
            ok = header();
            break;
        case CSTII_Interface:
            if (state != 2) goto other;
            state = 4;
            p.Next();
            break;
        case CSTII_Implementation:
            if (state != 4 && state != 5) goto other;
            state = 6;
            p.Next();
            break;
        case CSTII_uses:
            // In an interface section uses must come directly after the keyword; elsewhere it must
            // come before any declaration. States 3, 5 and 6 refuse it.
            if (state == 4) state = 5;
            else if (state <= 2) state = 3;
            else goto other;
            ok = ProcessUses();
            break;
        case CSTII_procedure:
        case CSTII_function:
        case CSTI_OpenBlock:
            // The first argument tells ProcessFunction whether the routine stands in an interface
            // section.
            if (state == 4 || state == 5) ok = ProcessFunction(true, nullptr);
            else {
                state = 3;
                ok = ProcessFunction(false, nullptr);
            }
            break;
        case CSTII_Label:
            declState();
            ok = ProcessLabel(FGlobalBlock->FProc);
            break;
        case CSTII_var:
            declState();
            ok = DoVarBlock(nullptr);
            break;
        case CSTII_const:
            declState();
            ok = DoConstBlock();
            break;
        case CSTII_type:
            declState();
            ok = DoTypeBlock(p);
            break;
        case CSTII_begin: {
            // The depth is above zero only while CompileUnitText is running; the one main block
            // belongs to the outer text.
            if (FUnitDepth > 0) {
                MakeError("", ecCustomError, "A unit has no main block");
                return false;
            }
            TPSInternalProcedure* main = FGlobalBlock->FProc;
            main->FDeclarePos = p.CurrTokenPos();
            main->FDeclareRow = p.Row();
            main->FDeclareCol = p.Col();
            // The main block ends the top level: its result is returned directly and the loop
            // reads nothing after it.
            return ProcessSub(*this, *FGlobalBlock);
        }
        case CSTII_end:
            // A closing "end." without a begin is valid for a unit, or when FAllowNoBegin is set.
            if (!FAllowNoBegin && !FIsUnit) goto other;
            p.Next();
            if (p.CurrTokenID() != CSTI_Period) {
                MakeError("", ecPeriodExpected, "");
                return false;
            }
            return true;
        default:
        other:
            MakeError("", ecBeginExpected, "");
            return false;
        }
        if (!ok) return false;
    }
}

bool TPSPascalCompiler::CompileUnitText(const std::string& Text) {
    // The unit's symbols go into the lists of the running compile, so there must be one.
    if (!FInCompile) return false;
    // The lexer of the text that named the unit waits until the unit is read.
    struct Swap {
        TPSPascalCompiler& c;
        std::unique_ptr<TPSPascalParser> outer;
        bool isUnit;
        // Runs on every way out, including an exception, and gives the outer text its parser, unit
        // flag and depth back.
        ~Swap() {
            c.FParser = std::move(outer);
            c.FIsUnit = isUnit;
            --c.FUnitDepth;
        }
    } swap{*this, std::move(FParser), FIsUnit};
    // Raised only once the guard exists, so that each increment has its matching decrement.
    ++FUnitDepth;
    FParser = std::make_unique<TPSPascalParser>();
    FParser->OnParserError = [this](TPSPascalParser& p, TPSParserErrorKind k) { ParserError(p, k); };
    FParser->SetText(Text);
    if (FParser->CurrTokenID() != CSTII_Unit) {
        MakeError("", ecCustomError, "'UNIT' expected");
        return false;
    }
    const bool allow = FAllowUnit;
    // CompileTopLevel refuses a unit header without this flag, so it is turned on for the nested
    // text and then put back.
    FAllowUnit = true;
    FIsUnit = false;
    const bool ok = CompileTopLevel();
    FAllowUnit = allow;
    return ok;
}

bool TPSPascalCompiler::Compile(const std::string& s) {
    // Ends any compile left open before the counters and results are reset.
    Cleanup();
    FWithCount = -1;
    FTryCount = 0;
    FExceptFinallyCount = 0;
    FNestingDepth = 0;
    FUnitDepth = 0;
    FUnitName.clear();
    FCurrUsedTypeNo = 0;
    FIsUnit = false;
    Clear();
    FParserHadError = false;
    // Read where it lies: the caller's text outlives this call, and the parser lets go of it at the end.
    FParser->SetTextRef(s);

    // Must be set before anything is defined: Cleanup does nothing without it, and CompileUnitText
    // refuses to run.
    FInCompile = true;
    // Whatever happens below, the symbol lists go away with the compile.
    struct Release {
        TPSPascalCompiler& c;
        ~Release() {
            c.Cleanup();
            c.FParser->DropTextRef();
        }
    } release{*this};

    FGlobalBlock = std::make_unique<TPSBlockInfo>(nullptr);
    FGlobalBlock->FSubType = tMainBegin;
    // No Pascal identifier can contain "!", so a script routine cannot clash with this name.
    FGlobalBlock->FProc = NewProc("Main Proc", "!MAIN");
    // A story is one long main block: its code and debug stream grow with the text.
    // Room for them up front spares the copies of every regrowth (and the fresh pages
    // each one touches); room never written is never touched.
    FGlobalBlock->FProc->FData.reserve(s.size() + s.size() / 2);
    // For a text of 1000 characters this makes room for 1000 here and 1500 in the main block's
    // code.
    FDebugOutput.reserve(s.size());
    FGlobalBlock->FProcNo = uint32_t(FindProc("!MAIN"));

    // The standard types and procedures come before the SYSTEM call below, so that the host's hook
    // can build on them.
    DefineStandardTypes();
    DefineStandardProcedures();

    // The host is asked for SYSTEM even when the text has no uses clause.
    if (OnUses) {
        try {
            if (!OnUses(*this, "SYSTEM")) return false;
        } catch (const std::exception& e) {
            MakeError("", ecCustomError, e.what());
            return false;
        }
    }
    if (!CompileTopLevel()) return false;
    if (!ProcessLabelForwards(*this, *FGlobalBlock->FProc)) return false;
    // A forward declaration may be completed anywhere later in the text, so this can be judged
    // only now. The error points at the declaration.
    for (auto& pr : FProcs) {
        auto* ip = ProcAs<TPSInternalProcedure>(pr.get());
        if (ip && ip->FForwarded) {
            MakeError("", ecUnsatisfiedForward, ip->FName)->SetCustomPos(ip->FDeclarePos, ip->FDeclareRow, ip->FDeclareCol);
            return false;
        }
    }
    // The host can reject any script procedure by its declaration, the main one included, and that
    // fails the compile.
    if (OnExportCheck)
        for (auto& pr : FProcs)
            if (auto* ip = ProcAs<TPSInternalProcedure>(pr.get()))
                if (!OnExportCheck(*this, ip, MakeDecl(*ip->FDecl))) return false;
    // Unused variables only give hints, placed at their declarations; the compile still succeeds.
    for (auto& v : FVars)
        if (!v->FUsed) MakeHint("", ehVariableNotUsed, v->FName)->SetCustomPos(v->FDeclarePos, v->FDeclareRow, v->FDeclareCol);
    // The output is built before the release guard runs, while the symbols it needs still exist.
    return MakeOutput();
}

} // namespace vesk::script
