// The output tree below the output root ("testout" unless the command line
// names another): each member's printed path, and what it makes there: a file,
// a directory, or (for a symbolic link) nothing. In test mode the same members
// are decoded and checked, and nothing is created.
//
// Paths are built with backslashes; every colon becomes "_drv_" so that a drive
// prefix stays inside the tree, an absolute path lands inside it too, and a path
// with a ".." component (OutputPaths.h) is printed but never written. Every
// missing directory of a target is created, whether its separators came from
// the directory part or from the file name. On Windows a component that Windows trims to "." or
// ".." counts as "..", and one that names a device stops the program before
// anything is created; both rules see the member's own name, before the file
// system layer maps the characters Windows forbids (FileSystem.h). A symbolic
// link is made (POSIX, when asked) at the end of its archive with the target
// stored; one whose own path leaves the root is printed only, as such a file
// is.
//
// A file gets the member's modification time once it has passed the member
// check, then (unless attributes are off) its permissions: on POSIX the
// header's Unix mode without setuid, setgid and sticky, else a mode from its
// OS-9 attributes, else, for an MS-DOS read-only member, no write bits; all
// masked by the umask. On Windows the MS-DOS read-only attribute, and hidden
// and system from levels 1 to 3 only (a level-0 byte may be another
// system's). Amiga protection bits are never MS-DOS attributes; only
// --amiga-meta=xattr turns their r, w, e into a mode. Then, when asked, the
// member's Amiga sidecar (AmigaSidecars.h). A directory
// member's time and attributes wait in PendingDirectories until the archive's
// files are written, since writing into a directory changes its time, and a
// directory made read-only would refuse them. Without attributes, directories
// keep the time of their creation. A failure to set any of these leaves the
// file or directory as it is and is reported only when asked (verbose).
//
// With an overwrite mode other than Always, what is at a file member's target
// is examined first without following a link; when it is kept the member's
// body is not decoded and its line reads "<path> (exists, kept)".
//
// The paths are made of the members' decoded names (format/names/NameCodec.h), so every
// rule here sees characters: a '\\', '|', ':' or '.' is never the second byte
// of a double-byte character.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "AmigaSidecars.h"
#include "decode/Archive.h"
#include "Progress.h"
#include "WriterThread.h"

class MembersAhead;

namespace OutputTree {

// Creates the output root path[0, rootLength) and every missing directory named
// by a prefix of path that ends before a separator ('\\' or '/'), top down; the
// last component is left alone. Below the root no link is followed (FileSystem.h).
void makeParents(const std::string& path, size_t rootLength);

// What is done with something already at a file member's target.
enum class Overwrite {
    Always,  // replace a file (a directory or link in the way stops the program)
    Never,   // keep whatever is there
    Newer,   // replace a file whose modification time is before the member's; keep all else
};

// Told of what writeMember does; the program passes none. The whole-program
// fuzz target checks each written file through it, and may throw from it to
// stop early (before any member of its choice).
class Observer {
public:
    virtual ~Observer() = default;
    virtual void memberStarting(const lhx::Entry& entry) = 0;
    // `target` is about to be created or replaced; then it passed the member check.
    virtual void fileStarting(const std::string& target) = 0;
    virtual void fileWritten(const std::string& target, const lhx::Entry& entry) = 0;
};

// What a file or directory of this host takes from its header: permission
// bits on POSIX (before the umask), MS-DOS attributes on Windows.
struct HostAttributes {
    std::optional<unsigned> permissions;
    std::optional<uint8_t> dosAttributes;
};

// Where, and whether, members are written.
struct Destination {
    std::string root = "testout";  // the output root, used as given; created when a member needs it
    bool testOnly = false;         // decode and check every member, create nothing
    Observer* observer = nullptr;
    Progress::Meter* progress = nullptr;  // the progress line of file members being decoded, or none
    Overwrite overwrite = Overwrite::Always;
    bool attributes = true;  // permissions, attributes and directory times; false: file times only
    unsigned umask = 022;    // the process's (FileSystem::readUmask), which the permissions never exceed
    bool verbose = false;    // what cannot be set is reported on standard error
    bool makeLinks = false;  // symbolic links are made (POSIX), not only printed
    AmigaSidecars::Keeper* amigaMeta = nullptr;  // where Amiga protection and comments go; none: nowhere
    bool details = false;  // test mode (-t -v): each member's recorded facts below its line (Listing::detailLines)
};

// The symbolic links of one archive, made once every other member of it is
// written, in archive order, so that no later member can be placed through
// one. A link whose place a later member of the archive takes (its path, or
// a directory of the later member's path) is not made: extracting the members
// in order, never following a link, leaves the later member there. One record
// per link member: the list is bounded by the archive's size.
class PendingLinks {
public:
    struct Link {
        std::string target;      // the link's own path below the root
        std::string linkTarget;  // what it points to, as stored
    };
    void add(Link link);
    // A later member is written at `target` (below the root): no link waits at
    // it or at any of its directories any more.
    void supersede(const std::string& target);
    // Makes them; the first that cannot be made stops the program, unless
    // `failed` is given: it takes each failure and the rest go on. Empties the list.
    void make(const Destination& destination, const std::function<void(const lhx::Error&)>& failed = {});

private:
    std::vector<std::optional<Link>> links_;  // emptied where superseded
    // Each waiting link's index under its place (pathKey of its target).
    std::unordered_multimap<std::string, size_t> byPlace_;
};

// The directory members made so far in one archive, whose times and attributes
// are applied once its files are written. One record per directory member
// (its target, time and attributes): the list is bounded by the archive's size.
class PendingDirectories {
public:
    struct Directory {
        std::string target;  // below the root, without a trailing separator
        std::optional<int64_t> time;
        HostAttributes attributes;
    };
    void add(Directory directory) { directories_.push_back(std::move(directory)); }
    // Deepest first, so that no directory is changed after its own turn and
    // none is closed to the walk before those below it are done; of the same
    // directory, the last member wins. Empties the list.
    void apply(const Destination& destination);

private:
    std::vector<Directory> directories_;
};

// Prints the current member's line and makes what it stands for below the
// output root; a file's bytes go through `writer`, a link and a directory's
// attributes wait in `pending`. In test mode a file member is decoded and checked, the
// member check naming its path line instead of an output file, and nothing is
// created.
// What waits for the end of an archive.
struct Pending {
    PendingLinks links;
    PendingDirectories directories;
    // The links first: making one changes its directory's time.
    void apply(const Destination& destination, const std::function<void(const lhx::Error&)>& linkFailed = {}) {
        links.make(destination, linkFailed);
        directories.apply(destination);
    }
};

// `ahead`, when given, may have decoded a file member already (MembersAhead.h):
// its outcome is then committed in place of decoding it here.
void writeMember(lhx::MemberSequence& members, const Destination& destination, WriterThread& writer, Pending& pending,
                 MembersAhead* ahead = nullptr);

}  // namespace OutputTree
