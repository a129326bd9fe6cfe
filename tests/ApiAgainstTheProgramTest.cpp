// The damaged and crafted archives of the end-to-end tables through the C API,
// against the program's test mode (-t), which is what the API does for a
// caller that reads every member: the same path lines, the same failure
// message (the program prints "lhx: <message>", lhx_error() gives <message>)
// after the same members. Where a member's data fail, the program's
// extraction shows what a caller must have been handed before the fault: the
// file it writes holds every byte before it. And the listing (-l) shows the
// header fields the entry accessors give.
//
// Left out, by design of the API:
// - members with a ".." component: the program skips them, the API decodes
//   them (MembersWithAParentComponentAreDecoded below);
// - everything about the output tree: the API has none, so no file-system
//   failure, no planted links, no Windows device names, no standard output;
// - the prompt and the command line;
// - a level-2 name holding a NUL byte: lhx_entry_path() is a C string and
//   ends there, where the program prints the whole name (lhx_entry_path_size
//   has its length: EntryFields.PathHoldingANulByte).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ApiSupport.h"
#include "Crc16Reference.h"
#include "EndToEndSupport.h"
#include "common/Error.h"
#include "format/Sfx.h"

namespace apitest {
namespace {

using namespace std::string_literals;
using archive::checkedMember;
using archive::directory0;
using archive::ExtEntry;
using archive::level0Header;
using archive::level0Member;
using archive::level1Header;
using archive::level1Stored;
using archive::level2Header;
using archive::level2Member;
using archive::level2Stored;
using archive::level3Header;
using archive::level3Stored;
using archive::program;
using archive::storedMember;
using archive::unixTimeEntry;
using archive::withChecksum;
using archive::withHeaderCrc;
using archive::withLevel;
using e2e::findLevel0Member;
using e2e::fixturePath;
using e2e::readFile;
using e2e::StoredMember;
using e2e::unixArea;
using e2e::utcIsoTime;
using e2e::withFlippedBits;
using e2e::withStamp;

uint16_t crcOf(std::string_view bytes) { return testcrc::crc16BitByBit(bytes); }

// Each test runs in a process of its own: an archive is built only when its case runs.
struct ProgramCase {
    // Becomes part of the test's full name, so it must be unique over all the tables and hold only
    // letters, digits and underscores; otherwise GoogleTest refuses to register the suite.
    std::string name;
    // Both parameterized tests call this for themselves, so it must give the same bytes at each
    // call. It must not refer to automatic locals of the function that added the case, which has
    // returned by then.
    std::function<std::string()> archive;
    bool rawNames = false;  // --names=raw, LHX_NAMES_RAW
};

// An archive cheap enough to build with the table.
struct Crafted {
    std::string name;
    std::string archive;
};

// The archive moves into the closure. Returning it from there makes a copy, so the closure can be
// called again.
ProgramCase built(std::string name, std::string archive, bool rawNames = false) {
    return {std::move(name), [archive = std::move(archive)] { return archive; }, rawNames};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase. Without it a failing case would be described by the raw bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------------------
// EndToEndDamageTest.cpp and EndToEndMethodsTest.cpp: fixture members cut,
// with flipped bits, with sizes that disagree with their data.

struct FixtureMember {
    // The pointers refer to string literals, so a copy of the struct kept in a closure stays
    // valid.
    const char* name;
    const char* archive;  // a level-0 fixture
    const char* path;
};

// The body is still compressed, while origSize and crc16 describe the unpacked data. A case can
// therefore falsify one of them and keep the others true.
StoredMember packedMember(const FixtureMember& m) { return findLevel0Member(readFile(fixturePath(m.archive)), m.path); }
// The lh0 fixture stores its members unpacked, so the body found there is the content itself. This
// needs the same path in that fixture as in the packed one.
std::string trueContent(const FixtureMember& m) {
    return findLevel0Member(readFile(fixturePath("lh0-level0.lzh")), m.path).body;
}

const FixtureMember lh5Text{"Lh5Text", "lh5-level0.lzh", "text.txt"};
const FixtureMember lh7Binary{"Lh7Binary", "lh7-level0.lzh", "data\\binary.bin"};

struct Cut {
    const char* name;
    size_t divisor;  // kept = (divisor ? size / divisor : 0) + shift
    long shift;
};

// A divisor of 0 makes shift the absolute count: {0, 20} keeps 20 bytes. For {1, -1} and a body of
// 100 bytes the cast turns -1 into the largest size_t, and the unsigned sum wraps round to 99. A
// negative shift therefore needs a quotient at least as large.
size_t kept(const Cut& cut, size_t size) {
    return (cut.divisor != 0 ? size / cut.divisor : 0) + static_cast<size_t>(cut.shift);
}

// Put behind a damaged member to show where a walk ends: if one side went on past the fault and
// the other did not, this member's line would appear on one side only.
const std::string after = storedMember("after.txt", "after");

// Wraps real compressed bodies in fresh level-0 headers under the name m.bin. Header values that a
// case does not mean to falsify are taken over from the fixture, so the case differs from a good
// member only as intended.
void addDamageCases(std::vector<ProgramCase>& cases) {
    static const Cut huffmanCuts[] = {
        {"Empty", 0, 0},  {"OneByte", 0, 1}, {"OnlyTheBlockCount", 0, 2}, {"InsideTheTables", 0, 20},
        {"AThird", 3, 0}, {"Half", 2, 0},    {"LastByteMissing", 1, -1}};
    // The loop runs over a temporary list of copies that is gone when the loop ends, so the
    // closures below have to capture fixture by value.
    for (const FixtureMember& fixture : {lh5Text, lh7Binary}) {
        for (const Cut& cut : huffmanCuts) {
            cases.push_back({"CutBody_"s + fixture.name + "_" + cut.name, [fixture, cut] {
                                 const StoredMember p = packedMember(fixture);
                                 // The original size and the CRC stay those of the whole member,
                                 // so a decoder that runs out of body cannot pass for one that
                                 // finished.
                                 return level0Member(p.method, "m.bin", p.body.substr(0, kept(cut, p.body.size())),
                                                     p.origSize, p.crc16);
                             }});
        }
        for (int variant = 0; variant < 10; ++variant) {
            // The variant number chooses the damage and ends the case name, from
            // FlippedBits_Lh5Text_0 to FlippedBits_Lh5Text_9, so a failing case can be run again
            // with the same bits flipped.
            cases.push_back({"FlippedBits_"s + fixture.name + "_" + std::to_string(variant), [fixture, variant] {
                                 const StoredMember p = packedMember(fixture);
                                 return level0Member(p.method, "m.bin", withFlippedBits(p.body, variant), p.origSize,
                                                     p.crc16) +
                                        after;
                             }});
        }
    }
    cases.push_back({"ChangedLiteral", [] {
                         const StoredMember p = packedMember(lh5Text);
                         std::string body = p.body;
                         // The offset belongs to this fixture's exact bytes. If text.txt is packed
                         // anew, another one has to be found, or the flipped bit may break the
                         // stream and the case no longer tests a wrong CRC behind complete data.
                         body[39311] = static_cast<char>(body[39311] ^ 0x10);  // one literal changed, the stream intact
                         return level0Member(p.method, "m.bin", body, p.origSize, p.crc16) + after;
                     }});
    // origSize is what the header claims, whatever the data hold. bodyDivisor keeps the first part
    // of the packed body: 1 leaves it whole, 2 cuts it in half.
    struct SizeCase {
        const char* name;
        FixtureMember member;
        uint32_t origSize;
        size_t bodyDivisor;
    };
    // Static because the closures below keep references to the elements and run after this
    // function has returned.
    static const SizeCase sizeCases[] = {
        {"SmallerThanTheData", lh5Text, 10000, 1},
        {"OneByte", lh7Binary, 1, 1},
        {"SmallerWithTheBodyCutBeyondItsWindow", lh5Text, 10000, 2},
        {"LargerWhenTheDataEndAtAWindowBoundary", {"Lh5Sizes", "lh5-level0.lzh", "sizes\\65536.txt"}, 65537, 1},
        {"LargerWhenTheDataEndInsideAWindow", lh5Text, 113967, 1},
        {"LargerWhenTheDataEndInsideA64KWindow", lh7Binary, 300090, 1},
    };
    for (const SizeCase& c : sizeCases) {
        cases.push_back({"OrigSize_"s + c.name, [&c] {
                             const StoredMember p = packedMember(c.member);
                             const std::string content = trueContent(c.member);
                             // The CRC covers as much true content as the header claims: with
                             // 10000 it is that of the first 10000 bytes. substr() stops at the
                             // end of the content, so a claim beyond it gets the CRC of the whole
                             // content and only the size disagrees.
                             return level0Member(p.method, "m.bin", p.body.substr(0, p.body.size() / c.bodyDivisor),
                                                 c.origSize, crcOf(std::string_view(content).substr(0, c.origSize)));
                         }});
    }

    // Static, like ringCuts, because the closures capture fixture and cut by reference.
    static const FixtureMember ringMembers[] = {
        {"Lh1Text", "lh1-level0.lzh", "text.txt"}, {"Lh1Binary", "lh1-level0.lzh", "data\\binary.bin"},
        {"Lz5Text", "lz5-level0.lzh", "text.txt"}, {"Lz5Runs", "lz5-level0.lzh", "data\\runs.dat"},
        {"LzsText", "lzs-level0.lzh", "text.txt"}, {"LzsBinary", "lzs-level0.lzh", "data\\binary.bin"},
    };
    static const Cut ringCuts[] = {{"Empty", 0, 0},  {"OneByte", 0, 1}, {"TwoBytes", 0, 2},        {"ThreeBytes", 0, 3},
                                   {"AThird", 3, 0}, {"Half", 2, 0},    {"LastByteMissing", 1, -1}};
    for (const FixtureMember& fixture : ringMembers) {
        for (const Cut& cut : ringCuts) {
            cases.push_back({"CutRingBody_"s + fixture.name + "_" + cut.name, [&fixture, &cut] {
                                 const StoredMember p = packedMember(fixture);
                                 // Unlike the cut Huffman bodies, these are followed by a good
                                 // member. A decoder that read past its own body would take in the
                                 // next header's bytes instead of meeting the end of the archive.
                                 return level0Member(p.method, "m.bin", p.body.substr(0, kept(cut, p.body.size())),
                                                     p.origSize, p.crc16) +
                                        after;
                             }});
        }
    }
    cases.push_back(built("Lz4LongerThanItsSize", level0Member("-lz4-", "long.txt", "abcdef", 3, 0)));
    cases.push_back({"LhxAsLh7", [] {
                         std::string relabelled;
                         // Only the method name changes; bodies, sizes and CRCs are those of the
                         // fixture. The checks can pass only if a body labelled -lhx- decodes to
                         // the same bytes as under -lh7-. Members packed by another method keep
                         // their label.
                         for (const StoredMember& m : e2e::level0Members(readFile(fixturePath("lh7-level0.lzh")))) {
                             relabelled += level0Member(m.method == "-lh7-" ? "-lhx-" : m.method, m.path, m.body,
                                                        m.origSize, m.crc16);
                         }
                         return relabelled;
                     }});
}

// ---------------------------------------------------------------------------
// EndToEndTest.cpp, EndToEndMembersTest.cpp, EndToEndOptionsTest.cpp and
// EndToEndHostileTest.cpp: crafted headers and members.

const std::string good = storedMember("good.txt", "good data");

// Adds the table, one archive too large to build with it, and one case for each of five control
// bytes. Many damaged headers have good in front of them because the reader opens no input whose
// first header fails a check: alone, such a header would end the test at its early return and its
// message would go uncompared.
void addCraftedCases(std::vector<ProgramCase>& cases) {
    // Literals holding a NUL need an explicit length: "dir\name", the NUL and 10 more bytes make
    // 19. In Level2HeaderOf256Bytes the subtraction leaves room for 26 fixed bytes, 3 bytes around
    // the data of each of two entries and 5 for "f.txt"; a size of 256 has a zero low byte, so the
    // header begins like an end marker. The date 0x3C5E of feb30.txt means year 1980 + 30, month
    // 2, day 30, which does not exist.
    const std::vector<Crafted> crafted = {
        // EndToEndTest.cpp. Left out: the ".." members, the failures of the output
        // tree, and a second extraction over the first.
        {"UnsupportedMethod", good + level0Member("-lh2-", "bad.txt", "xyz", 3, 0) + after},
        {"UnsupportedMethodWithSizeZero", good + level0Member("-lh3-", "bad.txt", "", 0, 0) + after},
        {"UnknownMethodIdentifier", good + level0Member("-pm3-", "bad.txt", "xyz", 3, 0) + after},
        {"HeaderLevel4", good + withLevel(storedMember("bad.txt", "xyz"), '\x04')},
        {"HeaderCutInsideItsFixedPart", good + storedMember("bad.txt", "xyz").substr(0, 15)},
        {"OneTrailingZeroByte", good + std::string(1, '\0')},
        {"StoredBodyCutShort", level0Header("-lh0-", "s.txt", 100, 100, crcOf("short")) + "short"},
        {"StoredMemberWithAChangedByte",
         good + level0Member("-lh0-", "c.txt", "abXd", 4, crcOf("abcd")) + storedMember("later.txt", "l")},
        {"HeaderCrcWrongForCorrectData",
         level2Member("-lh0-", "d\xff", "w.txt", "right", 5, static_cast<uint16_t>(crcOf("right") ^ 0x8000))},
        {"HeaderCutInsideTheCrcTheCheckNeeds", storedMember("h.txt", "").substr(0, 28)},
        {"EmptyMemberWithANonZeroCrc", level0Member("-lh0-", "e.txt", "", 0, 0x0001)},
        {"HuffmanMemberOfSizeZero", level0Member("-lh5-", "z.txt", "\xff\xff\xff", 0, 0) + after},
        {"DotsThatAreNoParent", storedMember("..a\\b..c", "3") + storedMember(".\\d", "4")},
        {"AbsolutePaths", storedMember("\\x\\b.c", "c") + storedMember("/y/d.c", "d")},
        {"Colons", storedMember("C:\\t\\f", "f") + storedMember("a:b.txt", "ab")},
        {"Level2DirectoryName",
         level2Member("-lh0-", "src\xfflib\xff", "m.h", "#pragma once\n", 13, crcOf("#pragma once\n"))},

        // EndToEndMembersTest.cpp, the trees (less the ".." directory).
        {"Level0DirectoryThenAFileInIt", directory0("subdir\\") + storedMember("subdir\\a.txt", "a")},
        {"Level0AbsoluteDirectory", directory0("\\subdir\\subdir2\\")},
        {"Level0DirectoryWithoutFinalSeparator", directory0("plain")},
        {"Level1DirectoryInItsDirectoryName", level1Stored("", {{0x02, "subdir\xFFsubdir2\xFF"}}, "", "-lhd-")},
        {"Level2DirectoryWithoutFileNameEntry", level2Stored({{0x02, "d\xFF"}}, "", "-lhd-")},
        {"Level2DirectoryWithADriveColon", level2Stored({{0x01, ""}, {0x02, "a:\xFF"}}, "", "-lhd-")},
        {"Level3Directory", level3Stored({{0x01, ""}, {0x02, "subdir\xFFsubdir2\xFF"}}, "", "-lhd-")},
        {"EmptyDirectoryName", directory0("")},
        {"DirectoryBodyIsSkipped", level0Header("-lhd-", "skip\\", 5, 0, 0) + "12345" + storedMember("next.txt", "n")},
        {"EmptyStoredMemberWithoutFileName", level1Stored("",
                                                          {{0x02,
                                                            "MainDir\xFF"
                                                            "02_EmptyDir\xFF"}},
                                                          "") +
                                                 storedMember("", "")},
        {"LinkThenAFileOfTheSameName", directory0("foo.txt|bar.txt") + storedMember("foo.txt", "real")},
        {"LinkOutOfTheTree",
         level2Stored({{0x01, "etc"}, {0x02, "etc|..\xFF..\xFF"}}, "", "-lhd-") + storedMember("etc\\passwd", "p")},
        {"LinkWithItsBarInTheDirectoryName", level1Stored("path",
                                                          {{0x02,
                                                            "subdir\xFFsymlink|\xFF"
                                                            "absolute\xFF"}},
                                                          "", "-lhd-")},
        {"LinkWithEmptyTargetAndEmptyName", directory0("a|") + directory0("|x")},
        {"Level0NameEndsAtNul", storedMember(std::string("metadata.txt\0This is a comment on the file.", 43), "m")},
        {"CommentAfterNul", storedMember(std::string("dir\\name\0..\\..\\evil", 19), "n")},
        {"Level1NameOfOnlyAComment", level1Stored(std::string("\0comment", 8), {{0x01, "f.txt"}}, "f")},
        {"Level1NameWithSeparators", level1Stored("SUBDIR\\SUBDIR2\\HELLO.TXT", {}, "hi")},
        {"Level1NameWithSlashAndDoubleSeparator",
         level1Stored("a/b.txt", {}, "1") + level1Stored("c\\\\d.txt", {}, "2")},
        {"Level1AbsoluteName", level1Stored("\\x\\y.txt", {}, "y")},
        {"Level1NameBelowItsDirectoryName", level1Stored("A\\B\\C.TXT", {{0x02, "X\xFF"}}, "c")},
        {"DirectoryNamesWithoutFinalFF", level1Stored("hello.txt", {{0x02, "subdir\xFFsubdir2"}}, "1") +
                                             level2Stored({{0x01, "hello.txt"}, {0x02, "two\xFFsub"}}, "2")},
        {"Level3StoredMemberWithExtraHeaderBytes",
         [] {
             std::string header =
                 level3Header("-lh0-", 4, 4, crcOf("data"), {{0x00, std::string(2, '\0')}, {0x01, "l3.txt"}});
             // Byte 24 is the low byte of the 4-byte header size. Raising it alone makes room for
             // ten bytes that belong to no extended header, and works while the sum stays below
             // 256.
             header[24] = static_cast<char>(header[24] + 10);
             // The header CRC comes last because it covers the size and the padding just changed.
             // Its value begins 5 bytes after the start of the first entry's size field: 4 bytes
             // of size and 1 of type.
             return archive::withHeaderCrc(header + std::string(10, 'p'), archive::at::level3FirstExtSize + 5) + "data";
         }()},
        {"SizesFromExtendedHeader0x42",
         [] {
             std::string sizes;
             archive::appendLE(sizes, 3, 8);
             archive::appendLE(sizes, 3, 8);
             // The 32-bit size fields hold values near 4 GiB, while the 0x42 entry gives both
             // sizes as the 64-bit number 3. The member after.txt is found only if the reader
             // skips 3 bytes and not 0xFFFFFFF0.
             return level2Header("-lh0-", 0xFFFFFFF0, 0xFFFFFFF1, crcOf("big"), {{0x01, "big.txt"}, {0x42, sizes}}) +
                    "big" + storedMember("after.txt", "a");
         }()},
        // EndToEndMembersTest.cpp, the failures (less the one of the output tree).
        {"Level3WordSizeOtherThan4", good +
                                         [] {
                                             std::string header = level3Stored({{0x01, "w.txt"}}, "w");
                                             // A level-3 header begins with its word size, low
                                             // byte first. Only that byte changes, so the word
                                             // size is the one thing to object to.
                                             header[0] = 2;
                                             return header;
                                         }()},
        {"Level3ChainCutByTheArchiveEnd", good + level3Stored({{0x01, "cut.txt"}}, "").substr(0, 38)},
        {"Level3HeaderCutBeforeItsSize", good + level3Stored({{0x01, "cut.txt"}}, "").substr(0, 25)},
        {"Level3ExtendedHeaderLargerThanTheArchive",
         good +
             [] {
                 std::string header = level3Header("-lh0-", 0, 0, 0, {{0x01, "n.txt"}});
                 // Bytes 28 to 31 hold the first entry's size, low byte first. With 0xFF here and
                 // 0x01 two bytes on, it reads 0x000100FF, or 65,791 bytes, far more than the
                 // archive has left.
                 header[28] = '\xFF';
                 header[30] = '\x01';
                 return header;
             }()},
        {"Level3WithoutFileName", good + level3Stored({}, "x")},
        {"EndMarkerFollowedBy128BytesOfData", good + std::string(1, '\0') + std::string(128, 'x')},
        {"ZeroByteFollowedByAnIdentifier", good + std::string("\0x-lh5-", 7)},
        {"Level2HeaderOf256Bytes",
         good + level2Stored({{0x01, "f.txt"}, {0x3F, std::string(256 - 26 - 3 - 3 - 5, 'c')}}, "f")},
        {"TailDataBehindTheEndMarker", good + std::string(1, '\0') + std::string(106, 'x')},
        {"TailLongestBehindTheEndMarker", good + std::string(1, '\0') + std::string(127, 'x')},
        {"TailTwoZeroBytes", good + std::string(2, '\0')},
        {"TailOf1ABytes", good + std::string(128 - good.size() % 128, '\x1A')},
        {"TailOfZeroBytes", good + std::string(4096, '\0')},
        {"TailLongerThanTheReadBuffer", good + std::string(70000, '\0') + std::string(300, '\x1A')},
        {"PaddingLongerThanTheReadBufferThenData", good + std::string(200000, '\0') + "x"},
        {"TimesOfEveryLevel",
         withStamp(storedMember("l0.txt", "t"), 0x3C210000) +
             withStamp(archive::level0Header("-lh0-", "u.txt", 1, 1, crcOf("t"), unixArea('U', 1262304007)),
                       0x3C210001) +
             "t" +
             withStamp(archive::level0Header("-lh0-", "k.txt", 1, 1, crcOf("t"), unixArea('K', 1262325600)),
                       0x3C210001) +
             "t" + withStamp(level1Stored("l1.txt", {{0x54, unixTimeEntry(1262304060)}}, "t"), 0x3C210000) +
             withStamp(level2Stored({{0x01, "l2.txt"}}, "t"), 1262322000) +
             withStamp(level3Stored({{0x01, "l3.txt"}}, "t"), 1322948122) +
             withStamp(storedMember("feb30.txt", "t"), 0x3C5E0000)},

        // EndToEndOptionsTest.cpp: members a listing shows without decoding, and damaged headers.
        {"BodiesThatCannotBeDecoded", level0Member("-lh5-", "garbage.bin", std::string(40, '\xff'), 1000, 0x1234) +
                                          level0Member("-lh1-", "old.bin", "xyz", 7, 0xBEEF) + good},
        {"BodyCutOffByTheEndOfTheArchive", good + level0Header("-lh0-", "short.txt", 100, 100, 0x0001) + "short"},
        {"Level2TimeAndDirectory", level2Member("-lh0-", "src\xfflib\xff", "m.h", "x", 1, 0x0042)},
        {"Empty", ""},
        {"UnknownLevel", good + withLevel(storedMember("bad.txt", "xyz"), '\x07') + after},
        {"UnknownMethodBeforeMore", good + level0Member("-pm3-", "bad.txt", "xyz", 3, 0) + after},
        {"Level2WithoutAFileName", good + level2Header("-lh0-", 1, 1, 0, {{0x02, "d\xff"}}) + "x" + after},
        {"NegativeCompressedSizeBeforeMoreData",
         good + level1Header("-lh0-", "neg.txt", 2, 0, 0, {{0x01, "neg.txt"}}) + after},

        // EndToEndHostileTest.cpp: names the output tree alone would refuse are
        // tested elsewhere; on Linux these are plain names.
        {"ComponentsOfDotsAndSpaces", storedMember("...\\x.txt", "escaped") + storedMember(".. \\y.txt", "escaped") +
                                          storedMember("d\\. .\\z.txt", "escaped") + storedMember("d\\.. ", "escaped") +
                                          after},
        {"NamesEndingInDotsOrSpaces",
         storedMember("a", "first") + storedMember("a.", "second") + storedMember("b ", "third")},
    };
    // built() gets copies, since the table goes out of scope when this function returns and the
    // cases live on.
    for (const Crafted& c : crafted) cases.push_back(built(c.name, c.archive));
    cases.push_back({"Level3KeptEntryOverItsLimit", [] {
                         std::string header = level3Header("-lh0-", 0, 0, 0, {{0x01, "n.txt"}});
                         header[30] = '\x20';  // the file-name entry claims 2 MiB
                         // 3 MiB follow the header, so the bytes that the entry claims are really
                         // there. The reader has to fail on its limit and not on the end of the
                         // archive.
                         return good + header + std::string(3 << 20, 'n');
                     }});

    // The label stands for the byte in the case name, where the byte itself is not allowed.
    const std::pair<const char*, char> controlBytes[] = {{"LF", '\n'},
                                                         {"CR", '\r'},
                                                         {"NUL", '\0'},
                                                         {"ESC", '\x1B'},
                                                         {"DEL", '\x7F'}};
    for (const auto& [name, byte] : controlBytes) {
        // The byte becomes the third of the method's five characters. The s suffix makes this a
        // sum of std::string, in which NUL counts as a character like the others instead of ending
        // the name.
        cases.push_back(
            built("ControlByteInMethod_"s + name, good + level0Member("-l"s + byte + "5-", "m.txt", "xyz", 3, 0)));
    }
}

// ---------------------------------------------------------------------------
// EndToEndNamesTest.cpp: names in CP932 and UTF-8, decoded and raw.

void addNameCases(std::vector<ProgramCase>& cases) {
    // CP932 characters whose second byte is also an ASCII character: 0x5C is the backslash and
    // 0x7C the bar. Split before decoding, such a name falls apart at a separator or a link mark
    // that is not there; hyouji adds a second character without that trait.
    const std::string so = "\x83\x5C";
    const std::string po = "\x83\x7C";
    const std::string hyou = "\x95\x5C";
    const std::string hyouji = hyou + "\x8E\xA6";
    // Left out: a ".." spelled across a double-byte character, which is a parent component when raw.
    const std::vector<Crafted> named = {
        {"TrailBytePipeNextToRealLinks", directory0(po + "\\") + directory0("link|target") + directory0(po + "|" + so) +
                                             storedMember(po + "\x81\x5B\x83\x67.txt", "port") +
                                             storedMember(po + "\\in.txt", "in")},
        {"NamesValidInNeitherEncoding", storedMember("\x80"
                                                     "abc.txt",
                                                     "a") +
                                            storedMember(so + "\x80.txt", "b") + storedMember("\x85\x40.txt", "c") +
                                            storedMember("x\x83", "d")},
        {"ValidAsUtf8AndAsCp932", storedMember("\xE3\x82\xA2.txt", "a")},
        {"FullWidthDeviceNames", storedMember("ＣＯＮ", "con") + storedMember("\x82\x8E\x82\x95\x82\x8C.txt", "nul")},
        {"FieldsDecodedEachOnItsOwn",
         level2Member("-lh0-", hyouji + "\xFF" + so + "\xFF", "日本語.txt", "j", 1, crcOf("j")) +
             storedMember(so + ":x.txt", "c")},
        {"DecodedPathsAndLinks", storedMember(hyouji + "\\" + so + ".txt", "s") + directory0(po + "|" + so)},
        {"FailureAfterADecodedName",
         storedMember(hyouji + ".txt", "s") + level0Member("-lh0-", so + ".txt", "abXd", 4, crcOf("abcd"))},
    };
    // Each archive runs twice, once with LHX_NAMES_AUTO and once with LHX_NAMES_RAW, and the
    // prefixes keep the two case names apart.
    for (const Crafted& c : named) {
        cases.push_back(built("Names_" + c.name, c.archive));
        cases.push_back(built("RawNames_" + c.name, c.archive, true));
    }
}

// ---------------------------------------------------------------------------
// EndToEndSfxTest.cpp: archives behind and inside programs.

// A level-0 header whose first byte, S, is 0xEB: a program's signature byte.
std::string level0Of235(std::string_view name, std::string_view content, unsigned level = 0) {
    // The size byte S leaves out the header's first two bytes, so the whole header has to be 237
    // bytes: 24 fixed ones, the name and the filler. For "eb.txt" the filler is 235 - 24 - 6 + 2 =
    // 207 bytes. A name longer than 213 bytes would make the unsigned difference wrap.
    const std::string filler(235 - 24 - name.size() + 2, 'e');
    std::string header = level0Header("-lh0-", name, static_cast<uint32_t>(content.size()),
                                      static_cast<uint32_t>(content.size()), crcOf(content), filler);
    // The level is overwritten in the finished header, so the checksum is taken again afterwards.
    // With level 5 the level is then the fault, not the checksum.
    header[20] = static_cast<char>(level);
    return withChecksum(header) + std::string(content);
}

void addSfxCases(std::vector<ProgramCase>& cases) {
    // The closing zero byte is the archive's end marker; in ArchiveInsideAProgram more program
    // bytes follow it.
    const std::string attached = checkedMember("readme.txt", "Run setup.exe to install.\r\n") +
                                 checkedMember("setup.ini", "[setup]\r\ntarget=C:\\GAME\r\n") + '\0';
    // Room for the header CRC, which withHeaderCrc() fills in once the header is complete. The
    // entry has to come first, as the offset 27 counts on it: the first size field is at 24, and 2
    // bytes of size and 1 of type precede the value.
    const std::string crcEntry(2, '\0');
    const std::string content = "installed by the level-2 archive";
    const std::string real = withHeaderCrc(level2Header("-lh0-", static_cast<uint32_t>(content.size()),
                                                        static_cast<uint32_t>(content.size()), crcOf(content),
                                                        {{0x00, crcEntry}, {0x01, "game.cfg"}}),
                                           27) +
                             content + '\0';
    const auto decoyHeader = [&](uint32_t compSize) {
        return level2Header("-lh0-", compSize, 0, 0, {{0x00, crcEntry}, {0x01, "decoy.txt"}});
    };
    // The decoy's header and claimed body together end exactly at 1024, where the real archive
    // begins. The call with 0 only measures the header, whose length does not depend on the value
    // of compSize. If it were 50 bytes long, compSize would be 1024 - 200 - 50 = 774.
    std::string decoy = withHeaderCrc(decoyHeader(static_cast<uint32_t>(1024 - 200 - decoyHeader(0).size())), 27);
    // Flipped after the CRC was computed, so the stored value is wrong by one bit. A search that
    // does not check the header CRC would stop at the decoy and report decoy.txt instead of
    // game.cfg.
    decoy[27] = static_cast<char>(decoy[27] ^ 0x01);
    // 200 bytes of program, the decoy's header and filler make a stub of 1024 bytes; the filler
    // lies where the decoy claims its body.
    const std::string decoyStub = program("MZ", 200) + decoy + program("", 1024 - 200 - decoy.size());
    const std::string stubMember = checkedMember("usage.txt", "usage: sfx [-d dir]");
    // The identifier sits at offset 2, as in a real header, and 2 + 5 + 13 bytes put the A at
    // offset 20, where the level belongs. A search that looked at the identifier alone would
    // accept this text.
    const std::string identifierText = "\x1F\x00-lhd-"s + std::string(13, 'x') + "A";

    // The length of the stub is the offset at which the archive begins. The two stubs built from
    // archiveSearchLimit therefore place it at the last offset searched and at the first one
    // beyond.
    const std::vector<Crafted> sfx = {
        {"MzStub", program("MZ", 300) + attached},
        {"ComStub", program("\xEB\x3C", 517) + attached},
        {"ComStubNearJump", program("\xE9", 1200) + attached},
        {"AmigaStub", program("\0\0\x03\xF3"s, 2000) + attached},
        {"Human68kStub", program("HU", 700) + attached},
        {"StubWithIdentifierText", program("MZ", 250) + identifierText + program("", 150) + attached},
        {"StubMemberThenTwoZeros", program("\0\0\x03\xF3"s, 400) + stubMember + "\0\0"s + attached},
        {"Level2WithHeaderCrcAt1024", decoyStub + real},
        {"CandidateAtTheLastOffset", program("MZ", lhx::archiveSearchLimit - 1) + attached},
        {"CandidateJustBeyondTheLimit", program("MZ", lhx::archiveSearchLimit) + attached},
        {"NoArchive", program("MZ", 3000)},
        {"OnlyTheSignature", "MZ"},
        {"OnlyAJumpByte", "\xEB"},
        {"ArchiveBeginningWithEB", level0Of235("eb.txt", "plain") + '\0'},
        {"DamagedArchiveBeginningWithEB", level0Of235("eb.txt", "plain", 5) + '\0'},
        {"ArchiveInsideAProgram", program("\x60\x1A", 60) + attached + program("", 7197)},
        {"DamagedOrdinaryArchiveIsNotSearched", "\x01\x02-lh5-"s + std::string(13, '\0') + "\x07" + attached},
    };
    for (const Crafted& c : sfx) cases.push_back(built("Sfx_" + c.name, c.archive));
    const std::tuple<const char*, std::string, const char*> behindStubs[] = {
        {"Level0FixtureBehindMz", program("MZ", 1600), "lh5-level0.lzh"},
        {"Level1FixtureBehindAmiga", program("\0\0\x03\xF3"s, 3333), "lh6-level1.lzh"},
        {"Level2FixtureBehindMzAt2048", program("MZ", 2048), "lh7-level2.lzh"},
        {"Level2FixtureBehindAtari", program("\x60\x1A", 60), "lh5-level2.lzh"},
    };
    for (const auto& [name, stub, fixture] : behindStubs) {
        // stub and fixture are captured by value because the array is local. The fixture file is
        // read when the case runs, not while the tests are registered.
        cases.push_back({"Sfx_"s + name, [stub, fixture] { return stub + readFile(fixturePath(fixture)); }});
    }
}

// Runs in each test process while GoogleTest registers the suite, even if a single case was
// selected. That is why costly archives are left to their closures.
std::vector<ProgramCase> programCases() {
    std::vector<ProgramCase> cases;
    addDamageCases(cases);
    addCraftedCases(cases);
    addNameCases(cases);
    addSfxCases(cases);
    return cases;
}

// ---------------------------------------------------------------------------

// The file below testout that the program's extraction writes for a member path.
std::string extractedFile(std::string path) {
    // On Linux a backslash is an ordinary character in a file name, so it has to become a slash to
    // lead into the directories: "\x\b.c" gives "testout/x/b.c". Colons are left as they are, so a
    // path with a drive prefix does not lead to its file.
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.starts_with("/")) path.erase(0, 1);
    return "testout/" + path;
}

// A failed check is known by its wording, either the two byte counts or the two CRCs. Both
// arguments must use the same kind of slash, or the prefix does not match.
bool isCheckMessage(const std::string& message, const std::string& path) {
    return message.starts_with(path + ": ") && (message.find(" bytes written, the header says ") != std::string::npos ||
                                                message.find(": CRC-16 is 0x") != std::string::npos);
}

class AgainstTheProgram : public e2e::EndToEnd, public testing::WithParamInterface<ProgramCase> {
protected:
    // The walk of the same archive through another input names it "archive"
    // where the walk from its path names the file.
    static Walk renamed(Walk walk, const std::string& from) {
        // Only a message that begins with the file's path changes: "<path>: text" becomes
        // "archive: text". One that begins with a member's path stays as it is.
        if (walk.failure.starts_with(from)) walk.failure = "archive" + walk.failure.substr(from.size());
        return walk;
    }
};

// Takes one archive through the program and, from a path, from memory and through callbacks,
// through the API. A walk ends cleanly, in a member's data (inRead) or in a header, and these
// three ends differ in what the program has printed by then and in which API calls keep failing.
TEST_P(AgainstTheProgram, TestModeAndTheApiStopAtTheSamePoint) {
    const ProgramCase& c = GetParam();
    const std::string archive = c.archive();
    const std::filesystem::path file = scratch() / "a.lzh";
    e2e::writeFile(file, archive);
    std::vector<std::string> args{"-t", file.string()};
    // Options have to precede the archive name on the command line, hence the insertion at the
    // front.
    if (c.rawNames) args.insert(args.begin(), "--names=raw");
    const lhx_options options{
        sizeof(lhx_options), c.rawNames ? LHX_NAMES_RAW : LHX_NAMES_AUTO, LHX_EXECUTABLES_SEARCH, nullptr, 0, 0};

    const e2e::RunResult tested = runCreatingNothing(args);
    const Reader reader(lhx_open_path(file.c_str(), &options));
    // The data are read 7 bytes at a time here and singly from memory below, so a result that
    // depended on the buffer size would differ between the walks.
    const Walk walk = walkArchive(reader.get(), 7);

    // A run ended by a signal has no exit status and perhaps incomplete output, so there is
    // nothing to compare.
    ASSERT_EQ(tested.signal, 0);
    if (walk.failure == file.string() + ": not an LHA archive") {
        // The reader opens no input whose first header fails a check; the
        // program reads that header (printing its line at most) and fails on
        // it in its own words.
        EXPECT_TRUE(walk.members.empty());
        EXPECT_EQ(walk.code, LHX_ERR_FORMAT);
        EXPECT_EQ(tested.status, 1);
        EXPECT_LE(std::count(tested.out.begin(), tested.out.end(), '\n'), 1) << tested.out;
        EXPECT_TRUE(tested.err.starts_with("lhx: ")) << tested.err;
        return;
    }
    if (walk.failure.empty() || walk.inRead) {
        // A fault in the data comes after the member's line was printed, so the failed member's
        // line is expected on both sides. slashed() evens out the spelling: the program prints
        // backslashes, the API gives slashes.
        EXPECT_EQ(walk.lines(), slashed(tested.out));
    } else {
        // A header without a file name stops the program with the start of its line printed.
        EXPECT_TRUE(slashed(tested.out).starts_with(walk.lines())) << tested.out;
        // What the program printed beyond the common lines holds no line feed, so it is the start
        // of one line and not another whole member. Using an offset from walk.lines() relies on
        // slashed() keeping the length.
        EXPECT_EQ(tested.out.find('\n', walk.lines().size()), std::string::npos) << tested.out;
    }
    // A clean walk requires standard error to be empty, so a stray warning fails the case too.
    EXPECT_EQ(walk.failure.empty() ? "" : "lhx: " + walk.failure + "\n", tested.err);
    // Escaping changes a message only where it holds a raw control byte, so equality shows that
    // there is none.
    EXPECT_EQ(walk.failure, lhx::escapeControlBytes(walk.failure)) << "control bytes are shown as \\xNN";
    EXPECT_EQ(tested.status, walk.failure.empty() ? 0 : 1);

    // Where the failure stays: with the member whose data failed, or with the reader.
    if (walk.failure.empty()) {
        EXPECT_EQ(lhx_error_code(reader.get()), LHX_OK);
    } else if (walk.inRead) {
        // The member entered last is the one whose data failed, and its line is already in the
        // walk.
        const std::string& path = walk.members.back().line;
        if (isCheckMessage(slashed(walk.failure), path)) {  // the message names the member as the program does
            EXPECT_EQ(walk.code, LHX_ERR_CHECK);
        } else if (walk.failure.starts_with("readLHA:not supported") ||
                   walk.failure.starts_with("readHeader: unknown compression")) {
            // The method is judged when the data are wanted and not when the header is read, so
            // these two failures arrive here, behind a printed line.
            EXPECT_EQ(walk.code, LHX_ERR_UNSUPPORTED);
        } else {
            EXPECT_EQ(walk.code, LHX_ERR_FORMAT);
        }
        char byte;
        // The failure stays with the member: another read gives -1 and the same message. Both are
        // asked before lhx_next(), which leaves this member and may set an error of its own.
        EXPECT_EQ(lhx_read(reader.get(), &byte, 1), -1);
        EXPECT_EQ(lhx_error(reader.get()), walk.failure);
        EXPECT_GE(lhx_next(reader.get(), nullptr), -1);  // goes on, or meets what lies behind
    } else {
        EXPECT_TRUE(walk.code == LHX_ERR_FORMAT || walk.code == LHX_ERR_NO_ARCHIVE) << walk.code;
        // Here the header itself failed, so there is no known place to go on from: the reader
        // gives -1 again and keeps its message.
        EXPECT_EQ(lhx_next(reader.get(), nullptr), -1);
        EXPECT_EQ(lhx_error(reader.get()), walk.failure);
    }

    // Every input and buffer size meets the same: from memory byte by byte,
    // through callbacks handing out one byte at a time.
    const Walk fromMemory = walkArchive(openMemory(archive, &options).get(), 1);
    CallbackInput input(archive);
    // Both settings are made before open(), and input is a named local because the callbacks read
    // from it during the whole walk.
    input.piece = 1;
    input.withSeek = true;
    const Walk throughCallbacks = walkArchive(input.open(&options).get());
    for (const Walk& other : {fromMemory, throughCallbacks}) {
        // Only the walk from the path can name the file in its message, so that name is replaced
        // before comparing.
        const Walk expected = renamed(walk, file.string());
        EXPECT_EQ(other.failure, expected.failure);
        EXPECT_EQ(other.code, expected.code);
        EXPECT_EQ(other.inRead, expected.inRead);
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(other.members.size(), expected.members.size());
        for (size_t i = 0; i < other.members.size(); ++i) {
            EXPECT_EQ(other.members[i].line, expected.members[i].line);
            // Compared as a bool so that a mismatch prints the member's path and not the whole of
            // its binary content.
            EXPECT_TRUE(other.members[i].bytes == expected.members[i].bytes) << expected.members[i].line;
        }
    }

    // Every byte before the fault was handed out: as many as extraction writes.
    if (walk.inRead) {
        // Without -t the same arguments mean extraction, the program's default mode. A case with
        // raw names keeps its --names option, so the file gets the name that the walk saw.
        args.erase(std::find(args.begin(), args.end(), "-t"));
        const e2e::RunResult extracted = run(args);
        EXPECT_EQ(extracted.status, 1);
        const std::string written = extractedFile(walk.members.back().line);
        ASSERT_TRUE(exists(written)) << written;
        // The program fails on this member as well but leaves the partial file behind, and that
        // file is the measure of what lhx_read() had to hand out. On a mismatch the two sizes are
        // shown instead of the bytes.
        EXPECT_TRUE(fileAt(written) == walk.members.back().bytes)
            << fileAt(written).size() << " bytes written, " << walk.members.back().bytes.size() << " handed out";
    }
}

// The listing (-l) shows each member's header without decoding it: the
// entry's accessors give what its columns show, for every header of the tables.
TEST_P(AgainstTheProgram, EntriesSayWhatTheListingShows) {
    const ProgramCase& c = GetParam();
    const std::string archive = c.archive();
    const std::filesystem::path file = scratch() / "a.lzh";
    e2e::writeFile(file, archive);
    std::vector<std::string> args{"-l", file.string()};
    if (c.rawNames) args.insert(args.begin(), "--names=raw");
    const lhx_options options{
        sizeof(lhx_options), c.rawNames ? LHX_NAMES_RAW : LHX_NAMES_AUTO, LHX_EXECUTABLES_SEARCH, nullptr, 0, 0};

    // MS-DOS times read as UTC here and there.
    const e2e::RunResult listed = e2e::withTimeZone("UTC", [&] { return runCreatingNothing(args); });
    // A listing that fails stops before its totals line. The added line takes that place, so the
    // parser finds a last line that is no member there too.
    const std::vector<e2e::ListedMember> lines =
        e2e::parseListing(listed.status == 0 ? listed.out : listed.out + "no totals\n");
    const Reader reader = openMemory(archive, &options);

    // The program's lines drive the loop: for a damaged archive the members listed before the
    // fault are still compared.
    for (const e2e::ListedMember& l : lines) {
        SCOPED_TRACE(l.path);
        const lhx_entry* entry = nullptr;
        // No data are read between the calls, so members whose bodies cannot be decoded are passed
        // over here as they are in the listing. The assertion is fatal because entry is used right
        // below.
        ASSERT_EQ(e2e::withTimeZone("UTC", [&] { return lhx_next(reader.get(), &entry); }), 1)
            << lhx_error(reader.get());
        std::string line = lhx_entry_path(entry);
        // The listing shows a link as "path -> target", which the API gives in two parts.
        if (lhx_entry_kind(entry) == LHX_LINK) line += std::string(" -> ") + lhx_entry_link_target(entry);
        EXPECT_EQ(line, slashed(l.path));
        // The columns are compared as text, so a number printed in another form would also be
        // noticed.
        EXPECT_EQ(std::to_string(lhx_entry_size(entry)), l.original);
        EXPECT_EQ(std::to_string(lhx_entry_compressed_size(entry)), l.compressed);
        EXPECT_EQ(lhx_entry_method(entry), l.method);
        int64_t seconds = 0;
        // A member without a usable time is listed as "-", and for it lhx_entry_mtime() must
        // return something other than 1.
        EXPECT_EQ(lhx_entry_mtime(entry, &seconds) == 1 ? utcIsoTime(seconds) : "-", l.time);
        char crc[8];
        // Padded to four digits as in the listing: 0x0042 becomes "0042".
        std::snprintf(crc, sizeof crc, "%04X", static_cast<unsigned>(lhx_entry_crc16(entry)));
        EXPECT_EQ(crc, l.crc);
    }
    if (listed.status == 0) {
        // After a complete listing the reader must be at its end, so the API cannot have a member
        // that the listing lacks. After a failed one the loop has compared what there was.
        EXPECT_EQ(lhx_next(reader.get(), nullptr), 0) << lhx_error(reader.get());
    }
}

// Takes the case names as test names instead of running numbers, so a single case can be selected
// by name and keeps that name when others are added before it.
INSTANTIATE_TEST_SUITE_P(Tables, AgainstTheProgram, testing::ValuesIn(programCases()),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

// The deliberate difference: a member with a ".." component is skipped by the
// program, also in test mode, and decoded by the API, which has no output
// tree to keep it out of; its check fails there.
using AgainstTheProgramByDesign = e2e::EndToEnd;

// The two members with a ".." component differ in one point: the first has intact data, the second
// a wrong CRC. Skipping and decoding thus lead to different ends.
TEST_F(AgainstTheProgramByDesign, MembersWithAParentComponentAreDecoded) {
    const std::filesystem::path file = scratch() / "a.lzh";
    e2e::writeFile(file, storedMember("..\\evil.txt", "e") +
                             level0Member("-lh0-", "x\\..\\bad.txt", "abXd", 4, crcOf("abcd")) + after);

    const e2e::RunResult tested = runCreatingNothing({"-t", file.string()});
    const Walk walk = walkArchive(Reader(lhx_open_path(file.c_str(), nullptr)).get());

    // The program prints the path lines of the skipped members too. It succeeds although the
    // second member's CRC is wrong, because it does not decode that member.
    EXPECT_EQ(tested.out, "..\\evil.txt\nx\\..\\bad.txt\nafter.txt\n");
    EXPECT_EQ(tested.err, "");
    EXPECT_EQ(tested.status, 0);
    // The walk stops at the second member, whose check fails, so after.txt is missing here.
    EXPECT_EQ(walk.lines(), "../evil.txt\nx/../bad.txt\n");
    EXPECT_EQ(walk.members[0].bytes, "e");
    // All four bytes were handed out before the check, which can only be made once the last byte
    // is there.
    EXPECT_EQ(walk.members[1].bytes, "abXd");
    char expected[80];
    // The message names the member with the backslashes of the archive, unlike walk.lines() above.
    // It takes 54 characters, so the buffer of 80 holds it.
    std::snprintf(expected, sizeof expected, "x\\..\\bad.txt: CRC-16 is 0x%04X, the header says 0x%04X", crcOf("abXd"),
                  crcOf("abcd"));
    EXPECT_EQ(walk.failure, expected);
    EXPECT_EQ(walk.code, LHX_ERR_CHECK);
}

}  // namespace
}  // namespace apitest
