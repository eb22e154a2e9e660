#pragma once
// The archive password derived from the game's pass-phrase. No Qt here: the game,
// vesk-headless and vesk-pack all derive it by this one rule, the configuration
// library's export VeskStorageConfig when the library has one, otherwise the MD5
// of the pass-phrase. Neither the pass-phrase nor the password is ever logged.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" {
// The optional export: pass-phrase in (NUL-terminated UTF-16), the password
// written into Buffer as NUL-terminated UTF-16 of at most MaxChars units. The
// result is not used.
using VeskStorageConfigProc = std::int32_t (*)(const char16_t* Key, char16_t* Buffer, std::int32_t MaxChars);
}

namespace vesk {

// MD5 of the bytes of s as 32 lower-case hexadecimal characters.
std::string MD5AnsiString(std::string_view s);

// The configuration library's file in `folder`.
std::filesystem::path ConfigLibraryIn(const std::filesystem::path& folder);

// The password (UTF-8) for the pass-phrase (UTF-8) through the library at
// libraryPath; a relative or empty path is never searched for (it selects the
// MD5 form), so no other library can answer.
std::string DeriveStoragePassword(std::string_view passphrase, const std::filesystem::path& libraryPath);

} // namespace vesk
