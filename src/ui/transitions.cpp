#include "ui/transitions.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vesk::ui {

TTransitionKind TransitionKindOf(const QString& name)
{
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("FADE"))
        return TTransitionKind::Fade;
    if (n == QLatin1String("DISSOLVE"))
        return TTransitionKind::Dissolve;
    if (n == QLatin1String("BLIND"))
        return TTransitionKind::Blind;
    if (n == QLatin1String("CIRCLE"))
        return TTransitionKind::Circle;
    if (n == QLatin1String("BLUR"))
        return TTransitionKind::Blur;
    return TTransitionKind::None;
}

QString TransitionName(TTransitionKind kind)
{
    switch (kind) {
    case TTransitionKind::Fade: return QStringLiteral("FADE");
    case TTransitionKind::Dissolve: return QStringLiteral("DISSOLVE");
    case TTransitionKind::Blind: return QStringLiteral("BLIND");
    case TTransitionKind::Circle: return QStringLiteral("CIRCLE");
    case TTransitionKind::Blur: return QStringLiteral("BLUR");
    case TTransitionKind::None: break;
    }
    return {};
}

namespace {

constexpr auto Fmt = QImage::Format_ARGB32_Premultiplied;

QImage Prepared(const QImage& img, QSize size)
{
    if (img.isNull()) {
        QImage blank(size, Fmt);
        blank.fill(Qt::transparent);
        return blank;
    }
    QImage out = img.size() == size ? img : img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out.format() == Fmt ? out : out.convertToFormat(Fmt);
}

// Weight w in 0..256: 0 gives a, 256 gives b exactly.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t iw = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
    return rb | ag;
}

// Mix of two pixels at once: each channel sits in a 16-bit lane, and a
// channel times a weight (at most 255 * 256) never reaches the next lane.
inline uint64_t Mix2(uint64_t a, uint64_t b, uint64_t w)
{
    constexpr uint64_t M = 0x00FF00FF00FF00FFull;
    const uint64_t iw = 256 - w;
    const uint64_t rb = (((a & M) * iw + (b & M) * w) >> 8) & M;
    const uint64_t ag = (((a >> 8) & M) * iw + ((b >> 8) & M) * w) & ~M;
    return rb | ag;
}

QImage Lerp(const QImage& a, const QImage& b, double p)
{
    const uint32_t w = static_cast<uint32_t>(std::lround(std::clamp(p, 0.0, 1.0) * 256));
    QImage out(b.size(), Fmt);
    const int width = b.width();
    for (int y = 0; y < b.height(); ++y) {
        const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
        auto* po = reinterpret_cast<uint32_t*>(out.scanLine(y));
        int x = 0;
        for (; x + 1 < width; x += 2) {
            uint64_t qa, qb;
            std::memcpy(&qa, pa + x, 8);
            std::memcpy(&qb, pb + x, 8);
            const uint64_t q = Mix2(qa, qb, w);
            std::memcpy(po + x, &q, 8);
        }
        for (; x < width; ++x)
            po[x] = Mix(pa[x], pb[x], w);
    }
    return out;
}

// Per-pixel threshold in [0, 1): the same pixel always dissolves at the same moment.
inline double Noise(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return (h >> 8) / 16777216.0;
}

// The noise thresholds of a picture size as 16-bit numbers, made once per
// size: hashing every pixel of every frame was most of a dissolve's time.
const std::vector<uint16_t>& NoiseMap(QSize size)
{
    thread_local QSize cachedSize;
    thread_local std::vector<uint16_t> map;
    if (cachedSize != size) {
        map.resize(static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()));
        size_t i = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                map[i++] = static_cast<uint16_t>(Noise(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) * 65536.0);
        cachedSize = size;
    }
    return map;
}

QImage Dissolve(const QImage& a, const QImage& b, double p)
{
    const std::vector<uint16_t>& noise = NoiseMap(b.size());
    // Noise(x, y) < p  <=>  its 16-bit threshold < p * 65536 (noise has 24 bits; the
    // rounding moves a pixel's moment by less than 1/65536 of the run).
    const uint32_t limit = static_cast<uint32_t>(std::ceil(p * 65536.0));
    QImage out(b.size(), Fmt);
    const int w = b.width();
    for (int y = 0; y < b.height(); ++y) {
        const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
        const uint16_t* n = noise.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        auto* po = reinterpret_cast<uint32_t*>(out.scanLine(y));
        // Branch-free: which pixel wins is noise, which no predictor guesses.
        for (int x = 0; x < w; ++x) {
            const uint32_t take = 0u - static_cast<uint32_t>(n[x] < limit);
            po[x] = (pb[x] & take) | (pa[x] & ~take);
        }
    }
    return out;
}

// Blur of a cross-fade: blurring is linear, so the two pictures are shrunk
// once (kept between frames), mixed small and blurred small, and only the
// result is drawn back up to full size.
QImage BlurredMix(const QImage& from, const QImage& to, double p, double radius)
{
    struct Level {
        qint64 Key = 0;
        QSize Size;
        QImage Image;
    };
    thread_local Level cache[2][3]; // from / to at 1/2, 1/4, 1/8
    const double f = std::max(1.0, radius / 2);
    int level = 0, scale = 2;
    while (level < 2 && scale * 2 <= f) {
        ++level;
        scale *= 2;
    }
    auto shrunk = [&](int which, const QImage& img) -> const QImage& {
        Level& l = cache[which][level];
        const QSize size(std::max(1, img.width() / scale), std::max(1, img.height() / scale));
        if (l.Key != img.cacheKey() || l.Size != size) {
            l.Image = img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(Fmt);
            l.Key = img.cacheKey();
            l.Size = size;
        }
        return l.Image;
    };
    const QImage& sa = shrunk(0, from);
    const QImage& sb = shrunk(1, to);
    const QImage small = BlurImage(Lerp(sa, sb, p), std::max(0.0, 2 * f / scale));
    QImage out(to.size(), Fmt);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), to.size()), small);
    return out;
}

// Each row shows the new picture over [begin, end) and the old one elsewhere:
// rows are copied in spans, which keeps a full-screen frame cheap.
template <typename Span>
QImage SelectSpans(const QImage& a, const QImage& b, Span span)
{
    QImage out(b.size(), Fmt);
    const int w = b.width();
    for (int y = 0; y < b.height(); ++y) {
        const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
        auto* po = reinterpret_cast<uint32_t*>(out.scanLine(y));
        auto [begin, end] = span(y);
        begin = std::clamp(begin, 0, w);
        end = std::clamp(end, begin, w);
        std::copy(pa, pa + begin, po);
        std::copy(pb + begin, pb + end, po + begin);
        std::copy(pa + end, pa + w, po + end);
    }
    return out;
}

} // namespace

QImage BlurImage(const QImage& src, double radius)
{
    if (radius < 1 || src.isNull())
        return src;
    // Shrinking by the radius and growing back smoothly spreads each pixel over
    // about that many pixels; two passes hide the blockiness of one.
    const double f = std::max(1.0, radius / 2);
    const QSize small(std::max(1, static_cast<int>(src.width() / f)), std::max(1, static_cast<int>(src.height() / f)));
    QImage s = src.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QSize mid(std::max(1, small.width() / 2 + 1), std::max(1, small.height() / 2 + 1));
    s = s.scaled(mid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return s.scaled(src.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(Fmt);
}

QImage RenderTransition(TTransitionKind kind, const QImage& fromImg, const QImage& toImg, double progress)
{
    const QSize size = !toImg.isNull() ? toImg.size() : fromImg.size();
    if (size.isEmpty())
        return {};
    const QImage to = Prepared(toImg, size);
    const double p = std::clamp(progress / 100.0, 0.0, 1.0);
    if (kind == TTransitionKind::None)
        return to;
    const QImage from = Prepared(fromImg, size);
    const int w = size.width(), h = size.height();

    switch (kind) {
    case TTransitionKind::Fade:
        return Lerp(from, to, p);
    case TTransitionKind::Dissolve:
        return Dissolve(from, to, p);
    case TTransitionKind::Blind: {
        const int band = std::max(1, (h + BlindCount - 1) / BlindCount);
        const double open = p * band;
        return SelectSpans(from, to, [band, open, w](int y) { return std::pair(0, (y % band) < open ? w : 0); });
    }
    case TTransitionKind::Circle: {
        const double cx = w / 2.0, cy = h / 2.0;
        const double r = p * (std::hypot(cx, cy) + 1);
        const double r2 = r * r;
        // Pixel x is inside when (x + 0.5 - cx)^2 < r2 - dy^2.
        return SelectSpans(from, to, [=](int y) {
            const double dy = y + 0.5 - cy;
            const double rest = r2 - dy * dy;
            if (rest <= 0)
                return std::pair(0, 0);
            const double half = std::sqrt(rest);
            // The smallest x with x + 0.5 > cx - half, and the first x past the span.
            int begin = static_cast<int>(std::floor(cx - half - 0.5)) + 1;
            int end = static_cast<int>(std::ceil(cx + half - 0.5));
            // Strict inequality at the rim, as the per-pixel test gives it.
            auto inside = [&](int x) {
                const double dx = x + 0.5 - cx;
                return dx * dx + dy * dy < r2;
            };
            while (begin < end && !inside(begin))
                ++begin;
            while (end > begin && !inside(end - 1))
                --end;
            while (begin > 0 && inside(begin - 1))
                --begin;
            while (end < w && inside(end))
                ++end;
            return std::pair(begin, end);
        });
    }
    case TTransitionKind::Blur: {
        // Cross-fade under a blur that peaks half way and is gone at both ends.
        const double radius = 24.0 * std::sin(p * 3.14159265358979323846);
        if (radius < 1)
            return Lerp(from, to, p);
        return BlurredMix(from, to, p, radius);
    }
    case TTransitionKind::None:
        break;
    }
    return to;
}

} // namespace vesk::ui
