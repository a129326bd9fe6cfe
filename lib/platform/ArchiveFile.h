// Archive files read from disk: the library's only file input.
//
// Names are the program's text (platform/TextConversion.h) and are used
// exactly as given: no separator is converted, so the check and the open see
// the same file. On Windows every call is a wide one, with the name in
// UTF-16, and a name of MAX_PATH characters or more fails as the narrow calls
// failed it. Read and seek errors stop with "<name>: <operation>: <reason>".
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/Input.h"

namespace lhx {

// Whether an archive name names a file that is not a directory; any failure to
// examine it counts as "no". The name is used exactly as given: no backslash is
// converted, so the check and the open see the same file.
bool isArchiveFile(const std::string& name);

// An archive opened for reading; read and seek errors stop the program.
//
// Read front to back as a stream, it skips by seeking where the file is a
// regular one. Read at offsets (the search inside an executable), it must be a
// regular file. Offsets are 64-bit on every host.
class ArchiveFile final : public ArchiveInput {
public:
    explicit ArchiveFile(const std::string& name);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // The file's first bytes, up to dst.size(), without consuming them: read()
    // hands them out again. Only before anything else is read.
    size_t peekStart(std::span<uint8_t> dst) override;

    size_t read(uint8_t* dst, size_t max) override;
    // Seeks forward, never past the end of the file; 0 for a file that cannot seek.
    uint64_t skip(uint64_t n) override;

    uint64_t size() override;
    // A regular file, which can be read at any offset (a pipe cannot).
    bool isRegular() const { return regular_; }
    // Moves the stream's position: read() goes on after the bytes read here.
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override;
    // Tried on any file: a pipe's failed seek names it.
    bool canSeek() override { return true; }
    void seek(uint64_t offset) override;

private:
    uint64_t position();
    size_t readFile(uint8_t* dst, size_t max);

    std::string name_;
    std::FILE* file_;
    bool regular_ = false;
    PeekedStart peeked_;
};

}  // namespace lhx
