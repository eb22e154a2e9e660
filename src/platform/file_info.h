#pragma once
// File helpers of the RAR component: date and size of an existing file and the
// self-extracting test.
#include "platform/datetime.h"

#include <cstdint>
#include <filesystem>

namespace vesk::platform {

// The file's last-write time in local time; 0 when it cannot be read.
TDateTime GetFileModifyDate(const std::filesystem::path& path);
// The file's size in bytes; 0 when it cannot be read.
std::int64_t GetFileSize(const std::filesystem::path& path);
// True when the file is a DOS or Windows executable of any kind ("MZ" header),
// as a self-extracting archive is.
bool isSFX(const std::filesystem::path& path);

} // namespace vesk::platform
