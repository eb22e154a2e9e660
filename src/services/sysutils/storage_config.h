#pragma once
// The archive-password provider of the programs with Qt: the derivation of
// storage_password.h over QString, and the password the main form keeps.
#include "services/sysutils/storage_password.h"

#include <QString>

#include <filesystem>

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
