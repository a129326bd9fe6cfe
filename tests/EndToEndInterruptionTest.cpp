// An interrupted extraction leaves no temporary file of its members decoded
// ahead, and ends with 128 + the signal's number; what a killed run left
// (".lhx-<pid>-<random>-<n>" of a process that is gone) a later run into the
// same root removes, and nothing else.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The temporary files directly in the root.
std::vector<std::string> temporaryFiles(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".lhx-")) found.push_back(name);
    }
    return found;
}

// Many members with long names, so that their lines fill any output buffer:
// a program whose standard output blocks stops in the middle of them, with
// the members after it decoded ahead and waiting in their temporary files.
std::string manyMembers() {
    const StoredMember m = findLevel0Member(readFile(fixturePath("lh5-level0.lzh")), "sizes\\65537.txt");
    std::string archive;
    for (int i = 0; i < 200; ++i) {
        archive += level0Member(m.method, std::string(200, 'n') + std::to_string(i), m.body, m.origSize, m.crc16);
    }
    return archive;
}

// A pipe whose buffer is full and that nobody reads: a write to it blocks.
std::array<int, 2> fullPipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);
    return ends;
}

// The program started on a.lzh in dir with standard output blocked for good.
pid_t startBlocked(const fs::path& dir, int blockedOutput) {
    const std::string workDir = dir.string();
    std::vector<std::string> command = {LHX_EXE, "--threads=3", "a.lzh"};
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::strerror(errno));
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        if (::dup2(blockedOutput, 1) < 0 || ::dup2(nothing, 0) < 0 || ::dup2(nothing, 2) < 0 ||
            ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits until the state holds while the process runs: false when it ended
// first. A guard kills a program stuck for minutes; no time limit on it.
template <class State>
bool waitFor(pid_t pid, State state) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        if (state()) return true;
        if (std::chrono::steady_clock::now() > guard) {
            ADD_FAILURE() << "the program was stuck for 5 minutes and is killed";
            ::kill(pid, SIGKILL);
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return false;  // left unreaped, so that its id stays its own
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "Int";
    case SIGTERM:
        return "Term";
    default:
        return "Hup";
    }
}

class Interrupted : public EndToEnd, public testing::WithParamInterface<int> {};

TEST_P(Interrupted, RemovesTheTemporaryFilesAndEndsWith128AndTheSignal) {
    if (runsWindowsProgram()) GTEST_SKIP() << "the Windows build gets no POSIX signals";
    writeFile(scratch() / "a.lzh", manyMembers());
    const std::array<int, 2> output = fullPipe();
    const pid_t pid = startBlocked(scratch(), output[1]);
    ::close(output[1]);
    const fs::path root = scratch() / "testout";
    const bool made = waitFor(pid, [&root] { return !temporaryFiles(root).empty(); });
    if (made) ::kill(pid, GetParam());
    // Then its output is read to its end, since ThreadSanitizer's _exit flushes
    // standard output first; not before the files are gone, which would let
    // the walk go on.
    waitFor(pid, [&root] { return temporaryFiles(root).empty(); });
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t got = ::read(output[0], buffer.data(), buffer.size());
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::close(output[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(made) << "the program ended before it made a temporary file";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    EXPECT_EQ(temporaryFiles(root), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return signalName(info.param); });

// The id of a process that has ended: here a child reaped at once. Under wine
// no Windows process has an id this high.
std::string deadProcess() {
    if (runsWindowsProgram()) return "4294967292";
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::to_string(child);
}

constexpr const char* randomPart = "0123456789abcdef";

TEST_F(EndToEnd, AnExtractionRemovesTheTemporaryFilesOfAProcessThatIsGone) {
    writeFile(scratch() / "a.lzh", storedMember("a.txt", "alpha\n"));
    const std::string dead = deadProcess();
    const std::string stale = ".lhx-" + dead + "-" + randomPart + "-0";
    const std::vector<std::string> kept = {
        ".lhx-" + dead + "-0123456789ABCDEF-0",     // not lowercase
        ".lhx-" + dead + "-" + randomPart + "-01",  // a leading zero
        ".lhx-0" + dead + "-" + randomPart + "-1", ".lhx-" + dead + "-" + randomPart + "-1.txt",
        ".lhx-" + dead + "-0123456789abcde-1",  // 15 digits
        ".lhx-" + dead + "-" + randomPart + "-",   "lhx-" + dead + "-" + randomPart + "-1",
    };
    writeFile(scratch() / "testout" / stale, "left by a killed run");
    for (const std::string& name : kept) writeFile(scratch() / "testout" / name, "not ours");
    // Only the level where temporary files are made, and never a directory.
    writeFile(scratch() / "testout" / "sub" / stale, "deeper");
    fs::create_directory(scratch() / "testout" / (".lhx-" + dead + "-" + randomPart + "-2"));

    const RunResult result = run({"a.lzh"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(exists("testout/" + stale));
    for (const std::string& name : kept) EXPECT_TRUE(exists("testout/" + name)) << name;
    EXPECT_TRUE(exists("testout/sub/" + stale));
    EXPECT_TRUE(fs::is_directory(scratch() / "testout" / (".lhx-" + dead + "-" + randomPart + "-2")));
    EXPECT_EQ(fileAt("testout/a.txt"), "alpha\n");
}

TEST_F(EndToEnd, AnExtractionKeepsTheTemporaryFilesOfARunningProcess) {
    if (runsWindowsProgram()) GTEST_SKIP() << "the test's own process id is no Windows one";
    writeFile(scratch() / "a.lzh", storedMember("a.txt", "alpha\n"));
    const std::string ours = ".lhx-" + std::to_string(::getpid()) + "-" + randomPart + "-0";
    writeFile(scratch() / "testout" / ours, "still being written");
    ASSERT_EQ(run({"a.lzh"}).status, 0);
    EXPECT_EQ(fileAt("testout/" + ours), "still being written");
}

TEST_F(EndToEnd, TheRemovalOfStaleTemporaryFilesFollowsNoLink) {
    if (runsWindowsProgram()) GTEST_SKIP() << "wine does not show host symbolic links as reparse points";
    writeFile(scratch() / "a.lzh", storedMember("a.txt", "alpha\n"));
    const std::string stale = ".lhx-" + deadProcess() + "-" + randomPart + "-0";
    writeFile(scratch() / "elsewhere" / stale, "not below the root");
    fs::create_directory(scratch() / "testout");
    fs::create_symlink(scratch() / "elsewhere" / stale, scratch() / "testout" / stale);
    fs::create_directory_symlink(scratch() / "elsewhere", scratch() / "linked");

    ASSERT_EQ(run({"a.lzh"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(scratch() / "testout" / stale));
    run({"-o", "linked", "a.lzh"});  // the root itself a link: refused, and nothing removed through it
    EXPECT_EQ(fileAt("elsewhere/" + stale), "not below the root");
}

}  // namespace
}  // namespace e2e
