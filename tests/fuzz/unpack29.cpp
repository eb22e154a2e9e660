// Feeds the RAR 2.9 decoder (LZ and PPMd blocks) alone with arbitrary bytes as a member's packed data,
// then once more as a solid continuation. Byte 0 picks the dictionary size.
// links: vesk_services_unrar
#include "services/unrar/unpack29.h"
#include "unpack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // A PPMd block names its model's memory (up to 256 MB), and a failed member lets the
    // model go: uncapped, nearly every input allocated an arena of its own. The model
    // itself is fuzzed with small arenas by the ppmd target; here it only has to run.
    static vesk::unrar::TUnpack29 u;
    static const bool capped = (u.SetModelMemoryCap(uint32_t{16} << 20), true);
    (void)capped;
    // 256 KiB of output at most: PPMd output is slow to make under the fuzzer.
    return vesk::fuzz::FuzzUnpack(u, data + 1, size - 1, uint64_t{0x20000} << (data[0] & 3), size_t{1} << 18);
}
