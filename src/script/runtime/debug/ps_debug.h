#pragma once
// The debug executer: an executer that also reads the compiler's debug-info stream,
// names procedures and globals, maps bytecode positions to source positions and
// reports each source line the running script reaches; pausing and stepping are
// driven from the per-instruction hook.
//
// Threads: the script thread owns the executer while it runs and holds the variable
// lock, except inside host routines and while it idles paused. Other threads read or
// write globals only under LockVars(). Pause, Stop and Running-style status reads are
// plain atomics and work from any thread.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/host/ps_hostcall.h"

namespace vesk::ps {

struct TPositionData {
    // Index into the exec's file-name table (0: the main file, ""): a translated scenario
    // has tens of thousands of records and almost all name no file.
    std::uint32_t FileNo = 0;
    std::uint32_t Position = 0; // bytecode offset in the procedure body
    std::uint32_t Row = 0;
    std::uint32_t Col = 0;
    std::uint32_t SourcePosition = 0;
};

struct TProcDebugInfo {
    TPSProcRec* Proc = nullptr;
    TPSStringList ParamNames;
    TPSStringList VariableNames;
    // Where each position record's fixed part (FileNo, Position, SourcePosition, Row, Col)
    // lies in the debug stream the executer keeps: a translated scenario has tens of
    // thousands of records, and a copy of each at load cost more pages than the stream.
    std::vector<std::uint32_t> Records;
    const std::uint8_t* Stream = nullptr;
    std::uint32_t PositionOf(std::uint32_t k) const
    {
        std::uint32_t v;
        std::memcpy(&v, Stream + Records[k] + 4, 4);
        return v;
    }
    TPositionData Record(std::uint32_t k) const
    {
        TPositionData pd;
        const std::uint8_t* p = Stream + Records[k];
        std::memcpy(&pd.FileNo, p, 4);
        std::memcpy(&pd.Position, p + 4, 4);
        std::memcpy(&pd.SourcePosition, p + 8, 4);
        std::memcpy(&pd.Row, p + 12, 4);
        std::memcpy(&pd.Col, p + 16, 4);
        return pd;
    }
    // The compiler writes the records in bytecode order, so a binary search finds the
    // record at a position (a translated scenario is one very long main procedure: a scan
    // per instruction would make a run quadratic). Records out of order (a hand-made
    // stream) get a position -> first record index instead, built when first asked for.
    bool Ordered = true;
    mutable std::once_flag IndexOnce;
    mutable std::unordered_map<std::uint32_t, std::uint32_t> Index;
    // The index + 1 of the first record at Position, 0 when none starts there.
    std::uint32_t RecordAt(std::uint32_t Position) const;
    // A bit per byte of the body for the positions that have a record: most instructions
    // start no statement, and the plain interpreter asks at every one. Positions past the
    // body have no bit and are looked up.
    std::vector<std::uint64_t> Starts;
    std::uint32_t Find(std::uint32_t Position) const
    {
        const std::size_t w = Position >> 6;
        if (w < Starts.size() && !((Starts[w] >> (Position & 63)) & 1))
            return 0;
        return RecordAt(Position);
    }
};

enum TDebugMode : std::uint8_t { dmRun = 0, dmStepOver = 1, dmStepInto = 2, dmPaused = 3 };

using TPSOnGetNVariant = std::function<TVariant(TPSExec* Sender, const tbtString& Name)>;
using TPSOnSetNVariant = std::function<void(TPSExec* Sender, const tbtString& Name, const TVariant& V)>;

class TPSCustomDebugExec : public TPSExec, public TPSNotificationVariantHost, public TPSHostLockRelease {
public:
    TPSCustomDebugExec();
    ~TPSCustomDebugExec() override;

    void Clear() override;
    virtual void ClearDebug();
    // False when the stream is damaged (what was read before stays) or nothing is loaded.
    bool LoadDebugData(const tbtString& Data);
    // The same, keeping the stream given up (its records are read in place).
    bool LoadDebugData(tbtString&& Data);

    std::uint32_t GetCurrentProcNo() const;
    std::uint32_t GetCurrentPosition() const;
    std::uint32_t TranslatePosition(std::uint32_t Proc, std::uint32_t Position) const;
    bool TranslatePositionEx(std::uint32_t Proc, std::uint32_t Position, std::uint32_t& Pos, std::uint32_t& Row,
                             std::uint32_t& Col, tbtString& FileName) const;
    PPSVariant GetGlobalVar(std::uint32_t I) const { return GetVarNo(I); }
    PPSVariant GetProcParam(std::uint32_t I) const;
    PPSVariant GetProcVar(std::uint32_t I) const;
    const TPSStringList* GetCurrentProcParams() const;
    const TPSStringList* GetCurrentProcVars() const;
    const TPSStringList& GlobalVarNames() const { return FGlobalVarNames; }
    const TPSStringList& ProcNames() const { return FProcNames; }

    // The variable lock for threads other than the script thread.
    std::unique_lock<std::mutex> LockVars() { return std::unique_lock<std::mutex>(FVarLock); }
    // RunScript with the variable lock held by the calling (script) thread.
    bool RunScriptLocked();

    TPSOnGetNVariant OnGetNVariant;
    TPSOnSetNVariant OnSetNVariant;
    bool GetNotificationVariant(const tbtString& Name, TVariant& V) override;
    bool SetNotificationVariant(const tbtString& Name, const TVariant& V) override;

    void LeaveScript() override;
    void EnterScript() override;

    // A container whose import declaration differs from a typed registration is refused.
    bool ImportProc(const tbtString& Name, TPSExternalProcRec& proc) override;

protected:
    void RegisterStandardProcs() override { PSRegisterStandardProcs(*this); }
    TProcDebugInfo* FindDebugInfo(const TPSProcRec* p) const;
    const tbtString& DebugFileName(const TPositionData& pd) const { return FDebugFileNames[pd.FileNo]; }

    tbtString FDebugStream; // the loaded stream: the procedures' records point into it
    std::vector<std::unique_ptr<TProcDebugInfo>> FDebugDataForProcs;
    TPSProcRec* FLastProc = nullptr;
    TProcDebugInfo* FCurrentDebugProc = nullptr;
    TPSStringList FProcNames;
    TPSStringList FGlobalVarNames;
    std::vector<tbtString> FDebugFileNames{tbtString()};
    std::uint32_t FCurrentSourcePos = 0;
    std::uint32_t FCurrentRow = 0;
    std::uint32_t FCurrentCol = 0;
    tbtString FCurrentFile;

private:
    std::mutex FVarLock;
    std::atomic<std::thread::id> FLockOwner{};
    std::vector<bool> FReleased; // script thread only: which LeaveScript calls unlocked
};

class TPSDebugExec;
using TOnSourceLine = std::function<void(TPSDebugExec* Sender, const tbtString& Name, std::uint32_t Position,
                                         std::uint32_t Row, std::uint32_t Col)>;
using TOnIdleCall = std::function<void(TPSDebugExec* Sender)>;

class TPSDebugExec : public TPSCustomDebugExec {
public:
    TPSDebugExec();

    using TPSExec::LoadData;
    bool LoadData(const tbtString& s) override;
    bool AdoptData(tbtString&& s) override;
    void ClearDebug() override;
    void Pause() override { SetMode(dmPaused); }
    void Stop() override;
    void RunLine() override;
    bool WantsRunLine() const override { return FDebugEnabled || TPSExec::WantsRunLine(); }
    bool QuietStatements() const override { return TPSExec::QuietStatements() && (!FDebugEnabled || Unwatched()); }

    void Run() { SetMode(dmRun); }
    void StepInto() { SetMode(dmStepInto); }
    void StepOver();
    TDebugMode DebugMode() const { return FDebugMode.load(); }
    bool DebugEnabled() const { return FDebugEnabled; }
    void SetDebugEnabled(bool b) { FDebugEnabled = b; }

    TOnSourceLine OnSourceLine;
    TOnSourceLine OnSourceLineEvent;
    TOnIdleCall OnIdleCall;

protected:
    virtual void SourceChanged();
    std::uint32_t IsStatementStart(const TPSInternalProcRec* Proc, std::uint32_t Position) const override;
    void RunLineAt(std::uint32_t Rec) override;
    // The paused wait happens before every instruction, so the loop must not skip the hook.
    void SetMode(TDebugMode m)
    {
        FDebugMode = m;
        if (m == dmPaused)
            RaiseHookBits(HookEveryInsn);
        else
            DropHookBits(HookEveryInsn);
    }
    bool StepOverShouldPause();
    // No one looks at the source position: no listener, no step or pause under way.
    bool Unwatched() const
    {
        return FDebugMode.load(std::memory_order_relaxed) == dmRun && !OnSourceLine && !OnSourceLineEvent;
    }

private:
    std::atomic<TDebugMode> FDebugMode{dmRun};
    TPSProcRec* FStepOverProc = nullptr;
    std::uint32_t FStepOverStackBase = InvalidVal;
    bool FDebugEnabled = true;
};

} // namespace vesk::ps
