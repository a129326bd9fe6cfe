#include "encode/BitSink.h"

namespace lhx {

void BitSink::drain(ByteSink& out) {
    if (buffer_.empty()) return;
    out.put(buffer_);
    drained_ += buffer_.size();
    buffer_.clear();
}

void BitSink::finish(ByteSink& out) {
    while (pending_ >= 8) {
        pending_ -= 8;
        buffer_.push_back(static_cast<uint8_t>(acc_ >> pending_));
    }
    if (pending_ > 0) {
        buffer_.push_back(static_cast<uint8_t>(acc_ << (8 - pending_)));
        pending_ = 0;
    }
    drain(out);
}

}  // namespace lhx
