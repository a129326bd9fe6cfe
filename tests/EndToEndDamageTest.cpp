// Static-Huffman members taken from the fixtures and damaged: cut short, with
// flipped bits, or with a size field that disagrees with the data. The program
// must stop cleanly with one failure line, and never write anything but a
// prefix of the member's true content. Test mode (-t), run on each archive
// first, must come to the same end without creating anything. With -k, the
// same damage between two intact members leaves them written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"
#include "TestSupport.h"

namespace e2e {
namespace {

struct FixtureMember {
    const char* name;     // for test names
    const char* archive;  // a level-0 fixture
    const char* path;
};

struct Damageable {
    StoredMember packed;  // as the fixture holds it
    std::string content;  // its true bytes: the same member of the stored fixture
};

void PrintTo(const FixtureMember& m, std::ostream* os) { *os << m.name; }

Damageable load(const FixtureMember& m) {
    return {findLevel0Member(readFile(fixturePath(m.archive)), m.path),
            findLevel0Member(readFile(fixturePath("lh0-level0.lzh")), m.path).body};
}

const FixtureMember lh5Text{"Lh5Text", "lh5-level0.lzh", "text.txt"};
const FixtureMember lh7Binary{"Lh7Binary", "lh7-level0.lzh", "data\\binary.bin"};
// One dictionary block of -lh7- holds the whole member.
const FixtureMember lh7Small{"Lh7Small", "lh7-level0.lzh", "sizes\\8192.txt"};
const FixtureMember damagedMembers[] = {lh5Text, lh7Binary, lh7Small};

bool isDecoderFailure(const std::string& message) {
    for (const std::string_view known : {"readBits: end of list.  bits:", "readTableLen: minus length:",
                                         "Illegal huffman tree.", "error makeValues: RefDic offset==0 "}) {
        if (message.starts_with(known)) return true;
    }
    // Texts whose wording is the decoder's own: an empty Huffman slot, a table
    // without codes, a copy reaching too far back, an unfilled window position.
    return message.starts_with("decodeSymbol") || message.starts_with("makeValues");
}

testing::AssertionResult isPrefixOf(const std::string& part, const std::string& whole) {
    if (part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0) return testing::AssertionSuccess();
    size_t differsAt = 0;
    while (differsAt < part.size() && differsAt < whole.size() && part[differsAt] == whole[differsAt]) ++differsAt;
    return testing::AssertionFailure() << "output of " << part.size() << " bytes is no prefix of the " << whole.size()
                                       << " true bytes; first difference at " << differsAt;
}

// With -k, the damaged member "m.bin" between two intact ones: what the run
// without -k wrote stays the same, both intact members are written exactly,
// and the summary counts the one failure; test mode reports alike.
void expectKeepGoingAround(const std::filesystem::path& dir, const std::string& damagedMember) {
    const KeepGoingRuns runs =
        runKeepGoing(dir, storedMember("before.txt", "before") + damagedMember + storedMember("after.txt", "after"));
    EXPECT_EQ(readFile(runs.keptDir / "testout/before.txt"), "before");
    EXPECT_EQ(readFile(runs.keptDir / "testout/after.txt"), "after");
    EXPECT_EQ(runs.kept.out, "before.txt\nm.bin\nafter.txt\n");
    EXPECT_EQ(runs.kept.err, runs.plain.err + (runs.plain.status == 0 ? "" : keepGoingSummary(1, 3)));
    const RunResult tested = runLhx(runs.keptDir, {"-t", "-k", "a.lzh"});
    EXPECT_EQ(tested.out, runs.kept.out) << "test mode";
    EXPECT_EQ(tested.err, asInTestMode(runs.kept.err)) << "test mode";
    EXPECT_EQ(tested.status, runs.kept.status) << "test mode";
}

// ---------------------------------------------------------------------------
// A body cut short. Fewer than 16 bits hold no block count, so the tokens
// simply end; anywhere inside a block a read runs out of bits.

enum class Outcome { EndsEmpty, RunsOutOfBits };

struct BodyCut {
    const char* name;
    size_t divisor;  // kept = (divisor ? size / divisor : 0) + shift
    long shift;
    Outcome outcome;
};

const BodyCut bodyCuts[] = {
    {"Empty", 0, 0, Outcome::EndsEmpty},
    {"OneByte", 0, 1, Outcome::EndsEmpty},
    {"OnlyTheBlockCount", 0, 2, Outcome::RunsOutOfBits},
    {"InsideTheTables", 0, 20, Outcome::RunsOutOfBits},
    {"AThird", 3, 0, Outcome::RunsOutOfBits},
    {"Half", 2, 0, Outcome::RunsOutOfBits},
    {"LastByteMissing", 1, -1, Outcome::RunsOutOfBits},
};

void PrintTo(const BodyCut& c, std::ostream* os) { *os << c.name; }

class CutBody : public EndToEnd, public testing::WithParamInterface<std::tuple<FixtureMember, BodyCut>> {};

TEST_P(CutBody, StopsCleanlyAfterAPrefix) {
    const auto& [fixture, cut] = GetParam();
    const Damageable member = load(fixture);
    const size_t size = member.packed.body.size();
    const size_t kept = (cut.divisor != 0 ? size / cut.divisor : 0) + static_cast<size_t>(cut.shift);
    const std::string body = member.packed.body.substr(0, kept);
    writeFile(scratch() / "a.lzh",
              level0Member(member.packed.method, "m.bin", body, member.packed.origSize, member.packed.crc16));
    const auto params = lhx::staticHuffmanParams(lhx::toCompType(member.packed.method));
    ASSERT_TRUE(params.has_value());
    // Every token decoded before the cut, token by token.
    const lhatest::CarefulDecode careful =
        lhatest::decodeCarefully(lhatest::bytesOf(body), *params, member.packed.origSize, 4096);

    const RunResult tested = runCreatingNothing({"-t", "a.lzh"});
    const RunResult r = run({"a.lzh"});
    expectTestModeAgrees(tested, r);

    EXPECT_EQ(r.out, "m.bin\n");
    ASSERT_TRUE(exists("testout/m.bin"));
    const std::string written = fileAt("testout/m.bin");
    EXPECT_TRUE(isPrefixOf(written, member.content));
    EXPECT_EQ(written.size(), careful.bytes.size());
    const RunResult printed = run({"-p", "a.lzh"});
    EXPECT_EQ(printed.out, written) << "printed";
    EXPECT_EQ(printed.status, r.status) << "printed";
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(isFailureLine(r.err));
    if (cut.outcome == Outcome::EndsEmpty) {
        // No tokens at all: the member check finds the output short.
        EXPECT_EQ(written, "");
        EXPECT_EQ(failureMessage(r.err),
                  "testout\\m.bin: 0 bytes written, the header says " + std::to_string(member.packed.origSize));
    } else {
        EXPECT_TRUE(failureMessage(r.err).starts_with("readBits: end of list.  bits:")) << r.err;
    }
}

TEST_P(CutBody, KeepGoingWritesTheMembersAround) {
    const auto& [fixture, cut] = GetParam();
    const StoredMember packed = load(fixture).packed;
    const size_t kept = (cut.divisor != 0 ? packed.body.size() / cut.divisor : 0) + static_cast<size_t>(cut.shift);
    expectKeepGoingAround(
        scratch(), level0Member(packed.method, "m.bin", packed.body.substr(0, kept), packed.origSize, packed.crc16));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutBody,
                         testing::Combine(testing::ValuesIn(damagedMembers), testing::ValuesIn(bodyCuts)),
                         [](const testing::TestParamInfo<CutBody::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Flipped bits at fixed pseudo-random places, the first variants inside the
// block's tables where a flip hurts most. Whatever the damage, the program
// writes what the careful decoder alone decodes and stops with its failure;
// where that decoder sees nothing wrong, the member check has the last word.

constexpr int flipVariants = 10;

class FlippedBits : public EndToEnd, public testing::WithParamInterface<std::tuple<FixtureMember, int>> {};

TEST_P(FlippedBits, WriteWhatTheCarefulDecoderDecodes) {
    const auto& [fixture, variant] = GetParam();
    const Damageable member = load(fixture);
    const std::string damaged = withFlippedBits(member.packed.body, variant);
    // A member behind the damaged one shows that the walk goes on after a clean decode.
    writeFile(scratch() / "a.lzh",
              level0Member(member.packed.method, "m.bin", damaged, member.packed.origSize, member.packed.crc16) +
                  storedMember("after.txt", "after"));
    const auto params = lhx::staticHuffmanParams(lhx::toCompType(member.packed.method));
    ASSERT_TRUE(params.has_value());
    const lhatest::CarefulDecode careful =
        lhatest::decodeCarefully(lhatest::bytesOf(damaged), *params, member.packed.origSize, 4096);

    const RunResult tested = runCreatingNothing({"-t", "a.lzh"});
    const RunResult r = run({"a.lzh"});
    expectTestModeAgrees(tested, r);

    EXPECT_EQ(r.signal, 0);
    ASSERT_TRUE(exists("testout/m.bin"));
    EXPECT_EQ(fileAt("testout/m.bin"), careful.bytes);
    if (!careful.failure.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "m.bin\n");
        EXPECT_EQ(failureMessage(r.err), careful.failure);
    } else if (careful.bytes == member.content) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "m.bin\nafter.txt\n");
        EXPECT_EQ(fileAt("testout/after.txt"), "after");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "m.bin\n");
        ASSERT_TRUE(isFailureLine(r.err));
        EXPECT_TRUE(failureMessage(r.err).starts_with("testout\\m.bin: ")) << r.err;
    }
}

TEST_P(FlippedBits, KeepGoingWritesTheMembersAround) {
    const auto& [fixture, variant] = GetParam();
    const StoredMember packed = load(fixture).packed;
    expectKeepGoingAround(scratch(), level0Member(packed.method, "m.bin", withFlippedBits(packed.body, variant),
                                                  packed.origSize, packed.crc16));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FlippedBits,
                         testing::Combine(testing::ValuesIn(damagedMembers), testing::Range(0, flipVariants)),
                         [](const testing::TestParamInfo<FlippedBits::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// One flipped bit that turns a literal into another and leaves the rest of the
// stream intact: the decoders see nothing wrong, the member check does.
TEST_F(EndToEnd, ChangedLiteralIsCaughtByTheCrc) {
    const Damageable member = load(lh5Text);
    std::string body = member.packed.body;
    body[39311] = static_cast<char>(body[39311] ^ 0x10);  // the literal of byte 113345
    writeFile(scratch() / "a.lzh",
              level0Member(member.packed.method, "m.bin", body, member.packed.origSize, member.packed.crc16) +
                  storedMember("after.txt", "after"));

    const RunResult tested = runCreatingNothing({"-t", "a.lzh"});
    const RunResult r = run({"a.lzh"});
    expectTestModeAgrees(tested, r);

    EXPECT_EQ(r.out, "m.bin\n");
    EXPECT_EQ(r.status, 1);
    const std::string written = fileAt("testout/m.bin");
    ASSERT_EQ(written.size(), member.content.size());
    size_t differing = 0;
    for (size_t i = 0; i < written.size(); ++i) differing += written[i] != member.content[i] ? 1 : 0;
    EXPECT_EQ(differing, 1u);
    char expected[80];
    std::snprintf(expected, sizeof expected, "testout\\m.bin: CRC-16 is 0x%04X, the header says 0x%04X",
                  testcrc::crc16BitByBit(written), member.packed.crc16);
    EXPECT_EQ(failureMessage(r.err), expected);
    EXPECT_FALSE(exists("testout/after.txt"));
}

// ---------------------------------------------------------------------------
// The header's origSize against the data: decoding stops at origSize and never
// looks further than the window holding its last byte; data that end early
// either end at a window boundary (shorter output, which the member check
// reports) or leave a window half filled (a decoder failure). The header's CRC
// is that of the first origSize true bytes.

enum class Ending { Complete, DecoderFailure, ShortOutput };

struct SizeCase {
    const char* name;
    FixtureMember member;
    uint32_t origSize;
    size_t bodyDivisor;  // keep size / bodyDivisor bytes of the body; 1 keeps all
    Ending ending;
    size_t written;  // bytes in the output file; after a failure, all those before the failing byte
};

const SizeCase sizeCases[] = {
    {"SmallerThanTheData", lh5Text, 10000, 1, Ending::Complete, 10000},
    {"OneByte", lh7Binary, 1, 1, Ending::Complete, 1},
    // The cut lies far behind the second window, the one holding byte 10000.
    {"SmallerWithTheBodyCutBeyondItsWindow", lh5Text, 10000, 2, Ending::Complete, 10000},
    // 65536 bytes fill eight windows of -lh5- exactly.
    {"LargerWhenTheDataEndAtAWindowBoundary",
     {"Lh5Sizes", "lh5-level0.lzh", "sizes\\65536.txt"},
     65537,
     1,
     Ending::ShortOutput,
     65536},
    // Every real byte reaches the file before the first unfilled position fails,
    // including those still in the output buffer when the failure is raised.
    {"LargerWhenTheDataEndInsideAWindow", lh5Text, 113967, 1, Ending::DecoderFailure, 113966},
    {"LargerWhenTheDataEndInsideA64KWindow", lh7Binary, 300090, 1, Ending::DecoderFailure, 300089},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class OrigSize : public EndToEnd, public testing::WithParamInterface<SizeCase> {};

TEST_P(OrigSize, BoundsTheOutput) {
    const SizeCase& c = GetParam();
    const Damageable member = load(c.member);
    const std::string body = member.packed.body.substr(0, member.packed.body.size() / c.bodyDivisor);
    const uint16_t crc16 = testcrc::crc16BitByBit(std::string_view(member.content).substr(0, c.origSize));
    writeFile(scratch() / "a.lzh", level0Member(member.packed.method, "m.bin", body, c.origSize, crc16));

    const RunResult tested = runCreatingNothing({"-t", "a.lzh"});
    const RunResult r = run({"a.lzh"});
    expectTestModeAgrees(tested, r);

    EXPECT_EQ(r.out, "m.bin\n");
    const std::string written = fileAt("testout/m.bin");
    EXPECT_TRUE(isPrefixOf(written, member.content));
    EXPECT_EQ(written.size(), c.written);
    if (c.ending == Ending::Complete) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 1);
        ASSERT_TRUE(isFailureLine(r.err));
        if (c.ending == Ending::DecoderFailure) {
            EXPECT_TRUE(isDecoderFailure(failureMessage(r.err))) << r.err;
        } else {
            EXPECT_EQ(failureMessage(r.err), "testout\\m.bin: " + std::to_string(c.written) +
                                                 " bytes written, the header says " + std::to_string(c.origSize));
        }
    }
}

TEST_P(OrigSize, KeepGoingWritesTheMembersAround) {
    const SizeCase& c = GetParam();
    const Damageable member = load(c.member);
    const std::string body = member.packed.body.substr(0, member.packed.body.size() / c.bodyDivisor);
    const uint16_t crc16 = testcrc::crc16BitByBit(std::string_view(member.content).substr(0, c.origSize));
    expectKeepGoingAround(scratch(), level0Member(member.packed.method, "m.bin", body, c.origSize, crc16));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OrigSize, testing::ValuesIn(sizeCases),
                         [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
