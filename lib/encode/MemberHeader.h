// Member headers as the writer produces them: levels 0, 1 and 2, their
// extended headers, the stored form of a path, and the time fields.
//
// Job: from a member's description (kind, path components, link target,
// time, mode, owner) and the facts of its body (method, sizes, CRC-16), the
// exact bytes of its header. The fields of a header keep their sizes whatever
// the body's facts are, as long as the path, the level and whether the sizes
// reach 4 GiB stay the same: a header written before its body is known can be
// rewritten in place once it is (ArchiveWriter.h).
//
// Every header written here: the operating-system byte "U"; at level 0 the
// 12-byte Unix area; at levels 1 and 2 the attribute byte 0x20 and each
// extended header at most once, in the order 0x00 (level 2), 0x46, 0x01,
// 0x02, 0x44, 0x45, 0x50, 0x51, 0x52, 0x53, 0x54 (level 1), 0x42 (level 2,
// sizes of 4 GiB and more); a level-2 header never a multiple of 256 bytes.
//
// Memory: the header's bytes, at most 65535.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/Methods.h"

namespace lhx {

enum class MemberType : uint8_t { File, Directory, Link };

// One thing to archive, as the caller hands it over.
struct MemberDescription {
    MemberType type = MemberType::File;
    // The path, one component a string (UTF-8, or for StoredNames::Raw the
    // bytes to store). "." components, leading empty components and a drive
    // prefix ("C:") are dropped; ".." is refused (storedPath).
    std::vector<std::string> path;
    std::string linkTarget;  // links: as the link holds it, '/' between components
    int64_t time = 0;        // modification time, seconds since 1970 UTC
    // Permission bits (mode & 07777); none: 0644 for files (0755 when
    // executable), 0755 for directories. Links are always 0777.
    std::optional<uint32_t> permissions;
    bool executable = false;
    uint32_t uid = 0;  // above 65535: stored as 65534
    uint32_t gid = 0;
    std::string userName;  // written (0x53, 0x52) only when not empty and ownerNames is set
    std::string groupName;
    // Files: the number of bytes, when known before they are read. A member
    // of unknown size is limited to less than 4 GiB.
    std::optional<uint64_t> size;
};

// How name components become bytes.
enum class StoredNames : uint8_t {
    Utf8,  // UTF-8; code page 65001 (0x46) when a byte is above 0x7F
    // CP932 (code page 932) when every character of the member's names has
    // one and no trail byte is a backslash or '|', else Utf8
    Cp932,
    Utf8Utf16,  // Utf8, plus the names in UTF-16 (0x44, 0x45)
    Raw,        // the components' bytes unchanged, no code page
};

// A UTF-8 text in CP932, or nothing when a character has no CP932 form. The
// conversion is the platform's; the library has no table of its own.
using Utf8ToCp932 = std::function<std::optional<std::string>(std::string_view utf8)>;

struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second;
};
// Seconds since 1970 UTC to the civil time of a zone; nothing when it cannot convert.
using ToCivilTime = std::function<std::optional<CivilTime>(int64_t seconds)>;

struct HeaderOptions {
    int level = 2;  // 0, 1 or 2
    StoredNames names = StoredNames::Utf8;
    Utf8ToCp932 toCp932;      // for StoredNames::Cp932; empty: every member falls back to UTF-8
    bool attributes = true;   // false: default modes and ids 0 instead of the description's
    bool ownerNames = false;  // write user and group names (0x53, 0x52)
    ToCivilTime localTime;    // for the MS-DOS time of levels 0 and 1; empty: this machine's zone
};

// A path as stored: the member's directory components and file name in bytes,
// and the code page those bytes need (0 for none).
struct StoredPath {
    std::vector<std::string> directories;  // a directory member: all of its path
    std::string name;                      // empty for a directory member
    std::vector<std::string> utf16Dirs;    // UTF-16LE of each directory component (Utf8Utf16 only)
    std::string utf16Name;
    uint32_t codePage = 0;  // 65001, 932 or 0
    bool utf16 = false;
    size_t length = 0;    // bytes of the whole path (and "|target"), separators included
    std::string warning;  // not empty: stored, but some readers will not give it back whole
};

// Normalises the description's path and encodes it (directories, name, code
// page). A link's path is "path|target" cut at its last '/'. Fails (lhx::Error,
// Usage) with a message naming the path for: an empty path, a ".."
// component, a byte 0xFF, a '\' inside a component, a '|' in a directory's or
// a link's own path, a component longer than 255 bytes, a path longer than
// 1023 bytes, text that is not UTF-8 (unless Raw). Warns above 499 bytes.
StoredPath storedPath(const MemberDescription& member, StoredNames names, const Utf8ToCp932& toCp932);

// The components as the member order sorts them: what storedPath keeps of the
// path, in UTF-8 (empty for a path storedPath refuses).
std::vector<std::string> normalisedPath(const std::vector<std::string>& path);
// The components with `separator` between them.
std::string joinedPath(const std::vector<std::string>& parts, char separator);

// The facts of a member's body.
struct BodyFacts {
    CompType method = CompType::LH0;  // "-lhd-" for directories and links
    uint64_t compSize = 0;
    uint64_t origSize = 0;
    uint16_t crc = 0;
    bool large = false;  // the sizes may reach 4 GiB: level 2 with 0x42
};

// The header's bytes. Fails (lhx::Error, Usage) when the member does not fit
// the level: a level-0 path above 221 bytes, sizes of 4 GiB or more at levels
// 0 and 1 (and at level 2 without `large`), an extended header above 4096
// bytes, a level-2 header above 65535 bytes.
std::vector<uint8_t> buildHeader(const MemberDescription& member, const StoredPath& path, const BodyFacts& body,
                                 const HeaderOptions& options);

// The Unix mode stored: file-type bits and permissions.
uint16_t storedMode(const MemberDescription& member, bool attributes);
// Seconds since 1970 clamped to 0 .. 2^32 - 1.
uint32_t unixTime(int64_t seconds);
// The MS-DOS date-time of t in the zone of `local` (this machine's when
// empty), clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
uint32_t dosDateTime(int64_t seconds, const ToCivilTime& local);
// The sum of the bytes modulo 256: the checksum of levels 0 and 1.
uint8_t headerChecksum(const uint8_t* bytes, size_t count);

}  // namespace lhx
