// The search for an archive inside an executable: the signatures, the checks a
// candidate header must pass at each level, the walk over a chain of members,
// and the choice among candidates, on files built byte by byte in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "Crc16Reference.h"
#include "format/Sfx.h"

namespace {

using namespace std::string_literals;
using archive::checkedMember;
using archive::ExtEntry;
using archive::withChecksum;
using archive::withHeaderCrc;

// A file in memory that counts the bytes read from it.
class MemoryFile final : public lhx::RandomAccess {
public:
    explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

    uint64_t size() override { return bytes_.size(); }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override {
        if (offset >= bytes_.size()) return 0;
        const size_t got = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
        std::memcpy(dst, bytes_.data() + offset, got);
        bytesRead_ += got;
        return got;
    }
    uint64_t bytesRead() const { return bytesRead_; }

private:
    std::string bytes_;
    uint64_t bytesRead_ = 0;
};

bool isExecutable(const std::string& bytes) {
    return lhx::isExecutable(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
bool isCandidate(const std::string& bytes, uint64_t k) {
    MemoryFile file(bytes);
    return lhx::isCandidate(file, k);
}
bool chainComplete(const std::string& bytes, uint64_t k) {
    MemoryFile file(bytes);
    return lhx::chainComplete(file, k);
}
std::optional<uint64_t> findArchiveStart(const std::string& bytes) {
    MemoryFile file(bytes);
    return lhx::findArchiveStart(file);
}

// Program bytes without anything that looks like a method identifier.
std::string stub(size_t size) {
    static constexpr std::string_view code = "MZ\x90 program code; jumps, calls, data. ";
    std::string out;
    while (out.size() < size) out += code;
    out.resize(size);
    return out;
}

std::string archiveOf(std::initializer_list<std::string> members) {
    std::string out;
    for (const std::string& m : members) out += m;
    return out + '\0';
}

// A level-1 header of a stored member whose chain, from the first size field on, is rawChain.
std::string level1With(std::string_view content, uint32_t skipSize, std::string_view rawChain) {
    std::string header = archive::level1Header("-lh0-", "a.txt", skipSize, static_cast<uint32_t>(content.size()),
                                               testcrc::crc16BitByBit(content), {});
    header.resize(header.size() - 2);  // the empty chain's 0 size
    return withChecksum(header + std::string(rawChain)) + std::string(content);
}

// Level 2 and 3 headers whose first extended header is 0x00 with the header CRC.
constexpr size_t level2CrcAt = 27;  // size field at 24, type at 26
constexpr size_t level3CrcAt = 33;  // size field at 28, type at 32
const ExtEntry crcEntry{0x00, std::string(2, '\0')};

// A stored member with such a level-2 header.
std::string level2WithCrc(std::string_view name, std::string_view content) {
    const std::string header =
        archive::level2Header("-lh0-", static_cast<uint32_t>(content.size()), static_cast<uint32_t>(content.size()),
                              testcrc::crc16BitByBit(content), {crcEntry, {0x01, std::string(name)}});
    return withHeaderCrc(header, level2CrcAt) + std::string(content);
}

std::string flipped(std::string bytes, size_t at) {
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
    return bytes;
}

// ------------------------------------------------------------------ signatures

TEST(IsExecutable, SignaturesWithoutAnIdentifierBehind) {
    const std::string level0Of235 = withChecksum(archive::level0Header("-lh0-", std::string(213, 'n'), 0, 0, 0));
    ASSERT_EQ(static_cast<uint8_t>(level0Of235[0]), 0xEB);
    struct Case {
        const char* name;
        std::string bytes;
        bool expected;
    };
    const Case cases[] = {
        {"MsDos", "MZ\x90\x00\x03\x00\x00"s, true},
        {"ComJumpShort", "\xEB\x3C\x90MSDOS"s, true},
        {"ComJumpNear", "\xE9\x00\x01"s, true},
        {"AmigaHunk", "\0\0\x03\xF3\0\0\0"s, true},
        {"AtariTos", "\x60\x1A\x00\x00\x10\x00\x00"s, true},
        {"Human68k", "HU\x00\x00\x00\x00\x00"s, true},
        {"OnlyTheSignature", "MZ", true},
        {"SingleJumpByte", "\xEB", true},
        {"ShorterThanItsSignature", "M", false},
        {"AmigaCutShort", "\0\0\x03"s, false},
        {"Empty", "", false},
        {"ZeroThenSomething", "\0\x01"s, false},
        {"ArchiveWhoseFirstByteIsEB", level0Of235, false},
        {"MzFollowedByAnIdentifier", "MZ-lh5-", false},
        {"HuFollowedByTheDirectoryIdentifier", "HU-lhd-", false},
        {"AlmostAnIdentifier", "MZ-lh9-", true},
        {"OrdinaryArchive", archive::storedMember("a", "x"), false},
        // PMarc's programs: "-pms-" after any jump; its methods are member headers.
        {"PmarcProgram", "\x18\x79-pms-PMsfx"s, true},
        {"PmarcProgramWithAComJump", "\xEB\x18-pms-"s, true},
        {"PmarcProgramCutShort", "\x18\x79-pms"s, false},
        {"PmarcArchive", withChecksum(archive::level0Header("-pm2-", "HELLO.TXT", 0, 0, 0)), false},
        {"ComJumpFollowedByAPmarcIdentifier", "\xEB\x18-pm1-"s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isExecutable(c.bytes.substr(0, lhx::executableTestBytes)), c.expected) << c.name;
}

// ------------------------------------------------------------------ candidates

TEST(IsCandidate, ChecksOfEachLevel) {
    const std::string content = "member data";
    const uint16_t crc = testcrc::crc16BitByBit(content);
    const auto size = static_cast<uint32_t>(content.size());
    const std::string good0 = checkedMember("a.txt", content);
    const std::string chain1 = "\x08\x00\x01"s + "b.txt" + "\x00\x00"s;  // entry 0x01 of 5 data bytes: size 8
    const std::string level2 = archive::level2Header("-lh0-", size, size, crc, {{0x01, "c.txt"}}) + content;
    const std::string level3 = archive::level3Header("-lh0-", size, size, crc, {{0x01, "d.txt"}}) + content;
    const std::string level3Crc =
        withHeaderCrc(archive::level3Header("-lh0-", size, size, crc, {crcEntry, {0x01, "d.txt"}}), level3CrcAt) +
        content;
    std::string shortS = good0;
    shortS[0] = static_cast<char>(shortS[0] - 1);  // S = 21 + n
    std::string level3Word2 = level3;
    level3Word2[0] = 2;
    std::string level3Below32 = level3;
    level3Below32[24] = 31;
    std::string level2Below26 = level2;
    level2Below26[0] = 25;
    std::string badLevel = withChecksum(archive::level0Header("-lhd-", "dir", 0, 0, 0));
    badLevel[20] = 0x41;
    // H = 3 bytes more than the chain, covered by the CRC.
    std::string padded = archive::level2Header("-lh0-", size, size, crc, {crcEntry, {0x01, "e.txt"}}) + "pad";
    padded[0] = static_cast<char>(padded.size());
    const std::string paddedGood = withHeaderCrc(padded, level2CrcAt) + content;
    std::string paddedCrcOfChainOnly = withHeaderCrc(padded.substr(0, padded.size() - 3), level2CrcAt);
    paddedCrcOfChainOnly[0] = static_cast<char>(padded.size());
    paddedCrcOfChainOnly += "pad" + content;

    struct Case {
        const char* name;
        std::string header;
        bool expected;
    };
    const Case cases[] = {
        {"Level0", good0, true},
        {"Level0BadChecksum", flipped(good0, 1), false},
        {"Level0DataBytesNotInTheChecksum", flipped(good0, good0.size() - 1), true},
        {"Level0CutInsideTheHeader", good0.substr(0, 25), false},
        {"Level0SizeTooSmallForTheName", withChecksum(shortS), false},
        {"UnknownMethod", checkedMember("a.txt", content).replace(2, 5, "-lh9-"), false},
        {"IdentifierWithLevel0x41", badLevel, false},
        {"Level1", level1With(content, size + 8, chain1), true},
        {"Level1WithoutChain", level1With(content, size, "\0\0"s), true},
        {"Level1EntrySize2", level1With(content, size + 2, "\x02\x00\x01\x00\x00"s), false},
        {"Level1SkipSizeBelowTheChain", level1With(content, 7, chain1), false},
        {"Level1ChainOffTheFile", level1With("", 8, chain1.substr(0, 8)), false},
        {"Level2WithoutHeaderCrc", level2, true},
        {"Level2HeaderCrc", level2WithCrc("c.txt", content), true},
        {"Level2WrongHeaderCrc", flipped(level2WithCrc("c.txt", content), level2CrcAt), false},
        {"Level2DataBytesNotInTheHeaderCrc", flipped(level2WithCrc("c.txt", content), 40), true},
        {"Level2HeaderCrcCoversThePadding", paddedGood, true},
        {"Level2HeaderCrcOfTheChainAlone", paddedCrcOfChainOnly, false},
        {"Level2SizeBelow26", level2Below26, false},
        {"Level3WithoutHeaderCrc", level3, true},
        {"Level3HeaderCrc", level3Crc, true},
        {"Level3WrongHeaderCrc", flipped(level3Crc, level3CrcAt + 1), false},
        {"Level3WordSize2", level3Word2, false},
        {"Level3HeaderSizeBelow32", level3Below32, false},
        {"Level3EntrySize4", archive::level3Header("-lh0-", 0, 0, 0, {}).replace(28, 4, "\x04\0\0\0\x01\0\0\0\0"s),
         false},
        {"Level3ChainOffTheFile", level3.substr(0, 40), false},
    };
    const std::string before = "\xEB\x10 jump over the data";
    for (const Case& c : cases) {
        EXPECT_EQ(isCandidate(before + c.header, before.size()), c.expected) << c.name;
        EXPECT_EQ(isCandidate(c.header, 0), c.expected) << c.name << " at 0";
    }
}

// A hostile header may claim a chain or a header CRC over megabytes; the search
// reads no more than maxSearchedHeader bytes of it.
TEST(IsCandidate, ReadsABoundedPartOfOneHeader) {
    const uint64_t beyond = lhx::maxSearchedHeader + 1;
    std::string headerSize;
    archive::appendLE(headerSize, beyond, 4);
    // A level-3 header padded to more than the bound, its header CRC correct.
    std::string header = archive::level3Header("-lh0-", 0, 0, 0, {crcEntry}).replace(24, 4, headerSize);
    header.resize(beyond, '\0');
    MemoryFile withCrc(withHeaderCrc(header, level3CrcAt));
    EXPECT_FALSE(lhx::isCandidate(withCrc, 0));
    EXPECT_LT(withCrc.bytesRead(), 16384u);

    // Without a header CRC nothing of the padding is needed.
    const std::string noCrc = archive::level3Header("-lh0-", 0, 0, 0, {}).replace(24, 4, headerSize);
    MemoryFile withoutCrc(noCrc + std::string(beyond, '\0'));
    EXPECT_TRUE(lhx::isCandidate(withoutCrc, 0));
    EXPECT_LT(withoutCrc.bytesRead(), 16384u);
}

// ------------------------------------------------------------------ chains of members

TEST(ChainComplete, MembersToTheEndOfTheFile) {
    const std::string a = checkedMember("a.txt", "first");
    const std::string b = checkedMember("b.txt", "second");
    const std::string level1 = level1With("third", 5 + 8, "\x08\x00\x01"s + "c.txt" + "\x00\x00"s);
    std::string padded =
        archive::level2Header("-lh0-", 4, 4, testcrc::crc16BitByBit("last"), {{0x01, "d.txt"}}) + "pad";
    padded[0] = static_cast<char>(padded.size());
    struct Case {
        const char* name;
        std::string file;
        uint64_t k;
        bool expected;
    };
    const Case cases[] = {
        {"ToTheLastByte", a + b, 0, true},
        {"ToASingleZero", a + b + '\0', 0, true},
        {"FromTheSecondMember", "xx" + a + b + '\0', 2 + a.size(), true},
        {"TwoZerosAtTheEnd", a + b + std::string(2, '\0'), 0, false},
        {"DataAfterTheEndMarker", a + b + '\0' + "code", 0, false},
        {"LastBodyCutShort", a + b.substr(0, b.size() - 1), 0, false},
        {"LevelOneSkipSize", level1 + a + '\0', 0, true},
        {"LevelTwoPaddingBeforeTheBody", padded + "last" + a, 0, true},
        {"AtTheEndOfTheFile", a, a.size(), true},
        {"NoMemberAtK", "x" + a, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(chainComplete(c.file, c.k), c.expected) << c.name;
}

// ------------------------------------------------------------------ the search

TEST(FindArchiveStart, ChoosesAmongCandidates) {
    const std::string archive = archiveOf({checkedMember("readme.txt", "read me"), checkedMember("prog.dat", "data")});
    const std::string stubMember = checkedMember("usage.txt", "usage: run me");
    const std::string fakeHeader = "\x1F\x00-lhd-"s + std::string(13, 'x') + "\x41";  // an identifier, level byte 'A'
    const std::string level2Real = archiveOf({level2WithCrc("setup.ini", "[setup]"), checkedMember("b.txt", "b")});
    // A level-2 header in the stub whose member ends where the real archive
    // starts: only its wrong header CRC keeps it out.
    const uint32_t decoySize = 26 + 5 + 8;  // entries 0x00 and 0x01 "decoy"
    std::string decoy = withHeaderCrc(
        archive::level2Header("-lh0-", 1024 - 200 - decoySize, 0, 0, {crcEntry, {0x01, "decoy"}}), level2CrcAt);
    ASSERT_EQ(decoy.size(), decoySize);
    decoy[level2CrcAt] = static_cast<char>(decoy[level2CrcAt] ^ 0x01);
    struct Case {
        const char* name;
        std::string file;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"StubThenArchive", stub(300) + archive, 300},
        {"StubWithIdentifierText", stub(100) + fakeHeader + stub(200) + archive, 100 + fakeHeader.size() + 200},
        {"StubMemberThenTwoZerosThenArchive", stub(100) + stubMember + std::string(2, '\0') + archive,
         100 + stubMember.size() + 2},
        {"StubMemberRightBeforeTheArchive", stub(100) + stubMember + archive, 100},
        {"ArchiveFollowedByProgramCode", stub(60) + archive + stub(7197), 60},
        {"Level2WithHeaderCrcAt1024BehindADecoy", stub(200) + decoy + stub(1024 - 200 - decoy.size()) + level2Real,
         1024},
        {"CandidateAtTheLastOffset", stub(lhx::archiveSearchLimit - 1) + archive, lhx::archiveSearchLimit - 1},
        {"CandidateJustBeyondTheLimit", stub(lhx::archiveSearchLimit) + archive, std::nullopt},
        {"NoCandidate", stub(5000), std::nullopt},
        {"Empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(findArchiveStart(c.file), c.expected) << c.name;
}

// n empty stored members of 25 bytes each.
std::string emptyMembers(size_t n) {
    const std::string one = checkedMember("e", "");
    std::string out;
    out.reserve(n * one.size());
    for (size_t i = 0; i < n; ++i) out += one;
    return out;
}

// A member whose header is at offset `at` and whose body ends at `end`.
std::string memberSpanning(uint64_t at, uint64_t end) {
    const size_t headerSize = 25;  // a one-byte name
    return withChecksum(archive::level0Header("-lh0-", "s", static_cast<uint32_t>(end - at - headerSize), 0, 0));
}

// Three candidates: the first leads into a long chain of members that breaks
// before the end; the second joins that chain deep inside, where only some of
// its offsets are still remembered; the third's body runs to the end of the file.
TEST(FindArchiveStart, AWalkThatJoinsAFailedOneFailsAndALaterCompleteOneIsFound) {
    const uint64_t c1 = 100, c2 = 125, c3 = 150, chainStart = 200, memberSize = 25;
    const std::string chain = emptyMembers(20000) + "broken";
    const uint64_t size = chainStart + chain.size();
    const std::string file = stub(c1) + memberSpanning(c1, chainStart) +
                             memberSpanning(c2, chainStart + 15001 * memberSize) + memberSpanning(c3, size) +
                             std::string(25, 'j') + chain;
    ASSERT_EQ(file.size(), size);

    EXPECT_FALSE(chainComplete(file, c1));
    EXPECT_FALSE(chainComplete(file, c2));
    EXPECT_TRUE(chainComplete(file, c3));
    EXPECT_EQ(findArchiveStart(file), c3);
}

// The search keeps the first 256 KiB and reads only headers beyond them.
TEST(FindArchiveStart, ReadsNoBodyAndNoChainTwice) {
    const std::string big = std::string(4 << 20, 'b');
    MemoryFile withBigBody(stub(1000) + archiveOf({checkedMember("big.bin", big), checkedMember("small.txt", "s")}));
    EXPECT_EQ(lhx::findArchiveStart(withBigBody), 1000u);
    EXPECT_LT(withBigBody.bytesRead(), lhx::archiveSearchLimit + 64 * 1024);

    // A damaged archive of 20000 members: none of the 10000 candidates in the
    // first 256 KiB reaches the end, and each walk stops where it joins an
    // earlier one instead of walking the 500 KB again.
    const std::string members = emptyMembers(20000);
    MemoryFile damaged(stub(100) + members + "broken");
    EXPECT_EQ(lhx::findArchiveStart(damaged), 100u);
    EXPECT_LT(damaged.bytesRead(), 4 * (members.size() + 100));
}

}  // namespace
