#include "FileSystem.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "common/Error.h"
#include "platform/SystemError.h"
#include "platform/TextConversion.h"
#include "WindowsNames.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace FileSystem {
namespace {

[[noreturn]] void failWith(const std::string& path, const char* operation, int error) {
    lhx::failWithErrno(path, operation, error);
}

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The mappedFrom of a path that is the user's own (an archive, the output root
// and its parents): nothing of it is mapped.
constexpr size_t userPath = std::string::npos;

// A NUL byte would silently cut the name short.
[[noreturn]] void failWithNul(const std::string& path, const char* operation) {
    lhx::fail(path + ": " + operation + ": name contains a NUL byte");
}

#ifdef _WIN32
int errnoOf(DWORD error) { return lhx::errnoOfWindowsError(error); }

[[noreturn]] void failWithLastError(const std::string& path, const char* operation) {
    failWith(path, operation, errnoOf(::GetLastError()));
}

// The path in UTF-16 for a wide call, or nothing (the last error set) when it
// is too long. From `mappedFrom` on (the separator after an output root) the
// names Windows forbids are mapped (WindowsNames.h), so that every member gets
// a file of its own; the root and the user's own paths are used as given.
// Messages keep the unmapped path, the member's name.
std::optional<std::wstring> widePath(const std::string& host, size_t mappedFrom) {
    const std::string_view text(host);
    std::wstring wide = mappedFrom >= text.size()
                            ? lhx::TextConversion::toWide(text)
                            : lhx::TextConversion::toWide(text.substr(0, mappedFrom)) +
                                  lhx::TextConversion::toWide(WindowsNames::windowsPath(text.substr(mappedFrom)));
    if (lhx::fitsWindowsPath(wide.size())) return wide;
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
}

constexpr DWORD noAttributes = INVALID_FILE_ATTRIBUTES;

// The attributes of what a path names, or noAttributes.
DWORD attributesOf(const std::string& host, size_t mappedFrom) {
    const std::optional<std::wstring> wide = widePath(host, mappedFrom);
    return wide ? ::GetFileAttributesW(wide->c_str()) : noAttributes;
}
#endif

// Whether a path names a directory, links followed (the output root's parents).
bool isDirectoryAt(const std::string& host) {
#ifdef _WIN32
    const DWORD attributes = attributesOf(host, userPath);
    return attributes != noAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat info {};
    return ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// 0, or -1 with errno set.
int makeDirectory(const std::string& host, [[maybe_unused]] size_t mappedFrom) {
#ifdef _WIN32
    const std::optional<std::wstring> wide = widePath(host, mappedFrom);
    if (wide && ::CreateDirectoryW(wide->c_str(), nullptr)) return 0;
    errno = errnoOf(::GetLastError());
    return -1;
#else
    return ::mkdir(host.c_str(), 0777);
#endif
}

#ifdef _WIN32
std::FILE* openFile(const std::string& host, const char* mode, size_t mappedFrom) {
    const std::optional<std::wstring> wide = widePath(host, mappedFrom);
    if (!wide) {
        errno = ENOENT;
        return nullptr;
    }
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return ::_wfopen(wide->c_str(), wideMode.c_str());
}
#endif

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The reason the setters give for a name errno has no value for.
constexpr const char* nulReason = "name contains a NUL byte";

// Why a quiet walk (enterDirectories with failQuietly) failed, errno cleared before it.
std::string quietWalkFailure() { return std::strerror(errno != 0 ? errno : ENOENT); }

#ifdef _WIN32
// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
constexpr int64_t secondsFrom1601To1970 = 11644473600;
constexpr uint64_t ticksPerSecond = 10000000;

std::string lastErrorReason() { return std::strerror(errnoOf(::GetLastError())); }

// POSIX refuses with an errno value; the Windows setters find the link themselves.
constexpr const char* linkReason = "is a symbolic link";
#endif

[[noreturn]] void failAsLink(const std::string& path, const char* operation) {
    lhx::fail(path + ": " + operation + ": is a symbolic link");
}

#ifdef _WIN32
bool isReparsePoint(DWORD attributes) {
    return attributes != noAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#else
// A directory is opened only to reach what is inside it; O_PATH needs no read
// permission on it, as a path walk does not.
#ifdef O_PATH
constexpr int directoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

bool isLinkAt(int directory, const char* name) {
    struct stat info {};
    return ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The host refuses a whole path this long; so does the walk, which would not.
bool isTooLong([[maybe_unused]] size_t length) {
#ifdef PATH_MAX
    return length >= PATH_MAX;
#else
    return false;
#endif
}
#endif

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

bool isFile(const std::string& path, size_t rootLength) {
    if (hasNul(path)) return false;
    PathPrefixes directories(path, rootLength);
    if (!directories.enterDirectories("examine", true) || *directories.lastComponent() == '\0') return false;
#ifdef _WIN32
    const DWORD attributes = attributesOf(path, rootLength);
    return attributes != noAttributes && (isReparsePoint(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
#else
    struct stat info {};
    return ::fstatat(directories.directory(), directories.lastComponent(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(info.st_mode);
#endif
}

void deleteFile(const std::string& path, size_t rootLength) {
    if (hasNul(path)) failWithNul(path, "delete file");
    PathPrefixes directories(path, rootLength);
    directories.enterDirectories("delete file");
#ifdef _WIN32
    const DWORD attributes = attributesOf(path, rootLength);
    if (isReparsePoint(attributes)) failAsLink(path, "delete file");
    const std::optional<std::wstring> wide = widePath(path, rootLength);
    // Windows deletes no read-only file; a failure here shows in the deletion's.
    if (wide && attributes != noAttributes && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        const DWORD writable = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
        ::SetFileAttributesW(wide->c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable);
    }
    if (!wide || !::DeleteFileW(wide->c_str())) failWithLastError(path, "delete file");
#else
    if (isLinkAt(directories.directory(), directories.lastComponent())) failAsLink(path, "delete file");
    if (::unlinkat(directories.directory(), directories.lastComponent(), 0) != 0) failWith(path, "delete file", errno);
#endif
}

bool moveFile(const std::string& from, const std::string& to, size_t rootLength) {
    if (hasNul(from) || hasNul(to)) return false;
    PathPrefixes source(from, rootLength);
    if (!source.enterDirectories("rename", true) || *source.lastComponent() == '\0') return false;
    PathPrefixes destination(to, rootLength);
    if (!destination.enterDirectories("rename", true) || *destination.lastComponent() == '\0') return false;
#ifdef _WIN32
    const std::optional<std::wstring> wideFrom = widePath(from, rootLength);
    const std::optional<std::wstring> wideTo = widePath(to, rootLength);
    // Without MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of copying.
    return wideFrom && wideTo && ::MoveFileExW(wideFrom->c_str(), wideTo->c_str(), 0) != 0;
#else
    return ::renameat(source.directory(), source.lastComponent(), destination.directory(),
                      destination.lastComponent()) == 0;
#endif
}

void makeLink(const std::string& path, [[maybe_unused]] size_t rootLength,
              [[maybe_unused]] const std::string& linkTarget, [[maybe_unused]] bool keepExisting) {
    if (hasNul(path)) failWithNul(path, "create link");
#ifdef _WIN32
    failWith(path, "create link", ENOSYS);
#else
    if (hasNul(linkTarget)) failWith(path, "create link", EINVAL);
    PathPrefixes directories(path, rootLength);
    directories.createDirectories();
    const int directory = directories.directory();
    const char* const name = directories.lastComponent();
    // Its separators are the host's, as every path's below the root; nothing else changes.
    const std::string hostTarget = hostPath(linkTarget);
    if (::symlinkat(hostTarget.c_str(), directory, name) == 0) return;
    const int error = errno;
    if (error == EEXIST) {
        if (keepExisting) return;
        // Made by an earlier run: extracting again is no failure.
        std::string existing(hostTarget.size() + 1, '\0');
        const ssize_t length = ::readlinkat(directory, name, existing.data(), existing.size());
        if (length >= 0 && static_cast<size_t>(length) == hostTarget.size() &&
            existing.compare(0, hostTarget.size(), hostTarget) == 0) {
            return;
        }
    }
    failWith(path, "create link", error);
#endif
}

void removeFilesInRoot(const std::string& root, const std::function<bool(std::string_view name)>& remove) {
    if (hasNul(root)) return;
    std::string host = hostPath(root);
    while (host.size() > 1 && isSeparator(host.back())) host.pop_back();
#ifdef _WIN32
    const DWORD rootAttributes = attributesOf(host, userPath);
    if (rootAttributes == noAttributes || isReparsePoint(rootAttributes) ||
        (rootAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return;
    }
    const std::optional<std::wstring> wideRoot = widePath(host, userPath);
    if (!wideRoot) return;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((*wideRoot + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> doomed;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        if (remove(lhx::TextConversion::fromWide(found.cFileName))) doomed.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const std::wstring& name : doomed) {
        const std::wstring path = *wideRoot + L"\\" + name;
        // Examined again just before: a reparse point put in its place is left.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == noAttributes || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            continue;
        }
        ::DeleteFileW(path.c_str());
    }
#else
    const int directory = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return;
    DIR* const entries = ::fdopendir(directory);
    if (entries == nullptr) {
        ::close(directory);
        return;
    }
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(entries)) {
        if (remove(entry->d_name)) doomed.emplace_back(entry->d_name);
    }
    for (const std::string& name : doomed) {
        // A link there is left; unlinkat removes a name, never what a link points to.
        struct stat info {};
        if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        ::unlinkat(directory, name.c_str(), 0);
    }
    ::closedir(entries);  // closes the descriptor too
#endif
}

std::optional<Existing> existingAt(const std::string& path, size_t rootLength) {
    if (hasNul(path)) return std::nullopt;
    PathPrefixes directories(path, rootLength);
    if (!directories.enterDirectories("examine", true)) return std::nullopt;
#ifdef _WIN32
    const std::optional<std::wstring> wide = widePath(path, rootLength);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Of a reparse point, its own attributes: nothing is followed.
    if (!wide || !::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    const uint64_t ticks =
        static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    return Existing{(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0,
                    static_cast<int64_t>(ticks / ticksPerSecond) - secondsFrom1601To1970};
#else
    // An empty last component: the path names the directory just entered.
    if (*directories.lastComponent() == '\0') return Existing{};
    struct stat info {};
    if (::fstatat(directories.directory(), directories.lastComponent(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return Existing{S_ISREG(info.st_mode), static_cast<int64_t>(info.st_mtim.tv_sec)};
#endif
}

std::string setFileTimes(const std::string& path, size_t rootLength, int64_t secondsSince1970) {
    if (hasNul(path)) return nulReason;
    PathPrefixes directories(path, rootLength);
    errno = 0;
    if (!directories.enterDirectories("set times", true)) return quietWalkFailure();
#ifdef _WIN32
    if (isReparsePoint(attributesOf(path, rootLength))) return linkReason;
    const uint64_t ticks = static_cast<uint64_t>(secondsSince1970 + secondsFrom1601To1970) * ticksPerSecond;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const std::optional<std::wstring> wide = widePath(path, rootLength);
    if (!wide) return lastErrorReason();
    // Backup semantics open a directory too.
    const HANDLE file = ::CreateFileW(
        wide->c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastErrorReason();
    const bool set = ::SetFileTime(file, nullptr, &time, &time) != 0;
    const std::string reason = set ? std::string() : lastErrorReason();
    ::CloseHandle(file);
    return reason;
#else
    const timespec time{static_cast<time_t>(secondsSince1970), 0};
    const timespec times[2] = {time, time};
    if (::utimensat(directories.directory(), directories.lastComponent(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::strerror(errno);
    }
    return {};
#endif
}

std::string setPermissions([[maybe_unused]] const std::string& path, [[maybe_unused]] size_t rootLength,
                           [[maybe_unused]] unsigned mode) {
#ifdef _WIN32
    return {};
#else
    if (hasNul(path)) return nulReason;
    PathPrefixes directories(path, rootLength);
    errno = 0;
    if (!directories.enterDirectories("set permissions", true)) return quietWalkFailure();
    if (::fchmodat(directories.directory(), directories.lastComponent(), static_cast<mode_t>(mode),
                   AT_SYMLINK_NOFOLLOW) != 0) {
        return std::strerror(errno);
    }
    return {};
#endif
}

ExtendedAttributeOutcome setExtendedAttributes(
    [[maybe_unused]] const std::string& path, [[maybe_unused]] size_t rootLength,
    [[maybe_unused]] const std::vector<std::pair<std::string, std::optional<std::string>>>& attributes) {
#ifdef __linux__
    if (hasNul(path)) return {nulReason};
    PathPrefixes directories(path, rootLength);
    errno = 0;
    if (!directories.enterDirectories("set extended attributes", true)) return {quietWalkFailure()};
    const int descriptor =
        ::openat(directories.directory(), directories.lastComponent(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return {std::strerror(errno)};
    ExtendedAttributeOutcome outcome;
    for (const auto& [name, value] : attributes) {
        const std::string fullName = "user." + name;
        const int result = value ? ::fsetxattr(descriptor, fullName.c_str(), value->data(), value->size(), 0)
                                 : ::fremovexattr(descriptor, fullName.c_str());
        if (result == 0 || (!value && errno == ENODATA)) continue;
        outcome = {std::strerror(errno), errno == ENOTSUP};
        break;
    }
    ::close(descriptor);
    return outcome;
#else
    return {"extended attributes are not supported on this system", true};
#endif
}

std::string setDosAttributes([[maybe_unused]] const std::string& path, [[maybe_unused]] size_t rootLength,
                             [[maybe_unused]] uint8_t attributes) {
#ifdef _WIN32
    if (hasNul(path)) return nulReason;
    PathPrefixes directories(path, rootLength);
    if (!directories.enterDirectories("set attributes", true)) return std::strerror(ENOENT);
    const DWORD current = attributesOf(path, rootLength);
    if (current == noAttributes) return lastErrorReason();
    if (isReparsePoint(current)) return linkReason;
    // The MS-DOS bits are the same as Windows' own.
    constexpr DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD bits = attributes & settable;
    if ((current & settable) == bits) return {};
    // NORMAL stands alone and DIRECTORY is not set this way.
    const DWORD wanted = (current & ~(settable | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DIRECTORY)) | bits;
    const std::optional<std::wstring> wide = widePath(path, rootLength);
    if (!wide || !::SetFileAttributesW(wide->c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
        return lastErrorReason();
    }
    return {};
#else
    return {};
#endif
}

unsigned readUmask() {
#ifdef _WIN32
    return 0;
#else
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<unsigned>(mask);
#endif
}

PathPrefixes::PathPrefixes(const std::string& path, size_t rootLength)
    : path_(path), rootLength_(rootLength), host_(hostPath(path)), firstNul_(path.find('\0')) {
    const size_t lastSeparator = path.find_last_of("\\/");
    lastStart_ = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
}

PathPrefixes::~PathPrefixes() {
#ifndef _WIN32
    if (directory_ >= 0) ::close(directory_);
#endif
}

void PathPrefixes::createDirectories() { walk(true, "create directory", false); }

bool PathPrefixes::enterDirectories(const char* operation, bool failQuietly) {
    return walk(false, operation, failQuietly);
}

bool PathPrefixes::walk(bool create, const char* operation, bool failQuietly) {
    if (!openRoot(create, operation, failQuietly)) return false;
    // Every component between the root and the last one; an empty component
    // (doubled separators) names nothing.
    size_t start = rootLength_;
    while (start < lastStart_) {
        if (isSeparator(path_[start])) {
            ++start;
            continue;
        }
        const size_t end = path_.find_first_of("\\/", start);
        if (!enter(start, end, create, operation, failQuietly)) return false;
        start = end;
    }
    return true;
}

// Creates the root's missing parents and the root as plain paths (the parents
// are the user's), then opens the root itself without following it.
bool PathPrefixes::openRoot(bool create, const char* operation, bool failQuietly) {
    size_t rootEnd = rootLength_;
    while (rootEnd > 1 && isSeparator(path_[rootEnd - 1])) --rootEnd;
    const char* const shownOperation = create ? "create directory" : operation;
    if (firstNul_ < rootEnd) {
        if (failQuietly) return false;
        failWithNul(path_.substr(0, rootEnd), shownOperation);
    }
    if (create) {
        // Walk up to the first existing ancestor, then create the missing ones
        // top down. The root is the user's short path: copies cost nothing.
        std::vector<size_t> missing;  // lengths of the missing directories' paths, deepest first
        for (size_t end = rootEnd; end != std::string::npos && end > 0; end = path_.find_last_of("\\/", end - 1)) {
            if (end < rootEnd && isSeparator(path_[end - 1])) continue;  // an empty component names nothing
            if (isDirectoryAt(host_.substr(0, end))) break;
            missing.push_back(end);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (makeDirectory(host_.substr(0, *it), userPath) != 0) {
                failWith(path_.substr(0, *it), "create directory", errno);
            }
        }
    }
    const std::string root = host_.substr(0, rootEnd);
#ifdef _WIN32
    const DWORD attributes = attributesOf(root, userPath);
    if (attributes != noAttributes && !isReparsePoint(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return true;
    }
    if (failQuietly) return false;
    if (isReparsePoint(attributes)) failAsLink(path_.substr(0, rootEnd), shownOperation);
    failWith(path_.substr(0, rootEnd), shownOperation, attributes == noAttributes ? ENOENT : EEXIST);
#else
    directory_ = ::open(root.c_str(), directoryFlags);
    if (directory_ >= 0) return true;
    const int error = errno;
    if (failQuietly) return false;
    struct stat info {};
    if (::lstat(root.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        failAsLink(path_.substr(0, rootEnd), shownOperation);
    failWith(path_.substr(0, rootEnd), shownOperation, error == ENOTDIR ? EEXIST : error);
#endif
}

// Enters the component path[start, end), creating it when asked and missing.
// The host form is cut in place at `end` and restored.
bool PathPrefixes::enter([[maybe_unused]] size_t start, size_t end, bool create, const char* operation,
                         bool failQuietly) {
    const char* const shownOperation = create ? "create directory" : operation;
    if (firstNul_ < end) {
        if (failQuietly) return false;
        failWithNul(path_.substr(0, end), shownOperation);
    }
    struct Cut {
        char& at;
        char saved;
        ~Cut() { at = saved; }
    } cut{host_.data()[end], host_.data()[end]};
    cut.at = '\0';
#ifdef _WIN32
    const std::string prefix = host_.c_str();
    DWORD attributes = attributesOf(prefix, rootLength_);
    if (attributes == noAttributes && create) {
        if (makeDirectory(prefix, rootLength_) != 0) failWith(path_.substr(0, end), "create directory", errno);
        attributes = attributesOf(prefix, rootLength_);
    }
    if (attributes != noAttributes && !isReparsePoint(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return true;
    }
    if (failQuietly) return false;
    if (isReparsePoint(attributes)) failAsLink(path_.substr(0, end), shownOperation);
    failWith(path_.substr(0, end), shownOperation, attributes == noAttributes ? ENOENT : EEXIST);
#else
    if (create && isTooLong(end)) failWith(path_.substr(0, end), "create directory", ENAMETOOLONG);
    const char* const name = host_.c_str() + start;
    int child = ::openat(directory_, name, directoryFlags);
    if (child < 0 && errno == ENOENT && create) {
        if (::mkdirat(directory_, name, 0777) != 0 && errno != EEXIST) {
            failWith(path_.substr(0, end), "create directory", errno);
        }
        child = ::openat(directory_, name, directoryFlags);
    }
    if (child < 0) {
        const int error = errno;
        if (failQuietly) return false;
        if (isLinkAt(directory_, name)) failAsLink(path_.substr(0, end), shownOperation);
        // A name that is there but no directory: what creating it would say.
        failWith(path_.substr(0, end), shownOperation, error == ENOTDIR ? EEXIST : error);
    }
    ::close(directory_);
    directory_ = child;
    return true;
#endif
}

namespace {

#ifdef _WIN32
// Creates (or truncates) the file below the root without entering a reparse point.
std::FILE* createFile(const std::string& path, size_t rootLength) {
    if (hasNul(path)) failWithNul(path, "create file");
    PathPrefixes directories(path, rootLength);
    directories.enterDirectories("create file");
    if (isReparsePoint(attributesOf(path, rootLength))) failAsLink(path, "create file");
    std::FILE* const file = openFile(path, "wb", rootLength);
    if (file == nullptr) failWith(path, "create file", errno);
    // Written through its descriptor: the stream's buffer would only copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}
#else
// Creates (or truncates) the file below the root without following a link in its place.
int createFile(const std::string& path, size_t rootLength) {
    if (hasNul(path)) failWithNul(path, "create file");
    PathPrefixes directories(path, rootLength);
    directories.enterDirectories("create file");
    if (isTooLong(path.size())) failWith(path, "create file", ENAMETOOLONG);
    const char* const name = directories.lastComponent();
    if (*name == '\0') failWith(path, "create file", EISDIR);  // the path names its directory
    const int descriptor =
        ::openat(directories.directory(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error = errno;
        if (isLinkAt(directories.directory(), name)) failAsLink(path, "create file");
        failWith(path, "create file", error);
    }
    return descriptor;
}
#endif

}  // namespace

#ifdef _WIN32
OutputFile::OutputFile(const std::string& path, size_t rootLength) : path_(path), file_(createFile(path, rootLength)) {}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto n = static_cast<unsigned>(std::min<size_t>(bytes.size(), size_t{1} << 30));
        const int descriptor = ::_fileno(file_);
        const int written = ::_write(descriptor, bytes.data(), n);
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            // A failed write may have taken some of the bytes: the file is cut
            // back to the bytes written before it, and the write tried again.
            if (reclaimed() && ::_chsize_s(descriptor, written_) == 0 &&
                ::_lseeki64(descriptor, written_, SEEK_SET) == written_) {
                continue;
            }
            failWith(path_, "write", error);
        }
        written_ += written;
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

void OutputFile::close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) failWith(path_, "close", errno);
}
#else
OutputFile::OutputFile(const std::string& path, size_t rootLength)
    : path_(path), descriptor_(createFile(path, rootLength)) {}

OutputFile::~OutputFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void OutputFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that takes nothing without an error is a full disk.
            const int error = written < 0 ? errno : ENOSPC;
            if (reclaimed()) continue;
            failWith(path_, "write", error);
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

void OutputFile::close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) failWith(path_, "close", errno);
}
#endif

}  // namespace FileSystem
