/*
 * Hashes a byte stream with eight BLAKE2s leaves and one root above them. TBlake2sp::update deals
 * the input out in 64-byte pieces, round robin, so the result does not depend on how callers slice
 * their data. TBlake2sp::final closes the leaves in order 0 to 7 and feeds their digests to the
 * root, whose digest is the result. Closing pads the leaf buffers and changes the chaining values
 * in place, so one object serves one message: updates first, then a single final.
 */
#include "blake2sp.h"

#include <cstring>

namespace vesk::unrar {

namespace {

constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

uint32_t load32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

void TBlake2s::init(uint32_t nodeOffset, uint32_t nodeDepth, bool lastNode)
{
    std::memcpy(FH, kIv, sizeof FH);
    // Parameter block: digest 32, no key, fanout 8, depth 2, leaf length 0,
    // node offset, node depth, inner length 32; salt and personalisation zero.
    FH[0] ^= 32u | (8u << 16) | (2u << 24);
    // The offset tells the leaves apart: equal data in leaf 0 and leaf 1 still gives different
    // digests.
    FH[2] ^= nodeOffset;
    // Depth sits in byte 2 and the inner length in byte 3, so a leaf xors in 0x20000000 and the
    // root 0x20010000.
    FH[3] ^= (nodeDepth << 16) | (32u << 24);
    FT[0] = FT[1] = 0;
    FBufLen = 0;
    FLastNode = lastNode;
}

void TBlake2s::compress(const uint8_t* block, bool last)
{
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load32(block + 4 * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = FH[i];
        v[i + 8] = kIv[i];
    }
    // The byte count so far enters here, which is why callers must raise FT before calling.
    v[12] ^= FT[0];
    v[13] ^= FT[1];
    if (last) {
        v[14] = ~v[14];
        if (FLastNode)
            v[15] = ~v[15];
    }
    auto g = [&v](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
    };
    // Ten rounds, each taking the sixteen message words in the order of its kSigma row. The first
    // four g calls mix the columns of the 4x4 state, the last four its diagonals.
    for (const auto& s : kSigma) {
        g(0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i)
        FH[i] ^= v[i] ^ v[i + 8];
}

void TBlake2s::update(const uint8_t* p, size_t n)
{
    // A full block is compressed only once more input follows it: the last
    // block must be compressed with the final flag.
    while (n > 0) {
        if (FBufLen == sizeof FBuf) {
            // The counter is 64 bits in two halves; a low half below 64 after the addition has
            // wrapped and carries.
            FT[0] += 64;
            if (FT[0] < 64)
                ++FT[1];
            compress(FBuf, false);
            FBufLen = 0;
        }
        const size_t take = std::min(n, sizeof FBuf - FBufLen);
        std::memcpy(FBuf + FBufLen, p, take);
        FBufLen += take;
        p += take;
        n -= take;
    }
}

void TBlake2s::final(uint8_t out[32])
{
    // Only real bytes count, not the zero padding: a 70-byte message compresses with counter 64,
    // then 70. An empty message still compresses one all-zero block with counter 0.
    FT[0] += static_cast<uint32_t>(FBufLen);
    if (FT[0] < FBufLen)
        ++FT[1];
    std::memset(FBuf + FBufLen, 0, sizeof FBuf - FBufLen);
    compress(FBuf, true);
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<uint8_t>(FH[i] >> (8 * b));
}

TBlake2sp::TBlake2sp()
{
    for (uint32_t i = 0; i < 8; ++i)
        FLeaves[i].init(i, 0, i == 7);
}

void TBlake2sp::update(const uint8_t* p, size_t n)
{
    // 64-byte piece j of the input goes to leaf j mod 8.
    while (n > 0) {
        // With FTotal 500, 52 bytes of piece 7 are already in, so at most 12 more go to leaf 7;
        // byte 512 starts piece 8 in leaf 0.
        const size_t inPiece = static_cast<size_t>(FTotal % 64);
        const size_t take = std::min(n, 64 - inPiece);
        FLeaves[(FTotal / 64) % 8].update(p, take);
        FTotal += take;
        p += take;
        n -= take;
    }
}

std::array<uint8_t, 32> TBlake2sp::final()
{
    TBlake2s root;
    // The root is the sole node of its level, hence also the last one.
    root.init(0, 1, true);
    for (auto& leaf : FLeaves) {
        uint8_t d[32];
        leaf.final(d);
        root.update(d, sizeof d);
    }
    std::array<uint8_t, 32> out{};
    root.final(out.data());
    return out;
}

} // namespace vesk::unrar
