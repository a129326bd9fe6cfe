// The archive writer: the example archives byte for byte, every member read
// back exactly by the reader, the stored fallback, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Cp932Table.h"
#include "TestSupport.h"
#include "decode/Archive.h"
#include "encode/ArchiveWriter.h"
#include "encode/ParallelEncoder.h"
#include "PipeSource.h"
#include "WrittenArchives.h"
#include "format/Entry.h"
#include "format/Time.h"

namespace {

using lhatest::ByteVector;
using lhx::CompType;
using lhx::MemberDescription;
using lhx::MemberType;
using lhx::StoredNames;

// Stands in for the local time zone, so the DOS times in the expected bytes do not depend on the
// machine. The floored division keeps the seconds in 0 to 86399 before 1970 too: t = -1 gives day
// -1 and second 86399, which is 23:59:59. For 1700000001 the day is 19675 and the second 80001,
// which is 22:13:21.
std::optional<lhx::CivilTime> utc(int64_t t) {
    const int64_t days = lhx::floorDiv(t, 86400);
    const int64_t secs = t - days * 86400;
    const lhx::CivilDate d = lhx::civilFromDays(days);
    return lhx::CivilTime{d.year,
                          d.month,
                          d.day,
                          static_cast<int>(secs / 3600),
                          static_cast<int>(secs / 60 % 60),
                          static_cast<int>(secs % 60)};
}

ByteVector bytesOf(const std::string& s) { return ByteVector(s.begin(), s.end()); }

using lhatest::PipeSource;

struct Item {
    MemberDescription member;
    ByteVector data;
};

// The size announced is that of the data, as the writer refuses a source that gives another number
// of bytes. Tests of unknown or wrong sizes change it afterwards. The ids of 1000 are the e8 03
// pairs in the expected dumps.
MemberDescription file(std::vector<std::string> path, const ByteVector& data, int64_t time = 1700000000,
                       uint32_t perms = 0644) {
    MemberDescription m;
    m.path = std::move(path);
    m.time = time;
    m.permissions = perms;
    m.uid = 1000;
    m.gid = 1000;
    m.size = data.size();
    return m;
}
MemberDescription directory(std::vector<std::string> path, int64_t time = 1700000100) {
    MemberDescription m = file(std::move(path), {}, time, 0755);
    m.type = MemberType::Directory;
    // A directory announces no size at all, rather than the 0 that file() took from the empty
    // data.
    m.size.reset();
    return m;
}
// Built on directory(), so it has no size either. The permissions of 0755 it inherits do not reach
// the archive: a link's stored mode is 0120777.
MemberDescription link(std::vector<std::string> path, std::string target) {
    MemberDescription m = directory(std::move(path), 1700000200);
    m.type = MemberType::Link;
    m.linkTarget = std::move(target);
    return m;
}

// headerLevel is the layout of the member headers, 0 to 2 in these tests. The compression level is
// a separate field, options.level, left at its default here and set by the tests that vary it.
lhx::WriterOptions optionsFor(int headerLevel, CompType method = CompType::LH5, StoredNames names = StoredNames::Utf8) {
    lhx::WriterOptions o;
    o.method = method;
    o.header.level = headerLevel;
    o.header.names = names;
    o.header.localTime = utc;
    o.header.toCp932 = lhatest::toCp932;
    return o;
}

ByteVector written(const std::vector<Item>& items, const lhx::WriterOptions& options) {
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, options);
    for (const Item& item : items) {
        lhx::MemorySource source(item.data);
        // Data in an item that is not a file is ignored, so a test may pair a directory or a link
        // with any bytes.
        writer.add(item.member, item.member.type == MemberType::File ? &source : nullptr);
    }
    writer.finish();
    return sink.bytes();
}

// What the reader makes of a member.
struct ReadBack {
    std::string path;  // '/' separators; a link's own path
    lhx::MemberKind kind;
    // Empty for a member that is not a link.
    std::string target;
    ByteVector data;
    std::optional<int64_t> time;
    std::optional<uint16_t> mode;
    std::optional<uint32_t> uid, gid;
    CompType method;
};

// Reads the archive from start to end with the same name rules for each test. Directories and
// links are listed without data. A file's pieces are gathered until an empty one comes, and its
// check follows, so a test that gets a list back has had every file's data verified as well.
std::vector<ReadBack> readBack(const ByteVector& archive) {
    lhatest::MemoryStream stream(archive);
    lhx::NameDecoder names;
    names.mode = lhx::NameMode::Auto;
    names.convert = lhatest::fromCp932;
    lhx::MemberSequence members(stream, false, names);
    std::vector<ReadBack> out;
    while (members.next()) {
        const lhx::Entry& e = members.entry();
        ReadBack r{lhx::withSlashes(e.ownPath()),
                   e.kind,
                   lhx::withSlashes(e.linkTarget().value_or("")),
                   {},
                   e.time,
                   e.unixMode,
                   e.unixUid,
                   e.unixGid,
                   e.method.get()};
        if (e.kind == lhx::MemberKind::File) {
            for (std::span<const uint8_t> piece = members.readData(); !piece.empty(); piece = members.readData()) {
                r.data.insert(r.data.end(), piece.begin(), piece.end());
            }
            members.verifyData(r.path);
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Keeps the hex digits and drops everything else, then takes them in pairs: "27 68" becomes "2768"
// and then the bytes 0x27 and 0x68. A single digit left at the end is ignored.
ByteVector fromHex(const char* hex) {
    ByteVector out;
    std::string digits;
    for (const char* p = hex; *p != 0; ++p) {
        // The cast matters: isxdigit is undefined for a negative char.
        if (std::isxdigit(static_cast<unsigned char>(*p)) != 0) digits += *p;
    }
    for (size_t k = 0; k + 1 < digits.size(); k += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(k, 2), nullptr, 16)));
    }
    return out;
}

// Lines "00: xx xx ..." without their offsets.
ByteVector dump(const char* text) {
    std::string s;
    for (const char* p = text; *p != 0;) {
        const char* eol = p;
        while (*eol != 0 && *eol != '\n') ++eol;
        std::string line(p, eol);
        // What stands before the colon is the row's offset, itself written in hex digits, and
        // would otherwise be read as a byte. A line without a colon, such as the empty one that
        // opens each raw string, adds nothing.
        if (const size_t colon = line.find(':'); colon != std::string::npos) s += line.substr(colon + 1) + " ";
        // Steps over the newline, but stays on the terminating zero at the end of the text so that
        // the loop stops there.
        p = *eol == 0 ? eol : eol + 1;
    }
    return fromHex(s.c_str());
}

// Archives the tests write, for the lint: LHX_WRITER_OUT=/some/dir.
void keep(const std::string& name, const ByteVector& archive) {
    lhatest::keepWrittenArchive("writer-" + name, archive);
}

std::vector<Item> docsTree() {
    return {{directory({"docs"}), {}}, {file({"docs", "hi.txt"}, bytesOf("hi\n")), bytesOf("hi\n")}};
}

TEST(ArchiveWriter, ExampleArchivesByteForByte) {
    // At level 0 the first byte counts the header without its first two bytes. The directory's
    // 0x27 is 39, so its header takes 41 bytes and the file's starts at 0x29. There 0x2d is 45,
    // the header takes 47 bytes, and the body "hi\n" stands at 0x58, followed by the end marker.
    const char* level0 = R"(
00: 27 68 2d 6c 68 64 2d 00 00 00 00 00 00 00 00 e0
10: b1 6e 57 10 00 05 64 6f 63 73 5c 00 00 55 00 64
20: f1 53 65 ed 41 e8 03 e8 03 2d c6 2d 6c 68 30 2d
30: 03 00 00 00 03 00 00 00 aa b1 6e 57 20 00 0b 64
40: 6f 63 73 5c 68 69 2e 74 78 74 2f 8b 55 00 00 f1
50: 53 65 a4 81 e8 03 e8 03 68 69 0a 00)";
    // At level 1 the first byte, 0x19 or 0x1f, covers the fixed part alone. The size field after
    // the method counts the extended headers together with the body: 0x1b is 8 + 5 + 7 + 7 = 27
    // for the directory, and 0x1e is the same 27 plus the 3 bytes of the file.
    const char* level1 = R"(
00: 19 81 2d 6c 68 64 2d 1b 00 00 00 00 00 00 00 e0
10: b1 6e 57 20 01 00 00 00 55 08 00 02 64 6f 63 73
20: ff 05 00 50 ed 41 07 00 51 e8 03 e8 03 07 00 54
30: 64 f1 53 65 00 00 1f 3c 2d 6c 68 30 2d 1e 00 00
40: 00 03 00 00 00 aa b1 6e 57 20 01 06 68 69 2e 74
50: 78 74 2f 8b 55 08 00 02 64 6f 63 73 ff 05 00 50
60: a4 81 07 00 51 e8 03 e8 03 07 00 54 00 f1 53 65
70: 00 00 68 69 0a 00)";
    // At level 2 the first two bytes give the whole header, themselves included: 0x36 leads
    // straight to the file's header at 0x36, and its 0x3c leads to the body at 0x72. The time is
    // in Unix seconds here, 0x6553F164 being 1700000100, not in the DOS form of the other two
    // levels.
    const char* level2 = R"(
00: 36 00 2d 6c 68 64 2d 00 00 00 00 00 00 00 00 64
10: f1 53 65 20 02 00 00 55 05 00 00 a1 2d 03 00 01
20: 08 00 02 64 6f 63 73 ff 05 00 50 ed 41 07 00 51
30: e8 03 e8 03 00 00 3c 00 2d 6c 68 30 2d 03 00 00
40: 00 03 00 00 00 00 f1 53 65 20 02 2f 8b 55 05 00
50: 00 08 1c 09 00 01 68 69 2e 74 78 74 08 00 02 64
60: 6f 63 73 ff 05 00 50 a4 81 07 00 51 e8 03 e8 03
70: 00 00 68 69 0a 00)";
    const char* expected[] = {level0, level1, level2};
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        const ByteVector archive = written(docsTree(), optionsFor(level));
        keep("example-level" + std::to_string(level) + ".lzh", archive);
        EXPECT_EQ(archive, dump(expected[level]));
    }
    // Thirty bytes (0x1e) that pack into 20 (0x14), so this example holds a compressed body where
    // the ones above hold stored ones. The header takes 0x35 = 53 bytes, and with the end marker
    // the archive has 53 + 20 + 1 = 74.
    const ByteVector abc = bytesOf("abcabcabcabcabcabcabcabcabcabc");
    const ByteVector archive = written({{file({"abc.txt"}, abc), abc}}, optionsFor(2));
    keep("example-lh5.lzh", archive);
    EXPECT_EQ(archive, dump(R"(
00: 35 00 2d 6c 68 35 2d 14 00 00 00 1e 00 00 00 00
10: f1 53 65 20 02 ec ab 55 05 00 00 dc b0 0a 00 01
20: 61 62 63 2e 74 78 74 05 00 50 a4 81 07 00 51 e8
30: 03 e8 03 00 00 00 03 28 08 44 c9 13 70 01 60 00
40: 24 41 06 37 c1 11 00 24 00 00)"));
}

TEST(ArchiveWriter, NoMemberIsTheEndMarkerAlone) { EXPECT_EQ(written({}, optionsFor(2)), ByteVector{0}); }

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every
// platform. They do not compress, which is what drives the writer to its stored form.
ByteVector randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    ByteVector out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Bytes that compress well without being a plain run. The index steps by 7 through the 45
// characters and shifts by one more every 13 bytes, so the pattern comes round after 585 bytes:
// 585 * 7 + 45 = 4140, which is 92 * 45.
ByteVector textBytes(size_t n) {
    ByteVector out;
    const std::string words = "the quick brown fox jumps over the lazy dog; ";
    while (out.size() < n)
        out.push_back(static_cast<uint8_t>(words[(out.size() * 7 + out.size() / 13) % words.size()]));
    return out;
}

// Every kind of member, names of every sort, at every level, method and name
// choice: the reader gives back each path, kind, target, byte, time, mode and
// owner, and the member check passes.
TEST(ArchiveWriter, EveryMemberReadsBackExactly) {
    const ByteVector text = textBytes(70000);
    const ByteVector noise = randomBytes(20000, 7);
    // A member whose single byte is 0x00, the same value as the end marker, so a reader that loses
    // its place would stop early.
    const ByteVector one{0};
    std::vector<Item> given{
        {directory({"docs"}), {}},
        {file({"docs", "empty"}, {}), {}},
        {file({"docs", "one"}, one), one},
        {file({"docs", "text.txt"}, text, 1083805445, 0755), text},
        {file({"docs", "noise.bin"}, noise, 1700000001), noise},
        {directory({"docs", "sub"}), {}},
        {file({"docs", "sub", "with space.txt"}, text), text},
        {file({"README.TXT"}, one), one},
        {link({"sub", "l"}, "../x/y"), {}},
        {link({"link-to-a"}, "a.txt"), {}},
        {directory({"café"}), {}},
        {file({"café", "été.txt"}, text), text},
        {file({"日本", "x.txt"}, one), one},
        {file({"日本", "ソ.txt"}, one), one},
        {file({"Größe.txt"}, one), one},
        {file({"sizes", "8192"}, textBytes(8192)), textBytes(8192)},
        {file({"sizes", "65536"}, textBytes(65536)), textBytes(65536)},
        {file({"sizes", "65537"}, textBytes(65537)), textBytes(65537)},
        {file({"sizes", "run"}, ByteVector(100000, 'r')), ByteVector(100000, 'r')},
    };
    std::vector<MemberDescription> descriptions;
    for (const Item& item : given) descriptions.push_back(item.member);
    std::vector<Item> items;
    // The order comes back as indices into the descriptions, so each description stays paired with
    // its data.
    for (const size_t k : lhx::memberOrder(descriptions)) items.push_back(given[k]);
    // Three name choices, four methods and three header levels make 36 archives of the same
    // members.
    for (const StoredNames names : {StoredNames::Utf8, StoredNames::Cp932, StoredNames::Utf8Utf16}) {
        for (const CompType method : {CompType::LH0, CompType::LH5, CompType::LH6, CompType::LH7}) {
            for (int level = 0; level <= 2; ++level) {
                SCOPED_TRACE(testing::Message() << "names " << static_cast<int>(names) << " method "
                                                << lhx::methodIdentifier(method) << " level " << level);
                const ByteVector archive = written(items, optionsFor(level, method, names));
                keep("all-" + std::to_string(static_cast<int>(names)) + "-" +
                         std::string(lhx::methodIdentifier(method)) + "-" + std::to_string(level) + ".lzh",
                     archive);
                const std::vector<ReadBack> back = readBack(archive);
                ASSERT_EQ(back.size(), items.size());
                for (size_t k = 0; k < items.size(); ++k) {
                    const MemberDescription& m = items[k].member;
                    const ReadBack& r = back[k];
                    std::string path;
                    for (const std::string& c : m.path) path += (path.empty() ? "" : "/") + c;
                    // The reader gives a directory's path with a slash at its end, so the expected
                    // path gets one too.
                    if (m.type == MemberType::Directory) path += "/";
                    SCOPED_TRACE(path);
                    EXPECT_EQ(r.path, path);
                    EXPECT_EQ(r.kind, m.type == MemberType::File        ? lhx::MemberKind::File
                                      : m.type == MemberType::Directory ? lhx::MemberKind::Directory
                                                                        : lhx::MemberKind::Link);
                    EXPECT_EQ(r.target, m.linkTarget);
                    EXPECT_EQ(r.data, items[k].data);
                    EXPECT_EQ(r.time, m.time);
                    // The file type bits of a Unix mode in octal. Joined with the permissions they
                    // give 0100644 for a plain file; a link is compared with 0120777 whatever its
                    // permissions say.
                    const uint16_t type = m.type == MemberType::File   ? 0100000
                                          : m.type == MemberType::Link ? 0120000
                                                                       : 040000;
                    EXPECT_EQ(r.mode, m.type == MemberType::Link ? 0120777 : type | *m.permissions);
                    EXPECT_EQ(r.uid, 1000u);
                    EXPECT_EQ(r.gid, 1000u);
                    // Stored unless the body is smaller; never compressed with lh0.
                    if (m.type != MemberType::File) {
                        EXPECT_EQ(r.method, CompType::LHD);
                    } else if (items[k].data.size() < 100 || method == CompType::LH0 || items[k].data == noise) {
                        // Three ways to end up stored: data too short to gain anything, such as
                        // the empty file and the one-byte ones, lh0 asked for, or the random
                        // bytes.
                        EXPECT_EQ(r.method, CompType::LH0);
                    } else {
                        EXPECT_EQ(r.method, method);
                    }
                }
            }
        }
    }
}

// The fallback, for each kind of source: a rewindable one is stored when the
// body would not be smaller; one that cannot start again is stored while it
// fits the first 64 KiB, else keeps its body. Either way it reads back.
TEST(ArchiveWriter, StoredWhenNotSmaller) {
    const ByteVector small = randomBytes(20000, 1);
    const ByteVector large = randomBytes(300000, 2);
    // Exactly 64 KiB, the most a source that cannot start again may give and still be stored.
    const ByteVector head = randomBytes(65536, 3);
    const ByteVector text = textBytes(300000);
    struct Case {
        const char* name;
        // A reference, so the vectors above must outlive the table.
        const ByteVector& data;
        bool pipe;
        bool sizeKnown;
        CompType expected;
    };
    // The telling pair is the large random data. From a rewindable source it is read again and
    // stored, while from a pipe the first bytes are gone when the body turns out no smaller, so
    // the compressed body stays and LH6 is expected.
    const Case cases[] = {
        {"small random, rewindable", small, false, true, CompType::LH0},
        {"small random, pipe", small, true, true, CompType::LH0},
        {"small random, pipe, size unknown", small, true, false, CompType::LH0},
        {"64 KiB random, pipe", head, true, true, CompType::LH0},
        {"large random, rewindable", large, false, true, CompType::LH0},
        {"large random, rewindable, size unknown", large, false, false, CompType::LH0},
        {"large random, pipe", large, true, true, CompType::LH6},
        {"large text, pipe, size unknown", text, true, false, CompType::LH6},
        {"large text, rewindable", text, false, true, CompType::LH6},
        {"small random, pipe of single bytes", small, true, true, CompType::LH0},
        {"large text, pipe of single bytes", text, true, false, CompType::LH6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lhx::MemoryArchiveSink sink;
        lhx::ArchiveWriter writer(sink, optionsFor(2, CompType::LH6));
        MemberDescription m = file({"f"}, c.data);
        if (!c.sizeKnown) m.size.reset();
        lhx::MemorySource memory(c.data);
        // The case's name steers the run: one with "single" in it gets a pipe made with 1, the
        // others one made with 10000. Renaming a case can therefore change what it tests.
        PipeSource pipe(c.data, std::string(c.name).find("single") != std::string::npos ? 1 : 10000);
        // Both sources are built for each case and one is used. The casts give the two branches of
        // the conditional a common type.
        const lhx::AddResult result =
            writer.add(m, c.pipe ? static_cast<lhx::MemberSource*>(&pipe) : static_cast<lhx::MemberSource*>(&memory));
        writer.finish();
        EXPECT_EQ(result.method, c.expected);
        EXPECT_EQ(result.origSize, c.data.size());
        const std::vector<ReadBack> back = readBack(sink.bytes());
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].method, c.expected);
        EXPECT_EQ(back[0].data, c.data);
        if (c.expected == CompType::LH0) {
            // The header for the name "f" takes 47 bytes: 24 fixed, 5 for the 0x00 entry, 4 for
            // the name, 5 for the mode, 7 for the ids and 2 for the closing zero size. The last 1
            // is the end marker.
            EXPECT_EQ(sink.bytes().size(), c.data.size() + 47u + 1u);
        }
    }
}

// A level-2 header of 256 bytes would begin with 0x00: it takes one more byte
// in its 0x00 entry. Names of every length around it read back.
TEST(ArchiveWriter, Level2HeaderNeverAMultipleOf256) {
    bool grown = false;
    for (size_t n = 200; n <= 230; ++n) {
        const ByteVector one{'x'};
        const ByteVector archive = written({{file({std::string(n, 'n')}, one), one}}, optionsFor(2));
        // The header's size is stored low byte first in its first two bytes.
        const size_t size = archive[0] + 256u * archive[1];
        // A zero first byte is what marks the end of an archive, so a header starting with it
        // would hide this member and all after it.
        EXPECT_NE(archive[0], 0);
        EXPECT_NE(size % 256, 0u);
        // The header takes 46 bytes plus the name, so 210 is the length at which it would come to
        // 256. The added byte makes it 257, and the size of the 0x00 entry goes from 5 to 6.
        if (n == 210) {
            EXPECT_EQ(size, 257u);
            grown = true;
            EXPECT_EQ(archive[24], 6);  // the 0x00 entry: 6 bytes
            keep("header-257.lzh", archive);
        }
        const std::vector<ReadBack> back = readBack(archive);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].path, std::string(n, 'n'));
        EXPECT_EQ(back[0].data, one);
    }
    EXPECT_TRUE(grown);
}

// Level 1 keeps a short ASCII name in its fixed part, a long or non-ASCII one in 0x01.
TEST(ArchiveWriter, Level1NameInFixedPartOrExtendedHeader) {
    const ByteVector one{'x'};
    struct Case {
        std::string name;
        size_t fixed;  // the name length byte
    };
    // The header's first byte is 25 plus the length of the name held in the fixed part. With 230
    // characters that is 255, the most a byte can hold, so a name of 231 has to move out and
    // leaves a length of 0. The accented name moves out for not being ASCII, short as it is.
    const Case cases[] = {{"a.txt", 5}, {std::string(230, 'a'), 230}, {std::string(231, 'a'), 0}, {"été", 0}};
    for (const Case& c : cases) {
        const ByteVector archive = written({{file({c.name}, one), one}}, optionsFor(1));
        EXPECT_EQ(archive[21], c.fixed) << c.name;
        EXPECT_EQ(archive[0], 25 + c.fixed) << c.name;
        EXPECT_EQ(readBack(archive).at(0).path, c.name);
    }
}

// Paths the writer changes: "." components, leading separators, a drive prefix.
TEST(ArchiveWriter, PathsNormalised) {
    const ByteVector one{'x'};
    // A drive prefix is one letter and a colon, so "C:" goes as a component of its own and as the
    // start of "C:rel", while "ab:c" stays. A '|' is kept in a file's name, though directories and
    // links with one are refused.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"", "abs", "f"}, "abs/f"},       {{"C:", "win", "f"}, "win/f"}, {{"C:rel"}, "rel"},
        {{".", "a", ".", "f"}, "a/f"},     {{"ab:c"}, "ab_drv_c"},  // kept; the reader prints every ":" mapped
        {{"x", "file|bar"}, "x/file|bar"},
    };
    // The three header levels store paths in different places and with different separators, yet
    // the path read back must be the same.
    for (int level = 0; level <= 2; ++level) {
        for (const auto& [path, stored] : cases) {
            EXPECT_EQ(readBack(written({{file(path, one), one}}, optionsFor(level))).at(0).path, stored);
        }
    }
}

TEST(ArchiveWriter, Refusals) {
    const ByteVector one{'x'};
    struct Case {
        const char* name;
        MemberDescription member;
        int level;
        std::string message;
    };
    MemberDescription huge = file({"big"}, one);
    // Just the announced size is 4 GiB; the source holds one byte. The refusal rests on the
    // announcement, so the test needs no large data.
    huge.size = uint64_t{1} << 32;
    // Each message repeats the path as given, joined with '/', so {"", "."} shows as "/.". The
    // length cases sit just over their limits or keep clear of the other ones: five components of
    // 205 bytes with four separators make 1029, over 1023, while no component passes 255. At level
    // 0, 200 + 1 + 21 = 222 is one byte over 221.
    const Case cases[] = {
        {"empty path", file({"", "."}, one), 2, "cannot archive \"/.\": the path is empty"},
        {"dot dot", file({"a", "..", "b"}, one), 2, "cannot archive \"a/../b\": a \"..\" component is refused"},
        {"0xFF", file({"a\xFF"}, one), 2, "cannot archive \"a\xFF\": a name holds the byte 0xFF"},
        {"not UTF-8", file({"\xE9t\xE9"}, one), 2, "cannot archive \"\xE9t\xE9\": a name is not UTF-8 text"},
        {"target 0xFF", link({"l"}, "t\xFF"), 2, "cannot archive \"l\": the link target holds the byte 0xFF"},
        {"backslash", file({"a\\b"}, one), 2, "cannot archive \"a\\b\": a name holds a '\\'"},
        {"directory with bar", directory({"a|b"}), 2, "cannot archive \"a|b\": a directory's path holds a '|'"},
        {"link with bar", link({"l|x"}, "t"), 2, "cannot archive \"l|x\": a link's path holds a '|'"},
        {"link without target", link({"l"}, ""), 2, "cannot archive \"l\": a link without a target"},
        {"long component", file({std::string(256, 'c')}, one), 2,
         "cannot archive \"" + std::string(256, 'c') + "\": a name is longer than 255 bytes"},
        {"long path", file(std::vector<std::string>(5, std::string(205, 'p')), one), 2,
         "cannot archive \"" + std::string(205, 'p') + ("/" + std::string(205, 'p')) + ("/" + std::string(205, 'p')) +
             ("/" + std::string(205, 'p')) + ("/" + std::string(205, 'p')) + "\": the path is longer than 1023 bytes"},
        {"level 0 path", file({std::string(200, 'd'), std::string(21, 'f')}, one), 0,
         "cannot archive \"" + std::string(200, 'd') + "/" + std::string(21, 'f') +
             "\": the path is longer than 221 bytes, the limit of level 0"},
        {"4 GiB at level 1", huge, 1, "cannot archive \"big\": members of 4 GiB or more need header level 2"},
        {"4 GiB at level 0", huge, 0, "cannot archive \"big\": members of 4 GiB or more need header level 2"},
    };
    for (const Case& c : cases) {
        lhx::MemoryArchiveSink sink;
        // A new writer for each case, so no refusal can lean on what an earlier one left behind.
        lhx::ArchiveWriter writer(sink, optionsFor(c.level));
        lhx::MemorySource source(one);
        // The whole message is compared, not a part of it. When nothing is thrown, failureOf gives
        // "no failure", which matches none of the table.
        EXPECT_EQ(lhatest::failureOf([&] { writer.add(c.member, &source); }), c.message) << c.name;
    }
    // Raw names keep their bytes, but never 0xFF.
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, optionsFor(2, CompType::LH5, StoredNames::Raw));
    EXPECT_EQ(lhatest::failureOf([&] { writer.add(file({"a\xFF"}, {}), nullptr); }),
              "cannot archive \"a\xFF\": a name holds the byte 0xFF");
    // The same bytes were refused above as not being UTF-8; raw names skip that test. The writer
    // is the one that has just refused a name, so this also shows that a refusal leaves it usable.
    EXPECT_EQ(lhatest::failureOf([&] {
                  writer.add(file({"\xE9"
                                   "t\xE9"},
                                  {}),
                             nullptr);
              }),
              "no failure");
}

TEST(ArchiveWriter, ALevel0PathOf221BytesFits) {
    const ByteVector one{'x'};
    // The separator counts: 200 + 1 + 20 = 221. A level-0 header's first byte is 34 plus the path
    // here, as in the example where 11 bytes give 0x2d = 45, so 221 brings it to 255 and no longer
    // path would fit.
    const std::vector<std::string> path{std::string(200, 'd'), std::string(20, 'f')};
    EXPECT_EQ(readBack(written({{file(path, one), one}}, optionsFor(0))).at(0).path,
              std::string(200, 'd') + "/" + std::string(20, 'f'));
}

TEST(ArchiveWriter, SourceOfAnotherSizeFails) {
    const ByteVector data = textBytes(100000);
    // Two sizes too small and two too large. The source passes 3 within its first 64 KiB and 99999
    // after them, so the excess is met both early and late. A source that falls short is known to
    // do so when it ends.
    for (const uint64_t announced : {uint64_t{3}, uint64_t{99999}, uint64_t{100001}, uint64_t{200000}}) {
        for (const CompType method : {CompType::LH0, CompType::LH5}) {
            lhx::MemoryArchiveSink sink;
            lhx::ArchiveWriter writer(sink, optionsFor(2, method));
            MemberDescription m = file({"f"}, data);
            m.size = announced;
            PipeSource source(data, 4096);
            // An excess is reported without a total, since the writer stops before it knows one. A
            // shortfall names the 100000 bytes that came.
            const std::string gave = announced < data.size()
                                         ? "more than the " + std::to_string(announced)
                                         : std::to_string(data.size()) + " bytes, not the " + std::to_string(announced);
            EXPECT_EQ(lhatest::failureOf([&] { writer.add(m, &source); }),
                      "cannot archive \"f\": its source gave " + gave + " bytes announced")
                << announced;
        }
    }
}

TEST(ArchiveWriter, ASecondMemberOfTheSamePathIsSkipped) {
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, optionsFor(2));
    const ByteVector a = bytesOf("first"), b = bytesOf("second");
    lhx::MemorySource sa(a), sb(b);
    EXPECT_TRUE(writer.add(file({"d", "f"}, a), &sa).written);
    // Paths are compared after normalising: the "." component falls away and "./d/f" meets the
    // "d/f" already written. The warning still shows the path as it was given. The call does not
    // throw, and the first member's data stays.
    const lhx::AddResult again = writer.add(file({".", "d", "f"}, b), &sb);
    EXPECT_FALSE(again.written);
    ASSERT_EQ(again.warnings.size(), 1u);
    EXPECT_EQ(again.warnings[0], "\"./d/f\": a member of the same path is already in the archive; skipped");
    writer.finish();
    const std::vector<ReadBack> back = readBack(sink.bytes());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].data, a);
}

TEST(ArchiveWriter, LongPathsWarn) {
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, optionsFor(2));
    // 250 + 1 + 250 = 501 bytes, over the 499 that call for a warning and well under the 1023 that
    // are refused.
    const std::vector<std::string> path{std::string(250, 'a'), std::string(250, 'b')};
    // A file of size 0 needs no source, so null is accepted here.
    const lhx::AddResult result = writer.add(file(path, {}), nullptr);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("paths longer than 499 bytes are cut by some readers"), std::string::npos);
}

TEST(ArchiveWriter, MemberOrderIsDepthFirstByName) {
    const std::vector<MemberDescription> members{
        file({"b"}, {}),           file({"a-b"}, {}),     file({"a", "z"}, {}), directory({"a"}),
        file({"a", "b", "c"}, {}), directory({"a", "b"}), file({"A"}, {}),
    };
    // Paths are compared component by component and by byte value. "A" comes before "a", and a
    // directory comes directly before what it holds. The name "a-b" sorts after everything below
    // "a"; compared as whole strings it would come before "a/z", since '-' is less than '/', and
    // split the directory from its members.
    EXPECT_EQ(lhx::memberOrder(members), (std::vector<size_t>{6, 3, 5, 4, 2, 1, 0}));
}

TEST(ArchiveWriter, TimesAndModes) {
    // Unix times are held in 32 bits without a sign, so anything outside is moved to the nearest
    // end.
    EXPECT_EQ(lhx::unixTime(-5), 0u);
    EXPECT_EQ(lhx::unixTime(int64_t{1} << 33), 0xFFFFFFFFu);
    // DOS dates start in 1980. Year 0, month 1 and day 1 give (1 << 5) | 1 = 0x21 in the upper
    // half, and midnight gives 0 in the lower one. Earlier times are raised to this.
    EXPECT_EQ(lhx::dosDateTime(0, utc), 0x00210000u);
    EXPECT_EQ(lhx::dosDateTime(315532799, utc), 0x00210000u);            // 1979-12-31 23:59:59
    EXPECT_EQ(lhx::dosDateTime(315532800, utc), 0x00210000u);            // 1980-01-01 00:00:00
    // DOS times count seconds in twos. 22:13:21 is 22 << 11 | 13 << 5 | 10 = 0xB1AA, and
    // 2023-11-14 is 43 << 9 | 11 << 5 | 14 = 0x576E.
    EXPECT_EQ(lhx::dosDateTime(1700000001, utc), 0x576EB1AAu);           // odd second: rounded down
    // The year has seven bits, so 1980 + 127 = 2107 is the last one. The latest value stands for
    // 23:59:58 on its last day, and later times are lowered to it.
    EXPECT_EQ(lhx::dosDateTime(int64_t{4354819199}, utc), 0xFF9FBF7Du);  // 2107-12-31 23:59:59
    EXPECT_EQ(lhx::dosDateTime(int64_t{4354819200}, utc), 0xFF9FBF7Du);  // 2108
    MemberDescription m = file({"f"}, {});
    // Without permissions the mode falls back to 0644, or to 0755 once the file is marked
    // executable.
    m.permissions.reset();
    EXPECT_EQ(lhx::storedMode(m, true), 0100644);
    m.executable = true;
    EXPECT_EQ(lhx::storedMode(m, true), 0100755);
    // Given permissions win over the executable flag, and the set-user-ID bit is kept. With
    // attributes off they are set aside and the flag decides again, which gives 0100755 two lines
    // on.
    m.permissions = 04711;
    EXPECT_EQ(lhx::storedMode(m, true), 0104711);
    EXPECT_EQ(lhx::storedMode(m, false), 0100755);
    EXPECT_EQ(lhx::storedMode(directory({"d"}), false), 040755);
    EXPECT_EQ(lhx::storedMode(link({"l"}, "t"), true), 0120777);
}

// Owner names only when asked; attributes off: default modes, ids 0.
TEST(ArchiveWriter, OwnerNamesAndAttributes) {
    MemberDescription m = file({"f"}, {});
    m.userName = "alice";
    m.groupName = "staff";
    lhx::WriterOptions options = optionsFor(2);
    const ByteVector plain = written({{m, {}}}, options);
    options.header.ownerNames = true;
    const ByteVector named = written({{m, {}}}, options);
    // Each name takes an extended header of 2 size bytes, 1 type byte and 5 letters, so 8 bytes
    // for "staff" and 8 for "alice".
    EXPECT_EQ(named.size(), plain.size() + 8 + 8);
    const std::string text(named.begin(), named.end());
    // The length of 8 is passed because the text holds a zero byte, where a plain C string would
    // end. The literal is split after the type so that letters of the name cannot be taken as
    // further hex digits, as the 'a' of "alice" would be.
    EXPECT_NE(text.find(std::string("\x08\x00\x52"
                                    "staff",
                                    8)),
              std::string::npos);
    EXPECT_NE(text.find(std::string("\x08\x00\x53"
                                    "alice",
                                    8)),
              std::string::npos);
    options.header.attributes = false;
    // Neither of the default modes, so reading back 0100644 shows that the permissions were left
    // out.
    m.permissions = 0600;
    const std::vector<ReadBack> back = readBack(written({{m, {}}}, options));
    EXPECT_EQ(back.at(0).mode, 0100644);
    EXPECT_EQ(back.at(0).uid, 0u);
}

// The types of a member's extended headers, in the order written.
std::vector<int> chainTypes(const ByteVector& archive) {
    // Looks at the first member alone, and expects level 1 or 2.
    std::vector<int> types;
    const int level = archive[20];
    // The chain starts with the size of its first entry. At level 2 that is at offset 24. At level
    // 1 the first byte leaves out two bytes of the fixed part, and the size is the last two of it,
    // so the byte's value is also the offset: 0x19 in the level-1 example, where 08 00 stands.
    size_t at = level == 2 ? 24 : size_t{archive[0]};
    for (;;) {
        const size_t size = archive[at] + 256u * archive[at + 1];
        if (size == 0) break;
        at += 2;
        types.push_back(archive[at]);
        // An entry's size covers its type, its data and the two bytes with the next size. In the
        // level-1 example the first size, 8, is at 25 and the type at 27; 27 + 8 - 2 = 33 is where
        // the next size, 05 00, stands.
        at += size - 2;
    }
    return types;
}

TEST(ArchiveWriter, ExtendedHeadersInOrder) {
    const ByteVector one{'x'};
    struct Case {
        const char* name;
        MemberDescription member;
        int level;
        StoredNames names;
        std::vector<int> types;
    };
    // At level 2 the 0x00 entry with the header's CRC comes first. 0x46 appears when the path is
    // not plain ASCII, and goes before the names it applies to. Level 1 has the DOS time in its
    // fixed part, so the Unix time follows in 0x54, and a short ASCII name there needs no 0x01.
    const Case cases[] = {
        {"ascii file", file({"d", "f"}, one), 2, StoredNames::Utf8, {0x00, 0x01, 0x02, 0x50, 0x51}},
        {"top-level file", file({"f"}, one), 2, StoredNames::Utf8, {0x00, 0x01, 0x50, 0x51}},
        {"utf-8 file", file({"café", "été"}, one), 2, StoredNames::Utf8, {0x00, 0x46, 0x01, 0x02, 0x50, 0x51}},
        {"utf-16 too",
         file({"café", "été"}, one),
         2,
         StoredNames::Utf8Utf16,
         {0x00, 0x46, 0x01, 0x02, 0x44, 0x45, 0x50, 0x51}},
        {"directory", directory({"a", "b"}), 2, StoredNames::Utf8, {0x00, 0x01, 0x02, 0x50, 0x51}},
        {"level 1 ascii", file({"d", "f"}, one), 1, StoredNames::Utf8, {0x02, 0x50, 0x51, 0x54}},
        {"level 1 utf-8 name", file({"été"}, one), 1, StoredNames::Utf8, {0x46, 0x01, 0x50, 0x51, 0x54}},
        {"level 1 utf-8 directory", file({"café", "f"}, one), 1, StoredNames::Utf8, {0x46, 0x02, 0x50, 0x51, 0x54}},
        {"level 1 directory", directory({"a"}), 1, StoredNames::Utf8, {0x02, 0x50, 0x51, 0x54}},
        {"level 1 link", link({"sub", "l"}, "../x/y"), 1, StoredNames::Utf8, {0x02, 0x50, 0x51, 0x54}},
    };
    for (const Case& c : cases) {
        const ByteVector archive = written({{c.member, one}}, optionsFor(c.level, CompType::LH5, c.names));
        EXPECT_EQ(chainTypes(archive), c.types) << c.name;
    }
    // Code pages: 65001 for UTF-8, 932 when every character has a CP932 form.
    const ByteVector utf8 = written({{file({"日本", "x"}, one), one}}, optionsFor(2, CompType::LH5));
    const ByteVector cp932 =
        written({{file({"日本", "x"}, one), one}}, optionsFor(2, CompType::LH5, StoredNames::Cp932));
    const ByteVector mixed =
        written({{file({"日本", "é"}, one), one}}, optionsFor(2, CompType::LH5, StoredNames::Cp932));
    // Offset 29 is 24 fixed bytes plus the 5 of the 0x00 entry. The next 7 are the size, the type
    // 0x46 and four bytes of code page, low byte first: E9 FD is 0xFDE9 = 65001, and A4 03 is
    // 0x03A4 = 932.
    EXPECT_EQ(ByteVector(utf8.begin() + 29, utf8.begin() + 36), (ByteVector{7, 0, 0x46, 0xE9, 0xFD, 0, 0}));
    EXPECT_EQ(ByteVector(cp932.begin() + 29, cp932.begin() + 36), (ByteVector{7, 0, 0x46, 0xA4, 0x03, 0, 0}));
    // One code page holds for the whole path. The directory has a CP932 form but "é" has none, so
    // both are stored in UTF-8.
    EXPECT_EQ(ByteVector(mixed.begin() + 29, mixed.begin() + 36), (ByteVector{7, 0, 0x46, 0xE9, 0xFD, 0, 0}));
    // "ソ" is 83 5C in CP932: a reader of bytes would split the name there.
    const ByteVector trail =
        written({{file({"日本", "ソ"}, one), one}}, optionsFor(2, CompType::LH5, StoredNames::Cp932));
    EXPECT_EQ(ByteVector(trail.begin() + 29, trail.begin() + 36), (ByteVector{7, 0, 0x46, 0xE9, 0xFD, 0, 0}));
    const std::string stored(cp932.begin(), cp932.end());
    // The directory entry: type 0x02, two bytes for each of the two characters, then 0xFF, which
    // closes a path component. That use of 0xFF is why a name may not hold the byte itself.
    EXPECT_NE(stored.find("\x02\x93\xfa\x96\x7b\xff"), std::string::npos);
    // Level 1 and 2 links: the directory part cut at the target's last '/'.
    const ByteVector l2 = written({{link({"sub", "l"}, "../x/y"), {}}}, optionsFor(2));
    // The name entry holds just "y", the end of the target. The directory entry takes the link's
    // path, a '|' and the rest of the target, and its size of 0x0e is 2 + 1 + 11. The length of 16
    // is given because of the zero byte inside.
    EXPECT_NE(std::string(l2.begin(), l2.end()).find(std::string("\x01y\x0e\x00\x02sub\xffl|..\xffx\xff", 16)),
              std::string::npos);
    const ByteVector l0 = written({{link({"sub", "l"}, "../x/y"), {}}}, optionsFor(0));
    // At level 0 the path and the target share the one name field, whose length is at offset 21,
    // with '\' between the components.
    EXPECT_EQ(std::string(l0.begin() + 22, l0.begin() + 22 + l0[21]), "sub\\l|..\\x\\y");
    // The byte that is 0x10 for the directory and 0x20 for the file in the level-0 example; a link
    // takes the directory's value.
    EXPECT_EQ(l0[19], 0x10);
}

// 4 GiB and more: 0x42 with the true sizes at level 2, the low 32 bits in the fixed fields.
TEST(ArchiveWriter, LargeSizesInExtendedHeader0x42) {
    const MemberDescription m = file({"big"}, {});
    const lhx::StoredPath path = lhx::storedPath(m, StoredNames::Utf8, {});
    // The header is built directly from made-up facts about a body, so no 4 GiB have to be
    // written. The two sizes differ in both their high and low parts, 3 and 5 being the low ones,
    // so mixing them up or losing the high bits would show.
    lhx::BodyFacts body{CompType::LH5, (uint64_t{1} << 32) + 3, (uint64_t{1} << 33) + 5, 0x1234, true};
    ByteVector archive = lhx::buildHeader(m, path, body, optionsFor(2).header);
    EXPECT_EQ(chainTypes(archive), (std::vector<int>{0x00, 0x01, 0x50, 0x51, 0x42}));
    // The stream holds a header and no body, which is enough for next() to read the entry.
    lhatest::MemoryStream stream(archive);
    lhx::MemberSequence members(stream);
    ASSERT_TRUE(members.next());
    EXPECT_EQ(members.entry().origSize, int64_t{(int64_t{1} << 33) + 5});
    EXPECT_EQ(members.entry().compSize.get(), int64_t{(int64_t{1} << 32) + 3});
    // The same sizes without room set aside for large ones, as when a member of unknown size grows
    // past what was planned for.
    body.large = false;
    EXPECT_EQ(lhatest::failureOf([&] { lhx::buildHeader(m, path, body, optionsFor(2).header); }),
              "cannot archive \"big\": a member of unknown size reached 4 GiB");
}

// Bytes pushed in pieces give the archive add() gives from a source that
// cannot start again, whatever the pieces' size, and around the first 64 KiB.
TEST(ArchiveWriter, PushedPiecesWriteWhatAddWrites) {
    const ByteVector text = textBytes(200000);
    const ByteVector noise = randomBytes(70000, 4);
    // 65536 is the last size that can still be stored from such a source, and 65537 the first that
    // cannot. The random data ends at 70000 bytes, so the largest size gives 70000 there and
    // 200000 for the text.
    for (const size_t size : {size_t{0}, size_t{5}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        for (const bool random : {false, true}) {
            const ByteVector data(random ? noise.begin() : text.begin(),
                                  (random ? noise.begin() : text.begin()) +
                                      static_cast<std::ptrdiff_t>(std::min(size, random ? noise.size() : text.size())));
            for (const bool sizeKnown : {true, false}) {
                MemberDescription m = file({"d", "f"}, data);
                if (!sizeKnown) m.size.reset();
                lhx::MemoryArchiveSink pulled;
                lhx::ArchiveWriter puller(pulled, optionsFor(2));
                // The yardstick is add() with a pipe, not with a rewindable source: pushed bytes
                // cannot be asked for again, so the choice between stored and compressed has to
                // fall the same way.
                PipeSource pipe(data, 10000);
                puller.add(m, &pipe);
                puller.finish();
                for (const size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
                    // Leaves out just the 200000 bytes of text, which would take as many calls of
                    // write().
                    if (piece == 1 && data.size() > 70000) continue;
                    SCOPED_TRACE(std::to_string(data.size()) + (random ? " random" : " text") + " in pieces of " +
                                 std::to_string(piece) + (sizeKnown ? "" : ", size unknown"));
                    lhx::MemoryArchiveSink pushed;
                    lhx::ArchiveWriter pusher(pushed, optionsFor(2));
                    pusher.begin(m);
                    for (size_t at = 0; at < data.size(); at += piece) {
                        // The last piece may be shorter, and subspan must not be asked for more
                        // than is left. For empty data the loop does not run, and end() directly
                        // follows begin().
                        pusher.write(std::span(data).subspan(at, std::min(piece, data.size() - at)));
                    }
                    const lhx::AddResult result = pusher.end();
                    pusher.finish();
                    EXPECT_EQ(pushed.bytes(), pulled.bytes());
                    EXPECT_EQ(result.origSize, data.size());
                    EXPECT_EQ(readBack(pushed.bytes()).at(0).data, data);
                }
            }
        }
    }
}

// A call out of order fails and changes nothing: the archive goes on and reads back.
TEST(ArchiveWriter, PushedMembersOutOfOrderChangeNothing) {
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, optionsFor(2));
    const ByteVector data = bytesOf("hello, hello, hello");
    EXPECT_EQ(lhatest::failureOf([&] { writer.write(data); }), "write: no member is begun");
    EXPECT_EQ(lhatest::failureOf([&] { writer.end(); }), "end: no member is begun");
    // The message has to start with "cannot archive". A begin() that is refused opens no member,
    // which the next begin() depends on.
    EXPECT_EQ(lhatest::failureOf([&] { writer.begin(file({"a", "..", "b"}, data)); }).find("cannot archive"), 0u);
    writer.begin(directory({"d"}, 1700000000));
    // The directory stays open after this and the two failures below, so the end() that follows
    // still closes it.
    EXPECT_EQ(lhatest::failureOf([&] { writer.write(data); }), "write: \"d\" is not a file and takes no bytes");
    EXPECT_EQ(lhatest::failureOf([&] { writer.begin(file({"x"}, data)); }), "begin: a member is begun and not ended");
    EXPECT_EQ(lhatest::failureOf([&] { writer.finish(); }), "finish: a member is begun and not ended");
    writer.end();
    writer.begin(file({"d", "f"}, data));
    writer.write(data);
    EXPECT_TRUE(writer.end().written);
    writer.finish();
    // Two members, the directory and its file. Nothing is left of the refused paths or of the "x"
    // begun too early.
    const std::vector<ReadBack> back = readBack(sink.bytes());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].data, data);
}

// A failure in a member's bytes breaks the writer: every later call says so.
TEST(ArchiveWriter, AFailedMemberBreaksTheWriter) {
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, optionsFor(2));
    const ByteVector data = bytesOf("four");
    MemberDescription m = file({"f"}, data);
    m.size = 3;
    writer.begin(m);
    EXPECT_EQ(lhatest::failureOf([&] { writer.write(data); }),
              "cannot archive \"f\": its source gave more than the 3 bytes announced");
    // The failure itself closes the member, without a call of end(). The archive can no longer be
    // completed, so finish() refuses as well. A source that fails to read inside add() is
    // different: there the member is taken back.
    EXPECT_FALSE(writer.inMember());
    EXPECT_EQ(lhatest::failureOf([&] { writer.finish(); }), "finish: the archive is incomplete after a failure");
}

// A source that fails to read leaves nothing of its member, whether it fails
// in the first 64 KiB or while the body goes out: the writer goes on.
// Bytes up to failAt, then a failure to read.
class FailingSource final : public lhx::MemberSource {
public:
    explicit FailingSource(size_t failAt) : failAt_(failAt) {}
    size_t read(std::span<uint8_t> into) override {
        // Tested before any byte is given, so the bytes up to failAt arrive as usual and the next
        // call throws. With failAt 1000 and room for 65536, the first read gives 1000 bytes and
        // the second fails; with failAt 0 the first one fails.
        if (given_ >= failAt_) throw lhx::Error("f: read: Input/output error", lhx::ErrorCode::Io);
        const size_t n = std::min(into.size(), failAt_ - given_);
        // The whole read is filled with one letter from 'a' to 'g', chosen by the bytes given so
        // far, so the data compresses well.
        std::fill_n(into.begin(), n, static_cast<uint8_t>('a' + given_ % 7));
        given_ += n;
        return n;
    }

private:
    size_t failAt_;
    // Bytes given so far; it does not pass failAt_.
    size_t given_ = 0;
};

TEST(ArchiveWriter, ASourceThatFailsLeavesNoTraceAndTheWriterGoesOn) {
    // At once, within the first 64 KiB, and long after them, when part of the body may already be
    // in the sink.
    for (const size_t failAt : {size_t{0}, size_t{1000}, size_t{300000}}) {
        SCOPED_TRACE(failAt);
        lhx::MemoryArchiveSink sink;
        lhx::ArchiveWriter writer(sink, optionsFor(2));
        const ByteVector data = bytesOf("kept, kept, kept, kept");
        lhx::MemorySource first(data);
        writer.add(file({"a"}, data), &first);
        const uint64_t before = sink.position();
        FailingSource failing(failAt);
        MemberDescription m = file({"f"}, {});
        // More than any of the failAt values, so the read error comes before the announced size is
        // reached.
        m.size = 400000;
        EXPECT_EQ(lhatest::failureOf([&] { writer.add(m, &failing); }), "f: read: Input/output error");
        // The sink is back where the first member ended, so the next header follows it directly.
        EXPECT_EQ(sink.position(), before);
        // The same path can go in again, and the archive ends well.
        lhx::MemorySource again(data);
        EXPECT_TRUE(writer.add(file({"f"}, data), &again).written);
        writer.finish();
        const std::vector<ReadBack> back = readBack(sink.bytes());
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1].path, "f");
        EXPECT_EQ(back[1].data, data);
    }
}

}  // namespace

// The fixtures' bytes as members (the smaller ones), their first 2 MiB and a
// bit end to end as one (three stretches, cut in the middle of archives), and
// random bytes past a stretch, which are stored: at every thread count the
// same archive, which reads back.
TEST(ArchiveWriter, TheSameArchiveAtEveryThreadCount) {
    std::vector<Item> items;
    ByteVector together;
    for (const auto& entry : std::filesystem::directory_iterator(LHX_TEST_DATA)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".lzh") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const ByteVector bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The order in which a directory is listed is not fixed, but each run below uses this one
        // list, so the archives can still be compared.
        if (bytes.size() < 100000) items.push_back({file({entry.path().filename().string()}, bytes), bytes});
        together.insert(together.end(), bytes.begin(), bytes.end());
    }
    // Two full stretches and 12345 bytes of a third, or less if the fixtures are smaller, which
    // the next line then catches.
    together.resize(std::min<size_t>(together.size(), 2 * lhx::ParallelEncoder::stretchBytes + 12345));
    ASSERT_GT(together.size(), 2 * lhx::ParallelEncoder::stretchBytes);
    items.push_back({file({"together"}, together), together});
    const ByteVector noise = randomBytes(lhx::ParallelEncoder::stretchBytes + 70000, 9);
    // Has to be last, with "together" just before it: the checks of the methods below find the two
    // by their place from the end.
    items.push_back({file({"noise"}, noise), noise});
    struct Case {
        CompType method;
        int level;
    };
    for (const Case c : {Case{CompType::LH5, 2}, Case{CompType::LH6, 5}, Case{CompType::LH7, 6}, Case{CompType::LH7, 8},
                         Case{CompType::LH5, 9}}) {
        SCOPED_TRACE(std::string(lhx::methodIdentifier(c.method)) + " level " + std::to_string(c.level));
        lhx::WriterOptions options = optionsFor(2, c.method);
        // The compression level, not the header level, which optionsFor has set to 2.
        options.level = c.level;
        const ByteVector one = written(items, options);
        const std::vector<ReadBack> back = readBack(one);
        ASSERT_EQ(back.size(), items.size());
        for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(back[k].data, items[k].data) << back[k].path;
        EXPECT_EQ(back.back().method, CompType::LH0);
        EXPECT_EQ(back[back.size() - 2].method, c.method);
        for (const unsigned threads : {2u, 4u, 8u}) {
            // Everything else in the options stays, so a difference in the archive can come from
            // the number of threads alone.
            options.threads = threads;
            EXPECT_EQ(written(items, options), one) << threads << " threads";
        }
        keep("threads-" + std::string(lhx::methodIdentifier(c.method)) + std::to_string(c.level) + ".lzh", one);
    }
}

// The writer's threads go from member to member: through a member dropped
// while its stretches are in flight and a change of method and level, the
// archive of one thread.
TEST(ArchiveWriter, ThreadsGoOnAcrossMembers) {
    const ByteVector text = textBytes(2 * lhx::ParallelEncoder::stretchBytes + 5000);
    ByteVector archives[2];
    for (const unsigned threads : {1u, 4u}) {
        lhx::WriterOptions options = optionsFor(2);
        options.threads = threads;
        lhx::MemoryArchiveSink sink;
        lhx::ArchiveWriter writer(sink, options);
        lhx::MemorySource first(text);
        writer.add(file({"a"}, text), &first);
        // Fails one byte into the fourth of four announced stretches, after three full ones have
        // been handed over.
        FailingSource failing(3 * lhx::ParallelEncoder::stretchBytes + 1);
        MemberDescription m = file({"f"}, {});
        m.size = 4 * lhx::ParallelEncoder::stretchBytes;
        EXPECT_EQ(lhatest::failureOf([&] { writer.add(m, &failing); }), "f: read: Input/output error");
        // Called between members, after one that failed: the next member must be made with the new
        // method and level.
        writer.setCompression(CompType::LH7, 8);
        lhx::MemorySource second(text);
        writer.add(file({"b"}, text), &second);
        writer.finish();
        archives[threads == 1 ? 0 : 1] = sink.bytes();
    }
    // Equal to the archive of one thread, failed member and all. That archive alone is then read
    // back, as the other has the same bytes.
    EXPECT_EQ(archives[1], archives[0]);
    const std::vector<ReadBack> back = readBack(archives[0]);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].data, text);
    EXPECT_EQ(back[1].data, text);
    EXPECT_EQ(back[1].method, CompType::LH7);
}

// Many small members compressed side by side, among them a directory, a
// member of more than a stretch, one exactly a stretch, stored noise, a second
// member of the same path, a file that cannot be opened and one that fails
// while read: at every thread count the archive add() makes one after
// another at one thread, and the same outcomes in the same order.
TEST(ArchiveWriter, MembersInOrderGiveTheArchiveOfOneAfterAnother) {
    std::vector<Item> items;
    for (size_t k = 0; k < 40; ++k) {
        // Every fifth member is noise of 3000 bytes and more, seeded by its number. The others are
        // text of very uneven length, from nothing at k = 0 and 617 bytes at k = 1 to 290948 at k
        // = 38, so that members taken up in order do not finish in order.
        const ByteVector data =
            k % 5 == 4 ? randomBytes(3000 + k * 97, static_cast<uint32_t>(k)) : textBytes(k * k * 617 % 300000);
        std::string name = std::to_string(k);
        name.insert(name.begin(), 'f');
        items.push_back({file({"d", name}, data), data});
    }
    // Goes to index 3, where the outcome "-lhd-" is expected at the end. The next insertion is
    // behind it, at 9, and does not move it.
    items.insert(items.begin() + 3, {directory({"d", "sub"}), {}});
    const ByteVector big = textBytes(lhx::ParallelEncoder::stretchBytes + 5000);
    items.insert(items.begin() + 9, {file({"d", "big"}, big), big});
    const ByteVector exact = textBytes(lhx::ParallelEncoder::stretchBytes);
    items.push_back({file({"d", "exact"}, exact), exact});
    // The path of "f7" with the data of "f1". As the contents differ, keeping the later member
    // instead of the first would change the archive.
    items.push_back({file({"d", "f7"}, items[1].data), items[1].data});  // the same path as one before
    // Indices into the finished list, after both insertions: 12 is "f10" and 20 is "f18". Adding a
    // member before them would shift which ones fail.
    const size_t unopened = 12;
    const size_t unreadable = 20;
    std::vector<Item> expectedItems;
    for (size_t k = 0; k < items.size(); ++k) {
        // The two failing members are left out of the expected archive, so they must leave no byte
        // behind. The repeated path stays in, as written() has it skipped the same way.
        if (k != unopened && k != unreadable) expectedItems.push_back(items[k]);
    }
    std::vector<MemberDescription> members;
    for (const Item& item : items) members.push_back(item.member);
    std::vector<size_t> order(items.size());
    // The members in the order they stand in, so the index of an outcome can be compared with a
    // plain count.
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Fails in two places: at index 12 no source is made at all, and at index 20 one is made that
    // breaks off after 700 bytes, far short of the 199908 announced.
    const lhx::SourceOpener open = [&](size_t index, bool) -> std::unique_ptr<lhx::MemberSource> {
        if (index == unopened) throw lhx::Error("f12: cannot open", lhx::ErrorCode::Io);
        if (index == unreadable) return std::make_unique<FailingSource>(700);
        return std::make_unique<lhx::MemorySource>(items[index].data);
    };
    for (const CompType method : {CompType::LH5, CompType::LH7}) {
        SCOPED_TRACE(lhx::methodIdentifier(method));
        lhx::WriterOptions options = optionsFor(1, method);
        options.level = 5;
        // Made by add(), one member after another, before the number of threads is set.
        const ByteVector expected = written(expectedItems, options);
        for (const unsigned threads : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(threads);
            options.threads = threads;
            lhx::MemoryArchiveSink sink;
            lhx::ArchiveWriter writer(sink, options);
            std::vector<std::string> outcomes;
            size_t reported = 0;
            writer.addInOrder(members, order, open, [&](lhx::MemberOutcome& done) {
                // The outcomes must come in the order of the list, whichever member is finished
                // first. Counting them also catches one that is reported twice or left out.
                EXPECT_EQ(done.index, reported++);
                if (done.failure) {
                    // The failure comes as a stored exception; throwing it again inside failureOf
                    // turns it into its message.
                    outcomes.push_back(lhatest::failureOf([&] { std::rethrow_exception(done.failure); }));
                } else {
                    const std::string_view what =
                        done.result.written ? lhx::methodIdentifier(done.result.method) : "skipped";
                    outcomes.emplace_back(what);
                }
            });
            writer.finish();
            EXPECT_EQ(sink.bytes(), expected);
            ASSERT_EQ(outcomes.size(), items.size());
            EXPECT_EQ(outcomes[unopened], "f12: cannot open");
            EXPECT_EQ(outcomes[unreadable], "f: read: Input/output error");
            // The second "d/f7" is no failure: its outcome has a result with written set to false.
            EXPECT_EQ(outcomes.back(), "skipped");
            EXPECT_EQ(outcomes[3], "-lhd-");
        }
    }
}
