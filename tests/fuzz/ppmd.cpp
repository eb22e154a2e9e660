// Drives the PPMd model and its range decoder alone over arbitrary bytes. Byte 0
// picks the order, byte 1 the memory (small ones force restarts and gluing).
// links: vesk_services_unrar
#include "services/unrar/ppmd.h"

#include <cstddef>
#include <cstdint>

namespace {

class TBytes : public vesk::unrar::IPpmdByteSource {
public:
    TBytes(const uint8_t* p, size_t n) : P(p), N(n) {}
    uint32_t NextByte() override
    {
        ++Taken;
        return Taken <= N ? P[Taken - 1] : 0;
    }
    const uint8_t* P;
    size_t N;
    size_t Taken = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // A model for each of the 256 arena sizes: a model restarted with another size
    // allocates a fresh arena, which under the sanitizer cost a good part of each run.
    // Only the pages a model wrote take memory: little for most inputs, 0.5 GB at
    // worst with every size filled.
    static vesk::unrar::TPpmdModel models[256];
    vesk::unrar::TPpmdModel& model = models[data[1]];
    const unsigned order = 2 + data[0] % 63;
    if (!model.Start((uint32_t{data[1]} + 1) << 14, order))
        return 0;
    TBytes src(data + 2, size - 2);
    model.StartDecoder(&src);
    // The model never stalls without taking bytes, but bound the run anyway.
    for (size_t i = 0; i < (1u << 18) && src.Taken <= src.N + 8; ++i)
        if (model.DecodeSymbol() < 0)
            break;
    return 0;
}
