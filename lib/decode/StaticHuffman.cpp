#include "decode/StaticHuffman.h"

#include <algorithm>

namespace lhx {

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

bool isLharkMember(const Header& header) {
    const auto* level1 = std::get_if<Lv1Header>(&header);
    return level1 != nullptr && level1->compType.ok() && level1->compType.get() == CompType::LH7 &&
           level1->osType.ok() && level1->osType.get() == ' ';
}

std::optional<StaticHuffmanParams> staticHuffmanParams(const Header& header) {
    if (isLharkMember(header)) return lharkParams;
    return staticHuffmanParams(compType(header));
}

TokenRead decodeToken(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source) {
    const SymbolRead symbol = decodeSymbol(symbolTree, s, source);
    if ((symbol.symbol & 0x100) == 0) return {SlideToken::literal(static_cast<uint8_t>(symbol.symbol)), symbol.state};
    const int64_t length = (symbol.symbol & 0xFF) + 3;
    const PositionRead position = decodePosition(positionTree, symbol.state, source);
    return {SlideToken::copy(position.position + 1, length), position.state};
}

TokenRead decodeTokenLhark(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source) {
    const SymbolRead symbol = decodeSymbol(symbolTree, s, source);
    if (symbol.symbol < 256) return {SlideToken::literal(static_cast<uint8_t>(symbol.symbol)), symbol.state};
    if (symbol.symbol > 288) fail("LHARK: symbol out of range: " + std::to_string(symbol.symbol));
    int64_t length = 514;
    BitState after = symbol.state;
    if (symbol.symbol < 264) {
        length = symbol.symbol - 253;
    } else if (symbol.symbol < 288) {
        const int32_t extraBits = (symbol.symbol - 260) / 4;
        const BitsRead extra = readBits(extraBits, after, source);
        length = ((4 + int64_t{symbol.symbol % 4}) << extraBits) + extra.value + 3;
        after = extra.state;
    }
    const SymbolRead code = decodeSymbol(positionTree, after, source);
    if (code.symbol > 31) fail("LHARK: position code out of range: " + std::to_string(code.symbol));
    if (code.symbol <= 3) return {SlideToken::copy(code.symbol + 1, length), code.state};
    const int32_t extraBits = (code.symbol - 2) / 2;
    const BitsRead extra = readBits(extraBits, code.state, source);
    const int64_t position = ((2 + int64_t{code.symbol % 2}) << extraBits) + extra.value;
    return {SlideToken::copy(position + 1, length), extra.state};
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
    const TokenRead t = blocks.tokens == TokenForm::Lhark
                            ? decodeTokenLhark(blocks.symbolTree, blocks.positionTree, blocks.bits, source)
                            : decodeToken(blocks.symbolTree, blocks.positionTree, blocks.bits, source);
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
template <TokenForm form>
void decodeFast(SlideDic& dic, BlockDecoder& blocks) {
    if (!dic.faultFree() || blocks.tokensLeft == 0) return;
    static_assert(symbolTableBits + positionTableBits + 30 <= refilledBits,
                  "a refill must hold the longest token the tables resolve: symbol, position code, 30 extra bits");
    static_assert(symbolTableBits + 6 + positionTableBits + 14 <= refilledBits,
                  "and LHARK's: symbol, 6 length bits, position code, 14 extra bits");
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
            if (offset > out - reachLimit || length > end - out) break;
            bits.window = afterPosition << extraBits;
            bits.count -= symbolBits + lengthExtraBits + positionBits + extraBits;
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
    blocks.tokens = params.tokens;
}

std::span<const uint8_t> nextPiece(StaticHuffmanDecoding& d, ByteSource& body) {
    if (d.remaining <= 0) return {};
    d.pendingFailure.get();
    const SlideDic::DicBlock block = d.dic.fillDicBlock(
        [&] {
            if (d.blocks.tokens == TokenForm::Lhark) {
                decodeFast<TokenForm::Lhark>(d.dic, d.blocks);
            } else {
                decodeFast<TokenForm::Standard>(d.dic, d.blocks);
            }
        },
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

}  // namespace lhx
