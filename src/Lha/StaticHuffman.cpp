#include "Lha/StaticHuffman.h"

#include <algorithm>

namespace Lha {

std::optional<StaticHuffmanParams> staticHuffmanParams(CompType type) {
    switch (type) {
    case CompType::LH4:
        return StaticHuffmanParams{4096, 4};
    case CompType::LH5:
        return StaticHuffmanParams{8192, 4};
    case CompType::LH6:
        return StaticHuffmanParams{65536, 5};
    case CompType::LH7:
        return StaticHuffmanParams{65536, 5};
    case CompType::LHX:
        return StaticHuffmanParams{524288, 5};
    default:
        return std::nullopt;
    }
}

TokenRead decodeToken(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source) {
    const SymbolRead symbol = decodeSymbol(symbolTree, s, source);
    if ((symbol.symbol & 0x100) == 0) return {SlideToken::literal(static_cast<uint8_t>(symbol.symbol)), symbol.state};
    const int64_t length = (symbol.symbol & 0xFF) + 3;
    const PositionRead position = decodePosition(positionTree, symbol.state, source);
    return {SlideToken::copy(position.position + 1, length), position.state};
}

std::optional<SlideToken> nextToken(BlockDecoder& blocks, ByteSource& source) {
    if (blocks.ended) return std::nullopt;
    if (blocks.tokensLeft == 0) {
        // A body that ends where a block could start simply ends the tokens.
        const BitsRead count = getBits(16, blocks.bits, source);
        if (count.value < 0) {
            blocks.ended = true;
            return std::nullopt;
        }
        CodeLengthsRead symbolLengths = readSymbolLengths(9, count.state, source);
        BitState s = symbolLengths.state;
        // Blocks often repeat their tables; the same lengths make the same tree.
        // An empty list reads its single symbol, so it is always made anew.
        if (symbolLengths.lengths.empty() || symbolLengths.lengths != blocks.symbolLengths) {
            TreeRead symbols = makeTree(9, symbolLengths.lengths, symbolTableBits, s, source);
            blocks.symbolTree = std::move(symbols.tree);
            blocks.symbolLengths = std::move(symbolLengths.lengths);
            s = symbols.state;
        }
        TreeRead positions = readTree(blocks.positionBits, -1, positionTableBits, s, source);
        blocks.positionTree = std::move(positions.tree);
        blocks.bits = positions.state;
        blocks.tokensLeft = std::max<int64_t>(count.value, 1);  // a count of 0 still holds one token
    }
    const TokenRead t = decodeToken(blocks.symbolTree, blocks.positionTree, blocks.bits, source);
    blocks.bits = t.state;
    --blocks.tokensLeft;
    return t.token;
}

namespace {

// The fast path: decodes the plain tokens of the current block straight into the
// dictionary block while nothing unusual can happen: enough bits in hand for the
// whole token, table entries that resolve to symbols, a copy that stays inside
// the dictionary block and within reach. Anything else stops it before the
// token's first bit is taken, and the careful path (nextToken and the
// dictionary's own token expansion) takes over for that token, so both consume
// the same bits and raise the same failures at the same byte.
void decodeFast(SlideDic& dic, BlockDecoder& blocks) {
    if (!dic.faultFree() || blocks.tokensLeft == 0) return;
    static_assert(symbolTableBits + positionTableBits + 30 <= refilledBits,
                  "a refill must hold the longest token the tables resolve: symbol, position code, 30 extra bits");
    // A local copy: the output pointer may alias anything, so fields reached
    // through a reference would be reloaded after every byte written.
    BitState bits = blocks.bits;
    uint8_t* const start = dic.cursor();
    uint8_t* out = start;
    uint8_t* const end = start + dic.room();
    // A copy may reach back to here: the previous dictionary block, if any, and this one so far.
    const uint8_t* const reachLimit = start - dic.reach();
    const uint32_t* const symbolTable = blocks.symbolTree.table();
    const uint32_t* const positionTable = blocks.positionTree.table();
    int64_t tokensLeft = blocks.tokensLeft;

    if (out == end || bits.end - bits.next < 8) return;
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
            *out++ = static_cast<uint8_t>(symbol);
        } else {
            const auto length = static_cast<int32_t>((symbol & 0xFFu) + 3);
            const uint64_t afterSymbol = bits.window << symbolBits;
            const uint32_t positionEntry = positionTable[afterSymbol >> (64 - positionTableBits)];
            if (!HTree::isSymbolEntry(positionEntry)) break;
            const auto positionBits = static_cast<int32_t>(HTree::entryBits(positionEntry));
            const auto code = static_cast<int32_t>(HTree::entryValue(positionEntry));
            const uint64_t afterPosition = afterSymbol << positionBits;
            // Position code p stands for 2^(p-1) + (p-1 extra bits); code 0 for 0.
            const int32_t extraBits = code - (code > 0 ? 1 : 0);
            const uint64_t extra = (afterPosition >> (63 - extraBits)) >> 1;
            const int64_t offset = 1 + ((int64_t{1} << code) >> 1) + static_cast<int64_t>(extra);
            if (offset > out - reachLimit || length > end - out) break;
            bits.window = afterPosition << extraBits;
            bits.count -= symbolBits + positionBits + extraBits;
            copyMatch(out, offset, length);
            out += length;
        }
        if (--tokensLeft == 0 || out >= end || bits.next > lastRefill) break;
        // Look the next symbol up before the refill when the window already holds its bits.
        const bool enoughForSymbol = bits.count >= symbolTableBits;
        symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
        refillFromChunk(bits);
        if (!enoughForSymbol) symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
    }
    blocks.bits = bits;
    blocks.tokensLeft = tokensLeft;
    dic.advance(static_cast<int32_t>(out - start));
}

}  // namespace

StaticHuffmanDecoding::StaticHuffmanDecoding(StaticHuffmanParams params, int64_t size)
    : dic(params.windowSize), remaining(size) {
    blocks.positionBits = params.positionBits;
}

std::span<const uint8_t> nextPiece(StaticHuffmanDecoding& d, ByteSource& body) {
    if (d.remaining <= 0) return {};
    d.pendingFailure.get();
    const SlideDic::DicBlock block = d.dic.fillDicBlock([&] { decodeFast(d.dic, d.blocks); },
                                                         [&] { return nextToken(d.blocks, body); });
    if (block.filled == 0) {
        d.remaining = 0;  // the tokens ended at a window boundary: the output is shorter
        return {};
    }
    const auto take = static_cast<size_t>(std::min<int64_t>(d.remaining, static_cast<int64_t>(block.valid.size())));
    d.remaining -= static_cast<int64_t>(take);
    if (d.remaining > 0) {
        if (take == 0) block.rest.get();
        d.pendingFailure = block.rest;
    }
    return block.valid.first(take);
}

}  // namespace Lha
