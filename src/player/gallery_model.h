#pragma once
// What the gallery screen computes without drawing anything: the page
// arithmetic of the thumbnail grid, the pose menu built from the seen
// resources, the blushed name of a pose picture, and the eight bands of the
// music's spectrum. Kept apart from the widgets so it is tested headless.
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace vesk::player {

// The thumbnail grid: 5 columns x 4 rows, 125 x 93.75 each.
inline constexpr int kGalleryColumns = 5;
inline constexpr int kGalleryRows = 4;
inline constexpr int kGalleryPageSize = kGalleryColumns * kGalleryRows;
inline constexpr double kThumbWidth = 125, kThumbHeight = 93.75;

// The last page index for n pictures (0 when there are none).
int GalleryLastPage(int pictures);
// The top-left corner of the k-th thumbnail of a page (0-based, reading order).
void GalleryThumbPos(int k, double& x, double& y);

// One pose of a character: the menu text and the picture it shows.
struct TPoseEntry {
    QString Pose;
    QString Resource;
};
struct TPoseCharacter {
    QString Name;
    std::vector<TPoseEntry> Poses;
};

// Characters in order of first appearance, each with its poses. For every
// seen ".png" name the first pattern that matches (anywhere in the name) gives
// the character (group 1) and the pose (group 2; a pose starting with "." is
// the plain one, "通常"). A pose already listed (ignoring case) is not added
// again. Patterns that do not compile or lack two groups are skipped and
// reported in `rejected` (the archive's file is outside input).
std::vector<TPoseCharacter> BuildPoseMenu(const QStringList& resourceTrace, const QStringList& patterns,
                                          QStringList* rejected = nullptr);

// The blushed form of a pose picture: "R" before the first "_" that is not
// the first character (a_01.png -> aR_01.png), else before the extension
// (a01.png -> a01R.png), else at the end.
QString BlushName(const QString& name);

// The value of the spectrum's bands from 512 FFT magnitudes: for bin i-1
// (i = 1..511) band trunc(8 / log10(511) * log10(i)) in single precision
// gets log2(magnitude * 100000 + 1e-100); a band's value is the mean of its
// bins. Band 8 (only the last bin read) is computed and not shown; silence
// gives about -332.2 everywhere.
std::array<double, 9> SpectrumBands(const float* magnitudes512);
int SpectrumBandOfBin(int bin); // bin 0..510

} // namespace vesk::player
