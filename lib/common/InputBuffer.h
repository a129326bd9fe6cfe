// The archive's single read buffer of 128 KiB.
//
// The archive is consumed front to back in one pass: header bytes one at a
// time, member bodies as spans of the buffer. Bytes already handed out are
// never needed again, so memory stays at one buffer whatever the archive size.
// The buffer is large so that reading costs one system call per 128 KiB and a
// stored body goes to the writer in pieces that size (or, read into the
// writer's own buffers, skips this one).
// The stream behind it is the driver's (a file) or a test's (memory).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/Input.h"

namespace lhx {

class InputBuffer {
public:
    static constexpr size_t capacity = size_t{1} << 17;

    explicit InputBuffer(InputStream& stream) : stream_(stream), buffer_(new uint8_t[capacity]) {}
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    // The next byte, or -1 at the end of the archive.
    int getByte() {
        if (begin_ == end_ && !fill(1)) return -1;
        ++consumed_;
        return buffer_[begin_++];
    }
    // Up to max of the next bytes, at least one unless the archive has ended.
    std::span<const uint8_t> take(uint64_t max);
    // Copies up to dst.size() of the next bytes into dst; returns how many, at
    // least one unless the archive has ended. Once the buffered bytes are used
    // up, dst is read into straight from the stream: one system call as well,
    // and no copy. (A caller that fills large buffers so reads large pieces.)
    size_t readInto(std::span<uint8_t> dst);
    // Skips up to n bytes; returns how many there were. What lies beyond the
    // buffer is skipped by the stream where it can, so a large body costs no
    // reading.
    uint64_t skip(uint64_t n);
    bool atEnd() { return begin_ == end_ && !fill(1); }
    // Up to n of the next bytes (n at most the capacity) without consuming them;
    // fewer only at the end of the archive.
    std::span<const uint8_t> peek(size_t n) {
        fill(n);
        return {buffer_.get() + begin_, std::min(n, end_ - begin_)};
    }
    // The bytes consumed so far (taken, read, skipped) since the stream's start.
    uint64_t position() const { return consumed_; }

    // Keeps the bytes from here on in the buffer, as far as it holds them, so
    // that rewind() can come back here: a damaged header is searched again
    // from just past its first byte. The mark is dropped once the bytes since
    // it no longer fit (more than the capacity, or a part read past the
    // buffer), and by unmark(). While there is a mark, skip() reads.
    void mark();
    void unmark() { marked_ = false; }
    // Back to the mark; false (and nothing moved) when there is none.
    bool rewind();

private:
    // Makes at least `wanted` bytes available; false when the stream ends first.
    bool fill(size_t wanted);

    InputStream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;  // on the heap: too large for a stack frame
    size_t begin_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    uint64_t consumed_ = 0;
    bool marked_ = false;
    size_t mark_ = 0;  // while marked_: where in the buffer the mark is (at most begin_)
};

}  // namespace lhx
