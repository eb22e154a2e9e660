/*
 * Decodes packed members made of LZ blocks with Huffman tables or PPMd blocks, writing both kinds
 * into one circular window. Decode prepares the state and DecodeMember alternates between reading
 * a block header and running the matching block loop. The loops write up to a limit, then
 * AfterStretch flushes and makes room before they go on. Filter records met on the way are checked
 * against the known programs and queued on the window for a later range of output. Tables, old
 * distances, programs and the PPMd model survive from member to member, which is what a solid
 * member relies on.
 */
#include "unpack29.h"

#include "ppmd.h"
#include "unpack_lz.h"
#include "unrar_api.h"

#include <zlib.h>

#include <vector>

namespace vesk::unrar {

namespace {

// Only a bound on the size passed to Init; the window allocated is kWindow whatever that size is.
constexpr uint64_t kMaxDict = uint64_t{1} << 32;
// Distances never exceed 4 MiB, so one window of that size serves every member.
constexpr uint64_t kWindow = 0x400000;
// The code lengths of the four alphabets arrive as one run of 299 + 60 + 17 + 28 = 404 entries.
constexpr unsigned kMainSyms = 299, kDistSyms = 60, kLowSyms = 17, kLenSyms = 28;
constexpr unsigned kTableSize = kMainSyms + kDistSyms + kLowSyms + kLenSyms;
// Bounds the filter queue, since a record can add to it without producing any output.
constexpr size_t kMaxPendingFilters = 8192;
constexpr size_t kMaxPrograms = 1024;

// Length slots: a base plus extra bits. Slot 8 covers 8 to 9 and slot 27 covers 224 to 255; the
// caller adds 2 or 3 to the result.
const uint8_t kLBase[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distance slots of the two-byte matches. The last covers 192 to 255, so with the 1 added by the
// caller the distance reaches 256.
const uint8_t kSBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t kSBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Each slot starts where the one before it ends: slots 0 to 3 have no extra bits, slot 4 has base
// 4 and one bit, slot 5 base 6 and one bit, slot 6 base 8 and two. The last slot ends at 0x400000,
// which is exactly kWindow.
struct TDistTable {
    uint32_t Base[60];
    uint8_t Bits[60];
    TDistTable()
    {
        uint32_t base = 0;
        for (unsigned d = 0; d < 60; ++d) {
            const unsigned bits = d < 4 ? 0 : d < 34 ? d / 2 - 1 : d < 48 ? 16 : 18;
            Base[d] = base;
            Bits[d] = static_cast<uint8_t>(bits);
            base += 1u << bits;
        }
    }
};
const TDistTable kDist;

// The standard filter programs, known by the CRC-32 and length of their code.
struct TKnownProgram {
    uint32_t Crc;
    uint32_t Length;
    EFilterType Type;
};
const TKnownProgram kPrograms[] = {
    {0xAD576887, 53, EFilterType::E8},   {0x3CD7E57E, 57, EFilterType::E8E9}, {0x3769893F, 120, EFilterType::Itanium},
    {0x0E06077D, 29, EFilterType::Delta}, {0x1C2C5DC8, 149, EFilterType::Rgb}, {0xBC85E701, 216, EFilterType::Audio},
};

// MSB-first reader over a filter record's body.
class TMemBits {
public:
    TMemBits(const uint8_t* p, size_t n) : Data(p), Bits(n * 8) {}
    // Fails without consuming bits or touching v when fewer than n bits remain.
    bool Get(unsigned n, uint32_t& v)
    {
        if (Pos + n > Bits)
            return false;
        v = 0;
        for (unsigned i = 0; i < n; ++i, ++Pos)
            v = (v << 1) | ((Data[Pos >> 3] >> (7 - (Pos & 7))) & 1);
        return true;
    }
    // Two selector bits choose a 4, 8, 16 or 32-bit value. In the 8-bit form a byte below 16 is
    // instead the start of a small negative number: byte 15 followed by the four bits 14 gives
    // 0xFFFFFFFE, that is -2.
    bool Number(uint32_t& v)
    {
        uint32_t sel;
        if (!Get(2, sel))
            return false;
        switch (sel) {
        case 0: return Get(4, v);
        case 1: {
            uint32_t b, low;
            if (!Get(8, b))
                return false;
            if (b >= 16) {
                v = b;
                return true;
            }
            if (!Get(4, low))
                return false;
            v = 0xFFFFFF00u | (b << 4) | low;
            return true;
        }
        case 2: return Get(16, v);
        default: return Get(32, v);
        }
    }

private:
    const uint8_t* Data;
    size_t Bits;
    size_t Pos = 0;
};

// RunLz and RunPpm return these in place of an ERAR_ code. DecodeMember consumes both, so they
// must not reach its caller.
enum : int { kEnd = -1000, kNewHeader = -1001 };

} // namespace

struct TUnpack29::TImpl final : IPpmdByteSource {
    TWindowOut W;
    TBitReader Br;
    THuffman Main, Dist, Low, Len;
    TPpmdModel Ppmd;
    // A setting of the caller, so neither ResetState nor Init changes it.
    uint32_t ModelMemoryCap = UINT32_MAX;
    // Code lengths of the last LZ block, handed to readLengths when the next tables are read.
    uint8_t PrevLengths[kTableSize] = {};
    // True only after a member that ended well; Decode refuses a solid member otherwise.
    bool StateValid = false;
    // Outlives a member: when false, a solid member goes on with the tables of the one before it.
    bool NeedHeader = true;
    bool TablesValid = false;
    bool PpmMode = false;
    unsigned Esc = 2;
    // The last four distances, newest first. They start as zero, which Match refuses, so a repeat
    // before any real distance is an error.
    uint32_t OldDist[4] = {};
    uint32_t LastDist = 0, LastLength = 0;
    unsigned LowDist = 0, LowRepeat = 0;
    struct TProgram {
        EFilterType Type;
        // Length used by a later record that gives none of its own.
        uint32_t LastLength;
        uint32_t Uses;
    };
    std::vector<TProgram> Programs;
    // Index of the program a record means when it carries no number.
    size_t LastNum = 0;
    uint64_t MemberEnd = 0;
    std::vector<uint8_t> Record;

    // The PPMd model draws its bytes from the same bit reader as the LZ code, so Br.Overrun()
    // covers both.
    uint32_t NextByte() override { return Br.Get(8); }

    // A failed read also makes the decoded data look wrong, so the read error is reported first.
    int Fail() { return Br.ReadError() ? ERAR_EREAD : ERAR_BAD_DATA; }

    void ResetState()
    {
        W.ResetStream();
        std::fill(std::begin(PrevLengths), std::end(PrevLengths), uint8_t{0});
        NeedHeader = true;
        TablesValid = false;
        PpmMode = false;
        Esc = 2;
        OldDist[0] = OldDist[1] = OldDist[2] = OldDist[3] = 0;
        LastDist = LastLength = 0;
        LowDist = LowRepeat = 0;
        Programs.clear();
        LastNum = 0;
        Ppmd.Free();
    }

    // The first bit picks the block kind: 1 for PPMd, 0 for LZ with new Huffman tables.
    int ReadBlockHeader()
    {
        // Headers start on a byte boundary, so bits left over from the block before are dropped.
        Br.AlignByte();
        NeedHeader = false;
        if (Br.Get1()) {
            const uint32_t flags = Br.Get(7);
            uint32_t maxMb = 0;
            if (flags & 0x20)
                maxMb = Br.Get(8);
            if (flags & 0x40)
                Esc = Br.Get(8);
            // Checked before the values are used, so that a truncated header cannot start a model.
            if (Br.Overrun())
                return Fail();
            if (flags & 0x20) {
                // Orders up to 16 are stored directly and larger ones in steps of 3: a stored 17
                // means 19 and 32 means 64. An order of 1 is refused.
                unsigned order = (flags & 0x1F) + 1;
                if (order > 16)
                    order = 16 + (order - 16) * 3;
                if (order == 1)
                    return ERAR_BAD_DATA;
                // The byte holds the size in MiB less one, so it ranges from 1 to 256 MiB and the
                // shift cannot overflow.
                const uint32_t memSize = (maxMb + 1) << 20;
                if (memSize > ModelMemoryCap || !Ppmd.Start(memSize, order))
                    return ERAR_NO_MEMORY;
            } else if (!Ppmd.Active()) {
                // A block without flag 0x20 goes on with the present model, so there has to be
                // one.
                return ERAR_BAD_DATA;
            }
            Ppmd.StartDecoder(this);
            PpmMode = true;
            return Br.Overrun() ? Fail() : ERAR_SUCCESS;
        }
        PpmMode = false;
        TablesValid = false;
        // A 0 bit starts from zero lengths; a 1 bit keeps those of the last LZ block, even if PPMd
        // blocks came between.
        if (!Br.Get1())
            std::fill(std::begin(PrevLengths), std::end(PrevLengths), uint8_t{0});
        THuffman pre;
        if (!readPreCode(Br, pre))
            return Fail();
        uint8_t lens[kTableSize];
        if (!readLengths(Br, pre, lens, kTableSize, PrevLengths))
            return Fail();
        std::copy(std::begin(lens), std::end(lens), PrevLengths);
        // The order main, distance, low, length is that of the stream; the offsets below depend on
        // it.
        const uint8_t* p = lens;
        if (!Main.Build(p, kMainSyms) || !Dist.Build(p + kMainSyms, kDistSyms) || !Low.Build(p + kMainSyms + kDistSyms, kLowSyms) ||
            !Len.Build(p + kMainSyms + kDistSyms + kLowSyms, kLenSyms))
            return Fail();
        LowDist = LowRepeat = 0;
        TablesValid = true;
        return Br.Overrun() ? Fail() : ERAR_SUCCESS;
    }

    // One byte of a filter record, from the bit stream or from the PPMd model.
    bool RecordByte(bool ppm, uint32_t& b)
    {
        if (ppm) {
            const int c = Ppmd.DecodeSymbol();
            if (c < 0)
                return false;
            b = static_cast<uint32_t>(c);
        } else {
            b = Br.Get(8);
        }
        return !Br.Overrun();
    }

    // The low three bits of the first byte give the body length less one. A result of 7 means one
    // more byte plus 7, and 8 means a 16-bit length with the high byte first: low bits 6 followed
    // by byte 5 give 12 bytes. An empty body is possible here and is then refused by ParseFilter.
    int ReadFilterRecord(bool ppm)
    {
        uint32_t f, n, b;
        if (!RecordByte(ppm, f))
            return Fail();
        n = (f & 7) + 1;
        if (n == 7) {
            if (!RecordByte(ppm, b))
                return Fail();
            n = b + 7;
        } else if (n == 8) {
            uint32_t b2;
            if (!RecordByte(ppm, b) || !RecordByte(ppm, b2))
                return Fail();
            n = b * 256 + b2;
        }
        Record.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            if (!RecordByte(ppm, b))
                return Fail();
            Record[i] = static_cast<uint8_t>(b);
        }
        return ParseFilter(f);
    }

    // Fields are read in stream order: program number, start, length, registers, code, data. Each
    // is present or absent by its flag or the program number, so moving one read would shift all
    // that follow.
    int ParseFilter(uint32_t flags)
    {
        TMemBits mb(Record.data(), Record.size());
        size_t num = LastNum;
        if (flags & 0x80) {
            uint32_t n;
            if (!mb.Number(n))
                return ERAR_BAD_DATA;
            // Zero drops all programs and defines the first anew; other numbers count from one, so
            // 3 means index 2.
            if (n == 0) {
                Programs.clear();
                num = 0;
            } else {
                num = n - 1;
            }
        }
        // An index equal to the count announces a new program, whose code follows in this record;
        // a larger one would leave a gap.
        if (num > Programs.size())
            return ERAR_BAD_DATA;
        LastNum = num;
        uint32_t start, length = num < Programs.size() ? Programs[num].LastLength : 0;
        if (!mb.Number(start))
            return ERAR_BAD_DATA;
        // The start is relative to the current output position, with 258 more under flag 0x40.
        uint64_t fStart = W.Pos + start + ((flags & 0x40) ? 258 : 0);
        if ((flags & 0x20) && !mb.Number(length))
            return ERAR_BAD_DATA;
        // Initial registers, which the mask below may replace one by one. Only r[0] and r[1] reach
        // the filter, and r[4] must still equal the length at the end.
        uint32_t r[7] = {0, 0, 0, 0x3C000, length, num < Programs.size() ? Programs[num].Uses : 0, 0};
        if (flags & 0x10) {
            uint32_t mask;
            if (!mb.Get(7, mask))
                return ERAR_BAD_DATA;
            for (unsigned i = 0; i < 7; ++i)
                if ((mask & (1u << i)) && !mb.Number(r[i]))
                    return ERAR_BAD_DATA;
        }
        if (num == Programs.size()) {
            uint32_t codeLen;
            if (!mb.Number(codeLen) || codeLen == 0 || codeLen > 0x10000 || Programs.size() >= kMaxPrograms)
                return ERAR_BAD_DATA;
            std::vector<uint8_t> code(codeLen);
            // The first code byte is a checksum: the XOR of all the others. For example, 03 01 02
            // passes because 01 ^ 02 is 03.
            uint8_t x = 0;
            for (uint32_t i = 0; i < codeLen; ++i) {
                uint32_t c;
                if (!mb.Get(8, c))
                    return ERAR_BAD_DATA;
                code[i] = static_cast<uint8_t>(c);
                if (i)
                    x ^= code[i];
            }
            if (x != code[0])
                return ERAR_BAD_DATA;
            const uint32_t crc = static_cast<uint32_t>(::crc32(0, code.data(), codeLen));
            const TKnownProgram* known = nullptr;
            for (const TKnownProgram& k : kPrograms)
                if (k.Crc == crc && k.Length == codeLen)
                    known = &k;
            if (!known)
                return ERAR_UNKNOWN_FORMAT; // a program of its own: no general machine here
            Programs.push_back({known->Type, 0, 0});
        }
        TProgram& prog = Programs[num];
        prog.LastLength = length;
        // Counted after r[5] took the old value, so the first use of a program sees 0.
        ++prog.Uses;
        // Data attached to the record is read only to confirm that it is all there, then dropped.
        if (flags & 0x08) {
            uint32_t glen, skip;
            if (!mb.Number(glen) || glen > 0x1FC0)
                return ERAR_BAD_DATA;
            for (uint32_t i = 0; i < glen; ++i)
                if (!mb.Get(8, skip))
                    return ERAR_BAD_DATA;
        }
        const bool wide = prog.Type == EFilterType::E8 || prog.Type == EFilterType::E8E9 || prog.Type == EFilterType::Itanium;
        // The first three types may cover 0x3C000 bytes, the others half of that.
        if (length > (wide ? 0x3C000u : 0x1E000u) || r[4] != length)
            return ERAR_BAD_DATA;
        if (length == 0)
            return ERAR_SUCCESS; // nothing to transform
        // The queue stays in order of position. After a filter at 1000 of length 200, the next may
        // cover exactly the same range, to be chained on it, or start at 1200 or later; one at
        // 1100 is refused.
        if (!W.Filters.empty()) {
            const TFilter& last = W.Filters.back();
            const bool chained = last.Start == fStart && last.Length == length;
            if (!chained && fStart < last.Start + last.Length)
                return ERAR_BAD_DATA;
        }
        // The range has to lie ahead of the output and end within this member.
        if (fStart < W.Pos || fStart + length > MemberEnd || W.Filters.size() >= kMaxPendingFilters)
            return ERAR_BAD_DATA;
        TFilter flt;
        flt.Start = fStart;
        flt.Length = length;
        flt.Type = prog.Type;
        flt.R0 = r[0];
        flt.R1 = r[1];
        W.Filters.push_back(flt);
        return ERAR_SUCCESS;
    }

    // The limit is one past MemberEnd because the end symbol is still to be read once the last
    // byte is out; a limit of MemberEnd would stop the loop before it. UINT64_MAX is kept as it
    // is, since adding one would wrap to 0.
    uint64_t Limit() const
    {
        const uint64_t endLimit = MemberEnd == UINT64_MAX ? UINT64_MAX : MemberEnd + 1;
        return std::min({W.WriteLimit(), W.Pos + kFlushChunk, endLimit});
    }

    // After a stretch of output: checks, releases, and refuses a stream that
    // could only go on by overwriting bytes still held for a filter.
    int AfterStretch()
    {
        // Tested before the flush, so that a stretch running past the member's end is refused
        // first.
        if (W.Pos > MemberEnd || Br.Overrun())
            return Fail();
        if (!W.Flush())
            return W.SinkStopped ? ERAR_EWRITE : ERAR_BAD_DATA;
        if (!W.MakeRoom())
            return ERAR_NO_MEMORY;
        // With no room gained, the loops would call this again and again without decoding
        // anything.
        if (W.WriteLimit() <= W.Pos)
            return ERAR_BAD_DATA;
        return ERAR_SUCCESS;
    }

    // A match may reach back neither before the first byte of the stream nor further than the
    // window holds.
    bool Match(uint64_t dist, uint32_t len)
    {
        if (dist == 0 || dist > W.Pos || dist > W.Size())
            return false;
        copyMatch(W, dist, len);
        return true;
    }

    // Main symbols: below 256 a literal, 256 the block end, 257 a filter record, 258 the last
    // match again, 259 to 262 an old distance, 263 to 270 a two-byte match, 271 to 298 a length
    // slot followed by a distance.
    int RunLz()
    {
        if (!TablesValid)
            return ERAR_BAD_DATA;
        for (;;) {
            const uint64_t limit = Limit();
            while (W.Pos < limit) {
                const int sym = Main.Decode(Br);
                if (sym < 256) {
                    if (sym < 0)
                        return Fail();
                    W.Data[W.Pos & W.Mask] = static_cast<uint8_t>(sym);
                    ++W.Pos;
                    continue;
                }
                uint32_t dist, len;
                if (sym >= 271) {
                    const unsigned t = static_cast<unsigned>(sym - 271);
                    len = kLBase[t] + 3u + Br.Get(kLBits[t]);
                    const int d = Dist.Decode(Br);
                    if (d < 0)
                        return Fail();
                    const unsigned bits = kDist.Bits[d];
                    dist = kDist.Base[d] + 1;
                    if (bits < 4) {
                        dist += Br.Get(bits);
                    } else {
                        // With four or more extra bits, the lowest four come from the Low table
                        // and the rest straight from the stream. Slot 12 has base 64 and 5 bits: a
                        // 1 bit and low value 3 give 65 + 16 + 3 = 84.
                        dist += Br.Get(bits - 4) << 4;
                        if (LowRepeat > 0) {
                            --LowRepeat;
                            dist += LowDist;
                        } else {
                            const int q = Low.Decode(Br);
                            if (q < 0)
                                return Fail();
                            if (q == 16) {
                                // Symbol 16 reuses the last low value for this match and the next
                                // 15 that need one.
                                LowRepeat = 15;
                                dist += LowDist;
                            } else {
                                LowDist = static_cast<unsigned>(q);
                                dist += LowDist;
                            }
                        }
                    }
                    // Far matches are longer by one from 0x2000 and by two from 0x40000.
                    len += (dist >= 0x2000) + (dist >= 0x40000);
                    OldDist[3] = OldDist[2];
                    OldDist[2] = OldDist[1];
                    OldDist[1] = OldDist[0];
                    OldDist[0] = dist;
                } else if (sym == 256) {
                    // A 1 bit means another block of this member follows. After a 0 the member
                    // ends, and one more bit tells whether the next one begins with a header.
                    if (Br.Get1())
                        return Br.Overrun() ? Fail() : kNewHeader;
                    NeedHeader = Br.Get1() != 0;
                    return Br.Overrun() ? Fail() : kEnd;
                } else if (sym == 257) {
                    // Only the unknown program keeps its own code; for the rest, Fail tells a read
                    // error from bad data.
                    if (const int r = ReadFilterRecord(false); r != ERAR_SUCCESS)
                        return r == ERAR_UNKNOWN_FORMAT ? r : Fail();
                    continue;
                } else if (sym == 258) {
                    // Nothing to repeat yet, so the symbol is ignored. As the output does not
                    // advance, the overrun test is what ends the loop on exhausted input.
                    if (LastLength == 0) {
                        if (Br.Overrun())
                            return Fail();
                        continue;
                    }
                    dist = LastDist;
                    len = LastLength;
                } else if (sym < 263) {
                    // The chosen distance moves to the front: with A, B, C, D and k = 2 the list
                    // becomes C, A, B, D.
                    const unsigned k = static_cast<unsigned>(sym - 259);
                    dist = OldDist[k];
                    for (unsigned i = k; i > 0; --i)
                        OldDist[i] = OldDist[i - 1];
                    OldDist[0] = dist;
                    const int ls = Len.Decode(Br);
                    if (ls < 0)
                        return Fail();
                    // The base is 2 here, not 3, and there is no bonus for far distances.
                    len = kLBase[ls] + 2u + Br.Get(kLBits[ls]);
                } else {
                    const unsigned t = static_cast<unsigned>(sym - 263);
                    dist = kSBase[t] + 1u + Br.Get(kSBits[t]);
                    len = 2;
                    OldDist[3] = OldDist[2];
                    OldDist[2] = OldDist[1];
                    OldDist[1] = OldDist[0];
                    OldDist[0] = dist;
                }
                // Recorded for each kind of match, so that symbol 258 can repeat it.
                LastDist = dist;
                LastLength = len;
                if (!Match(dist, len))
                    return Fail();
            }
            if (const int r = AfterStretch(); r != ERAR_SUCCESS)
                return r;
        }
    }

    // Symbols are literals except Esc, which makes the next symbol a command code. The commands
    // share filters, window and limits with RunLz but leave the old distances alone.
    int RunPpm()
    {
        for (;;) {
            const uint64_t limit = Limit();
            while (W.Pos < limit) {
                const int c = Ppmd.DecodeSymbol();
                if (c < 0)
                    return Fail();
                if (static_cast<unsigned>(c) != Esc) {
                    W.Data[W.Pos & W.Mask] = static_cast<uint8_t>(c);
                    ++W.Pos;
                    continue;
                }
                const int k = Ppmd.DecodeSymbol();
                if (k < 0)
                    return Fail();
                switch (k) {
                case 0:
                    return Br.Overrun() ? Fail() : kNewHeader;
                case 2:
                    // A member that ends in PPMd mode makes the next one start with a header.
                    NeedHeader = true;
                    return Br.Overrun() ? Fail() : kEnd;
                case 3:
                    if (const int r = ReadFilterRecord(true); r != ERAR_SUCCESS)
                        return r == ERAR_UNKNOWN_FORMAT ? r : Fail();
                    break;
                case 4: {
                    // Three bytes, highest first, give the distance less 2, so 0, 1, 0 means 258.
                    // The length byte adds 32, for 32 to 287 bytes.
                    uint32_t dist = 0;
                    for (int i = 0; i < 3; ++i) {
                        const int d = Ppmd.DecodeSymbol();
                        if (d < 0)
                            return Fail();
                        dist = dist << 8 | static_cast<uint32_t>(d);
                    }
                    const int l = Ppmd.DecodeSymbol();
                    if (l < 0 || !Match(dist + 2, static_cast<uint32_t>(l) + 32))
                        return Fail();
                    break;
                }
                case 5: {
                    // Distance 1 repeats the last byte, 4 to 259 times.
                    const int l = Ppmd.DecodeSymbol();
                    if (l < 0 || !Match(1, static_cast<uint32_t>(l) + 4))
                        return Fail();
                    break;
                }
                default:
                    // Any other code stands for the escape byte itself as a literal.
                    W.Data[W.Pos & W.Mask] = static_cast<uint8_t>(Esc);
                    ++W.Pos;
                    break;
                }
            }
            if (const int r = AfterStretch(); r != ERAR_SUCCESS)
                return r;
        }
    }

    int DecodeMember(uint64_t unpSize)
    {
        for (;;) {
            if (NeedHeader) {
                if (const int r = ReadBlockHeader(); r != ERAR_SUCCESS)
                    return r;
            }
            const int r = PpmMode ? RunPpm() : RunLz();
            // The block ended but the member did not, so the next round reads a header and may
            // change the mode.
            if (r == kNewHeader) {
                NeedHeader = true;
                continue;
            }
            if (r == kEnd)
                break;
            return r;
        }
        return W.FinishMember(unpSize, MemberEnd);
    }
};

TUnpack29::TUnpack29() : Impl(std::make_unique<TImpl>()) {}
TUnpack29::~TUnpack29() = default;

// Solid decoding is barred before anything can fail, so a failed Init leaves no usable earlier
// state.
int TUnpack29::Init(uint64_t dictSize)
{
    Impl->StateValid = false;
    Impl->Ppmd.Free();
    if (dictSize > kMaxDict)
        return ERAR_LARGE_DICT;
    if (!Impl->W.Allocate(kWindow))
        return ERAR_NO_MEMORY;
    Impl->ResetState();
    return ERAR_SUCCESS;
}

// Takes effect at the next PPMd header that sets a model size; a larger request there ends in
// ERAR_NO_MEMORY.
void TUnpack29::SetModelMemoryCap(uint32_t bytes) { Impl->ModelMemoryCap = bytes; }

// A solid member needs the state of one that succeeded; a non-solid member resets it. The window
// is allocated here if it has not been yet.
int TUnpack29::Decode(IPackedSource& src, IUnpackSink& sink, uint64_t unpSize, bool solid)
{
    TImpl& s = *Impl;
    if (!s.W.Allocated() && !s.W.Allocate(kWindow))
        return ERAR_NO_MEMORY;
    if (solid && !s.StateValid)
        return ERAR_BAD_DATA;
    if (!solid)
        s.ResetState();
    s.Br.Reset(&src);
    if (s.Br.SourceEmpty() && !s.Br.ReadError() && (unpSize == 0 || unpSize == UINT64_MAX)) {
        // True in both cases: a solid member was checked above and a non-solid one has just been
        // reset.
        s.StateValid = true;
        return ERAR_SUCCESS; // no packed data: an empty member leaves the state as it was
    }
    // Cleared for the duration of decoding, so every failure below bars a solid member from
    // following.
    s.StateValid = false;
    if (!s.W.StartMember(&sink, unpSize, s.MemberEnd))
        return ERAR_NO_MEMORY;
    const int r = s.DecodeMember(unpSize);
    s.StateValid = r == ERAR_SUCCESS;
    if (r != ERAR_SUCCESS)
        s.Ppmd.Free(); // no model memory outlives a failed member
    return r;
}

} // namespace vesk::unrar
