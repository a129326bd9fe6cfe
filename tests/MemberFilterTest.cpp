// The patterns that pick members: the glob against printed paths, directory
// names that take what is below them, and how includes and excludes combine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemberFilter.h"

namespace {

struct MatchCase {
    const char* pattern;
    const char* path;
    bool ignoreCase;
    bool expected;
};

TEST(MemberFilterMatches, Table) {
    const MatchCase cases[] = {
        {"a.txt", "a.txt", false, true},
        {"a.txt", "b.txt", false, false},
        {"a.txt", "a.txt2", false, false},
        {"a.txt", "xa.txt", false, false},
        {"*.txt", "a.txt", false, true},
        {"*.txt", "docs\\deep\\a.txt", false, true},  // '*' crosses separators
        {"*.txt", "a.txt.bak", false, false},
        {"*", "", false, true},
        {"a*b*c", "aXbYbZc", false, true},
        {"a*b*c", "aXbYbZ", false, false},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
        {"?.txt", "a.txt", false, true},
        {"?.txt", "ab.txt", false, false},
        {"?.txt", ".txt", false, false},
        {"a?b", "a\\b", false, true},  // '?' is any one character, a separator too
        {"[abc].txt", "b.txt", false, true},
        {"[abc].txt", "d.txt", false, false},
        {"[a-c]x", "bx", false, true},
        {"[a-c]x", "dx", false, false},
        {"[0-9][0-9]", "42", false, true},
        {"[!a-c]x", "dx", false, true},
        {"[!a-c]x", "ax", false, false},
        {"[^a-c]x", "dx", false, true},
        {"[^a-c]x", "bx", false, false},
        {"[]]", "]", false, true},  // a ']' first belongs to the set
        {"[!]]", "a", false, true},
        {"[a-]", "-", false, true},   // a '-' last is itself
        {"[ab", "[ab", false, true},  // never closed: an ordinary '['
        {"[ab", "a", false, false},
        {"docs/a.txt", "docs\\a.txt", false, true},  // separators both ways
        {"docs\\a.txt", "docs/a.txt", false, true},
        {"docs[/]a.txt", "docs\\a.txt", false, true},
        {"docs", "docs\\a.txt", false, true},  // a directory takes what is below it
        {"docs/", "docs\\a.txt", false, true},
        {"docs\\", "docs\\sub\\a.txt", false, true},
        {"docs", "docs\\", false, true},  // the directory member itself
        {"docs", "docsx\\a.txt", false, false},
        {"doc", "docs\\a.txt", false, false},
        {"d*s", "docs\\a.txt", false, true},
        {"docs/sub", "docs\\sub\\a.txt", false, true},
        {"sub", "docs\\sub\\a.txt", false, false},  // anchored at the start
        {"/", "\\abs.txt", false, false},           // no empty directory before a leading separator
        {"DOCS/*.TXT", "docs\\a.txt", false, false},
        {"DOCS/*.TXT", "docs\\a.txt", true, true},
        {"[A-C].txt", "b.txt", true, true},
        {"[a-c].txt", "B.TXT", true, true},
        {"\xC3\x84.txt", "\xC3\xA4.txt", true, false},  // ASCII only: no other letter folds
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(MemberFilter::matches(c.pattern, c.path, c.ignoreCase), c.expected)
            << c.pattern << " against " << c.path << (c.ignoreCase ? " ignoring case" : "");
    }
}

TEST(MemberFilterSelects, IncludesAndExcludesCombine) {
    struct Case {
        std::vector<std::string> include;
        std::vector<std::string> exclude;
        const char* path;
        bool selected;
        std::vector<bool> used;  // the includes marked by this path alone
    };
    const Case cases[] = {
        {{}, {}, "a.txt", true, {}},
        {{"*.txt"}, {}, "a.txt", true, {true}},
        {{"*.txt"}, {}, "a.bin", false, {false}},
        {{}, {"*.bin"}, "a.bin", false, {}},
        {{}, {"*.bin"}, "a.txt", true, {}},
        {{"docs"}, {"*.bak"}, "docs\\a.bak", false, {false}},  // an exclude wins: the include took nothing
        {{"docs"}, {"*.bak"}, "docs\\a.txt", true, {true}},
        {{"*.txt", "a*", "b*"}, {}, "a.txt", true, {true, true, false}},
    };
    for (const Case& c : cases) {
        const MemberFilter::Patterns patterns{c.include, c.exclude, false};
        std::vector<bool> used(c.include.size(), false);
        EXPECT_EQ(MemberFilter::selects(patterns, c.path, used), c.selected) << c.path;
        EXPECT_EQ(used, c.used) << c.path;
    }
}

}  // namespace
