/*
 * Converts dates to day counts and back with integer arithmetic alone, and moves between civil
 * time and UTC through the C library's zone rules. daysFromCivil and civilFromDays are inverses,
 * so a change to the constants must suit both. daysInMonth and localOffset build on daysFromCivil.
 */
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
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m. January has m
    // = 10, so 1532 / 5 = 306 days precede it.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * daysPer400Years + dayOfEra - daysFrom0000To1970;
}

CivilDate civilFromDays(int64_t days) {
    days += daysFrom0000To1970;
    const int64_t era = floorDiv(days, daysPer400Years);
    const int64_t dayOfEra = days - era * daysPer400Years;
    // Takes the leap days out before dividing by 365. The era's last day, 146096, gives 146096 -
    // 100 + 4 - 1 = 145999 and so year 399; without the last term it would give 400.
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
    // mktime carries out-of-range fields over, turning 31 April into 1 May, so the caller has to
    // pass a valid date.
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

std::optional<int32_t> localOffset(int64_t utcSeconds) {
    const auto time = static_cast<std::time_t>(utcSeconds);
    // A time_t narrower than 64 bits could change the value, and the offset would be that of
    // another instant.
    if (static_cast<int64_t>(time) != utcSeconds) return std::nullopt;
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &time) != 0) return std::nullopt;
#else
    if (localtime_r(&time, &local) == nullptr) return std::nullopt;
#endif
    // The local civil time read as if it were UTC, minus the instant: the offset.
    const int64_t civilAsUtc =
        daysFromCivil(int64_t{local.tm_year} + 1900, int64_t{local.tm_mon} + 1, local.tm_mday) * 86400 +
        int64_t{local.tm_hour} * 3600 + int64_t{local.tm_min} * 60 + local.tm_sec;
    return static_cast<int32_t>(civilAsUtc - utcSeconds);
}

}  // namespace lhx
