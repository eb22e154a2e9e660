// Concatenations of texts: one description of the parts and one routine that writes
// them (ps_fast_concat.cpp). Every place a concatenation is met (a chain's step, a
// block's TxtCat, a call plan's Concat16 step, an accumulation `s := s + ...`) gathers
// its parts into a PSConcat and hands it to PSConcatInto (a call plan checks the size
// before it pushes its cells and writes after; with calls among the parts, the text so
// far is written before each call, the hook running there, and the parts after it join
// it: ConcatCallParts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/runtime/fast/ps_fast.h"
#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/values/ps_memory.h"
#include "script/runtime/values/ps_types.h"

namespace vesk::ps {

// The parts of a text built in UTF-16, as the temporary the instructions build it in
// reads each: where it lies and what it is (PSConcatPart).
class PSConcat {
public:
    static constexpr std::size_t kMaxParts = 16;
    // (Left unset until each is added: a concatenation runs for every line a story shows.)
    PSConcat() {}
    PSConcat(const PSConcat&) = delete;
    PSConcat& operator=(const PSConcat&) = delete;
    ~PSConcat()
    {
        if (FWideMade)
            FWide.~tbtUnicodeString();
    }
    // A part added and read where it lies, as the temporary's append reads it (an 8-bit
    // text or character by its UTF-16 form, as the addition converts it): false where it
    // is not read so. Inline: where the kind is known, its reading is all that is left.
    [[gnu::always_inline]] bool Add(PSConcatPart kind, const void* at)
    {
        FKind[FCount] = kind;
        FAt[FCount] = at;
        if (!Read(FCount))
            return false;
        FTotal += FView[FCount].size();
        ++FCount;
        return true;
    }
    // The parts gone (and the room), to gather others.
    void Clear()
    {
        FCount = FTotal = FRoom = FConverted = 0;
        if (FWideMade)
            FWide.clear();
    }
    std::size_t Count() const { return FCount; }
    // The length of the text, in UTF-16 units.
    std::size_t Units() const { return FTotal; }
    // The bytes the conversions of its 8-bit texts made, as the addition counts them.
    std::uint64_t Converted() const { return FConverted; }
    // The text into the text at d, replacing it (narrow: an 8-bit one, converted as the
    // assignment converts it); where d is the first part's place and its string's only
    // holder, the rest is appended to it in place.
    void Write(void* d, bool narrow) const { narrow ? WriteNarrow(d) : WriteWide(d); }
    // A UTF-16 text made anew by Write keeps room for this many units more (more parts are
    // to be appended to it in place).
    void LeaveRoom(std::size_t units) { FRoom = units; }
    // Whether a part after the first reads from text's buffer.
    bool ReadsFrom(const tbtUnicodeString& text) const
    {
        const char16_t* const lo = text.data();
        const char16_t* const hi = lo + text.capacity();
        for (std::size_t i = 1; i < FCount; ++i)
            if (!FView[i].empty() && FView[i].data() >= lo && FView[i].data() < hi)
                return true;
        return false;
    }

private:
    [[gnu::always_inline]] bool Read(std::size_t i)
    {
        const void* const at = FAt[i];
        switch (FKind[i]) {
        case PSCatWide: FView[i] = PSStrGet16(at); return true;
        case PSCatLiteral:
            // Only constants have a UTF-16 form made, and nothing writes a constant: both
            // forms still hold.
            FView[i] = PSStrGet16(&static_cast<const PSFastWideConst*>(at)->Wide);
            return true;
        case PSCatChar16: return ReadUnit(i, PSRead<char16_t>(at));
        // One byte alone is a character of UTF-8 only below 0x80.
        case PSCatChar8: return ReadUnit(i, PSRead<std::uint8_t>(at) < 0x80 ? PSRead<std::uint8_t>(at) : 0xFFFD);
        case PSCatText8:
            if (PSStrGet8(at).empty()) {
                FView[i] = {};
                return true;
            }
            return ReadText8(i);
        case PSCatNumber: ReadNumber(i); return true;
        }
        return false;
    }
    bool ReadUnit(std::size_t i, char16_t c)
    {
        FUnits[i][0] = c;
        FView[i] = {FUnits[i], 1};
        return true;
    }
    bool ReadText8(std::size_t i);
    void ReadNumber(std::size_t i);
    void WriteWide(void* d) const;
    void WriteNarrow(void* d) const;
    bool AppendInPlace(void* d) const;
    PSConcatPart FKind[kMaxParts];
    const void* FAt[kMaxParts];
    union {
        std::u16string_view FView[kMaxParts];
    };
    // A character's unit, a number's digits.
    char16_t FUnits[kMaxParts][20];
    std::size_t FCount = 0, FTotal = 0, FRoom = 0;
    std::uint64_t FConverted = 0;
    // The UTF-16 forms of the 8-bit texts, one after another in the order of their parts
    // (made with the first: most concatenations have none).
    bool FWideMade = false;
    union {
        tbtUnicodeString FWide;
    };
};

// Where a text built with calls among its parts stopped (TPSExec::ConcatCallParts): after
// how many calls (0: before any, nothing changed), the last one's value and the type of
// its cell, where its instructions end and how many of them ran up to there.
struct PSCallStop {
    std::size_t Calls = 0;
    std::int64_t Value = 0;
    TPSTypeRec* ValueType = nullptr;
    std::uint32_t After = 0;
    std::size_t Done = 0;
};

// The concatenation into the text at d (narrow: an 8-bit one): checked against the size
// limit (limit: bytes; each append the instructions make checks the size the text
// reaches, the whole text the most), the conversions counted (PSCountAllocation: its
// 8-bit texts' and an 8-bit destination's), then written. False where any of that fails:
// nothing changed, the instructions run one by one report it.
inline bool PSConcatInto(PSConcat& parts, void* d, bool narrow, std::uint64_t limit) noexcept
{
    // (The conversions, of the 8-bit texts among the parts and into an 8-bit text, are
    // the instructions': one that would look at the heap, and maybe fail there, is left
    // to them.)
    const std::uint64_t counted = parts.Converted() + (narrow ? parts.Units() : 0);
    if (parts.Units() * 2 > limit || (counted && !PSCountAllocation(counted)))
        return false;
    try {
        parts.Write(d, narrow);
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace vesk::ps
