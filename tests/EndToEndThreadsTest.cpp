// Members decoded side by side (--threads above 1) against one after another
// (--threads=1): the same lines, failure, status and files, whatever the
// threads did ahead. A failing member stops the run where it always did, and
// nothing of the members decoded ahead of it is left: no file, no temporary one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The -lh5- members of a fixture, as stored: real bodies of many sizes.
const std::vector<StoredMember>& lh5Members() {
    static const std::vector<StoredMember> members = level0Members(readFile(fixturePath("lh5-level0.lzh")));
    return members;
}

std::string memberOf(const StoredMember& m, std::string_view path) {
    return level0Member(m.method, path, m.body, m.origSize, m.crc16);
}

std::string lh5Member(std::string_view fixturePath, std::string_view path) {
    for (const StoredMember& m : lh5Members()) {
        if (m.path == fixturePath) return memberOf(m, path);
    }
    ADD_FAILURE() << "no member " << fixturePath;
    return {};
}

// Decoded by the walk itself (the first makes the output root), then members
// that the other threads decode meanwhile.
std::string leadingMembers() {
    return storedMember("first.txt", "made before anything is decoded ahead\n") +
           lh5Member("data\\binary.bin", "big.bin");
}

const std::vector<std::string> laterPaths = {"later\\far.dat", "later\\random.bin", "later\\runs.dat",
                                             "later\\65537.txt", "later\\leaf.txt"};

std::string laterMembers() {
    return lh5Member("data\\far.dat", laterPaths[0]) + lh5Member("data\\random.bin", laterPaths[1]) +
           lh5Member("data\\runs.dat", laterPaths[2]) + lh5Member("sizes\\65537.txt", laterPaths[3]) +
           lh5Member("deep\\a\\b\\c\\leaf.txt", laterPaths[4]);
}

// Whatever the run left of its temporary files, anywhere below dir.
std::vector<std::string> temporaryFiles(const fs::path& dir) {
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".lhx-")) found.push_back(entry.path().string());
    }
    return found;
}

struct Outcome {
    RunResult result;
    std::map<std::string, std::intmax_t> tree;
};

// One run in a directory of its own below `dir`, named after the threads.
Outcome runIn(const fs::path& dir, const std::string& archive, const std::string& threads,
              const std::vector<std::string>& options, StandardOutput stdoutTo = StandardOutput::Collected) {
    const fs::path where = dir / ("threads-" + threads);
    fs::create_directories(where);
    writeFile(where / "a.lzh", archive);
    std::vector<std::string> args = {"--threads=" + threads};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.lzh");
    Outcome outcome{runLhx(where, args, {}, stdoutTo), {}};
    fs::remove(where / "a.lzh");
    outcome.tree = treeSnapshot(where);
    return outcome;
}

void expectSameOutcome(const Outcome& sequential, const Outcome& sideBySide, const std::string& threads) {
    EXPECT_EQ(sideBySide.result.out, sequential.result.out) << "--threads=" << threads;
    EXPECT_EQ(sideBySide.result.err, sequential.result.err) << "--threads=" << threads;
    EXPECT_EQ(sideBySide.result.status, sequential.result.status) << "--threads=" << threads;
    EXPECT_EQ(sideBySide.tree, sequential.tree) << "--threads=" << threads;
}

// A member that fails in the middle of the archive, after the walk's own and before members decoded ahead.
struct FailingCase {
    const char* name;
    std::string member;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

std::string flippedLh5(std::string_view path) {
    StoredMember m = findLevel0Member(readFile(fixturePath("lh5-level0.lzh")), "sizes\\65536.txt");
    m.body = withFlippedBits(m.body, 0);
    return memberOf(m, path);
}

std::string cutLh5(std::string_view path) {
    const StoredMember m = findLevel0Member(readFile(fixturePath("lh5-level0.lzh")), "data\\runs.dat");
    return level0Member(m.method, path, std::string_view(m.body).substr(0, m.body.size() / 3), m.origSize, m.crc16);
}

const FailingCase failingCases[] = {
    // Decoded ahead in full; the walk's member check fails it.
    {"WrongCrc", level0Member("-lh0-", "bad.txt", "twelve bytes", 12, 0x1234)},
    {"WrongSize", level0Member("-lh0-", "bad.txt", "twelve bytes", 13, 0)},
    // A decoding that fails on another thread is done again by the walk, to fail the same.
    {"FlippedBits", flippedLh5("bad.txt")},
    {"CutBody", cutLh5("bad.txt")},
    {"UnknownMethod", level0Member("-lh9-", "bad.txt", "twelve bytes", 12, 0)},
};

class FailingMember : public EndToEnd, public testing::WithParamInterface<FailingCase> {};

TEST_P(FailingMember, StopsWhereItAlwaysDidAndLeavesNothingOfTheMembersAhead) {
    const std::string archive = leadingMembers() + GetParam().member + laterMembers();
    const Outcome sequential = runIn(scratch(), archive, "1", {});
    ASSERT_EQ(sequential.result.status, 1);
    ASSERT_TRUE(isFailureLine(sequential.result.err)) << sequential.result.err;
    for (const std::string threads : {"2", "4"}) {
        const Outcome sideBySide = runIn(scratch(), archive, threads, {});
        expectSameOutcome(sequential, sideBySide, threads);
        const fs::path root = scratch() / ("threads-" + threads) / "testout";
        EXPECT_TRUE(fs::exists(root / "big.bin"));
        EXPECT_FALSE(fs::exists(root / "later")) << "--threads=" << threads;
        EXPECT_EQ(temporaryFiles(scratch() / ("threads-" + threads)), std::vector<std::string>());
    }
}

TEST_P(FailingMember, TestModeReportsTheSameFailure) {
    const std::string archive = leadingMembers() + GetParam().member + laterMembers();
    const Outcome sequential = runIn(scratch(), archive, "1", {"-t"});
    const Outcome sideBySide = runIn(scratch(), archive, "4", {"-t"});
    expectSameOutcome(sequential, sideBySide, "4");
    EXPECT_TRUE(sideBySide.tree.empty());
}

// -k: the members after the failing one go on as one after another.
TEST_P(FailingMember, KeepGoingWritesTheLaterMembersAsBefore) {
    const std::string archive = leadingMembers() + GetParam().member + laterMembers();
    const Outcome sequential = runIn(scratch(), archive, "1", {"-k"});
    ASSERT_EQ(sequential.result.status, 1);
    const Outcome sideBySide = runIn(scratch(), archive, "4", {"-k"});
    expectSameOutcome(sequential, sideBySide, "4");
    for (std::string path : laterPaths) {
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_TRUE(sideBySide.tree.contains("testout/" + path)) << path;
    }
    EXPECT_EQ(temporaryFiles(scratch() / "threads-4"), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingMember, testing::ValuesIn(failingCases),
                         [](const testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

// Many members, larger and smaller than what -p keeps ahead of one, each
// decoded by whichever thread comes first.
std::string manyMembers() {
    std::string archive = leadingMembers();
    for (char round = 'a'; round < 'd'; ++round) {
        const std::string directory = std::string(1, round) + "\\";
        for (const StoredMember& m : lh5Members()) archive += memberOf(m, directory + m.path);
        archive += storedMember(directory + "stored.txt", std::string(3000, round));
    }
    return archive;
}

TEST_F(EndToEnd, PrintingSideBySideKeepsTheArchiveOrder) {
    const std::string archive = manyMembers();
    const Outcome sequential = runIn(scratch(), archive, "1", {"-p"}, StandardOutput::CollectedBytes);
    ASSERT_EQ(sequential.result.status, 0) << sequential.result.err;
    ASSERT_GT(sequential.result.out.size(), size_t{3} << 20);
    for (const std::string threads : {"2", "4"}) {
        const Outcome sideBySide = runIn(scratch(), archive, threads, {"-p"}, StandardOutput::CollectedBytes);
        // Compared whole, not through EXPECT_EQ's listing of megabytes.
        EXPECT_TRUE(sideBySide.result.out == sequential.result.out) << "--threads=" << threads;
        EXPECT_EQ(sideBySide.result.err, "");
        EXPECT_EQ(sideBySide.result.status, 0);
        EXPECT_TRUE(sideBySide.tree.empty());
    }
}

TEST_F(EndToEnd, TestingAndExtractingSideBySideKeepTheArchiveOrder) {
    const std::string archive = manyMembers();
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-t"}, std::vector<std::string>{}}) {
        const Outcome sequential = runIn(scratch() / "once", archive, "1", options);
        ASSERT_EQ(sequential.result.status, 0) << sequential.result.err;
        const Outcome sideBySide = runIn(scratch() / "again", archive, "4", options);
        expectSameOutcome(sequential, sideBySide, "4");
        fs::remove_all(scratch() / "once");
        fs::remove_all(scratch() / "again");
    }
}

}  // namespace
}  // namespace e2e
