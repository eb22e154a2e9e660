#include "unpack5.h"

#include "unpack_lz.h"
#include "unrar_api.h"

namespace vesk::unrar {

namespace {

constexpr uint64_t kMaxDict = uint64_t{1} << 32;
constexpr unsigned kMainSyms = 306, kDistSyms = 64, kAlignSyms = 16, kLenSyms = 44;
constexpr size_t kMaxPendingFilters = 8192;
// Bits of the longest symbol: a match (15 + 9 length bits, 15 + 34 + 15 distance
// bits) or a filter record (15 + 2 * 34 + 8).
constexpr uint64_t kMaxSymbolBits = 128;
constexpr uint32_t kMaxFilterLength = 0x400000;

} // namespace

struct TUnpack5::TImpl {
    TWindowOut W;
    TBitReader Br;
    THuffman Main, Dist, Align, Len;
    bool TablesValid = false;
    bool StateValid = false; // a solid member may follow
    uint64_t Rep[4] = {};
    uint32_t LastLen = 0;
    uint64_t MemberEnd = 0; // stream position after the member's last byte (or UINT64_MAX)

    int Fail() { return Br.ReadError() ? ERAR_EREAD : ERAR_BAD_DATA; }

    bool ReadTables()
    {
        TablesValid = false;
        THuffman pre;
        if (!readPreCode(Br, pre))
            return false;
        uint8_t lens[kMainSyms + kDistSyms + kAlignSyms + kLenSyms];
        if (!readLengths(Br, pre, lens, sizeof lens, nullptr))
            return false;
        const uint8_t* p = lens;
        if (!Main.Build(p, kMainSyms) || !Dist.Build(p + kMainSyms, kDistSyms) ||
            !Align.Build(p + kMainSyms + kDistSyms, kAlignSyms) ||
            !Len.Build(p + kMainSyms + kDistSyms + kAlignSyms, kLenSyms))
            return false;
        TablesValid = true;
        return true;
    }

    uint32_t FilterNumber()
    {
        const unsigned n = Br.Get(2) + 1;
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= Br.Get(8) << (8 * i);
        return v;
    }

    bool ReadFilter()
    {
        const uint32_t start = FilterNumber();
        const uint32_t length = FilterNumber();
        const unsigned type = Br.Get(3);
        if (type > 3)
            return false;
        TFilter f;
        f.Type = type == 0 ? EFilterType::Delta : type == 1 ? EFilterType::E8 : type == 2 ? EFilterType::E8E9 : EFilterType::Arm;
        f.Rar5 = true;
        if (f.Type == EFilterType::Delta)
            f.R0 = Br.Get(5) + 1;
        f.Start = W.Pos + start;
        f.Length = length;
        if (length == 0 || length > kMaxFilterLength || length > W.FullSize() / 2)
            return false;
        if (!W.Filters.empty() && f.Start < W.Filters.back().Start + W.Filters.back().Length)
            return false;
        if (f.Start + f.Length > MemberEnd || W.Filters.size() >= kMaxPendingFilters)
            return false;
        W.Filters.push_back(f);
        return true;
    }

    // A match length from its slot; the container holds the slot's extra bits.
    static uint32_t LengthOfFilled(unsigned slot, uint64_t& bits, unsigned& nbits)
    {
        if (slot < 8)
            return slot + 2;
        const unsigned b = slot / 4 - 1;
        return 2 + ((4 + (slot & 3)) << b) + TBitReader::TakeLocal(bits, nbits, b);
    }

    // Decodes symbols until the block's bit budget is spent. ERAR_SUCCESS or an error.
    int DecodeBlock(uint64_t blockEnd)
    {
        const uint64_t endLimit = MemberEnd == UINT64_MAX ? UINT64_MAX : MemberEnd + 1;
        // The loop's state lives in locals: a byte stored into the window may
        // alias anything, and would make members be loaded and stored again
        // around every byte. Br and W get it back (leave) before anything else
        // reads them.
        uint64_t bits;
        unsigned nbits;
        Br.Take(bits, nbits);
        uint8_t* data = W.Data;
        uint64_t mask = W.Mask;
        uint64_t winSize = W.Size();
        uint64_t pos = W.Pos;
        const auto leave = [&](int r) {
            Br.Put(bits, nbits);
            W.Pos = pos;
            return r;
        };
        for (;;) {
            const uint64_t limit = std::min({W.WriteLimit(), pos + kFlushChunk, endLimit});
            // A symbol with its extra bits takes under kMaxSymbolBits, so this many
            // symbols all start before the block's end; and no more than the bytes
            // left before the limit, so literals need no check of their own (a
            // match checks after its copy).
            uint64_t unchecked = 0;
            for (;;) {
                if (unchecked == 0) {
                    if (pos >= limit)
                        break;
                    Br.Put(bits, nbits);
                    const uint64_t at = Br.Position();
                    if (at >= blockEnd)
                        return leave(at == blockEnd && pos <= MemberEnd ? ERAR_SUCCESS : Fail());
                    unchecked = std::min((blockEnd - at) / kMaxSymbolBits + 1, limit - pos);
                }
                --unchecked;
                const int sym = Main.DecodeLocal(Br, bits, nbits);
                if (sym < 256) {
                    if (sym < 0)
                        return leave(Fail());
                    data[pos & mask] = static_cast<uint8_t>(sym);
                    ++pos;
                    continue;
                }
                uint64_t dist;
                uint32_t len;
                if (sym >= 262) {
                    // Length bits (up to 9) and the distance code (up to 15) fit
                    // in one fill of 32; the distance bits (up to 26 and 15) in one of 56.
                    Br.FillLocal(bits, nbits);
                    len = LengthOfFilled(static_cast<unsigned>(sym - 262), bits, nbits);
                    const int ds = Dist.DecodeFilled(Br, bits, nbits);
                    if (ds < 0)
                        return leave(Fail());
                    if (ds < 4) {
                        dist = static_cast<uint64_t>(ds) + 1;
                    } else {
                        const unsigned b = static_cast<unsigned>(ds) / 2 - 1;
                        dist = 1 + (static_cast<uint64_t>(2 + (ds & 1)) << b);
                        if (b < 4) {
                            dist += TBitReader::TakeLocal(bits, nbits, b);
                        } else {
                            Br.FillLocal56(bits, nbits);
                            dist += static_cast<uint64_t>(TBitReader::TakeLocal(bits, nbits, b - 4)) << 4;
                            const int low = Align.DecodeFilled(Br, bits, nbits);
                            if (low < 0)
                                return leave(Fail());
                            dist += static_cast<unsigned>(low);
                        }
                        // Only slots from 16 on reach past 0x100.
                        if (ds >= 16)
                            len += (dist > 0x100) + (dist > 0x2000) + (dist > 0x40000);
                    }
                    Rep[3] = Rep[2];
                    Rep[2] = Rep[1];
                    Rep[1] = Rep[0];
                    Rep[0] = dist;
                    LastLen = len;
                } else if (sym == 256) {
                    leave(0);
                    if (!ReadFilter())
                        return Fail();
                    Br.Take(bits, nbits);
                    continue;
                } else if (sym == 257) {
                    if (LastLen == 0)
                        continue;
                    dist = Rep[0];
                    len = LastLen;
                } else {
                    const unsigned k = static_cast<unsigned>(sym - 258);
                    dist = Rep[k];
                    for (unsigned i = k; i > 0; --i)
                        Rep[i] = Rep[i - 1];
                    Rep[0] = dist;
                    // The length code (up to 15 bits) and its bits (up to 9).
                    Br.FillLocal(bits, nbits);
                    const int ls = Len.DecodeFilled(Br, bits, nbits);
                    if (ls < 0)
                        return leave(Fail());
                    len = LengthOfFilled(static_cast<unsigned>(ls), bits, nbits);
                    LastLen = len;
                }
                // dist - 1 wraps for 0, which no match has.
                if (dist - 1 >= pos || dist > winSize)
                    return leave(Fail());
                copyMatchAt(data, mask, pos, dist, len);
                pos += len;
                if (pos >= limit)
                    break;
                unchecked = std::min(unchecked, limit - pos);
            }
            leave(0);
            if (Br.Overrun() || pos > MemberEnd)
                return Fail();
            if (!W.Flush())
                return W.SinkStopped ? ERAR_EWRITE : ERAR_BAD_DATA;
            if (!W.MakeRoom())
                return ERAR_NO_MEMORY;
            data = W.Data;
            mask = W.Mask;
            winSize = W.Size();
            if (W.WriteLimit() <= pos)
                return ERAR_BAD_DATA; // held back by a filter that cannot complete
        }
    }

    int DecodeMember(uint64_t unpSize)
    {
        for (;;) {
            const uint32_t flags = Br.Get(8);
            const uint32_t check = Br.Get(8);
            const unsigned nSize = ((flags >> 3) & 3) + 1;
            if (nSize == 4)
                return Fail();
            uint32_t size = 0, sum = 0x5A ^ flags;
            for (unsigned i = 0; i < nSize; ++i) {
                const uint32_t b = Br.Get(8);
                size |= b << (8 * i);
                sum ^= b;
            }
            if (Br.Overrun() || (sum & 0xFF) != check || size == 0)
                return Fail();
            const uint64_t blockStart = Br.Position();
            const uint64_t blockEnd = blockStart + (uint64_t{size} - 1) * 8 + (flags & 7) + 1;
            if (flags & 0x80) {
                if (!ReadTables())
                    return Fail();
            } else if (!TablesValid) {
                return Fail();
            }
            if (Br.Overrun() || Br.Position() > blockEnd)
                return Fail();
            if (const int r = DecodeBlock(blockEnd); r != ERAR_SUCCESS)
                return r;
            // The next header starts at the byte after this block's data.
            const uint64_t next = blockStart + uint64_t{size} * 8;
            Br.Get(static_cast<unsigned>(next - Br.Position()));
            if (Br.Overrun())
                return Fail();
            if (flags & 0x40)
                break;
        }
        return W.FinishMember(unpSize, MemberEnd);
    }
};

TUnpack5::TUnpack5() : Impl(std::make_unique<TImpl>()) {}
TUnpack5::~TUnpack5() = default;

int TUnpack5::Init(uint64_t dictSize)
{
    Impl->StateValid = false;
    Impl->TablesValid = false;
    if (dictSize > kMaxDict)
        return ERAR_LARGE_DICT;
    if (!Impl->W.Allocate(dictSize))
        return ERAR_NO_MEMORY;
    Impl->W.ResetStream();
    return ERAR_SUCCESS;
}

int TUnpack5::Decode(IPackedSource& src, IUnpackSink& sink, uint64_t unpSize, bool solid)
{
    TImpl& s = *Impl;
    if (!s.W.Allocated())
        return ERAR_NO_MEMORY;
    if (solid && !s.StateValid)
        return ERAR_BAD_DATA;
    if (!solid) {
        s.W.ResetStream();
        s.TablesValid = false;
        s.Rep[0] = s.Rep[1] = s.Rep[2] = s.Rep[3] = 0;
        s.LastLen = 0;
    }
    s.Br.Reset(&src);
    if (s.Br.SourceEmpty() && !s.Br.ReadError() && (unpSize == 0 || unpSize == UINT64_MAX)) {
        s.StateValid = s.StateValid || !solid;
        return ERAR_SUCCESS; // no packed data: an empty member leaves the state as it was
    }
    s.StateValid = false;
    if (!s.W.StartMember(&sink, unpSize, s.MemberEnd))
        return ERAR_NO_MEMORY;
    const int r = s.DecodeMember(unpSize);
    s.StateValid = r == ERAR_SUCCESS;
    return r;
}

} // namespace vesk::unrar
