// MimeDec reads "mime://" texts from save slots, which players can edit: any
// input must come back decoded or unchanged, never crash. Valid texts round-trip.
// links: vesk_services_sysutils
#include "services/sysutils/xutils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)vesk::MimeDec(raw);
    (void)vesk::MimeDec(QStringLiteral("mime://") + raw);
    // Raw bytes as Latin-1 reach the Base64 decoder unchanged.
    (void)vesk::MimeDec(QStringLiteral("mime://")
                        + QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

    // Whatever the text, encoding and decoding gives it back (invalid UTF-16 aside,
    // which fromUtf8 never makes).
    const int maxLen = size > 0 ? data[0] % 64 : 0;
    const QString encoded = vesk::MimeEnc(raw, maxLen);
    const QString decoded = vesk::MimeDec(encoded);
    if (maxLen == 0 && decoded != raw)
        std::abort();
    if (maxLen > 0 && !raw.startsWith(decoded))
        std::abort();
    return 0;
}
