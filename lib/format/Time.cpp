#include "format/Time.h"

#include <ctime>

namespace lhx {
namespace {

// Floor division and its non-negative remainder.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

constexpr int64_t daysPer400Years = 146097;
constexpr int64_t daysFrom1600To1970 = 135140;

}  // namespace

CalendarTime lhaIntegerToDate(int64_t t) {
    if (t < 0) fail("Lha.lhaIntegerToDate: negative argument arg:" + std::to_string(t));

    CalendarTime c;
    c.ctHour = static_cast<int32_t>(floorMod(floorDiv(t, 3600), 24));
    c.ctMin = static_cast<int32_t>(floorMod(floorDiv(t, 60), 60));
    c.ctSec = static_cast<int32_t>(floorMod(t, 60));
    const int64_t days = floorDiv(t, 86400);
    c.ctWDay = static_cast<Day>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday

    // Day count from 1600-01-01, the start of a 400-year cycle.
    int64_t d = days + daysFrom1600To1970;
    const int64_t cycles = floorDiv(d, daysPer400Years);
    d = floorMod(d, daysPer400Years);

    // The first century of a cycle starts with a leap year and has 36525 days.
    int64_t century = 0;
    if (d >= 36525) {
        century = 1 + (d - 36525) / 36524;
        d = (d - 36525) % 36524;
    }
    // Inside a century after the first, the first four-year group lacks its leap day.
    const bool firstGroupShort = century != 0;
    int64_t group = 0;
    if (firstGroupShort && d >= 1460) {
        group = 1 + (d - 1460) / 1461;
        d = (d - 1460) % 1461;
    } else if (!firstGroupShort) {
        group = d / 1461;
        d = d % 1461;
    }
    const bool groupHasLeapYear = !(firstGroupShort && group == 0);
    int64_t year = 0;
    bool leap = false;
    if (groupHasLeapYear) {
        if (d >= 366) {
            year = 1 + (d - 366) / 365;
            d = (d - 366) % 365;
        } else {
            leap = true;
        }
    } else {
        year = d / 365;
        d = d % 365;
    }
    c.ctYear = static_cast<int32_t>(1600 + 400 * cycles + 100 * century + 4 * group + year);
    c.ctYDay = static_cast<int32_t>(d);

    static constexpr int monthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t dayOfYear = d + 1;
    int month = 0;
    for (; month < 11; ++month) {
        const int length = monthLengths[month] + (month == 1 && leap ? 1 : 0);
        if (dayOfYear <= length) break;
        dayOfYear -= length;
    }
    c.ctMonth = static_cast<Month>(month);
    c.ctDay = static_cast<int32_t>(dayOfYear);
    return c;
}

int32_t daysInMonth(int32_t year, int32_t month) {
    static constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::optional<int64_t> localCivilToUtc(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                       int32_t second) {
    std::tm civil{};
    civil.tm_year = year - 1900;
    civil.tm_mon = month - 1;
    civil.tm_mday = day;
    civil.tm_hour = hour;
    civil.tm_min = minute;
    civil.tm_sec = second;
    civil.tm_isdst = -1;  // the zone's rules for that date decide
    const std::time_t t = std::mktime(&civil);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(t);
}

}  // namespace lhx
