// Name conversions of the unrar API: UTF-8 in the 8-bit fields, wchar_t in the wide ones.
#include "rar5_archive.h"

namespace vesk::unrar {

namespace {

// Decodes one UTF-8 character at s[i], advancing i; U+FFFD for a bad sequence.
char32_t decodeOne(std::string_view s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (s.size() - i < static_cast<size_t>(len)) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

} // namespace

size_t utf8ToWide(std::string_view s, wchar_t* out, size_t max)
{
    if (!out || max == 0)
        return 0;
    size_t n = 0;
    size_t i = 0;
    while (i < s.size() && n + 1 < max)
        out[n++] = static_cast<wchar_t>(decodeOne(s, i));
    out[n] = 0;
    return n;
}

std::string wideToUtf8(const wchar_t* s)
{
    std::string out;
    if (!s)
        return out;
    for (; *s; ++s) {
        auto cp = static_cast<uint32_t>(*s);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void copyUtf8Bounded(std::string_view s, char* out, size_t max)
{
    if (!out || max == 0)
        return;
    size_t n = s.size() < max - 1 ? s.size() : max - 1;
    if (n < s.size()) {
        // Do not cut a character in two.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
    }
    for (size_t i = 0; i < n; ++i)
        out[i] = s[i];
    out[n] = 0;
}

bool isSafeRelativeName(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    if (name.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace vesk::unrar
