// The tokens of a static-Huffman body: the methods' parameters, how a block's
// symbols and position codes become literals and copies, and the block loop
// that draws them one at a time (the careful path). The member's decoding
// (StaticHuffman.h) and the fast token loop (PlainTokens.h) both build on it.
#pragma once

#include <cstdint>
#include <optional>

#include "decode/BitReader.h"
#include "decode/Huffman.h"
#include "decode/SlideDic.h"
#include "format/Header.h"
#include "format/Methods.h"

namespace lhx {

// How a block's symbols and position codes become tokens.
enum class TokenForm : uint8_t {
    Standard,  // symbol s >= 256: length s - 253; position code p >= 2: 2^(p-1) + (p-1 extra bits)
    // Symbols 264 to 287: length (4 + s mod 4) * 2^e + (e extra bits) + 3 with
    // e = (s - 260) / 4, symbol 288: length 514, symbols above it: a failure;
    // position code p >= 4: (2 + p mod 2) * 2^e + (e extra bits) with
    // e = (p - 2) / 2, codes above 31: a failure.
    Lhark,
};

struct StaticHuffmanParams {
    int32_t windowSize;
    int32_t positionBits;
    TokenForm tokens = TokenForm::Standard;
};

// Window and position-table width of a static-Huffman method (format/Methods.h); nothing for the others.
std::optional<StaticHuffmanParams> staticHuffmanParams(CompType type);

// LHARK's "-lh7-" carries no mark of its own in the body. Its archives are the
// only ones seen with a level-1 header whose OS byte is a blank, so that is
// what tells it from the usual "-lh7-"; a member misjudged fails in decoding
// or in the member check, and the other form is never tried.
bool isLharkMember(const Header& header);
inline constexpr StaticHuffmanParams lharkParams{methodOf(CompType::LH7).windowSize, 6, TokenForm::Lhark};
// The parameters a member is decoded with: LHARK's for its members, else its method's.
std::optional<StaticHuffmanParams> staticHuffmanParams(const Header& header);

// For the fast token loop (decode/PlainTokens.h), which reads a token's
// fields straight from the bit window: a copy symbol's length before its
// extra bits, and how many there are; false for a symbol the careful path fails.
template <TokenForm form>
inline bool copyLength(uint32_t symbol, int32_t& base, int32_t& extraBits) {
    if constexpr (form == TokenForm::Standard) {
        base = static_cast<int32_t>((symbol & 0xFFu) + 3);
        extraBits = 0;
    } else {
        if (symbol > 288) return false;
        extraBits = symbol < 264 || symbol == 288 ? 0 : static_cast<int32_t>(symbol - 260) / 4;
        base = symbol < 264    ? static_cast<int32_t>(symbol) - 253
               : symbol == 288 ? 514
                               : ((4 + static_cast<int32_t>(symbol % 4)) << extraBits) + 3;
    }
    return true;
}

// The same for a position code.
template <TokenForm form>
inline bool copyPosition(uint32_t code, int64_t& base, int32_t& extraBits) {
    if constexpr (form == TokenForm::Standard) {
        base = (int64_t{1} << code) >> 1;  // 2^(p-1); 0 for code 0
        extraBits = static_cast<int32_t>(code) - (code > 0 ? 1 : 0);
    } else {
        if (code > 31) return false;
        extraBits = code <= 3 ? 0 : static_cast<int32_t>(code - 2) / 2;
        base = code <= 3 ? code : (2 + int64_t{code % 2}) << extraBits;
    }
    return true;
}

struct TokenRead {
    SlideToken token;
    BitState state;
};

// One literal, or one copy: its length from the symbol, then its position.
TokenRead decodeToken(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source);
// The same in LHARK's form; fails for a symbol above 288 or a position code above 31.
TokenRead decodeTokenLhark(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source);

// The token sequence of a static-Huffman body, drawn one token at a time.
struct BlockDecoder {
    int32_t positionBits = 0;
    TokenForm tokens = TokenForm::Standard;
    BitState bits;
    int64_t tokensLeft = 0;  // in the current block; 0 means the next draw reads a new block
    bool ended = false;
    HTree symbolTree;
    CodeLengths symbolLengths;  // what symbolTree was made of; empty for a single-symbol tree
    HTree positionTree;
};

std::optional<SlideToken> nextToken(BlockDecoder& blocks, ByteSource& source);

}  // namespace lhx
