// The script compiler object: symbol lists, registration, declarations, constant
// folding, the compile driver and the container and debug-stream writers.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/pages_ahead.h"
#include "script/compiler/constants.h"
#include "script/compiler/lexer.h"
#include "script/compiler/messages.h"
#include "script/compiler/symbols.h"

namespace vesk::ps {
struct TPSClassDesc;
}

namespace vesk::script {

class TPSBlockInfo; // the statement compiler's block record

class EPSCompilerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPSPascalCompiler;
using TPSOnUses = std::function<bool(TPSPascalCompiler& Sender, const std::string& Name)>;
using TPSOnExportCheck =
    std::function<bool(TPSPascalCompiler& Sender, TPSInternalProcedure* Proc, const std::string& ProcDecl)>;
using TPSOnNotify = std::function<bool(TPSPascalCompiler& Sender)>;
using TPSOnWriteLineEvent = std::function<bool(TPSPascalCompiler& Sender, uint32_t Position)>;
using TPSOnTranslateLineInfoProc =
    std::function<void(TPSPascalCompiler& Sender, uint32_t& Pos, uint32_t& Row, uint32_t& Col, std::string& Name)>;
// The routine returned is handed to the compiler, which keeps it among the registered routines.
using TPSOnExternalProc = std::function<std::unique_ptr<TPSRegProc>(
    TPSPascalCompiler& Sender, TPSParametersDecl* Decl, const std::string& Name, const std::string& FExternal)>;
using TPSOnUseVariable = std::function<void(TPSPascalCompiler& Sender, TPSVariableType VarType, int32_t VarNo,
                                            uint32_t ProcNo, uint32_t Position, const std::string& PropData)>;
using TPSOnFunction = std::function<void(const std::string& name, int32_t Pos, int32_t Row, int32_t Col)>;

// Tables IsDuplicate searches.
enum TPSDuplicCheck : uint8_t { dcTypes = 1, dcProcs = 2, dcVars = 4, dcConsts = 8 };

class TPSPascalCompiler {
public:
    TPSPascalCompiler();
    ~TPSPascalCompiler();
    TPSPascalCompiler(const TPSPascalCompiler&) = delete;
    TPSPascalCompiler& operator=(const TPSPascalCompiler&) = delete;

    // --- driver and output -------------------------------------------------
    bool Compile(const std::string& s);
    // Compiles the text of a unit that a uses clause found, inside the compile under
    // way: its declarations join the program's. A unit has no main block.
    bool CompileUnitText(const std::string& Text);
    bool GetOutput(std::string& s) const;
    bool GetDebugOutput(std::string& s) const;
    // The same texts where they lie (empty: none), for readers that need no copy.
    const std::string& Output() const { return FOutput; }
    const std::string& DebugOutput() const { return FDebugOutput; }
    // Moves both out: afterwards there is no output.
    void TakeOutput(std::string& Output, std::string& DebugOutput) {
        Output = std::exchange(FOutput, {});
        DebugOutput = std::exchange(FDebugOutput, {});
    }
    void WriteDebugData(const std::string& s) { FDebugOutput += s; }
    TPSPascalCompilerMessage* GetMsg(size_t l) const { return l < FMessages.size() ? FMessages[l].get() : nullptr; }
    size_t GetMsgCount() const { return FMessages.size(); }
    void Clear();

    // --- messages ------------------------------------------------------------
    TPSPascalCompilerMessage* MakeError(const std::string& Module, TPSPascalCompilerErrorType E,
                                        const std::string& Param);
    TPSPascalCompilerMessage* MakeHint(const std::string& Module, TPSPascalCompilerHintType E,
                                       const std::string& Param);
    TPSPascalCompilerMessage* MakeWarning(const std::string& Module, TPSPascalCompilerWarningType E,
                                          const std::string& Param);
    void ParserError(TPSPascalParser& Parser, TPSParserErrorKind Kind);

    // --- registration (host-facing; raise EPSCompilerException) ------------
    TPSType* AddType(const std::string& Name, TPSBaseType BaseType);
    TPSType* AddTypeS(const std::string& Name, const std::string& Decl);
    TPSType* AddTypeCopy(const std::string& Name, TPSType* TypeNo);
    TPSType* AddTypeCopyN(const std::string& Name, const std::string& FType);
    TPSType* FindType(const std::string& Name) const;
    TPSRegProc* AddFunction(const std::string& Header);
    TPSRegProc* AddHostFunction(const std::string& Decl);
    TPSVar* AddVariable(const std::string& Name, TPSType* FType);
    TPSVar* AddVariableN(const std::string& Name, const std::string& FType);
    TPSVar* AddUsedVariable(const std::string& Name, TPSType* FType);
    TPSVar* AddUsedVariableN(const std::string& Name, const std::string& FType);
    TPSVar* AddUsedPtrVariable(const std::string& Name, TPSType* FType);
    TPSVar* AddUsedPtrVariableN(const std::string& Name, const std::string& FType);
    TPSConstant* AddConstant(const std::string& Name, TPSType* FType);
    TPSConstant* AddConstantN(const std::string& Name, const std::string& FType);
    TPSConstant* GetConstant(const std::string& Name) const; // first declared first
    TPSAttributeType* AddAttributeType();
    TPSAttributeType* FindAttributeType(const std::string& Name) const;
    TPSInterface* AddInterface(TPSInterface* InheritedFrom, const TPSInterface::TGuid& Guid,
                               const std::string& Name);
    TPSInterface* FindInterface(const std::string& Name) const;
    TPSCompileTimeClass* AddClass(TPSCompileTimeClass* InheritsFrom, const vesk::ps::TPSClassDesc& aClass);
    TPSCompileTimeClass* AddClassN(TPSCompileTimeClass* InheritsFrom, const std::string& aClass);
    TPSCompileTimeClass* FindClass(const std::string& aClass) const; // first declared first
    size_t GetTypeCount() const;
    TPSType* GetType(size_t I) const;
    size_t GetVarCount() const;
    TPSVar* GetVar(size_t I) const;
    size_t GetProcCount() const;
    TPSProcedure* GetProc(size_t I) const;
    size_t GetConstCount() const;
    TPSConstant* GetConst(size_t I) const;
    size_t GetRegProcCount() const;
    TPSRegProc* GetRegProc(size_t I) const;
    uint32_t AddUsedFunction2(TPSExternalProcedure*& Func);
    template <class T> T* AddToFreeList(std::unique_ptr<T> Obj) {
        T* raw = Obj.get();
        FAutoFreeList.push_back(std::shared_ptr<void>(std::move(Obj)));
        return raw;
    }
    std::string MakeExportDecl(const TPSParametersDecl& decl) const;
    std::string MakeDecl(const TPSParametersDecl& decl) const;

    // --- symbol searches and type use ----------------------------------------
    int FindProc(const std::string& Name); // index into FProcs, or -1 (may append an external entry)
    TPSParametersDecl* UseExternalProc(const std::string& Name);
    TPSType* FindBaseType(TPSBaseType BaseType);
    bool IsDuplicate(const std::string& upperName, uint8_t Check) const;
    TPSConstant* FindConstant(const std::string& upperName) const; // newest first
    TPSType* GetTypeCopyLink(TPSType* t) const;
    TPSType* at2ut(TPSType* p);
    void UseProc(TPSParametersDecl* ProcDecl);
    bool IsBoolean(const TPSType* t) const;
    bool CheckCompatProc(TPSType* P, uint32_t ProcNo) const;
    bool IsCompatibleType(TPSType* p1, TPSType* p2, bool Cast);
    bool IsVarInCompatible(TPSType* ft1, TPSType* ft2) const;
    // Reads a routine header. With Parser, reads from it and reports errors as messages.
    bool ParseMethod(const std::string& ClassName, const std::string& Header, std::string& OrgName,
                     TPSParametersDecl& Decl, bool& isConstructor);
    bool ParseMethodEx(const std::string& ClassName, const std::string& Header, std::string& OrgName,
                       TPSParametersDecl& Decl, bool& isConstructor, TPSPascalParser* Parser);
    TPSType* FindAndAddType(const std::string& Name, const std::string& Decl);
    TPSType* GetOpenArrayType(TPSType* elementType, bool ofConst);

    // --- constants -----------------------------------------------------------
    PIfRVariant ReadInteger(const std::string& s);
    PIfRVariant ReadReal(const std::string& s);
    PIfRVariant ReadString();
    PIfRVariant ReadString(TPSPascalParser& p); // literals from another lexer
    PIfRVariant ReadConstant(TPSPascalParser& FParser, TPSPasToken StopOn);
    bool ReadAttributes(TPSAttributes& Dest);
    bool PreCalc(bool FUseUsedTypes, TIfRVariant& var1, TIfRVariant& var2, TPSBinOperatorType Cmd,
                 uint32_t Pos, uint32_t Row, uint32_t Col);
    void ConvertToBoolean(bool FUseUsedTypes, TIfRVariant& var1, bool NewVal);
    void ConvertToString(bool FUseUsedTypes, TIfRVariant& var1, const std::string& NewVal);
    void ConvertToUnicodeString(bool FUseUsedTypes, TIfRVariant& var1, const std::u16string& NewVal);
    void ConvertToFloat(bool FUseUsedTypes, TIfRVariant& var1, TPSType* NewType);
    std::u16string GetWideString(const TIfRVariant& src, bool& s) const;
    std::u16string GetUnicodeString(const TIfRVariant& src, bool& s) const;

    // --- declarations --------------------------------------------------------
    bool DoTypeBlock(TPSPascalParser& FParser);
    TPSType* ReadType(const std::string& Name, TPSPascalParser& FParser);
    TPSType* ReadTypeAddProcedure(const std::string& Name, TPSPascalParser& FParser);
    bool DoVarBlock(TPSInternalProcedure* proc);
    bool VarIsDuplicate(TPSInternalProcedure* Proc, const std::vector<std::string>& VarNames,
                        const std::string& s) const;
    bool ProcessLabel(TPSInternalProcedure* Proc);
    bool IsProcDuplicLabel(TPSInternalProcedure* Proc, const std::string& s);
    bool ProcessFunction(bool AlwaysForward, TPSAttributes* Att);
    bool ProcIsDuplic(const TPSParametersDecl& Decl, const std::string& FunctionName,
                      const std::vector<std::string>& Names, const std::string& s,
                      TPSInternalProcedure* Func) const;
    TPSInternalProcedure* NewProc(const std::string& OriginalName, const std::string& Name);
    bool ApplyAttribsToFunction(TPSProcedure* func);
    void CheckForUnusedVars(TPSInternalProcedure* Func);
    void Debug_WriteParams(uint32_t ProcNo, TPSInternalProcedure* Proc);
    void Debug_SavePosition(uint32_t ProcNo, TPSInternalProcedure* Proc);
    void Debug_WriteLine(uint32_t ProcNo, TPSInternalProcedure* Proc);
    bool DoConstBlock();
    bool ProcessUses();

    // --- standard declarations -------------------------------------------------
    void DefineStandardTypes();
    TPSRegProc* DefineStandardProcedures();

    // --- options and events ----------------------------------------------------
    void* FID = nullptr;
    bool FUtf8Decode = false;
    bool FIsUnit = false;
    bool FAllowNoBegin = false;
    bool FAllowNoEnd = false;
    bool FAllowUnit = false;
    bool FAllowDuplicateRegister = true;
    bool FBooleanShortCircuit = false;
    std::string FUnitName;
    TPSOnUses OnUses;
    TPSOnExportCheck OnExportCheck;
    TPSOnNotify OnBeforeOutput;
    TPSOnNotify OnBeforeCleanup;
    TPSOnWriteLineEvent OnWriteLine;
    TPSOnTranslateLineInfoProc OnTranslateLineInfo;
    TPSOnExternalProc OnExternalProc;
    TPSOnUseVariable OnUseVariable;
    TPSOnFunction OnFunctionStart;
    TPSOnFunction OnFunctionEnd;

    // --- state -------------------------------------------------------------------
    // The symbol lists exist only while a compile runs (FInCompile).
    bool FInCompile = false;
    TPSType* FAnyString = nullptr;
    TPSType* FDefaultBoolType = nullptr;
    std::vector<std::unique_ptr<TPSRegProc>> FRegProcs;
    std::vector<std::unique_ptr<TPSConstant>> FConstants;
    std::vector<std::unique_ptr<TPSProcedure>> FProcs;
    std::vector<std::unique_ptr<TPSType>> FTypes;
    // FindType's index: each name to the last of the first FTypeIndexed types that has
    // it (a type is named before it joins FTypes, and never renamed after). Emptied with FTypes.
    mutable std::unordered_map<std::string, uint32_t> FTypeIndex;
    mutable size_t FTypeIndexed = 0;
    // FindBaseType's answers by base type (the first plain type of each), asked for
    // every literal; emptied with FTypes.
    std::array<TPSType*, 256> FBaseTypeCache{};
    std::vector<std::unique_ptr<TPSAttributeType>> FAttributeTypes;
    std::vector<std::unique_ptr<TPSVar>> FVars;
    std::vector<std::unique_ptr<TPSInterface>> FInterfaces;
    std::vector<std::unique_ptr<TPSCompileTimeClass>> FClasses;
    std::string FOutput;
    std::unique_ptr<TPSPascalParser> FParser;
    bool FParserHadError = false;
    std::vector<std::unique_ptr<TPSPascalCompilerMessage>> FMessages;
    std::vector<std::unique_ptr<TPSPascalCompilerMessage>> FSuppressedMessages; // made but not reported
    std::string FDebugOutput;
    TPagesAhead FDebugAhead, FCodeAhead; // for the debug stream and the current body
    std::vector<std::shared_ptr<void>> FAutoFreeList;
    int32_t FWithCount = -1;
    int32_t FTryCount = 0;
    int32_t FExceptFinallyCount = 0;
    uint32_t FCurrUsedTypeNo = 0;
    std::unique_ptr<TPSBlockInfo> FGlobalBlock;
    // Nesting of constant expressions and type expressions, capped so that hostile
    // input reports an error instead of exhausting the stack.
    uint32_t FNestingDepth = 0;
    uint32_t FUnitDepth = 0; // units being compiled inside this compile
    static constexpr uint32_t kMaxNesting = 200;

private:
    bool MakeOutput();
    void Cleanup();
    bool CompileTopLevel();
};

// Appends an external procedure with no name (its registered routine made from
// "procedure a;", name emptied) whose import text is ImportDecl; answers its number.
uint32_t MakeNamelessImport(TPSPascalCompiler& C, TPSRegProc*& Rp, const std::string& ImportDecl);

// Writes one typed constant (type number, then the value by base type) as the
// container and constant operands encode it.
void WriteTypedConstant(std::string& out, const TIfRVariant& v);

} // namespace vesk::script
