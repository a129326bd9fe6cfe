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
#include <cstring>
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
    Block fillBlock(NextToken&& nextToken) {
        startBlock();
        while (!blockFull()) {
            const std::optional<SlideToken> token = nextToken();
            if (!token) break;
            put(*token);
        }
        return finishBlock();
    }

    // The steps of fillBlock, for a decoder that writes plain tokens itself.
    void startBlock();
    bool blockFull() const { return i_ == n_; }
    void put(const SlideToken& token);
    Block finishBlock();

    // Direct access to the block being built, valid while no fault has been met in it:
    // a decoder may write bytes at cursor() and advance() past them, and may copy from up
    // to reach() bytes back. Up to 8 bytes past the block end may be scribbled on.
    bool clean() const { return faultAt_ == n_; }
    uint8_t* cursor() { return buffer_.data() + n_ + i_; }
    int32_t room() const { return n_ - i_; }
    int64_t reach() const { return (blocks_ > 0 ? n_ : 0) + i_; }
    void advance(int32_t units) { i_ += units; }

private:
    // Expands up to `count` units of a copy at the current position; returns the units left over.
    int64_t copyUnits(int64_t offset, int64_t count);

    int32_t n_;
    std::vector<uint8_t> buffer_;  // 2n bytes and the slack of fast copies
    int64_t blocks_ = 0;           // blocks emitted so far
    int32_t i_ = 0;                // position in the block being built
    int32_t faultAt_ = 0;          // first faulty position of that block, n if none
    std::string fault_;
    int64_t pendingOffset_ = 0;    // a copy that runs on into the next block
    int64_t pendingUnits_ = 0;
};

// Copies len bytes from offset bytes back, the source overlapping the destination
// when offset < len. Writes up to 7 bytes past the end when offset >= 8.
inline void copyMatch(uint8_t* dst, int64_t offset, int32_t len) {
    const uint8_t* src = dst - offset;
    if (offset >= 8) {
        for (int32_t k = 0; k < len; k += 8) std::memcpy(dst + k, src + k, 8);
    } else if (offset == 1) {
        std::memset(dst, *src, static_cast<size_t>(len));
    } else {
        for (int32_t k = 0; k < len; ++k) dst[k] = src[k];
    }
}

// Expands a whole token sequence: the first `size` bytes of the output, or all of
// them if there are fewer. Stops with the failure of the first faulty byte asked for.
// It holds the whole output, so it is for token lists already in memory (tests);
// members are expanded window by window with fillBlock.
std::vector<uint8_t> slideDecode(int64_t size, int32_t windowSize, std::span<const SlideToken> tokens);

}  // namespace Lha
