// Statement blocks, labels and gotos.
#include "script/compiler/blocks.h"

#include "script/compiler/compiler.h"
#include "script/runtime/values/ps_container.h"

namespace vesk::script {

namespace ops = vesk::ps;

// Compiles the statements of a block by looking at the current token and handing each statement to
// its routine, with nested blocks handled by recursion. Nested TPSBlockInfo objects share the
// procedure of their owner, so code, labels and gotos of one body land in one place. Labels store
// a code position and gotos leave a placeholder jump, which ProcessLabelForwards fills in; it must
// therefore run after the body has been compiled. The jump check also waits for the end of the
// body, because a goto may name a label further down.
TPSBlockInfo::TPSBlockInfo(TPSBlockInfo* owner) : FOwner(owner)
{
    if (owner) {
        FProcNo = owner->FProcNo;
        FProc = owner->FProc;
    }
}

// A vector does not promise the order in which it destroys its elements, so Clear empties the list
// before the member goes.
TPSBlockInfo::~TPSBlockInfo() { Clear(); }

void TPSBlockInfo::Clear()
{
    // last first: each entry frees its cell, which pops it
    while (!FWithList.empty())
        FWithList.pop_back();
}

// One TPSBlockCompiler serves the whole body, so the ranges recorded by nested blocks gather in
// the same FJumpRanges and are checked here together.
bool ProcessSub(TPSPascalCompiler& C, TPSBlockInfo& Block)
{
    TPSBlockCompiler B(C, Block);
    if (!B.ProcessSub(Block))
        return false;
    // A goto may neither leave nor enter a loop, case, with or try part, wherever it is written.
    for (const auto& r : B.FJumpRanges)
        if (B.HasInvalidJumps(r.first, r.second))
            return false;
    return true;
}

// Returns false after an error. Blocks of kind tSubBegin, tRepeat, tTry and tTryEnd return with
// their closing word still current, for the caller to read; main and procedure bodies read their
// own end and the mark after it.
bool TPSBlockCompiler::ProcessSub(TPSBlockInfo& Block)
{
    // Counts this level and gives it back on whichever return is taken. The outermost call makes
    // the depth 1, so 1000 nested levels pass and the 1001st is refused.
    struct Depth {
        int& d;
        explicit Depth(int& d) : d(d) { ++d; }
        ~Depth() { --d; }
    } depth(FStatementDepth);
    if (FStatementDepth > PSMaxStatementDepth) {
        Error(ecCustomError, "Statements nested too deeply");
        return false;
    }
    TPSBlockInfo* saved = FBlock;
    FBlock = &Block;
    // Puts the outer block back on error returns too, since Proc() and the statement routines work
    // through FBlock.
    struct Restore {
        TPSBlockCompiler& B;
        TPSBlockInfo* s;
        ~Restore() { B.FBlock = s; }
    } restore{*this, saved};

    const TPSSubOptType kind = Block.FSubType;
    if (kind == tMainBegin || kind == tProcBegin || kind == tSubBegin)
        P().Next();
    // A one-liner is a body without begin: it ends after a single statement, which is why the
    // cases below set done.
    const bool oneLiner = kind == tOneLiner || kind == tifOneliner;
    bool done = false;
    while (!done) {
        switch (P().CurrTokenID()) {
        case CSTI_EOF:
            Error(ecUnexpectedEndOfFile);
            return false;
        case CSTI_Identifier:
        case CSTI_OpenRound: {
            if (P().CurrTokenID() == CSTI_Identifier) {
                // Labels are tried first, so a declared label's name at the start of a statement
                // must be followed by a colon. In a one-liner the label counts as the statement.
                int r = _ProcessLabel();
                if (r == 0)
                    return false;
                if (r == 1) {
                    if (oneLiner)
                        done = true;
                    break;
                }
                const std::string& up = P().GetToken();
                // These two arrive as plain identifiers, so they are picked out here before
                // ProcessIdentifier would look them up.
                if (up == "BREAK" || up == "CONTINUE") {
                    if (!ProcessBreakContinue(up == "BREAK"))
                        return false;
                    if (oneLiner)
                        done = true;
                    break;
                }
            }
            if (!ProcessIdentifier())
                return false;
            if (oneLiner)
                done = true;
            break;
        }
        // A one-liner leaves the semicolon unread for the closing check and the enclosing block;
        // elsewhere it is skipped, so empty statements are accepted.
        case CSTI_SemiColon:
            if (oneLiner)
                done = true;
            else
                P().Next();
            break;
        case CSTII_begin: {
            TPSBlockInfo b(&Block);
            b.FSubType = tSubBegin;
            if (!ProcessSub(b))
                return false;
            P().Next(); // end
            if (oneLiner)
                done = true;
            break;
        }
        case CSTII_case:
            if (!ProcessCase())
                return false;
            if (oneLiner)
                done = true;
            break;
        case CSTII_else:
            // Reached when the then part is empty, as in "if a then else b"; the else stays
            // current for the if statement.
            if (kind == tifOneliner) {
                done = true;
                break;
            }
            Error(ecIdentifierExpected);
            return false;
        case CSTII_end:
            // A repeat must close with until and a try with except or finally, so end is refused
            // in both.
            if (kind == tRepeat || kind == tTry) {
                Error(ecIdentifierExpected);
                return false;
            }
            done = true;
            break;
        case CSTII_for:
            if (!ProcessFor())
                return false;
            if (oneLiner)
                done = true;
            break;
        case CSTII_if:
            if (!ProcessIf())
                return false;
            if (oneLiner)
                done = true;
            break;
        case CSTII_repeat:
            if (!ProcessRepeat())
                return false;
            if (oneLiner)
                done = true;
            break;
        case CSTII_until:
            C.Debug_WriteLine(Block.FProcNo, Block.FProc);
            if (kind == tRepeat) {
                done = true;
                break;
            }
            Error(ecIdentifierExpected);
            return false;
        case CSTII_while:
            if (!ProcessWhile())
                return false;
            if (oneLiner)
                done = true;
            break;
        case CSTII_with:
            if (!ProcessWith())
                return false;
            if (oneLiner)
                done = true;
            break;
        case CSTII_exit:
            C.Debug_WriteLine(Block.FProcNo, Block.FProc);
            BlockWriteByte(ops::opRet);
            P().Next();
            if (oneLiner)
                done = true;
            break;
        case CSTII_Try:
            if (!ProcessTry())
                return false;
            if (oneLiner)
                done = true;
            break;
        case CSTII_Except:
        case CSTII_Finally:
            // tTryEnd may also close with end, which the end case above lets through.
            if (kind == tTry || kind == tTryEnd) {
                done = true;
                break;
            }
            Error(ecEndExpected);
            return false;
        case CSTII_Goto:
            if (!ProcessGoto())
                return false;
            if (oneLiner)
                done = true;
            break;
        default:
            Error(ecIdentifierExpected);
            return false;
        }
    }
    // The loop has stopped on the closing token; what must follow it depends on the kind of block.
    switch (kind) {
    case tMainBegin:
    case tProcBegin:
        C.Debug_WriteLine(Block.FProcNo, Block.FProc);
        // Ends the body with a return, so execution that reaches its last statement does not run
        // past the code.
        BlockWriteByte(ops::opRet);
        P().Next();
        if (kind == tMainBegin) {
            if (P().CurrTokenID() != CSTI_Period) {
                Error(ecPeriodExpected);
                return false;
            }
        } else if (P().CurrTokenID() != CSTI_SemiColon) {
            Error(ecSemicolonExpected);
            return false;
        }
        P().Next();
        return true;
    case tOneLiner:
    case tifOneliner:
        // The follower is checked but left unread. Else is accepted after a plain one-liner as
        // well, because a loop may itself be a then part: "if a then while b do c else d".
        if (P().CurrTokenID() != CSTII_else && P().CurrTokenID() != CSTII_end &&
            P().CurrTokenID() != CSTI_SemiColon) {
            Error(ecSemicolonExpected);
            return false;
        }
        return true;
    default:
        return true;
    }
}

// Returns 0 after an error, 1 when a label and its colon were read, and 2 when the token is no
// declared label; in that last case the token is left unread.
int TPSBlockCompiler::_ProcessLabel()
{
    TPSInternalProcedure* pr = Proc();
    int i = pr->FLabels.Find(P().GetToken());
    if (i < 0)
        return 2;
    pr->FLabels[static_cast<size_t>(i)].Position = CodePos();
    P().Next();
    if (P().CurrTokenID() != CSTI_Colon) {
        Error(ecColonExpected);
        return 0;
    }
    P().Next();
    return 1;
}

bool TPSBlockCompiler::ProcessGoto()
{
    C.Debug_WriteLine(FBlock->FProcNo, Proc());
    // Taken before the parser moves on, so the stored goto carries its own place in the source
    // rather than that of the label name.
    TPSValue at;
    at.SetParserPos(P()); // the goto itself
    P().Next();
    TPSInternalProcedure* pr = Proc();
    int i = P().CurrTokenID() == CSTI_Identifier ? pr->FLabels.Find(P().GetToken()) : -1;
    if (i < 0) {
        Error(ecUnknownIdentifier, P().OriginalToken());
        return false;
    }
    P().Next();
    BlockWriteByte(ops::opGoto);
    // The value is a placeholder that holds room for four bytes; ProcessLabelForwards overwrites
    // it.
    BlockWriteLong(0x12345678);
    // CodePos is now just past the operand. The jump distance is counted from there, and the
    // operand is found in the four bytes before it.
    pr->FGotos.push_back({CodePos(), static_cast<uint32_t>(i), at.FPos, at.FRow, at.FCol});
    return true;
}

bool ProcessLabelForwards(TPSPascalCompiler& C, TPSInternalProcedure& Proc)
{
    // A declared label that was not placed is an error even when no goto names it; 0xFFFFFFFF
    // marks such a label.
    for (size_t i = 0; i < Proc.FLabels.Count(); ++i)
        if (Proc.FLabels[i].Position == 0xFFFFFFFFu) {
            C.MakeError("", ecUnSetLabel, Proc.FLabels[i].Name);
            return false;
        }
    std::string& d = Proc.FData;
    for (size_t i = Proc.FGotos.size(); i-- > 0;) {
        const TPSGoto& g = Proc.FGotos[i];
        // The subtraction may wrap, which gives a backward jump: label 10 and goto position 30
        // make 0xFFFFFFEC, or -20 as a signed number. Label 50 would make 20.
        uint32_t v = Proc.FLabels[g.LabelIndex].Position - g.Position;
        // Stores the distance low byte first, so 0xFFFFFFEC becomes EC FF FF FF.
        for (int k = 0; k < 4; ++k)
            d[g.Position - 4 + k] = static_cast<char>(v >> (8 * k));
    }
    return true;
}

} // namespace vesk::script
