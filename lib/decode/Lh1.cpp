#include "decode/Lh1.h"

#include <algorithm>

#include "decode/CopyMatch.h"

namespace lhx {

namespace {

constexpr uint32_t slotCount = Lh1Tree::slotCount;
constexpr uint32_t symbolCount = Lh1Tree::symbolCount;
constexpr uint32_t root = Lh1Tree::root;
constexpr uint32_t spareUp = slotCount + symbolCount;

constexpr int32_t ringBytes = 4096;
constexpr int32_t blockBytes = 32768;
constexpr int32_t longestCopy = 60;
constexpr int32_t slack = longestCopy + 16;
constexpr int32_t positionBits = 8 + 6;  // the longest high-bits code and the low bits

// The high 6 bits of a position, by the next 8 bits of the body: the value and
// the length of its code. Each row of codes is consecutive from its first code.
struct PositionCode {
    uint8_t high;
    uint8_t bits;
};

constexpr std::array<PositionCode, 256> positionCodes = [] {
    struct Row {
        uint32_t firstHigh, count, bits, firstCode;
    };
    constexpr Row rows[] = {{0, 1, 3, 0x0},    {1, 3, 4, 0x2},    {4, 8, 5, 0xA},
                            {12, 12, 6, 0x24}, {24, 24, 7, 0x60}, {48, 16, 8, 0xF0}};
    std::array<PositionCode, 256> table{};
    for (const Row& row : rows) {
        for (uint32_t i = 0; i < row.count; ++i) {
            const uint32_t free = 8 - row.bits;
            for (uint32_t j = 0; j < (1u << free); ++j) {
                table[((row.firstCode + i) << free) | j] = {static_cast<uint8_t>(row.firstHigh + i),
                                                            static_cast<uint8_t>(row.bits)};
            }
        }
    }
    return table;
}();

bool isLeaf(uint32_t child) { return child >= slotCount; }

// Points the references to the node now in `slot` (its children's parent, or its
// symbol's leaf) at that slot.
inline void adopt(Lh1Tree& t, uint32_t slot) {
    const uint32_t c = t.child[slot];
    t.up[c] = static_cast<uint16_t>(slot);
    t.up[isLeaf(c) ? spareUp : c + 1] = static_cast<uint16_t>(slot);
}

// Halves every leaf's weight (rounding up), then pairs the slots again in
// order: slots 2i and 2i + 1 become the children of a new inner node, which goes
// after every node of its weight or less. Pairs of a sorted sequence never
// weigh less than the pair before, so the new nodes come in weight order too,
// and the slots are simply the merge of the leaves and the new nodes, a leaf
// first where weights are equal.
void rebuildTree(Lh1Tree& t) {
    std::array<uint16_t, symbolCount> leafChild;
    std::array<uint16_t, symbolCount> leafWeight;
    uint32_t leaves = 0;
    for (uint32_t s = 0; s < slotCount; ++s) {
        if (!isLeaf(t.child[s])) continue;
        leafChild[leaves] = t.child[s];
        leafWeight[leaves] = static_cast<uint16_t>((t.weight[s] + 1u) / 2u);
        ++leaves;
    }
    std::array<uint16_t, slotCount - symbolCount> innerWeight;
    uint32_t leavesTaken = 0;
    uint32_t innerMade = 0;
    uint32_t innerTaken = 0;
    for (uint32_t s = 0; s < slotCount; ++s) {
        // Some node is always there to take: a slot pair makes a node before the merge needs it.
        if (leavesTaken < symbolCount &&
            (innerTaken == innerMade || leafWeight[leavesTaken] <= innerWeight[innerTaken])) {
            t.child[s] = leafChild[leavesTaken];
            t.weight[s] = leafWeight[leavesTaken];
            ++leavesTaken;
        } else {
            t.child[s] = static_cast<uint16_t>(2 * innerTaken);
            t.weight[s] = innerWeight[innerTaken];
            ++innerTaken;
        }
        if (s % 2 == 1) innerWeight[innerMade++] = static_cast<uint16_t>(t.weight[s - 1] + t.weight[s]);
    }
    for (uint32_t s = 0; s < slotCount; ++s) adopt(t, s);
}

// The highest slot with the weight of slot s, when slot s + 1 has it too. Runs
// of equal weights are mostly short: probe 1, 2, 4 ... slots on, then search
// between the last probe that matched and the first that did not.
inline uint32_t lastOfWeight(const Lh1Tree& t, uint32_t s) {
    const uint16_t w = t.weight[s];
    uint32_t known = s + 1;
    uint32_t step = 1;
    // The root outweighs every other slot, so no run reaches it.
    while (known + step < root && t.weight[known + step] == w) {
        known += step;
        step *= 2;
    }
    const uint16_t* const weights = t.weight.data();
    return static_cast<uint32_t>(std::upper_bound(weights + known + 1, weights + std::min(known + step, root), w) -
                                 weights) -
           1;
}

// The update from slot s up to the root: each node first trades places with
// the last node of its weight (equal weights, so only the nodes move), then
// grows by one.
void climb(Lh1Tree& t, uint32_t s) {
    while (s != root) {
        const uint16_t w = t.weight[s];
        if (t.weight[s + 1] == w) {
            const uint32_t last = lastOfWeight(t, s);
            const uint16_t moving = t.child[s];
            t.child[s] = t.child[last];
            t.child[last] = moving;
            adopt(t, s);
            adopt(t, last);
            s = last;
        }
        t.weight[s] = static_cast<uint16_t>(w + 1);
        s = t.up[s];
    }
    ++t.weight[root];
}

void update(Lh1Tree& t, uint32_t symbol) {
    if (t.weight[root] == Lh1Tree::rebuildWeight) rebuildTree(t);
    climb(t, t.up[slotCount + symbol]);
}

// The same update, for a symbol whose decoding just went down `path` (path[0]
// the root, path[depth] its leaf's slot). Until a node has to move, the way up
// is that path, known in advance: its weights are independent loads instead of
// a chain through the parents.
inline void updateAlong(Lh1Tree& t, const uint16_t* path, uint32_t depth, uint32_t symbol) {
    if (t.weight[root] == Lh1Tree::rebuildWeight) {
        update(t, symbol);
        return;
    }
    for (uint32_t i = depth; i > 0; --i) {
        const uint32_t s = path[i];
        const uint16_t w = t.weight[s];
        if (t.weight[s + 1] == w) {
            climb(t, s);
            return;
        }
        t.weight[s] = static_cast<uint16_t>(w + 1);
    }
    ++t.weight[root];
}

// Whole tokens from a refilled window while the input chunk holds a whole refill.
uint8_t* lh1Tokens(Lh1Decoding& d, uint8_t* out, const uint8_t* limit) {
    BitState bits = d.bits;
    if (bits.end - bits.next < 8) return out;
    const uint8_t* const lastRefill = bits.end - 8;
    Lh1Tree& t = d.tree;
    std::array<uint16_t, slotCount> path;  // the slots of one walk down; no tree is deeper
    while (out < limit && bits.next <= lastRefill) {
        refillFromChunk(bits);
        uint64_t window = bits.window;
        uint32_t node = t.child[root];
        uint32_t depth = 0;
        while (!isLeaf(node)) {
            const uint32_t slot = node + static_cast<uint32_t>(window >> 63);
            path[++depth] = static_cast<uint16_t>(slot);
            node = t.child[slot];
            window <<= 1;
        }
        // Deeper than a refill holds (never for the weights a tree can reach):
        // the careful path takes this token.
        const auto used = static_cast<int32_t>(depth);
        if (used + positionBits > bits.count) break;
        const uint32_t symbol = node - slotCount;
        updateAlong(t, path.data(), depth, symbol);
        if (symbol < 256) {
            bits.window = window;
            bits.count -= used;
            *out++ = static_cast<uint8_t>(symbol);
            continue;
        }
        const PositionCode code = positionCodes[window >> 56];
        window <<= code.bits;
        const auto low = static_cast<uint32_t>(window >> 58);
        bits.window = window << 6;
        bits.count -= used + code.bits + 6;
        const auto length = static_cast<int32_t>(symbol - 253);
        copyMatch(out, (uint32_t{code.high} << 6 | low) + 1, length);
        out += length;
    }
    d.bits = bits;
    return out;
}

// One token, bit by bit.
uint8_t* lh1Token(Lh1Decoding& d, ByteSource& body, uint8_t* out) {
    Lh1Tree& t = d.tree;
    uint32_t slot = root;
    while (!isLeaf(t.child[slot])) {
        const BitsRead bit = getBits(1, d.bits, body);
        if (bit.value < 0) return nullptr;
        d.bits = bit.state;
        slot = t.child[slot] + static_cast<uint32_t>(bit.value);
    }
    const uint32_t symbol = t.child[slot] - slotCount;
    update(t, symbol);
    if (symbol < 256) {
        *out = static_cast<uint8_t>(symbol);
        return out + 1;
    }
    // The high bits: read until the bits so far are a whole code.
    uint32_t code = 0;
    uint32_t codeBits = 0;
    do {
        const BitsRead bit = getBits(1, d.bits, body);
        if (bit.value < 0) return nullptr;
        d.bits = bit.state;
        code = code << 1 | static_cast<uint32_t>(bit.value);
        ++codeBits;
    } while (positionCodes[code << (8 - codeBits)].bits != codeBits);
    const BitsRead low = getBits(6, d.bits, body);
    if (low.value < 0) return nullptr;
    d.bits = low.state;
    const uint32_t position = positionCodes[code << (8 - codeBits)].high * 64u + static_cast<uint32_t>(low.value);
    return copyByteByByte(out, position + 1, static_cast<int32_t>(symbol - 253));
}

}  // namespace

Lh1Tree initialTree() {
    Lh1Tree t;
    for (uint32_t x = 0; x < symbolCount; ++x) {
        t.child[x] = static_cast<uint16_t>(slotCount + x);
        t.weight[x] = 1;
    }
    for (uint32_t j = symbolCount; j < slotCount; ++j) {
        const uint32_t c = 2 * (j - symbolCount);
        t.child[j] = static_cast<uint16_t>(c);
        t.weight[j] = static_cast<uint16_t>(t.weight[c] + t.weight[c + 1]);
    }
    t.up.fill(0);
    for (uint32_t s = 0; s < slotCount; ++s) adopt(t, s);
    return t;
}

void updateTree(Lh1Tree& tree, uint32_t symbol) { update(tree, symbol); }

Lh1Decoding::Lh1Decoding(int64_t size) : tree(initialTree()), output(ringBytes, blockBytes, slack), remaining(size) {
    const std::span<uint8_t> ring = output.initialRing();
    std::fill(ring.begin(), ring.end(), uint8_t{0x20});
}

std::span<const uint8_t> nextPiece(Lh1Decoding& d, ByteSource& body) {
    return d.output.nextPiece(
        d.remaining, [&](uint8_t* out, const uint8_t* limit) { return lh1Tokens(d, out, limit); },
        [&](uint8_t* out) { return lh1Token(d, body, out); });
}

std::span<const uint8_t> nextPieceCarefully(Lh1Decoding& d, ByteSource& body) {
    return d.output.nextPiece(
        d.remaining, [](uint8_t* out, const uint8_t*) { return out; },
        [&](uint8_t* out) { return lh1Token(d, body, out); });
}

}  // namespace lhx
