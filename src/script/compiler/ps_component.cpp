/*
 * Joins compiler, executer, plugins and preprocessor into one script object and routes their hooks
 * to the host's events. A compile first rebuilds the executer's registrations in PrepareExec, then
 * translates the text, and ScriptUses lets plugins and host declare their names when the compiler
 * asks for SYSTEM. Other unit names lead to CompileUnit, which compiles them into the same
 * program. The result goes to the executer through LoadExec, after which Execute or
 * ExecuteFunction can run it. FCanAdd is shared by the registration methods, which refuse to work
 * once a compile has succeeded.
 */
#include "script/compiler/ps_component.h"
#include "script/compiler/classes.h"

#include <algorithm>

#include "script/compiler/messages.h"
#include "script/runtime/values/ps_errors.h"

namespace vesk::script {

TPSScript::TPSScript()
    : FComp(std::make_unique<TPSPascalCompiler>()), FExec(std::make_unique<TPSDebugExec>()),
      FPlugins(std::make_unique<TPSPlugins>(this)), FPP(std::make_unique<TPSPreProcessor>())
{
    FPP->ID = this;
    FPP->OnNeedFile = PreProcessorNeedFile();
    FComp->FID = this;
    // The hooks of all three parts capture this object's address, so they are valid only as long
    // as it lives at that address.
    FComp->OnUses = [this](TPSPascalCompiler&, const std::string& Name) { return ScriptUses(Name); };
    FComp->OnExportCheck = [this](TPSPascalCompiler&, TPSInternalProcedure* Proc, const std::string& Decl) {
        return DoVerifyProc(Proc, Decl);
    };
    FExec->Id = this;
    FExec->OnGetNVariant = [this](TPSExec*, const std::string& Name) -> TVariant {
        if (!OnGetNotificationVariant)
            throw EPSScriptError("Unable to read variant");
        return OnGetNotificationVariant(this, Name);
    };
    FExec->OnSetNVariant = [this](TPSExec*, const std::string& Name, const TVariant& V) {
        if (!OnSetNotificationVariant)
            throw EPSScriptError("Unable to write variant");
        OnSetNotificationVariant(this, Name, V);
    };
}

// The executer goes before the compiler, as its tables never refer to the compiler.
TPSScript::~TPSScript()
{
    FPP.reset();
    RI.reset();
    // Signs off from the plugins while the list still exists, so a plugin that outlives this
    // object no longer refers to it.
    for (TPSPlugin* p : FPlugins->Active())
        p->RemoveFreeNotification(this);
    FPlugins.reset();
    FExec.reset();
    FComp.reset();
}

// Runs from the back because a deletion shifts the entries behind it; a plugin entered twice loses
// both entries.
void TPSScript::Notification(TPSPlugin* Removed)
{
    for (std::size_t i = FPlugins->Count(); i-- > 0;)
        if (FPlugins->Items(i)->Plugin() == Removed)
            FPlugins->Delete(i);
    Removed->RemoveFreeNotification(this);
}

// ---- compile-time hooks ---------------------------------------------------------------

bool TPSScript::ScriptUses(const std::string& Name)
{
    // SYSTEM is where all host declarations are made; any other name is looked up as a unit.
    if (Name != "SYSTEM")
        return DoOnUnknowUses(Name);
    // Each step finishes for all plugins before the next begins, so CompileImport2 can build on
    // what every plugin and the host's OnCompImport declared before it.
    for (TPSPlugin* p : FPlugins->Active())
        p->CompOnUses(this);
    for (TPSPlugin* p : FPlugins->Active())
        p->CompileImport1(this);
    DoOnCompImport();
    for (TPSPlugin* p : FPlugins->Active())
        p->CompileImport2(this);
    // Receives both lists as a whole before the first descriptor is registered; then interfaces go
    // ahead of classes.
    DeclareHostNames(*FComp, Classes, Interfaces);
    for (const vesk::ps::TPSIntfDesc* d : Interfaces)
        RegisterIntfDesc(*FComp, *d);
    for (const vesk::ps::TPSClassDesc* d : Classes)
        RegisterClassDesc(*FComp, *d);
    DoOnCompile();
    // Registration methods report a refusal as a compiler message, and a host handler may ignore
    // their result. This scan turns such an error into a failed compile; messages of other kinds
    // do not count.
    for (std::size_t i = 0; i < FComp->GetMsgCount(); ++i)
        if (dynamic_cast<TPSPascalCompilerError*>(FComp->GetMsg(i)))
            return false;
    return true;
}

// The handler receives the unit name as the file name and may replace it. If it supplies a text,
// the outcome is that of CompileUnit; otherwise the name is reported as unknown.
bool TPSScript::DoOnUnknowUses(const std::string& Name)
{
    if (OnFindUnknownFile) {
        std::string fileName = Name, output;
        if (OnFindUnknownFile(this, std::string(), fileName, output))
            return CompileUnit(Name, fileName, output);
    }
    FComp->MakeError(FComp->FUnitName, ecUnknownIdentifier, Name);
    return false;
}

TPSPreProcessor::TPSOnNeedFile TPSScript::PreProcessorNeedFile()
{
    return [this](TPSPreProcessor*, const std::string& Calling, std::string& FileName, std::string& Output) {
        return DoOnNeedFile(Calling, FileName, Output);
    };
}

// A unit is compiled into the program under way, once however often it is used. Its
// messages and debug positions name FileName (through its own preprocessor run when
// the preprocessor is on).
bool TPSScript::CompileUnit(const std::string& Name, const std::string& FileName, const std::string& Source)
{
    if (std::find(FUnitsDone.begin(), FUnitsDone.end(), Name) != FUnitsDone.end())
        return true;
    // A name still open means the unit is reached again through its own uses. The chain starts at
    // the outermost open unit: A using B using A reports "A -> B -> A".
    if (std::find(FUnitsOpen.begin(), FUnitsOpen.end(), Name) != FUnitsOpen.end()) {
        std::string chain;
        for (const auto& u : FUnitsOpen)
            chain += u + " -> ";
        FComp->MakeError(FComp->FUnitName, ecCustomError, "Circular unit reference: " + chain + Name);
        return false;
    }
    constexpr std::size_t kMaxUnitNesting = 16;
    // Sixteen units may be open at once, and the next one is refused, which bounds the recursion
    // through the compiler's uses hook.
    if (FUnitsOpen.size() >= kMaxUnitNesting) {
        FComp->MakeError(FComp->FUnitName, ecCustomError, "Units nested too deeply: " + Name);
        return false;
    }
    std::string text = Source;
    // The unit gets its own preprocessor because FPP still holds the line information of the
    // program being compiled. It starts from the host's Defines, so symbols set by directives in
    // the main script do not reach it.
    auto pp = std::make_unique<TPSPreProcessor>();
    if (UsePreProcessor) {
        pp->ID = this;
        pp->Defines = Defines;
        pp->MainFileName = FileName;
        pp->MainFile = Source;
        pp->OnNeedFile = PreProcessorNeedFile();
        pp->OnProcessDirective = FPP->OnProcessDirective;
        pp->OnProcessUnknowDirective = FPP->OnProcessUnknowDirective;
        // May raise EPSPreProcessor. At this point the unit is not yet on the open list and the
        // line hook is unchanged, so nothing has to be undone.
        pp->PreProcess(FileName, text);
    }
    // Puts back the hook of the surrounding program or unit and closes this unit, also when the
    // compiler raises an exception. It is declared after pp and therefore destroyed first, so the
    // hook holding the raw map pointer is gone before the preprocessor is.
    struct Restore {
        TPSScript& s;
        TPSOnTranslateLineInfoProc saved;
        ~Restore()
        {
            s.FComp->OnTranslateLineInfo = std::move(saved);
            s.FUnitsOpen.pop_back();
        }
    } restore{*this, FComp->OnTranslateLineInfo};
    FUnitsOpen.push_back(Name);
    TPSPreProcessor* map = UsePreProcessor ? pp.get() : nullptr;
    FComp->OnTranslateLineInfo = [map, FileName](TPSPascalCompiler&, std::uint32_t& Pos, std::uint32_t& Row,
                                                 std::uint32_t& Col, std::string& N) {
        TPSLineInfoResults r;
        // Without a map the position already refers to the unit's own text, so just the name is
        // filled in.
        if (map && map->CurrentLineInfo().GetLineInfo(std::string(), Pos, r)) {
            Pos = r.Pos;
            Row = r.Row;
            Col = r.Col;
            N = r.Name;
        } else {
            N = FileName;
        }
    };
    // Messages from here on were added while this unit was compiled, including those of units it
    // uses. The latter already have a module name and are skipped in the loop, which keeps them
    // from being mapped a second time.
    const std::size_t first = FComp->GetMsgCount();
    const bool ok = FComp->CompileUnitText(text);
    for (std::size_t i = first; i < FComp->GetMsgCount(); ++i) {
        TPSPascalCompilerMessage* m = FComp->GetMsg(i);
        if (!m->FModuleName.empty())
            continue;
        if (map)
            map->AdjustMessage(*m);
        if (m->FModuleName.empty())
            m->FModuleName = FileName;
    }
    // A failed unit is not recorded, so another use of it compiles it again instead of reporting
    // success.
    if (ok)
        FUnitsDone.push_back(Name);
    return ok;
}

void TPSScript::DoOnCompImport()
{
    if (OnCompImport)
        OnCompImport(this, FComp.get());
}

void TPSScript::DoOnCompile()
{
    if (OnCompile)
        OnCompile(this);
}

// Without a handler every procedure is accepted. The handler reports an error flag, which is
// turned round here because the compiler's hook expects true for acceptance.
bool TPSScript::DoVerifyProc(TPSInternalProcedure* Proc, const std::string& Decl)
{
    if (!OnVerifyProc)
        return true;
    bool error = false;
    OnVerifyProc(this, Proc, Decl, error);
    return !error;
}

// ---- run-time hooks -----------------------------------------------------------------------

void TPSScript::OnLineEvent()
{
    if (OnLine)
        OnLine(this);
}

void TPSScript::DoOnExecImport()
{
    if (OnExecImport)
        OnExecImport(this, FExec.get());
}

void TPSScript::DoOnExecute()
{
    if (OnExecute)
        OnExecute(this);
}

void TPSScript::DoAfterExecute()
{
    if (OnAfterExecute)
        OnAfterExecute(this);
}

// ---- compiling and loading ------------------------------------------------------------------

void TPSScript::PrepareExec(bool ResetError)
{
    // Rebuilds the run-time side from nothing, so that repeated compiles do not pile up
    // registrations. The import steps follow the same pattern as in ScriptUses: first pass, host
    // event, second pass.
    FExec->Clear();
    if (ResetError)
        FExec->ExceptionProc(vesk::ps::InvalidVal, vesk::ps::InvalidVal, vesk::ps::ErNoError, std::string(), nullptr);
    FExec->ClearspecialProcImports();
    FExec->ClearFunctionList();
    // A fresh importer replaces the old one. Descriptors go in before the plugins run, so both
    // plugin passes and the host event find them there.
    RI = std::make_unique<TPSRuntimeClassImporter>();
    for (const vesk::ps::TPSIntfDesc* d : Interfaces)
        RI->AddInterface(d);
    for (const vesk::ps::TPSClassDesc* d : Classes)
        vesk::ps::RegisterClassDescRuntime(*RI, *d);
    for (TPSPlugin* p : FPlugins->Active())
        p->ExecImport1(this, RI.get());
    DoOnExecImport();
    for (TPSPlugin* p : FPlugins->Active())
        p->ExecImport2(this, RI.get());
    // Interface methods may name any class or interface registered above.
    RI->ResolveInterfaces();
    // Comes after the importer has been filled and its interfaces resolved, since it passes the
    // finished importer to the executer.
    vesk::ps::RegisterClassLibraryRuntime(*FExec, RI.get());
    for (TPSPlugin* p : FPlugins->Active())
        p->ExecOnUses(this);
}

// Every line gets a line feed, the last one too: "ab" and "c" reserve 3 + 2 = 5 bytes and give
// "ab\nc\n".
std::string TPSScript::JoinedScript() const
{
    // One allocation: a long story's text is megabytes, and every regrowth copies it
    // into fresh pages.
    std::size_t size = 0;
    for (const auto& l : FScript)
        size += l.size() + 1;
    std::string text;
    text.reserve(size);
    for (const auto& l : FScript) {
        text += l;
        text += '\n';
    }
    return text;
}

bool TPSScript::Compile()
{
    return CompileText(true);
}

// Leaves the code in the compiler's output; AdoptOutput or a later load can bring it into the
// executer.
bool TPSScript::CompileUnloaded()
{
    return CompileText(false);
}

bool TPSScript::CompileText(bool Load)
{
    // Has to run before the compiler. Registration methods called during the compile also add
    // their run-time handlers to the executer, and clearing it afterwards would drop them.
    PrepareExec(true);
    FCanAdd = true;
    // The options are copied for every compile, so a change to CompilerOptions takes effect at the
    // next one.
    FComp->FBooleanShortCircuit = (CompilerOptions & icBooleanShortCircuit) != 0;
    FComp->FAllowNoBegin = (CompilerOptions & icAllowNoBegin) != 0;
    FComp->FAllowUnit = (CompilerOptions & icAllowUnit) != 0;
    FComp->FAllowNoEnd = (CompilerOptions & icAllowNoEnd) != 0;
    // Without this, a unit of the previous compile would count as done and not be compiled into
    // the new program.
    FUnitsDone.clear();
    FUnitsOpen.clear();
    std::string joined;
    // The line list has priority over FScriptText. Even a single empty line joins to "\n", so the
    // joined text is empty only when the list is. The reference below spares a copy of
    // FScriptText.
    if (!FScript.empty() || FScriptText.empty())
        joined = JoinedScript();
    const std::string& text = joined.empty() ? FScriptText : joined;
    if (UsePreProcessor)
        return CompilePreProcessed(text, Load);
    if (!FComp->Compile(text))
        return false;
    // Closes registration once the program is complete; a function declared later would be unknown
    // to the compiled code.
    FCanAdd = false;
    return !Load || LoadExec();
}

// Positions of messages and of the debug stream are mapped back to the file and row
// they came from; a preprocessor error leaves as EPSPreProcessor.
bool TPSScript::CompilePreProcessed(const std::string& Text, bool Load)
{
    // Comes first because Clear also empties Defines and the main text, which are set again below.
    FPP->Clear();
    FPP->Defines = Defines;
    FPP->OnProcessDirective = [this](TPSPreProcessor* Sender, TPSPascalPreProcessorParser& Parser, bool Active,
                                     const std::string& Name, const std::string& Param, bool& Continue) {
        DoOnProcessDirective(Sender, Parser, Active, Name, Param, Continue);
    };
    FPP->OnProcessUnknowDirective = [this](TPSPreProcessor* Sender, TPSPascalPreProcessorParser& Parser,
                                           bool Active, const std::string& Name, const std::string& Param,
                                           bool& Continue) {
        DoOnProcessUnknowDirective(Sender, Parser, Active, Name, Param, Continue);
    };
    FPP->MainFile = Text;
    FPP->MainFileName = FMainFileName;
    std::string out;
    // Raises before the line hook is replaced and before the compiler has seen any text.
    FPP->PreProcess(FMainFileName, out);
    // The host's own line hook comes back after this compile.
    struct Restore {
        TPSPascalCompiler& c;
        TPSOnTranslateLineInfoProc saved;
        ~Restore() { c.OnTranslateLineInfo = std::move(saved); }
    } restore{*FComp, FComp->OnTranslateLineInfo};
    // Called by the compiler with positions in the preprocessed text. A position that no piece
    // covers is passed on unchanged.
    FComp->OnTranslateLineInfo = [this](TPSPascalCompiler&, std::uint32_t& Pos, std::uint32_t& Row,
                                        std::uint32_t& Col, std::string& Name) {
        TPSLineInfoResults r;
        if (FPP->CurrentLineInfo().GetLineInfo(std::string(), Pos, r)) {
            Pos = r.Pos;
            Row = r.Row;
            Col = r.Col;
            Name = r.Name;
        }
    };
    bool ok = FComp->Compile(out);
    if (ok) {
        FCanAdd = false;
        // With SuppressLoadData the code stays in the compiler, and Execute and ExecuteFunction
        // load it just before they run.
        ok = SuppressLoadData || !Load || LoadExec();
    }
    // Runs after a failed compile too, since that is when the messages matter most. They hold
    // positions in the preprocessed text until this call.
    FPP->AdjustMessages(*FComp);
    return ok;
}

// A host handler has the final say: if it returns false, IncludeFolder is not tried. With neither
// of them the result is false, and the preprocessor raises its error about the file.
bool TPSScript::DoOnNeedFile(const std::string& OrginFileName, std::string& FileName, std::string& Output)
{
    if (OnNeedFile)
        return OnNeedFile(this, OrginFileName, FileName, Output);
    if (!IncludeFolder.empty())
        return MakeFolderNeedFile(IncludeFolder)(FPP.get(), OrginFileName, FileName, Output);
    return false;
}

void TPSScript::DoOnProcessDirective(TPSPreProcessor* Sender, TPSPascalPreProcessorParser& Parser, bool Active,
                                     const std::string& DirectiveName, const std::string& DirectiveParam,
                                     bool& Continue)
{
    if (OnProcessDirective)
        OnProcessDirective(Sender, Parser, Active, DirectiveName, DirectiveParam, Continue);
}

void TPSScript::DoOnProcessUnknowDirective(TPSPreProcessor* Sender, TPSPascalPreProcessorParser& Parser,
                                           bool Active, const std::string& DirectiveName,
                                           const std::string& DirectiveParam, bool& Continue)
{
    if (OnProcessUnknowDirective)
        OnProcessUnknowDirective(Sender, Parser, Active, DirectiveName, DirectiveParam, Continue);
}

// Fails when there is no code or the executer rejects it. Debug data is optional, so its absence
// does not change the result.
bool TPSScript::LoadExec()
{
    // Read where the compiler wrote them: a long story's are megabytes.
    const std::string& data = FComp->Output();
    if (data.empty())
        return false;
    if (!FExec->LoadData(data))
        return false;
    if (UseDebugInfo && !FComp->DebugOutput().empty())
        FExec->LoadDebugData(FComp->DebugOutput());
    return true;
}

// Takes over both strings instead of copying them. It does not call PrepareExec, so the
// registrations must already be in place, as they are after CompileUnloaded.
bool TPSScript::AdoptOutput(std::string&& Code, std::string&& DebugData)
{
    if (Code.empty() || !FExec->AdoptData(std::move(Code)))
        return false;
    if (UseDebugInfo && !DebugData.empty())
        FExec->LoadDebugData(std::move(DebugData));
    return true;
}

void TPSScript::GetCompiled(std::string& Data) const
{
    if (!FComp->GetOutput(Data))
        throw EPSScriptError("Script is not compiled");
}

void TPSScript::SetCompiled(const std::string& Data)
{
    // No compile takes place here, so the compile-time hooks do not run; what the code needs from
    // the host has to come from the run-time import steps in PrepareExec.
    PrepareExec(false);
    if (!FExec->LoadData(Data))
        throw EPSScriptError(vesk::ps::TIFErrorToString(FExec->ExceptionCode(), FExec->ExceptionString()));
}

// Does the same as SetCompiled, but hands its string over to the executer, which spares a second
// copy of a large program.
void TPSScript::AdoptCompiled(std::string&& Data)
{
    PrepareExec(false);
    if (!FExec->AdoptData(std::move(Data)))
        throw EPSScriptError(vesk::ps::TIFErrorToString(FExec->ExceptionCode(), FExec->ExceptionString()));
}

// ---- running ----------------------------------------------------------------------------------

bool TPSScript::Execute()
{
    if (Running())
        throw EPSScriptError("Script engine already running");
    if (SuppressLoadData)
        LoadExec();
    // The handler runs before the options are read, so it can still change UseDebugInfo, OnLine
    // and the other line settings for this run.
    DoOnExecute();
    FExec->SetDebugEnabled(UseDebugInfo);
    // Per-instruction hook only while OnLine is set, so a run without it pays nothing.
    if (OnLine)
        FExec->OnRunLine = [this](TPSExec*) { OnLineEvent(); };
    else
        FExec->OnRunLine = nullptr;
    FExec->SetRunLineAtStatements(OnLineAtStatements);
    FExec->SetRunLineOnRequest(OnLineOnRequest);
    // Success needs both a completed run and no recorded error. The result is fixed before
    // OnAfterExecute, so that handler cannot change it.
    const bool ok = FExec->RunScriptLocked() && FExec->ExceptionCode() == vesk::ps::ErNoError;
    DoAfterExecute();
    return ok;
}

// Runs one procedure by name between the same two events as Execute. It does not set the line
// hook, so the one left by the last Execute stays in force.
TVariant TPSScript::ExecuteFunction(const std::vector<TVariant>& Params, const std::string& ProcName)
{
    if (SuppressLoadData)
        LoadExec();
    DoOnExecute();
    FExec->SetDebugEnabled(UseDebugInfo);
    const TVariant r = FExec->RunProcPN(Params, ProcName);
    DoAfterExecute();
    return r;
}

bool TPSScript::SetVarToInstance(const std::string& VarName, vesk::ps::TPSObject* Obj)
{
    vesk::ps::PPSVariant v = FExec->GetVar2(VarName);
    if (!v)
        return false;
    // A variable of another type is left alone and the call still returns true; false means an
    // unknown name or an object of the wrong class.
    if (!v->FType || v->FType->BaseType() != vesk::ps::btClass)
        return true;
    // A class cell holds a checked handle, never the object's address.
    void* handle = vesk::ps::PSObjectToHandle(Obj);
    // A null object skips the class check, as it fits a variable of any class.
    if (Obj && !vesk::ps::PSClassIs(*FExec, handle, v->FType))
        return false;
    vesk::ps::SetVariantToClass(v, handle);
    return true;
}

// An unknown variable and a null type raise the same error.
void TPSScript::SetPointerToData(const std::string& VarName, void* Data, vesk::ps::TPSTypeRec* aType)
{
    vesk::ps::PPSVariant v = FExec->GetVar2(VarName);
    if (!v || !aType)
        throw EPSScriptError("Unable to find variable");
    vesk::ps::VNSetPointerTo({v->Data(), v->FType, false}, Data, aType);
}

void TPSScript::Stop()
{
    // A paused script can be stopped as well; in any other state the call is an error of the host.
    const auto s = FExec->Status();
    if (s != vesk::ps::isRunning && s != vesk::ps::isPaused)
        throw EPSScriptError("Not running");
    FExec->Stop();
}

// ---- registration -------------------------------------------------------------------------------

bool TPSScript::DeclareHostFunction(const std::string& Decl)
{
    // Exceptions stop here and become compiler messages, because this runs inside hooks called by
    // the compiler. ScriptUses then finds the message and fails the compile.
    try {
        return FComp->AddHostFunction(Decl) != nullptr;
    } catch (const std::exception& e) {
        // A game routine that cannot be declared fails the compile: the script would
        // otherwise stop at its first call.
        FComp->MakeError(std::string(), ecCustomError, e.what());
        return false;
    }
}

void TPSScript::RefuseRegistration(const std::string& Decl, const std::string& Why)
{
    FComp->MakeError(std::string(), ecCustomError, "Unable to register function " + Decl + ": " + Why);
}

bool TPSScript::AddDeclaredMethodEx(const std::string& Decl, std::function<void(vesk::ps::TPSHostCall&)> Handler,
                                    TPSCallingConvention CC)
{
    if (!FCanAdd)
        return false;
    std::string err;
    // The handler is built before anything is declared. If the declaration cannot be used, the
    // script does not see a name that has nothing behind it at run time.
    auto h = vesk::ps::MakeDeclaredHostHandler(Decl, std::move(Handler), err);
    if (!h) {
        RefuseRegistration(Decl, err);
        return false;
    }
    if (!DeclareHostFunction(Decl))
        return false;
    // The run-time entry follows only after the compiler has accepted the declaration, which keeps
    // both sides in step.
    vesk::ps::RegisterHostHandler(*FExec, std::move(h), CC);
    return true;
}

// A plain function takes the same path as a method, with a null object pointer.
bool TPSScript::AddFunctionEx(void* Ptr, const std::string& Decl, TPSCallingConvention CC, vesk::ps::TPSNativeAbi Abi)
{
    return AddMethodPtrEx(nullptr, Ptr, Decl, CC, Abi);
}

bool TPSScript::AddMethodPtrEx(void* Slf, void* Ptr, const std::string& Decl, TPSCallingConvention CC,
                               vesk::ps::TPSNativeAbi Abi)
{
    if (!FCanAdd)
        return false;
    vesk::ps::TPSHostSignature sig;
    std::string err;
    // Parsed here for its name, under which the pointer is registered with the executer. A
    // declaration that cannot be parsed is reported before the compiler sees it.
    if (!vesk::ps::ParseHostDeclaration(Decl, sig, err)) {
        RefuseRegistration(Decl, err);
        return false;
    }
    if (!DeclareHostFunction(Decl))
        return false;
    vesk::ps::RegisterHostMethod(*FExec, Slf, Ptr, sig.Name, CC, Abi);
    return true;
}

bool TPSScript::AddRegisteredVariable(const std::string& VarName, const std::string& VarType)
{
    if (!FCanAdd)
        return false;
    try {
        TPSVar* v = FComp->AddUsedVariableN(VarName, VarType);
        if (!v)
            return false;
        // Exports the variable under its own name, so that host and script use the same one.
        v->FExportName = v->FName;
        return true;
    } catch (const std::exception&) {
        // Unlike a refused function, this leaves no compiler message, so the result is the
        // caller's only sign of failure.
        return false;
    }
}

// Follows the same rules as AddRegisteredVariable: it works only while registration is open, and
// an exception becomes a plain false.
bool TPSScript::AddRegisteredPTRVariable(const std::string& VarName, const std::string& VarType)
{
    if (!FCanAdd)
        return false;
    try {
        TPSVar* v = FComp->AddUsedPtrVariableN(VarName, VarType);
        if (!v)
            return false;
        v->FExportName = v->FName;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- messages and errors ---------------------------------------------------------------------------

std::string TPSScript::CompilerErrorToStr(std::size_t I) const
{
    const TPSPascalCompilerMessage* m = FComp->GetMsg(I);
    return m ? m->MessageToString() : std::string();
}

std::string TPSScript::ExecErrorToString() const
{
    return vesk::ps::TIFErrorToString(FExec->ExceptionCode(), FExec->ExceptionString());
}

// The recorded error position lies past the failing instruction, which may already
// be the start of the next statement; source positions use the instruction's start.
std::uint32_t TPSScript::ExecErrorPosition() const
{
    return FExec->TranslatePosition(FExec->ExceptionProcNo(), FExec->ExceptionInstructionPos());
}

// Returns 0 when the position cannot be translated. Rows produced by the preprocessor start at 1,
// so 0 cannot be mistaken for one of them.
std::uint32_t TPSScript::ExecErrorRow() const
{
    std::uint32_t row = 0, col = 0;
    std::string fn;
    return TranslatePositionRC(FExec->ExceptionProcNo(), FExec->ExceptionInstructionPos(), row, col, fn) ? row : 0;
}

std::uint32_t TPSScript::ExecErrorCol() const
{
    std::uint32_t row = 0, col = 0;
    std::string fn;
    return TranslatePositionRC(FExec->ExceptionProcNo(), FExec->ExceptionInstructionPos(), row, col, fn) ? col : 0;
}

// An empty name means that the position could not be translated, like the 0 of the row and column
// getters.
std::string TPSScript::ExecErrorFileName() const
{
    std::uint32_t row = 0, col = 0;
    std::string fn;
    return TranslatePositionRC(FExec->ExceptionProcNo(), FExec->ExceptionInstructionPos(), row, col, fn) ? fn : std::string();
}

// Row, Col and Fn are meaningful only when the result is true. The position in the source is
// dropped here; TranslatePositionPos returns it and drops row and column instead.
bool TPSScript::TranslatePositionRC(std::uint32_t Proc, std::uint32_t Position, std::uint32_t& Row,
                                    std::uint32_t& Col, std::string& Fn) const
{
    std::uint32_t pos;
    return FExec->TranslatePositionEx(Proc, Position, pos, Row, Col, Fn);
}

bool TPSScript::TranslatePositionPos(std::uint32_t Proc, std::uint32_t Position, std::uint32_t& Pos,
                                     std::string& Fn) const
{
    std::uint32_t row, col;
    return FExec->TranslatePositionEx(Proc, Position, Pos, row, col, Fn);
}

} // namespace vesk::script
