// Concatenations of texts: one description of the parts and one routine that writes
// them (ps_fast_concat.cpp). Every place a concatenation is met (a chain's step, a
// block's TxtCat, a call plan's Concat16 step, an accumulation `s := s + ...`) gathers
// its parts into a PSConcat and hands it to PSConcatInto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/values/ps_types.h"

namespace vesk::ps {

// The parts of a text built in UTF-16, as the temporary the instructions build it in
// reads each: where it lies and what it is (PSConcatPart).
class PSConcat {
public:
    static constexpr std::size_t kMaxParts = 16;
    // (Left unset until each is added and read: a concatenation runs for every line a
    // story shows.)
    PSConcat() {}
    void Add(PSConcatPart kind, const void* at)
    {
        FKind[FCount] = kind;
        FAt[FCount] = at;
        ++FCount;
    }
    std::size_t Count() const { return FCount; }
    // Reads every part: false where one is not read as it is (an 8-bit character past
    // ASCII, an 8-bit text that is not empty: their conversion is the instructions').
    bool Measure();
    // The length of the text read, in UTF-16 units (after Measure).
    std::size_t Units() const { return FTotal; }
    // The text read into the text at d, replacing it (narrow: an 8-bit one, converted as
    // the assignment converts it); where d is the first part's place and its string's
    // only holder, the rest is appended to it in place.
    void Write(void* d, bool narrow) const;
    // Parts [from, to) appended to text, read again where they lie (between them the
    // caller may have run a hook).
    void AppendTo(tbtUnicodeString& text, std::size_t from, std::size_t to);

private:
    bool Read(std::size_t i);
    bool AppendInPlace(void* d) const;
    PSConcatPart FKind[kMaxParts];
    const void* FAt[kMaxParts];
    union {
        std::u16string_view FView[kMaxParts];
    };
    // 8-bit literals whose UTF-16 form reads back the same: an 8-bit destination takes
    // their bytes as they are (nil: none).
    const tbtString* FRaw[kMaxParts];
    // A character's unit, a number's digits.
    char16_t FUnits[kMaxParts][20];
    // High: the last part that ends in the first half of a surrogate pair, plus one.
    std::size_t FCount = 0, FTotal = 0, FHigh = 0;
};

// The concatenation into the text at d (narrow: an 8-bit one): measured, checked against
// the size limit (limit: bytes; each append the instructions make checks the size the
// text reaches, the whole text the most), an 8-bit destination's conversion counted
// (PSCountAllocation), then written. False where any of that fails: nothing changed, the
// instructions run one by one report it.
bool PSConcatInto(PSConcat& parts, void* d, bool narrow, std::uint64_t limit) noexcept;

} // namespace vesk::ps
