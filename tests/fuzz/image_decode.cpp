// Pictures come from the archive: any bytes must decode or be refused without a
// crash, and nothing over the caps may come out (the header's size is checked
// before decoding).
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
