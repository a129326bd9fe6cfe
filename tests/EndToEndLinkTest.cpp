// Links planted below the output root: lhx never writes through one. A link
// where it would enter or create a directory, or replace a file, stops it with
// one line naming the link, and whatever the link points to stays as it was.
// The root's parents are the user's: a link there is followed.
//
// Link members: on POSIX they are made once the rest of their archive is
// written, with the target as stored, so no member of the archive can be
// placed through one, and one whose place a later member takes is not made; on
// Windows they are printed only.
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

std::string linkMember(std::string_view path) { return level0Member("-lhd-", path, "", 0, 0); }

const std::string member = storedMember("d\\x.txt", "new");

const LinkCase linkCases[] = {
    {"OutputRootIsALink",
     {{"testout", "outside"}},
     member,
     {"a.lzh"},
     "d\\x.txt\n",
     "lhx: testout: create directory: is a symbolic link\n"},
    {"OtherOutputRootIsALink",
     {{"out", "outside"}},
     member,
     {"-o", "out", "a.lzh"},
     "d\\x.txt\n",
     "lhx: out: create directory: is a symbolic link\n"},
    {"OutputRootWithASeparatorIsALink",
     {{"out", "outside"}},
     member,
     {"-o", "out/", "a.lzh"},
     "d\\x.txt\n",
     "lhx: out: create directory: is a symbolic link\n"},
    {"DirectoryIsALink",
     {{"testout/d", "../outside"}},
     member,
     {"a.lzh"},
     "d\\x.txt\n",
     "lhx: testout\\d: create directory: is a symbolic link\n"},
    {"DeeperDirectoryIsALink",
     {{"testout/a/b", "../../outside"}},
     storedMember("a\\b\\c\\x.txt", "new"),
     {"a.lzh"},
     "a\\b\\c\\x.txt\n",
     "lhx: testout\\a\\b: create directory: is a symbolic link\n"},
    {"DirectoryMemberIsALink",
     {{"testout/d", "../outside"}},
     storedMember("d\\", ""),
     {"a.lzh"},
     "d\\\n",
     "lhx: testout\\d: create directory: is a symbolic link\n"},
    {"FileIsALink",
     {{"testout/f.txt", "../outside/old.txt"}},
     storedMember("f.txt", "new"),
     {"a.lzh"},
     "f.txt\n",
     "lhx: testout\\f.txt: delete file: is a symbolic link\n"},
    {"FileIsADanglingLink",
     {{"testout/f.txt", "../outside/missing.txt"}},
     storedMember("f.txt", "new"),
     {"a.lzh"},
     "f.txt\n",
     "lhx: testout\\f.txt: delete file: is a symbolic link\n"},
    {"FileIsALinkToADirectory",
     {{"testout/f.txt", "../outside"}},
     storedMember("f.txt", "new"),
     {"a.lzh"},
     "f.txt\n",
     "lhx: testout\\f.txt: delete file: is a symbolic link\n"},
    // The archive's own link is not made in its place, and the one already there is not followed.
    {"ArchiveLinkOverAPlantedOne",
     {{"testout/etc", "../outside"}},
     linkMember("etc|../outside") + storedMember("etc\\passwd", "new"),
     {"a.lzh"},
     "etc -> ..\\outside\netc\\passwd\n",
     "lhx: testout\\etc: create directory: is a symbolic link\n"},
    {"LinkAfterAGoodMember",
     {{"testout/d", "../outside"}},
     storedMember("good.txt", "good") + member,
     {"a.lzh"},
     "good.txt\nd\\x.txt\n",
     "lhx: testout\\d: create directory: is a symbolic link\n"},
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

// ------------------------------------------------------------ link members

std::string linkAt(const fs::path& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? "<no link: " + error.message() + ">" : target.string();
}

// Each stored target is made as it is, wherever it points; nothing it points
// to is touched.
TEST_F(EndToEnd, LinkMembersAreMadeWithTheirTargetsAsStored) {
    if (runsWindowsProgram()) GTEST_SKIP() << "links are printed only on Windows";
    writeFile(scratch() / "outside/secret.txt", "secret");
    writeFile(scratch() / "a.lzh", linkMember("to-file|f.txt") + storedMember("f.txt", "f") +
                                       linkMember("d\\to-dir|..") + linkMember("up|../outside") +
                                       linkMember("abs|/etc/passwd") + storedMember("d\\g.txt", "g"));
    const RunResult r = run({"a.lzh"});
    // The lines show every separator as a backslash; on disk they are the host's.
    EXPECT_EQ(r.out, "to-file -> f.txt\nf.txt\nd\\to-dir -> ..\nup -> ..\\outside\nabs -> \\etc\\passwd\nd\\g.txt\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linkAt(scratch() / "testout/to-file"), "f.txt");
    EXPECT_EQ(linkAt(scratch() / "testout/d/to-dir"), "..");
    EXPECT_EQ(linkAt(scratch() / "testout/up"), "../outside");
    EXPECT_EQ(linkAt(scratch() / "testout/abs"), "/etc/passwd");
    EXPECT_EQ(fileAt("testout/to-file"), "f");
    EXPECT_EQ(fileAt("outside/secret.txt"), "secret");

    // Extracting again finds the same links in place: no failure.
    const RunResult again = run({"a.lzh"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.status, 0);
}

// What the links cannot do: be made through, be made in a file's place, or
// outlive the run that made them as a way out for a later archive.
TEST_F(EndToEnd, LinkMembersNeverLeadOutOfTheRoot) {
    if (runsWindowsProgram()) GTEST_SKIP() << "links are printed only on Windows";
    fs::create_directories(scratch() / "outside");
    struct Case {
        const char* name;
        std::string archive;
        std::vector<std::string> args;
        std::string err;  // "" for success
    };
    const Case cases[] = {
        // The member under the link's name takes its place in a real directory; the link is not made.
        {"MemberBelowTheLinksName", linkMember("d|../outside") + storedMember("d\\x.txt", "x"), {}, ""},
        {"FileInTheWay",
         storedMember("f", "file") + linkMember("f|../outside"),
         {},
         "lhx: testout\\f: create link: File exists\n"},
        {"FileInTheWayKept", storedMember("f", "file") + linkMember("f|../outside"), {"--overwrite=never"}, ""},
        {"ParentComponent", linkMember("..\\escape|outside") + linkMember("a\\..\\..\\b|x"), {}, ""},
        {"OnlyPrinted", linkMember("d|../outside") + storedMember("e.txt", "e"), {"--links=print"}, ""},
        {"TestMode", linkMember("d|../outside"), {"-t"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch() / "testout");
        writeFile(scratch() / "a.lzh", c.archive);
        std::vector<std::string> args = c.args;
        args.push_back("a.lzh");
        const RunResult r = run(args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_TRUE(fs::is_empty(scratch() / "outside"));
        EXPECT_FALSE(fs::exists(scratch() / "escape"));
        std::error_code none;
        for (const auto& entry : fs::recursive_directory_iterator(scratch() / "testout", none)) {
            EXPECT_FALSE(entry.is_symlink() && linkAt(entry.path()) == "../outside") << entry.path();
        }
    }

    // A link made by one archive is a planted link to the next.
    fs::remove_all(scratch() / "testout");
    writeFile(scratch() / "a.lzh", linkMember("d|../outside"));
    EXPECT_EQ(run({"a.lzh"}).status, 0);
    writeFile(scratch() / "b.lzh", storedMember("d\\x.txt", "x"));
    const RunResult through = run({"b.lzh"});
    EXPECT_EQ(through.err, "lhx: testout\\d: create directory: is a symbolic link\n");
    EXPECT_TRUE(fs::is_empty(scratch() / "outside"));
}

// A link whose place a later member takes is not made, and fails nothing: the
// later member stays, as extracting in order without following links leaves it.
// The shapes of archives found in use: a link and then a file of the same name,
// a link and then a file below it, and the same below a directory.
TEST_F(EndToEnd, LinksWhosePlaceALaterMemberTakesAreNotMade) {
    if (runsWindowsProgram()) GTEST_SKIP() << "links are printed only on Windows";
    struct Case {
        const char* name;
        std::string archive;
        std::string out;
        std::vector<std::string> files;  // below testout, each holding "new"
        std::vector<std::string> links;  // below testout, still made
    };
    const Case cases[] = {
        {"FileOfTheSameName",
         linkMember("foo.txt|bar.txt") + storedMember("foo.txt", "new"),
         "foo.txt -> bar.txt\nfoo.txt\n",
         {"foo.txt"},
         {}},
        {"FileBelowIt",
         linkMember("etc|/etc") + storedMember("etc\\passwd", "new"),
         "etc -> \\etc\netc\\passwd\n",
         {"etc/passwd"},
         {}},
        {"FileFurtherBelowIt",
         linkMember("a\\etc|../../etc") + storedMember("a\\etc\\x\\passwd", "new"),
         "a\\etc -> ..\\..\\etc\na\\etc\\x\\passwd\n",
         {"a/etc/x/passwd"},
         {}},
        {"DirectoryMember", linkMember("d|/etc") + storedMember("d\\", ""), "d -> \\etc\nd\\\n", {}, {}},
        {"OtherSpelling",
         linkMember("d\\.\\l|x") + storedMember("d\\l\\", "") + storedMember("d\\l\\f", "new"),
         "d\\.\\l -> x\nd\\l\\\nd\\l\\f\n",
         {"d/l/f"},
         {}},
        // Only what the later member writes: a sibling, a parent or a longer name keeps its link.
        {"OthersStay",
         linkMember("d\\l|x") + linkMember("dl|y") + linkMember("e|z") + storedMember("d\\m", "new") +
             storedMember("e2", "new"),
         "d\\l -> x\ndl -> y\ne -> z\nd\\m\ne2\n",
         {"d/m", "e2"},
         {"d/l", "dl", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch() / "testout");
        writeFile(scratch() / "a.lzh", c.archive);
        const RunResult r = run({"a.lzh"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        for (const std::string& file : c.files) {
            EXPECT_FALSE(fs::is_symlink(scratch() / "testout" / file)) << file;
            EXPECT_EQ(fileAt("testout/" + file), "new") << file;
        }
        for (const std::string& link : c.links) EXPECT_TRUE(fs::is_symlink(scratch() / "testout" / link)) << link;
        std::error_code none;
        size_t links = 0;
        for (const auto& entry : fs::recursive_directory_iterator(scratch() / "testout", none)) {
            links += entry.is_symlink() ? 1 : 0;
        }
        EXPECT_EQ(links, c.links.size());
    }
}

// With -k a link that cannot be made is one failed member, and the links after it are made.
TEST_F(EndToEnd, KeepGoingPastALinkThatCannotBeMade) {
    if (runsWindowsProgram()) GTEST_SKIP() << "links are printed only on Windows";
    writeFile(scratch() / "a.lzh", storedMember("f", "file") + linkMember("f|x") + linkMember("g|y"));
    const RunResult r = run({"-k", "a.lzh"});
    EXPECT_EQ(r.out, "f\nf -> x\ng -> y\n");
    EXPECT_EQ(r.err, "lhx: testout\\f: create link: File exists\nlhx: a.lzh: 1 of 3 members failed\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fileAt("testout/f"), "file");
    EXPECT_EQ(linkAt(scratch() / "testout/g"), "y");
}

// Made before the directories get their times: making a link changes its
// directory's time.
TEST_F(EndToEnd, DirectoryTimesComeAfterTheirLinks) {
    if (runsWindowsProgram()) GTEST_SKIP() << "links are printed only on Windows";
    writeFile(scratch() / "a.lzh",
              withStamp(level0Member("-lhd-", "d\\", "", 0, 0), 0x24210000) + linkMember("d\\l|target"));
    const RunResult r = run({"a.lzh"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linkAt(scratch() / "testout/d/l"), "target");
    const int64_t stamped = modificationTime(scratch() / "testout/d");
    EXPECT_LT(stamped, 1000000000);  // 1998-01-01, long before this run
}

// The Windows build prints links and makes none, whatever --links says.
TEST_F(EndToEnd, WindowsPrintsLinksOnly) {
    if (!runsWindowsProgram()) GTEST_SKIP() << "the Windows program's behaviour";
    writeFile(scratch() / "a.lzh", linkMember("l|f.txt") + storedMember("f.txt", "f"));
    const RunResult r = run({"--links=create", "a.lzh"});
    EXPECT_EQ(r.out, "l -> f.txt\nf.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(scratch() / "testout/l"));
}

}  // namespace
}  // namespace e2e
