/*
 * Turns raw fields of RAR 2.9-4.x headers into usable values: names and comments into UTF-8, a
 * password and salt into an AES key and IV, packed DOS times into FILETIME. decodeRar4Name picks
 * between a plain and a compressed decoder, and the compressed one shares its surrogate handling
 * with utf16leToUtf8 through appendUtf16. The functions keep no state between calls.
 * deriveRar4Keys fills a caller's TRar4Keys, which wipes itself when destroyed.
 */
#include "rar4_format.h"

#include "base/utf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <vector>

namespace vesk::unrar {

namespace {

void appendUtf16(std::string& out, const std::vector<uint16_t>& units)
{
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A high surrogate counts only when a low one follows. D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600, and the extra ++i steps over the second half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        utf::AppendUtf8(out, c);
    }
}

// Bytes that are valid UTF-8 pass unchanged; anything else is read as Latin-1
// so that no name turns into an empty or colliding one.
std::string bytesAsUtf8(std::string_view raw)
{
    size_t i = 0;
    bool valid = true;
    while (i < raw.size() && valid) {
        const size_t before = i;
        const char32_t c = utf::DecodeUtf8(raw, i);
        // U+FFFD can mean damage or be a real character of the name. The real one takes three
        // bytes starting with 0xEF, so it must not send the whole name down the Latin-1 path.
        if (c == 0xFFFD && !(i - before == 3 && static_cast<uint8_t>(raw[before]) == 0xEF))
            valid = false;
    }
    if (valid)
        return std::string(raw);
    std::string out;
    for (char ch : raw)
        utf::AppendUtf8(out, static_cast<uint8_t>(ch));
    return out;
}

// The first byte of enc is a high byte shared by the whole name. After it, each flag byte serves
// four two-bit codes, topmost bits first: 0 is a single byte, 1 a byte under the shared high byte,
// 2 a full little-endian unit, 3 a run taken from the legacy name at the same position. Input that
// ends early keeps the units decoded so far.
std::string decodeCompressedUnicode(const uint8_t* legacy, size_t legacyLen, const uint8_t* enc, size_t encLen,
                                    size_t limit)
{
    std::vector<uint16_t> out;
    size_t p = 0;
    auto next = [&](uint8_t& b) {
        if (p >= encLen)
            return false;
        b = enc[p++];
        return true;
    };
    uint8_t high = 0;
    if (!next(high))
        return {};
    unsigned flags = 0, bits = 0;
    while (p < encLen && out.size() < limit) {
        if (bits == 0) {
            uint8_t f;
            if (!next(f))
                break;
            flags = f;
            bits = 8;
        }
        bits -= 2;
        const unsigned t = (flags >> bits) & 3;
        uint8_t a = 0, b = 0;
        if (t == 0) {
            if (!next(a))
                break;
            out.push_back(a);
        } else if (t == 1) {
            if (!next(a))
                break;
            out.push_back(static_cast<uint16_t>(a + high * 256));
        } else if (t == 2) {
            if (!next(a) || !next(b))
                break;
            out.push_back(static_cast<uint16_t>(a | (b << 8)));
        } else {
            if (!next(a))
                break;
            // Runs are 2 to 129 units long. 0x83 means 3 + 2 = 5 units, each the legacy byte plus
            // b, wrapped to 8 bits, under the shared high byte. The test against legacyLen keeps
            // the index inside the legacy name.
            const unsigned count = (a & 0x7F) + 2u;
            if (a & 0x80) {
                if (!next(b))
                    break;
                for (unsigned k = 0; k < count && out.size() < legacyLen && out.size() < limit; ++k)
                    out.push_back(static_cast<uint16_t>(((legacy[out.size()] + b) & 0xFF) + high * 256));
            } else {
                for (unsigned k = 0; k < count && out.size() < legacyLen && out.size() < limit; ++k)
                    out.push_back(legacy[out.size()]);
            }
        }
    }
    std::string s;
    appendUtf16(s, out);
    return s;
}

struct MdDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

} // namespace

std::string utf16leToUtf8(const uint8_t* data, size_t size)
{
    std::vector<uint16_t> units;
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint16_t u = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
        if (u == 0)
            break;
        if (!(units.empty() && u == 0xFEFF))
            units.push_back(u);
    }
    std::string out;
    appendUtf16(out, units);
    return out;
}

// A zero byte separates the legacy name from the compressed form. With the flag set but no zero
// byte there is nothing to expand, so the field is read as a plain name.
std::string decodeRar4Name(const uint8_t* field, size_t size, bool unicodeFlag)
{
    size_t zero = 0;
    while (zero < size && field[zero] != 0)
        ++zero;
    std::string name;
    if (unicodeFlag && zero < size)
        name = decodeCompressedUnicode(field, zero, field + zero + 1, size - zero - 1, size);
    else
        name = bytesAsUtf8(std::string_view(reinterpret_cast<const char*>(field), zero));
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

TRar4Keys::~TRar4Keys()
{
    OPENSSL_cleanse(Key.data(), Key.size());
    OPENSSL_cleanse(Iv.data(), Iv.size());
}

bool deriveRar4Keys(std::string_view password, const uint8_t* salt, TRar4Keys& out)
{
    // The password as UTF-16LE, then the salt.
    std::vector<uint8_t> p;
    size_t i = 0;
    while (i < password.size()) {
        char32_t c = utf::DecodeUtf8(password, i);
        auto put = [&p](uint32_t u) {
            p.push_back(static_cast<uint8_t>(u));
            p.push_back(static_cast<uint8_t>(u >> 8));
        };
        // Characters above U+FFFF need a surrogate pair, since the hash runs over UTF-16 units and
        // not over code points.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    if (salt)
        p.insert(p.end(), salt, salt + kRar4SaltSize);
    std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new()), copy(EVP_MD_CTX_new());
    bool ok = ctx && copy && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    constexpr uint32_t kRounds = 0x40000;
    // The rounds are fed in batches: one update per round costs more than the hashing.
    std::vector<uint8_t> batch;
    // Room for a full batch up front keeps the vector from reallocating, so the wipe after each
    // update covers the one buffer that held the password bytes.
    batch.reserve((p.size() + 3) * 0x4000);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (uint32_t r = 0; ok && r < kRounds; ++r) {
        batch.insert(batch.end(), p.begin(), p.end());
        batch.push_back(static_cast<uint8_t>(r));
        batch.push_back(static_cast<uint8_t>(r >> 8));
        batch.push_back(static_cast<uint8_t>(r >> 16));
        // The first round of each 0x4000 is flushed alone because an IV byte is taken from the
        // hash state right after it. 0x40000 rounds give 16 such points, one for each IV byte.
        if (r % 0x4000 == 0 || r % 0x4000 == 0x3FFF || r + 1 == kRounds) {
            ok = EVP_DigestUpdate(ctx.get(), batch.data(), batch.size()) == 1;
            OPENSSL_cleanse(batch.data(), batch.size());
            batch.clear();
        }
        if (ok && r % 0x4000 == 0) {
            // Finalizing ends a digest context, so the IV byte comes from a copy and the running
            // hash goes on.
            ok = EVP_MD_CTX_copy_ex(copy.get(), ctx.get()) && EVP_DigestFinal_ex(copy.get(), digest, &len);
            out.Iv[r / 0x4000] = digest[19];
        }
    }
    ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &len);
    // The key is the first 16 digest bytes with each four-byte word reversed: Key[0..3] is
    // digest[3], [2], [1], [0].
    if (ok)
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m)
                out.Key[4 * j + m] = digest[4 * j + 3 - m];
    OPENSSL_cleanse(digest, sizeof digest);
    OPENSSL_cleanse(p.data(), p.size());
    return ok;
}

uint64_t dosTimeToFileTime(uint32_t dos)
{
    struct tm t {};
    t.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    t.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    t.tm_sec = static_cast<int>(dos & 0x1F) * 2;
    // -1 lets mktime decide whether daylight saving time applied on that date.
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1)
        return 0;
    const time_t u = mktime(&t);
    if (u == static_cast<time_t>(-1) || u < 0)
        return 0;
    return (static_cast<uint64_t>(u) + 11644473600ull) * 10000000ull;
}

} // namespace vesk::unrar
