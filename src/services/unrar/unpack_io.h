// The narrow seam between the archive readers (headers, volumes, encryption)
// and the decoders (RAR 5.0 LZ, RAR 2.9 LZ and PPMd): a decoder pulls packed
// bytes that are already decrypted and joined across volumes, and pushes
// unpacked bytes to a sink. Decoders never see files, passwords or headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::unrar {

// Packed bytes of one member, in order. Read returns how many bytes it put in
// buf (0 only at the end of the member's packed data) or -1 on a read error.
class IPackedSource {
public:
    virtual ~IPackedSource() = default;
    virtual long Read(uint8_t* buf, size_t n) = 0;
};

// Unpacked bytes of one member. Write returns false to stop (the caller
// cancelled or the disk is full); the decoder then returns at once.
class IUnpackSink {
public:
    virtual ~IUnpackSink() = default;
    virtual bool Write(const uint8_t* p, size_t n) = 0;
};

} // namespace vesk::unrar
