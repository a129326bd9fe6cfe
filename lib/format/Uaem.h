// FS-UAE's sidecar NAME.uaem, which keeps an Amiga file's protection bits and
// comment beside the host file that an emulated Amiga sees, and the host
// names the emulator gives Amiga names: pure functions of the entry record,
// for the program's and the library's extraction alike.
//
// A sidecar is one ASCII line: the protection as "hsparwed" letters, the
// member's time as the Amiga's clock showed it ("YYYY-MM-DD HH:MM:SS.00"), a
// space, the comment with its control, non-ASCII and host-reserved bytes as
// %xx, and a line feed. An Amiga member's host names are its stored name
// bytes as the emulator escapes them: each byte as ISO-8859-1, reserved ones,
// a final dot or space, the third letter of a device name and the last of a
// name ending in ".uaem" as %xx; so no host name leaves its component, and
// none is a device or a sidecar itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/Entry.h"

namespace lhx {

// A comment's bytes as a sidecar holds them.
std::string uaemComment(std::string_view bytes);
// One stored path component as the emulator names its host file (UTF-8).
std::string uaemComponent(std::string_view bytes);
// An Amiga member's path in the emulator's names, '\\' between the escaped
// components of its stored name (a directory ending in one); nothing for
// other members.
std::optional<std::string> uaemPath(const Entry& entry);
// Whether a member needs a sidecar: a comment, or Amiga protection other than 0.
bool needsSidecar(const Entry& entry);
// The sidecar's line; `fileTime`: the written file's modification time, for
// a member whose header gives none.
std::string uaemLine(const Entry& entry, int64_t fileTime);

}  // namespace lhx
