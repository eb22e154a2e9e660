// Decoder for the RAR 2.9-4.x compressed format (unpack version 29): LZ blocks,
// PPMd blocks and the standard filters, with solid continuation.
#pragma once

#include "unpack_io.h"

#include <cstdint>
#include <memory>

namespace vesk::unrar {

class TUnpack29 {
public:
    TUnpack29();
    ~TUnpack29();
    TUnpack29(const TUnpack29&) = delete;
    TUnpack29& operator=(const TUnpack29&) = delete;

    // Refuses (ERAR_LARGE_DICT) a dictionary over 4 GB, and (ERAR_NO_MEMORY)
    // a first window it cannot allocate; the window grows with the stream, and
    // Decode fails with ERAR_NO_MEMORY where it cannot. May be called again for
    // the next non-solid member.
    int Init(uint64_t dictSize);
    // Decodes one member. solid=true continues from the previous member's
    // window and state; unpSize is the header's size (UINT64_MAX when unknown:
    // then until the end of the data).
    int Decode(IPackedSource& src, IUnpackSink& sink, uint64_t unpSize, bool solid);
    // A PPMd model asking for more than `bytes` fails the member with ERAR_NO_MEMORY,
    // as on a machine without that memory. None by default: the format's 256 MB. The
    // fuzz harness caps it, so that each input does not allocate its own large arena.
    void SetModelMemoryCap(uint32_t bytes);

    struct TImpl;

private:
    std::unique_ptr<TImpl> Impl;
};

} // namespace vesk::unrar
