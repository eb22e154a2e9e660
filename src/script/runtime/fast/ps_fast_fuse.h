#pragma once
// Folding a block's operations into those that use their results, as the block is made
// (ps_fast_build.cpp), by rules (kFuseRules in ps_fast_fuse.cpp): copies that only feed the
// next operation reading them, results copied into a variable right after they were made,
// the place of a field of an element taken in two steps, an element's place taken again
// while nothing can move it, comparisons into the branches and Booleans that take them, and
// the like.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/runtime/fast/ps_fast.h"

namespace vesk::ps {

// What an operand slot of a block being made names (the builder's slots, in its order):
// a fixed place, a register, a frame cell, or an element's place made by an operation.
enum : std::uint8_t { kFixed, kReg, kCell, kAddr };
struct PSFuseSlot {
    std::uint8_t Kind = kFixed;
    void* Fixed = nullptr;
    std::uint32_t Key = 0;
    bool Const = false; // a fixed place holding a constant, which nothing writes
};

// A register a fold left unwritten (a copy into a temporary dropped, the next operation
// reading the copy's source itself): where the block stops before an instruction in
// (From, To], it is refilled first (the ways out of the block hold it: PSBlockExit).
struct PSFuseRefill {
    std::uint16_t From = 0, To = 0;
    PSBlockRefill Fill;
};

// A place an element operation hands on besides the one it makes itself: one a later
// operation on the same element made (an element operation, or the Deref of a reference an
// element operation set), which a fold dropped. Op: the element operation (an index into
// b.Ops as they were before the folds); Slot: the place's slot number + 1; Offset: how far
// into the element it lies.
struct PSFuseHand {
    std::size_t Op = 0;
    std::uint32_t Slot = 0, Offset = 0;
};

// Folds b.Ops, whose operands are still slot numbers + 1 (Landing: the operations jumps
// of the block land on, one more entry for the end; EndAlive: the temporaries alive at its
// end, indexes into b.Temps); adds the refills the folds need to Refills, and the places
// element operations hand on besides their own to Hands. Returns where each operation went
// (the next kept one for those dropped), one more entry for the end.
std::vector<std::size_t> FuseBlockOps(PSBlock& b, const std::vector<PSFuseSlot>& Slots,
                                      const std::vector<bool>& Landing, const std::vector<std::uint32_t>& EndAlive,
                                      std::vector<PSFuseRefill>& Refills, std::vector<PSFuseHand>& Hands);

// The multiplier m (below 2^33) and shift l that give floor(n / d) as
// floor(n * m / 2^(32 + l)) for every 0 <= n < 2^32, for a divisor d from 2 to 2^31 - 1;
// false for any other.
bool PSDivMagic(std::uint32_t d, std::uint64_t& Multiplier, std::uint8_t& Shift);

} // namespace vesk::ps
