// Operands and instruction encoding: temporaries, operand preparation and the
// arithmetic, comparison and unary instructions.
#include <cassert>
#include <cstring>

#include "script/compiler/blocks.h"
#include "script/compiler/compiler.h"
#include "script/runtime/values/ps_container.h"

namespace vesk::script {

namespace ops = vesk::ps;

TPSPascalParser& TPSBlockCompiler::P() const { return *C.FParser; }

// Offset at which the next byte will be written; jump distances are differences between two such
// offsets.
uint32_t TPSBlockCompiler::CodePos() const { return static_cast<uint32_t>(Proc()->FData.size()); }

void TPSBlockCompiler::Error(int kind, const std::string& param)
{
    C.MakeError("", static_cast<TPSPascalCompilerErrorType>(kind), param);
}

// The message is created first, at the parser's place, and then moved to the node's own place,
// because by this time the parser may have read well past the faulty operand.
void TPSBlockCompiler::ErrorAt(int kind, const TPSValue* at, const std::string& param)
{
    auto* m = C.MakeError("", static_cast<TPSPascalCompilerErrorType>(kind), param);
    // A node made by the compiler itself has no place (row 0): the parser's stays.
    if (m && at && at->FRow != 0)
        m->SetCustomPos(at->FPos, at->FRow, at->FCol);
}

// Can return null for a value without a type, so callers test the result before they look at its
// base type.
TPSType* TPSBlockCompiler::TypeOf(TPSValue* v) { return GetTypeNo(C, *FBlock, v); }

void TPSBlockCompiler::BlockWriteByte(uint8_t b) { Proc()->FData.push_back(static_cast<char>(b)); }

void TPSBlockCompiler::BlockWriteData(const void* p, size_t n)
{
    Proc()->FData.append(static_cast<const char*>(p), n);
}

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void TPSBlockCompiler::BlockWriteLong(uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    BlockWriteData(b, 4);
}

// Overwrites four bytes already in the code, lowest first as in BlockWriteLong. There is no bounds
// check, so a placeholder must have been written at pos beforehand.
void TPSBlockCompiler::WriteLongAt(uint32_t pos, uint32_t v)
{
    std::string& d = Proc()->FData;
    for (int i = 0; i < 4; ++i)
        d[pos + i] = static_cast<char>(v >> (8 * i));
}

// recordedPos is the offset just after the four-byte distance field, and the distance counts from
// there. With the field at 10 to 13, recordedPos is 14 and a target of 30 stores 16 at offset 10.
// A target of 4 wraps to the 32-bit pattern of -10, a backward jump.
void TPSBlockCompiler::PatchJump(uint32_t recordedPos, uint32_t target)
{
    WriteLongAt(recordedPos - 4, target - recordedPos);
}

// Writes the type number followed by the value. Returns false, with nothing written, when at2ut
// yields no type.
bool TPSBlockCompiler::BlockWriteVariant(const TIfRVariant& v)
{
    TPSType* t = C.at2ut(v.FType);
    if (!t)
        return false;
    if (t->FBaseType == btPChar) {
        // nil or empty PChar: the runtime reads a 32-bit length like a string
        BlockWriteLong(t->FFinalTypeNo);
        BlockWriteLong(static_cast<uint32_t>(v.tstring.size()));
        BlockWriteData(v.tstring.data(), v.tstring.size());
        return true;
    }
    // The constant is written under the type at2ut returned, so a copy takes that type and the
    // caller's variant keeps its own.
    TIfRVariant copy;
    CopyVariantContents(v, copy);
    copy.FType = t;
    WriteTypedConstant(Proc()->FData, copy);
    return true;
}

// Maps a variable to the single number space that instructions use. A global is its own index,
// locals count upwards from just above PSAddrNegativeStackStart and parameters downwards from just
// below it: local 0 is start + 1, parameter 0 is start - 1. Sub-items are ignored, so for a field
// or element this is the address of the whole variable. Anything that is not a variable gives
// 0xFFFFFFFF.
uint32_t TPSBlockCompiler::GetAddress(const TPSValue* v) const
{
    if (auto r = ValueAs<const TPSValueReplace>(v))
        return GetAddress(r->FNewValue);
    if (auto g = ValueAs<const TPSValueGlobalVar>(v))
        return g->FAddress;
    if (auto l = ValueAs<const TPSValueLocalVar>(v))
        return ops::PSAddrNegativeStackStart + 1 + static_cast<uint32_t>(l->FLocalVarNo);
    if (auto p = ValueAs<const TPSValueParamVar>(v))
        return ops::PSAddrNegativeStackStart - 1 - static_cast<uint32_t>(p->FParamNo);
    return 0xFFFFFFFFu;
}

// Records the cell at compile time only and emits no push. The caller must write the push itself,
// or the variable numbers no longer match the cells on the runtime stack.
std::unique_ptr<TPSValueAllocatedStackVar> TPSBlockCompiler::AllocStackReg2(TPSType* t)
{
    auto pv = std::make_unique<TPSProcVar>();
    pv->FType = t;
    pv->FUsed = true;
    pv->FDeclarePos = P().CurrTokenPos();
    pv->FDeclareRow = P().Row();
    pv->FDeclareCol = P().Col();
    Proc()->FProcVars.push_back(std::move(pv));
    auto x = std::make_unique<TPSValueAllocatedStackVar>();
    x->SetParserPos(P());
    x->FProc = Proc();
    // The new entry is the last one: with three variables after the push_back, the number is 2.
    x->FLocalVarNo = static_cast<int32_t>(Proc()->FProcVars.size()) - 1;
    return x;
}

// Records the cell and emits its push together, which keeps both counts in step. The cell lives as
// long as the returned node, so the scope of that pointer decides where the pop lands in the code.
std::unique_ptr<TPSValueAllocatedStackVar> TPSBlockCompiler::AllocStackReg(TPSType* t)
{
    t = C.at2ut(t);
    auto x = AllocStackReg2(t);
    BlockWriteByte(ops::opPushType);
    BlockWriteLong(t ? t->FFinalTypeNo : 0);
    return x;
}

// The runtime cell is pushed as a pointer, but its record is then given the type pointed to and
// marked as a reference, so that later type checks see the target's type. Using back() is right
// only because AllocStackReg has just appended this very record.
std::unique_ptr<TPSValueAllocatedStackVar> TPSBlockCompiler::AllocPointer(TPSType* t)
{
    auto x = AllocStackReg(C.FindBaseType(btPointer));
    Proc()->FProcVars.back()->FType = C.at2ut(t);
    Proc()->FProcVars.back()->FReference = true;
    return x;
}

// Encodes one operand: a kind byte, then an address, an address with an index, or a constant. It
// looks at the first sub-item only, so a longer path has to go through PreWriteOutRec first. A
// false result means the value has no direct form.
bool TPSBlockCompiler::WriteOutRec(TPSValue* x, bool allowData)
{
    if (auto r = ValueAs<TPSValueReplace>(x))
        return WriteOutRec(r->FNewValue, allowData);
    if (auto v = ValueAs<TPSValueVar>(x)) {
        uint32_t addr = GetAddress(v);
        if (v->GetRecCount() == 0) {
            BlockWriteByte(ops::okVariable);
            BlockWriteLong(addr);
            return true;
        }
        TPSSubItem* s = v->GetRecItem(0);
        if (auto n = SubAs<TPSSubNumber>(s)) {
            BlockWriteByte(ops::okConstIndex);
            BlockWriteLong(addr);
            BlockWriteLong(n->FSubNo);
            return true;
        }
        auto sv = static_cast<TPSSubValue*>(s);
        BlockWriteByte(ops::okVarIndex);
        BlockWriteLong(addr);
        // The index is given as an address, not a value. GetAddress would drop any sub-items of
        // the index, which is why PreWriteOutRec passes only a plain variable here.
        BlockWriteLong(GetAddress(sv->FSubNo.get()));
        return true;
    }
    if (auto d = ValueAs<TPSValueData>(x)) {
        // Callers pass false for operands that are written to or passed by reference, where a
        // constant cannot stand.
        if (!allowData)
            return false;
        BlockWriteByte(ops::okConstant);
        return BlockWriteVariant(*d->FData);
    }
    return false;
}

static bool IsPlainVar(TPSValue* v)
{
    auto var = ValueAs<TPSValueVar>(v);
    return var && var->GetRecCount() == 0;
}

PPSValue TPSBlockCompiler::NewConstNode(TPSType* t)
{
    auto d = std::make_unique<TPSValueData>(NewVariant(C.at2ut(t)));
    d->SetParserPos(P());
    return d;
}

bool TPSBlockCompiler::PreWriteOutRec(PPSValue& slot, TPSType* expected)
{
    TPSValue* x = slot.get();
    if (auto r = ValueAs<TPSValueReplace>(x); r && r->FPreWriteAllocated) {
        ++r->FReplaceTimes;
        return true;
    }
    PPSValue stand;
    if (auto pp = ValueAs<TPSValueProcPtr>(x)) {
        if (!expected) {
            ErrorAt(ecTypeMismatch, x);
            return false;
        }
        // A procedure pointer needs no cell: it becomes a constant of the expected type that holds
        // the procedure number.
        auto d = std::make_unique<TPSValueData>(NewVariant(C.at2ut(expected)));
        d->FData->tu32 = pp->FProcNo;
        d->CopyPos(*x);
        stand = std::move(d);
    } else if (ValueAs<TPSValueNil>(x)) {
        if (!expected) {
            ErrorAt(ecTypeMismatch, x);
            return false;
        }
        auto t = AllocStackReg(expected);
        if (!MakeNil(x->FPos, x->FRow, x->FCol, t.get()))
            return false;
        stand = std::move(t);
    } else if (auto arr = ValueAs<TPSValueArray>(x)) {
        if (!expected) {
            ErrorAt(ecTypeMismatch, x);
            return false;
        }
        // A set literal is folded into a constant that takes over the slot for good. No wrapper is
        // made, so the later AfterWriteOutRec finds nothing to undo.
        if (expected->FBaseType == btSet)
            return MakeSet(expected, slot);
        // Any expected type that is not an array, a Variant included, makes the literal an open
        // array of variant.
        if (expected->FBaseType == btVariant || expected->FBaseType != btArray) {
            expected = C.FindAndAddType("!OPENARRAYOFVARIANT", "array of variant");
            if (!expected)
                return false;
        }
        expected = C.at2ut(expected);
        auto elemType = static_cast<TPSArrayType*>(expected)->FArrayTypeNo;
        auto r = AllocStackReg(expected);
        {
            // Sizes the array cell through SETARRAYLENGTH. The length goes in a cell below and the
            // array is pushed by reference on top; for three items the cell gets 3. The explicit
            // opPop removes the reference, and the end of this block pops the length, leaving the
            // array cell on top again.
            auto l = AllocStackReg(C.FindBaseType(btS32));
            BlockWriteByte(ops::opAssign);
            WriteOutRec(l.get(), false);
            auto cnt = NewConstNode(C.FindBaseType(btS32));
            static_cast<TPSValueData*>(cnt.get())->FData->ts32 = static_cast<int32_t>(arr->Count());
            WriteOutRec(cnt.get(), true);
            BlockWriteByte(ops::opPushVar);
            WriteOutRec(r.get(), false);
            int setLen = C.FindProc("SETARRAYLENGTH");
            if (setLen < 0) {
                Error(ecUnknownIdentifier, "SetArrayLength");
                return false;
            }
            BlockWriteByte(ops::opCall);
            BlockWriteLong(static_cast<uint32_t>(setLen));
            BlockWriteByte(ops::opPop);
        } // frees l: the second pop
        for (uint32_t i = 0; i < arr->Count(); ++i) {
            auto sub = std::make_unique<TPSSubNumber>();
            sub->FSubNo = i;
            sub->FType = elemType;
            r->RecAdd(std::move(sub));
            PPSValue& el = arr->FItems[i];
            if (!PreWriteOutRec(el, TypeOf(el.get()))) {
                r->RecDelete(0);
                return false;
            }
            BlockWriteByte(elemType && elemType->FBaseType == btPointer ? ops::opSetCopyPointer : ops::opAssign);
            WriteOutRec(r.get(), false);
            bool ok = WriteOutRec(el.get(), true);
            // The element's temporary lies above the array cell and has to go before the next
            // element pushes its own.
            AfterWriteOutRec(el);
            r->RecDelete(0);
            if (!ok) {
                Error(ecInternalError, "00020");
                return false;
            }
        }
        stand = std::move(r);
    } else if (auto u = ValueAs<TPSUnValueOp>(x)) {
        // The result is computed in a new cell of the operator's own type; passing true for clean
        // goes with a cell that nothing else refers to yet.
        PPSValue t = AllocStackReg(u->FType);
        if (!DoUnCalc(u, t, true))
            return false;
        stand = std::move(t);
    } else if (auto b = ValueAs<TPSBinValueOp>(x)) {
        PPSValue t = AllocStackReg(b->FType);
        if (!DoBinCalc(b, t, true))
            return false;
        stand = std::move(t);
    } else if (auto call = ValueAs<TPSValueProc>(x)) {
        TPSType* rt = call->FResultType;
        if (!rt) {
            ErrorAt(ecNoResult, x);
            return false;
        }
        PPSValue t = AllocStackReg(rt);
        if (!WriteCalculation(slot, t))
            return false;
        stand = std::move(t);
    } else if (auto f = ValueAs<TPSValueCallField>(x)) {
        // The record goes into one cell, the field into a newer one, freed first.
        PPSValue rec = AllocStackReg(f->FRecType);
        if (!WriteCalculation(f->FCall, rec))
            return false;
        PPSValue field = AllocStackReg(f->FType);
        auto sub = std::make_unique<TPSSubNumber>();
        sub->FSubNo = f->FFieldNo;
        sub->FType = f->FType;
        static_cast<TPSValueVar*>(rec.get())->RecAdd(std::move(sub));
        BlockWriteByte(ops::opAssign);
        WriteOutRec(field.get(), false);
        WriteOutRec(rec.get(), false);
        static_cast<TPSValueVar*>(rec.get())->RecDelete(0);
        // A replacement inside the replacement: operands resolve through both to the field's cell,
        // while the record's cell stays owned here until release. Freeing the new value first
        // matches the push order.
        auto both = std::make_unique<TPSValueReplace>();
        both->CopyPos(*x);
        both->SetOld(std::move(rec));
        both->SetNew(std::move(field));
        both->FFreeNewFirst = true;
        stand = std::move(both);
    } else if (auto v = ValueAs<TPSValueVar>(x)) {
        // One constant index or one plain variable index still fits a single operand, so a[3] and
        // a[i] are left alone. Paths such as a[i].f or a[i + 1] need the pointer walk below.
        bool simple = v->GetRecCount() == 0;
        if (v->GetRecCount() == 1) {
            auto s = v->GetRecItem(0);
            if (SubAs<TPSSubNumber>(s))
                simple = true;
            else if (IsPlainVar(static_cast<TPSSubValue*>(s)->FSubNo.get()))
                simple = true;
        }
        if (simple)
            return true;
        // Walks the path with a pointer cell. It is first set to the whole variable, then once per
        // sub-item to that item of what it points at, so for a[i].f it goes from a to a[i] to the
        // field.
        auto p = AllocPointer(TypeOf(v));
        BlockWriteByte(ops::opSetPointer);
        WriteOutRec(p.get(), false);
        BlockWriteByte(ops::okVariable);
        BlockWriteLong(GetAddress(v));
        for (uint32_t i = 0; i < v->GetRecCount(); ++i) {
            auto s = v->GetRecItem(i);
            if (auto n = SubAs<TPSSubNumber>(s)) {
                BlockWriteByte(ops::opSetPointer);
                WriteOutRec(p.get(), false);
                BlockWriteByte(ops::okConstIndex);
                BlockWriteLong(GetAddress(p.get()));
                BlockWriteLong(n->FSubNo);
            } else {
                auto sv = static_cast<TPSSubValue*>(s);
                // An Int64 index is checked whole, never cut to 32 bits.
                TPSType* it = TypeOf(sv->FSubNo.get());
                // The index cell ends with each round, so it is popped before the next index is
                // pushed and the pointer is again the top cell.
                PPSValue t = AllocStackReg(C.FindBaseType(it && it->FBaseType == btS64 ? btS64 : btU32));
                if (!WriteCalculation(sv->FSubNo, t))
                    return false;
                BlockWriteByte(ops::opSetPointer);
                WriteOutRec(p.get(), false);
                BlockWriteByte(ops::okVarIndex);
                BlockWriteLong(GetAddress(p.get()));
                BlockWriteLong(GetAddress(t.get()));
            }
        }
        stand = std::move(p);
    } else if (ValueAs<TPSValueData>(x) || ValueAs<TPSValueReplace>(x)) {
        // WriteOutRec can encode a constant directly and follows a replacement to its new value,
        // so neither needs a cell.
        return true;
    } else {
        return true;
    }
    // The original node moves into the wrapper rather than being destroyed, so x stays valid and
    // the caller's tree can be restored after the instruction.
    auto rep = std::make_unique<TPSValueReplace>();
    rep->CopyPos(*x);
    rep->SetOld(std::move(slot));
    rep->SetNew(std::move(stand));
    rep->FPreWriteAllocated = true;
    rep->FReplaceTimes = 1;
    slot = std::move(rep);
    return true;
}

// Undoes one PreWriteOutRec. Slots that were left unwrapped are ignored, so it can be called after
// any successful preparation.
void TPSBlockCompiler::AfterWriteOutRec(PPSValue& slot)
{
    auto r = ValueAs<TPSValueReplace>(slot.get());
    if (!r || !r->FPreWriteAllocated)
        return;
    if (--r->FReplaceTimes > 0)
        return;
    PPSValue old = r->TakeOld();
    slot.swap(old); // old now holds the replacement; dropping it frees the stand-in (its opPop)
    old.reset();
}

// Builds the set at compile time, so each element must be a constant. An empty literal gives a set
// with no bits on. The slot changes only after all elements have passed.
bool TPSBlockCompiler::MakeSet(TPSType* setType, PPSValue& slot)
{
    auto arr = static_cast<TPSValueArray*>(slot.get());
    auto st = static_cast<TPSSetType*>(C.at2ut(setType));
    auto c = std::make_unique<TPSValueData>(NewVariant(st));
    c->CopyPos(*arr);
    c->FData->tstring.assign(st->ByteSize(), '\0');
    for (uint32_t i = 0; i < arr->Count(); ++i) {
        TPSValue* el = arr->Item(i);
        TPSType* et = TypeOf(el);
        TPSType* want = st->FSetType;
        // An element fits if its type is the set's element type, if both are integer types of
        // whatever size, or if both lead to the same type through GetTypeCopyLink.
        bool okType = et == want || (et && want && IsIntType(et->FBaseType) && IsIntType(want->FBaseType));
        if (!okType && et && want && C.GetTypeCopyLink(et) == C.GetTypeCopyLink(want))
            okType = true;
        auto d = ValueAs<TPSValueData>(el);
        if (!okType || !d) {
            ErrorAt(ecTypeMismatch, el);
            return false;
        }
        bool ok = true;
        uint32_t bit = GetUInt(*d->FData, ok);
        // The bit must lie inside the buffer sized by ByteSize. For a set of 8 bits, 7 is the last
        // one accepted and 8 is a type mismatch; 255 is the ceiling for any set.
        if (!ok || bit > 255 || bit >= st->BitSize()) {
            ErrorAt(ecTypeMismatch, el);
            return false;
        }
        Set_MakeMember(bit, c->FData->tstring);
    }
    slot = std::move(c);
    return true;
}

// Writes the code that puts nil into v, which must be a variable or a replacement. The place comes
// as separate numbers because v is often a new cell, while an error belongs at the nil in the
// source.
bool TPSBlockCompiler::MakeNil(uint32_t pos, uint32_t row, uint32_t col, TPSValue* v)
{
    auto fail = [&] {
        auto* m = C.MakeError("", ecTypeMismatch, "");
        if (m)
            m->SetCustomPos(pos, row, col);
        return false;
    };
    if (!ValueAs<TPSValueVar>(v) && !ValueAs<TPSValueReplace>(v))
        return fail();
    TPSType* t = TypeOf(v);
    if (!t)
        return fail();
    switch (t->FBaseType) {
    case btProcPtr:
        return true; // a fresh cell already is nil
    case btClass:
    case btInterface:
        return MakeNilCall(v, t);
    case btString:
    case btPChar: {
        BlockWriteByte(ops::opAssign);
        WriteOutRec(v, false);
        auto c = NewConstNode(t);
        return WriteOutRec(c.get(), true);
    }
    default:
        return fail();
    }
}

// The default covers the type test, so an arithmetic operator passed by mistake would also be
// encoded as cmpIs.
static uint8_t CompareByte(TPSBinOperatorType op)
{
    switch (op) {
    case otGreaterEqual: return ops::cmpGreaterEqual;
    case otLessEqual: return ops::cmpLessEqual;
    case otGreater: return ops::cmpGreater;
    case otLess: return ops::cmpLess;
    case otNotEqual: return ops::cmpNotEqual;
    case otEqual: return ops::cmpEqual;
    case otIn: return ops::cmpIn;
    default: return ops::cmpIs;
    }
}

bool TPSBlockCompiler::DoBinCalc(TPSBinValueOp* b, PPSValue& dest, bool clean)
{
    // Relies on the enum's order: the operators that compute a value come before otGreaterEqual,
    // and the comparisons from there on. A new operator must be added on the correct side.
    if (b->FOperator < otGreaterEqual) {
        // opCalc works in place on dest, so dest must have the operator's type. Otherwise the
        // result is built in a temporary and converted on storing, as when an Integer sum goes
        // into a Double.
        if (b->FType && TypeOf(dest.get()) != b->FType) {
            PPSValue t = AllocStackReg(b->FType);
            if (!DoBinCalc(b, t, true))
                return false;
            return WriteCalculation(t, dest);
        }
        if (!PreWriteOutRec(dest, nullptr))
            return false;
        bool ok = true;
        // The left operand goes into dest first and opCalc then applies the right one to it. In x
        // := x + 1 the value is already there, so the copy is skipped.
        if (!SameReg(dest.get(), b->FVal1.get()))
            ok = WriteCalculation(b->FVal1, dest, clean);
        uint32_t jumpField = 0, condEnd = 0;
        // The left value in dest is already the answer when `and` finds it false or `or` finds it
        // true, so a jump skips the right side. The distance counts from the end of the whole
        // instruction, operand included. With its field at 21 to 24, jumpField is 25; a five-byte
        // operand makes condEnd 30, and if the right side ends at 50, 20 is stored at 21.
        if (ok && C.FBooleanShortCircuit && C.IsBoolean(b->FType) && (b->FOperator == otAnd || b->FOperator == otOr)) {
            BlockWriteByte(b->FOperator == otAnd ? ops::opCondNotGoto : ops::opCondGoto);
            BlockWriteLong(0);
            jumpField = CodePos();
            WriteOutRec(dest.get(), false);
            condEnd = CodePos();
        }
        if (ok)
            ok = PreWriteOutRec(b->FVal2, TypeOf(dest.get()));
        if (ok) {
            BlockWriteByte(ops::opCalc);
            // Both division operators share one code byte.
            BlockWriteByte(b->FOperator == otIntDiv ? uint8_t(otDiv) : uint8_t(b->FOperator));
            ok = WriteOutRec(dest.get(), false) && WriteOutRec(b->FVal2.get(), true);
            if (!ok)
                Error(ecInternalError, "00001");
            AfterWriteOutRec(b->FVal2);
        }
        if (jumpField)
            WriteLongAt(jumpField - 4, CodePos() - condEnd);
        AfterWriteOutRec(dest);
        return ok;
    }
    // comparisons, is, in
    if (!PreWriteOutRec(dest, nullptr))
        return false;
    // A nil operand becomes a cleared cell of the other side's type, released
    // (newest first) once the comparison is written.
    bool nilL = false, nilR = false, ok = true;
    // The slot is taken over only once MakeNil has succeeded; on failure the nil node stays in
    // place and the new cell is popped.
    auto nilCell = [&](PPSValue& slot, TPSType* t) {
        TPSValue* n = slot.get();
        PPSValue cell = AllocStackReg(t);
        if (!MakeNil(n->FPos, n->FRow, n->FCol, cell.get()))
            return false;
        auto rep = std::make_unique<TPSValueReplace>();
        rep->CopyPos(*n);
        rep->SetOld(std::move(slot));
        rep->SetNew(std::move(cell));
        rep->FPreWriteAllocated = true;
        slot = std::move(rep);
        return true;
    };
    // The flag is set only if the cell was really made, so the clean-up at the end never releases
    // a side that has none.
    if (ValueAs<TPSValueNil>(b->FVal1.get()))
        ok = nilL = nilCell(b->FVal1, TypeOf(b->FVal2.get()));
    if (ok && ValueAs<TPSValueNil>(b->FVal2.get()))
        ok = nilR = nilCell(b->FVal2, TypeOf(b->FVal1.get()));
    // Each side is prepared with the other side's type as the expected one, which gives a type to
    // values that cannot be prepared without it.
    if (ok)
        ok = PreWriteOutRec(b->FVal1, TypeOf(b->FVal2.get()));
    if (ok) {
        ok = PreWriteOutRec(b->FVal2, TypeOf(b->FVal1.get()));
        if (ok) {
            BlockWriteByte(ops::opCompare);
            BlockWriteByte(CompareByte(b->FOperator));
            ok = WriteOutRec(dest.get(), false) && WriteOutRec(b->FVal1.get(), true) &&
                 WriteOutRec(b->FVal2.get(), true);
            if (!ok)
                Error(ecInternalError, "00002");
            AfterWriteOutRec(b->FVal2); // newest stand-in first
        }
        AfterWriteOutRec(b->FVal1);
    }
    // The right cell was pushed after the left one, so it is released first.
    if (nilR)
        AfterWriteOutRec(b->FVal2);
    if (nilL)
        AfterWriteOutRec(b->FVal1);
    AfterWriteOutRec(dest);
    return ok;
}

bool TPSBlockCompiler::DoUnCalc(TPSUnValueOp* u, PPSValue& dest, bool clean)
{
    // An integer's `not` has no meaning on a real: into a real, it is computed in a cell
    // of its own type first, as a binary operator's value is, and stored from there.
    TPSType* destType = TypeOf(dest.get());
    if (u->FOperator == otNot && u->FType && destType && destType != u->FType && IsRealType(destType->FBaseType)) {
        PPSValue t = AllocStackReg(u->FType);
        return DoUnCalc(u, t, true) && WriteCalculation(t, dest);
    }
    if (!PreWriteOutRec(dest, nullptr))
        return false;
    bool ok = true;
    switch (u->FOperator) {
    case otNot:
    case otMinus:
        // `not` and minus change a cell in place, so the operand is copied into dest first, unless
        // it is that same cell.
        if (!SameReg(dest.get(), u->FVal1.get()))
            ok = WriteCalculation(u->FVal1, dest, clean);
        if (ok) {
            if (u->FOperator == otNot)
                BlockWriteByte(C.IsBoolean(u->FType) ? ops::opBooleanNot : ops::opIntegerNot);
            else
                BlockWriteByte(ops::opNegate);
            ok = WriteOutRec(dest.get(), false);
        }
        break;
    case otCast: {
        TPSType* t = u->FType;
        // The operand is stored as it is, which gives the cast's value only in a cell that
        // takes it so: a character's code (Ord) in an integer cell (a Double refuses a
        // character, a Variant keeps it as text), a character (Chr) in a character cell.
        auto isChar = [](const TPSType* x) { return x && (x->FBaseType == btChar || x->FBaseType == btWideChar); };
        TPSType* destType = TypeOf(dest.get());
        // Chr(65) going into a string takes a character cell first. Ord(c) going into a Double
        // takes an integer cell, but into an Integer it is stored directly. A destination without
        // a type counts as not being an integer.
        bool viaTemp = isChar(t) || (isChar(TypeOf(u->FVal1.get())) && t && IsIntType(t->FBaseType) &&
                                     !(destType && IsIntType(destType->FBaseType)));
        PPSValue tmp;
        if (viaTemp)
            tmp = AllocStackReg(t);
        PPSValue& target = viaTemp ? tmp : dest;
        ok = PreWriteOutRec(u->FVal1, TypeOf(target.get()));
        if (ok) {
            if (!viaTemp)
                ok = PreWriteOutRec(target, nullptr);
            if (ok) {
                BlockWriteByte(ops::opAssign);
                ok = WriteOutRec(target.get(), false) && WriteOutRec(u->FVal1.get(), true);
                if (!viaTemp)
                    AfterWriteOutRec(target);
            }
            AfterWriteOutRec(u->FVal1);
        }
        // The second step converts from the cast's type to the destination's, which the plain
        // store above could not do.
        if (ok && viaTemp)
            ok = WriteCalculation(tmp, dest);
        break;
    }
    }
    AfterWriteOutRec(dest);
    return ok;
}

// Tells whether b can go with a. Types are read before the replacements are unwrapped; the
// unwrapped nodes serve only to recognise nil, procedure pointers and array literals.
bool TPSBlockCompiler::CheckCompatType(TPSValue* a, TPSValue* b)
{
    TPSType* ta = TypeOf(a);
    TPSType* tb = TypeOf(b);
    auto unwrap = [](TPSValue* v) {
        while (auto r = ValueAs<TPSValueReplace>(v))
            v = r->FNewValue;
        return v;
    };
    a = unwrap(a);
    b = unwrap(b);
    // Without a type on one side, only two cases pass: nil against a type that can hold it, and a
    // procedure pointer against a procedural type whose declaration matches.
    if (!ta || !tb) {
        auto nilOk = [](TPSType* t) {
            return t && (t->FBaseType == btInterface || t->FBaseType == btProcPtr || t->FBaseType == btClass ||
                         t->FBaseType == btUndefinedClass || t->FBaseType == btPChar || t->FBaseType == btString);
        };
        if (ValueAs<TPSValueNil>(a) && nilOk(tb))
            return true;
        if (ValueAs<TPSValueNil>(b) && nilOk(ta))
            return true;
        if (auto pp = ValueAs<TPSValueProcPtr>(b))
            return ta && ta->FBaseType == btProcPtr && C.CheckCompatProc(ta, pp->FProcNo);
        if (auto pp = ValueAs<TPSValueProcPtr>(a))
            return tb && tb->FBaseType == btProcPtr && C.CheckCompatProc(tb, pp->FProcNo);
        return false;
    }
    // Only the literal's form is accepted here; its elements are checked later, in MakeSet.
    if (ta->FBaseType == btSet && ValueAs<TPSValueArray>(b))
        return true;
    return C.IsCompatibleType(ta, tb, false);
}

// Emits a call from a bare procedure number and an argument list. The list is lent to a temporary
// call node and handed back on failure too, so params is usable again afterwards.
bool TPSBlockCompiler::ProcessFunction2(uint32_t procNo, std::unique_ptr<TPSParameters>& params, PPSValue* dest)
{
    auto call = std::make_unique<TPSValueProcNo>();
    call->SetParserPos(P());
    call->FProcNo = procNo;
    TPSProcedure* pr = C.FProcs[procNo].get();
    TPSParametersDecl* decl = nullptr;
    if (auto ip = ProcAs<TPSInternalProcedure>(pr))
        decl = ip->FDecl.get();
    else
        decl = static_cast<TPSExternalProcedure*>(pr)->FRegProc->FDecl.get();
    call->FResultType = decl->FResult;
    // A result declared as "any string" takes its type from the last argument expected as String
    // or WideString: for (String, WideString, Integer) it is WideString. With no such argument the
    // general type stays.
    if (call->FResultType == C.FAnyString) {
        for (uint32_t i = params->Count(); i-- > 0;) {
            TPSType* e = params->Item(i)->FExpectedType;
            if (e && (e->FBaseType == btString || e->FBaseType == btWideString)) {
                call->FResultType = e;
                break;
            }
        }
    }
    call->FParameters = std::move(params);
    bool ok = _ProcessFunction(call.get(), dest);
    params = std::move(call->FParameters); // the arguments stay with the caller
    return ok;
}

// A global of the notification type is not accessed directly: the slot becomes a call that passes
// the variable's name to a getter or setter. Other values are left untouched. After a failure the
// slot is empty, so callers must test it.
void TPSBlockCompiler::CheckNotificationVariant(PPSValue& slot)
{
    auto g = ValueAs<TPSValueGlobalVar>(slot.get());
    if (!g || g->GetRecCount() != 0)
        return;
    TPSVar* var = C.FVars[g->FAddress].get();
    if (!var->FType || var->FType->FBaseType != btNotificationVariant)
        return;
    auto nameConst = NewConstNode(C.FindBaseType(btString));
    static_cast<TPSValueData*>(nameConst.get())->FData->tstring = var->FOrgName;
    auto call = std::make_unique<TPSValueProcNo>();
    call->SetParserPos(P());
    if (P().CurrTokenID() == CSTI_Assignment) {
        int no = C.FindProc("!NOTIFICATIONVARIANTSET");
        if (no < 0) {
            Error(ecUnknownIdentifier, "!NOTIFICATIONVARIANTSET");
            slot.reset();
            return;
        }
        call->FProcNo = static_cast<uint32_t>(no);
        // The assignment sign has to be consumed before calc() reads the right-hand side. The
        // whole assignment thus ends up inside this call, and the caller finds no sign left to
        // handle.
        P().Next();
        auto a0 = call->FParameters->Add();
        a0->FValue = std::move(nameConst);
        a0->FExpectedType = C.FindBaseType(btString);
        auto a1 = call->FParameters->Add();
        a1->FValue = calc();
        a1->FExpectedType = C.FindType("VARIANT");
        if (!a1->FValue) {
            slot.reset();
            return;
        }
    } else {
        int no = C.FindProc("!NOTIFICATIONVARIANTGET");
        if (no < 0) {
            Error(ecUnknownIdentifier, "!NOTIFICATIONVARIANTGET");
            slot.reset();
            return;
        }
        call->FProcNo = static_cast<uint32_t>(no);
        // Only the getter is given a result type, since only it stands for a value in an
        // expression.
        call->FResultType = C.FindType("VARIANT");
        auto a0 = call->FParameters->Add();
        a0->FValue = std::move(nameConst);
        a0->FExpectedType = C.FindBaseType(btString);
    }
    slot = std::move(call);
}

// Handles a call through a procedural value. An opening bracket or a dereference sign after a
// value of any other type is a type mismatch and empties the slot.
void TPSBlockCompiler::CheckProcCall(PPSValue& slot)
{
    if (!slot || (P().CurrTokenID() != CSTI_OpenRound && P().CurrTokenID() != CSTI_Dereference))
        return;
    TPSType* t = TypeOf(slot.get());
    if (!t || t->FBaseType != btProcPtr) {
        Error(ecTypeMismatch);
        slot.reset();
        return;
    }
    // The dereference sign is optional: p^(1) and p(1) continue in the same way from here.
    if (P().CurrTokenID() == CSTI_Dereference)
        P().Next();
    slot = ReadVarParameters(std::move(slot));
}

// The name must already be in upper case, since the comparison is exact. The hash rules out most
// fields cheaply, and the text is still compared because different names can share a hash. Returns
// the index of the first match, or -1.
long TPSBlockCompiler::FindSubR(const std::string& upperName, TPSRecordType* rec)
{
    int32_t h = MakeHash(upperName);
    for (size_t i = 0; i < rec->RecValCount(); ++i) {
        auto f = rec->RecVal(i);
        if (f->FFieldNameHash == h && f->FFieldName == upperName)
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace vesk::script
