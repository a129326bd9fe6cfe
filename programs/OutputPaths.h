// Whether a member's path stays inside the output root: the one rule that the
// output tree (OutputTree.h), the members decoded ahead (MembersAhead.h) and
// the run's test mode all apply, so that none of them writes, or decodes
// ahead, a member another would refuse.
//
// A path leaves the root when one of its components, between '\\' or '/'
// separators, is exactly ".."; on Windows also when Windows trims it to "." or
// ".." ("...", ".. "), since it would be opened as one. The path is the member's
// decoded name (characters, not bytes), before the file system layer maps the
// characters Windows forbids.
#pragma once

#include <string>

namespace OutputPaths {

bool leavesOutputRoot(const std::string& path);

}  // namespace OutputPaths
