// The listing of the translated form (TPSExec::ListTranslated): for a developer reading
// what a run made of a program, and for tests that hold it still. Places are named by what
// they are, never by address: rN a block's register, cellN a frame cell placed at entry,
// base+N a frame cell read from the frame's base, @ a fixed place (a global, a constant),
// place the place the operation before hands on.
#include <algorithm>
#include <iterator>
#include <sstream>

#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast_block.h"

namespace vesk::ps {

namespace {

const char* const kListKindNames[] = {
    "Assign", "Calc", "Push", "PushVar", "Pop", "Call", "Goto", "CondGoto", "CondNotGoto", "Ret", "PushType",
    "Compare", "SetFlag", "FlagGoto", "Inc", "Dec", "PopGoto", "Pop2Goto", "Nop", "SetPointer", "CalcI32",
    "CalcF64", "AssignCopy", "CompareS32", "CompareF64", "IncI32", "BooleanNot", "Negate", "VariantQuery",
    "EnterTry", "LeaveTry"};
static_assert(std::size(kListKindNames) == static_cast<std::size_t>(PSFastKind::LeaveTry) + 1);

const char* const kListCallCodeNames[] = {"Set",  "Calc", "Ref",  "Set1",  "Set2",  "Set4",   "Set8",    "SetCalc",
                                          "SetAdd", "SetSub", "Zero", "Skip", "Text8", "Text16", "Record", "Concat16"};
static_assert(std::size(kListCallCodeNames) == static_cast<std::size_t>(PSCallCode::Concat16) + 1);

// A lone instruction's operator (Calc; "/" is div on integers) or comparison (Compare).
const char* const kListOperators[] = {"+", "-", "*", "/", "mod", "shl", "shr", "and", "or", "xor"};
const char* const kListComparisons[] = {">=", "<=", ">", "<", "<>", "="};

// What a block's operand field names (see the head of this file): o one of ops, the copy of
// the block's operations listed, whose frame cells' fields are those of patches.
std::string ListOperand(const PSBlock& b, const std::vector<PSBlockOp>& ops, const std::vector<void**>& patches,
                        const PSBlockOp& o, void* const* field, unsigned which)
{
    const unsigned fr = (o.Fr >> (2 * which)) & 3u;
    if (fr)
        return (fr == 2 ? "ref base+" : "base+") + std::to_string(reinterpret_cast<std::intptr_t>(*field));
    const auto patched = std::find(patches.begin(), patches.end(), field);
    if (patched != patches.end()) {
        const auto at = static_cast<std::uint32_t>(patched - patches.begin());
        for (const PSBlockStackCell& c : b.Cells)
            if (at >= c.PatchBegin && at < c.PatchEnd)
                return "cell" + std::to_string(static_cast<std::int32_t>(c.Rel));
        return "cell";
    }
    for (const PSBlockOp& e : ops) {
        if (e.Use == &o && (e.Mask & (1u << which)) && PSBlockInfo(e.Code).Family == PSBlockFamily::Place)
            return "place";
        if (PSBlockInfo(e.Code).Form != PSBlockForm::M)
            continue;
        // (The listed copy is laid out as Ops.)
        for (const PSPlaceHand* h = &b.Hands[e.Link];; ++h) {
            if (&e + h->Delta == &o && (h->Mask & (1u << which)))
                return "place";
            if (h->Last)
                break;
        }
    }
    const void* const p = *field;
    if (!p)
        return "-";
    const std::uint64_t* const regs = b.Regs.get();
    if (p >= regs && p < regs + b.RegCount)
        return "r" + std::to_string(static_cast<const std::uint64_t*>(p) - regs);
    return "@";
}

// What a block's way out does: the registers of the temporaries it pushes as cells, the
// registers it refills first, whether it skips the pops after it ("" where none of these).
std::string ListExit(const PSBlock& b, const PSBlockExit& x)
{
    std::string s;
    for (std::uint32_t n = x.CellBegin; n < x.CellEnd; ++n)
        s += (s.empty() ? "pushes r" : " r") + std::to_string(b.Temps[b.ExitTemps[n]].Reg);
    for (std::uint32_t n = x.RefillBegin; n < x.RefillEnd; ++n)
        s += (n == x.RefillBegin ? (s.empty() ? "refills r" : ", refills r") : " r") +
             std::to_string(b.ExitRefills[n].Reg);
    if (x.SkipsPops)
        s += ", or skips the pops after it";
    return s;
}

// The block's ways out that push or refill: its end, each side way, and the stops before
// its instructions (a run of them alike as one).
std::string ListExits(const PSBlock& b)
{
    std::string s;
    const auto add = [&s](const std::string& where, const std::string& what) {
        if (!what.empty())
            s += (s.empty() ? "    exits: " : "; ") + where + ' ' + what;
    };
    add("end", ListExit(b, b.End()));
    for (std::uint32_t l = 0; l < b.Sides(); ++l)
        add("side " + std::to_string(l), ListExit(b, b.Side(l)));
    for (std::uint32_t k = 0; k < b.Count;) {
        const std::string what = ListExit(b, b.Stop(k));
        std::uint32_t e = k + 1;
        while (e < b.Count && ListExit(b, b.Stop(e)) == what)
            ++e;
        add("before " + std::to_string(k) + (e - k > 1 ? '-' + std::to_string(e - 1) : std::string()), what);
        k = e;
    }
    return s.empty() ? s : s + '\n';
}

} // namespace

std::string TPSExec::ListTranslated() const
{
    std::ostringstream out;
    for (std::size_t n = 0; n < FProcs.size(); ++n) {
        if (FProcs[n]->IsExternal())
            continue;
        const auto& proc = static_cast<const TPSInternalProcRec&>(*FProcs[n]);
        if (!proc.FFast)
            continue;
        const PSFastProc& fp = *proc.FFast;
        out << "proc " << n;
        if (!proc.ExportName().empty())
            out << ' ' << proc.ExportName();
        out << ": " << fp.Insns.size() << " instructions, " << fp.Blocks.size() << " blocks, " << fp.Plans.size()
            << " plans, " << fp.TextCalls.size() << " text calls\n";
        const auto blockNo = [&fp](const PSBlock* b) {
            for (std::size_t k = 0; k < fp.Blocks.size(); ++k)
                if (fp.Blocks[k].get() == b)
                    return static_cast<std::ptrdiff_t>(k);
            return std::ptrdiff_t{-1};
        };
        const auto link = [&](const PSBlockLink& l) {
            if (l.Blk)
                return "block " + std::to_string(blockNo(l.Blk));
            if (l.To)
                return "@" + std::to_string(l.To->Start) + ' ' +
                       kListKindNames[static_cast<std::size_t>(l.To->Kind)];
            return std::string("-");
        };
        std::vector<bool> covered(fp.Insns.size(), false);
        for (const auto& b : fp.Blocks)
            for (const std::uint32_t s : b->Starts) {
                const PSFastInsn* const i = fp.Find(s);
                if (i)
                    covered[static_cast<std::size_t>(i - fp.Insns.data())] = true;
            }
        for (std::size_t i = 0; i < fp.Insns.size(); ++i) {
            const PSFastInsn& in = fp.Insns[i];
            if (in.Cache->Block.Found()) {
                const PSBlock& b = *in.Cache->Block.Get();
                out << "  block " << blockNo(&b) << " @" << in.Start << ": " << b.Count << " instructions, "
                    << b.RegCount << " registers, " << b.Cells.size() << " frame cells"
                    << (b.Cache()->FrState == 2 ? ", based" : "") << (b.Inner ? ", inner jumps" : "") << '\n';
                // (A based block's runs take its based copy, which names no frame cell placed.)
                const PSBasedOps* const based = b.Cache()->Based.get();
                const std::vector<PSBlockOp>& ops = based ? based->Ops : b.Ops;
                const std::vector<void**> none;
                const std::vector<void**>& patches = based ? none : b.Copies ? b.OpsPatches : b.Patches;
                for (const PSBlockOp& o : ops) {
                    out << "    " << o.Insn << ' ' << PSBlockCodeName(o.Code) << ' '
                        << ListOperand(b, ops, patches, o, &o.D, 0) << ", " << ListOperand(b, ops, patches, o, &o.A, 1)
                        << ", " << ListOperand(b, ops, patches, o, &o.B, 2);
                    if (PSBlockInfo(o.Code).Form == PSBlockForm::Inner || o.Code == PSBlockCode::Switch)
                        out << " to " << (o.Use ? o.Use - ops.data() : -1);
                    out << '\n';
                }
                out << "    next: " << link(b.Cache()->Next[0]) << "; " << link(b.Cache()->Next[1]);
                for (std::size_t s = 0; s < b.Cache()->Side.size(); ++s)
                    out << "; side " << s << ": " << link(b.Cache()->Side[s]);
                out << '\n' << ListExits(b);
            }
            if (covered[i])
                continue;
            out << "  @" << in.Start << ' ' << kListKindNames[static_cast<std::size_t>(in.Kind)];
            const bool calc = in.Kind == PSFastKind::Calc || in.Kind == PSFastKind::CalcI32 ||
                              in.Kind == PSFastKind::CalcF64;
            const bool cmp = in.Kind == PSFastKind::Compare || in.Kind == PSFastKind::CompareS32 ||
                             in.Kind == PSFastKind::CompareF64;
            if (calc && in.Sub < std::size(kListOperators))
                out << ' ' << kListOperators[in.Sub];
            if (cmp && in.Sub < std::size(kListComparisons))
                out << ' ' << kListComparisons[in.Sub];
            if (in.AccumEnd)
                out << " accumulation";
            if (in.ExprEnd)
                out << " expression";
            if (in.ConcatEnd)
                out << " concatenation";
            if (in.TextCall)
                out << " text call";
            if (in.CallAt)
                out << " call sequence" << (in.Cache->Plan.Found() ? " (plan)" : "");
            if (in.Fused)
                out << " fused";
            out << '\n';
        }
        for (const auto& p : fp.Plans) {
            out << "  plan @" << p->CallStart << ": calls proc ";
            std::size_t callee = FProcs.size();
            for (std::size_t c = 0; c < FProcs.size(); ++c)
                if (FProcs[c].get() == p->Callee)
                    callee = c;
            out << callee << ", " << p->Cells << " cells, " << p->Locals << " locals; steps";
            for (const PSCallOp& o : p->Ops)
                out << ' ' << kListCallCodeNames[static_cast<std::size_t>(o.Code)];
            if (p->Cache()->Entry.Found())
                out << "; enters its first block";
            out << '\n';
        }
    }
    return out.str();
}

} // namespace vesk::ps
