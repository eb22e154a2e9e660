/*
 * Converts between calendar fields and a double that counts days, and unpacks DOS timestamps into
 * the same form. Encoding takes the distance in days from the epoch and joins the time of day to
 * it as a fraction; decoding splits the two and rounds to whole milliseconds. The DOS path only
 * picks out bit fields and leaves the range checks to the encoder.
 */
#include "platform/datetime.h"

#include <chrono>
#include <cmath>

namespace vesk::platform {

namespace {

using namespace std::chrono;

// Day number of 1899-12-30 in the civil calendar the standard library counts.
constexpr sys_days kEpoch = sys_days{year{1899} / December / 30};

} // namespace

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& result)
{
    if (p.year < 1 || p.year > 9999 || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59
        || p.second < 0 || p.second > 59 || p.msec < 0 || p.msec > 999)
        return false;
    const year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)},
                             day{static_cast<unsigned>(p.day)}};
    // ok() knows month lengths and leap years: 29 February passes in 2024 and fails in 2023.
    if (p.month < 1 || p.month > 12 || p.day < 1 || !ymd.ok())
        return false;
    const double days = static_cast<double>((sys_days{ymd} - kEpoch).count());
    // 18:00 is 64800000 ms, so 0.75; on the day before the epoch it is stored as -1.75.
    const double time = (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.msec) / 86400000.0;
    // Before the epoch the fraction counts the other way (the day part is negative).
    result = days >= 0 ? days + time : days - time;
    return true;
}

TDateTimeParts DecodeDateTime(TDateTime value)
{
    const double whole = std::floor(value);
    auto ms = static_cast<long long>(std::llround((value - whole) * 86400000.0));
    long long dayCount = static_cast<long long>(whole);
    // Rounding can reach a full day (23:59:59.9996 becomes 86400000 ms); without this carry the
    // hour would be 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++dayCount;
    }
    const year_month_day ymd{kEpoch + days{dayCount}};
    TDateTimeParts p;
    p.year = static_cast<int>(ymd.year());
    p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    return p;
}

TDateTime DosDateTimeToDateTime(std::uint32_t dosDateTime)
{
    const std::uint32_t date = dosDateTime >> 16;
    const std::uint32_t time = dosDateTime & 0xFFFFu;
    TDateTimeParts p;
    // Seven bits of year, four of month, five of day: 0x5821 gives 44, 1 and 1, so 2024-01-01.
    p.year = 1980 + static_cast<int>(date >> 9);
    p.month = static_cast<int>((date >> 5) & 0x0F);
    p.day = static_cast<int>(date & 0x1F);
    p.hour = static_cast<int>(time >> 11);
    p.minute = static_cast<int>((time >> 5) & 0x3F);
    // Stored in two-second units: raw 29 is 58, while raw 30 gives 60, which the encoder rejects.
    p.second = static_cast<int>((time & 0x1F) * 2);
    TDateTime result = 0;
    if (p.month != 0 && p.day != 0 && TryEncodeDateTime(p, result))
        return result;
    TryEncodeDateTime(TDateTimeParts{1980, 1, 1, 0, 0, 0, 0}, result);
    return result;
}

} // namespace vesk::platform
