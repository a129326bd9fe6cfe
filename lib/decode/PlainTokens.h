// The fast token loop of the static-Huffman methods: the plain tokens of the
// current block written straight into an output buffer through the trees'
// lookup tables. Both the member's sequential decoding (bytes into the
// dictionary block) and the decoding from the middle of a body (16-bit units,
// parallel/) run this one loop; what differs, the element written and what a
// copy does besides copying, is the output's.
//
// Invariant: the loop stops before the first bit of any token that is not
// plain (a table entry that is no symbol, a symbol or position code the
// careful path fails, a copy from further back than the output allows or past
// its end, the last few bytes of the chunk), so the careful path that takes
// over consumes the same bits and raises the same failures at the same place.
#pragma once

#include <cstdint>

#include "decode/BitReader.h"
#include "decode/Huffman.h"
#include "decode/StaticHuffmanTokens.h"

namespace lhx {

static_assert(symbolTableBits + positionTableBits + 30 <= refilledBits,
              "a refill must hold the longest token the tables resolve: symbol, position code, 30 extra bits");
static_assert(symbolTableBits + 6 + positionTableBits + 14 <= refilledBits,
              "and LHARK's: symbol, 6 length bits, position code, 14 extra bits");

// What the loop needs of an output (a plain struct, copied into the loop's
// locals and back, since a store through an element pointer may alias anything
// reached through a reference):
//   Element                     the type written, uint8_t or a wider unit
//   Element* out                the next element
//   Element* end                no token is taken that would write past it
//   bool reaches(offset)        whether a copy may read from offset elements back
//   void copy(offset, length)   writes a copy at out (up to 16 elements past
//                               its end) and advances out; may move end
template <TokenForm form, class Output>
inline void decodePlainTokens(BlockDecoder& blocks, Output& output) {
    using Element = typename Output::Element;
    Output o = output;
    BitState bits = blocks.bits;
    const uint32_t* const symbolTable = blocks.symbolTree.table();
    const uint32_t* const positionTable = blocks.positionTree.table();
    int64_t tokensLeft = blocks.tokensLeft;
    if (tokensLeft == 0 || o.out >= o.end || bits.end - bits.next < 8) return;
    // A refill reads 8 bytes; the chunk's last few are left to the careful path.
    const uint8_t* const lastRefill = bits.end - 8;
    refillFromChunk(bits);
    uint32_t symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
    for (;;) {
        if (!HTree::isSymbolEntry(symbolEntry)) break;
        // Every token here takes fewer than 64 bits, so plain shifts drop them.
        const auto symbolBits = static_cast<int32_t>(HTree::entryBits(symbolEntry));
        const uint32_t symbol = HTree::entryValue(symbolEntry);
        if (symbol < 256) {
            bits.window <<= symbolBits;
            bits.count -= symbolBits;
            *o.out++ = static_cast<Element>(symbol);
        } else {
            int32_t lengthBase = 0;
            int32_t lengthExtraBits = 0;
            if (!copyLength<form>(symbol, lengthBase, lengthExtraBits)) break;
            const uint64_t afterSymbol = bits.window << symbolBits;
            // (x >> (63 - n)) >> 1: the top n bits, also for n = 0.
            const auto length = lengthBase + static_cast<int32_t>((afterSymbol >> (63 - lengthExtraBits)) >> 1);
            const uint64_t afterLength = afterSymbol << lengthExtraBits;
            const uint32_t positionEntry = positionTable[afterLength >> (64 - positionTableBits)];
            if (!HTree::isSymbolEntry(positionEntry)) break;
            const auto positionBits = static_cast<int32_t>(HTree::entryBits(positionEntry));
            int64_t positionBase = 0;
            int32_t extraBits = 0;
            if (!copyPosition<form>(HTree::entryValue(positionEntry), positionBase, extraBits)) break;
            const uint64_t afterPosition = afterLength << positionBits;
            const int64_t offset = 1 + positionBase + static_cast<int64_t>((afterPosition >> (63 - extraBits)) >> 1);
            if (!o.reaches(offset) || length > o.end - o.out) break;
            bits.window = afterPosition << extraBits;
            bits.count -= symbolBits + lengthExtraBits + positionBits + extraBits;
            o.copy(offset, length);
        }
        if (--tokensLeft == 0 || o.out >= o.end || bits.next > lastRefill) break;
        // Look the next symbol up before the refill when the window already holds its bits.
        const bool enoughForSymbol = bits.count >= symbolTableBits;
        symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
        refillFromChunk(bits);
        if (!enoughForSymbol) symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
    }
    blocks.bits = bits;
    blocks.tokensLeft = tokensLeft;
    output = o;
}

}  // namespace lhx
