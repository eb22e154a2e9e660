#pragma once
// UTF-8 and UTF-16 coding shared by the script runtime (no Qt), the services and
// the unrar library. Header only, so each layer keeps its own dependencies.
// Bad input never fails: a bad or cut sequence becomes one U+FFFD for its
// maximal bad prefix, a lone surrogate becomes U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::utf {

// Decodes the character at s[i] and moves i past it (or past the bad prefix).
inline char32_t DecodeUtf8(std::string_view s, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t len;
    char32_t cp, minimum;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1Fu, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0Fu, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07u, minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            break;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    i += k;
    if (k < len || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

inline void AppendUtf8(std::string& out, char32_t cp)
{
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

inline void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

inline std::u16string Utf8ToUtf16(std::string_view s)
{
    // Most text is ASCII: its leading run is widened without decoding.
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    std::u16string out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    if (i == s.size())
        return out;
    out.reserve(s.size());
    while (i < s.size())
        AppendUtf16(out, DecodeUtf8(s, i));
    return out;
}

inline std::string Utf16ToUtf8(std::u16string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] < 0x80)
        ++i;
    std::string out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    if (i == s.size())
        return out;
    out.reserve(s.size() + 8);
    for (; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace vesk::utf
