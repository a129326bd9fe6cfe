// What an extraction keeps of Amiga protection bits and comments, for Amiga
// emulators and file systems that present host files to AmigaOS
// (--amiga-meta): FS-UAE's sidecar NAME.uaem beside each file or directory,
// or extended attributes of the written files.
//
// A sidecar is one ASCII line: the protection as "hsparwed" letters, the
// member's time as the Amiga's clock showed it ("YYYY-MM-DD HH:MM:SS.00"), a
// space, the comment with its control, non-ASCII and host-reserved bytes as
// %xx, and a line feed. In uaem mode an Amiga member's host names are its
// stored name bytes as the emulator escapes them, on every platform: each
// byte as ISO-8859-1, reserved ones, a final dot or space, the third letter
// of a device name and the last of a name ending in ".uaem" as %xx. So no
// host name leaves its component, and none is a device or a sidecar itself.
//
// A sidecar or attribute follows every rule of the output root: it is written
// below the root only, through no link, and only for a member that was
// written (never for a member the overwrite mode kept); a stale sidecar of a
// member that needs none is removed. What cannot be written is one line on
// standard error and fails the archive at its end; an attribute that the file
// system does not support at all is reported once per archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/Entry.h"

namespace AmigaSidecars {

enum class Mode : uint8_t {
    None,   // nothing kept
    Uaem,   // FS-UAE's NAME.uaem
    Xattr,  // user.amiga_protection, user.amiga_comment, user.xdg.comment (POSIX)
};

// A comment's bytes as a sidecar holds them.
std::string uaemComment(std::string_view bytes);
// One stored path component as the emulator names its host file (UTF-8).
std::string uaemComponent(std::string_view bytes);
// An Amiga member's path below the root in uaem mode, '\\' between the
// escaped components of its stored name; nothing for other members.
std::optional<std::string> uaemPath(const lhx::Entry& entry);
// Whether a member needs a sidecar: a comment, or Amiga protection other than 0.
bool needsSidecar(const lhx::Entry& entry);
// The sidecar's line; `fileTime`: the written file's modification time, for
// a member whose header gives none.
std::string uaemLine(const lhx::Entry& entry, int64_t fileTime);

// The sidecars or attributes of one run, with what could not be written.
class Keeper {
public:
    explicit Keeper(Mode mode) : mode_(mode) {}
    Mode mode() const { return mode_; }
    // After `target` (below the root, a file or a directory without a final
    // separator) is written for the member, with its time set.
    void keep(const lhx::Entry& entry, const std::string& target, size_t rootLength);
    // Whether anything failed since the last call, which starts the next archive.
    bool takeFailed();

private:
    void fail(const std::string& target, const std::string& reason);
    void keepSidecar(const lhx::Entry& entry, const std::string& target, size_t rootLength);
    void keepAttributes(const lhx::Entry& entry, const std::string& target, size_t rootLength);

    Mode mode_;
    bool failed_ = false;
    bool unsupportedReported_ = false;
};

}  // namespace AmigaSidecars
