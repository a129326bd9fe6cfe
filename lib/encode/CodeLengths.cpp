// Huffman's merging first; when its deepest code is within the limit, that code
// is optimal under the limit too. Otherwise package-merge (Larmore and
// Hirschberg): each of the `limit` levels is the sorted leaves merged with the
// pairs of the level below; a leaf's length is the number of times it appears
// in the first 2n - 2 items of the top level, packages expanded.
#include "encode/CodeLengths.h"

#include <algorithm>
#include <numeric>

namespace lhx {
namespace {

struct Leaf {
    uint64_t weight;
    uint32_t symbol;
};

// Huffman depths of leaves sorted by weight, ascending (two queues).
std::vector<int> huffmanDepths(const std::vector<Leaf>& leaves) {
    const size_t n = leaves.size();
    std::vector<uint64_t> weight(2 * n - 1);
    std::vector<size_t> parent(2 * n - 1, 0);
    for (size_t i = 0; i < n; ++i) weight[i] = leaves[i].weight;
    size_t leaf = 0;
    size_t inner = n;
    size_t next = n;
    auto take = [&] {
        if (leaf < n && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    while (next < 2 * n - 1) {
        const size_t a = take();
        const size_t b = take();
        weight[next] = weight[a] + weight[b];
        parent[a] = next;
        parent[b] = next;
        ++next;
    }
    std::vector<int> depth(2 * n - 1, 0);
    for (size_t i = 2 * n - 1; i-- > 0;) {
        if (i != 2 * n - 2) depth[i] = depth[parent[i]] + 1;
    }
    depth.resize(n);
    return depth;
}

struct Item {
    uint64_t weight;
    int32_t leaf;   // the leaf's index, or -1 for a package
    int32_t first;  // a package: its two items in the level below, first and first + 1
};

std::vector<int> packageMergeDepths(const std::vector<Leaf>& leaves, int limit) {
    const size_t n = leaves.size();
    std::vector<std::vector<Item>> levels(static_cast<size_t>(limit));
    for (size_t i = 0; i < n; ++i) levels[0].push_back({leaves[i].weight, static_cast<int32_t>(i), -1});
    for (size_t level = 1; level < levels.size(); ++level) {
        const std::vector<Item>& below = levels[level - 1];
        std::vector<Item>& here = levels[level];
        here.reserve(2 * n);
        size_t leaf = 0;
        size_t pair = 0;
        while (leaf < n || pair + 1 < below.size()) {
            const bool pairLeft = pair + 1 < below.size();
            const uint64_t pairWeight = pairLeft ? below[pair].weight + below[pair + 1].weight : 0;
            if (leaf < n && (!pairLeft || leaves[leaf].weight <= pairWeight)) {
                here.push_back({leaves[leaf].weight, static_cast<int32_t>(leaf), -1});
                ++leaf;
            } else {
                here.push_back({pairWeight, -1, static_cast<int32_t>(pair)});
                pair += 2;
            }
        }
    }
    std::vector<int> depth(n, 0);
    // Expands the first `count` items of a level; a package's items are
    // always a prefix of the level below, so counting suffices.
    size_t count = 2 * n - 2;
    for (size_t level = levels.size(); level-- > 0;) {
        size_t packages = 0;
        for (size_t i = 0; i < count; ++i) {
            const Item& item = levels[level][i];
            if (item.leaf >= 0) {
                ++depth[static_cast<size_t>(item.leaf)];
            } else {
                ++packages;
            }
        }
        count = 2 * packages;
    }
    return depth;
}

}  // namespace

std::vector<uint8_t> makeLengths(std::span<const uint32_t> counts, int limit) {
    std::vector<uint8_t> lengths(counts.size(), 0);
    std::vector<Leaf> leaves;
    for (size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] > 0) leaves.push_back({counts[s], static_cast<uint32_t>(s)});
    }
    if (leaves.size() < 2) return lengths;
    // By weight, then by symbol: the order the lengths are handed back in, reversed.
    std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
        return a.weight != b.weight ? a.weight < b.weight : a.symbol > b.symbol;
    });
    std::vector<int> depth = huffmanDepths(leaves);
    if (*std::max_element(depth.begin(), depth.end()) > limit) depth = packageMergeDepths(leaves, limit);
    // Shortest lengths to the heaviest leaves (the last ones), lowest symbol first among equals.
    std::sort(depth.begin(), depth.end(), std::greater<>());
    for (size_t i = 0; i < leaves.size(); ++i) lengths[leaves[i].symbol] = static_cast<uint8_t>(depth[i]);
    return lengths;
}

}  // namespace lhx
