// Pieces both LZ decoders share: the MSB-first bit reader over a packed
// source, and the canonical Huffman decoder with a quick lookup table.
#pragma once

#include "unpack_io.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vesk::unrar {

// The per-symbol helpers must not stay calls in the decoders' hot loops.
#define VESK_HOT inline __attribute__((always_inline))

// Reads the packed bytes through a 64-bit container, most significant bit first.
// Past the end of the source it feeds zero bits and counts them, so the hot loops
// need no bounds checks: callers ask Overrun() once per symbol.
class TBitReader {
public:
    static constexpr size_t kBufSize = 1 << 16;

    void Reset(IPackedSource* src)
    {
        Src = src;
        Ptr = End = Buf.get();
        Bits = 0;
        NBits = 0;
        PadBytes = 0;
        Consumed = 0;
        ReadErr = false;
        Eof = false;
    }

    TBitReader() : Buf(new uint8_t[kBufSize + 8]) {}

    // Makes at least 32 bits available (zero bits past the end), all a Peek
    // can ask for; a load brings it to 57 or more, so most calls load nothing.
    VESK_HOT void Fill()
    {
        if (NBits >= 32)
            return;
        if (End - Ptr >= 8) {
            uint64_t w;
            std::memcpy(&w, Ptr, 8);
            w = __builtin_bswap64(w);
            Bits |= w >> NBits;
            const unsigned take = (63 - NBits) >> 3;
            Ptr += take;
            NBits += take * 8;
            return;
        }
        FillSlow();
    }

    // Up to 32 bits; Fill() must have been called for n bits.
    VESK_HOT uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(Bits >> (64 - n)); }
    VESK_HOT void Skip(unsigned n)
    {
        Bits <<= n;
        NBits -= n;
    }
    VESK_HOT uint32_t Get(unsigned n)
    {
        if (n == 0)
            return 0;
        Fill();
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    inline uint32_t Get1() { return Get(1); }

    // A decoder's hot loop keeps the bit container in locals of its own: stores
    // into the window (bytes, which may alias anything) then do not force it
    // back to memory. Take() hands it out, Put() gives it back before anything
    // else uses the reader; the *Local forms work on the locals.
    VESK_HOT void Take(uint64_t& bits, unsigned& nbits) const
    {
        bits = Bits;
        nbits = NBits;
    }
    VESK_HOT void Put(uint64_t bits, unsigned nbits)
    {
        Bits = bits;
        NBits = nbits;
    }
    VESK_HOT void FillLocal(uint64_t& bits, unsigned& nbits) { FillLocalTo<32>(bits, nbits); }
    // FillLocal() to at least 56 bits: room for several fields read with TakeLocal.
    VESK_HOT void FillLocal56(uint64_t& bits, unsigned& nbits) { FillLocalTo<56>(bits, nbits); }
    // The local container to at least Least bits (a whole word when 8 input bytes are left).
    template <unsigned Least> VESK_HOT void FillLocalTo(uint64_t& bits, unsigned& nbits)
    {
        if (nbits >= Least)
            return;
        if (End - Ptr >= 8) {
            uint64_t w;
            std::memcpy(&w, Ptr, 8);
            w = __builtin_bswap64(w);
            bits |= w >> nbits;
            const unsigned take = (63 - nbits) >> 3;
            Ptr += take;
            nbits += take * 8;
            return;
        }
        Put(bits, nbits);
        FillSlow();
        Take(bits, nbits);
    }
    // n bits (0 to 32) the caller made sure are in the container.
    static VESK_HOT uint32_t TakeLocal(uint64_t& bits, unsigned& nbits, unsigned n)
    {
        const uint32_t v = static_cast<uint32_t>((bits >> 1) >> (63 - n));
        bits <<= n;
        nbits -= n;
        return v;
    }
    VESK_HOT uint32_t GetLocal(uint64_t& bits, unsigned& nbits, unsigned n)
    {
        if (n == 0)
            return 0;
        FillLocal(bits, nbits);
        const uint32_t v = static_cast<uint32_t>(bits >> (64 - n));
        bits <<= n;
        nbits -= n;
        return v;
    }

    void AlignByte() { Skip(NBits & 7); }

    // Bits taken from the stream so far (zero padding included).
    uint64_t Position() const { return (Consumed + static_cast<uint64_t>(Ptr - Buf.get())) * 8 - NBits; }
    // True once the decoder consumed a bit that the source never gave.
    bool Overrun() const { return PadBytes * 8 > NBits; }
    bool ReadError() const { return ReadErr; }
    // True when the source has no bytes at all (an empty member).
    bool SourceEmpty()
    {
        Fill();
        return Consumed + static_cast<uint64_t>(Ptr - Buf.get()) == PadBytes;
    }

private:
    __attribute__((noinline)) void FillSlow()
    {
        while (NBits <= 56) {
            if (Ptr == End && !Eof)
                Refill();
            if (Ptr < End) {
                Bits |= static_cast<uint64_t>(*Ptr++) << (56 - NBits);
            } else {
                ++PadBytes; // a zero byte past the end
                ++Consumed;
            }
            NBits += 8;
        }
    }
    void Refill()
    {
        Consumed += static_cast<uint64_t>(Ptr - Buf.get());
        Ptr = End = Buf.get();
        if (Eof)
            return;
        const long n = Src->Read(Buf.get(), kBufSize);
        if (n < 0) {
            ReadErr = true;
            Eof = true;
            return;
        }
        if (n == 0) {
            Eof = true;
            return;
        }
        End = Buf.get() + (static_cast<size_t>(n) > kBufSize ? kBufSize : static_cast<size_t>(n));
    }

    std::unique_ptr<uint8_t[]> Buf;
    IPackedSource* Src = nullptr;
    uint8_t* Ptr = nullptr;
    uint8_t* End = nullptr;
    uint64_t Bits = 0;
    unsigned NBits = 0;
    uint64_t PadBytes = 0;
    uint64_t Consumed = 0; // bytes before Buf's start, padding included
    bool ReadErr = false;
    bool Eof = false;
};

// Canonical Huffman decoder over code lengths 0..15.
class THuffman {
public:
    static constexpr unsigned kQuickBits = 10;
    static constexpr unsigned kMaxSyms = 512;

    // False when the lengths are over-subscribed. An incomplete code is
    // accepted; reading a pattern that is no code then fails in Decode.
    bool Build(const uint8_t* lengths, unsigned n)
    {
        NumSyms = n;
        unsigned count[16] = {};
        for (unsigned i = 0; i < n; ++i)
            ++count[lengths[i] & 15];
        count[0] = 0;
        uint32_t kraft = 0;
        for (unsigned l = 1; l < 16; ++l)
            kraft += count[l] << (15 - l);
        if (kraft > (1u << 15))
            return false;
        unsigned offs[16];
        uint32_t code = 0;
        unsigned idx = 0;
        for (unsigned l = 1; l < 16; ++l) {
            Base[l] = code << (16 - l); // left-aligned in 16 bits
            Pos[l] = idx;
            offs[l] = idx;
            idx += count[l];
            code = (code + count[l]) << 1;
            Limit[l] = (code >> 1) << (16 - l);
        }
        Limit[16] = 0x10000;
        Empty = idx == 0;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned l = lengths[i] & 15;
            if (l)
                Sorted[offs[l]++] = static_cast<uint16_t>(i);
        }
        // Quick table: symbol << 4 | length, or 0 for "use the slow path". Codes
        // are canonical, so the short ones fill the table from its start in
        // sorted order, each over the entries its bits prefix.
        uint32_t next = 0;
        for (unsigned l = 1; l <= kQuickBits; ++l) {
            const uint32_t span = 1u << (kQuickBits - l);
            for (unsigned k = 0; k < count[l]; ++k) {
                const uint16_t e = static_cast<uint16_t>(Sorted[Pos[l] + k] << 4 | l);
                if (span >= 4) {
                    // Tables are built for every block of every member: four
                    // entries a store.
                    const uint64_t four = e * 0x0001000100010001ull;
                    for (uint32_t j = 0; j < span; j += 4)
                        std::memcpy(Quick + next + j, &four, 8);
                } else {
                    for (uint32_t j = 0; j < span; ++j)
                        Quick[next + j] = e;
                }
                next += span;
            }
        }
        std::memset(Quick + next, 0, ((1u << kQuickBits) - next) * sizeof Quick[0]);
        return true;
    }

    // The next symbol, or -1 for a pattern that is no code.
    VESK_HOT int Decode(TBitReader& br) const
    {
        br.Fill();
        const uint16_t e = Quick[br.Peek(kQuickBits)];
        if (e) {
            br.Skip(e & 15);
            return e >> 4;
        }
        return DecodeSlow(br);
    }

    // Decode() on a bit container the caller holds in locals (see TBitReader::Take).
    VESK_HOT int DecodeLocal(TBitReader& br, uint64_t& bits, unsigned& nbits) const
    {
        br.FillLocal(bits, nbits);
        return DecodeFilled(br, bits, nbits);
    }

    // DecodeLocal() where the caller made sure of 16 bits in the container.
    VESK_HOT int DecodeFilled(TBitReader& br, uint64_t& bits, unsigned& nbits) const
    {
        const uint16_t e = Quick[bits >> (64 - kQuickBits)];
        if (e) {
            const unsigned l = e & 15;
            bits <<= l;
            nbits -= l;
            return e >> 4;
        }
        br.Put(bits, nbits);
        const int sym = DecodeSlow(br);
        br.Take(bits, nbits);
        return sym;
    }

private:
    __attribute__((noinline)) int DecodeSlow(TBitReader& br) const
    {
        if (Empty)
            return -1;
        const uint32_t v = br.Peek(16);
        // Every code of up to kQuickBits bits is in the quick table.
        for (unsigned l = kQuickBits + 1; l < 16; ++l) {
            if (v < Limit[l]) {
                const uint32_t i = Pos[l] + ((v - Base[l]) >> (16 - l));
                if (v >= Base[l] && i < NumSyms) {
                    br.Skip(l);
                    return Sorted[i];
                }
                return -1;
            }
        }
        return -1;
    }

    uint16_t Quick[1u << kQuickBits] = {};
    uint32_t Base[17] = {};
    uint32_t Limit[17] = {};
    unsigned Pos[17] = {};
    uint16_t Sorted[kMaxSyms] = {};
    unsigned NumSyms = 0;
    bool Empty = true;
};

} // namespace vesk::unrar
