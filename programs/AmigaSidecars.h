// What an extraction keeps of Amiga protection bits and comments, for Amiga
// emulators and file systems that present host files to AmigaOS
// (--amiga-meta): FS-UAE's sidecar NAME.uaem beside each file or directory,
// or extended attributes of the written files.
//
// The sidecar's line and the emulator's host names are format/Uaem.h's; in
// uaem mode an Amiga member's host names are those, on every platform.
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
