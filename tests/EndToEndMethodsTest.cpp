// The later methods from the outside: members of the fixtures cut short, which
// end their output where the body ends and leave the verdict to the member
// check, and "-lhx-", which extracts what "-lh7-" does.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "EndToEndSupport.h"
#include "TestSupport.h"
#include "decode/Lh1.h"
#include "decode/Lz.h"

namespace e2e {
namespace {

struct FixtureMember {
    const char* name;
    const char* archive;  // a level-0 fixture
    const char* path;
};

void PrintTo(const FixtureMember& m, std::ostream* os) { *os << m.name; }

const FixtureMember cutMembers[] = {
    {"Lh1Text", "lh1-level0.lzh", "text.txt"}, {"Lh1Binary", "lh1-level0.lzh", "data\\binary.bin"},
    {"Lz5Text", "lz5-level0.lzh", "text.txt"}, {"Lz5Runs", "lz5-level0.lzh", "data\\runs.dat"},
    {"LzsText", "lzs-level0.lzh", "text.txt"}, {"LzsBinary", "lzs-level0.lzh", "data\\binary.bin"},
};

struct BodyCut {
    const char* name;
    size_t divisor;  // kept = (divisor ? size / divisor : 0) + shift
    long shift;
};

void PrintTo(const BodyCut& c, std::ostream* os) { *os << c.name; }

const BodyCut bodyCuts[] = {
    {"Empty", 0, 0},  {"OneByte", 0, 1}, {"TwoBytes", 0, 2},         {"ThreeBytes", 0, 3},
    {"AThird", 3, 0}, {"Half", 2, 0},    {"LastByteMissing", 1, -1},
};

// A ring method's first bytes as its careful path alone decodes them from body:
// every item that the body holds whole.
template <class Decoding>
std::string decodedCarefully(const std::string& body, int64_t size) {
    lhatest::ChunkedSource source(lhatest::bytesOf(body), {4096});
    Decoding decoding(size);
    std::string out;
    for (std::span<const uint8_t> piece = lhx::nextPieceCarefully(decoding, source); !piece.empty();
         piece = lhx::nextPieceCarefully(decoding, source)) {
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    return out;
}

std::string decodedCarefully(const std::string& method, const std::string& body, int64_t size) {
    if (method == "-lh1-") return decodedCarefully<lhx::Lh1Decoding>(body, size);
    if (method == "-lz5-") return decodedCarefully<lhx::Lz5Decoding>(body, size);
    return decodedCarefully<lhx::LzsDecoding>(body, size);
}

class CutRingMethodBody : public EndToEnd, public testing::WithParamInterface<std::tuple<FixtureMember, BodyCut>> {};

// No decoder message: the file holds a prefix of the true bytes, and the member
// check reports how many.
TEST_P(CutRingMethodBody, EndsTheOutputForTheMemberCheck) {
    const auto& [fixture, cut] = GetParam();
    const StoredMember packed = findLevel0Member(readFile(fixturePath(fixture.archive)), fixture.path);
    ASSERT_EQ(packed.method, "-" + std::string(fixture.archive).substr(0, 3) + "-");  // not stored
    const std::string content = findLevel0Member(readFile(fixturePath("lh0-level0.lzh")), fixture.path).body;
    ASSERT_EQ(content.size(), packed.origSize);
    const size_t size = packed.body.size();
    const size_t kept = (cut.divisor != 0 ? size / cut.divisor : 0) + static_cast<size_t>(cut.shift);
    writeFile(scratch() / "a.lzh",
              level0Member(packed.method, "m.bin", packed.body.substr(0, kept), packed.origSize, packed.crc16) +
                  storedMember("after.txt", "after"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "m.bin\n");
    ASSERT_TRUE(exists("testout/m.bin"));
    const std::string written = fileAt("testout/m.bin");
    EXPECT_TRUE(written.size() <= content.size() && content.compare(0, written.size(), written) == 0)
        << written.size() << " bytes written are no prefix of the member";
    if (cut.divisor != 0) {
        EXPECT_GT(written.size(), kept / 2);  // whatever the body holds is decoded
    }
    EXPECT_EQ(written.size(), decodedCarefully(packed.method, packed.body.substr(0, kept), packed.origSize).size());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(failureMessage(r.err), "testout\\m.bin: " + std::to_string(written.size()) +
                                         " bytes written, the header says " + std::to_string(packed.origSize));
    EXPECT_FALSE(exists("testout/after.txt"));
}

// With -k the member behind is written, and the summary counts one failure of two.
TEST_P(CutRingMethodBody, KeepGoingWritesTheMemberBehind) {
    const auto& [fixture, cut] = GetParam();
    const StoredMember packed = findLevel0Member(readFile(fixturePath(fixture.archive)), fixture.path);
    const size_t kept = (cut.divisor != 0 ? packed.body.size() / cut.divisor : 0) + static_cast<size_t>(cut.shift);
    const KeepGoingRuns runs = runKeepGoing(
        scratch(), level0Member(packed.method, "m.bin", packed.body.substr(0, kept), packed.origSize, packed.crc16) +
                       storedMember("after.txt", "after"));

    EXPECT_EQ(runs.kept.out, "m.bin\nafter.txt\n");
    EXPECT_EQ(readFile(runs.keptDir / "testout/after.txt"), "after");
    EXPECT_EQ(runs.kept.err, runs.plain.err + keepGoingSummary(1, 2));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutRingMethodBody,
                         testing::Combine(testing::ValuesIn(cutMembers), testing::ValuesIn(bodyCuts)),
                         [](const testing::TestParamInfo<CutRingMethodBody::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The fixture of "-lz4-" stores every member as "-lh0-"; its own identifier
// means the same.
TEST_F(EndToEnd, Lz4MembersAreStored) {
    std::string archive;
    std::string lines;
    const std::vector<StoredMember> members = level0Members(readFile(fixturePath("lh0-level0.lzh")));
    for (const StoredMember& m : members) {
        archive += level0Member("-lz4-", m.path, m.body, m.origSize, m.crc16);
        lines += m.path + "\n";
    }
    // Not cut or padded to the original size; the member check then reports it.
    archive += level0Member("-lz4-", "long.txt", "abcdef", 3, 0);
    writeFile(scratch() / "a.lzh", archive);

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, lines + "long.txt\n");
    for (const StoredMember& m : members) {
        std::string path = "testout/" + m.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_EQ(fileAt(path), m.body) << path;
    }
    EXPECT_EQ(fileAt("testout/long.txt"), "abcdef");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(failureMessage(r.err), "testout\\long.txt: 6 bytes written, the header says 3");
}

// Every -lh7- member of a fixture relabelled -lhx- (the window only grows):
// the members' true bytes.
TEST_F(EndToEnd, LhxExtractsWhatLh7Does) {
    const std::string stored = readFile(fixturePath("lh0-level0.lzh"));
    std::string archive;
    std::string lines;
    size_t relabelled = 0;
    for (const StoredMember& m : level0Members(readFile(fixturePath("lh7-level0.lzh")))) {
        const bool lh7 = m.method == "-lh7-";
        relabelled += lh7 ? 1 : 0;
        archive += level0Member(lh7 ? "-lhx-" : m.method, m.path, m.body, m.origSize, m.crc16);
        lines += m.path + "\n";
    }
    ASSERT_GT(relabelled, 5u);
    writeFile(scratch() / "a.lzh", archive);

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines);
    for (const StoredMember& m : level0Members(stored)) {
        std::string path = "testout/" + m.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_EQ(fileAt(path), m.body) << path;
    }
}

}  // namespace
}  // namespace e2e
