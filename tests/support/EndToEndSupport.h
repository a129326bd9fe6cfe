// Shared pieces of the end-to-end tests: a scratch directory per test, a
// runner for the real program, archives built byte by byte, and SHA-256.
#pragma once

#include <gtest/gtest.h>

#include "ArchiveBuilder.h"
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when the program did not exit normally
    int signal = 0;   // the signal that ended the program, 0 if none
};

// Where the program's standard output goes.
enum class StandardOutput {
    Collected,       // a pipe read into RunResult::out
    CollectedBytes,  // the same, but never with CR LF turned into LF: a member's bytes under -p
    DevFull,         // /dev/full: every write fails with "no space left"
    Closed,          // descriptor 1 is closed
};

// Runs the program in `dir` with `args`, writes all of `input` to its standard
// input and closes it, and collects standard error and, as `stdoutTo` says,
// standard output. The program is LHX_EXE, or the command line in the
// environment variable LHX_PROGRAM (split on blanks); a program run through
// LHX_PROGRAM has its CR LF line ends turned into LF. The program runs without
// root's right to ignore file permissions (see programObeysPermissions).
// `dir` must be absolute (std::invalid_argument otherwise): a relative one is
// below the working directory that every test of the suite shares.
RunResult runLhx(const std::filesystem::path& dir, const std::vector<std::string>& args, std::string_view input = {},
                 StandardOutput stdoutTo = StandardOutput::Collected);

// True when LHX_PROGRAM runs a Windows build (under wine).
bool runsWindowsProgram();
// True when permission bits and ownership bind the program: the tests run as
// an ordinary user, or as root allowed to drop its overrides for the program. Not under
// wine as root: there the wine server, which keeps root's rights, opens,
// creates and deletes files for the program.
bool programObeysPermissions();

// Exactly one line "lhx: <message>" and nothing else.
testing::AssertionResult isFailureLine(const std::string& err);
// The message of a failure line (without the prefix and the line feed).
std::string failureMessage(const std::string& err);

std::string readFile(const std::filesystem::path& path);
// Creates missing parent directories.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::filesystem::path fixturePath(const std::string& name);

std::string sha256Hex(std::string_view data);

// The rows of a tab-separated file of tests/data, without its line of column names.
std::vector<std::vector<std::string>> readTsv(const std::string& name);

// A member of a fixture archive, as the manifests list it.
struct ManifestEntry {
    std::string path;  // the line the program prints
    bool isDirectory = false;
    size_t size = 0;
    std::string sha256;
    std::optional<int64_t> mtime;  // where the manifest gives it (MANIFEST-ext.tsv)
};
// The members of every fixture archive of MANIFEST.tsv, MANIFEST-ext.tsv and
// MANIFEST-names.tsv, by archive.
std::map<std::string, std::vector<ManifestEntry>> readManifest();

// Every path below dir with its size (-1 for a directory): two equal snapshots
// around a run show that it created, removed and changed nothing.
std::map<std::string, std::intmax_t> treeSnapshot(const std::filesystem::path& dir);

// A path or path line as the program prints it, in the form of --json and
// the C API: '/' between levels where the program prints '\\'.
std::string slashed(std::string printed);
// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);
// What a shell command prints on standard output.
std::string commandOutput(const std::string& command);

// A failure line of extraction as test mode (-t) gives it: the member check
// names the member's path instead of the file below testout.
std::string asInTestMode(const std::string& extractionErr);
// Test mode printed the same lines and stopped with the same status and
// failure as extraction of the same archive.
void expectTestModeAgrees(const RunResult& tested, const RunResult& extracted);

// The same archive (written as a.lzh) run without and with -k, each in a
// directory of its own below `dir`, with `files` (relative path, content)
// written there first. What -k keeps of the run without it is checked here:
// the same lines first on standard output, the same failure line first on
// standard error, and every file the plain run wrote written the same (a
// failing member's partial file too).
struct KeepGoingRuns {
    RunResult plain;
    RunResult kept;
    std::filesystem::path keptDir;  // where the -k run wrote its testout
};
KeepGoingRuns runKeepGoing(const std::filesystem::path& dir, const std::string& archive,
                           const std::vector<std::string>& args = {},
                           const std::vector<std::pair<std::string, std::string>>& files = {});
// The summary line of -k: "lhx: a.lzh: F of N members failed".
std::string keepGoingSummary(uint64_t failed, uint64_t members, const std::string& archive = "a.lzh");

// Standard error of a -k run over damage that starts at damageFrom and ends
// before a good member at behindAt: at most one "skipped N bytes of damaged
// data at offset O" line, searching from within the damage exactly to that
// member, and a summary of one failure last.
void expectSkippedToBehind(const std::string& err, uint64_t damageFrom, uint64_t behindAt);

// One member line of a listing (-l), cut into its columns.
struct ListedMember {
    std::string original, compressed, ratio, method, time, crc, path;
};
// The member lines of a listing; the totals line, the last one, goes to
// `totals`. Adds a failure for a line that is not a member line.
std::vector<ListedMember> parseListing(const std::string& out, std::string* totals = nullptr);

// A file's modification time in whole seconds since 1970 UTC.
int64_t modificationTime(const std::filesystem::path& path);
// Sets the modification (and access) time of path itself, a link not followed.
void setModificationTime(const std::filesystem::path& path, int64_t seconds);

// Runs `body` with the environment variable TZ set to `zone` (the program
// inherits it), then restores the variable.
template <class Body>
auto withTimeZone(const char* zone, Body body) {
    const char* const saved = std::getenv("TZ");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", zone, 1);
    struct Restore {
        const std::optional<std::string>& previous;
        ~Restore() { previous ? ::setenv("TZ", previous->c_str(), 1) : ::unsetenv("TZ"); }
    } restore{previous};
    return body();
}

using archive::level0Header;
using archive::level0Member;
using archive::level2Member;
using archive::storedMember;

// One member of a level-0 archive, as stored.
struct StoredMember {
    std::string method;
    std::string path;
    std::string body;
    uint32_t origSize = 0;
    uint16_t crc16 = 0;
};
std::vector<StoredMember> level0Members(const std::string& archive);
StoredMember findLevel0Member(const std::string& archive, std::string_view path);

// A member body with 1 to 3 bits flipped, chosen by variant (0 and up): the
// first variants within its first 40 bytes, the others anywhere.
std::string withFlippedBits(std::string body, int variant);
// A member (header first) whose 4 bytes at offset 15, the time, say stamp.
std::string withStamp(std::string member, uint32_t stamp);
// A level-0 Unix extension area written on a Unix-like system ('U', 12 bytes)
// or OS-9 ('K', 16 bytes), holding time.
std::string unixArea(char system, uint32_t time);
// "2010-01-01T00:00:00+00:00": the listing's time column in UTC.
std::string utcIsoTime(int64_t seconds);

// One thing in a tree that -c archives.
struct SourceEntry {
    enum class Kind { File, Directory, Link };
    std::string path;  // '/' between levels, below the tree's root
    Kind kind = Kind::File;
    std::string bytes;   // files
    std::string target;  // links
    int64_t time = 0;    // modification, seconds since 1970 UTC
    unsigned mode = 0;   // permission bits
};
// The tree the writing tests archive: an empty and a 1-byte file, files of
// 8,191 to 65,537 bytes, runs, random bytes, with `large` a 5 MB mixed file,
// nested and empty directories, names with spaces, Japanese and Latin
// letters, a link, modes 0755 and 0600; every time an odd second.
std::vector<SourceEntry> sourceTree(bool large);
// Makes the entries below root (a directory, made too), times and modes set
// once everything inside a directory is there; no link on Windows builds' runs.
void makeSourceTree(const std::filesystem::path& root, const std::vector<SourceEntry>& entries);
// The archive at `archive`, which a test wrote with the program, kept for the
// lint under `name` (WrittenArchives.h).
void keepWritten(const std::string& name, const std::filesystem::path& archive);

// Every test gets its own empty working directory under the system temp dir.
// It is made when the fixture is constructed and removed when it is destroyed,
// so a derived fixture's SetUp or TearDown that does not call this one's still
// has it: without it scratch() / "x" would name "x" in the working directory
// that every test of the suite shares, run after run and side by side.
class EndToEnd : public testing::Test {
protected:
    EndToEnd();
    ~EndToEnd() override;
    void SetUp() override {}
    void TearDown() override {}
    const std::filesystem::path& scratch() const { return scratch_; }
    std::string fileAt(const std::string& relative) const { return readFile(scratch_ / relative); }
    bool exists(const std::string& relative) const { return std::filesystem::exists(scratch_ / relative); }
    RunResult run(const std::vector<std::string>& args, std::string_view input = {},
                  StandardOutput stdoutTo = StandardOutput::Collected) const {
        return runLhx(scratch_, args, input, stdoutTo);
    }
    // run(), adding a failure if the scratch directory is not exactly as before.
    RunResult runCreatingNothing(const std::vector<std::string>& args, std::string_view input = {}) const;

private:
    std::filesystem::path scratch_;
};

}  // namespace e2e
