// lhx -r, -u and -d: members added, replaced and deleted at every header
// level, the kept ones byte for byte whatever archiver wrote them; archives
// that cannot be trusted and patterns that match nothing change nothing.
// (A full disk and an interruption: EndToEndCreateTest.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class Update : public EndToEnd {
protected:
    // The members' path lines, as -t prints them.
    std::string members(const std::string& archive = "a.lzh") {
        const RunResult r = run({"-t", archive});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    std::string extracted(const std::string& path) {
        fs::remove_all(scratch() / "out");
        const RunResult r = run({"-o", "out", "a.lzh"});
        EXPECT_EQ(r.status, 0) << r.err;
        return fileAt("out/" + path);
    }

    // Everything in the archive's folder but the archive and the files the test made.
    std::vector<std::string> strays() {
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(scratch())) {
            if (e.path().filename().string().rfind(".lhx-", 0) == 0) found.push_back(e.path().filename().string());
        }
        return found;
    }
};

class UpdateAtLevel : public Update, public testing::WithParamInterface<int> {};

TEST_P(UpdateAtLevel, AddsReplacesAndDeletes) {
    const std::string level = "--header-level=" + std::to_string(GetParam());
    writeFile(scratch() / "d" / "x.txt", std::string(3000, 'x') + "the first x\n");
    writeFile(scratch() / "d" / "y.txt", "y\n");
    ASSERT_EQ(run({"-c", level, "a.lzh", "d/x.txt", "d/y.txt"}).status, 0);

    writeFile(scratch() / "d" / "x.txt", std::string(3000, 'x') + "the second x\n");
    writeFile(scratch() / "d" / "z.txt", "z\n");
    const RunResult added = run({"-r", level, "a.lzh", "d/x.txt", "d/z.txt"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "d\\x.txt\nd\\z.txt\n") << "the members written, not the ones kept";
    // The kept member first, then the new ones in the writer's order.
    EXPECT_EQ(members(), "d\\y.txt\nd\\x.txt\nd\\z.txt\n");
    EXPECT_EQ(extracted("d/x.txt"), std::string(3000, 'x') + "the second x\n");
    keepWritten("added-" + std::to_string(GetParam()) + ".lzh", scratch() / "a.lzh");

    const RunResult deleted = run({"-d", "a.lzh", "d/?.txt"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(members(), "");
    ASSERT_EQ(run({"-r", level, "a.lzh", "d"}).status, 0);
    ASSERT_EQ(run({"-d", "a.lzh", "d/y*"}).status, 0);
    EXPECT_EQ(members(), "d\\\nd\\x.txt\nd\\z.txt\n");
    keepWritten("deleted-" + std::to_string(GetParam()) + ".lzh", scratch() / "a.lzh");
    EXPECT_EQ(strays(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(HeaderLevels, UpdateAtLevel, testing::Values(0, 1, 2));

TEST_F(Update, ReplacesOnlyByNewerFilesWithU) {
    writeFile(scratch() / "x.txt", "old x\n");
    setModificationTime(scratch() / "x.txt", 1500000001);
    ASSERT_EQ(run({"-c", "a.lzh", "x.txt"}).status, 0);
    const std::string before = fileAt("a.lzh");

    // Older, and as old: the member stays, and the archive is what it was.
    for (const int64_t time : {1400000001, 1500000001}) {
        writeFile(scratch() / "x.txt", "changed x\n");
        setModificationTime(scratch() / "x.txt", time);
        const RunResult r = run({"-u", "a.lzh", "x.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fileAt("a.lzh"), before);
    }
    // Newer, and a path the archive does not hold.
    setModificationTime(scratch() / "x.txt", 1600000001);
    writeFile(scratch() / "w.txt", "w\n");
    const RunResult r = run({"-u", "a.lzh", "x.txt", "w.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "w.txt\nx.txt\n");
    EXPECT_EQ(extracted("x.txt"), "changed x\n");
}

TEST_F(Update, CreatesAnArchiveItDoesNotFind) {
    writeFile(scratch() / "x.txt", "x\n");
    for (const char* option : {"-r", "-u"}) {
        fs::remove(scratch() / "a.lzh");
        const RunResult r = run({option, "a.lzh", "x.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(members(), "x.txt\n");
    }
}

// What other archivers wrote: methods never written here, levels 0 to 3,
// comments and extended headers of every kind.
TEST_F(Update, KeepsEveryMemberOfOtherArchiversByteForByte) {
    writeFile(scratch() / "new.txt", "new\n");
    for (const char* name : {"lh1-level0.lzh", "lh5-level3.lzh", "lz5-level2.lzh", "amiga-comment-level1.lzh",
                             "os9-68k-level1.lzh", "names-cp932-level1.lzh", "pm2-level0.pma"}) {
        SCOPED_TRACE(name);
        const std::string old = readFile(fixturePath(name));
        // Where the members end: before the end marker and any padding of 0x1A bytes.
        const size_t padded = old.find_last_not_of('\x1A') + 1;
        ASSERT_EQ(old[padded - 1], '\0');
        const size_t end = padded - 1;
        writeFile(scratch() / "a.lzh", old);
        const RunResult r = run({"-r", "a.lzh", "new.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The old members, end marker left behind, then the new one and one end marker.
        const std::string now = fileAt("a.lzh");
        EXPECT_EQ(now.substr(0, end), old.substr(0, end));
        const RunResult tested = run({"-t", "a.lzh"});
        EXPECT_EQ(tested.status, 0) << tested.err;
        EXPECT_EQ(tested.out.substr(tested.out.size() - 8), "new.txt\n");
    }
}

TEST_F(Update, RefusesWhatItCannotTrustAndChangesNothing) {
    const std::string good = readFile(fixturePath("lh5-level2.lzh"));
    std::string badCrc = good;
    badCrc[21] = static_cast<char>(badCrc[21] ^ 0x01);  // the header's CRC-16
    const std::string cut = good.substr(0, good.size() - 40);
    const std::string inProgram = std::string("MZ\x90 a program, then its archive. ") + std::string(480, '\0') + good;
    writeFile(scratch() / "x.txt", "x\n");
    struct Case {
        const char* name;
        std::string archive;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"HeaderCrcWrong", badCrc, {"-r", "a.lzh", "x.txt"}, ""},
        {"CutShort", cut, {"-r", "a.lzh", "x.txt"}, ""},
        {"InsideAProgram",
         inProgram,
         {"-r", "a.lzh", "x.txt"},
         "lhx: a.lzh: an archive inside a program is not updated\n"},
        {"PatternMatchesNothing", good, {"-d", "a.lzh", "*.none"}, "lhx: a.lzh: no member matches *.none\n"},
        {"DeleteWithoutArchive", "", {"-d", "none.lzh", "x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.archive.empty()) writeFile(scratch() / "a.lzh", c.archive);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(isFailureLine(r.err)) << r.err;
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message);
        }
        if (!c.archive.empty()) {
            EXPECT_EQ(fileAt("a.lzh"), c.archive);
        }
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace e2e
