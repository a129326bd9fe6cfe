// The names of the temporary files lhx makes beside what it writes: a new
// archive before it replaces the old one, a member decoded ahead before it
// moves into place.
//
// A temporary name is ".lhx-<pid>-<random>-<n>": <pid> the decimal id of the
// process that made it, <random> 16 lowercase hexadecimal digits, <n> a
// decimal count. The form is exact, so that what a crash or a SIGKILL leaves
// can be told from every other file by its name alone (processOf), and removed
// once no process of that id is running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lhx {

// ".lhx-<pid>-<random>-", <random> drawn anew at each call: a name is this and a count.
std::string temporaryLead();

// A temporary name in the folder of `path` (its name used as given): that
// folder, then temporaryLead() and 0.
std::string temporaryNameBeside(const std::string& path);

// The process id a name of the exact form above holds; nothing for any other name.
std::optional<uint64_t> processOfTemporaryName(std::string_view name);

// This process's id, as temporary names hold it.
uint64_t ownProcessId();

}  // namespace lhx
