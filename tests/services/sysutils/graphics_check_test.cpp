#include "services/sysutils/graphics_check.h"

#include "platform/graphics_probe.h"
#include "services/common/process_flags.h"

#include <gtest/gtest.h>

TEST(SysUtilsGraphicsCheck, StoresTheProbeInTheFlags)
{
    vesk::GraphicsMode = 0;
    vesk::DetectedGraphicsMode = 0;
    vesk::DXWeakFlag = false;
    const auto expected = vesk::platform::CompatibleCheck();
    const std::uint8_t mode = vesk::CompatibleCheck();
    EXPECT_EQ(mode, expected.Mode);
    EXPECT_EQ(vesk::GraphicsMode.load(), mode);
    EXPECT_EQ(vesk::DetectedGraphicsMode.load(), mode);
    EXPECT_EQ(vesk::GraphicsAdapterName(), expected.AdapterName);
    EXPECT_FALSE(vesk::DXWeakFlag.load()); // only the command-line switch sets it here
}
