// Name conversions of the unrar API: UTF-8 in the 8-bit fields, wchar_t in the wide ones.
#include "rar_archive.h"

#include "base/utf.h"

namespace vesk::unrar {

// Converts names between UTF-8 and wchar_t, copies them into bounded buffers and checks relative
// names. Sizes count elements including the terminator; a null buffer or a size of zero leaves the
// output untouched.
size_t utf8ToWide(std::string_view s, wchar_t* out, size_t max)
{
    if (!out || max == 0)
        return 0;
    size_t n = 0;
    size_t i = 0;
    while (i < s.size() && n + 1 < max)
        out[n++] = static_cast<wchar_t>(utf::DecodeUtf8(s, i));
    out[n] = 0;
    return n;
}

std::string wideToUtf8(const wchar_t* s)
{
    std::string out;
    if (!s)
        return out;
    for (; *s; ++s)
        utf::AppendUtf8(out, static_cast<char32_t>(*s));
    return out;
}

void copyUtf8Bounded(std::string_view s, char* out, size_t max)
{
    if (!out || max == 0)
        return;
    // When the cut falls inside a character, n moves back to that character's first byte. A
    // one-byte letter followed by a three-byte character, with max 4, yields just the letter.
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

// Only a whole part equal to ".." is refused: "a..b" passes, "a/../b" does not.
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
