// The host bridge's side of interfaces: conversion of a value into an interface cell,
// the interface-cast and the interface-call procedures.
#include "script/runtime/host/ps_classes.h"
#include "script/runtime/interp/ps_exec.h"

namespace vesk::ps {

namespace {
const TPSGuid* GuidOfType(const TPSTypeRec* t)
{
    if (!t || t->BaseType() != btInterface)
        return nullptr;
    return reinterpret_cast<const TPSGuid*>(static_cast<const TPSTypeRec_Interface*>(t)->Guid());
}
} // namespace

bool PSIntfFromValue(TPSExec& Se, void* Dest, const TPSTypeRec* DestType, const void* Src, const TPSTypeRec* SrcType)
{
    const TPSGuid* g = GuidOfType(DestType);
    if (!g || !SrcType) {
        Se.CMD_Err(ErTypeMismatch);
        return false;
    }
    TPSUnknown* found = nullptr;
    if (SrcType->BaseType() == btInterface) {
        // Another interface type: the object is asked for the destination's interface,
        // so a variable never holds an object that does not provide its type.
        TPSUnknown* i = PSIntfGet(Src);
        const TPSGuid* sg = GuidOfType(SrcType);
        if (!i || (sg && *sg == *g)) {
            PSIntfAssign(Dest, i);
            return true;
        }
        found = i->QueryInterface(*g);
    } else if (SrcType->BaseType() == btClass) {
        void* h = PSRead<void*>(Src);
        if (!h) {
            PSIntfAssign(Dest, nullptr);
            return true;
        }
        bool stale = false;
        TPSObject* o = PSHandleToObject(h, stale);
        if (!o) {
            Se.CMD_Err(erNullPointerException);
            return false;
        }
        found = o->GetInterface(*g);
    } else if (SrcType->BaseType() == btVariant) {
        const TVariant v = PSVarGet(Src);
        if (v.IsEmpty()) {
            PSIntfAssign(Dest, nullptr);
            return true;
        }
        if (v.Intf())
            found = v.Intf()->QueryInterface(*g);
    }
    if (!found) {
        Se.CMD_Err(erInterfaceNotSupported);
        return false;
    }
    PSIntfAssign(Dest, found);
    return true;
}

bool PSIntfCast(TPSExec& Se, PPSVariant Val, TPSVariantIFC& Res)
{
    const TPSGuid* g = GuidOfType(Res.aType);
    if (!g)
        return false;
    PSIntfAssign(Res.Dta, nullptr);
    TPSUnknown* found = nullptr;
    if (Val->FType->BaseType() == btInterface) {
        if (TPSUnknown* i = PSIntfGet(Val->Data()))
            found = i->QueryInterface(*g);
    } else {
        bool stale = false;
        if (TPSObject* o = PSHandleToObject(PSRead<void*>(Val->Data()), stale))
            found = o->GetInterface(*g);
    }
    if (!found) {
        Se.CMD_Err2(erCustomError, "Cannot cast an interface");
        return false;
    }
    PSIntfAssign(Res.Dta, found);
    return true;
}

bool IntfCallProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    const tbtString& D = p->FDecl;
    if (D.size() < 2)
        return false;
    bool hasResult = false;
    std::int64_t selfAt = 0;
    if (!PSMethodFrame(Caller, Stack, D, hasResult, selfAt))
        return false;
    const std::int64_t n = static_cast<std::int64_t>(D.size()) - 2;
    const std::int64_t top = static_cast<std::int64_t>(Stack->Count());
    PPSVariant sc = Stack->GetItem(top + selfAt);
    TPSUnknown* self = sc && sc->FType && sc->FType->BaseType() == btInterface ? PSIntfGet(sc->Data()) : nullptr;
    if (!self) {
        Caller->CMD_Err(erNullPointerException);
        return false;
    }
    const auto slot = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p->FExt1));
    const TPSIntfMethodDesc* m = self->IntfDesc().MethodAt(slot);
    // The declaration as read at load (it may name classes and interfaces); an interface
    // the host did not register is read here, with the standard types only.
    const auto* ri = static_cast<const TPSRuntimeClassImporter*>(Caller->FindSpecialProcImport(SpecImport));
    const TPSHostSignature* known = ri && m ? ri->IntfMethodSig(m) : nullptr;
    TPSHostSignature parsed;
    tbtString err;
    if (!m || !m->Fn.Invoke || (!known && !ParseHostDeclaration(m->Decl, parsed, err))) {
        Caller->CMD_Err(erCouldNotCallProc);
        return false;
    }
    const TPSHostSignature& sig = known ? *known : parsed;
    if (sig.DeclBytes() != D.substr(1)) {
        Caller->CMD_Err(erCouldNotCallProc);
        return false;
    }
    TPSHostCall call{Caller, {}, {}, {}};
    for (std::int64_t k = 0; k < n; ++k)
        call.Cells.push_back(NewTPSVariantIFC(Stack->GetItem(top + selfAt - 1 - k), D[static_cast<std::size_t>(2 + k)] != 0));
    if (hasResult)
        call.Result = NewTPSVariantIFC(Stack->GetItem(top - 1), true);
    if (!PSCellsMatch(sig, call)) {
        Caller->CMD_Err(ErTypeMismatch);
        return false;
    }
    if (!PSArgsLive(Caller, call))
        return false;
    // The reference stays counted while the host runs, whatever the host does with the cell.
    TPSIntfRef keep(self);
    PSHostLeave leave(Caller);
    m->Fn.Invoke(self, call);
    return true;
}

} // namespace vesk::ps
