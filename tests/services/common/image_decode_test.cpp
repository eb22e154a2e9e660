/*
 * Checks DecodeImage with one small PNG encoded in memory and a table of inputs that must be
 * turned down. The good PNG is also the raw material for the two oversized cases, which are copies
 * with other numbers in the header. A refused input must return false, fill the error text and
 * leave the caller's image as it was.
 */
#include "services/common/image_decode.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>

using namespace vesk;

namespace {

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PNG whose header is rewritten to claim another size (its CRC no longer matters:
// the size is refused before anything else is read).
QByteArray ClaimingSize(QByteArray png, quint32 w, quint32 h)
{
    // A PNG opens with an 8-byte signature and the 4-byte length and 4-byte type of IHDR, so the
    // big-endian width lies at offset 16 and the height at 20.
    qToBigEndian(w, png.data() + 16);
    qToBigEndian(h, png.data() + 20);
    return png;
}

TEST(DecodeImage, PicturesDecodeAndHugeClaimsAreRefusedFirst)
{
    QImage source(7, 5, QImage::Format_ARGB32);
    source.fill(qRgba(10, 20, 30, 255));
    const QByteArray png = Encoded(source, "PNG");
    QImage out;
    ASSERT_TRUE(DecodeImage(png, out));
    EXPECT_EQ(out.size(), QSize(7, 5));
    EXPECT_EQ(out.pixel(3, 2), qRgba(10, 20, 30, 255));

    struct Case {
        const char* what;
        QByteArray bytes;
    } const refused[] = {
        {"empty", {}},
        {"not a picture", QByteArray("plain text, not a picture")},
        {"too wide", ClaimingSize(png, kMaxImageSide + 1, 1)},
        {"too many pixels", ClaimingSize(png, 10000, 10000)},
    };
    for (const auto& c : refused) {
        QImage kept = source;
        QString error;
        EXPECT_FALSE(DecodeImage(c.bytes, kept, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(kept, source) << c.what << ": left untouched";
    }
}

} // namespace
