// The output tree below the output root ("testout" unless the command line
// names another): each member's printed path, its directories and its file.
// In test mode the same members are decoded and checked, and nothing is created.
//
// Paths are built with backslashes; every colon becomes "_drv_" so that a drive
// prefix stays inside the tree, an absolute path lands inside it too, and a path
// with a ".." component is printed but never written. On Windows a component
// that Windows trims to "." or ".." counts as "..", and one that names a device
// stops the program before anything is created.
#pragma once

#include <string>

#include "Lha/Archive.h"

namespace OutputTree {

std::string mapDriveColons(const std::string& text);
bool leavesOutputRoot(const std::string& path);  // has a component that is exactly ".." (or, on Windows, reads as one)
// Creates every missing directory of a path that ends in a backslash, top down.
void makeDirectories(const std::string& path);

// The member's path line as extraction prints it, without its line feed.
std::string memberLine(const Lha::Header& header);

// Where, and whether, members are written.
struct Destination {
    std::string root = "testout";  // the output root, used as given; created when a member needs it
    bool testOnly = false;         // decode and check every member, create nothing
};

// Prints the current member's path and writes its decoded bytes below the
// output root; in test mode decodes them and runs the member check, naming the
// member's path line instead of an output file.
void writeMember(Lha::MemberSequence& members, const Destination& destination);

}  // namespace OutputTree
