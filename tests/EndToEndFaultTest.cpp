// Broken surroundings: a standard output that cannot be written, output
// locations that fail, an archive that cannot be read. Each stops the program
// with status 1 and one line naming the path (or <stdout>), the operation and
// the reason. Members written before the fault are complete; the failing
// member's file, if any, holds a prefix of its bytes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "TestSupport.h"

namespace e2e {
namespace {
namespace fs = std::filesystem;

const std::string firstContent(10000, 'a');
const std::string firstMember = storedMember("a.txt", firstContent);

// ---------------------------------------------------------------------------
// Standard output. It stays buffered: a failure surfaces at the write that
// fills the buffer or at the flush that empties it (at the prompt, or at the
// end of the run), and never goes unreported.

struct StdoutCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    StandardOutput stdoutTo;
    std::string message;
    bool extracted;  // a.lzh was extracted before the failure surfaced
};

// Under wine, /dev/full reaches the program as a character device, which the
// Windows C runtime treats as a console and leaves unbuffered: the first write
// fails at once, before anything is extracted.
const StdoutCase stdoutCases[] = {
    {"FullAtTheEndOfTheRun", {"a.lzh"}, "", StandardOutput::DevFull, "<stdout>: flush: No space left on device", true},
    {"FullAtThePrompt", {}, "a.lzh\n", StandardOutput::DevFull, "<stdout>: flush: No space left on device", false},
    {"ClosedAtTheEndOfTheRun",
     {"missing.lzh"},
     "",
     StandardOutput::Closed,
     "<stdout>: flush: Bad file descriptor",
     false},
    {"ClosedAtThePrompt", {}, "a.lzh\n", StandardOutput::Closed, "<stdout>: flush: Bad file descriptor", false},
    // The final flush after another failure stays unreported.
    {"ClosedBehindAnotherFailure",
     {"bad.lzh"},
     "",
     StandardOutput::Closed,
     "readLHA:not supported compress type:LH2",
     false},
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

class BrokenStdout : public EndToEnd, public testing::WithParamInterface<StdoutCase> {};

TEST_P(BrokenStdout, StopsWithOneLine) {
    const StdoutCase& c = GetParam();
    writeFile(scratch() / "a.lzh", firstMember);
    writeFile(scratch() / "bad.lzh", level0Member("-lh2-", "bad.txt", "xyz", 3, 0));

    const RunResult r = run(c.args, c.input, c.stdoutTo);

    EXPECT_EQ(r.status, 1);
    std::string message = c.message;
    const bool unbufferedUnderWine = runsWindowsProgram() && c.stdoutTo == StandardOutput::DevFull;
    if (unbufferedUnderWine) message.replace(message.find("flush"), 5, "write");
    EXPECT_EQ(r.err, "lhx: " + message + "\n");
    if (c.extracted && !unbufferedUnderWine) {
        EXPECT_EQ(fileAt("testout/a.txt"), firstContent);
    } else {
        EXPECT_FALSE(exists("testout/a.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenStdout, testing::ValuesIn(stdoutCases),
                         [](const testing::TestParamInfo<StdoutCase>& info) { return info.param.name; });

TEST_F(EndToEnd, FullStdoutStopsAtTheFirstWriteThatFails) {
    // 6000 bytes of path lines: more than the buffer holds.
    std::string archive;
    for (int i = 0; i < 400; ++i) archive += storedMember("member-" + std::to_string(1000 + i) + ".txt", "m");
    writeFile(scratch() / "a.lzh", archive);

    const RunResult r = run({"a.lzh"}, {}, StandardOutput::DevFull);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: <stdout>: write: No space left on device\n");
    EXPECT_FALSE(exists("testout/member-1399.txt"));
}

// ---------------------------------------------------------------------------
// The file system. Output-location faults hit the second member of the
// archive, after the first one, a.txt, was written.

class IoFault : public EndToEnd {
protected:
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ignored;
        for (const fs::path& path : restricted_)
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        EndToEnd::TearDown();
    }

    // Mounts a fresh tmpfs at scratch()/relative; returns why it cannot, or "".
    std::string mountTmpfs(const std::string& relative, unsigned long flags, const char* options) {
        if (::geteuid() != 0) return "mounting a tmpfs needs root";
        const fs::path at = scratch() / relative;
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options) != 0)
            return std::string("mount: ") + std::strerror(errno);
        mounts_.push_back(at);
        return {};
    }

    void restrict(const std::string& relative, fs::perms kept) {
        fs::permissions(scratch() / relative, kept);
        restricted_.push_back(scratch() / relative);
    }

    // Status 1, one failure line, and a.txt written in full. The reason is the
    // Linux one; under wine it is what wine's C runtime makes of the Linux error
    // (a full disk reads "Invalid argument", a read-only file system "Permission
    // denied"), so there only the path and the operation are compared.
    void expectStoppedAfterTheFirstMember(const RunResult& r, const std::string& secondLine,
                                          const std::string& pathAndOperation, const std::string& reason,
                                          const fs::path& outputDir) {
        EXPECT_EQ(r.out, "a.txt\n" + secondLine + "\n");
        EXPECT_EQ(r.status, 1);
        if (runsWindowsProgram()) {
            ASSERT_TRUE(isFailureLine(r.err));
            EXPECT_TRUE(failureMessage(r.err).starts_with(pathAndOperation + ": ")) << r.err;
        } else {
            EXPECT_EQ(r.err, "lhx: " + pathAndOperation + ": " + reason + "\n");
        }
        EXPECT_EQ(readFile(outputDir / "testout/a.txt"), firstContent);
    }

    // big.bin, the second member, ran out of space on the tmpfs "small": the
    // stop above, and the file holds a prefix of its content.
    void expectStoppedByAFullDisk(const RunResult& r, const std::string& content) {
        expectStoppedAfterTheFirstMember(r, "big.bin", "testout\\big.bin: write", "No space left on device",
                                         scratch() / "small");
        const std::string written = readFile(scratch() / "small/testout/big.bin");
        EXPECT_GT(written.size(), 0u);
        EXPECT_LT(written.size(), content.size());
        EXPECT_EQ(written, content.substr(0, written.size()));
    }

private:
    std::vector<fs::path> mounts_;
    std::vector<fs::path> restricted_;
};

const char* const permissionsIgnored =
    "the program runs as root with permission bits ignored (no right to drop the override, or under wine)";

TEST_F(IoFault, FullFileSystem) {
    if (const std::string why = mountTmpfs("small", 0, "size=64k"); !why.empty()) GTEST_SKIP() << why;
    std::string big;
    for (size_t i = 0; i < 200000; ++i) big += static_cast<char>('0' + i * 7919 % 73);
    writeFile(scratch() / "a.lzh", firstMember + storedMember("big.bin", big));

    const RunResult r = runLhx(scratch() / "small", {"../a.lzh"});

    expectStoppedByAFullDisk(r, big);
}

// A compressed member fills the disk while its decoding runs ahead of the
// writing: the file holds a prefix, the one line names the write, and the
// member after it is not started. A fault further on in the body changes
// nothing, since the failed write came before it.
TEST_F(IoFault, FullFileSystemWhileDecodingRunsAhead) {
    if (const std::string why = mountTmpfs("small", 0, "size=64k"); !why.empty()) GTEST_SKIP() << why;
    const StoredMember packed = findLevel0Member(readFile(fixturePath("lh5-level0.lzh")), "data\\binary.bin");
    const std::string content = findLevel0Member(readFile(fixturePath("lh0-level0.lzh")), "data\\binary.bin").body;
    ASSERT_EQ(content.size(), packed.origSize);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "body cut at 90%" : "whole body");
        const std::string body = damaged ? packed.body.substr(0, packed.body.size() * 9 / 10) : packed.body;
        writeFile(scratch() / "a.lzh", firstMember +
                                           level0Member("-lh5-", "big.bin", body, packed.origSize, packed.crc16) +
                                           storedMember("c.txt", "c"));
        fs::remove_all(scratch() / "small/testout");

        const RunResult r = runLhx(scratch() / "small", {"../a.lzh"});

        expectStoppedByAFullDisk(r, content);
    }
}

// A member decoded ahead takes the space the walk needs for the one before
// it: the space goes back to the walk, which stops where the sequential
// program stops, and nothing hidden is left below the root. The first member
// decodes slowly (a block of tables for every byte), the second is stored and
// its copy is written long before; each fits alone, not both.
TEST_F(IoFault, FullFileSystemWithMembersDecodedAhead) {
    if (const std::string why = mountTmpfs("small", 0, "size=128k"); !why.empty()) GTEST_SKIP() << why;
    lhatest::BitWriter body;
    std::string slow;
    for (size_t i = 0; i < 60000; ++i) {
        slow += static_cast<char>('a' + i % 26);
        lhatest::literalBlock(body, {static_cast<uint8_t>(slow.back())});
    }
    const lhatest::ByteVector packed = body.bytes();
    std::string big;
    for (size_t i = 0; i < 80000; ++i) big += static_cast<char>('0' + i * 7919 % 73);
    writeFile(scratch() / "a.lzh", level0Member("-lh5-", "slow.bin", std::string(packed.begin(), packed.end()), 60000,
                                                testcrc::crc16BitByBit(slow)) +
                                       storedMember("big.bin", big) + storedMember("c.txt", "c"));
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=4"}) {
        SCOPED_TRACE(threads);
        fs::remove_all(scratch() / "small/testout");

        const RunResult r = runLhx(scratch() / "small", {threads, "../a.lzh"});

        EXPECT_EQ(r.out, "slow.bin\nbig.bin\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(failureMessage(r.err).starts_with("testout\\big.bin: write: ")) << r.err;
        EXPECT_TRUE(readFile(scratch() / "small/testout/slow.bin") == slow);
        const std::string written = readFile(scratch() / "small/testout/big.bin");
        EXPECT_TRUE(written == big.substr(0, written.size()));
        EXPECT_EQ(treeSnapshot(scratch() / "small/testout").size(), 2u) << "slow.bin and big.bin only";
    }
}

TEST_F(IoFault, ReadOnlyFileSystem) {
    // Windows marks a mounted folder as a reparse point, and wine does the same
    // for a host mount; lhx enters no reparse point (EndToEndLinkTest.cpp).
    if (runsWindowsProgram()) GTEST_SKIP() << "a mount point is a reparse point to a Windows program";
    if (const std::string why = mountTmpfs("testout/ro", MS_RDONLY, "size=64k"); !why.empty()) GTEST_SKIP() << why;
    writeFile(scratch() / "a.lzh", firstMember + storedMember("ro\\b.txt", "b"));

    const RunResult r = run({"a.lzh"});

    expectStoppedAfterTheFirstMember(r, "ro\\b.txt", "testout\\ro\\b.txt: create file", "Read-only file system",
                                     scratch());
}

TEST_F(IoFault, ReadOnlyDirectory) {
    if (!programObeysPermissions()) GTEST_SKIP() << permissionsIgnored;
    fs::create_directories(scratch() / "testout/ro");
    restrict("testout/ro", fs::perms::owner_read | fs::perms::owner_exec);
    writeFile(scratch() / "a.lzh", firstMember + storedMember("ro\\b.txt", "b"));

    const RunResult r = run({"a.lzh"});

    expectStoppedAfterTheFirstMember(r, "ro\\b.txt", "testout\\ro\\b.txt: create file", "Permission denied", scratch());
}

TEST_F(IoFault, OldFileThatCannotBeDeleted) {
    if (!programObeysPermissions()) GTEST_SKIP() << permissionsIgnored;
    writeFile(scratch() / "testout/ro/b.txt", "old");
    restrict("testout/ro", fs::perms::owner_read | fs::perms::owner_exec);
    writeFile(scratch() / "a.lzh", firstMember + storedMember("ro\\b.txt", "new"));

    const RunResult r = run({"a.lzh"});

    expectStoppedAfterTheFirstMember(r, "ro\\b.txt", "testout\\ro\\b.txt: delete file", "Permission denied", scratch());
    EXPECT_EQ(fileAt("testout/ro/b.txt"), "old");
}

TEST_F(IoFault, MemberDirectoryIsAPlainFile) {
    writeFile(scratch() / "testout/d", "plain");
    writeFile(scratch() / "a.lzh", firstMember + storedMember("d\\b.txt", "b"));

    const RunResult r = run({"a.lzh"});

    expectStoppedAfterTheFirstMember(r, "d\\b.txt", "testout\\d: create directory", "File exists", scratch());
    EXPECT_EQ(fileAt("testout/d"), "plain");
}

TEST_F(IoFault, OutputRootIsAPlainFile) {
    writeFile(scratch() / "testout", "plain");
    writeFile(scratch() / "a.lzh", firstMember);

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "a.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: testout: create directory: File exists\n");
    EXPECT_EQ(fileAt("testout"), "plain");
}

TEST_F(IoFault, UnreadableArchive) {
    if (!programObeysPermissions()) GTEST_SKIP() << permissionsIgnored;
    writeFile(scratch() / "a.lzh", firstMember);
    restrict("a.lzh", fs::perms::none);

    const RunResult r = run({"missing.lzh", "a.lzh"});

    EXPECT_EQ(r.out, "not found:missing.lzh\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: a.lzh: open for reading: Permission denied\n");
    EXPECT_FALSE(exists("testout"));
}

}  // namespace
}  // namespace e2e
