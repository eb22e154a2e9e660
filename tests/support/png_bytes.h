#pragma once
// A picture as the bytes of a PNG file, for archives and folders a test makes.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace vesk::test {

inline QByteArray EncodedPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "PNG");
    return bytes;
}

} // namespace vesk::test
