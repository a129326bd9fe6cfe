// The sliding dictionary: literal and copy tokens expanded into bytes.
//
// Output is built in dictionary blocks of exactly n bytes (the window size)
// counted from the member's first byte. A byte may copy from its own dictionary
// block or from the one before, which always lie side by side in the buffer:
// dictionary blocks are built one after another until the buffer is full, then
// the last one moves to the front as the history of the next. Copy sources are
// therefore always contiguous, and small windows move their history only once
// in many blocks.
//
// fillDicBlock draws all units (one byte each; a copy of length L is L units)
// of the next dictionary block from the token source before any of its bytes
// are handed out. A failure of the token source (a cut or damaged body) ends
// the dictionary block after the units of every token drawn before it, which
// are often all that is left of a damaged member; the dictionary block keeps
// the failure for the consumer to raise once it has taken those bytes. A fault
// in a byte's value (offset 0, a reach past the history) belongs to that byte:
// the dictionary block records where its valid bytes end and why, and the
// consumer raises it only if it asks for that byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/CopyMatch.h"
#include "common/Error.h"

namespace lhx {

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

    struct DicBlock {
        int32_t filled = 0;              // units drawn; 0 means no dictionary block: the output has ended
        std::span<const uint8_t> valid;  // bytes from its start up to the first faulty one
        Deferred<> rest;                 // fails, when asked for, if any byte after `valid` is
        // The token source's failure that ended the dictionary block after
        // `filled` units, if any; it fails the member even when the member's
        // bytes end before it, as the body it ends is the member's.
        Deferred<> tokenFailure;
    };

    // Draws the units of the next dictionary block. Before each token it lets
    // fastFill() write what it can straight into the buffer (see cursor()); then
    // nextToken() gives one token, or std::nullopt at the end of the tokens.
    template <class FastFill, class NextToken>
    DicBlock fillDicBlock(FastFill&& fastFill, NextToken&& nextToken) {
        startDicBlock();
        Deferred<> tokenFailure;
        while (!dicBlockFull()) {
            fastFill();
            if (dicBlockFull()) break;
            std::optional<SlideToken> token;
            try {
                token = nextToken();
            } catch (const Error& e) {
                tokenFailure = Deferred<>::failed(e);
                break;
            }
            if (!token) break;
            put(*token);
        }
        return finishDicBlock(std::move(tokenFailure));
    }

    // Direct access to the dictionary block being built, valid while no fault has
    // been met in it: a decoder may write bytes at cursor() and advance() past them,
    // and may copy from up to reach() bytes back. Up to 16 bytes past the end of the
    // dictionary block may be scribbled on.
    bool faultFree() const { return faultAt_ == windowSize_; }
    uint8_t* cursor() { return buffer_.data() + blockStart_ + filled_; }
    int32_t room() const { return windowSize_ - filled_; }
    int64_t reach() const { return (dicBlocks_ > 0 ? windowSize_ : 0) + filled_; }
    void advance(int32_t units) { filled_ += units; }

    // Makes a new dictionary carry on after `produced` bytes made elsewhere,
    // between two tokens: `recent` ends with the last of them and holds the
    // dictionary block before the current one (if any) and all of the current
    // one so far. The next dictionary block drawn is the current one, and it
    // hands out its first bytes too.
    void resume(int64_t produced, std::span<const uint8_t> recent);

private:
    void startDicBlock();
    bool dicBlockFull() const { return filled_ == windowSize_; }
    void put(const SlideToken& token);
    DicBlock finishDicBlock(Deferred<> tokenFailure);
    // Expands up to `count` bytes of a copy at the current position; returns the bytes left over.
    int64_t copyBytes(int64_t offset, int64_t count);

    int32_t windowSize_;
    int32_t bufferBlocks_;         // dictionary blocks the buffer holds, at least two
    std::vector<uint8_t> buffer_;  // those blocks and the slack of fast copies
    int32_t blockStart_;           // where the one being built starts; the previous one is just before
    int64_t dicBlocks_ = 0;        // dictionary blocks finished so far
    int32_t filled_ = 0;           // units drawn into the one being built
    int32_t faultAt_ = 0;          // its first faulty position, windowSize_ if none
    Deferred<> fault_;             // why that position is faulty
    int64_t pendingOffset_ = 0;    // a copy that runs on into the next dictionary block
    int64_t pendingUnits_ = 0;
    bool resumed_ = false;  // the next startDicBlock keeps the current dictionary block
};

}  // namespace lhx
