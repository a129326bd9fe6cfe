// Things on disk described for archiving, and files read into the writer (DiskEntry.h).
#include "platform/DiskEntry.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "common/Error.h"
#include "platform/SystemError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lhx {
namespace {

// Reading and opening faults differ only in the code: the default Open covers examining and
// opening a path, and the read and seek calls pass Io themselves.
[[noreturn]] void failWith(const std::string& path, const char* operation, int error,
                           ErrorCode code = ErrorCode::Open) {
    throw Error(errnoMessage(path, operation, error), code);
}

#ifdef _WIN32
[[noreturn]] void failWithLastError(const std::string& path, const char* operation, ErrorCode code = ErrorCode::Open) {
    failWith(path, operation, errnoOfWindowsError(::GetLastError()), code);
}

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
int64_t unixSeconds(FILETIME time) {
    // The two halves join into one 64-bit count, and the division drops the fraction of a second.
    // Ticks of 116444736000000000 give 11644473600 seconds, less the same number is 0, the start
    // of 1970. The cast to signed comes before the subtraction, so earlier times come out negative
    // instead of wrapping.
    const uint64_t ticks = uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000) - 11644473600;
}

// Windows marks a program by its name alone.
bool isProgramName(const std::string& path) {
    // Looks for a dot or a separator at once, so that a dot in a folder's name does not count:
    // "tools.exe\readme" stops at the backslash and is no program.
    const size_t dot = path.find_last_of(".\\/");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string extension = path.substr(dot + 1);
    // Only ASCII letters are lowered, whatever the locale: "SETUP.EXE" gives "exe".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension == "exe" || extension == "com" || extension == "bat" || extension == "cmd";
}
#endif

}  // namespace

#ifdef _WIN32

DiskEntry describeDiskEntry(const std::string& path, bool follow) {
    const std::optional<std::wstring> wide = wideFileName(path);
    // A name that is too long arrives here too, since wideFileName sets the last error before it
    // returns nothing.
    if (!wide) failWithLastError(path, "stat");
    // CreateFileW opens a directory only with backup semantics. The reparse flag makes the handle
    // stand for the link itself instead of what it reaches.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Asks for no access rights, as only attributes are queried; a file whose contents may not be
    // read can still be described.
    const HANDLE handle = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) failWithLastError(path, "stat");
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    if (!known) failWithLastError(path, "stat");
    DiskEntry entry;
    entry.mtime = unixSeconds(info.ftLastWriteTime);
    entry.identity = {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    // Tested before the directory bit, because a junction or a link to a directory carries both
    // and would otherwise be taken for a plain directory. The kind stays Other, its default.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.otherKind = "a symbolic link or junction (followed only with -h on Windows)";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = DiskEntry::Kind::Directory;
    } else if (type != FILE_TYPE_DISK) {
        entry.otherKind = "a device";
    } else {
        entry.kind = DiskEntry::Kind::File;
        entry.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
        entry.executable = isProgramName(path);
    }
    return entry;
}

DiskFile::DiskFile(std::string path) : path_(std::move(path)) {
    const std::optional<std::wstring> wide = wideFileName(path_);
    if (!wide) failWithLastError(path_, "open for reading");
    // Others may go on reading and writing the file, but without FILE_SHARE_DELETE they cannot
    // delete or rename it while it is open.
    handle_ = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handleOf(handle_) == INVALID_HANDLE_VALUE) failWithLastError(path_, "open for reading");
}

DiskFile::~DiskFile() { ::CloseHandle(handleOf(handle_)); }

size_t DiskFile::read(std::span<uint8_t> into) {
    DWORD done = 0;
    // ReadFile takes a 32-bit count. Without the cap of 1 GiB a span of exactly 4 GiB would be
    // cast to 0, and the empty read would look like the end of the file.
    const auto asked = static_cast<DWORD>(std::min<size_t>(into.size(), size_t{1} << 30));
    if (!::ReadFile(handleOf(handle_), into.data(), asked, &done, nullptr)) {
        failWithLastError(path_, "read", ErrorCode::Io);
    }
    return done;
}

void DiskFile::rewind() {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handleOf(handle_), start, nullptr, FILE_BEGIN)) {
        failWithLastError(path_, "seek", ErrorCode::Io);
    }
}

#else

DiskEntry describeDiskEntry(const std::string& path, bool follow) {
    struct stat info {};
    // With `follow`, a link whose target is gone fails here; without it, the same link is
    // described.
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) failWith(path, "stat", errno);
    DiskEntry entry;
    entry.mtime = static_cast<int64_t>(info.st_mtime);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    entry.permissions = static_cast<uint32_t>(info.st_mode & 07777);
    entry.uid = static_cast<uint32_t>(info.st_uid);
    entry.gid = static_cast<uint32_t>(info.st_gid);
    entry.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (S_ISREG(info.st_mode)) {
        entry.kind = DiskEntry::Kind::File;
        entry.size = static_cast<uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode)) {
        entry.kind = DiskEntry::Kind::Directory;
    } else if (S_ISLNK(info.st_mode)) {
        entry.kind = DiskEntry::Kind::Link;
        // The size a link reports may be short (some file systems give 0, and
        // the link may change between the calls): read until there is room to spare.
        std::string target(std::max<size_t>(static_cast<size_t>(info.st_size), 255) + 1, '\0');
        // readlink cuts a long target without an error, so a full buffer may mean that more
        // follows; only a result shorter than the buffer is accepted. With a reported size of 0
        // and a target of 300 bytes, the first call fills all 256, the buffer doubles to 512, and
        // the second returns 300.
        for (;;) {
            const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
            if (got < 0) failWith(path, "read link", errno);
            if (static_cast<size_t>(got) < target.size()) {
                target.resize(static_cast<size_t>(got));
                break;
            }
            // Bounds the doubling: once a buffer larger than PATH_MAX has been filled, the link is
            // refused.
            if (target.size() > PATH_MAX) failWith(path, "read link", ENAMETOOLONG);
            target.resize(target.size() * 2);
        }
        entry.linkTarget = std::move(target);
    } else {
        entry.otherKind = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                          : S_ISSOCK(info.st_mode)                       ? "a socket"
                          : S_ISFIFO(info.st_mode)                       ? "a FIFO"
                                                                         : "no file, directory or link";
    }
    return entry;
}

// path_ is declared before descriptor_ and so is initialised first; open must use the member, as
// the parameter has been moved from. If the constructor throws, the destructor does not run, so
// close never sees a negative descriptor.
DiskFile::DiskFile(std::string path)
    : path_(std::move(path)), descriptor_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (descriptor_ < 0) failWith(path_, "open for reading", errno);
}

DiskFile::~DiskFile() { ::close(descriptor_); }

size_t DiskFile::read(std::span<uint8_t> into) {
    for (;;) {
        const ssize_t got = ::read(descriptor_, into.data(), std::min<size_t>(into.size(), SSIZE_MAX));
        // May be fewer bytes than asked; 0 for a span that is not empty means the end of the file.
        if (got >= 0) return static_cast<size_t>(got);
        // A signal that arrives before any byte was read is no fault, and the read is tried again.
        if (errno != EINTR) failWith(path_, "read", errno, ErrorCode::Io);
    }
}

void DiskFile::rewind() {
    if (::lseek(descriptor_, 0, SEEK_SET) != 0) failWith(path_, "seek", errno, ErrorCode::Io);
}

#endif

}  // namespace lhx
