#include "platform/graphics_probe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfenv>

using namespace vesk::platform;

TEST(PlatformGraphicsProbe, BlackListTable)
{
    struct Case {
        const char* description;
        bool listed;
    };
    const Case cases[] = {
        {"Intel(R) HD Graphics 4000", false},           // " HD" wins over "Intel(R)"
        {"Intel(R) 82945G Express Chipset Family", true},
        {"Mobile Intel(R) 4 Series Express Chipset", true},
        {"Intel(R) UHD Graphics 620", false},
        {"Intel GMA 950", true},
        {"Intel GMA X3100 HD", false},
        {"NVIDIA GeForce 7600 GS", true},
        {"NVIDIA GeForce 8800 GT", false},
        {"NVIDIA GeForce  6200", true},                 // several blanks
        {"NVIDIA GeForce 760", false},                  // three digits only
        {"NVIDIA GeForce FX 5200", true},
        {"NVIDIA GeForce4 MX 440", true},
        {"NVIDIA GeForce GTX 1080", false},
        {"ATI Radeon X1300", true},
        {"ATI Radeon 9600", true},
        {"RADEON 9600", false},                         // case-sensitive
        {"AMD Radeon HD 7970", false},
        {"AMD Radeon RX 580", false},
        {"Mesa Intel(R) Xe Graphics (TGL GT2)", false},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_Graphics_blacklisted_in(QString::fromUtf8(c.description)), c.listed) << c.description;
}

TEST(PlatformGraphicsProbe, ModeFollowsTheBlackList)
{
    EXPECT_EQ(GraphicsModeFor(QStringLiteral("ATI Radeon X1300")).Mode, 2);
    EXPECT_EQ(GraphicsModeFor(QStringLiteral("AMD Radeon RX 580")).Mode, 1);
    EXPECT_EQ(GraphicsModeFor(QString()).Mode, 1);
    EXPECT_EQ(GraphicsModeFor(QStringLiteral("ATI Radeon X1300")).AdapterName, QStringLiteral("ATI Radeon X1300"));

    // The live probe works headless too: whatever renderer there is, the mode agrees with it.
    const auto probe = CompatibleCheck();
    EXPECT_EQ(probe.Mode, is_Graphics_blacklisted_in(probe.AdapterName) ? 2 : 1);
}

TEST(PlatformGraphicsProbe, DisplayReport)
{
    const QString twoAdapters = QStringLiteral(
        "Graphics/Displays:\n"
        "\n"
        "    Intel HD Graphics 3000:\n"
        "\n"
        "      Chipset Model: Intel HD Graphics 3000   \n"
        "      Type: GPU\n"
        "      Vendor: Intel (0x8086)\n"
        "\n"
        "    NVIDIA GeForce 320M:\n"
        "\r\n"
        "      Chipset Model: NVIDIA GeForce 320M\r\n"
        "      Vendor: NVIDIA (0x10de)\n"
        "      Displays:\n"
        "        Color LCD:\n"
        "          Chipset Model: not an adapter\n"
        "          Vendor: not an adapter\n");
    auto r = ParseDisplayReport(twoAdapters);
    EXPECT_EQ(r.Chipset, QStringLiteral("NVIDIA GeForce 320M"));
    EXPECT_EQ(r.Vendor, QStringLiteral("NVIDIA (0x10de)"));

    // No " Displays:" line: scanned to the end; extra ":" cut the value.
    r = ParseDisplayReport(QStringLiteral("      Chipset Model: ATI Radeon X1600: rev 2 : x\n"
                                          "      Vendor: ATI\n"));
    EXPECT_EQ(r.Chipset, QStringLiteral("ATI Radeon X1600"));
    EXPECT_EQ(r.Vendor, QStringLiteral("ATI"));
    EXPECT_TRUE(is_Graphics_blacklisted_in(r.Chipset));

    // "Vendor:" at the start of a line lacks the leading blank.
    r = ParseDisplayReport(QStringLiteral("Vendor: X\nChipset Model: Y\n"));
    EXPECT_TRUE(r.Vendor.isEmpty());
    EXPECT_TRUE(r.Chipset.isEmpty());
    r = ParseDisplayReport(QString());
    EXPECT_TRUE(r.Vendor.isEmpty());
    EXPECT_TRUE(r.Chipset.isEmpty());
}

TEST(PlatformGraphicsProbe, FpuMaskIsRestored)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
    MaskFPUExceptions();
    volatile double zero = 0.0;
    volatile double inf = 1.0 / zero; // masked: an infinity, no trap
    EXPECT_GT(inf, 1e300);
    RestoreFPUExceptions();
    // The saved status flags come back with the environment.
    EXPECT_TRUE(std::fetestexcept(FE_INEXACT));
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
}

// The game asks a copy of itself, started with the probe's variable set, so
// the driver the probe loads ends with that copy: what the copy writes is the
// adapter, and a copy that fails or cannot be started names none.
TEST(PlatformGraphicsProbe, AskedOfAProbeProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto script = [&dir](const char* name, const char* body) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\n") + body + "\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    };
    struct Case {
        QString program;
        QString adapter;
        std::uint8_t mode;
    };
    const Case cases[] = {
        // Only a copy started as the probe answers.
        {script("weak", "[ -n \"$VESK_ADAPTER_PROBE\" ] && printf 'ATI Radeon X1300\\n'"), QStringLiteral("ATI Radeon X1300"), 2},
        {script("strong", "[ -n \"$VESK_ADAPTER_PROBE\" ] && printf 'AMD Radeon RX 580'"), QStringLiteral("AMD Radeon RX 580"), 1},
        {script("failing", "echo 'ATI Radeon X1300'; exit 3"), QString(), 1},
        {dir.filePath(QStringLiteral("missing")), QString(), 1},
    };
    for (const auto& c : cases) {
        SetAdapterProbeProgram(c.program);
        const auto probe = CompatibleCheck();
        EXPECT_EQ(probe.AdapterName, c.adapter) << c.program.toStdString();
        EXPECT_EQ(probe.Mode, c.mode) << c.program.toStdString();
    }
    SetAdapterProbeProgram(QString());
}
