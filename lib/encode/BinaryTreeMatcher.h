// A match finder of binary trees for the strong levels: for each position in
// turn, every length of copy the window offers there (each new longest one
// with the nearest distance the search met it at), and the position joins the
// trees.
//
// Job: the positions of the window are kept in binary search trees, one per
// hash of their first 3 bytes, ordered by the strings that start there
// (compared up to `nice` bytes). Inserting a position walks its tree from the
// root down, splitting it into the strings below and above the new one, which
// becomes the root; the strings met on the way are the candidates, and they
// are exactly the nearest in sort order, so the longest copies are among them.
//
// Invariants: positions are found in increasing order, each once, with the
// bytes of the buffer unchanged below the newest; matches are listed with
// strictly increasing lengths, 3 to the limit given, and distances of 1 to
// the window (a position's slot is shared with the one two windows later:
// when that one is in, the older is out of reach); a match of length L
// also stands for every length from 3 to L at its distance. A walk visits at
// most `depth` nodes, so a search costs at most depth steps of comparison,
// whatever the input. The trees depend on the bytes and the limits given
// only.
//
// Memory: two links for each of twice the window's slots and a root per hash,
// 4 bytes each: 1.25 MiB for a window of 64 KiB.
#pragma once

#include <cstdint>
#include <vector>

namespace lhx {

struct Match {
    uint16_t length;
    uint16_t q;  // the distance minus 1, as a token holds it
};

class BinaryTreeMatcher {
public:
    // window: the largest distance, a power of two up to 2^16; depth: nodes visited per search,
    // at least 1; nice: the length up to which strings are compared in the
    // trees, 3 to 256 (a match this long is extended to the limit directly).
    BinaryTreeMatcher(int32_t window, int depth, int nice);

    // The matches of the bytes at data[at] of at most `limit` bytes (the
    // bytes up to data[at + limit - 1] must be readable), into `out`, which
    // holds `capacity` matches (at least 1; when more are found the longest
    // takes the last place); the count is returned. Then `at` joins the trees.
    // With a limit below 3 nothing is found and nothing joins.
    int find(const uint8_t* data, int32_t at, int limit, Match* out, int capacity);

    // Empty trees, as new.
    void reset();

    // The buffer moved down by `by` bytes (the positions below `by` are dropped).
    void slide(int32_t by);

private:
    std::vector<int32_t> roots_;
    std::vector<int32_t> links_;  // slot s (position & mask_): links_[2s] below, links_[2s + 1] above
    int32_t window_;
    int32_t mask_;
    int depth_;
    int nice_;
};

}  // namespace lhx
