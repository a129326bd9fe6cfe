// Updating an archive: the members of an existing archive copied byte for byte
// into a new one, but for those the caller leaves out; the caller then adds
// its new members through an ArchiveWriter on the same sink
// (encode/ArchiveWriter.h), which writes the end marker.
//
// Job: walk the old archive's headers with the reader's walk
// (decode/Archive.h: where it ends, the archive ends, and its failures are
// the update's), tell each member's path as the writer stores paths
// (encode/MemberHeader.h, normalisedPath) with its kind and time, and copy the
// members kept: header and body exactly as they stand, whatever their method,
// header level and extended headers. The old end marker and whatever follows
// it are not copied. An archive inside a program is refused: its members are
// not the whole file.
//
// Memory: the walk's input buffer and a 64 KiB copy buffer, whatever the
// archive's size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Input.h"
#include "encode/ByteSink.h"
#include "format/Header.h"
#include "format/names/NameCodec.h"

namespace lhx {

struct OldMember {
    std::vector<std::string> path;  // as normalisedPath gives it; a link's own path, without "|target"
    MemberKind kind = MemberKind::File;
    std::optional<int64_t> time;  // seconds since 1970 UTC, when the header gives a usable one
    uint64_t offset = 0;          // of its header in the archive
    uint64_t size = 0;            // of its header and body
};

// Calls visit for every member of the archive, in order, having read only
// headers. Fails (lhx::Error) for an archive inside a program, a damaged
// header, and a member whose body the archive does not hold whole, so that
// nothing is copied from an archive that cannot be trusted. names: how stored
// names are decoded (the reader's rules).
void walkOldMembers(ArchiveInput& archive, const std::string& name, const NameDecoder& names,
                    const std::function<void(const OldMember&)>& visit);

// Copies the member's header and body from the archive, read at offsets, into sink.
void copyOldMember(RandomAccess& archive, const std::string& name, const OldMember& member, ByteSink& sink);

}  // namespace lhx
