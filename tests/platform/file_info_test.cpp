/*
 * Checks file size, self-extracting detection and modification date against small files written to
 * a temporary folder. Missing files are asked about too, and must give zero or false rather than
 * an error.
 */
#include "platform/file_info.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

using namespace vesk::platform;
namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // at once.
    std::ofstream(p, std::ios::binary) << bytes;
}

} // namespace

TEST(PlatformFileInfo, SizeAndSelfExtractingTest)
{
    const fs::path dir = vesk::test::freshTempDir("file_info");
    // The explicit length 4 keeps the zero byte, which would otherwise end the string; 4 + 100
    // gives the 104 checked below.
    Write(dir / "exe.sfx", std::string("MZ\x90\0", 4) + std::string(100, 'x'));
    Write(dir / "plain.rar", "Rar!\x1a\x07\x01");
    Write(dir / "one", "M");
    Write(dir / "empty", "");

    EXPECT_EQ(GetFileSize(dir / "exe.sfx"), 104);
    EXPECT_EQ(GetFileSize(dir / "empty"), 0);
    EXPECT_EQ(GetFileSize(dir / "missing"), 0);
    EXPECT_EQ(GetFileSize(dir), 0); // a folder has no file size

    EXPECT_TRUE(isSFX(dir / "exe.sfx"));
    EXPECT_FALSE(isSFX(dir / "plain.rar"));
    EXPECT_FALSE(isSFX(dir / "one"));
    EXPECT_FALSE(isSFX(dir / "empty"));
    EXPECT_FALSE(isSFX(dir / "missing"));
}

TEST(PlatformFileInfo, ModifyDateIsLocalTime)
{
    const fs::path dir = vesk::test::freshTempDir("file_date");
    const fs::path file = dir / "f.bin";
    Write(file, "x");
    std::tm local{};
    local.tm_year = 2023 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 17;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    // Lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);

    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime({2023, 5, 17, 13, 45, 30, 0}, expected));
    // The tolerance is in days, so 1e-9 is about 0.09 milliseconds.
    EXPECT_NEAR(GetFileModifyDate(file), expected, 1e-9);
    EXPECT_EQ(GetFileModifyDate(dir / "missing"), 0);
}
