#include "script/runtime/host/ps_com.h"

#include <cstdio>
#include <cstdlib>

#include "script/runtime/values/ps_types.h"

namespace vesk::ps {

namespace {

// No system text exists for a result code here: every code gets the generic message.
tbtString OleMessage(std::int32_t Code)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "OLE error %.8X", static_cast<unsigned>(static_cast<std::uint32_t>(Code)));
    return buf;
}

} // namespace

EOleSysError::EOleSysError(std::int32_t Code) : EOleError(OleMessage(Code)), FErrorCode(Code) {}

void OleError(std::int32_t Code) { throw EOleSysError(Code); }

void SysFreeString(void* WideStringVar)
{
    if (WideStringVar)
        PSStrRelease16(WideStringVar);
}

std::int32_t SysFreeMem(void* P)
{
    std::free(P);
    return 0;
}

} // namespace vesk::ps
