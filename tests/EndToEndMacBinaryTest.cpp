// Members that a classic Mac OS archiver wrapped in a MacBinary header: the
// file gets the data fork (or, without one, the resource fork) and nothing of
// the header, while the member check covers every decoded byte. Anything that
// only looks like such a member is written whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

// The two fixtures hold the same 18,092-byte file: at level 2 (OS byte 'm') it
// is a candidate, at level 0 (no OS byte) never, so its header stays.
struct MacFixture {
    const char* archive;
    size_t size;
    const char* sha256;
};

const MacFixture macFixtures[] = {
    {"macbinary-level2.lzh", 18092, "8177f97513213526df2cf6184d8ff986c675afb514d4e68a404010521b880643"},
    {"macbinary-level0.lzh", 18304, "08b05120143644fa5c5d0d9824d0408f2ca57aaec364080a4888542e82ed9528"},
};

class MacBinary : public EndToEnd {};

TEST_F(MacBinary, FixturesWriteTheDataForkOnlyAboveLevelZero) {
    for (const MacFixture& f : macFixtures) {
        SCOPED_TRACE(f.archive);
        writeFile(scratch() / "a.lzh", readFile(fixturePath(f.archive)));
        const RunResult tested = runCreatingNothing({"-t", "a.lzh"});
        const RunResult r = run({"a.lzh"});
        EXPECT_EQ(r.out, "gpl-2\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        expectTestModeAgrees(tested, r);
        const std::string written = readFile(scratch() / "testout" / "gpl-2");
        EXPECT_EQ(written.size(), f.size);
        EXPECT_EQ(sha256Hex(written), f.sha256);
        // -p hands out what extraction writes.
        EXPECT_EQ(run({"-p", "a.lzh"}, {}, StandardOutput::CollectedBytes).out, written);
    }
}

// A level-2 "-lh0-" member named hi.txt with OS byte 'm'. Its body is a header
// announcing a 3-byte data fork, "hi\n" and zero padding to 256 bytes, unless a
// case changes it.
std::string macHeader() {
    std::string m(128, '\0');
    m[1] = 6;
    m.replace(2, 6, "hi.txt");
    m[86] = 3;                             // data fork length 3
    m.replace(95, 4, "\xCB\x8D\x3F\x1A");  // modified in 2012
    return m;
}

std::string macMember(const std::string& body, char os = 'm', std::string_view name = "hi.txt") {
    std::string member = archive::level2Member("-lh0-", "", name, body, static_cast<uint32_t>(body.size()),
                                               testcrc::crc16BitByBit(body));
    member[23] = os;  // the OS byte of a level-2 header
    return member;
}

std::string padded(std::string bytes, size_t size) {
    bytes.resize(size, '\0');
    return bytes;
}

struct MacCase {
    const char* name;
    std::string archive;
    std::string fileName;
    std::string written;  // the file's bytes
};

std::string withBytes(std::string m, size_t at, std::string_view bytes) { return m.replace(at, bytes.size(), bytes); }

const std::string fork = "hi\n";
const std::string stream = padded(macHeader() + fork, 256);

// A member whose body is a header changed at `at`, the fork and padding: written whole.
MacCase whole(const char* name, size_t at, std::string_view bytes) {
    const std::string body = padded(withBytes(macHeader(), at, bytes) + fork, 256);
    return {name, macMember(body), "hi.txt", body};
}

const MacCase macCases[] = {
    {"DataFork", macMember(stream), "hi.txt", fork},
    {"ResourceForkWhenThereIsNoDataFork",
     macMember(padded(withBytes(withBytes(macHeader(), 86, std::string(1, '\0')), 90, "\x03") + fork, 256)), "hi.txt",
     fork},
    {"EmptyForks", macMember(withBytes(macHeader(), 86, std::string(1, '\0'))), "hi.txt", ""},
    // Each of these is written whole.
    {"OsByteOfAnotherSystem", macMember(stream, 'M'), "hi.txt", stream},
    {"Level0", archive::storedMember("hi.txt", stream), "hi.txt", stream},
    {"SizeThatTheForksDoNotFill", macMember(padded(stream, 384)), "hi.txt", padded(stream, 384)},
    {"NameOfAnotherLength", macMember(stream, 'm', "hi.txtx"), "hi.txtx", stream},
    whole("NameInAnotherCase", 2, "HI.TXT"),
    whole("VersionByteNotZero", 0, "\x01"),
    whole("TimeBefore1970", 95, std::string("\0\0\0\x10", 4)),
    whole("ByteAfterTheNameNotZero", 64, "x"),
    whole("ReservedByteNotZero", 74, "x"),
    whole("CommentFieldNotZero", 99, "\x01"),
};

class MacBinaryCases : public EndToEnd, public testing::WithParamInterface<MacCase> {};

TEST_P(MacBinaryCases, WriteTheForkOnlyUnderTheStrictTest) {
    const MacCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);
    const RunResult r = run({"a.lzh"});
    EXPECT_EQ(r.out, c.fileName + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(scratch() / "testout" / c.fileName), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, MacBinaryCases, testing::ValuesIn(macCases),
                         [](const testing::TestParamInfo<MacCase>& info) { return std::string(info.param.name); });

// The member check counts every decoded byte: a body cut inside the fork
// writes what was decoded of it and reports the member's length, and a wrong
// byte in the padding, never written, still fails the CRC.
TEST_F(MacBinary, MemberCheckCoversTheWholeStream) {
    std::string cut = macMember(stream);
    cut.resize(cut.size() - 256 + 130);  // the header and "hi" of the body
    writeFile(scratch() / "cut.lzh", cut);
    RunResult r = run({"cut.lzh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: testout\\hi.txt: 130 bytes written, the header says 256\n");
    EXPECT_EQ(readFile(scratch() / "testout" / "hi.txt"), "hi");

    std::string member = macMember(stream);
    member[member.size() - 1] = 'x';  // padding after the fork
    writeFile(scratch() / "crc.lzh", member);
    r = run({"crc.lzh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.find("testout\\hi.txt: CRC-16 is") != std::string::npos) << r.err;
    EXPECT_EQ(readFile(scratch() / "testout" / "hi.txt"), fork);

    // A body that ends inside the header: what was decoded is written.
    std::string early = macMember(stream);
    early.resize(early.size() - 256 + 100);
    writeFile(scratch() / "early.lzh", early);
    r = run({"early.lzh"});
    EXPECT_EQ(r.err, "lhx: testout\\hi.txt: 100 bytes written, the header says 256\n");
    EXPECT_EQ(readFile(scratch() / "testout" / "hi.txt"), macHeader().substr(0, 100));
}

}  // namespace
}  // namespace e2e
