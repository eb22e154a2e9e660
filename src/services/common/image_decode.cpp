/*
 * Turns encoded bytes into a picture through checks of rising cost: the byte count, then the size
 * in the header, then the full decode, with each refusal leaving through one lambda that fills the
 * optional error text.
 */
#include "image_decode.h"

#include <QBuffer>
#include <QImageReader>

#include <utility>

namespace vesk {

bool DecodeImage(const QByteArray& bytes, QImage& out, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (bytes.isEmpty())
        return fail(QStringLiteral("empty"));
    if (bytes.size() > kMaxImageFileBytes)
        return fail(QStringLiteral("too large a file"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Qt takes this limit in megabytes: 67108864 pixels x 4 bytes, shifted right by 20, gives 256.
    reader.setAllocationLimit(static_cast<int>((kMaxImagePixels * 4) >> 20));
    const QSize size = reader.size(); // from the header only
    // 16384 x 4096 is exactly the pixel cap and passes; 16384 x 4097 is refused though both sides
    // are allowed.
    if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide ||
                           qint64{size.width()} * size.height() > kMaxImagePixels))
        return fail(QStringLiteral("%1 x %2 pixels is over the limit").arg(size.width()).arg(size.height()));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return fail(reader.errorString());
    // A format that gives no size before decoding is checked after it.
    if (image.width() > kMaxImageSide || image.height() > kMaxImageSide)
        return fail(QStringLiteral("over the size limit"));
    out = std::move(image);
    return true;
}

} // namespace vesk
