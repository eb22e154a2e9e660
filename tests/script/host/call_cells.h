#pragma once
// Cells and types for one native call, built by hand, and the call itself (the
// call-bridge tests of both back ends). Each back end's table keeps its own Call with
// its calling forms; what they share is here.

#include <memory>
#include <utility>
#include <vector>

#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/host/ps_ffi.h"

namespace vesk::test {

template <class F> void* Fn(F f) { return reinterpret_cast<void*>(f); }

struct CallCells {
    vesk::ps::TPSExec se;
    std::vector<std::unique_ptr<vesk::ps::TPSTypeRec>> types;
    std::vector<vesk::ps::TPSHeapVariantPtr> cells;
    std::vector<vesk::ps::TPSVariantIFC> refs;

    template <class T = vesk::ps::TPSTypeRec> T* Type(vesk::ps::TPSBaseType b)
    {
        auto t = std::make_unique<T>(&se);
        t->SetBaseType(b);
        T* r = t.get();
        types.push_back(std::move(t));
        return r;
    }
    vesk::ps::PPSVariant Cell(vesk::ps::TPSTypeRec* t)
    {
        t->CalcSize();
        cells.emplace_back(vesk::ps::CreateHeapVariant(t));
        return cells.back().get();
    }
    template <class V> vesk::ps::PPSVariant Value(vesk::ps::TPSBaseType b, V v)
    {
        vesk::ps::PPSVariant c = Cell(Type(b));
        vesk::ps::PSWrite(c->Data(), v);
        return c;
    }
    // A record of Fields Integers.
    vesk::ps::PPSVariant Record(int Fields)
    {
        auto* r = Type<vesk::ps::TPSTypeRec_Record>(vesk::ps::btRecord);
        auto* i = Type(vesk::ps::btS32);
        i->CalcSize();
        for (int k = 0; k < Fields; ++k)
            r->FieldTypes().push_back(i);
        return Cell(r);
    }
    // An open array parameter of Element values, as the compiler names it ("!OPENARRAYOF...").
    vesk::ps::PPSVariant OpenArray(vesk::ps::TPSBaseType Element, const char* ExportName)
    {
        auto* el = Type(Element);
        el->CalcSize();
        auto* at = Type<vesk::ps::TPSTypeRec_Array>(vesk::ps::btArray);
        at->SetArrayType(el);
        at->SetExportName(ExportName);
        return Cell(at);
    }
    // One call through NativeCall: parameter cells with their var flags, the result by reference.
    bool NativeCall(void* Fn, void* Self, vesk::ps::TPSCallingConvention CC, vesk::ps::TPSNativeAbi Abi,
                    const std::vector<std::pair<vesk::ps::PPSVariant, bool>>& Params, vesk::ps::PPSVariant Res)
    {
        refs.clear();
        refs.reserve(Params.size());
        std::vector<vesk::ps::TPSVariantIFC*> list;
        for (auto [p, var] : Params) {
            refs.push_back(vesk::ps::NewTPSVariantIFC(p, var));
            list.push_back(&refs.back());
        }
        vesk::ps::TPSVariantIFC r = vesk::ps::NewTPSVariantIFC(Res, true);
        return vesk::ps::NativeCall(se, Self, Fn, CC, Abi, list, Res ? &r : nullptr);
    }
};

} // namespace vesk::test
