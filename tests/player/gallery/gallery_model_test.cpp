// The gallery's arithmetic and menus without a screen: the pose menu built
// from seen pictures, the blushed names and the spectrum bands.
#include "player/gallery_model.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <array>
#include <cmath>

using namespace vesk::player;

TEST(GalleryModel, PoseMenuFromSeenPictures)
{
    // The plain picture (group 2 starts with ".") is "通常"; other names,
    // other extensions and a pose seen twice add nothing.
    const QStringList seen = {"ch1_smile.png", "ch1.png", "bg_room.png", "ch2_Angry.PNG", "ch1_SMILE.png",
                              "ch1_wave.jpg", "ch2_angry.png", "ch3"};
    const auto menu = BuildPoseMenu(seen, {"^(ch\\d)(.*)$"});
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].Name, "ch1");
    ASSERT_EQ(menu[0].Poses.size(), 2u);
    EXPECT_EQ(menu[0].Poses[0].Pose, "_smile.png");
    EXPECT_EQ(menu[0].Poses[0].Resource, "ch1_smile.png");
    EXPECT_EQ(menu[0].Poses[1].Pose, "通常");
    EXPECT_EQ(menu[0].Poses[1].Resource, "ch1.png");
    EXPECT_EQ(menu[1].Name, "ch2");
    ASSERT_EQ(menu[1].Poses.size(), 1u);
    EXPECT_EQ(menu[1].Poses[0].Resource, "ch2_Angry.PNG");

    EXPECT_TRUE(BuildPoseMenu(seen, {"^(nobody)(.*)$"}).empty());
}

TEST(GalleryModel, PatternsOfTheArchiveAreCheckedNotTrusted)
{
    // A pattern that does not compile or lacks its two groups is skipped and
    // reported; the first usable pattern that matches wins.
    QStringList rejected;
    const auto menu = BuildPoseMenu({"ch_haru_smile.png", "ch_mio.png"},
                                    {"([unclosed", "^ch_haru.*\\.png$", "", "^(ch_mio)(.*)$", "^(ch_\\w+?)(_.*)$"},
                                    &rejected);
    EXPECT_EQ(rejected, QStringList({"([unclosed", "^ch_haru.*\\.png$"}));
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].Name, "ch_haru");
    EXPECT_EQ(menu[0].Poses[0].Pose, "_smile.png");
    EXPECT_EQ(menu[1].Name, "ch_mio");
    EXPECT_EQ(menu[1].Poses[0].Pose, "通常");
}

TEST(GalleryModel, BlushNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a_01.png", "aR_01.png"},   {"a01.png", "a01R.png"},          {"_a_b.png", "_aR_b.png"},
        {"_ab.png", "_abR.png"},     {"ch1_smile.png", "ch1R_smile.png"}, {"plain", "plainR"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(BlushName(in), out) << in;
}

TEST(GalleryModel, SpectrumBinsFallIntoTheirBands)
{
    // The first and last bin of each band, and the one bin of band 8.
    const std::array<std::pair<int, int>, 18> edges = {{{0, 0},     {1, 0},     {2, 1},     {3, 1},     {4, 2},
                                                        {9, 2},     {10, 3},    {21, 3},    {22, 4},    {48, 4},
                                                        {49, 5},    {106, 5},   {107, 6},   {233, 6},   {234, 7},
                                                        {509, 7},   {510, 8},   {255, 7}}};
    for (const auto& [bin, band] : edges)
        EXPECT_EQ(SpectrumBandOfBin(bin), band) << bin;

    std::array<float, 512> mags{};
    const auto silent = SpectrumBands(mags.data());
    for (double v : silent)
        EXPECT_NEAR(v, -332.19, 0.01);
    // One loud bin in band 3 (12 bins): the band's mean moves, its neighbours do not.
    mags[15] = 1.0f;
    const auto one = SpectrumBands(mags.data());
    EXPECT_NEAR(one[3], (11 * std::log2(1e-100) + std::log2(100000.0 + 1e-100)) / 12, 1e-6);
    EXPECT_NEAR(one[2], -332.19, 0.01);
    EXPECT_NEAR(one[4], -332.19, 0.01);
    // Bin 511 is never read.
    mags.fill(0);
    mags[511] = 1.0f;
    for (double v : SpectrumBands(mags.data()))
        EXPECT_NEAR(v, -332.19, 0.01);
}

TEST(GalleryModel, PageArithmetic)
{
    const std::pair<int, int> last[] = {{0, 0}, {1, 0}, {20, 0}, {21, 1}, {40, 1}, {41, 2}};
    for (const auto& [n, page] : last)
        EXPECT_EQ(GalleryLastPage(n), page) << n;
    double x = 0, y = 0;
    GalleryThumbPos(0, x, y);
    EXPECT_EQ(QPointF(x, y), QPointF(50, 90));
    GalleryThumbPos(6, x, y);
    EXPECT_EQ(QPointF(x, y), QPointF(195, 193.75));
    GalleryThumbPos(19, x, y);
    EXPECT_EQ(QPointF(x, y), QPointF(630, 401.25));
}
