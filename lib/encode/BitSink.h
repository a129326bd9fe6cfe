// Bits appended most significant first, as the static-Huffman reader takes
// them: putBits(3, 0b101) appends 1, 0, 1. Whole bytes collect in a buffer
// that drain() hands to a ByteSink; finish() pads the last byte with zero bits.
//
// Memory: the buffer holds what was put since the last drain().
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode/ByteSink.h"

namespace lhx {

class BitSink {
public:
    // Appends the low `width` bits of value (0 to 32 bits; the bits above
    // `width` must be 0), highest first.
    void putBits(int width, uint32_t value) {
        acc_ = (acc_ << width) | value;
        pending_ += width;
        if (pending_ >= 32) {
            pending_ -= 32;
            const auto word = static_cast<uint32_t>(acc_ >> pending_);
            if (used_ + 4 > buffer_.size()) grow();
            // Highest byte first, in one store.
            const uint32_t stored = std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
            std::memcpy(buffer_.data() + used_, &stored, 4);
            used_ += 4;
        }
    }

    // Bits put so far, drained or not.
    uint64_t bitCount() const { return (drained_ + used_) * 8 + static_cast<uint64_t>(pending_); }
    // Bytes the bits take up once padded.
    uint64_t byteCount() const { return (bitCount() + 7) / 8; }
    // Bytes waiting in the buffer.
    size_t buffered() const { return used_; }

    // Hands the whole bytes put so far to the sink.
    void drain(ByteSink& out);
    // Pads with zero bits to the next byte boundary and hands everything over.
    void finish(ByteSink& out);

private:
    void grow();

    uint64_t acc_ = 0;
    int pending_ = 0;              // bits in acc_ not yet in buffer_, below 32
    std::vector<uint8_t> buffer_;  // bytes 0 to used_ - 1 are put
    size_t used_ = 0;
    uint64_t drained_ = 0;
};

}  // namespace lhx
