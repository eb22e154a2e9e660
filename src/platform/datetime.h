#pragma once
// Date-time values as the engine stores them: a double counting days since
// 1899-12-30, the fraction being the time of day (1970-01-01 is 25569).
#include <cstdint>

namespace vesk::platform {

using TDateTime = double;

struct TDateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

// False (and result untouched) when the fields do not form a valid date and time.
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& result);
// Inverse of TryEncodeDateTime for values at or after 1899-12-30.
TDateTimeParts DecodeDateTime(TDateTime value);

// A packed DOS date (upper 16 bits) and time (lower 16 bits). A zero month or
// day, or fields that do not encode (month 13, second 60), give 1980-01-01 00:00:00.
TDateTime DosDateTimeToDateTime(std::uint32_t dosDateTime);

} // namespace vesk::platform
