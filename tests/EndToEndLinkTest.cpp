// Links planted below the output root: lhx never writes through one. A link
// where it would enter or create a directory, or replace a file, stops it with
// one line naming the link, and whatever the link points to stays as it was.
// The root's parents are the user's: a link there is followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

// Wine shows a host symbolic link to a Windows program as the file or directory
// it points to, so lhx.exe cannot tell; the check itself is the Windows one.
constexpr const char* linksUnderWine = "wine does not show host symbolic links as reparse points";

struct Link {
    std::string at;      // below the scratch directory
    std::string target;  // as stored in the link, relative to its directory
};

struct LinkCase {
    const char* name;
    std::vector<Link> links;
    std::string archive;
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const std::string member = storedMember("d\\x.txt", "new");

const LinkCase linkCases[] = {
    {"OutputRootIsALink", {{"testout", "outside"}}, member, {"a.lzh"}, "d\\x.txt\n",
     "lhx: testout: create directory: is a symbolic link\n"},
    {"OtherOutputRootIsALink", {{"out", "outside"}}, member, {"-o", "out", "a.lzh"}, "d\\x.txt\n",
     "lhx: out: create directory: is a symbolic link\n"},
    {"OutputRootWithASeparatorIsALink", {{"out", "outside"}}, member, {"-o", "out/", "a.lzh"}, "d\\x.txt\n",
     "lhx: out: create directory: is a symbolic link\n"},
    {"DirectoryIsALink", {{"testout/d", "../outside"}}, member, {"a.lzh"}, "d\\x.txt\n",
     "lhx: testout\\d: create directory: is a symbolic link\n"},
    {"DeeperDirectoryIsALink", {{"testout/a/b", "../../outside"}}, storedMember("a\\b\\c\\x.txt", "new"), {"a.lzh"},
     "a\\b\\c\\x.txt\n", "lhx: testout\\a\\b: create directory: is a symbolic link\n"},
    {"DirectoryMemberIsALink", {{"testout/d", "../outside"}}, storedMember("d\\", ""), {"a.lzh"}, "d\\\n",
     "lhx: testout\\d: create directory: is a symbolic link\n"},
    {"FileIsALink", {{"testout/f.txt", "../outside/old.txt"}}, storedMember("f.txt", "new"), {"a.lzh"}, "f.txt\n",
     "lhx: testout\\f.txt: delete file: is a symbolic link\n"},
    {"FileIsADanglingLink", {{"testout/f.txt", "../outside/missing.txt"}}, storedMember("f.txt", "new"), {"a.lzh"},
     "f.txt\n", "lhx: testout\\f.txt: delete file: is a symbolic link\n"},
    {"FileIsALinkToADirectory", {{"testout/f.txt", "../outside"}}, storedMember("f.txt", "new"), {"a.lzh"},
     "f.txt\n", "lhx: testout\\f.txt: delete file: is a symbolic link\n"},
    {"LinkAfterAGoodMember", {{"testout/d", "../outside"}}, storedMember("good.txt", "good") + member, {"a.lzh"},
     "good.txt\nd\\x.txt\n", "lhx: testout\\d: create directory: is a symbolic link\n"},
};

class PlantedLink : public EndToEnd, public testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLink, StopsWithoutWritingThroughIt) {
    if (runsWindowsProgram()) GTEST_SKIP() << linksUnderWine;
    const LinkCase& c = GetParam();
    writeFile(scratch() / "outside/old.txt", "old");
    writeFile(scratch() / "a.lzh", c.archive);
    for (const Link& link : c.links) {
        fs::create_directories((scratch() / link.at).parent_path());
        fs::create_symlink(link.target, scratch() / link.at);
    }
    const auto outsideBefore = treeSnapshot(scratch() / "outside");

    const RunResult r = run(c.args);

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(treeSnapshot(scratch() / "outside"), outsideBefore);
    EXPECT_EQ(fileAt("outside/old.txt"), "old");
    for (const Link& link : c.links) EXPECT_TRUE(fs::is_symlink(scratch() / link.at)) << link.at;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLink, testing::ValuesIn(linkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, LinksAboveTheOutputRootAreTheUsers) {
    if (runsWindowsProgram()) GTEST_SKIP() << linksUnderWine;
    fs::create_directories(scratch() / "real");
    fs::create_symlink("real", scratch() / "via");
    writeFile(scratch() / "a.lzh", member);

    const RunResult r = run({"-o", "via/nested/out", "a.lzh"});

    EXPECT_EQ(r.out, "d\\x.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("real/nested/out/d/x.txt"), "new");
}

TEST_F(EndToEnd, LinksElsewhereInTheTreeAreLeftAlone) {
    if (runsWindowsProgram()) GTEST_SKIP() << linksUnderWine;
    writeFile(scratch() / "outside/old.txt", "old");
    fs::create_directories(scratch() / "testout");
    fs::create_symlink("../outside", scratch() / "testout/elsewhere");
    writeFile(scratch() / "a.lzh", member + storedMember("e.txt", "e"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("testout/d/x.txt"), "new");
    EXPECT_EQ(fileAt("testout/e.txt"), "e");
    EXPECT_TRUE(fs::is_symlink(scratch() / "testout/elsewhere"));
    EXPECT_EQ(fileAt("outside/old.txt"), "old");
}

}  // namespace
}  // namespace e2e
