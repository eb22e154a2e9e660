#pragma once
// The archive-password provider. The configuration library may export
// VeskStorageConfig to derive the password itself; without it the password is
// the MD5 of the pass-phrase. Neither the pass-phrase nor the password is ever
// logged or shown.
#include <QString>

#include <cstdint>
#include <filesystem>

extern "C" {
// The optional export: pass-phrase in (NUL-terminated UTF-16), the password
// written into Buffer as NUL-terminated UTF-16 of at most MaxChars units. The
// result is not used.
using VeskStorageConfigProc = std::int32_t (*)(const char16_t* Key, char16_t* Buffer, std::int32_t MaxChars);
}

namespace vesk {

// The configuration library beside the program (absolute path).
std::filesystem::path ConfigLibraryPath();

// The password for the pass-phrase through the library beside the program.
QString VeskStorageConfig(const QString& passphrase);
// The same through the library at libraryPath; a relative path is never
// searched for (it selects the MD5 form), so no other library can answer.
QString VeskStorageConfig(const QString& passphrase, const std::filesystem::path& libraryPath);

// The derived password, kept for the play thread's archive store; set once by
// the main form, cleared at shut-down. Never logged or shown.
QString ArchivePassword();
void SetArchivePassword(const QString& password);

} // namespace vesk
