#pragma once
// Statement-block compiler: the code generator that turns the statements and
// expressions of one procedure body into bytecode. The compile driver calls
// ProcessSub for the main block and each procedure body, and then
// ProcessLabelForwards to patch the gotos of that procedure.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/lexer.h"
#include "script/compiler/value_tree.h"

namespace vesk::script {

class TPSPascalCompiler;
class TPSPascalParser;
class TPSParametersDecl;
class TPSRecordType;

enum TPSSubOptType : uint8_t { tMainBegin, tProcBegin, tSubBegin, tOneLiner, tifOneliner, tRepeat, tTry, tTryEnd };

class TPSBlockInfo {
public:
    explicit TPSBlockInfo(TPSBlockInfo* owner);
    ~TPSBlockInfo();
    TPSBlockInfo(const TPSBlockInfo&) = delete;
    TPSBlockInfo& operator=(const TPSBlockInfo&) = delete;
    void Clear();

    TPSBlockInfo* FOwner = nullptr;
    std::vector<std::unique_ptr<TPSValueReplace>> FWithList;
    uint32_t FProcNo = 0;
    TPSInternalProcedure* FProc = nullptr;
    TPSSubOptType FSubType = tMainBegin;
};

bool ProcessSub(TPSPascalCompiler& C, TPSBlockInfo& Block);
bool ProcessLabelForwards(TPSPascalCompiler& C, TPSInternalProcedure& Proc);

// Type of a value node (nil when it has none).
TPSType* GetTypeNo(TPSPascalCompiler& C, TPSBlockInfo& Block, TPSValue* X);
// Pairs a call's arguments with a signature; sets modes and expected types.
bool ValidateParameters(TPSPascalCompiler& C, TPSBlockInfo& Block, TPSParameters& Params, TPSParametersDecl& Decl);

// Limits that turn runaway nesting into a compile error instead of a native stack overflow.
inline constexpr int PSMaxStatementDepth = 1000;
// Bracket and call nesting while an expression is read (the reader recurses).
inline constexpr int PSMaxExpressionDepth = 1000;
// Height of one expression's operator tree: it is walked recursively when it is
// folded and written. A flat chain "a + b + ..." is as high as it is long.
inline constexpr std::uint32_t PSMaxTreeDepth = 4000;

// The routines of one procedure body's code generation, sharing the compiler,
// the current block and the loop bookkeeping.
class TPSBlockCompiler {
public:
    TPSBlockCompiler(TPSPascalCompiler& C, TPSBlockInfo& Block) : C(C), FBlock(&Block) {}

    // ---- blocks and labels ----
    bool ProcessSub(TPSBlockInfo& Block);
    int _ProcessLabel();
    bool ProcessGoto();

    // ---- statements ----
    bool ProcessIdentifier();
    bool ProcessIf();
    bool ProcessWhile();
    bool ProcessRepeat();
    bool ProcessFor();
    bool ProcessCase();
    bool ProcessWith();
    bool ProcessTry();
    bool ProcessBreakContinue(bool isBreak);
    bool HasInvalidJumps(uint32_t start, uint32_t end);

    // ---- operands and instructions ----
    void BlockWriteByte(uint8_t b);
    void BlockWriteData(const void* p, size_t n);
    void BlockWriteLong(uint32_t v);
    bool BlockWriteVariant(const TIfRVariant& v);
    uint32_t GetAddress(const TPSValue* v) const;
    std::unique_ptr<TPSValueAllocatedStackVar> AllocStackReg2(TPSType* t);
    std::unique_ptr<TPSValueAllocatedStackVar> AllocStackReg(TPSType* t);
    std::unique_ptr<TPSValueAllocatedStackVar> AllocPointer(TPSType* t);
    bool WriteOutRec(TPSValue* x, bool allowData);
    bool PreWriteOutRec(PPSValue& slot, TPSType* expected);
    void AfterWriteOutRec(PPSValue& slot);
    bool MakeSet(TPSType* setType, PPSValue& slot);
    bool MakeNil(uint32_t pos, uint32_t row, uint32_t col, TPSValue* v);
    // clean: the tree reads dest nowhere but in its first operand (CheckOutreg said so,
    // or dest is a fresh temporary), so no level walks its operands again to ask.
    bool DoBinCalc(TPSBinValueOp* b, PPSValue& dest, bool clean = false);
    bool DoUnCalc(TPSUnValueOp* u, PPSValue& dest, bool clean = false);
    bool CheckCompatType(TPSValue* a, TPSValue* b);
    bool ProcessFunction2(uint32_t procNo, std::unique_ptr<TPSParameters>& params, PPSValue* dest);
    void CheckNotificationVariant(PPSValue& slot);
    void CheckProcCall(PPSValue& slot);
    long FindSubR(const std::string& upperName, TPSRecordType* rec);

    // ---- expressions ----
    PPSValue calc();
    PPSValue StatementHead(TPSPasToken follows, int error);
    PPSValue ReadExpression();
    PPSValue ReadSimpleExpression();
    PPSValue ReadTerm();
    PPSValue MakeBinOp(PPSValue left, PPSValue right, TPSBinOperatorType op, const TPSValue& at);
    bool SetTreeDepth(TPSValue& node, const TPSValue* a, const TPSValue* b = nullptr);
    PPSValue ReadFactor();
    PPSValue ReadArray();
    bool ChainAllowed(int chain);
    TPSType* GetResultType(TPSValue* l, TPSValue* r, TPSBinOperatorType op);
    bool TryEvalConst(PPSValue& p);
    bool WriteCalculation(PPSValue& value, PPSValue& dest, bool clean = false);
    bool CheckOutreg(TPSValue* expr, TPSValue* dest, bool first);
    bool CallRunsUnseenScript(const TPSValueProc& call);
    bool FrameVariable(const TPSValue* v, TPSType*& type, bool& reference);
    bool CallCanReach(const TPSValueProc& call, TPSValue* dest);
    bool CallsReach(const TPSValue* tree, TPSValue* dest);

    // ---- calls ----
    bool ReadParameters(bool brackets, TPSParameters& list);
    PPSValue ReadProcParameters(uint32_t procNo, PPSValue self);
    bool CheckLengthArgument(uint32_t procNo, TPSParameters& params);
    PPSValue ReadVarParameters(PPSValue procValue);
    bool _ProcessFunction(TPSValueProc* call, PPSValue* resultReg);

    // ---- identifiers ----
    PPSValue GetIdentifier(int use);
    void RunSelectorChain(PPSValue& p, bool global);
    bool CheckFurther(PPSValue& p, bool nameIsCurrent);
    void CheckIntf(PPSValue& p, bool nameIsCurrent);
    PPSValue CheckClassType(TPSType* t, uint32_t pos);
    // ---- objects, interfaces, Variants (class_selectors.cpp) ----
    // nameIsCurrent: the member name is the current token, with no period before it
    // (a with value); a name the class does not have then leaves the node alone.
    void CheckClass(PPSValue& p, bool nameIsCurrent = false);
    bool ReadMemberName(PPSValue& p, std::string& name, std::string& orgName);
    void ReadMethodCall(PPSValue& p, uint32_t no);
    PPSValue ReadClassProperty(PPSValue self, TPSCompileTimeClass* cl, TPSHostClassItem* item);
    PPSValue MakeCastCall(PPSValue value, TPSType* target);
    PPSValue ReadConstructor(TPSType* t);
    bool MakeNilCall(TPSValue* v, TPSType* t);

    // helpers
    TPSPascalParser& P() const;
    TPSType* TypeOf(TPSValue* v);
    void Error(int kind, const std::string& param = std::string());
    void ErrorAt(int kind, const TPSValue* at, const std::string& param = std::string());
    PPSValue NewConstNode(TPSType* t);
    TPSInternalProcedure* Proc() const { return FBlock->FProc; }
    uint32_t CodePos() const;
    void PatchJump(uint32_t recordedPos, uint32_t target);
    void WriteLongAt(uint32_t pos, uint32_t v);

    TPSPascalCompiler& C;
    TPSBlockInfo* FBlock;

    // Loop bookkeeping: recorded positions of break/continue jumps of the innermost loop.
    std::vector<uint32_t>* FBreakOffsets = nullptr;
    std::vector<uint32_t>* FContinueOffsets = nullptr;
    // Scopes opened since the innermost loop body began, innermost last: cells
    // pushed (case selector temporaries, with cells) and try frames, so that
    // break/continue drops exactly what was pushed and leaves each frame.
    struct TLoopScope {
        bool IsTry;
        size_t LocalsAtStart;
    };
    std::vector<TLoopScope>* FLoopScopes = nullptr;
    size_t FLoopBodyLocals = 0;
    // Code ranges of loops, case, with and try parts, for the jump check of the whole procedure.
    std::vector<std::pair<uint32_t, uint32_t>> FJumpRanges;
    int FStatementDepth = 0;
    int FExpressionDepth = 0;
};

} // namespace vesk::script
