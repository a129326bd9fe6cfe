// The platform's file system, as the driver and the output writer use it.
//
// Paths are built with backslashes. On Windows they are used as they are; on
// other hosts every backslash becomes '/'. Archive names are the exception: they
// are used exactly as given. Messages keep the backslash form, naming the path,
// the operation that failed and the reason.
//
// Paths are the program's text (platform/TextConversion.h): on POSIX their bytes go to
// the system as they are, UTF-8 for decoded names and the stored bytes for raw
// ones; on Windows every call is a wide one, with the path in UTF-16, and a
// path of MAX_PATH characters or more fails as the narrow calls failed it.
// There the part of a path below an output root reaches the system with the
// characters Windows forbids mapped (WindowsNames::windowsPath), so that names
// such as "what?.txt" and "GPL-2." get files of their own; the caller's checks
// (device names, "..") and the messages see the path as given.
// Windows errors read as the C runtime's errno texts ("File exists").
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FileSystem {

std::string hostPath(const std::string& path);

// Paths below an output root: path[0, rootLength) names the root, used as
// given; path[rootLength] is a separator. The root's parents are the user's and
// are followed when they are links. The root and everything below it are not:
// a symbolic link (on Windows, a reparse point) where a directory would be
// entered or created, or a file replaced, created or deleted, stops the program
// with "<path>: <operation>: is a symbolic link", naming the link.
//
// On POSIX the walk is race-free: the root is opened with O_NOFOLLOW and every
// level below it relative to its parent's descriptor, which is closed as soon as
// the child is open, so a deep path holds at most two descriptors. A path as
// long as the host's PATH_MAX is refused like the host refuses it, so that
// every file made can be named by its whole path. On Windows every existing
// component is examined before it is used, which a concurrent change can race.

// Exists and is not a directory (a link counts); any failure to examine it counts as "no".
bool isFile(const std::string& path, size_t rootLength);
// Deletes a file (on Windows clearing its read-only attribute first); never a link.
void deleteFile(const std::string& path, size_t rootLength);

// Moves the file at `from` to `to`, both below the same output root, where
// nothing is (a file there may be replaced); false when the system refuses, for
// example across file systems. Nothing is reported: the caller has another way.
bool moveFile(const std::string& from, const std::string& to, size_t rootLength);

// Removes the regular files directly in the output root (the root's parents
// followed, the root itself not) whose names `remove` accepts. Nothing else
// is touched: not a link, a directory or anything but a regular file, nor
// anything deeper. Quiet: a root that is not there, or a file that cannot be
// removed, is left as it is. On POSIX the names are read and removed relative
// to one descriptor of the root, held open throughout.
void removeFilesInRoot(const std::string& root, const std::function<bool(std::string_view name)>& remove);

// What is already at a path below an output root, examined without following
// a link in its place.
struct Existing {
    bool regularFile = false;  // false for a directory, a link or anything else
    int64_t modified = 0;      // modification time, whole seconds since 1970 UTC (rounded down)
};
// Nothing when nothing is there, or when the walk to it fails (the caller's
// own walk then reports why).
std::optional<Existing> existingAt(const std::string& path, size_t rootLength);

// POSIX: a symbolic link at path to linkTarget (a path line's target: every
// separator becomes the host's, nothing else changes), its parents
// made as a file's are. A link already there with the same target counts as
// made; anything else in the way is left, and is the failure "File exists"
// unless keepExisting. Failures stop the program under "create link".
// Windows: not made (the program only prints links there); always the failure.
void makeLink(const std::string& path, size_t rootLength, const std::string& linkTarget, bool keepExisting);

// The setters below change a closed file or a directory below an output root,
// never a link in its place. Each returns why it failed (the reason part of a
// message), or an empty string when it succeeded: the caller decides whether a
// failure matters.

// Modification and access times, whole seconds since 1970 UTC.
std::string setFileTimes(const std::string& path, size_t rootLength, int64_t secondsSince1970);
// POSIX: the permission bits, exactly as given (the caller masks them).
// Windows: does nothing.
std::string setPermissions(const std::string& path, size_t rootLength, unsigned mode);
// Windows: the read-only, hidden and system attributes to the MS-DOS bits
// 0x01, 0x02 and 0x04 of `attributes`, the others kept. POSIX: does nothing.
std::string setDosAttributes(const std::string& path, size_t rootLength, uint8_t attributes);

// The process's file mode creation mask (POSIX; 0 on Windows). Reading it sets
// it for a moment: only the driver calls this, once, before any file is made.
unsigned readUmask();

// Extended attributes of the user namespace on the file or directory at path
// (never through a link): each name with a value is set, each without one
// removed where it is. The reason is empty when all of it was done;
// `unsupported`: the system or its file system has no such attributes.
struct ExtendedAttributeOutcome {
    std::string reason;
    bool unsupported = false;
};
ExtendedAttributeOutcome setExtendedAttributes(
    const std::string& path, size_t rootLength,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& attributes);

// The directories along one path below an output root. The host form is made
// once and cut in place for every level, so that walking all levels of a deep
// path never copies it.
class PathPrefixes {
public:
    PathPrefixes(const std::string& path, size_t rootLength);
    ~PathPrefixes();
    PathPrefixes(const PathPrefixes&) = delete;
    PathPrefixes& operator=(const PathPrefixes&) = delete;

    // Creates the root and every missing directory named by a prefix of the
    // path that ends before a separator, top down; the last component is left
    // alone. Failures stop the program under "create directory".
    void createDirectories();
    // Enters the existing directories down to the last component's. A failure
    // stops the program under `operation`, or with failQuietly returns false.
    bool enterDirectories(const char* operation, bool failQuietly = false);

    // After a walk: the last component, and (POSIX) the descriptor of its directory.
    const char* lastComponent() const { return host_.c_str() + lastStart_; }
    int directory() const { return directory_; }

private:
    bool walk(bool create, const char* operation, bool failQuietly);
    bool openRoot(bool create, const char* operation, bool failQuietly);
    bool enter(size_t start, size_t end, bool create, const char* operation, bool failQuietly);

    const std::string& path_;
    size_t rootLength_;
    std::string host_;
    size_t firstNul_;
    size_t lastStart_;
    int directory_ = -1;
};

// An output file below an output root, created (or truncated) for writing; a
// link in its place is never opened. Every write() is handed to the system as
// it is, in one call (more only where the system takes part of it): the caller
// sends large pieces, and no buffer copies them again.
class OutputFile {
public:
    OutputFile(const std::string& path, size_t rootLength);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void write(std::span<const uint8_t> bytes);
    void close();
    // Called once, on the writing thread, when a write fails: true when it
    // freed space that others took (then the write is tried again).
    void onWriteFailure(std::function<bool()> reclaim) { reclaim_ = std::move(reclaim); }

private:
    // Whether a failed write may be tried again: only once, after space was freed.
    bool reclaimed() { return reclaim_ && std::exchange(reclaim_, nullptr)(); }

    std::string path_;
    std::function<bool()> reclaim_;
#ifdef _WIN32
    std::FILE* file_;
    int64_t written_ = 0;  // bytes the file holds
#else
    int descriptor_;
#endif
};

}  // namespace FileSystem
