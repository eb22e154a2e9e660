// The run loop: each instruction runs translated where the translated form takes it, else
// by the plain interpreter (ps_interp.cpp) from its bytes.
#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/values/ps_memory.h"

namespace vesk::ps {

namespace {

bool PSIsJump(std::uint8_t op)
{
    return op == opGoto || op == opCondGoto || op == opCondNotGoto || op == opFlagGoto || op == opPopGoto ||
           op == opPop2Goto;
}

} // namespace

// (Out of line here, where the translation it owns is known.)
TPSInternalProcRec::TPSInternalProcRec(TPSExec* Owner) : TPSProcRec(Owner) {}
TPSInternalProcRec::~TPSInternalProcRec() = default;

bool TPSExec::RunScript()
{
    if (Status() == isLoaded)
        FExceptionStack.clear();
    ExceptionProc(InvalidVal, InvalidVal, ErNoError, tbtString(), nullptr);
    const TPSStatus start = Status();
    if (start == isLoaded) {
        if (FMainProc == InvalidVal || FMainProc >= FProcs.size())
            return false;
        SetStatus(isRunning);
        TPSProcRec* p = FProcs[FMainProc].get();
        if (p->IsExternal()) {
            FCurrProc = nullptr;
            CMD_Err(erNoMainProc);
            SetStatus(isLoaded);
            return false;
        }
        FCurrProc = static_cast<TPSInternalProcRec*>(p);
        FData = FCurrProc->Data();
        FDataLength = FCurrProc->Length();
        FCurrStackBase = InvalidVal;
        FCurrentPosition = 0;
    } else if (start == isPaused) {
        SetStatus(isRunning);
    } else {
        return false;
    }
    // The budget counts from the heap as it stood when the run began.
    if (start == isLoaded || FHeapBaseline == 0)
        FHeapBaseline = PSHeapInUse();
    const TPSMemoryScope budget(FMemoryBudget, FHeapBaseline);
    const bool hook = WantsRunLine();
    // A host hook (OnRunLine) wants every instruction; the debug executer's own part of
    // the hook only statement starts, a change of procedure and the paused wait, so a
    // translated instruction where none of these holds skips it.
    const bool hookEvery = hook && OnRunLine && !FRunLineAtStatements;
    const TPSInternalProcRec* hookProc = nullptr;
    std::uint64_t executed = 0;
    bool first = true;
    if (Status() == isRunning)
        StatementHook();
    for (;;) {
        if (!first && (FExceptionStack.empty() || Status() != isRunning))
            break;
        first = false;
        while (Status() == isRunning) {
            const PSFastInsn* fast = nullptr;
            if (FFastOn && FCurrProc) {
                if (FCurrProc->FFast)
                    fast = FCurrProc->FFast->Find(FCurrentPosition);
                else if (++FCurrProc->FRunCount >= FCurrProc->Length() && !FCurrProc->FFastTried)
                    Translate(FCurrProc);
            }
            if (hook && (!fast || hookEvery || fast->Line || FCurrProc != hookProc ||
                         HookBits(std::memory_order_relaxed))) {
                hookProc = FCurrProc;
                RunLine();
            }
            // A requested hook (SetRunLineOnRequest) runs here, before the next instruction,
            // if no statement start took it (translated code stops for it where it next
            // reaches one, a jump back or a call).
            if (HookBits(std::memory_order_relaxed) & HookWanted)
                StatementHook();
            if (FInstructionBudget && ++executed > FInstructionBudget) {
                SetStatus(isLoaded);
                break;
            }
            if (FCurrentPosition >= FDataLength) {
                CMD_Err(ErOutOfRange);
                break;
            }
            FInstrStart = FCurrentPosition;
            bool ok;
            try {
                if (fast) {
                    // A fused pair is two instructions: the budget must have room for both,
                    // and a host hook must see both.
                    const bool canFuse = !hookEvery && (!FInstructionBudget || executed < FInstructionBudget);
                    int r;
                    bool chain = false;
                    std::uint32_t from = fast->Start; // first byte of the last instruction run
                    if (!hookEvery && !FInstructionBudget && !HookBits(std::memory_order_relaxed))
                        r = RunChain(fast, start, hook), chain = true;
                    else if (fast->Runner == PSRunner::Accumulation && !hookEvery &&
                             !HookBits(std::memory_order_relaxed) &&
                             (!FInstructionBudget ||
                              FInstructionBudget - executed >= fast->AccumEnd - static_cast<std::uint32_t>(
                                                                    fast - FCurrProc->FFast->Insns.data())))
                        r = RunAccum(*fast, start);
                    else {
                        // A block counts as its instructions: it runs when the budget has room.
                        r = 0;
                        if (!fast->Cache->Block.None() && fast->Runner != PSRunner::Accumulation && !hookEvery &&
                            !HookBits(std::memory_order_relaxed))
                            r = RunBlock(*fast, from,
                                         FInstructionBudget ? FInstructionBudget - executed + 1 : 0xFFFFFFFFu);
                        if (r == 0 && (r = RunFast(*fast, start, canFuse)) == 2)
                            from = fast->End; // with the jump after it
                    }
                    if (r > 0) {
                        executed += static_cast<std::uint64_t>(r - 1) * (FInstructionBudget != 0);
                        if (FRunLineAtStatements && !chain && FastJumpedBack(*fast, from) && Status() == isRunning)
                            LineHook();
                        continue;
                    }
                    if (r < 0)
                        break;
                }
                const std::uint8_t op = FData[FCurrentPosition++];
                ok = RunInstruction(op, start);
                if (ok && FRunLineAtStatements && PSIsJump(op) && FCurrentPosition <= FInstrStart &&
                    Status() == isRunning)
                    LineHook();
            } catch (...) {
                // Nothing thrown inside an instruction (out of memory included) leaves the run.
                ReportException(std::current_exception());
                ok = false;
            }
            if (!ok)
                break;
        }
    }
    if (Status() == isLoaded) {
        while (FStack.Count() > 0)
            FStack.Pop();
        FStack.Clear();
        FExceptionStack.clear();
        if (FCallCleanup)
            Cleanup();
    }
    return ExEx == ErNoError;
}

} // namespace vesk::ps
