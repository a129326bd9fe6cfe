// The platform's file system, as the driver and the output writer use it.
//
// Paths are built with backslashes. On Windows they are used as they are; on
// other hosts every backslash becomes '/'. Messages keep the backslash form,
// naming the path and the operation that failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "Lha/InputBuffer.h"

namespace FileSystem {

std::string hostPath(const std::string& path);

// Existence queries: any failure to examine the path counts as "no".
bool isFile(const std::string& path);  // exists and is not a directory
bool isDirectory(const std::string& path);

void createDirectory(const std::string& path);
void deleteFile(const std::string& path);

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
