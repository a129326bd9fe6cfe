// Code lengths for a table of a static-Huffman block, from the counts of its
// symbols: the lengths of a prefix code of least total size (sum of count times
// length) among the codes whose lengths are at most `limit`.
//
// With two or more counted symbols the code is complete (the sum of 2^-length
// over the counted symbols is exactly 1) and every counted symbol has a length
// of 1 to `limit`; symbols of count 0 get 0. With fewer than two counted
// symbols every length is 0: such a table is written in its one-symbol form.
// Ties are settled by symbol number alone (a lower symbol never gets a longer
// code than a higher one of the same count), so the lengths depend on the
// counts and nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lhx {

// Needs 2^limit >= the number of counted symbols; limit at most 31.
std::vector<uint8_t> makeLengths(std::span<const uint32_t> counts, int limit);

}  // namespace lhx
