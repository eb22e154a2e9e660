#include "text_helpers.h"

#include "crc32.h"
#include "safe_file.h"
#include "base/pages_ahead.h"

#include <cstring>
#include <QDir>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace vesk {

namespace {

// Characters that may not begin a line (closing brackets, small kana, iteration
// marks, long vowel mark, punctuation).
constexpr char16_t kNoLineStart[] =
    u",)]\uFF5D\u3001\u3015\u3009\u300B\u300D\u300F\u3011\u3019\u3017\u301F\u2019\u201D\uFF60\u00BB"
    u"\u309D\u309E\u30FC\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6"
    u"\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u3005\u2010\u30A0\u2013\u301C"
    u"\uFF5E?!\u203C\u2047\u2048\u2049\u30FB:;/\u3002.";
// Characters that may not end a line (opening brackets).
constexpr char16_t kNoLineEnd[] =
    u"([\uFF5B\u3014\u3008\u300A\u300C\u300E\u3010\u3018\u3016\u301D\u2018\u201C\uFF5F\u00AB";

static_assert(std::size(kNoLineStart) - 1 == 61);
static_assert(std::size(kNoLineEnd) - 1 == 16);

bool inSet(const std::u16string_view set, char32_t c)
{
    return c <= 0xFFFF && set.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

// One display character: a code point, a surrogate pair kept together.
struct Char {
    qsizetype pos;
    qsizetype len;
    char32_t cp;
};

std::vector<Char> splitChars(QStringView text)
{
    std::vector<Char> out;
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const char16_t u = text[i].unicode();
        if (u == 0)
            break; // the scan ends at an embedded NUL
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back({i, 2, QChar::surrogateToUcs4(u, text[i + 1].unicode())});
            i += 2;
        } else {
            out.push_back({i, 1, u});
            ++i;
        }
    }
    return out;
}

} // namespace

QString& StorageFolder()
{
    static QString folder;
    return folder;
}

bool IsNoLineStartChar(char32_t c) { return inSet(kNoLineStart, c); }
bool IsNoLineEndChar(char32_t c) { return inSet(kNoLineEnd, c); }

uint32_t CRC32byWString(QStringView s) { return StringCRC32(s, kCrcInitial); }

bool CRC32EQ(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    return CRC32byWString(a) == CRC32byWString(b);
}

QString CrcHex(uint32_t crc)
{
    return QStringLiteral("%1").arg(crc, 6, 16, QLatin1Char('0')).toUpper();
}

QString ScriptCacheKey(QStringView scenarioText, QStringView buildString)
{
    return CrcHex(CRC32byWString(scenarioText)) + QLatin1Char(':') + CrcHex(CRC32byWString(buildString));
}

uint32_t ScriptCacheCryptKey() { return VESK_SCRIPT_CACHE_KEY; }

void LiteCryptInPlace(char* data, size_t size, uint32_t key)
{
    const unsigned char k[3] = {static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
                                static_cast<unsigned char>(key >> 16)};
    // Byte i takes k[(i + 1) % 3]: the key bytes in the order 1, 2, 0, 1, 2, 0 ...
    // The pattern repeats every 24 bytes, three 64-bit words: a megabyte cache is
    // unscrambled a word at a time rather than byte by byte.
    unsigned char pattern[24];
    for (size_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = k[(i + 1) % 3];
    uint64_t w[3];
    std::memcpy(w, pattern, sizeof w);
    size_t i = 0;
    for (; i + 24 <= size; i += 24) {
        uint64_t v[3];
        std::memcpy(v, data + i, sizeof v);
        v[0] ^= w[0];
        v[1] ^= w[1];
        v[2] ^= w[2];
        std::memcpy(data + i, v, sizeof v);
    }
    for (; i < size; ++i)
        data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ pattern[i % 24]);
}

std::string LiteCrypt(std::string_view s, uint32_t key)
{
    std::string out(s);
    LiteCryptInPlace(out.data(), out.size(), key);
    return out;
}

QByteArray ScriptCacheCheckValue(QStringView buildString, const QByteArray& version, const QByteArray& code,
                                 const QByteArray& data)
{
    // The key changes with every engine build, so a cache made by another build
    // (or written by hand) never passes.
    const QByteArray seed = QByteArrayLiteral("vesk script cache check\0") + buildString.toUtf8();
    unsigned char key[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(seed.constData()), static_cast<size_t>(seed.size()), key);
    // Fed part by part: the code and data files run to megabytes and are not
    // copied into one message.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    bool ok = ctx && EVP_MAC_init(ctx, key, sizeof key, params) == 1;
    for (const QByteArray* part : {&version, &code, &data}) {
        unsigned char length[8];
        uint64_t n = static_cast<uint64_t>(part->size());
        for (int i = 0; i < 8; ++i, n >>= 8)
            length[i] = static_cast<unsigned char>(n & 0xFF);
        ok = ok && EVP_MAC_update(ctx, length, sizeof length) == 1 &&
             EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(part->constData()),
                            static_cast<size_t>(part->size())) == 1;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t outLen = 0;
    ok = ok && EVP_MAC_final(ctx, out, &outLen, sizeof out) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outLen)).toHex();
}

bool SameCheckValue(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && !a.isEmpty() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

std::string FileStringReader(const QString& path)
{
    QByteArray bytes;
    QString error;
    if (!ReadWholeFile(path, bytes, &error))
        throw std::runtime_error(error.toStdString());
    return bytes.toStdString();
}

void FileStringSaver(const QString& path, std::string_view data, bool sync)
{
    if (!QFileInfo(path).absoluteDir().exists())
        return;
    QString error;
    // Read in place: a cache file runs to megabytes.
    if (!AtomicWriteFile(path, QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())), &error,
                         sync))
        throw std::runtime_error(error.toStdString());
}

namespace {

// A letter or digit of an alphabetic script, or what joins such a word
// ("don't", "main_script"): Latin text is broken between words, never inside
// one; Japanese text (from U+2E80 on) breaks at any character.
bool IsWordChar(char32_t c)
{
    return c < 0x2E80 && (QChar::isLetterOrNumber(c) || c == u'_' || c == u'\'' || c == 0x2019);
}

// A blank that ends a line rather than begins the next.
bool LeadsToPreviousLine(char32_t c) { return IsNoLineStartChar(c) || c == u' '; }

// A line may end before chars[k]: not inside a word, not before a character
// that may not begin a line, not after one that may not end it.
bool BreakBefore(const std::vector<Char>& chars, size_t k)
{
    const char32_t before = chars[k - 1].cp, at = chars[k].cp;
    return !(IsWordChar(before) && IsWordChar(at)) && !LeadsToPreviousLine(at) && !IsNoLineEndChar(before);
}

// Before chars[k] lies a place inside Latin text (no blank on either side, and
// chars[k] is no character that goes to the end of the line before anyway).
bool InsideLatinText(const std::vector<Char>& chars, size_t k)
{
    const auto latin = [](char32_t c) { return c < 0x2E80 && !QChar::isSpace(c); };
    return latin(chars[k - 1].cp) && latin(chars[k].cp) && !LeadsToPreviousLine(chars[k].cp);
}

// The last k in (from, to] before which a line may end (after a blank only,
// with `blank`); `from` when there is none.
size_t LastBreak(const std::vector<Char>& chars, size_t from, size_t to, bool blank)
{
    size_t k = to;
    while (k > from && !(BreakBefore(chars, k) && (!blank || chars[k - 1].cp == u' ')))
        --k;
    return k;
}

} // namespace

QString WordWrap(QStringView text, int width, int& lineCount)
{
    const std::vector<Char> chars = splitChars(text);
    const auto str = [&](size_t i) { return text.mid(chars[i].pos, chars[i].len); };
    const auto span = [&](size_t from, size_t to) { // chars[from..to)
        return text.mid(chars[from].pos, chars[to - 1].pos + chars[to - 1].len - chars[from].pos).toString();
    };

    QStringList lines;
    QString b; // the current line
    int n = 0; // characters counted on the current line
    size_t bChars = 0;
    size_t bStart = 0; // index of b's first character
    for (size_t i = 0; i < chars.size(); ++i) {
        if (b.isEmpty())
            bStart = i;
        b += str(i);
        ++bChars;
        if (n == 0 && !lines.isEmpty()) {
            // First character of a continuation line: a run that may not begin a
            // line (or a blank) goes to the end of the previous one.
            size_t j = i;
            while (j < chars.size() && LeadsToPreviousLine(chars[j].cp))
                ++j;
            if (j == i) {
                n = 1;
                continue;
            }
            for (size_t r = i; r < j; ++r)
                lines.last() += str(r);
            b.clear();
            bChars = 0;
            if (j < chars.size()) {
                b = str(j).toString();
                bStart = j;
                bChars = 1;
                n = 1;
            }
            i = j; // the loop's ++ moves past the character that began the line
            continue;
        }
        if (n < width) {
            ++n;
            continue;
        }
        if (IsNoLineEndChar(chars[i].cp) && bChars > 1) {
            // An opening bracket would end the line: break before it instead.
            b.chop(chars[i].len);
            lines << b;
            b = str(i).toString();
            bStart = i;
            bChars = 1;
            n = 1;
            continue;
        }
        if (i + 1 < chars.size() && InsideLatinText(chars, i + 1)) {
            // The line would end between two characters of Latin text: it ends
            // after its last blank instead (or, without one, at its last
            // punctuation), and what follows begins the next line.
            size_t k = LastBreak(chars, bStart, i, true);
            if (k == bStart && !BreakBefore(chars, i + 1))
                k = LastBreak(chars, bStart, i, false);
            if (k > bStart) {
                lines << span(bStart, k);
                b = span(k, i + 1);
                bStart = k;
                bChars = i + 1 - k;
                n = static_cast<int>(bChars);
                continue;
            }
        }
        lines << b;
        b.clear();
        bChars = 0;
        n = 0;
    }
    if (!b.isEmpty()) {
        if (!lines.isEmpty()) {
            const std::vector<Char> rest = splitChars(b);
            size_t k = 0;
            qsizetype cut = 0;
            while (k < rest.size() && LeadsToPreviousLine(rest[k].cp)) {
                cut += rest[k].len;
                ++k;
            }
            lines.last() += b.left(cut);
            b.remove(0, cut);
        }
        if (!b.isEmpty())
            lines << b;
    }
    lineCount = static_cast<int>(lines.size());
    QString out;
    for (const QString& l : lines) {
        out += l;
        out += QStringView(kLineBreak);
    }
    return out;
}

QString JpPeriodCutter(bool cut, const QString& text)
{
    if (!cut)
        return text;
    const qsizetype first = text.indexOf(QChar(0x3002));
    if (first >= 0 && first == text.size() - 1)
        return text.left(first);
    return text;
}


QString DecodeScenarioText(const QByteArray& bytes)
{
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE)
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (n - 2) / 2);
    if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
        QString text(static_cast<qsizetype>((n - 2) / 2), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t((u[2 + 2 * i] << 8) | u[3 + 2 * i]));
        return text;
    }
    if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        return QString::fromUtf8(bytes.constData() + 3, n - 3);
    return QString::fromUtf8(bytes);
}

QStringList SplitScenarioText(const QByteArray& bytes)
{
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) {
        QString text = DecodeScenarioText(bytes);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        return text.split(u'\n');
    }
    qsizetype i = n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF ? 3 : 0;
    QStringList lines;
    lines.reserve(std::count(u + i, u + n, '\n') + 1);
    // The list of a long story is a megabyte: its pages come in by one call.
    PagesIn(lines.data(), static_cast<std::size_t>(lines.capacity()) * sizeof(QString));
    for (;;) {
        qsizetype end = i;
        while (end < n && u[end] != '\n' && u[end] != '\r')
            ++end;
        QString line = QString::fromUtf8(bytes.constData() + i, end - i);
        // Room for one unit per byte was taken: give back what non-ASCII text left unused.
        if (line.capacity() > line.size())
            line.squeeze();
        lines.append(std::move(line));
        if (end == n)
            break;
        i = end + (u[end] == '\r' && end + 1 < n && u[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

} // namespace vesk
