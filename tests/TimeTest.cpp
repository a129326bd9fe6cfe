#include <gtest/gtest.h>

#include <chrono>

#include "format/Header.h"
#include "format/Time.h"
#include "TestSupport.h"

namespace {

using lhx::Day;
using lhx::Month;

// The calendar fields both conversions write.
struct Civil {
    int32_t year;
    Month month;
    int32_t day, hour, min, sec;
};

void expectCivil(const lhx::CalendarTime& ct, const Civil& c, uint64_t input) {
    EXPECT_EQ(ct.ctYear, c.year) << input;
    EXPECT_EQ(ct.ctMonth.get(), c.month) << input;
    EXPECT_EQ(ct.ctDay, c.day) << input;
    EXPECT_EQ(ct.ctHour, c.hour) << input;
    EXPECT_EQ(ct.ctMin, c.min) << input;
    EXPECT_EQ(ct.ctSec, c.sec) << input;
}

TEST(LhaIntegerToDate, KnownDates) {
    struct Case {
        int64_t t;
        Civil civil;
        Day wday;
        int32_t yday;
    };
    const Case cases[] = {
        {0, {1970, Month::January, 1, 0, 0, 0}, Day::Thursday, 0},
        {951782400, {2000, Month::February, 29, 0, 0, 0}, Day::Tuesday, 59},
        {1072828800, {2003, Month::December, 31, 0, 0, 0}, Day::Wednesday, 364},
        {1072915200, {2004, Month::January, 1, 0, 0, 0}, Day::Thursday, 0},
        {1104451200, {2004, Month::December, 31, 0, 0, 0}, Day::Friday, 365},
        {4107456000, {2100, Month::February, 28, 0, 0, 0}, Day::Sunday, 58},
        {4107542400, {2100, Month::March, 1, 0, 0, 0}, Day::Monday, 59},
        {4294967295, {2106, Month::February, 7, 6, 28, 15}, Day::Sunday, 37},
        {1118916303, {2005, Month::June, 16, 10, 5, 3}, Day::Thursday, 166},
    };
    for (const Case& c : cases) {
        const lhx::CalendarTime ct = lhx::lhaIntegerToDate(c.t);
        expectCivil(ct, c.civil, static_cast<uint64_t>(c.t));
        EXPECT_EQ(ct.ctWDay, c.wday) << c.t;
        EXPECT_EQ(ct.ctYDay, c.yday) << c.t;
    }
}

// Every day a level-2 time stamp can name, against the standard library's
// civil calendar.
TEST(LhaIntegerToDate, EveryDayUpTo2106) {
    using namespace std::chrono;
    for (int64_t days = 0; days * 86400 <= 4294967295; ++days) {
        const int64_t t = days * 86400 + (days * 7919) % 86400;
        const sys_days date{std::chrono::days{days}};
        const year_month_day ymd{date};
        const lhx::CalendarTime ct = lhx::lhaIntegerToDate(t);
        ASSERT_EQ(ct.ctYear, static_cast<int>(ymd.year())) << t;
        ASSERT_EQ(static_cast<unsigned>(ct.ctMonth.get()) + 1, static_cast<unsigned>(ymd.month())) << t;
        ASSERT_EQ(ct.ctDay, static_cast<int>(static_cast<unsigned>(ymd.day()))) << t;
        ASSERT_EQ(static_cast<unsigned>(ct.ctWDay), weekday{date}.c_encoding()) << t;
        ASSERT_EQ(ct.ctYDay, (date - sys_days{ymd.year() / January / 1}).count()) << t;
        ASSERT_EQ(ct.ctHour * 3600 + ct.ctMin * 60 + ct.ctSec, (days * 7919) % 86400) << t;
    }
}

TEST(LhaIntegerToDate, NegativeArgument) {
    EXPECT_EQ(lhatest::failureOf([] { lhx::lhaIntegerToDate(-5); }), "Lha.lhaIntegerToDate: negative argument arg:-5");
}

uint32_t dosDateTime(uint32_t yearsSince1980, uint32_t month, uint32_t day, uint32_t hour, uint32_t min,
                     uint32_t halfSecs) {
    return yearsSince1980 << 25 | month << 21 | day << 16 | hour << 11 | min << 5 | halfSecs;
}

TEST(DosTimeToCalendar, Fields) {
    struct Case {
        uint32_t t;
        Civil civil;
    };
    const Case cases[] = {
        {dosDateTime(0, 1, 1, 0, 0, 0), {1980, Month::January, 1, 0, 0, 0}},
        {dosDateTime(25, 6, 9, 13, 17, 14), {2005, Month::June, 9, 13, 17, 28}},
        {dosDateTime(127, 12, 31, 23, 59, 29), {2107, Month::December, 31, 23, 59, 58}},
        // Only the month has a range: day 0, hour 31, minute 63 pass through.
        {dosDateTime(0, 2, 0, 31, 63, 31), {1980, Month::February, 0, 31, 63, 62}},
    };
    for (const Case& c : cases) expectCivil(lhx::dosTimeToCalendar(c.t), c.civil, c.t);
}

// A month outside 1..12 fails only when the month itself is used.
TEST(DosTimeToCalendar, MonthOutOfRange) {
    for (const uint32_t month : {0u, 13u, 15u}) {
        const lhx::CalendarTime ct = lhx::dosTimeToCalendar(dosDateTime(25, month, 9, 13, 17, 14));
        EXPECT_EQ(ct.ctYear, 2005);
        EXPECT_EQ(ct.ctDay, 9);
        const std::string failure = lhatest::failureOf([&] { (void)ct.ctMonth.get(); });
        EXPECT_NE(failure.find(std::to_string(static_cast<int>(month) - 1)), std::string::npos) << failure;
        EXPECT_NE(failure.find("11"), std::string::npos) << failure;
    }
}

}  // namespace
