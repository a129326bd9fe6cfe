// lhx -c: a tree of files, directories and a link written at every method,
// header level and a spread of compression levels, read back by the
// program's own reader (-t, extraction, -l --json) byte for byte, path for
// path, with times, modes and the link's target; the refusals and what is
// left out; failures that must leave an old archive untouched and no new file
// behind; the archive never put into itself; -C, -i, -x, the empty archive
// and --json.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Kind = SourceEntry::Kind;

// The names in a directory other than those given.
std::vector<std::string> namesBeside(const fs::path& dir, const std::vector<std::string>& expected) {
    // The names come in the unspecified order of directory_iterator, so callers only test the
    // result for being empty and never compare it with a list of several names.
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // A name in `expected` that is not in the directory goes unreported, so a caller may list
        // a file that exists in some runs only, such as same.lzh below.
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
    }
    return others;
}

using Json = nlohmann::ordered_json;

// Splits at line feeds and parses each piece as one object. Json is the ordered variant, so dump()
// gives the keys back in the order they were printed and can be compared as text. A blank or
// malformed line makes parse throw, which fails the test.
std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> objects;
    for (size_t start = 0; start < out.size();) {
        // For the last line without a line feed, `end` is npos and the huge count in substr is cut
        // to the rest of the text. With one, as in "{}\n", end is 2 and start becomes 3, the size,
        // so no empty piece is parsed.
        const size_t end = out.find('\n', start);
        objects.push_back(Json::parse(out.substr(start, end - start)));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return objects;
}

// The path a member of the entry is listed under ('/' between levels, a directory's ending in '/').
std::string listedPath(const SourceEntry& e) { return e.kind == Kind::Directory ? e.path + "/" : e.path; }

// Fixture for the tests of -c. makeTree writes a tree and returns the list it was made from; a
// test archives it, and expectReadsBack holds the archive against that same list through -t,
// extraction and -l --json.
class Create : public EndToEnd {
protected:
    // Returns void, as the ASSERT_ macros in its body leave with a plain return. The body stands
    // at the end of the file.
    void expectInterruptedWriteLeaves(const char* option, const std::string& old);

    // The tree below scratch()/src, archived with -C src as its contents.
    std::vector<SourceEntry> makeTree(bool large) {
        std::vector<SourceEntry> entries = sourceTree(large);
        makeSourceTree(scratch() / "src", entries);
        return entries;
    }

    // Everything the reader gives back of a.lzh is the tree's.
    void expectReadsBack(const std::vector<SourceEntry>& entries, const std::string& archive = "a.lzh") {
        const RunResult tested = run({"-t", archive});
        EXPECT_EQ(tested.status, 0) << tested.err;

        // Extracted into "out", apart from src, so that the files compared come from the archive
        // and not from the tree itself.
        const RunResult extracted = run({"-o", "out", archive});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(extracted.out, tested.out);
        // Unix permission bits are compared only when the program is not the Windows build, here
        // and in the listing below.
        const bool modes = !runsWindowsProgram();
        for (const SourceEntry& e : entries) {
            SCOPED_TRACE(e.path);
            const fs::path at = scratch() / "out" / fs::u8path(e.path);
            switch (e.kind) {
            case Kind::File:
                // EXPECT_TRUE on a comparison, not EXPECT_EQ, which would print both contents on a
                // mismatch, megabytes of them for the large file.
                EXPECT_TRUE(readFile(at) == e.bytes) << "the bytes differ";
                EXPECT_EQ(modificationTime(at), e.time);
                if (modes) {
                    EXPECT_EQ(fs::status(at).permissions() & fs::perms::mask, fs::perms(e.mode));
                }
                break;
            // The times of directories and links are not read from the extracted tree; they are
            // checked through the listing's mtime below.
            case Kind::Directory:
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
                if (modes) {
                    EXPECT_EQ(fs::status(at).permissions() & fs::perms::mask, fs::perms(e.mode));
                }
                break;
            case Kind::Link:
                // symlink_status looks at the link itself where status would look at its target.
                // The check is fatal because read_symlink throws on anything that is not a link.
                ASSERT_TRUE(fs::is_symlink(fs::symlink_status(at)));
                EXPECT_EQ(fs::read_symlink(at).string(), e.target);
                break;
            }
        }

        const RunResult listed = run({"-l", "--json", archive});
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::map<std::string, Json> members;
        for (const Json& o : jsonLines(listed.out)) {
            // An object without a path, such as the totals, is no member. Members with equal paths
            // would fall together in the map, so the count compared below shows a missing, extra
            // or doubled path.
            if (o.contains("path")) members[o["path"].get<std::string>()] = o;
        }
        EXPECT_EQ(members.size(), entries.size());
        for (const SourceEntry& e : entries) {
            SCOPED_TRACE(e.path);
            const auto found = members.find(listedPath(e));
            ASSERT_NE(found, members.end());
            const Json& o = found->second;
            EXPECT_EQ(o["kind"], e.kind == Kind::File ? "file" : e.kind == Kind::Directory ? "directory" : "link");
            EXPECT_EQ(o["mtime"], e.time);
            // Also compared for directories and links, whose listed size has to equal that of the
            // entry's bytes.
            EXPECT_EQ(o["size"], e.bytes.size());
            if (e.kind == Kind::Link) {
                EXPECT_EQ(o["link_target"], e.target);
            }
            if (modes && e.kind != Kind::Link) {
                // The mask drops the file type, which the stored mode may carry: 0100644 & 07777
                // is 0644.
                EXPECT_EQ(o["unix_mode"].get<unsigned>() & 07777, e.mode);
            }
        }
    }
};

// One row of the table below. The name serves as the test's suffix, where googletest takes only
// letters, digits and underscores, and as part of the kept archive's name.
struct WriteCase {
    std::string name;
    std::string method;
    int headerLevel;
    int level;
    bool large;  // with the 5 MB file
};

// Every method at every header level, the compression levels spread over them.
const WriteCase writeCases[] = {
    {"lh0_h0", "lh0", 0, 1, false}, {"lh0_h1", "lh0", 1, 9, false}, {"lh0_h2", "lh0", 2, 6, false},
    {"lh5_h0", "lh5", 0, 2, false}, {"lh5_h1", "lh5", 1, 4, false}, {"lh5_h2", "lh5", 2, 6, true},
    {"lh6_h0", "lh6", 0, 8, false}, {"lh6_h1", "lh6", 1, 3, false}, {"lh6_h2", "lh6", 2, 1, true},
    {"lh7_h0", "lh7", 0, 5, false}, {"lh7_h1", "lh7", 1, 7, false}, {"lh7_h2", "lh7", 2, 9, true},
};

// Create already brings the googletest fixture base, so the parameter comes in through
// WithParamInterface; TestWithParam would bring that base a second time.
class CreateEvery : public Create, public testing::WithParamInterface<WriteCase> {};

TEST_P(CreateEvery, ReadsBackExactly) {
    const WriteCase& c = GetParam();
    const std::vector<SourceEntry> entries = makeTree(c.large);
    // "." is taken below src because of -C, while a.lzh is still named from the working directory,
    // so the archive lies outside the tree it holds.
    const RunResult r = run({"-c", "--method=" + c.method, "--header-level=" + std::to_string(c.headerLevel),
                             "--level=" + std::to_string(c.level), "-C", "src", "a.lzh", "."});
    // Done before the checks, so that it also happens for a case that fails them.
    keepWritten("create-" + c.name + ".lzh", scratch() / "a.lzh");
    // Level 0 cannot say that its non-ASCII names are UTF-8: each such member is one line.
    const size_t warnings = c.headerLevel == 0 ? 2 : 0;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), warnings) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // One path line per member, in the member order: a directory before what it holds, names by their bytes.
    const RunResult listed = run({"-t", "a.lzh"});
    EXPECT_EQ(r.out, listed.out);
    // One line for each entry means that nothing of the tree was left out or split into two
    // members.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), entries.size());
    expectReadsBack(entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateEvery, testing::ValuesIn(writeCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// The arguments are given out of order on purpose: the output has to follow the bytes of the
// names. Hence sizes\16385.txt comes first and sizes\8191.txt after sizes\65537.txt, as '1' < '6'
// < '8'.
TEST_F(Create, MembersComeInTheWritersOrderWithTheirMethods) {
    makeTree(false);
    std::vector<std::string> args = {"-c", "-C", "src", "a.lzh", "nested", "random.bin", "one.bin", "sizes"};
    // The link is left out for the Windows build, and its line, the first of the expected text, is
    // cut off again below.
    if (!runsWindowsProgram()) args.push_back("link-to-one");
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected =
        "link-to-one -> one.bin\n"
        "nested\\\n"
        "nested\\a\\\n"
        "nested\\a\\b\\\n"
        "nested\\a\\b\\deep.txt\n"
        "nested\\empty\\\n"
        "one.bin\n"
        "random.bin\n"
        "sizes\\\n"
        "sizes\\16385.txt\n"
        "sizes\\65535.txt\n"
        "sizes\\65536.txt\n"
        "sizes\\65537.txt\n"
        "sizes\\8191.txt\n"
        "sizes\\8192.txt\n";
    if (runsWindowsProgram()) expected.erase(0, expected.find('\n') + 1);
    EXPECT_EQ(r.out, expected);
    const RunResult listed = run({"-l", "a.lzh"});
    std::map<std::string, std::string> methods;
    for (const ListedMember& m : parseListing(listed.out)) methods[m.path] = m.method;
    EXPECT_EQ(methods["random.bin"], "-lh0-");  // would not be smaller
    EXPECT_EQ(methods["one.bin"], "-lh0-");     // too short for a body
    // No --method is given, so this also pins lh5 as the method used by default for a file that
    // gets smaller.
    EXPECT_EQ(methods["sizes\\65537.txt"], "-lh5-");
    EXPECT_EQ(methods["nested\\"], "-lhd-");
    keepWritten("order.lzh", scratch() / "a.lzh");
}

// A file of a few stretches, written whole (-c) and added (-r) at thread
// counts from 1 to 8: one archive, which tests clean.
TEST_F(Create, TheSameArchiveWhateverTheThreads) {
    std::string text;
    for (int line = 0; text.size() < (5u << 19); ++line) text += "line " + std::to_string(line * 7919 % 100003) + "\n";
    writeFile(scratch() / "d" / "big.txt", text);
    writeFile(scratch() / "d" / "small.txt", text.substr(0, 30000));
    std::string first;
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=3", "--threads=8"}) {
        SCOPED_TRACE(threads);
        // Each thread count starts without an archive: -c then writes a new one, and -r has
        // exactly one member to copy before it adds big.txt.
        fs::remove(scratch() / "a.lzh");
        ASSERT_EQ(run({"-c", threads, "--level=4", "a.lzh", "d/small.txt"}).status, 0);
        const RunResult added = run({"-r", threads, "--level=4", "a.lzh", "d/big.txt"});
        ASSERT_EQ(added.status, 0) << added.err;
        // The one-thread run comes first and sets the reference, so the comparison below says
        // something from the second count on.
        if (first.empty()) first = fileAt("a.lzh");
        EXPECT_EQ(fileAt("a.lzh"), first);
    }
    EXPECT_EQ(run({"-t", "a.lzh"}).status, 0);
    keepWritten("threads.lzh", scratch() / "a.lzh");
}

TEST_F(Create, JsonGivesOneObjectPerMemberAndTheTotals) {
    writeFile(scratch() / "d" / "x.txt", std::string(20000, 'x'));
    writeFile(scratch() / "d" / "hi.txt", "hi\n");
    const RunResult r = run({"-c", "--json", "a.lzh", "d"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Json> objects = jsonLines(r.out);
    // Three members, namely d/, d/hi.txt and d/x.txt, and the totals.
    ASSERT_EQ(objects.size(), 4u) << r.out;
    // Comparing the dumped text pins the order of the keys as well as their values, which
    // comparing the fields one by one would not.
    EXPECT_EQ(objects[0].dump(), R"({"path":"d/","kind":"directory","link_target":null,"method":"-lhd-","size":0,)"
                                 R"("compressed_size":0,"crc16":"0000"})");
    EXPECT_EQ(objects[1].dump(), R"({"path":"d/hi.txt","kind":"file","link_target":null,"method":"-lh0-","size":3,)"
                                 R"("compressed_size":3,"crc16":"8b2f"})");
    EXPECT_EQ(objects[2]["path"], "d/x.txt");
    // The compressed size of x.txt depends on the compressor, so no number is written down for it;
    // it is compared with the listing instead.
    EXPECT_EQ(objects[2]["method"], "-lh5-");
    // The listing of what was written says the same.
    const RunResult listed = run({"-l", "--json", "a.lzh"});
    const std::vector<Json> read = jsonLines(listed.out);
    ASSERT_EQ(read.size(), 4u);
    for (const char* field : {"path", "method", "size", "compressed_size", "crc16"}) {
        EXPECT_EQ(objects[2][field], read[2][field]) << field;
    }
    // The 3 is hi.txt, stored as it is; the directory adds 0. The uncompressed total is likewise
    // 20000 + 3 = 20003, and the directory counts among the 3 members.
    const uint64_t compressed = objects[2]["compressed_size"].get<uint64_t>() + 3;
    EXPECT_EQ(objects[3].dump(), R"({"totals":{"archive":"a.lzh","members":3,"size":20003,"compressed_size":)" +
                                     std::to_string(compressed) + R"(,"failed":0}})");
    keepWritten("json.lzh", scratch() / "a.lzh");
}

TEST_F(Create, AnEmptySetWritesTheOneByteArchive) {
    writeFile(scratch() / "d" / "x.txt", "x");
    // Three ways to an empty set: no paths at all, an -i that matches nothing, and an -x that
    // takes out d. The last shows that excluding a directory also excludes x.txt in it. None of
    // them is an error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", "a.lzh"},
                                                 {"-c", "-i", "*.none", "a.lzh", "d"},
                                                 {"-c", "-x", "d", "a.lzh", "d"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // The single zero byte is the end mark of an archive, standing where the next member's
        // header size would be.
        EXPECT_EQ(fileAt("a.lzh"), std::string(1, '\0'));
    }
    keepWritten("empty.lzh", scratch() / "a.lzh");
}

TEST_F(Create, PatternsChooseByTheStoredPath) {
    makeTree(false);
    // Several -i add up, and -x wins over them. "nested" takes all below it, and "*" also matches
    // '/': "*.txt" removes sizes/8191.txt and nested/a/b/deep.txt, so only directories remain.
    const RunResult r = run({"-c", "-C", "src", "-i", "sizes/*", "-i", "nested", "-x", "*.txt", "a.lzh", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    // "sizes/*" takes the directory itself too: "*" matches nothing as well.
    EXPECT_EQ(r.out, "nested\\\nnested\\a\\\nnested\\a\\b\\\nnested\\empty\\\nsizes\\\n");
}

TEST_F(Create, DirectoryOptionTakesAndStoresPathsRelativeToIt) {
    writeFile(scratch() / "top" / "in" / "x.txt", "x\n");
    fs::create_directories(scratch() / "elsewhere");
    // The archive is named from the working directory, the paths from -C's.
    const RunResult r = run({"-c", "-C", "top", "elsewhere/a.lzh", "in", "in/x.txt"});
    EXPECT_EQ(r.out, "in\\\nin\\x.txt\n");
    EXPECT_EQ(r.err, "lhx: \"in/x.txt\": a member of the same path is already in the archive; skipped\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run({"-t", "elsewhere/a.lzh"}).out, "in\\\nin\\x.txt\n");
}

// What is refused or changed: one line each, the rest written.
TEST_F(Create, RefusesAndStripsWithOneLineEach) {
    writeFile(scratch() / "w" / "ok.txt", "ok\n");
    writeFile(scratch() / "w" / "sub" / "in.txt", "in\n");
    const std::string absolute = (scratch() / "w" / "ok.txt").string();
    // "sub/../ok.txt" is refused even though it would stay inside w: any ".." component is enough.
    // "./sub//in.txt" is tidied to sub/in.txt without a message.
    const RunResult r = run({"-c", "-C", "w", "a.lzh", "../w/ok.txt", "sub/../ok.txt", absolute, "./sub//in.txt"});
    // Only the leading '/' goes; the rest of the absolute path is kept as the stored path.
    const std::string stored = absolute.substr(1);
    EXPECT_EQ(r.err,
              "lhx: cannot archive \"../w/ok.txt\": a \"..\" component is refused\n"
              "lhx: cannot archive \"sub/../ok.txt\": a \"..\" component is refused\n"
              "lhx: \"" +
                  absolute + "\": stored as \"" + stored + "\"\n");
    // Members come in the order of their names, not of the arguments, so the last argument is
    // first here. This expects the scratch path without its '/' to sort after "sub", as one
    // starting with "tmp" does.
    EXPECT_EQ(
        r.out, "sub\\in.txt\n" + [&] {
            std::string line = stored;
            std::replace(line.begin(), line.end(), '/', '\\');
            return line + "\n";
        }());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run({"-t", "a.lzh"}).status, 0);
    keepWritten("refusals.lzh", scratch() / "a.lzh");
}

TEST_F(Create, LeavesOutWhatItCannotStoreAndSaysSo) {
    if (runsWindowsProgram()) GTEST_SKIP() << "no FIFOs or backslashes in names on Windows";
    writeFile(scratch() / "w" / "ok.txt", "ok\n");
    writeFile(scratch() / "w" / "back\\slash.txt", "b\n");
    // Opening a FIFO for reading normally blocks until a writer comes, so a program that did not
    // look at the kind of file first would hang here.
    ASSERT_EQ(::mkfifo((scratch() / "w" / "fifo").c_str(), 0644), 0);
    const RunResult r = run({"-c", "a.lzh", "w"});
    EXPECT_EQ(r.out, "w\\\nw\\ok.txt\n");
    // The lines do not follow the names' order: the FIFO's comes before that of back\slash.txt. A
    // '\' cannot be kept in a name because it separates the levels of a stored path.
    EXPECT_EQ(r.err,
              "lhx: w/fifo: is a FIFO; left out\n"
              "lhx: cannot archive \"w/back\\slash.txt\": a name holds a '\\'\n")
        << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run({"-t", "a.lzh"}).out, "w\\\nw\\ok.txt\n");
}

TEST_F(Create, AFileThatCannotBeReadIsLeftOut) {
    if (runsWindowsProgram()) GTEST_SKIP() << "POSIX files only";
    writeFile(scratch() / "ok.txt", "ok\n");
    std::vector<std::string> args = {"-c", "a.lzh", "ok.txt"};
    // The walk reports what it strips, then the writing what it cannot read, in member order.
    std::string expected = fs::exists("/proc/self/mem") ? "lhx: \"/proc/self/mem\": stored as \"proc/self/mem\"\n" : "";
    // A program that runs with root's overrides could read the file in spite of its mode, so the
    // case is added only where permissions bind it.
    if (programObeysPermissions()) {
        writeFile(scratch() / "closed.txt", "closed\n");
        fs::permissions(scratch() / "closed.txt", fs::perms::none);
        args.push_back("closed.txt");
        expected += "lhx: closed.txt: open for reading: Permission denied\n";
    }
    // Its first byte is at an address no process maps: reading it fails.
    if (fs::exists("/proc/self/mem")) {
        args.push_back("/proc/self/mem");
        expected += "lhx: /proc/self/mem: read: Input/output error\n";
    }
    // Still the three arguments it began with: neither unreadable file could be set up.
    if (args.size() == 3) GTEST_SKIP() << "no file here that cannot be read";
    const RunResult r = run(args);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "ok.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run({"-t", "a.lzh"}).out, "ok.txt\n");
}

// Many small files, compressed side by side above one thread, and files
// among them that cannot be opened or read: at every thread count the same
// archive, lines, messages and status.
TEST_F(Create, ManySmallFilesGiveTheSameArchiveWhateverTheThreads) {
    // Without -c and the thread count, which each run puts in front. Its size also tells later
    // whether /proc/self/mem was added.
    std::vector<std::string> args = {"a.lzh", "tree"};
    for (int k = 0; k < 60; ++k) {
        // File k has 97 * k lines: f0.txt is empty and f59.txt has 5723, so small and larger files
        // are compressed next to each other and may finish out of order.
        std::string text;
        for (int line = 0; line < k * 97; ++line)
            text.append("row ").append(std::to_string(line * k % 1009)).append("\n");
        std::string name = std::to_string(k);
        name.insert(name.begin(), 'f');
        writeFile(scratch() / "tree" / name.append(".txt"), text);
    }
    if (!runsWindowsProgram() && programObeysPermissions()) {
        // The name sorts between f30.txt and f31.txt, which puts the failure in the middle of the
        // members and not at an end.
        writeFile(scratch() / "tree" / "f30closed.txt", "closed\n");
        fs::permissions(scratch() / "tree" / "f30closed.txt", fs::perms::none);
    }
    if (!runsWindowsProgram() && fs::exists("/proc/self/mem")) args.push_back("/proc/self/mem");
    RunResult first;
    std::string firstArchive;
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=4", "--threads=8"}) {
        SCOPED_TRACE(threads);
        fs::remove(scratch() / "a.lzh");
        std::vector<std::string> withThreads = {"-c", threads};
        withThreads.insert(withThreads.end(), args.begin(), args.end());
        const RunResult r = run(withThreads);
        // The one-thread run is the reference for all four comparisons; the later runs have to
        // match it.
        if (firstArchive.empty()) {
            first = r;
            firstArchive = fileAt("a.lzh");
        }
        EXPECT_EQ(r.out, first.out);
        EXPECT_EQ(r.err, first.err);
        EXPECT_EQ(r.status, first.status);
        EXPECT_EQ(fileAt("a.lzh"), firstArchive);
    }
    EXPECT_EQ(run({"-t", "a.lzh"}).status, 0);
    // Only where the file was added; otherwise its message cannot be there.
    if (args.size() > 2) {
        EXPECT_NE(first.err.find("/proc/self/mem: read: Input/output error"), std::string::npos);
    }
}

TEST_F(Create, NeverPutsTheArchiveIntoItself) {
    writeFile(scratch() / "x.txt", "x\n");
    writeFile(scratch() / "a.lzh", "old");
    // The old a.lzh lies in the directory being walked, so the walk meets it. Leaving it out is
    // reported but, unlike a FIFO, leaves the status at 0.
    const RunResult r = run({"-c", "a.lzh", "."});
    EXPECT_EQ(r.out, "x.txt\n");
    EXPECT_EQ(r.err, std::string("lhx: .") + (runsWindowsProgram() ? "\\" : "/") +
                         "a.lzh: is the archive being written; left out\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run({"-t", "a.lzh"}).out, "x.txt\n");
    // A second name of the same file is the same file.
    if (!runsWindowsProgram()) {
        // Made after the first run, so that it names the archive as it is now. The names differ,
        // so the program has to recognise the file by its identity.
        fs::create_hard_link(scratch() / "a.lzh", scratch() / "same.lzh");
        const RunResult again = run({"-c", "a.lzh", "same.lzh", "x.txt"});
        EXPECT_EQ(again.err, "lhx: same.lzh: is the archive being written; left out\n");
        EXPECT_EQ(again.out, "x.txt\n");
    }
    // Nothing besides the files made here may remain. same.lzh may be listed even where no link
    // was made, as absent names are ignored.
    EXPECT_EQ(namesBeside(scratch(), {"x.txt", "a.lzh", "same.lzh"}), std::vector<std::string>{});
}

TEST_F(Create, ReplacesAnArchiveKeepingItsPermissions) {
    writeFile(scratch() / "x.txt", "x\n");
    writeFile(scratch() / "a.lzh", "old");
    // 0640 differs from what a new file would get under the common umask 022, which is 0644, so
    // permissions that were not carried over would show.
    if (!runsWindowsProgram()) fs::permissions(scratch() / "a.lzh", fs::perms(0640));
    const RunResult r = run({"-c", "a.lzh", "x.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"-t", "a.lzh"}).out, "x.txt\n");
    if (runsWindowsProgram()) return;
    EXPECT_EQ(fs::status(scratch() / "a.lzh").permissions() & fs::perms::mask, fs::perms(0640));
    // A new archive: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask can be read only by setting it, so it was put back above before this run, which
    // inherits it. With 022 the new archive gets 0666 & ~022 = 0644.
    ASSERT_EQ(run({"-c", "b.lzh", "x.txt"}).status, 0);
    EXPECT_EQ(fs::status(scratch() / "b.lzh").permissions() & fs::perms::mask, fs::perms(0666 & ~mask));
}

TEST_F(Create, RefusesADirectoryAsTheArchiveBeforeWriting) {
    writeFile(scratch() / "x.txt", "x\n");
    fs::create_directory(scratch() / "d");
    const RunResult r = run({"-c", "d", "x.txt"});
    EXPECT_EQ(r.err, "lhx: d: create: Is a directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Neither the failure line nor the empty output would show a new file left behind beside d, so
    // the directory is looked at too.
    EXPECT_EQ(namesBeside(scratch(), {"x.txt", "d"}), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(scratch() / "d"));
}

TEST_F(Create, DereferenceStoresWhatLinksReach) {
    if (runsWindowsProgram()) GTEST_SKIP() << "no links made on Windows";
    writeFile(scratch() / "w" / "target.txt", "t\n");
    fs::create_symlink("target.txt", scratch() / "w" / "link.txt");
    // The link leads back to w itself. Following it without noting the directories already walked
    // would give w/loop/loop/... and so on; instead it is reported once, and the status is 1.
    fs::create_directory_symlink(".", scratch() / "w" / "loop");
    const RunResult r = run({"-c", "-h", "a.lzh", "w"});
    EXPECT_EQ(r.out, "w\\\nw\\link.txt\nw\\target.txt\n");
    EXPECT_EQ(r.err, "lhx: w/loop: the same directory as one walked already; not walked again\n") << r.err;
    EXPECT_EQ(r.status, 1);
    const RunResult extracted = run({"-o", "out", "a.lzh"});
    EXPECT_EQ(extracted.status, 0);
    EXPECT_FALSE(fs::is_symlink(scratch() / "out" / "w" / "link.txt"));
    EXPECT_EQ(fileAt("out/w/link.txt"), "t\n");
}

TEST_F(Create, OptionsOfWritingAreRefusedWhereTheyMeanNothing) {
    // Each row is a command line that is refused before any work: status 2, where a failure during
    // the work gives 1. The messages are compared whole, so a changed wording has to be changed
    // here too.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--method=lh4", "-c", "a.lzh"}, "option --method takes lh0, lh5, lh6 or lh7, not lh4"},
        {{"-c", "--names=euc-jp", "a.lzh"}, "option --names takes utf-8, cp932 or utf-8+utf-16 with -c, not euc-jp"},
        {{"--level=3", "a.lzh"}, "option --level needs -c, -r or -u"},
        {{"-c"}, "option -c needs the name of the archive to create"},
        {{"-c", "-t", "a.lzh"}, "options -t and -c exclude each other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = runCreatingNothing(c.args);
        EXPECT_EQ(r.err, "lhx: " + c.message + " (see lhx --help)\n");
        EXPECT_EQ(r.status, 2);
    }
}

TEST_F(Create, NamesAreWrittenInTheEncodingAsked) {
    writeFile(scratch() / fs::u8path("日本.txt"), "j\n");
    writeFile(scratch() / fs::u8path("Größe.txt"), "g\n");
    for (const char* names : {"utf-8", "cp932", "utf-8+utf-16"}) {
        SCOPED_TRACE(names);
        const RunResult r = run({"-c", std::string("--names=") + names, "a.lzh", "日本.txt", "Größe.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        keepWritten(std::string("names-") + names + ".lzh", scratch() / "a.lzh");
        const RunResult listed = run({"-l", "--json", "a.lzh"});
        const std::vector<Json> objects = jsonLines(listed.out);
        // Two members and the totals. 'G' is 0x47 and sorts before the first byte of 日 in UTF-8
        // (e6) as in CP932 (93), so the order is the same for all three settings.
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(objects[0]["path"], "Größe.txt");
        EXPECT_EQ(objects[1]["path"], "日本.txt");
        // CP932 where every character has a form in it: "日本" is 93 fa 96 7b there.
        if (std::string(names) == "cp932") {
            // The four bytes of the two characters, then 2e 74 78 74 for ".txt". Only this name is
            // checked: ö and ß have no form in CP932.
            EXPECT_EQ(objects[1]["raw_name"], "93fa967b2e747874");
        }
    }
}

// Root only: a tmpfs too small for the archive.
class CreateOnAFullDisk : public Create {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        fs::create_directories(scratch() / "full");
        // 256 KiB is far less than the 1000000 random bytes of big.bin, which do not compress, so
        // the write has to run out of space.
        if (::mount("tmpfs", (scratch() / "full").c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        mounted_ = true;
    }
    // googletest calls TearDown even when SetUp skipped the test, so mounted_ keeps it from
    // unmounting what was never mounted. MNT_DETACH takes the file system out of the tree at once
    // even if something still uses it.
    void TearDown() override {
        if (mounted_) ::umount2((scratch() / "full").c_str(), MNT_DETACH);
    }

private:
    bool mounted_ = false;
};

TEST_F(CreateOnAFullDisk, LeavesTheOldArchiveAsItWasAndNoNewFile) {
    std::string random(1000000, '\0');
    std::mt19937 generator(7);
    for (char& c : random) c = static_cast<char>(generator());
    writeFile(scratch() / "big.bin", random);
    writeFile(scratch() / "small.txt", "a member to keep\n");
    // Creating over any file, and adding to an archive, which copies its members first.
    for (const char* option : {"-c", "-r"}) {
        SCOPED_TRACE(option);
        // With -c any bytes will do as the old file, since they are only replaced. -r has to read
        // its old archive, so a real one with small.txt is written first.
        if (std::string(option) == "-c") {
            writeFile(scratch() / "full" / "a.lzh", "the old archive");
        } else {
            ASSERT_EQ(run({"-c", "full/a.lzh", "small.txt"}).status, 0);
        }
        const std::string old = fileAt("full/a.lzh");
        const RunResult r = run({option, "full/a.lzh", "big.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(isFailureLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(": write: No space left on device"), std::string::npos) << r.err;
        // The old archive can be unchanged only if the new one is written under another name and
        // takes its place at the end; the next check sees that this other file is gone.
        EXPECT_EQ(fileAt("full/a.lzh"), old);
        EXPECT_EQ(namesBeside(scratch() / "full", {"a.lzh"}), std::vector<std::string>{});
    }
}

TEST_F(Create, ASignalDuringTheWriteRemovesTheNewFile) {
    if (runsWindowsProgram()) GTEST_SKIP() << "the Windows build gets no POSIX signals";
    // Enough work at the strongest level that the new file is there for a while.
    std::string data(48 << 20, '\0');
    std::mt19937 generator(11);
    // Every fourth byte is a random value from 0 to 6 and the rest stay zero, so the 48 MiB hold
    // many near-repeats for the compressor to search through.
    for (size_t k = 0; k < data.size(); k += 4) data[k] = static_cast<char>(generator() % 7);
    writeFile(scratch() / "big.bin", data);
    writeFile(scratch() / "small.txt", "a member to keep\n");
    // Creating over any file, and adding to an archive, which copies its members first.
    for (const char* option : {"-c", "-r"}) {
        SCOPED_TRACE(option);
        if (std::string(option) == "-c") {
            writeFile(scratch() / "a.lzh", "the old archive");
        } else {
            ASSERT_EQ(run({"-c", "a.lzh", "small.txt"}).status, 0);
        }
        expectInterruptedWriteLeaves(option, fileAt("a.lzh"));
    }
}

// Runs lhx `option` --level=9 a.lzh big.bin, stopped by SIGTERM once its new
// file is there: the new file is gone and a.lzh holds `old`.
void Create::expectInterruptedWriteLeaves(const char* option, const std::string& old) {
    // Built before the fork, so that the child has only chdir, execl and _exit to call.
    const std::string workDir = scratch().string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // _exit, unlike exit, runs no exit handlers and flushes no buffers copied from the test
        // program. 126 and 127 also differ from the status expected below.
        if (::chdir(workDir.c_str()) != 0) ::_exit(126);
        ::execl(LHX_EXE, LHX_EXE, option, "--level=9", "--method=lh7", "a.lzh", "big.bin", nullptr);
        ::_exit(127);
    }
    // The new file's name is not assumed: anything besides these three counts. A test that puts
    // another file into the scratch directory has to add it here.
    const auto newFile = [this] { return !namesBeside(scratch(), {"a.lzh", "big.bin", "small.txt"}).empty(); };
    bool seen = false;
    // At most 60000 waits of 100 microseconds, so at least 6 seconds before it gives up.
    for (int tries = 0; tries < 60000 && !seen; ++tries) {
        seen = newFile();
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked only after the signal and waitpid, since returning earlier would leave the child
    // running in the scratch directory.
    ASSERT_TRUE(seen) << "no new file appeared";
    // The program has to catch the signal, clean up and exit by itself. Being killed by it would
    // fail here, and finishing before it came would give another status than 128 + 15 = 143.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_FALSE(newFile());
    EXPECT_EQ(fileAt("a.lzh"), old);
}

}  // namespace
}  // namespace e2e
