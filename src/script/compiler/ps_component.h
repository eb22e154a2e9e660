#pragma once
// TPSScript: the one object through which the program uses the script engine.
// It owns a compiler and a debug executer, compiles the source lines into a
// container and loads it, or loads a stored container; runs, stops, and turns
// compiler messages and the last run-time error into text. Host routines are
// registered through it while a compile is under way (OnCompile).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/compiler.h"
#include "script/compiler/preprocessor.h"
#include "script/compiler/ps_plugins.h"
#include "script/runtime/host/ps_classes.h"
#include "script/runtime/host/ps_classimport.h"
#include "script/runtime/debug/ps_debug.h"
#include "script/runtime/host/ps_hostcall.h"

namespace vesk::script {

using vesk::ps::TPSCallingConvention;
using vesk::ps::TPSDebugExec;
using vesk::ps::TPSError;
using vesk::ps::TPSExec;
using vesk::ps::TPSRuntimeClassImporter;
using vesk::ps::TVariant;

enum TPSCompOption : std::uint8_t {
    icAllowNoBegin = 1 << 0,
    icAllowUnit = 1 << 1,
    icAllowNoEnd = 1 << 2,
    icBooleanShortCircuit = 1 << 3,
};
using TPSCompOptions = std::uint8_t;

// Misuse of the component: "Script is not compiled", "Not running" ...
class EPSScriptError : public std::runtime_error {
public:
    explicit EPSScriptError(const std::string& m) : std::runtime_error(m) {}
};

class TPSScript;
using TPSEvent = std::function<void(TPSScript* Sender)>;
using TPSOnCompImportEvent = std::function<void(TPSScript* Sender, TPSPascalCompiler* x)>;
// The run-time class importer is reached through Sender->RuntimeImporter().
using TPSOnExecImportEvent = std::function<void(TPSScript* Sender, TPSExec* se)>;
using TPSOnNeedFile =
    std::function<bool(TPSScript* Sender, const std::string& OrginFileName, std::string& FileName, std::string& Output)>;
using TPSVerifyProc = std::function<void(TPSScript* Sender, TPSInternalProcedure* Proc, const std::string& Decl,
                                         bool& Error)>;
using TPSOnGetNotVariant = std::function<TVariant(TPSScript* Sender, const std::string& Name)>;
using TPSOnSetNotVariant = std::function<void(TPSScript* Sender, const std::string& Name, const TVariant& V)>;
using TPSOnProcessDirective = TPSPreProcessor::TPSOnProcessDirective;

class TPSScript {
public:
    TPSScript();
    virtual ~TPSScript();
    TPSScript(const TPSScript&) = delete;
    TPSScript& operator=(const TPSScript&) = delete;

    static std::string About() { return TPSExec::About(); }

    // ---- source and options ----
    std::vector<std::string>& Script() { return FScript; }
    void SetScript(std::vector<std::string> Lines)
    {
        FScript = std::move(Lines);
        FScriptText.clear();
    }
    // The whole program as one text, each line ended by a line break: compiled where
    // it lies when Script() is empty.
    void SetScriptText(std::string Text)
    {
        FScript.clear();
        FScriptText = std::move(Text);
    }
    TPSCompOptions CompilerOptions = 0;
    bool UseDebugInfo = true;
    bool SuppressLoadData = false;

    // ---- events ----
    TPSEvent OnLine, OnCompile, OnExecute, OnAfterExecute;
    // OnLine only where a statement starts, before host routines and after jumps back
    // (TPSExec::SetRunLineAtStatements) instead of before every instruction.
    bool OnLineAtStatements = false;
    // With OnLineAtStatements: at statement starts and jumps back only once RequestLine
    // asked for it (TPSExec::SetRunLineOnRequest).
    bool OnLineOnRequest = false;
    // Any thread, while running or not: OnLine by the next statement start or jump back.
    void RequestLine() { FExec->RequestRunLine(); }
    TPSOnCompImportEvent OnCompImport;
    TPSOnExecImportEvent OnExecImport;
    TPSVerifyProc OnVerifyProc;
    TPSOnGetNotVariant OnGetNotificationVariant;
    TPSOnSetNotVariant OnSetNotificationVariant;
    TPSOnNeedFile OnFindUnknownFile;

    // ---- preprocessor (off by default: stories compile their text as it stands) ----
    bool UsePreProcessor = false;
    std::vector<std::string> Defines;
    const std::string& MainFileName() const { return FMainFileName; }
    virtual void SetMainFileName(const std::string& Name) { FMainFileName = Name; }
    // Supplies include files; without it, files are read from IncludeFolder when that is
    // set (relative names inside it only), else every include is refused.
    TPSOnNeedFile OnNeedFile;
    std::string IncludeFolder;
    TPSOnProcessDirective OnProcessDirective;
    TPSOnProcessDirective OnProcessUnknowDirective;
    TPSPreProcessor& PreProcessor() { return *FPP; }

    // ---- host classes ----
    // Classes the scripts may use, each described once: declared to the compiler at every
    // compile and registered with the run-time importer at every load.
    // Declared after OnCompImport (which may declare the types they name) and before OnCompile.
    std::vector<const vesk::ps::TPSClassDesc*> Classes;
    std::vector<const vesk::ps::TPSIntfDesc*> Interfaces;

    // ---- plug-ins and the run-time class importer ----
    TPSPlugins& Plugins() { return *FPlugins; }
    TPSRuntimeClassImporter* RuntimeImporter() const { return RI.get(); }
    // A plug-in being destroyed: the items that hold it go.
    virtual void Notification(TPSPlugin* Removed);

    // ---- compiling and loading ----
    virtual bool Compile();
    // Compile without loading: the caller takes the output (Comp().TakeOutput) and
    // gives it back to AdoptOutput.
    bool CompileUnloaded();
    bool LoadExec();
    // Loads the output of CompileUnloaded: the executer keeps the code and runs it in
    // place, as a cached container (a long story's is megabytes: no copies).
    bool AdoptOutput(std::string&& Code, std::string&& DebugData);
    // The compiler's output; raises "Script is not compiled" when there is none.
    void GetCompiled(std::string& Data) const;
    // Loads a stored container; raises the run-time error text when the executer refuses it.
    void SetCompiled(const std::string& Data);
    // As SetCompiled, keeping the container (no copies of the procedures' bodies).
    void AdoptCompiled(std::string&& Data);

    // ---- running ----
    virtual bool Execute();
    virtual void Stop();
    // Runs the exported script procedure ProcName with host values; script errors arrive
    // as exceptions (EPSException or the object a host routine raised).
    TVariant ExecuteFunction(const std::vector<TVariant>& Params, const std::string& ProcName);
    // A native method pointer that runs the named script procedure (nil when unknown).
    vesk::ps::TMethod GetProcMethod(const std::string& ProcName) { return FExec->GetProcAsMethodN(ProcName); }
    bool Running() const { return FExec->Status() == vesk::ps::isRunning; }

    // ---- registration (only during a compile: OnCompile) ----
    template <class R, class... A>
    bool AddMethodEx(const std::string& Decl, std::function<R(A...)> Handler,
                     TPSCallingConvention CC = vesk::ps::cdRegister)
    {
        if (!FCanAdd)
            return false;
        std::string err;
        auto h = vesk::ps::MakeHostHandler(Decl, std::move(Handler), err);
        if (!h) {
            RefuseRegistration(Decl, err);
            return false;
        }
        if (!DeclareHostFunction(Decl))
            return false;
        vesk::ps::RegisterHostHandler(*FExec, std::move(h), CC);
        return true;
    }
    template <class R, class... A> bool AddMethod(const std::string& Decl, std::function<R(A...)> Handler)
    {
        return AddMethodEx(Decl, std::move(Handler), vesk::ps::cdRegister);
    }
    // A routine typed by its declaration alone (see MakeDeclaredHostHandler).
    bool AddDeclaredMethodEx(const std::string& Decl, std::function<void(vesk::ps::TPSHostCall&)> Handler,
                             TPSCallingConvention CC = vesk::ps::cdRegister);
    // Raw native code behind a declaration (called through libffi).
    bool AddFunctionEx(void* Ptr, const std::string& Decl, TPSCallingConvention CC,
                       vesk::ps::TPSNativeAbi Abi = vesk::ps::TPSNativeAbi::Default);
    bool AddFunction(void* Ptr, const std::string& Decl) { return AddFunctionEx(Ptr, Decl, vesk::ps::cdRegister); }
    bool AddMethodPtrEx(void* Slf, void* Ptr, const std::string& Decl, TPSCallingConvention CC,
                        vesk::ps::TPSNativeAbi Abi = vesk::ps::TPSNativeAbi::Default);
    bool AddRegisteredVariable(const std::string& VarName, const std::string& VarType);
    bool AddRegisteredPTRVariable(const std::string& VarName, const std::string& VarType);
    bool AddNotificationVariant(const std::string& VarName)
    {
        return AddRegisteredVariable(VarName, "!NOTIFICATIONVARIANT");
    }

    // ---- access to a loaded script ----
    vesk::ps::PPSVariant GetVariable(const std::string& Name) const { return FExec->GetVar2(Name); }
    // Stores an object into an exported global of class type; false when unknown.
    // Stores Obj (nil clears) into a class-typed global as the handle a class cell holds.
    // False when the variable is unknown, or when Obj is not of the variable's class;
    // a global of another type is left alone.
    bool SetVarToInstance(const std::string& VarName, vesk::ps::TPSObject* Obj);
    // Points a pointer-stored global at host data of the given run-time type; raises
    // "Unable to find variable" when the variable is unknown or aType is nil.
    void SetPointerToData(const std::string& VarName, void* Data, vesk::ps::TPSTypeRec* aType);
    vesk::ps::TPSTypeRec* FindBaseType(vesk::ps::TPSBaseType Bt) const { return FExec->FindType2(Bt); }
    vesk::ps::TPSTypeRec* FindNamedType(const std::string& Name) const { return FExec->GetTypeNo(FExec->GetType(Name)); }

    // ---- messages and errors ----
    std::size_t CompilerMessageCount() const { return FComp->GetMsgCount(); }
    TPSPascalCompilerMessage* CompilerMessages(std::size_t I) const { return FComp->GetMsg(I); }
    std::string CompilerErrorToStr(std::size_t I) const;
    TPSError ExecErrorCode() const { return FExec->ExceptionCode(); }
    std::string ExecErrorParam() const { return FExec->ExceptionString(); }
    std::string ExecErrorToString() const;
    std::uint32_t ExecErrorProcNo() const { return FExec->ExceptionProcNo(); }
    std::uint32_t ExecErrorByteCodePosition() const { return FExec->ExceptionPos(); }
    std::uint32_t ExecErrorPosition() const;
    std::uint32_t ExecErrorRow() const;
    std::uint32_t ExecErrorCol() const;
    std::string ExecErrorFileName() const;
    bool TranslatePositionRC(std::uint32_t Proc, std::uint32_t Position, std::uint32_t& Row, std::uint32_t& Col,
                             std::string& Fn) const;
    bool TranslatePositionPos(std::uint32_t Proc, std::uint32_t Position, std::uint32_t& Pos, std::string& Fn) const;

    TPSPascalCompiler& Comp() { return *FComp; }
    TPSDebugExec& Exec() { return *FExec; }
    bool CanAdd() const { return FCanAdd; }

protected:
    virtual void OnLineEvent();
    virtual bool DoOnUnknowUses(const std::string& Name);
    virtual void DoOnCompImport();
    virtual void DoOnCompile();
    virtual bool DoVerifyProc(TPSInternalProcedure* Proc, const std::string& Decl);
    virtual void DoOnExecImport();
    virtual void DoOnExecute();
    virtual void DoAfterExecute();
    virtual bool DoOnNeedFile(const std::string& OrginFileName, std::string& FileName, std::string& Output);
    virtual void DoOnProcessDirective(TPSPreProcessor* Sender, TPSPascalPreProcessorParser& Parser, bool Active,
                                      const std::string& DirectiveName, const std::string& DirectiveParam,
                                      bool& Continue);
    virtual void DoOnProcessUnknowDirective(TPSPreProcessor* Sender, TPSPascalPreProcessorParser& Parser,
                                            bool Active, const std::string& DirectiveName,
                                            const std::string& DirectiveParam, bool& Continue);

private:
    bool ScriptUses(const std::string& Name);
    void PrepareExec(bool ResetError);
    bool DeclareHostFunction(const std::string& Decl);
    void RefuseRegistration(const std::string& Decl, const std::string& Why);

    bool CompileText(bool Load);
    bool CompilePreProcessed(const std::string& Text, bool Load);
    bool CompileUnit(const std::string& Name, const std::string& FileName, const std::string& Source);
    TPSPreProcessor::TPSOnNeedFile PreProcessorNeedFile();
    std::string JoinedScript() const;

    std::unique_ptr<TPSPascalCompiler> FComp;
    std::unique_ptr<TPSDebugExec> FExec;
    std::vector<std::string> FScript;
    std::string FScriptText;
    bool FCanAdd = false;
    std::unique_ptr<TPSRuntimeClassImporter> RI;
    std::unique_ptr<TPSPlugins> FPlugins;
    std::unique_ptr<TPSPreProcessor> FPP;
    std::string FMainFileName;
    std::vector<std::string> FUnitsDone, FUnitsOpen; // of the compile under way
};

} // namespace vesk::script
