// What the code that makes blocks (ps_fast_build.cpp) and the loop that runs them
// (ps_fast_expr.cpp) share besides the table of operations (ps_fast_ops.h).
#pragma once

#include <cstdint>

#include "script/runtime/fast/ps_fast_ops.h"

namespace vesk::ps {

// What a part of a concatenation is (TxtCat's, PSConcat's): a UTF-16 text, an 8-bit
// literal (the place is its PSFastWideConst), a UTF-16 or an 8-bit character, an 8-bit
// text (by its UTF-16 form), an Int64 written as IntToStr writes it (no block holds one).
enum PSConcatPart : std::uint8_t { PSCatWide, PSCatLiteral, PSCatChar16, PSCatChar8, PSCatText8, PSCatNumber };

// TxtSet's work (ps_fast_text.cpp): false where the conversion failed, nothing changed.
bool PSBlockTextSet(void* D, const void* A, std::uint8_t Sub) noexcept;

} // namespace vesk::ps
