#pragma once
// Cells and types for one native call, built by hand (the call-bridge tests of both
// back ends).

#include <memory>
#include <vector>

#include "script/runtime/ps_exec.h"

namespace vesk::test {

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
};

} // namespace vesk::test
