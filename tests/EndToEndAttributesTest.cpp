// What extraction does to what is already there (--overwrite), and what it
// gives the files and directories it makes besides their bytes: permissions
// (POSIX), MS-DOS attributes (Windows), directories' times after their
// contents, and -v's report of what could not be set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr uint32_t unix2010 = 1262304000;  // 2010-01-01 00:00 UTC

std::string le16(unsigned value) {
    std::string bytes;
    archive::appendLE(bytes, value, 2);
    return bytes;
}

// A level-0 header whose Unix area gives the time and mode: the time is UTC on every host.
std::string level0WithMode(std::string_view method, std::string_view path, std::string_view body, uint32_t time,
                           unsigned mode) {
    std::string area{'U', '\0'};
    archive::appendLE(area, time, 4);
    archive::appendLE(area, mode, 2);
    archive::appendLE(area, 0, 4);  // uid and gid
    return level0Header(method, path, static_cast<uint32_t>(body.size()), static_cast<uint32_t>(body.size()),
                        testcrc::crc16BitByBit(body), area) +
           std::string(body);
}

std::string fileWithMode(std::string_view path, std::string_view body, unsigned mode, uint32_t time = unix2010) {
    return level0WithMode("-lh0-", path, body, time, mode);
}

std::string directoryWithMode(std::string_view path, unsigned mode, uint32_t time = unix2010) {
    return level0WithMode("-lhd-", path, "", time, mode);
}

// A stored level-2 member: its time (0: none) and, when given, extended header 0x50.
std::string level2File(std::string_view name, std::string_view body, uint32_t time,
                       std::optional<unsigned> mode = std::nullopt) {
    std::vector<archive::ExtEntry> chain{{0x01, std::string(name)}};
    if (mode) chain.push_back({0x50, le16(*mode)});
    return archive::level2Header("-lh0-", static_cast<uint32_t>(body.size()), static_cast<uint32_t>(body.size()),
                                 testcrc::crc16BitByBit(body), chain, time) +
           std::string(body);
}

// A stored level-0 member with the MS-DOS attribute byte `attributes`.
std::string fileWithAttributes(std::string_view path, std::string_view body, unsigned attributes) {
    std::string member = storedMember(path, body);
    member[archive::at::attribute] = static_cast<char>(attributes);
    return member;
}

unsigned permissionsOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0xFFFF;
    return static_cast<unsigned>(info.st_mode & 07777);
}

constexpr const char* noPermissionsUnderWine = "Windows has no Unix permission bits";

// ---------------------------------------------------------------------------
// --overwrite: what is at a file member's target, a file of a given time or
// none, against the member's time.

struct OverwriteCase {
    const char* name;
    const char* mode;
    std::optional<int64_t> existing;  // the existing file's time; none: no file there
    uint32_t memberTime;              // 0: the header gives none
    bool replaced;
};

const OverwriteCase overwriteCases[] = {
    {"AlwaysReplaces", "always", unix2010 + 100, unix2010, true},
    {"NeverKeeps", "never", unix2010 - 100, unix2010, false},
    {"NeverWritesWhatIsMissing", "never", std::nullopt, unix2010, true},
    {"NewerReplacesAnOlderFile", "newer", unix2010 - 1, unix2010, true},
    {"NewerKeepsAFileOfTheSameTime", "newer", unix2010, unix2010, false},
    {"NewerKeepsANewerFile", "newer", unix2010 + 1, unix2010, false},
    {"NewerNeverReplacesWithAMemberWithoutTime", "newer", 1, 0, false},
    {"NewerWritesWhatIsMissing", "newer", std::nullopt, 0, true},
};

class Overwrite : public EndToEnd, public testing::WithParamInterface<OverwriteCase> {};

TEST_P(Overwrite, ReplacesOrKeepsAsTheModeSays) {
    const OverwriteCase& c = GetParam();
    writeFile(scratch() / "a.lzh", level2File("a.txt", "new", c.memberTime) + level2File("b.txt", "b", unix2010));
    if (c.existing) {
        writeFile(scratch() / "testout/a.txt", "old");
        setModificationTime(scratch() / "testout/a.txt", *c.existing);
    }

    const RunResult r = run({std::string("--overwrite=") + c.mode, "a.lzh"});

    EXPECT_EQ(r.out, c.replaced ? "a.txt\nb.txt\n" : "a.txt (exists, kept)\nb.txt\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fileAt("testout/a.txt"), c.replaced ? "new" : "old");
    if (!c.replaced) {
        EXPECT_EQ(modificationTime(scratch() / "testout/a.txt"), *c.existing) << "the kept file is untouched";
    }
    EXPECT_EQ(fileAt("testout/b.txt"), "b");
}

INSTANTIATE_TEST_SUITE_P(Cases, Overwrite, testing::ValuesIn(overwriteCases),
                         [](const testing::TestParamInfo<OverwriteCase>& info) { return info.param.name; });

// A kept member is skipped like an unselected one: a body that would fail the
// member check is never decoded, and the next member is found.
TEST_F(EndToEnd, KeptMemberIsNotDecoded) {
    writeFile(scratch() / "a.lzh",
              level0Member("-lh5-", "a.txt", "\xff\xff\xff", 100, 0x1234) + storedMember("b.txt", "b"));
    writeFile(scratch() / "testout/a.txt", "old");

    const RunResult r = run({"--overwrite=never", "a.lzh"});

    EXPECT_EQ(r.out, "a.txt (exists, kept)\nb.txt\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fileAt("testout/a.txt"), "old");
    EXPECT_EQ(fileAt("testout/b.txt"), "b");
}

// A directory in a file member's place is kept by both modes that keep
// anything; "always" stops there as it always did.
TEST_F(EndToEnd, OverwriteKeepsADirectoryInTheWay) {
    writeFile(scratch() / "a.lzh", storedMember("d", "file") + storedMember("e.txt", "e"));
    fs::create_directories(scratch() / "testout/d/inside");
    for (const char* mode : {"--overwrite=never", "--overwrite=newer"}) {
        fs::remove(scratch() / "testout/e.txt");
        const RunResult r = run({mode, "a.lzh"});
        EXPECT_EQ(r.out, "d (exists, kept)\ne.txt\n") << mode;
        EXPECT_EQ(r.err, "") << mode;
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_TRUE(fs::is_directory(scratch() / "testout/d/inside")) << mode;
    }
    const RunResult always = run({"--overwrite=always", "a.lzh"});
    EXPECT_EQ(always.out, "d\n");
    EXPECT_EQ(always.status, 1);
}

// A link in the way is examined, never followed: the modes that keep keep
// the link itself, and nothing is written where it points. A link among the
// directories of the path stops the program as in every mode.
TEST_F(EndToEnd, OverwriteNeverFollowsALinkInTheWay) {
    if (runsWindowsProgram()) GTEST_SKIP() << "wine does not show host symbolic links as reparse points";
    writeFile(scratch() / "outside/a.txt", "outside");
    setModificationTime(scratch() / "outside/a.txt", 1);  // older than the member: "newer" would replace it
    fs::create_directories(scratch() / "testout");
    fs::create_symlink("../outside/a.txt", scratch() / "testout/a.txt");
    fs::create_directory_symlink("../outside", scratch() / "testout/sub");
    writeFile(scratch() / "a.lzh", level2File("a.txt", "new", unix2010));
    writeFile(scratch() / "b.lzh",
              archive::level2Member("-lh0-", "sub\xff", "b.txt", "b", 1, testcrc::crc16BitByBit("b")));

    for (const char* mode : {"--overwrite=never", "--overwrite=newer"}) {
        const RunResult kept = run({mode, "a.lzh"});
        EXPECT_EQ(kept.out, "a.txt (exists, kept)\n") << mode;
        EXPECT_EQ(kept.status, 0) << mode << kept.err;

        const RunResult below = run({mode, "b.lzh"});
        EXPECT_EQ(below.out, "sub\\b.txt\n") << mode;
        EXPECT_EQ(below.err, "lhx: testout\\sub: create directory: is a symbolic link\n") << mode;
        EXPECT_EQ(below.status, 1) << mode;
    }
    EXPECT_TRUE(fs::is_symlink(scratch() / "testout/a.txt"));
    EXPECT_EQ(fileAt("outside/a.txt"), "outside");
    EXPECT_FALSE(exists("outside/b.txt"));
}

// Test mode creates nothing and examines nothing: every line is plain.
TEST_F(EndToEnd, TestModeIgnoresTheOverwriteMode) {
    writeFile(scratch() / "a.lzh", storedMember("a.txt", "new"));
    writeFile(scratch() / "testout/a.txt", "old");

    const RunResult r = runCreatingNothing({"-t", "--overwrite=never", "a.lzh"});

    EXPECT_EQ(r.out, "a.txt\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fileAt("testout/a.txt"), "old");
}

TEST_F(EndToEnd, OverwriteTakesOnlyItsThreeWords) {
    const RunResult r = runCreatingNothing({"--overwrite=sometimes", "a.lzh"});
    EXPECT_EQ(r.err, "lhx: option --overwrite takes always, never or newer, not sometimes (see lhx --help)\n");
    EXPECT_EQ(r.status, 2);
}

// ---------------------------------------------------------------------------
// Permissions on POSIX: the header's mode, never setuid, setgid or sticky,
// masked by the umask the program runs with.

struct PermissionCase {
    const char* name;
    std::string member;  // one file member, a.txt
    mode_t umask;
    std::vector<std::string> options;
    unsigned expected;
};

const PermissionCase permissionCases[] = {
    {"Level0UnixArea", fileWithMode("a.txt", "a", 0100755), 022, {}, 0755},
    {"Level0UnixAreaReadOnly", fileWithMode("a.txt", "a", 0100444), 022, {}, 0444},
    {"ExtendedHeader0x50", level2File("a.txt", "a", unix2010, 0100750), 0, {}, 0750},
    {"UmaskClearsBits", fileWithMode("a.txt", "a", 0100777), 027, {}, 0750},
    {"NoSetuidOrSetgid", level2File("a.txt", "a", unix2010, 0106777), 0, {}, 0777},
    {"NoSticky", fileWithMode("a.txt", "a", 0101775), 0, {}, 0775},
    {"ModeZeroCountsAsNone", fileWithMode("a.txt", "a", 0), 022, {}, 0644},
    {"NoModeGivesTheDefault", storedMember("a.txt", "a"), 002, {}, 0664},
    {"NoAttributes", fileWithMode("a.txt", "a", 0100700), 022, {"--no-attributes"}, 0644},
};

class UmaskRun : public EndToEnd {
protected:
    // The program inherits the umask.
    RunResult runWithUmask(mode_t mask, const std::vector<std::string>& args) const {
        const mode_t saved = ::umask(mask);
        RunResult r = run(args);
        ::umask(saved);
        return r;
    }
};

class Permissions : public UmaskRun, public testing::WithParamInterface<PermissionCase> {};

TEST_P(Permissions, FileGetsTheHeadersModeMasked) {
    if (runsWindowsProgram()) GTEST_SKIP() << noPermissionsUnderWine;
    const PermissionCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.member);
    std::vector<std::string> args = c.options;
    args.push_back("a.lzh");

    const RunResult r = runWithUmask(c.umask, args);

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(permissionsOf(scratch() / "testout/a.txt"), c.expected);
    // A second run replaces the file, read-only or not, and gives it the same mode.
    const RunResult again = runWithUmask(c.umask, args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(fileAt("testout/a.txt"), "a");
    EXPECT_EQ(permissionsOf(scratch() / "testout/a.txt"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Permissions, testing::ValuesIn(permissionCases),
                         [](const testing::TestParamInfo<PermissionCase>& info) { return info.param.name; });

// A directory member's mode waits for the files in it: a directory that will
// be closed to writing still takes them, and a directory that will be closed
// to entering still lets the one below it get its own mode, deepest first
// ("shut\.\" is no deeper than "shut").
TEST_F(UmaskRun, DirectoryModesAfterTheirContents) {
    if (runsWindowsProgram()) GTEST_SKIP() << noPermissionsUnderWine;
    writeFile(scratch() / "a.lzh", directoryWithMode("ro\\", 040555) + directoryWithMode("shut\\.\\", 040000) +
                                       directoryWithMode("shut\\in\\", 040700) +
                                       fileWithMode("ro\\f.txt", "f", 0100644) + storedMember("shut\\in\\g.txt", "g"));

    const RunResult r = runWithUmask(022, {"a.lzh"});

    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(permissionsOf(scratch() / "testout/ro"), 0555u);
    EXPECT_EQ(fileAt("testout/ro/f.txt"), "f");
    EXPECT_EQ(permissionsOf(scratch() / "testout/shut"), 0u);
    fs::permissions(scratch() / "testout/shut", fs::perms::owner_all);  // so that the test can look inside
    EXPECT_EQ(permissionsOf(scratch() / "testout/shut/in"), 0700u);
    EXPECT_EQ(fileAt("testout/shut/in/g.txt"), "g");
    fs::permissions(scratch() / "testout/ro", fs::perms::owner_all);  // so that the scratch directory can go
}

// ---------------------------------------------------------------------------
// Directory times: each directory member's own time, set after every file
// of the archive is written into it.

TEST_F(EndToEnd, DirectoriesGetTheirTimesAfterTheirContents) {
    const std::vector<ManifestEntry> members = readManifest().at("dirs-level2.lzh");
    fs::copy_file(fixturePath("dirs-level2.lzh"), scratch() / "a.lzh");
    const RunResult r = run({"a.lzh"});
    ASSERT_EQ(r.status, 0) << r.err;
    int directories = 0;
    for (const ManifestEntry& m : members) {
        if (!m.mtime) continue;
        std::string path = m.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_EQ(modificationTime(scratch() / "testout" / path), *m.mtime) << m.path;
        directories += m.isDirectory ? 1 : 0;
    }
    EXPECT_GE(directories, 4) << "the fixture has nested directories with files below them";
}

// A directory member after a file in it, and the same directory twice: the
// last member's time wins, whatever was written before it.
TEST_F(EndToEnd, LastDirectoryMemberOfAPathWins) {
    writeFile(scratch() / "a.lzh", directoryWithMode("d\\", 0, unix2010) + storedMember("d\\a.txt", "a") +
                                       directoryWithMode("d\\", 0, unix2010 + 86400) +
                                       storedMember("d\\e\\b.txt", "b"));

    const RunResult r = run({"a.lzh"});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modificationTime(scratch() / "testout/d"), unix2010 + 86400);
}

// ---------------------------------------------------------------------------
// -v: what could not be set is one line each, and the status stays 0. The
// program cannot change the time or mode of a directory it does not own.

TEST_F(EndToEnd, VerboseReportsWhatCannotBeSet) {
    if (runsWindowsProgram() || ::geteuid() != 0 || !programObeysPermissions()) {
        GTEST_SKIP() << "needs root, to give a directory to another user, and the right to drop its overrides";
    }
    fs::create_directories(scratch() / "testout/d");
    ASSERT_EQ(::chown((scratch() / "testout/d").c_str(), 65534, 65534), 0);
    writeFile(scratch() / "a.lzh", directoryWithMode("d\\", 040700) + storedMember("b.txt", "b"));

    const RunResult quiet = run({"a.lzh"});
    EXPECT_EQ(quiet.out, "d\\\nb.txt\n");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.status, 0);

    for (const char* option : {"-v", "--verbose"}) {
        const RunResult r = run({option, "a.lzh"});
        EXPECT_EQ(r.out, "d\\\nb.txt\n") << option;
        EXPECT_EQ(r.err,
                  "lhx: testout\\d: set times: Operation not permitted\n"
                  "lhx: testout\\d: set permissions: Operation not permitted\n")
            << option;
        EXPECT_EQ(r.status, 0) << option;
    }
    EXPECT_EQ(permissionsOf(scratch() / "testout/d"), 0755u);
}

// ---------------------------------------------------------------------------
// MS-DOS attributes: read-only applied everywhere (on POSIX, without a mode,
// as no write bits), hidden and system on Windows from levels 1 to 3 only:
// at level 0 no byte says whose bits they are. Wine keeps read-only as a file
// without write permission, and hidden and system in the extended attribute
// user.DOSATTRIB ("0x2", "0x4").

// The MS-DOS bits wine keeps for a file; nothing where the file system keeps no such attribute.
std::optional<unsigned> wineDosAttributes(const fs::path& path) {
    char value[32] = {};
    const ssize_t size = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (size < 0) return errno == ENODATA ? std::optional<unsigned>(0) : std::nullopt;
    return static_cast<unsigned>(std::stoul(std::string(value, static_cast<size_t>(size)), nullptr, 0));
}

std::string level2WithAttributes(std::string_view name, std::string_view body, unsigned attributes) {
    std::string member = archive::level2Stored({{0x01, std::string(name)}}, body);
    member[archive::at::attribute] = static_cast<char>(attributes);
    return member;
}

TEST_F(UmaskRun, DosAttributesAndTheirReplacement) {
    writeFile(scratch() / "a.lzh", fileWithAttributes("r.txt", "r", 0x21) + level2WithAttributes("h.txt", "h", 0x22) +
                                       level2WithAttributes("s.txt", "s", 0x24) +
                                       fileWithAttributes("n.txt", "n", 0x20) +
                                       fileWithAttributes("h0.txt", "h", 0x26));
    const std::string lines = "r.txt\nh.txt\ns.txt\nn.txt\nh0.txt\n";

    const RunResult r = runWithUmask(022, {"a.lzh"});
    ASSERT_EQ(r.out, lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const bool windows = runsWindowsProgram();
    const auto writable = [this](const char* name) {
        return (permissionsOf(scratch() / "testout" / name) & 0222) != 0;
    };
    EXPECT_FALSE(writable("r.txt"));
    if (!windows) {
        EXPECT_EQ(permissionsOf(scratch() / "testout/r.txt"), 0444u);
    }
    EXPECT_TRUE(writable("n.txt"));
    EXPECT_EQ(wineDosAttributes(scratch() / "testout/h0.txt").value_or(0) & 0x06u, 0u);
    const std::optional<unsigned> hidden = wineDosAttributes(scratch() / "testout/h.txt");
    const std::optional<unsigned> system = wineDosAttributes(scratch() / "testout/s.txt");
    const std::optional<unsigned> plain = wineDosAttributes(scratch() / "testout/n.txt");
    if (windows && hidden && system) {
        EXPECT_EQ(*hidden & 0x07u, 0x02u);
        EXPECT_EQ(*system & 0x07u, 0x04u);
    } else if (!windows) {
        EXPECT_EQ(hidden.value_or(0), 0u);
        EXPECT_EQ(system.value_or(0), 0u);
    }
    EXPECT_EQ(plain.value_or(0), 0u);

    // Read-only, hidden and system files are replaced all the same; without
    // attributes they come out plain.
    const RunResult again = runWithUmask(022, {"a.lzh"});
    EXPECT_EQ(again.out, lines);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.status, 0);
    const RunResult without = runWithUmask(022, {"--no-attributes", "a.lzh"});
    EXPECT_EQ(without.out, lines);
    EXPECT_EQ(without.err, "");
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(fileAt("testout/r.txt"), "r");
    EXPECT_TRUE(writable("r.txt"));
    EXPECT_EQ(wineDosAttributes(scratch() / "testout/h.txt").value_or(0), 0u);
}

// Real archives of other systems, whose attribute byte or extended header
// 0x50 holds bits of their own: AmigaOS and MorphOS protection bits (OS byte
// 'A'; 0x02 is "not executable", hidden as MS-DOS attributes), OS-9/68k
// attributes (OS byte 'K'; 27 00 once gave the mode 0o047, which locks the
// owner out). None is reported or applied as what it is not: Amiga files come
// out as without attributes, on POSIX and on Windows; OS-9 attributes give
// the owner's and the public's rights (0x27: rwx for the owner, x for others).
TEST_F(UmaskRun, OtherSystemsBitsAreNotApplied) {
    struct Case {
        const char* archive;
        const char* file;
        const char* attributes;  // in the --json listing
        unsigned mode;           // on POSIX, umask 022
    };
    const Case cases[] = {
        {"amiga-protection-level1.lzh", "subdir/subdir2/hello.txt", R"("dos_attributes":null,"unix_mode":null,)", 0644},
        {"amiga-comment-level1.lzh", "metadata.txt", R"("dos_attributes":null,"unix_mode":null,)", 0644},
        {"os9-68k-level1.lzh", "gpl-2", R"("dos_attributes":32,"unix_mode":null,"unix_uid":0,"unix_gid":0,)", 0711},
        {"os9-6809-dirs-level2.lzh", "SUBDIR/SUBDIR2/hello.txt", R"("dos_attributes":32,"unix_mode":null,)", 0644},
    };
    const bool windows = runsWindowsProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(scratch() / "testout");
        writeFile(scratch() / c.archive, readFile(fixturePath(c.archive)));
        EXPECT_NE(run({"-l", "--json", c.archive}).out.find(c.attributes), std::string::npos);

        const RunResult r = runWithUmask(022, {c.archive});
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.status, 0);
        const fs::path file = scratch() / "testout" / c.file;
        if (!windows) {
            EXPECT_EQ(permissionsOf(file), c.mode);
        }
        EXPECT_EQ(wineDosAttributes(file).value_or(0) & 0x07u, 0u);
    }
}

// The directories of an OS-9/68k archive: 0x50 = BF FF (d-ewrewr) once gave
// drw-r-xr-x, which the owner cannot enter; read as OS-9 attributes it is
// rwx for everyone. A directory always keeps owner r and x.
TEST_F(UmaskRun, Os9AttributesGiveModes) {
    if (runsWindowsProgram()) GTEST_SKIP() << noPermissionsUnderWine;
    const auto os9 = [](const std::vector<archive::ExtEntry>& chain, std::string_view body, std::string_view method) {
        std::string member = archive::level2Stored(chain, body, method);
        return archive::withOsByte(std::move(member), 'K');
    };
    writeFile(scratch() / "a.lzh", os9({{0x02, "d\xFF"}, {0x50, "\xBF\xFF"}}, "", "-lhd-") +
                                       os9({{0x01, "f"}, {0x02, "d\xFF"}, {0x50, "\x27\0"s}}, "f", "-lh0-") +
                                       os9({{0x02, "e\xFF"}, {0x50, "\x80\xFF"}}, "", "-lhd-"));
    const RunResult r = runWithUmask(022, {"a.lzh"});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(permissionsOf(scratch() / "testout/d"), 0755u);
    EXPECT_EQ(permissionsOf(scratch() / "testout/d/f"), 0711u);
    EXPECT_EQ(permissionsOf(scratch() / "testout/e"), 0500u);
    EXPECT_EQ(fileAt("testout/d/f"), "f");
}

}  // namespace
}  // namespace e2e
