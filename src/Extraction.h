// The work the driver does for one archive name: extract, test, list or print
// the members the patterns select (MemberFilter.h), as the options ask. Also
// the one-line form every failure is shown in. main() keeps the arguments, the
// prompt and the one catch around this.
//
// A name that is no file prints "not found:<name>" and is done; a file that
// begins like an executable program is searched for the archive attached to it.
// Failures stop with Lha::Error.
#pragma once

#include <string>

#include "Lha/NameCodec.h"
#include "MemberFilter.h"
#include "Options.h"
#include "OutputTree.h"

namespace Extraction {

// What the options ask of every archive.
struct Run {
    Options::Mode mode = Options::Mode::Extract;
    OutputTree::Destination destination;
    Lha::NameDecoder names;  // how member names are decoded (by default not at all)
    MemberFilter::Patterns select;  // which members are taken (by default all)
};

void extractArchive(const std::string& name, const Run& run);

// The line a failure is shown in on standard error: "lhx: <message>" and a line
// feed, every control byte of the message shown as \xNN (Lha::escapeControlBytes).
std::string failureLine(const std::string& message);

}  // namespace Extraction
