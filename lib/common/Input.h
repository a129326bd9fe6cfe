// What the archive reader reads from: a stream read front to back, and a file
// read at any offset. The driver's file, the C API's inputs, memory and the
// tests' inputs implement them; the layers above see only these interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace lhx
