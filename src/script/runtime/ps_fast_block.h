// The operation codes of a block (see PSBlock in ps_fast.h): shared by the code that
// makes blocks (ps_fast_build.cpp) and the loop that runs them (ps_fast_expr.cpp).
#pragma once

#include <cstdint>

namespace vesk::ps {

enum class PSBlockCode : std::uint8_t {
    Mov1, Mov4, Mov8, Zx1, Sx1, Tr1, CvtFS, CvtFU,
    AddI, SubI, MulI, AndI, OrI, XorI, ShlI, ShrI, DivS, ModS, DivU, ModU,
    AddF, SubF, MulF, DivF,
    AddB, SubB, MulB, AndB, OrB, XorB,
    CmpS, CmpU, CmpF, CmpBrS, CmpBrU, CmpBrF,
    IncI, IncB, Flag1, Flag4,
    BrNZ1, BrNZ4, BrFlag, Goto,
    ElemDyn, ElemDynK, ElemStatic,
    End,
    // Branches that leave the block one way and go on in it the other.
    XCmpBrS, XCmpBrU, XCmpBrF, XBrNZ1, XBrNZ4, XBrFlag,
    // A statement starts: the block goes on only when the hook would do nothing there.
    Line,
    // A jump back the block goes on after (to a loop's test): it leaves there by a side way
    // but where nothing watches the jump and the run goes on undisturbed.
    Back,
    // The same operations with their left operand the value the operation right before
    // wrote (which is still at hand, ExecBlock's ai and af): no wait for it to come back
    // from memory.
    Mov4a, Mov8a, AddIa, SubIa, MulIa, AndIa, OrIa, XorIa, ShlIa, ShrIa, DivSa, ModSa, DivUa, ModUa,
    AddFa, SubFa, MulFa, DivFa,
    CmpSa, CmpUa, CmpFa, CmpBrSa, CmpBrUa, CmpBrFa,
    XCmpBrSa, XCmpBrUa, XCmpBrFa,
    // The same for the right operand of those that cannot swap them.
    SubIb, SubFb, DivFb,
    // A reference temporary := the place of an element (its register, and the block the
    // place lies in after it; PtrDyn: plus Else, the offset of a field in it); the place a reference temporary holds, plus Extra, as the
    // operand of Use (as the element addresses do).
    PtrAt, PtrDyn, PtrStatic, Deref,
    // Int64 values: a copy, widening of a signed or unsigned 32-bit integer, a double made
    // from one; arithmetic (a quotient that fails leaves the block), comparisons.
    MovL, CvtLS, CvtLU, CvtFL, AddL, SubL, MulL, DivL, ModL, AndL, OrL, XorL, CmpL, CmpBrL,
    XCmpBrL,
    // Jumps forward to a place in the same block (Use: its first operation), as the
    // branches above that would leave there (the jump not taken goes on); and a jump
    // that leaves the block from its middle (to the place after the arm of an `if`
    // or a `case` that lies beyond the block).
    JGoto, JCmpBrS, JCmpBrU, JCmpBrF, JCmpBrL, JBrNZ1, JBrNZ4, JBrFlag, XGoto,
    // A character of a text: D := the character (Sub: its size) of the text a reference
    // temporary (A) points at, at the index in B (Extra: 1 a signed index; Target: 1 the
    // 8-bit text); D := Length of the text at A (Sub: 1 8-bit, 2 16-bit); D := the 16-bit
    // value at A, widened.
    StrChar, StrLen, Zx2,
    // A byte := whether the ordinal is in the set (Extra: the set's bits); one past them
    // leaves the block, for the plain interpreter to report.
    InSet,
    // A 32-bit integer := the length of the dynamic array at a place (GetArrayLength).
    ArrLen,
    // D := Sqrt or Abs of the double at A (the built-ins, computed in place).
    SqrtF, AbsF,
    // Variants (see ps_fast_data.h): D := A, a form of PSVarMove (Sub); D op= B (Sub: the
    // operator; Extra: B's base type); a byte D := A cmp B (Sub: the comparison; Extra: B's
    // base type); D := VarType (Sub 1, a word), VarIsEmpty (2) or VarIsNull (3, bytes) of
    // the variant at A. Values whose operation could fail or run outside code leave the
    // block before anything changed, for the plain interpreter.
    VarMove, VarCalc, VarCmp, VarQuery,
    // A byte D := the texts at A and B compared (Sub: the comparison byte; Extra: 0 both
    // 8-bit, 1 both UTF-16, 2 UTF-16 against 8-bit, 3 8-bit against UTF-16). Texts of two
    // encodings are compared only where the right one is empty; else the block leaves
    // before it, for the conversion to be made where failures are reported.
    TxtCmp,
    // The block's end with temporaries of its own alive (PSBlock::EndAlive): End, then
    // they are pushed as cells.
    EndSpill,
    // PtrDyn and PtrStatic that also hand the place to the one operation that reads what the
    // reference temporary points at (Use, Mask: as element addresses do).
    PtrDynU, PtrStaticU,
    // Extra cells on the stack's top popped, of plain numbers, pushed before the block (the
    // operands of an expression around a call, after it): where they do not lie in the
    // current chunk, the block leaves, for the plain interpreter to pop them.
    PopCells,
    // A jump back to the block's own first instruction (a loop of one block): where no hook
    // has work and the frame is as the block was checked for, the block runs again at once;
    // else as Goto.
    Loop,
    // A byte D := whether the byte at A is 0 (`not` of a Boolean; A: itself, or the value
    // copied into it right before, such as an element).
    NotB,
    // Sets of at most eight bytes (Extra: their size), kept as numbers: D := A (Sub 0), A
    // united with B (1), A less B (2), A intersected with B (3); a byte D := A cmp B (Sub: the
    // comparison: superset, subset, equal or unequal); Include (Sub 1) or Exclude (0) of the
    // ordinal at A (Else: its kind, as ElemIndex's Sub) in the set at D (Extra: its bits),
    // which an ordinal outside the set leaves as it is.
    SetOp, SetCmp, SetBit,
    // A byte D := the words at A and B compared (Sub: the comparison byte): a VarType
    // answer against a kind.
    CmpW,
    // SetArrayLength on the dynamic array at A (Sub 1: A is a reference temporary's register,
    // the place and the block it lies in; else the place itself), of type D, to the Integer
    // at B; Extra 1: its elements need finalising. A place in a frame's
    // cells, or in a block whose elements need finalising, leaves the block for the plain
    // interpreter; a failure is reported as the call's.
    SetLen,
    // Variant D := A (Target: the form, as VarMove's Sub), then D op= B (as VarCalc; Link: the
    // instruction of the move, where a move that cannot be made leaves).
    VarMoveCalc,
    // IncI and AddI right before a Loop (a loop's step): the step, then the Loop at once.
    IncLoop, AddLoop,
    // A `case` over Integer labels close together: a byte D := whether the 32-bit value at A
    // minus Target is below Else, with an arm in the table at B (PSBlock::Cases) for it;
    // then on at that arm, else at Use.
    Switch,
    // PtrDyn that also hands the place plus Link (the offset of a field of the element) to
    // the one operation that reads that field (Use, Mask: as element addresses do).
    PtrDynF,
    // Doubles with an integer converted on the way (a CvtFS or CvtFL folded into the
    // operation that used its result): D := A op B, B a signed 32-bit integer (S) or an Int64
    // (L) made a double; SubSF and the like: A the integer.
    AddFS, SubFS, MulFS, DivFS, SubSF, DivSF,
    AddFL, SubFL, MulFL, DivFL, SubLF, DivLF,
    // Integer quotient and remainder by a constant of at least 2 (which cannot fail), by a
    // multiply (see PSDivMagic): Target, with bit 32 in Mask, the multiplier; Sub its shift;
    // Else the divisor.
    DivSK, ModSK,
    // A text D := the text at A (Sub: 1 both 8-bit, 2 both UTF-16, taking one more holder of
    // the string; 3 an 8-bit D from a UTF-16 A, converted). A conversion that fails (out of
    // memory) leaves the block before it, for the plain interpreter to report.
    TxtSet,
    // A text D built from parts (a concatenation `d := a + b + ...`, its temporary never
    // pushed; Sub: 1 an 8-bit D, 2 a UTF-16 one; Extra: the parts, at least two): A and B
    // the first two, then two in each TxtPart right after it (A and B; the kind of each part
    // in Mask and Link here, Sub and Mask there, see PSConcatPart). A part it cannot read as
    // it is, a text past the size limit or a conversion that fails leaves the block before
    // it, for the instructions one by one.
    TxtCat, TxtPart,
    // A record or static array D := the one at A of the same type (B: the type), which holds
    // only numbers, characters, sets and texts (nested records and static arrays of those):
    // copied as the assignment copies it, which cannot fail.
    RecCopy,
    // A Boolean byte D := D and (A cmp B), or D or (A cmp B) (Extra 1), Sub the comparison:
    // a comparison made only to be joined to a Boolean (`(i < n) and (x <= y)`); the a-forms
    // take A as the operation right before left it.
    BoolCmpS, BoolCmpU, BoolCmpF, BoolCmpSa, BoolCmpUa, BoolCmpFa,
    // The same operations in a block whose frame cells are addressed from the frame's base
    // (PSBlock::FrState): each operand is a place, an offset from the base, or the offset of
    // a reference cell whose target is the place (PSBlockOp::Fr).
    Mov4R, Mov8R, AddIR, SubIR, MulIR, AddIaR, SubIaR, MulIaR, DivSKR, ModSKR, XCmpBrSR,
    XCmpBrSaR, // the last code (ExecBlock's jump table)
};

// The form of an operation that addresses frame cells from the frame's base (Code itself
// where it has none).
PSBlockCode PSBlockBased(PSBlockCode Code) noexcept;

// What a part of TxtCat is: a UTF-16 text, an 8-bit literal (the place is its
// PSFastWideConst), a UTF-16 or an 8-bit character, an 8-bit text (taken only empty).
enum PSConcatPart : std::uint8_t { PSCatWide, PSCatLiteral, PSCatChar16, PSCatChar8, PSCatText8 };

// TxtSet's work (ps_fast_text.cpp): false where the conversion failed, nothing changed.
bool PSBlockTextSet(void* D, const void* A, std::uint8_t Sub) noexcept;

} // namespace vesk::ps
