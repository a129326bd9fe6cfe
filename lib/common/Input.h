// What the archive reader reads from: a stream read front to back, a file
// read at any offset, and the input an archive is opened on, which is both and
// lets its first bytes be looked at before they are read. The driver's file,
// the C API's inputs, memory and the tests' inputs implement them; the layers
// above see only these interfaces.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lhx {

class InputStream {
public:
    // Reads up to max bytes into dst; 0 means the end of the stream.
    virtual size_t read(uint8_t* dst, size_t max) = 0;
    // Passes over up to n bytes without reading them, where the stream can
    // (a file, by seeking); returns how many it passed, never more than were
    // there. Fewer than n means the stream ended or cannot skip the rest, which
    // the caller then reads through. By default nothing is skipped.
    virtual uint64_t skip(uint64_t /*n*/) { return 0; }

protected:
    ~InputStream() = default;
};

// A file read at any offset: the search for an archive inside a program sees
// nothing else of it.
class RandomAccess {
public:
    virtual uint64_t size() = 0;
    // Reads up to n bytes at offset into dst; fewer only where the file ends.
    virtual size_t readAt(uint64_t offset, uint8_t* dst, size_t n) = 0;

protected:
    ~RandomAccess() = default;
};

// What decode/OpenArchive.h opens: a program with an archive attached is
// searched through readAt and then read from the archive's start.
class ArchiveInput : public InputStream, public RandomAccess {
public:
    // The first bytes, up to dst.size() (at most 16), without consuming them:
    // read() hands them out again. Only before anything else is read.
    virtual size_t peekStart(std::span<uint8_t> dst) = 0;
    // False where the input knows that readAt and seek cannot work (callbacks
    // without a seek); a file says true and its failed seek names it.
    virtual bool canSeek() = 0;
    // read() goes on at offset.
    virtual void seek(uint64_t offset) = 0;

protected:
    ~ArchiveInput() = default;
};

// The bytes that peekStart took from a stream that cannot give them twice,
// kept until read() has handed them out again.
class PeekedStart {
public:
    // Reads the first bytes with readStream (the stream's own read) until dst
    // (or the store) is full or the stream ends; returns how many.
    template <class Read>
    size_t peek(std::span<uint8_t> dst, Read readStream) {
        begin_ = end_ = 0;
        const size_t wanted = std::min(dst.size(), bytes_.size());
        while (end_ < wanted) {
            const size_t n = readStream(bytes_.data() + end_, wanted - end_);
            if (n == 0) break;
            end_ += n;
        }
        std::copy_n(bytes_.begin(), end_, dst.begin());
        return end_;
    }
    // Up to max of the kept bytes not handed out yet; 0 once they all are.
    size_t read(uint8_t* dst, size_t max) {
        const size_t n = std::min(max, end_ - begin_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(begin_), n, dst);
        begin_ += n;
        return n;
    }
    // Passes over up to n of them; returns how many.
    uint64_t skip(uint64_t n) {
        const size_t passed = static_cast<size_t>(std::min<uint64_t>(n, end_ - begin_));
        begin_ += passed;
        return passed;
    }
    // The stream moved: the kept bytes are no longer next.
    void drop() { begin_ = end_ = 0; }

private:
    std::array<uint8_t, 16> bytes_{};
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace lhx
