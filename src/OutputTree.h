// The output tree below "testout": each member's printed path, its directories
// and its file.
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

// Prints the current member's path and writes its decoded bytes below "testout".
void writeMember(Lha::MemberSequence& members);

}  // namespace OutputTree
