// Member times: the calendar in days since 1970 both ways, the ISO time a
// listing and the JSON show, and an MS-DOS stamp read as seconds since 1970.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "Listing.h"
#include "common/InputBuffer.h"
#include "format/Header.h"
#include "format/Time.h"
#include "TestSupport.h"

namespace {

TEST(IsoTime, KnownDates) {
    const struct {
        int64_t t;
        const char* shown;
    } cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},          {951782400, "2000-02-29T00:00:00+00:00"},
        {1072828800, "2003-12-31T00:00:00+00:00"}, {1072915200, "2004-01-01T00:00:00+00:00"},
        {1104451200, "2004-12-31T00:00:00+00:00"}, {4107456000, "2100-02-28T00:00:00+00:00"},
        {4107542400, "2100-03-01T00:00:00+00:00"}, {4294967295, "2106-02-07T06:28:15+00:00"},
        {1118916303, "2005-06-16T10:05:03+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Listing::isoTime(c.t, 0), c.shown) << c.t;
}

// Every day a level-2 time stamp can name, against the standard library's
// civil calendar, both ways and as shown.
TEST(CivilCalendar, EveryDayUpTo2106) {
    using namespace std::chrono;
    for (int64_t days = 0; days * 86400 <= 4294967295; ++days) {
        const sys_days date{std::chrono::days{days}};
        const year_month_day ymd{date};
        const auto year = static_cast<int>(ymd.year());
        const auto month = static_cast<unsigned>(ymd.month());
        const auto day = static_cast<unsigned>(ymd.day());
        const lhx::CivilDate civil = lhx::civilFromDays(days);
        ASSERT_EQ(civil.year, year) << days;
        ASSERT_EQ(static_cast<unsigned>(civil.month), month) << days;
        ASSERT_EQ(static_cast<unsigned>(civil.day), day) << days;
        ASSERT_EQ(lhx::daysFromCivil(year, month, day), days) << days;
        const int64_t secondOfDay = (days * 7919) % 86400;
        char shown[40];
        std::snprintf(shown, sizeof shown, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", year, month, day,
                      static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                      static_cast<int>(secondOfDay % 60));
        ASSERT_EQ(Listing::isoTime(days * 86400 + secondOfDay, 0), shown) << days;
    }
}

TEST(CivilCalendar, DaysInMonth) {
    using namespace std::chrono;
    for (const int y : {1900, 1980, 2000, 2004, 2023, 2100, 2107}) {
        for (unsigned m = 1; m <= 12; ++m) {
            const year_month_day_last last{year{y} / month{m} / std::chrono::last};
            EXPECT_EQ(lhx::daysInMonth(y, static_cast<int32_t>(m)),
                      static_cast<int32_t>(static_cast<unsigned>(last.day())))
                << y << "-" << m;
        }
    }
}

// Nothing is masked, so a value too wide for its field would spill into the next one. Seconds are
// passed halved: 14 comes back as 28.
uint32_t dosDateTime(uint32_t yearsSince1980, uint32_t month, uint32_t day, uint32_t hour, uint32_t min,
                     uint32_t halfSecs) {
    return yearsSince1980 << 25 | month << 21 | day << 16 | hour << 11 | min << 5 | halfSecs;
}

// The time of a level-0 member whose header holds the MS-DOS stamp t.
std::optional<int64_t> dosMemberTime(uint32_t t) {
    lhatest::ByteWriter w;
    lhatest::fixedPart(w, {27, 0, "-lh0-", 0, 0, t, 0x20, 0});
    w.u8(5).text("a.txt").le16(0);
    lhatest::MemoryStream stream(w.bytes());
    lhx::InputBuffer in(stream);
    return lhx::memberTime(lhx::readHeader(in).header);
}

// An MS-DOS stamp is civil time in this machine's zone (here UTC); a field no
// clock shows gives no time at all.
TEST(DosTime, ReadInTheLocalZone) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const struct {
        uint32_t t;
        std::optional<int64_t> seconds;
    } cases[] = {
        {dosDateTime(0, 1, 1, 0, 0, 0), 315532800},
        {dosDateTime(25, 6, 9, 13, 17, 14), 1118323048},     // 2005-06-09T13:17:28
        {dosDateTime(127, 12, 31, 23, 59, 29), 4354819198},  // 2107-12-31T23:59:58
        {dosDateTime(20, 2, 29, 12, 0, 0), 951825600},       // 2000 is a leap year
        {dosDateTime(21, 2, 29, 12, 0, 0), std::nullopt},
        {dosDateTime(120, 2, 29, 12, 0, 0), std::nullopt},  // 2100 is none
        {dosDateTime(21, 4, 31, 12, 0, 0), std::nullopt},
        {dosDateTime(0, 2, 0, 31, 63, 31), std::nullopt},  // day 0, hour 31, minute 63
        {dosDateTime(25, 0, 9, 13, 17, 14), std::nullopt},
        {dosDateTime(25, 13, 9, 13, 17, 14), std::nullopt},
        {dosDateTime(25, 15, 9, 13, 17, 14), std::nullopt},
        {0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dosMemberTime(c.t), c.seconds) << std::hex << c.t;
    if (previous) {
        ::setenv("TZ", previous->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
