// What the library needs to know of one thing on disk to archive it: its
// kind, size, time, mode, owner and, for a symbolic link, its target. The
// link itself is described, never what it points to.
//
// On Windows there are no Unix modes or owners: the permissions are left to
// the archive's defaults, and links are taken as what they point to. Names
// are the program's text; a failure is lhx::Error (Open) with "<name>:
// <operation>: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lhx {

struct DiskEntry {
    enum class Kind { File, Directory, Link, Other };
    Kind kind = Kind::Other;
    uint64_t size = 0;                    // files
    int64_t mtime = 0;                    // seconds since 1970 UTC
    std::optional<uint32_t> permissions;  // mode & 07777 where the system has modes
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string linkTarget;  // links: the bytes the link holds
};

DiskEntry describeDiskEntry(const std::string& path);

}  // namespace lhx
