// The work the driver does for one archive name: extract, test, list or print
// the members the patterns select (MemberFilter.h), as the options ask. Also
// the one-line form every failure is shown in. main() keeps the arguments, the
// prompt and the one catch around this.
//
// A name that is no file prints "not found:<name>" and is done, with the result
// false: the program goes on, but ends with status 1. A file that
// begins like an executable program is searched for the archive attached to it.
// Failures stop with lhx::Error.
#pragma once

#include <exception>
#include <string>

#include "format/names/NameCodec.h"
#include "MemberFilter.h"
#include "Options.h"
#include "OutputTree.h"
#include "TemporaryFiles.h"

namespace Extraction {

// What the options ask of every archive.
struct Run {
    Options::Mode mode = Options::Mode::Extract;
    OutputTree::Destination destination;
    lhx::NameDecoder names;         // how member names are decoded (by default not at all)
    MemberFilter::Patterns select;  // which members are taken (by default all)
    bool json = false;              // -l and -t as JSON Lines on standard output (JsonListing.h)
    bool keepGoing = false;         // -k: a failing member is reported, and the walk goes on
    bool namesArchive = false;      // -l of several archives: "<archive>:" before each listing
    bool amigaArchive = false;      // --amiga: level-0 members are Amiga members (lhx::ArchiveContext)
    bool listDetails = false;       // -l -v: each member's recorded facts below its line (Listing::detailLines)
    // Threads that decode: above 1, later file members of an archive that is a
    // regular file are decoded ahead on other threads (MembersAhead.h).
    unsigned threads = 1;
    // Where the temporary files of members decoded ahead are recorded for their
    // removal on an interruption (Interruption.h); none, when nothing watches.
    TemporaryFiles::Record* temporaries = nullptr;
};

// With -k, a failing member is reported on standard error ("lhx: <message>")
// and the walk goes on: after the member's body when its header says where
// that ends, else past the damaged bytes to the next header that passes every
// check ("lhx: <archive>: skipped N bytes of damaged data at offset O"; a
// header that cannot be read counts as a failed member). The archive then
// ends with "lhx: <archive>: F of N members failed", and the result is false.
// A failure of standard output or input still stops the program.
// With --json, those reports are objects on standard output instead.
bool extractArchive(const std::string& name, const Run& run);

// Thrown once a failure that stops the program has been shown as a JSON
// object: main() stops with status 1 and prints nothing more.
class ReportedFailure : public std::exception {};

// The line a failure is shown in on standard error: "lhx: <message>" and a line
// feed, every control byte of the message shown as \xNN (lhx::escapeControlBytes).
std::string failureLine(const std::string& message);

}  // namespace Extraction
