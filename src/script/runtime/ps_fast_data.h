#pragma once
// Assignments, calculations and comparisons of Variants and Int64 values for the
// translated form: done straight on the cells where they cannot fail, and left to the
// plain interpreter otherwise (every error, conversion of text, division by zero,
// overflow), so results and errors stay those of the plain interpreter.
#include <cstdint>

#include "script/runtime/ps_types.h"
#include "script/runtime/ps_variant.h"

namespace vesk::ps {

// The right operand as a plain number where it is one (an Integer, a Double, or a Variant
// holding one), so the usual variant arithmetic builds no variant for it.
bool PSSourceNum(const void* src, const TPSTypeRec* st, TVarNum& n);

// Each returns false, with nothing changed, where the plain interpreter must run.
bool FastAssignData(void* d, const TPSTypeRec* dt, const void* s, const TPSTypeRec* st);
bool FastCalcData(void* d, const TPSTypeRec* dt, const void* s, const TPSTypeRec* st, std::uint8_t op);
bool FastCompareData(const void* l, const TPSTypeRec* lt, const void* r, const TPSTypeRec* rt, std::uint8_t cmp,
                     bool& result);

} // namespace vesk::ps
