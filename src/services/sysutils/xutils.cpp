#include "services/sysutils/xutils.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace vesk {

namespace {
const QString kMimePrefix = QStringLiteral("mime://");
}

std::string MD5AnsiString(std::string_view s)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), s.data(), s.size()) != 1
        || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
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
    const QStringList parts = s.split(QStringLiteral("://"));
    if (parts.size() < 2)
        return s;
    QString body = parts.at(1);
    body.replace(QLatin1Char('!'), QLatin1Char('='));
    const auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Non-Latin-1 characters became '?' above, which the decoder rejects too.
    if (!decoded)
        return s;
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = toUtf16(*decoded);
    if (toUtf16.hasError())
        return s;
    return text;
}

} // namespace vesk
