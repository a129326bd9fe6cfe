// The platform's file system, as the driver and the output writer use it.
//
// Paths are built with backslashes. On Windows they are used as they are; on
// other hosts every backslash becomes '/'. Archive names are the exception: they
// are used exactly as given. Messages keep the backslash form, naming the path,
// the operation that failed and the reason.
//
// Paths are the program's text (TextConversion.h): on POSIX their bytes go to
// the system as they are, UTF-8 for decoded names and the stored bytes for raw
// ones; on Windows every call is a wide one, with the path in UTF-16, and a
// path of MAX_PATH characters or more fails as the narrow calls failed it.
// Windows errors read as the C runtime's errno texts ("File exists").
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Lha/InputBuffer.h"
#include "Lha/Sfx.h"

namespace FileSystem {

std::string hostPath(const std::string& path);

// Existence queries: any failure to examine the path counts as "no".
bool isFile(const std::string& path);  // exists and is not a directory
// The same query for an archive name, used exactly as given: no backslash is
// converted, so the check and the open see the same file.
bool isArchiveFile(const std::string& name);

void deleteFile(const std::string& path);

// Sets a closed file's modification and access times to whole seconds since
// 1970 UTC; false when the platform or the file system refuses.
bool setFileTimes(const std::string& path, int64_t secondsSince1970);

// The directories along one path, each named by the length of its path. The
// host form is made once and cut in place for every call, so that walking all
// levels of a deep path never copies it.
class PathPrefixes {
public:
    explicit PathPrefixes(const std::string& path);
    bool isDirectory(size_t length);  // any failure to examine it counts as "no"
    void createDirectory(size_t length);

private:
    template <class Call>
    auto onPrefix(size_t length, Call call);

    const std::string& path_;
#ifdef _WIN32
    std::wstring host_;  // UTF-16 for the wide calls
    std::vector<std::pair<size_t, size_t>> separators_;  // each separator's place in path_ and in host_
#else
    std::string host_;
#endif
    size_t firstNul_;
};

// An archive opened for reading; read and seek errors stop the program.
//
// Read front to back as a stream, it skips by seeking where the file is a
// regular one. Read at offsets (the search inside an executable), it must be a
// regular file. Offsets are 64-bit on every host.
class ArchiveFile : public Lha::InputStream, public Lha::RandomAccess {
public:
    explicit ArchiveFile(const std::string& name);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // The file's first bytes, up to dst.size(), without consuming them: read()
    // hands them out again. Only before anything else is read.
    size_t peekStart(std::span<uint8_t> dst);

    size_t read(uint8_t* dst, size_t max) override;
    // Seeks forward, never past the end of the file; 0 for a file that cannot seek.
    uint64_t skip(uint64_t n) override;

    uint64_t size() override;
    // Moves the stream's position: read() goes on after the bytes read here.
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override;
    // read() goes on at offset.
    void seek(uint64_t offset);

private:
    uint64_t position();
    size_t readFile(uint8_t* dst, size_t max);

    std::string name_;
    std::FILE* file_;
    bool regular_ = false;
    // The first bytes, taken by peekStart and not yet handed out by read().
    std::array<uint8_t, 16> peeked_{};
    size_t peekedBegin_ = 0;
    size_t peekedEnd_ = 0;
};

// An output file created (or truncated) for writing. Every write() is handed to
// the system as it is, in one call (more only where the system takes part of
// it): the caller sends large pieces, and no buffer copies them again.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void write(std::span<const uint8_t> bytes);
    void close();

private:
    std::string path_;
#ifdef _WIN32
    std::FILE* file_;
#else
    int descriptor_;
#endif
};

}  // namespace FileSystem
