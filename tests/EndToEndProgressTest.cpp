// The progress line as a terminal gets it: the program runs with standard
// error (and, in some cases, standard output) on a pseudo-terminal of a given
// width, on an archive with a stored member larger than 64 MiB, made in the
// scratch directory. Linux only: wine gives a Windows program no console for a
// pseudo-terminal. That nothing of it appears when standard error is no
// terminal, every other end-to-end test shows.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>

#include "EndToEndSupport.h"
#include "TerminalScreen.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t MiB = uint32_t{1} << 20;
constexpr uint32_t largeSize = 65 * MiB;
const std::string largePath = "some\\rather\\long\\directory\\name\\for\\the\\member\\large-file.bin";

// a.txt, the large member (zeros, whose CRC-16 is 0) and z.txt, written in
// pieces; with cutAt, the archive ends after that many bytes of the large body.
void writeLargeArchive(const fs::path& path, std::optional<uint32_t> cutAt = std::nullopt) {
    std::ofstream out(path, std::ios::binary);
    out << storedMember("a.txt", "hello");
    out << level0Header("-lh0-", largePath, largeSize, largeSize, 0);
    const std::string zeros(MiB, '\0');
    const uint32_t body = cutAt.value_or(largeSize);
    for (uint32_t done = 0; done < body; done += MiB) out.write(zeros.data(), std::min(MiB, body - done));
    if (!cutAt) out << storedMember("z.txt", "bye\n") << '\0';
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

struct TerminalRun {
    std::string terminal;  // all the program wrote to the terminal
    std::string out;       // standard output, when it is not the terminal
    int status = -1;
};

// Runs the Linux program in dir with standard error on a pseudo-terminal
// `columns` wide, standard output on the same terminal or a pipe, standard
// input from /dev/null.
TerminalRun runOnTerminal(const fs::path& dir, const std::vector<std::string>& args, bool stdoutOnTerminal,
                          unsigned short columns) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const winsize size{24, columns, 0, 0};
    std::array<int, 2> out{};
    if (slave < 0 || ::ioctl(slave, TIOCSWINSZ, &size) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    }
    std::vector<std::string> command{LHX_EXE};
    // As runLhx() gives it (EndToEndSupport.h).
    const char* threads = std::getenv("LHX_TEST_THREADS");
    if (threads != nullptr && *threads != '\0') command.push_back(std::string("--threads=") + threads);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string workDir = dir.string();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int none = ::open("/dev/null", O_RDONLY);
        if (::dup2(none, 0) < 0 || ::dup2(stdoutOnTerminal ? slave : out[1], 1) < 0 || ::dup2(slave, 2) < 0 ||
            ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(out[1]);

    // Both are read as they come, so that neither fills and stops the program.
    TerminalRun result;
    int fromTerminal = master, fromOut = out[0];
    while (fromTerminal >= 0 || fromOut >= 0) {
        std::array<pollfd, 2> fds{pollfd{fromTerminal, POLLIN, 0}, pollfd{fromOut, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), 300'000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the program produced nothing for 300 s and was killed";
            break;
        }
        const auto drain = [](int& fd, short revents, std::string& into) {
            if (fd < 0 || revents == 0) return;
            std::array<char, 65536> buffer;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                into.append(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // The terminal's end reads EIO once the program closed its side.
                ::close(fd);
                fd = -1;
            }
        };
        drain(fromTerminal, fds[0].revents, result.terminal);
        drain(fromOut, fds[1].revents, result.out);
    }
    if (fromTerminal >= 0) ::close(fromTerminal);
    if (fromOut >= 0) ::close(fromOut);
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
    return result;
}

// The drawings of the progress line among what the terminal got (with
// --no-progress or without a terminal, the path lines are all it gets).
std::vector<std::string> progressDrawings(const std::string& terminal) {
    std::vector<std::string> found;
    for (const std::string& drawing : terminal::drawings(terminal)) {
        if (drawing.find(" of 65.0 MiB") != std::string::npos) found.push_back(drawing);
    }
    return found;
}

const std::string pathLines = "a.txt\n" + largePath + "\nz.txt\n";
const std::vector<std::string> pathRows{"a.txt", largePath, "z.txt"};

// Why no pseudo-terminal can be opened here, as in a chroot without /dev/pts;
// nothing when one can.
std::optional<std::string> pseudoTerminalMissing() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
    std::optional<std::string> why;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        why = std::string("grantpt: ") + std::strerror(errno);
    } else if (const char* name = ::ptsname(master); name == nullptr) {
        why = std::string("ptsname: ") + std::strerror(errno);
    } else if (const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); slave < 0) {
        why = std::string(name) + ": " + std::strerror(errno);
    } else {
        ::close(slave);
    }
    ::close(master);
    return why;
}

class Progress : public EndToEnd {
protected:
    void SetUp() override {
        if (std::getenv("LHX_PROGRAM") != nullptr && *std::getenv("LHX_PROGRAM") != '\0') {
            GTEST_SKIP() << "the pseudo-terminal tests run the Linux build";
        }
        static const std::optional<std::string> missing = pseudoTerminalMissing();
        if (missing) GTEST_SKIP() << "no pseudo-terminal can be opened: " << *missing;
        EndToEnd::SetUp();
    }
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool stdoutOnTerminal;
    unsigned short columns;
};

class ProgressShown : public Progress, public testing::WithParamInterface<Case> {};

TEST_P(ProgressShown, OnlyWhileAMemberIsDecodedAndErasedAfter) {
    const Case& c = GetParam();
    writeLargeArchive(scratch() / "big.lzh");

    const TerminalRun r = runOnTerminal(scratch(), c.args, c.stdoutOnTerminal, c.columns);

    EXPECT_EQ(r.status, 0) << r.terminal;
    const std::vector<std::string> drawings = progressDrawings(r.terminal);
    ASSERT_FALSE(drawings.empty()) << r.terminal;
    // The member by its path (cut at its front to the width), and its sizes.
    const std::string first = drawings.front();
    const std::string path = first.substr(0, first.find("  "));
    EXPECT_TRUE(path == largePath || (path.starts_with("...") && largePath.ends_with(path.substr(3)))) << first;
    EXPECT_NE(first.find("%  128 KiB of 65.0 MiB"), std::string::npos) << first;
    // How far through the archive file, never going back.
    const std::regex percent(R"(.*  (\d+)%  [^%]*)");
    unsigned shownBefore = 0;
    for (const std::string& drawing : drawings) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(drawing, m, percent)) << drawing;
        const unsigned shown = static_cast<unsigned>(std::stoul(m[1]));
        EXPECT_GE(shown, shownBefore) << drawing;
        EXPECT_LE(shown, 100u) << drawing;
        shownBefore = shown;
    }
    // Never as wide as the terminal, blanks that erase it included: a wrapped
    // line cannot be drawn over.
    for (const std::string& drawing : terminal::drawings(r.terminal)) {
        if (drawing.find_first_not_of(' ') == std::string::npos || drawing.find(" of ") != std::string::npos) {
            EXPECT_LT(drawing.size(), c.columns) << drawing;
        }
    }
    // Nothing of it is left, and the path lines are whole.
    if (c.args.front() == "-p") {
        EXPECT_EQ(r.out.size(), 5 + largeSize + 4);
        EXPECT_TRUE(r.out.starts_with("hello\0\0") && r.out.ends_with("\0\0bye\n"));
        EXPECT_EQ(terminal::screenAfter(r.terminal), std::vector<std::string>{});
    } else if (c.stdoutOnTerminal) {
        EXPECT_EQ(terminal::screenAfter(r.terminal), pathRows) << r.terminal;
    } else {
        EXPECT_EQ(r.out, pathLines);
        EXPECT_EQ(terminal::screenAfter(r.terminal), std::vector<std::string>{}) << r.terminal;
    }
}

const Case shownCases[] = {
    {"Extraction", {"big.lzh"}, true, 100},
    {"ExtractionOnANarrowTerminal", {"big.lzh"}, true, 60},
    {"ExtractionWithStandardOutputElsewhere", {"big.lzh"}, false, 60},
    {"TestMode", {"-t", "big.lzh"}, true, 100},
    {"TestModeWithStandardOutputElsewhere", {"-t", "big.lzh"}, false, 40},
    {"StandardOutput", {"-p", "big.lzh"}, false, 80},
};

INSTANTIATE_TEST_SUITE_P(Terminal, ProgressShown, testing::ValuesIn(shownCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

class ProgressOff : public Progress, public testing::WithParamInterface<Case> {};

// Without the line, the terminal gets exactly what a pipe gets.
TEST_P(ProgressOff, TheOutputIsAsWithoutATerminal) {
    const Case& c = GetParam();
    writeLargeArchive(scratch() / "big.lzh");

    const TerminalRun r = runOnTerminal(scratch(), c.args, c.stdoutOnTerminal, c.columns);
    const RunResult piped = run(c.args, {}, StandardOutput::CollectedBytes);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(piped.err, "");
    if (c.stdoutOnTerminal) {
        // The terminal's output processing ends each line with CR LF.
        std::string lines;
        for (const char ch : piped.out) lines += ch == '\n' ? "\r\n" : std::string(1, ch);
        EXPECT_TRUE(r.terminal == lines) << r.terminal.substr(0, 400);
    } else {
        EXPECT_EQ(r.terminal, "");
        EXPECT_TRUE(r.out == piped.out) << "standard output differs";
    }
}

const Case offCases[] = {
    {"TurnedOff", {"--no-progress", "big.lzh"}, true, 100},
    {"TurnedOffInTestMode", {"-t", "--no-progress", "big.lzh"}, true, 100},
    {"TurnedOffWithStandardOutput", {"-p", "--no-progress", "big.lzh"}, false, 80},
    // The data is shown on the terminal: a line drawn and erased there would mix with it.
    {"StandardOutputOnTheTerminalToo", {"-p", "big.lzh"}, true, 80},
    {"NotForAListing", {"-l", "big.lzh"}, true, 100},
};

INSTANTIATE_TEST_SUITE_P(Terminal, ProgressOff, testing::ValuesIn(offCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(EndToEnd, HelpAndManualPageShowTheNoProgressOption) {
    const RunResult help = runCreatingNothing({"--help"});
    const std::string page = readFile(LHX_MANUAL_PAGE);

    EXPECT_NE(help.out.find("\n      --no-progress "), std::string::npos) << help.out;
    EXPECT_NE(page.find("\n.It Fl \\-no-progress\n"), std::string::npos);
    EXPECT_NE(page.find("\n.Ss Progress\n"), std::string::npos);
}

// -c shows the line while a large file goes in, and erases it before the file's path line.
TEST_F(Progress, ShownWhileCreateReadsALargeFile) {
    {
        std::ofstream out(scratch() / "big.bin", std::ios::binary);
        const std::string zeros(MiB, '\0');
        for (uint32_t done = 0; done < largeSize; done += MiB) out.write(zeros.data(), MiB);
    }
    const TerminalRun r = runOnTerminal(scratch(), {"-c", "--method=lh0", "a.lzh", "big.bin"}, true, 80);
    EXPECT_EQ(r.status, 0) << r.terminal;
    const std::vector<std::string> drawings = progressDrawings(r.terminal);
    ASSERT_FALSE(drawings.empty()) << r.terminal;
    EXPECT_TRUE(drawings.front().starts_with("big.bin  ")) << drawings.front();
    EXPECT_EQ(terminal::screenAfter(r.terminal), std::vector<std::string>{"big.bin"}) << r.terminal;
}

TEST_F(Progress, ErasedBeforeTheFailureLine) {
    writeLargeArchive(scratch() / "cut.lzh", 40 * MiB);

    const TerminalRun r = runOnTerminal(scratch(), {"cut.lzh"}, true, 80);

    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(progressDrawings(r.terminal).empty()) << r.terminal;
    const std::vector<std::string> rows = terminal::screenAfter(r.terminal);
    ASSERT_EQ(rows.size(), 3u) << r.terminal;
    EXPECT_EQ(rows[0], "a.txt");
    EXPECT_EQ(rows[1], largePath);
    EXPECT_TRUE(rows[2].starts_with("lhx: testout\\" + largePath + ": ")) << rows[2];
    EXPECT_TRUE(r.terminal.ends_with(rows[2] + "\r\n"));
    EXPECT_EQ(fs::file_size(scratch() / "testout/some/rather/long/directory/name/for/the/member/large-file.bin"),
              40 * MiB);
}

}  // namespace
}  // namespace e2e
