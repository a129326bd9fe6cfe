// The sliding dictionary: literal and copy tokens expanded into bytes.
//
// Output is built in blocks of exactly n bytes (the window size) counted from
// the member's first byte. A byte may copy from its own block or from the one
// before, so the buffer holds two blocks: the previous one in [0, n) and the
// one being built in [n, 2n). Copy sources are therefore always contiguous.
//
// fillBlock draws all units (one byte each; a copy of length L is L units) of
// the next block from the token source before any of its bytes are handed
// out, so a failure of the token source stops the member before that block.
// A fault in a byte's value (offset 0, a reach past the history) belongs to
// that byte: the block records where its valid bytes end and why, and the
// consumer raises it only if it asks for that byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Lha {

struct SlideToken {
    enum class Kind : uint8_t { Code, RefDic };
    Kind kind;
    uint8_t code;    // Code: the literal byte
    int64_t offset;  // RefDic: 1 = the byte just before
    int64_t len;     // RefDic: bytes produced; 0 or less produces none

    static SlideToken literal(uint8_t c) { return {Kind::Code, c, 0, 0}; }
    static SlideToken copy(int64_t offset, int64_t len) { return {Kind::RefDic, 0, offset, len}; }
};

class SlideDic {
public:
    explicit SlideDic(int32_t windowSize);

    struct Block {
        int32_t filled = 0;                  // units drawn; 0 means no block: the output has ended
        std::span<const uint8_t> valid;      // bytes from the block start up to the first faulty one
        std::string failure;                 // raised when the byte after `valid` is asked for
    };

    // Draws the units of the next block; nextToken() returns std::nullopt at the end of the tokens.
    template <class NextToken>
    Block fillBlock(NextToken&& nextToken);

    int32_t windowSize() const { return n_; }

private:
    // Expands up to `count` units of a copy at the current position; returns the units left over.
    int64_t copyUnits(int64_t offset, int64_t count);
    void startBlock();
    Block finishBlock();

    int32_t n_;
    std::vector<uint8_t> buffer_;  // 2n bytes
    int64_t blocks_ = 0;           // blocks emitted so far
    int32_t i_ = 0;                // position in the block being built
    int32_t faultAt_ = 0;          // first faulty position of that block, n if none
    std::string fault_;
    int64_t pendingOffset_ = 0;    // a copy that runs on into the next block
    int64_t pendingUnits_ = 0;
};

template <class NextToken>
SlideDic::Block SlideDic::fillBlock(NextToken&& nextToken) {
    startBlock();
    uint8_t* const current = buffer_.data() + n_;
    while (i_ < n_) {
        const std::optional<SlideToken> token = nextToken();
        if (!token) break;
        if (token->kind == SlideToken::Kind::Code) {
            if (i_ < faultAt_) current[i_] = token->code;
            ++i_;
        } else if (token->len > 0) {
            const int64_t left = copyUnits(token->offset, token->len);
            if (left > 0) {
                pendingOffset_ = token->offset;
                pendingUnits_ = left;
            }
        }
    }
    return finishBlock();
}

// Expands a whole token sequence: the first `size` bytes of the output, or all of
// them if there are fewer. Stops with the failure of the first faulty byte asked for.
std::vector<uint8_t> slideDecode(int64_t size, int32_t windowSize, std::span<const SlideToken> tokens);

}  // namespace Lha
