// Interface references: the descriptions of the standard interfaces and the counted cell.
#include "script/runtime/values/ps_intf.h"

#include "script/runtime/values/ps_types.h"

namespace vesk::ps {

// Adds up the whole ancestor chain: "IDispatch" gives 4 + 3 = 7, and a child of it with two
// methods and no reserved slots gives 9.
std::uint32_t TPSIntfDesc::SlotCount() const
{
    std::uint32_t n = 0;
    for (const TPSIntfDesc* d = this; d; d = d->Parent)
        n += d->ReservedSlots + static_cast<std::uint32_t>(d->Methods.size());
    return n;
}

const TPSIntfMethodDesc* TPSIntfDesc::MethodAt(std::uint32_t Slot) const
{
    const std::uint32_t base = Parent ? Parent->SlotCount() : 0;
    // Ancestors take the lower slots. For that child base is 7, so slot 8 is Methods[1], while
    // slot 5 goes up to "IDispatch" and ends as nil, being reserved there.
    if (Slot < base)
        return Parent->MethodAt(Slot);
    const std::uint32_t i = Slot - base;
    if (i < ReservedSlots || i - ReservedSlots >= Methods.size())
        return nullptr;
    return &Methods[i - ReservedSlots];
}

bool TPSIntfDesc::Implements(const TPSGuid& G) const
{
    for (const TPSIntfDesc* d = this; d; d = d->Parent)
        if (d->Guid == G)
            return true;
    return false;
}

namespace {
TPSGuid GuidOf(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::array<std::uint8_t, 8> d)
{
    TPSGuid g{};
    // The three numbers fill bytes 0-3, 4-5 and 6-7, the array bytes 8-15.
    PSWrite(g.data(), a);
    PSWrite(g.data() + 4, b);
    PSWrite(g.data() + 6, c);
    for (int i = 0; i < 8; ++i)
        g[static_cast<std::size_t>(8 + i)] = d[static_cast<std::size_t>(i)];
    return g;
}
} // namespace

const TPSIntfDesc& PSIUnknownDesc()
{
    // Built on first call, so PSIDispatchDesc can take its address as parent whatever the
    // initialisation order.
    static const TPSIntfDesc d{"IUnknown", GuidOf(0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}), nullptr, 3, {}};
    return d;
}

const TPSIntfDesc& PSIDispatchDesc()
{
    static const TPSIntfDesc d{"IDispatch", GuidOf(0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}),
                               &PSIUnknownDesc(), 4, {}};
    return d;
}

void PSIntfAssign(void* Cell, TPSUnknown* Src)
{
    TPSUnknown* old = PSIntfGet(Cell);
    if (old == Src)
        return;
    // Counted before the old one is released, since that release may destroy an object holding the
    // last other reference to Src.
    if (Src)
        Src->AddRef();
    // Written before Release, so a destructor that looks at the cell finds the new value.
    PSWrite<TPSUnknown*>(Cell, Src);
    if (old)
        old->Release();
}

} // namespace vesk::ps
