// The program as a user meets it: the prompt dialogue, argument mode, the
// fixture archives and the output path rules, each run in its own directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

using archive::withLevel;

using Files = std::vector<std::pair<std::string, std::string>>;  // path below the scratch dir, content

const std::string oneMemberContent(
    "alpha\r\n\x00\xff"
    "end",
    12);
const std::string oneMemberArchive = storedMember("a.txt", oneMemberContent);

TEST_F(EndToEnd, PromptAnswersEveryUnusableNameAndStopsAtEndOfInput) {
    writeFile(scratch() / "a.lzh", oneMemberArchive);
    std::filesystem::create_directory(scratch() / "sub");

    // Names are used exactly as typed: no blank is trimmed, an empty line is a name too.
    const RunResult r = run({}, "missing.lzh\n\n  spaced name  \n a.lzh\nsub\n");

    EXPECT_EQ(r.out,
              "Enter filename: not found:missing.lzh\n"
              "Enter filename: not found:\n"
              "Enter filename: not found:  spaced name  \n"
              "Enter filename: not found: a.lzh\n"
              "Enter filename: not found:sub\n"
              "Enter filename: ");
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(isFailureLine(r.err));
    EXPECT_NE(r.err.find("<stdin>"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("testout"));
}

TEST_F(EndToEnd, PromptExtractsNamesAndSkipsArchivesWithoutMembers) {
    writeFile(scratch() / "a.lzh", oneMemberArchive);
    writeFile(scratch() / "empty.lzh", "");
    writeFile(scratch() / "zero.lzh", std::string(1, '\0'));

    const RunResult r = run({}, "a.lzh\r\nempty.lzh\nzero.lzh\n");

    EXPECT_EQ(r.out, "Enter filename: a.txt\nEnter filename: Enter filename: Enter filename: ");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(isFailureLine(r.err));
    EXPECT_EQ(fileAt("testout/a.txt"), oneMemberContent);
}

TEST_F(EndToEnd, PromptTakesALastLineWithoutLineFeed) {
    writeFile(scratch() / "a.lzh", oneMemberArchive);

    const RunResult r = run({}, "missing.lzh\na.lzh");

    EXPECT_EQ(r.out, "Enter filename: not found:missing.lzh\nEnter filename: a.txt\nEnter filename: ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(failureMessage(r.err), "<stdin>: read line: end of file");
    EXPECT_EQ(fileAt("testout/a.txt"), oneMemberContent);
}

// The existence check and the open see the same file: a backslash in an
// archive name is an ordinary character on Linux, not a separator.
TEST_F(EndToEnd, ArchiveNamesAreUsedExactlyAsGiven) {
    if (runsWindowsProgram()) GTEST_SKIP() << "on Windows a backslash in a name separates directories";
    writeFile(scratch() / "x\\y.lzh", oneMemberArchive);
    writeFile(scratch() / "sub/a.lzh", oneMemberArchive);

    const RunResult r = run({}, "sub\\a.lzh\nx\\y.lzh\nx/y.lzh\n");

    EXPECT_EQ(r.out,
              "Enter filename: not found:sub\\a.lzh\n"
              "Enter filename: a.txt\n"
              "Enter filename: not found:x/y.lzh\n"
              "Enter filename: ");
    EXPECT_EQ(failureMessage(r.err), "<stdin>: read line: end of file");
    EXPECT_EQ(fileAt("testout/a.txt"), oneMemberContent);
}

TEST_F(EndToEnd, ArgumentsAreTakenInOrderWithoutPrompt) {
    writeFile(scratch() / "a.lzh", oneMemberArchive);

    const RunResult r = run({"missing.lzh", "a.lzh"}, "a.lzh\n");

    EXPECT_EQ(r.out, "not found:missing.lzh\na.txt\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);  // the next archive is still done, but one was missing
    EXPECT_EQ(fileAt("testout/a.txt"), oneMemberContent);
}

// Every name on the command line that is no archive file is reported and gone
// on from, and the run ends with status 1, whatever the mode; "x" is such a
// name too, not a command.
TEST_F(EndToEnd, AnArchiveNameNotFoundEndsWithStatusOneInEveryMode) {
    writeFile(scratch() / "a.lzh", oneMemberArchive);
    std::filesystem::create_directory(scratch() / "sub");
    std::filesystem::create_symlink("nowhere.lzh", scratch() / "dangling.lzh");
    const struct {
        std::vector<std::string> args;
        std::string outStart;
    } cases[] = {
        {{"nosuch.lzh", "a.lzh"}, "not found:nosuch.lzh\na.txt\n"},
        {{"x", "a.lzh"}, "not found:x\na.txt\n"},
        {{"sub", "a.lzh"}, "not found:sub\na.txt\n"},
        {{"dangling.lzh", "a.lzh"}, "not found:dangling.lzh\na.txt\n"},
        {{"-t", "a.lzh", "nosuch.lzh"}, "a.txt\nnot found:nosuch.lzh\n"},
        {{"-p", "nosuch.lzh", "a.lzh"}, "not found:nosuch.lzh\n" + oneMemberContent},
        {{"-l", "nosuch.lzh"}, "not found:nosuch.lzh\n"},
        {{"-l", "--json", "nosuch.lzh"}, "{\"not_found\":\"nosuch.lzh\"}\n"},
        {{"-t", "--json", "nosuch.lzh", "a.lzh"}, "{\"not_found\":\"nosuch.lzh\"}\n{"},
    };
    for (const auto& c : cases) {
        // -p's member bytes as they are; the lines of the others without Windows's CR.
        const RunResult r =
            run(c.args, {}, c.args.front() == "-p" ? StandardOutput::CollectedBytes : StandardOutput::Collected);
        EXPECT_TRUE(r.out.starts_with(c.outStart)) << testing::PrintToString(c.args) << ": " << r.out;
        EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    }
    const RunResult found = run({"a.lzh", "a.lzh"});
    EXPECT_EQ(found.status, 0) << found.err;
}

// Several archives listed: each listing is headed by its archive's name, so
// that the blocks can be told apart; one archive, or JSON, has no heading.
TEST_F(EndToEnd, ListingSeveralArchivesNamesEachBeforeItsLines) {
    writeFile(scratch() / "a.lzh", oneMemberArchive);
    writeFile(scratch() / "b.lzh", storedMember("b.txt", "bee") + storedMember("c.txt", "sea"));

    const RunResult both = run({"-l", "a.lzh", "nosuch.lzh", "b.lzh"});
    const RunResult one = run({"-l", "b.lzh"});
    const RunResult json = run({"-l", "--json", "a.lzh", "b.lzh"});

    const RunResult first = run({"-l", "a.lzh"});
    EXPECT_EQ(both.out, "a.lzh:\n" + first.out + "not found:nosuch.lzh\nb.lzh:\n" + one.out);
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(one.out.find(".lzh:"), std::string::npos) << one.out;
    EXPECT_EQ(json.out.find(".lzh:\n"), std::string::npos) << json.out;
    EXPECT_EQ(json.status, 0) << json.err;
}

// ---------------------------------------------------------------------------
// Every fixture archive against its manifest: lines in order, size and hash of
// each file, and where the manifest has them (MANIFEST-ext.tsv), directories and
// modification times. The names of MANIFEST-names.tsv are Japanese, stored in
// CP932 or UTF-8; their lines and files are UTF-8 (under wine too: it keeps
// names on Linux as UTF-8).

std::vector<std::string> fixtureArchives() {
    std::vector<std::string> names;
    for (const auto& [archive, members] : readManifest()) names.push_back(archive);
    return names;
}

class FixtureArchive : public EndToEnd, public testing::WithParamInterface<std::string> {};

std::string pathLines(const std::vector<ManifestEntry>& members) {
    std::string lines;
    for (const ManifestEntry& member : members) lines += member.path + "\n";
    return lines;
}

// Runs lhx in dir with `options` before the archive and checks every member below `root`.
void expectExtractedAsListed(const std::filesystem::path& dir, const std::string& archive,
                             const std::vector<std::string>& options, const std::string& root) {
    const std::vector<ManifestEntry> members = readManifest().at(archive);
    std::filesystem::copy_file(fixturePath(archive), dir / archive);
    std::vector<std::string> args = options;
    args.push_back(archive);

    // The archiver ran on UTC: its MS-DOS times are UTC times.
    const RunResult r = withTimeZone("UTC", [&] { return runLhx(dir, args); });

    EXPECT_EQ(r.out, pathLines(members));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const ManifestEntry& member : members) {
        std::string onDisk = root + "/" + member.path;
        std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
        // On Windows a final dot, as in PMarc's "GPL-2.", is U+F02E (UTF-8 EF 80 AE).
        if (runsWindowsProgram() && onDisk.back() == '.') {
            onDisk.pop_back();
            onDisk += "\xEF\x80\xAE";
        }
        ASSERT_TRUE(std::filesystem::exists(dir / onDisk)) << onDisk;
        if (member.isDirectory) {
            EXPECT_TRUE(std::filesystem::is_directory(dir / onDisk)) << onDisk;
            continue;
        }
        if (member.mtime) {
            EXPECT_EQ(modificationTime(dir / onDisk), *member.mtime) << onDisk;
        }
        const std::string content = readFile(dir / onDisk);
        EXPECT_EQ(content.size(), member.size) << onDisk;
        EXPECT_EQ(sha256Hex(content), member.sha256) << onDisk;
    }
}

TEST_P(FixtureArchive, ExtractsEveryMemberAsListed) { expectExtractedAsListed(scratch(), GetParam(), {}, "testout"); }

TEST_P(FixtureArchive, ExtractsEveryMemberBelowAnotherRoot) {
    expectExtractedAsListed(scratch(), GetParam(), {"-o", "elsewhere"}, "elsewhere");
    EXPECT_FALSE(exists("testout"));
}

TEST_P(FixtureArchive, TestModeChecksEveryMemberAndCreatesNothing) {
    const std::string archive = GetParam();
    std::filesystem::copy_file(fixturePath(archive), scratch() / archive);

    const RunResult r = runCreatingNothing({"--test", archive});

    EXPECT_EQ(r.out, pathLines(readManifest().at(archive)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The columns are checked closely in EndToEndOptionsTest.cpp; here every
// fixture's sizes, kinds, times, paths and totals.
TEST_P(FixtureArchive, ListsEveryMemberAndTheTotals) {
    const std::string archive = GetParam();
    const std::vector<ManifestEntry> members = readManifest().at(archive);
    std::filesystem::copy_file(fixturePath(archive), scratch() / archive);

    const RunResult r = withTimeZone("UTC", [&] { return runCreatingNothing({"--list", archive}); });

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    size_t totalSize = 0;
    long long totalCompressed = 0;
    const std::regex memberLine(
        R"( *(\d+) +(\d+) +(\d+\.\d%|-) +(-l[hz][0-7dsx]-|-pm[0-2]-) +(\S+) +([0-9A-F]{4})  (.*))");
    for (const ManifestEntry& member : members) {
        std::string line;
        std::smatch fields;
        ASSERT_TRUE(std::getline(lines, line));
        ASSERT_TRUE(std::regex_match(line, fields, memberLine)) << line;
        EXPECT_EQ(fields[1], std::to_string(member.size));
        EXPECT_EQ(fields[4] == "-lhd-", member.isDirectory) << line;
        if (member.mtime) {
            const auto time = static_cast<std::time_t>(*member.mtime);
            std::tm utc{};
            gmtime_r(&time, &utc);
            char shown[32];
            std::strftime(shown, sizeof shown, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
            EXPECT_EQ(fields[5], shown) << line;
        }
        EXPECT_EQ(fields[7], member.path);
        totalSize += member.size;
        totalCompressed += std::stoll(fields[2]);
    }
    std::string totals;
    ASSERT_TRUE(std::getline(lines, totals));
    EXPECT_TRUE(
        std::regex_match(totals, std::regex(" *" + std::to_string(totalSize) + " +" + std::to_string(totalCompressed) +
                                            R"( +\d+\.\d% +)" + std::to_string(members.size()) + " members?")))
        << totals;
    EXPECT_FALSE(std::getline(lines, totals)) << "a line after the totals";
}

INSTANTIATE_TEST_SUITE_P(Manifest, FixtureArchive, testing::ValuesIn(fixtureArchives()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST(Sha256, MatchesKnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// ---------------------------------------------------------------------------
// Crafted archives: the walk, the failures that stop it, and the path rules.
// Each case writes its archive as a.lzh and runs the program with `args`.

struct CraftedCase {
    const char* name;
    std::string archive;
    std::string out;
    int status;
    std::vector<std::string> errorMentions;  // for status 1: texts the failure line must hold
    Files expected;                          // files after the run, with their content
    std::vector<std::string> absent;         // paths that must not exist after the run
    Files before = {};                       // files in place before the run
    std::vector<std::string> args = {"a.lzh"};
    bool fileSystemFailure = false;  // the failure comes from the output tree, not the archive
};

const std::string good = storedMember("good.txt", "good data");
const Files goodWritten{{"testout/good.txt", "good data"}};

std::string repeated(std::string_view piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

uint16_t crcOf(std::string_view bytes) { return testcrc::crc16BitByBit(bytes); }

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

const CraftedCase craftedCases[] = {
    {"UnsupportedMethodStopsAfterPrintingItsLine",
     good + level0Member("-lh2-", "bad.txt", "xyz", 3, 0),
     "good.txt\nbad.txt\n",
     1,
     {"lhx: readLHA:not supported compress type:LH2\n"},
     {{"testout/good.txt", "good data"}, {"testout/bad.txt", ""}},
     {},
     {},
     {"a.lzh", "a.lzh"}},  // the second argument is never reached
    {"UnsupportedMethodWithSizeZeroStillStops",
     good + level0Member("-lh3-", "bad.txt", "", 0, 0),
     "good.txt\nbad.txt\n",
     1,
     {"lhx: readLHA:not supported compress type:LH3\n"},
     {{"testout/good.txt", "good data"}, {"testout/bad.txt", ""}},
     {}},
    {"UnknownMethodIdentifier",
     good + level0Member("-pm3-", "bad.txt", "xyz", 3, 0),
     "good.txt\nbad.txt\n",
     1,
     {"-pm3-"},
     {{"testout/good.txt", "good data"}, {"testout/bad.txt", ""}},
     {}},
    {"HeaderLevel4",
     good + withLevel(storedMember("bad.txt", "xyz"), '\x04'),
     "good.txt\n",
     1,
     {"level 4"},
     goodWritten,
     {"testout/bad.txt"}},
    {"HeaderCutInsideItsFixedPart",
     good + storedMember("bad.txt", "xyz").substr(0, 15),
     "good.txt\n",
     1,
     {},
     goodWritten,
     {"testout/bad.txt"}},
    {"OneTrailingZeroByteEndsTheArchive", good + std::string(1, '\0'), "good.txt\n", 0, {}, goodWritten, {}},
    // The member check: every member's length and CRC-16 against its header.
    {"StoredBodyCutShortByTheArchiveEnd",
     level0Header("-lh0-", "s.txt", 100, 100, crcOf("short")) + "short",
     "s.txt\n",
     1,
     {"lhx: testout\\s.txt: 5 bytes written, the header says 100\n"},
     {{"testout/s.txt", "short"}},
     {}},
    {"StoredMemberWithAChangedByte",
     good + level0Member("-lh0-", "c.txt", "abXd", 4, crcOf("abcd")) + storedMember("later.txt", "l"),
     "good.txt\nc.txt\n",
     1,
     {"lhx: testout\\c.txt: CRC-16 is " + hex16(crcOf("abXd")) + ", the header says " + hex16(crcOf("abcd")) + "\n"},
     {{"testout/good.txt", "good data"}, {"testout/c.txt", "abXd"}},
     {"testout/later.txt"}},
    {"HeaderCrcWrongForCorrectData",
     level2Member("-lh0-", "d\xff", "w.txt", "right", 5, static_cast<uint16_t>(crcOf("right") ^ 0x8000)),
     "d\\w.txt\n",
     1,
     {"lhx: testout\\d\\w.txt: CRC-16 is " + hex16(crcOf("right")) + ", the header says " +
      hex16(crcOf("right") ^ 0x8000) + "\n"},
     {{"testout/d/w.txt", "right"}},
     {}},
    {"HeaderCutInsideTheCrcTheCheckNeeds",
     storedMember("h.txt", "").substr(0, 28),
     "h.txt\n",
     1,
     {"CRC-16"},
     {{"testout/h.txt", ""}},
     {}},
    {"EmptyMemberWithANonZeroCrc",
     level0Member("-lh0-", "e.txt", "", 0, 0x0001),
     "e.txt\n",
     1,
     {"lhx: testout\\e.txt: CRC-16 is 0x0000, the header says 0x0001\n"},
     {{"testout/e.txt", ""}},
     {}},
    {"HuffmanMemberOfSizeZeroIgnoresItsBody",
     level0Member("-lh5-", "z.txt", "\xff\xff\xff", 0, 0) + storedMember("after.txt", "after"),
     "z.txt\nafter.txt\n",
     0,
     {},
     {{"testout/z.txt", ""}, {"testout/after.txt", "after"}},
     {}},
    {"DotDotComponentIsPrintedButNotWritten",
     storedMember("..\\evil.txt", "e") + storedMember("x/../y.txt", "y") + storedMember("..", "d") +
         storedMember("next.txt", "n"),
     "..\\evil.txt\nx\\..\\y.txt\n..\nnext.txt\n",
     0,
     {},
     {{"testout/next.txt", "n"}},
     {"evil.txt", "testout/evil.txt", "testout/x", "testout/y.txt", "y.txt"}},
    {"DotsThatAreNotAParentComponentAreWritten",
     storedMember("..a\\b..c", "3") + storedMember(".\\d", "4"),
     "..a\\b..c\n.\\d\n",
     0,
     {},
     {{"testout/..a/b..c", "3"}, {"testout/d", "4"}},
     {}},
    {"AbsolutePathLandsInsideTheOutputTree",
     storedMember("\\x\\b.c", "c") + storedMember("/y/d.c", "d"),
     "\\x\\b.c\n\\y\\d.c\n",
     0,
     {},
     {{"testout/x/b.c", "c"}, {"testout/y/d.c", "d"}},
     {}},
    {"EveryColonBecomesDrv",
     storedMember("C:\\t\\f", "f") + storedMember("a:b.txt", "ab"),
     "C_drv_\\t\\f\na_drv_b.txt\n",
     0,
     {},
     {{"testout/C_drv_/t/f", "f"}, {"testout/a_drv_b.txt", "ab"}},
     {}},
    {"Level2DirectoryNameSeparatedBy0xFF",
     level2Member("-lh0-", "src\xfflib\xff", "m.h", "#pragma once\n", 13, crcOf("#pragma once\n")),
     "src\\lib\\m.h\n",
     0,
     {},
     {{"testout/src/lib/m.h", "#pragma once\n"}},
     {}},
    // Far more levels than any file system takes: a clean failure, not a stack overflow.
    {"DirectoryThirtyThousandLevelsDeep",
     level2Member("-lh0-", repeated("d\xff", 30000), "f", "x", 1, crcOf("x")),
     repeated("d\\", 30000) + "f\n",
     1,
     {"create directory"},
     {},
     {},
     {},
     {"a.lzh"},
     true},
    {"DirectoryPartThatIsAPlainFile",
     good + storedMember("d\\f.txt", "f"),
     "good.txt\nd\\f.txt\n",
     1,
     {"testout\\d"},
     {{"testout/good.txt", "good data"}, {"testout/d", "plain"}},
     {},
     {{"testout/d", "plain"}},
     {"a.lzh"},
     true},
    // An empty file-name part leaves a target that is a directory.
    {"TargetThatIsADirectory",
     good + storedMember("d\\", "x"),
     "good.txt\nd\\\n",
     1,
     {"testout\\d\\", "create file"},
     goodWritten,
     {},
     {},
     {"a.lzh"},
     true},
    {"SecondExtractionReplacesTheFiles",
     storedMember("a.txt", "new"),
     "a.txt\na.txt\n",
     0,
     {},
     {{"testout/a.txt", "new"}},
     {},
     {{"testout/a.txt", std::string(100, 'x')}},
     {"a.lzh", "a.lzh"}},
};

void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

class CraftedArchive : public EndToEnd, public testing::WithParamInterface<CraftedCase> {
protected:
    // Runs the case with `options` in front of its arguments; `place` maps each
    // path and message of the case to where that run puts it.
    void runAndCheck(const std::vector<std::string>& options, const std::function<std::string(std::string)>& place) {
        const CraftedCase& c = GetParam();
        writeFile(scratch() / "a.lzh", c.archive);
        for (const auto& [path, content] : c.before) writeFile(scratch() / place(path), content);
        std::vector<std::string> args = options;
        args.insert(args.end(), c.args.begin(), c.args.end());

        const RunResult r = run(args);

        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(isFailureLine(r.err));
            for (const std::string& mention : c.errorMentions) {
                EXPECT_NE(r.err.find(place(mention)), std::string::npos)
                    << "\"" << place(mention) << "\" not in " << r.err;
            }
        }
        for (const auto& [path, content] : c.expected) {
            ASSERT_TRUE(exists(place(path))) << place(path);
            EXPECT_EQ(fileAt(place(path)), content) << place(path);
        }
        for (const std::string& path : c.absent) EXPECT_FALSE(exists(place(path))) << place(path);
    }
};

TEST_P(CraftedArchive, ExtractsAsExpected) {
    runAndCheck({}, [](std::string text) { return text; });
}

// Test mode on the same archives, run before extraction: the same lines and
// the same end, unless it was the output tree that failed; nothing created.
TEST_P(CraftedArchive, TestModeAgreesAndCreatesNothing) {
    const CraftedCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);
    for (const auto& [path, content] : c.before) writeFile(scratch() / path, content);
    std::vector<std::string> args{"-t"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const RunResult tested = runCreatingNothing(args);
    const RunResult extracted = run(c.args);

    if (c.fileSystemFailure) {
        EXPECT_EQ(tested.out, extracted.out);
        EXPECT_EQ(tested.status, 0);
        EXPECT_EQ(tested.err, "");
    } else {
        expectTestModeAgrees(tested, extracted);
    }
}

// Below another output root every path rule applies as below testout, and
// the failures name the paths built from that root.
TEST_P(CraftedArchive, ExtractsAlikeBelowAnotherRoot) {
    runAndCheck({"--output=out"}, [](std::string text) {
        for (size_t at = 0; (at = text.find("testout", at)) != std::string::npos; at += 3) text.replace(at, 7, "out");
        return text;
    });
    EXPECT_FALSE(exists("testout"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CraftedArchive, testing::ValuesIn(craftedCases),
                         [](const testing::TestParamInfo<CraftedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
