/*
 * Runs the lhx program as a child process for end-to-end tests, and supplies the files, expected
 * values and output checks around such runs. runLhx() prepares signals and environment, then
 * runOnce() builds the command, forks, feeds stdin while collecting stdout and stderr, and turns
 * the wait status into a RunResult. The environment chooses the program and its extra settings, so
 * one suite can test the native build or a Windows build under wine. Other helpers create a
 * reproducible source tree, read the fixture tables, and take archives and listings apart without
 * using lhx. The -k helpers compare two runs of the same archive, and the EndToEnd fixture owns
 * the scratch directory that it removes at the end.
 */
#include "EndToEndSupport.h"
#include "WrittenArchives.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace fs = std::filesystem;

namespace {

// An empty LHX_PROGRAM counts as unset, so callers need only test for null to know whether the
// built-in LHX_EXE is used.
const char* foreignProgram() {
    const char* program = std::getenv("LHX_PROGRAM");
    return program != nullptr && *program != '\0' ? program : nullptr;
}

// LHX_TEST_THREADS runs the whole suite with that --threads, as its first
// option: every test must pass with members decoded one by one or side by side.
std::vector<std::string> programCommand() {
    const char* program = foreignProgram();
    std::vector<std::string> words;
    if (program == nullptr) {
        words.push_back(LHX_EXE);
    } else {
        // The setting is split at whitespace with no quoting, so "wine build/lhx.exe" gives two
        // words, the launcher and its argument. A path that contains a blank would be torn apart.
        std::istringstream line(program);
        for (std::string word; line >> word;) words.push_back(word);
    }
    const char* threads = std::getenv("LHX_TEST_THREADS");
    if (threads != nullptr && *threads != '\0') words.push_back(std::string("--threads=") + threads);
    return words;
}

// Drops a carriage return only when a newline follows, so Windows output compares equal to native
// output. A lone one stays: "a\r\nb\rc" becomes "a\nb\rc".
std::string withoutCarriageReturns(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        result += text[i];
    }
    return result;
}

// Both the dropping and the check in programObeysPermissions() go through this list, so the two
// must keep sharing it. All three numbers lie below 32, which that check relies on when it looks
// only at the first capability word.
constexpr int fileAccessOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

// In the child, before exec: a root program would read and write regardless of
// permission bits, and change the times and modes of files it does not own. Dropped from the bounding set, the overrides are gone for
// the program it starts. Without the right to drop them this changes nothing,
// and programObeysPermissions() says so.
void dropFileAccessOverrides() {
    for (const int capability : fileAccessOverrides) ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

// Closes a descriptor once; -1 means already closed.
void closeFd(int& fd) {
    // Setting the variable to -1 makes a second call harmless and also takes the descriptor out of
    // the poll loop, since poll() skips negative descriptors.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A program that ends without reading its input must not kill the test with SIGPIPE.
void ignoreBrokenPipes() {
    // The initialiser of a local static runs once per process, however many programs are started.
    // With the signal ignored, a write to a closed pipe returns EPIPE, which runOnce() handles.
    static const bool ignored = [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &action, nullptr);
        return true;
    }();
    (void)ignored;
}

}  // namespace

// Looks at the end of the whole setting, so "wine lhx.exe" counts, while a setting with further
// words after the .exe does not.
bool runsWindowsProgram() {
    const char* program = foreignProgram();
    return program != nullptr && std::string_view(program).ends_with(".exe");
}

// Tells a test whether permission bits will really stop the program. An ordinary user is always
// bound by them; root is bound only if the child can give up its overrides before exec.
bool programObeysPermissions() {
    if (::geteuid() != 0) return true;
    if (runsWindowsProgram()) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call fills two 32-bit words per set, so a single element would be overrun.
    std::array<__user_cap_data_struct, 2> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
    // Dropping from the bounding set needs CAP_SETPCAP. An inheritable capability would still
    // reach a root program through exec even after the drop, so none of the overrides may be
    // inheritable.
    return (data[0].effective & (1u << CAP_SETPCAP)) != 0 &&
           std::none_of(std::begin(fileAccessOverrides), std::end(fileAccessOverrides),
                        [&data](int capability) { return (data[0].inheritable & (1u << capability)) != 0; });
}

namespace {

// LHX_TEST_CHUNKS=THREADS,BYTES runs the whole suite with large members
// decoded in pieces of that size: it becomes the program's LHX_CHUNKS,
// unless a test sets LHX_CHUNKS itself.
void forcePiecesFromTestSetting() {
    // The variable is set in the test process itself, because the child inherits its environment.
    // It stays set, so later calls find LHX_CHUNKS present and leave it alone.
    const char* pieces = std::getenv("LHX_TEST_CHUNKS");
    if (pieces != nullptr && *pieces != '\0' && std::getenv("LHX_CHUNKS") == nullptr) {
        ::setenv("LHX_CHUNKS", pieces, 1);
    }
}

// Starts the program once and returns when it has ended. One poll loop serves all three pipes,
// because finishing stdin before reading output could deadlock: the child would block on a full
// output pipe while the test blocks on a full input pipe.
RunResult runOnce(const fs::path& dir, const std::vector<std::string>& args, std::string_view input,
                  StandardOutput stdoutTo) {
    std::vector<std::string> command = programCommand();
    command.insert(command.end(), args.begin(), args.end());
    // The pointers refer to the strings in `command`, which must not change from here until exec.
    // The argument list and directory name are built before the fork, so the child allocates
    // nothing for them.
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string workDir = dir.string();

    // Close-on-exec keeps the child from carrying spare pipe ends into the program. If it kept the
    // write end of its own stdin, it would never see end of file there. The copies that dup2()
    // makes do not have the flag and survive exec.
    std::array<int, 2> in{}, out{}, err{};
    if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
        ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // program. A setup step that fails ends the child with 126, and a program that cannot be
    // started gives 127. _exit() avoids flushing stdio buffers copied from the test process.
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        dropFileAccessOverrides();
        // Writes to /dev/full fail as if the disk were full. In this case and with stdout closed,
        // the collecting pipe ends at exec and `out` stays empty.
        const int stdoutFd = stdoutTo == StandardOutput::DevFull ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : out[1];
        // Stdout is redirected last, after stdin, stderr and the directory, because only it
        // depends on what the test asked for.
        if (::dup2(in[0], 0) < 0 || ::dup2(err[1], 2) < 0 || ::chdir(workDir.c_str()) != 0) ::_exit(126);
        if (stdoutTo == StandardOutput::Closed) {
            ::close(1);
        } else if (::dup2(stdoutFd, 1) < 0) {
            ::_exit(126);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    int toChild = in[1], fromOut = out[0], fromErr = err[0];
    ::fcntl(toChild, F_SETFL, O_NONBLOCK);
    // With nothing to send, the program must see end of file at once instead of waiting for input.
    if (input.empty()) closeFd(toChild);

    RunResult result;
    // Counts the input bytes already accepted. The pipe is non-blocking, so one write may take
    // only part of them and the next round goes on from here.
    size_t written = 0;
    // A guard against a program that never ends, not a time limit on the program.
    constexpr int quietMillisLimit = 300'000;
    // Only the two output pipes keep the loop going: a program may end without having read all its
    // input. Descriptors already closed are -1, for which poll() reports no events.
    while (fromOut >= 0 || fromErr >= 0) {
        std::array<pollfd, 3> fds{pollfd{toChild, POLLOUT, 0}, pollfd{fromOut, POLLIN, 0}, pollfd{fromErr, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), quietMillisLimit);
        if (ready < 0 && errno == EINTR) continue;
        // Zero means that no pipe was ready for the whole limit. Every poll starts the limit anew,
        // so a long run that keeps printing is not cut off. After the kill the code still goes on
        // to reap the child.
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the program produced nothing for " << quietMillisLimit / 1000 << " s and was killed";
            break;
        }
        // Any event counts, not just POLLOUT: when the reader has gone, poll() reports an error
        // condition, and the write that follows fails and closes the pipe.
        if (toChild >= 0 && fds[0].revents != 0) {
            const ssize_t n = ::write(toChild, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) closeFd(toChild);  // the program stopped reading
            if (written == input.size()) closeFd(toChild);
        }
        // Reads at most one buffer per round, so neither stream can starve the other. Zero bytes
        // means the writers have all closed their end; an interrupted read is simply tried in the
        // next round.
        const auto drain = [](int& fd, short revents, std::string& into) {
            if (fd < 0 || revents == 0) return;
            std::array<char, 65536> buffer;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                into.append(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                closeFd(fd);
            }
        };
        drain(fromOut, fds[1].revents, result.out);
        drain(fromErr, fds[2].revents, result.err);
    }
    // Closed before the wait, so that a child still using a pipe gets an end of file or an error
    // instead of blocking while the test waits for it.
    closeFd(toChild);
    closeFd(fromOut);
    closeFd(fromErr);

    // The child must be reaped even after a kill, and a signal arriving in the test process must
    // not end the wait early.
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // A child either exits or is killed by a signal, so just one of the two fields is assigned and
    // the other keeps its initial value.
    if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
    // Stdout is left untouched when a test asked for the bytes as they are, since a carriage
    // return could be part of a member's contents. Stderr is always text.
    if (foreignProgram() != nullptr) {
        if (stdoutTo != StandardOutput::CollectedBytes) result.out = withoutCarriageReturns(result.out);
        result.err = withoutCarriageReturns(result.err);
    }
    return result;
}

// Whether wine gave up before the program started: exit status 1 with nothing
// on stdout, and on stderr nothing or only wine's own complaints about its
// connection to the wine server ("wine client error:...: write: Bad file
// descriptor"), which lhx never prints.
bool wineFailedToStart(const RunResult& result) {
    // Each condition rules out a program that did run. An empty stderr passes the loop below
    // without a step and counts as a failed start.
    if (foreignProgram() == nullptr || result.status != 1 || result.signal != 0 || !result.out.empty()) return false;
    std::string_view err = result.err;
    while (!err.empty()) {
        const size_t end = err.find('\n');
        // One line of any other kind, or a last line without a newline, is enough to treat the
        // result as the program's own.
        if (!err.starts_with("wine client error:") || end == std::string_view::npos) return false;
        err.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

// Runs the program in `dir` and gives its output, exit status and signal. A start that wine
// spoiled is repeated at most twice, so there are up to three starts, and the last result is
// returned whatever it is.
RunResult runLhx(const fs::path& dir, const std::vector<std::string>& args, std::string_view input,
                 StandardOutput stdoutTo) {
    if (!dir.is_absolute()) {
        throw std::invalid_argument("runLhx: \"" + dir.string() +
                                    "\" is not absolute: it would be the same directory for every test that names it");
    }
    ignoreBrokenPipes();
    forcePiecesFromTestSetting();
    RunResult result = runOnce(dir, args, input, stdoutTo);
    // lhx never fails without a word, but wine, rarely, exits with 1 before
    // the program has started. Such a start is tried again; a program that
    // did run would have said why it failed.
    for (int retry = 0; retry < 2 && wineFailedToStart(result); ++retry) {
        // Noted on the test's stderr, so that repeated starts stay visible although the test may
        // pass.
        std::cerr << "e2e: wine exited with 1 before the Windows program started (" << result.err.size()
                  << " bytes of wine's own messages); started again\n";
        result = runOnce(dir, args, input, stdoutTo);
    }
    return result;
}

// Accepts exactly one line. The prefix takes five characters and the newline one, so a size above
// 6 means that the message has at least one character.
testing::AssertionResult isFailureLine(const std::string& err) {
    const bool oneLine = err.size() > 1 && err.back() == '\n' && err.find('\n') == err.size() - 1;
    if (oneLine && err.starts_with("lhx: ") && err.size() > 6) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "expected one line \"lhx: <message>\" on stderr, got \"" << err << '"';
}

std::string failureMessage(const std::string& err) {
    if (!err.starts_with("lhx: ") || !err.ends_with('\n')) return {};
    // Cuts the five-character prefix and the final newline: "lhx: bad\n" has 9 characters, so 3
    // are kept from position 5, giving "bad".
    return err.substr(5, err.size() - 6);
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates the directories above the file and replaces any earlier contents, so tests can write
// nested paths in any order.
void writeFile(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

fs::path fixturePath(const std::string& name) { return fs::path(LHX_TEST_DATA) / name; }

// Reads a tab-separated fixture without its heading line. Empty columns are kept, so "a\t\tb"
// gives three columns; callers depend on this because they recognise valid rows by their column
// count.
std::vector<std::vector<std::string>> readTsv(const std::string& name) {
    std::ifstream file(fixturePath(name));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(file, line);  // column names
    while (std::getline(file, line)) {
        // Lets a table with Windows line ends give the same last column.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> columns;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            columns.push_back(line.substr(start, tab - start));
        }
        columns.push_back(line.substr(start));
        rows.push_back(std::move(columns));
    }
    return rows;
}

// Merges three tables with different columns into one map keyed by archive name, in which an
// archive's entries keep the order of their rows. Rows with an unexpected number of columns, such
// as blank lines, are skipped.
std::map<std::string, std::vector<ManifestEntry>> readManifest() {
    std::map<std::string, std::vector<ManifestEntry>> byArchive;
    for (const std::vector<std::string>& c : readTsv("MANIFEST.tsv")) {  // archive, path, size, sha256
        if (c.size() == 4) byArchive[c[0]].push_back({c[1], false, std::stoul(c[2]), c[3], {}});
    }
    for (const std::vector<std::string>& c : readTsv("MANIFEST-ext.tsv")) {  // ..., kind, size, sha256, mtime
        if (c.size() == 6) byArchive[c[0]].push_back({c[1], c[2] == "dir", std::stoul(c[3]), c[4], std::stoll(c[5])});
    }
    for (const std::vector<std::string>& c : readTsv("MANIFEST-names.tsv")) {  // ..., the stored name in hex
        // The fifth column only has to be present; its value is not kept.
        if (c.size() == 5) byArchive[c[0]].push_back({c[1], false, std::stoul(c[2]), c[3], {}});
    }
    return byArchive;
}

// Follows symbolic links, so for a link it gives the target's time, whereas setModificationTime()
// changes the link itself.
int64_t modificationTime(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("stat " + path.string() + ": " + std::strerror(errno));
    return static_cast<int64_t>(info.st_mtime);
}

std::vector<SourceEntry> sourceTree(bool large) {
    using Kind = SourceEntry::Kind;
    // A fixed seed makes the contents repeatable. All entries draw from this one generator, so
    // adding, removing or resizing a random or text entry changes the bytes of those after it.
    // With `large` set, that applies to everything behind mixed.bin.
    std::mt19937 random(20240607);
    const auto randomBytes = [&random](size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    };
    // Words drawn unevenly from a small vocabulary: text that compresses, but not to nothing.
    const auto text = [&random](size_t size) {
        // Half of the draws choose among the first four words only, which is what makes the
        // distribution uneven.
        static const char* const words[] = {"archive ", "member ", "header ", "level ", "the ",     "a ",   "of ",
                                            "window\n", "block ",  "token ",  "copy ",  "literal ", "zero "};
        std::string bytes;
        while (bytes.size() < size) bytes += words[random() % (random() % 2 ? 4 : std::size(words))];
        bytes.resize(size);
        return bytes;
    };
    std::vector<SourceEntry> entries;
    // Each entry gets its own time, 1001 seconds after the one before: 1600000001, then
    // 1600001002. A time restored to the wrong entry is therefore noticed.
    int64_t time = 1600000001;
    const auto add = [&entries, &time](std::string path, Kind kind, std::string bytes, unsigned mode,
                                       std::string target = {}) {
        entries.push_back({std::move(path), kind, std::move(bytes), std::move(target), time, mode});
        time += 1001;
    };
    add("empty.txt", Kind::File, "", 0644);
    add("one.bin", Kind::File, std::string(1, '\0'), 0644);
    add("sizes", Kind::Directory, "", 0755);
    // Sizes at and next to powers of two, where an error of one byte at a buffer or window edge
    // would show.
    for (const size_t size : {8191u, 8192u, 16385u, 65535u, 65536u, 65537u}) {
        add("sizes/" + std::to_string(size) + ".txt", Kind::File, text(size), 0644);
    }
    // Runs of one repeated byte, taking a, b, zero and z in turn, with lengths 1, 38, 75, 112 and
    // so on, wrapping below 3001. The last run is kept whole, so the file ends a little past
    // 300000 bytes.
    std::string runs;
    for (int k = 0; runs.size() < 300000; ++k)
        runs += std::string(static_cast<size_t>(1 + k * 37 % 3000), "ab\0z"[k % 4]);
    add("runs.bin", Kind::File, runs, 0644);
    add("random.bin", Kind::File, randomBytes(70000), 0644);
    if (large) {
        std::string mixed;
        // One round of three parts adds 260000 bytes: random, text, then a single repeated letter.
        // Contents that compress badly and well thus alternate within one member. The twentieth
        // round passes the limit and is cut to size.
        for (int k = 0; mixed.size() < 5000000; ++k) {
            mixed += k % 3 == 0 ? randomBytes(40000) : k % 3 == 1 ? text(150000) : std::string(70000, 'r');
        }
        mixed.resize(5000000);
        add("mixed.bin", Kind::File, mixed, 0644);
    }
    add("nested", Kind::Directory, "", 0755);
    add("nested/a", Kind::Directory, "", 0750);
    add("nested/a/b", Kind::Directory, "", 0755);
    add("nested/a/b/deep.txt", Kind::File, text(3000), 0644);
    add("nested/empty", Kind::Directory, "", 0755);
    add("name with spaces.txt", Kind::File, "spaces\n", 0644);
    add("日本語ファイル.txt", Kind::File, text(5000), 0644);
    add("Größe café.txt", Kind::File, "Latin\n", 0644);
    add("tool.sh", Kind::File, "#!/bin/sh\necho tool\n", 0755);
    add("secret.txt", Kind::File, "secret\n", 0600);
    if (!runsWindowsProgram()) add("link-to-one", Kind::Link, "", 0777, "one.bin");
    return entries;
}

// Creates the entries in list order, then sets modes and times in a second pass backwards. The
// list must name a directory before its contents, as sourceTree() does, or later changes inside it
// would overwrite its time.
void makeSourceTree(const fs::path& root, const std::vector<SourceEntry>& entries) {
    fs::create_directories(root);
    for (const SourceEntry& e : entries) {
        const fs::path at = root / fs::u8path(e.path);
        switch (e.kind) {
        case SourceEntry::Kind::File:
            writeFile(at, e.bytes);
            break;
        case SourceEntry::Kind::Directory:
            fs::create_directories(at);
            break;
        case SourceEntry::Kind::Link:
            fs::create_symlink(e.target, at);
            break;
        }
    }
    // Deepest first, so that setting a directory's time comes after everything inside it.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const fs::path at = root / fs::u8path(it->path);
        const bool link = it->kind == SourceEntry::Kind::Link;
        // chmod() follows links, so applying it to link-to-one would give one.bin the mode 0777
        // instead of 0644. Setting the mode explicitly also makes it independent of the umask.
        if (!link) ::chmod(at.c_str(), it->mode);
        const struct timespec times[2] = {{it->time, 0}, {it->time, 0}};
        ::utimensat(AT_FDCWD, at.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0);
    }
}

void setModificationTime(const fs::path& path, int64_t seconds) {
    const timespec time{static_cast<time_t>(seconds), 0};
    const timespec times[2] = {time, time};
    // Sets the access time as well, and acts on a link itself rather than its target. ASSERT_EQ
    // returns only from this function, so the calling test goes on after a failure.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void keepWritten(const std::string& name, const fs::path& archive) {
    const std::string bytes = readFile(archive);
    lhatest::keepWrittenArchive("e2e-" + name, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// An SHA-256 of its own, which lets the tests compare contents with the manifests without another
// library. Returns 64 lowercase hex digits.
std::string sha256Hex(std::string_view data) {
    static constexpr std::array<uint32_t, 64> k{
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // `n` must be from 1 to 31, since a shift by 32 is undefined; the calls below use 2 to 25.
    const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    std::string message(data);
    // One marker byte, zeros up to 56 modulo 64 and an 8-byte length complete the last block.
    // Three bytes of data thus fill one block of 64, while 56 bytes no longer leave room for the
    // length and take two.
    message += '\x80';
    while (message.size() % 64 != 56) message += '\0';
    // Taken from `data`, not from `message`, which already contains padding.
    const uint64_t bitLength = static_cast<uint64_t>(data.size()) * 8;
    for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>(bitLength >> shift);

    for (size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::array<uint32_t, 64> w{};
        for (size_t i = 0; i < 16; ++i) {
            // Words are read high byte first. The cast matters: a plain char of 0x80 or more could
            // be negative and would set all the higher bits.
            for (size_t b = 0; b < 4; ++b) w[i] = (w[i] << 8) | static_cast<uint8_t>(message[chunk + 4 * i + b]);
        }
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<uint32_t, 8> v = h;
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // The right side is built in full from the old values before it replaces them, so the
            // order of the eight expressions does not matter.
            v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (size_t i = 0; i < 8; ++i) h[i] += v[i];
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const uint32_t word : h) {
        for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 0xF];
    }
    return hex;
}

// Walks the level 0 headers from the start of the archive, independently of the program's own
// reader. It stops at the first place with too few bytes left for the fixed fields or with a level
// byte other than zero.
std::vector<StoredMember> level0Members(const std::string& archive) {
    std::vector<StoredMember> members;
    size_t at = 0;
    namespace layout = lhx::HeaderLayout;
    while (at + layout::name <= archive.size() && archive[at + layout::level] == '\0') {
        const auto byteAt = [&archive](size_t i) { return static_cast<uint8_t>(archive[i]); };
        const auto le = [&byteAt](size_t i, int bytes) {
            uint32_t value = 0;
            // Goes from the last byte to the first because the lowest byte is stored first: 34 12
            // gives 0x1234.
            for (int k = bytes - 1; k >= 0; --k) value = value << 8 | byteAt(i + static_cast<size_t>(k));
            return value;
        };
        // A size byte of 30 means a header of 32 bytes, with the body directly behind it.
        const size_t headerLength = byteAt(at + layout::sizeByte) + 2u;  // S counts the bytes after the first two
        const uint32_t compSize = le(at + layout::sizeAt7, 4);
        StoredMember member;
        member.method = archive.substr(at + layout::method, layout::methodLength);
        member.origSize = le(at + layout::origSize, 4);
        member.path = archive.substr(at + layout::name, byteAt(at + layout::nameLength));
        member.crc16 =
            static_cast<uint16_t>(le(at + layout::crc16AfterName(static_cast<int64_t>(member.path.size())), 2));
        member.body = archive.substr(at + headerLength, compSize);
        members.push_back(std::move(member));
        // The next header begins after this body. If the stated size runs past the end, the body
        // has been cut short by substr() and the loop condition ends the walk.
        at += headerLength + compSize;
    }
    return members;
}

// Gives the first member with this exact stored path; a later duplicate is not reached. Throws if
// there is none, so a test cannot go on with an empty member.
StoredMember findLevel0Member(const std::string& archive, std::string_view path) {
    for (StoredMember& member : level0Members(archive)) {
        if (member.path == path) return std::move(member);
    }
    throw std::runtime_error("no member " + std::string(path));
}

// Maps each path below `dir`, written with forward slashes, to its size, with -1 for directories
// so that they differ from empty files.
std::map<std::string, std::intmax_t> treeSnapshot(const fs::path& dir) {
    std::map<std::string, std::intmax_t> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        tree[fs::relative(entry.path(), dir).generic_string()] =
            entry.is_directory() ? -1 : static_cast<std::intmax_t>(entry.file_size());
    }
    return tree;
}

// A final newline does not add an empty line, but empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Runs the command through the shell and returns its stdout only. Its exit status is not reported,
// and a failure to start it comes back as text that will show up in the test's comparison.
std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed: " + command;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string slashed(std::string printed) {
    std::replace(printed.begin(), printed.end(), '\\', '/');
    return printed;
}

// Removes the output directory from the start of the message, so "lhx: testout\\a.txt: bad"
// becomes "lhx: a.txt: bad". Text that begins differently is returned unchanged.
std::string asInTestMode(const std::string& extractionErr) {
    const std::string extracted = "lhx: testout\\";
    if (!extractionErr.starts_with(extracted)) return extractionErr;
    return "lhx: " + extractionErr.substr(extracted.size());
}

void expectTestModeAgrees(const RunResult& tested, const RunResult& extracted) {
    EXPECT_EQ(tested.out, extracted.out) << "test mode";
    EXPECT_EQ(tested.status, extracted.status) << "test mode";
    EXPECT_EQ(tested.err, asInTestMode(extracted.err)) << "test mode";
}

// Runs the same archive without and with -k in two separate directories, so neither run meets the
// other's files. It checks that -k gives at least what the plain run gave, then returns both
// results for the test's own checks.
KeepGoingRuns runKeepGoing(const fs::path& dir, const std::string& archive, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    KeepGoingRuns runs;
    const fs::path plainDir = dir / "plain";
    runs.keptDir = dir / "kept";
    for (const fs::path& d : {plainDir, runs.keptDir}) {
        writeFile(d / "a.lzh", archive);
        for (const auto& [path, content] : files) writeFile(d / path, content);
    }
    std::vector<std::string> plainArgs = args;
    plainArgs.push_back("a.lzh");
    std::vector<std::string> keptArgs = {"-k"};
    keptArgs.insert(keptArgs.end(), plainArgs.begin(), plainArgs.end());
    runs.plain = runLhx(plainDir, plainArgs);
    runs.kept = runLhx(runs.keptDir, keptArgs);

    // -k distrusts a header that fails its checks where the plain run reads
    // on until a field it uses fails: then the plain run's last line (of that
    // header's member) and its failure give way to the header's own failure.
    const auto withoutLastLine = [](const std::string& text) {
        // The search starts before the final newline, so it finds the end of the line before:
        // "a\nb\n" becomes "a\n". A single line leaves nothing.
        const size_t end = text.empty() ? 0 : text.rfind('\n', text.size() - 2);
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    };
    // True when -k reports a header failure first and the plain run did not begin with that same
    // line. Only then are the looser comparisons below used.
    const bool refusedSooner = runs.kept.err.starts_with("lhx: readHeader: ") &&
                               !runs.plain.err.starts_with(runs.kept.err.substr(0, runs.kept.err.find('\n') + 1));
    const std::string plainBefore = refusedSooner ? withoutLastLine(runs.plain.out) : runs.plain.out;
    EXPECT_TRUE(runs.kept.out.starts_with(plainBefore)) << "plain:\n" << runs.plain.out << "-k:\n" << runs.kept.out;
    EXPECT_TRUE(refusedSooner || runs.kept.err.starts_with(runs.plain.err)) << "plain:\n"
                                                                            << runs.plain.err << "-k:\n"
                                                                            << runs.kept.err;
    // With -k, a failure of any kind ends in status 1, whatever nonzero status the plain run had.
    EXPECT_EQ(runs.kept.status, runs.plain.status == 0 ? 0 : 1);
    if (fs::exists(plainDir / "testout")) {
        // Every file from the plain run must exist with the same bytes in the -k run. Files that
        // only -k produced are not compared, since going on past a failure may extract more.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(plainDir / "testout")) {
            if (!entry.is_regular_file()) continue;
            const fs::path relative = fs::relative(entry.path(), plainDir);
            EXPECT_EQ(readFile(runs.keptDir / relative), readFile(entry.path())) << relative;
        }
    }
    return runs;
}

// The plural follows the total, not the failures: "1 of 3 members failed", but "1 of 1 member
// failed".
std::string keepGoingSummary(uint64_t failed, uint64_t members, const std::string& archive) {
    return "lhx: " + archive + ": " + std::to_string(failed) + " of " + std::to_string(members) +
           (members == 1 ? " member" : " members") + " failed\n";
}

// Checks that a skip begins no earlier than the damage and ends exactly where the next good data
// begins. With damageFrom 100 and behindAt 250, skipping 130 bytes at offset 120 passes, as 120 +
// 130 is 250.
void expectSkippedToBehind(const std::string& err, uint64_t damageFrom, uint64_t behindAt) {
    static const std::regex skippedLine(R"(lhx: a\.lzh: skipped (\d+) bytes of damaged data at offset (\d+))");
    // Expects the plural, so the archive must count at least two members, and its name must be
    // a.lzh, as runKeepGoing() writes it.
    static const std::regex summaryLine(R"(lhx: a\.lzh: 1 of \d+ members failed)");
    std::istringstream lines(err);
    std::string line;
    std::string last;
    int skips = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, skippedLine)) {
            ++skips;
            const uint64_t bytes = std::stoull(m[1]);
            const uint64_t offset = std::stoull(m[2]);
            EXPECT_GE(offset, damageFrom) << line;
            EXPECT_EQ(offset + bytes, behindAt) << line;
        }
        last = line;
    }
    // No skip at all is accepted too, but the last line must always be the summary.
    EXPECT_LE(skips, 1) << err;
    EXPECT_TRUE(std::regex_match(last, summaryLine)) << err;
}

// Splits a listing into member lines and the final totals line. A line is parsed only once another
// follows it, so the last is never taken for a member; empty output gives no members and empty
// totals.
std::vector<ListedMember> parseListing(const std::string& out, std::string* totals) {
    // The path follows the CRC and two blanks, and may itself begin with a blank or be empty.
    static const std::regex memberLine(R"( *(-?\d+) +(-?\d+) +(\S+) +(\S+) +(\S+) +([0-9A-F]{4})  (.*))");
    std::vector<ListedMember> members;
    std::istringstream lines(out);
    std::string line;
    std::string last;
    bool haveLast = false;
    while (std::getline(lines, line)) {
        if (haveLast) {
            // The matches point into `last`, so they have to be used before the next line replaces
            // it.
            std::smatch f;
            if (std::regex_match(last, f, memberLine)) {
                members.push_back({f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
            } else {
                ADD_FAILURE() << "not a member line: \"" << last << '"';
            }
        }
        last = line;
        haveLast = true;
    }
    if (totals != nullptr) *totals = last;
    return members;
}

RunResult EndToEnd::runCreatingNothing(const std::vector<std::string>& args, std::string_view input) const {
    // Covers the whole scratch directory, so files left beside the run's own directory are noticed
    // as well.
    const auto before = treeSnapshot(scratch_);
    RunResult result = run(args, input);
    EXPECT_EQ(treeSnapshot(scratch_), before) << "the run created, removed or changed files";
    return result;
}

EndToEnd::EndToEnd() {
    // mkdtemp() writes the chosen name over the X characters, so the pattern must be a modifiable
    // string. Each test thus gets a fresh directory, even when several test processes run at once.
    std::string pattern = (fs::temp_directory_path() / "lhx-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    scratch_ = pattern;
}

EndToEnd::~EndToEnd() {
    // The overload with an error code does not report failures by throwing, which would end the
    // process if it happened in a destructor.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

// Damages a body repeatably: the same body and variant always give the same result, so a failing
// variant can be run again. The body must not be empty, because positions are taken modulo its
// size.
std::string withFlippedBits(std::string body, int variant) {
    uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(variant + 1);
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    // Variants 0 to 2 strike within the first 40 bytes, later ones anywhere. The number of flips
    // cycles through one to three, so variant 4 makes two flips anywhere in the body.
    const size_t span = variant < 3 ? std::min<size_t>(body.size(), 40) : body.size();
    const int flips = 1 + variant % 3;
    for (int i = 0; i < flips; ++i) {
        const size_t at = next() % span;
        body[at] = static_cast<char>(body[at] ^ (1 << (next() % 8)));
    }
    return body;
}

// Replaces the four bytes at offset 15, lowest byte first: 0x12345678 is stored as 78 56 34 12.
// The checksum is renewed afterwards because it has to cover the new bytes.
std::string withStamp(std::string member, uint32_t stamp) {
    for (int i = 0; i < 4; ++i) member[15 + i] = static_cast<char>(stamp >> (8 * i));
    // The stamp lies within the checksum of levels 0 and 1.
    return member[archive::at::level] <= 1 ? archive::withChecksum(member) : member;
}

std::string unixArea(char system, uint32_t time) {
    // The braces make a string of these two characters; parentheses would mean a repeat count and
    // a character. The time follows, then ten zero bytes for 'K' and six for any other system.
    std::string area{system, '\0'};
    archive::appendLE(area, time, 4);
    area += std::string(system == 'K' ? 10 : 6, '\0');
    return area;
}

// Uses UTC, so the result does not depend on the machine's time zone: 1600000001 gives
// "2020-09-13T12:26:41+00:00".
std::string utcIsoTime(int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

}  // namespace e2e
