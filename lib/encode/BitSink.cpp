/*
 * Moves bits in bulk: joins another stream on at any bit offset and passes completed bytes to a
 * ByteSink. A drain leaves the pending bits in acc_, from which the next field stores them again,
 * so it may fall between any two puts.
 */
#include "encode/BitSink.h"

#include <algorithm>

namespace lhx {

void BitSink::grow(size_t size) { buffer_.resize(std::max({size, buffer_.size() * 2, size_t{1} << 10})); }

void BitSink::putStream(std::span<const uint8_t> bytes, uint64_t bitCount) {
    size_t at = 0;
    if (pending_ == 0 && bitCount >= 8) {
        // On a byte boundary: the whole bytes as they are.
        at = static_cast<size_t>(bitCount / 8);
        // Room for the copy, the cleared byte after it and an 8-byte store.
        if (used_ + at + 9 > buffer_.size()) grow(used_ + at + 9);
        std::memcpy(buffer_.data() + used_, bytes.data(), at);
        used_ += at;
        buffer_[used_] = 0;  // where the pending bits go, highest first
        bitCount %= 8;
    }
    // Seven bytes a field: the widest putBits takes.
    constexpr uint64_t fieldBytes = widestField / 8;
    Run run = startRun(bitCount);
    for (; bitCount >= fieldBytes * 8; bitCount -= fieldBytes * 8, at += fieldBytes) {
        uint64_t field = 0;
        for (size_t k = 0; k < fieldBytes; ++k) field = field << 8 | bytes[at + k];
        run.putBits(widestField, field);
    }
    for (; bitCount >= 8; bitCount -= 8) run.putBits(8, bytes[at++]);
    // The last bits sit at the top of their byte: 3 bits of 10110000 go out as 101.
    if (bitCount > 0) run.putBits(static_cast<int>(bitCount), uint64_t{bytes[at]} >> (8 - bitCount));
    endRun(run);
}

void BitSink::drain(ByteSink& out) {
    if (used_ == 0) return;
    out.put(std::span<const uint8_t>(buffer_.data(), used_));
    drained_ += used_;
    used_ = 0;
}

void BitSink::finish(ByteSink& out) {
    if (pending_ > 0) {
        if (used_ + 1 > buffer_.size()) grow(used_ + 1);
        // Pending bits 101 become 10100000; the cast drops older bits left in acc_.
        buffer_[used_++] = static_cast<uint8_t>(acc_ << (8 - pending_));
        pending_ = 0;
    }
    drain(out);
}

}  // namespace lhx
