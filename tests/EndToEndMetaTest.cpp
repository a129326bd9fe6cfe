// What an archive records about its members beyond names, bytes and times, as
// the program shows and keeps it: every field of the real archives of
// tests/data (meta/expected-meta.jsonl) through --json, the lines of -l -v,
// and Amiga metadata kept for emulators (--amiga-meta=uaem, xattr): the
// sidecars of the real Amiga archives (meta/expected-uaem), their escapes,
// their times, and the rules of the output root they obey.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using archive::ExtEntry;

const char* const metaFixtures[] = {
    "amiga-comment-level1.lzh", "amiga-protection-level1.lzh", "dos-readonly-level0.lzh",  "os2-times-level3.lzh",
    "os9-6809-dirs-level2.lzh", "os9-68k-level1.lzh",          "windows-times-level2.lzh", "pmarc-comment-level0.pma",
};

// A stored level-2 member of OS byte 'A' with the given chain after its file name.
std::string amigaMember(std::string_view name, std::string_view body, const std::vector<ExtEntry>& more = {},
                        unsigned protection = 0, std::string_view method = "-lh0-") {
    std::vector<ExtEntry> chain{{0x01, std::string(name)}};
    chain.insert(chain.end(), more.begin(), more.end());
    std::string member = archive::withOsByte(archive::level2Stored(chain, body, method), 'A');
    member[archive::at::attribute] = static_cast<char>(protection);
    return member;
}

class RecordedMetadata : public EndToEnd {};

// Every field of every member, as the format's description defines it, through the JSON listing.
TEST_F(RecordedMetadata, JsonListingAsExpected) {
    for (const char* name : metaFixtures) {
        SCOPED_TRACE(name);
        writeFile(scratch() / name, readFile(fixturePath(name)));
        for (const char* mode : {"-l", "-t"}) {
            const RunResult r = withTimeZone("UTC", [&] { return run({mode, "--json", name}); });
            ASSERT_EQ(r.status, 0) << mode << r.err;
            writeFile(scratch() / "listing.jsonl", r.out);
            const std::string differences = commandOutput(
                "python3 '" LHX_TEST_SCRIPTS "/meta_fields.py' '" LHX_TEST_DATA "/meta/expected-meta.jsonl' '" +
                std::string(name) + "' '" + (scratch() / "listing.jsonl").string() + "'");
            EXPECT_EQ(differences, "") << mode;
        }
    }
}

// -l -v: the columns of -l unchanged, and below each member one line per item it records.
TEST_F(RecordedMetadata, VerboseListingLines) {
    const struct {
        const char* archive;
        std::vector<std::string> lines;
    } cases[] = {
        {"amiga-comment-level1.lzh", {"    comment: This is a comment on the file.", "    amiga: ----rwed"}},
        {"amiga-protection-level1.lzh", {"    amiga: ----rw-d"}},
        {"dos-readonly-level0.lzh", {"    msdos: R----A"}},
        {"os2-times-level3.lzh", {"    os/2: created 2011-12-03T21:29:04+00:00, accessed 2011-12-03T23:01:50+00:00"}},
        {"os9-6809-dirs-level2.lzh", {"    os9: ----r-wr"}},
        {"os9-68k-level1.lzh", {"    os9: --e--ewr"}},
        {"windows-times-level2.lzh",
         {"    windows: created 2010-01-01T05:00:00.0000000Z, accessed 2023-07-17T01:09:52.3020656Z"}},
        {"pmarc-comment-level0.pma", {"    comment: This is a comment attached to the file hello.txt."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        writeFile(scratch() / c.archive, readFile(fixturePath(c.archive)));
        const RunResult plain = withTimeZone("UTC", [&] { return run({"-l", c.archive}); });
        const RunResult verbose = withTimeZone("UTC", [&] { return run({"-l", "-v", c.archive}); });
        ASSERT_EQ(verbose.status, 0) << verbose.err;
        std::vector<std::string> lines = linesOf(plain.out);
        ASSERT_EQ(lines.size(), 2u) << plain.out;
        lines.insert(lines.begin() + 1, c.lines.begin(), c.lines.end());  // after the member
        EXPECT_EQ(linesOf(verbose.out), lines);
    }
}

TEST_F(RecordedMetadata, VerboseLinesOfCraftedMembers) {
    writeFile(
        scratch() / "a.lzh",
        amigaMember("c.txt", "",
                    {{0x3F,
                      "A\n\x1b"
                      "B"}}) +
            amigaMember("j.txt", "", {{0x71, "caf\xE9"}}, 0x45) +
            archive::withOsByte(
                archive::level2Stored(
                    {{0x01, "u"}, {0x50, "\x80\x81"s}, {0x51, "\xE8\x03\xE9\x03"s}, {0x53, "alice"}, {0x52, "staff"}},
                    ""),
                'U'));
    const RunResult r = run({"-l", "-v", "--names=utf-8", "a.lzh"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("    comment: A\\x0A\\x1BB")) << r.out;
    EXPECT_TRUE(has("    comment bytes: 636166e9")) << r.out;  // no UTF-8
    EXPECT_TRUE(has("    amiga: -s--r-e-")) << r.out;
    EXPECT_TRUE(has("    unix: -rw------- 1001/1000 alice/staff")) << r.out;
}

// A Mac member's Finder facts are known once it is decoded: -t, never -l.
TEST_F(RecordedMetadata, MacFactsOnceDecoded) {
    writeFile(scratch() / "m.lzh", readFile(fixturePath("macbinary-level2.lzh")));
    EXPECT_EQ(run({"-t", "-v", "m.lzh"}).out, "gpl-2\n    mac: ????\x2F????\n");  // "/" apart from "??"
    EXPECT_EQ(run({"-t", "m.lzh"}).out, "gpl-2\n");
    EXPECT_EQ(run({"-l", "-v", "m.lzh"}).out.find("mac:"), std::string::npos);
    // Level 0 has no OS byte, and no member of it is unwrapped.
    writeFile(scratch() / "m0.lzh", readFile(fixturePath("macbinary-level0.lzh")));
    EXPECT_NE(run({"-t", "--json", "m0.lzh"}).out.find(R"("mac_type":null,)"), std::string::npos);
    const RunResult listed = run({"-l", "--json", "m.lzh"});
    EXPECT_NE(listed.out.find(R"("mac_type":null,"mac_creator":null,"mac_finder_flags":null)"), std::string::npos);
    const RunResult tested = run({"-t", "--json", "m.lzh"});
    EXPECT_NE(tested.out.find(R"("mac_type":"????","mac_creator":"????","mac_finder_flags":256,)"
                              R"("mac_created":"2012-04-17T16:56:58","mac_modified":"2012-04-17T16:56:58")"),
              std::string::npos)
        << tested.out;
}

// --amiga: a level-0 member's attribute byte is protection, its names Latin-1.
TEST_F(RecordedMetadata, AmigaDeclaresLevelZeroMembers) {
    std::string member = storedMember("caf\xE9", "x");
    member[archive::at::attribute] = 0x02;
    writeFile(scratch() / "a.lzh", archive::withChecksum(member));
    const RunResult plain = run({"-l", "--json", "a.lzh"});
    EXPECT_NE(plain.out.find(R"("dos_attributes":2,)"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(R"("amiga_protection":null,)"), std::string::npos) << plain.out;
    const RunResult amiga = run({"-l", "--json", "--amiga", "a.lzh"});
    EXPECT_NE(amiga.out.find(R"("path":"café",)"), std::string::npos) << amiga.out;
    EXPECT_NE(amiga.out.find(R"("dos_attributes":null,)"), std::string::npos) << amiga.out;
    EXPECT_NE(amiga.out.find(R"("amiga_protection":2,"amiga_flags":"----rw-d",)"), std::string::npos) << amiga.out;
}

TEST_F(RecordedMetadata, AmigaMetaModes) {
    writeFile(scratch() / "a.lzh", amigaMember("a.txt", "a"));
    for (const char* bad : {"--amiga-meta=UAEM", "--amiga-meta=sidecar", "--amiga-meta="}) {
        const RunResult r = run({bad, "a.lzh"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
    const RunResult xattr = run({"--amiga-meta=xattr", "-l", "a.lzh"});
    EXPECT_EQ(xattr.status, runsWindowsProgram() ? 2 : 0) << xattr.err;
}

// ---------------------------------------------------------------------------
// FS-UAE sidecars.

class Sidecars : public EndToEnd {
protected:
    // Every .uaem file below dir, by its path relative to dir, with its bytes.
    static std::map<std::string, std::string> sidecarsBelow(const fs::path& dir) {
        std::map<std::string, std::string> found;
        if (!fs::exists(dir)) return found;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
            if (e.path().extension() == ".uaem") found[fs::relative(e.path(), dir).generic_string()] = readFile(e);
        }
        return found;
    }
};

// The real Amiga archives in any time zone: the Amiga's clock time, as stored.
TEST_F(Sidecars, OfTheRealAmigaArchives) {
    for (const char* name : {"amiga-comment-level1", "amiga-protection-level1"}) {
        for (const char* zone : {"UTC", "JST-9"}) {
            SCOPED_TRACE(std::string(name) + " " + zone);
            const std::string archive = std::string(name) + ".lzh";
            writeFile(scratch() / archive, readFile(fixturePath(archive)));
            fs::remove_all(scratch() / "out");
            const RunResult r = withTimeZone(zone, [&] { return run({"--amiga-meta=uaem", "-o", "out", archive}); });
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(sidecarsBelow(scratch() / "out"),
                      sidecarsBelow(fs::path(LHX_TEST_DATA) / "meta/expected-uaem" / name));
        }
    }
    EXPECT_EQ(fileAt("out/subdir/subdir2/hello.txt"), "hello world\n");
    const RunResult plain = run({"-o", "plain", "amiga-protection-level1.lzh"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(sidecarsBelow(scratch() / "plain").empty());
}

TEST_F(Sidecars, EscapesOfNamesAndComments) {
    const struct {
        std::string stored;
        std::string host;
    } names[] = {
        {"hello.txt", "hello.txt"}, {"what?", "what%3f"}, {"a.", "a%2e"},         {"CON", "CO%4e"},
        {"con.txt", "co%6e.txt"},   {"COM1", "CO%4d1"},   {"console", "console"}, {"x.uaem", "x.uae%6d"},
        {"caf\xE9", "café"},        {"tab\t", "tab%09"},  {"100%", "100%25"},
    };
    std::string archive;
    for (const auto& n : names) archive += amigaMember(n.stored, "b", {}, 0x02);
    archive += amigaMember("note", "n", {{0x71, "50% off \"now\"\n\xE9"}});
    writeFile(scratch() / "a.lzh", archive);
    const RunResult r = withTimeZone("UTC", [&] { return run({"--amiga-meta=uaem", "a.lzh"}); });
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& n : names) {
        SCOPED_TRACE(n.host);
        EXPECT_EQ(fileAt("testout/" + n.host), "b");
        EXPECT_EQ(fileAt("testout/" + n.host + ".uaem"), "----rw-d 2005-06-16 10:05:03.00 \n");
    }
    EXPECT_EQ(fileAt("testout/note.uaem"), "----rwed 2005-06-16 10:05:03.00 50%25 off %22now%22%0a%e9\n");
    // The printed lines stay the decoded paths.
    EXPECT_NE(r.out.find("what?\n"), std::string::npos) << r.out;
}

TEST_F(Sidecars, WrittenReplacedRemovedAndKept) {
    // A directory member with a comment, a file with protection, one with neither.
    std::string dir =
        archive::withOsByte(archive::level2Stored({{0x02, "d\xFF"}, {0x71, "a directory"}}, "", "-lhd-"), 'A');
    dir[archive::at::attribute] = 0;
    writeFile(scratch() / "a.lzh", dir + amigaMember("p.txt", "p", {}, 0x05) + amigaMember("plain.txt", "q"));
    writeFile(scratch() / "testout/p.txt.uaem", "stale protection\n");
    writeFile(scratch() / "testout/plain.txt.uaem", "stale\n");
    const RunResult r = withTimeZone("UTC", [&] { return run({"--amiga-meta=uaem", "a.lzh"}); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("testout/d.uaem"), "----rwed 2005-06-16 10:05:03.00 a directory\n");
    EXPECT_EQ(fileAt("testout/p.txt.uaem"), "----r-e- 2005-06-16 10:05:03.00 \n");
    EXPECT_FALSE(exists("testout/plain.txt.uaem"));
    EXPECT_TRUE(exists("testout/plain.txt"));

    // Kept by --overwrite=never: neither the file nor its sidecar is touched.
    writeFile(scratch() / "testout/p.txt", "mine");
    writeFile(scratch() / "testout/p.txt.uaem", "my sidecar\n");
    const RunResult kept = run({"--amiga-meta=uaem", "--overwrite=never", "a.lzh"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(fileAt("testout/p.txt"), "mine");
    EXPECT_EQ(fileAt("testout/p.txt.uaem"), "my sidecar\n");

    // --no-attributes still writes sidecars.
    fs::remove_all(scratch() / "testout");
    EXPECT_EQ(run({"--amiga-meta=uaem", "--no-attributes", "a.lzh"}).status, 0);
    EXPECT_TRUE(exists("testout/p.txt.uaem"));
}

// A link in a sidecar's place is a failure of that sidecar, as of a file: never followed, never replaced.
TEST_F(Sidecars, NeverThroughALink) {
    if (runsWindowsProgram()) GTEST_SKIP() << "links are POSIX's";
    writeFile(scratch() / "a.lzh", amigaMember("p.txt", "p", {}, 0x02) + amigaMember("q.txt", "q", {}, 0x02));
    writeFile(scratch() / "outside", "outside\n");
    fs::create_directories(scratch() / "testout");
    fs::create_symlink(scratch() / "outside", scratch() / "testout/p.txt.uaem");
    const RunResult r = withTimeZone("UTC", [&] { return run({"--amiga-meta=uaem", "a.lzh"}); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "p.txt\nq.txt\n");
    EXPECT_EQ(r.err, "lhx: testout\\p.txt.uaem: delete file: is a symbolic link\n");
    EXPECT_EQ(fileAt("outside"), "outside\n");
    EXPECT_TRUE(fs::is_symlink(scratch() / "testout/p.txt.uaem"));
    EXPECT_EQ(fileAt("testout/q.txt.uaem"), "----rw-d 2005-06-16 10:05:03.00 \n");  // the rest goes on
}

// The time of a sidecar: an Amiga member's as stored whatever the zone; another's in the local zone.
TEST_F(Sidecars, Times) {
    const std::string amiga = amigaMember("a.txt", "a", {}, 0x02);
    const auto stamp = [](std::string member, uint32_t seconds) {
        for (int i = 0; i < 4; ++i)
            member[static_cast<size_t>(archive::at::time + i)] = static_cast<char>(seconds >> (8 * i));
        return member;
    };
    const std::string other = archive::withOsByte(archive::level2Stored({{0x01, "m.txt"}, {0x3F, "hello"}}, "m"), 'M');
    writeFile(scratch() / "a.lzh", stamp(amiga, 329692014) + stamp(other, 1262304000));
    const RunResult r = withTimeZone("CET-1", [&] { return run({"--amiga-meta=uaem", "a.lzh"}); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("testout/a.txt.uaem"), "----rw-d 1980-06-12 21:06:54.00 \n");
    EXPECT_EQ(fileAt("testout/m.txt.uaem"), "----rwed 2010-01-01 01:00:00.00 hello\n");
}

// uaem implies --amiga: the archive bit of a level-0 MS-DOS member reads as p.
TEST_F(Sidecars, LevelZeroArchivesAreAmigaArchives) {
    writeFile(scratch() / "a.lzh", storedMember("f.txt", "f"));
    const RunResult r = run({"--amiga-meta=uaem", "a.lzh"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("testout/f.txt.uaem").substr(0, 9), "--p-rwed ");
}

// ---------------------------------------------------------------------------
// Extended attributes (POSIX).

TEST_F(Sidecars, ExtendedAttributes) {
    if (runsWindowsProgram()) GTEST_SKIP() << "no extended attributes on Windows";
    writeFile(scratch() / "a.lzh",
              amigaMember("s.txt", "s", {{0x71, "caf\xE9"}}, 0x40) + amigaMember("e.txt", "e", {}, 0x02));
    const mode_t saved = ::umask(022);
    const RunResult r = run({"--amiga-meta=xattr", "a.lzh"});
    ::umask(saved);
    char value[64] = {};
    const ssize_t size = ::getxattr((scratch() / "testout/s.txt").c_str(), "user.amiga_comment", value, sizeof value);
    if (size < 0 && errno == ENOTSUP) {
        // One line for the archive, every file still written, status 1.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
        EXPECT_EQ(fileAt("testout/e.txt"), "e");
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::string(value, static_cast<size_t>(size)), "café");
    const ssize_t flags =
        ::getxattr((scratch() / "testout/s.txt").c_str(), "user.amiga_protection", value, sizeof value);
    EXPECT_EQ(std::string(value, static_cast<size_t>(std::max<ssize_t>(flags, 0))), "-s--");
    EXPECT_LT(::getxattr((scratch() / "testout/e.txt").c_str(), "user.amiga_protection", value, sizeof value), 0);
    struct stat info {};
    ASSERT_EQ(::stat((scratch() / "testout/e.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // e denied: rw- for everyone, masked
    ASSERT_EQ(::stat((scratch() / "testout/s.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace e2e
