#include "encode/BitSink.h"

#include <algorithm>

namespace lhx {

void BitSink::grow(size_t size) { buffer_.resize(std::max({size, buffer_.size() * 2, size_t{1} << 10})); }

void BitSink::drain(ByteSink& out) {
    if (used_ == 0) return;
    out.put(std::span<const uint8_t>(buffer_.data(), used_));
    drained_ += used_;
    used_ = 0;
}

void BitSink::finish(ByteSink& out) {
    if (pending_ > 0) {
        if (used_ + 1 > buffer_.size()) grow(used_ + 1);
        buffer_[used_++] = static_cast<uint8_t>(acc_ << (8 - pending_));
        pending_ = 0;
    }
    drain(out);
}

}  // namespace lhx
