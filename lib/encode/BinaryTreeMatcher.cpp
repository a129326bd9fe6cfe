/*
 * Searches and inserts in one walk: find() looks for earlier strings matching those at a position
 * and splits the tree around that position as it goes. roots_ holds the newest position of each
 * hash and links_ two children for each slot, with -1 for none. Positions are offsets into the
 * caller's buffer, so a buffer that moves needs slide() by the same amount before the next find().
 */
#include "encode/BinaryTreeMatcher.h"

#include <algorithm>

#include "common/Error.h"
#include "encode/MatchLength.h"

namespace lhx {
namespace {

constexpr int rootBits = 16;
constexpr int shortest = 3;  // the shortest copy

// Different strings can share a root. The walk compares from the first byte, so a collision costs
// steps but never yields a match shorter than 3.
inline uint32_t rootOf(const uint8_t* p) {
    const uint32_t three = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return (three * 0x9E3779B1u) >> (32 - rootBits);
}

}  // namespace

BinaryTreeMatcher::BinaryTreeMatcher(int32_t window, int depth, int nice)
    : window_(window), mask_(2 * window - 1), depth_(depth), nice_(nice) {
    // The mask needs a power of two, and at most 2^16 keeps the distance minus 1 within Match's 16
    // bits.
    if (window < 2 || window > 1 << 16 || (window & (window - 1)) != 0 || depth < 1 || nice < shortest || nice > 256) {
        fail("match finder parameters out of range");
    }
    roots_.resize(size_t{1} << rootBits);
    links_.resize(4 * static_cast<size_t>(window));
    reset();
}

void BinaryTreeMatcher::reset() {
    std::fill(roots_.begin(), roots_.end(), -1);
    std::fill(links_.begin(), links_.end(), -1);
}

int BinaryTreeMatcher::find(const uint8_t* data, int32_t at, int limit, Match* out, int capacity) {
    if (limit < shortest) return 0;
    const uint8_t* here = data + at;
    int32_t* const root = &roots_[rootOf(here)];
    int32_t candidate = *root;
    *root = at;
    // Never below 0, so that a link of -1 ends the walk even near the start of the buffer.
    const int32_t oldest = std::max(at - window_, 0);
    const int treeLimit = std::min(limit, nice_);
    // Where the next node below (above) the new string hangs, and how far the
    // nodes on that side are known to agree with it.
    int32_t* below = &links_[2 * static_cast<size_t>(at & mask_)];
    int32_t* above = below + 1;
    int agreeBelow = 0;
    int agreeAbove = 0;
    int best = shortest - 1;
    int found = 0;
    for (int steps = depth_;; --steps) {
        if (candidate < oldest || steps == 0) {
            *below = -1;
            *above = -1;
            break;
        }
        int32_t* const node = &links_[2 * static_cast<size_t>(candidate & mask_)];
        const uint8_t* there = data + candidate;
        // What is left of the tree sorts between the two sides, so it shares at least the shorter
        // agreement: with 5 and 8 bytes agreed, comparing resumes at byte 5.
        int length = std::min(agreeBelow, agreeAbove);
        length += commonLength(there + length, here + length, treeLimit - length);
        if (length > best) {
            best = length;
            const int whole =
                length == treeLimit ? length + commonLength(there + length, here + length, limit - length) : length;
            out[found < capacity ? found++ : capacity - 1] = {static_cast<uint16_t>(whole),
                                                              static_cast<uint16_t>(at - candidate - 1)};
            // Leaving here also keeps the comparison below from reading here[limit], which need
            // not be readable.
            if (length == treeLimit) {
                // Equal as far as the trees look: the new string takes the
                // candidate's place, and its subtrees.
                *below = node[0];
                *above = node[1];
                break;
            }
        }
        // A smaller candidate keeps its own lower subtree; only its upper one can still hold
        // strings on both sides of the new one.
        if (there[length] < here[length]) {
            *below = candidate;
            below = node + 1;
            candidate = *below;
            agreeBelow = length;
        } else {
            *above = candidate;
            above = node;
            candidate = *above;
            agreeAbove = length;
        }
    }
    return found;
}

void BinaryTreeMatcher::slide(int32_t by) {
    for (int32_t& p : roots_) p = p >= by ? p - by : -1;
    for (int32_t& p : links_) p = p >= by ? p - by : -1;
    // Each position back in the slot of its new number.
    const auto shift = static_cast<std::ptrdiff_t>(2 * (by & mask_));
    // With a window and `by` of 32768 the shift is 65536 of 131072 links, so the two halves trade
    // places.
    std::rotate(links_.begin(), links_.begin() + shift, links_.end());
}

}  // namespace lhx
