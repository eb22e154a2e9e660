#include "services/sysutils/storage_config.h"
#include "services/sysutils/xutils.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace vesk;
namespace fs = std::filesystem;

TEST(SysUtilsStorageConfig, MissingExportGivesTheMd5OfThePassphrase)
{
    const QString md5abc = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("abc"), fs::path("/nonexistent/libVeskConfig.so")), md5abc);
    // Beside this test program there is no configuration library.
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("abc")), md5abc);
    // The real configuration library has no such export.
    const fs::path real = vesk::test::binDir() / "libVeskConfig.so";
    if (fs::exists(real)) {
        EXPECT_EQ(VeskStorageConfig(QStringLiteral("abc"), real), md5abc);
    }
    // The pass-phrase's UTF-8 bytes are digested.
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("パス:word"), fs::path()),
              QString::fromStdString(MD5AnsiString("\xE3\x83\x91\xE3\x82\xB9:word")));
}

TEST(SysUtilsStorageConfig, ExportAnswersWhenPresent)
{
    const fs::path stub = VESK_STORAGE_CONFIG_STUB;
    ASSERT_TRUE(stub.is_absolute());
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("abc"), stub), QStringLiteral("stub:cba"));
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("秘密"), stub), QStringLiteral("stub:密秘"));
    // A full buffer without terminator still ends at 1024 characters.
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("fill"), stub), QString(1024, QLatin1Char('x')));
    // Twice in a row: the library is released and loaded again.
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("abc"), stub), QStringLiteral("stub:cba"));
}

TEST(SysUtilsStorageConfig, RelativeNameIsNeverSearchedFor)
{
    // Even a loadable library is not used through a bare or relative name.
    const fs::path stub = VESK_STORAGE_CONFIG_STUB;
    const QString md5abc = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("abc"), stub.filename()), md5abc);
    EXPECT_EQ(VeskStorageConfig(QStringLiteral("abc"), fs::relative(stub)), md5abc);
}
