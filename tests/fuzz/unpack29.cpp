// Feeds the RAR 2.9 decoder (LZ and PPMd blocks) alone with arbitrary bytes as a member's packed data,
// then once more as a solid continuation. Byte 0 is ignored.
// links: vesk_services_unrar
#include "services/unrar/unpack29.h"
#include "services/unrar/unrar_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

class TSource : public vesk::unrar::IPackedSource {
public:
    TSource(const uint8_t* p, size_t n) : P(p), N(n) {}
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

// Stops a run after 256 KiB (PPMd output is slow to make under the fuzzer), so
// it cannot exhaust memory or time.
class TSink : public vesk::unrar::IUnpackSink {
public:
    bool Write(const uint8_t*, size_t n) override { return (Total += n) < (1u << 18); }
    size_t Total = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static vesk::unrar::TUnpack29 u;
    if (u.Init(uint64_t{0x20000} << (data[0] & 3)) != ERAR_SUCCESS)
        return 0;
    for (bool solid : {false, true}) {
        TSource src(data + 1, size - 1);
        TSink sink;
        u.Decode(src, sink, UINT64_MAX, solid);
    }
    return 0;
}
