#include "SourceTree.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "common/Error.h"
#include "platform/SystemError.h"
#include "platform/TextConversion.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace SourceTree {
namespace {

[[noreturn]] void failWith(const std::string& path, const char* operation, int error) {
    throw lhx::Error(lhx::errnoMessage(path, operation, error), lhx::ErrorCode::Io);
}

#ifdef _WIN32
[[noreturn]] void failWithLastError(const std::string& path, const char* operation) {
    failWith(path, operation, lhx::errnoOfWindowsError(::GetLastError()));
}

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
int64_t unixSeconds(FILETIME time) {
    const uint64_t ticks = uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000) - 11644473600;
}

// Windows marks a program by its name alone.
bool isProgramName(const std::string& path) {
    const size_t dot = path.find_last_of(".\\/");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension == "exe" || extension == "com" || extension == "bat" || extension == "cmd";
}
#endif

}  // namespace

std::string joined(const std::string& directory, const std::string& name) {
#ifdef _WIN32
    const bool separated = !directory.empty() && (directory.back() == '\\' || directory.back() == '/');
    return separated ? directory + name : directory + "\\" + name;
#else
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
#endif
}

#ifdef _WIN32

Found examine(const std::string& path, bool follow) {
    const std::optional<std::wstring> wide = lhx::wideFileName(path);
    if (!wide) failWithLastError(path, "examine");
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) failWithLastError(path, "examine");
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    if (!known) failWithLastError(path, "examine");
    Found found;
    found.time = unixSeconds(info.ftLastWriteTime);
    found.identity = {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        found.kind = Kind::Other;
        found.otherKind = "a symbolic link or junction (followed only with -h on Windows)";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        found.kind = Kind::Directory;
    } else if (type != FILE_TYPE_DISK) {
        found.kind = Kind::Other;
        found.otherKind = "a device";
    } else {
        found.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
        found.executable = isProgramName(path);
    }
    return found;
}

std::vector<std::string> namesIn(const std::string& path) {
    const std::optional<std::wstring> pattern = lhx::wideFileName(joined(path, "*"));
    if (!pattern) failWithLastError(path, "read directory");
    WIN32_FIND_DATAW data{};
    const HANDLE search = ::FindFirstFileW(pattern->c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        failWithLastError(path, "read directory");
    }
    std::vector<std::string> names;
    do {
        const std::wstring_view name(data.cFileName);
        if (name != L"." && name != L"..") names.push_back(lhx::TextConversion::fromWide(name));
    } while (::FindNextFileW(search, &data));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) failWith(path, "read directory", lhx::errnoOfWindowsError(error));
    return names;
}

InputFile::InputFile(std::string path) : path_(std::move(path)) {
    const std::optional<std::wstring> wide = lhx::wideFileName(path_);
    if (!wide) failWithLastError(path_, "open for reading");
    handle_ = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handleOf(handle_) == INVALID_HANDLE_VALUE) failWithLastError(path_, "open for reading");
}

InputFile::~InputFile() { ::CloseHandle(handleOf(handle_)); }

size_t InputFile::read(std::span<uint8_t> into) {
    DWORD done = 0;
    const auto asked = static_cast<DWORD>(std::min<size_t>(into.size(), size_t{1} << 30));
    if (!::ReadFile(handleOf(handle_), into.data(), asked, &done, nullptr)) failWithLastError(path_, "read");
    return done;
}

void InputFile::rewind() {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handleOf(handle_), start, nullptr, FILE_BEGIN)) failWithLastError(path_, "seek");
}

#else

Found examine(const std::string& path, bool follow) {
    struct stat info {};
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) failWith(path, "examine", errno);
    Found found;
    found.time = static_cast<int64_t>(info.st_mtime);
    found.permissions = static_cast<uint32_t>(info.st_mode & 07777);
    found.uid = static_cast<uint32_t>(info.st_uid);
    found.gid = static_cast<uint32_t>(info.st_gid);
    found.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (S_ISREG(info.st_mode)) {
        found.size = static_cast<uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode)) {
        found.kind = Kind::Directory;
    } else if (S_ISLNK(info.st_mode)) {
        found.kind = Kind::Link;
        // The size a link reports may be short (some file systems give 0).
        std::string target(std::max<size_t>(static_cast<size_t>(info.st_size), 255) + 1, '\0');
        for (;;) {
            const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
            if (got < 0) failWith(path, "read link", errno);
            if (static_cast<size_t>(got) < target.size()) {
                target.resize(static_cast<size_t>(got));
                break;
            }
            if (target.size() > PATH_MAX) failWith(path, "read link", ENAMETOOLONG);
            target.resize(target.size() * 2);
        }
        found.linkTarget = std::move(target);
    } else {
        found.kind = Kind::Other;
        found.otherKind = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                          : S_ISSOCK(info.st_mode) ? "a socket"
                          : S_ISFIFO(info.st_mode) ? "a FIFO"
                                                   : "no file, directory or link";
    }
    return found;
}

std::vector<std::string> namesIn(const std::string& path) {
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
    if (!directory) failWith(path, "read directory", errno);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) failWith(path, "read directory", errno);
    return names;
}

InputFile::InputFile(std::string path)
    : path_(std::move(path)), descriptor_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (descriptor_ < 0) failWith(path_, "open for reading", errno);
}

InputFile::~InputFile() { ::close(descriptor_); }

size_t InputFile::read(std::span<uint8_t> into) {
    for (;;) {
        const ssize_t got = ::read(descriptor_, into.data(), std::min<size_t>(into.size(), SSIZE_MAX));
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) failWith(path_, "read", errno);
    }
}

void InputFile::rewind() {
    if (::lseek(descriptor_, 0, SEEK_SET) != 0) failWith(path_, "seek", errno);
}

#endif

}  // namespace SourceTree
