// Statements: assignments and calls, if, while, repeat, for, case, with, try,
// break and continue.
#include "script/compiler/blocks.h"
#include "script/compiler/compiler.h"
#include "script/runtime/values/ps_container.h"

namespace vesk::script {

namespace ops = vesk::ps;

namespace {

// Fills a four-byte jump offset whose target is not known yet; the real offset is written over it
// once the target's position exists.
constexpr uint32_t kPlaceholder = 0x12345678;

// Saves the loop bookkeeping, installs fresh lists for a loop body and restores
// everything when the loop statement ends, also after a failure.
struct LoopFrame {
    TPSBlockCompiler& B;
    // Null outside a loop. Each nested loop swaps in lists of its own, so a break or continue is
    // recorded for the innermost loop.
    std::vector<uint32_t>* oldBreak;
    std::vector<uint32_t>* oldContinue;
    std::vector<TPSBlockCompiler::TLoopScope>* oldScopes;
    size_t oldBodyLocals;
    // The compiler holds pointers to these members, which are valid only while the frame lives.
    // The loop methods therefore copy both offset lists out before the frame ends and patch the
    // jumps afterwards.
    std::vector<uint32_t> breaks, continues;
    std::vector<TPSBlockCompiler::TLoopScope> scopes;
    explicit LoopFrame(TPSBlockCompiler& b)
        : B(b), oldBreak(b.FBreakOffsets), oldContinue(b.FContinueOffsets), oldScopes(b.FLoopScopes),
          oldBodyLocals(b.FLoopBodyLocals)
    {
        B.FBreakOffsets = &breaks;
        B.FContinueOffsets = &continues;
        B.FLoopScopes = &scopes;
        // Cells counted here lie outside the body, such as the loop's own condition cell. break
        // and continue pop down to this count and leave the rest to the loop's common exit.
        B.FLoopBodyLocals = B.Proc()->FProcVars.size();
    }
    ~LoopFrame()
    {
        B.FBreakOffsets = oldBreak;
        B.FContinueOffsets = oldContinue;
        B.FLoopScopes = oldScopes;
        B.FLoopBodyLocals = oldBodyLocals;
    }
};

// A scope inside a loop body that break/continue must unwind: cells or a try frame.
struct ScopeMark {
    TPSBlockCompiler& B;
    // Remembers whether a list existed at construction, so that the destructor pops only what was
    // pushed.
    bool active;
    ScopeMark(TPSBlockCompiler& b, bool isTry) : B(b), active(b.FLoopScopes != nullptr)
    {
        if (active)
            B.FLoopScopes->push_back({isTry, B.Proc()->FProcVars.size()});
    }
    ~ScopeMark()
    {
        if (active)
            B.FLoopScopes->pop_back();
    }
};

} // namespace

// Compiles a statement that starts with a name. calc() reads the left side first, and the kind of
// value it returns decides: a variable must be followed by the assignment sign, while a call is
// emitted with no target for its result.
bool TPSBlockCompiler::ProcessIdentifier()
{
    C.Debug_WriteLine(FBlock->FProcNo, Proc());
    PPSValue left = calc();
    if (!left)
        return false;
    if (ValueAs<TPSValueVar>(left.get())) {
        if (P().CurrTokenID() != CSTI_Assignment) {
            Error(ecAssignmentExpected);
            return false;
        }
        P().Next();
        PPSValue right = calc();
        if (!right)
            return false;
        return WriteCalculation(right, left);
    }
    if (auto call = ValueAs<TPSValueProc>(left.get()))
        return _ProcessFunction(call, nullptr);
    Error(ecInternalError, "20");
    return false;
}

// The head of if, while and case: the expression after the keyword and the
// word that must follow it (then, do, of); null after an error.
PPSValue TPSBlockCompiler::StatementHead(TPSPasToken follows, int error)
{
    C.Debug_WriteLine(FBlock->FProcNo, Proc());
    P().Next();
    PPSValue v = calc();
    if (!v)
        return nullptr;
    // The word is checked but not consumed; the callers step over it themselves.
    if (P().CurrTokenID() != follows) {
        Error(error);
        return nullptr;
    }
    return v;
}

// The result moves from a temporary cell into the flag, so the cell can be popped before the
// branch. Both paths then start with the same stack depth, and neither has to pop anything.
bool TPSBlockCompiler::ProcessIf()
{
    PPSValue cond = StatementHead(CSTII_then, ecThenExpected);
    if (!cond)
        return false;
    {
        PPSValue t = AllocStackReg(C.FDefaultBoolType);
        if (!WriteCalculation(cond, t))
            return false;
        BlockWriteByte(ops::opSetFlag);
        if (!WriteOutRec(t.get(), false)) {
            Error(ecInternalError, "00018");
            return false;
        }
        BlockWriteByte(1);
    } // the condition cell pops here
    cond.reset();
    BlockWriteByte(ops::opFlagGoto);
    BlockWriteLong(kPlaceholder);
    // Jump positions are noted just after the four-byte operand, the point from which the offset
    // counts. With opFlagGoto at 50, the operand fills 51 to 54 and flagJump is 55.
    uint32_t flagJump = CodePos();
    P().Next();
    {
        TPSBlockInfo b(FBlock);
        // tifOneliner is used where an else may follow the statement; the else part below is
        // compiled as tOneLiner.
        b.FSubType = tifOneliner;
        if (!ProcessSub(b))
            return false;
    }
    if (P().CurrTokenID() == CSTII_else) {
        BlockWriteByte(ops::opGoto);
        BlockWriteLong(kPlaceholder);
        uint32_t endJump = CodePos();
        // The false path must land behind the goto that closes the then part. With flagJump at 55
        // and a then part of 20 bytes, the goto fills 75 to 79 and the else part starts at 80.
        PatchJump(flagJump, CodePos());
        P().Next();
        TPSBlockInfo b(FBlock);
        b.FSubType = tOneLiner;
        if (!ProcessSub(b))
            return false;
        PatchJump(endJump, CodePos());
    } else
        PatchJump(flagJump, CodePos());
    return true;
}

bool TPSBlockCompiler::ProcessWhile()
{
    PPSValue cond = StatementHead(CSTII_do, ecDoExpected);
    if (!cond)
        return false;
    // Allocated before top, so that the cell is pushed once and reused on each pass. Behind top,
    // the jump back would push a further cell every time round.
    PPSValue t = AllocStackReg(C.FDefaultBoolType);
    uint32_t top = CodePos();
    if (!WriteCalculation(cond, t))
        return false;
    P().Next();
    BlockWriteByte(ops::opCondNotGoto);
    BlockWriteLong(kPlaceholder);
    uint32_t exitJump = CodePos();
    if (!WriteOutRec(t.get(), false)) {
        Error(ecInternalError, "00017");
        return false;
    }
    // The condition operand of opCondNotGoto comes after the offset, and the jump counts from the
    // end of the whole instruction. That is why the exit is patched with end - condEnd and not
    // through PatchJump.
    uint32_t condEnd = CodePos();
    uint32_t bodyStart = condEnd;
    std::vector<uint32_t> breaks, continues;
    {
        LoopFrame lf(*this);
        TPSBlockInfo b(FBlock);
        b.FSubType = tOneLiner;
        if (!ProcessSub(b))
            return false;
        breaks = lf.breaks;
        continues = lf.continues;
    }
    C.Debug_WriteLine(FBlock->FProcNo, Proc());
    BlockWriteByte(ops::opGoto);
    // The 4 stands for the operand about to be written. With top at 40 and the operand starting at
    // 90, the offset is 40 - 94 = -54, stored in its unsigned 32-bit form.
    BlockWriteLong(top - (CodePos() + 4));
    uint32_t end = CodePos();
    WriteLongAt(exitJump - 4, end - condEnd);
    for (uint32_t b : breaks)
        PatchJump(b, end);
    // Going back to top evaluates the condition again before the next pass.
    for (uint32_t c : continues)
        PatchJump(c, top);
    t.reset(); // every exit lands on this pop
    // The range is half-open and takes in the closing pop, the same form of range that
    // HasInvalidJumps tests.
    FJumpRanges.emplace_back(bodyStart, CodePos());
    return true;
}

// The body comes before the test, so no forward exit jump is needed: the conditional jump returns
// to top while the condition is false and falls through once it holds.
bool TPSBlockCompiler::ProcessRepeat()
{
    C.Debug_WriteLine(FBlock->FProcNo, Proc());
    P().Next();
    PPSValue t = AllocStackReg(C.FDefaultBoolType);
    uint32_t top = CodePos();
    std::vector<uint32_t> breaks, continues;
    {
        LoopFrame lf(*this);
        TPSBlockInfo b(FBlock);
        // The sub-block ends at until and leaves that word as the current token.
        b.FSubType = tRepeat;
        if (!ProcessSub(b))
            return false;
        breaks = lf.breaks;
        continues = lf.continues;
    }
    P().Next(); // until
    PPSValue cond = calc();
    if (!cond)
        return false;
    // continue lands here, so the until condition is still tested; a jump to top would start
    // another pass without asking it.
    uint32_t condPos = CodePos();
    if (!WriteCalculation(cond, t))
        return false;
    BlockWriteByte(ops::opCondNotGoto);
    BlockWriteLong(kPlaceholder);
    uint32_t jumpField = CodePos();
    if (!WriteOutRec(t.get(), false)) {
        Error(ecInternalError, "00016");
        return false;
    }
    // Written only after the condition operand, because the offset counts from the end of the
    // instruction. With top at 40 and that end at 95 it is -55.
    WriteLongAt(jumpField - 4, top - CodePos());
    uint32_t end = CodePos();
    for (uint32_t b : breaks)
        PatchJump(b, end);
    for (uint32_t c : continues)
        PatchJump(c, condPos);
    t.reset();
    FJumpRanges.emplace_back(top, CodePos());
    return true;
}

// Emits the start assignment, then compare, body, step and jump back. "for i := 1 to 3" runs the
// body with 1, 2 and 3, steps i to 4 and leaves on the failed compare; "for i := 5 to 3" never
// enters the body.
bool TPSBlockCompiler::ProcessFor()
{
    C.Debug_WriteLine(FBlock->FProcNo, Proc());
    P().Next();
    if (P().CurrTokenID() != CSTI_Identifier) {
        Error(ecIdentifierExpected);
        return false;
    }
    PPSValue var = GetIdentifier(1);
    if (!var)
        return false;
    auto ordinal = [](TPSType* t) {
        // Variants are refused: the increment instruction only counts integer cells.
        return t && ((t->FBaseType >= btU8 && t->FBaseType <= btS32) || t->FBaseType == btS64 ||
                     t->FBaseType == btEnum);
    };
    if (!ordinal(TypeOf(var.get()))) {
        Error(ecTypeMismatch);
        return false;
    }
    if (P().CurrTokenID() != CSTI_Assignment) {
        Error(ecAssignmentExpected);
        return false;
    }
    P().Next();
    PPSValue startV = calc();
    if (!startV)
        return false;
    bool down;
    if (P().CurrTokenID() == CSTII_to)
        down = false;
    else if (P().CurrTokenID() == CSTII_downto)
        down = true;
    else {
        Error(ecToExpected);
        return false;
    }
    P().Next();
    PPSValue endV = calc();
    if (!endV)
        return false;
    TPSType* et = TypeOf(endV.get());
    // A variant is accepted here because the end value is only compared, never stepped.
    if (!ordinal(et) && !(et && et->FBaseType == btVariant)) {
        Error(ecTypeMismatch);
        return false;
    }
    if (P().CurrTokenID() != CSTII_do) {
        Error(ecDoExpected);
        return false;
    }
    P().Next();
    // Emitted ahead of top, so the assignment runs once. The whole head has been parsed by now,
    // and a syntax error in it is reported before this code is written.
    if (!WriteCalculation(startV, var))
        return false;
    PPSValue t = AllocStackReg(C.FDefaultBoolType);
    uint32_t top = CodePos();
    if (!PreWriteOutRec(var, nullptr))
        return false;
    // This lies behind top, so the end value is worked out again on each pass, and a change the
    // body makes to it affects the running loop.
    if (!PreWriteOutRec(endV, TypeOf(var.get()))) {
        // The loop variable was already prepared, so its temporaries have to be released on this
        // path too.
        AfterWriteOutRec(var);
        return false;
    }
    BlockWriteByte(ops::opCompare);
    BlockWriteByte(down ? ops::cmpGreaterEqual : ops::cmpLessEqual);
    bool ok = WriteOutRec(t.get(), false) && WriteOutRec(var.get(), false) && WriteOutRec(endV.get(), true);
    // Released in the reverse order of their preparation, since temporaries are stack cells.
    AfterWriteOutRec(endV);
    AfterWriteOutRec(var);
    if (!ok) {
        Error(ecInternalError, "00019");
        return false;
    }
    BlockWriteByte(ops::opCondNotGoto);
    BlockWriteLong(kPlaceholder);
    uint32_t exitField = CodePos();
    WriteOutRec(t.get(), false);
    uint32_t condEnd = CodePos();
    uint32_t bodyStart = condEnd;
    std::vector<uint32_t> breaks, continues;
    {
        LoopFrame lf(*this);
        TPSBlockInfo b(FBlock);
        b.FSubType = tOneLiner;
        if (!ProcessSub(b))
            return false;
        breaks = lf.breaks;
        continues = lf.continues;
    }
    // continue must land on the step. A jump to top would compare the same value again and never
    // advance.
    uint32_t contTarget = CodePos();
    // The temporaries used to reach the variable were released after the compare, so they are
    // prepared afresh for the step.
    if (!PreWriteOutRec(var, nullptr))
        return false;
    BlockWriteByte(down ? ops::opDec : ops::opInc);
    WriteOutRec(var.get(), false);
    AfterWriteOutRec(var);
    BlockWriteByte(ops::opGoto);
    BlockWriteLong(top - (CodePos() + 4));
    uint32_t end = CodePos();
    WriteLongAt(exitField - 4, end - condEnd);
    for (uint32_t b : breaks)
        PatchJump(b, end);
    for (uint32_t c : continues)
        PatchJump(c, contTarget);
    t.reset();
    FJumpRanges.emplace_back(bodyStart, CodePos());
    return true;
}

namespace {
// Wraps the selector cell as an operand. A comparison node owns its operands and frees them, so
// each comparison gets its own wrapper; handing over the cell itself would release it together
// with the first item's condition.
PPSValue NewRec(TPSValue* sel)
{
    auto r = std::make_unique<TPSValueReplace>();
    r->SetNewRef(sel); // refers to the selector cell without owning it
    r->CopyPos(*sel);
    return r;
}
} // namespace

// Evaluates the selector once into a cell and tests the items in source order. Each item becomes a
// condition, a jump to the next item when it is false, the statement and a jump to the end.
// Without a match or an else, control simply reaches the end.
bool TPSBlockCompiler::ProcessCase()
{
    PPSValue selector = StatementHead(CSTII_of, ecOfExpected);
    if (!selector)
        return false;
    P().Next();
    TPSType* selType = TypeOf(selector.get());
    if (!selType) {
        Error(ecTypeMismatch);
        return false;
    }
    PPSValue sel = AllocStackReg(selType);
    if (!WriteCalculation(selector, sel))
        return false;
    PPSValue flag = AllocStackReg(C.FDefaultBoolType);
    uint32_t start = CodePos();
    std::vector<uint32_t> endJumps;
    // Either side may be null: the first label of an item meets an empty chain and becomes the
    // chain itself.
    auto combine = [&](PPSValue a, PPSValue b, TPSBinOperatorType op) -> PPSValue {
        if (!a)
            return b;
        if (!b)
            return a;
        auto n = std::make_unique<TPSBinValueOp>();
        n->FOperator = op;
        n->FType = C.FDefaultBoolType;
        n->FVal1 = std::move(a);
        n->FVal2 = std::move(b);
        return n;
    };
    auto compare = [&](PPSValue l, PPSValue r, TPSBinOperatorType op) -> PPSValue {
        // No result type means that the label and the selector cannot be compared.
        TPSType* rt = GetResultType(l.get(), r.get(), op);
        if (!rt) {
            Error(ecTypeMismatch);
            return nullptr;
        }
        auto n = std::make_unique<TPSBinValueOp>();
        n->FOperator = op;
        n->FType = rt;
        n->FVal1 = std::move(l);
        n->FVal2 = std::move(r);
        return n;
    };
    {
        ScopeMark mark(*this, false);
        // the selector and flag cells were pushed before the mark: count them in it
        if (mark.active)
            FLoopScopes->back().LocalsAtStart -= 2;
        while (P().CurrTokenID() != CSTII_end) {
            // Nothing but end may follow the else part. The word end stays current here and is
            // consumed after the loop, as it is when there is no else.
            if (P().CurrTokenID() == CSTII_else) {
                P().Next();
                TPSBlockInfo b(FBlock);
                b.FSubType = tOneLiner;
                if (!ProcessSub(b))
                    return false;
                if (P().CurrTokenID() == CSTI_SemiColon)
                    P().Next();
                if (P().CurrTokenID() != CSTII_end) {
                    Error(ecEndExpected);
                    return false;
                }
                break;
            }
            PPSValue cond;
            int labels = 0;
            for (;;) {
                // the labels of one item become one chain of or nodes
                if (!ChainAllowed(++labels))
                    return false;
                PPSValue v1 = calc();
                if (!v1)
                    return false;
                PPSValue c;
                if (P().CurrTokenID() == CSTI_TwoDots) {
                    P().Next();
                    PPSValue v2 = calc();
                    if (!v2)
                        return false;
                    // A range becomes two comparisons joined by and. The labels "1, 3..5" give (1
                    // = sel) or ((sel >= 3) and (sel <= 5)).
                    PPSValue ge = compare(NewRec(sel.get()), std::move(v1), otGreaterEqual);
                    if (!ge)
                        return false;
                    PPSValue le = compare(NewRec(sel.get()), std::move(v2), otLessEqual);
                    if (!le)
                        return false;
                    c = combine(std::move(ge), std::move(le), otAnd);
                } else {
                    c = compare(std::move(v1), NewRec(sel.get()), otEqual);
                    if (!c)
                        return false;
                }
                cond = combine(std::move(cond), std::move(c), otOr);
                if (P().CurrTokenID() == CSTI_Comma) {
                    P().Next();
                    continue;
                }
                if (P().CurrTokenID() != CSTI_Colon) {
                    Error(ecColonExpected);
                    return false;
                }
                break;
            }
            P().Next();
            if (!WriteCalculation(cond, flag))
                return false;
            cond.reset();
            BlockWriteByte(ops::opCondNotGoto);
            BlockWriteLong(kPlaceholder);
            uint32_t nextField = CodePos();
            WriteOutRec(flag.get(), false);
            uint32_t condEnd = CodePos();
            {
                TPSBlockInfo b(FBlock);
                // An else after this statement belongs to the case, hence tifOneliner as in the
                // then part of an if.
                b.FSubType = tifOneliner;
                if (!ProcessSub(b))
                    return false;
            }
            BlockWriteByte(ops::opGoto);
            BlockWriteLong(kPlaceholder);
            endJumps.push_back(CodePos());
            // Patched after the closing goto was written, so a failed test skips that goto and
            // arrives at the next item.
            WriteLongAt(nextField - 4, CodePos() - condEnd);
            if (P().CurrTokenID() == CSTI_SemiColon)
                P().Next();
        }
    }
    P().Next(); // end
    for (uint32_t j : endJumps)
        PatchJump(j, CodePos());
    // All paths meet before these two pops, which run in the reverse order of allocation.
    flag.reset();
    sel.reset();
    FJumpRanges.emplace_back(start, CodePos());
    return true;
}

// Gives each value a pointer cell and an entry in the block's FWithList, then compiles the body
// with that same block, so names in the body can resolve to fields of the values.
bool TPSBlockCompiler::ProcessWith()
{
    C.Debug_WriteLine(FBlock->FProcNo, Proc());
    TPSBlockInfo b(FBlock);
    b.FSubType = tOneLiner;
    P().Next();
    ScopeMark mark(*this, false);
    // Later values of one with statement see the fields of the earlier ones.
    struct BlockSwap {
        TPSBlockCompiler& B;
        TPSBlockInfo* saved;
        BlockSwap(TPSBlockCompiler& b, TPSBlockInfo* with) : B(b), saved(b.FBlock) { B.FBlock = with; }
        ~BlockSwap() { B.FBlock = saved; }
    } swap(*this, &b);
    for (;;) {
        PPSValue v = GetIdentifier(0);
        if (!v)
            return false;
        TPSType* t = TypeOf(v.get());
        if (!t || (t->FBaseType != btRecord && t->FBaseType != btClass)) {
            Error(ecClassTypeExpected);
            return false;
        }
        // The value's temporaries (a path pointer, a function result) come first and
        // stay until the with statement ends, so the cell never refers to a newer cell;
        // the entry frees the cell first, then them.
        if (!PreWriteOutRec(v, nullptr))
            return false;
        PPSValue cell = AllocPointer(t);
        // The cell refers to the value instead of holding a copy, so assignments to its fields in
        // the body reach the original.
        BlockWriteByte(ops::opSetPointer);
        bool ok = WriteOutRec(cell.get(), false) && WriteOutRec(v.get(), false);
        if (!ok) {
            Error(ecInternalError, "00021");
            return false;
        }
        auto entry = std::make_unique<TPSValueReplace>();
        entry->CopyPos(*v);
        // The entry takes over the value and the cell; v and cell are empty afterwards, and the
        // temporaries are released through the entry rather than here.
        entry->SetOld(std::move(v));
        entry->SetNew(std::move(cell));
        entry->FFreeNewFirst = true;
        b.FWithList.push_back(std::move(entry));
        if (P().CurrTokenID() == CSTI_Comma) {
            P().Next();
            continue;
        }
        break;
    }
    if (P().CurrTokenID() != CSTII_do) {
        Error(ecDoExpected);
        return false;
    }
    P().Next();
    uint32_t bodyStart = CodePos();
    if (!ProcessSub(b))
        return false;
    // Done before the range is recorded, so that the pops fall inside it.
    b.Clear(); // pops the cells, newest first
    FJumpRanges.emplace_back(bodyStart, CodePos());
    return true;
}

bool TPSBlockCompiler::ProcessTry()
{
    P().Next();
    BlockWriteByte(ops::opEnterTry);
    uint32_t fields = CodePos();
    // One offset each for a finally part that comes first (0), the except part (1), a finally part
    // after except (2) and the end of the statement (3). The field of an absent part keeps
    // 0xFFFFFFFF.
    for (int i = 0; i < 4; ++i)
        BlockWriteLong(0xFFFFFFFFu);
    uint32_t base = CodePos();
    // Offsets count from base. With opEnterTry at 100, the fields start at 101 and base is 117; a
    // finally part starting at 160 stores 43 in field 0.
    auto setField = [&](int i) { WriteLongAt(fields + 4 * i, CodePos() - base); };
    // The mark spans the handler parts as well, so a break inside except or finally also emits the
    // instruction that leaves the frame.
    ScopeMark mark(*this, true);
    auto part = [&](TPSSubOptType kind) {
        uint32_t s = CodePos();
        TPSBlockInfo b(FBlock);
        b.FSubType = kind;
        if (kind == tTry)
            ++C.FTryCount;
        else
            ++C.FExceptFinallyCount;
        // The result is kept until the counter is lowered again; an early return here would leave
        // the count raised after a failure.
        bool ok = ProcessSub(b);
        if (kind == tTry)
            --C.FTryCount;
        else
            --C.FExceptFinallyCount;
        FJumpRanges.emplace_back(s, CodePos() + 2); // the part's closing opLeaveTryPart included
        return ok;
    };
    if (!part(tTry))
        return false;
    BlockWriteByte(ops::opLeaveTryPart);
    BlockWriteByte(ops::tpEndTry);
    auto expectEnd = [&]() {
        if (P().CurrTokenID() != CSTII_end) {
            Error(ecEndExpected);
            return false;
        }
        return true;
    };
    if (P().CurrTokenID() == CSTII_Except) {
        P().Next();
        setField(1);
        if (!part(tTryEnd))
            return false;
        BlockWriteByte(ops::opLeaveTryPart);
        BlockWriteByte(ops::tpEndExcept);
        if (P().CurrTokenID() == CSTII_Finally) {
            // Set right behind the except part's closing instruction, which is where the finally
            // part's code begins.
            setField(2);
            P().Next();
            if (!part(tTryEnd) || !expectEnd())
                return false;
            BlockWriteByte(ops::opLeaveTryPart);
            BlockWriteByte(ops::tpEndFinally2);
        } else if (!expectEnd())
            return false;
    } else if (P().CurrTokenID() == CSTII_Finally) {
        P().Next();
        setField(0);
        if (!part(tTryEnd))
            return false;
        BlockWriteByte(ops::opLeaveTryPart);
        BlockWriteByte(ops::tpEndFinally);
        if (P().CurrTokenID() == CSTII_Except) {
            setField(1);
            P().Next();
            if (!part(tTryEnd) || !expectEnd())
                return false;
            BlockWriteByte(ops::opLeaveTryPart);
            BlockWriteByte(ops::tpEndExcept);
        } else if (!expectEnd())
            return false;
    } else {
        Error(ecEndExpected);
        return false;
    }
    P().Next();
    setField(3);
    return true;
}

// Emits the clean-up for leaving the body, then an open goto that the loop method patches later.
// Only the local count goes down: FProcVars stays as it is, since the statements after this one
// are still compiled with those cells in place.
bool TPSBlockCompiler::ProcessBreakContinue(bool isBreak)
{
    if (!FBreakOffsets) {
        Error(ecNotInLoop);
        return false;
    }
    // Unwind innermost first: the cells of each scope, and each try frame left.
    size_t locals = Proc()->FProcVars.size();
    // Scopes that are not try frames need no instruction; their cells go with the pops around
    // them. Example: the body starts at 3 cells, a try opened at 4 and 6 exist now. That gives two
    // pops, one leave, one more pop and the goto.
    for (size_t i = FLoopScopes->size(); i-- > 0;) {
        const TLoopScope& s = (*FLoopScopes)[i];
        if (!s.IsTry)
            continue;
        for (; locals > s.LocalsAtStart; --locals)
            BlockWriteByte(ops::opPop);
        // one frame at a time, as cells may lie between frames: its finally part runs,
        // then execution goes on right after the instruction (count 1, offset 0)
        BlockWriteByte(ops::opLeaveTryPart);
        BlockWriteByte(ops::tpLeave);
        BlockWriteLong(1);
        BlockWriteLong(0);
    }
    for (; locals > FLoopBodyLocals; --locals)
        BlockWriteByte(ops::opPop);
    BlockWriteByte(ops::opGoto);
    BlockWriteLong(kPlaceholder);
    (isBreak ? FBreakOffsets : FContinueOffsets)->push_back(CodePos());
    P().Next();
    return true;
}

// Reports the first goto that crosses the border of the half-open range, in either direction, and
// returns true. For 40 to 90, a goto at 50 may reach a label at 70, but not one at 90, and a goto
// at 20 may not reach 70.
bool TPSBlockCompiler::HasInvalidJumps(uint32_t start, uint32_t end)
{
    TPSInternalProcedure* pr = Proc();
    for (const TPSGoto& g : pr->FGotos) {
        if (g.LabelIndex >= pr->FLabels.Count())
            continue;
        uint32_t lp = pr->FLabels[g.LabelIndex].Position;
        if (lp == 0xFFFFFFFFu)
            continue; // reported as a label that is never set
        bool gotoIn = g.Position >= start && g.Position < end;
        bool labelIn = lp >= start && lp < end;
        if (gotoIn != labelIn) {
            // MakeError can return null, so the position is set only on a real message; the jump
            // counts as invalid either way.
            if (auto* m = C.MakeError("", ecInvalidJump, ""))
                m->SetCustomPos(g.SourcePos, g.Row, g.Col);
            return true;
        }
    }
    return false;
}

} // namespace vesk::script
