#include "services/sysutils/graphics_check.h"

#include "platform/graphics_probe.h"
#include "services/common/process_flags.h"

namespace vesk {

std::uint8_t CompatibleCheck()
{
    const auto probe = platform::CompatibleCheck();
    SetGraphicsAdapterName(probe.AdapterName);
    DetectedGraphicsMode = probe.Mode;
    GraphicsMode = probe.Mode;
    return probe.Mode;
}

} // namespace vesk
