/*
 * Frees, edits and compares the nodes of an expression tree. Freeing is part of code generation:
 * when a temporary dies, it drops the newest local of its routine and appends an opPop to that
 * routine's bytecode. The destructors of the composite nodes therefore spell out their order,
 * since that order decides the order of the pops. The comparisons at the end tell whether two
 * nodes name the same variable, with or without the selectors behind it.
 */
#include "script/compiler/value_tree.h"

#include <cassert>
#include <typeinfo>

#include "script/compiler/lexer.h"
#include "script/compiler/symbols.h"

namespace vesk::script {

void TPSValue::SetParserPos(const TPSPascalParser& P)
{
    FPos = P.CurrTokenPos();
    FRow = P.Row();
    FCol = P.Col();
}

TPSValueData::TPSValueData() : TPSValue(TPSValueKind::Data) {}
TPSValueData::TPSValueData(PIfRVariant d) : TPSValue(TPSValueKind::Data), FData(std::move(d)) {}
TPSValueData::~TPSValueData() = default;

TPSValueVar::~TPSValueVar()
{
    // first to last, as the selector list is freed
    for (auto& it : FRecItems)
        it.reset();
}

uint32_t TPSValueVar::RecAdd(std::unique_ptr<TPSSubItem> item)
{
    FRecItems.push_back(std::move(item));
    return GetRecCount() - 1;
}

// An index past the end is ignored; later selectors move down by one.
void TPSValueVar::RecDelete(uint32_t i)
{
    if (i < FRecItems.size())
        FRecItems.erase(FRecItems.begin() + i);
}

TPSValueAllocatedStackVar::~TPSValueAllocatedStackVar()
{
    // Without a routine there is no cell to give back, so nothing is emitted. This body runs
    // before ~TPSValueVar, so the cell is popped ahead of any temporary held by its selectors.
    if (!FProc)
        return;
    // A temporary always is the newest local; anything else means the LIFO order broke.
    assert(!FProc->FProcVars.empty() && FLocalVarNo == static_cast<int32_t>(FProc->FProcVars.size()) - 1);
    if (!FProc->FProcVars.empty())
        FProc->FProcVars.pop_back();
    FProc->FData.push_back(static_cast<char>(4)); // opPop
}

TPSValueReplace::~TPSValueReplace()
{
    // Old before new, except where both are temporaries and the new one is the
    // newer (a field read out of a call's record result): temporaries pop LIFO.
    auto o = ValueAs<TPSValueAllocatedStackVar>(FOldOwned.get());
    auto n = ValueAs<TPSValueAllocatedStackVar>(FNewOwned.get());
    if (FFreeNewFirst || (o && n && o->FProc && n->FProc && n->FLocalVarNo > o->FLocalVarNo))
        FNewOwned.reset();
    // A reset of an already freed pointer does nothing, and a node set through SetNewRef is not
    // owned, so it survives.
    FOldOwned.reset();
    FNewOwned.reset();
}

TPSBinValueOp::~TPSBinValueOp()
{
    FVal1.reset();
    FVal2.reset();
}

TPSParameter::~TPSParameter()
{
    FTempVar.reset();
    FValue.reset();
}

TPSParameters::~TPSParameters()
{
    while (!FItems.empty())
        FItems.pop_back();
}

TPSParameter* TPSParameters::Add()
{
    FItems.push_back(std::make_unique<TPSParameter>());
    return FItems.back().get();
}

void TPSParameters::Delete(uint32_t i)
{
    if (i < FItems.size())
        FItems.erase(FItems.begin() + i);
}

TPSValueProc::~TPSValueProc()
{
    // Implicit destruction would free the parameters first, as they are declared after the self
    // pointer.
    FSelfPtr.reset();
    FParameters.reset();
}

TPSValueArray::~TPSValueArray()
{
    while (!FItems.empty())
        FItems.pop_back();
}

uint32_t TPSValueArray::Add(PPSValue v)
{
    FItems.push_back(std::move(v));
    return Count() - 1;
}

PPSValue TPSValueArray::Delete(uint32_t i)
{
    if (i >= FItems.size())
        return nullptr;
    // Moved out before the erase, so the node lives on and a temporary in it is not popped yet.
    PPSValue v = std::move(FItems[i]);
    FItems.erase(FItems.begin() + i);
    return v;
}

bool DiffRec(const TPSSubItem* a, const TPSSubItem* b)
{
    // Both items are dereferenced here, so neither may be null.
    if (typeid(*a) != typeid(*b))
        return true;
    if (auto na = SubAs<const TPSSubNumber>(a))
        return na->FSubNo != static_cast<const TPSSubNumber*>(b)->FSubNo;
    // Two separately built index nodes count as different even when both read the same variable.
    if (auto va = SubAs<const TPSSubValue>(a))
        return va->FSubNo.get() != static_cast<const TPSSubValue*>(b)->FSubNo.get();
    return false;
}

static bool VarNumber(const TPSValue* v, int& kind, int64_t& no)
{
    if (auto g = ValueAs<const TPSValueGlobalVar>(v)) {
        kind = 0; no = g->FAddress;
    } else if (auto t = ValueAs<const TPSValueAllocatedStackVar>(v)) {
        kind = 3; no = t->FLocalVarNo;
    } else if (auto l = ValueAs<const TPSValueLocalVar>(v)) {
        kind = 1; no = l->FLocalVarNo;
    } else if (auto p = ValueAs<const TPSValueParamVar>(v)) {
        kind = 2; no = p->FParamNo;
    } else
        return false;
    return true;
}

bool SameVariable(const TPSValue* x, const TPSValue* y)
{
    while (auto r = ValueAs<const TPSValueReplace>(x))
        x = r->FNewValue;
    while (auto r = ValueAs<const TPSValueReplace>(y))
        y = r->FNewValue;
    int kx, ky;
    int64_t nx, ny;
    // The null tests come first, and the numbers are read only once VarNumber has filled them.
    return x && y && VarNumber(x, kx, nx) && VarNumber(y, ky, ny) && kx == ky && nx == ny;
}

bool SameReg(const TPSValue* x, const TPSValue* y)
{
    int kx, ky;
    int64_t nx, ny;
    // Replace nodes are not unwrapped here, unlike in SameVariable, so one on either side gives
    // false.
    if (!x || !y || !VarNumber(x, kx, nx) || !VarNumber(y, ky, ny) || kx != ky || nx != ny)
        return false;
    auto vx = static_cast<const TPSValueVar*>(x);
    auto vy = static_cast<const TPSValueVar*>(y);
    if (vx->GetRecCount() != vy->GetRecCount())
        return false;
    for (uint32_t i = 0; i < vx->GetRecCount(); ++i)
        if (DiffRec(vx->GetRecItem(i), vy->GetRecItem(i)))
            return false;
    return true;
}

} // namespace vesk::script
