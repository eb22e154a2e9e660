// Decoder for the RAR 5.0 compressed format: LZ blocks with Huffman tables and
// the DELTA, E8, E8E9 and ARM filters, with solid continuation across members.
#pragma once

#include "unpack_io.h"

#include <cstdint>
#include <memory>

namespace vesk::unrar {

class TUnpack5 {
public:
    TUnpack5();
    ~TUnpack5();
    TUnpack5(const TUnpack5&) = delete;
    TUnpack5& operator=(const TUnpack5&) = delete;

    // Refuses (ERAR_LARGE_DICT) a dictionary over 4 GB, and (ERAR_NO_MEMORY)
    // a first window it cannot allocate; the window grows with the stream, and
    // Decode fails with ERAR_NO_MEMORY where it cannot. May be called again for
    // the next non-solid member.
    int Init(uint64_t dictSize);
    // Decodes one member. solid=true continues from the previous member's
    // window and state; unpSize is the header's size (UINT64_MAX when unknown:
    // then until the end of the data).
    int Decode(IPackedSource& src, IUnpackSink& sink, uint64_t unpSize, bool solid);

    struct TImpl;

private:
    std::unique_ptr<TImpl> Impl;
};

} // namespace vesk::unrar
