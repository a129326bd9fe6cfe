// Output of the ring-dictionary methods ("-lh1-", "-lz5-", "-lzs-"): blocks of
// bytes built in place, right behind the dictionary they copy from.
//
// A ring of n bytes holds the last n bytes output, at first the method's initial
// contents. Laid out flat in front of the write position, the byte that a copy
// reads d bytes back (1 <= d <= n) is simply out[-d]. So the buffer holds n bytes
// of history and then the block being built; the block goes to the writer whole,
// and before the next one starts, the n bytes in front of its end move to the
// front as the next block's history. Memory is n + blockBytes + slack, whatever
// the member's size.
//
// Decoders write whole items: a block may run past blockBytes by up to `slack`
// bytes (the longest run of items a decoder writes without looking at the end,
// plus the 15 bytes copyMatch may scribble on), and then holds those bytes too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace lhx {

class RingOutput {
public:
    RingOutput(int32_t ringBytes, int32_t blockBytes, int32_t slack)
        : ringBytes_(ringBytes),
          blockBytes_(blockBytes),
          buffer_(static_cast<size_t>(ringBytes) + static_cast<size_t>(blockBytes) + static_cast<size_t>(slack)) {}

    // The ring's contents in front of the first byte, oldest first; the decoder fills it before it starts.
    std::span<uint8_t> initialRing() { return {buffer_.data(), static_cast<size_t>(ringBytes_)}; }
    int32_t blockBytes() const { return blockBytes_; }

    // The member's next piece: a block filled with items until it holds
    // blockBytes or `remaining` bytes, first by fastRun(out, limit), which writes
    // what it safely can and returns the new end (maybe out itself), then by
    // carefulItem(out), which writes one item and returns the new end, or nullptr
    // when the body has ended: the output then ends with the items before.
    // `remaining` counts down the bytes handed out; it becomes 0 at the end.
    template <class FastRun, class CarefulItem>
    std::span<const uint8_t> nextPiece(int64_t& remaining, FastRun&& fastRun, CarefulItem&& carefulItem) {
        if (remaining <= 0) return {};
        uint8_t* const start = startBlock();
        uint8_t* out = start;
        uint8_t* const limit = start + std::min<int64_t>(blockBytes_, remaining);
        bool ended = false;
        while (out < limit) {
            out = fastRun(out, limit);
            if (out >= limit) break;
            uint8_t* const next = carefulItem(out);
            if (next == nullptr) {
                ended = true;
                break;
            }
            out = next;
        }
        lastBlockBytes_ = static_cast<size_t>(out - start);
        const auto take = static_cast<size_t>(std::min<int64_t>(out - start, remaining));
        remaining = ended ? 0 : remaining - static_cast<int64_t>(take);
        return {start, take};
    }

    // The member's output position of the byte at p, in the block being filled.
    uint64_t positionOf(const uint8_t* p) const {
        return bytesBefore_ + static_cast<uint64_t>(p - (buffer_.data() + ringBytes_));
    }

private:
    // Where the next block starts; the ringBytes in front of it are the history.
    uint8_t* startBlock() {
        if (lastBlockBytes_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + lastBlockBytes_, static_cast<size_t>(ringBytes_));
            bytesBefore_ += lastBlockBytes_;
            lastBlockBytes_ = 0;
        }
        return buffer_.data() + ringBytes_;
    }

    int32_t ringBytes_;
    int32_t blockBytes_;
    std::vector<uint8_t> buffer_;
    size_t lastBlockBytes_ = 0;  // of the block handed out last
    uint64_t bytesBefore_ = 0;
};

}  // namespace lhx
