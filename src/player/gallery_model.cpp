/*
 * Computes plain values from its arguments alone: nothing here keeps state, so the functions can
 * be called in any order and from any thread. The pose menu is built in two passes, first
 * compiling the usable patterns, then running each picture name through them. The spectrum
 * averages sort the bins with the same band formula that is exported for single bins, so the two
 * cannot disagree.
 */
#include "player/gallery_model.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vesk::player {

int GalleryLastPage(int pictures)
{
    // 20 pictures give 19 / 20 = 0 and 21 give 1, so a full last page is not followed by an empty
    // one.
    return pictures > 0 ? (pictures - 1) / kGalleryPageSize : 0;
}

void GalleryThumbPos(int k, double& x, double& y)
{
    const int col = k % kGalleryColumns;
    // The modulo lets k count over the whole gallery too: k = 27 gives column 2 and row 5 % 4 = 1,
    // so x = 340 and y = 193.75.
    const int row = (k / kGalleryColumns) % kGalleryRows;
    x = 50 + 145.0 * col;
    y = 90 + 103.75 * row;
}

std::vector<TPoseCharacter> BuildPoseMenu(const QStringList& resourceTrace, const QStringList& patterns,
                                          QStringList* rejected)
{
    std::vector<QRegularExpression> rx;
    for (const QString& p : patterns) {
        if (p.trimmed().isEmpty())
            continue;
        QRegularExpression r(p);
        // Groups 1 and 2 are read below without a further check, so a pattern lacking them must
        // stop here.
        if (!r.isValid() || r.captureCount() < 2) {
            if (rejected)
                rejected->append(p);
            continue;
        }
        rx.push_back(std::move(r));
    }
    std::vector<TPoseCharacter> menu;
    for (const QString& name : resourceTrace) {
        if (!name.toLower().endsWith(QLatin1String(".png")))
            continue;
        for (const auto& r : rx) {
            const auto m = r.match(name);
            if (!m.hasMatch())
                continue;
            const QString who = m.captured(1);
            QString pose = m.captured(2);
            if (pose.startsWith(u'.'))
                pose.clear();
            if (pose.isEmpty())
                pose = QStringLiteral("通常");
            auto it = std::find_if(menu.begin(), menu.end(), [&](const TPoseCharacter& c) { return c.Name == who; });
            if (it == menu.end()) {
                menu.push_back({who, {}});
                // The push may have moved the vector's storage, so the iterator is taken anew.
                it = menu.end() - 1;
            }
            const bool known = std::any_of(it->Poses.begin(), it->Poses.end(), [&](const TPoseEntry& e) {
                return e.Pose.compare(pose, Qt::CaseInsensitive) == 0;
            });
            if (!known)
                it->Poses.push_back({pose, name});
            break;
        }
    }
    return menu;
}

QString BlushName(const QString& name)
{
    QString out = name;
    // The search starts at 1 to pass over a leading "_": "_a_1.png" becomes "_aR_1.png".
    const qsizetype under = name.indexOf(u'_', 1);
    if (under > 0)
        return out.insert(under, u'R');
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        return out.insert(dot, u'R');
    return out + u'R';
}

namespace {

float Log10f(float v) { return std::log10(v); }

} // namespace

int SpectrumBandOfBin(int bin)
{
    // Single precision, as the bars always had: the last bin read lands in band 8.
    const float a = 8.0f / Log10f(511.0f);
    // Bin 0 gives log10(1) = 0 and so band 0; bin 2 gives about 2.954 * 0.477 = 1.41, the first
    // bin of band 1.
    return static_cast<int>(a * Log10f(static_cast<float>(bin + 1)));
}

std::array<double, 9> SpectrumBands(const float* magnitudes512)
{
    std::array<double, 9> sum{};
    std::array<int, 9> count{};
    for (int i = 1; i <= 511; ++i) {
        const int band = std::clamp(SpectrumBandOfBin(i - 1), 0, 8);
        // The tiny addend keeps the logarithm finite when a magnitude is 0.
        const double v = std::log2(static_cast<double>(magnitudes512[i - 1]) * 100000.0 + 1e-100);
        sum[band] += v;
        ++count[band];
    }
    std::array<double, 9> out{};
    for (int k = 0; k < 9; ++k)
        out[k] = count[k] ? sum[k] / count[k] : 0.0;
    return out;
}

} // namespace vesk::player
