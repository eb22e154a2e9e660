#pragma once
// Assignments, calculations and comparisons of Variants and Int64 values for the
// translated form: done straight on the cells where they cannot fail, and left to the
// plain interpreter otherwise (every error, conversion of text, division by zero,
// overflow), so results and errors stay those of the plain interpreter.
#include <cstdint>

#include "script/runtime/values/ps_types.h"
#include "script/runtime/values/ps_variant.h"

namespace vesk::ps {

// Each returns false, with nothing changed, where the plain interpreter must run.
bool FastAssignData(void* d, const TPSTypeRec* dt, const void* s, const TPSTypeRec* st);
// Whether a value of type t holds only numbers, characters, sets and texts (and, with Arrays,
// dynamic arrays), in records and static arrays of those: its copy (CopyArrayContents) only
// takes holders of strings and arrays and lets go the ones the place held, which cannot fail.
// Without Arrays what it lets go is strings only, which frees no array a place lies in.
bool PSCopiedByHolders(const TPSTypeRec* t, bool Arrays, unsigned Depth = 0);
bool FastCalcData(void* d, const TPSTypeRec* dt, const void* s, const TPSTypeRec* st, std::uint8_t op);
bool FastCompareData(const void* l, const TPSTypeRec* lt, const void* r, const TPSTypeRec* rt, std::uint8_t cmp,
                     bool& result);

// The same for blocks (ps_fast_expr.cpp), which know their operands' kinds as base types
// only. The assignments a block makes of Variants, by form: PSVarMove's Form.
enum : std::uint8_t {
    PSVarFromVar,   // Variant := Variant
    PSVarFromInt,   // Variant := Integer
    PSVarFromReal,  // Variant := Double (not a TDateTime)
    PSVarToInt,     // Integer := Variant
    PSVarToReal,    // Double := Variant
    PSVarToUText,   // UnicodeString := Variant
    PSVarToText,    // String := Variant
};
// Where a variant takes part, only values whose drop or copy runs no outside code
// (no interface, no array): the rest is left to the plain interpreter too.
bool PSVarMove(void* d, const void* s, std::uint8_t Form);
// Variant d op= s (otAdd, otSub, otMul) for s of base type sb (an Integer, a Double, a Variant).
bool PSVarCalc(void* d, const void* s, TPSBaseType sb, std::uint8_t op);
// Variant l cmp r, r of base type rb: 0 or 1; -1 where the plain interpreter must decide.
int PSVarOrder(const void* l, const void* r, TPSBaseType rb, std::uint8_t cmp);

} // namespace vesk::ps
