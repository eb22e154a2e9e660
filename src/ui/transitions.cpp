#include "ui/transitions.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A picture ready to compose: premultiplied at the frame's size. Key names
// the caller's picture, so that what is made from it can be kept.
struct TPrepared {
    QImage Image;
    qint64 Key = 0;
};

TPrepared Prepared(const QImage& img, QSize size)
{
    if (img.isNull()) {
        QImage blank(size, Fmt);
        blank.fill(Qt::transparent);
        return {blank, blank.cacheKey()};
    }
    if (img.size() == size && img.format() == Fmt)
        return {img, img.cacheKey()};
    // An opaque picture is already premultiplied, pixel for pixel: it is read
    // where it lies instead of converted every frame.
    if (img.size() == size && img.format() == QImage::Format_RGB32)
        return {QImage(img.constBits(), img.width(), img.height(), img.bytesPerLine(), Fmt), img.cacheKey()};
    QImage out = img.size() == size ? img : img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out = out.format() == Fmt ? out : out.convertToFormat(Fmt);
    return {out, out.cacheKey()};
}

// Weight w in 0..256: 0 gives a, 256 gives b exactly.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t iw = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
    return rb | ag;
}

// o = a mixed with b by weight w (0..256) over n pixels, exactly as Mix does
// pixel by pixel; one weight for the whole row lets it run on vectors.
void MixRow(const uint32_t* a, const uint32_t* b, uint32_t* o, int n, uint32_t w)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        // Each channel in a 16-bit lane: 255 * 256 still fits.
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(lo, hi));
    }
#else
    // Two pixels at once: each channel in a 16-bit lane of a 64-bit word.
    for (; x + 1 < n; x += 2) {
        uint64_t qa, qb;
        std::memcpy(&qa, a + x, 8);
        std::memcpy(&qb, b + x, 8);
        constexpr uint64_t M = 0x00FF00FF00FF00FFull;
        const uint64_t iw = 256 - w;
        const uint64_t rb = (((qa & M) * iw + (qb & M) * w) >> 8) & M;
        const uint64_t ag = (((qa >> 8) & M) * iw + ((qb >> 8) & M) * w) & ~M;
        const uint64_t q = rb | ag;
        std::memcpy(o + x, &q, 8);
    }
#endif
    for (; x < n; ++x)
        o[x] = Mix(a[x], b[x], w);
}

// A frame of the given size: the last frame's buffer when the caller hands
// it back unshared, so a transition does not take fresh pages every frame.
QImage Canvas(QSize size, QImage&& reuse)
{
    if (reuse.size() == size && reuse.format() == Fmt && reuse.isDetached())
        return std::move(reuse);
    return QImage(size, Fmt);
}

QImage Lerp(const QImage& a, const QImage& b, double p, QImage&& reuse = {})
{
    const uint32_t w = static_cast<uint32_t>(std::lround(std::clamp(p, 0.0, 1.0) * 256));
    QImage out = Canvas(b.size(), std::move(reuse));
    const int width = b.width();
    for (int y = 0; y < b.height(); ++y)
        MixRow(reinterpret_cast<const uint32_t*>(a.constScanLine(y)), reinterpret_cast<const uint32_t*>(b.constScanLine(y)),
               reinterpret_cast<uint32_t*>(out.scanLine(y)), width, w);
    return out;
}

// Where each output pixel along one axis reads: two neighbours and the
// weight (0..256) of the second, with pixel centres mapped as the painter's
// smooth transform maps them and the edges held.
struct TTaps {
    std::vector<int> I0, I1;
    std::vector<uint32_t> W;
    TTaps(int from, int to)
        : I0(static_cast<size_t>(to))
        , I1(static_cast<size_t>(to))
        , W(static_cast<size_t>(to))
    {
        const double k = static_cast<double>(from) / to;
        for (int i = 0; i < to; ++i) {
            const double f = std::max(0.0, (i + 0.5) * k - 0.5);
            int i0 = std::min(static_cast<int>(f), from - 1);
            uint32_t w = i0 < from - 1 ? static_cast<uint32_t>(std::lround((f - i0) * 256)) : 0;
            if (w == 256) {
                ++i0;
                w = 0;
            }
            const auto at = static_cast<size_t>(i);
            I0[at] = i0;
            I1[at] = std::min(i0 + 1, from - 1);
            W[at] = w;
        }
    }
};

// Bilinear scaling of a premultiplied picture to the size of `out`: each
// source row is widened once, and each output row mixes two widened rows with
// one weight, on vectors. Two widened rows are kept, as output rows walk down.
void Bilinear(const QImage& src, QImage& out)
{
    const int sw = src.width(), sh = src.height(), dw = out.width(), dh = out.height();
    const TTaps tx(sw, dw), ty(sh, dh);
    std::vector<uint32_t> rows[2] = {std::vector<uint32_t>(static_cast<size_t>(dw)),
                                     std::vector<uint32_t>(static_cast<size_t>(dw))};
    int held[2] = {-1, -1};
#if defined(__SSE2__)
    // Each output pixel's weight once per channel, as the vector lanes take it.
    std::vector<uint16_t> lanes(static_cast<size_t>(dw) * 4);
    for (size_t x = 0; x < static_cast<size_t>(dw); ++x)
        std::fill_n(lanes.begin() + static_cast<std::ptrdiff_t>(4 * x), 4, static_cast<uint16_t>(tx.W[x]));
#endif
    auto widened = [&](int sy, int slot) -> const uint32_t* {
        if (held[slot] != sy) {
            if (held[1 - slot] == sy) {
                std::swap(rows[0], rows[1]);
                std::swap(held[0], held[1]);
            }
            else {
                const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(sy));
                uint32_t* r = rows[slot].data();
                size_t x = 0;
#if defined(__SSE2__)
                // Four pixels at a time: their neighbours gathered, each
                // with its own weight in the lanes of its four channels.
                const __m128i zero = _mm_setzero_si128(), whole = _mm_set1_epi16(256);
                for (; x + 4 <= static_cast<size_t>(dw); x += 4) {
                    const __m128i a = _mm_set_epi32(static_cast<int>(s[tx.I0[x + 3]]), static_cast<int>(s[tx.I0[x + 2]]),
                                                    static_cast<int>(s[tx.I0[x + 1]]), static_cast<int>(s[tx.I0[x]]));
                    const __m128i b = _mm_set_epi32(static_cast<int>(s[tx.I1[x + 3]]), static_cast<int>(s[tx.I1[x + 2]]),
                                                    static_cast<int>(s[tx.I1[x + 1]]), static_cast<int>(s[tx.I1[x]]));
                    const __m128i wbLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data() + 4 * x));
                    const __m128i wbHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data() + 4 * x + 8));
                    const __m128i lo = _mm_srli_epi16(
                        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_sub_epi16(whole, wbLo)),
                                      _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wbLo)),
                        8);
                    const __m128i hi = _mm_srli_epi16(
                        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_sub_epi16(whole, wbHi)),
                                      _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wbHi)),
                        8);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), _mm_packus_epi16(lo, hi));
                }
#endif
                for (; x < static_cast<size_t>(dw); ++x)
                    r[x] = Mix(s[tx.I0[x]], s[tx.I1[x]], tx.W[x]);
                held[slot] = sy;
            }
        }
        return rows[slot].data();
    };
    for (int y = 0; y < dh; ++y) {
        const auto at = static_cast<size_t>(y);
        auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
        const uint32_t* top = widened(ty.I0[at], 0);
        if (ty.W[at] == 0) {
            std::memcpy(o, top, static_cast<size_t>(dw) * 4);
            continue;
        }
        const uint32_t* bottom = widened(ty.I1[at], 1);
        MixRow(top, bottom, o, dw, ty.W[at]);
    }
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

QImage Dissolve(const QImage& a, const QImage& b, double p, QImage&& reuse)
{
    const std::vector<uint16_t>& noise = NoiseMap(b.size());
    // Noise(x, y) < p  <=>  its 16-bit threshold < p * 65536 (noise has 24 bits; the
    // rounding moves a pixel's moment by less than 1/65536 of the run).
    const uint32_t limit = static_cast<uint32_t>(std::ceil(p * 65536.0));
    QImage out = Canvas(b.size(), std::move(reuse));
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
// once (kept between frames and between changes: the new picture of one is
// the old picture of the next), mixed small and blurred small, and only the
// result is scaled back up to full size, into the frame.
QImage BlurredMix(const TPrepared& from, const TPrepared& to, double p, double radius, QImage&& reuse)
{
    struct Level {
        qint64 Key = 0;
        QSize Size;
        QImage Image;
    };
    // Per level (1/2, 1/4, 1/8) the last pictures shrunk, the oldest replaced.
    constexpr int Kept = 3;
    thread_local Level cache[3][Kept];
    thread_local int next[3] = {};
    const double f = std::max(1.0, radius / 2);
    int level = 0, scale = 2;
    while (level < 2 && scale * 2 <= f) {
        ++level;
        scale *= 2;
    }
    auto shrunk = [&](const TPrepared& img) -> const QImage& {
        const QSize size(std::max(1, img.Image.width() / scale), std::max(1, img.Image.height() / scale));
        for (Level& l : cache[level])
            if (l.Key == img.Key && l.Size == size && !l.Image.isNull())
                return l.Image;
        Level& l = cache[level][next[level]];
        next[level] = (next[level] + 1) % Kept;
        l.Image = img.Image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(Fmt);
        l.Key = img.Key;
        l.Size = size;
        return l.Image;
    };
    const QImage& sa = shrunk(from);
    const QImage& sb = shrunk(to);
    const QImage small = BlurImage(Lerp(sa, sb, p), std::max(0.0, 2 * f / scale));
    QImage out = Canvas(to.Image.size(), std::move(reuse));
    Bilinear(small, out);
    return out;
}

// Each row shows the new picture over [begin, end) and the old one elsewhere:
// rows are copied in spans, which keeps a full-screen frame cheap.
template <typename Span>
QImage SelectSpans(const QImage& a, const QImage& b, Span span, QImage&& reuse)
{
    QImage out = Canvas(b.size(), std::move(reuse));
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
    // Shrunk by area averages; grown back bilinear (the painter's smooth
    // transform, on vectors here).
    QImage s = src.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QSize mid(std::max(1, small.width() / 2 + 1), std::max(1, small.height() / 2 + 1));
    s = ScaleBilinear(s.scaled(mid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), small);
    return s.size() == src.size() ? s : ScaleBilinear(s, src.size());
}

QImage ScaleBilinear(const QImage& src, QSize size)
{
    if (src.isNull() || size.isEmpty())
        return {};
    const QImage in = src.format() == Fmt ? src : src.convertToFormat(Fmt);
    QImage out(size, Fmt);
    Bilinear(in, out);
    return out;
}

QImage RenderTransition(TTransitionKind kind, const QImage& fromImg, const QImage& toImg, double progress, QImage reuse)
{
    const QSize size = !toImg.isNull() ? toImg.size() : fromImg.size();
    if (size.isEmpty())
        return {};
    const double p = std::clamp(progress / 100.0, 0.0, 1.0);
    if (kind == TTransitionKind::None) {
        const QImage& to = Prepared(toImg, size).Image;
        return to.constBits() == toImg.constBits() && to.format() != toImg.format() ? to.copy() : to;
    }
    const TPrepared toP = Prepared(toImg, size), fromP = Prepared(fromImg, size);
    const QImage &to = toP.Image, &from = fromP.Image;
    const int w = size.width(), h = size.height();

    switch (kind) {
    case TTransitionKind::Fade:
        return Lerp(from, to, p, std::move(reuse));
    case TTransitionKind::Dissolve:
        return Dissolve(from, to, p, std::move(reuse));
    case TTransitionKind::Blind: {
        const int band = std::max(1, (h + BlindCount - 1) / BlindCount);
        const double open = p * band;
        return SelectSpans(
            from, to, [band, open, w](int y) { return std::pair(0, (y % band) < open ? w : 0); }, std::move(reuse));
    }
    case TTransitionKind::Circle: {
        const double cx = w / 2.0, cy = h / 2.0;
        const double r = p * (std::hypot(cx, cy) + 1);
        const double r2 = r * r;
        // Pixel x is inside when (x + 0.5 - cx)^2 < r2 - dy^2.
        return SelectSpans(
            from, to,
            [=](int y) {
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
            },
            std::move(reuse));
    }
    case TTransitionKind::Blur: {
        // Cross-fade under a blur that peaks half way and is gone at both ends.
        const double radius = 24.0 * std::sin(p * 3.14159265358979323846);
        if (radius < 1)
            return Lerp(from, to, p, std::move(reuse));
        return BlurredMix(fromP, toP, p, radius, std::move(reuse));
    }
    case TTransitionKind::None:
        break;
    }
    return to.copy();
}

} // namespace vesk::ui
