// BLAKE2sp-256: BLAKE2s in its 8-way tree form, the member hash of RAR 5.0
// archives. OpenSSL's BLAKE2s offers no tree parameters (fanout, depth, node
// offset, last-node flag), so the compression function is our own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::unrar {

class TBlake2s {
public:
    // nodeOffset/nodeDepth/lastNode set the tree position of this hash.
    void init(uint32_t nodeOffset, uint32_t nodeDepth, bool lastNode);
    void update(const uint8_t* p, size_t n);
    void final(uint8_t out[32]);

private:
    void compress(const uint8_t* block, bool last);
    uint32_t FH[8]{};
    uint32_t FT[2]{};
    uint8_t FBuf[64]{};
    size_t FBufLen = 0;
    bool FLastNode = false;
};

class TBlake2sp {
public:
    TBlake2sp();
    void update(const uint8_t* p, size_t n);
    std::array<uint8_t, 32> final();

private:
    TBlake2s FLeaves[8];
    uint64_t FTotal = 0;
};

} // namespace vesk::unrar
