// The blocks of a static-Huffman body from the writer's side: a block is its
// token count (16 bits), the code-length table, the symbol table, the position
// table, then its tokens, each table built from the block's own counts.
//
// A table of two or more used symbols is written with complete codes of at
// most 16 bits; a table of one used symbol, or none, in its one-symbol form
// (count 0, then the symbol, or 0). The symbol table's lengths are written as
// code-length symbols: 0 for one zero length, 1 with 4 bits for 3 to 18, 2
// with 9 bits for 20 to 531, 3 to 18 for the lengths 1 to 16; no zero run
// passes the table's count. The code-length table's 2-bit field of skipped
// entries after its third entry is written whenever its count is 3 or more.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "encode/BitSink.h"

namespace lhx {

inline constexpr int symbolCount = 510;  // 256 literals, then copy lengths 3 to 256
inline constexpr int codeLengthSymbolCount = 19;
inline constexpr int longestCode = 16;
inline constexpr int minCopy = 3;
inline constexpr int maxCopy = 256;

// A Code (symbol = the byte) or a RefDic (symbol = 256 + length - 3, distance = q + 1).
struct Token {
    uint16_t symbol;
    uint16_t q;  // a copy's distance minus 1; 0 for a literal
};

constexpr Token literal(uint8_t byte) { return {byte, 0}; }
constexpr Token copy(int length, int distance) {
    return {static_cast<uint16_t>(256 + length - minCopy), static_cast<uint16_t>(distance - 1)};
}
constexpr bool isCopy(Token t) { return t.symbol >= 256; }
constexpr int tokenLength(Token t) { return isCopy(t) ? t.symbol - 256 + minCopy : 1; }
// The position code of a copy: the number of bits of q.
constexpr int positionCode(Token t) { return static_cast<int>(std::bit_width(static_cast<unsigned>(t.q))); }

// The shape of a method's position table.
struct PositionTable {
    int countBits;  // width of its count field (4 or 5)
    int codes;      // np: 14, 16 or 17
};

// The counts of a block's symbols and of its copies' position codes.
struct BlockCounts {
    std::array<uint32_t, symbolCount> symbols{};
    std::array<uint32_t, 17> positions{};

    void add(Token t) {
        ++symbols[t.symbol];
        if (isCopy(t)) ++positions[static_cast<size_t>(positionCode(t))];
    }
    void remove(Token t) {
        --symbols[t.symbol];
        if (isCopy(t)) --positions[static_cast<size_t>(positionCode(t))];
    }
    BlockCounts& operator+=(const BlockCounts& other) {
        for (size_t s = 0; s < symbols.size(); ++s) symbols[s] += other.symbols[s];
        for (size_t p = 0; p < positions.size(); ++p) positions[p] += other.positions[p];
        return *this;
    }
};

// The code lengths a block was written with (0: no code; a table in its
// one-symbol form gives its symbol 0 too).
struct BlockLengths {
    std::array<uint8_t, symbolCount> symbols{};
    std::array<uint8_t, 17> positions{};
};

// One block of 1 to 65535 tokens with tables from their counts. The tokens'
// distances must fit the position table (q below 2^(codes - 1)). The lengths
// used go to *lengths when given.
void putBlock(BitSink& bits, std::span<const Token> tokens, PositionTable positions, BlockLengths* lengths = nullptr);
// The same with the tokens' counts, as gathered while they were made.
void putBlock(BitSink& bits, std::span<const Token> tokens, const BlockCounts& counts, PositionTable positions,
              BlockLengths* lengths = nullptr);

// The bits of a block with these symbol and position counts (np of them), its
// count and tables included, the extra bits of its copies left out: what
// putBlock would write, less what does not depend on the block's cut.
uint64_t blockBits(std::span<const uint32_t> symbolCounts, std::span<const uint32_t> positionCounts,
                   PositionTable positions);

// The body's last block: the one token with two-symbol tables of 1-bit codes
// (the token's symbol and a partner; for a copy, its position code and a
// partner; for a literal, a one-symbol position table of 0), so that the body
// ends on the token's own bits and no longer code is consulted at its end.
void putLastBlock(BitSink& bits, Token token, PositionTable positions);

}  // namespace lhx
