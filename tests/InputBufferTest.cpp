// The input buffer's skip and readInto: exact counts and bytes whether or not the
// stream can skip by itself, and no reading of what the stream skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/InputBuffer.h"

namespace {

// Bytes 0, 1, 2, ... (mod 251) in memory; reads at most maxRead at a time, and
// skips by itself when it may.
class CountingStream final : public lhx::InputStream {
public:
    CountingStream(size_t size, bool canSkip, size_t maxRead) : size_(size), canSkip_(canSkip), maxRead_(maxRead) {}

    size_t read(uint8_t* dst, size_t max) override {
        const size_t n = std::min({max, maxRead_, size_ - at_});
        for (size_t i = 0; i < n; ++i) dst[i] = byteAt(at_ + i);
        at_ += n;
        bytesRead += n;
        return n;
    }
    uint64_t skip(uint64_t n) override {
        if (!canSkip_) return 0;
        const uint64_t step = std::min<uint64_t>(n, size_ - at_);
        at_ += static_cast<size_t>(step);
        return step;
    }
    static uint8_t byteAt(size_t offset) { return static_cast<uint8_t>(offset % 251); }

    size_t bytesRead = 0;

private:
    size_t size_;
    bool canSkip_;
    size_t maxRead_;
    size_t at_ = 0;
};

// Takes `first` bytes, skips n, then reads a byte: the count skipped and the
// byte, -1 at the end.
struct SkipCase {
    const char* name;
    size_t size;
    size_t first;
    uint64_t n;
    uint64_t skipped;
};

TEST(InputBufferSkip, CountsExactlyWithOrWithoutTheStreamsSkip) {
    const size_t capacity = lhx::InputBuffer::capacity;
    // Streams of a dozen buffers and a part, whatever the capacity.
    const size_t big = 12 * capacity + 1696;
    const SkipCase cases[] = {
        {"InsideTheBuffer", big, 10, 100, 100},
        {"ToTheBuffersEnd", big, 10, capacity - 10, capacity - 10},
        {"BeyondTheBuffer", big, 10, 6 * capacity + 848, 6 * capacity + 848},
        {"ToTheEndExactly", big, 10, big - 10, big - 10},
        {"PastTheEnd", big, 10, 2 * big, big - 10},
        {"HugeCount", big, 0, UINT64_MAX, big},
        {"Nothing", 100000, 10, 0, 0},
        {"SmallStreamPastTheEnd", 300, 5, 1000, 295},
        {"EmptyStream", 0, 0, 5, 0},
    };
    for (const SkipCase& c : cases) {
        for (const bool canSkip : {false, true}) {
            for (const size_t maxRead : {size_t{7}, SIZE_MAX}) {
                CountingStream stream(c.size, canSkip, maxRead);
                lhx::InputBuffer in(stream);
                for (size_t i = 0; i < c.first; ++i) ASSERT_EQ(in.getByte(), CountingStream::byteAt(i)) << c.name;
                const std::string where =
                    std::string(c.name) + (canSkip ? " skipping" : " reading") + " maxRead " + std::to_string(maxRead);
                EXPECT_EQ(in.skip(c.n), c.skipped) << where;
                const uint64_t next = c.first + c.skipped;
                EXPECT_EQ(in.getByte(), next < c.size ? CountingStream::byteAt(next) : -1) << where;
                if (canSkip && maxRead == SIZE_MAX && c.skipped > capacity) {
                    EXPECT_LE(stream.bytesRead, 2 * capacity) << where << ": the skipped bytes were read";
                }
            }
        }
    }
}

// readInto hands out the same bytes as getByte would, whether it copies from
// the buffer or reads straight into the caller's span, in any mix of sizes.
TEST(InputBufferReadInto, HandsOutEveryByteInOrder) {
    const size_t capacity = lhx::InputBuffer::capacity;
    const size_t size = 5 * capacity + 100;
    for (const size_t maxRead : {size_t{7}, SIZE_MAX}) {
        CountingStream stream(size, false, maxRead);
        lhx::InputBuffer in(stream);
        for (size_t i = 0; i < 10; ++i) ASSERT_EQ(in.getByte(), CountingStream::byteAt(i));
        std::vector<uint8_t> buffer(capacity);
        const size_t sizes[] = {1, capacity, 3 * capacity / 4, 100, capacity / 2};
        size_t at = 10;
        for (size_t round = 0;; ++round) {
            const size_t n = in.readInto(std::span(buffer).first(sizes[round % std::size(sizes)]));
            if (n == 0) break;
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(buffer[i], CountingStream::byteAt(at + i)) << "offset " << at + i;
            at += n;
        }
        EXPECT_EQ(at, size) << "maxRead " << maxRead;
        EXPECT_EQ(in.getByte(), -1);
        EXPECT_EQ(stream.bytesRead, size) << "every byte read once";
    }
}

}  // namespace
