// What real archivers write beyond plain files: directory members, symbolic
// links stored as "link|target", names with a comment after a NUL byte or with
// separators in a level-1 name, level-3 headers, and the modification times
// that extraction gives the files.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

using archive::directory0;
using archive::ExtEntry;
using archive::level1Header;
using archive::level1Stored;
using archive::level2Header;
using archive::level2Stored;
using archive::level3Header;
using archive::level3Stored;
using archive::unixTimeEntry;

uint16_t crcOf(std::string_view bytes) { return testcrc::crc16BitByBit(bytes); }

// An archive that extracts with status 0: its lines, the files and directories
// it makes, and what it must not make.
struct TreeCase {
    const char* name;
    std::string archive;
    std::string out;
    std::vector<std::pair<std::string, std::string>> files;  // path below the scratch dir, content
    std::vector<std::string> directories;
    std::vector<std::string> absent;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

const TreeCase treeCases[] = {
    // Directory members at every level, and the forms some archivers use.
    {"Level0DirectoryThenAFileInIt",
     directory0("subdir\\") + storedMember("subdir\\a.txt", "a"),
     "subdir\\\nsubdir\\a.txt\n",
     {{"testout/subdir/a.txt", "a"}},
     {"testout/subdir"},
     {}},
    {"Level0AbsoluteDirectory",
     directory0("\\subdir\\subdir2\\"),
     "\\subdir\\subdir2\\\n",
     {},
     {"testout/subdir/subdir2"},
     {}},
    {"Level0DirectoryWithoutFinalSeparator", directory0("plain"), "plain\n", {}, {"testout/plain"}, {}},
    {"DirectoryAfterTheFilesInIt",
     storedMember("late\\f.txt", "f") + directory0("late\\"),
     "late\\f.txt\nlate\\\n",
     {{"testout/late/f.txt", "f"}},
     {"testout/late"},
     {}},
    {"Level1DirectoryInItsDirectoryName",
     level1Stored("", {{0x02, "subdir\xFFsubdir2\xFF"}}, "", "-lhd-"),
     "subdir\\subdir2\\\n",
     {},
     {"testout/subdir/subdir2"},
     {}},
    {"Level2DirectoryWithoutFileNameEntry",
     level2Stored({{0x02, "d\xFF"}}, "", "-lhd-"),
     "d\\\n",
     {},
     {"testout/d"},
     {}},
    {"Level2DirectoryWithADriveColon",
     level2Stored({{0x01, ""}, {0x02, "a:\xFF"}}, "", "-lhd-"),
     "a_drv_\\\n",
     {},
     {"testout/a_drv_"},
     {}},
    {"Level3Directory",
     level3Stored({{0x01, ""}, {0x02, "subdir\xFFsubdir2\xFF"}}, "", "-lhd-"),
     "subdir\\subdir2\\\n",
     {},
     {"testout/subdir/subdir2"},
     {}},
    {"EmptyDirectoryNameMakesOnlyTheRoot", directory0(""), "\n", {}, {"testout"}, {}},
    {"DirectoryWithParentComponentIsNotMade",
     level2Stored({{0x02, "..\xFF"}}, "", "-lhd-"),
     "..\\\n",
     {},
     {},
     {"testout"}},
    {"DirectoryBodyIsSkipped",
     archive::level0Header("-lhd-", "skip\\", 5, 0, 0) + "12345" + storedMember("next.txt", "n"),
     "skip\\\nnext.txt\n",
     {{"testout/next.txt", "n"}},
     {"testout/skip"},
     {}},
    {"EmptyStoredMemberWithoutFileNameIsADirectory",
     level1Stored("",
                  {{0x02,
                    "MainDir\xFF"
                    "02_EmptyDir\xFF"}},
                  "") +
         storedMember("", ""),
     "MainDir\\02_EmptyDir\\\n\n",
     {},
     {"testout/MainDir/02_EmptyDir"},
     {}},

    // Links print "link -> target" and make nothing.
    {"LinkThenAFileOfTheSameName",
     directory0("foo.txt|bar.txt") + storedMember("foo.txt", "real"),
     "foo.txt -> bar.txt\nfoo.txt\n",
     {{"testout/foo.txt", "real"}},
     {},
     {"testout/bar.txt"}},
    {"LinkOutOfTheTreeIsNotFollowed",
     level2Stored({{0x01, "etc"}, {0x02, "etc|..\xFF..\xFF"}}, "", "-lhd-") + storedMember("etc\\passwd", "p"),
     "etc -> ..\\..\\etc\netc\\passwd\n",
     {{"testout/etc/passwd", "p"}},
     {"testout/etc"},
     {}},
    {"LinkWithItsBarInTheDirectoryName",
     level1Stored("path",
                  {{0x02,
                    "subdir\xFFsymlink|\xFF"
                    "absolute\xFF"}},
                  "", "-lhd-"),
     "subdir\\symlink -> \\absolute\\path\n",
     {},
     {},
     {"testout"}},
    {"LinkWithEmptyTargetAndEmptyName", directory0("a|") + directory0("|x"), "a -> \n -> x\n", {}, {}, {"testout"}},

    // Names: a comment after a NUL byte, separators inside a level-1 name.
    {"Level0NameEndsAtNul",
     storedMember(std::string("metadata.txt\0This is a comment on the file.", 43), "m"),
     "metadata.txt\n",
     {{"testout/metadata.txt", "m"}},
     {},
     {}},
    {"CommentAfterNulIsNotAPath",
     storedMember(std::string("dir\\name\0..\\..\\evil", 19), "n"),
     "dir\\name\n",
     {{"testout/dir/name", "n"}},
     {},
     {"evil"}},
    {"Level1NameOfOnlyACommentTakesTheFileNameEntry",
     level1Stored(std::string("\0comment", 8), {{0x01, "f.txt"}}, "f"),
     "f.txt\n",
     {{"testout/f.txt", "f"}},
     {},
     {}},
    {"Level1NameWithSeparators",
     level1Stored("SUBDIR\\SUBDIR2\\HELLO.TXT", {}, "hi"),
     "SUBDIR\\SUBDIR2\\HELLO.TXT\n",
     {{"testout/SUBDIR/SUBDIR2/HELLO.TXT", "hi"}},
     {},
     {}},
    {"Level1NameWithSlashAndDoubleSeparator",
     level1Stored("a/b.txt", {}, "1") + level1Stored("c\\\\d.txt", {}, "2"),
     "a/b.txt\nc\\\\d.txt\n",
     {{"testout/a/b.txt", "1"}, {"testout/c/d.txt", "2"}},
     {},
     {}},
    {"Level1AbsoluteName", level1Stored("\\x\\y.txt", {}, "y"), "\\x\\y.txt\n", {{"testout/x/y.txt", "y"}}, {}, {}},
    {"Level1NameBelowItsDirectoryName",
     level1Stored("A\\B\\C.TXT", {{0x02, "X\xFF"}}, "c"),
     "X\\A\\B\\C.TXT\n",
     {{"testout/X/A/B/C.TXT", "c"}},
     {},
     {}},
    {"DirectoryNamesWithoutFinalFF",
     level1Stored("hello.txt", {{0x02, "subdir\xFFsubdir2"}}, "1") +
         level2Stored({{0x01, "hello.txt"}, {0x02, "two\xFFsub"}}, "2"),
     "subdir\\subdir2\\hello.txt\ntwo\\sub\\hello.txt\n",
     {{"testout/subdir/subdir2/hello.txt", "1"}, {"testout/two/sub/hello.txt", "2"}},
     {},
     {}},

    // Level 3 and 64-bit sizes.
    {"Level3StoredMemberWithExtraHeaderBytes",
     [] {
         std::string header =
             level3Header("-lh0-", 4, 4, crcOf("data"), {{0x00, std::string(2, '\0')}, {0x01, "l3.txt"}});
         header[24] = static_cast<char>(header[24] + 10);  // ten more header bytes than the chain needs
         return header + std::string(10, 'p') + "data";
     }(),
     "l3.txt\n",
     {{"testout/l3.txt", "data"}},
     {},
     {}},
    {"SizesFromExtendedHeader0x42",
     [] {
         std::string sizes;
         archive::appendLE(sizes, 3, 8);
         archive::appendLE(sizes, 3, 8);
         return level2Header("-lh0-", 0xFFFFFFF0, 0xFFFFFFF1, crcOf("big"), {{0x01, "big.txt"}, {0x42, sizes}}) +
                "big" + storedMember("after.txt", "a");
     }(),
     "big.txt\nafter.txt\n",
     {{"testout/big.txt", "big"}, {"testout/after.txt", "a"}},
     {},
     {}},
};

class ArchiveTree : public EndToEnd, public testing::WithParamInterface<TreeCase> {};

// Links are printed only here, so that the tree is what the other members
// make; EndToEndLinkTest makes them.
TEST_P(ArchiveTree, ExtractsAsExpected) {
    const TreeCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);

    const RunResult r = run({"--links=print", "a.lzh"});

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const auto& [path, content] : c.files) {
        ASSERT_TRUE(exists(path)) << path;
        EXPECT_EQ(fileAt(path), content) << path;
    }
    for (const std::string& path : c.directories) {
        EXPECT_TRUE(std::filesystem::is_directory(scratch() / path)) << path;
    }
    for (const std::string& path : c.absent) EXPECT_FALSE(exists(path)) << path;
}

// The same archives with the options: the listing shows the same path lines,
// test mode prints them and makes nothing, and another output root gets the
// same tree.
TEST_P(ArchiveTree, ListsTheSameLinesAndCreatesNothing) {
    const TreeCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);

    const RunResult r = runCreatingNothing({"-l", "a.lzh"});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string lines;
    for (const ListedMember& member : parseListing(r.out)) lines += member.path + "\n";
    EXPECT_EQ(lines, c.out);
}

TEST_P(ArchiveTree, TestModePrintsTheSameLinesAndCreatesNothing) {
    const TreeCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);

    const RunResult r = runCreatingNothing({"-t", "a.lzh"});

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_P(ArchiveTree, ExtractsAlikeBelowAnotherRoot) {
    const TreeCase& c = GetParam();
    const auto below = [](const std::string& path) { return "out" + path.substr(std::string("testout").size()); };
    writeFile(scratch() / "a.lzh", c.archive);

    const RunResult r = run({"--links=print", "-o", "out", "a.lzh"});

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [path, content] : c.files) EXPECT_EQ(fileAt(below(path)), content) << path;
    for (const std::string& path : c.directories) {
        EXPECT_TRUE(std::filesystem::is_directory(scratch() / below(path))) << path;
    }
    for (const std::string& path : c.absent) {
        EXPECT_FALSE(exists(path.starts_with("testout") ? below(path) : path)) << path;
    }
    EXPECT_FALSE(exists("testout"));
}

INSTANTIATE_TEST_SUITE_P(Members, ArchiveTree, testing::ValuesIn(treeCases),
                         [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

// Failures: one line, status 1, and what came before stays.
struct FailureCase {
    const char* name;
    std::string archive;
    std::string out;
    std::string message;
    std::vector<std::pair<std::string, std::string>> before = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const std::string good = storedMember("good.txt", "good data");

const FailureCase failureCases[] = {
    {"DirectoryWhereAFileIs",
     good + directory0("taken\\"),
     "good.txt\ntaken\\\n",
     "testout\\taken: create directory: File exists",
     {{"testout/taken", "plain"}}},
    {"Level3WordSizeOtherThan4",
     good +
         [] {
             std::string header = level3Stored({{0x01, "w.txt"}}, "w");
             header[0] = 2;
             return header;
         }(),
     "good.txt\n", "readHeader: unsupported word size 2 in a level-3 header"},
    {"Level3ChainCutByTheArchiveEnd", good + level3Stored({{0x01, "cut.txt"}}, "").substr(0, 38), "good.txt\n",
     "readHeader: archive ends inside the size of an extended header"},
    {"Level3HeaderCutBeforeItsSize", good + level3Stored({{0x01, "cut.txt"}}, "").substr(0, 25), "good.txt\n",
     "readHeader: archive ends inside the header size at header offset 24"},
    {"Level3ExtendedHeaderLargerThanTheArchive",
     good +
         [] {
             std::string header = level3Header("-lh0-", 0, 0, 0, {{0x01, "n.txt"}});
             header[28] = '\xFF';  // the file-name entry claims 65791 bytes
             header[30] = '\x01';
             return header;
         }(),
     "good.txt\n", "readHeader: archive ends inside the size of an extended header"},
    {"Level3KeptEntryOverItsLimit",
     good +
         [] {
             std::string header = level3Header("-lh0-", 0, 0, 0, {{0x01, "n.txt"}});
             header[30] = '\x20';  // the file-name entry claims 2 MiB
             return header + std::string(3 << 20, 'n');
         }(),
     "good.txt\n", "readHeader: extended header of type 1 holds 2097157 bytes, more than 1048576"},
    {"Level3WithoutFileName", good + level3Stored({}, "x"), "good.txt\n",
     "fileNamePart: the header holds no file name"},
    // After the end marker: a short tail ends the archive, a long one is a header.
    {"EndMarkerFollowedBy128BytesOfData", good + std::string(1, '\0') + std::string(128, 'x'), "good.txt\n",
     "readHeader: unknown header level 120"},
    {"ZeroByteFollowedByAnIdentifierIsAHeader", good + std::string("\0x-lh5-", 7), "good.txt\n",
     "readHeader: archive ends inside the header level at header offset 20"},
};

class ArchiveFailure : public EndToEnd, public testing::WithParamInterface<FailureCase> {};

TEST_P(ArchiveFailure, StopsWithOneLine) {
    const FailureCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);
    for (const auto& [path, content] : c.before) writeFile(scratch() / path, content);

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(isFailureLine(r.err)) << r.err;
    EXPECT_TRUE(failureMessage(r.err).starts_with(c.message)) << r.err;
    EXPECT_EQ(fileAt("testout/good.txt"), "good data");
}

// A damaged header stops the listing and test mode as it stops extraction,
// after the same lines. The case with files in place fails on those files,
// which neither mode touches.
TEST_P(ArchiveFailure, ListAndTestModeStopAlike) {
    const FailureCase& c = GetParam();
    if (!c.before.empty()) GTEST_SKIP() << "the output tree fails, not the archive";
    writeFile(scratch() / "a.lzh", c.archive);

    const RunResult listed = runCreatingNothing({"-l", "a.lzh"});
    const RunResult tested = runCreatingNothing({"-t", "a.lzh"});

    std::string lines;
    for (const ListedMember& member : parseListing(listed.out + "no totals\n")) lines += member.path + "\n";
    EXPECT_EQ(lines, "good.txt\n");
    EXPECT_EQ(listed.status, 1);
    EXPECT_TRUE(failureMessage(listed.err).starts_with(c.message)) << listed.err;
    EXPECT_EQ(tested.out, c.out);
    EXPECT_EQ(tested.status, 1);
    EXPECT_TRUE(failureMessage(tested.err).starts_with(c.message)) << tested.err;
}

// With -k the walk goes on past the damage to a member behind it whose header
// passes every check (its checksum is right): both good members are written.
TEST_P(ArchiveFailure, KeepGoingReachesTheMemberBehind) {
    const FailureCase& c = GetParam();
    const std::string behind = archive::withChecksum(storedMember("behind.txt", "behind"));
    const KeepGoingRuns runs = runKeepGoing(scratch(), c.archive + behind, {}, c.before);

    EXPECT_EQ(readFile(runs.keptDir / "testout/good.txt"), "good data");
    EXPECT_EQ(readFile(runs.keptDir / "testout/behind.txt"), "behind");
    EXPECT_TRUE(runs.kept.out.ends_with("behind.txt\n")) << runs.kept.out;
    expectSkippedToBehind(runs.kept.err, good.size(), c.archive.size());
}

INSTANTIATE_TEST_SUITE_P(Members, ArchiveFailure, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A directory member obeys the device-name rule of files: on Windows nothing is created.
TEST_F(EndToEnd, DirectoryMemberNamedLikeADevice) {
    writeFile(scratch() / "a.lzh", good + directory0("sub\\NUL\\") + storedMember("after.txt", "a"));

    const RunResult r = run({"a.lzh"});

    if (runsWindowsProgram()) {
        EXPECT_EQ(r.out, "good.txt\nsub\\NUL\\\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lhx: testout\\sub\\NUL: create directory: reserved device name on Windows\n");
        EXPECT_FALSE(exists("testout/sub"));
    } else {
        EXPECT_EQ(r.out, "good.txt\nsub\\NUL\\\nafter.txt\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_directory(scratch() / "testout/sub/NUL"));
    }
}

// What may follow the last member without being read.
TEST_F(EndToEnd, ArchiveEndsAtPaddingOrAShortTailAfterTheEndMarker) {
    const std::string tails[] = {
        std::string(1, '\0') + std::string(106, 'x'),         // data behind the end marker
        std::string(1, '\0') + std::string(127, 'x'),         // the longest such tail
        std::string(2, '\0'),                                 // two zero bytes
        std::string(128 - good.size() % 128, '\x1A'),         // no marker: 0x1A to a whole 128-byte block
        std::string(4096, '\0'),                              // zero bytes to the end
        std::string(70000, '\0') + std::string(300, '\x1A'),  // padding longer than the read buffer
    };
    for (const std::string& tail : tails) {
        writeFile(scratch() / "a.lzh", good + tail);
        const RunResult r = run({"a.lzh"});
        EXPECT_EQ(r.out, "good.txt\n") << tail.size();
        EXPECT_EQ(r.err, "") << tail.size();
        EXPECT_EQ(r.status, 0) << tail.size();
    }
}

// A level-2 header of 256 bytes begins with a zero byte, but its identifier follows.
TEST_F(EndToEnd, Level2HeaderOf256BytesIsNoEndMarker) {
    const std::string filler(256 - 26 - 3 - 3 - 5, 'c');  // fixed part, two entry heads, "f.txt"
    const std::string member = level2Stored({{0x01, "f.txt"}, {0x3F, filler}}, "f");
    ASSERT_EQ(member[0], '\0');
    ASSERT_EQ(member[1], '\1');
    writeFile(scratch() / "a.lzh", good + member);

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "good.txt\nf.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("testout/f.txt"), "f");
}

// ---------------------------------------------------------------------------
// Modification times: which source wins at each level, and times that are
// not applied. Run in UTC, where an MS-DOS time reads as UTC.

constexpr uint32_t dos2010 = 0x3C210000;  // 2010-01-01 00:00:00
constexpr int64_t unix2010 = 1262304000;

std::string level0WithArea(std::string_view name, uint32_t stamp, const std::string& area) {
    return withStamp(archive::level0Header("-lh0-", name, 1, 1, crcOf("t"), area), stamp) + "t";
}

TEST_F(EndToEnd, FilesGetTheTimeTheirHeaderGives) {
    struct Stamped {
        std::string member;
        std::string path;
        std::optional<int64_t> time;  // nothing: the time of writing stays
    };
    const std::vector<Stamped> members = {
        {withStamp(storedMember("l0.txt", "t"), dos2010), "l0.txt", unix2010},
        {withStamp(storedMember("l0b.txt", "t"), 0x3C210800), "l0b.txt", unix2010 + 3600},
        {level0WithArea("u.txt", dos2010 + 1, unixArea('U', unix2010 + 7)), "u.txt", unix2010 + 7},
        {level0WithArea("k.txt", dos2010 + 1, unixArea('K', 1262325600)), "k.txt", 1262325600},
        {withStamp(level1Stored("l1.txt", {{0x54, unixTimeEntry(unix2010 + 60)}}, "t"), dos2010), "l1.txt",
         unix2010 + 60},
        {withStamp(level2Stored({{0x01, "l2.txt"}}, "t"), 1262322000), "l2.txt", 1262322000},
        {withStamp(level2Stored({{0x01, "l2x.txt"}, {0x54, unixTimeEntry(unix2010 + 5)}}, "t"), 1262322000), "l2x.txt",
         unix2010 + 5},
        {withStamp(level3Stored({{0x01, "l3.txt"}}, "t"), 1322948122), "l3.txt", 1322948122},
        {withStamp(storedMember("y1980.txt", "t"), 0x00210000), "y1980.txt", 315532800},
        {withStamp(storedMember("y2107.txt", "t"), 0xFF9FBF7D), "y2107.txt", 4354819198},
        {withStamp(storedMember("zero.txt", "t"), 0), "zero.txt", std::nullopt},
        {withStamp(storedMember("month0.txt", "t"), dos2010 & ~(0xFu << 21)), "month0.txt", std::nullopt},
        {withStamp(storedMember("day0.txt", "t"), 0x3C200000), "day0.txt", std::nullopt},
        {withStamp(storedMember("april31.txt", "t"), 0x3C9F0000), "april31.txt", std::nullopt},
        {withStamp(storedMember("feb30.txt", "t"), 0x3C5E0000), "feb30.txt", std::nullopt},
        {withStamp(storedMember("sec62.txt", "t"), dos2010 | 31), "sec62.txt", std::nullopt},
        {withStamp(level2Stored({{0x01, "l2zero.txt"}}, "t"), 0), "l2zero.txt", std::nullopt},
    };
    std::string archive;
    std::string lines;
    for (const Stamped& m : members) {
        archive += m.member;
        lines += m.path + "\n";
    }
    writeFile(scratch() / "a.lzh", archive);
    const auto before = std::filesystem::file_time_type::clock::now();

    const RunResult r = withTimeZone("UTC", [&] { return run({"a.lzh"}); });

    ASSERT_EQ(r.out, lines) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Stamped& m : members) {
        const std::filesystem::path file = scratch() / "testout" / m.path;
        if (m.time) {
            EXPECT_EQ(modificationTime(file), *m.time) << m.path;
        } else {
            EXPECT_GE(std::filesystem::last_write_time(file), before - std::chrono::seconds(2)) << m.path;
        }
    }

    // The listing shows the same times, or "-" where a file keeps the time of its writing.
    const RunResult listed = withTimeZone("UTC", [&] { return run({"-l", "a.lzh"}); });
    const std::vector<ListedMember> listing = parseListing(listed.out);
    ASSERT_EQ(listing.size(), members.size()) << listed.out;
    for (size_t i = 0; i < members.size(); ++i) {
        std::string shown = "-";
        if (const std::optional<int64_t> time = members[i].time) {
            const auto t = static_cast<std::time_t>(*time);
            std::tm utc{};
            gmtime_r(&t, &utc);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
            shown = text;
        }
        EXPECT_EQ(listing[i].time, shown) << members[i].path;
    }
}

// With --no-attributes a directory member's time is not applied: the
// directory keeps the time it was made (EndToEndAttributesTest has the default).
TEST_F(EndToEnd, DirectoriesKeepTheTimeOfTheirCreation) {
    writeFile(scratch() / "a.lzh", withStamp(directory0("d\\"), dos2010));
    const auto before = std::filesystem::file_time_type::clock::now();

    const RunResult r = run({"--no-attributes", "a.lzh"});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(std::filesystem::last_write_time(scratch() / "testout/d"), before - std::chrono::seconds(2));
}

}  // namespace
}  // namespace e2e
