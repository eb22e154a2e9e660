#pragma once
// Text members and ini files as the engine stores them: UTF-16LE with a byte-order mark.
#include <QString>

#include <string>

namespace vesk::test {

inline std::string Utf16(const QString& text)
{
    std::string out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.push_back(static_cast<char>(c.unicode() & 0xFF));
        out.push_back(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

} // namespace vesk::test
