#pragma once
// Pictures from the archive are decoded here, never with QImage::loadFromData
// directly: the header's size is checked before any pixel is decoded, so a small
// member that claims a huge picture cannot take the memory.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace vesk {

// The largest picture accepted: far above the 800 x 600 stage and any sprite
// sheet, far below what would hurt.
inline constexpr int kMaxImageSide = 16384;
inline constexpr qint64 kMaxImagePixels = qint64{64} << 20; // 256 MB as 32-bit pixels
inline constexpr qsizetype kMaxImageFileBytes = qsizetype{128} << 20;

// Decodes `bytes` (any format Qt reads); false, with `out` untouched and `error`
// set, when they are no picture or one over the caps.
bool DecodeImage(const QByteArray& bytes, QImage& out, QString* error = nullptr);

} // namespace vesk
