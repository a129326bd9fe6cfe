// Which members a run takes: the include and exclude patterns of the command
// line against each member's path as printed.
//
// A pattern is a glob: '*' any run of characters, separators included (as tar
// has it), '?' one character, "[...]" one of a set with ranges, negated by a
// leading '!' or '^'. '/' and '\\' are one separator, in the pattern and the
// path alike, because members are printed with '\\' and typed with either. A
// pattern that matches a leading part of the path that ends at a separator
// takes everything below it, so a directory's name selects its contents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace MemberFilter {

struct Patterns {
    std::vector<std::string> include;  // none: every member is a candidate
    std::vector<std::string> exclude;
    bool ignoreCase = false;  // ASCII letters only: names are not known to be in any one script

    bool empty() const { return include.empty() && exclude.empty(); }
};

// The whole path, or a leading part of it that ends at a separator.
bool matches(std::string_view pattern, std::string_view path, bool ignoreCase);

// Whether the member at `path` is taken: it matches an include pattern (or
// there is none) and no exclude pattern. When it is, every include pattern it
// matches is marked in `includeUsed` (as long as patterns.include), so that the
// ones that took nothing can be named.
bool selects(const Patterns& patterns, std::string_view path, std::vector<bool>& includeUsed);

}  // namespace MemberFilter
