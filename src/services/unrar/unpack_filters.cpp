/*
 * Undoes the reversible transforms applied to blocks before packing, and holds the sliding window
 * whose bytes go to the sink. The decoder stores bytes at Pos and queues filters. Flush then
 * writes plain stretches straight from the window and passes each filtered block through
 * applyFilter once it is decoded in full. Filters work on a copy, because later matches must still
 * find the unfiltered bytes in the window. Allocate comes first, StartMember before each member's
 * data, and MakeRoom after a flush, when the window may have to grow.
 */
#include "unpack_filters.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vesk::unrar {

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Turns the absolute targets stored after E8 (and, with e9, E9) opcodes back into relative ones,
// in place. The last four bytes are never taken as an opcode, since a whole 4-byte operand must
// follow within the block.
void filterE8(uint8_t* b, uint32_t len, uint64_t filePos, bool e9, bool mod24)
{
    for (uint32_t i = 0; i + 5 <= len;) {
        if (!e9) {
            // Most bytes are no E8: the library's search skips them many at a time.
            const void* hit = std::memchr(b + i, 0xE8, len - 4 - i);
            if (!hit)
                break;
            i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - b);
        }
        if ((b[i] & 0xFE) == 0xE8 && (e9 || b[i] == 0xE8)) {
            // The position of the operand, not of the opcode, cut to 32 bits; with mod24 it also
            // wraps every 16 MiB.
            uint32_t cur = static_cast<uint32_t>(filePos + i + 1);
            if (mod24)
                cur &= 0xFFFFFF;
            const uint32_t a = le32(b + i + 1);
            // With cur = 0x101, a stored 0x501 becomes 0x400. A negative value is changed only if
            // adding cur makes it non-negative: 0xFFFFFFF0 + 0x101 wraps to 0xF1, so 0x00FFFFF0 is
            // written. Everything else stays as stored.
            if (a & 0x80000000u) {
                if (((a + cur) & 0x80000000u) == 0)
                    put32(b + i + 1, a + 0x1000000);
            } else if (a < 0x1000000) {
                put32(b + i + 1, a - cur);
            }
            // The operand is skipped even when it was left alone, so its bytes are never mistaken
            // for opcodes.
            i += 5;
        } else {
            ++i;
        }
    }
}

// The input holds each channel's differences in one run, and the output interleaves them. With 2
// channels and 5 bytes, in[0..2] go to out[0], out[2], out[4] and in[3..4] to out[1], out[3]. k
// runs on across channels and ends at len.
void filterDelta(const uint8_t* in, uint8_t* out, uint32_t len, uint32_t channels)
{
    uint32_t k = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t prev = 0;
        for (uint32_t j = c; j < len; j += channels) {
            prev = static_cast<uint8_t>(prev - in[k++]);
            out[j] = prev;
        }
    }
}

// Predicts each byte from its left, upper and upper-left neighbours of the same colour. The upper
// one lies width - 3 bytes back and the upper-left one width bytes back, so width must be at least
// 3.
void filterRgb(const uint8_t* in, uint8_t* out, uint32_t len, uint32_t width, uint32_t red)
{
    // Some widths make the prediction read positions that are not decoded yet (width 3 reads
    // out[j] itself); these must count as zero.
    std::memset(out, 0, len);
    uint32_t k = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        int prev = 0;
        for (uint32_t j = c; j < len; j += 3) {
            int pred = prev;
            if (j >= width) {
                const int up = out[j - width + 3];
                const int ul = out[j - width];
                const int p = prev + up - ul;
                const int pa = std::abs(p - prev), pb = std::abs(p - up), pc = std::abs(p - ul);
                // Takes the neighbour closest to prev + up - ul, ties going to prev, then up. For
                // prev 10, up 20, ul 12 the estimate is 18, the distances are 8, 2 and 6, and up
                // wins.
                pred = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : ul);
            }
            out[j] = static_cast<uint8_t>(pred - in[k++]);
            prev = out[j];
        }
    }
    // The outer two bytes of each triple were stored as differences from the middle one. This has
    // to wait until all three channels are decoded, as the prediction works on the differences.
    for (uint32_t i = red; i + 2 < len; i += 3) {
        out[i] = static_cast<uint8_t>(out[i] + out[i + 1]);
        out[i + 2] = static_cast<uint8_t>(out[i + 2] + out[i + 1]);
    }
}

// Adaptive prediction, separately for each channel: the previous byte plus weighted recent slopes
// (d1 the last slope, d2 and d3 the last two changes of slope). The weights are in eighths and
// adjust themselves from the decoded data alone, so none are stored.
void filterAudio(const uint8_t* in, uint8_t* out, uint32_t len, uint32_t channels)
{
    uint32_t k = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        int prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        uint32_t err[7] = {};
        uint32_t count = 0;
        for (uint32_t j = c; j < len; j += channels) {
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            const int predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
            const int x = static_cast<int8_t>(in[k++]);
            out[j] = static_cast<uint8_t>(predicted - x);
            const int e = x * 8;
            // err[0] measures the weights as they are; each later pair measures lowering or
            // raising one weight. The output is predicted - x, so when x tends to share the sign
            // of d1 the prediction was too high, err[1] is smallest and k1 drops.
            err[0] += static_cast<uint32_t>(std::abs(e));
            err[1] += static_cast<uint32_t>(std::abs(e - d1));
            err[2] += static_cast<uint32_t>(std::abs(e + d1));
            err[3] += static_cast<uint32_t>(std::abs(e - d2));
            err[4] += static_cast<uint32_t>(std::abs(e + d2));
            err[5] += static_cast<uint32_t>(std::abs(e - d3));
            err[6] += static_cast<uint32_t>(std::abs(e + d3));
            prevDelta = static_cast<int8_t>(static_cast<uint8_t>(out[j] - prevByte));
            prevByte = out[j];
            // Runs on the first sample too, but there all slopes are zero, the sums tie and m
            // stays 0. The first real choice is at count 32, over samples 1 to 32. Weights stay
            // within -17 to 16.
            if ((count & 31) == 0) {
                unsigned m = 0;
                for (unsigned i = 1; i < 7; ++i)
                    if (err[i] < err[m])
                        m = i;
                std::memset(err, 0, sizeof err);
                switch (m) {
                case 1: if (k1 >= -16) --k1; break;
                case 2: if (k1 < 16) ++k1; break;
                case 3: if (k2 >= -16) --k2; break;
                case 4: if (k2 < 16) ++k2; break;
                case 5: if (k3 >= -16) --k3; break;
                case 6: if (k3 < 16) ++k3; break;
                default: break;
                }
            }
            ++count;
        }
    }
}

// Bits are numbered from the lowest bit of the first byte upwards, so a field may cross bytes at
// any offset; setBits uses the same numbering and keeps the surrounding bits.
uint32_t getBits(const uint8_t* b, unsigned pos, unsigned n)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= static_cast<uint32_t>((b[(pos + i) >> 3] >> ((pos + i) & 7)) & 1) << i;
    return v;
}

void setBits(uint8_t* b, unsigned pos, unsigned n, uint32_t v)
{
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = pos + i;
        b[p >> 3] = static_cast<uint8_t>((b[p >> 3] & ~(1u << (p & 7))) | (((v >> i) & 1) << (p & 7)));
    }
}

// Makes branch targets relative again in 16-byte IA-64 bundles: 5 template bits, then three 41-bit
// slots. t counts bundles from the member's start. A tail of 21 bytes or fewer is left untouched.
void filterItanium(uint8_t* b, uint32_t len, uint64_t filePos)
{
    static const uint8_t masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    uint32_t t = static_cast<uint32_t>(filePos >> 4);
    for (uint32_t p = 0; len > p && len - p > 21; p += 16, ++t) {
        const int tt = (b[p] & 0x1F) - 0x10;
        if (tt >= 0) {
            // Bit s of the mask says whether slot s is examined for this template; templates below
            // 0x10 are skipped.
            const unsigned mask = masks[tt];
            for (unsigned s = 0; s < 3; ++s) {
                if (!(mask & (1u << s)))
                    continue;
                // Slot s starts at bit 41 * s + 5, so q is its bit 13 and q + 24 its 4-bit opcode
                // at bit 37. For slot 2 that reads bits 124 to 127, the bundle's last.
                const unsigned q = 41 * s + 18;
                if (getBits(b + p, q + 24, 4) == 5) {
                    const uint32_t field = getBits(b + p, q, 20);
                    setBits(b + p, q, 20, (field - t) & 0xFFFFF);
                }
            }
        }
    }
}

} // namespace

// Returns whichever buffer holds the result: buf for the filters that work in place, tmp for those
// that rearrange bytes, or null for parameters a filter cannot work with. Both buffers need
// f.Length bytes.
uint8_t* applyFilter(const TFilter& f, uint64_t filePos, uint8_t* buf, uint8_t* tmp)
{
    const uint32_t len = f.Length;
    switch (f.Type) {
    case EFilterType::E8:
    case EFilterType::E8E9:
        filterE8(buf, len, filePos, f.Type == EFilterType::E8E9, f.Rar5);
        return buf;
    case EFilterType::Arm:
        for (uint32_t i = 0; i + 3 < len; i += 4) {
            if (buf[i + 3] == 0xEB) {
                uint32_t v = buf[i] | buf[i + 1] << 8 | buf[i + 2] << 16;
                // Offsets count 4-byte words: at position 0x100 a stored 0x50 becomes 0x50 - 0x40
                // = 0x10. The top byte, 0xEB, is kept.
                v = (v - static_cast<uint32_t>((filePos + i) / 4)) & 0xFFFFFF;
                buf[i] = static_cast<uint8_t>(v);
                buf[i + 1] = static_cast<uint8_t>(v >> 8);
                buf[i + 2] = static_cast<uint8_t>(v >> 16);
            }
        }
        return buf;
    case EFilterType::Itanium:
        filterItanium(buf, len, filePos);
        return buf;
    case EFilterType::Delta:
        if (f.R0 == 0)
            return nullptr;
        filterDelta(buf, tmp, len, f.R0);
        return tmp;
    case EFilterType::Rgb:
        if (len < 3 || f.R0 < 3 || f.R0 > len || f.R1 > 2)
            return nullptr;
        filterRgb(buf, tmp, len, f.R0, f.R1);
        return tmp;
    case EFilterType::Audio:
        if (f.R0 == 0)
            return nullptr;
        filterAudio(buf, tmp, len, f.R0);
        return tmp;
    }
    return nullptr;
}

namespace {

constexpr size_t kHuge = size_t{2} << 20;
// A larger window starts this big (in small pages, which a small stream
// touches only a few of) and grows as the stream fills it.
constexpr uint64_t kFirstWindow = uint64_t{1} << 20;

size_t pageSize()
{
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// The last big window given back, kept for the next window of its size: a
// program that decodes member after member then touches no fresh pages, as the
// heap spares it for small windows. Its pages are marked free, for the kernel
// to take back when memory runs short.
struct TSpareWindow {
    std::mutex Lock;
    void* Mapping = nullptr;
    size_t Size = 0;
};

// One spare for the whole process, shared by all decoders, hence the lock.
TSpareWindow& spareWindow()
{
    static TSpareWindow spare;
    return spare;
}

} // namespace

// Rounds up to a power of two, at least 256 KiB, so that a position maps to its offset with Mask.
// A window of the same full size is kept as it is.
bool TWindowOut::Allocate(uint64_t size)
{
    uint64_t want = 1 << 18;
    while (want < size)
        want <<= 1;
    if (Data && want == FullWinSize)
        return true;
    Unmap();
    WinSize = Mask = FullWinSize = 0;
    ResetStream();
    if (!Remap(std::min(want, kFirstWindow)))
        return false;
    // Set only on success: after a failure Data is null and the sizes are zero, so the next call
    // tries again.
    FullWinSize = want;
    return true;
}

// Grows eightfold once Pos comes within kWindowSlack of the end, so 1 MiB becomes 8, then 64, up
// to the full size. At the full size the window wraps instead.
bool TWindowOut::MakeRoom()
{
    if (WinSize >= FullWinSize || Pos + kWindowSlack < WinSize)
        return true;
    return Remap(std::min(FullWinSize, WinSize * 8));
}

bool TWindowOut::StartMember(IUnpackSink* sink, uint64_t unpSize, uint64_t& memberEnd)
{
    Sink = sink;
    MemberStart = Pos;
    Filters.clear();
    // An unknown size, or one whose end would not fit, gives UINT64_MAX, meaning no known end.
    memberEnd = unpSize > UINT64_MAX - Pos - 1 ? UINT64_MAX : Pos + unpSize;
    // With a known end the window grows once, up front, rather than being copied at several steps
    // on the way.
    uint64_t size = WinSize;
    while (memberEnd != UINT64_MAX && size < FullWinSize && size - kWindowSlack <= memberEnd)
        size <<= 1;
    return size == WinSize || Remap(size);
}

// A window under 4 MiB comes from the heap, whose memory a program that
// decodes many small members reuses without touching fresh pages. A bigger one
// is mapped on its own: on 2 MiB boundaries with huge pages advised (a fault
// per 4 KiB page touched first cost a big member a good part of its decoding
// time), between two pages that are never readable (a step past either end
// stops the program where it would have written over other data).
bool TWindowOut::Remap(uint64_t size)
{
    uint8_t* data = nullptr;
    void* m = nullptr;
    size_t len = 0;
    if (size < 2 * kHuge) {
        data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!data)
            return false;
    } else {
        const size_t page = pageSize();
        if (size > SIZE_MAX - kHuge - page)
            return false;
        // The extra 2 MiB and one page leave room to align data and still keep at least one
        // inaccessible page on each side, wherever the mapping starts.
        len = static_cast<size_t>(size) + kHuge + page;
        {
            TSpareWindow& spare = spareWindow();
            const std::lock_guard<std::mutex> lock(spare.Lock);
            if (spare.Mapping && spare.Size == len) {
                m = spare.Mapping;
                spare.Mapping = nullptr;
            }
        }
        // A spare of the same length yields the same aligned address, already writable and
        // advised, so those steps are for fresh mappings only.
        const bool fresh = m == nullptr;
        if (fresh) {
            m = ::mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED)
                return false;
        }
        data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m) + page + kHuge - 1) & ~uintptr_t{kHuge - 1});
        if (fresh && ::mprotect(data, static_cast<size_t>(size), PROT_READ | PROT_WRITE) != 0) {
            ::munmap(m, len);
            return false;
        }
#ifdef MADV_HUGEPAGE
        if (fresh)
            ::madvise(data, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
    }
    // Not cleared: matches never reach before the stream's first byte, so only
    // written bytes are read. A window grows only before the stream wrapped it:
    // every byte keeps its offset.
    if (Data)
        std::memcpy(data, Data, static_cast<size_t>(Pos));
    // The old window goes only after its bytes are copied, so a failed growth leaves it intact.
    // Unmap also needs the old WinSize, which is therefore replaced afterwards.
    Unmap();
    Mapping = m;
    MappingSize = len;
    Data = data;
    WinSize = size;
    Mask = size - 1;
    return true;
}

void TWindowOut::Unmap()
{
    // Mapping is null for a heap window and when there is none; free accepts a null Data.
    if (Mapping) {
#ifdef MADV_FREE
        ::madvise(Data, static_cast<size_t>(WinSize), MADV_FREE);
#endif
        TSpareWindow& spare = spareWindow();
        const std::lock_guard<std::mutex> lock(spare.Lock);
        if (spare.Mapping)
            ::munmap(spare.Mapping, spare.Size);
        spare.Mapping = Mapping;
        spare.Size = MappingSize;
    } else {
        std::free(Data);
    }
    Mapping = nullptr;
    MappingSize = 0;
    Data = nullptr;
}

// SinkStopped lets the caller tell a sink that refused data from a filter that failed, as Flush
// returns false for both.
bool TWindowOut::WriteBuf(const uint8_t* p, size_t n)
{
    if (n && !Sink->Write(p, n)) {
        SinkStopped = true;
        return false;
    }
    return true;
}

// Takes stream positions, not offsets. A range crossing the window's end goes out in two pieces,
// the second from offset 0.
bool TWindowOut::Write(uint64_t from, uint64_t to)
{
    while (from < to) {
        const uint64_t off = from & Mask;
        const uint64_t n = std::min(to - from, WinSize - off);
        if (!WriteBuf(Data + off, static_cast<size_t>(n)))
            return false;
        from += n;
    }
    return true;
}

// True does not mean everything went out: data from an incomplete filter block onwards stays
// pending, and the decoder checks WriteLimit to see whether it can go on.
bool TWindowOut::Flush()
{
    SinkStopped = false;
    for (;;) {
        if (Filters.empty()) {
            const bool ok = Write(Flushed, Pos);
            Flushed = Pos;
            return ok;
        }
        // A copy, since the entry is popped while its range is still needed below.
        const TFilter f = Filters.front();
        if (Flushed < f.Start) {
            const uint64_t end = std::min(f.Start, Pos);
            const bool ok = Write(Flushed, end);
            Flushed = end;
            if (!ok || Pos < f.Start)
                return ok;
        }
        const uint64_t fEnd = f.Start + f.Length;
        if (Pos < fEnd)
            return true;
        if (FilterCapacity < f.Length) {
            // Not cleared: the block is copied in whole before a filter reads it.
            FilterBuf.reset(new uint8_t[f.Length]);
            FilterTmp.reset(new uint8_t[f.Length]);
            FilterCapacity = f.Length;
        }
        for (uint64_t i = 0, from = f.Start; i < f.Length;) {
            const uint64_t off = from & Mask;
            const uint64_t n = std::min<uint64_t>(f.Length - i, WinSize - off);
            std::memcpy(FilterBuf.get() + i, Data + off, static_cast<size_t>(n));
            i += n;
            from += n;
        }
        uint8_t* out = applyFilter(f, f.Start - MemberStart, FilterBuf.get(), FilterTmp.get());
        Filters.pop_front();
        // A following filter on the same range works on this one's result.
        while (out && !Filters.empty() && Filters.front().Start == f.Start && Filters.front().Length == f.Length) {
            // Chained filters swap the two buffers, so the input and scratch space never coincide.
            uint8_t* other = out == FilterBuf.get() ? FilterTmp.get() : FilterBuf.get();
            out = applyFilter(Filters.front(), f.Start - MemberStart, out, other);
            Filters.pop_front();
        }
        if (!out)
            return false;
        if (!WriteBuf(out, f.Length))
            return false;
        Flushed = fEnd;
    }
}

} // namespace vesk::unrar
