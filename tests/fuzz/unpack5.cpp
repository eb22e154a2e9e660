// Feeds the RAR 5.0 decoder alone with arbitrary bytes as a member's packed data,
// then once more as a solid continuation. Byte 0 picks the dictionary size.
// links: vesk_services_unrar
#include "services/unrar/unpack5.h"
#include "unpack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static vesk::unrar::TUnpack5 u;
    return vesk::fuzz::FuzzUnpack(u, data + 1, size - 1, uint64_t{0x20000} << (data[0] & 3), size_t{1} << 20);
}
