#include "Lha/Lh1.h"

#include <algorithm>
#include <cstring>

#include "Lha/CopyMatch.h"

namespace Lha {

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
    constexpr Row rows[] = {{0, 1, 3, 0x0}, {1, 3, 4, 0x2}, {4, 8, 5, 0xA}, {12, 12, 6, 0x24}, {24, 24, 7, 0x60}, {48, 16, 8, 0xF0}};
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

void indexWeights(Lh1Tree& t) {
    for (uint32_t s = 0; s < root; ++s) t.lastOfWeight[t.weight[s]] = static_cast<uint16_t>(s);
}

// Halves every leaf's weight, then pairs the nodes again in slot order, each new
// inner node going after every node of its weight or less.
void rebuildTree(Lh1Tree& t) {
    uint32_t leaves = 0;
    for (uint32_t s = 0; s < slotCount; ++s) {
        if (!isLeaf(t.child[s])) continue;
        t.child[leaves] = t.child[s];
        t.weight[leaves] = static_cast<uint16_t>((t.weight[s] + 1u) / 2u);
        ++leaves;
    }
    for (uint32_t j = symbolCount; j < slotCount; ++j) {
        const uint32_t c = 2 * (j - symbolCount);
        const auto f = static_cast<uint16_t>(t.weight[c] + t.weight[c + 1]);
        // Slots 0 to j - 1 are in weight order: the first heavier one is where it goes.
        const auto at = static_cast<uint32_t>(std::upper_bound(t.weight.begin(), t.weight.begin() + j, f) - t.weight.begin());
        std::memmove(&t.child[at + 1], &t.child[at], (j - at) * sizeof t.child[0]);
        std::memmove(&t.weight[at + 1], &t.weight[at], (j - at) * sizeof t.weight[0]);
        t.child[at] = static_cast<uint16_t>(c);
        t.weight[at] = f;
    }
    for (uint32_t s = 0; s < slotCount; ++s) adopt(t, s);
    indexWeights(t);
}

inline void update(Lh1Tree& t, uint32_t symbol) {
    if (t.weight[root] == Lh1Tree::rebuildWeight) rebuildTree(t);
    uint32_t s = t.up[slotCount + symbol];
    while (s != root) {
        const uint32_t w = t.weight[s];
        if (t.weight[s + 1] == w) {
            // Not the last of its weight: trade places with the last one (the
            // weights are equal, so only the nodes move).
            const uint32_t last = t.lastOfWeight[w];
            const uint16_t moving = t.child[s];
            t.child[s] = t.child[last];
            t.child[last] = moving;
            adopt(t, s);
            adopt(t, last);
            s = last;
        }
        t.weight[s] = static_cast<uint16_t>(w + 1);
        // The run of weight w now ends below s (if it goes on at all), and s
        // ends the run of w + 1 unless that run goes on above it.
        t.lastOfWeight[w] = static_cast<uint16_t>(s - 1);
        if (t.weight[s + 1] != w + 1) t.lastOfWeight[w + 1] = static_cast<uint16_t>(s);
        s = t.up[s];
    }
    ++t.weight[root];
}

// Whole tokens from a refilled window while the input chunk holds a whole refill.
uint8_t* lh1Tokens(Lh1Decoding& d, uint8_t* out, const uint8_t* limit) {
    BitState bits = d.bits;
    if (bits.end - bits.next < 8) return out;
    const uint8_t* const lastRefill = bits.end - 8;
    Lh1Tree& t = d.tree;
    while (out < limit && bits.next <= lastRefill) {
        refillFromChunk(bits);
        uint64_t window = bits.window;
        uint32_t node = t.child[root];
        int32_t used = 0;
        while (!isLeaf(node)) {
            node = t.child[node + static_cast<uint32_t>(window >> 63)];
            window <<= 1;
            ++used;
        }
        // Deeper than a refill holds (never for the weights a tree can reach):
        // the careful path takes this token.
        if (used + positionBits > bits.count) break;
        const uint32_t symbol = node - slotCount;
        update(t, symbol);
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
        copyMatch(out, (code.high << 6 | low) + 1, length);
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
    t.lastOfWeight.assign(Lh1Tree::rebuildWeight + 1, 0);
    indexWeights(t);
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
        d.remaining, [](uint8_t* out, const uint8_t*) { return out; }, [&](uint8_t* out) { return lh1Token(d, body, out); });
}

}  // namespace Lha
