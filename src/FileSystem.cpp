#include "FileSystem.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Lha/Error.h"

#ifdef _WIN32
#include <direct.h>
#endif

namespace FileSystem {
namespace {

[[noreturn]] void failWith(const std::string& path, const char* operation, int error) {
    Lha::fail(path + ": " + operation + ": " + std::strerror(error));
}

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The host form of a path about to be created; a NUL byte would silently cut it short.
std::string creatable(const std::string& path, const char* operation) {
    if (hasNul(path)) Lha::fail(path + ": " + operation + ": name contains a NUL byte");
    return hostPath(path);
}

bool statOf(const std::string& path, struct stat& info) {
    return !path.empty() && !hasNul(path) && ::stat(hostPath(path).c_str(), &info) == 0;
}

}  // namespace

std::string hostPath(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
#endif
}

bool isFile(const std::string& path) {
    struct stat info {};
    return statOf(path, info) && !S_ISDIR(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return statOf(path, info) && S_ISDIR(info.st_mode);
}

void createDirectory(const std::string& path) {
#ifdef _WIN32
    const int result = ::_mkdir(creatable(path, "create directory").c_str());
#else
    const int result = ::mkdir(creatable(path, "create directory").c_str(), 0777);
#endif
    if (result != 0) failWith(path, "create directory", errno);
}

void deleteFile(const std::string& path) {
    if (std::remove(hostPath(path).c_str()) != 0) failWith(path, "delete file", errno);
}

ArchiveFile::ArchiveFile(const std::string& name) : name_(name), file_(std::fopen(name.c_str(), "rb")) {
    if (file_ == nullptr) failWith(name_, "open for reading", errno);
    // The archive reader's own 8192-byte buffer is the only one.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

ArchiveFile::~ArchiveFile() { std::fclose(file_); }

size_t ArchiveFile::read(uint8_t* dst, size_t max) {
    const size_t got = std::fread(dst, 1, max, file_);
    if (got == 0 && std::ferror(file_)) failWith(name_, "read", errno);
    return got;
}

OutputFile::OutputFile(const std::string& path)
    : path_(path), file_(std::fopen(creatable(path, "create file").c_str(), "wb")) {
    if (file_ == nullptr) failWith(path_, "create file", errno);
    std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::write(std::span<const uint8_t> bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failWith(path_, "write", errno);
}

void OutputFile::close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) failWith(path_, "close", errno);
}

}  // namespace FileSystem
