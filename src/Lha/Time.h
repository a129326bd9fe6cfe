// Calendar times of member headers: the record, and the conversion of a count
// of seconds since 1970-01-01 00:00:00 UTC (level-2 headers) into it.
//
// The conversion is proleptic Gregorian in UTC; no local zone is applied.
#pragma once

#include <cstdint>
#include <string>

#include "Lha/Error.h"

namespace Lha {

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

}  // namespace Lha
