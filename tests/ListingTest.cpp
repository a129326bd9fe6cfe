#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "Listing.h"

namespace {

TEST(ListingRatio, TenthsOfAPercentRoundedHalfUp) {
    const struct {
        int64_t original, compressed;
        const char* shown;
    } cases[] = {
        {1000, 297, "29.7%"},
        {2000, 1, "0.1%"},
        {2001, 1, "0.0%"},
        {8, 1, "12.5%"},
        {16, 1, "6.3%"},
        {1, 1, "100.0%"},
        {3, 7, "233.3%"},
        {0, 0, "-"},
        {0, 5, "-"},
        {-1, 5, "-"},
        {5, -1, "-"},
        {7, 3, "42.9%"},
        // Sizes whose product with 1000 would not fit in 64 bits.
        {INT64_MAX, INT64_MAX, "100.0%"},
        {INT64_MAX, INT64_MAX / 4, "25.0%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Listing::ratio(c.original, c.compressed), c.shown) << c.original << " " << c.compressed;
}

TEST(ListingIsoTime, ShowsTheInstantAtTheOffset) {
    const struct {
        int64_t t;
        int32_t offset;
        const char* shown;
    } cases[] = {
        {1262304000, 0, "2010-01-01T00:00:00+00:00"},
        {1262304000, 3600, "2010-01-01T01:00:00+01:00"},
        {1262304000, -18000, "2009-12-31T19:00:00-05:00"},
        {1262304000, 19800, "2010-01-01T05:30:00+05:30"},  // India
        {1, -3600, "1969-12-31T23:00:01-01:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {4107542399, 0, "2100-02-28T23:59:59+00:00"},
        {4107542400, 0, "2100-03-01T00:00:00+00:00"},  // 2100 is no leap year
        {4294967295, 0, "2106-02-07T06:28:15+00:00"},  // the largest 32-bit time
        {315532800, 0, "1980-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Listing::isoTime(c.t, c.offset), c.shown) << c.t << " " << c.offset;
}

// The platform's zone rules, daylight saving included, through TZ.
TEST(ListingLocalOffset, FollowsTheZoneOfTheDate) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    EXPECT_EQ(Listing::localOffset(1262304000), 3600);  // January
    EXPECT_EQ(Listing::localOffset(1277942400), 7200);  // July
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
    EXPECT_EQ(Listing::localOffset(1262304000), -18000);
    EXPECT_EQ(Listing::localOffset(1277942400), -14400);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(Listing::localOffset(4294967295), 0);
    if (previous) {
        ::setenv("TZ", previous->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ListingTotals, CountTheMembersInThePathColumn) {
    EXPECT_EQ(Listing::totalsLine({0, 0, 0}),
              "         0           0       -                                          0 members");
    EXPECT_EQ(Listing::totalsLine({1, 10, 5}),
              "        10           5   50.0%                                          1 member");
}

}  // namespace
