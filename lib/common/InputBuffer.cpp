#include "common/InputBuffer.h"

#include <algorithm>
#include <cstring>

namespace lhx {

bool InputBuffer::fill(size_t wanted) {
    if (end_ - begin_ >= wanted) return true;
    if (ended_) return false;
    // Marked bytes stay while the wanted ones fit behind them.
    if (marked_ && begin_ - mark_ + wanted > capacity) marked_ = false;
    const size_t keep = marked_ ? mark_ : begin_;
    if (keep > 0) {
        std::memmove(buffer_.get(), buffer_.get() + keep, end_ - keep);
        end_ -= keep;
        begin_ -= keep;
        mark_ -= marked_ ? keep : 0;
    }
    while (end_ - begin_ < wanted) {
        const size_t got = stream_.read(buffer_.get() + end_, capacity - end_);
        if (got == 0) {
            ended_ = true;
            return false;
        }
        end_ += got;
    }
    return true;
}

std::span<const uint8_t> InputBuffer::take(uint64_t max) {
    if (max == 0 || (begin_ == end_ && !fill(1))) return {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(max, end_ - begin_));
    const std::span<const uint8_t> piece(buffer_.get() + begin_, n);
    begin_ += n;
    consumed_ += n;
    return piece;
}

size_t InputBuffer::readInto(std::span<uint8_t> dst) {
    if (dst.empty()) return 0;
    if (begin_ == end_ && !ended_) {
        const size_t got = stream_.read(dst.data(), dst.size());
        if (got == 0) ended_ = true;
        consumed_ += got;
        marked_ = false;  // those bytes never were in the buffer
        return got;
    }
    const std::span<const uint8_t> piece = take(dst.size());
    std::copy(piece.begin(), piece.end(), dst.begin());
    return piece.size();
}

uint64_t InputBuffer::skip(uint64_t n) {
    uint64_t skipped = 0;
    while (skipped < n) {
        if (begin_ == end_ && !ended_ && !marked_) {
            // Past the buffer the stream skips where it can; marked bytes are
            // read through instead, so that they stay while the buffer holds them.
            const uint64_t passed = stream_.skip(n - skipped);
            consumed_ += passed;
            skipped += passed;
            if (passed > 0) continue;
        }
        const std::span<const uint8_t> piece = take(n - skipped);  // counted there
        if (piece.empty()) break;
        skipped += piece.size();
    }
    return skipped;
}

void InputBuffer::mark() {
    marked_ = true;
    mark_ = begin_;
}

bool InputBuffer::rewind() {
    if (!marked_) return false;
    consumed_ -= begin_ - mark_;
    begin_ = mark_;
    marked_ = false;
    return true;
}

}  // namespace lhx
