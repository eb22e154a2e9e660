// The COM names the runtime keeps: result-code checks and the releases.
#include <gtest/gtest.h>

#include <cstdlib>

#include "script/runtime/host/ps_com.h"
#include "script/runtime/values/ps_types.h"

using namespace vesk::ps;

TEST(ComShim, ResultCodes)
{
    EXPECT_TRUE(Succeeded(0));
    EXPECT_TRUE(Succeeded(1));
    // The sign bit decides: 0x80000000 is negative as a 32-bit integer and counts as failure.
    EXPECT_FALSE(Succeeded(static_cast<std::int32_t>(0x80000000u)));
    EXPECT_NO_THROW(OleCheck(1));
    try {
        OleCheck(static_cast<std::int32_t>(0x8000ffffu));
        FAIL() << "no exception";
    } catch (const EOleError& e) { // EOleSysError is one
        EXPECT_STREQ(e.what(), "OLE error 8000FFFF");
        ASSERT_NE(dynamic_cast<const EOleSysError*>(&e), nullptr);
        EXPECT_EQ(static_cast<const EOleSysError&>(e).ErrorCode(), static_cast<std::int32_t>(0x8000ffffu));
    }
    // OleError throws even for a non-negative code, unlike OleCheck, which lets 1 pass.
    EXPECT_THROW(OleError(5), EOleSysError);
}

TEST(ComShim, Releases)
{
    void* s = nullptr;
    PSStrSet16(&s, u"gone");
    // The variable's address is passed so that the call can reset it to null, which makes a second
    // release harmless.
    SysFreeString(&s);
    EXPECT_EQ(s, nullptr);
    SysFreeString(&s); // an empty variable stays empty
    // The block comes from malloc, and 0 reports success.
    EXPECT_EQ(SysFreeMem(std::malloc(16)), 0);
}
