// The strongest levels' parse: the tokens of each stretch of the input that
// cost the fewest bits in the codes the stretch itself will be written with.
//
// Job: the input is taken in stretches at fixed multiples of `stretchBytes`.
// For a stretch, the binary trees (encode/BinaryTreeMatcher.h) give every
// length of copy at every position once; then a shortest-path programme over
// the stretch's positions picks literals and copies (every length 3 to the
// longest, each at the nearest distance found for it) by their bits: a
// literal by its code, a copy by the code of its length and that of its
// distance's position code with the extra bits. The first pass prices with
// the codes the stretch before ended with, each further pass with the code
// lengths the previous pass's tokens give (their counts, with half the counts
// of the stretch before, so that a symbol the stretch happens to use little
// is not priced out), so the prices become those of the block the tokens go
// to.
//
// Invariants: copies are 3 to 256 bytes, end within their stretch and reach
// back 1 to window bytes, never before the buffer's first byte; the
// tokens of a stretch produce exactly its bytes. A stretch is parsed only
// once 256 bytes past its end are in (or the input has ended), so the tokens
// depend on the input's bytes alone, not on how they arrive. Every pass costs
// time linear in the stretch (at most 256 lengths per position).
//
// Memory: the trees (1.25 MiB for a window of 64 KiB) and, per byte of a
// stretch, its matches (at most matchesPerPosition of 4 bytes) and the
// programme's cost and step (8 bytes): about 7 MiB for stretches of 64 KiB.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "encode/BinaryTreeMatcher.h"
#include "encode/Blocks.h"

namespace lhx {

class OptimalParser {
public:
    // window: the largest distance, a power of two; depth and nice as the
    // matcher takes them; passes: parses per stretch, at least 1.
    OptimalParser(int32_t window, PositionTable positions, int depth, int nice, int passes);

    // The tokens of the next stretch of data[at, end) into `tokens` (emptied
    // first), and `at` moved past it; data[0] is the input's byte `base`, and
    // `last` says that the input ends at `end`. False, with nothing done, when
    // the next stretch is not complete yet or nothing is left.
    bool next(const uint8_t* data, int64_t base, int32_t& at, int32_t end, bool last, std::vector<Token>& tokens);

    // Back to the state of a new parser, its memory kept.
    void reset();

    // Puts data[from, to) in the trees without parsing them: the window before
    // the first stretch (data readable up to `end`).
    void prime(const uint8_t* data, int32_t from, int32_t to, int32_t end);

    // The buffer moved down by `by` bytes.
    void slide(int32_t by) { matcher_.slide(by); }

    static constexpr int32_t stretchBytes = 1 << 16;
    static constexpr int matchesPerPosition = 24;

private:
    void findMatches(const uint8_t* data, int32_t from, int32_t to, int32_t end);
    void parseStretch(const uint8_t* data, int32_t from, int32_t to, std::vector<Token>& tokens);
    void priceFrom(const BlockCounts& counts);

    BinaryTreeMatcher matcher_;
    PositionTable positions_;
    int nice_;
    int passes_;
    std::vector<Match> matches_;  // of position i of the stretch: matchStart_[i] to matchStart_[i + 1]
    std::vector<uint32_t> matchStart_;
    std::vector<uint32_t> cost_;  // bits to reach each position of the stretch
    std::vector<Token> step_;     // the token that reaches it so
    BlockCounts before_;          // of the final tokens of the stretch before
    // Bits of each symbol and of each position code, its extra bits included.
    std::array<uint32_t, symbolCount> symbolBits_{};
    std::array<uint32_t, 17> positionBits_{};
};

}  // namespace lhx
