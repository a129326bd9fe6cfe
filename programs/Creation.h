// What -c, -r, -u and -d do: the paths walked (SourceTree.h), their members
// put in the writer's order and written (encode/ArchiveWriter.h) to a new
// file beside the archive, which is renamed over it once complete. Changing
// an archive (-r, -u, -d) first copies the members it keeps, byte for byte
// (api/ArchiveUpdate.h), and writes the new ones after them.
//
// Invariants:
// - An existing archive is never changed until the new one is complete and
//   flushed; then the rename replaces it in one step, with its permission
//   bits kept (POSIX; a new archive gets 0666 less the umask). A failure that
//   stops the program, or an interruption, removes the new file.
// - Stored paths are relative: leading separators and a drive are dropped
//   (one line for each path given that had them), a path given with ".." is
//   left out, and so is every entry the writer refuses (one line each).
// - Directories are walked with a stack, never by recursion, and each one
//   once: a link loop followed with -h is walked no further.
// - The archive being written and the existing archive are never put into
//   themselves (compared by file identity, not by name).
// - Devices, sockets, FIFOs and files that cannot be read (opened or read)
//   are left out, one line each; the archive is still written, and the
//   result is false (status 1).
//
// - A kept member is never decoded or re-encoded: whatever wrote it, its
//   header and body come out as they went in; the old end marker and
//   anything after it are not copied. An archive
//   whose headers do not all pass the reader's checks, or one inside a
//   program, is refused before anything is written.
//
// Memory: one description per entry of the walk (the member order needs
// them all), the writer's, and one directory's names at a time.
#pragma once

#include <string>
#include <vector>

#include "encode/ArchiveWriter.h"
#include "MemberFilter.h"
#include "Progress.h"
#include "TemporaryFiles.h"

namespace Creation {

// What becomes of the members of an existing archive.
enum class OldMembers {
    Dropped,          // -c: the archive is written anew
    Replaced,         // -r, -d: kept, but for those of a path written now
    ReplacedByNewer,  // -u: kept, but for those a newer file of their path replaces
};

struct Run {
    std::string archive;             // as given, relative to the working directory
    std::vector<std::string> paths;  // as given, relative to `directory`
    std::string directory;           // -C; empty: the working directory
    bool dereference = false;        // -h: links followed
    lhx::WriterOptions writer;
    MemberFilter::Patterns select;  // matched against each stored path as printed
    OldMembers old = OldMembers::Dropped;
    // -d: the members these match (as -i matches) are left out; each must match one.
    std::vector<std::string> deletions;
    bool json = false;  // one object per member written, then the totals, on standard output
    Progress::Meter* progress = nullptr;
    TemporaryFiles::Record* temporaries = nullptr;  // where the new file is recorded; must be given
};

// Writes the archive. Each member written prints its path line as
// extraction prints it (with --json its object instead). True when every
// entry went in; false when one was left out. A failure of the writing stops
// with lhx::Error, the new file removed.
bool createArchive(const Run& run);

}  // namespace Creation
