/*
 * Walks a path left to right, cutting it at either separator, and stops at the first component
 * that counts as a parent.
 */
#include "OutputPaths.h"

#include <string_view>

#include "WindowsNames.h"

namespace OutputPaths {

namespace {

bool isParentComponent(std::string_view component) {
#ifdef _WIN32
    // Windows trims "...", ".. " and ". ." to "." or "..": all count as "..".
    if (WindowsNames::trimsToDotOrDotDot(component)) return true;
#endif
    return component == "..";
}

}  // namespace

bool leavesOutputRoot(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        const std::string_view component =
            std::string_view(path).substr(start, (end == std::string::npos ? path.size() : end) - start);
        if (isParentComponent(component)) return true;
        // Comes after the check so that the last component is tested too: "a/.." gives "a", then
        // ".." and true.
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace OutputPaths
