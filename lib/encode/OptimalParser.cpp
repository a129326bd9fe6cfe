/*
 * Turns one stretch of buffered input at a time into tokens. next() collects a stretch's matches
 * once, then alternates parseStretch(), a forward cost programme with a backward walk, and
 * priceFrom(), which reprices the symbols from the tokens just chosen. The matcher's trees, the
 * prices and before_ carry over to the next stretch, so stretches go in input order, with any
 * prime() before the first and reset() between inputs.
 */
#include "encode/OptimalParser.h"

#include <algorithm>
#include <bit>

#include "common/Error.h"
#include "encode/CodeLengths.h"

namespace lhx {
namespace {

// Bytes past a stretch's end that its last searches may look at.
constexpr int32_t lookAhead = maxCopy;

// q is the distance minus 1: 0 gives code 0, 1 gives 1, 2 and 3 give 2, 4 to 7 give 3.
inline size_t positionCodeOf(unsigned q) { return std::bit_width(q); }

inline uint32_t extraBits(size_t code) { return code >= 2 ? static_cast<uint32_t>(code) - 1 : 0; }

// The code lengths of the counts as prices: an unused symbol costs one bit
// more than the longest code (it would lengthen some code if used).
void lengthsAsPrices(std::span<const uint32_t> counts, std::span<uint32_t> prices) {
    const std::vector<uint8_t> lengths = makeLengths(counts, longestCode);
    const uint32_t longest = std::max<uint32_t>(*std::max_element(lengths.begin(), lengths.end()), 1);
    for (size_t s = 0; s < counts.size(); ++s) {
        // A counted symbol whose length is 0 still costs 1 bit, so no token is free. With a
        // longest code of 12, an unused symbol costs 13.
        prices[s] = lengths[s] > 0 ? lengths[s] : counts[s] > 0 ? 1 : longest + 1;
    }
}

}  // namespace

OptimalParser::OptimalParser(int32_t window, PositionTable positions, int depth, int nice, int passes)
    : matcher_(window, depth, nice), positions_(positions), nice_(nice), passes_(passes) {
    if (passes < 1) fail("encoder parameters out of range");
    matches_.resize(static_cast<size_t>(stretchBytes) * matchesPerPosition);
    matchStart_.resize(static_cast<size_t>(stretchBytes) + 1);
    cost_.resize(static_cast<size_t>(stretchBytes) + 1);
    step_.resize(static_cast<size_t>(stretchBytes) + 1);
    reset();
}

void OptimalParser::reset() {
    matcher_.reset();
    before_ = BlockCounts{};
    // Before the first stretch: literals and copies up to 10 bytes of 8 bits,
    // longer ones of 10, positions of 3 bits and their extra bits.
    for (size_t s = 0; s < symbolBits_.size(); ++s) symbolBits_[s] = s < 256 + 8 ? 8 : 10;
    for (size_t p = 0; p < positionBits_.size(); ++p) positionBits_[p] = 3 + extraBits(p);
}

bool OptimalParser::next(const uint8_t* data, int64_t base, int32_t& at, int32_t end, bool last,
                         std::vector<Token>& tokens) {
    // Boundaries are multiples in the input, not the buffer: with base 65536 and at 4464, byte
    // 70000 lies in the stretch ending at 131072, which is buffer offset 65536.
    const int64_t stretchEnd = ((base + at) / stretchBytes + 1) * stretchBytes - base;
    const auto to = static_cast<int32_t>(std::min<int64_t>(stretchEnd, end));
    if (at >= to || (!last && to + lookAhead > end)) return false;
    // Searched once, outside the passes: the matches don't depend on prices.
    findMatches(data, at, to, end);
    BlockCounts counts;
    for (int pass = 0; pass < passes_; ++pass) {
        parseStretch(data, at, to, tokens);
        counts = BlockCounts{};
        for (const Token t : tokens) counts.add(t);
        BlockCounts weighed = counts;
        for (size_t s = 0; s < weighed.symbols.size(); ++s) weighed.symbols[s] += before_.symbols[s] / 2;
        for (size_t p = 0; p < weighed.positions.size(); ++p) weighed.positions[p] += before_.positions[p] / 2;
        // Also run after the last pass: these prices start the next stretch's first pass.
        priceFrom(weighed);
    }
    // Set only after the passes, so each of them blends in the same earlier stretch; the plain
    // counts are kept, not the weighed ones.
    before_ = counts;
    at = to;
    return true;
}

void OptimalParser::prime(const uint8_t* data, int32_t from, int32_t to, int32_t end) {
    // The match found is discarded; the search is made for its effect on the trees.
    for (int32_t p = from; p < to; ++p) matcher_.find(data, p, std::min(maxCopy, end - p), matches_.data(), 1);
}

void OptimalParser::findMatches(const uint8_t* data, int32_t from, int32_t to, int32_t end) {
    uint32_t used = 0;
    for (int32_t p = from; p < to; ++p) {
        matchStart_[static_cast<size_t>(p - from)] = used;
        // Bounded by the buffer's end, not the stretch's; parseStretch() trims matches that run
        // past the stretch.
        const int limit = std::min(maxCopy, end - p);
        used += static_cast<uint32_t>(matcher_.find(data, p, limit, &matches_[used], matchesPerPosition));
    }
    matchStart_[static_cast<size_t>(to - from)] = used;
}

void OptimalParser::parseStretch(const uint8_t* data, int32_t from, int32_t to, std::vector<Token>& tokens) {
    const auto n = static_cast<size_t>(to - from);
    const uint8_t* bytes = data + from;
    // Steps only lead forward and a literal reaches every next position, so cost_[i] is final, and
    // no longer UINT32_MAX, when the loop gets to i.
    std::fill(cost_.begin(), cost_.begin() + static_cast<std::ptrdiff_t>(n) + 1, UINT32_MAX);
    cost_[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t here = cost_[i];
        const uint32_t viaLiteral = here + symbolBits_[bytes[i]];
        if (viaLiteral < cost_[i + 1]) {
            cost_[i + 1] = viaLiteral;
            step_[i + 1] = literal(bytes[i]);
        }
        const Match* first = &matches_[matchStart_[i]];
        const Match* const stop = &matches_[matchStart_[i + 1]];
        if (first == stop) continue;
        const int room = static_cast<int>(n - i);
        // A copy of `nice` or more is taken at its full length only.
        int shorter = minCopy - 1;
        // The last match is the longest. With nice 64, a match of 100 and room for 80, only length
        // 80 is tried. The test on room keeps a room of 2 from yielding a copy of 2.
        if (stop[-1].length >= nice_ && room > minCopy) {
            first = stop - 1;
            shorter = std::min<int>(first->length, room) - 1;
        }
        for (const Match* m = first; m != stop && shorter < room; ++m) {
            const int length = std::min<int>(m->length, room);
            if (length <= shorter) continue;
            const uint32_t viaPosition = here + positionBits_[positionCodeOf(m->q)];
            const uint32_t* lengthBits = &symbolBits_[256 - minCopy];
            // Each match prices only the lengths the ones before it did not reach: after a match
            // of 5, one of 12 covers 6 to 12.
            for (int k = shorter + 1; k <= length; ++k) {
                const uint32_t viaCopy = viaPosition + lengthBits[k];
                const size_t j = i + static_cast<size_t>(k);
                if (viaCopy < cost_[j]) {
                    cost_[j] = viaCopy;
                    step_[j] = copy(k, m->q + 1);
                }
            }
            shorter = length;
        }
    }
    tokens.clear();
    // Walks back from the end, each token's length leading to the position it started from, hence
    // the reversal.
    for (size_t j = n; j > 0; j -= static_cast<size_t>(tokenLength(step_[j]))) tokens.push_back(step_[j]);
    std::reverse(tokens.begin(), tokens.end());
}

void OptimalParser::priceFrom(const BlockCounts& counts) {
    lengthsAsPrices(counts.symbols, symbolBits_);
    const auto codes = static_cast<size_t>(positions_.codes);
    // Code lengths alone; the extra bits are added below, so position code 5 with a 4-bit code
    // costs 8.
    lengthsAsPrices(std::span(counts.positions).first(codes), std::span(positionBits_).first(codes));
    for (size_t p = 0; p < positionBits_.size(); ++p) positionBits_[p] += extraBits(p);
}

}  // namespace lhx
