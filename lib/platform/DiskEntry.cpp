#include "platform/DiskEntry.h"

#include <cerrno>
#include <vector>

#include "common/Error.h"
#include "platform/SystemError.h"

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/TextConversion.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lhx {

DiskEntry describeDiskEntry(const std::string& path) {
    DiskEntry entry;
#ifdef _WIN32
    struct _stat64 facts {};
    if (_wstat64(TextConversion::toWide(path).c_str(), &facts) != 0) {
        fail(errnoMessage(path, "stat", errno), ErrorCode::Open);
    }
    if ((facts.st_mode & _S_IFMT) == _S_IFREG) {
        entry.kind = DiskEntry::Kind::File;
    } else if ((facts.st_mode & _S_IFMT) == _S_IFDIR) {
        entry.kind = DiskEntry::Kind::Directory;
    }
#else
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) fail(errnoMessage(path, "stat", errno), ErrorCode::Open);
    if (S_ISREG(facts.st_mode)) {
        entry.kind = DiskEntry::Kind::File;
    } else if (S_ISDIR(facts.st_mode)) {
        entry.kind = DiskEntry::Kind::Directory;
    } else if (S_ISLNK(facts.st_mode)) {
        entry.kind = DiskEntry::Kind::Link;
        // The size lstat gives is the target's length, but the link may change
        // between the two calls: read until the buffer has room to spare.
        std::vector<char> target(static_cast<size_t>(facts.st_size) + 1);
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0) fail(errnoMessage(path, "readlink", errno), ErrorCode::Open);
            if (static_cast<size_t>(n) < target.size()) {
                entry.linkTarget.assign(target.data(), static_cast<size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
    }
    entry.permissions = static_cast<uint32_t>(facts.st_mode) & 07777;
    entry.uid = static_cast<uint32_t>(facts.st_uid);
    entry.gid = static_cast<uint32_t>(facts.st_gid);
#endif
    if (entry.kind == DiskEntry::Kind::File) entry.size = static_cast<uint64_t>(facts.st_size);
    entry.mtime = static_cast<int64_t>(facts.st_mtime);
    return entry;
}

}  // namespace lhx
