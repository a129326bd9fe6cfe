// What scripts drive: -p sends members' bytes to standard output, and -i / -x
// pick the members that extraction, -t, -l and -p take.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

using archive::directory0;
using archive::level0Member;
using archive::storedMember;

// A file whose bytes a text-mode stream would change, a directory, a file
// below it, a link, and one more file.
const std::string mixed = storedMember("a.txt", "alpha\r\n\x1a\n") + directory0("docs\\") +
                          storedMember("docs\\b.txt", "beta\n") + directory0("ln|a.txt") +
                          storedMember("docs\\sub\\c.bin", std::string("c\0c", 3)) + storedMember("Top.TXT", "top");

class Select : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        writeFile(scratch() / "a.lzh", mixed);
    }
    // -p's output is bytes: collected as they are, and nothing may appear on disk.
    RunResult runPrinting(const std::vector<std::string>& args) const {
        const auto before = treeSnapshot(scratch());
        RunResult r = run(args, {}, StandardOutput::CollectedBytes);
        EXPECT_EQ(treeSnapshot(scratch()), before);
        return r;
    }
};

TEST_F(Select, PrintWritesEveryFileMemberInArchiveOrder) {
    for (const char* option : {"-p", "--stdout"}) {
        const RunResult r = runPrinting({option, "a.lzh"});
        EXPECT_EQ(r.out, std::string("alpha\r\n\x1a\nbeta\nc\0ctop", 20)) << option;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Each case: the options before a.lzh and the path lines (or, under -p, the bytes) that follow.
struct SelectCase {
    const char* name;
    std::vector<std::string> options;
    std::string out;
};

const SelectCase selectCases[] = {
    {"IncludeGlob", {"-i", "*.txt"}, "a.txt\ndocs\\b.txt\n"},
    {"IncludeLongForm", {"--include=*.txt", "--include", "*.bin"}, "a.txt\ndocs\\b.txt\ndocs\\sub\\c.bin\n"},
    {"IncludeDirectory", {"-i", "docs"}, "docs\\\ndocs\\b.txt\ndocs\\sub\\c.bin\n"},
    {"IncludeDirectoryWithSlash", {"-i", "docs/sub/"}, "docs\\sub\\c.bin\n"},
    {"IncludeClassAndQuestionMark", {"-i", "[!d]?txt"}, "a.txt\n"},
    {"Exclude", {"-x", "docs"}, "a.txt\nln -> a.txt\nTop.TXT\n"},
    {"LinkByItsOwnPath", {"-i", "ln", "-i", "a.txt"}, "a.txt\nln -> a.txt\n"},
    {"ExcludeLongFormRepeated", {"--exclude=*.txt", "--exclude", "ln*"}, "docs\\\ndocs\\sub\\c.bin\nTop.TXT\n"},
    {"IncludeThenExclude", {"-i", "docs", "-x", "*.bin"}, "docs\\\ndocs\\b.txt\n"},
    {"IgnoreCase", {"--ignore-case", "-i", "*.TXT"}, "a.txt\ndocs\\b.txt\nTop.TXT\n"},
};

class SelectTable : public Select, public testing::WithParamInterface<SelectCase> {};

TEST_P(SelectTable, ExtractionTakesOnlyTheSelectedMembers) {
    const SelectCase& c = GetParam();
    std::vector<std::string> args = c.options;
    args.push_back("a.lzh");

    const RunResult r = run(args);

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(exists("testout/a.txt"), c.out.find("a.txt\n") == 0);
    EXPECT_EQ(exists("testout/docs/sub/c.bin"), c.out.find("c.bin\n") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectTable, testing::ValuesIn(selectCases),
                         [](const testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// -t checks and -l lists exactly the members extraction would take: the same
// lines, and under -l the totals of those alone.
TEST_F(Select, TestAndListTakeTheSameMembers) {
    const RunResult t = runCreatingNothing({"-t", "-i", "docs/*", "a.lzh"});
    EXPECT_EQ(t.out, "docs\\\ndocs\\b.txt\ndocs\\sub\\c.bin\n");  // "*" may be empty: the directory too
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);

    const RunResult l = withTimeZone("UTC", [&] {
        return runCreatingNothing({"-l", "-x", "docs", "-x", "ln", "a.lzh"});
    });
    std::string totals;
    const std::vector<ListedMember> listed = parseListing(l.out, &totals);
    ASSERT_EQ(listed.size(), 2u) << l.out;
    EXPECT_EQ(listed[0].path, "a.txt");
    EXPECT_EQ(listed[1].path, "Top.TXT");
    EXPECT_NE(totals.find("2 members"), std::string::npos) << totals;
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.status, 0);
}

TEST_F(Select, PrintTakesOnlyTheSelectedMembers) {
    const RunResult r = runPrinting({"-p", "-i", "docs", "-i", "top.txt", "--ignore-case", "a.lzh"});
    EXPECT_EQ(r.out, std::string("beta\nc\0ctop", 11));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The archive is handled in full first; then the first include that took nothing is named.
TEST_F(Select, IncludeThatTakesNothingFails) {
    const RunResult r = run({"-i", "*.txt", "-i", "nothing*", "-i", "none", "a.lzh"});
    EXPECT_EQ(r.out, "a.txt\ndocs\\b.txt\n");
    EXPECT_EQ(r.err, "lhx: a.lzh: no member matches nothing*\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(exists("testout/docs/b.txt"));

    // A member taken by an include but left out by an exclude does not count.
    const RunResult excluded = runCreatingNothing({"-t", "-i", "a.txt", "-x", "a*", "a.lzh"});
    EXPECT_EQ(excluded.out, "");
    EXPECT_EQ(excluded.err, "lhx: a.lzh: no member matches a.txt\n");
    EXPECT_EQ(excluded.status, 1);

    const RunResult printed = runPrinting({"-p", "-i", "*.TXT", "a.lzh"});
    EXPECT_EQ(printed.out, "top");
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.status, 0);
}

// The bytes stop at the damaged member, which is named as -t names it.
TEST_F(Select, PrintStopsAtADamagedMember) {
    const std::string damaged = level0Member("-lh0-", "d\\bad.txt", "abXd", 4, testcrc::crc16BitByBit("abcd"));
    writeFile(scratch() / "bad.lzh", storedMember("good.txt", "good") + damaged + storedMember("after.txt", "after"));

    const RunResult r = runPrinting({"-p", "bad.lzh"});

    EXPECT_EQ(r.out, "goodabXd");
    char expected[80];
    std::snprintf(expected, sizeof expected, "lhx: d\\bad.txt: CRC-16 is 0x%04X, the header says 0x%04X\n",
                  testcrc::crc16BitByBit("abXd"), testcrc::crc16BitByBit("abcd"));
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.status, 1);
}

// A compressed fixture, whole and member by member, against the manifest's digests.
TEST_F(Select, PrintGivesTheManifestBytes) {
    const std::string fixture = "lh5-level2.lzh";
    std::filesystem::copy_file(fixturePath(fixture), scratch() / fixture);
    const std::vector<ManifestEntry> members = readManifest().at(fixture);

    const RunResult whole = runPrinting({"-p", fixture});
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.status, 0);
    size_t at = 0;
    for (const ManifestEntry& member : members) {
        if (member.isDirectory) continue;
        ASSERT_LE(at + member.size, whole.out.size()) << member.path;
        EXPECT_EQ(sha256Hex(std::string_view(whole.out).substr(at, member.size)), member.sha256) << member.path;
        at += member.size;
    }
    EXPECT_EQ(at, whole.out.size());

    for (const ManifestEntry& member : members) {
        if (member.isDirectory) continue;
        const RunResult one = runPrinting({"-p", "-i", member.path, fixture});
        EXPECT_EQ(sha256Hex(one.out), member.sha256) << member.path;
        EXPECT_EQ(one.status, 0) << member.path;
    }
}

}  // namespace
}  // namespace e2e
