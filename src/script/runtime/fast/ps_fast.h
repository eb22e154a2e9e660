#pragma once
// The translated form of a procedure body: instructions decoded once into records
// with resolved operands, so the loop does not parse the bytes again on every
// execution. It is made at run time from the loaded body (which stays as it is),
// and only for procedures that have run about as many instructions as their body
// has bytes, so a long body run once (a scenario's main procedure) costs nothing.
//
// A translated instruction only ever takes the common, regular case: when its
// operands turn out to be of other types, out of range, or anything else that could
// fail, it leaves everything untouched and the plain interpreter runs the same
// instruction from its bytes, so errors, their codes and positions are the plain
// interpreter's own.
//
// What a block, a chain, a plan, a based block, a linked entry and an epoch are, and the
// invariants that keep the two paths alike: the runtime's README.md (src/script/runtime).
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/values/ps_types.h"

namespace vesk::ps {

class TPSInternalProcRec;

// Where a translated operand lives.
enum class PSFastOperand : std::uint8_t {
    Direct,     // a fixed location: a global that is not a reference
    Constant,   // a cell made once at translation
    Global,     // global cell (a reference, followed when it is read)
    Stack,      // call-stack cell relative to the frame's base
    Index,      // element of a record, array or static array, index in the bytes
    VarIndex,   // element at the index held in a variable
};

// An 8-bit text constant with its UTF-16 form, made once: appending it to UTF-16 text
// or passing it as such needs no conversion. Narrow is what the cell held then; the form
// is used only while the cell still holds the same text. Wide is a string handle as a
// UTF-16 cell holds it, shared (counted) with the cells it is assigned to.
struct PSFastWideConst {
    tbtString Narrow;
    void* Wide = nullptr;
    // Narrow is what its UTF-16 form turns back into: an 8-bit text built from it can
    // take its bytes as they are.
    bool SameUtf8 = false;
    PSFastWideConst() = default;
    PSFastWideConst(const PSFastWideConst&) = delete;
    PSFastWideConst& operator=(const PSFastWideConst&) = delete;
    ~PSFastWideConst() { PSStrRelease16(&Wide); }
};

struct PSFastOp {
    PSFastOperand Kind = PSFastOperand::Global;
    std::uint32_t Var = 0;   // global number, or frame offset (variable number - frame base)
    std::uint32_t Index = 0; // element index, or the index variable's number / frame offset
    bool IndexOnStack = false;
    void* ConstData = nullptr; // Direct and Constant: the value
    TPSTypeRec* ConstType = nullptr;
    const PSFastWideConst* Wide = nullptr; // Constant of 8-bit text: its UTF-16 form
};

enum class PSFastKind : std::uint8_t {
    Assign, Calc, Push, PushVar, Pop, Call, Goto, CondGoto, CondNotGoto, Ret, PushType, Compare,
    SetFlag, FlagGoto, Inc, Dec, PopGoto, Pop2Goto, Nop,
    // A reference temporary made to point at an element or field: only blocks run it
    // (RunFast leaves it to the plain interpreter).
    SetPointer,
    // Specialised forms, chosen where every operand is Direct and its type known:
    CalcI32, CalcF64, AssignCopy, CompareS32, CompareF64, IncI32,
    // `not` of a Boolean or an integer in place, and a number negated in place: only
    // blocks run them.
    BooleanNot, Negate,
    // The PushType of a Variant parameter that starts a call of VarType, VarIsEmpty or
    // VarIsNull on a variable (push, copy, the result's reference, call, two pops): the
    // chain answers it from the variable, nothing pushed or copied (Sub: which one);
    // anything else runs it as the PushType it is.
    VariantQuery,
    // A try statement entered; its try or except part left (Sub: which) where no finally
    // part, error or jump out of the statement waits (anything else: the plain interpreter).
    EnterTry, LeaveTry,
};

// A straight run of translated number instructions that RunBlock executes as one
// (see ps_fast_expr.cpp): temporaries the run pushes and pops live in registers,
// operands are pre-resolved pointers. Made when the run is first reached, from the
// types the frame's cells have then; later entries check those again.
enum class PSBlockCode : std::uint8_t;

struct PSBlockOp {
    PSBlockCode Code{};
    std::uint8_t Sub = 0;     // comparison byte, size, or step
    std::uint16_t Insn = 0;   // the instruction (within the block) the op belongs to
    std::uint32_t Target = 0; // jumps: where to go when taken; End: where the block ends
    std::uint32_t Else = 0;   // jumps: where to go otherwise
    std::uint32_t Extra = 0;  // element addresses: element size
    // Element addresses: the operands of Use the address goes to (1 D, 2 A, 4 B).
    // A branch that leaves the block only one way: 1 when taken, 0 when not.
    // A statement start: 1 where an element's place is handed on past it (after the hook,
    // which could move the element, the place is taken again: RetakePlaces).
    std::uint8_t Mask = 0;
    // In a based block's copy of the operations (PSBlockCache::Based): how each operand is
    // read, two bits each (D, then A, then B): 0 the place it holds, 1 that many bytes from
    // the base (the frame's return address cell), 2 the target of the reference cell lying
    // that far. 0 in the block's own operations.
    std::uint8_t Fr = 0;
    std::uint16_t Link = 0; // that branch: its entry in PSBlockCache::Side
    // Destination, left and right operands: where the values lie. Fixed places and
    // registers are set when the block is made, frame cells at entry (through the block's
    // Patches), element addresses by the operation before that computes them (through its
    // Use, or its entries in PSBlock::Hands): the only writes once the block is made, each
    // through the pointer kept for it.
    void* D = nullptr;
    void* A = nullptr;
    void* B = nullptr;
    PSBlockOp* Use = nullptr;
};

// One operation an element operation of form M (ElemDynM, PtrDynM) hands the element's
// place to: that operation lies Delta operations after it in the block's Ops (QuietDelta in
// Quiet; each based copy keeps the places of its operations), Mask says which of its
// operands take the place (1 D, 2 A, 4 B), Offset how far into the element (a field's).
struct PSPlaceHand {
    std::int32_t Delta = 0, QuietDelta = 0;
    std::uint32_t Offset = 0;
    std::uint8_t Mask = 0;
    bool Last = false; // the element operation's last entry
};

struct PSCellCache;

struct PSBlockStackCell {
    std::uint32_t Rel = 0;        // variable number - frame base
    TPSTypeRec* Type = nullptr;   // the type the cell must still have
    std::uint32_t Slot = 0;       // the operand slot it was made as
    // Its data pointer goes to PSBlock::Patches[PatchBegin, PatchEnd) at entry (unless
    // they hold it already: PSCellCache::Patched, the place last written
    // there; PatchFrom and PatchTo below: that range itself, the list not changed once the
    // block is made).
    std::uint32_t PatchBegin = 0, PatchEnd = 0;
    // A reference cell: the type of what it must point at (its place is patched in;
    // references do not change while the frame lives but by instructions no block holds).
    TPSTypeRec* RefType = nullptr;
    // That reference cell is copied into a reference temporary of the block, which keeps
    // no array block: the cell must keep none either.
    bool NoKeep = false;
    // A field of the cell's record (or of the record the reference refers to): its
    // place lies this many bytes further.
    std::uint32_t Offset = 0;
    void** const* PatchFrom = nullptr;
    void** const* PatchTo = nullptr;
    // What runs found out about the cell: made with it (PSCellHome).
    PSCellCache* Cache() const;
};

// The caches of a frame cell (PSBlockStackCell::Cache), made with it, as a block's are
// (PSBlockHome): the check of a block's cells reads each cell and its place as one record.
// Patched: the place last written into the operations (nil: to be written at the next
// entry); Based, once the block is based (PSBlockCache::FrState 2), where the cell's value
// (its field; a reference: the cell itself) lies from the frame's base, never changed after.
struct PSCellCache {
    void* Patched = nullptr;
    std::intptr_t Based = 0;
};

// A frame cell and its caches (PSBlock::Cells).
struct PSCellHome final : PSCellCache, PSBlockStackCell {
    PSCellHome() = default;
    PSCellHome(const PSBlockStackCell& c) : PSBlockStackCell(c) {}
};

inline PSCellCache* PSBlockStackCell::Cache() const
{
    return const_cast<PSCellHome*>(static_cast<const PSCellHome*>(this));
}

struct PSBlockTemp {
    TPSTypeRec* Type = nullptr;
    std::uint16_t PushInsn = 0, PopInsn = 0;
    // The instruction whose operation first writes the temporary (0xFFFF: none): before
    // it, the register does not hold the temporary's value yet, which is still zero.
    std::uint16_t FirstWrite = 0xFFFF;
    std::uint32_t Reg = 0;
    // A reference temporary: the type of what it points at (as the block is made), and
    // each instruction that sets it with that type then. Its register holds the place,
    // the one after it the dynamic-array block the place lies in (nil: none).
    TPSTypeRec* Target = nullptr;
    std::vector<std::pair<std::uint16_t, TPSTypeRec*>> Sets;
    // Those of the sets that make it a global's place, which no operation writes: the place.
    std::vector<std::pair<std::uint16_t, void*>> Fixed;
};

// A register a stop refills before the block's temporaries are pushed: a copy into a
// temporary the block dropped (the next operation reads the copy's source itself) left it
// unwritten, or an element operation dropped for an earlier one on the same element left a
// reference temporary unwritten; it gets the value it would hold, from the source (a fixed
// place, a frame cell, or another register), plus Add (4 bytes: an index plus a constant
// folded, wrapping; more: a place, the other's plus the signed distance between the two).
struct PSBlockRefill {
    std::uint8_t Size = 0;
    std::uint32_t Reg = 0;
    void* Fixed = nullptr;
    std::int32_t Cell = -1, SrcReg = -1;
    std::uint32_t Add = 0;
};

// The state at one place a block can leave from (PSBlock::Exits: the stop before each of
// its instructions, its end, each side way out of its middle), made with the block and not
// changed after. Leaving there (TPSExec::TakeExit) does its refills, then pushes the
// temporaries alive there as the cells the plain interpreter has there, with the values
// they hold after the block's first Done instructions.
struct PSBlockExit {
    std::uint16_t Done = 0; // the block's instructions done there
    // The refills (PSBlock::ExitRefills[RefillBegin, RefillEnd)), and the temporaries pushed,
    // bottom first (PSBlock::ExitTemps, indexes into Temps, and beside them their cells'
    // layout as TPSStack::PushRun pushes them, ExitRun, [CellBegin, CellEnd); a number
    // filled from its register is not cleared first). Bytes: the room they take; AtOnce:
    // they may be pushed in one run (a few, each of at most 32 bytes), else one by one.
    std::uint32_t RefillBegin = 0, RefillEnd = 0;
    std::uint32_t CellBegin = 0, CellEnd = 0;
    std::uint64_t Bytes = 0;
    bool AtOnce = false;
    // None of them is a reference (whose target a check reads): pushed in a chain, the frame
    // may be kept as after a lone push (see TPSExec::Spilled).
    bool Plain = false;
    // A side way going forward to pops that take just those temporaries, none of a type
    // whose pop does more than drop it, no statement start among them (the end of a `case`
    // an arm jumps to): in a chain they are neither pushed nor popped, and the way goes on
    // where the pops end (PopsEnd), the last one starting at PopsLast.
    bool SkipsPops = false;
    std::uint32_t PopsEnd = 0, PopsLast = 0;
    bool Pushes() const { return CellBegin != CellEnd; }
};

// What runs learnt at a way out whose temporaries a chain pushed as cells (PSBlockLink::
// Pushed; see TPSExec::Spilled): the run of blocks before (TPSExec::FBlockEpoch), the one
// the push began then, and where the top cell lay; Misses: the pushes that did not find the
// run of last time, up to the first that did (where none ever does, a recursion's frames,
// it is no longer looked for). Written anew by each push that does not find them; a new run
// of blocks before the push is a miss by itself.
struct PSExitSeen {
    std::uint64_t From = 0, To = 0;
    const void* Top = nullptr;
    std::uint8_t Misses = 0;
};

struct PSBlock;
struct PSBlockCache;
struct PSFastInsn;
struct PSCallPlan;
struct PSPlanCache;
struct PSInsnCache;

// The answer to a question a run asks once and keeps (the block starting at an instruction,
// the plan of a call sequence): not asked yet, asked and there is none, or the thing found.
template <typename T>
class PSOnce {
public:
    bool Asked() const { return State != 0; }
    bool None() const { return State == 1; }
    bool Found() const { return State == 2; }
    const T& Get() const { return Value; } // (T{} unless found)
    void SetNone() { State = 1, Value = T{}; }
    void Set(T v) { Value = std::move(v), State = 2; }
    void Forget() { State = 0, Value = T{}; }

private:
    std::uint8_t State = 0;
    T Value{};
};

// Where a way out of a block leads (PSBlockCache::Next, Side): learnt the first time it is
// taken, never changed after (what it names lives as long as the translation); and what the
// pushes there found (Pushed, written by each push: see PSExitSeen).
struct PSBlockLink {
    const PSBlock* Blk = nullptr;
    // Or the instruction there, where it is one that runs in the chain too (ExecBlock):
    // pops, a return, a call sequence with a plan.
    const PSFastInsn* To = nullptr;
    // It starts a statement or lies back: going there is watched (the hook, the status).
    bool Watched = false;
    std::uint32_t Line = 0; // the statement starting there (PSFastInsn::Line)
    // The way out pushes temporaries of the block as cells there (its PSBlockExit): how
    // those pushes found the frame.
    PSExitSeen Pushed;
};

// Blocks placed anew this many times on a return to them, or at a linked entry, are
// addressed from the frame's base from then on (see PSBlockCache::FrState).
inline constexpr std::uint32_t kPSBaseAfter = 4;
// The proofs a block after a call is tried for (PSBlockCache::AfterCall): where calls from more
// places than it keeps take turns, it is checked as before instead of proved anew each time.
inline constexpr std::uint32_t kPSAfterProofs = 16;

// A few plans a block was found to hold for (a recursion's blocks are entered from a frame
// of each of its calls in turn): the oldest gives way to a new one.
struct PSPlanSet {
    static constexpr std::uint32_t Kept = 4;
    const PSCallPlan* Plans[Kept] = {};
    std::uint32_t Next = 0;
    bool Has(const PSCallPlan* p) const
    {
        for (const PSCallPlan* q : Plans)
            if (q == p)
                return true;
        return false;
    }
    void Add(const PSCallPlan* p)
    {
        Plans[Next] = p;
        Next = (Next + 1) % Kept;
    }
    void Clear() { *this = PSPlanSet{}; }
};

struct PSBlock {
    std::uint32_t Depth = 0;      // call-stack count - frame base at entry
    std::uint16_t Count = 0;      // instructions covered
    std::uint32_t LastStart = 0;  // first byte of the last one
    std::uint64_t TempBytes = 0;  // stack room the temporaries would take as cells
    std::uint32_t TempCells = 0;  // and their number (Temps.size())
    std::vector<std::uint32_t> Starts; // first byte of each instruction
    std::vector<PSBlockOp> Ops;
    std::vector<PSCellHome> Cells;
    std::vector<PSBlockTemp> Temps;
    std::vector<void**> Patches; // operand fields that name frame cells
    std::unique_ptr<std::uint64_t[]> Regs;
    std::uint32_t RegCount = 0;
    // Some operation reads a temporary before anything writes it: the entry zeroes the
    // registers (they start at zero, as freshly pushed cells would).
    bool NeedZero = false;
    // What runs found out about it: the caches made with it (PSBlockHome).
    PSBlockCache* Cache() const;
    // Its ways out: the stop before each instruction k (Exits[k]), its end (Exits[Count]),
    // then each side way out of its middle (Exits[Count + 1 + Link]); and what they hold, each
    // a range of these (see PSBlockExit).
    std::vector<PSBlockExit> Exits;
    std::vector<std::uint32_t> ExitTemps;
    std::vector<TPSStack::RunCell> ExitRun;
    std::vector<PSBlockRefill> ExitRefills;
    const PSBlockExit& Stop(std::uint32_t k) const { return Exits[k]; }
    const PSBlockExit& End() const { return Exits[Count]; }
    const PSBlockExit& Side(std::uint32_t Link) const { return Exits[Count + 1u + Link]; }
    std::size_t Sides() const { return Exits.size() - Count - 1u; }
    // Some jump goes on at a place of the block itself: the instructions run are not a
    // prefix of the block's, so it does not run where instructions are counted.
    bool Inner = false;
    // The operations as a chain runs them where no hook has work (ExecBlock's Chain 2):
    // Ops without the statement starts (Line), which do nothing there; QuietOps: their
    // first (Ops' where the block has no statement start inside).
    std::vector<PSBlockOp> Quiet;
    const PSBlockOp* QuietOps = nullptr;
    // The tables of its Switch operations (each names its own, B).
    std::vector<const PSBlockOp*> Cases;
    // The places its element operations of form M hand on (each the entries from its Link
    // on, to the one marked Last; see PSPlaceHand).
    std::vector<PSPlaceHand> Hands;
    // Where there are two copies, entries place the frame cells in QuietOps' operands only
    // (Patches), the copy most runs take; Ops' (OpsPatches, the same ranges) are placed
    // from the cells' Patched when a run takes them and PSBlockCache::OpsStale says they lag.
    std::vector<void**> OpsPatches;
    bool Copies = false;
};

// A based block's operations (PSBlockCache::Based): copies of its Ops and Quiet whose
// operands on frame cells are offsets from the frame's base, read by the R forms (Fr says
// how), and whose jumps inside (Use), handed-on places (Use) and Switch tables (B, into
// Cases) lead into the copies themselves.
struct PSBasedOps {
    std::vector<PSBlockOp> Ops, Quiet;
    const PSBlockOp* QuietOps = nullptr; // as PSBlock::QuietOps
    std::vector<const PSBlockOp*> Cases;
};

// The caches of a block (PSBlock::Cache), held by the translation beside its blocks. Each
// holds only what its runs found out, and goes with the translation (DropTranslations).
// The fields every entry reads (Epoch, OpsStale, Entry, Run) come last, on one cache line
// of their own right before the block's head (Depth, TempBytes: PSBlockHome), and the ways
// on (Next) before them; what only a check, a placing or a proof reads comes first.
struct PSBlockCache {
    std::vector<PSBlockLink> Side;
    // The plan whose entry (EnterLinked) placed its operands last, and the first cell it
    // pushed then (nil: placed since by anyone else, who clears it): entered again on cells
    // at the same place, the operands are where they are to be.
    const PSCallPlan* LinkedBy = nullptr;
    const void* LinkedFirst = nullptr;
    // Its frame cells addressed from the frame's base instead of placed in its operands
    // (a recursion's blocks, placed anew at nearly every entry): 0 not yet (Moves: the
    // entries that placed them anew, counted up to kPSBaseAfter), 1 it cannot be, 2 so; 1 and
    // 2 never change. Then a check looks at each cell's place against the base, and nothing
    // is written into the operations; BasedBy: the plans whose linked entries found its
    // cells where the block reads them (the oldest gives way).
    std::uint8_t FrState = 0;
    std::uint32_t Moves = 0;
    PSPlanSet BasedBy;
    // Its operations as a based block runs them (Run points into them from then on): made
    // when FrState turns 2, never stale after (the cells' offsets from the base never
    // change); nil before.
    std::unique_ptr<const PSBasedOps> Based;
    // A based block a chain goes on with after a return from a planned call (AfterCall)
    // into a frame a planned call of the same chain made (one of AfterFrames: a recursion
    // has a frame for each of its calls), every cell it reads one those two plans pushed:
    // the plans push their cells alike each time, so where the frame is that call's again,
    // only the frame's place among the chain's callers, the stack's depth, the room for its
    // temporaries and where the call's cells lie from the base (AfterDelta; 0: it reads none
    // of them) need looking at (see TPSExec::ReturnedTo). Written by each proof that holds
    // (AfterFrames cleared where the call or delta differs); AfterProofs counts the proofs
    // tried, up to kPSAfterProofs, after which none is tried.
    const PSCallPlan* AfterCall = nullptr;
    PSPlanSet AfterFrames;
    std::intptr_t AfterDelta = 0;
    std::uint32_t AfterProofs = 0;
    // Where its end leads (jump taken, not taken), and its ways out of the middle (one for
    // each side way of PSBlock::Exits): see PSBlockLink.
    PSBlockLink Next[2];
    // The run of blocks (TPSExec::FBlockEpoch) in which the entry checks last held:
    // within one run the frame's cells stay as they were, so they need not be checked again.
    // Written by each check that holds (0: none holds now); a new run (NewEpoch) leaves it
    // behind. (It starts the line the entry reads: see above.)
    alignas(64) std::uint64_t Epoch = 0;
    // Where there are two copies (PSBlock::Copies): Ops' operands lag behind QuietOps'. Set
    // by each entry that places QuietOps only; cleared when Ops are placed from the cells'
    // Patched, or the block turns based.
    bool OpsStale = false;
    // What its entry does before its first operation: 1 zero the registers (NeedZero, set
    // when made), 2 take the frame's base (added when it turns based, FrState 2).
    std::uint8_t Entry = 0;
    // The operations its runs take: [0] all of them, [1] the quiet copy (a chain's where no
    // hook has work). The block's own (Ops, QuietOps), set when made; Based's once it turns
    // based.
    const PSBlockOp* Run[2] = {};
};

// A block and its caches, made together (PSFastProc::Blocks): the caches lie at a fixed
// distance before the block, so that a run reaches them from the block by an addition,
// not by a load (a block's entry and a chain's way on to its next block start there).
// The block itself does not change once made; its home is never const. (The caches end on
// a whole cache line: the block starts one.)
struct PSBlockHome final : PSBlockCache, PSBlock {};

inline PSBlockCache* PSBlock::Cache() const
{
    return const_cast<PSBlockHome*>(static_cast<const PSBlockHome*>(this));
}

// A call sequence (see MarkCalls) as its cells, pushed at once, and a list of steps
// that cannot fail filling them, made when the
// sequence is first reached, from the frame as it is then; each entry checks the
// frame's depth, the types of the frame cells it reads and the stack's room, else the
// instructions run one by one (RunCallSeq).
// SetCalc: a 32-bit cell := a value read, then an operation with another (an argument
// like `n - 1`), as one step; SetAdd and SetSub the same for + and -, the most common.
// Zero and Skip only fill a cell of PSCallPlan::Fill that no step fills: cleared, or left
// to be written whole (the return address).
// Text8 and Text16: a text cell takes one more holder of the string at the place read (an
// 8-bit or a UTF-16 handle), written whole.
enum class PSCallCode : std::uint8_t {
    Set, Calc, Ref, Set1, Set2, Set4, Set8, SetCalc, SetAdd, SetSub, Zero, Skip, Text8, Text16,
    // A record passed by value whose fields hold texts or dynamic arrays (SrcType: its type):
    // copied into the cell, pushed cleared, as the assignment copies it.
    Record,
    // A UTF-16 text parameter built from UTF-16 texts (`F('a' + s + 'b')`): Sub parts,
    // from PSCallPlan::Parts[Base2].
    Concat16
};

struct PSCallSrc {
    std::uint8_t Kind = 0;   // 0 a fixed place, 1 a frame cell (index into Frame), 2 a cell of the sequence,
                             // 3 an element (index into Elements)
    std::uint32_t Index = 0;
    void* Fixed = nullptr;
};

struct PSCallOp {
    // Set: a copy of Sub bytes (Set1..Set8 where that is 1, 2, 4 or 8).
    PSCallCode Code = PSCallCode::Set;
    std::uint8_t Sub = 0;       // Set: bytes to copy; Calc: operator (+ 0x80: a signed div or mod)
    std::uint32_t Cell = 0;     // the sequence's cell written
    std::uint32_t At = 0;       // where its value lies, from the first cell
    PSCallSrc Src;
    TPSTypeRec* SrcType = nullptr; // Ref: the type referred to
    // Where the value read lies, once the plan is made: Base 0 the fixed place Off, 1 Off
    // bytes from the first cell, 2 + i frame cell i (Off 0).
    std::uint32_t Base = 0;
    std::uintptr_t Off = 0;
    // SetCalc: where the operation's right operand lies (as Base and Off).
    std::uint32_t Base2 = 0;
    std::uintptr_t Off2 = 0;
};

// A cell of a plan filled as it is pushed (PSCallPlan::Fill): where it lies from the
// first cell, its type, and its step (as PSCallOp's: Zero clears it, Skip leaves it to be
// written whole).
struct PSCallFill {
    std::uint32_t Offset = 0;
    PSCallCode Code = PSCallCode::Skip;
    std::uint8_t Sub = 0;
    std::uint8_t Base = 0, Base2 = 0;
    TPSTypeRec* Type = nullptr;
    std::uintptr_t Off = 0, Off2 = 0;
    TPSTypeRec* SrcType = nullptr;
};

struct PSCallFrameCell {
    std::uint32_t Rel = 0;          // variable number - frame base
    TPSTypeRec* Type = nullptr;     // the cell's type
    TPSTypeRec* Target = nullptr;   // a reference: the type it must refer to
};

// An element of an array a plan reads by value (PSCallSrc Kind 3): the array (a dynamic
// one, or a static one of Count elements) is the global at Array, or else the frame cell
// Rel of type Type; its index the constant Index,
// the Integer or Cardinal at IndexAt (a global or a constant), or else the frame cell
// IndexRel, of type IndexType; a computed index (`a[i + 1]`) is that value operated on by
// each of Calcs in turn. Its place is found, and the index checked, at each entry
// (PSPlanElementAt).
struct PSCallElement {
    // A 32-bit operation on the index that cannot fail (PSCallOp::Calc's Sub), with the
    // Integer or Cardinal at At (a global or a constant), or else in frame cell Rel, of type Type.
    struct IndexCalc {
        std::uint8_t Sub = 0;
        const void* At = nullptr;
        std::uint32_t Rel = 0;
        TPSTypeRec* Type = nullptr;
        bool operator==(const IndexCalc&) const = default;
    };
    static constexpr std::size_t MaxCalcs = 4;
    std::uint32_t Rel = 0;
    TPSTypeRec* Type = nullptr;
    std::uint32_t Size = 0;
    std::uint32_t Count = 0;
    void* Array = nullptr;
    const void* IndexAt = nullptr;
    std::uint32_t IndexRel = 0;
    std::uint32_t Index = 0;
    TPSTypeRec* IndexType = nullptr;
    std::array<IndexCalc, MaxCalcs> Calcs{};
    std::uint8_t CalcCount = 0;
    bool operator==(const PSCallElement&) const = default;
};

// The place of element e in the frame at base, nil where the array or its index is not as
// the plan was made for, or the index is out of range.
void* PSPlanElementAt(const PSCallElement& e, const TPSStack& Stack, std::uint32_t base);

struct PSCallPlan {
    static constexpr std::size_t MaxCells = 16; // cells pushed, and frame cells read, at most
    std::uint32_t Depth = 0;  // call-stack count - frame base at entry
    std::uint64_t Bytes = 0;  // stack room of every cell pushed, the return address's included
    std::uint32_t Cells = 0;  // cells pushed, the return address included
    std::uint32_t Clear = 0;  // bit i: cell i starts cleared (see TPSStack::PushRun)
    // Bit i: cell i is a text, whose string the pops after the call let go; Wide: of
    // those, the UTF-16 ones.
    std::uint32_t Texts = 0, Wide = 0;
    // Bit i: cell i holds a record a Record step copied, which the pops after the call
    // finalise (its bit is set in Texts too).
    std::uint32_t Records = 0;
    std::vector<std::uint32_t> Offsets; // each cell's place from the first, the return address last
    std::vector<TPSTypeRec*> Types;     // each cell's type
    // The cells as TPSStack::PushRun pushes them, and where the return address's value lies
    // from the first.
    std::vector<TPSStack::RunCell> Run;
    std::uint32_t RetAt = 0;
    std::vector<PSCallOp> Ops;
    // The step that makes cell Cell a reference (nil: none; the last, where there are more).
    const PSCallOp* RefOf(std::uint32_t Cell) const
    {
        const PSCallOp* ref = nullptr;
        for (const PSCallOp& o : Ops)
            if (o.Code == PSCallCode::Ref && o.Cell == Cell)
                ref = &o;
        return ref;
    }
    // The same steps, one per cell in push order, where no cell has more than one and none
    // is both cleared and filled: each cell is then filled as it is pushed (empty: not so).
    std::vector<PSCallFill> Fill;
    // Where each of those that writes a value (neither Zero nor Skip) is a reference or a
    // 32-bit copy, sum or difference (the most common; QuickOn): each cell is pushed
    // cleared and written in the same pass (Kind 0 nothing more, 1 a reference, 2 a sum),
    // one record a cell, in push order. A copy adds a zero read from a fixed place; a
    // difference has Neg all ones (0: a sum). The last record's Kind has LastCell set too
    // (the fill's loop ends on it: an end pointer would be one more value live across it).
    struct QuickCell {
        static constexpr std::uint8_t KindMask = 3, LastCell = 0x80;
        std::uint32_t Offset = 0; // the cell's place from the first (TPSStack::PushRunFill's)
        std::uint8_t Kind = 0;
        std::uint8_t Base = 0, Base2 = 0;
        std::uint32_t Neg = 0;
        TPSTypeRec* Type = nullptr;
        std::uintptr_t Off = 0, Off2 = 0;
        TPSTypeRec* SrcType = nullptr;
    };
    std::vector<QuickCell> Quick;
    bool QuickOn = false;
    std::vector<PSCallFrameCell> Frame;
    std::vector<PSCallElement> Elements; // read from PSCallOp::Base 2 + Frame.size() on
    // The call: the procedure, where the call instruction starts and ends, the
    // instructions of the sequence.
    TPSInternalProcRec* Callee = nullptr;
    std::uint32_t CallStart = 0, CallEnd = 0;
    int Done = 0;
    // The procedure the call is made in, the pops right after the call that go with a
    // return from it in a chain, and where they end (see TakeRet).
    TPSInternalProcRec* Caller = nullptr;
    std::uint32_t RetPops = 0, RetEnd = 0;
    // What runs found out about it: the caches made with it (PSPlanHome).
    PSPlanCache* Cache() const;
    // The parts of the Concat16 steps: where each text lies (as PSCallOp's Base and Off).
    // Parts16: some step has them (the texts' sizes are looked at before anything is pushed).
    struct TextPart {
        std::uint32_t Base = 0;
        std::uintptr_t Off = 0;
    };
    std::vector<TextPart> Parts;
    bool Parts16 = false;
    // The callee's own variables its body pushes first (`var line: string;`: a push per
    // variable, no statement start among them, one right after them), pushed cleared with
    // the plan's cells, above the return address: their number, and where the callee goes
    // on after those pushes (0: none). Their places and types follow the return address's
    // in Offsets and Types, their cells its in Run (and Fill). Above: the cells from the
    // return address up; PushCells and PushBytes: every cell pushed, the return address's
    // and the variables' included.
    std::uint32_t Locals = 0, EntryAt = 0, Above = 1;
    std::uint32_t PushCells = 0;
    std::uint64_t PushBytes = 0;
};

// The callee's first block a plan enters at once on the cells it pushed (their types are
// the plan's, so only its operands need placing; see LinkEntry), and the statement starting
// there (PSFastInsn::Line). For each of the block's cells, where the value lies from the
// first cell pushed, and whether it is a reference whose target is the place (Cell: the
// block's record of it, whose operands are placed; Offset: the field of it the block reads,
// past the place, as the cell's own). Stable: every reference among those cells refers to a
// fixed place or a cell the plan pushes: where the plan pushes its cells at the same place,
// the entry places the operands as it did last time.
struct PSLinkedEntry {
    const PSBlock* Block = nullptr;
    std::uint32_t Line = 0;
    struct Cell {
        std::uint32_t At = 0;
        std::uint32_t Offset = 0;
        bool Ref = false;
        const PSBlockStackCell* Cell = nullptr;
    };
    std::vector<Cell> Cells;
    bool Stable = false;
};

// The caches of a call plan (PSCallPlan::Cache), made with it (PSPlanHome). Each holds
// only what runs of the plan found out, and goes with the translation (DropTranslations).
struct PSPlanCache {
    // The callee's linked first block: asked when a chain runs the plan and the callee's
    // first block is made (LinkEntry); never changes after.
    PSOnce<PSLinkedEntry> Entry;
    // The instruction a return from the call went on at last (AfterPos: where; the pops after
    // the call may have gone with the return), and the block starting there where no statement
    // starts there (asked anew each time AfterPos changes).
    std::uint32_t AfterPos = 0xFFFFFFFFu;
    const PSFastInsn* After = nullptr;
    PSOnce<const PSBlock*> AfterBlk;
    // A return in a chain that leaves cells the plan pushed (a function's result, the left
    // operand of an expression around the call): the run of blocks the caller was in at the
    // call, the runs of the frame with the first 1, 2... of those cells (the last: the one
    // the return began), and the stack count and top cell after it. The same frame again
    // with those cells in the same place gives those runs back (the caller's blocks after
    // the call, and those after it pops them, are not checked again). Written anew by each
    // such return that does not find them.
    static constexpr std::uint32_t LeftKept = 4;
    std::uint64_t LeftFrom = 0, LeftTo[LeftKept] = {};
    std::uint32_t LeftCount = 0;
    const void* LeftTop = nullptr;
    // Bit i: none of the first i + 1 cells is a reference (whose target a check reads, and
    // may differ each time): asked at the first such return, never changes after.
    PSOnce<std::uint8_t> LeftPlain;
    // Returns that did not find the runs of last time, up to the first that did (as
    // PSExitSeen::Misses).
    std::uint8_t LeftMisses = 0;
};

// A plan and its caches, made together (PSFastProc::Plans), as a block's (PSBlockHome).
struct PSPlanHome final : PSPlanCache, PSCallPlan {};

inline PSPlanCache* PSCallPlan::Cache() const
{
    return const_cast<PSPlanHome*>(static_cast<const PSPlanHome*>(this));
}

// The caches of an instruction (PSFastInsn::Cache), one for each, held by the translation
// beside its instructions (PSFastProc::InsnCaches). Each holds only what runs found out, and
// goes with the translation (DropTranslations).
struct PSInsnCache {
    // The plan of the call sequence starting here (CallAt): asked when the sequence is first
    // reached (BuildCallPlan); never changes after.
    PSOnce<const PSCallPlan*> Plan;
    // The block starting here: asked when first reached (BuildBlock); never changes after.
    PSOnce<const PSBlock*> Block;
    // A Pop: the return right after its run of pops: asked when a chain first takes it;
    // never changes after.
    PSOnce<const PSFastInsn*> PopsRet;
    // A lone push run in a chain (see ChainSteps): the run of blocks it was run in last,
    // where its cell lay, and the run of blocks it began then; written anew by each push
    // that does not find them.
    std::uint64_t PushFrom = 0, PushTo = 0;
    const void* PushAt = nullptr;
};

// The runner that takes an instruction in a chain, chosen once when the body is translated
// (PSChooseRunner) from its marks. Where one hands the instruction back (nothing of it
// done), the fallbacks run it (PSRunnerFallsBack): a block starting there, then its
// expression, then the instruction alone. Where only one instruction may run (the hook has
// just changed the status), only calls, returns, expressions and accumulations keep theirs
// (PSOneStep), and no block runs.
enum class PSRunner : std::uint8_t {
    Alone,         // RunFast (a block starting there first)
    Expression,    // RunExpr (ExprEnd; a block starting there first)
    Accumulation,  // RunAccum (AccumEnd); never a block
    Concatenation, // RunConcat (ConcatEnd, no call among the parts)
    ConcatCalls,   // RunConcatCalls (ConcatEnd with calls among the parts)
    TextCall,      // RunTextCall
    CallSequence,  // RunCallSeq (CallAt)
    VariantQuery,  // RunVariantQuery
    Call,          // FastCall
    Ret,           // FastRet
    Pops,          // FastPops (Pops)
};

struct PSFastInsn {
    PSFastKind Kind = PSFastKind::Nop;
    std::uint8_t Sub = 0;     // operator, comparison or invert byte
    PSRunner Runner = PSRunner::Alone; // set once translated
    // A statement starts here (the debug hook wants to see it): the index + 1 of its
    // position record, so the hook need not look the position up (0: none).
    std::uint32_t Line = 0;
    // A Compare whose result the next instruction (a conditional jump, no statement
    // start) tests at once: the pair runs as one, jumping to JumpTo or to JumpEnd.
    bool Fused = false;
    std::uint32_t JumpTrue = 0, JumpFalse = 0;
    // An assignment that starts a string concatenation into a temporary which ends by
    // assigning the temporary back (see MarkAccumulations): index of that last
    // assignment in Insns (0: none).
    std::uint32_t AccumEnd = 0;
    // A PushType of a number temporary that the following instructions only fill,
    // use once and pop (see MarkTemporaries): index of that Pop in Insns (0: none).
    std::uint32_t ExprEnd = 0;
    // The first instruction of a call sequence (the cells a call's parameters and result
    // go in, their fills, then the call; see MarkCalls): index + 1 in Insns of that Call
    // (0: none).
    std::uint32_t CallAt = 0;
    // A Pop with more Pops right after it (no statement start among them): how many of
    // them, this one included, run as one step (0: none).
    std::uint16_t Pops = 0;
    // Call: the script procedure called (nil: a host routine, or a number out of range).
    TPSInternalProcRec* Callee = nullptr;
    // What runs found out about it (PSFastProc::InsnCaches), set once translated.
    PSInsnCache* Cache = nullptr;
    std::uint8_t OpCount = 0;
    std::uint32_t Start = 0;  // position of the opcode byte
    std::uint32_t End = 0;    // position after the last operand byte
    std::uint32_t Target = 0; // jump target (absolute), procedure or type number
    TPSTypeRec* Type = nullptr; // PushType: the type; PushVar: the reference type
    PSFastOp Op[3];
    // The first instruction of a call of a text routine that runs as one step, pops after
    // it included (see MarkTextCalls): index + 1 in PSFastProc::TextCalls (0: none).
    std::uint32_t TextCall = 0;
    // A PushType of a UTF-16 temporary that a text concatenation fills and assigns to its
    // destination before popping it (see MarkConcats): index of that Pop in Insns (0: none).
    std::uint32_t ConcatEnd = 0;
    // Some of its parts (a concatenation's, or an accumulation's built as one) are calls
    // of IntToStr whose values go straight into the text: the hook runs before each, so
    // it runs as a call does.
    bool ConcatCalls = false;
    // An accumulation (AccumEnd) whose instructions between are appends of parts to the
    // temporary and calls of IntToStr, few enough for one concatenation (AccumConcat).
    bool AccumAppends = false;
};

// A call of Length, Copy, Pos, IntToStr, Delete or Insert whose parameters are plain
// values, texts or variables: run on the places the values lie in (RunTextCall), with no
// cell pushed, no text copied into a parameter and the result written where it goes.

struct PSTextCell {
    TPSTypeRec* Type = nullptr; // the type the cell is pushed with
    bool Ref = false;           // a variable's place (PushVar, or a reference cell set to it)
    bool Filled = false;
    PSFastOp Src;               // the value it is filled with, or the variable
    std::uint8_t Calc = 0xFF;   // then an operation on it (+, -, *), with CalcSrc
    PSFastOp CalcSrc;
    bool Via32 = false;         // that in a 32-bit temporary, then copied into the cell
};

struct PSTextCall {
    static constexpr std::size_t MaxCells = 4;
    PSTextRoutine Routine = PSTextRoutine::None;
    std::uint32_t Depth = 0;      // call-stack count - frame base at the first instruction
    std::uint32_t CallStart = 0, CallEnd = 0;
    std::uint32_t End = 0;        // where the last pop ends
    std::uint32_t Count = 0;      // instructions covered
    std::uint32_t Cells = 0;
    PSTextCell Cell[MaxCells];    // in the order they are pushed
};

struct PSFastProc {
    std::vector<PSFastInsn> Insns;
    // Body position -> index into Insns + 1 (0: no translated instruction starts there).
    std::vector<std::uint32_t> At;
    // Cells of the constants, alive as long as the translation.
    std::vector<TPSHeapVariantPtr> Constants;
    std::vector<std::unique_ptr<PSFastWideConst>> WideConstants;
    // The blocks and plans, each with its caches (which only they reach).
    std::vector<std::unique_ptr<PSBlockHome>> Blocks;
    std::vector<std::unique_ptr<PSPlanHome>> Plans;
    // The caches of the instructions (one for each of Insns), apart from them: the records
    // above do not change once made.
    std::vector<PSInsnCache> InsnCaches;
    std::vector<PSTextCall> TextCalls;
    // No translated statement start: the debug hook must see the procedure entered
    // (it then forgets the source position), however the call came in.
    bool NoLines = true;

    const PSFastInsn* Find(std::uint32_t pos) const
    {
        if (pos >= At.size())
            return nullptr;
        const std::uint32_t i = At[pos];
        return i ? &Insns[i - 1] : nullptr;
    }
};

// Whether an instruction can stand in a call sequence (MarkCalls): a push, a fill or a Nop.
bool PSCallSeqPart(const PSFastInsn& i);

// The runner of an instruction whose marks are made (see PSRunner).
PSRunner PSChooseRunner(const PSFastInsn& i);
// Whether an instruction the runner hands back goes on to the fallbacks.
constexpr bool PSRunnerFallsBack(PSRunner r)
{
    return r == PSRunner::Alone || r == PSRunner::Expression || r == PSRunner::Concatenation ||
           r == PSRunner::ConcatCalls || r == PSRunner::TextCall;
}
// The runner where only the one instruction may run.
constexpr PSRunner PSOneStep(PSRunner r)
{
    return r == PSRunner::Call || r == PSRunner::Ret || r == PSRunner::Expression || r == PSRunner::Accumulation
               ? r
               : PSRunner::Alone;
}
// Whether a chain going from block to block may enter a block starting at an instruction
// of this runner (a text built or accumulated there runs as such).
constexpr bool PSBlockMayStart(PSRunner r)
{
    return r != PSRunner::Accumulation && r != PSRunner::Concatenation && r != PSRunner::ConcatCalls;
}

} // namespace vesk::ps
