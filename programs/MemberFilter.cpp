#include "MemberFilter.h"

#include <optional>

namespace MemberFilter {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// One form for every spelling the comparison must not tell apart.
std::string normalised(std::string_view text, bool ignoreCase) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
        if (ignoreCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The set at pattern[at] ('['): whether c is in it, and where the pattern goes
// on after it. A '[' that no ']' closes is an ordinary character: nothing.
std::optional<std::pair<bool, size_t>> matchSet(std::string_view pattern, size_t at, char c) {
    size_t i = at + 1;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negated = true;
        ++i;
    }
    bool found = false;
    // A ']' right after the opening is a member of the set, not its end.
    for (bool first = true; i < pattern.size(); first = false) {
        if (pattern[i] == ']' && !first) return std::pair{found != negated, i + 1};
        const auto low = static_cast<unsigned char>(pattern[i]);
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            const auto high = static_cast<unsigned char>(pattern[i + 2]);
            const auto u = static_cast<unsigned char>(c);
            if (low <= u && u <= high) found = true;
            i += 3;
        } else {
            if (static_cast<unsigned char>(c) == low) found = true;
            ++i;
        }
    }
    return std::nullopt;
}

// Both already normalised. The last '*' is the only one ever retried, which
// keeps the cost at pattern length times path length.
bool glob(std::string_view pattern, std::string_view text) {
    size_t p = 0;
    size_t t = 0;
    std::optional<std::pair<size_t, size_t>> star;  // pattern after the '*', text it resumes at
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star = std::pair{++p, t};
                continue;
            }
            if (c == '?') {
                ++p;
                ++t;
                continue;
            }
            if (c == '[') {
                if (const auto set = matchSet(pattern, p, text[t])) {
                    if (set->first) {
                        p = set->second;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (c == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (!star) return false;
        p = star->first;
        t = ++star->second;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool matches(std::string_view pattern, std::string_view path, bool ignoreCase) {
    const std::string p = normalised(pattern, ignoreCase);
    const std::string text = normalised(path, ignoreCase);
    if (glob(p, text)) return true;
    // "docs/" names the directory as well as "docs" does.
    std::string_view directory = p;
    while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
    if (directory.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isSeparator(text[i]) && glob(directory, std::string_view(text).substr(0, i))) return true;
    }
    return false;
}

bool selects(const Patterns& patterns, std::string_view path, std::vector<bool>& includeUsed) {
    for (const std::string& pattern : patterns.exclude) {
        if (matches(pattern, path, patterns.ignoreCase)) return false;
    }
    if (patterns.include.empty()) return true;
    bool taken = false;
    for (size_t i = 0; i < patterns.include.size(); ++i) {
        if (matches(patterns.include[i], path, patterns.ignoreCase)) {
            includeUsed[i] = true;
            taken = true;
        }
    }
    return taken;
}

}  // namespace MemberFilter
