// Bits appended most significant first, as the static-Huffman reader takes
// them: putBits(3, 0b101) appends 1, 0, 1. Whole bytes collect in a buffer
// that drain() hands to a ByteSink; finish() pads the last byte with zero bits.
//
// Invariants: fewer than 8 bits are pending between calls, and they are
// already stored, highest first and followed by zero bits, in the byte at
// used_; the buffer keeps 8 bytes of room past used_, so that a field goes out
// in one unconditional 8-byte store (no branch on how full the word is, which
// a stream of codes of varying widths would mispredict).
//
// Memory: the buffer holds what was put since the last drain().
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "encode/ByteSink.h"

namespace lhx {

class BitSink {
public:
    // The widest field putBits takes: a copy's symbol code, position code and
    // extra bits (16 + 16 + 15) fit.
    static constexpr int widestField = 56;

    // Fields put with the sink's state in a local, which a loop of many keeps
    // in registers; startRun makes room for `maxBits` more bits first, and
    // endRun hands the state back. Nothing else may be put in between.
    class Run {
    public:
        // Appends the low `width` bits of value (0 to widestField bits; the
        // bits above `width` must be 0), highest first.
        void putBits(int width, uint64_t value) {
            acc_ = (acc_ << width) | value;
            pending_ += width;
            // The pending bits at the top of the word; in two shifts, as pending_ may be 0.
            const uint64_t word = acc_ << (63 - pending_) << 1;
            const uint64_t stored = std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
            std::memcpy(at_, &stored, 8);
            at_ += pending_ >> 3;
            pending_ &= 7;
        }

    private:
        friend class BitSink;
        Run(uint64_t acc, int pending, uint8_t* at) : acc_(acc), pending_(pending), at_(at) {}
        uint64_t acc_;
        int pending_;
        uint8_t* at_;
    };

    Run startRun(uint64_t maxBits) {
        const size_t room = static_cast<size_t>(maxBits / 8) + 9;
        if (used_ + room > buffer_.size()) grow(used_ + room);
        return Run(acc_, pending_, buffer_.data() + used_);
    }
    void endRun(const Run& run) {
        acc_ = run.acc_;
        pending_ = run.pending_;
        used_ = static_cast<size_t>(run.at_ - buffer_.data());
    }

    // One field, as Run::putBits.
    void putBits(int width, uint64_t value) {
        Run run = startRun(widestField);
        run.putBits(width, value);
        endRun(run);
    }

    // Appends `bitCount` bits held most significant first in `bytes` (as
    // finish() leaves them; the bits past bitCount are ignored): another
    // sink's bits joined on at whatever bit this one stands.
    void putStream(std::span<const uint8_t> bytes, uint64_t bitCount);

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
    void grow(size_t size);

    uint64_t acc_ = 0;             // its low pending_ bits are the pending ones
    int pending_ = 0;              // below 8
    std::vector<uint8_t> buffer_;  // bytes 0 to used_ - 1 are put
    size_t used_ = 0;
    uint64_t drained_ = 0;
};

}  // namespace lhx
