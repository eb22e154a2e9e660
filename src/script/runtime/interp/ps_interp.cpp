// The plain interpreter: one instruction from its bytes, operand decoding, calls, returns
// and exception frames. (The run loop around it: ps_run.cpp.)
// Bodies are untrusted: every operand, index, jump target and stack position is
// checked where it is used, and failures become run-time errors.
#include <cstring>

#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/values/ps_memory.h"

namespace vesk::ps {

// Executes one instruction at a time: RunInstruction takes an opcode, ReadVariable turns the bytes
// after it into operands, and the case then changes cells of FStack or FGlobalVars or moves
// FCurrentPosition. Instruction bytes are read through one cursor (FData, FDataLength,
// FCurrentPosition), which DoCall and DoRet switch together with FCurrProc and FCurrStackBase. A
// constant lives in an FTempVars cell until DisposeOperand pops it, so each path that read one
// must release it. Try statements keep a frame on FExceptionStack with their part offsets and
// stack depth; returns, jumps and part ends go through these frames so that finally parts run
// first.
bool TPSExec::ReadData(void* Data, std::uint32_t Len)
{
    // Subtracting after the first test avoids FCurrentPosition + Len, which could wrap past 2^32
    // and look small. The first test matters too: jumps store their target without a range check,
    // so the position may already lie beyond the end.
    if (FCurrentPosition > FDataLength || FDataLength - FCurrentPosition < Len)
        return false;
    // Operand fields are 1 or 4 bytes: copies of a known size stay out of the library call.
    if (Len == 4)
        std::memcpy(Data, FData + FCurrentPosition, 4);
    else if (Len == 1)
        std::memcpy(Data, FData + FCurrentPosition, 1);
    else if (Len)
        std::memcpy(Data, FData + FCurrentPosition, Len);
    // The cursor moves only on success; a failed read leaves it where it was.
    FCurrentPosition += Len;
    return true;
}

// Maps an operand's variable number to a cell: numbers below PSAddrStackStart are globals, the
// rest count from the current stack base. It also records in origin where the cell lives, which
// Outlives needs later. On null the error is already raised and the caller just returns false.
PPSVariant TPSExec::ResolveVarNo(std::uint32_t n, Operand& origin)
{
    if (n < PSAddrStackStart) {
        PPSVariant v = FGlobalVars.GetItem(n);
        if (!v)
            CMD_Err(erOutOfGlobalVarsRange);
        origin.Origin = oGlobal;
        return v;
    }
    // PSAddrNegativeStackStart stands for the base cell itself. With FCurrStackBase 10, one more
    // than that gives cell 11, the first above the return address, and one less gives cell 9,
    // pushed before the call.
    const std::uint32_t idx = FCurrStackBase + n - PSAddrNegativeStackStart; // modulo 2^32
    PPSVariant v = FStack.GetItem(idx);
    if (!v)
        CMD_Err(erOutOfStackRange);
    origin.Origin = oStack;
    origin.OriginIndex = idx;
    return v;
}

// Pops the top temporary, whichever it is, so an operand may be released once only and before
// older temporaries. Operands that name variables own nothing and pass through unchanged.
void TPSExec::DisposeOperand(const Operand& v)
{
    if (v.FreeType)
        FTempVars.Pop();
}

// Builds the constant in a new FTempVars cell and points the operand at it. After true the caller
// owes a DisposeOperand; after false no temporary is left behind.
bool TPSExec::ReadConstant(Operand& Var, std::uint32_t typeNo)
{
    if (typeNo >= FTypes.size()) {
        CMD_Err(erInvalidType);
        return false;
    }
    TPSTypeRec* t = FTypes[typeNo].get();
    // The list is checked before a cell is pushed. It also protects the raw read further down: a
    // type that holds addresses, such as btPointer or btArray, would otherwise take them straight
    // from the body's bytes.
    switch (t->BaseType()) {
    case btU8: case btS8: case btChar: case btU16: case btS16: case btWideChar: case btU32: case btS32:
    case btSingle: case btDouble: case btExtended: case btS64: case btCurrency: case btString: case btPChar:
    case btWideString: case btUnicodeString: case btProcPtr: case btSet:
        break;
    default:
        CMD_Err(erInvalidType);
        return false;
    }
    PPSVariant cell = FTempVars.PushType(t);
    if (!cell) {
        CMD_Err(erOutOfStackRange);
        return false;
    }
    std::uint8_t* d = cell->Data();
    bool ok = true;
    switch (t->BaseType()) {
    case btString: case btPChar: {
        std::uint32_t len;
        // ReadLong must come first: once it succeeds the position is within the body, so the
        // subtraction cannot go below zero.
        ok = ReadLong(len) && len <= FDataLength - FCurrentPosition;
        if (ok) {
            PSStrSet8(d, tbtString(reinterpret_cast<const char*>(FData + FCurrentPosition), len));
            FCurrentPosition += len;
        }
        break;
    }
    case btWideString: case btUnicodeString: {
        std::uint32_t len;
        // The length counts 16-bit units, so the remaining bytes are halved instead of doubling
        // len, which could overflow. With 9 bytes left, at most 4 units are accepted, and len * 2
        // below is then known to fit.
        ok = ReadLong(len) && len <= (FDataLength - FCurrentPosition) / 2;
        if (ok) {
            tbtUnicodeString s(len, u'\0');
            ReadData(s.data(), len * 2);
            PSStrSet16(d, std::move(s));
        }
        break;
    }
    case btProcPtr: {
        std::uint32_t n;
        // Only a procedure number can come from the bytes; the two pointers stay null, so a
        // constant never names a host method.
        ok = ReadLong(n);
        if (ok)
            PSSetProcPtr(d, {n, nullptr, nullptr});
        break;
    }
    default:
        // Fixed-size values (and sets, whose byte size is the cell's size) are read as stored.
        ok = ReadData(d, t->RealSize());
        break;
    }
    // The partly filled cell goes before the error is raised, so callers need not dispose of an
    // operand whose read failed.
    if (!ok) {
        FTempVars.Pop();
        CMD_Err(ErOutOfRange);
        return false;
    }
    Var.Dta = d;
    Var.aType = t;
    // Besides asking for the pop, this flag is how the instructions recognise a constant and
    // refuse it as a target or as something to refer to.
    Var.FreeType = true;
    Var.Origin = oTemp;
    return true;
}

// Decodes a kind byte, a four-byte number and, for the indexed kinds, a four-byte index.
// UsePointer true follows a reference found at the end to its data; false hands back the reference
// cell itself, as opPushVar, opSetPointer and opSetCopyPointer need. After false the error is
// raised and no temporary is held.
bool TPSExec::ReadVariable(Operand& Var, bool UsePointer)
{
    Var = Operand();
    // One kind byte and four bytes of number are checked together, which is why the ReadLong
    // result below can be ignored.
    if (FCurrentPosition > FDataLength || FDataLength - FCurrentPosition < 5) {
        CMD_Err(ErOutOfRange);
        return false;
    }
    const std::uint8_t kind = FData[FCurrentPosition++];
    std::uint32_t param;
    ReadLong(param);
    // Follows one reference. Both the address and the type must be set, since a nil reference has
    // no data to read or write.
    const auto deref = [&](Operand& v) -> bool {
        const TPSPointerValue p = PSGetPointer(v.Dta);
        if (!p.DataDest || !p.aType) {
            CMD_Err(erNullPointerException);
            return false;
        }
        // The origin stays that of the reference cell: its target outlives it.
        v.Block = PSPointerKeep(v.Dta);
        // This must follow the PSPointerKeep call, which still needs the address of the reference
        // cell.
        v.Dta = p.DataDest;
        v.aType = p.aType;
        return true;
    };
    switch (kind) {
    case okVariable: {
        PPSVariant cell = ResolveVarNo(param, Var);
        if (!cell)
            return false;
        Var.Dta = cell->Data();
        Var.aType = cell->FType;
        if (UsePointer && Var.aType->BaseType() == btPointer)
            return deref(Var);
        // Set only when the operand is the variable's own cell, not an element, a field or a
        // reference's target. opSetPointer relies on it before it lets a reference keep an array
        // block alive.
        Var.WholeCell = true;
        return true;
    }
    case okConstant:
        return ReadConstant(Var, param);
    case okConstIndex:
    case okVarIndex: {
        PPSVariant cell = ResolveVarNo(param, Var);
        if (!cell)
            return false;
        Var.Dta = cell->Data();
        Var.aType = cell->FType;
        // A container held by reference is followed whatever UsePointer says, because the index
        // applies to the data and not to the reference.
        if (Var.aType->BaseType() == btPointer && !deref(Var))
            return false;
        std::uint32_t idx;
        if (!ReadLong(idx)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        // For okConstIndex the number just read is the index. For okVarIndex it names a variable
        // that holds the index, directly or through one reference.
        if (kind == okVarIndex) {
            Operand io;
            PPSVariant icell = ResolveVarNo(idx, io);
            if (!icell)
                return false;
            const void* ip = icell->Data();
            TPSTypeRec* it = icell->FType;
            if (it->BaseType() == btPointer) {
                const TPSPointerValue p = PSGetPointer(ip);
                if (!p.aType) {
                    CMD_Err(ErTypeMismatch);
                    return false;
                }
                if (!p.DataDest) {
                    CMD_Err(erNullPointerException);
                    return false;
                }
                ip = p.DataDest;
                it = p.aType;
                // A referenced procedure variable supplies its procedure number as the index;
                // clearing the type skips the integer conversion below.
                if (it->BaseType() == btProcPtr) {
                    idx = PSGetProcPtr(ip).ProcNo;
                    it = nullptr;
                }
            }
            if (it && it->BaseType() == btS64) {
                // An Int64 index is checked whole: past 32 bits it names no element.
                const std::int64_t wide = PSRead<std::int64_t>(ip);
                if (wide < 0 || wide > std::int64_t{0xFFFFFFFF}) {
                    CMD_Err(ErOutOfRange);
                    return false;
                }
                idx = static_cast<std::uint32_t>(wide);
            } else if (it) {
                const TPSBaseType b = it->BaseType();
                if (b != btU8 && b != btU16 && b != btU32 && b != btS32 && b != btS8 && b != btS16) {
                    CMD_Err(ErTypeMismatch);
                    return false;
                }
                // A negative value turns into a large unsigned one, for example a btS32 of -1 into
                // 4294967295, so the single upper-bound checks below refuse it as well.
                idx = IntValue(ip, b);
            }
        }
        switch (Var.aType->BaseType()) {
        case btRecord: {
            auto* r = static_cast<TPSTypeRec_Record*>(Var.aType);
            // Only FieldTypes is measured here, so RealFieldOffsets must hold an entry for each
            // field type.
            if (idx >= r->FieldTypes().size()) {
                CMD_Err(ErOutOfRange);
                return false;
            }
            Var.Dta = static_cast<std::uint8_t*>(Var.Dta) + r->RealFieldOffsets()[idx];
            Var.aType = r->FieldTypes()[idx];
            break;
        }
        case btArray: {
            auto* a = static_cast<TPSTypeRec_Array*>(Var.aType);
            if (idx >= PSDynArrayGetLength(Var.Dta, a)) {
                CMD_Err(ErOutOfRange);
                return false;
            }
            // The elements live in a separate heap block, not in the cell. Remembering the block
            // lets a reference to the element keep it alive, and oArray tells Outlives that this
            // is possible.
            Var.Block = PSDynArrayData(Var.Dta);
            // The index is widened before the multiplication so that, on 64-bit platforms, the
            // product cannot wrap at 32 bits. With 12-byte elements, index 3 lands 36 bytes into
            // the block.
            Var.Dta = static_cast<std::uint8_t*>(Var.Block) + static_cast<std::size_t>(idx) * a->ArrayType()->RealSize();
            Var.aType = a->ArrayType();
            Var.Origin = oArray;
            break;
        }
        case btStaticArray: {
            auto* a = static_cast<TPSTypeRec_StaticArray*>(Var.aType);
            if (idx >= static_cast<std::uint32_t>(a->Size())) {
                CMD_Err(ErOutOfRange);
                return false;
            }
            // Static elements lie inside the containing data, so Origin and Block stay those of
            // the container.
            Var.Dta = static_cast<std::uint8_t*>(Var.Dta) + static_cast<std::size_t>(idx) * a->ArrayType()->RealSize();
            Var.aType = a->ArrayType();
            break;
        }
        default:
            CMD_Err(erInvalidType);
            return false;
        }
        // The element or field may itself be a reference; following it also replaces Block with
        // the block that reference keeps.
        if (UsePointer && Var.aType->BaseType() == btPointer && !deref(Var))
            return false;
        return true;
    }
    default:
        CMD_Err(erInvalidOpcodeParameter);
        return false;
    }
}

// Tells whether target is sure to live at least as long as the cell holding ref, so that a stored
// reference cannot dangle.
bool TPSExec::Outlives(const Operand& target, const Operand& ref)
{
    // Dynamic-array elements are allowed: the reference keeps their block alive
    // (PSPointerKeep), however the array is resized or reassigned meanwhile.
    if (target.Origin == oGlobal || target.Origin == oArray)
        return true;
    if (target.Origin == oTemp)
        return false;
    // Newer cells are popped first. A reference in cell 9 may point into cell 4, but one in cell 4
    // may not point into cell 9, and a global may not point into the stack at all.
    return ref.Origin == oStack && target.OriginIndex <= ref.OriginIndex;
}

// A copied reference does not say which cell its data belongs to, so the address is compared with
// the byte range of each cell that could be popped before ref. The cost grows with the number of
// cells scanned.
bool TPSExec::ReferentOutlives(const void* data, const Operand& ref) const
{
    // A reference held in a stack cell may point at any data of that cell or of older
    // cells; one held elsewhere at no stack data at all. Data outside the stack
    // (globals, heap blocks) is judged when the first reference to it is made.
    const std::uint32_t count = FStack.Count();
    // With ref in cell 5 the scan starts at 6. For a reference outside the stack it starts at 0,
    // so data in any cell is refused.
    const std::uint32_t first = ref.Origin == oStack ? ref.OriginIndex + 1 : 0;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = first; i < count; ++i) {
        const PPSVariant cell = FStack.GetItem(i);
        if (!cell || !cell->FType)
            continue;
        const std::uint8_t* begin = cell->Data();
        // The end is exclusive. A nil address lies in no cell, so copying a nil reference is
        // allowed.
        if (p >= begin && p < begin + cell->FType->RealSize())
            return false;
    }
    return true;
}

// The target of an assignment or calculation: a cell of the program, never a temporary.
bool TPSExec::ReadDestination(Operand& d)
{
    if (!ReadVariable(d, true))
        return false;
    if (d.FreeType) {
        DisposeOperand(d);
        CMD_Err(erInvalidOpcodeParameter);
        return false;
    }
    return true;
}

// The opcode byte must already be consumed, with the cursor on its first operand; DoRet depends on
// that. StartStatus is used only by opRet. True does not exclude a new error, since DoLeaveTryPart
// also returns true after ReRaise.
bool TPSExec::RunInstruction(std::uint8_t op, TPSStatus StartStatus)
{
    switch (op) {
    case opAssign: {
        Operand d, s;
        if (!ReadDestination(d))
            return false;
        // Nothing has to be released if this fails, because ReadDestination never succeeds with a
        // temporary in hand.
        if (!ReadVariable(s, true))
            return false;
        const bool ok = SetVariantValue(d.Dta, s.Dta, d.aType, s.aType);
        DisposeOperand(s);
        return ok;
    }
    case opCalc: {
        std::uint8_t calc;
        if (!ReadData(&calc, 1)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        Operand d, s;
        if (!ReadDestination(d))
            return false;
        if (!ReadVariable(s, true))
            return false;
        const bool ok = DoCalc(d.Dta, s.Dta, d.aType, s.aType, calc);
        DisposeOperand(s);
        return ok;
    }
    case opPush: {
        Operand v;
        if (!ReadVariable(v, true))
            return false;
        // The cell gets the type of the data, so a variable reached by reference is pushed by
        // value. v.Dta is used after the push, so growing the stack must not move existing cells.
        PPSVariant cell = FStack.PushType(v.aType);
        bool ok;
        if (!cell) {
            CMD_Err(erOutOfStackRange);
            ok = false;
        } else {
            ok = SetVariantValue(cell->Data(), v.Dta, v.aType, v.aType);
        }
        DisposeOperand(v);
        return ok;
    }
    case opPushVar: {
        Operand v;
        if (!ReadVariable(v, false))
            return false;
        if (v.FreeType) {
            DisposeOperand(v);
            CMD_Err(erInvalidOpcodeParameter);
            return false;
        }
        TPSTypeRec* pt = PointerType();
        if (!pt) {
            CMD_Err(erInvalidType);
            return false;
        }
        // The last field is the ownership flag: with 0 the pushed reference never frees what it
        // points to.
        TPSPointerValue ref{v.Dta, v.aType, 0};
        void* keep = v.Block;
        // A variable that is already a reference passes on its target and its kept block, so no
        // reference to a reference arises. A nil one is pushed as nil and fails only when
        // something follows it.
        if (v.aType->BaseType() == btPointer) {
            const TPSPointerValue src = PSGetPointer(v.Dta);
            ref = {src.DataDest, src.aType, 0};
            keep = PSPointerKeep(v.Dta);
        }
        PPSVariant cell = FStack.PushType(pt);
        if (!cell) {
            CMD_Err(erOutOfStackRange);
            return false;
        }
        PSSetPointer(cell->Data(), ref);
        PSPointerSetKeep(cell->Data(), keep);
        return true;
    }
    case opPop: {
        // The count is widened first so that an empty stack asks for index -1 and not 4294967295.
        // Return-address cells are refused because DoRet needs them to find the caller.
        PPSVariant top = FStack.GetItem(static_cast<std::int64_t>(FStack.Count()) - 1);
        if (!top || top->FType == FReturnAddressType.get()) {
            CMD_Err(erOutOfStackRange);
            return false;
        }
        FStack.Pop();
        return true;
    }
    case opCall: {
        std::uint32_t n;
        if (!ReadLong(n)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        return DoCall(n);
    }
    case opGoto: case opFlagGoto: {
        std::int32_t off;
        if (!ReadData(&off, 4)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        // The offset counts from the end of the instruction. Unsigned addition wraps, so backward
        // jumps work: position 100 with offset -20 gives 80. The offset is read even when the jump
        // is not taken, to leave the cursor on the next instruction.
        if (op == opGoto || FJumpFlag)
            FCurrentPosition += static_cast<std::uint32_t>(off);
        return true;
    }
    case opCondGoto: case opCondNotGoto: {
        std::int32_t off;
        if (!ReadData(&off, 4)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        // The offset is stored before the condition but applied after it has been read, so it too
        // counts from the end of the whole instruction.
        Operand v;
        if (!ReadVariable(v, true))
            return false;
        if (!IsSixInt(v.aType->BaseType())) {
            DisposeOperand(v);
            CMD_Err(erInvalidType);
            return false;
        }
        const bool nonzero = IntValue(v.Dta, v.aType->BaseType()) != 0;
        DisposeOperand(v);
        // Both opcodes share one test: for opCondNotGoto the right side is false, so a zero value
        // makes the two equal and the jump is taken.
        if (nonzero == (op == opCondGoto))
            FCurrentPosition += static_cast<std::uint32_t>(off);
        return true;
    }
    case opRet:
        return DoRet(StartStatus);
    case opPushType: {
        std::uint32_t t;
        if (!ReadLong(t)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        if (t >= FTypes.size()) {
            CMD_Err(erInvalidType);
            return false;
        }
        if (!FStack.PushType(FTypes[t].get())) {
            CMD_Err(erOutOfStackRange);
            return false;
        }
        return true;
    }
    case opCompare: {
        std::uint8_t cmp;
        if (!ReadData(&cmp, 1)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        Operand d, l, r;
        // The bytes hold the destination first, then the left and the right operand. Only the last
        // two can be temporaries, and they are released in reverse order.
        if (!ReadDestination(d))
            return false;
        if (!ReadVariable(l, true))
            return false;
        if (!ReadVariable(r, true)) {
            DisposeOperand(l);
            return false;
        }
        DoBooleanCalc(l.Dta, r.Dta, d.Dta, l.aType, r.aType, d.aType, cmp);
        DisposeOperand(r);
        DisposeOperand(l);
        return true;
    }
    case opCallVar: {
        Operand v;
        if (!ReadVariable(v, true))
            return false;
        if (v.aType->BaseType() != btProcPtr) {
            DisposeOperand(v);
            CMD_Err(ErTypeMismatch);
            return false;
        }
        // The value is copied out before DisposeOperand, since the operand may be a temporary
        // whose cell is about to go.
        const TPSProcPtrValue pp = PSGetProcPtr(v.Dta);
        auto* at = static_cast<TPSTypeRec_ProcPtr*>(v.aType);
        DisposeOperand(v);
        // Number 0 with a pointer set means a host method. It bypasses DoCall, so the statement
        // hook has to be called here. Number 0 without a pointer falls through to the ordinary
        // number check.
        if (pp.ProcNo == 0 && pp.Ptr) {
            StatementHook();
            return InvokeExternalMethod(at, pp.Self, pp.Ptr);
        }
        if (pp.ProcNo >= FProcs.size() || pp.ProcNo == FMainProc) {
            CMD_Err(erOutOfProcRange);
            return false;
        }
        return DoCall(pp.ProcNo);
    }
    case opSetPointer: {
        Operand ref, target;
        // Both operands are read without following references: the first must be the reference
        // cell to change, and the second may be a reference to copy.
        if (!ReadVariable(ref, false))
            return false;
        if (!ReadVariable(target, false)) {
            DisposeOperand(ref);
            return false;
        }
        const auto refuse = [&] {
            DisposeOperand(target);
            DisposeOperand(ref);
            CMD_Err(erInvalidOpcodeParameter);
            return false;
        };
        if (ref.FreeType || target.FreeType || ref.aType->BaseType() != btPointer)
            return refuse();
        // Copying another reference: what counts is the data it refers to, not the
        // (often newer) cell that holds it, as in "Bump(arr[i + 1].A)".
        const bool copies = target.aType->BaseType() == btPointer;
        void* keep = target.Block;
        void* dest = target.Dta;
        TPSTypeRec* destType = target.aType;
        if (copies) {
            const TPSPointerValue src = PSGetPointer(target.Dta);
            keep = PSPointerKeep(target.Dta);
            dest = src.DataDest;
            destType = src.aType;
        }
        // A copied reference is judged by the address it holds, anything else by where its cell
        // lives.
        const bool lives = copies ? ReferentOutlives(dest, ref) : Outlives(target, ref);
        const TPSPointerValue cur = PSGetPointer(ref.Dta);
        // Only a reference that is a variable of its own may keep an array block: one
        // stored in an element or field could keep its own block and never be freed.
        // And a cell must not refer into the heap copy it is about to give up.
        const bool cycle = keep && !ref.WholeCell;
        // With an owned copy of 16 bytes at address 1000, a target at 1008 is refused and one at
        // 1016 is not. Without this test the destroy below would free the data the cell is about
        // to refer to.
        const bool intoOwnCopy = cur.FreeIt && cur.aType && dest >= cur.DataDest &&
                                 dest < static_cast<const std::uint8_t*>(cur.DataDest) + cur.aType->RealSize();
        if (!lives || cycle || intoOwnCopy)
            return refuse();
        // Count on the new block before anything is released: the target may sit in a
        // block that only the old count (or the old heap copy) kept alive.
        PSPointerSetKeep(ref.Dta, keep);
        // A cell that owned a heap copy gives it up before it refers elsewhere,
        // or finalising the cell would free the new, foreign target.
        if (cur.FreeIt)
            DestroyHeapVariant2(cur.DataDest, cur.aType);
        // Stored with ownership flag 0, so a later change of this cell does not destroy the
        // target.
        PSSetPointer(ref.Dta, {dest, destType, 0});
        return true;
    }
    case opSetCopyPointer: {
        Operand ref, src;
        if (!ReadVariable(ref, false))
            return false;
        if (!ReadVariable(src, false)) {
            DisposeOperand(ref);
            return false;
        }
        if (ref.FreeType || ref.aType->BaseType() != btPointer) {
            DisposeOperand(src);
            DisposeOperand(ref);
            CMD_Err(erInvalidOpcodeParameter);
            return false;
        }
        // The old copy is destroyed and the cell cleared before the new copy is attempted, so a
        // failure leaves a nil reference and not one to freed memory.
        TPSPointerValue cur = PSGetPointer(ref.Dta);
        if (cur.FreeIt)
            DestroyHeapVariant2(cur.DataDest, cur.aType);
        PSSetPointer(ref.Dta, {nullptr, nullptr, 0});
        PSPointerSetKeep(ref.Dta, nullptr); // a heap copy is its own block
        void* from = src.Dta;
        TPSTypeRec* ft = src.aType;
        // A source that is itself a reference is followed, so the copy holds the value and not
        // another reference.
        if (ft->BaseType() == btPointer) {
            const TPSPointerValue sp = PSGetPointer(src.Dta);
            from = sp.DataDest;
            ft = sp.aType;
        }
        bool ok = true;
        // A nil source counts as success and leaves the destination nil.
        if (from && ft) {
            void* copy = nullptr;
            try {
                copy = CreateHeapVariant2(ft);
            } catch (const std::exception&) {
                copy = nullptr;
            }
            if (copy && CopyArrayContents(copy, from, 1, ft)) {
                // Flag 1 marks the cell as owner of the copy; this instruction and opSetPointer
                // destroy such a copy before they put something else in the cell.
                PSSetPointer(ref.Dta, {copy, ft, 1});
            } else {
                DestroyHeapVariant2(copy, ft);
                ok = false;
            }
        }
        DisposeOperand(src);
        if (!ok)
            CMD_Err(ErTypeMismatch);
        return ok;
    }
    case opBooleanNot: case opNegate: case opIntegerNot: {
        Operand v;
        // These operators work in place. With a constant operand only the temporary changes, and
        // it is then dropped.
        if (!ReadVariable(v, true))
            return false;
        const bool ok = op == opBooleanNot ? DoBooleanNot(v.Dta, v.aType)
                        : op == opNegate   ? DoMinus(v.Dta, v.aType)
                                           : DoIntegerNot(v.Dta, v.aType);
        DisposeOperand(v);
        return ok;
    }
    case opSetFlag: {
        Operand v;
        if (!ReadVariable(v, true))
            return false;
        std::uint8_t invert;
        if (!ReadData(&invert, 1)) {
            DisposeOperand(v);
            CMD_Err(ErOutOfRange);
            return false;
        }
        if (!IsSixInt(v.aType->BaseType())) {
            DisposeOperand(v);
            CMD_Err(erInvalidType);
            return false;
        }
        // The flag stays set until the next opSetFlag; the opFlagGoto case reads it without
        // clearing it.
        FJumpFlag = IntValue(v.Dta, v.aType->BaseType()) != 0;
        if (invert)
            FJumpFlag = !FJumpFlag;
        DisposeOperand(v);
        return true;
    }
    case opEnterTry:
        return DoEnterTry();
    case opLeaveTryPart:
        return DoLeaveTryPart();
    case opInc: case opDec: {
        Operand v;
        if (!ReadVariable(v, true))
            return false;
        if (v.FreeType) {
            DisposeOperand(v);
            CMD_Err(erInvalidOpcodeParameter);
            return false;
        }
        // The sum is narrowed to an unsigned type of the same width, so overflow wraps: a btU8 of
        // 255 becomes 0, and a btS8 of 127 becomes -128.
        const std::int64_t delta = op == opInc ? 1 : -1;
        switch (v.aType->BaseType()) {
        case btU8: case btS8: PSWrite(v.Dta, static_cast<std::uint8_t>(PSRead<std::uint8_t>(v.Dta) + delta)); break;
        case btU16: case btS16:
            PSWrite(v.Dta, static_cast<std::uint16_t>(PSRead<std::uint16_t>(v.Dta) + delta));
            break;
        case btU32: case btS32:
            PSWrite(v.Dta, static_cast<std::uint32_t>(PSRead<std::uint32_t>(v.Dta) + delta));
            break;
        case btS64:
            PSWrite(v.Dta, PSRead<std::uint64_t>(v.Dta) + static_cast<std::uint64_t>(delta));
            break;
        default: CMD_Err(ErTypeMismatch); return false;
        }
        return true;
    }
    case opPopGoto: case opPop2Goto: {
        // The check is repeated for each cell, because the second may be a return address even
        // when the first is not.
        for (int i = op == opPopGoto ? 1 : 2; i > 0; --i) {
            PPSVariant top = FStack.GetItem(static_cast<std::int64_t>(FStack.Count()) - 1);
            // A return-address cell is never dropped by a jump.
            if (top && top->FType == FReturnAddressType.get()) {
                CMD_Err(erOutOfStackRange);
                return false;
            }
            FStack.Pop();
        }
        std::int32_t off;
        if (!ReadData(&off, 4)) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        FCurrentPosition += static_cast<std::uint32_t>(off);
        return true;
    }
    case opNop:
        return true;
    default:
        CMD_Err(erInvalidOpcode);
        return false;
    }
}

// ---- calls and returns -------------------------------------------------------------

bool TPSExec::DoCall(std::uint32_t procNo)
{
    if (procNo >= FProcs.size()) {
        CMD_Err(erOutOfProcRange);
        return false;
    }
    TPSProcRec* p = FProcs[procNo].get();
    // A host routine runs to its end inside this call. A script procedure is only entered: the
    // cursor is switched, and its body runs as the following instructions.
    if (p->IsExternal()) {
        auto* ep = static_cast<TPSExternalProcRec*>(p);
        // The host routine may look at what the hook records (not the reads and pure
        // maths the compiler makes calls, PSBuiltinNeedsNoHook).
        if (!(FRunLineAtStatements && OnRunLine) || !PSBuiltinNeedsNoHook(ep))
            StatementHook();
        // If the number has changed after the call, the routine has already reported its own
        // error, and the general one below must not replace it.
        const std::uint64_t serial = FErrSerial;
        bool ok = false;
        try {
            ok = ep->FProcPtr && ep->FProcPtr(this, ep, &FGlobalVars, &FStack);
        } catch (...) {
            ReportException(std::current_exception());
            return false;
        }
        if (!ok && serial == FErrSerial)
            CMD_Err(erCouldNotCallProc);
        return ok;
    }
    PPSVariant ra = FStack.PushTypeInline(FReturnAddressType.get());
    if (!ra) {
        CMD_Err(erOutOfStackRange);
        return false;
    }
    // Saved before the lines below overwrite all three. The position already lies behind the
    // call's operands, so the caller resumes at the next instruction.
    PSWrite(ra->Data(), TPSReturnAddress{FCurrProc, FCurrentPosition, FCurrStackBase});
    // The base is the index of the return-address cell. With 7 cells before the call it becomes 7:
    // arguments are found at 6 and below, the callee's own cells from 8 up.
    FCurrStackBase = FStack.Count() - 1;
    FCurrProc = static_cast<TPSInternalProcRec*>(p);
    FData = FCurrProc->Data();
    FDataLength = FCurrProc->Length();
    FCurrentPosition = 0;
    return true;
}

// Leaves the current procedure, but runs the finally parts of its open try statements first. It
// may therefore be executed several times for one return, each time getting one part further.
bool TPSExec::DoRet(TPSStatus StartStatus)
{
    // The position of the return opcode itself: with the cursor at 41 this is 40. A finally part
    // that ends with this position pending comes back here and repeats the return.
    const std::uint32_t retPos = FCurrentPosition - 1;
    while (!FExceptionStack.empty()) {
        TPSExceptionHandler& e = *FExceptionStack.back();
        if (e.Barrier)
            break;
        // Takes frames of this activation and of deeper ones left above it. A caller's frame has a
        // lower base and ends the loop. InvalidVal is excluded because it means no base, not a
        // deep one.
        if (!(e.BasePtr == FCurrStackBase || (e.BasePtr > FCurrStackBase && e.BasePtr != InvalidVal)))
            break;
        while (FStack.Count() > e.StackSize)
            FStack.Pop();
        FCurrStackBase = e.BasePtr;
        // A reference to the frame's own field, so that the part can be marked as used; otherwise
        // the repeated return would enter the same part again without end.
        std::uint32_t& fin = e.FinallyOffset != InvalidVal ? e.FinallyOffset : e.Finally2Offset;
        if (fin != InvalidVal) {
            GoToFinally(e, fin);
            e.PendingExit = retPos;
            return true;
        }
        // False means a pending error was raised again; the return is dropped and control follows
        // the error.
        if (!LeaveFrame(e))
            return true;
    }
    // No procedure call is open at this level, so there is no return address to read and the run
    // simply ends.
    if (FCurrStackBase == InvalidVal) {
        SetStatus(StartStatus);
        return true;
    }
    // Drops the procedure's own cells down to its return address. With base 7 the loop stops at 8
    // cells.
    while (FStack.Count() > FCurrStackBase + 1)
        FStack.PopInline();
    PPSVariant cell = FStack.GetItem(FCurrStackBase);
    if (!cell) {
        SetStatus(StartStatus);
        return true;
    }
    // Only cells of the executer's own return-address type are trusted.
    if (cell->FType != FReturnAddressType.get()) {
        CMD_Err(erOutOfStackRange);
        return false;
    }
    // Copied out before the cell is popped.
    const auto r = PSRead<TPSReturnAddress>(cell->Data());
    FStack.PopInline();
    FCurrProc = r.ProcNo;
    FCurrentPosition = r.Position;
    FCurrStackBase = r.StackBase;
    // An empty caller means the call did not come from a script body, so the cursor is cleared and
    // the starting status put back.
    if (!FCurrProc) {
        FData = nullptr;
        FDataLength = 0;
        SetStatus(StartStatus);
        return true;
    }
    FData = FCurrProc->Data();
    FDataLength = FCurrProc->Length();
    return true;
}

// ---- exception frames ------------------------------------------------------------

bool TPSExec::DoEnterTry()
{
    // Frames left open in a loop would grow without bound; treat that like a stack overflow.
    if (FExceptionStack.size() >= (1u << 20)) {
        CMD_Err(erOutOfStackRange);
        return false;
    }
    std::uint32_t off[4];
    // The four offsets at once where they are all there (else one by one, to fail where
    // the short one is).
    if (FCurrentPosition <= FDataLength && FDataLength - FCurrentPosition >= sizeof off) {
        std::memcpy(off, FData + FCurrentPosition, sizeof off);
        FCurrentPosition += sizeof off;
    } else {
        for (auto& o : off)
            if (!ReadLong(o)) {
                CMD_Err(ErOutOfRange);
                return false;
            }
    }
    // The stored offsets count from here. With the instruction ending at 50, an offset of 30
    // becomes position 80. InvalidVal marks a part the statement does not have and is kept as it
    // is.
    const std::uint32_t end = FCurrentPosition;
    for (auto& o : off) {
        if (o == InvalidVal)
            continue;
        o += end;
        if (o >= FDataLength) {
            CMD_Err(ErOutOfRange);
            return false;
        }
    }
    std::unique_ptr<TPSExceptionHandler> e;
    // A reused frame still holds old values. What is not assigned below must be reset here, and a
    // field added to the frame needs the same care.
    if (FFreeHandlers.empty()) {
        e = std::make_unique<TPSExceptionHandler>();
    } else {
        e = std::move(FFreeHandlers.back());
        FFreeHandlers.pop_back();
        e->ExceptionData = ErNoError;
        e->Barrier = false;
        e->PendingExit = InvalidVal;
        e->LeaveMore = 0;
        e->InFinally = false;
    }
    e->CurrProc = FCurrProc;
    e->BasePtr = FCurrStackBase;
    // Leaving through this frame cuts the stack back to this depth, dropping what the try
    // statement pushed.
    e->StackSize = FStack.Count();
    e->FinallyOffset = off[0];
    e->ExceptOffset = off[1];
    e->Finally2Offset = off[2];
    e->EndOfBlock = off[3];
    FExceptionStack.push_back(std::move(e));
    return true;
}

// Removes the innermost frame and returns the values needed to go on. References to the frame must
// not be used afterwards, since it may already be in the reuse list or gone.
TPSExec::FrameExit TPSExec::TakeFrame()
{
    TPSExceptionHandler& e = *FExceptionStack.back();
    FrameExit x{e.EndOfBlock, e.PendingExit, e.LeaveMore};
    // Kept for the next entry, without what it caught (its text keeps its room).
    if (FFreeHandlers.size() < 16) {
        e.ExceptionObject = nullptr;
        e.ExceptionParam.clear();
        e.ExceptionParam16.Reset();
        // The move leaves an empty pointer at the back, which the pop below removes.
        FFreeHandlers.push_back(std::move(FExceptionStack.back()));
    }
    FExceptionStack.pop_back();
    return x;
}

// Raises the recorded error once more after a finally part has run, with its original procedure,
// position, code, text and object. The object and text are taken into locals first, so
// ExceptionProc may rewrite the shared fields while it uses its arguments.
void TPSExec::ReRaise()
{
    std::exception_ptr obj = ExObject;
    ExObject = nullptr;
    const tbtString param = ExParam;
    // Still the error raised where it was: an unhandled one is reported at that
    // instruction, not at the end of the part it passed.
    const std::uint32_t at = ExInstrPos;
    ExceptionProc(ExProc, ExPos, ExEx, param, obj);
    ExInstrPos = at;
}

// Decides where control goes once a statement's frame is gone and no error is pending.
bool TPSExec::ContinueAfterStatement(const FrameExit& x)
{
    // A jump that still has outer frames to leave goes on with those before it may reach its
    // target.
    if (x.LeaveMore > 0)
        return LeaveFramesForJump(x.PendingExit, x.LeaveMore);
    // An exit or a jump out of the statement waits at its own position; otherwise the
    // statement's end.
    FCurrentPosition = x.PendingExit != InvalidVal ? x.PendingExit : x.EndOfBlock;
    return true;
}

// Takes a jump out of Count nested try statements. When a finally part has to run, the rest of the
// work is stored in the frame and ContinueAfterStatement resumes it later.
bool TPSExec::LeaveFramesForJump(std::uint32_t Target, std::uint32_t Count)
{
    while (Count > 0) {
        // Each frame must belong to this same activation of the procedure, so a count that is too
        // large cannot close a caller's try statement.
        if (FExceptionStack.empty() || FExceptionStack.back()->Barrier ||
            FExceptionStack.back()->CurrProc != FCurrProc || FExceptionStack.back()->BasePtr != FCurrStackBase) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        TPSExceptionHandler& e = *FExceptionStack.back();
        while (FStack.Count() > e.StackSize)
            FStack.Pop();
        if (!EnterFinallyPart(e)) {
            // No finally part (also a frame left from its except part): it just goes.
            if (!LeaveFrame(e))
                return true;
            --Count;
            continue;
        }
        // The finally part runs first; its end continues the leave.
        e.PendingExit = Target;
        // When 3 frames are to be left and the first has a finally part, 2 is stored here and the
        // jump continues with these after the part ends.
        e.LeaveMore = Count - 1;
        return true;
    }
    FCurrentPosition = Target;
    return true;
}

// Jumps to the frame's next finally part that has not run yet; false when none is left.
// Each is used once: an error inside a finally part must not start it again.
bool TPSExec::EnterFinallyPart(TPSExceptionHandler& e)
{
    if (e.FinallyOffset != InvalidVal) {
        GoToFinally(e, e.FinallyOffset);
        return true;
    }
    if (e.Finally2Offset != InvalidVal) {
        GoToFinally(e, e.Finally2Offset);
        // The second finally part comes after the except part, so an error raised in it must not
        // be caught by the same statement.
        e.ExceptOffset = InvalidVal;
        return true;
    }
    return false;
}

// Drops the innermost frame, which e must be. False means that an error pending in its finally
// part was raised again, so the caller must give up its own return or jump.
bool TPSExec::LeaveFrame(TPSExceptionHandler& e)
{
    // As at the finally part's own end: the error passes on (to an except part of the same
    // statement that follows, else outwards) and whatever waited for the part is dropped.
    if (ExEx != ErNoError && e.InFinally) {
        ReRaise();
        return false;
    }
    FExceptionStack.pop_back();
    return true;
}

// Handles the end of one part of a try statement; a byte tells which part. The next part is
// entered if there is one, otherwise the frame is removed and control continues behind the
// statement.
bool TPSExec::DoLeaveTryPart()
{
    std::uint8_t part;
    // A barrier frame is refused, so a body cannot close it or reach the frames below it.
    if (!ReadData(&part, 1) || FExceptionStack.empty() || FExceptionStack.back()->Barrier) {
        CMD_Err(ErOutOfRange);
        return false;
    }
    TPSExceptionHandler& e = *FExceptionStack.back();
    switch (part) {
    case tpEndTry:
        if (!EnterFinallyPart(e)) {
            const FrameExit x = TakeFrame();
            // Taken after the frame is removed, so the error goes to the frames outside this
            // statement.
            if (ExEx != ErNoError) {
                ReRaise();
                return true;
            }
            return ContinueAfterStatement(x);
        }
        return true;
    case tpEndFinally:
        // An error that passed through the first finally part now reaches the except part of the
        // same statement, unless that part is absent or was entered before.
        if (ExEx != ErNoError && e.ExceptOffset != InvalidVal && e.ExceptOffset != PSExceptEntered) {
            FCurrentPosition = e.ExceptOffset;
            e.ExceptOffset = PSExceptEntered;
            e.InFinally = false;
            // The error moves from the executer's fields into the frame. Clearing ExEx afterwards
            // makes it count as handled, so the end of the except part does not raise it again.
            e.ExceptionData = ExEx;
            e.ExceptionObject = ExObject;
            e.ExceptionParam = ExParam;
            e.ExceptionParam16.Reset();
            ExEx = ErNoError;
            ExObject = nullptr;
        } else if (e.Finally2Offset != InvalidVal) {
            GoToFinally(e, e.Finally2Offset);
        } else {
            const bool endSet = e.EndOfBlock != InvalidVal;
            const FrameExit x = TakeFrame();
            if (ExEx != ErNoError && endSet) {
                ReRaise();
                return true;
            }
            return ContinueAfterStatement(x);
        }
        return true;
    case tpEndExcept:
        e.ExceptOffset = InvalidVal;
        // The second finally part runs after a handled error too; its own end then removes the
        // frame.
        if (e.Finally2Offset != InvalidVal) {
            GoToFinally(e, e.Finally2Offset);
            return true;
        }
        return ContinueAfterStatement(TakeFrame());
    case tpEndFinally2: {
        const FrameExit x = TakeFrame();
        // An error still pending here has had its chance at the except part and goes outwards.
        // Otherwise a waiting return or jump is resumed.
        if (ExEx != ErNoError) {
            ReRaise();
            return true;
        }
        return ContinueAfterStatement(x);
    }
    case tpLeave: {
        // break/continue out of try statements: u32 number of frames to leave, i32 jump
        // offset from the end of this instruction.
        std::uint32_t count;
        std::int32_t off;
        if (!ReadLong(count) || !ReadData(&off, 4) || count == 0) {
            CMD_Err(ErOutOfRange);
            return false;
        }
        // The sum is formed after both operands are read, so the offset counts from the
        // instruction's end, and it wraps like the other jumps.
        return LeaveFramesForJump(FCurrentPosition + static_cast<std::uint32_t>(off), count);
    }
    default:
        return true;
    }
}

} // namespace vesk::ps
