// The walk of -c over the directories it is given: the names in a
// directory, and a path joined the host's way. What each path is, and a
// file's bytes, are platform/DiskEntry.h's.
//
// Paths are the program's text used as given, joined with '/' (POSIX) or '\'
// (Windows); on Windows every call is a wide one. Failures stop with
// "<path>: <operation>: <reason>" (lhx::Error, ErrorCode::Io); the caller
// decides whether one leaves a path out or stops the program.
//
// Memory: a directory's names while they are read.
#pragma once

#include <string>
#include <vector>

namespace SourceTree {

// The names in a directory, without "." and "..", in no particular order.
std::vector<std::string> namesIn(const std::string& path);

// `directory` and `name` with the host's separator between them.
std::string joined(const std::string& directory, const std::string& name);

}  // namespace SourceTree
