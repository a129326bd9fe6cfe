// Calendar times of member headers: the proleptic Gregorian calendar in days
// since 1970-01-01, both ways, the one calendar of the library and the program
// (an MS-DOS stamp is checked against it, a listing shows an instant through
// it), and the ways between a civil time on this machine's clock and seconds
// since 1970 UTC.
#pragma once

#include <cstdint>
#include <optional>

namespace lhx {

// Division rounded towards minus infinity, for counts that may be negative.
inline int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

struct CivilDate {
    int64_t year;
    int month;  // 1 to 12
    int day;
};

// Days from 1970-01-01 to a date, and back; any year, before 1970 too.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
CivilDate civilFromDays(int64_t days);

// Days in a month (1 to 12).
int32_t daysInMonth(int32_t year, int32_t month);

// A valid civil time in this machine's zone, with the daylight-saving rules of
// that date, as seconds since 1970 UTC; nothing when the platform cannot
// convert it. This is how an MS-DOS time, which records no zone, is read.
std::optional<int64_t> localCivilToUtc(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                       int32_t second);

// The local zone's offset from UTC at that instant, when the platform knows it.
std::optional<int32_t> localOffset(int64_t utcSeconds);

}  // namespace lhx
