// Readable listing of a compiled script container: types, procedures, globals and
// every instruction with its operands. Reads untrusted bytes: every size is checked.
#pragma once
#include <string>

namespace vesk::script {

// False (with a reason in error and the listing so far) when the container is damaged.
bool DisassembleContainer(const std::string& data, std::string& listing, std::string& error);

} // namespace vesk::script
