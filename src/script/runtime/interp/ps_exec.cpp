/*
 * Sets up and empties the script executer, looks up what a loaded container and the host
 * registered, records run-time errors and runs single procedures for the host. Host values enter
 * through RunProcPImpl, which turns them into typed cells; RunProc pushes references to those
 * cells and drives the bytecode loop or the host routine. Errors meet in ExceptionProc, which
 * unwinds the stack of try frames and moves the current procedure and position to the handler
 * found. These parts share the value stack, the frame stack, the status word and the Ex fields, so
 * a nested run has to put them back as it found them.
 */
#include "script/runtime/interp/ps_exec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "script/runtime/interp/ps_builtins.h"

namespace vesk::ps {

TPSExec::TPSExec()
{
    // These three types belong to the executer and not to FTypes, so Clear leaves them alone and
    // they serve every container loaded later. RunProc recognises a return address cell by
    // comparing its type pointer with this one.
    FReturnAddressType = std::make_unique<TPSTypeRec>(this);
    FReturnAddressType->SetBaseType(btReturnAddress);
    FReturnAddressType->CalcSize();
    FVariantType = std::make_unique<TPSTypeRec>(this);
    FVariantType->SetBaseType(btVariant);
    FVariantType->CalcSize();
    FVariantArrayType = std::make_unique<TPSTypeRec_Array>(this);
    FVariantArrayType->SetBaseType(btArray);
    // The element type must be complete, its size worked out, before the array type is built on
    // it.
    FVariantArrayType->SetArrayType(FVariantType.get());
    FVariantArrayType->CalcSize();
    // VESK_PS_INTERP=plain keeps every run on the plain interpreter (to compare the two).
    const char* mode = std::getenv("VESK_PS_INTERP");
    // Translation is on when the variable is unset or holds any text other than exactly "plain".
    FFastOn = !(mode && std::strcmp(mode, "plain") == 0);
    RegisterStandardProcs();
}

TPSExec::~TPSExec()
{
    // A virtual call in a destructor runs this class's version, so a derived class has to release
    // its own state in its own destructor. The registered routines go after the program, the
    // newest first.
    Clear();
    for (auto it = FRegProcs.rbegin(); it != FRegProcs.rend(); ++it)
        if ((*it)->FreeProc)
            (*it)->FreeProc(this, it->get());
}

tbtString TPSExec::About() { return "Vesk script runtime"; }

void TPSExec::RegisterStandardProcs() { PSRegisterStandardProcs(*this); }

void TPSExec::SetStackLimit(std::uint64_t bytes)
{
    // Each stack gets the whole limit for itself: with 1 MiB given, the three together may reach 3
    // MiB.
    FGlobalVars.SetMaxBytes(bytes);
    FTempVars.SetMaxBytes(bytes);
    FStack.SetMaxBytes(bytes);
}

void TPSExec::Clear()
{
    // The order of the steps below matters: frames, then host resources, then cells, then
    // attribute values, procedures and types, so that whatever is released still finds the type
    // records it refers to.
    while (!FExceptionStack.empty())
        FExceptionStack.pop_back();
    // Resources are freed newest first, while procedures, globals and types still exist for the
    // callbacks to use.
    for (auto it = FResources.rbegin(); it != FResources.rend(); ++it)
        if (it->Proc)
            it->Proc(this, it->P);
    FResources.clear();
    FExportedVars.clear();
    // Cells may refer to type records: empty the stacks before the types go.
    FStack.Clear();
    FTempVars.Clear();
    FGlobalVars.Clear();
    // Attribute values may be of any loaded type: release them before any type goes.
    for (auto& p : FProcs)
        p->Attributes().Clear();
    for (auto& t : FTypes)
        t->Attributes().Clear();
    FProcs.clear();
    FContainer = tbtString(); // after the procedures that view it
    FTypes.clear();
    SetStatus(isNotLoaded);
    FCurrStackBase = InvalidVal;
    FCurrProc = nullptr;
    FData = nullptr;
    FDataLength = 0;
    FCurrentPosition = 0;
}

void TPSExec::Cleanup()
{
    // Acts only on a loaded program with no run under way; a running or paused one still needs its
    // cells.
    if (Status() != isLoaded)
        return;
    FStack.Clear();
    FTempVars.Clear();
    for (std::uint32_t i = FGlobalVars.Count(); i-- > 0;) {
        PPSVariant v = FGlobalVars.GetItem(i);
        // The global's value is released and set back to its initial state, but the cell itself
        // stays, so pointers to global cells remain good.
        FinalizeVariant(v->Data(), v->FType);
        InitializeVariant(v->Data(), v->FType);
    }
}

void TPSExec::Pause()
{
    // The exchange succeeds only from isRunning, so a stop made at the same moment by another
    // thread is not overwritten with isPaused.
    TPSStatus expected = isRunning;
    ExchangeStatus(expected, isPaused);
}

void TPSExec::Stop()
{
    // A running script only gets its status changed here, because its loop still uses the stacks.
    // A paused one has no loop at work, so its stacks are emptied at once.
    TPSStatus expected = isRunning;
    if (ExchangeStatus(expected, isLoaded))
        return;
    expected = isPaused;
    if (ExchangeStatus(expected, isLoaded)) {
        FStack.Clear();
        FTempVars.Clear();
    }
}

// ---- registration ----------------------------------------------------------------

TProcRec* TPSExec::RegisterFunctionName(const tbtString& Name, TPSProcPtr ProcPtr, void* Ext1, void* Ext2)
{
    auto p = std::make_unique<TProcRec>();
    // The hash is taken from the upper-cased, shortened name, since ImportProc compares both hash
    // and name with what is stored here.
    p->Name = FastUpperCase(Name).substr(0, 255);
    p->Hash = MakeHash(p->Name);
    p->ProcPtr = ProcPtr;
    p->Ext1 = Ext1;
    p->Ext2 = Ext2;
    FRegProcs.push_back(std::move(p));
    // The record is held by its own pointer, so this address stays good while the list grows,
    // until ClearFunctionList or the destructor. The caller can use it to set FreeProc.
    return FRegProcs.back().get();
}

void TPSExec::ClearFunctionList()
{
    FAttributeTypes.clear();
    // Each FreeProc runs while its record still exists; the built-ins are then registered again,
    // so the list is not left without them.
    for (auto& p : FRegProcs)
        if (p->FreeProc)
            p->FreeProc(this, p.get());
    FRegProcs.clear();
    RegisterStandardProcs();
}

void TPSExec::AddSpecialProcImport(const tbtString& FName, TPSOnSpecialProcImport P, void* Tag)
{
    // The name is kept as given, not upper-cased, so the prefix of a declaration must match it in
    // case too. An empty name makes the handler a candidate for every import that has no name.
    FSpecialProcList.push_back({P, MakeHash(FName), FName, Tag});
}

void* TPSExec::FindSpecialProcImport(TPSOnSpecialProcImport P) const
{
    // The newest registration of P answers. A nil result means either that P is not registered or
    // that its tag is nil.
    for (auto it = FSpecialProcList.rbegin(); it != FSpecialProcList.rend(); ++it)
        if (it->P == P)
            return it->tag;
    return nullptr;
}

void TPSExec::RegisterAttributeType(TPSAttributeUseProc useproc, const tbtString& TypeName)
{
    FAttributeTypes.push_back({TypeName, useproc, MakeHash(TypeName)});
}

bool TPSExec::ImportProc(const tbtString& Name, TPSExternalProcRec& proc)
{
    // An import with a name is looked for among the registered routines only, newest first, so a
    // later registration replaces an earlier one of the same name. Name must come in upper case,
    // as the stored names are. Where none matches, the special handlers are not asked.
    if (!Name.empty()) {
        const std::int32_t h = MakeHash(Name);
        for (auto it = FRegProcs.rbegin(); it != FRegProcs.rend(); ++it) {
            if ((*it)->Hash == h && (*it)->Name == Name) {
                proc.FProcPtr = (*it)->ProcPtr;
                proc.FExt1 = (*it)->Ext1;
                proc.FExt2 = (*it)->Ext2;
                return true;
            }
        }
        return false;
    }
    // An import without a name is chosen by the part of its declaration before the colon:
    // "intf:abc" gives the prefix "intf". Without a colon the prefix is empty, and only handlers
    // with an empty name match.
    const auto colon = proc.FDecl.find(':');
    const tbtString prefix = colon == tbtString::npos ? tbtString() : proc.FDecl.substr(0, colon);
    const std::int32_t h = MakeHash(prefix);
    for (auto it = FSpecialProcList.rbegin(); it != FSpecialProcList.rend(); ++it) {
        if (it->Name.empty() || (it->namehash == h && it->Name == prefix)) {
            // A handler that answers false passes the import on to the next older one that
            // matches.
            if (it->P && it->P(this, &proc, it->tag))
                return true;
        }
    }
    return false;
}

// ---- resources -----------------------------------------------------------------

void TPSExec::DeleteResource(void* P)
{
    // Takes out the newest entry for P without calling its free routine: from here on the caller
    // has to release P.
    for (std::size_t i = FResources.size(); i-- > 0;)
        if (FResources[i].P == P) {
            FResources.erase(FResources.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void* TPSExec::FindProcResource(TPSResourceFreeProc Proc) const
{
    for (auto it = FResources.rbegin(); it != FResources.rend(); ++it)
        if (it->Proc == Proc)
            return it->P;
    return nullptr;
}

void* TPSExec::FindProcResource2(TPSResourceFreeProc Proc, std::int64_t& StartAt) const
{
    // StartAt is clamped to the last entry, so a large number starts at the end. With 5 entries
    // and StartAt 9 the search begins at 4; a match at 3 sets StartAt to 2, ready for the next
    // call. When nothing is left it becomes -1.
    std::int64_t i = std::min<std::int64_t>(StartAt, static_cast<std::int64_t>(FResources.size()) - 1);
    for (; i >= 0; --i)
        if (FResources[static_cast<std::size_t>(i)].Proc == Proc) {
            StartAt = i - 1;
            return FResources[static_cast<std::size_t>(i)].P;
        }
    StartAt = -1;
    return nullptr;
}

bool TPSExec::IsValidResource(TPSResourceFreeProc Proc, void* P) const
{
    // The first entry that holds P decides: it must have been registered with this same free
    // routine.
    for (const auto& r : FResources)
        if (r.P == P)
            return r.Proc == Proc;
    return false;
}

// ---- lookups -------------------------------------------------------------------

std::uint32_t TPSExec::GetProc(const tbtString& Name) const
{
    const tbtString n = FastUpperCase(Name);
    const std::int32_t h = MakeHash(n);
    // Searches from the end, so the last procedure of a name wins. Host procedures are compared by
    // import name, script procedures by export name.
    for (std::size_t i = FProcs.size(); i-- > 0;) {
        const TPSProcRec* p = FProcs[i].get();
        if (p->IsExternal()) {
            if (static_cast<const TPSExternalProcRec*>(p)->FName == n)
                return static_cast<std::uint32_t>(i);
        } else {
            const auto* ip = static_cast<const TPSInternalProcRec*>(p);
            if (ip->FExportNameHash == h && ip->FExportName == n)
                return static_cast<std::uint32_t>(i);
        }
    }
    return InvalidVal;
}

std::uint32_t TPSExec::GetType(const tbtString& Name) const
{
    const tbtString n = FastUpperCase(Name);
    const std::int32_t h = MakeHash(n);
    // Unlike GetProc this takes the first match, and it passes over types that have no export
    // name.
    for (std::size_t i = 0; i < FTypes.size(); ++i)
        if (!FTypes[i]->ExportName().empty() && FTypes[i]->ExportNameHash() == h && FTypes[i]->ExportName() == n)
            return static_cast<std::uint32_t>(i);
    return InvalidVal;
}

TPSTypeRec* TPSExec::FindType(std::uint32_t StartAt, TPSBaseType BaseType, std::uint32_t& l) const
{
    // l is written only on a match; a caller that gets nil must not read it.
    for (std::size_t i = StartAt; i < FTypes.size(); ++i)
        if (FTypes[i]->BaseType() == BaseType) {
            l = static_cast<std::uint32_t>(i);
            return FTypes[i].get();
        }
    return nullptr;
}

std::uint32_t TPSExec::GetVar(const tbtString& Name) const
{
    const tbtString n = FastUpperCase(Name);
    const std::int32_t h = MakeHash(n);
    for (std::size_t i = FExportedVars.size(); i-- > 0;)
        if (FExportedVars[i].FNameHash == h && FExportedVars[i].FName == n)
            return static_cast<std::uint32_t>(i);
    return InvalidVal;
}

// Nil when the container has no pointer type; RunProc then cannot pass parameters and gives up.
TPSTypeRec* TPSExec::PointerType() const { return FindType2(btPointer); }

std::uint32_t TPSExec::ProcIndex(const TPSInternalProcRec* p) const
{
    if (!p)
        return InvalidVal;
    // Where the procedure was found last time (every raise asks for the one it is in).
    if (p->FIndexHint < FProcs.size() && FProcs[p->FIndexHint].get() == p)
        return p->FIndexHint;
    for (std::size_t i = FProcs.size(); i-- > 0;)
        if (FProcs[i].get() == p) {
            p->FIndexHint = static_cast<std::uint32_t>(i);
            return p->FIndexHint;
        }
    return InvalidVal;
}

// ---- errors ------------------------------------------------------------------

void TPSExec::CMD_Err3(TPSError EC, const tbtString& Param, std::exception_ptr NewObject)
{
    const std::uint32_t proc = ProcIndex(FCurrProc);
    // The host hears of the error before any frame is unwound, so the current procedure and
    // position are still those of the failing instruction.
    if (OnException)
        OnException(this, EC, Param, NewObject, proc, FCurrentPosition);
    ExceptionProc(proc, FCurrentPosition, EC, Param, std::move(NewObject));
}

void TPSExec::PopFrame() { FExceptionStack.pop_back(); }

void TPSExec::ExceptionProc(std::uint32_t Proc, std::uint32_t Position, TPSError Ex, const tbtString& Param,
                            std::exception_ptr NewObject)
{
    // Raised on every call, so RunProc can compare it before and after a host routine to see
    // whether that routine recorded an error itself.
    ++FErrSerial;
    PSText16Handle text16;
    // Taken out at once, whatever follows, so the text cannot stick to a later, unrelated error.
    // If no except part takes it over, it is released on return.
    text16.Take(FRaiseText16);
    ExProc = Proc;
    ExPos = Position;
    ExInstrPos = Ex == ErNoError ? InvalidVal : FInstrStart;
    ExEx = Ex;
    ExParam = Param;
    ExObject = std::move(NewObject);
    // Recording ErNoError only resets the fields above; no frame is touched.
    if (Ex == ErNoError)
        return;
    // Goes from the innermost frame outwards. With a finally part at 40 and an except part at 80,
    // a first error goes to 40, which GoToFinally uses up; a further error that meets the frame
    // goes to 80, and one raised after that passes to the second finally part or the next frame.
    while (!FExceptionStack.empty()) {
        TPSExceptionHandler& e = *FExceptionStack.back();
        // The barrier itself stays on the frame stack; the RunProc that pushed it removes it.
        if (e.Barrier) {
            SetStatus(isPaused);
            return;
        }
        // An exit or break waiting for this frame is abandoned once an error passes it.
        e.PendingExit = InvalidVal;
        e.LeaveMore = 0;
        // (The dead frames' plain cells, the most of them, go at once.)
        FStack.PopTo(e.StackSize);
        if (!e.CurrProc) {
            PopFrame();
            FCurrStackBase = InvalidVal;
            SetStatus(isPaused);
            return;
        }
        FCurrProc = e.CurrProc;
        FData = FCurrProc->Data();
        FDataLength = FCurrProc->Length();
        FCurrStackBase = e.BasePtr;
        // The Ex fields keep the error while a finally part runs, as it is not handled yet.
        if (e.FinallyOffset != InvalidVal) {
            GoToFinally(e, e.FinallyOffset);
            return;
        }
        if (e.ExceptOffset != InvalidVal && e.ExceptOffset != PSExceptEntered) {
            FCurrentPosition = e.ExceptOffset;
            // Marks the except part as entered, so an error raised inside it does not start it
            // again.
            e.ExceptOffset = PSExceptEntered;
            e.ExceptionObject = ExObject;
            e.ExceptionData = ExEx;
            e.ExceptionParam = ExParam;
            e.ExceptionParam16.Take(text16);
            // The frame now holds the error and the executer's own fields are cleared: the error
            // counts as handled, and RaiseCurrentException would throw nothing.
            ExObject = nullptr;
            ExEx = ErNoError;
            e.InFinally = false;
            return;
        }
        if (e.Finally2Offset != InvalidVal) {
            GoToFinally(e, e.Finally2Offset);
            return;
        }
        PopFrame();
    }
    // No frame took the error, so the run halts with the error still recorded for the host.
    if (Status() != isNotLoaded)
        SetStatus(isPaused);
}

void TPSExec::RaiseCurrentException()
{
    if (ExEx == ErNoError)
        return;
    if (ExObject) {
        std::exception_ptr e = ExObject;
        // Cleared before the throw, so the executer no longer holds the object once the host has
        // it.
        ExObject = nullptr;
        std::rethrow_exception(e);
    }
    throw EPSException(PSErrorToString(ExEx, ExParam), this, ExProc, ExPos);
}

bool TPSExec::ShareExceptionText16(void* cell) const
{
    if (FExceptionStack.empty())
        return false;
    const TPSExceptionHandler& e = *FExceptionStack.back();
    if (!e.ExceptionParam16.Box)
        return false;
    // The same text as the handler's (ASCII, where the two forms match unit for unit).
    const tbtString& s8 = e.ExceptionParam;
    const tbtUnicodeString& s16 = PSStrGet16(&e.ExceptionParam16.Box);
    if (s8.size() != s16.size())
        return false;
    // Otherwise the texts are compared unit by unit and only ASCII passes. An accented letter
    // takes two bytes in UTF-8 but one UTF-16 unit, so it already fails the size test or the 0x80
    // test.
    if (e.ExceptionParam16.Ascii) { // the 8-bit text was made from this one
        PSStrAssign16(cell, &e.ExceptionParam16.Box);
        return true;
    }
    for (std::size_t i = 0; i < s8.size(); ++i)
        if (static_cast<std::uint8_t>(s8[i]) >= 0x80 || s16[i] != static_cast<std::uint8_t>(s8[i]))
            return false;
    PSStrAssign16(cell, &e.ExceptionParam16.Box);
    return true;
}

TPSError TPSExec::LastEx() const
{
    // Inside a handler the error has moved to the innermost frame; the executer's own fields
    // answer only when there is no frame.
    return FExceptionStack.empty() ? ExEx : FExceptionStack.back()->ExceptionData;
}

const tbtString& TPSExec::LastExParam() const
{
    return FExceptionStack.empty() ? ExParam : FExceptionStack.back()->ExceptionParam;
}

std::int64_t TPSExec::LastExProc() const
{
    if (FExceptionStack.empty())
        return ExProc;
    const std::uint32_t i = ProcIndex(FExceptionStack.back()->CurrProc);
    return i == InvalidVal ? -1 : static_cast<std::int64_t>(i);
}

std::uint32_t TPSExec::LastExPos() const
{
    return FExceptionStack.empty() ? ExPos : FExceptionStack.back()->ExceptOffset;
}

std::exception_ptr TPSExec::LastExObject() const
{
    return FExceptionStack.empty() ? ExObject : FExceptionStack.back()->ExceptionObject;
}

void TPSExec::ReportException(std::exception_ptr e)
{
    try {
        // Rethrown only to learn its type. The first matching clause wins, so the specific classes
        // must stand before std::exception.
        std::rethrow_exception(e);
    } catch (const EPSException& x) {
        // An error that already carries its script position keeps it, and goes straight to
        // ExceptionProc without another OnException call.
        ExceptionProc(x.ProcNo(), x.ProcPos(), erCustomError, x.what(), nullptr);
    } catch (const EDivByZero& x) {
        CMD_Err3(ErDivideByZero, x.what(), e);
    } catch (const EMathError& x) {
        CMD_Err3(ErMathError, x.what(), e);
    } catch (const std::exception& x) {
        CMD_Err3(erException, x.what(), e);
    } catch (...) {
        CMD_Err3(erException, tbtString(), e);
    }
}

// ---- running one procedure for the host ------------------------------------------

bool TPSExec::RunProc(const std::vector<PPSVariant>& Params, std::uint32_t ProcNo)
{
    if (Status() == isNotLoaded)
        return false;
    if (ProcNo >= FProcs.size()) {
        CMD_Err(erOutOfProcRange);
        return false;
    }
    // The stack height on entry; every path after this pops back to it, even when only some of the
    // parameters were pushed.
    const std::uint32_t before = FStack.Count();
    TPSTypeRec* pt = PointerType();
    bool ok = true;
    for (PPSVariant p : Params) {
        if (!p || !pt) {
            ok = false;
            break;
        }
        PPSVariant cell = FStack.PushType(pt);
        if (!cell) {
            CMD_Err(erOutOfStackRange);
            ok = false;
            break;
        }
        // A parameter that is itself a reference passes on what it points to, so the procedure
        // does not receive a reference to a reference.
        if (p->FType && p->FType->BaseType() == btPointer) {
            const TPSPointerValue src = PSGetPointer(p->Data());
            PSSetPointer(cell->Data(), {src.DataDest, src.aType, 0});
            PSPointerSetKeep(cell->Data(), PSPointerKeep(p->Data()));
        } else {
            PSSetPointer(cell->Data(), {p->Data(), p->FType, 0});
        }
    }
    if (ok) {
        const std::uint32_t stackCount = FStack.Count();
        TPSInternalProcRec* const oldProc = FCurrProc;
        const TPSStatus oldStatus = Status();
        const std::uint32_t oldPos = FCurrentPosition, oldBase = FCurrStackBase;
        TPSProcRec* proc = FProcs[ProcNo].get();
        if (proc->IsExternal()) {
            auto* ep = static_cast<TPSExternalProcRec*>(proc);
            try {
                const std::uint64_t serial = FErrSerial;
                ok = ep->FProcPtr && ep->FProcPtr(this, ep, &FGlobalVars, &FStack);
                // A routine that failed without recording an error gets a general one; one that
                // did record it keeps its own.
                if (!ok && serial == FErrSerial)
                    CMD_Err(erCouldNotCallProc);
            } catch (...) {
                ReportException(std::current_exception());
                ok = false;
            }
        } else {
            const std::size_t frames = FExceptionStack.size();
            // A run started from inside a host call keeps the outer run's pending error.
            const TPSError outerEx = ExEx;
            const tbtString outerParam = ExParam;
            const std::uint32_t outerProc = ExProc, outerPos = ExPos;
            const std::exception_ptr outerObj = ExObject;
            // A run of its own (not from a host call of a running script, which keeps that
            // run's budget): its budget counts from the heap as it stands now, as a run
            // RunScript starts does, not from where an earlier run began (what the host or
            // others made since is not this run's); a paused run's baseline comes back after.
            const std::uint64_t outerBaseline = FHeapBaseline;
            if (oldStatus != isRunning)
                FHeapBaseline = 0;
            // Without the barrier, an error in the nested run would unwind into the try frames of
            // the script whose host call started it.
            if (oldStatus == isRunning) {
                auto barrier = std::make_unique<TPSExceptionHandler>();
                barrier->Barrier = true;
                barrier->StackSize = stackCount;
                FExceptionStack.push_back(std::move(barrier));
            }
            PPSVariant ra = FStack.PushType(FReturnAddressType.get());
            if (!ra) {
                CMD_Err(erOutOfStackRange);
                ok = false;
            } else {
                // The base is the index of this return address cell: with two parameters on an
                // empty stack they are cells 0 and 1, and the base is 2. The nil procedure marks a
                // call made by the host.
                PSWrite(ra->Data(), TPSReturnAddress{nullptr, FCurrentPosition, FCurrStackBase});
                FCurrStackBase = FStack.Count() - 1;
                FCurrProc = static_cast<TPSInternalProcRec*>(proc);
                FData = FCurrProc->Data();
                FDataLength = FCurrProc->Length();
                FCurrentPosition = 0;
                // The procedure is set up like a paused run, which RunScript then carries on from
                // position 0.
                SetStatus(isPaused);
                ok = RunScript();
            }
            // After a normal return this cell is gone. If the run stopped early it is still here,
            // with the procedure's locals above it, and both are removed by hand.
            PPSVariant cell = FStack.GetItem(stackCount);
            if (cell && cell->FType == FReturnAddressType.get()) {
                while (FStack.Count() > stackCount + 1)
                    FStack.Pop();
                const auto r = PSRead<TPSReturnAddress>(cell->Data());
                FCurrentPosition = r.Position;
                FCurrStackBase = r.StackBase;
                FStack.Pop();
            }
            // Drops the barrier and whatever frames an interrupted run left above the old height.
            while (FExceptionStack.size() > frames)
                FExceptionStack.pop_back();
            FHeapBaseline = outerBaseline;
            // Only a successful nested run gives the outer run's pending error back; after a
            // failure the new error stays, for the caller to find.
            if (oldStatus == isRunning && ok) {
                ExEx = outerEx;
                ExParam = outerParam;
                ExProc = outerProc;
                ExPos = outerPos;
                ExObject = outerObj;
            }
        }
        SetStatus(oldStatus);
        FCurrProc = oldProc;
        FCurrentPosition = oldPos;
        FCurrStackBase = oldBase;
        // The data pointer and length follow from the procedure, so they are worked out again
        // rather than saved.
        if (FCurrProc) {
            FData = FCurrProc->Data();
            FDataLength = FCurrProc->Length();
        } else {
            FData = nullptr;
            FDataLength = 0;
        }
    }
    while (FStack.Count() > before)
        FStack.Pop();
    return ok;
}

// ---- host entry points with host values -------------------------------------------

TVariant TPSExec::RunProcPImpl(std::vector<TVariant>& Params, std::uint32_t ProcNo, bool writeBack)
{
    if (ProcNo >= FProcs.size())
        throw EPSRuntimeError("Unknown procedure");
    // Only a script procedure has an export declaration to convert the values by.
    if (FProcs[ProcNo]->IsExternal())
        throw EPSRuntimeError("Invalid class typecast");
    auto* proc = static_cast<TPSInternalProcRec*>(FProcs[ProcNo].get());
    std::vector<TPSHeapVariantPtr> cells; // freed on every path
    std::vector<std::size_t> hostIndex;   // host value of each parameter cell
    const auto cellOf = [&](const tbtString& word) -> TPSTypeRec* {
        // Drops the one-character mark before the type number; a negative number or one beyond the
        // type table is refused.
        const std::int32_t n = StrToInt(word.size() > 1 ? word.substr(1) : tbtString());
        TPSTypeRec* t = n < 0 ? nullptr : GetTypeNo(static_cast<std::uint32_t>(n));
        if (!t)
            throw EPSRuntimeError("Invalid parameter");
        return t;
    };
    tbtString decl = proc->ExportDecl();
    // The first word of the declaration is the result type, and the rest are the parameters. They
    // are taken from the end, so the last parameter becomes the first cell pushed. For "-1 @4 @6"
    // and two values, Params[1] gets type 6 and cell 0, and Params[0] gets type 4 and cell 1.
    const tbtString result = GRFW(decl);
    std::size_t next = Params.size();
    while (!decl.empty()) {
        const tbtString word = GRLW(decl);
        if (next == 0)
            throw EPSRuntimeError("Not enough parameters");
        --next;
        TPSTypeRec* t = cellOf(word);
        cells.emplace_back(CreateHeapVariant(t));
        hostIndex.push_back(next);
        std::uint8_t tmp[24] = {};
        PSVarSet(tmp, Params[next]);
        const bool ok = SetVariantValue(cells.back()->Data(), tmp, t, FVariantType.get());
        // Released before the check, so the temporary variant does not leak when the conversion is
        // refused.
        PSVarRelease(tmp);
        if (!ok)
            throw EPSRuntimeError("Invalid parameter");
    }
    if (next != 0)
        throw EPSRuntimeError("Too many parameters");
    PPSVariant res = nullptr;
    // "-1" stands for a procedure without a result. Otherwise the result cell comes after all
    // parameters and so lies on top of them on the stack.
    if (result != "-1") {
        const std::int32_t n = StrToInt(result);
        TPSTypeRec* t = n < 0 ? nullptr : GetTypeNo(static_cast<std::uint32_t>(n));
        if (!t)
            throw EPSRuntimeError("Invalid parameter");
        cells.emplace_back(CreateHeapVariant(t));
        res = cells.back().get();
    }
    std::vector<PPSVariant> list;
    for (auto& c : cells)
        list.push_back(c.get());
    RunProc(list, ProcNo);
    // A script error leaves here as a C++ exception, before anything is written back into Params;
    // the cells are freed by their owners.
    RaiseCurrentException();
    if (writeBack)
        for (std::size_t i = 0; i < hostIndex.size(); ++i)
            if (!IntPIFVariantToVariant(cells[i]->Data(), cells[i]->FType, Params[hostIndex[i]]))
                Params[hostIndex[i]] = TVariant::Null();
    TVariant out = TVariant::Null();
    if (res && !PIFVariantToVariant(res, out))
        out = TVariant::Null();
    return out;
}

TVariant TPSExec::RunProcP(const std::vector<TVariant>& Params, std::uint32_t ProcNo)
{
    // The shared routine takes a list it may change, so the caller's constant one is copied.
    std::vector<TVariant> copy = Params;
    return RunProcPImpl(copy, ProcNo, false);
}

TVariant TPSExec::RunProcPVar(std::vector<TVariant>& Params, std::uint32_t ProcNo)
{
    return RunProcPImpl(Params, ProcNo, true);
}

TVariant TPSExec::RunProcPN(const std::vector<TVariant>& Params, const tbtString& ProcName)
{
    const std::uint32_t n = GetProc(ProcName);
    if (n == InvalidVal)
        throw EPSRuntimeError("Unknown procedure");
    return RunProcP(Params, n);
}

} // namespace vesk::ps
