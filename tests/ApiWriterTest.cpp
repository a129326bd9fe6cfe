// The writing part of the C API: every kind of entry through the caller's
// functions, in pieces of 1, 7 and 65,536 bytes, with and without seek, read
// back through the reader; files from disk; a new file that replaces the old
// only when complete; calls out of order that change nothing; failures that
// end a writer.
#define LHX_EXPERIMENTAL
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ApiSupport.h"
#include "EndToEndSupport.h"
#include "MemoryOutput.h"
#include "TestSupport.h"
#include "WrittenArchives.h"
#include "lhx.h"

namespace {

namespace fs = std::filesystem;

using apitest::Writer;

// The output in memory, opened as a writer.
class CallbackOutput : public apitest::MemoryOutput {
public:
    // The output passes itself as the context of its functions, so it must stay in place for as
    // long as the writer may call them; the tests declare it before the writer, which is then
    // destroyed first. io() is called here, so withSeek and failAt are set before opening.
    Writer open(const lhx_writer_options* options = nullptr) {
        const lhx_write_io functions = io();
        return Writer(lhx_writer_open_callbacks(&functions, this, options));
    }
};

std::string textOf(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + ": the archive writer, pushed in pieces " +
                std::to_string(line * 7919 % 1000) + "\n";
    }
    // The last line usually overshoots; cutting it gives exactly the size asked for, and a size of
    // 0 gives an empty string.
    text.resize(size);
    return text;
}

// Bytes that do not compress, yet are the same in each run: the standard fixes the sequence of
// std::mt19937 for a given seed. Different seeds keep the files of one archive from being copies
// of each other.
std::string noiseOf(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string noise(size, '\0');
    // Each draw has 32 bits, of which the low eight are kept.
    for (char& c : noise) c = static_cast<char>(random());
    return noise;
}

// One entry to write and what the reader must give back.
struct NewEntry {
    std::string path;
    // LHX_FILE, LHX_DIRECTORY or LHX_LINK; it decides which of the fields below are used.
    int kind = LHX_FILE;
    // Stays empty for directories and links: writeEntries makes no write call for empty bytes, and
    // the writer refuses bytes for a directory.
    std::string bytes;
    // Handed to the writer for links only, and expected after " -> " when the link is read back.
    std::string target;
    // Permission bits without the file type. -1 means that none are given, and expectReadsBack
    // then expects the defaults; 0 would count as given.
    int32_t mode = -1;
    // Seconds since 1970 in UTC.
    int64_t mtime = 1700000000;
};

// The entries stand in the order in which they must come back, since expectReadsBack compares by
// position. The sizes cover an empty file, a few bytes, exactly 64 KiB and well above it, with
// both noise and text among the large ones.
const std::vector<NewEntry>& everyKind() {
    // Built on the first call and kept, so the noise and text are not generated again for each
    // combination of the tests that use them.
    static const std::vector<NewEntry> entries{
        {"docs", LHX_DIRECTORY, "", "", 0750, 1600000000},
        {"docs/64k.bin", LHX_FILE, noiseOf(65536, 1), "", -1, 1600000001},
        {"docs/empty.txt", LHX_FILE, "", "", 0600, 1600000002},
        {"docs/five.txt", LHX_FILE, "five!", "", -1, 1600000003},
        {"docs/link", LHX_LINK, "", "text.txt", -1, 1600000004},
        {"docs/noise.bin", LHX_FILE, noiseOf(300000, 2), "", 0755, 1600000005},
        {"docs/text.txt", LHX_FILE, textOf(300000), "", 0644, 1600000006},
        {"docs/z-noise.bin", LHX_FILE, noiseOf(270000, 3), "", -1, 1600000007},  // the temporary file again
        {"日本/名前.txt", LHX_FILE, "名前", "", -1, 1600000007},
    };
    return entries;
}

// Writes the entries, each file's bytes in pieces of `piece` bytes; 0 on success.
int writeEntries(lhx_writer* w, const std::vector<NewEntry>& entries, size_t piece, bool sizeKnown) {
    for (const NewEntry& e : entries) {
        // The initializer sets struct_size, without which the writer refuses the entry, and leaves
        // defaults in the fields not assigned below.
        lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
        entry.path = e.path.c_str();
        entry.kind = e.kind;
        entry.mtime = e.mtime;
        entry.mode = e.mode;
        // Only a link gets a target; a link without one is refused by lhx_writer_begin.
        if (e.kind == LHX_LINK) entry.link_target = e.target.c_str();
        // Without this the size keeps its initial value, and the writer learns the length only
        // when the entry ends.
        if (sizeKnown && e.kind == LHX_FILE) entry.size = static_cast<int64_t>(e.bytes.size());
        // Returning at the first failure, without closing, leaves that failure as the one
        // lhx_writer_error reports to the caller.
        if (lhx_writer_begin(w, &entry) != 0) return -1;
        // The last piece may be shorter: 300,000 bytes in pieces of 65,536 make four full pieces
        // and one of 37,856. An empty file makes no write call at all, and neither does a
        // directory or a link.
        for (size_t at = 0; at < e.bytes.size(); at += piece) {
            if (lhx_writer_write(w, e.bytes.data() + at, std::min(piece, e.bytes.size() - at)) != 0) return -1;
        }
        // Directories and links need their end as well; a begin or close before it is refused.
        if (lhx_writer_end(w) != 0) return -1;
    }
    return lhx_writer_close(w);
}

// The archive read back must hold exactly the entries, with their kinds,
// bytes, times and modes, every member check passing.
void expectReadsBack(const std::string& archive, const std::vector<NewEntry>& entries) {
    // Two passes over the same bytes: the first collects times and modes from the entries without
    // reading any body, the second opens the archive anew and reads the bodies through
    // walkArchive. Both lists are then compared with the entries by position.
    apitest::Reader reader = apitest::openMemory(archive);
    std::vector<std::pair<int64_t, uint32_t>> facts;
    const lhx_entry* entry = nullptr;
    // An error ends this loop just as the end of the archive does. It still shows, because the
    // list of facts then comes out too short for the size comparison below.
    for (size_t k = 0; lhx_next(reader.get(), &entry) == 1; ++k) {
        int64_t mtime = 0;
        uint32_t mode = 0;
        EXPECT_EQ(lhx_entry_mtime(entry, &mtime), 1);
        EXPECT_EQ(lhx_entry_unix_mode(entry, &mode), 1);
        facts.emplace_back(mtime, mode);
    }
    reader = apitest::openMemory(archive);
    const apitest::Walk walk = apitest::walkArchive(reader.get(), 7);
    EXPECT_EQ(walk.failure, "");
    // The sizes are asserted before anything is indexed. A failing ASSERT leaves only this
    // function, so the calling test carries on after it.
    ASSERT_EQ(walk.members.size(), entries.size());
    ASSERT_EQ(facts.size(), entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        const NewEntry& e = entries[k];
        SCOPED_TRACE(e.path);
        // The form in which a walk gives its lines: a directory ends in a slash, and a link shows
        // its target, as in "docs/link -> text.txt".
        const std::string line = e.kind == LHX_DIRECTORY ? e.path + "/"
                                 : e.kind == LHX_LINK    ? e.path + " -> " + e.target
                                                         : e.path;
        EXPECT_EQ(walk.members[k].line, line);
        EXPECT_EQ(walk.members[k].kind, e.kind);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print hundreds of thousands of
        // bytes.
        EXPECT_TRUE(walk.members[k].bytes == e.bytes);
        EXPECT_EQ(facts[k].first, e.mtime);
        // The file type bits of a Unix mode, in octal: directory, symbolic link, regular file.
        const uint32_t type = e.kind == LHX_DIRECTORY ? 0040000 : e.kind == LHX_LINK ? 0120000 : 0100000;
        // A link reads back as 0777 whatever mode was asked for. Otherwise a given mode wins over
        // the default of the kind. So "docs" with 0750 gives 0040750, "docs/five.txt" without a
        // mode gives 0100644, and "docs/link" gives 0120777.
        const uint32_t permissions = e.kind == LHX_LINK        ? 0777
                                     : e.mode >= 0             ? static_cast<uint32_t>(e.mode)
                                     : e.kind == LHX_DIRECTORY ? 0755
                                                               : 0644;
        EXPECT_EQ(facts[k].second, type | permissions);
    }
}

// Every kind, in pieces of 1, 7 and 65,536 bytes, with the sizes announced or
// not, through an output that seeks and one that cannot: one archive, the
// same bytes every way (the output that cannot seek keeps each member in a
// temporary file until it is complete), and it reads back exactly.
TEST(ApiWriter, EveryKindThroughCallbacksInPieces) {
    // The archive of the first of the twelve combinations (seek, pieces of 1 byte, sizes
    // announced); the other eleven are compared with it.
    std::string first;
    for (const bool withSeek : {true, false}) {
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
            for (const bool sizeKnown : {true, false}) {
                SCOPED_TRACE(std::string(withSeek ? "seek" : "no seek") + ", pieces of " + std::to_string(piece) +
                             (sizeKnown ? "" : ", sizes unknown"));
                CallbackOutput out;
                // Has to come before open(), where the table of functions is obtained.
                out.withSeek = withSeek;
                Writer w = out.open();
                ASSERT_EQ(writeEntries(w.get(), everyKind(), piece, sizeKnown), 0) << lhx_writer_error(w.get());
                EXPECT_EQ(lhx_writer_error_code(w.get()), LHX_OK);
                // Reading back once is enough, since the other combinations must give these very
                // bytes.
                if (first.empty()) {
                    first = out.bytes;
                    expectReadsBack(out.bytes, everyKind());
                    lhatest::keepWrittenArchive("api-every-kind.lzh", lhatest::bytesOf(out.bytes));
                } else {
                    EXPECT_TRUE(out.bytes == first);
                }
            }
        }
    }
}

// The options reach the archive: the method (a pushed file of noise above
// 64 KiB keeps its body, one that fits is stored), the header level and names.
TEST(ApiWriter, OptionsReachTheArchive) {
    struct Case {
        int method, level, headerLevel, names;
        // The method expected for the members that are not stored; the small ones must show
        // "-lh0-" in all cases.
        const char* textMethod;
    };
    // Together the rows cover header levels 0, 1 and 2, four methods, and compression levels from
    // 1 to 9.
    const Case cases[] = {
        {LHX_METHOD_LH5, 6, 2, LHX_NAMES_UTF8, "-lh5-"},  {LHX_METHOD_LH6, 1, 1, LHX_NAMES_UTF8_UTF16, "-lh6-"},
        {LHX_METHOD_LH7, 9, 0, LHX_NAMES_UTF8, "-lh7-"},  {LHX_METHOD_LH0, 6, 2, LHX_NAMES_CP932, "-lh0-"},
        {LHX_METHOD_LH5, 2, 1, LHX_NAMES_CP932, "-lh5-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textMethod + std::string(" header level ") + std::to_string(c.headerLevel));
        lhx_writer_options options;
        // The function form of LHX_WRITER_OPTIONS_INIT. It must run before the fields are
        // assigned, as it sets struct_size and the defaults.
        lhx_writer_options_init(&options);
        options.method = c.method;
        options.level = c.level;
        options.header_level = c.headerLevel;
        options.names = c.names;
        options.threads = 4;
        CallbackOutput out;
        Writer w = out.open(&options);
        // Large noise, small noise, large text and a single byte, in this order, which the list of
        // methods expected below follows. The last name has no directory, so its raw form can be
        // compared whole, and it needs characters outside ASCII to tell the encodings apart.
        const std::vector<NewEntry> entries{{"d/noise.bin", LHX_FILE, noiseOf(70000, 3), "", -1, 1700000000},
                                            {"d/small.bin", LHX_FILE, noiseOf(1000, 4), "", -1, 1700000000},
                                            {"d/text.txt", LHX_FILE, textOf(100000), "", -1, 1700000000},
                                            {"日本.txt", LHX_FILE, "x", "", -1, 1700000000}};
        // The sizes are left unknown, so the writer cannot tell beforehand that the first file
        // will pass 64 KiB: its 70,000 bytes arrive as 17 pieces of 4,096 and one of 368.
        ASSERT_EQ(writeEntries(w.get(), entries, 4096, false), 0) << lhx_writer_error(w.get());
        lhatest::keepWrittenArchive(
            std::string("api-options-") + std::to_string(c.method) + "-" + std::to_string(c.headerLevel) + ".lzh",
            lhatest::bytesOf(out.bytes));
        apitest::Reader reader = apitest::openMemory(out.bytes);
        const lhx_entry* entry = nullptr;
        std::vector<std::string> methods, paths;
        while (lhx_next(reader.get(), &entry) == 1) {
            EXPECT_EQ(lhx_entry_header_level(entry), c.headerLevel);
            methods.emplace_back(lhx_entry_method(entry));
            size_t size = 0;
            // The raw name is taken with its length, as bytes in the archive's own encoding and
            // not as converted text.
            paths.emplace_back(lhx_entry_raw_name(entry, &size), size);
            EXPECT_EQ(lhx_check(reader.get()), 0) << lhx_error(reader.get());
        }
        // With LHX_METHOD_LH0 all four are "-lh0-"; with the others the first and third show the
        // chosen method.
        EXPECT_EQ(methods, (std::vector<std::string>{c.textMethod, "-lh0-", c.textMethod, "-lh0-"}));
        // The CP932 form of the two characters is 93 FA 96 7B. The escape \x7b ends at the dot
        // because a dot is no hexadecimal digit. The other two settings both leave UTF-8 as the
        // raw name.
        EXPECT_EQ(paths.back(), c.names == LHX_NAMES_CP932 ? "\x93\xfa\x96\x7b.txt" : "日本.txt");
    }
}

// The method changes between members; the next member takes the new one.
TEST(ApiWriter, CompressionChangesBetweenMembers) {
    CallbackOutput out;
    Writer w = out.open();
    const std::string text = textOf(20000);
    // The same text goes into all three members, so that only the method set before each can make
    // them differ.
    const std::vector<NewEntry> one{{"a.txt", LHX_FILE, text, "", -1, 1700000000}};
    const std::vector<NewEntry> two{{"b.txt", LHX_FILE, text, "", -1, 1700000000}};
    const std::vector<NewEntry> three{{"c.txt", LHX_FILE, text, "", -1, 1700000000}};
    for (const auto& [entries, method] :
         {std::pair{&one, LHX_METHOD_LH0}, std::pair{&two, LHX_METHOD_LH7}, std::pair{&three, LHX_METHOD_LH6}}) {
        // Allowed before the first member and between an end and the next begin; inside a member
        // the call is refused, as MisuseChangesNothing shows.
        ASSERT_EQ(lhx_writer_set_compression(w.get(), method, 9), 0) << lhx_writer_error(w.get());
        const NewEntry& e = entries->front();
        lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
        entry.path = e.path.c_str();
        entry.mtime = e.mtime;
        ASSERT_EQ(lhx_writer_begin(w.get(), &entry), 0);
        ASSERT_EQ(lhx_writer_write(w.get(), e.bytes.data(), e.bytes.size()), 0);
        ASSERT_EQ(lhx_writer_end(w.get()), 0);
    }
    // The archive is complete only after a successful close, so it is read back from here on.
    ASSERT_EQ(lhx_writer_close(w.get()), 0);
    apitest::Reader reader = apitest::openMemory(out.bytes);
    const lhx_entry* entry = nullptr;
    std::vector<std::string> methods;
    while (lhx_next(reader.get(), &entry) == 1) methods.emplace_back(lhx_entry_method(entry));
    EXPECT_EQ(methods, (std::vector<std::string>{"-lh0-", "-lh7-", "-lh6-"}));
    expectReadsBack(out.bytes, {one[0], two[0], three[0]});
}

// Bytes handed over whole can be read again: noise of any size is stored.
TEST(ApiWriter, BytesAtHandAreStoredWhenNotSmaller) {
    // 200,000 bytes of noise are above the 64 KiB at which pushed noise keeps its compressed body,
    // so "-lh0-" for this member can only come from handing the bytes over whole.
    const std::vector<NewEntry> entries{{"d", LHX_DIRECTORY, "", "", -1, 1700000000},
                                        {"d/noise.bin", LHX_FILE, noiseOf(200000, 6), "", -1, 1700000000},
                                        {"d/text.txt", LHX_FILE, textOf(200000), "", -1, 1700000000}};
    for (const bool withSeek : {true, false}) {
        CallbackOutput out;
        out.withSeek = withSeek;
        Writer w = out.open();
        for (const NewEntry& e : entries) {
            lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
            entry.path = e.path.c_str();
            entry.kind = e.kind;
            entry.mtime = e.mtime;
            // One call takes the place of begin, write and end. A directory is accepted here as
            // long as it comes with no bytes.
            ASSERT_EQ(lhx_writer_add_bytes(w.get(), &entry, e.bytes.data(), e.bytes.size()), 0)
                << lhx_writer_error(w.get());
        }
        // A directory given with one byte is refused, and the writer stays usable: the close below
        // succeeds, and "e" is missing from the members read back.
        lhx_new_entry directory = LHX_NEW_ENTRY_INIT;
        directory.path = "e";
        directory.kind = LHX_DIRECTORY;
        const std::string before = out.bytes;
        EXPECT_EQ(lhx_writer_add_bytes(w.get(), &directory, "x", 1), -1);
        EXPECT_STREQ(lhx_writer_error(w.get()), "lhx_writer_add_bytes: \"e\" is not a file and takes no bytes");
        EXPECT_TRUE(out.bytes == before);
        ASSERT_EQ(lhx_writer_close(w.get()), 0);
        apitest::Reader reader = apitest::openMemory(out.bytes);
        const lhx_entry* entry = nullptr;
        std::vector<std::string> methods;
        while (lhx_next(reader.get(), &entry) == 1) methods.emplace_back(lhx_entry_method(entry));
        EXPECT_EQ(methods, (std::vector<std::string>{"-lhd-", "-lh0-", "-lh5-"}));
        expectReadsBack(out.bytes, entries);
    }
}

// Opening with bad options still gives a writer, not null. It carries the failure, its close
// returns -1 with the same message, and the output's write function is not called even once.
TEST(ApiWriter, OptionsOutOfRangeFailTheOpening) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this pointer, so each row can carry its own single
        // change.
        void (*change)(lhx_writer_options&);
        const char* message;
    };
    const Case cases[] = {
        {"method", [](lhx_writer_options& o) { o.method = 4; }, "method 4 is not written"},
        {"level", [](lhx_writer_options& o) { o.level = 10; }, "the compression level must be 1 to 9"},
        {"header level", [](lhx_writer_options& o) { o.header_level = 3; }, "header level 3 is not written"},
        {"names", [](lhx_writer_options& o) { o.names = LHX_NAMES_EUC_JP; },
         "lhx_writer_options: names 4 are not written"},
        {"struct_size", [](lhx_writer_options& o) { o.struct_size = 8; },
         "lhx_writer_options: struct_size 8 is too small (lhx_writer_options_init sets it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from valid defaults in each round, so that the one changed field is the only
        // possible cause of the failure.
        lhx_writer_options options = LHX_WRITER_OPTIONS_INIT;
        c.change(options);
        CallbackOutput out;
        Writer w = out.open(&options);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(lhx_writer_error_code(w.get()), LHX_ERR_USAGE);
        EXPECT_STREQ(lhx_writer_error(w.get()), c.message);
        EXPECT_EQ(lhx_writer_close(w.get()), -1);
        EXPECT_STREQ(lhx_writer_error(w.get()), c.message);
        EXPECT_EQ(out.writeCalls, 0u);
    }
    // Only write and seek are assigned, while truncate stays as the initializer leaves it. The
    // opening fails for that reason, so neither function has to do real work.
    lhx_write_io io = LHX_WRITE_IO_INIT;
    io.write = [](void*, const void*, size_t) { return 0; };
    io.seek = [](void*, uint64_t) { return 0; };
    Writer w(lhx_writer_open_callbacks(&io, nullptr, nullptr));
    EXPECT_STREQ(lhx_writer_error(w.get()), "lhx_writer_open_callbacks: seek and truncate come together or not at all");
}

// A call out of order, a bad argument, a path refused: the call fails with
// LHX_ERR_USAGE, the output is as it was, and the archive goes on.
TEST(ApiWriter, MisuseChangesNothing) {
    for (const bool withSeek : {true, false}) {
        SCOPED_TRACE(withSeek ? "seek" : "no seek");
        CallbackOutput out;
        out.withSeek = withSeek;
        Writer w = out.open();
        lhx_writer* writer = w.get();
        lhx_new_entry dir = LHX_NEW_ENTRY_INIT;
        dir.path = "d";
        dir.kind = LHX_DIRECTORY;
        dir.mtime = 1700000000;
        lhx_new_entry file = LHX_NEW_ENTRY_INIT;
        file.path = "d/f";
        file.mtime = 1700000000;
        lhx_new_entry refused = LHX_NEW_ENTRY_INIT;
        refused.path = "a/../b";
        // link_target is left unassigned, which is what makes this entry invalid.
        lhx_new_entry linkWithout = LHX_NEW_ENTRY_INIT;
        linkWithout.path = "l";
        linkWithout.kind = LHX_LINK;
        lhx_new_entry oddKind = LHX_NEW_ENTRY_INIT;
        oddKind.path = "k";
        oddKind.kind = 7;
        // It has no path either, but the message expected below is about struct_size: the size is
        // checked before the other fields are relied on.
        lhx_new_entry tooSmall = LHX_NEW_ENTRY_INIT;
        tooSmall.struct_size = 4;
        const std::string data = "some bytes";

        // The writer call stands in the argument list, so it has run before this body starts; the
        // code and message read here are those it left behind.
        auto expectMisuse = [&](const char* what, int result, const char* message) {
            SCOPED_TRACE(what);
            const std::string before = out.bytes;
            EXPECT_EQ(result, -1);
            EXPECT_EQ(lhx_writer_error_code(writer), LHX_ERR_USAGE);
            EXPECT_STREQ(lhx_writer_error(writer), message);
            EXPECT_TRUE(out.bytes == before);
        };
        expectMisuse("write outside an entry", lhx_writer_write(writer, data.data(), data.size()),
                     "lhx_writer_write: no member is begun (lhx_writer_begin)");
        expectMisuse("end outside an entry", lhx_writer_end(writer),
                     "lhx_writer_end: no member is begun (lhx_writer_begin)");
        // A begin that is refused opens no member: the refused ones that follow report their own
        // causes and not that a member is begun, and the begin of "d" succeeds.
        expectMisuse("a path with ..", lhx_writer_begin(writer, &refused),
                     "cannot archive \"a/../b\": a \"..\" component is refused");
        expectMisuse("a link without a target", lhx_writer_begin(writer, &linkWithout),
                     "lhx_writer_begin: a link without a target");
        expectMisuse("a kind unknown", lhx_writer_begin(writer, &oddKind), "lhx_writer_begin: kind 7 is not written");
        expectMisuse("an entry too small", lhx_writer_begin(writer, &tooSmall),
                     "lhx_new_entry: struct_size 4 is too small (lhx_new_entry_init sets it)");
        expectMisuse("no entry", lhx_writer_begin(writer, nullptr), "lhx_writer_begin: no entry");
        // From here to the matching end a member is open, which the next four calls need to be out
        // of order. None of them closes or spoils it, so the end still succeeds.
        ASSERT_EQ(lhx_writer_begin(writer, &dir), 0);
        expectMisuse("bytes for a directory", lhx_writer_write(writer, data.data(), data.size()),
                     "lhx_writer_write: \"d\" is not a file and takes no bytes");
        expectMisuse("begin inside an entry", lhx_writer_begin(writer, &file),
                     "lhx_writer_begin: a member is begun and not ended");
        expectMisuse("compression inside an entry", lhx_writer_set_compression(writer, LHX_METHOD_LH0, 6),
                     "lhx_writer_set_compression: a member is begun and not ended");
        // The refused close leaves the writer open; the real close further down returns 0.
        expectMisuse("close inside an entry", lhx_writer_close(writer),
                     "lhx_writer_close: a member is begun and not ended");
        ASSERT_EQ(lhx_writer_end(writer), 0);
        // Made between members, so that the level is what is refused and not the moment of the
        // call.
        expectMisuse("a level out of range", lhx_writer_set_compression(writer, LHX_METHOD_LH7, 0),
                     "the compression level must be 1 to 9");
        ASSERT_EQ(lhx_writer_begin(writer, &file), 0);
        // A null pointer with a length above zero. The member stays open and takes its real bytes
        // in the next call.
        expectMisuse("no data", lhx_writer_write(writer, nullptr, 3), "lhx_writer_write: no data");
        ASSERT_EQ(lhx_writer_write(writer, data.data(), data.size()), 0);
        ASSERT_EQ(lhx_writer_end(writer), 0);
        // A duplicate path is no failure: begin, write and end all return 0 and the bytes are
        // dropped with a warning. The archive read back holds "some bytes" for "d/f", not "other".
        ASSERT_EQ(lhx_writer_begin(writer, &file), 0);  // the same path again: skipped
        ASSERT_EQ(lhx_writer_write(writer, "other", 5), 0);
        ASSERT_EQ(lhx_writer_end(writer), 0);
        EXPECT_STREQ(lhx_writer_warning(writer),
                     "\"d/f\": a member of the same path is already in the archive; skipped");
        ASSERT_EQ(lhx_writer_close(writer), 0) << lhx_writer_error(writer);
        expectMisuse("a second close", lhx_writer_close(writer), "lhx_writer_close: the writer is closed");
        expectMisuse("begin after close", lhx_writer_begin(writer, &file), "lhx_writer_begin: the writer is closed");
        // Just the two accepted entries, with the default modes since none were given: none of the
        // refused calls and no part of the duplicate left a member.
        expectReadsBack(out.bytes,
                        {{"d", LHX_DIRECTORY, "", "", -1, 1700000000}, {"d/f", LHX_FILE, data, "", -1, 1700000000}});
    }
    // The functions accept a null writer: close reports failure, the error text is a fixed
    // message, and free simply returns.
    EXPECT_EQ(lhx_writer_close(nullptr), -1);
    EXPECT_STREQ(lhx_writer_error(nullptr), "no writer (NULL)");
    lhx_writer_free(nullptr);
}

// A failure in a member's bytes or of the output ends the writer: every
// later call gives that failure again, and nothing more is written.
TEST(ApiWriter, AFailureEndsTheWriter) {
    lhx_new_entry file = LHX_NEW_ENTRY_INIT;
    file.path = "f";
    // An announced size is binding: one byte more fails the write, and too few fail the end, as
    // APathIsReplacedOnlyWhenComplete shows.
    file.size = 3;
    {
        CallbackOutput out;
        out.withSeek = true;
        Writer w = out.open();
        ASSERT_EQ(lhx_writer_begin(w.get(), &file), 0);
        // Four bytes against three announced. The code is LHX_ERR_IO and not LHX_ERR_USAGE, which
        // marks the difference from a misuse that the writer survives.
        EXPECT_EQ(lhx_writer_write(w.get(), "four", 4), -1);
        const std::string message = "cannot archive \"f\": its source gave more than the 3 bytes announced";
        EXPECT_STREQ(lhx_writer_error(w.get()), message.c_str());
        EXPECT_EQ(lhx_writer_error_code(w.get()), LHX_ERR_IO);
        // Taken after the failure, so the comparison below covers the three calls that follow it:
        // write, end and close.
        const std::string before = out.bytes;
        EXPECT_EQ(lhx_writer_write(w.get(), "x", 1), -1);
        EXPECT_EQ(lhx_writer_end(w.get()), -1);
        EXPECT_EQ(lhx_writer_close(w.get()), -1);
        EXPECT_STREQ(lhx_writer_error(w.get()), message.c_str());
        EXPECT_TRUE(out.bytes == before);
    }
    for (const bool withSeek : {true, false}) {
        CallbackOutput out;
        out.withSeek = withSeek;
        // The limit is sure to be reached: the first two noise files alone hold 365,536 bytes that
        // do not compress, far more than 100,000.
        out.failAt = 100000;
        Writer w = out.open();
        const int status = writeEntries(w.get(), everyKind(), 65536, true);
        EXPECT_EQ(status, -1);
        EXPECT_STREQ(lhx_writer_error(w.get()), "write: the output could not be written");
        EXPECT_EQ(lhx_writer_error_code(w.get()), LHX_ERR_IO);
        EXPECT_LE(out.bytes.size(), 100000u);
    }
}

// Gives these tests the scratch directory of the base class under a suite name of their own.
class ApiWriterFiles : public e2e::EndToEnd {};

// A writer on a path writes a file of its own beside it and renames it over
// the path on close; freed unclosed, or failed, it leaves the path as it was
// and no file of its own behind.
TEST_F(ApiWriterFiles, APathIsReplacedOnlyWhenComplete) {
    const fs::path archive = scratch() / "a.lzh";
    e2e::writeFile(archive, "the old archive");
    // Names whatever lies in the scratch directory besides the archive, which is how the writer's
    // own file is noticed without knowing its name.
    const auto others = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scratch())) {
            if (e.path() != archive) names.push_back(e.path().filename().string());
        }
        return names;
    };
    // Shared by the three writers below; only its size changes between them.
    lhx_new_entry file = LHX_NEW_ENTRY_INIT;
    file.path = "f.txt";
    file.mtime = 1700000000;
    {
        // Ends its member but is not closed, so leaving this scope frees it with a complete member
        // and no archive put in place.
        Writer w(lhx_writer_open_path(archive.string().c_str(), nullptr));
        ASSERT_EQ(lhx_writer_begin(w.get(), &file), 0) << lhx_writer_error(w.get());
        ASSERT_EQ(lhx_writer_write(w.get(), "hello", 5), 0);
        ASSERT_EQ(lhx_writer_end(w.get()), 0);
        EXPECT_EQ(others().size(), 1u);
        EXPECT_EQ(e2e::readFile(archive), "the old archive");
    }
    EXPECT_EQ(e2e::readFile(archive), "the old archive");
    EXPECT_TRUE(others().empty());
    {
        Writer w(lhx_writer_open_path(archive.string().c_str(), nullptr));
        // Ten bytes are announced and five given. The shortage can only show at the end of the
        // member, so both the begin and the write succeed.
        file.size = 10;
        ASSERT_EQ(lhx_writer_begin(w.get(), &file), 0);
        ASSERT_EQ(lhx_writer_write(w.get(), "hello", 5), 0);
        EXPECT_EQ(lhx_writer_end(w.get()), -1);
        // The writer's own file is already gone after the failure, before close or free is called.
        EXPECT_TRUE(others().empty());
        EXPECT_EQ(lhx_writer_close(w.get()), -1);
    }
    EXPECT_EQ(e2e::readFile(archive), "the old archive");
    // Withdraws the announcement, so that the same entry can take five bytes again.
    file.size = -1;
    {
        Writer w(lhx_writer_open_path(archive.string().c_str(), nullptr));
        ASSERT_EQ(lhx_writer_begin(w.get(), &file), 0);
        ASSERT_EQ(lhx_writer_write(w.get(), "hello", 5), 0);
        ASSERT_EQ(lhx_writer_end(w.get()), 0);
        ASSERT_EQ(lhx_writer_close(w.get()), 0) << lhx_writer_error(w.get());
        // Checked while the writer still exists: close itself has moved its file over the path,
        // without waiting for the free.
        EXPECT_TRUE(others().empty());
    }
    expectReadsBack(e2e::readFile(archive), {{"f.txt", LHX_FILE, "hello", "", -1, 1700000000}});
    // The path of an existing directory fails at the opening, not at the close when the rename
    // would be due.
    Writer folder(lhx_writer_open_path(scratch().string().c_str(), nullptr));
    EXPECT_EQ(lhx_writer_error_code(folder.get()), LHX_ERR_OPEN);
    EXPECT_EQ(std::string(lhx_writer_error(folder.get())), scratch().string() + ": create: Is a directory");
    // Missing parent directories are not created. Finding the text at position 0 means that the
    // message starts with it; it names the writer's own file beside the path, and the rest of that
    // name is left open.
    Writer nowhere(lhx_writer_open_path((scratch() / "no" / "such" / "a.lzh").string().c_str(), nullptr));
    EXPECT_EQ(lhx_writer_error_code(nowhere.get()), LHX_ERR_OPEN);
    EXPECT_EQ(std::string(lhx_writer_error(nowhere.get())).find((scratch() / "no" / "such" / ".lhx-").string()), 0u);
}

// Files, directories and links from disk, with their times and modes; a
// file of noise is read again and stored.
TEST_F(ApiWriterFiles, PathsFromDisk) {
    const fs::path tree = scratch() / "tree";
    fs::create_directories(tree / "sub");
    const std::string text = textOf(200000), noise = noiseOf(150000, 5);
    e2e::writeFile(tree / "sub" / "text.txt", text);
    e2e::writeFile(tree / "noise.bin", noise);
    fs::create_symlink("sub/text.txt", tree / "link");
    ::chmod((tree / "noise.bin").c_str(), 0751);
    ::chmod((tree / "sub" / "text.txt").c_str(), 0644);
    ::chmod((tree / "sub").c_str(), 0700);
    // The file clock may count from another epoch than Unix time, so the seconds are converted
    // through the system clock.
    const auto setTime = [](const fs::path& p, int64_t t) {
        fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(t))));
    };
    setTime(tree / "sub" / "text.txt", 1500000000);
    setTime(tree / "noise.bin", 1500000001);
    // Creating text.txt changed the time of its directory, so this has to come after the files are
    // written. Setting the mode or time of a file inside does not change it again.
    setTime(tree / "sub", 1500000002);
    // Setting a time through std::filesystem follows a link to its target, so the link keeps the
    // time of its creation. lstat reads that time from the link itself, for the comparison at the
    // end.
    struct stat linkFacts {};
    ASSERT_EQ(::lstat((tree / "link").c_str(), &linkFacts), 0);
    const fs::path archive = scratch() / "tree.lzh";
    Writer w(lhx_writer_open_path(archive.string().c_str(), nullptr));
    // The order given here is the order of the members, and "sub" comes before the file inside it.
    for (const char* name : {"link", "noise.bin", "sub", "sub/text.txt"}) {
        // The last argument is the name inside the archive, which keeps the scratch directory out
        // of the stored paths.
        EXPECT_EQ(lhx_writer_add_path(w.get(), (tree / name).string().c_str(), name), 0) << lhx_writer_error(w.get());
    }
    const std::string missing = (tree / "missing").string();
    // A path that cannot be opened does not end the writer, unlike a failure in a member's bytes:
    // the close succeeds and the four earlier members are all there.
    EXPECT_EQ(lhx_writer_add_path(w.get(), missing.c_str(), nullptr), -1);
    EXPECT_EQ(lhx_writer_error_code(w.get()), LHX_ERR_OPEN);
    EXPECT_EQ(std::string(lhx_writer_error(w.get())), missing + ": stat: No such file or directory");
    ASSERT_EQ(lhx_writer_close(w.get()), 0) << lhx_writer_error(w.get());
    const std::string bytes = e2e::readFile(archive);
    lhatest::keepWrittenArchive("api-from-disk.lzh", lhatest::bytesOf(bytes));
    expectReadsBack(bytes, {{"link", LHX_LINK, "", "sub/text.txt", -1, linkFacts.st_mtime},
                            {"noise.bin", LHX_FILE, noise, "", 0751, 1500000001},
                            {"sub", LHX_DIRECTORY, "", "", 0700, 1500000002},
                            {"sub/text.txt", LHX_FILE, text, "", 0644, 1500000000}});
}

}  // namespace
