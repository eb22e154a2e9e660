// Translation of procedure bodies and the translated instructions (see ps_fast.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "script/runtime/interp/ps_builtins.h"
#include "script/runtime/fast/ps_fast_exec.h"
#include "script/runtime/fast/ps_fast_concat.h"
#include "script/runtime/fast/ps_fast_data.h"
#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

namespace {

// Bounds-checked reading of a body; any short read marks the reader failed.
struct BodyReader {
    const std::uint8_t* Data;
    std::uint32_t Length;
    std::uint32_t Pos;
    bool Ok = true;

    bool Has(std::uint32_t n) const { return Ok && Pos <= Length && Length - Pos >= n; }
    std::uint8_t U8()
    {
        if (!Has(1))
            return Ok = false, 0;
        return Data[Pos++];
    }
    std::uint32_t U32()
    {
        if (!Has(4))
            return Ok = false, 0;
        std::uint32_t v;
        std::memcpy(&v, Data + Pos, 4);
        Pos += 4;
        return v;
    }
};


// Values copied bit for bit by an assignment between two cells of the same base type.
bool IsPlainValue(TPSBaseType b)
{
    switch (b) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64: case btSingle:
    case btDouble: case btExtended: case btCurrency: case btChar: case btWideChar:
        return true;
    default:
        return false;
    }
}

// One 32-bit operation as the operators compute it; false where they report an error.
bool CalcU32(std::uint32_t& l, std::uint32_t r, std::uint8_t op, bool isSigned)
{
    switch (op) {
    case otAdd: l += r; return true;
    case otSub: l -= r; return true;
    case otMul: l *= r; return true;
    case otDiv: case otMod:
        if (r == 0)
            return false;
        if (isSigned) {
            const auto a = static_cast<std::int32_t>(l), b = static_cast<std::int32_t>(r);
            if (a == INT32_MIN && b == -1)
                return false;
            l = static_cast<std::uint32_t>(op == otDiv ? a / b : a % b);
        } else {
            l = op == otDiv ? l / r : l % r;
        }
        return true;
    case otShl: l <<= (r & 31); return true;
    case otShr: l >>= (r & 31); return true;
    case otAnd: l &= r; return true;
    case otOr: l |= r; return true;
    case otXor: l ^= r; return true;
    default: return false;
    }
}

double CalcF64(double l, double r, std::uint8_t op)
{
    switch (op) {
    case otAdd: return l + r;
    case otSub: return l - r;
    case otMul: return l * r;
    default: return l / r;
    }
}

bool AsDouble(const void* p, TPSBaseType b, double& v)
{
    if (b == btDouble || b == btExtended)
        v = PSRead<double>(p);
    else if (b == btS32)
        v = PSRead<std::int32_t>(p);
    else
        return false;
    return true;
}

} // namespace

std::uint32_t TPSExec::IsStatementStart(const TPSInternalProcRec*, std::uint32_t) const { return 0; }

void TPSExec::DropTranslations()
{
    ++FTranslationDrops;
    NewEpoch();
    for (auto& p : FProcs)
        if (!p->IsExternal()) {
            auto* ip = static_cast<TPSInternalProcRec*>(p.get());
            ip->FFast.reset();
            ip->FFastTried = false;
            ip->FRunCount = 0;
        }
}

void TPSExec::SetTranslation(bool on)
{
    FFastOn = on;
    if (!on)
        DropTranslations();
}

PSRunner PSChooseRunner(const PSFastInsn& i)
{
    using R = PSRunner;
    // (The marks rarely meet on one instruction; where they do, the first here wins.)
    return i.TextCall                     ? R::TextCall
           : i.ConcatEnd && i.ConcatCalls ? R::ConcatCalls
           : i.Kind == PSFastKind::Call   ? R::Call
           : i.Kind == PSFastKind::Ret    ? R::Ret
           : i.CallAt                     ? R::CallSequence
           : i.Kind == PSFastKind::VariantQuery ? R::VariantQuery
           : i.Pops                       ? R::Pops
           : i.ConcatEnd                  ? R::Concatenation
           : i.AccumEnd                   ? R::Accumulation
           : i.ExprEnd                    ? R::Expression
                                          : R::Alone;
}

// Decodes a body once. An instruction the translation does not take is skipped over
// (the plain interpreter runs it); bytes that do not decode end the translation there.
void TPSExec::Translate(TPSInternalProcRec* p)
{
    p->FFastTried = true;
    auto fp = std::make_unique<PSFastProc>();
    const std::uint32_t len = p->Length();
    fp->At.assign(len, 0);
    BodyReader r{p->Data(), len, 0};
    TPSTypeRec* pointerType = PointerType();

    // One operand; false when it does not decode or names something that does not
    // exist (the plain interpreter then reports it). Constants become cells here.
    const auto operand = [&](PSFastOp& o, bool& taken) -> bool {
        const std::uint8_t kind = r.U8();
        const std::uint32_t n = r.U32();
        if (!r.Ok)
            return false;
        const auto varOk = [&](std::uint32_t v) { return v >= PSAddrStackStart || v < FGlobalVars.Count(); };
        switch (kind) {
        case okVariable:
            o.Kind = n < PSAddrStackStart ? PSFastOperand::Global : PSFastOperand::Stack;
            o.Var = n;
            if (!varOk(n)) {
                taken = false;
            } else if (n < PSAddrStackStart) {
                // Global cells never move while the program is loaded, nor change type.
                const PPSVariant cell = FGlobalVars.At(n);
                if (cell->FType && cell->FType->BaseType() != btPointer) {
                    o.Kind = PSFastOperand::Direct;
                    o.ConstData = cell->Data();
                    o.ConstType = cell->FType;
                }
            }
            return true;
        case okConstIndex: case okVarIndex:
            o.Kind = kind == okConstIndex ? PSFastOperand::Index : PSFastOperand::VarIndex;
            o.Var = n;
            o.Index = r.U32();
            if (!varOk(n) || (kind == okVarIndex && !varOk(o.Index)))
                taken = false;
            return r.Ok;
        case okConstant: {
            if (n >= FTypes.size())
                return false;
            TPSTypeRec* t = FTypes[n].get();
            o.Kind = PSFastOperand::Constant;
            o.ConstType = t;
            const TPSBaseType b = t->BaseType();
            if (b == btString || b == btPChar || b == btWideString || b == btUnicodeString) {
                const std::uint32_t l = r.U32();
                const std::uint64_t bytes = b == btString || b == btPChar ? l : std::uint64_t{l} * 2;
                if (!r.Ok || !r.Has(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu))) ||
                    bytes > len)
                    return false;
                TPSHeapVariantPtr cell(CreateHeapVariant(t));
                if (b == btString || b == btPChar) {
                    tbtString text(reinterpret_cast<const char*>(r.Data + r.Pos), l);
                    if (b == btString) { // '' too: its form is the empty handle
                        auto w = std::make_unique<PSFastWideConst>();
                        PSStrSet16(&w->Wide, Utf8ToUtf16(text));
                        w->Narrow = text;
                        w->SameUtf8 = Utf16ToUtf8(PSStrGet16(&w->Wide)) == text;
                        o.Wide = w.get();
                        fp->WideConstants.push_back(std::move(w));
                    }
                    PSStrSet8(cell->Data(), std::move(text));
                } else {
                    tbtUnicodeString s(l, u'\0');
                    std::memcpy(s.data(), r.Data + r.Pos, bytes);
                    PSStrSet16(cell->Data(), std::move(s));
                }
                r.Pos += static_cast<std::uint32_t>(bytes);
                o.ConstData = cell->Data();
                fp->Constants.push_back(std::move(cell));
                return true;
            }
            if (b == btProcPtr) {
                r.U32();
                taken = false;
                return r.Ok;
            }
            switch (b) {
            case btU8: case btS8: case btChar: case btU16: case btS16: case btWideChar: case btU32: case btS32:
            case btSingle: case btDouble: case btExtended: case btS64: case btCurrency: case btSet:
                break;
            default:
                return false;
            }
            if (!r.Has(t->RealSize()))
                return false;
            TPSHeapVariantPtr cell(CreateHeapVariant(t));
            std::memcpy(cell->Data(), r.Data + r.Pos, t->RealSize());
            r.Pos += t->RealSize();
            o.ConstData = cell->Data();
            fp->Constants.push_back(std::move(cell));
            return true;
        }
        default:
            return false;
        }
    };

    while (r.Pos < len) {
        PSFastInsn in;
        in.Start = r.Pos;
        const std::uint8_t op = r.U8();
        bool taken = true;
        bool decoded = true;
        // Operands of an instruction that is decoded only to be skipped.
        const auto ops = [&](int count) {
            for (int i = 0; i < count && decoded; ++i) {
                PSFastOp o;
                bool t2 = true;
                decoded = operand(o, t2);
            }
            taken = false;
        };
        const auto rel = [&]() {
            const std::uint32_t off = r.U32();
            return off; // made absolute once the instruction's end is known
        };
        std::uint32_t jump = 0;
        bool hasJump = false;
        const auto writable = [&](const PSFastOp& o) {
            if (o.Kind == PSFastOperand::Constant)
                taken = false;
        };
        switch (op) {
        case opAssign: case opCalc: case opCompare: {
            if (op != opAssign)
                in.Sub = r.U8();
            in.Kind = op == opAssign ? PSFastKind::Assign : op == opCalc ? PSFastKind::Calc : PSFastKind::Compare;
            in.OpCount = op == opCompare ? 3 : 2;
            for (int i = 0; i < in.OpCount && decoded; ++i)
                decoded = r.Ok && operand(in.Op[i], taken);
            writable(in.Op[0]);
            break;
        }
        case opPush: case opPushVar: case opInc: case opDec:
            in.Kind = op == opPush ? PSFastKind::Push : op == opPushVar ? PSFastKind::PushVar
                      : op == opInc ? PSFastKind::Inc : PSFastKind::Dec;
            in.OpCount = 1;
            decoded = operand(in.Op[0], taken);
            if (op != opPush)
                writable(in.Op[0]);
            if (op == opPushVar) {
                in.Type = pointerType;
                if (in.Op[0].Kind != PSFastOperand::Global && in.Op[0].Kind != PSFastOperand::Stack &&
                    in.Op[0].Kind != PSFastOperand::Direct)
                    taken = false;
                if (!pointerType)
                    taken = false;
            }
            break;
        case opPop: in.Kind = PSFastKind::Pop; break;
        case opRet: in.Kind = PSFastKind::Ret; break;
        case opNop: in.Kind = PSFastKind::Nop; break;
        case opCall:
            in.Kind = PSFastKind::Call;
            in.Target = r.U32();
            break;
        case opPushType:
            in.Kind = PSFastKind::PushType;
            in.Target = r.U32();
            if (in.Target < FTypes.size())
                in.Type = FTypes[in.Target].get();
            else
                taken = false;
            break;
        case opGoto: case opFlagGoto: case opPopGoto: case opPop2Goto:
            in.Kind = op == opGoto ? PSFastKind::Goto : op == opFlagGoto ? PSFastKind::FlagGoto
                      : op == opPopGoto ? PSFastKind::PopGoto : PSFastKind::Pop2Goto;
            jump = rel();
            hasJump = true;
            break;
        case opCondGoto: case opCondNotGoto:
            in.Kind = op == opCondGoto ? PSFastKind::CondGoto : PSFastKind::CondNotGoto;
            jump = rel();
            hasJump = true;
            in.OpCount = 1;
            decoded = r.Ok && operand(in.Op[0], taken);
            break;
        case opSetFlag:
            in.Kind = PSFastKind::SetFlag;
            in.OpCount = 1;
            decoded = operand(in.Op[0], taken);
            in.Sub = r.U8();
            break;
        case opBooleanNot: case opNegate:
            in.Kind = op == opBooleanNot ? PSFastKind::BooleanNot : PSFastKind::Negate;
            in.OpCount = 1;
            decoded = operand(in.Op[0], taken);
            writable(in.Op[0]);
            break;
        case opCallVar: case opIntegerNot: ops(1); break;
        case opSetPointer:
            in.Kind = PSFastKind::SetPointer;
            in.OpCount = 2;
            for (int i = 0; i < 2 && decoded; ++i)
                decoded = r.Ok && operand(in.Op[i], taken);
            if (in.Op[0].Kind != PSFastOperand::Stack)
                taken = false;
            break;
        case opSetCopyPointer: ops(2); break;
        case opEnterTry:
            in.Kind = PSFastKind::EnterTry;
            for (int i = 0; i < 4; ++i)
                r.U32();
            break;
        case opLeaveTryPart:
            in.Kind = PSFastKind::LeaveTry;
            in.Sub = r.U8();
            if (in.Sub == tpLeave) {
                r.U32();
                r.U32();
            }
            taken = in.Sub == tpEndTry || in.Sub == tpEndExcept;
            break;
        default:
            decoded = false;
            break;
        }
        if (!decoded || !r.Ok)
            break;
        in.End = r.Pos;
        if (hasJump)
            in.Target = in.End + jump; // modulo 2^32, as the plain interpreter computes it
        if (!taken)
            continue;
        in.Line = IsStatementStart(p, in.Start);
        Specialise(in);
        fp->Insns.push_back(in);
        fp->At[in.Start] = static_cast<std::uint32_t>(fp->Insns.size());
    }
    // A comparison and the conditional jump right after it that tests its result.
    for (std::size_t i = 0; i + 1 < fp->Insns.size(); ++i) {
        PSFastInsn& c = fp->Insns[i];
        const PSFastInsn& j = fp->Insns[i + 1];
        if ((c.Kind == PSFastKind::Compare || c.Kind == PSFastKind::CompareS32 || c.Kind == PSFastKind::CompareF64) &&
            (j.Kind == PSFastKind::CondGoto || j.Kind == PSFastKind::CondNotGoto) && j.Start == c.End && !j.Line &&
            j.Op[0].Kind == c.Op[0].Kind && j.Op[0].Var == c.Op[0].Var &&
            (c.Op[0].Kind == PSFastOperand::Direct || c.Op[0].Kind == PSFastOperand::Stack)) {
            c.Fused = true;
            c.JumpTrue = j.Kind == PSFastKind::CondGoto ? j.Target : j.End;
            c.JumpFalse = j.Kind == PSFastKind::CondGoto ? j.End : j.Target;
        }
    }
    MarkAccumulations(*fp);
    MarkTemporaries(*fp);
    MarkCalls(*fp);
    MarkVariantQueries(*fp);
    MarkTextCalls(*fp);
    MarkConcats(*fp);
    MarkConcatArgs(*fp);
    fp->NoLines = std::none_of(fp->Insns.begin(), fp->Insns.end(), [](const PSFastInsn& in) { return in.Line != 0; });
    fp->InsnCaches.resize(fp->Insns.size());
    for (std::size_t i = 0; i < fp->Insns.size(); ++i) {
        fp->Insns[i].Cache = &fp->InsnCaches[i];
        fp->Insns[i].Runner = PSChooseRunner(fp->Insns[i]);
    }
    p->FFast = std::move(fp);
}

// `x := x + a + b ...` compiles to: push a temporary, temp := x, temp += a, temp += b
// ..., x := temp, pop. Copying x into the temporary's first append makes such a
// statement in a loop quadratic, so the instructions from the first assignment to the
// last run as one (RunAccum) and append into the string x and the temporary share.
// Marked only where nothing inside can look at x meanwhile: no operand names x, the
// temporary is only appended to, calls only reach built-ins that touch nothing but
// their parameters, and no statement starts (the debug hook) or jumps lie inside.
void TPSExec::MarkAccumulations(PSFastProc& fp) const
{
    const auto names = [](const PSFastOp& o, std::uint32_t var) {
        return o.Kind != PSFastOperand::Constant && (o.Var == var || (o.Kind == PSFastOperand::VarIndex && o.Index == var));
    };
    const auto isString = [](const TPSTypeRec* t) {
        return t && (t->BaseType() == btUnicodeString || t->BaseType() == btString);
    };
    for (std::size_t i = 1; i < fp.Insns.size(); ++i) {
        PSFastInsn& a = fp.Insns[i];
        const PSFastInsn& push = fp.Insns[i - 1];
        if (a.Kind != PSFastKind::Assign || push.Kind != PSFastKind::PushType || push.End != a.Start ||
            !isString(push.Type) || a.Op[0].Kind != PSFastOperand::Stack ||
            (a.Op[1].Kind != PSFastOperand::Stack && a.Op[1].Kind != PSFastOperand::Direct) ||
            (a.Op[1].Kind == PSFastOperand::Direct && !isString(a.Op[1].ConstType)) || a.Op[1].Var == a.Op[0].Var)
            continue;
        const std::uint32_t temp = a.Op[0].Var, x = a.Op[1].Var;
        bool appended = false;
        for (std::size_t k = i + 1; k < fp.Insns.size(); ++k) {
            const PSFastInsn& in = fp.Insns[k];
            if (in.Start != fp.Insns[k - 1].End || in.Line)
                break;
            if (in.Kind == PSFastKind::Assign && in.Op[0].Kind == a.Op[1].Kind && in.Op[0].Var == x &&
                in.Op[1].Kind == PSFastOperand::Stack && in.Op[1].Var == temp) {
                if (appended)
                    a.AccumEnd = static_cast<std::uint32_t>(k);
                break;
            }
            bool ok = true;
            switch (in.Kind) {
            case PSFastKind::PushType: case PSFastKind::Push: case PSFastKind::PushVar: case PSFastKind::Pop:
            case PSFastKind::Assign: case PSFastKind::AssignCopy: case PSFastKind::Calc: case PSFastKind::CalcI32:
            case PSFastKind::CalcF64: case PSFastKind::Inc: case PSFastKind::Dec: case PSFastKind::IncI32:
            case PSFastKind::Nop:
                break;
            case PSFastKind::Call: {
                const TPSProcRec* target = in.Target < FProcs.size() ? FProcs[in.Target].get() : nullptr;
                ok = target && target->IsExternal() &&
                     PSBuiltinTouchesOnlyParams(static_cast<const TPSExternalProcRec*>(target));
                break;
            }
            default:
                ok = false;
                break;
            }
            for (int o = 0; ok && o < in.OpCount; ++o) {
                const PSFastOp& op = in.Op[o];
                // A global reference might lead to x; stack ones are checked when the span runs.
                if (names(op, x) || op.Kind == PSFastOperand::Global)
                    ok = false;
                else if (names(op, temp))
                    ok = o == 0 && in.Kind == PSFastKind::Calc && in.Sub == otAdd;
            }
            if (!ok)
                break;
            appended = appended || (in.Kind == PSFastKind::Calc && in.Op[0].Var == temp);
        }
    }
}

// `d := a op b op c` and `d := d op (a op b)` with numbers compile to: push a
// temporary, temp := a, temp op= b ..., d := temp (or d op= temp), pop. Marked where
// every instruction of that follows the last without a statement start in between and
// no operand but the first of each names the temporary: RunExpr then computes it in
// a register and writes d only, with nothing pushed.
void TPSExec::MarkTemporaries(PSFastProc& fp) const
{
    const auto names = [](const PSFastOp& o, std::uint32_t var) {
        return o.Kind != PSFastOperand::Constant && (o.Var == var || (o.Kind == PSFastOperand::VarIndex && o.Index == var));
    };
    for (std::size_t i = 0; i + 3 < fp.Insns.size(); ++i) {
        PSFastInsn& push = fp.Insns[i];
        if (push.Kind != PSFastKind::PushType || !push.Type)
            continue;
        const TPSBaseType tb = push.Type->BaseType();
        const bool isInt = tb == btS32;
        if (!isInt && tb != btDouble && tb != btExtended)
            continue;
        const PSFastInsn& a = fp.Insns[i + 1];
        if (a.Kind != PSFastKind::Assign || a.Op[0].Kind != PSFastOperand::Stack)
            continue;
        const std::uint32_t temp = a.Op[0].Var;
        std::size_t k = i + 1;
        bool ok = true;
        for (;; ++k) {
            const PSFastInsn& in = fp.Insns[k];
            if (k + 1 >= fp.Insns.size() || in.Start != fp.Insns[k - 1].End || in.Line) {
                ok = false;
                break;
            }
            if (k > i + 1 && in.Kind == PSFastKind::Calc && in.Op[0].Kind == PSFastOperand::Stack &&
                in.Op[0].Var == temp) {
                if (in.Sub > (isInt ? otXor : otDiv) || names(in.Op[1], temp)) {
                    ok = false;
                    break;
                }
                continue;
            }
            if (k == i + 1) {
                ok = !names(a.Op[1], temp);
                if (!ok)
                    break;
                continue;
            }
            // The use: the temporary is the source, d is something else.
            ok = (in.Kind == PSFastKind::Calc || in.Kind == PSFastKind::Assign) &&
                 in.Op[1].Kind == PSFastOperand::Stack && in.Op[1].Var == temp && !names(in.Op[0], temp) &&
                 (in.Kind == PSFastKind::Assign || in.Sub <= (isInt ? otXor : otDiv));
            break;
        }
        if (!ok)
            continue;
        const PSFastInsn& pop = fp.Insns[k + 1];
        if (pop.Kind == PSFastKind::Pop && pop.Start == fp.Insns[k].End && !pop.Line)
            push.ExprEnd = static_cast<std::uint32_t>(k + 1);
    }
}

int TPSExec::RunExpr(const PSFastInsn& push)
{
    const PSFastInsn* const a = &push + 1;
    const PSFastInsn* const pop = FCurrProc->FFast->Insns.data() + push.ExprEnd;
    const PSFastInsn* const use = pop - 1;
    // The temporary must be the cell the push would make, and the push must have room.
    const std::size_t cellBytes = TPSStack::CellBytes(push.Type);
    if (FCurrStackBase + (a->Op[0].Var - PSAddrNegativeStackStart) != FStack.Count() ||
        FStack.Length() + cellBytes > FStack.MaxBytes())
        return 0;
    TPSTypeRec* t;
    const void* v = FastLoc(a->Op[1], t, true);
    if (!v)
        return 0;
    if (push.Type->BaseType() == btS32) {
        if (t->BaseType() != btS32)
            return 0;
        std::uint32_t acc = PSRead<std::uint32_t>(v);
        for (const PSFastInsn* c = a + 1; c < use; ++c) {
            const void* s = FastLoc(c->Op[1], t, true);
            if (!s || t->BaseType() != btS32 || !CalcU32(acc, PSRead<std::uint32_t>(s), c->Sub, true))
                return 0;
        }
        void* d = FastLoc(use->Op[0], t, true);
        if (!d || t->BaseType() != btS32)
            return 0;
        if (use->Kind == PSFastKind::Calc) {
            std::uint32_t l = PSRead<std::uint32_t>(d);
            if (!CalcU32(l, acc, use->Sub, true))
                return 0;
            acc = l;
        }
        PSWrite(d, acc);
    } else {
        double acc;
        if (!AsDouble(v, t->BaseType(), acc))
            return 0;
        for (const PSFastInsn* c = a + 1; c < use; ++c) {
            const void* s = FastLoc(c->Op[1], t, true);
            double r;
            if (!s || !AsDouble(s, t->BaseType(), r))
                return 0;
            acc = CalcF64(acc, r, c->Sub);
        }
        void* d = FastLoc(use->Op[0], t, true);
        if (!d || (t->BaseType() != btDouble && t->BaseType() != btExtended))
            return 0;
        if (use->Kind == PSFastKind::Calc)
            acc = CalcF64(PSRead<double>(d), acc, use->Sub);
        PSWrite(d, acc);
    }
    FCurrentPosition = pop->End;
    return static_cast<int>(pop - &push) + 1;
}

int TPSExec::RunAccum(const PSFastInsn& first, TPSStatus StartStatus)
{
    const PSFastInsn* const last = FCurrProc->FFast->Insns.data() + first.AccumEnd;
    if (first.AccumAppends)
        if (const int n = AccumConcat(first, *last))
            return n;
    int r = RunFast(first, StartStatus, false);
    if (r != 1)
        return r;
    int done = 1;
    // Share only where the two are the string's sole holders, the temporary is the top
    // of the stack (so every stack cell above it was made inside) and no stack variable
    // below it that the span reads is a reference (which could lead to x).
    TPSTypeRec *tt = nullptr, *xt = nullptr;
    void* temp = FastLoc(first.Op[0], tt, false);
    void* x = FastLoc(first.Op[1], xt, false);
    void* box = nullptr;
    bool wide = false;
    std::size_t keep = 0;
    if (temp && x && tt->BaseType() == xt->BaseType() &&
        (tt->BaseType() == btUnicodeString || tt->BaseType() == btString) &&
        FCurrStackBase + (first.Op[0].Var - PSAddrNegativeStackStart) == FStack.Count() - 1 &&
        PSRead<void*>(temp) && PSRead<void*>(temp) == PSRead<void*>(x)) {
        wide = tt->BaseType() == btUnicodeString;
        if ((wide ? PSStrRefs16(temp) : PSStrRefs8(temp)) == 2) {
            box = PSRead<void*>(temp);
            keep = wide ? PSStrGet16(temp).size() : PSStrGet8(temp).size();
        }
        for (const PSFastInsn* k = &first + 1; box && k < last; ++k)
            for (int o = 0; o < k->OpCount; ++o) {
                const PSFastOp& op = k->Op[o];
                if (op.Kind != PSFastOperand::Stack || op.Var >= first.Op[0].Var)
                    continue;
                const PPSVariant cell = FStack.At(FCurrStackBase + op.Var - PSAddrNegativeStackStart);
                if (!cell || !cell->FType || cell->FType->BaseType() == btPointer)
                    box = nullptr;
            }
    }
    // Puts the string back as x saw it; the temporary keeps what was built.
    struct Undo {
        TPSExec* E;
        void* Temp;
        void*& Box;
        bool Wide;
        std::size_t Keep;
        ~Undo() { Run(); }
        void Run()
        {
            if (!Box)
                return;
            E->FAccumBox = nullptr;
            if (PSRead<void*>(Temp) == Box) {
                if (Wide)
                    PSStrSet16(Temp, tbtUnicodeString(PSStrGet16(Temp)));
                else
                    PSStrSet8(Temp, tbtString(PSStrGet8(Temp)));
            }
            if (Wide)
                PSStrCutShared16(&Box, Keep);
            else
                PSStrCutShared8(&Box, Keep);
            Box = nullptr;
        }
    } undo{this, temp, box, wide, keep};
    FAccumBox = box;
    FAccumTemp = temp;
    // A hook before a host call in the span may drop the translations (and with them the
    // instructions k walks): the rest is then the plain interpreter's.
    const std::uint64_t drops = FTranslationDrops;
    for (const PSFastInsn* k = &first + 1; k <= last; ++k) {
        if (k == last && box && PSRead<void*>(temp) != box)
            undo.Run();
        FInstrStart = FCurrentPosition;
        r = RunFast(*k, StartStatus, false);
        if (r != 1)
            return r < 0 ? -1 : done;
        ++done;
        if (FTranslationDrops != drops)
            return done;
    }
    FAccumBox = nullptr;
    box = nullptr; // x := temp made them one again
    return done;
}

// Picks a form without type checks where every operand's location and type are fixed.
void TPSExec::Specialise(PSFastInsn& in) const
{
    const auto fixed = [&](int i) {
        return in.Op[i].Kind == PSFastOperand::Direct || in.Op[i].Kind == PSFastOperand::Constant;
    };
    const auto base = [&](int i) { return in.Op[i].ConstType->BaseType(); };
    const auto isF64 = [](TPSBaseType b) { return b == btDouble || b == btExtended; };
    switch (in.Kind) {
    case PSFastKind::Calc:
        if (!fixed(0) || !fixed(1))
            return;
        if ((base(0) == btS32 || base(0) == btU32) && base(1) == base(0) && in.Sub <= otXor)
            in.Kind = PSFastKind::CalcI32;
        else if (isF64(base(0)) && isF64(base(1)) && in.Sub <= otDiv)
            in.Kind = PSFastKind::CalcF64;
        return;
    case PSFastKind::Assign:
        if (fixed(0) && fixed(1) && base(0) == base(1) && IsPlainValue(base(0))) {
            in.Kind = PSFastKind::AssignCopy;
            in.Target = PSBaseTypeSize(base(0));
        }
        return;
    case PSFastKind::Compare:
        if (!fixed(0) || !fixed(1) || !fixed(2) || in.Sub > cmpEqual || (base(0) != btU8 && base(0) != btS8))
            return;
        if (base(1) == btS32 && base(2) == btS32)
            in.Kind = PSFastKind::CompareS32;
        else if (isF64(base(1)) && isF64(base(2)))
            in.Kind = PSFastKind::CompareF64;
        return;
    case PSFastKind::Inc: case PSFastKind::Dec:
        if (fixed(0) && (base(0) == btS32 || base(0) == btU32)) {
            in.Sub = in.Kind == PSFastKind::Inc ? 0 : 1;
            in.Kind = PSFastKind::IncI32;
        }
        return;
    default:
        return;
    }
}

void* TPSExec::FastLocElse(const PSFastOp& o, TPSTypeRec*& t, bool UsePointer) const
{
    if (o.Kind <= PSFastOperand::Constant) {
        t = o.ConstType;
        return o.ConstData;
    }
    const auto cellOf = [this](std::uint32_t n) -> PPSVariant {
        return n < PSAddrStackStart ? FGlobalVars.At(n) : FStack.At(FCurrStackBase + n - PSAddrNegativeStackStart);
    };
    const PPSVariant cell = cellOf(o.Var);
    if (!cell || !cell->FType)
        return nullptr;
    void* p = cell->Data();
    t = cell->FType;
    const auto deref = [&]() -> bool {
        const TPSPointerValue v = PSGetPointer(p);
        if (!v.DataDest || !v.aType)
            return false;
        p = v.DataDest;
        t = v.aType;
        return true;
    };
    if (o.Kind == PSFastOperand::Global || o.Kind == PSFastOperand::Stack) {
        if (UsePointer && t->BaseType() == btPointer && !deref())
            return nullptr;
        return p;
    }
    if (t->BaseType() == btPointer && !deref())
        return nullptr;
    std::uint32_t idx = o.Index;
    if (o.Kind == PSFastOperand::VarIndex) {
        const PPSVariant ic = cellOf(o.Index);
        if (!ic || !ic->FType || !IsSixInt(ic->FType->BaseType()))
            return nullptr;
        idx = IntValue(ic->Data(), ic->FType->BaseType());
    }
    switch (t->BaseType()) {
    case btArray: {
        auto* a = static_cast<TPSTypeRec_Array*>(t);
        if (idx >= PSDynArrayGetLength(p, a))
            return nullptr;
        p = static_cast<std::uint8_t*>(PSDynArrayData(p)) + static_cast<std::size_t>(idx) * a->ArrayType()->RealSize();
        t = a->ArrayType();
        break;
    }
    case btRecord: {
        auto* rt = static_cast<TPSTypeRec_Record*>(t);
        if (idx >= rt->FieldTypes().size())
            return nullptr;
        p = static_cast<std::uint8_t*>(p) + rt->RealFieldOffsets()[idx];
        t = rt->FieldTypes()[idx];
        break;
    }
    case btStaticArray: {
        auto* a = static_cast<TPSTypeRec_StaticArray*>(t);
        if (idx >= static_cast<std::uint32_t>(a->Size()))
            return nullptr;
        p = static_cast<std::uint8_t*>(p) + static_cast<std::size_t>(idx) * a->ArrayType()->RealSize();
        t = a->ArrayType();
        break;
    }
    default:
        return nullptr;
    }
    if (!t)
        return nullptr;
    if (UsePointer && t->BaseType() == btPointer && !deref())
        return nullptr;
    return p;
}

// The end of a comparison: alone, or with the jump that tests its result.
[[gnu::always_inline]] inline int TPSExec::Compared(const PSFastInsn& in, bool b, bool CanFuse)
{
    if (in.Fused && CanFuse) {
        FCurrentPosition = b ? in.JumpTrue : in.JumpFalse;
        return 2;
    }
    FCurrentPosition = in.End;
    return 1;
}

// The destination and the source of an assignment or a calculation, where RunFast finds
// both (false: it does not, the instruction runs as the plain interpreter runs it).
[[gnu::always_inline]] inline bool TPSExec::FastOperands(const PSFastInsn& in, void*& d, TPSTypeRec*& dt,
                                                         const void*& s, TPSTypeRec*& st)
{
    d = FastLoc(in.Op[0], dt, true);
    if (!d)
        return false;
    s = FastLoc(in.Op[1], st, true);
    return s != nullptr;
}

// An assignment between places found at run time (RunFast's answers).
[[gnu::always_inline]] inline int TPSExec::FastAssign(const PSFastInsn& in)
{
    TPSTypeRec *dt, *st;
    void* d;
    const void* s;
    if (!FastOperands(in, d, dt, s, st))
        return 0;
    const TPSBaseType db = dt->BaseType(), sb = st->BaseType();
    if (db == sb && IsPlainValue(db))
        std::memmove(d, s, PSBaseTypeSize(db));
    else if (db == btUnicodeString && sb == btUnicodeString)
        PSStrAssign16(d, s);
    else if (db == btString && sb == btString)
        PSStrAssign8(d, s);
    else if (db == btArray && sb == btArray &&
             static_cast<TPSTypeRec_Array*>(dt)->ArrayType() == static_cast<TPSTypeRec_Array*>(st)->ArrayType())
        CopyArrayContents(d, s, 1, dt); // a dynamic array passed by value: one more count on its block
    else if ((db == btDouble || db == btExtended) && sb == btS32)
        PSWrite(d, static_cast<double>(PSRead<std::int32_t>(s)));
    else if (db == btS64 && sb == btS32)
        PSWrite(d, static_cast<std::int64_t>(PSRead<std::int32_t>(s)));
    else if (db == btS64 && sb == btU32)
        PSWrite(d, static_cast<std::int64_t>(PSRead<std::uint32_t>(s)));
    else if (db == btUnicodeString && sb == btString && in.Op[1].Wide && PSStrGet8(s) == in.Op[1].Wide->Narrow)
        PSStrAssign16(d, &in.Op[1].Wide->Wide); // a literal passed as text: converted once, at translation
    else if (!FastAssignData(d, dt, s, st))
        return 0;
    FCurrentPosition = in.End;
    return 1;
}

// d (a text of kind db) += s (of kind sb), where the plain interpreter's addition would
// append the same characters; false where it would not, or the text would grow past the
// limit (nothing changed).
[[gnu::always_inline]] inline bool TPSExec::FastAppend(const PSFastInsn& in, void* d, TPSBaseType db, const void* s,
                                                       TPSBaseType sb)
{
    if (db == btUnicodeString) {
        // Text and single characters that read the same in both encodings.
        tbtUnicodeString one;
        const tbtUnicodeString* r = &one;
        if (sb == btUnicodeString)
            r = &PSStrGet16(s);
        else if (sb == btWideChar)
            one.assign(1, PSRead<char16_t>(s));
        else if (sb == btChar && PSRead<std::uint8_t>(s) < 0x80)
            one.assign(1, static_cast<char16_t>(PSRead<std::uint8_t>(s)));
        else if (sb == btString && in.Op[1].Wide && PSStrGet8(s) == in.Op[1].Wide->Narrow)
            r = &PSStrGet16(&in.Op[1].Wide->Wide); // a literal: converted once, at translation
        else if (sb == btString) // 8-bit literals: `s := s + 'text'` appends them
            one = Utf8ToUtf16(PSStrGet8(s));
        else
            return false;
        if ((PSStrGet16(d).size() + r->size()) * 2 > FStringLimit)
            return false;
        if (d == FAccumTemp && FAccumBox && PSRead<void*>(d) == FAccumBox && PSStrRefs16(d) == 2)
            PSStrAppendShared16(d, *r);
        else
            PSStrAppend16(d, *r);
        return true;
    }
    tbtString one;
    const tbtString* r = &one;
    if (sb == btString)
        r = &PSStrGet8(s);
    else if (sb == btChar)
        one.assign(1, PSRead<char>(s));
    else
        return false;
    if (PSStrGet8(d).size() + r->size() > FStringLimit)
        return false;
    if (d == FAccumTemp && FAccumBox && PSRead<void*>(d) == FAccumBox && PSStrRefs8(d) == 2)
        PSStrAppendShared8(d, *r);
    else
        PSStrAppend8(d, *r);
    return true;
}

// A calculation into a place found at run time (RunFast's answers).
[[gnu::always_inline]] inline int TPSExec::FastCalc(const PSFastInsn& in)
{
    TPSTypeRec *dt, *st;
    void* d;
    const void* s;
    if (!FastOperands(in, d, dt, s, st))
        return 0;
    const TPSBaseType db = dt->BaseType(), sb = st->BaseType();
    if ((db == btS32 || db == btU32) && sb == db && in.Sub <= otXor) {
        const std::uint32_t l = PSRead<std::uint32_t>(d), r = PSRead<std::uint32_t>(s);
        std::uint32_t res = l;
        if (!CalcU32(res, r, in.Sub, db == btS32))
            return 0;
        PSWrite(d, res);
    } else if ((db == btDouble || db == btExtended) && in.Sub <= otDiv) {
        double r;
        if (!AsDouble(s, sb, r))
            return 0;
        const double l = PSRead<double>(d);
        double res;
        switch (in.Sub) {
        case otAdd: res = l + r; break;
        case otSub: res = l - r; break;
        case otMul: res = l * r; break;
        default: res = l / r; break;
        }
        PSWrite(d, res);
    } else if ((db == btUnicodeString || db == btString) && in.Sub == otAdd) {
        if (!FastAppend(in, d, db, s, sb))
            return 0;
    } else if (!FastCalcData(d, dt, s, st, in.Sub)) {
        return 0;
    }
    FCurrentPosition = in.End;
    return 1;
}

// A comparison of places found at run time (RunFast's answers).
[[gnu::always_inline]] inline int TPSExec::FastCompare(const PSFastInsn& in, bool CanFuse)
{
    if (in.Sub > cmpIn)
        return 0;
    TPSTypeRec *dt, *lt, *rt;
    void* d = FastLoc(in.Op[0], dt, true);
    if (!d)
        return 0;
    const void* l = FastLoc(in.Op[1], lt, true);
    if (!l)
        return 0;
    const void* r = FastLoc(in.Op[2], rt, true);
    if (!r)
        return 0;
    const TPSBaseType db = dt->BaseType(), lb = lt->BaseType(), rb = rt->BaseType();
    if (db != btU8 && db != btS8)
        return 0;
    bool b;
    if (in.Sub == cmpIn) {
        if (!FastCompareData(l, lt, r, rt, in.Sub, b))
            return 0;
    } else if (lb == btS32 && (rb == btS32 || rb == btU32))
        b = PSOrder(PSRead<std::int32_t>(l), PSRead<std::int32_t>(r), in.Sub);
    else if (lb == btU32 && rb == btU32)
        b = PSOrder(PSRead<std::uint32_t>(l), PSRead<std::uint32_t>(r), in.Sub);
    else if (lb == btDouble || lb == btExtended || lb == btS32) {
        double a, c;
        if (!AsDouble(l, lb, a) || !AsDouble(r, rb, c))
            return 0;
        b = PSOrder(a, c, in.Sub);
    } else if (!FastCompareData(l, lt, r, rt, in.Sub, b)) {
        return 0;
    }
    PSWrite(d, static_cast<std::uint8_t>(b));
    return Compared(in, b, CanFuse);
}

// Inc or Dec of a number at a place found at run time.
[[gnu::always_inline]] inline int TPSExec::FastIncDec(const PSFastInsn& in)
{
    TPSTypeRec* t;
    void* v = FastLoc(in.Op[0], t, true);
    if (!v)
        return 0;
    const std::int64_t delta = in.Kind == PSFastKind::Inc ? 1 : -1;
    switch (t->BaseType()) {
    case btU8: case btS8: PSWrite(v, static_cast<std::uint8_t>(PSRead<std::uint8_t>(v) + delta)); break;
    case btU16: case btS16: PSWrite(v, static_cast<std::uint16_t>(PSRead<std::uint16_t>(v) + delta)); break;
    case btU32: case btS32: PSWrite(v, static_cast<std::uint32_t>(PSRead<std::uint32_t>(v) + delta)); break;
    case btS64: PSWrite(v, PSRead<std::uint64_t>(v) + static_cast<std::uint64_t>(delta)); break;
    default: return 0;
    }
    FCurrentPosition = in.End;
    return 1;
}

// A push of a copy of a plain value or a text.
[[gnu::always_inline]] inline int TPSExec::FastPush(const PSFastInsn& in)
{
    TPSTypeRec* t;
    const void* v = FastLoc(in.Op[0], t, true);
    if (!v)
        return 0;
    const TPSBaseType b = t->BaseType();
    if (!IsPlainValue(b) && b != btUnicodeString && b != btString)
        return 0;
    PPSVariant cell = FStack.PushType(t);
    if (!cell)
        return 0;
    if (b == btUnicodeString)
        PSStrAssign16(cell->Data(), v);
    else if (b == btString)
        PSStrAssign8(cell->Data(), v);
    else
        std::memcpy(cell->Data(), v, PSBaseTypeSize(b));
    FCurrentPosition = in.End;
    return 1;
}

// One or two pops, then a jump.
[[gnu::always_inline]] inline int TPSExec::FastPopGoto(const PSFastInsn& in)
{
    // Checked before anything is popped, so a refusal leaves the stack as it was.
    const std::uint32_t n = FStack.Count();
    const PPSVariant a = FStack.Top();
    const PPSVariant b = in.Kind == PSFastKind::Pop2Goto && n >= 2 ? FStack.At(n - 2) : nullptr;
    if ((a && a->FType == FReturnAddressType.get()) || (b && b->FType == FReturnAddressType.get()))
        return 0;
    FStack.Pop();
    if (in.Kind == PSFastKind::Pop2Goto)
        FStack.Pop();
    FCurrentPosition = in.Target;
    return 1;
}

// The end of the try part with no finally part, or of the except part, with no error
// pending and no jump out of the statement waiting: the frame goes, and the run goes on
// at the statement's end (or at the exit waiting there).
[[gnu::always_inline]] inline int TPSExec::FastLeaveTry(const PSFastInsn& in)
{
    if (FExceptionStack.empty() || ExEx != ErNoError)
        return 0;
    TPSExceptionHandler& e = *FExceptionStack.back();
    if (e.Barrier || e.LeaveMore || e.Finally2Offset != InvalidVal ||
        (in.Sub == tpEndTry && e.FinallyOffset != InvalidVal))
        return 0;
    const FrameExit x = TakeFrame();
    FCurrentPosition = x.PendingExit != InvalidVal ? x.PendingExit : x.EndOfBlock;
    return 1;
}

int TPSExec::RunFast(const PSFastInsn& in, TPSStatus StartStatus, bool CanFuse)
{
    switch (in.Kind) {
    // The forms on fixed places of fixed types (Specialise).
    case PSFastKind::CalcI32: {
        void* d = in.Op[0].ConstData;
        const std::uint32_t l = PSRead<std::uint32_t>(d), r = PSRead<std::uint32_t>(in.Op[1].ConstData);
        std::uint32_t res = l;
        if (!CalcU32(res, r, in.Sub, in.Op[0].ConstType->BaseType() == btS32))
            return 0;
        PSWrite(d, res);
        FCurrentPosition = in.End;
        return 1;
    }
    case PSFastKind::CalcF64: {
        void* d = in.Op[0].ConstData;
        const double l = PSRead<double>(d), r = PSRead<double>(in.Op[1].ConstData);
        double res;
        switch (in.Sub) {
        case otAdd: res = l + r; break;
        case otSub: res = l - r; break;
        case otMul: res = l * r; break;
        default: res = l / r; break;
        }
        PSWrite(d, res);
        FCurrentPosition = in.End;
        return 1;
    }
    case PSFastKind::AssignCopy:
        std::memmove(in.Op[0].ConstData, in.Op[1].ConstData, in.Target);
        FCurrentPosition = in.End;
        return 1;
    case PSFastKind::CompareS32: {
        const bool b = PSOrder(PSRead<std::int32_t>(in.Op[1].ConstData), PSRead<std::int32_t>(in.Op[2].ConstData), in.Sub);
        PSWrite(in.Op[0].ConstData, static_cast<std::uint8_t>(b));
        return Compared(in, b, CanFuse);
    }
    case PSFastKind::CompareF64: {
        const bool b = PSOrder(PSRead<double>(in.Op[1].ConstData), PSRead<double>(in.Op[2].ConstData), in.Sub);
        PSWrite(in.Op[0].ConstData, static_cast<std::uint8_t>(b));
        return Compared(in, b, CanFuse);
    }
    case PSFastKind::IncI32: {
        void* v = in.Op[0].ConstData;
        PSWrite(v, PSRead<std::uint32_t>(v) + (in.Sub ? 0xFFFFFFFFu : 1u));
        FCurrentPosition = in.End;
        return 1;
    }
    // Jumps.
    case PSFastKind::Goto:
        FCurrentPosition = in.Target;
        return 1;
    case PSFastKind::FlagGoto:
        FCurrentPosition = FJumpFlag ? in.Target : in.End;
        return 1;
    case PSFastKind::CondGoto: case PSFastKind::CondNotGoto: case PSFastKind::SetFlag: {
        TPSTypeRec* t;
        const void* v = FastLoc(in.Op[0], t, true);
        if (!v || !IsSixInt(t->BaseType()))
            return 0;
        const bool set = IntValue(v, t->BaseType()) != 0;
        if (in.Kind == PSFastKind::SetFlag) {
            FJumpFlag = in.Sub ? !set : set;
            FCurrentPosition = in.End;
        } else {
            FCurrentPosition = set == (in.Kind == PSFastKind::CondGoto) ? in.Target : in.End;
        }
        return 1;
    }
    // On places found at run time.
    case PSFastKind::Assign:
        return FastAssign(in);
    case PSFastKind::Calc:
        return FastCalc(in);
    case PSFastKind::Compare:
        return FastCompare(in, CanFuse);
    case PSFastKind::Inc: case PSFastKind::Dec:
        return FastIncDec(in);
    // The stack.
    case PSFastKind::PushType: {
        if (!FStack.PushTypeInline(in.Type))
            return 0;
        FCurrentPosition = in.End;
        return 1;
    }
    case PSFastKind::Push:
        return FastPush(in);
    case PSFastKind::PushVar:
        return FastPushVar(in);
    case PSFastKind::Pop:
        return FastPop(in);
    case PSFastKind::PopGoto: case PSFastKind::Pop2Goto:
        return FastPopGoto(in);
    case PSFastKind::SetPointer:
        return FastSetPointer(in);
    // Calls, and the rest.
    case PSFastKind::Call:
        return FastCall(in);
    case PSFastKind::Ret:
        return FastRet(in, StartStatus);
    case PSFastKind::Nop:
        FCurrentPosition = in.End;
        return 1;
    case PSFastKind::BooleanNot: case PSFastKind::Negate:
        return 0; // only blocks take them
    case PSFastKind::VariantQuery:
        return RunVariantQuery(in, false);
    case PSFastKind::EnterTry:
        // The plain interpreter's own entry, from the bytes (its failures included).
        FCurrentPosition = in.Start + 1;
        return DoEnterTry() ? 1 : -1;
    case PSFastKind::LeaveTry:
        return FastLeaveTry(in);
    }
    return 0;
}

// Runs translated instructions back to back from in (the one at FCurrentPosition),
// without the run loop's work per instruction. It stops wherever that work has
// something to do: a statement start the hook wants, another procedure, an
// instruction without a translation. The status is looked at after whatever could
// change it: a call or return, and a jump back (so a pause or stop from elsewhere is
// seen within one pass of any loop). Returns as RunFast does: 1 the loop goes on at
// FCurrentPosition, 0 the instruction there was not taken (nothing of it changed),
// -1 failed.
int TPSExec::RunChain(const PSFastInsn* in, TPSStatus StartStatus, bool Hook)
{
    const PSFastProc* fp = FCurrProc->FFast.get();
    const std::uint64_t drops = FTranslationDrops;
    bool last = false;
    for (;;) {
        FInstrStart = FCurrentPosition;
        // (Read first: after a text step below, in may be gone.)
        const std::uint32_t start = in->Start;
        // Runners of several instructions: not where the hook has just changed the status,
        // after which only this one instruction may run.
        const PSRunner how = last ? PSOneStep(in->Runner) : in->Runner;
        std::uint32_t from = start;
        std::uint8_t moved = 0; // blocks stopped right after a call or return (RunBlocks)
        // A call or return goes on in the procedure it reaches (ChainCalled).
        bool callOrRet = true;
        int r = 0;
        // The runner. Most instructions of a chain have the fallbacks' (a block, an
        // expression, the instruction alone): tested first, by a branch of its own, they
        // do not go through the switch's one indirect jump, which every other runner of
        // every chain shares and the processor predicts less well.
        if (how == PSRunner::Alone || how == PSRunner::Expression) {
            callOrRet = false;
        } else {
            switch (how) {
            case PSRunner::TextCall:
            case PSRunner::ConcatCalls:
                // A call of a text routine as one step (or a text built with such calls
                // among its parts): the hook before it may have dropped the translations,
                // so the chain goes on as after a call.
                r = how == PSRunner::TextCall ? RunTextCall(*in) : RunConcatCalls(*in);
                if (r < 0)
                    return r;
                callOrRet = r != 0;
                break;
            case PSRunner::Call: r = FastCall(*in); break;
            case PSRunner::Ret: r = FastRet(*in, StartStatus, true); break;
            case PSRunner::CallSequence: r = RunCallSeq(*in, StartStatus); break;
            case PSRunner::VariantQuery: r = RunVariantQuery(*in, true); break;
            case PSRunner::Pops: r = FastPops(*in), callOrRet = false; break;
            case PSRunner::Concatenation: r = RunConcat(*in), callOrRet = false; break;
            case PSRunner::Accumulation: {
                // With calls among its parts, it goes on as after a call (the hook ran).
                const bool calls = in->ConcatCalls;
                r = RunAccum(*in, StartStatus);
                callOrRet = calls && r > 0;
                break;
            }
            case PSRunner::Alone:
            case PSRunner::Expression: break;
            }
        }
        if (r == 0 && PSRunnerFallsBack(how)) {
            bool stop = false;
            if (!last && !in->Cache->Block.None())
                r = RunBlocks(*in, from, Hook, StartStatus, stop, moved);
            if (stop)
                return r;
            if (r == 0 && how == PSRunner::Expression)
                r = RunExpr(*in);
            if (r == 0 && (r = RunFast(*in, StartStatus, true)) == 2 && in->Fused)
                from = in->End; // with the jump after it
        }
        if (r <= 0 || last) [[unlikely]] {
            // A raise a handler took, in this procedure or a caller, goes on at the handler
            // as the run loop would go on there (while a frame is left and the run is
            // running), as after a return.
            if (r == 0 || last || Status() != isRunning || FExceptionStack.empty())
                return r;
            moved = 3;
        }
        bool entered = false;
        // Blocks may have gone on into other procedures through calls and returns.
        const bool relook = callOrRet || moved || !FCurrProc || FCurrProc->FFast.get() != fp;
        if (callOrRet || moved) {
            // in may be gone: a host routine can drop the translations.
            const PSFastProc* const was = fp;
            fp = ChainCalled();
            if (!fp)
                return 1;
            entered = moved && moved != 3 ? moved == 2 : fp != was;
        } else {
            if (relook && !(fp = ChainCalled()))
                return 1;
            if (FCurrentPosition <= from) {
                if (!Undisturbed())
                    return 1;
                // Where the plain loop calls the statement hook after a jump back.
                if (FRunLineAtStatements) {
                    LineHook();
                    if (!Undisturbed() || FTranslationDrops != drops)
                        return 1;
                }
            }
        }
        // Mostly the next record: no lookup then.
        if (!relook && FCurrentPosition == in->End && in + 1 < fp->Insns.data() + fp->Insns.size() &&
            in[1].Start == FCurrentPosition)
            ++in;
        else if (!(in = fp->Find(FCurrentPosition)))
            return 1;
        if (Hook && (in->Line || (entered && fp->NoLines))) {
            // The loop's order: the hook, then the instruction, whatever the hook did;
            // then the status and the hook's wishes are looked at again.
            if (!Undisturbed())
                return 1;
            // A statement start no one watches: the hook would do nothing.
            if (!in->Line || !QuietStatements()) {
                RunLineAt(in->Line);
                if (FTranslationDrops != drops)
                    return 1;
                last = !Undisturbed();
            }
        }
    }
}

} // namespace vesk::ps
