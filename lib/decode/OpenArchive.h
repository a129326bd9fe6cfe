// Where an archive starts in its input: the one opener of the program, the C
// API and the fuzz targets.
//
// A file that begins like an executable program (format/Sfx.h) is searched
// for the archive attached to it and read from the archive's first header;
// every other input is read from its first byte. The opener leaves the input
// at the archive's start, so the member walk (decode/Archive.h) goes on from
// there; the bytes looked at to tell a program from an archive are read again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Error.h"
#include "common/Input.h"
#include "format/Entry.h"

namespace lhx {

struct ArchiveOpening {
    bool embedded = false;   // a program with an archive attached: what follows the archive is the program's
    uint64_t start = 0;      // of the archive's first header in the input
    ArchiveContext context;  // what the program around the archive says of its members
    // Why the archive cannot be read, naming it by `name`: a program on an
    // input that cannot seek to be searched (ErrorCode::Io), or one with no
    // archive attached within the searched bytes (ErrorCode::NoArchive).
    std::optional<Error> failure;
};

// searchPrograms false: a program is read from its first byte as any file.
ArchiveOpening openArchive(ArchiveInput& input, const std::string& name, bool searchPrograms = true);

}  // namespace lhx
