#pragma once
// The few COM names the runtime uses: the safecall result check and the release of
// wide strings and memory blocks handed over by late-bound calls.
#include <cstdint>
#include <stdexcept>

#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

class EOleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EOleSysError : public EOleError {
public:
    explicit EOleSysError(std::int32_t Code);
    std::int32_t ErrorCode() const { return FErrorCode; }

private:
    std::int32_t FErrorCode;
};

// True when bit 31 of the result code is clear.
inline bool Succeeded(std::int32_t Code) { return Code >= 0; }
[[noreturn]] void OleError(std::int32_t Code);
inline void OleCheck(std::int32_t Code)
{
    if (!Succeeded(Code))
        OleError(Code);
}

// Releases the wide string a variable holds and empties the variable.
void SysFreeString(void* WideStringVar);
// Releases a block of the system allocator; answers 0.
std::int32_t SysFreeMem(void* P);

} // namespace vesk::ps
