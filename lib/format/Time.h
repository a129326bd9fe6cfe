// Calendar times of member headers: the record, the conversion of a count of
// seconds since 1970-01-01 00:00:00 UTC (headers of levels 2 and 3) into it,
// and the way back from a civil time on this machine's clock.
//
// lhaIntegerToDate is proleptic Gregorian in UTC; no local zone is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Error.h"

namespace lhx {

enum class Month { January, February, March, April, May, June, July, August, September, October, November, December };
enum class Day { Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

struct CalendarTime {
    int32_t ctYear = 0;
    Deferred<Month> ctMonth;  // an MS-DOS date may hold a month that does not exist
    int32_t ctDay = 0;
    int32_t ctHour = 0;
    int32_t ctMin = 0;
    int32_t ctSec = 0;
    int64_t ctPicosec = 0;
    Day ctWDay = Day::Sunday;
    int32_t ctYDay = 0;  // 0 = January 1
    std::string ctTZName = "UTC";
    int32_t ctTZ = 0;
    bool ctIsDST = false;
};

CalendarTime lhaIntegerToDate(int64_t secondsSince1970);

// Days in a month (1 to 12) of the Gregorian calendar.
int32_t daysInMonth(int32_t year, int32_t month);

// A valid civil time in this machine's zone, with the daylight-saving rules of
// that date, as seconds since 1970 UTC; nothing when the platform cannot
// convert it. This is how an MS-DOS time, which records no zone, is read.
std::optional<int64_t> localCivilToUtc(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                       int32_t second);

}  // namespace lhx
