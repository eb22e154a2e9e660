// The table of a block's operations (see PSBlock in ps_fast.h): one row per operation. The
// enum PSBlockCode, the operations' names, the block loop's jump table (ps_fast_expr.cpp)
// and every question the builder and the folds ask about an operation come from it, so an
// operation is added by its row, its handler in ExecBlock and the rule that makes it.
//
// A row: X(Name, Family, In, Out, Flags, Of, Form)
// - Family: the kind of work its handler does (the listing groups by it);
// - In: the class of value it reads as its left operand (cNone: none, or not a number);
//   Out: the class of value it writes to its destination;
// - Flags (kOp...):
//   Plain    only computes: no jump, no way out, no statement start, no write but to its
//            destination (or, for place operations, to the operand it feeds);
//   Fails    may leave the block before it is done, for the plain interpreter to report
//            (a quotient by zero, an index out of range, a value the block cannot handle);
//   Acc      leaves its result at hand (ExecBlock's ai, af) for the operation after it to
//            take as its a-form;
//   Swaps    may have its operands swapped: it gives the same;
//   Turns    may have its operands swapped with its comparison (Sub) turned round;
//   Retarget a copy of its result into a variable right after it may become its destination;
//   Whole    reads its operands only as whole values of class In, so a copy into a
//            temporary that only feeds it folds into it;
//   Place    writes no destination: it hands the place it computes to the operation after
//            (PSBlockOp::Use);
//   RunsNext runs the operation right after it too, its record read for that one's operands
//            and ways on, which is then not dispatched (and has no based form);
// - Of, Form: the operation this one is a form of (Of = Name, Form Base: none), and which:
//   A     the left operand the value the operation right before left at hand (In its class);
//   B     the same for the right operand, of one that cannot swap them;
//   R     its frame cells addressed from the frame's base (a based block, PSBlockCache::FrState);
//   Br    a comparison that ends the block with the branch on its byte;
//   Exit  a branch that leaves the block one way from its middle and goes on in it the other;
//   Inner such a branch whose target lies in the block: it goes on there;
//   U     a place operation that also hands the place to the one operation that reads it;
//   M     an element operation that hands the element's place, each at its offset, to several
//         operations (PSBlock::Hands): those of later operations on the same element a fold
//         dropped (FoldSamePlace in ps_fast_fuse.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// clang-format off
// The operations an element operation right before runs itself, with its place as the
// operands a Mask names (1 D, 2 A, 4 B): the commonest users of an element's place (copies
// into it and out of it, of numbers, variants and records; a sum into it; tests).
// Y(X, row name, user, Mask): its Elem... row.
#define VESK_PS_ELEM_USERS(Y, X) \
    Y(X, Mov1D, Mov1, 1) Y(X, Mov1A, Mov1, 2) Y(X, Mov4D, Mov4, 1) Y(X, Mov4A, Mov4, 2) Y(X, AddIDA, AddI, 3) \
    Y(X, AddIB, AddI, 4) Y(X, XCmpBrSA, XCmpBrS, 2) Y(X, JCmpBrSA, JCmpBrS, 2) Y(X, XBrNZ1A, XBrNZ1, 2) \
    Y(X, JBrNZ1A, JBrNZ1, 2) Y(X, VarMoveD, VarMove, 1) Y(X, VarMoveA, VarMove, 2) \
    Y(X, VarMoveCalcD, VarMoveCalc, 1) Y(X, RecCopyD, RecCopy, 1) Y(X, RecCopyA, RecCopy, 2)
#define VESK_PS_ELEM_ROW(X, N, U, M) X(Elem##N, Place, cNone, cNone, kOpFails | kOpPlace | kOpRunsNext, Elem##N, Base)
#define VESK_PS_BLOCK_OPS(X) \
    /* Copies and widenings: D := A (Zx2, Sx2: the 16-bit value at A, widened; Tr1, Tr2: the \
       low 8 or 16 bits of the 32-bit value at A). */ \
    X(Mov1,   Move,    cB8,  cB8,  kOpPlain, Mov1, Base) \
    X(Mov2,   Move,    cI16, cI16, kOpPlain, Mov2, Base) \
    X(Mov4,   Move,    cI32, cI32, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, Mov4, Base) \
    X(Mov8,   Move,    cF64, cF64, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, Mov8, Base) \
    X(Zx1,    Move,    cB8,  cI32, kOpPlain | kOpAcc | kOpRetarget, Zx1, Base) \
    X(Sx1,    Move,    cB8,  cI32, kOpPlain | kOpAcc | kOpRetarget, Sx1, Base) \
    X(Tr1,    Move,    cI32, cB8,  kOpPlain, Tr1, Base) \
    X(Zx2,    Move,    cI16, cI32, kOpPlain, Zx2, Base) \
    X(Sx2,    Move,    cI16, cI32, kOpPlain, Sx2, Base) \
    X(Tr2,    Move,    cI32, cI16, kOpPlain, Tr2, Base) \
    X(MovL,   Move,    cI64, cI64, kOpPlain | kOpRetarget | kOpWhole, MovL, Base) \
    X(Mov4a,  Move,    cI32, cI32, kOpAcc, Mov4, A) \
    X(Mov8a,  Move,    cF64, cF64, kOpAcc, Mov8, A) \
    X(Mov4R,  Move,    cI32, cI32, 0, Mov4, R) \
    X(Mov8R,  Move,    cF64, cF64, 0, Mov8, R) \
    /* Conversions between number classes (F4: a Single, read widened or written rounded; \
       C: a Currency, the 64-bit integer of ten-thousandths: CvtFC its value as a double, \
       CvtCL an Int64's, wrapping, CvtCF a double's, rounded half to even; one past 64 bits \
       leaves the block before it). */ \
    X(CvtFS,  Convert, cI32, cF64, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, CvtFS, Base) \
    X(CvtFU,  Convert, cI32, cF64, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, CvtFU, Base) \
    X(CvtLS,  Convert, cI32, cI64, kOpPlain | kOpRetarget | kOpWhole, CvtLS, Base) \
    X(CvtLU,  Convert, cI32, cI64, kOpPlain | kOpRetarget | kOpWhole, CvtLU, Base) \
    X(CvtFL,  Convert, cI64, cF64, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, CvtFL, Base) \
    X(CvtF4,  Convert, cF32, cF64, kOpPlain, CvtF4, Base) \
    X(Cvt4F,  Convert, cF64, cF32, kOpPlain, Cvt4F, Base) \
    X(CvtFC,  Convert, cCur, cF64, kOpPlain, CvtFC, Base) \
    X(CvtCL,  Convert, cI64, cCur, kOpPlain, CvtCL, Base) \
    X(CvtCF,  Convert, cF64, cCur, kOpPlain | kOpFails, CvtCF, Base) \
    /* 32-bit integers: D := A op B (IncI: A plus or minus 1, Sub 1 minus). DivSK, ModSK: the \
       quotient and remainder by a constant of at least 2, which cannot fail, by a multiply \
       (see PSDivMagic): Target, with bit 32 in Mask, the multiplier; Sub its shift; Else the \
       divisor. A quotient that fails leaves the block before it. */ \
    X(AddI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpSwaps | kOpRetarget | kOpWhole, AddI, Base) \
    X(SubI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, SubI, Base) \
    X(MulI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpSwaps | kOpRetarget | kOpWhole, MulI, Base) \
    X(AndI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpSwaps | kOpRetarget | kOpWhole, AndI, Base) \
    X(OrI,    Int,     cI32, cI32, kOpPlain | kOpAcc | kOpSwaps | kOpRetarget | kOpWhole, OrI, Base) \
    X(XorI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpSwaps | kOpRetarget | kOpWhole, XorI, Base) \
    X(ShlI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, ShlI, Base) \
    X(ShrI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, ShrI, Base) \
    X(DivS,   Int,     cI32, cI32, kOpPlain | kOpFails | kOpAcc | kOpRetarget | kOpWhole, DivS, Base) \
    X(ModS,   Int,     cI32, cI32, kOpPlain | kOpFails | kOpAcc | kOpRetarget | kOpWhole, ModS, Base) \
    X(DivU,   Int,     cI32, cI32, kOpPlain | kOpFails | kOpAcc | kOpRetarget | kOpWhole, DivU, Base) \
    X(ModU,   Int,     cI32, cI32, kOpPlain | kOpFails | kOpAcc | kOpRetarget | kOpWhole, ModU, Base) \
    X(IncI,   Int,     cI32, cI32, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, IncI, Base) \
    X(DivSK,  Int,     cI32, cI32, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, DivSK, Base) \
    X(ModSK,  Int,     cI32, cI32, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, ModSK, Base) \
    X(AddIa,  Int,     cI32, cI32, kOpAcc, AddI, A) \
    X(SubIa,  Int,     cI32, cI32, kOpAcc, SubI, A) \
    X(MulIa,  Int,     cI32, cI32, kOpAcc, MulI, A) \
    X(AndIa,  Int,     cI32, cI32, kOpAcc, AndI, A) \
    X(OrIa,   Int,     cI32, cI32, kOpAcc, OrI, A) \
    X(XorIa,  Int,     cI32, cI32, kOpAcc, XorI, A) \
    X(ShlIa,  Int,     cI32, cI32, kOpAcc, ShlI, A) \
    X(ShrIa,  Int,     cI32, cI32, kOpAcc, ShrI, A) \
    X(DivSa,  Int,     cI32, cI32, kOpFails | kOpAcc, DivS, A) \
    X(ModSa,  Int,     cI32, cI32, kOpFails | kOpAcc, ModS, A) \
    X(DivUa,  Int,     cI32, cI32, kOpFails | kOpAcc, DivU, A) \
    X(ModUa,  Int,     cI32, cI32, kOpFails | kOpAcc, ModU, A) \
    X(SubIb,  Int,     cI32, cI32, kOpAcc, SubI, B) \
    X(AddIR,  Int,     cI32, cI32, 0, AddI, R) \
    X(SubIR,  Int,     cI32, cI32, 0, SubI, R) \
    X(MulIR,  Int,     cI32, cI32, 0, MulI, R) \
    X(AddIaR, Int,     cI32, cI32, 0, AddIa, R) \
    X(SubIaR, Int,     cI32, cI32, 0, SubIa, R) \
    X(MulIaR, Int,     cI32, cI32, 0, MulIa, R) \
    X(DivSKR, Int,     cI32, cI32, 0, DivSK, R) \
    X(ModSKR, Int,     cI32, cI32, 0, ModSK, R) \
    /* Bytes: D := A op B, wrapping (IncB: A plus or minus 1; NotB: whether A is 0). */ \
    X(AddB,   Byte,    cB8,  cB8,  kOpPlain | kOpSwaps, AddB, Base) \
    X(SubB,   Byte,    cB8,  cB8,  kOpPlain, SubB, Base) \
    X(MulB,   Byte,    cB8,  cB8,  kOpPlain | kOpSwaps, MulB, Base) \
    X(AndB,   Byte,    cB8,  cB8,  kOpPlain | kOpSwaps, AndB, Base) \
    X(OrB,    Byte,    cB8,  cB8,  kOpPlain | kOpSwaps, OrB, Base) \
    X(XorB,   Byte,    cB8,  cB8,  kOpPlain | kOpSwaps, XorB, Base) \
    X(IncB,   Byte,    cB8,  cB8,  kOpPlain, IncB, Base) \
    X(NotB,   Byte,    cB8,  cB8,  0, NotB, Base) \
    /* Doubles: D := A op B (FS, FL: B a 32-bit or 64-bit integer made a double on the way; \
       SF, LF: A). */ \
    X(AddF,   Float,   cF64, cF64, kOpPlain | kOpAcc | kOpSwaps | kOpRetarget | kOpWhole, AddF, Base) \
    X(SubF,   Float,   cF64, cF64, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, SubF, Base) \
    X(MulF,   Float,   cF64, cF64, kOpPlain | kOpAcc | kOpSwaps | kOpRetarget | kOpWhole, MulF, Base) \
    X(DivF,   Float,   cF64, cF64, kOpPlain | kOpAcc | kOpRetarget | kOpWhole, DivF, Base) \
    X(SqrtF,  Float,   cF64, cF64, kOpPlain | kOpRetarget | kOpWhole, SqrtF, Base) \
    X(AbsF,   Float,   cF64, cF64, kOpPlain | kOpRetarget | kOpWhole, AbsF, Base) \
    X(AddFa,  Float,   cF64, cF64, kOpAcc, AddF, A) \
    X(SubFa,  Float,   cF64, cF64, kOpAcc, SubF, A) \
    X(MulFa,  Float,   cF64, cF64, kOpAcc, MulF, A) \
    X(DivFa,  Float,   cF64, cF64, kOpAcc, DivF, A) \
    X(SubFb,  Float,   cF64, cF64, kOpAcc, SubF, B) \
    X(DivFb,  Float,   cF64, cF64, kOpAcc, DivF, B) \
    X(AddFS,  Float,   cF64, cF64, kOpAcc, AddFS, Base) \
    X(SubFS,  Float,   cF64, cF64, kOpAcc, SubFS, Base) \
    X(MulFS,  Float,   cF64, cF64, kOpAcc, MulFS, Base) \
    X(DivFS,  Float,   cF64, cF64, kOpAcc, DivFS, Base) \
    X(SubSF,  Float,   cI32, cF64, kOpAcc, SubSF, Base) \
    X(DivSF,  Float,   cI32, cF64, kOpAcc, DivSF, Base) \
    X(AddFL,  Float,   cF64, cF64, kOpAcc, AddFL, Base) \
    X(SubFL,  Float,   cF64, cF64, kOpAcc, SubFL, Base) \
    X(MulFL,  Float,   cF64, cF64, kOpAcc, MulFL, Base) \
    X(DivFL,  Float,   cF64, cF64, kOpAcc, DivFL, Base) \
    X(SubLF,  Float,   cI64, cF64, kOpAcc, SubLF, Base) \
    X(DivLF,  Float,   cI64, cF64, kOpAcc, DivLF, Base) \
    /* A double op a Currency, as the operators compute it (Sub: the operator). */ \
    X(CalcFC, Float,   cF64, cF64, kOpPlain, CalcFC, Base) \
    /* Int64: D := A op B, wrapping as the plain interpreter's do (shifts: by B mod 64). */ \
    X(AddL,   Long,    cI64, cI64, kOpPlain | kOpSwaps | kOpRetarget | kOpWhole, AddL, Base) \
    X(SubL,   Long,    cI64, cI64, kOpPlain | kOpRetarget | kOpWhole, SubL, Base) \
    X(MulL,   Long,    cI64, cI64, kOpPlain | kOpSwaps | kOpRetarget | kOpWhole, MulL, Base) \
    X(DivL,   Long,    cI64, cI64, kOpPlain | kOpFails | kOpRetarget | kOpWhole, DivL, Base) \
    X(ModL,   Long,    cI64, cI64, kOpPlain | kOpFails | kOpRetarget | kOpWhole, ModL, Base) \
    X(AndL,   Long,    cI64, cI64, kOpPlain | kOpSwaps | kOpRetarget | kOpWhole, AndL, Base) \
    X(OrL,    Long,    cI64, cI64, kOpPlain | kOpSwaps | kOpRetarget | kOpWhole, OrL, Base) \
    X(XorL,   Long,    cI64, cI64, kOpPlain | kOpSwaps | kOpRetarget | kOpWhole, XorL, Base) \
    X(ShlL,   Long,    cI64, cI64, kOpPlain | kOpRetarget | kOpWhole, ShlL, Base) \
    X(ShrL,   Long,    cI64, cI64, kOpPlain | kOpRetarget | kOpWhole, ShrL, Base) \
    /* Currencies (their sums and differences: AddL, SubL): D := A * B or A / B, rounded \
       half to even (B a Currency; MulCL, DivCL: B an Int64); CalcCF: D := A op B, B a \
       double, as the operators compute it (Sub: the operator). A result past 64 bits or a \
       quotient by zero leaves the block before it. */ \
    X(MulC,   Long,    cCur, cCur, kOpPlain | kOpFails, MulC, Base) \
    X(DivC,   Long,    cCur, cCur, kOpPlain | kOpFails, DivC, Base) \
    X(MulCL,  Long,    cCur, cCur, kOpPlain | kOpFails, MulCL, Base) \
    X(DivCL,  Long,    cCur, cCur, kOpPlain | kOpFails, DivCL, Base) \
    X(CalcCF, Long,    cCur, cCur, kOpPlain | kOpFails, CalcCF, Base) \
    /* Comparisons: a byte D := A cmp B (Sub: the comparison); BoolCmp: D := D and (A cmp B), \
       or D or (A cmp B) (Extra 1). */ \
    X(CmpS,   Compare, cI32, cB8,  kOpPlain | kOpTurns | kOpWhole, CmpS, Base) \
    X(CmpU,   Compare, cI32, cB8,  kOpPlain | kOpTurns | kOpWhole, CmpU, Base) \
    X(CmpF,   Compare, cF64, cB8,  kOpPlain | kOpTurns | kOpWhole, CmpF, Base) \
    X(CmpL,   Compare, cI64, cB8,  kOpPlain | kOpTurns | kOpWhole, CmpL, Base) \
    X(CmpW,   Compare, cNone, cB8, 0, CmpW, Base) \
    X(CmpSa,  Compare, cI32, cB8,  0, CmpS, A) \
    X(CmpUa,  Compare, cI32, cB8,  0, CmpU, A) \
    X(CmpFa,  Compare, cF64, cB8,  0, CmpF, A) \
    X(BoolCmpS,  Compare, cI32, cB8, 0, BoolCmpS, Base) \
    X(BoolCmpU,  Compare, cI32, cB8, 0, BoolCmpU, Base) \
    X(BoolCmpF,  Compare, cF64, cB8, 0, BoolCmpF, Base) \
    X(BoolCmpW,  Compare, cNone, cB8, 0, BoolCmpW, Base) \
    X(BoolCmpSa, Compare, cI32, cB8, 0, BoolCmpS, A) \
    X(BoolCmpUa, Compare, cI32, cB8, 0, BoolCmpU, A) \
    X(BoolCmpFa, Compare, cF64, cB8, 0, BoolCmpF, A) \
    /* The block's end: a branch on a comparison (its byte written too), on a byte or an \
       integer not 0, on the jump flag; a jump; the end with temporaries of its own alive \
       (EndSpill: pushed as cells); a jump back to its own head (Loop; IncLoop, AddLoop, SubLoop: \
       a loop's step right before it). Flag1, Flag4: the jump flag := A not 0 (Sub: negated). */ \
    X(CmpBrS, Branch,  cI32, cB8,  kOpTurns, CmpS, Br) \
    X(CmpBrU, Branch,  cI32, cB8,  kOpTurns, CmpU, Br) \
    X(CmpBrF, Branch,  cF64, cB8,  kOpTurns, CmpF, Br) \
    X(CmpBrL, Branch,  cI64, cB8,  0, CmpL, Br) \
    X(CmpBrSa, Branch, cI32, cB8,  0, CmpBrS, A) \
    X(CmpBrUa, Branch, cI32, cB8,  0, CmpBrU, A) \
    X(CmpBrFa, Branch, cF64, cB8,  0, CmpBrF, A) \
    X(BrNZ1,  Branch,  cB8,  cNone, 0, BrNZ1, Base) \
    X(BrNZ4,  Branch,  cI32, cNone, 0, BrNZ4, Base) \
    X(BrFlag, Branch,  cNone, cNone, 0, BrFlag, Base) \
    X(Flag1,  Branch,  cB8,  cNone, kOpPlain, Flag1, Base) \
    X(Flag4,  Branch,  cI32, cNone, kOpPlain, Flag4, Base) \
    X(Goto,   Branch,  cNone, cNone, 0, Goto, Base) \
    X(End,    Branch,  cNone, cNone, 0, End, Base) \
    X(EndSpill, Branch, cNone, cNone, 0, EndSpill, Base) \
    X(Loop,   Branch,  cNone, cNone, 0, Loop, Base) \
    X(IncLoop, Branch, cI32, cI32, 0, IncLoop, Base) \
    X(AddLoop, Branch, cI32, cI32, 0, AddLoop, Base) \
    X(SubLoop, Branch, cI32, cI32, 0, SubLoop, Base) \
    /* Ways out of the block's middle: the branches above that leave one way and go on the \
       other; an unconditional jump forward; a statement start (the block goes on only where \
       the hook would do nothing there, or ran and left the run undisturbed; Mask 1: places \
       handed on past it, taken again after the hook); a jump back the block goes on after \
       where nothing watches it. */ \
    X(XCmpBrS, Side,   cI32, cB8,  kOpTurns, CmpBrS, Exit) \
    X(XCmpBrU, Side,   cI32, cB8,  kOpTurns, CmpBrU, Exit) \
    X(XCmpBrF, Side,   cF64, cB8,  kOpTurns, CmpBrF, Exit) \
    X(XCmpBrL, Side,   cI64, cB8,  0, CmpBrL, Exit) \
    X(XCmpBrSa, Side,  cI32, cB8,  0, XCmpBrS, A) \
    X(XCmpBrUa, Side,  cI32, cB8,  0, XCmpBrU, A) \
    X(XCmpBrFa, Side,  cF64, cB8,  0, XCmpBrF, A) \
    X(XCmpBrSR, Side,  cI32, cB8,  0, XCmpBrS, R) \
    X(XCmpBrSaR, Side, cI32, cB8,  0, XCmpBrSa, R) \
    X(XBrNZ1, Side,    cB8,  cNone, 0, BrNZ1, Exit) \
    X(XBrNZ4, Side,    cI32, cNone, 0, BrNZ4, Exit) \
    X(XBrFlag, Side,   cNone, cNone, 0, BrFlag, Exit) \
    X(XGoto,  Side,    cNone, cNone, 0, Goto, Exit) \
    X(Line,   Side,    cNone, cNone, kOpFails, Line, Base) \
    X(Back,   Side,    cNone, cNone, 0, Back, Base) \
    /* Jumps forward to an operation of the same block (Use), the jump not taken going on. \
       Switch: a `case` over Integer labels close together: a byte D := whether the 32-bit \
       value at A minus Target is below Else, with an arm in the table at B \
       (PSBlock::Cases) for it; then on at that arm, else at Use. */ \
    X(JCmpBrS, Jump,   cI32, cB8,  0, XCmpBrS, Inner) \
    X(JCmpBrU, Jump,   cI32, cB8,  0, XCmpBrU, Inner) \
    X(JCmpBrF, Jump,   cF64, cB8,  0, XCmpBrF, Inner) \
    X(JCmpBrL, Jump,   cI64, cB8,  0, XCmpBrL, Inner) \
    X(JBrNZ1, Jump,    cB8,  cNone, 0, XBrNZ1, Inner) \
    X(JBrNZ4, Jump,    cI32, cNone, 0, XBrNZ4, Inner) \
    X(JBrFlag, Jump,   cNone, cNone, 0, XBrFlag, Inner) \
    X(JGoto,  Jump,    cNone, cNone, 0, XGoto, Inner) \
    X(Switch, Jump,    cI32, cB8,  0, Switch, Base) \
    /* Places. Elem...: the place of an element of the array at A (its index in B, see \
       ElemIndex; Extra: the element's size) handed to the operation after (Use, Mask: \
       its operands that take it); Deref: the place a reference temporary holds, plus \
       Extra, handed on the same way. PtrAt: a reference temporary := the place at A plus \
       Extra; PtrDyn, PtrStatic: := the place of an element (its register, and the block \
       the place lies in after it; PtrDyn: plus Else, the offset of a field in it; \
       PtrStatic: Else the bound). PtrDynF: PtrDyn that also hands the place plus Link \
       (the offset of a field of the element) to the one operation that reads that field. \
       ElemDynM, PtrDynM: ElemDyn (or ElemDynK), PtrDyn (or PtrDynF) that hand the element's \
       place plus an offset to each of several operations (PSBlock::Hands from Link on). */ \
    X(ElemDyn,    Place, cNone, cNone, kOpPlain | kOpFails | kOpPlace, ElemDyn, Base) \
    X(ElemDynK,   Place, cNone, cNone, kOpPlain | kOpFails | kOpPlace, ElemDynK, Base) \
    X(ElemStatic, Place, cNone, cNone, kOpPlain | kOpFails | kOpPlace, ElemStatic, Base) \
    X(Deref,      Place, cNone, cNone, kOpPlain | kOpFails | kOpPlace, Deref, Base) \
    X(PtrAt,      Place, cNone, cNone, kOpPlain, PtrAt, Base) \
    X(PtrDyn,     Place, cNone, cNone, kOpPlain | kOpFails, PtrDyn, Base) \
    X(PtrStatic,  Place, cNone, cNone, kOpPlain | kOpFails, PtrStatic, Base) \
    X(PtrDynU,    Place, cNone, cNone, kOpFails, PtrDyn, U) \
    X(PtrStaticU, Place, cNone, cNone, kOpFails, PtrStatic, U) \
    X(PtrDynF,    Place, cNone, cNone, kOpFails, PtrDynF, Base) \
    X(ElemDynM,   Place, cNone, cNone, kOpFails | kOpPlace, ElemDyn, M) \
    X(PtrDynM,    Place, cNone, cNone, kOpFails, PtrDyn, M) \
    /* Elem + an operation and the operands it takes the place as: ElemDyn, ElemDynK or \
       ElemStatic (Link 1: a static array's, Else its bound) whose one user is that \
       operation right after it, taking the place as those: it runs that one itself. */ \
    VESK_PS_ELEM_USERS(VESK_PS_ELEM_ROW, X) \
    /* Texts. StrChar: D := the character (Sub: its size) of the text a reference temporary \
       (A) points at, at the index in B (Extra: 1 a signed index; Target: 1 the 8-bit \
       text). StrLen: D := Length of the text at A (Sub: 1 8-bit, 2 16-bit). TxtCmp: a byte \
       D := the texts at A and B compared (Sub: the comparison byte; Extra: 0 both 8-bit, \
       1 both UTF-16, 2 UTF-16 against 8-bit, 3 8-bit against UTF-16); texts of two \
       encodings are compared only where the right one is empty, else the block leaves \
       before it. TxtSet: a text D := the text at A (Sub: 1 both 8-bit, 2 both UTF-16, \
       taking one more holder of the string; 3 an 8-bit D from a UTF-16 A, converted). \
       TxtCat: a text D built from parts (a concatenation `d := a + b + ...`, its \
       temporary never pushed; Sub: 1 an 8-bit D, 2 a UTF-16 one; Extra: the parts, at \
       least two): A and B the first two, then two in each TxtPart right after it (the \
       kind of each part in Mask and Link here, Sub and Mask there, see PSConcatPart). A \
       part it cannot read as it is, a text past the size limit or a conversion that \
       fails leaves the block before it. */ \
    X(StrChar, Text,   cNone, cNone, kOpFails, StrChar, Base) \
    X(StrLen,  Text,   cNone, cI32,  kOpPlain, StrLen, Base) \
    X(TxtCmp,  Text,   cNone, cB8,   kOpFails, TxtCmp, Base) \
    X(TxtSet,  Text,   cNone, cNone, kOpFails, TxtSet, Base) \
    X(TxtCat,  Text,   cNone, cNone, kOpFails, TxtCat, Base) \
    X(TxtPart, Text,   cNone, cNone, 0, TxtPart, Base) \
    /* Variants (see ps_fast_data.h): D := A, a form of PSVarMove (Sub); D op= B (Sub: the \
       operator; Extra: B's base type); a byte D := A cmp B (Sub: the comparison; Extra: \
       B's base type); D := VarType (Sub 1, a word), VarIsEmpty (2) or VarIsNull (3, \
       bytes) of the variant at A; VarMoveCalc: D := A (Target: the form, as VarMove's \
       Sub), then D op= B (as VarCalc; Link: the instruction of the move, where a move \
       that cannot be made leaves). Values whose operation could fail or run outside \
       code leave the block before anything changed. */ \
    X(VarMove, Variant, cNone, cNone, kOpFails, VarMove, Base) \
    X(VarCalc, Variant, cNone, cNone, kOpFails, VarCalc, Base) \
    X(VarCmp,  Variant, cNone, cB8,   kOpFails, VarCmp, Base) \
    X(VarQuery, Variant, cNone, cNone, 0, VarQuery, Base) \
    X(VarMoveCalc, Variant, cNone, cNone, kOpFails, VarMoveCalc, Base) \
    /* Sets. InSet: a byte D := whether the ordinal at A is in the set at B (Extra: the \
       set's bits; one past them leaves the block). Sets of at most eight bytes (Extra: \
       their size), kept as numbers: SetOp D := A (Sub 0), A united with B (1), A less B \
       (2), A intersected with B (3); SetCmp a byte D := A cmp B (Sub: superset, subset, \
       equal or unequal); SetBit Include (Sub 1) or Exclude (0) of the ordinal at A \
       (Else: its kind, as ElemIndex's Sub) in the set at D (Extra: its bits). */ \
    X(InSet,  Set,     cI32, cB8,   kOpFails, InSet, Base) \
    X(SetOp,  Set,     cNone, cNone, 0, SetOp, Base) \
    X(SetCmp, Set,     cNone, cB8,  0, SetCmp, Base) \
    X(SetBit, Set,     cNone, cNone, 0, SetBit, Base) \
    /* ArrLen: a 32-bit integer D := the length of the dynamic array at A. SetLen: \
       SetArrayLength on the dynamic array at A (Sub 1: A is a reference temporary's \
       register), of type D, to the Integer at B (Extra 1: its elements need finalising); \
       a place in a frame's cells, or in a block whose elements need finalising, leaves \
       the block. RecCopy: a record or static array D := the one at A of the same type \
       (B: the type) that holds only numbers, characters, sets and texts. PopCells: Extra \
       cells of plain numbers on the stack's top popped (the operands of an expression \
       around a call, after it); where they do not lie in the current chunk, the block \
       leaves. */ \
    X(ArrLen, Data,    cNone, cI32, kOpPlain, ArrLen, Base) \
    X(SetLen, Data,    cNone, cNone, kOpFails, SetLen, Base) \
    X(RecCopy, Data,   cNone, cNone, 0, RecCopy, Base) \
    X(PopCells, Data,  cNone, cNone, kOpFails, PopCells, Base)
// clang-format on

namespace vesk::ps {

#define VESK_PS_OP_NAME(N, ...) N,
enum class PSBlockCode : std::uint8_t { VESK_PS_BLOCK_OPS(VESK_PS_OP_NAME) };
#undef VESK_PS_OP_NAME

// The value classes a block computes with.
// (cI16: Word and SmallInt; cF32: Single; cCur: Currency.)
enum PSBlockClass : std::uint8_t { cNone, cI32, cF64, cB8, cI64, cI16, cF32, cCur };

enum class PSBlockFamily : std::uint8_t { Move, Convert, Int, Byte, Float, Long, Compare, Branch, Side, Jump, Place,
                                          Text, Variant, Set, Data };

enum class PSBlockForm : std::uint8_t { Base, A, B, R, Br, Exit, Inner, U, M, Count };

inline constexpr std::uint16_t kOpPlain = 1, kOpFails = 2, kOpAcc = 4, kOpSwaps = 8, kOpRetarget = 16,
                               kOpWhole = 32, kOpPlace = 64, kOpTurns = 128,
                               kOpRunsNext = 256;

struct PSBlockRow {
    const char* Name;
    PSBlockFamily Family;
    PSBlockClass In, Out;
    std::uint16_t Flags;
    PSBlockCode Of;
    PSBlockForm Form;
};

#define VESK_PS_OP_ROW(N, Fam, In, Out, Flags, Of, Form) \
    {#N, PSBlockFamily::Fam, In, Out, static_cast<std::uint16_t>(Flags), PSBlockCode::Of, PSBlockForm::Form},
inline constexpr PSBlockRow kPSBlockRows[] = {VESK_PS_BLOCK_OPS(VESK_PS_OP_ROW)};
#undef VESK_PS_OP_ROW

inline constexpr std::size_t kPSBlockCodes = sizeof(kPSBlockRows) / sizeof(kPSBlockRows[0]);
static_assert(kPSBlockCodes <= 256, "a block operation's code is a byte");

constexpr const PSBlockRow& PSBlockInfo(PSBlockCode c) noexcept
{
    return kPSBlockRows[static_cast<std::size_t>(c)];
}
constexpr const char* PSBlockCodeName(PSBlockCode c) noexcept { return PSBlockInfo(c).Name; }
constexpr bool PSBlockHas(PSBlockCode c, std::uint16_t Flag) noexcept { return (PSBlockInfo(c).Flags & Flag) != 0; }

namespace detail {
struct PSBlockFormTable {
    PSBlockCode To[kPSBlockCodes][static_cast<std::size_t>(PSBlockForm::Count)];
};
constexpr PSBlockFormTable MakeFormTable()
{
    PSBlockFormTable t{};
    for (std::size_t c = 0; c < kPSBlockCodes; ++c)
        for (std::size_t f = 0; f < static_cast<std::size_t>(PSBlockForm::Count); ++f)
            t.To[c][f] = static_cast<PSBlockCode>(c);
    for (std::size_t c = 0; c < kPSBlockCodes; ++c)
        t.To[static_cast<std::size_t>(kPSBlockRows[c].Of)][static_cast<std::size_t>(kPSBlockRows[c].Form)] =
            static_cast<PSBlockCode>(c);
    return t;
}
inline constexpr PSBlockFormTable kPSBlockForms = MakeFormTable();

// Each form names the operation it is a form of, once, and that one is not itself; each
// operation is its own base; an a- or b-form reads at hand a class that some operation
// leaves there; what a fold retargets or reads whole is a number.
constexpr bool CheckRows()
{
    for (std::size_t c = 0; c < kPSBlockCodes; ++c) {
        const PSBlockRow& r = kPSBlockRows[c];
        const auto of = static_cast<std::size_t>(r.Of);
        if ((r.Form == PSBlockForm::Base) != (of == c))
            return false;
        for (std::size_t d = 0; d < c; ++d)
            if (r.Form != PSBlockForm::Base && kPSBlockRows[d].Of == r.Of && kPSBlockRows[d].Form == r.Form)
                return false;
        if ((r.Form == PSBlockForm::A || r.Form == PSBlockForm::B) && r.In != cI32 && r.In != cF64)
            return false;
        if ((r.Flags & kOpRetarget) && r.Out == cNone)
            return false;
        if ((r.Flags & kOpWhole) && r.In == cNone)
            return false;
        if ((r.Flags & kOpAcc) && r.Out != cI32 && r.Out != cF64)
            return false;
    }
    return true;
}
static_assert(CheckRows(), "a row of the block operations' table is inconsistent");
} // namespace detail

// The form f of operation c (c itself where it has none).
constexpr PSBlockCode PSFormOf(PSBlockCode c, PSBlockForm f) noexcept
{
    return detail::kPSBlockForms.To[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)];
}

// The class of the value c leaves at hand (ExecBlock's ai, af) for an a-form after it: cNone
// for those that leave none.
constexpr PSBlockClass PSAccClass(PSBlockCode c) noexcept
{
    return PSBlockHas(c, kOpAcc) ? PSBlockInfo(c).Out : cNone;
}

// The a-form (b-form: Form B) of c whose operand at hand is of class k (else c itself).
constexpr PSBlockCode PSAccForm(PSBlockCode c, PSBlockClass k, PSBlockForm Form = PSBlockForm::A) noexcept
{
    const PSBlockCode a = PSFormOf(c, Form);
    return a != c && PSBlockInfo(a).In == k ? a : c;
}

} // namespace vesk::ps
