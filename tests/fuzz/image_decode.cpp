// Pictures come from the archive: any bytes must decode or be refused without a
// crash, and nothing over the caps may come out (the header's size is checked
// before decoding). The picture decoders are not instrumented, so the fuzzer steers
// by its seeds and dictionary alone: corpus/image_decode holds small valid pictures of
// every format and kind the window reads (palette, grey, 16-bit, alpha, interlaced,
// progressive, RLE, animated; made with ImageMagick's convert), and image_decode.dict the
// formats' markers.
// links: vesk_services_common
#include "services/common/image_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QImage image;
    if (vesk::DecodeImage(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), image) &&
        (image.isNull() || image.width() > vesk::kMaxImageSide || image.height() > vesk::kMaxImageSide))
        std::abort();
    return 0;
}
