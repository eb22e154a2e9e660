#pragma once
// The script executer: a loaded container (types, procedures, globals), its value
// stacks, its state, the host's registrations and the last run-time error.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/runtime/values/ps_container.h"
#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_types.h"
#include "script/runtime/values/ps_values.h"

namespace vesk::ps {

enum TPSStatus : std::uint8_t { isNotLoaded = 0, isLoaded = 1, isRunning = 2, isPaused = 3 };

class TPSExec;
class TPSExternalProcRec;
// The translated form's records (ps_fast.h), which the executer holds and whose steps it
// runs; their inline steps are in ps_fast_exec.h.
struct PSFastProc;
struct PSFastInsn;
struct PSFastOp;
struct PSBlock;
struct PSBlockOp;
struct PSCallPlan;
struct PSTextCell;
struct PSBlockExit;
struct PSExitSeen;
class PSConcat;
struct PSCallStop;

// A native method pointer: code, and the object (or record) it is called with.
struct TMethod {
    void* Code = nullptr;
    void* Data = nullptr;
};

class TPSProcRec {
public:
    explicit TPSProcRec(TPSExec* Owner) : FAttributes(std::make_unique<TPSRuntimeAttributes>(Owner)) {}
    virtual ~TPSProcRec() = default;
    TPSProcRec(const TPSProcRec&) = delete;
    TPSProcRec& operator=(const TPSProcRec&) = delete;
    TPSRuntimeAttributes& Attributes() { return *FAttributes; }
    virtual bool IsExternal() const = 0;

private:
    std::unique_ptr<TPSRuntimeAttributes> FAttributes;
};

// A procedure with bytecode. Its body is a copy of its own, or lies in the
// container the executer keeps (a cached start then touches no fresh memory for it).
class TPSInternalProcRec : public TPSProcRec {
public:
    // (Both where its translation is known: ps_run.cpp.)
    explicit TPSInternalProcRec(TPSExec* Owner);
    ~TPSInternalProcRec() override;
    bool IsExternal() const override { return false; }
    const std::uint8_t* Data() const { return FBody; }
    std::uint32_t Length() const { return FLength; }
    void CopyBody(const std::uint8_t* data, std::uint32_t length)
    {
        FData.assign(data, data + length);
        FBody = FData.data();
        FLength = length;
    }
    // `data` must outlive the record: the executer's own container.
    void ViewBody(const std::uint8_t* data, std::uint32_t length)
    {
        FData.clear();
        FBody = data;
        FLength = length;
    }
    std::int32_t ExportNameHash() const { return FExportNameHash; }
    const tbtString& ExportName() const { return FExportName; }
    const tbtString& ExportDecl() const { return FExportDecl; }

    std::vector<std::uint8_t> FData;
    const std::uint8_t* FBody = nullptr;
    std::uint32_t FLength = 0;
    // Instructions run before a translation is made, and the translation (see ps_fast.h).
    std::uint64_t FRunCount = 0;
    std::unique_ptr<PSFastProc> FFast;
    bool FFastTried = false;
    // Its place in the executer's list when last looked up (ProcIndex checks it first).
    mutable std::uint32_t FIndexHint = 0xFFFFFFFFu;
    std::int32_t FExportNameHash = 0;
    tbtString FExportDecl;
    tbtString FExportName;
};

// Handler of a host routine: finds its parameters and result cell at the top of Stack.
using TPSProcPtr = bool (*)(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);

// A procedure bound to the host.
class TPSExternalProcRec : public TPSProcRec {
public:
    using TPSProcRec::TPSProcRec;
    bool IsExternal() const override { return true; }
    const tbtString& Name() const { return FName; }
    const tbtString& Decl() const { return FDecl; }
    void* Ext1() const { return FExt1; }
    void* Ext2() const { return FExt2; }
    TPSProcPtr ProcPtr() const { return FProcPtr; }

    void* FExt1 = nullptr;
    void* FExt2 = nullptr;
    tbtString FName;
    TPSProcPtr FProcPtr = nullptr;
    tbtString FDecl;
    // PSBuiltinNeedsNoHook's answer, kept for the routine and data it was worked out for.
    mutable TPSProcPtr FNoHookFor = nullptr;
    mutable void* FNoHookExt = nullptr;
    mutable bool FNoHook = false;
};

struct TProcRec;
using TPSFreeProc = void (*)(TPSExec* Caller, TProcRec* p);

// A registered host routine.
struct TProcRec {
    tbtString Name; // upper case, at most 255 bytes
    std::int32_t Hash = 0;
    TPSProcPtr ProcPtr = nullptr;
    TPSFreeProc FreeProc = nullptr;
    void* Ext1 = nullptr;
    void* Ext2 = nullptr;
};

using TPSOnSpecialProcImport = bool (*)(TPSExec* Sender, TPSExternalProcRec* p, void* Tag);
struct TSpecialProc {
    TPSOnSpecialProcImport P = nullptr;
    std::int32_t namehash = 0;
    tbtString Name;
    void* tag = nullptr;
};

using TPSAttributeUseProc = bool (*)(TPSExec* Sender, const tbtString& AttribType, TPSRuntimeAttribute* Attr);
struct TPSAttributeType {
    tbtString TypeName;
    TPSAttributeUseProc UseProc = nullptr;
    std::int32_t TypeNameHash = 0;
};

using TPSResourceFreeProc = void (*)(TPSExec* Sender, void* P);
struct TPSResource {
    TPSResourceFreeProc Proc = nullptr;
    void* P = nullptr;
};

struct TPSExportedVar {
    tbtString FName;
    std::int32_t FNameHash = 0;
    std::uint32_t FVarNo = 0; // global number + 1
};

// One active try statement.
// A shared handle to a UTF-16 text (nil: none), released with its holder.
struct PSText16Handle {
    void* Box = nullptr;
    // Set where the 8-bit text kept beside the box was made from it and all its units are
    // ASCII (the two are then the same unit for unit, without comparing them again).
    bool Ascii = false;
    PSText16Handle() = default;
    PSText16Handle(const PSText16Handle&) = delete;
    PSText16Handle& operator=(const PSText16Handle&) = delete;
    ~PSText16Handle() { Reset(); }
    void Reset()
    {
        PSStrRelease16(&Box);
        Ascii = false;
    }
    void Take(PSText16Handle& o)
    {
        Reset();
        Box = o.Box;
        Ascii = o.Ascii;
        o.Box = nullptr;
        o.Ascii = false;
    }
};

struct TPSExceptionHandler {
    TPSInternalProcRec* CurrProc = nullptr;
    std::uint32_t BasePtr = InvalidVal;
    std::uint32_t StackSize = 0;
    std::uint32_t FinallyOffset = InvalidVal;
    std::uint32_t ExceptOffset = InvalidVal;
    std::uint32_t Finally2Offset = InvalidVal;
    std::uint32_t EndOfBlock = InvalidVal;
    TPSError ExceptionData = ErNoError;
    std::exception_ptr ExceptionObject;
    tbtString ExceptionParam;
    // The UTF-16 text the raise was given, shared, when it was one (ExceptionParam reads
    // it without converting ExceptionParam back; it is checked to be the same text first).
    PSText16Handle ExceptionParam16;
    // A run the host starts from inside a host call sits behind a barrier frame:
    // its errors never unwind into the outer run's try frames.
    bool Barrier = false;
    // Where execution goes once this frame's finally part ends after an exit (the
    // opRet again) or a jump out of the statement (its target, with LeaveMore further
    // frames still to leave); dropped when an error passes the frame.
    std::uint32_t PendingExit = InvalidVal;
    std::uint32_t LeaveMore = 0;
    // One of its finally parts is running: an error pending then passes through this
    // frame, and an exit or jump that leaves the part takes it on from here.
    bool InFinally = false;
};
inline constexpr std::uint32_t PSExceptEntered = 0xFFFFFFFEu;

using TPSOnException = std::function<void(TPSExec* Sender, TPSError ExError, const tbtString& ExParam,
                                          std::exception_ptr ExObject, std::uint32_t ProcNo, std::uint32_t Position)>;
using TPSOnLineEvent = std::function<void(TPSExec* Sender)>;

class TPSExec {
public:
    TPSExec();
    virtual ~TPSExec();
    TPSExec(const TPSExec&) = delete;
    TPSExec& operator=(const TPSExec&) = delete;

    // ---- life cycle ----
    virtual bool LoadData(const tbtString& s);
    bool LoadData(const std::uint8_t* data, std::size_t size);
    // Loads a container the executer then keeps: the procedures' bodies are
    // used where they lie in it, not copied.
    virtual bool AdoptData(tbtString&& s);
    virtual void Clear();
    virtual void Cleanup();
    virtual void Pause();
    virtual void Stop();
    bool RunScript();
    TPSStatus Status() const { return static_cast<TPSStatus>(FRunWord.load() & 0xFF); }
    static tbtString About();
    virtual void RunLine()
    {
        if (OnRunLine && !FRunLineAtStatements)
            OnRunLine(this);
    }
    // Whether RunLine must be called before each instruction; debug executers override it.
    virtual bool WantsRunLine() const { return OnRunLine && !FRunLineAtStatements; }
    // Whether the hook at a statement start would do nothing anyone can see (no host
    // routine runs, nothing waits): blocks then go on past statement starts by themselves.
    virtual bool QuietStatements() const { return !OnRunLine || (FRunLineAtStatements && RunLineIdle()); }
    // OnRunLine before every instruction (the default), or only where a host whose hook
    // just raises flags can see them: before the first instruction of a run, where a
    // statement starts (a debug executer's position record), before a host routine is
    // called and after a jump back. Then the translated bodies run at full speed.
    void SetRunLineAtStatements(bool on) { FRunLineAtStatements = on; }
    bool RunLineAtStatements() const { return FRunLineAtStatements; }
    // With SetRunLineAtStatements: OnRunLine still before the first instruction and before
    // every host routine, but at statement starts and after jumps back only once
    // RequestRunLine asked for it: the hook runs, and the request is used up, at the next
    // such place at the latest (the plain loop takes it before its next instruction,
    // translated code where it next reaches a statement start, jump back or call). A host
    // whose hook only raises flags and takes requests made elsewhere then costs a run no
    // call per statement or loop pass. Set between runs.
    void SetRunLineOnRequest(bool on) { FRunLineOnRequest.store(on, std::memory_order_relaxed); }
    bool RunLineOnRequest() const { return FRunLineOnRequest.load(std::memory_order_relaxed); }
    // Any thread: OnRunLine by the next statement start or jump back (SetRunLineOnRequest).
    void RequestRunLine()
    {
        if (FRunLineOnRequest.load(std::memory_order_relaxed))
            RaiseHookBits(HookWanted, std::memory_order_release);
    }

    // ---- registration ----
    TProcRec* RegisterFunctionName(const tbtString& Name, TPSProcPtr ProcPtr, void* Ext1, void* Ext2);
    void ClearFunctionList();
    void AddSpecialProcImport(const tbtString& FName, TPSOnSpecialProcImport P, void* Tag);
    void ClearspecialProcImports() { FSpecialProcList.clear(); }
    void* FindSpecialProcImport(TPSOnSpecialProcImport P) const;
    void RegisterAttributeType(TPSAttributeUseProc useproc, const tbtString& TypeName);
    virtual bool ImportProc(const tbtString& Name, TPSExternalProcRec& proc);

    // ---- resources ----
    void AddResource(TPSResourceFreeProc Proc, void* P) { FResources.push_back({Proc, P}); }
    void DeleteResource(void* P);
    void* FindProcResource(TPSResourceFreeProc Proc) const;
    void* FindProcResource2(TPSResourceFreeProc Proc, std::int64_t& StartAt) const;
    bool IsValidResource(TPSResourceFreeProc Proc, void* P) const;

    // ---- lookups ----
    std::uint32_t GetProc(const tbtString& Name) const;
    TPSProcRec* GetProcNo(std::uint32_t n) const { return n < FProcs.size() ? FProcs[n].get() : nullptr; }
    std::uint32_t GetProcCount() const { return static_cast<std::uint32_t>(FProcs.size()); }
    std::uint32_t GetType(const tbtString& Name) const;
    TPSTypeRec* GetTypeNo(std::uint32_t l) const { return l < FTypes.size() ? FTypes[l].get() : nullptr; }
    TPSTypeRec* FindType(std::uint32_t StartAt, TPSBaseType BaseType, std::uint32_t& l) const;
    TPSTypeRec* FindType2(TPSBaseType BaseType) const
    {
        std::uint32_t l;
        return FindType(0, BaseType, l);
    }
    std::uint32_t GetTypeCount() const { return static_cast<std::uint32_t>(FTypes.size()); }
    std::uint32_t GetVar(const tbtString& Name) const;
    PPSVariant GetVarNo(std::uint32_t n) const { return FGlobalVars.GetItem(n); }
    PPSVariant GetVar2(const tbtString& Name) const { return GetVarNo(GetVar(Name)); }
    std::uint32_t GetVarCount() const { return FGlobalVars.Count(); }
    // The value cell of global I; nil outside the table. Valid while the program is loaded.
    PPSVariant GetGlobalVar(std::uint32_t I) const { return GetVarNo(I); }
    std::uint32_t MainProcNo() const { return FMainProc; }

    // ---- running one procedure for the host ----
    // Params are heap cells; each is passed by reference.
    bool RunProc(const std::vector<PPSVariant>& Params, std::uint32_t ProcNo);
    // Runs a script procedure with host values, converted by its export declaration;
    // script errors reach the host as exceptions (RaiseCurrentException).
    TVariant RunProcP(const std::vector<TVariant>& Params, std::uint32_t ProcNo);
    // The same, and every parameter is converted back into its host value afterwards.
    TVariant RunProcPVar(std::vector<TVariant>& Params, std::uint32_t ProcNo);
    TVariant RunProcPN(const std::vector<TVariant>& Params, const tbtString& ProcName);
    // A native method pointer that runs script procedure ProcNo (see MkMethod); by name, the
    // nil method when the name is unknown. Valid while this script stays loaded.
    TMethod GetProcAsMethod(std::uint32_t ProcNo);
    TMethod GetProcAsMethodN(const tbtString& ProcName);
    // Runs a native method held in a procedure-pointer value (Self first, then the parameters).
    virtual bool InvokeExternalMethod(TPSTypeRec_ProcPtr* At, void* Slf, void* Ptr);

    // ---- errors ----
    void CMD_Err(TPSError EC) { CMD_Err3(EC, tbtString(), nullptr); }
    void CMD_Err2(TPSError EC, const tbtString& Param) { CMD_Err3(EC, Param, nullptr); }
    void CMD_Err3(TPSError EC, const tbtString& Param, std::exception_ptr ExObject);
    virtual void ExceptionProc(std::uint32_t Proc, std::uint32_t Position, TPSError Ex, const tbtString& Param,
                               std::exception_ptr NewObject);
    void RaiseCurrentException();
    TPSError LastEx() const;
    const tbtString& LastExParam() const;
    std::int64_t LastExProc() const;
    std::uint32_t LastExPos() const;
    std::exception_ptr LastExObject() const;
    TPSError ExceptionCode() const { return ExEx; }
    const tbtString& ExceptionString() const { return ExParam; }
    std::uint32_t ExceptionProcNo() const { return ExProc; }
    std::uint32_t ExceptionPos() const { return ExPos; }
    std::exception_ptr ExceptionObject() const { return ExObject; }
    // First byte of the instruction that recorded the last error (ExceptionPos is the
    // position reached while decoding it); for mapping an error to its source line.
    std::uint32_t ExceptionInstructionPos() const { return ExInstrPos; }
    // First byte of the instruction under way (inside OnException: the one raising).
    std::uint32_t CurrentInstructionPos() const { return FInstrStart; }
    // The innermost active try frame, nil when none (for the built-in exception routines).
    TPSExceptionHandler* InnermostExceptionFrame() const
    {
        return FExceptionStack.empty() ? nullptr : FExceptionStack.back().get();
    }
    void SetExceptionObject(std::exception_ptr e) { ExObject = std::move(e); }
    // RaiseException's text as the UTF-16 cell it was given, for the handler that takes
    // the raise about to be recorded; ExceptionParam's result shared from it into a UTF-16
    // cell (false: no such text, or not the same as the handler's text).
    // Ascii: the raise's 8-bit text was made from this one, which is all ASCII.
    void NoteRaiseText16(const void* cell, bool Ascii = false)
    {
        PSStrAssign16(&FRaiseText16.Box, cell);
        FRaiseText16.Ascii = Ascii && FRaiseText16.Box;
    }
    bool ShareExceptionText16(void* cell) const;

    // ---- assignment and operators ----
    bool SetVariantValue(void* Dest, const void* Src, TPSTypeRec* DestType, TPSTypeRec* SrcType);
    bool DoCalc(void* var1, void* Var2, TPSTypeRec* var1Type, TPSTypeRec* var2type, std::uint8_t CalcType);
    bool DoBooleanCalc(void* var1, void* Var2, void* into, TPSTypeRec* var1Type, TPSTypeRec* var2type,
                       TPSTypeRec* intotype, std::uint8_t Cmd);
    bool DoMinus(void* Dta, TPSTypeRec* aType);
    bool DoBooleanNot(void* Dta, TPSTypeRec* aType);
    bool DoIntegerNot(void* Dta, TPSTypeRec* aType);
    // Class test against a class type; false without a run-time class library.
    bool ClassIs(void* Obj, TPSTypeRec* aType) const; // (made by the host bridge, ps_classes.cpp)

    // ---- properties ----
    TPSOnException OnException;
    TPSOnLineEvent OnRunLine;
    void* Id = nullptr;
    bool CallCleanup() const { return FCallCleanup; }
    void SetCallCleanup(bool b) { FCallCleanup = b; }
    TPSStack& GlobalVars() { return FGlobalVars; }
    TPSStack& Stack() { return FStack; }
    TPSStack& TempVars() { return FTempVars; }
    std::size_t ExceptionFrameCount() const { return FExceptionStack.size(); }
    TPSInternalProcRec* CurrentProc() const { return FCurrProc; }
    std::uint32_t CurrentPosition() const { return FCurrentPosition; }
    // Caps for untrusted containers: bytes per value stack, and an instruction
    // budget per RunScript call (0 = unlimited); an exhausted budget stops the run.
    void SetStackLimit(std::uint64_t bytes);
    void SetInstructionBudget(std::uint64_t n) { FInstructionBudget = n; }
    // Longest text (in bytes) a concatenation may build; longer ones are an error.
    void SetStringLimit(std::uint64_t bytes) { FStringLimit = bytes; }
    // Bytes one run may add to the heap (0 = no budget); over it the run meets
    // the out-of-memory error (see ps_memory.h).
    void SetMemoryBudget(std::uint64_t bytes) { FMemoryBudget = bytes; }
    std::uint64_t MemoryBudget() const { return FMemoryBudget; }
    // Translated procedure bodies (on unless VESK_PS_INTERP=plain); off runs every
    // instruction through the plain interpreter.
    void SetTranslation(bool on);
    bool Translation() const { return FFastOn; }
    // Whether procedure ProcNo runs from a translation now.
    bool ProcTranslated(std::uint32_t ProcNo) const
    {
        const TPSProcRec* p = GetProcNo(ProcNo);
        return p && !p->IsExternal() && static_cast<const TPSInternalProcRec*>(p)->FFast != nullptr;
    }
    // A listing of what the run translated so far (ps_fast_list.cpp), for developers: each
    // translated procedure's instructions, the blocks they run in with their operations, the
    // ways each block goes on (the chains), and the call plans.
    std::string ListTranslated() const;

protected:
    // Registers the built-in routines (also called again by ClearFunctionList).
    virtual void RegisterStandardProcs();
    bool ReadData(void* Data, std::uint32_t Len);
    bool ReadLong(std::uint32_t& v) { return ReadData(&v, 4); }
    std::uint32_t ProcIndex(const TPSInternalProcRec* p) const;

    std::vector<std::unique_ptr<TPSTypeRec>> FTypes;
    // The container adopted by AdoptData: procedures' bodies lie in it.
    tbtString FContainer;
    std::vector<std::unique_ptr<TPSProcRec>> FProcs;
    TPSStack FGlobalVars;
    TPSStack FTempVars;
    TPSStack FStack;
    std::vector<TPSExportedVar> FExportedVars;
    std::uint32_t FMainProc = 0;
    TPSInternalProcRec* FCurrProc = nullptr;
    const std::uint8_t* FData = nullptr;
    std::uint32_t FDataLength = 0;
    std::uint32_t FCurrentPosition = 0;
    std::uint32_t FInstrStart = 0; // first byte of the instruction being executed
    std::uint32_t FCurrStackBase = InvalidVal;
    bool FJumpFlag = false;
    bool FCallCleanup = false;
    // The status (Status(), the low byte) and the hook flags (the high byte) in one word,
    // so running code tests both at once (Undisturbed). The flags are not 0 while the loop
    // must look before every instruction, translated code not going on by itself:
    // HookEveryInsn while the hook must run before every instruction, not only at
    // statement starts (a debug executer waiting paused); HookWanted while a requested
    // statement hook waits (RequestRunLine).
    static constexpr std::uint8_t HookEveryInsn = 1, HookWanted = 2;
    std::atomic<std::uint16_t> FRunWord{isNotLoaded};
    void SetStatus(TPSStatus s)
    {
        std::uint16_t w = FRunWord.load();
        while (!FRunWord.compare_exchange_weak(w, static_cast<std::uint16_t>((w & 0xFF00) | s))) {
        }
    }
    // The status := Desired where it is Expected; else false, and Expected the status.
    bool ExchangeStatus(TPSStatus& Expected, TPSStatus Desired)
    {
        std::uint16_t w = FRunWord.load();
        for (;;) {
            if ((w & 0xFF) != Expected) {
                Expected = static_cast<TPSStatus>(w & 0xFF);
                return false;
            }
            if (FRunWord.compare_exchange_weak(w, static_cast<std::uint16_t>((w & 0xFF00) | Desired)))
                return true;
        }
    }
    std::uint8_t HookBits(std::memory_order Order = std::memory_order_seq_cst) const
    {
        return static_cast<std::uint8_t>(FRunWord.load(Order) >> 8);
    }
    void RaiseHookBits(std::uint8_t Bits, std::memory_order Order = std::memory_order_seq_cst)
    {
        FRunWord.fetch_or(static_cast<std::uint16_t>(Bits << 8), Order);
    }
    void DropHookBits(std::uint8_t Bits, std::memory_order Order = std::memory_order_seq_cst)
    {
        FRunWord.fetch_and(static_cast<std::uint16_t>(~(Bits << 8)), Order);
    }
    bool FRunLineAtStatements = false;
    std::atomic<bool> FRunLineOnRequest{false};
    // OnRunLine at one of the places SetRunLineAtStatements names.
    void StatementHook()
    {
        // Cleared first: a request made while the hook runs is served next time.
        if (HookBits(std::memory_order_relaxed) & HookWanted)
            DropHookBits(HookWanted, std::memory_order_relaxed);
        if (FRunLineAtStatements && OnRunLine)
            OnRunLine(this);
    }
    // No statement start or jump back calls the hook now (SetRunLineOnRequest, none asked).
    bool RunLineIdle() const
    {
        return FRunLineOnRequest.load(std::memory_order_relaxed) &&
               !(HookBits(std::memory_order_acquire) & HookWanted);
    }
    // StatementHook at a statement start or after a jump back.
    void LineHook()
    {
        if (!RunLineIdle())
            StatementHook();
    }
    // Runs of blocks (see PSBlockCache::Epoch): a new one starts wherever the frame's cells
    // may have changed since. Each gets a number of its own (FEpochs counts them), so a
    // chain can go back to the one of a caller its callee returned to (ExecBlock).
    std::uint64_t FBlockEpoch = 1;
    // The frame's base for a block addressed from it (its return address cell), set as
    // the block is entered.
    std::uint8_t* FFrameBase = nullptr;
    bool BaseBlock(const PSBlock& b);
    bool CheckBased(const PSBlock& b);
    // An operand of a based operation (see PSBlockOp::Fr).
    void* BasedPlace(void* p, unsigned Mode) const
    {
        if (Mode == 0)
            return p;
        std::uint8_t* const at = FFrameBase + reinterpret_cast<std::intptr_t>(p);
        return Mode == 1 ? static_cast<void*>(at) : PSRead<void*>(at);
    }
    std::uint64_t FEpochs = 1;
    void NewEpoch() { FBlockEpoch = ++FEpochs; }
    // Counts DropTranslations: a hook that drops them leaves every translated record
    // gone, so code that ran it must not touch one afterwards.
    std::uint64_t FTranslationDrops = 0;
    // Whether a statement starts at this position (the hook wants to see it): the index
    // + 1 of the debug executer's position record there, 0 when none starts there.
    virtual std::uint32_t IsStatementStart(const TPSInternalProcRec* Proc, std::uint32_t Position) const;
    // RunLine at a statement start the translation found (Rec: IsStatementStart's answer).
    virtual void RunLineAt(std::uint32_t Rec)
    {
        static_cast<void>(Rec);
        RunLine();
    }
    // Forgets every translation (the debug data they were made with changed).
    void DropTranslations();

private:
    bool LoadContainer(const std::uint8_t* data, std::size_t size, bool view);
    // Where an operand lives; a reference may only be made to something that outlives it.
    enum : std::uint8_t { oGlobal = 0, oStack = 1, oTemp = 2, oArray = 3 };
    struct Operand {
        void* Dta = nullptr;
        TPSTypeRec* aType = nullptr;
        bool FreeType = false; // a constant's temporary cell on FTempVars
        std::uint8_t Origin = oGlobal;
        std::uint32_t OriginIndex = 0; // call-stack index for oStack (an upper bound after dereferencing)
        void* Block = nullptr; // data of the innermost dynamic-array block holding Dta (nil: none)
        bool WholeCell = false; // Dta is a variable's own cell, reached without index or reference
    };
    static bool Outlives(const Operand& target, const Operand& ref);
    bool ReferentOutlives(const void* data, const Operand& ref) const;
    friend class TPSLoader;
    friend class TPSBlockBuilder;
    bool ReadVariable(Operand& Var, bool UsePointer);
    bool ReadDestination(Operand& d);
    bool EnterFinallyPart(TPSExceptionHandler& e);
    // Goes to the finally part at Offset (one of e's), which is used up.
    void GoToFinally(TPSExceptionHandler& e, std::uint32_t& Offset)
    {
        FCurrentPosition = Offset;
        Offset = InvalidVal;
        e.InFinally = true;
    }
    void DisposeOperand(const Operand& v);
    bool ReadConstant(Operand& Var, std::uint32_t typeNo);
    PPSVariant ResolveVarNo(std::uint32_t n, Operand& origin);
    bool RunInstruction(std::uint8_t op, TPSStatus StartStatus);
    // Translated instructions: 1 done, 0 not taken (nothing changed), -1 failed (error recorded).
    // 2: done together with the conditional jump after it (CanFuse: the loop allows two).
    int RunFast(const PSFastInsn& in, TPSStatus StartStatus, bool CanFuse);
    // RunFast's families of instruction kinds (ps_fast.cpp), answering as it does.
    int Compared(const PSFastInsn& in, bool b, bool CanFuse);
    bool FastOperands(const PSFastInsn& in, void*& d, TPSTypeRec*& dt, const void*& s, TPSTypeRec*& st);
    int FastAssign(const PSFastInsn& in);
    int FastCalc(const PSFastInsn& in);
    bool FastAppend(const PSFastInsn& in, void* d, TPSBaseType db, const void* s, TPSBaseType sb);
    int FastCompare(const PSFastInsn& in, bool CanFuse);
    int FastIncDec(const PSFastInsn& in);
    int FastPush(const PSFastInsn& in);
    int FastPopGoto(const PSFastInsn& in);
    int FastLeaveTry(const PSFastInsn& in);
    void Specialise(PSFastInsn& in) const;
    // The place and type of a translated operand; nil where the plain interpreter would
    // fail or the translated form does not go. Fixed places and frame cells here, the
    // rest (globals that are references, elements) in FastLocElse.
    void* FastLoc(const PSFastOp& o, TPSTypeRec*& t, bool UsePointer) const;
    void* FastLocElse(const PSFastOp& o, TPSTypeRec*& t, bool UsePointer) const;
    void Translate(TPSInternalProcRec* p);
    void MarkAccumulations(PSFastProc& fp) const;
    // Runs a marked concatenation span as one: the number of instructions done (0: none,
    // nothing changed), or -1 (error recorded).
    int RunAccum(const PSFastInsn& first, TPSStatus StartStatus);
    // One whose instructions between are appends of parts and calls of IntToStr, built as
    // one concatenation (ps_fast_concat.cpp).
    int AccumConcat(const PSFastInsn& first, const PSFastInsn& last);
    void MarkTemporaries(PSFastProc& fp) const;
    int RunExpr(const PSFastInsn& push);
    // ps_fast_concat.cpp: a text concatenation into a temporary, built once into its
    // destination; RunConcat answers as RunExpr does.
    void MarkConcats(PSFastProc& fp) const;
    void MarkConcatArgs(PSFastProc& fp) const;
    int RunConcat(const PSFastInsn& push);
    // One whose parts include calls of IntToStr (PSFastInsn::ConcatCalls): the hook runs
    // before each, as before any host routine.
    int RunConcatCalls(const PSFastInsn& push);
    // Its parts and calls, written into the text at into up to the last call (and an
    // accumulation's with calls); a call's value pushed where the run stopped after it.
    bool ConcatCallParts(const PSFastInsn* c, const PSFastInsn* end, void* into, PSConcat& parts, PSCallStop& stop);
    void PushCallValue(const PSCallStop& stop);
    // A block's TxtCat (its parts in the TxtPart operations after it): false where it
    // leaves the block before it (nothing changed).
    bool BlockConcat(const PSBlockOp& head) noexcept;
    // The text a concatenation ending in use goes into, and its kind (nil: not a text).
    void* ConcatDest(const PSFastInsn& use, TPSBaseType& db);
    // The part an operand reads added to parts (false: of a type none is built from).
    bool ConcatPart(const PSFastOp& o, PSConcat& parts);
    int RunChain(const PSFastInsn* in, TPSStatus StartStatus, bool Hook);
    // ps_fast_calls.cpp
    const PSFastProc* ChainCalled() const
    {
        if (!Undisturbed() || !FCurrProc)
            return nullptr;
        return FCurrProc->FFast.get();
    }
    int FastPushVar(const PSFastInsn& in);
    int FastSetPointer(const PSFastInsn& in);
    int FastPop(const PSFastInsn& in);
    void MarkCalls(PSFastProc& fp) const;
    // ps_fast_text.cpp: calls of text routines run as one step; RunTextCall answers as
    // RunCallSeq does (0: not taken, nothing changed).
    void MarkTextCalls(PSFastProc& fp) const;
    int RunTextCall(const PSFastInsn& head);
    // The number a cell of such a call holds once filled (false: not a plain number).
    bool TextCellNumber(const PSTextCell& c, std::int64_t& v);
    int RunCallSeq(const PSFastInsn& head, TPSStatus StartStatus);
    // ps_fast_query.cpp
    void MarkVariantQueries(PSFastProc& fp) const;
    int RunVariantQuery(const PSFastInsn& in, bool Chain);
    void BuildCallPlan(const PSFastInsn& head);
    void PlanCalleeLocals(PSCallPlan& p, const TPSInternalProcRec& callee) const;
    // First: where the first cell pushed lies.
    int RunCallPlan(const PSFastInsn& head, std::uint8_t** First = nullptr);
    std::uint8_t* PushPlanCells(const PSCallPlan& p, std::uintptr_t* from);
    bool PlanTextsFit(const PSCallPlan& p, std::uintptr_t* from) const;
    void LinkEntry(const PSCallPlan& p) const;
    bool EnterLinked(const PSCallPlan& p, std::uint8_t* first);
    int FastCall(const PSFastInsn& in);
    // Chain: RunChain's, which may also run the Pops after the call returned to.
    int FastRet(const PSFastInsn& in, TPSStatus StartStatus, bool Chain = false);
    int TakeRet(const PSFastInsn& in, bool Chain, const PSCallPlan* Known = nullptr, bool* Calm = nullptr);
    int TakeKnownRet(const PSFastInsn& in, const PSCallPlan& Known, std::uint32_t Count0, bool& Calm);
    [[gnu::noinline]] std::uint32_t LetPlanRecordsGo(const PSCallPlan& p, std::uint32_t Pops, std::uint32_t Texts);
    bool PopRetAndAfter(const PSCallPlan* Known, std::uint32_t Pops, bool Own);
    int FastPops(const PSFastInsn& in);
    // Straight runs of number instructions as one (ps_fast_expr.cpp): the number of
    // instructions done (0: none, nothing changed); never an error (a failing one is
    // left to the plain interpreter). LastStart: first byte of the last one done. A block
    // of more than MaxInsns instructions does not run.
    int RunBlock(const PSFastInsn& head, std::uint32_t& LastStart, std::uint64_t MaxInsns);
    int RunBlocks(const PSFastInsn& head, std::uint32_t& LastStart, bool Hook, TPSStatus StartStatus, bool& Stop,
                  std::uint8_t& Moved);
    const PSBlock* EnterBlock(const PSFastInsn& head, std::uint64_t MaxInsns);
    bool CheckBlock(const PSBlock& b, bool Back = false);
    static void PlaceOps(const PSBlock& b);
    // Whether the instruction is one ExecBlock runs in a chain between blocks: pops, a
    // return, a call sequence with a plan (made here when first reached), a push of a
    // cell on its own (a local variable, a temporary), a text concatenation into its
    // destination (RunConcat).
    bool InChain(const PSFastInsn& n);
    // A push no block holds, which no call sequence, expression, text building or one-step
    // call of a text routine starts.
    static bool LonePush(const PSFastInsn& n);
    // The runs of blocks of the callers a chain called from (the innermost last), and
    // their stack counts at the call: a return that leaves the stack as it was at the
    // call has touched none of the caller's cells (calls push above them, nothing pops
    // across a return address), so the caller's blocks checked then still hold.
    struct ChainCallers {
        static constexpr std::uint32_t Kept = 64;
        struct Caller {
            std::uint64_t Epoch;
            std::uint32_t Count;
            const PSCallPlan* Plan;
        } At[Kept];
        std::uint32_t Calls = 0; // calls made, not yet returned from (those past Kept not kept)
        // The lone pushes the chain made (the innermost last; those past PushesKept not
        // kept): the run of blocks before each, the stack count then, and the run it began.
        // A pop back to that count while that run still holds leaves the frame as it was
        // before the push: its run holds again (a loop's flag pushed before the loop and
        // popped after it does not make the blocks around the loop check their frame again).
        static constexpr std::uint32_t PushesKept = 8;
        struct Push {
            std::uint64_t From, To;
            std::uint32_t Count;
        } Pushes[PushesKept];
        std::uint32_t PushCount = 0;
        void Pushed(std::uint64_t From, std::uint64_t To, std::uint32_t Count)
        {
            if (PushCount < PushesKept)
                Pushes[PushCount] = {From, To, Count};
            ++PushCount;
        }
    };
    // ExecBlock's state, for the steps between its blocks. (They do not count the
    // instructions they run: in a chain, with no budget, only whether any ran matters,
    // and the block before them did.)
    struct ChainStep {
        bool Hook;
        std::uint32_t& LastRun;
        std::uint8_t& Stage;
        // (ExecBlock's Moved, kept here and handed back where the chain stops: a store of
        // its own, not through a reference, at each step.)
        std::uint8_t Moved;
        std::uint32_t& HookedAt;
        std::uint8_t& Entered;
        const PSFastProc*& Fp;
        ChainCallers& Callers;
    };
    bool ChainHooks(std::uint32_t Line, bool Back, bool Entered, bool Hook, std::uint32_t& HookedAt,
                    std::uint8_t& EnteredBack, std::uint8_t& Stage);
    template <bool Hooks> const PSBlock* ChainSteps(const PSFastInsn* n, ChainStep& st);
    bool ChainCall(const PSFastInsn& n, ChainStep& st, std::uint8_t*& First, const PSFastProc*& Fp);
    const PSBlock* LinkedCall(const PSFastInsn& n, ChainStep& st, bool& Stop);
    void LeftCells(ChainCallers& c, const ChainCallers::Caller& Call);
    void Spilled(const PSBlockExit& x, PSExitSeen& At, ChainCallers& c, std::uint32_t Count, std::uint64_t From);
    void PoppedBack(ChainCallers& c);
    bool ReturnedTo(const PSBlock& b, const ChainCallers& c);
    // The stack has room for the block's temporaries, were they pushed as cells.
    bool TempsFit(const PSBlock& b) const;
    void ProveAfter(const PSBlock& b, const PSCallPlan& Call, const PSCallPlan& Frame, std::uint32_t Count);
    template <std::uint8_t Chain>
    int ExecBlock(const PSBlock*& Last, bool& Left, bool Hook, std::uint32_t& LastStart, std::uint8_t& Stage,
                  std::uint8_t& Moved);
    // The run goes on undisturbed: still running, and no one waits for every instruction.
    // (A RequestRunLine not yet served disturbs it too: its hook waits at the next statement start.)
    bool Undisturbed() const { return FRunWord.load() == isRunning; }
    // Runs a hook between blocks. Host routines it calls do not normally touch the value
    // stack (a nested run leaves it as it was); if the cells changed after all, a new run
    // of blocks begins and every block checks its frame again.
    template <typename F> void WatchHook(F&& Hook)
    {
        const std::uint32_t count = FStack.Count();
        const std::uint64_t length = FStack.Length();
        Hook();
        if (FStack.Count() != count || FStack.Length() != length)
            NewEpoch();
    }
    void BuildBlock(PSFastProc& fp, std::size_t head);
    int LeaveBlock(const PSBlock& b, std::uint32_t k);
    // Leaves b by its way out x: its refills done, the temporaries alive there pushed as the
    // cells the plain interpreter would have made. Seen: a way a chain goes on by (its end,
    // a side way), where the push is kept for c (see Spilled); nil: a stop.
    void TakeExit(const PSBlock& b, const PSBlockExit& x, PSExitSeen* Seen, ChainCallers* c);
    // After in (or the run of instructions it starts, the last of them starting at
    // LastStart) ran: whether it jumped back within its procedure.
    bool FastJumpedBack(const PSFastInsn& in, std::uint32_t LastStart) const;
    void* FAccumBox = nullptr;  // the string shared by the span's variable and temporary
    void* FAccumTemp = nullptr; // the temporary's cell data
    bool FFastOn = true;
    bool DoCall(std::uint32_t procNo);
    bool DoRet(TPSStatus StartStatus);
    bool DoEnterTry();
    bool DoLeaveTryPart();
    struct FrameExit {
        std::uint32_t EndOfBlock, PendingExit, LeaveMore;
    };
    bool LeaveFramesForJump(std::uint32_t Target, std::uint32_t Count);
    FrameExit TakeFrame(); // pops the innermost frame, keeping what its end needs
    bool ContinueAfterStatement(const FrameExit& x);
    void ReRaise();
    // Removes e, the innermost frame, which an exit or jump leaves with no finally part
    // left to run; false where it leaves a finally part with an error pending: the error
    // then goes on from e instead, and the exit or jump is dropped.
    bool LeaveFrame(TPSExceptionHandler& e);
    TVariant RunProcPImpl(std::vector<TVariant>& Params, std::uint32_t ProcNo, bool writeBack);
    void ReportException(std::exception_ptr e);
    void PopFrame();
    TPSTypeRec* PointerType() const;

    std::vector<std::unique_ptr<TPSExceptionHandler>> FExceptionStack;
    // Frames of try statements left the usual way, kept for the next entries (a try in a
    // loop makes no allocation per pass); they hold no exception object or text.
    std::vector<std::unique_ptr<TPSExceptionHandler>> FFreeHandlers;
    std::vector<std::unique_ptr<TProcRec>> FRegProcs;
    std::vector<TSpecialProc> FSpecialProcList;
    std::vector<TPSAttributeType> FAttributeTypes;
    std::vector<TPSResource> FResources;
    std::unique_ptr<TPSTypeRec> FReturnAddressType;
    std::unique_ptr<TPSTypeRec> FVariantType;
    std::unique_ptr<TPSTypeRec_Array> FVariantArrayType;

    std::exception_ptr ExObject;
    std::uint32_t ExProc = InvalidVal;
    std::uint32_t ExPos = InvalidVal;
    std::uint32_t ExInstrPos = InvalidVal;
    TPSError ExEx = ErNoError;
    tbtString ExParam;
    PSText16Handle FRaiseText16; // NoteRaiseText16; taken by the next ExceptionProc

    std::uint64_t FInstructionBudget = 0;
    std::uint64_t FStringLimit = 256u * 1024 * 1024;
    std::uint64_t FMemoryBudget = std::uint64_t{512} << 20; // kDefaultMemoryBudget
    std::uint64_t FHeapBaseline = 0; // heap in use when the run began
    void CheckStringSize(std::uint64_t bytes) const;
    // Counts recorded errors, so a caller can tell whether a host routine recorded one.
    std::uint64_t FErrSerial = 0;
};

} // namespace vesk::ps
