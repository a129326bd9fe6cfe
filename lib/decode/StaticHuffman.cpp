#include "decode/StaticHuffman.h"

#include <algorithm>

#include "decode/CopyMatch.h"
#include "decode/PlainTokens.h"

namespace lhx {

namespace {

// The fast path: the plain tokens of the current block straight into the
// dictionary block (decode/PlainTokens.h); a copy may reach back into the
// previous dictionary block, if any, and this one so far.
struct DicBlockOutput {
    using Element = uint8_t;
    uint8_t* out;
    uint8_t* end;
    const uint8_t* reachLimit;
    bool reaches(int64_t offset) const { return offset <= out - reachLimit; }
    void copy(int64_t offset, int32_t length) {
        copyMatch(out, offset, length);
        out += length;
    }
};

template <TokenForm form>
void decodeFast(SlideDic& dic, BlockDecoder& blocks) {
    if (!dic.faultFree()) return;
    uint8_t* const start = dic.cursor();
    DicBlockOutput output{start, start + dic.room(), start - dic.reach()};
    decodePlainTokens<form>(blocks, output);
    dic.advance(static_cast<int32_t>(output.out - start));
}

}  // namespace

StaticHuffmanDecoding::StaticHuffmanDecoding(StaticHuffmanParams params, int64_t size)
    : dic(params.windowSize), remaining(size) {
    blocks.positionBits = params.positionBits;
    blocks.tokens = params.tokens;
}

std::span<const uint8_t> nextPiece(StaticHuffmanDecoding& d, ByteSource& body) {
    d.pendingFailure.get();
    if (d.remaining <= 0) return {};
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
        block.tokenFailure.get();
        d.remaining = 0;  // the tokens ended at a window boundary: the output is shorter
        return {};
    }
    const auto take = static_cast<size_t>(std::min<int64_t>(d.remaining, static_cast<int64_t>(block.valid.size())));
    d.remaining -= static_cast<int64_t>(take);
    // The bytes before a fault go out first; the fault is raised on the next call.
    if (d.remaining > 0) {
        if (take == 0) block.rest.get();
        d.pendingFailure = block.rest;
    } else {
        d.pendingFailure = block.tokenFailure;
    }
    return block.valid.first(take);
}

}  // namespace lhx
