// The canonical-code rule every code table is built by, against codes worked
// out by hand: the decoders and the tests' writers all take their codes from it,
// so a fault here would pass every round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/CanonicalCode.h"

namespace {

struct CanonicalCase {
    const char* name;
    std::vector<int64_t> lengths;
    std::vector<uint32_t> codes;  // 0 where the length is 0
};

std::vector<uint32_t> codesOf(const std::vector<int64_t>& lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    int64_t longest = 0;
    for (const int64_t length : lengths) longest = std::max(longest, length);
    lhx::forEachCanonicalCode(std::span<const int64_t>(lengths), longest,
                              [&](size_t symbol, int64_t, uint32_t code) { codes[symbol] = code; });
    return codes;
}

TEST(CanonicalCode, CodesByLengthThenSymbol) {
    const std::vector<CanonicalCase> cases = {
        {"complete", {2, 1, 3, 3}, {0b10, 0b0, 0b110, 0b111}},
        {"gaps and unused symbols", {3, 0, 3, 2, 0, 3}, {0b010, 0, 0b011, 0b00, 0, 0b100}},
        {"equal lengths", {2, 2, 2, 2}, {0, 1, 2, 3}},
        {"incomplete", {1, 3}, {0b0, 0b100}},
        {"overfull wraps at 32 bits", {1, 1, 1, 33}, {0, 1, 2, 0}},
    };
    for (const CanonicalCase& c : cases) EXPECT_EQ(codesOf(c.lengths), c.codes) << c.name;
}

// Symbols taken in canonical order one by one get the same codes, for lengths of any size.
TEST(CanonicalCode, CounterFollowsTheLengths) {
    lhx::CanonicalCodeCounter counter;
    EXPECT_EQ(counter.next(2), 0u);
    EXPECT_EQ(counter.next(2), 1u);
    EXPECT_EQ(counter.next(4), 0b1000u);
    EXPECT_EQ(counter.next(40), 0u);  // a growth of 32 bits or more leaves 0
    EXPECT_EQ(counter.next(41), 2u);
}

}  // namespace
