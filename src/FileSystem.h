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

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Lha/InputBuffer.h"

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

// An archive opened for reading; read errors stop the program.
class ArchiveFile : public Lha::InputStream {
public:
    explicit ArchiveFile(const std::string& name);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    size_t read(uint8_t* dst, size_t max) override;

private:
    std::string name_;
    std::FILE* file_;
};

// An output file created (or truncated) for writing through an 8192-byte buffer.
// Destroying it without close() still hands the buffered bytes to the file.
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
    std::FILE* file_;
    char buffer_[8192];
};

}  // namespace FileSystem
