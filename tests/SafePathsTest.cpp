// Where a member's stored name lands below the output root, or whether it is
// skipped or refused: every row of tests/data/safe-paths.tsv, extracted by the
// program from a one-member archive. The Python module's tests read the same
// table (python/tests/test_safe_paths.py), so both follow one set of rules.
//
// Columns: the stored name (a level-0 name, its bytes as written), the systems
// the row holds on (all, posix or windows: the program under test is a Windows
// build when run under wine), the outcome (lands: the member is a file at
// lands_at, "/" between its components, and nothing else is made; skipped:
// nothing is made and the run succeeds; refused: nothing is made and the run
// fails), and lands_at. On Windows a character it refuses in a name, and a
// last dot or space, land as their private-use images (U+F000 plus the
// character, in UTF-8 in the table), as wine shows them from the Linux side.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

struct SafePathCase {
    std::string storedName;
    std::string systems;
    std::string outcome;
    std::string landsAt;
};

void PrintTo(const SafePathCase& c, std::ostream* os) { *os << c.storedName << " (" << c.systems << ")"; }

std::vector<SafePathCase> readCases() {
    std::vector<SafePathCase> cases;
    for (std::vector<std::string>& c : readTsv("safe-paths.tsv")) {
        c.resize(4);
        cases.push_back({c[0], c[1], c[2], c[3]});
    }
    return cases;
}

// The tree a file at `landsAt` makes: it, and each directory above it.
std::map<std::string, std::intmax_t> treeOf(const std::string& landsAt, std::intmax_t size) {
    std::map<std::string, std::intmax_t> tree{{landsAt, size}};
    for (size_t slash = landsAt.find('/'); slash != std::string::npos; slash = landsAt.find('/', slash + 1)) {
        tree[landsAt.substr(0, slash)] = -1;
    }
    return tree;
}

class SafePaths : public EndToEnd, public testing::WithParamInterface<SafePathCase> {};

TEST_P(SafePaths, LandWhereTheTableSays) {
    const SafePathCase& c = GetParam();
    ASSERT_TRUE(c.systems == "all" || c.systems == "posix" || c.systems == "windows") << c.systems;
    if (c.systems != "all" && (c.systems == "windows") != runsWindowsProgram()) {
        GTEST_SKIP() << "a row for " << c.systems;
    }
    const std::string body = "safe";
    writeFile(scratch() / "a.lzh", storedMember(c.storedName, body));

    const RunResult r = run({"a.lzh"});

    const std::filesystem::path root = scratch() / "testout";
    std::map<std::string, std::intmax_t> files;
    if (std::filesystem::exists(root)) {
        for (const auto& [path, size] : treeSnapshot(root)) {
            if (size >= 0) files[path] = size;
        }
    }
    if (c.outcome == "lands") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(treeSnapshot(root), treeOf(c.landsAt, static_cast<std::intmax_t>(body.size())));
        EXPECT_EQ(fileAt("testout/" + c.landsAt), body);
    } else if (c.outcome == "skipped") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(files.empty());
    } else {
        ASSERT_EQ(c.outcome, "refused");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(isFailureLine(r.err));
        EXPECT_TRUE(files.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SafePaths, testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<SafePathCase>& info) {
                             return "Row" + std::to_string(info.index + 2) + "_" + info.param.systems;
                         });

}  // namespace
}  // namespace e2e
