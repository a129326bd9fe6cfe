/*
 * Turns the bits of a static-Huffman body into literals and copies, one token per call, and picks
 * the parameters a member is decoded with. nextToken carries a body's state in its BlockDecoder:
 * when the block is used up it reads the next count and trees, then passes them to the token
 * decoder of the body's form. The token decoders change nothing of the block; they return the bit
 * state after their token, and nextToken stores it once the whole token has been read.
 */
#include "decode/StaticHuffmanTokens.h"

namespace lhx {

std::optional<StaticHuffmanParams> staticHuffmanParams(CompType type) {
    const Method& method = methodOf(type);
    if (method.decoder != MethodDecoder::StaticHuffman) return std::nullopt;
    return StaticHuffmanParams{method.windowSize, method.positionBits};
}

bool isLharkMember(const Header& header) {
    const auto* level1 = std::get_if<Lv1Header>(&header);
    // Each field is asked ok() before get(), so a header with a faulty method or OS byte is
    // answered with false.
    return level1 != nullptr && level1->compType.ok() && level1->compType.get() == CompType::LH7 &&
           level1->osType.ok() && level1->osType.get() == ' ';
}

std::optional<StaticHuffmanParams> staticHuffmanParams(const Header& header) {
    // This test comes first: such a member's method is LH7 as well, and the lookup by method would
    // give it the standard token form.
    if (isLharkMember(header)) return lharkParams;
    return staticHuffmanParams(compType(header));
}

TokenRead decodeToken(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source) {
    const SymbolRead symbol = decodeSymbol(symbolTree, s, source);
    if ((symbol.symbol & 0x100) == 0) return {SlideToken::literal(static_cast<uint8_t>(symbol.symbol)), symbol.state};
    // Symbol 256 gives length 3, symbol 509 gives 256.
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
        // Symbol 264 has one extra bit: (4 + 0) * 2 + 3 gives 11 or 12, right after the 10 of
        // symbol 263. Symbol 287 has six and ends at 448 + 63 + 3 = 514.
        length = ((4 + int64_t{symbol.symbol % 4}) << extraBits) + extra.value + 3;
        after = extra.state;
    }
    const SymbolRead code = decodeSymbol(positionTree, after, source);
    if (code.symbol > 31) fail("LHARK: position code out of range: " + std::to_string(code.symbol));
    if (code.symbol <= 3) return {SlideToken::copy(code.symbol + 1, length), code.state};
    const int32_t extraBits = (code.symbol - 2) / 2;
    const BitsRead extra = readBits(extraBits, code.state, source);
    // Code 7 has two extra bits: (2 + 1) * 4 gives positions 12 to 15. Code 31 has 14 and ends at
    // 65535, which is offset 65536.
    const int64_t position = ((2 + int64_t{code.symbol % 2}) << extraBits) + extra.value;
    return {SlideToken::copy(position + 1, length), extra.state};
}

std::optional<SlideToken> nextToken(BlockDecoder& blocks, ByteSource& source) {
    if (blocks.ended) return std::nullopt;
    if (blocks.tokensLeft == 0) {
        // A body that ends where a block could start simply ends the tokens.
        const BitsRead count = getBits(16, blocks.bits, source);
        if (count.value < 0) {
            // Kept, so that later calls return nothing without asking the source again.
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
            // Stored together with the tree, so that the comparison above always speaks of the
            // tree in use.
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

}  // namespace lhx
