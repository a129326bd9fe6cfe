// The command line's options as a user meets them: the listing, test mode,
// another output root, help and version, the end of the options, and the
// command lines that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

using archive::withLevel;

// Pads to four upper-case digits, the form the listing's CRC column is compared in: 0x42 becomes
// "0042". A uint16_t needs at most four digits, so the text and its terminator fit the buffer.
std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// A newline ends a line and does not start another, so empty output gives no lines and "a\n" gives
// one. Blank lines in between are kept as empty strings, which lets the tests compare the exact
// number of lines printed.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A listing line cut into its blank-separated fields, with where each starts
// and ends, so that both the values and the columns can be compared. The last
// field runs to the end of the line (a path may hold blanks).
struct Field {
    // The bytes from start up to, but not including, end.
    std::string text;
    size_t start;
    size_t end;
};

// The field that reaches count takes the rest of the line, blanks included, so with a count of 7
// the path "docs\a b.txt" stays in one piece. A line with too few fields gives a shorter vector;
// callers that index the result must check its size first.
std::vector<Field> fieldsOf(const std::string& line, size_t count) {
    std::vector<Field> fields;
    size_t at = 0;
    while (fields.size() < count) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        // With no blank after the field, find returns npos; min brings that down to the line's
        // length, so end remains a real column and the next search starts inside or just at the
        // end of the line.
        const size_t end = fields.size() + 1 == count ? line.size() : std::min(line.find(' ', start), line.size());
        fields.push_back({line.substr(start, end - start), start, end});
        at = end;
    }
    return fields;
}

constexpr size_t memberFields = 7;  // original, compressed, ratio, method, time, CRC, path
constexpr size_t totalsFields = 4;  // original, compressed, ratio, "N members"

// The compressed size in percent of the original, one decimal, half up.
std::string expectedRatio(int64_t original, int64_t compressed) {
    // An empty member has no ratio, and the division below would have a zero divisor.
    if (original == 0) return "-";
    // Counts in tenths of a percent so that one rounding settles the printed digit: 3 of 7 bytes
    // is 428.57, rounded to 429 and printed as "42.9%". The long double factor comes first, which
    // keeps the division from being done in integers. llround takes halves away from zero, which
    // is up for sizes that are not negative.
    const auto tenths = static_cast<long long>(std::llround(1000.0L * compressed / original));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// What a level-2 header says, read straight from its bytes.
struct Level2Fields {
    std::string method;
    // Size of the body behind the header; level2Headers also uses it to step to the next header.
    uint32_t compSize;
    uint32_t origSize;
    uint16_t crc16;
};

std::vector<Level2Fields> level2Headers(const std::string& archive) {
    const auto le = [&archive](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(archive[at + static_cast<size_t>(i)]);
        return value;
    };
    std::vector<Level2Fields> headers;
    size_t at = 0;
    while (at + 26 <= archive.size() && archive[at] != '\0') {
        EXPECT_EQ(archive[at + 20], '\2') << "a level-2 header at " << at;
        const Level2Fields fields{archive.substr(at + 2, 5), le(at + 7, 4), le(at + 11, 4),
                                  static_cast<uint16_t>(le(at + 21, 2))};
        headers.push_back(fields);
        at += le(at, 2) + fields.compSize;
    }
    return headers;
}

// ---------------------------------------------------------------------------
// -l, checked line by line on a fixture with directory members: sizes, method
// and CRC-16 from the headers, the CRC-16 also against the true content, the
// times from the fixture's manifest, the path lines as extraction prints them,
// the totals, and the columns.

TEST_F(EndToEnd, ListShowsEveryMemberOfAFixtureAsItsHeaderAndManifestSay) {
    const std::string archive = "dirs-level2.lzh";
    std::vector<std::vector<std::string>> manifest;
    for (auto& row : readTsv("MANIFEST-ext.tsv")) {
        if (row.size() == 6 && row[0] == archive) manifest.push_back(row);
    }
    ASSERT_EQ(manifest.size(), 17u);
    const std::vector<Level2Fields> headers = level2Headers(readFile(fixturePath(archive)));
    ASSERT_EQ(headers.size(), manifest.size());
    const std::string storedContent = readFile(fixturePath("lh0-level0.lzh"));
    std::filesystem::copy_file(fixturePath(archive), scratch() / archive);

    // Times in UTC, as the manifest has them.
    const RunResult r = withTimeZone("UTC", [&] { return runCreatingNothing({"-l", archive}); });

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), manifest.size() + 1);
    uint64_t totalOriginal = 0;
    uint64_t totalCompressed = 0;
    std::vector<Field> firstLine;
    for (size_t i = 0; i < manifest.size(); ++i) {
        const std::vector<std::string>& row = manifest[i];  // archive, path, kind, size, sha256, mtime
        const Level2Fields& header = headers[i];
        SCOPED_TRACE(row[1]);
        const std::vector<Field> fields = fieldsOf(lines[i], memberFields);
        ASSERT_EQ(fields.size(), memberFields) << lines[i];
        EXPECT_EQ(fields[0].text, row[3]);
        EXPECT_EQ(fields[0].text, std::to_string(header.origSize));
        EXPECT_EQ(fields[1].text, std::to_string(header.compSize));
        EXPECT_EQ(fields[2].text, expectedRatio(header.origSize, header.compSize));
        EXPECT_EQ(fields[3].text, header.method);
        EXPECT_EQ(fields[3].text, row[2] == "dir" ? "-lhd-" : fields[3].text);
        EXPECT_EQ(fields[4].text, utcIsoTime(std::stoll(row[5])));
        EXPECT_EQ(fields[5].text, hex4(header.crc16));
        const uint16_t contentCrc =
            row[2] == "dir" ? 0 : testcrc::crc16BitByBit(findLevel0Member(storedContent, row[1]).body);
        EXPECT_EQ(header.crc16, contentCrc);
        EXPECT_EQ(fields[6].text, row[1]);
        totalOriginal += header.origSize;
        totalCompressed += header.compSize;

        // Numbers end in one column, texts start in one.
        if (i == 0) firstLine = fields;
        for (const size_t rightAligned : {0, 1, 2, 5}) EXPECT_EQ(fields[rightAligned].end, firstLine[rightAligned].end);
        for (const size_t leftAligned : {3, 4, 6}) EXPECT_EQ(fields[leftAligned].start, firstLine[leftAligned].start);
    }
    const std::vector<Field> totals = fieldsOf(lines.back(), totalsFields);
    ASSERT_EQ(totals.size(), totalsFields) << lines.back();
    EXPECT_EQ(totals[0].text, std::to_string(totalOriginal));
    EXPECT_EQ(totals[1].text, std::to_string(totalCompressed));
    EXPECT_EQ(totals[2].text,
              expectedRatio(static_cast<int64_t>(totalOriginal), static_cast<int64_t>(totalCompressed)));
    EXPECT_EQ(totals[3].text, "17 members");
    for (const size_t rightAligned : {0, 1, 2}) EXPECT_EQ(totals[rightAligned].end, firstLine[rightAligned].end);
    EXPECT_EQ(totals[3].start, firstLine[6].start);
}

// Crafted members: what each column shows, and that no body is read: a body
// that could not be decoded, a method that is not decoded and a body cut off by
// the end of the archive are listed like any other.
struct ListCase {
    // Also becomes the last part of the googletest name, so it must be unique in the table and
    // made of letters, digits or underscores.
    const char* name;
    std::string archive;
    std::vector<std::vector<std::string>> members;  // the fields of each member line
    // The totals line cut into original size, compressed size, ratio and member count.
    std::vector<std::string> totals;
};

const std::string good = storedMember("good.txt", "good data");
const std::string goodCrc = hex4(testcrc::crc16BitByBit("good data"));
const std::vector<std::string> goodFields{"9",     "9",       "100.0%", "-lh0-", "1980-01-01T00:00:00+00:00",
                                          goodCrc, "good.txt"};

// Expected sizes come from the headers alone. In BodiesAreNeverDecoded the totals are 1000 + 7 + 9
// = 1016 and 40 + 3 + 9 = 52, which is 51.18 tenths and so "5.1%". In
// BodyCutOffByTheEndOfTheArchive five bytes follow a header that claims 100, and the total is
// still 9 + 100 = 109. Paths show a drive colon as "_drv_" and a slash as a backslash, while
// "..\evil" is listed unchanged. An archive of no bytes still gets its totals line, with "-" for
// the ratio.
const ListCase listCases[] = {
    {"PathRulesAsExtractionPrintsThem",
     level0Member("-lh0-", "C:\\t\\f", "f", 1, 0xC0DE) + level0Member("-lh0-", "docs/a b.txt", "", 0, 0) +
         level0Member("-lh0-", "..\\evil", "e", 1, 0x0E0E),
     {{"1", "1", "100.0%", "-lh0-", "1980-01-01T00:00:00+00:00", "C0DE", "C_drv_\\t\\f"},
      {"0", "0", "-", "-lh0-", "1980-01-01T00:00:00+00:00", "0000", "docs\\a b.txt"},
      {"1", "1", "100.0%", "-lh0-", "1980-01-01T00:00:00+00:00", "0E0E", "..\\evil"}},
     {"2", "2", "100.0%", "3 members"}},
    {"BodiesAreNeverDecoded",
     level0Member("-lh5-", "garbage.bin", std::string(40, '\xff'), 1000, 0x1234) +
         level0Member("-lh1-", "old.bin", "xyz", 7, 0xBEEF) + good,
     {{"1000", "40", "4.0%", "-lh5-", "1980-01-01T00:00:00+00:00", "1234", "garbage.bin"},
      {"7", "3", "42.9%", "-lh1-", "1980-01-01T00:00:00+00:00", "BEEF", "old.bin"},
      goodFields},
     {"1016", "52", "5.1%", "3 members"}},
    {"BodyCutOffByTheEndOfTheArchive",
     good + level0Header("-lh0-", "short.txt", 100, 100, 0x0001) + "short",
     {goodFields, {"100", "100", "100.0%", "-lh0-", "1980-01-01T00:00:00+00:00", "0001", "short.txt"}},
     {"109", "109", "100.0%", "2 members"}},
    {"Level2TimeAndDirectory",
     level2Member("-lh0-", "src\xfflib\xff", "m.h", "x", 1, 0x0042),
     {{"1", "1", "100.0%", "-lh0-", utcIsoTime(1118916303), "0042", "src\\lib\\m.h"}},
     {"1", "1", "100.0%", "1 member"}},
    {"Empty", "", {}, {"0", "0", "-", "0 members"}},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListCase. Failure messages then show the case's name instead of a dump of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture's scratch directory and run helpers with a table row as the parameter.
class ListMembers : public EndToEnd, public testing::WithParamInterface<ListCase> {};

TEST_P(ListMembers, ShowsWhatTheHeadersSay) {
    const ListCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);

    // The expected times end in +00:00, so the zone is fixed rather than taken from the machine
    // running the test.
    const RunResult r = withTimeZone("UTC", [&] { return runCreatingNothing({"-l", "a.lzh"}); });

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    // One line more than there are members, for the totals. Stopping here on a mismatch keeps
    // lines[i] and lines.back() below within bounds, also for the empty archive.
    ASSERT_EQ(lines.size(), c.members.size() + 1) << r.out;
    for (size_t i = 0; i < c.members.size(); ++i) {
        std::vector<std::string> texts;
        // Whole vectors are compared, so a line with too few fields shows up as a difference and
        // no index can run past the end.
        for (const Field& field : fieldsOf(lines[i], memberFields)) texts.push_back(field.text);
        EXPECT_EQ(texts, c.members[i]) << lines[i];
    }
    std::vector<std::string> totals;
    for (const Field& field : fieldsOf(lines.back(), totalsFields)) totals.push_back(field.text);
    EXPECT_EQ(totals, c.totals) << lines.back();
}

// The lambda names each test after its case, as in Cases/ListMembers.ShowsWhatTheHeadersSay/Empty,
// where googletest would otherwise use the row's index.
INSTANTIATE_TEST_SUITE_P(Cases, ListMembers, testing::ValuesIn(listCases),
                         [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// Outside UTC: a level-2 time is an instant, shown at the zone's offset; an
// MS-DOS time is a reading of the archiving machine's clock, shown as stored.
TEST_F(EndToEnd, ListShowsTimesInTheLocalZone) {
    std::string dos2010 = storedMember("dos.txt", "d");
    // Overwrites the four time bytes at header offset 15, lowest byte first. The upper half 0x3C21
    // is the MS-DOS date, 30 years after 1980, month 1, day 1; the lower half 0 is midnight.
    for (int i = 0; i < 4; ++i) dos2010[15 + i] = static_cast<char>(0x3C210000u >> (8 * i));  // 2010-01-01 00:00:00
    // The second member's Unix time 1262304000 is the same midnight in UTC. The two members would
    // show alike there, so only a zone with an offset tells the two kinds of time apart.
    writeFile(scratch() / "a.lzh",
              dos2010 + archive::level2Header("-lh0-", 1, 1, 0, {{0x01, "unix.txt"}}, 1262304000) + "u");

    // POSIX zone strings count hours west of Greenwich as positive, so "XXX-1" is shown as +01:00
    // and "XXX+5:30" as -05:30. The level-2 time moves with the zone, in the second case back to
    // 18:30 on the day before; the MS-DOS reading stays at midnight and only its offset changes.
    for (const auto& [zone, dos, unix] : {std::tuple<const char*, const char*, const char*>{
                                              "XXX-1", "2010-01-01T00:00:00+01:00", "2010-01-01T01:00:00+01:00"},
                                          {"XXX+5:30", "2010-01-01T00:00:00-05:30", "2009-12-31T18:30:00-05:30"}}) {
        const RunResult r = withTimeZone(zone, [&] { return run({"-l", "a.lzh"}); });
        const std::vector<ListedMember> listed = parseListing(r.out);
        ASSERT_EQ(listed.size(), 2u) << r.out << r.err;
        EXPECT_EQ(listed[0].time, dos) << zone;
        EXPECT_EQ(listed[1].time, unix) << zone;
    }
}

// A header that cannot be read stops the listing after the lines before it,
// with the failure extraction gives, and without a totals line. A header whose
// fields can all be shown fails, as in extraction, when the walk moves past it.
struct DamagedHeader {
    const char* name;
    std::string tail;  // after one good member
    // The exact failure text. When empty, the text is not pinned and only has to equal what
    // extraction reports.
    std::string message;
    // Only the negative-size case overrides this: its own line is printed before the walk fails on
    // moving past it.
    std::string paths = "good.txt\n";  // the path column of the lines listed
};

// An intact member behind the damage. It shows that the listing stops because of the damage and
// not because the archive has ended.
const std::string after = storedMember("after.txt", "after");

// The cuts are chosen by offset. Fifteen bytes end before the level byte at 20. For "h.txt" 22
// fixed bytes and 5 of name put the CRC at 27 and 28, so keeping 28 bytes leaves half of it. A
// level-1 size also counts the extension headers: the one for "neg.txt" takes 2 + 1 + 7 = 10
// bytes, and 2 - 10 gives the -8 in the message.
const DamagedHeader damagedHeaders[] = {
    {"CutInsideItsFixedPart", storedMember("bad.txt", "xyz").substr(0, 15),
     "readHeader: archive ends inside the header level at header offset 20"},
    {"CutInsideTheCrc", storedMember("h.txt", "").substr(0, 28), ""},
    {"UnknownLevel", withLevel(storedMember("bad.txt", "xyz"), '\x07') + after, "readHeader: unknown header level 7"},
    {"UnknownMethod", level0Member("-pm3-", "bad.txt", "xyz", 3, 0) + after,
     "readHeader: unknown compression method \"-pm3-\""},
    {"Level2WithoutAFileName", archive::level2Header("-lh0-", 1, 1, 0, {{0x02, "d\xff"}}) + "x" + after, ""},
    {"NegativeCompressedSizeBeforeMoreData",
     archive::level1Header("-lh0-", "neg.txt", 2, 0, 0, {{0x01, "neg.txt"}}) + after,
     "readLHA: negative compressed size -8 in a header followed by more data", "good.txt\nneg.txt\n"},
};

void PrintTo(const DamagedHeader& c, std::ostream* os) { *os << c.name; }

class ListDamagedHeader : public EndToEnd, public testing::WithParamInterface<DamagedHeader> {};

TEST_P(ListDamagedHeader, StopsAfterTheLinesBeforeIt) {
    const DamagedHeader& c = GetParam();
    writeFile(scratch() / "a.lzh", good + c.tail);

    const RunResult r = runCreatingNothing({"-l", "a.lzh", "a.lzh"});
    const RunResult extracted = run({"a.lzh"});

    // Two archives listed: each listing begins with the archive's name.
    const std::string heading = "a.lzh:\n";
    ASSERT_TRUE(r.out.starts_with(heading)) << r.out;
    std::string paths;
    for (const ListedMember& member : parseListing(r.out.substr(heading.size()) + "no totals\n")) {
        paths += member.path + "\n";
    }
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(isFailureLine(r.err));
    EXPECT_EQ(r.err, extracted.err);
    if (!c.message.empty()) {
        EXPECT_EQ(failureMessage(r.err), c.message);
    }
}

// With -k the listing goes on past the damage to a member behind it whose
// header passes every check, and ends with its totals.
TEST_P(ListDamagedHeader, KeepGoingListsTheMemberBehind) {
    const DamagedHeader& c = GetParam();
    const std::string behind = archive::withChecksum(storedMember("behind.txt", "behind"));
    const KeepGoingRuns runs = runKeepGoing(scratch(), good + c.tail + behind, {"-l"});

    std::string totals;
    const std::vector<ListedMember> listed = parseListing(runs.kept.out, &totals);
    ASSERT_GE(listed.size(), 2u) << runs.kept.out;
    EXPECT_EQ(listed.front().path, "good.txt");
    EXPECT_EQ(listed.back().path, "behind.txt");
    EXPECT_TRUE(totals.ends_with(std::to_string(listed.size()) + " members")) << totals;
    // The search stops at the first good header: `after`, where the tail ends with it.
    const size_t damaged = c.tail.ends_with(after) ? c.tail.size() - after.size() : c.tail.size();
    expectSkippedToBehind(runs.kept.err, good.size(), good.size() + damaged);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListDamagedHeader, testing::ValuesIn(damagedHeaders),
                         [](const testing::TestParamInfo<DamagedHeader>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// -t beyond the damage tests: members extraction skips, and names that only
// the output tree would refuse.

TEST_F(EndToEnd, TestModeChecksTheArchiveNotTheOutputTree) {
    // A plain file under the default root's name would make extraction fail; test mode has to pass
    // it by and leave it alone.
    writeFile(scratch() / "testout", "a file where the root would go");
    // The parent path and the name ending in a backslash are printed without complaint. Only
    // bad.txt fails, its body being "abXd" under the CRC of "abcd".
    writeFile(scratch() / "a.lzh", good + storedMember("..\\evil.txt", "e") + storedMember("d\\", "x") +
                                       level0Member("-lh0-", "bad.txt", "abXd", 4, testcrc::crc16BitByBit("abcd")));

    const RunResult r = runCreatingNothing({"-t", "a.lzh"});

    EXPECT_EQ(r.out, "good.txt\n..\\evil.txt\nd\\\nbad.txt\n");
    EXPECT_EQ(r.status, 1);
    char expected[80];
    // Both sums come from the reference CRC, first that of the bytes present, then the one the
    // header claims.
    std::snprintf(expected, sizeof expected, "lhx: bad.txt: CRC-16 is 0x%04X, the header says 0x%04X\n",
                  testcrc::crc16BitByBit("abXd"), testcrc::crc16BitByBit("abcd"));
    EXPECT_EQ(r.err, expected);
}

// ---------------------------------------------------------------------------
// -o: the output root. The path rules below it are the crafted cases of
// EndToEndTest.cpp run again with -o.

const std::string oneMember = storedMember("d\\a.txt", "alpha");

TEST_F(EndToEnd, OutputRootIsCreatedWhenMissing) {
    writeFile(scratch() / "a.lzh", oneMember);

    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", "out", "a.lzh"},
                                                 {"--output", "out2", "a.lzh"},
                                                 {"--output=out3", "a.lzh"},
                                                 {"-o", "out4/nested/root", "a.lzh"},
                                                 {"-o", "out5/", "a.lzh"}}) {
        const RunResult r = run(args);

        EXPECT_EQ(r.out, "d\\a.txt\n");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(fileAt("out/d/a.txt"), "alpha");
    EXPECT_EQ(fileAt("out2/d/a.txt"), "alpha");
    EXPECT_EQ(fileAt("out3/d/a.txt"), "alpha");
    EXPECT_EQ(fileAt("out4/nested/root/d/a.txt"), "alpha");
    EXPECT_EQ(fileAt("out5/d/a.txt"), "alpha");
    EXPECT_FALSE(exists("testout"));
}

TEST_F(EndToEnd, OutputRootMayLieOutsideTheWorkingDirectory) {
    // The program runs in work while its root is the sibling out. Following ".." from there would
    // write evil.txt in the scratch directory, and dropping it would write out/evil.txt; neither
    // may exist, and skipping the member leaves the status at 0.
    writeFile(scratch() / "work/a.lzh", oneMember + storedMember("..\\evil.txt", "e"));

    const RunResult r = runLhx(scratch() / "work", {"-o", "../out", "a.lzh"});

    EXPECT_EQ(r.out, "d\\a.txt\n..\\evil.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("out/d/a.txt"), "alpha");
    EXPECT_FALSE(exists("evil.txt"));
    EXPECT_FALSE(exists("out/evil.txt"));
    EXPECT_FALSE(exists("work/testout"));
}

TEST_F(EndToEnd, OutputRootThatIsAFileIsAFailureNamingIt) {
    writeFile(scratch() / "out", "plain");
    writeFile(scratch() / "a.lzh", oneMember);

    const RunResult r = run({"-o", "out", "a.lzh"});

    // The member's name is printed before the root is created, so it appears even though the
    // creation fails.
    EXPECT_EQ(r.out, "d\\a.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: out: create directory: File exists\n");
    EXPECT_EQ(fileAt("out"), "plain");
}

TEST_F(EndToEnd, OutputRootIsUsedAsGiven) {
    // A colon in the root is the user's, not a member's: it is not mapped.
    if (runsWindowsProgram()) GTEST_SKIP() << "a colon names a drive or a stream on Windows";
    // The member's colon is mapped, to "x_drv_y.txt", while the one in the root "a:b" has to
    // survive, so a single run shows both treatments.
    writeFile(scratch() / "a.lzh", storedMember("x:y.txt", "xy"));

    const RunResult r = run({"-o", "a:b", "a.lzh"});

    EXPECT_EQ(r.out, "x_drv_y.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("a:b/x_drv_y.txt"), "xy");
}

// ---------------------------------------------------------------------------
// Where the options end.

const std::string alphaArchive = storedMember("alpha.txt", "alpha");

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> archiveFiles;  // alphaArchive is written to each
    std::string out;
    int status = 0;  // 1 when a name was not found
};

const ArgumentCase argumentCases[] = {
    {"DoubleDashEndsTheOptions", {"--", "-l"}, {"-l"}, "alpha.txt\n"},
    {"DoubleDashAfterAnOption", {"-t", "--", "-x.lzh"}, {"-x.lzh"}, "alpha.txt\n"},
    {"DashAloneIsAnArchiveName", {"-"}, {"-"}, "alpha.txt\n"},
    {"DashAloneEndsTheOptions", {"-", "-l"}, {"-"}, "alpha.txt\nnot found:-l\n", 1},
    {"OptionsAfterAnArchiveNameAreNames",
     {"a.lzh", "-l", "--", "-o"},
     {"a.lzh"},
     "alpha.txt\nnot found:-l\nnot found:--\nnot found:-o\n",
     1},
    {"DotSlashNamesAnArchiveThatLooksLikeAnOption", {"./-l"}, {"-l"}, "alpha.txt\n"},
    {"SecondDoubleDashIsAName", {"--", "--"}, {}, "not found:--\n", 1},
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentsAfterTheOptions : public EndToEnd, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentsAfterTheOptions, AreArchiveNames) {
    const ArgumentCase& c = GetParam();
    for (const std::string& name : c.archiveFiles) writeFile(scratch() / name, alphaArchive);

    const RunResult r = run(c.args);

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentsAfterTheOptions, testing::ValuesIn(argumentCases),
                         [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Refused command lines: one line on standard error, status 2, nothing read,
// printed or created, even with a good archive named.

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    // The complete error output, newline included, so a second line would fail the test.
    std::string err;
};

const RefusedCase refusedCases[] = {
    {"UnknownShortOption", {"-y", "a.lzh"}, "lhx: unknown option -y (see lhx --help)\n"},
    {"UnknownLongOption", {"--bogus", "a.lzh"}, "lhx: unknown option --bogus (see lhx --help)\n"},
    {"NoAbbreviations", {"--lis", "a.lzh"}, "lhx: unknown option --lis (see lhx --help)\n"},
    {"NoBundledShortOptions", {"-lt", "a.lzh"}, "lhx: unknown option -lt (see lhx --help)\n"},
    {"ShortOptionWithItsValueAttached", {"-oout", "a.lzh"}, "lhx: unknown option -oout (see lhx --help)\n"},
    {"UnknownAfterAGoodOne", {"-l", "-q", "a.lzh"}, "lhx: unknown option -q (see lhx --help)\n"},
    {"ControlBytesShownEscaped", {"-\x1b[2J", "a.lzh"}, "lhx: unknown option -\\x1B[2J (see lhx --help)\n"},
    {"MissingDirectory", {"-o"}, "lhx: option -o needs an argument (see lhx --help)\n"},
    {"MissingDirectoryOfTheLongForm", {"--output"}, "lhx: option --output needs an argument (see lhx --help)\n"},
    {"EmptyDirectory", {"--output=", "a.lzh"}, "lhx: option --output needs an argument (see lhx --help)\n"},
    {"EmptyDirectoryArgument", {"-o", "", "a.lzh"}, "lhx: option -o needs an argument (see lhx --help)\n"},
    {"ValueForAnOptionWithout", {"--list=yes", "a.lzh"}, "lhx: option --list takes no argument (see lhx --help)\n"},
    {"ListAndTestTogether", {"-l", "--test", "a.lzh"}, "lhx: options -l and -t exclude each other (see lhx --help)\n"},
    {"RefusedEvenWithHelp", {"--help", "-y"}, "lhx: unknown option -y (see lhx --help)\n"},
    {"PrintAndList", {"-p", "-l", "a.lzh"}, "lhx: options -l and -p exclude each other (see lhx --help)\n"},
    {"IncludeWithoutPattern", {"-i"}, "lhx: option -i needs an argument (see lhx --help)\n"},
    {"EmptyExcludePattern", {"--exclude=", "a.lzh"}, "lhx: option --exclude needs an argument (see lhx --help)\n"},
    {"NoThreads",
     {"--threads=0", "a.lzh"},
     "lhx: option --threads takes a number from 1 to 64, not 0 (see lhx --help)\n"},
    {"ThreadsNotANumber",
     {"--threads=abc", "a.lzh"},
     "lhx: option --threads takes a number from 1 to 64, not abc (see lhx --help)\n"},
    {"TooManyThreads",
     {"--threads", "65", "a.lzh"},
     "lhx: option --threads takes a number from 1 to 64, not 65 (see lhx --help)\n"},
    {"ThreadsWithoutCount", {"--threads="}, "lhx: option --threads needs an argument (see lhx --help)\n"},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedCommandLine : public EndToEnd, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCommandLine, StopsWithStatus2) {
    const RefusedCase& c = GetParam();
    writeFile(scratch() / "a.lzh", alphaArchive);

    // The archive's name also waits on standard input. Cases such as a bare "-o" name no archive,
    // and if they fell through to the prompt, the output would not be empty.
    const RunResult r = runCreatingNothing(c.args, "a.lzh\n");

    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCommandLine, testing::ValuesIn(refusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Help and version.

TEST_F(EndToEnd, HelpAndVersionGoToStandardOutputAndExtractNothing) {
    writeFile(scratch() / "a.lzh", alphaArchive);
    // This output is the reference for the other spellings of help below.
    const RunResult help = runCreatingNothing({"-h"});
    EXPECT_TRUE(help.out.starts_with("Usage: lhx [OPTION]... [ARCHIVE]...\n")) << help.out;
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");

    // An archive named beside --help is left alone, and help wins over -V even when -V comes
    // first.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help", "a.lzh"}, {"-V", "--help"}}) {
        const RunResult r = runCreatingNothing(args);
        EXPECT_EQ(r.out, help.out);
        EXPECT_EQ(r.status, 0);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-V"}, {"--version", "a.lzh"}}) {
        const RunResult r = runCreatingNothing(args);
        // Literals are joined at compile time, so LHX_VERSION must expand to a string literal.
        EXPECT_EQ(r.out, "lhx " LHX_VERSION "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

// The help and the manual page name the same options and exit statuses.
TEST_F(EndToEnd, HelpNamesWhatTheManualPageNames) {
    const std::string help = run({"--help"}).out;
    const std::string page = readFile(LHX_MANUAL_PAGE);
    const auto matches = [](const std::string& text, const std::string& pattern) {
        std::set<std::string> found;
        const std::regex re(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
            found.insert((*it)[1]);
        }
        return found;
    };
    // "-l, --list" in the help; ".It Fl l , Fl \-list" in the page.
    EXPECT_EQ(matches(help, R"(\n  -(\w), --\w+)"), matches(page, R"(\n\.It Fl (\w) , Fl \\-\w+)"));
    EXPECT_EQ(matches(help, R"(\n  -\w, --(\w+))"), matches(page, R"(\n\.It Fl \w , Fl \\-(\w+))"));
    EXPECT_EQ(matches(help, R"(\n  -\w, --\w+ ([A-Z]+))"), matches(page, R"(\n\.It Fl \w , Fl \\-\w+ Ar ([A-Z]+))"));
    EXPECT_NE(help.find("\n  --  "), std::string::npos);
    EXPECT_NE(page.find("\n.It Fl \\-\n"), std::string::npos);
    const std::set<std::string> statuses{"0", "1", "2"};
    EXPECT_EQ(matches(help, R"((?:: |, |\n)(\d) (?:when|for))"), statuses);
    EXPECT_EQ(matches(page, R"(\n\.It (\d)\n)"), statuses);
    EXPECT_NE(help.find("man lhx"), std::string::npos);
    // The Windows zip carries the page rendered as lhx.txt (packaging/CMakeLists.txt).
    EXPECT_NE(help.find("on Windows, lhx.txt beside lhx.exe."), std::string::npos);
}

// ---------------------------------------------------------------------------
// The prompt with options: every name typed is handled as the options say.

TEST_F(EndToEnd, PromptListsWithDashL) {
    writeFile(scratch() / "a.lzh", alphaArchive);

    // Listing the archive by argument first gives the text the prompt has to reproduce between two
    // of its questions.
    const RunResult listed = runCreatingNothing({"-l", "a.lzh"});
    const RunResult r = runCreatingNothing({"-l"}, "a.lzh\nmissing\n");

    // The prompt does not end in a newline, so each answer's output continues its line. An unknown
    // name leads to another question; it is the end of the input that yields the failure and
    // status 1.
    EXPECT_EQ(r.out, "Enter filename: " + listed.out + "Enter filename: not found:missing\nEnter filename: ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(failureMessage(r.err), "<stdin>: read line: end of file");
}

TEST_F(EndToEnd, PromptTestsWithDashT) {
    writeFile(scratch() / "a.lzh", alphaArchive);
    writeFile(scratch() / "bad.lzh", level0Member("-lh0-", "bad.txt", "abXd", 4, testcrc::crc16BitByBit("abcd")));

    // The good archive is entered again after the bad one. The expected output stops at bad.txt
    // with no third question, so a failed check ends the prompt and the last name is not handled.
    const RunResult r = runCreatingNothing({"--test"}, "a.lzh\nbad.lzh\na.lzh\n");

    EXPECT_EQ(r.out, "Enter filename: alpha.txt\nEnter filename: bad.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(failureMessage(r.err).starts_with("bad.txt: CRC-16 is ")) << r.err;
}

TEST_F(EndToEnd, PromptExtractsBelowTheOutputRoot) {
    writeFile(scratch() / "a.lzh", alphaArchive);

    const RunResult r = run({"-o", "out"}, "a.lzh\n");

    EXPECT_EQ(r.out, "Enter filename: alpha.txt\nEnter filename: ");
    // The extraction itself succeeded; the status comes from the input ending at the second
    // question.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fileAt("out/alpha.txt"), "alpha");
    EXPECT_FALSE(exists("testout"));
}

TEST_F(EndToEnd, DoubleDashAloneRunsThePrompt) {
    writeFile(scratch() / "a.lzh", alphaArchive);

    // With no name after it, "--" leaves the command line as if it were empty: the prompt runs and
    // extracts below the default root.
    const RunResult r = run({"--"}, "a.lzh\n");

    EXPECT_EQ(r.out, "Enter filename: alpha.txt\nEnter filename: ");
    EXPECT_EQ(fileAt("testout/alpha.txt"), "alpha");
}

}  // namespace
}  // namespace e2e
