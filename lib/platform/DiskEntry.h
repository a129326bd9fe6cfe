// What the writers need to know of one thing on disk to archive it, and a
// file's bytes as the writer's MemberSource.
//
// A path is examined without following a link (the link itself is
// described, with the bytes it holds as its target) or, when asked,
// following it to what it reaches. On Windows there are no Unix modes or
// owners: the permissions are left to the archive's defaults (by
// `executable`, a program's extension), and a link or junction not followed
// is Other, never read.
//
// Names are the program's text used as given; on Windows every call is a
// wide one. Failures are lhx::Error with "<path>: <operation>: <reason>":
// ErrorCode::Open for a path that cannot be examined or opened, Io for a
// read that fails.
//
// Memory: a link's target while it is read; a file's source holds no buffer
// of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "encode/ArchiveWriter.h"
#include "platform/ArchiveOutput.h"

namespace lhx {

struct DiskEntry {
    enum class Kind {
        File,       // a regular file, whatever its number of hard links
        Directory,  //
        Link,       // a symbolic link, stored as one
        Other,      // a device, socket or FIFO (Windows: a link not followed), never archived
    };
    Kind kind = Kind::Other;
    std::string otherKind;  // Other: "a device", "a socket", "a FIFO", ...
    uint64_t size = 0;      // files
    int64_t mtime = 0;      // seconds since 1970 UTC
    // POSIX: mode & 07777; Windows: none (the writer's defaults, by `executable`).
    std::optional<uint32_t> permissions;
    bool executable = false;  // Windows: a program by its extension
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string linkTarget;  // links: the bytes the link holds
    FileIdentity identity;
};

// What is at `path`: the link itself, or with `follow` what it reaches.
DiskEntry describeDiskEntry(const std::string& path, bool follow = false);

// A regular file's bytes from its first, as often as asked (rewind).
class DiskFile final : public MemberSource {
public:
    explicit DiskFile(std::string path);
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    size_t read(std::span<uint8_t> into) override;
    bool rewindable() const override { return true; }
    void rewind() override;

private:
    std::string path_;
#ifdef _WIN32
    void* handle_;
#else
    int descriptor_;
#endif
};

}  // namespace lhx
