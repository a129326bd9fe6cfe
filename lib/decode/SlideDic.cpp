/*
 * Expands tokens into one window-sized dictionary block per draw, with the units split off from
 * the drawing of tokens. Each draw runs startDicBlock, then put for each token, then
 * finishDicBlock; filled_ and faultAt_ carry the state between them. A unit counts in filled_ even
 * when its byte is faulty, so block boundaries stay in step with the member's positions.
 */
#include "decode/SlideDic.h"

#include <algorithm>
#include <cstring>

namespace lhx {

namespace {

// Small windows share a buffer of this size, so that their history moves seldom.
constexpr int32_t bufferBytes = 128 * 1024;

}  // namespace

// A window of 8192 gives 131072 / 8192 = 16 blocks; from 65536 up it is 2, one for history and one
// to build.
SlideDic::SlideDic(int32_t windowSize)
    : windowSize_(windowSize),
      bufferBlocks_(std::max(2, bufferBytes / windowSize)),
      buffer_(static_cast<size_t>(bufferBlocks_) * static_cast<size_t>(windowSize) + 16),
      blockStart_(windowSize) {}

// With a window of 8192, 20000 bytes produced mean 2 finished blocks and 3616 units in the current
// one, so `recent` must end at buffer index 8192 + 3616.
void SlideDic::resume(int64_t produced, std::span<const uint8_t> recent) {
    dicBlocks_ = produced / windowSize_;
    filled_ = static_cast<int32_t>(produced % windowSize_);
    blockStart_ = windowSize_;
    if (!recent.empty()) {
        std::memcpy(buffer_.data() + blockStart_ + filled_ - recent.size(), recent.data(), recent.size());
    }
    pendingUnits_ = 0;
    resumed_ = true;
}

void SlideDic::startDicBlock() {
    // Position and history were set by resume(); going on would reset filled_ and lose the bytes
    // already made.
    if (resumed_) {
        resumed_ = false;
        faultAt_ = windowSize_;
        fault_ = {};
        return;
    }
    if (dicBlocks_ > 0) {
        // The next block needs room for itself behind the current one, which stays in place as its
        // history.
        if (blockStart_ + 2 * windowSize_ <= bufferBlocks_ * windowSize_) {
            blockStart_ += windowSize_;
        } else {
            std::memcpy(buffer_.data(), buffer_.data() + blockStart_, static_cast<size_t>(windowSize_));
            blockStart_ = windowSize_;
        }
    }
    filled_ = 0;
    faultAt_ = windowSize_;
    fault_ = {};
    // A copy longer than a whole window fills this block too and leaves units pending again.
    if (pendingUnits_ > 0) {
        const int64_t units = pendingUnits_;
        pendingUnits_ = 0;
        const int64_t left = copyBytes(pendingOffset_, units);
        if (left > 0) pendingUnits_ = left;
    }
}

int64_t SlideDic::copyBytes(int64_t offset, int64_t count) {
    const int64_t run = std::min<int64_t>(count, windowSize_ - filled_);
    if (filled_ < faultAt_) {
        const int64_t history = dicBlocks_ > 0 ? windowSize_ : 0;
        if (offset == 0) {
            faultAt_ = filled_;
            fault_ = Deferred<>::failed("error makeValues: RefDic offset==0 ");
        } else if (offset < 0 || offset > history + filled_) {
            // Reaching further back is valid nowhere later in this dictionary block
            // either, since the first unit of a copy has the shortest reach.
            faultAt_ = filled_;
            // With history 8192, filled_ 5 and offset 8200, the index is -3.
            fault_ = Deferred<>::failed("makeValues: copy reaches before the history: index " +
                                        std::to_string(history + filled_ - offset) + " outside 0.." +
                                        std::to_string(history - 1));
        } else {
            copyMatch(buffer_.data() + blockStart_ + filled_, offset, static_cast<int32_t>(run));
        }
    }
    // Advances after a fault too, though no bytes are written from there on.
    filled_ += static_cast<int32_t>(run);
    return count - run;
}

void SlideDic::put(const SlideToken& token) {
    if (token.kind == SlideToken::Kind::Code) {
        if (filled_ < faultAt_) buffer_[static_cast<size_t>(blockStart_ + filled_)] = token.code;
        ++filled_;
    } else if (token.len > 0) {
        const int64_t left = copyBytes(token.offset, token.len);
        if (left > 0) {
            pendingOffset_ = token.offset;
            pendingUnits_ = left;
        }
    }
}

SlideDic::DicBlock SlideDic::finishDicBlock(Deferred<> tokenFailure) {
    DicBlock block;
    block.filled = filled_;
    block.tokenFailure = std::move(tokenFailure);
    if (filled_ == 0) return block;
    ++dicBlocks_;
    const int32_t valid = std::min(filled_, faultAt_);
    block.valid = {buffer_.data() + blockStart_, static_cast<size_t>(valid)};
    // The earliest cause wins: a fault inside the drawn units precedes the token failure, which
    // comes after them all.
    if (faultAt_ < filled_) {
        block.rest = fault_;
    } else if (!block.tokenFailure.ok()) {
        block.rest = block.tokenFailure;
    } else if (filled_ < windowSize_) {
        block.rest =
            Deferred<>::failed("makeValues: position " + std::to_string(filled_) + " of the window was never filled");
    }
    return block;
}

}  // namespace lhx
