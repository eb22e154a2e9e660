// Script procedures called back from native code through a method pointer.
//
// Each procedure gets one libffi closure, made on first use from its export
// declaration: the native caller passes the method's Data first, then the
// parameters in the platform's C convention. What travels:
//   by value  ordinals (Boolean, Char, WideChar, integers up to 64 bits, Currency as
//             its scaled 64-bit count), Single, Double/Extended, objects; AnsiString
//             as a NUL-terminated UTF-8 text (const char*), String/WideString as a
//             NUL-terminated UTF-16 text (const char16_t*)
//   var/out   a pointer to a value of the same ordinal, floating or object kinds
//             (the script writes straight into the caller's variable)
//   result    the same ordinal, floating and object kinds
// A procedure with any other kind gets no closure (MkMethod then hands out the entry
// that runs nothing). A script error that no script handler takes stays recorded on
// the executer (ExceptionCode) and the result is zero: exceptions never cross the
// closure's native frame.
#include "script/runtime/host/ps_hostcall.h"
#include "script/runtime/values/ps_utils.h"

#if !defined(__i386__) // 32-bit x86 enters through MyAllMethodsHandler (ps_thunks_i386.cpp)
#include <ffi.h>

#include <cstring>

namespace vesk::ps {

struct TMethodEntry {
    struct Arg {
        TPSTypeRec* Type = nullptr;
        bool ByRef = false;
    };
    TMethodInfoRec* Rec = nullptr;
    std::vector<Arg> Params; // in declaration order
    TPSTypeRec* Result = nullptr;
    std::vector<ffi_type*> Types;
    ffi_cif Cif{};
    ffi_closure* Closure = nullptr;
    void* Code = nullptr;

    TMethodEntry() = default;
    TMethodEntry(const TMethodEntry&) = delete;
    TMethodEntry& operator=(const TMethodEntry&) = delete;
    ~TMethodEntry()
    {
        if (Closure)
            ffi_closure_free(Closure);
    }
};

namespace {

// The native type of a value of base type b; nil when it does not travel.
ffi_type* ValueType(TPSBaseType b, bool ByRef, bool Result)
{
    switch (b) {
    case btU8: case btChar: return &ffi_type_uint8;
    case btS8: return &ffi_type_sint8;
    case btU16: case btWideChar: return &ffi_type_uint16;
    case btS16: return &ffi_type_sint16;
    case btU32: return &ffi_type_uint32;
    case btS32: return &ffi_type_sint32;
    case btS64: case btCurrency: return &ffi_type_sint64;
    case btSingle: return &ffi_type_float;
    case btDouble: case btExtended: return &ffi_type_double;
    case btClass: return &ffi_type_pointer;
    case btString: case btUnicodeString: case btWideString:
        return ByRef || Result ? nullptr : &ffi_type_pointer;
    default: return nullptr;
    }
}

// The cell of one by-value argument, filled from the native value at Src.
TPSHeapVariantPtr ValueCell(TPSTypeRec* t, const void* Src)
{
    TPSHeapVariantPtr c(CreateHeapVariant(t));
    if (!c)
        return c;
    switch (t->BaseType()) {
    case btString: {
        const char* s = *static_cast<const char* const*>(Src);
        PSStrSet8(c->Data(), s ? tbtString(s) : tbtString());
        break;
    }
    case btUnicodeString: case btWideString: {
        const char16_t* s = *static_cast<const char16_t* const*>(Src);
        PSStrSet16(c->Data(), s ? tbtUnicodeString(s) : tbtUnicodeString());
        break;
    }
    default: std::memcpy(c->Data(), Src, t->RealSize()); break;
    }
    return c;
}

// libffi wants integral results below the register width widened to it.
void StoreResult(const TPSTypeRec* t, const void* cell, void* ret)
{
    switch (t->BaseType()) {
    case btU8: case btChar: *static_cast<ffi_arg*>(ret) = PSRead<std::uint8_t>(cell); break;
    case btS8: *static_cast<ffi_sarg*>(ret) = PSRead<std::int8_t>(cell); break;
    case btU16: case btWideChar: *static_cast<ffi_arg*>(ret) = PSRead<std::uint16_t>(cell); break;
    case btS16: *static_cast<ffi_sarg*>(ret) = PSRead<std::int16_t>(cell); break;
    case btU32: *static_cast<ffi_arg*>(ret) = PSRead<std::uint32_t>(cell); break;
    case btS32: *static_cast<ffi_sarg*>(ret) = PSRead<std::int32_t>(cell); break;
    case btSingle: std::memcpy(ret, cell, 4); break;
    default: std::memcpy(ret, cell, 8); break; // 64-bit integers, Currency, Double, objects
    }
}

void ClearResult(const TMethodEntry& e, void* ret)
{
    if (e.Result)
        std::memset(ret, 0, e.Result->BaseType() == btSingle ? 4 : 8);
}

void RunEntry(ffi_cif*, void* ret, void** args, void* user)
{
    const auto& e = *static_cast<const TMethodEntry*>(user);
    ClearResult(e, ret);
    try {
        TPSExec& se = *e.Rec->Se;
        TPSTypeRec* pt = se.FindType2(btPointer);
        std::vector<TPSHeapVariantPtr> cells;
        // RunProc takes the last declared parameter first and the result last.
        for (std::size_t k = e.Params.size(); k-- > 0;) {
            const auto& a = e.Params[k];
            const void* src = args[1 + k];
            if (a.ByRef) {
                if (!pt)
                    return;
                TPSHeapVariantPtr c(CreateHeapVariant(pt));
                PSSetPointer(c->Data(), {*static_cast<void* const*>(src), a.Type, 0});
                cells.push_back(std::move(c));
            } else {
                cells.push_back(ValueCell(a.Type, src));
            }
            if (!cells.back())
                return;
        }
        PPSVariant res = nullptr;
        if (e.Result) {
            cells.emplace_back(CreateHeapVariant(e.Result));
            res = cells.back().get();
            if (!res)
                return;
        }
        std::vector<PPSVariant> list;
        for (auto& c : cells)
            list.push_back(c.get());
        if (se.RunProc(list, e.Rec->ProcNo) && res)
            StoreResult(e.Result, res->Data(), ret);
    } catch (...) {
        // Nothing may unwind into the native caller; the result stays zero.
    }
}

std::shared_ptr<TMethodEntry> MakeEntry(TMethodInfoRec& Rec)
{
    auto* proc = dynamic_cast<TPSInternalProcRec*>(Rec.Se->GetProcNo(Rec.ProcNo));
    if (!proc)
        return nullptr;
    auto e = std::make_shared<TMethodEntry>();
    e->Rec = &Rec;
    tbtString decl = proc->ExportDecl();
    const tbtString result = GRFW(decl);
    std::int32_t n = 0;
    if (result != "-1") {
        if (!TryStrToInt(result, n) || n < 0 || !(e->Result = Rec.Se->GetTypeNo(static_cast<std::uint32_t>(n))))
            return nullptr;
    }
    while (!decl.empty()) {
        const tbtString w = GRFW(decl);
        if (w.size() < 2 || !TryStrToInt(w.substr(1), n) || n < 0)
            return nullptr;
        TMethodEntry::Arg a{Rec.Se->GetTypeNo(static_cast<std::uint32_t>(n)), w[0] != '@'};
        if (!a.Type)
            return nullptr;
        e->Params.push_back(a);
    }
    e->Types.push_back(&ffi_type_pointer); // Data
    for (const auto& a : e->Params) {
        ffi_type* t = ValueType(a.Type->BaseType(), a.ByRef, false);
        if (!t)
            return nullptr;
        e->Types.push_back(a.ByRef ? &ffi_type_pointer : t);
    }
    ffi_type* rt = &ffi_type_void;
    if (e->Result && !(rt = ValueType(e->Result->BaseType(), false, true)))
        return nullptr;
    if (ffi_prep_cif(&e->Cif, FFI_DEFAULT_ABI, static_cast<unsigned>(e->Types.size()), rt, e->Types.data()) != FFI_OK)
        return nullptr;
    e->Closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &e->Code));
    if (!e->Closure)
        return nullptr;
    if (ffi_prep_closure_loc(e->Closure, &e->Cif, RunEntry, e.get(), e->Code) != FFI_OK)
        return nullptr;
    return e;
}

} // namespace

void* MethodEntryCode(TMethodInfoRec& Rec)
{
    if (!Rec.Entry)
        Rec.Entry = MakeEntry(Rec);
    return Rec.Entry ? Rec.Entry->Code : nullptr;
}

} // namespace vesk::ps
#endif

namespace vesk::ps {

TMethod TPSExec::GetProcAsMethod(std::uint32_t ProcNo) { return MkMethod(*this, ProcNo); }

TMethod TPSExec::GetProcAsMethodN(const tbtString& ProcName)
{
    const std::uint32_t n = GetProc(ProcName);
    return n == InvalidVal ? TMethod{} : MkMethod(*this, n);
}

} // namespace vesk::ps
