// The harness both decoder fuzz targets share: the input as a member's packed
// data, decoded once alone and once more as a solid continuation, into a sink
// that stops after outputCap bytes so a run cannot exhaust memory or time.
#pragma once
#include "services/unrar/unpack_io.h"
#include "services/unrar/unrar_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vesk::fuzz {

class TMemorySource : public vesk::unrar::IPackedSource {
public:
    TMemorySource(const uint8_t* p, size_t n) : P(p), N(n) {}
    long Read(uint8_t* buf, size_t n) override
    {
        const size_t k = std::min(n, N);
        std::memcpy(buf, P, k);
        P += k;
        N -= k;
        return static_cast<long>(k);
    }

private:
    const uint8_t* P;
    size_t N;
};

class TCappedSink : public vesk::unrar::IUnpackSink {
public:
    explicit TCappedSink(size_t cap) : Cap(cap) {}
    bool Write(const uint8_t*, size_t n) override { return (Total += n) < Cap; }

private:
    size_t Cap;
    size_t Total = 0;
};

// `u` is kept across inputs, as a solid archive keeps its decoder across members.
template <class TUnpack>
int FuzzUnpack(TUnpack& u, const uint8_t* data, size_t size, uint64_t dictSize, size_t outputCap)
{
    if (u.Init(dictSize) != ERAR_SUCCESS)
        return 0;
    for (bool solid : {false, true}) {
        TMemorySource src(data, size);
        TCappedSink sink(outputCap);
        u.Decode(src, sink, UINT64_MAX, solid);
    }
    return 0;
}

} // namespace vesk::fuzz
