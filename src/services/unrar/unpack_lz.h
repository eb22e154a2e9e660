// Helpers the two LZ decoders share: the table pre-code reader and the match copy.
#pragma once

#include "unpack_bits.h"
#include "unpack_filters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vesk::unrar {

// The longest single step of either decoder (a RAR 5.0 match) with room to spare:
// the decoder stops this far before bytes that are not yet released.
inline constexpr uint64_t kMaxStep = TWindowOut::kWindowSlack;
// Output is handed to the sink at least this often.
inline constexpr uint64_t kFlushChunk = 1 << 18;

// Reads the 20 four-bit lengths of the pre-code; false on a bad code.
inline bool readPreCode(TBitReader& br, THuffman& pre)
{
    uint8_t bl[20];
    for (unsigned i = 0; i < 20;) {
        const uint8_t v = static_cast<uint8_t>(br.Get(4));
        if (v == 15) {
            const unsigned z = br.Get(4);
            if (z == 0) {
                bl[i++] = 15;
            } else {
                for (unsigned n = z + 2; n && i < 20; --n)
                    bl[i++] = 0;
            }
        } else {
            bl[i++] = v;
        }
    }
    return pre.Build(bl, 20);
}

// Reads n code lengths with the pre-code; `delta` adds to the previous lengths.
// False on a bad symbol or a repeat at the first position.
inline bool readLengths(TBitReader& br, const THuffman& pre, uint8_t* lens, unsigned n, const uint8_t* previous)
{
    for (unsigned i = 0; i < n;) {
        const int s = pre.Decode(br);
        if (s < 0)
            return false;
        if (s < 16) {
            lens[i] = static_cast<uint8_t>(previous ? (previous[i] + s) & 15 : s);
            ++i;
        } else if (s < 18) {
            if (i == 0)
                return false;
            unsigned cnt = s == 16 ? 3 + br.Get(3) : 11 + br.Get(7);
            const uint8_t v = lens[i - 1];
            for (; cnt && i < n; --cnt)
                lens[i++] = v;
        } else {
            unsigned cnt = s == 18 ? 3 + br.Get(3) : 11 + br.Get(7);
            for (; cnt && i < n; --cnt)
                lens[i++] = 0;
        }
        if (br.Overrun())
            return false;
    }
    return true;
}

// Copies N bytes from s to d, all read before any is written. (A piece of 32
// is two of 16: the compiler keeps those in registers, not on the stack.)
template <uint32_t N>
VESK_HOT void copyPiece(uint8_t* d, const uint8_t* s)
{
    if constexpr (N == 32) {
        uint8_t a[16], b[16];
        std::memcpy(a, s, 16);
        std::memcpy(b, s + 16, 16);
        std::memcpy(d, a, 16);
        std::memcpy(d + 16, b, 16);
    } else {
        uint8_t t[N];
        std::memcpy(t, s, N);
        std::memcpy(d, t, N);
    }
}

// Copies len bytes forward from s to d in pieces of N bytes: where d - s >= N
// a piece reads only bytes that are final already. Writes up to N - 1 bytes
// past len.
template <uint32_t N>
VESK_HOT void copyPieces(uint8_t* d, const uint8_t* s, uint32_t len)
{
    uint32_t i = 0;
    do {
        copyPiece<N>(d + i, s + i);
        i += N;
    } while (i < len);
}

// The same for len >= N, writing nothing past len: the last piece ends at the
// match's end and may overlap the one before (rewriting the same bytes).
template <uint32_t N>
VESK_HOT void copyPiecesExact(uint8_t* d, const uint8_t* s, uint32_t len)
{
    copyPieces<N>(d, s, len - N);
    copyPiece<N>(d + len - N, s + len - N);
}

// Copies a match to stream position pos of the window (data, mask); the caller
// checked dist against what was written and moves its position on by len.
VESK_HOT void copyMatchAt(uint8_t* const data, const uint64_t mask, const uint64_t pos, uint64_t dist, uint32_t len)
{
    if (dist >= 8 && pos + len + 31 <= mask) {
        // The window's first pass (all of a member that fits it): the bytes past
        // the match were never written, so whole pieces may run over its end.
        uint8_t* d = data + pos;
        const uint8_t* s = d - dist;
        if (dist >= 32)
            copyPieces<32>(d, s, len);
        else if (dist >= 16)
            copyPieces<16>(d, s, len);
        else
            copyPieces<8>(d, s, len);
        return;
    }
    const uint64_t dst = pos & mask;
    const uint64_t src = (pos - dist) & mask;
    if (src + len <= mask && dst + len <= mask) {
        uint8_t* d = data + dst;
        const uint8_t* s = data + src;
        if (dist >= 16 && src < dst) {
            if (len >= 32 && dist >= 32) {
                copyPiecesExact<32>(d, s, len);
            } else if (len >= 16) {
                copyPiecesExact<16>(d, s, len);
            } else if (len >= 8) {
                copyPiecesExact<8>(d, s, len);
            } else if (len >= 4) {
                copyPiecesExact<4>(d, s, len);
            } else {
                for (uint32_t i = 0; i < len; ++i)
                    d[i] = s[i];
            }
        } else if (src > dst) {
            // The source lies ahead (the window wrapped): a forward copy reads
            // each byte before the copy overwrites it.
            uint32_t i = 0;
            for (; i + 16 <= len; i += 16) {
                uint8_t t[16];
                std::memcpy(t, s + i, 16);
                std::memcpy(d + i, t, 16);
            }
            for (; i < len; ++i)
                d[i] = s[i];
        } else if (dist == 1) {
            std::memset(d, *s, len);
        } else if (len >= 8 && dist >= 8) {
            // Overlapping: each 8-byte piece reads bytes written before it.
            uint32_t i = 0;
            for (; i + 8 <= len; i += 8) {
                uint64_t t;
                std::memcpy(&t, s + i, 8);
                std::memcpy(d + i, &t, 8);
            }
            for (; i < len; ++i)
                d[i] = s[i];
        } else {
            for (uint32_t i = 0; i < len; ++i)
                d[i] = s[i];
        }
    } else {
        for (uint32_t i = 0; i < len; ++i)
            data[(dst + i) & mask] = data[(src + i) & mask];
    }
}

VESK_HOT void copyMatch(TWindowOut& w, uint64_t dist, uint32_t len)
{
    copyMatchAt(w.Data, w.Mask, w.Pos, dist, len);
    w.Pos += len;
}

} // namespace vesk::unrar
