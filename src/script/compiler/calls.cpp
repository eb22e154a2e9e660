// Calls: argument lists, call nodes and the emitted call sequence.
#include "script/compiler/blocks.h"
#include "script/compiler/compiler.h"
#include "script/runtime/values/ps_container.h"

namespace vesk::script {

namespace ops = vesk::ps;

bool TPSBlockCompiler::ReadParameters(bool brackets, TPSParameters& list)
{
    const TPSPasToken open = brackets ? CSTI_OpenBlock : CSTI_OpenRound;
    const TPSPasToken close = brackets ? CSTI_CloseBlock : CSTI_CloseRound;
    if (P().CurrTokenID() != open)
        return true;
    P().Next();
    if (P().CurrTokenID() == close) {
        P().Next();
        return true;
    }
    for (;;) {
        auto prm = list.Add();
        prm->FValue = calc();
        if (!prm->FValue)
            return false;
        if (P().CurrTokenID() == close) {
            P().Next();
            return true;
        }
        if (P().CurrTokenID() != CSTI_Comma) {
            Error(ecCommaExpected);
            return false;
        }
        P().Next();
    }
}

static TPSParametersDecl* DeclOf(TPSPascalCompiler& C, uint32_t procNo)
{
    TPSProcedure* pr = C.FProcs[procNo].get();
    if (auto ip = ProcAs<TPSInternalProcedure>(pr))
        return ip->FDecl.get();
    return static_cast<TPSExternalProcedure*>(pr)->FRegProc->FDecl.get();
}

// Length counts a text's characters, an array's elements or a Variant's characters; a
// character is a text of one and goes as one. Any other argument is refused where the
// author wrote it (the routine would refuse it only when it runs).
bool TPSBlockCompiler::CheckLengthArgument(uint32_t procNo, TPSParameters& params)
{
    auto ext = ProcAs<TPSExternalProcedure>(C.FProcs[procNo].get());
    if (!ext || ext->FRegProc->FName != "LENGTH" || params.Count() != 1)
        return true;
    TPSParameter* a = params.Item(0);
    TPSType* t = C.at2ut(TypeOf(a->FValue.get()));
    switch (t ? t->FBaseType : btReturnAddress) {
    case btString: case btWideString: case btUnicodeString: case btArray: case btStaticArray: case btVariant:
    case btNotificationVariant:
        return true;
    case btChar: a->FExpectedType = C.FindBaseType(btString); return true;
    case btWideChar: a->FExpectedType = C.FindBaseType(btUnicodeString); return true;
    default: ErrorAt(ecTypeMismatch, a->FValue.get()); return false;
    }
}

PPSValue TPSBlockCompiler::ReadProcParameters(uint32_t procNo, PPSValue self)
{
    TPSParametersDecl* decl = DeclOf(C, procNo);
    C.UseProc(decl);
    auto call = std::make_unique<TPSValueProcNo>();
    call->FProcNo = procNo;
    call->FResultType = decl->FResult;
    call->SetParserPos(P());
    if (self)
        call->FParameters->Add();
    if (!ReadParameters(false, *call->FParameters) ||
        !ValidateParameters(C, *FBlock, *call->FParameters, *decl) || !CheckLengthArgument(procNo, *call->FParameters))
        return nullptr;
    if (self) {
        auto a = call->FParameters->Item(0);
        a->FExpectedType = TypeOf(self.get());
        a->FParamMode = pmIn;
        a->FValue = std::move(self);
    }
    return call;
}

PPSValue TPSBlockCompiler::ReadVarParameters(PPSValue procValue)
{
    auto pt = static_cast<TPSProceduralType*>(C.at2ut(TypeOf(procValue.get())));
    TPSParametersDecl* decl = pt->FProcDef.get();
    C.UseProc(decl);
    auto call = std::make_unique<TPSValueProcVal>();
    call->SetParserPos(P());
    call->FResultType = decl->FResult;
    call->FProcNo = std::move(procValue);
    if (!ReadParameters(false, *call->FParameters) ||
        !ValidateParameters(C, *FBlock, *call->FParameters, *decl))
        return nullptr;
    return call;
}

bool TPSBlockCompiler::_ProcessFunction(TPSValueProc* call, PPSValue* resultReg)
{
    TPSParameters& params = *call->FParameters;
    TPSType* resType = call->FResultType;
    if (resType && resType == C.FAnyString) {
        for (uint32_t i = params.Count(); i-- > 0;) {
            auto a = params.Item(i);
            if (a->FParamMode != pmOut && a->FExpectedType == C.FAnyString) {
                resType = TypeOf(a->FValue.get());
                // A one-character literal is a Char: the result is still a string of its kind.
                if (resType && resType->FBaseType == btChar)
                    resType = C.FindBaseType(btString);
                else if (resType && resType->FBaseType == btWideChar)
                    resType = C.FindBaseType(btUnicodeString);
                break;
            }
        }
    }
    if (!resType && resultReg) {
        Error(ecNoResult);
        return false;
    }
    // Result cell: the register itself when it has exactly the result type and the
    // routine cannot reach it (else it would see its own half-built result there).
    PPSValue ownCell;
    PPSValue* resCell = nullptr;
    if (resType) {
        if (resultReg && TypeOf(resultReg->get()) == resType && !CallCanReach(*call, resultReg->get()))
            resCell = resultReg;
        else {
            ownCell = AllocStackReg(resType);
            resCell = &ownCell;
        }
    }
    auto procVal = ValueAs<TPSValueProcVal>(call);
    // Copies for open-array var arguments live below every argument cell so that
    // the callee still finds its arguments side by side.
    std::vector<PPSValue> copies(params.Count());
    bool ok = true;
    uint32_t argsDone = 0; // number of argument cells pushed, counted from the last argument
    bool resPrepared = false, procPrepared = false;

    if (resCell) {
        ok = PreWriteOutRec(*resCell, nullptr);
        resPrepared = ok;
    }
    if (ok && procVal) {
        ok = PreWriteOutRec(procVal->FProcNo, nullptr);
        procPrepared = ok;
    }
    for (uint32_t i = 0; ok && i < params.Count(); ++i) {
        auto a = params.Item(i);
        if (a->FParamMode == pmIn || !a->FExpectedType)
            continue;
        if (a->FExpectedType->FName.compare(0, 10, "!OPENARRAY") != 0)
            continue;
        copies[i] = AllocStackReg(a->FExpectedType);
        ok = PreWriteOutRec(a->FValue, nullptr);
        if (ok) {
            BlockWriteByte(ops::opAssign);
            ok = WriteOutRec(copies[i].get(), false) && WriteOutRec(a->FValue.get(), false);
            AfterWriteOutRec(a->FValue);
        }
    }
    for (uint32_t i = params.Count(); ok && i-- > 0;) {
        auto a = params.Item(i);
        if (a->FParamMode == pmIn) {
            if (!a->FExpectedType || a->FExpectedType == C.FAnyString)
                a->FExpectedType = TypeOf(a->FValue.get());
            TPSType* cellType = a->FExpectedType;
            if (cellType && cellType->FBaseType == btPChar)
                cellType = C.at2ut(C.FindBaseType(btString));
            if (!cellType) {
                ErrorAt(ecTypeMismatch, a->FValue.get());
                ok = false;
                break;
            }
            a->FTempVar = AllocStackReg(cellType);
            ++argsDone;
            ok = WriteCalculation(a->FValue, a->FTempVar);
        } else {
            TPSType* vt = TypeOf(a->FValue.get());
            // An open array takes any dynamic array of its element type (checked when the
            // arguments were matched); it travels as a copy of the parameter's own type.
            bool openArray = copies[i] && vt && vt->FBaseType == btArray &&
                             C.GetTypeCopyLink(static_cast<TPSArrayType*>(vt)->FArrayTypeNo) ==
                                 C.GetTypeCopyLink(static_cast<TPSArrayType*>(a->FExpectedType)->FArrayTypeNo);
            if (!openArray && C.IsVarInCompatible(vt, a->FExpectedType)) {
                ErrorAt(ecTypeMismatch, a->FValue.get());
                ok = false;
                break;
            }
            if (copies[i]) {
                a->FTempVar = AllocPointer(a->FExpectedType);
                ++argsDone;
                BlockWriteByte(ops::opSetPointer);
                ok = WriteOutRec(a->FTempVar.get(), false) && WriteOutRec(copies[i].get(), false);
            } else {
                a->FTempVar = AllocPointer(vt);
                ++argsDone;
                ok = PreWriteOutRec(a->FValue, nullptr);
                if (ok) {
                    BlockWriteByte(ops::opSetPointer);
                    ok = WriteOutRec(a->FTempVar.get(), false) && WriteOutRec(a->FValue.get(), false);
                    AfterWriteOutRec(a->FValue);
                }
            }
        }
    }
    if (ok && resCell) {
        BlockWriteByte(ops::opPushVar);
        if (!WriteOutRec(resCell->get(), false)) {
            Error(ecInternalError, "00015");
            ok = false;
        }
    }
    if (ok) {
        if (auto no = ValueAs<TPSValueProcNo>(call); no && ProcAs<TPSInternalProcedure>(C.FProcs[no->FProcNo].get()))
            Proc()->FCalledProcs.insert(no->FProcNo);
        else if (CallRunsUnseenScript(*call))
            Proc()->FCallsOther = true;
        if (procVal) {
            BlockWriteByte(ops::opCallVar);
            ok = WriteOutRec(procVal->FProcNo.get(), true);
        } else {
            BlockWriteByte(ops::opCall);
            BlockWriteLong(static_cast<TPSValueProcNo*>(call)->FProcNo);
        }
        if (ok && resCell)
            BlockWriteByte(ops::opPop);
    }
    // Cleanup, newest cell first: argument cells (first argument pushed last), then
    // the open-array copies, then the procedure value and the result cell.
    for (uint32_t i = 0; i < params.Count(); ++i)
        params.Item(i)->FTempVar.reset();
    (void)argsDone;
    for (uint32_t i = params.Count(); i-- > 0;)
        copies[i].reset();
    if (procPrepared)
        AfterWriteOutRec(procVal->FProcNo);
    if (resPrepared)
        AfterWriteOutRec(*resCell);
    if (ownCell) {
        if (ok && resultReg)
            ok = WriteCalculation(ownCell, *resultReg);
        ownCell.reset();
    }
    return ok;
}

} // namespace vesk::script
