// The byte transforms both LZ decoders apply to ranges of their output, and the
// circular window that holds unfiltered output until the sink takes it.
#pragma once

#include "unpack_io.h"
#include "unrar_api.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace vesk::unrar {

enum class EFilterType : uint8_t { Delta, E8, E8E9, Arm, Rgb, Audio, Itanium };

struct TFilter {
    uint64_t Start = 0; // stream position of the first byte
    uint32_t Length = 0;
    EFilterType Type = EFilterType::Delta;
    bool Rar5 = false; // E8/E8E9 take the position modulo 2^24
    uint32_t R0 = 0;   // channels, or the row width of RGB
    uint32_t R1 = 0;   // position of red in RGB
};

// Transforms the block `buf` (f.Length bytes, at offset filePos inside the
// member). Returns where the result is (buf or tmp, both f.Length bytes), or
// nullptr when the filter's parameters are invalid.
uint8_t* applyFilter(const TFilter& f, uint64_t filePos, uint8_t* buf, uint8_t* tmp);

// The circular window with its output side: bytes are released to the sink in
// stream order, filtered ranges once all their bytes were decoded.
class TWindowOut {
public:
    TWindowOut() = default;
    TWindowOut(const TWindowOut&) = delete;
    TWindowOut& operator=(const TWindowOut&) = delete;
    ~TWindowOut() { Unmap(); }

    // Sets up a power-of-two window of at least `size` bytes; keeps the current
    // one when it is for the same size. A large window starts smaller and grows
    // (MakeRoom, StartMember) while the stream has not filled it yet: a small
    // stream in a big dictionary should not pay for mapping and releasing all of
    // it. False when the memory is not there (the old window is gone then too).
    bool Allocate(uint64_t size);
    bool Allocated() const { return Data != nullptr; }
    uint64_t Size() const { return WinSize; }
    // The window the dictionary asks for, which Size() reaches as the stream grows.
    uint64_t FullSize() const { return FullWinSize; }
    // The stream position the decoder may write up to (before its longest step).
    uint64_t WriteLimit() const
    {
        const uint64_t limit = Flushed + WinSize - kWindowSlack;
        return WinSize < FullWinSize ? std::min(limit, WinSize - kWindowSlack) : limit;
    }
    // Grows the window when the stream reached the end of a window not yet full
    // size. Positions below Pos keep their bytes. False when out of memory.
    bool MakeRoom();
    static constexpr uint64_t kWindowSlack = 0x1200; // the decoders' longest step, with room

    void ResetStream()
    {
        Pos = Flushed = MemberStart = 0;
        Filters.clear();
    }
    // Starts a member of unpSize bytes (UINT64_MAX: unknown) at Pos; returns the
    // stream position after its last byte. A known size grows the window to hold
    // the member at once (up to the full size), where growing in steps would
    // copy what the stream wrote and map the window again each time.
    // False when out of memory.
    bool StartMember(IUnpackSink* sink, uint64_t unpSize, uint64_t& memberEnd);

    // Releases what can be released; false when the sink said stop or a
    // filter's parameters were invalid (SinkStopped tells which).
    bool Flush();
    // The end of a member: everything released, no filter left waiting and, when
    // the size is known, exactly the member's bytes written.
    int FinishMember(uint64_t unpSize, uint64_t memberEnd)
    {
        if (!Flush())
            return SinkStopped ? ERAR_EWRITE : ERAR_BAD_DATA;
        if (!Filters.empty() || (unpSize != UINT64_MAX && Pos != memberEnd))
            return ERAR_BAD_DATA;
        return ERAR_SUCCESS;
    }

    uint8_t* Data = nullptr;
    uint64_t Mask = 0;
    uint64_t Pos = 0;         // stream position of the next byte to write
    uint64_t Flushed = 0;     // stream position of the next byte to release
    uint64_t MemberStart = 0; // stream position where the member began
    std::deque<TFilter> Filters;
    bool SinkStopped = false;

private:
    bool Write(uint64_t from, uint64_t to);
    bool WriteBuf(const uint8_t* p, size_t n);
    // A window of `size` bytes holding the stream written so far. False when out of memory.
    bool Remap(uint64_t size);
    void Unmap();

    void* Mapping = nullptr; // a big window's own mapping, which Data lies inside (null: Data is from the heap)
    size_t MappingSize = 0;
    uint64_t WinSize = 0;
    uint64_t FullWinSize = 0;
    IUnpackSink* Sink = nullptr;
    std::unique_ptr<uint8_t[]> FilterBuf, FilterTmp;
    uint32_t FilterCapacity = 0;
};

} // namespace vesk::unrar
