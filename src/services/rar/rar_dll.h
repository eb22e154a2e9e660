#pragma once
// File helpers of the RAR component: what it needs to know about files on disk
// (the replace question and the self-extracting test).
#include "platform/datetime.h"

#include <cstdint>
#include <string>

namespace vesk::services {

using vesk::platform::TDateTime;

// Last-write time of the file as a date-time value in local time; 0 when it cannot be read.
TDateTime GetFileModifyDate(const std::string& path);
// Size of an existing file in bytes; 0 when it cannot be read.
std::int64_t GetFileSize(const std::string& path);
// True for a Windows or DOS executable of the 32-bit, DOS, 16-bit, PIF, POSIX or
// OS/2 16-bit kinds; a 64-bit Windows executable does not count.
bool isSFX(const std::string& path);

} // namespace vesk::services
