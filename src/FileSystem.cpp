/*
 * Gives the program its file access, with a Windows and a POSIX body for most operations. Paths to
 * be tested, created, deleted or dated go through hostPath(), while an archive name is used as
 * given. PathPrefixes tests and creates the directories along one path by cutting a single buffer;
 * ArchiveFile reads the input and hands out peeked bytes again before going on in the file;
 * OutputFile writes one file and reports a failed close. Tests and setFileTimes() answer false on
 * failure, and the other operations stop through Lha::fail with path, operation and reason.
 */
#include "FileSystem.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "Lha/Error.h"
#include "TextConversion.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace FileSystem {
namespace {

[[noreturn]] void failWith(const std::string& path, const char* operation, int error) {
    Lha::fail(path + ": " + operation + ": " + std::strerror(error));
}

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A NUL byte would silently cut the name short.
[[noreturn]] void failWithNul(const std::string& path, const char* operation) {
    Lha::fail(path + ": " + operation + ": name contains a NUL byte");
}

// The host form of a path about to be created.
std::string creatable(const std::string& path, const char* operation) {
    // OutputFile calls this while building the argument of its open call, so a refused name stops
    // before a file is created or emptied.
    if (hasNul(path)) failWithNul(path, operation);
    return hostPath(path);
}

#ifdef _WIN32
// A Windows error as the C runtime's errno value, so that the messages of the
// wide calls read as those of the runtime's narrow ones did.
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
        return ENOMEM;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    // ERROR_SHARING_VIOLATION (32), for one, is not listed but lies between 19 and 36, so it gives
    // EACCES; a code outside both the list and that range gives EINVAL.
    default:
        // Write protection, sharing and the other faults of a medium.
        if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
        return EINVAL;
    }
}

// Call this straight after the failing call: another Windows call in between may replace the last
// error.
[[noreturn]] void failWithLastError(const std::string& path, const char* operation) {
    failWith(path, operation, errnoOf(::GetLastError()));
}

// Without the "\\?\" form Windows takes no path of MAX_PATH characters or
// more, and its narrow calls took none before. Wine would take them, so the
// program refuses them itself: a name of thousands of levels then stops at the
// same depth everywhere, and early.
bool fitsWindows(size_t wideLength) { return wideLength < MAX_PATH; }

// The path in UTF-16 for a wide call, or nothing (the last error set) when it is too long.
std::optional<std::wstring> widePath(const std::string& host) {
    std::wstring wide = TextConversion::toWide(host);
    // MAX_PATH is 260 and size() leaves out the terminator, so 259 characters pass and 260 do not.
    if (fitsWindows(wide.size())) return wide;
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
}
#endif

// Whatever exists and is no directory counts as a file, devices and pipes included. A lookup that
// fails for some other reason answers false as well.
bool isFileAt(const std::string& host) {
    if (host.empty() || hasNul(host)) return false;
#ifdef _WIN32
    const std::optional<std::wstring> wide = widePath(host);
    if (!wide) return false;
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
    struct stat info {};
    return ::stat(host.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
#endif
}

std::FILE* openFile(const std::string& host, const char* mode) {
#ifdef _WIN32
    const std::optional<std::wstring> wide = widePath(host);
    if (!wide) {
        // widePath() sets only the Windows error, but the constructors that call openFile() report
        // errno.
        errno = ENOENT;
        return nullptr;
    }
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return ::_wfopen(wide->c_str(), wideMode.c_str());
#else
    return std::fopen(host.c_str(), mode);
#endif
}

// The status of an open file, its size and seek position in 64 bits on every host.
#ifdef _WIN32
using OpenFileStatus = struct _stat64;
int openFileStatus(std::FILE* file, OpenFileStatus& status) { return ::_fstat64(::_fileno(file), &status); }
int seekFile(std::FILE* file, int64_t offset) { return ::_fseeki64(file, offset, SEEK_SET); }
int64_t tellFile(std::FILE* file) { return ::_ftelli64(file); }
#else
using OpenFileStatus = struct stat;
int openFileStatus(std::FILE* file, OpenFileStatus& status) { return ::fstat(::fileno(file), &status); }
int seekFile(std::FILE* file, int64_t offset) { return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET); }
int64_t tellFile(std::FILE* file) { return ::ftello(file); }
// With a 32-bit off_t the cast in seekFile() would cut offsets from 2 GiB on, so such a build is
// refused.
static_assert(sizeof(off_t) == 8, "archive offsets are 64-bit");
#endif

}  // namespace

std::string hostPath(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    // One byte replaces one byte, so a length or offset in the path holds in the host form too;
    // the POSIX PathPrefixes relies on it.
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
#endif
}

bool isFile(const std::string& path) { return isFileAt(hostPath(path)); }

// Without hostPath(), a backslash stays part of the name on POSIX, which matches how ArchiveFile
// opens it.
bool isArchiveFile(const std::string& name) { return isFileAt(name); }

void deleteFile(const std::string& path) {
#ifdef _WIN32
    const std::optional<std::wstring> wide = widePath(hostPath(path));
    // A path that is too long has its last error set by widePath(), so both failures can be
    // reported the same way.
    if (!wide || !::DeleteFileW(wide->c_str())) failWithLastError(path, "delete file");
#else
    if (std::remove(hostPath(path).c_str()) != 0) failWith(path, "delete file", errno);
#endif
}

bool setFileTimes(const std::string& path, int64_t secondsSince1970) {
    if (hasNul(path)) return false;
#ifdef _WIN32
    // FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
    constexpr int64_t secondsFrom1601To1970 = 11644473600;
    // For 0 the sum is 11644473600 seconds, or 116444736000000000 ticks; FILETIME takes the low
    // and the high 32 bits apart.
    const uint64_t ticks = static_cast<uint64_t>(secondsSince1970 + secondsFrom1601To1970) * 10000000u;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const std::optional<std::wstring> wide = widePath(hostPath(path));
    if (!wide) return false;
    const HANDLE file = ::CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The nullptr leaves the creation time as it is; last access and last write get the same
    // value.
    const bool set = ::SetFileTime(file, nullptr, &time, &time) != 0;
    ::CloseHandle(file);
    return set;
#else
    const timespec time{static_cast<time_t>(secondsSince1970), 0};
    const timespec times[2] = {time, time};
    // The first entry is the access time, the second the modification time. Flags of 0 make the
    // call follow a symbolic link to its target.
    return ::utimensat(AT_FDCWD, hostPath(path).c_str(), times, 0) == 0;
#endif
}

#ifdef _WIN32
PathPrefixes::PathPrefixes(const std::string& path)
    : path_(path), host_(TextConversion::toWide(hostPath(path))), firstNul_(path.find('\0')) {
    // The conversion keeps every separator, in order: pair their places.
    size_t wideAt = 0;
    for (size_t at = path.find_first_of("\\/"); at != std::string::npos; at = path.find_first_of("\\/", at + 1)) {
        wideAt = host_.find_first_of(L"\\/", wideAt);
        if (wideAt == std::wstring::npos) break;
        // The two places differ once a name changes length in UTF-16: if two bytes become one
        // unit, the separator after them is stored as (2, 1). The increment starts the next search
        // behind the separator just paired.
        separators_.emplace_back(at, wideAt++);
    }
}

// Calls `call` with the prefix that ends before the separator at path[length],
// in UTF-16, cut in place, and its length; the character is put back afterwards.
template <class Call>
auto PathPrefixes::onPrefix(size_t length, Call call) {
    // The pairs were added in ascending order, as the binary search needs, and 0 is the smallest
    // second value, so the search lands on the pair for this length if there is one. A length at
    // no separator, such as that of the whole path, is converted separately below.
    const auto separator = std::lower_bound(separators_.begin(), separators_.end(), std::make_pair(length, size_t{0}));
    if (separator == separators_.end() || separator->first != length) {
        const std::wstring prefix = TextConversion::toWide(hostPath(path_.substr(0, length)));
        return call(prefix.c_str(), prefix.size());
    }
    wchar_t& end = host_.data()[separator->second];
    const wchar_t saved = end;
    end = L'\0';
    const auto result = call(host_.c_str(), separator->second);
    // Callers read the last error after this returns, so it is saved here and set again once the
    // buffer is whole.
    const DWORD error = ::GetLastError();
    end = saved;
    ::SetLastError(error);
    return result;
}

bool PathPrefixes::isDirectory(size_t length) {
    // Without a NUL firstNul_ is npos and the test never holds. With one at index 3, prefixes up
    // to length 3 are still usable, since they end before it.
    if (length == 0 || firstNul_ < length) return false;
    const DWORD attributes = onPrefix(length, [](const wchar_t* path, size_t wideLength) {
        // A prefix that is too long yields the value of a failed lookup and so counts as no
        // directory.
        return fitsWindows(wideLength) ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    });
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes one level only: the parent must exist, and a directory already there is a failure. Go from
// the shortest prefix to the longest and ask isDirectory() before each.
void PathPrefixes::createDirectory(size_t length) {
    if (firstNul_ < length) failWithNul(path_.substr(0, length), "create directory");
    const bool created = onPrefix(length, [](const wchar_t* path, size_t wideLength) {
        if (fitsWindows(wideLength)) return ::CreateDirectoryW(path, nullptr) != 0;
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    });
    if (!created) {
        failWithLastError(path_.substr(0, length), "create directory");
    }
}
#else
PathPrefixes::PathPrefixes(const std::string& path) : path_(path), host_(hostPath(path)), firstNul_(path.find('\0')) {}

// Calls `call` with path[0, length) in host form, cut by a NUL in the buffer;
// the byte is put back afterwards. data()[size()] is the terminator already.
template <class Call>
auto PathPrefixes::onPrefix(size_t length, Call call) {
    // The length must not exceed that of the path. For "a/b/c" and 3 the call sees "a/b", then the
    // slash returns to index 3. The one buffer is changed during the call, so an object must not
    // be used by two threads at once.
    char& end = host_.data()[length];
    const char saved = end;
    end = '\0';
    const auto result = call(host_.c_str());
    // Kept because createDirectory() reads errno only after this has returned.
    const int error = errno;
    end = saved;
    errno = error;
    return result;
}

bool PathPrefixes::isDirectory(size_t length) {
    if (length == 0 || firstNul_ < length) return false;
    struct stat info {};
    // The comparison with 0 comes first, so st_mode is read only when stat() has filled it in. A
    // link to a directory counts as a directory.
    return onPrefix(length, [&info](const char* path) { return ::stat(path, &info); }) == 0 && S_ISDIR(info.st_mode);
}

void PathPrefixes::createDirectory(size_t length) {
    if (firstNul_ < length) failWithNul(path_.substr(0, length), "create directory");
    // The umask takes its bits from 0777. As on Windows, an existing directory (EEXIST) or a
    // missing parent stops the program.
    if (onPrefix(length, [](const char* path) { return ::mkdir(path, 0777); }) != 0) {
        failWith(path_.substr(0, length), "create directory", errno);
    }
}
#endif

ArchiveFile::ArchiveFile(const std::string& name) : name_(name), file_(openFile(name, "rb")) {
    if (file_ == nullptr) failWith(name_, "open for reading", errno);
    // The archive reader's own buffer is the only one.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    OpenFileStatus status{};
    // skip() may seek only in a regular file, where size and position mean something. If the
    // status cannot be had, the file is treated as not regular.
    regular_ = openFileStatus(file_, status) == 0 && S_ISREG(status.st_mode);
}

ArchiveFile::~ArchiveFile() { std::fclose(file_); }

size_t ArchiveFile::peekStart(std::span<uint8_t> dst) {
    // Reads at the current position and keeps at most peeked_.size() bytes, however large dst is.
    // read() will hand out the same bytes again; what was left of an earlier peek is dropped.
    const size_t n = readFile(peeked_.data(), std::min(dst.size(), peeked_.size()));
    std::copy_n(peeked_.begin(), n, dst.begin());
    peekedBegin_ = 0;
    peekedEnd_ = n;
    return n;
}

size_t ArchiveFile::read(uint8_t* dst, size_t max) {
    // Peeked bytes are never mixed with bytes from the file: with 3 left and a max of 10 this
    // returns 3, and the next call reads on from the file. A short count is therefore not the end.
    if (peekedBegin_ < peekedEnd_) {
        const size_t n = std::min(max, peekedEnd_ - peekedBegin_);
        std::copy_n(peeked_.begin() + static_cast<std::ptrdiff_t>(peekedBegin_), n, dst);
        peekedBegin_ += n;
        return n;
    }
    return readFile(dst, max);
}

size_t ArchiveFile::readFile(uint8_t* dst, size_t max) {
    const size_t got = std::fread(dst, 1, max, file_);
    // Nothing read and no error flag means the end of the file, which the caller sees as 0.
    if (got == 0 && std::ferror(file_)) failWith(name_, "read", errno);
    return got;
}

uint64_t ArchiveFile::skip(uint64_t n) {
    const uint64_t fromPeeked = std::min<uint64_t>(n, peekedEnd_ - peekedBegin_);
    peekedBegin_ += static_cast<size_t>(fromPeeked);
    // In a pipe or device only peeked bytes can be skipped here; the smaller count tells the
    // caller how far it got.
    if (fromPeeked == n || !regular_) return fromPeeked;
    // Clamped to the end, so that the count says exactly what was there.
    const uint64_t here = position();
    const uint64_t end = size();
    // With 10 peeked bytes unread, position 10 and size 100, skip(200) takes 10 from the peek and
    // min(190, 90) = 90 from the file, and returns 100. A position behind the end gives 0 instead
    // of an unsigned wrap.
    const uint64_t step = std::min(n - fromPeeked, end > here ? end - here : 0);
    // seek() empties the peeked range, but nothing is lost: this point is reached only when the
    // skip has used it up.
    if (step > 0) seek(here + step);
    return fromPeeked + step;
}

uint64_t ArchiveFile::size() {
    OpenFileStatus status{};
    if (openFileStatus(file_, status) != 0) failWith(name_, "examine", errno);
    return status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// Moves the file position and drops the peeked bytes, so whoever wants to read on in sequence must
// seek() first. The count may be short near the end.
size_t ArchiveFile::readAt(uint64_t offset, uint8_t* dst, size_t n) {
    seek(offset);
    return readFile(dst, n);
}

void ArchiveFile::seek(uint64_t offset) {
    // Peeked bytes belong to the old place; if they stayed, read() would return them ahead of
    // those at the offset.
    peekedBegin_ = peekedEnd_ = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX) || seekFile(file_, static_cast<int64_t>(offset)) != 0) {
        failWith(name_, "seek", errno);
    }
}

// Peeked bytes count as already passed: after a peek of 10 from the start this is 10, though
// read() still begins at byte 0.
uint64_t ArchiveFile::position() {
    const int64_t here = tellFile(file_);
    if (here < 0) failWith(name_, "seek", errno);
    return static_cast<uint64_t>(here);
}

#ifdef _WIN32
OutputFile::OutputFile(const std::string& path)
    : path_(path), file_(openFile(creatable(path, "create file"), "wb")) {
    if (file_ == nullptr) failWith(path_, "create file", errno);
    // Written through its descriptor: the stream's buffer would only copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // _write() returns its count as an int, so each piece must fit one; 3 GiB go out in at
        // least three pieces of up to 1 GiB.
        const auto n = static_cast<unsigned>(std::min<size_t>(bytes.size(), size_t{1} << 30));
        const int written = ::_write(::_fileno(file_), bytes.data(), n);
        if (written <= 0) failWith(path_, "write", written < 0 ? errno : ENOSPC);
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

void OutputFile::close() {
    std::FILE* file = file_;
    // Cleared before the result is known, so that the destructor does not close the stream again
    // when failWith() leaves by an exception. Call close() once, after the last write.
    file_ = nullptr;
    if (std::fclose(file) != 0) failWith(path_, "close", errno);
}
#else
// An existing file is emptied on opening, and the umask takes its bits from 0666.
OutputFile::OutputFile(const std::string& path)
    : path_(path),
      descriptor_(::open(creatable(path, "create file").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    if (descriptor_ < 0) failWith(path_, "create file", errno);
}

// Closes what close() has not, such as after a failed write; an error here goes unreported, so a
// finished file needs close().
OutputFile::~OutputFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void OutputFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        // A signal came before a byte was taken, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error is a full disk.
        if (written <= 0) failWith(path_, "write", written < 0 ? errno : ENOSPC);
        // A write may take only a part: if 60 of 100 bytes went, the next round offers the other
        // 40.
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

void OutputFile::close() {
    const int descriptor = descriptor_;
    // Given up before the call: a second close() from the destructor could hit another file that
    // has since received the same number.
    descriptor_ = -1;
    if (::close(descriptor) != 0) failWith(path_, "close", errno);
}
#endif

}  // namespace FileSystem
