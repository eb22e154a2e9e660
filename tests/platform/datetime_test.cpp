/*
 * Checks the conversions between calendar fields, day-count date values and packed DOS dates. The
 * helper turns fields into a day count and fails the running test if they are refused. The first
 * test pins that helper to literal day counts, and the DOS table then uses it for its expected
 * values, so an encoding error can show up in both tests.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace vesk::platform;

namespace {

TDateTime Encode(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    TDateTime v = -1;
    EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, 0}, v));
    return v;
}

} // namespace

TEST(PlatformDateTime, EncodeMatchesTheDayCount)
{
    EXPECT_DOUBLE_EQ(Encode(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(Encode(1970, 1, 1), 25569.0);
    EXPECT_DOUBLE_EQ(Encode(1970, 1, 1, 12), 25569.5);
    // Before the epoch the fraction counts away from zero.
    EXPECT_DOUBLE_EQ(Encode(1899, 12, 29, 6), -1.25);

    // The 7 is a marker: a refused date must leave the output variable as it was.
    TDateTime v = 7;
    EXPECT_FALSE(TryEncodeDateTime({2023, 2, 29, 0, 0, 0, 0}, v));
    EXPECT_FALSE(TryEncodeDateTime({2023, 1, 1, 24, 0, 0, 0}, v));
    EXPECT_EQ(v, 7);

    const auto p = DecodeDateTime(Encode(2024, 2, 29, 23, 59, 58));
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 58);
}

TEST(PlatformDateTime, DosDateTimeTable)
{
    struct Case {
        std::uint32_t dos;
        int y, mo, d, h, mi, s;
    };
    // First row: the high half 0x56B1 holds year 43 (1980 + 43 = 2023), month 5, day 17; the low
    // half 0x6DAF holds hour 13, minute 45 and 15 two-second units, so 30 seconds.
    const Case cases[] = {
        {0x56B16DAFu, 2023, 5, 17, 13, 45, 30},
        {0x00210000u, 1980, 1, 1, 0, 0, 0},     // the first DOS day
        {0x00000000u, 1980, 1, 1, 0, 0, 0},     // zero month and day
        {0x56A16DAFu, 2023, 5, 1, 13, 45, 30},
        {0x56A06DAFu, 1980, 1, 1, 0, 0, 0},     // day 0
        {0x56116DAFu, 1980, 1, 1, 0, 0, 0},     // month 0
        {0x57B16DAFu, 1980, 1, 1, 0, 0, 0},     // month 13
        {0x56B1BF7Du, 2023, 5, 17, 23, 59, 58},
        {0x56B1BF7Eu, 1980, 1, 1, 0, 0, 0},     // second 60
        {0x56B1C000u, 1980, 1, 1, 0, 0, 0},     // hour 24
        {0x565D0000u, 1980, 1, 1, 0, 0, 0},     // 2023-02-29 does not exist
        {0xFF9FBF7Du, 2107, 12, 31, 23, 59, 58}, // the last DOS value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dos);
        EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(c.dos), Encode(c.y, c.mo, c.d, c.h, c.mi, c.s));
    }
}
