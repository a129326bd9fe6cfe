#include "format/Time.h"

#include <ctime>

namespace lhx {
namespace {

constexpr int64_t daysPer400Years = 146097;
constexpr int64_t daysFrom0000To1970 = 719468;  // from 0000-03-01, the start of a 400-year era counted from March

}  // namespace

// The year is counted from March, so that the leap day ends it.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * daysPer400Years + dayOfEra - daysFrom0000To1970;
}

CivilDate civilFromDays(int64_t days) {
    days += daysFrom0000To1970;
    const int64_t era = floorDiv(days, daysPer400Years);
    const int64_t dayOfEra = days - era * daysPer400Years;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int32_t daysInMonth(int32_t year, int32_t month) {
    const int64_t first = daysFromCivil(year, month, 1);
    const int64_t next = month == 12 ? daysFromCivil(int64_t{year} + 1, 1, 1) : daysFromCivil(year, month + 1, 1);
    return static_cast<int32_t>(next - first);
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
