// The command line: options first, then archive names.
//
// Arguments are options until the first one that is not: "-" alone, any
// argument that does not begin with '-', or "--", which is dropped. Everything
// after that point is an archive name, used exactly as given, whatever it looks
// like. The options live in one table that both the parser and the usage text
// read, so the two cannot disagree.
//
// With -c, -r or -u the first name is the archive to write and the rest are
// the paths that go into it; with -d, the patterns of the members to delete.
// The options that only writing members takes are refused without -c, -r or
// -u; -h is --dereference with them and --help without, and --names takes
// the encodings names are written in with them, the decodings without.
#pragma once

#include <string>
#include <vector>

#include "encode/ArchiveWriter.h"
#include "format/names/NameCodec.h"
#include "MemberFilter.h"

namespace Options {

enum class Mode {
    Extract,  // write every member below the output root
    List,     // one line per member and a line of totals; nothing decoded or written
    Test,     // decode and check every member; nothing created
    Print,    // every file member's decoded bytes on standard output; nothing created
};

// Which archive a run writes, if any.
enum class Writing {
    None,      // extraction, -l, -t, -p
    Create,    // -c: a new archive of the paths
    Add,       // -r: the paths added, each replacing a member of its path
    AddNewer,  // -u: as Add, but a member is replaced only by a file newer than it
    Delete,    // -d: the archive without the members the patterns match
};

// What extraction does with something already at a file member's target.
enum class Overwrite {
    Always,  // replace a file (a directory or link in the way stops the program)
    Never,   // keep whatever is there
    Newer,   // replace a file whose modification time is before the member's; keep all else
};

// What extraction does with a symbolic link member (on Windows, always Print).
enum class Links {
    Create,  // make it once every other member of the archive is written
    Print,   // print its line only
};

// Where extraction keeps Amiga protection bits and comments.
enum class AmigaMeta {
    None,   // nowhere
    Uaem,   // FS-UAE's NAME.uaem beside each file (AmigaSidecars.h)
    Xattr,  // extended attributes of the files made (POSIX)
};

// The most --threads takes: enough for any machine lhx meets, few enough that
// the decodings' memory stays small.
inline constexpr unsigned maxThreads = 64;
// The number of cores, at most 8 (1 where the system does not say).
unsigned defaultThreads();

struct Settings {
    Mode mode = Mode::Extract;
    std::string outputRoot = "testout";  // as given, never empty
    lhx::NameMode names = lhx::NameMode::Auto;
    MemberFilter::Patterns select;  // which members every mode takes (by default all)
    bool json = false;              // -l and -t as JSON Lines (JsonListing.h)
    bool keepGoing = false;         // a failing member is reported and the walk goes on
    Overwrite overwrite = Overwrite::Always;
    Links links = Links::Create;
    bool attributes = true;                 // permissions, attributes and directory times; false: file times only
    bool amiga = false;                     // --amiga: level-0 members are Amiga members (lhx::ArchiveContext)
    AmigaMeta amigaMeta = AmigaMeta::None;  // any but None implies amiga
    bool verbose = false;                   // report what could not be set on the files made
    bool progress = true;                   // the progress line, where standard error is a terminal (Progress.h)
    unsigned threads = defaultThreads();    // threads that decode; 1: one member after another, on one
    // -c, -r, -u, -d: the first name is the archive written, the others the
    // paths put in it or, with -d, the patterns of the members taken out (Creation.h).
    Writing writing = Writing::None;
    std::string directory;     // -C: where the paths are taken from and stored relative to; empty: here
    bool dereference = false;  // -h with -c: links followed, what they reach stored
    // Method, level, header level and names; modes and owners as `attributes` says.
    lhx::WriterOptions writer;
    bool help = false;
    bool version = false;
};

struct CommandLine {
    Settings settings;
    std::vector<std::string> archives;
    // Why the line cannot be used (an unknown option, a missing argument);
    // empty when it can. The caller adds where to look for help.
    std::string error;
};

CommandLine parse(const std::vector<std::string>& arguments);

// The text of --help, ending in a line feed.
std::string usage();

}  // namespace Options
