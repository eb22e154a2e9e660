#pragma once
// Small text services shared by the player and the screens: MD5 digest texts,
// case-insensitive prefix and suffix tests and the "mime://" text coding.
#include "services/sysutils/storage_password.h" // MD5AnsiString

#include <QString>

#include <string>
#include <string_view>

namespace vesk {

// Case-insensitive (Unicode case folding) prefix and suffix tests.
bool StartsWith(const QString& text, const QString& prefix);
bool EndsWith(const QString& text, const QString& suffix);

// "mime://" + Base64 of the UTF-8 bytes of s with every "=" written as "!".
// maxLen > 0 first cuts s to at most maxLen UTF-16 units, never inside a
// surrogate pair (the pair is dropped whole).
QString MimeEnc(const QString& s, int maxLen = 0);
// The text MimeEnc made; any other text, and a "mime://" text whose Base64 or
// UTF-8 is damaged (slot files are user-writable), comes back unchanged.
QString MimeDec(const QString& s);

} // namespace vesk
