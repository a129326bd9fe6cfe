// The method "-lh1-": an adaptive Huffman code for literal bytes and copy
// lengths, a fixed prefix code for the high 6 bits of a copy's distance, and a
// 4096-byte ring that starts as spaces.
//
// The adaptive code is a binary tree of 314 leaves (bytes 0 to 255, copy lengths
// 3 to 60) in 627 slots. Between two symbols:
//   - slot 626 holds the root; an inner node's children sit in two adjacent
//     lower slots;
//   - weights never decrease from slot to slot, and an inner node weighs what
//     its children weigh together (so the code is a Huffman code of the counts).
// After each symbol its leaf moves to the highest slot of its weight, its weight
// grows by one, and the same happens to each node on the way up. When the root
// has reached 32768, all weights are halved (rounding up) and the tree is built
// anew before the next update. The decoder repeats the encoder's model exactly,
// tie-breaks included, or everything after a difference is wrong.
//
// A copy's distance is 1 + (high 6 bits, in a code of 3 to 8 bits) * 64 + 6
// plain bits. The ring's initial spaces are real data: a copy may reach up to
// 4096 bytes before the member's first byte and reads spaces there. Every bit
// sequence is valid, so the only way to end is a body that runs out, which ends
// the output after the last complete literal or copy.
//
// The fast path decodes whole tokens from a refilled 64-bit window while the
// input chunk holds a whole refill; the careful path reads bit by bit and is the
// reference the tests and the fuzz target hold the fast one to. Both use the
// same tree and update.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/BitReader.h"
#include "decode/RingOutput.h"

namespace lhx {

struct Lh1Tree {
    static constexpr uint32_t symbolCount = 314;
    static constexpr uint32_t slotCount = 627;
    static constexpr uint32_t root = 626;
    static constexpr uint32_t rebuildWeight = 32768;

    // Per slot: an inner node's first child slot, or slotCount + symbol for a leaf.
    std::array<uint16_t, slotCount> child;
    // Per slot, its parent's slot (the root's entry is unused); then, at
    // slotCount + symbol, the slot of each symbol's leaf; then one spare entry.
    std::array<uint16_t, slotCount + symbolCount + 1> up;
    std::array<uint16_t, slotCount> weight;
    // For every weight that a slot below the root has, the highest slot with it
    // (other entries are stale): where a node moves before its weight grows.
    std::vector<uint16_t> lastOfWeight;
};

// Every symbol a leaf of weight 1, paired in slot order.
Lh1Tree initialTree();
// The model's step after decoding `symbol`, with the rebuild it may need first.
void updateTree(Lh1Tree& tree, uint32_t symbol);

struct Lh1Decoding {
    explicit Lh1Decoding(int64_t size);
    Lh1Tree tree;
    RingOutput output;
    BitState bits;
    int64_t remaining;  // bytes of the member not yet handed out
};

// The member's next piece of bytes, empty once the member is complete or its body has ended.
std::span<const uint8_t> nextPiece(Lh1Decoding& d, ByteSource& body);
// The same bytes, bit by bit (the reference for the fast path).
std::span<const uint8_t> nextPieceCarefully(Lh1Decoding& d, ByteSource& body);

}  // namespace lhx
