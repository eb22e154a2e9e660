// The compiler works in its own namespace over the engine's base unit: type codes,
// name hash, case mapping, UTF conversion, container layout and opcodes.
#pragma once
#include "script/runtime/values/ps_container.h"
#include "script/runtime/values/ps_utils.h"

namespace vesk::script {
using namespace vesk::ps;
} // namespace vesk::script
