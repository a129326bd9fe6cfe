/*
 * Expands tokens into window-sized blocks inside one buffer. startBlock makes the last block the
 * history and resumes an unfinished copy, put adds tokens until the block is full, and finishBlock
 * reports the result; they must run in that order. A fault stops the writing but not the counting
 * of units, so tokens are consumed as if the data were good.
 */
#include "Lha/SlideDic.h"

#include <algorithm>
#include <cstring>

#include "Lha/Error.h"

namespace Lha {

SlideDic::SlideDic(int32_t windowSize) : n_(windowSize), buffer_(2 * static_cast<size_t>(windowSize) + 8) {}

void SlideDic::startBlock() {
    if (blocks_ > 0) std::memcpy(buffer_.data(), buffer_.data() + n_, static_cast<size_t>(n_));
    i_ = 0;
    faultAt_ = n_;
    fault_.clear();
    // A copy may span several blocks: with a window of 4, ten units starting at position 3 are
    // spread as 1, 4, 4 and 1.
    if (pendingUnits_ > 0) {
        const int64_t units = pendingUnits_;
        pendingUnits_ = 0;
        const int64_t left = copyUnits(pendingOffset_, units);
        if (left > 0) pendingUnits_ = left;
    }
}

int64_t SlideDic::copyUnits(int64_t offset, int64_t count) {
    const int64_t run = std::min<int64_t>(count, n_ - i_);
    if (i_ < faultAt_) {
        const int64_t history = blocks_ > 0 ? n_ : 0;
        if (offset == 0) {
            faultAt_ = i_;
            fault_ = "error makeValues: RefDic offset==0 ";
        } else if (offset < 0 || offset > history + i_) {
            // Reaching further back is valid nowhere later in this block either,
            // since the first unit of a copy has the shortest reach.
            faultAt_ = i_;
            fault_ = "makeValues: copy reaches before the history: index " + std::to_string(history + i_ - offset) +
                     " outside 0.." + std::to_string(history - 1);
        } else {
            copyMatch(buffer_.data() + n_ + i_, offset, static_cast<int32_t>(run));
        }
    }
    // Advances for faulty units too, which keeps later tokens at their proper positions.
    i_ += static_cast<int32_t>(run);
    return count - run;
}

void SlideDic::put(const SlideToken& token) {
    if (token.kind == SlideToken::Kind::Code) {
        if (i_ < faultAt_) buffer_[static_cast<size_t>(n_ + i_)] = token.code;
        ++i_;
    } else if (token.len > 0) {
        const int64_t left = copyUnits(token.offset, token.len);
        if (left > 0) {
            pendingOffset_ = token.offset;
            pendingUnits_ = left;
        }
    }
}

SlideDic::Block SlideDic::finishBlock() {
    Block block;
    block.filled = i_;
    if (i_ == 0) return block;
    ++blocks_;
    const int32_t valid = std::min(i_, faultAt_);
    // This is a view into the buffer, not a copy, so its bytes must be used before the next block
    // is built over them.
    block.valid = {buffer_.data() + n_, static_cast<size_t>(valid)};
    if (faultAt_ < i_) {
        block.failure = fault_;
    } else if (i_ < n_) {
        block.failure = "makeValues: position " + std::to_string(i_) + " of the window was never filled";
    }
    return block;
}

std::vector<uint8_t> slideDecode(int64_t size, int32_t windowSize, std::span<const SlideToken> tokens) {
    std::vector<uint8_t> out;
    SlideDic dic(windowSize);
    size_t next = 0;
    while (static_cast<int64_t>(out.size()) < size) {
        const SlideDic::Block block = dic.fillBlock([&]() -> std::optional<SlideToken> {
            if (next == tokens.size()) return std::nullopt;
            return tokens[next++];
        });
        // Tokens that end exactly at a block boundary just make the output shorter. If they end
        // inside a block, that block carries a failure, raised below when more bytes are wanted
        // than it holds.
        if (block.filled == 0) break;
        const auto wanted = static_cast<size_t>(size - static_cast<int64_t>(out.size()));
        out.insert(out.end(), block.valid.begin(), block.valid.begin() + std::min(wanted, block.valid.size()));
        if (wanted > block.valid.size() && !block.failure.empty()) fail(block.failure);
    }
    return out;
}

}  // namespace Lha
