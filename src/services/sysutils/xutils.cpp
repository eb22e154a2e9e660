/*
 * Offers case-insensitive prefix and suffix tests and a reversible text form: a marker followed by
 * Base64 of the UTF-8 bytes. Decoding returns its input unchanged when the marker is absent or the
 * content is malformed, so plain text can be passed through it.
 */
#include "services/sysutils/xutils.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

namespace vesk {

namespace {
const QString kMimePrefix = QStringLiteral("mime://");
}

bool StartsWith(const QString& text, const QString& prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

bool EndsWith(const QString& text, const QString& suffix)
{
    return text.endsWith(suffix, Qt::CaseInsensitive);
}

QString MimeEnc(const QString& s, int maxLen)
{
    QString text = s;
    // The limit counts UTF-16 units, and zero or less means none. A cut inside a surrogate pair
    // moves back by one: "a" plus a pair, limited to 2, leaves "a".
    if (maxLen > 0 && text.size() > maxLen) {
        qsizetype cut = maxLen;
        if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
            --cut;
        text.truncate(cut);
    }
    QString encoded = QString::fromLatin1(text.toUtf8().toBase64());
    encoded.replace(QLatin1Char('='), QLatin1Char('!'));
    return kMimePrefix + encoded;
}

QString MimeDec(const QString& s)
{
    if (!s.startsWith(kMimePrefix))
        return s;
    // Base64 has no colon, so encoded text splits into exactly two parts; the marker alone decodes
    // to an empty string.
    const QStringList parts = s.split(QStringLiteral("://"));
    if (parts.size() < 2)
        return s;
    QString body = parts.at(1);
    body.replace(QLatin1Char('!'), QLatin1Char('='));
    const auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Non-Latin-1 characters became '?' above, which the decoder rejects too.
    if (!decoded)
        return s;
    // Stateless makes a sequence cut off at the end an error, and ConvertInitialBom keeps a
    // leading byte-order mark as a character.
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = toUtf16(*decoded);
    if (toUtf16.hasError())
        return s;
    return text;
}

} // namespace vesk
