// Concatenations of texts: one description of the parts and one routine that writes
// them (ps_fast_concat.cpp). Every place a concatenation is met (a chain's step, a
// block's TxtCat, a call plan's Concat16 step, an accumulation `s := s + ...`) gathers
// its parts into a PSConcat and hands it to PSConcatInto (a call plan checks the size
// before it pushes its cells and writes after; RunConcatCalls appends the parts between
// its calls, the hook running before each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/runtime/fast/ps_fast.h"
#include "script/runtime/fast/ps_fast_block.h"
#include "script/runtime/values/ps_types.h"

namespace vesk::ps {

// The parts of a text built in UTF-16, as the temporary the instructions build it in
// reads each: where it lies and what it is (PSConcatPart).
class PSConcat {
public:
    static constexpr std::size_t kMaxParts = 16;
    // (Left unset until each is added: a concatenation runs for every line a story shows.)
    PSConcat() {}
    // A part added and read where it lies, as the temporary's append reads it: false
    // where it is not read as it is (an 8-bit character past ASCII, an 8-bit text that
    // is not empty: their conversion is the instructions'). Inline: where the kind is
    // known, its reading is all that is left.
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
    std::size_t Count() const { return FCount; }
    // The length of the text, in UTF-16 units.
    std::size_t Units() const { return FTotal; }
    // The text into the text at d, replacing it (narrow: an 8-bit one, converted as the
    // assignment converts it); where d is the first part's place and its string's only
    // holder, the rest is appended to it in place.
    void Write(void* d, bool narrow) const;
    // Parts [from, to) appended to text, read again where they lie (between them the
    // caller may have run a hook).
    void AppendTo(tbtUnicodeString& text, std::size_t from, std::size_t to);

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
        case PSCatChar8: return PSRead<std::uint8_t>(at) < 0x80 && ReadUnit(i, PSRead<std::uint8_t>(at));
        case PSCatText8:
            FView[i] = {};
            return PSStrGet8(at).empty();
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
    void ReadNumber(std::size_t i);
    bool AppendInPlace(void* d) const;
    PSConcatPart FKind[kMaxParts];
    const void* FAt[kMaxParts];
    union {
        std::u16string_view FView[kMaxParts];
    };
    // A character's unit, a number's digits.
    char16_t FUnits[kMaxParts][20];
    std::size_t FCount = 0, FTotal = 0;
};

// The concatenation into the text at d (narrow: an 8-bit one): checked against the size
// limit (limit: bytes; each append the instructions make checks the size the text
// reaches, the whole text the most), an 8-bit destination's conversion counted
// (PSCountAllocation), then written. False where any of that fails: nothing changed, the
// instructions run one by one report it.
bool PSConcatInto(PSConcat& parts, void* d, bool narrow, std::uint64_t limit) noexcept;

} // namespace vesk::ps
