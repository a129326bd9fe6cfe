// The walk's recovery from damage (-k): the input buffer's mark, and the
// search past a damaged header for the next one that passes every check.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "ArchiveBuilder.h"
#include "decode/Archive.h"
#include "TestSupport.h"

namespace {

using archive::checkedMember;
using archive::withChecksum;
using archive::withHeaderCrc;
using archive::withLevel;
using lhatest::bytesOf;
using lhatest::MemoryStream;

// A level-2 stored member with a header CRC (extended header 0x00), right or not.
std::string level2Member(std::string_view name, std::string_view content, bool rightCrc = true) {
    const auto size = static_cast<uint32_t>(content.size());
    std::string header = withHeaderCrc(archive::level2Header("-lh0-", size, size, testcrc::crc16BitByBit(content),
                                                             {{0x00, std::string(2, '\0')}, {0x01, std::string(name)}}),
                                       27);
    if (!rightCrc) header[27] = static_cast<char>(header[27] ^ 0x01);
    return header + std::string(content);
}

// Bytes that hold headers failing one check each: the checksum, a body running
// past the end of the archive, the header CRC, an unknown level.
std::string falseCandidates() {
    std::string badChecksum = checkedMember("sum.txt", "x");
    badChecksum[1] = static_cast<char>(badChecksum[1] + 1);
    std::string tooLong = withChecksum(archive::level0Header("-lh0-", "long.txt", 1u << 30, 1u << 30, 0));
    return "junk" + badChecksum + "-lh5-" + tooLong + level2Member("crc.txt", "y", false) +
           withChecksum(withLevel(archive::storedMember("lvl.txt", "z"), 5)) + "-lh0--lhd-";
}

struct Walked {
    std::vector<std::string> names;
    std::vector<std::string> failures;
    std::vector<lhx::SkippedBytes> skipped;
};

// Walks the archive as -k does: a header that fails is searched past.
Walked walk(const std::string& archive, size_t maxRead = SIZE_MAX) {
    MemoryStream stream(bytesOf(archive), maxRead);
    lhx::MemberSequence members(stream);
    members.enableRecovery(0, archive.size());
    Walked w;
    for (;;) {
        try {
            if (!members.next()) break;
        } catch (const lhx::Error& e) {
            w.failures.push_back(e.message());
            w.skipped.push_back(members.resync());
            continue;
        }
        try {
            w.names.push_back(members.entry().path());
        } catch (const lhx::Error&) {
            w.names.push_back("<no name>");
        }
        if (const auto lost = members.nextHeaderUnknown()) {
            w.failures.push_back(*lost);
            w.skipped.push_back(members.resync());
        }
    }
    return w;
}

TEST(Resync, PassesOverFalseCandidatesToTheNextGoodHeader) {
    const std::string first = checkedMember("a.txt", "first");
    const std::string damaged = withLevel(checkedMember("b.txt", "second"), 9) + falseCandidates();
    for (const std::string& next : {checkedMember("c.txt", "third"), level2Member("c.txt", "third")}) {
        const std::string archive = first + damaged + next + '\0';
        for (const size_t maxRead : {SIZE_MAX, size_t{7}}) {
            const Walked w = walk(archive, maxRead);
            EXPECT_EQ(w.names, (std::vector<std::string>{"a.txt", "c.txt"}));
            ASSERT_EQ(w.skipped.size(), 1u);
            EXPECT_EQ(w.failures[0], "readHeader: unknown header level 9");
            EXPECT_EQ(w.skipped[0].offset, first.size());
            EXPECT_EQ(w.skipped[0].bytes, damaged.size());
        }
    }
}

// Damage larger than the input buffer, with false candidates on both sides of
// the halves the search slides by, and a good header straddling a half.
TEST(Resync, SlidesOverDamageLargerThanTheBuffer) {
    const std::string first = checkedMember("a.txt", "first");
    std::string damaged = withLevel(checkedMember("b.txt", "x"), 4);
    while (damaged.size() < 300000) damaged += falseCandidates() + std::string(997, '\x5A');
    // The search starts one byte into the damage and slides by half the buffer.
    const size_t half = lhx::InputBuffer::capacity / 2;
    for (const size_t extra : {size_t{0}, (half - 6 - (damaged.size() - 1) % half + half) % half}) {
        const std::string padded = damaged + std::string(extra, '\xA5');
        const std::string archive = first + padded + checkedMember("c.txt", "third");
        const Walked w = walk(archive, 4096);
        EXPECT_EQ(w.names, (std::vector<std::string>{"a.txt", "c.txt"}));
        ASSERT_EQ(w.skipped.size(), 1u);
        EXPECT_EQ(w.skipped[0].offset, first.size());
        EXPECT_EQ(w.skipped[0].bytes, padded.size());
    }
}

TEST(Resync, WithoutAGoodHeaderSkipsToTheEnd) {
    const std::string first = checkedMember("a.txt", "first");
    const std::string damaged = withLevel(checkedMember("b.txt", "x"), 7) + falseCandidates();
    const Walked w = walk(first + damaged);
    EXPECT_EQ(w.names, std::vector<std::string>{"a.txt"});
    ASSERT_EQ(w.skipped.size(), 1u);
    EXPECT_EQ(w.skipped[0].bytes, damaged.size());
}

// A header whose chain claims more than the archive holds was read past the
// next member; it fails its checks, and the search goes back to just after
// its first byte.
TEST(Resync, SearchesInsideAHeaderThatSwallowedTheNextMember) {
    const std::string first = checkedMember("a.txt", "first");
    std::string swallowing = archive::level2Header("-lh0-", 0, 0, 0, {{0x01, "n.txt"}});
    swallowing[24] = '\x00';  // the file-name entry claims 40960 bytes
    swallowing[25] = '\xA0';
    const std::string next = checkedMember("c.txt", "third");
    const Walked w = walk(first + swallowing + next);
    EXPECT_EQ(w.names, (std::vector<std::string>{"a.txt", "c.txt"}));
    ASSERT_EQ(w.skipped.size(), 1u);
    EXPECT_EQ(w.skipped[0].offset, first.size());
    EXPECT_EQ(w.skipped[0].bytes, swallowing.size());
}

// The members of a fixture archive, each as its bytes with the length of its
// header (at level 1 the extended headers too, which the skip size covers).
std::vector<archive::MemberBytes> fixtureMembers(const std::string& name) {
    std::ifstream file(std::string(LHX_TEST_DATA) + "/" + name, std::ios::binary);
    return archive::splitMembers(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
}

// Walks as -k extracts: every member's data decoded and checked.
struct Extracted {
    std::vector<std::string> intact;  // members whose data passed the member check
    int headerFailures = 0;
    int dataFailures = 0;
};

Extracted extract(const std::string& archive) {
    MemoryStream stream(bytesOf(archive));
    lhx::MemberSequence members(stream);
    members.enableRecovery(0, archive.size());
    Extracted e;
    for (;;) {
        try {
            if (!members.next()) break;
        } catch (const lhx::Error&) {
            ++e.headerFailures;
            members.resync();
            continue;
        }
        try {
            const std::string path = members.entry().path();
            while (!members.readData().empty()) {
            }
            members.verifyData(path);
            e.intact.push_back(path);
        } catch (const lhx::Error&) {
            ++e.dataFailures;
        }
        if (members.nextHeaderUnknown()) members.resync();
    }
    return e;
}

// One changed byte anywhere in the second of four members' header: the header
// stays valid, or it fails its checks and is the one failure; either way the
// three members around it are found and decoded whole.
TEST(Resync, NoChangedHeaderByteCostsAnotherMember) {
    for (const char* fixture : {"lh5-level0.lzh", "lh5-level1.lzh", "lh5-level2.lzh"}) {
        const auto all = fixtureMembers(fixture);
        ASSERT_EQ(all.size(), 11u) << fixture;
        // deep\a\b\c\leaf.txt, then sizes\8192.txt (-lh5-), data\runs.dat, one.txt
        const auto& [second, headerSize] = all[9];
        const std::vector<std::string> around{"deep\\a\\b\\c\\leaf.txt", "data\\runs.dat", "one.txt"};
        for (size_t at = 0; at < headerSize; ++at) {
            for (const uint8_t change : {uint8_t{0x01}, uint8_t{0x80}}) {
                std::string damaged = second;
                damaged[at] = static_cast<char>(static_cast<uint8_t>(damaged[at]) ^ change);
                const Extracted e = extract(all[4].bytes + damaged + all[3].bytes + all[6].bytes + '\0');
                const std::string where =
                    std::string(fixture) + " byte " + std::to_string(at) + " ^ " + std::to_string(change);
                std::vector<std::string> found;
                for (const std::string& path : e.intact) {
                    if (std::find(around.begin(), around.end(), path) != around.end()) found.push_back(path);
                }
                EXPECT_EQ(found, around) << where;
                EXPECT_LE(e.headerFailures + e.dataFailures, 1) << where;
            }
        }
    }
}

TEST(InputBufferMark, RewindsToTheMarkWhileTheBufferHoldsIt) {
    std::string bytes(3 * lhx::InputBuffer::capacity, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    MemoryStream stream(bytesOf(bytes), 1000);
    lhx::InputBuffer in(stream);
    in.skip(10);
    in.mark();
    in.skip(lhx::InputBuffer::capacity - 100);
    EXPECT_EQ(in.position(), lhx::InputBuffer::capacity - 90);
    ASSERT_TRUE(in.rewind());
    EXPECT_EQ(in.position(), 10u);
    EXPECT_EQ(in.getByte(), static_cast<uint8_t>(10 * 7));
    in.mark();
    in.skip(lhx::InputBuffer::capacity + 1);
    EXPECT_FALSE(in.rewind());
    EXPECT_EQ(in.position(), 12 + lhx::InputBuffer::capacity);
}

}  // namespace
