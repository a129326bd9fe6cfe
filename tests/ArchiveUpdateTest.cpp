// Updating: old members copied byte for byte whatever wrote them, new members
// after them, one end marker; archives that cannot be trusted are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/ArchiveUpdate.h"
#include "decode/Archive.h"
#include "encode/ArchiveWriter.h"
#include "TestSupport.h"

namespace {

using lhatest::ByteVector;

// Reads the file in binary mode, so no byte is translated on the way in. A file that cannot be
// opened gives an empty vector here rather than an error, and the failure shows up in the test
// that uses it.
ByteVector fixture(const std::string& name) {
    std::ifstream in(std::string(LHX_TEST_DATA) + "/" + name, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

lhx::NameDecoder autoNames() {
    lhx::NameDecoder names;
    names.mode = lhx::NameMode::Auto;
    return names;
}

// A refused archive leaves as an exception out of the walk, so members found before the trouble
// are dropped with the local vector and a caller gets either the full list or nothing.
std::vector<lhx::OldMember> oldMembers(const ByteVector& archive) {
    lhx::MemoryInput input(archive);
    std::vector<lhx::OldMember> members;
    lhx::walkOldMembers(input, "old.lzh", autoNames(), [&](const lhx::OldMember& m) { members.push_back(m); });
    return members;
}

// The separator goes in only once something has been written, so {"new", "added.txt"} gives
// "new/added.txt" with no slash in front.
std::string joined(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& c : path) out += (out.empty() ? "" : "/") + c;
    return out;
}

// The member's whole stretch in the archive, header and body together. The offset and size must
// come from a walk over these same bytes, as nothing here checks the range.
ByteVector span(const ByteVector& archive, const lhx::OldMember& m) {
    return ByteVector(archive.begin() + static_cast<std::ptrdiff_t>(m.offset),
                      archive.begin() + static_cast<std::ptrdiff_t>(m.offset + m.size));
}

// The old archive without its first member (when it has more than one), plus
// one new file: what an update writes.
ByteVector updated(const ByteVector& old, const ByteVector& newData, bool dropFirst) {
    lhx::MemoryArchiveSink sink;
    // The copy runs inside the walk's callback, so it reads through an input of its own and leaves
    // the walk's input undisturbed.
    lhx::MemoryInput copyFrom(old);
    bool first = true;
    lhx::MemoryInput walk(old);
    lhx::walkOldMembers(walk, "old.lzh", autoNames(), [&](const lhx::OldMember& m) {
        if (!first || !dropFirst) lhx::copyOldMember(copyFrom, "old.lzh", m, sink);
        first = false;
    });
    // The writer starts on a sink that already holds the copied members, so its member lands after
    // them. The old end marker was not copied, being no member, and finish() writes the one that
    // counts.
    lhx::ArchiveWriter writer(sink, lhx::WriterOptions{});
    lhx::MemberDescription added;
    added.path = {"new", "added.txt"};
    added.time = 1700000000;
    added.size = newData.size();
    lhx::MemorySource source(newData);
    writer.add(added, &source);
    writer.finish();
    return sink.bytes();
}

// Archives of other archivers: methods the writer never writes, levels 0 to 3,
// comments and extended headers it does not know.
class KeptMembers : public ::testing::TestWithParam<const char*> {};

TEST_P(KeptMembers, AreCopiedByteForByteAndTheNewMemberReadsBack) {
    const ByteVector old = fixture(GetParam());
    const std::vector<lhx::OldMember> before = oldMembers(old);
    ASSERT_FALSE(before.empty());
    // An archive of one member keeps it, so at least one old member is left to compare byte for
    // byte.
    const bool dropFirst = before.size() > 1;
    const size_t dropped = dropFirst ? 1 : 0;
    const ByteVector newData = lhatest::bytesOf(std::string(5000, 'x') + "tail");
    const ByteVector after = updated(old, newData, dropFirst);

    const std::vector<lhx::OldMember> members = oldMembers(after);
    // With three old members the first is dropped and one is added: 3 - 1 + 1 = 3, and members[0]
    // is then the old before[1].
    ASSERT_EQ(members.size(), before.size() - dropped + 1);
    for (size_t k = dropped; k < before.size(); ++k) {
        EXPECT_EQ(span(after, members[k - dropped]), span(old, before[k])) << joined(before[k].path);
        EXPECT_EQ(members[k - dropped].path, before[k].path);
    }
    EXPECT_EQ(joined(members.back().path), "new/added.txt");
    EXPECT_EQ(after.back(), 0x00);
    EXPECT_EQ(members.back().offset + members.back().size + 1, after.size()) << "one end marker, nothing after it";

    // Every member, old and new, still decodes and passes its check.
    lhatest::MemoryStream stream(after);
    lhx::MemberSequence sequence(stream, false, autoNames());
    size_t count = 0;
    ByteVector last;
    while (sequence.next()) {
        ++count;
        if (sequence.entry().kind != lhx::MemberKind::File) continue;
        // Cleared for each file, so after the loop it holds the data of the last file alone, which
        // is the added one.
        last.clear();
        // An empty piece ends the data; the member's check comes after it, once all bytes have
        // gone through.
        for (auto piece = sequence.readData(); !piece.empty(); piece = sequence.readData()) {
            last.insert(last.end(), piece.begin(), piece.end());
        }
        sequence.verifyData("member");
    }
    EXPECT_EQ(count, members.size());
    EXPECT_EQ(last, newData);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeptMembers,
                         ::testing::Values("lh1-level0.lzh", "pm2-level0.pma", "lh5-level3.lzh", "lz5-level2.lzh",
                                           "amiga-comment-level1.lzh", "os9-68k-level1.lzh", "names-cp932-level1.lzh",
                                           "dirs-level1.lzh"));

TEST(OldMembers, TellPathsKindsAndTimesAsTheWriterStoresThem) {
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, lhx::WriterOptions{});
    lhx::MemberDescription dir;
    dir.type = lhx::MemberType::Directory;
    dir.path = {"sub"};
    dir.time = 1600000000;
    // A directory and a link carry no data, so they are added without a source.
    writer.add(dir, nullptr);
    lhx::MemberDescription link;
    link.type = lhx::MemberType::Link;
    link.path = {"sub", "l"};
    link.linkTarget = "../x/y";
    link.time = 1600000001;
    writer.add(link, nullptr);
    writer.finish();

    const std::vector<lhx::OldMember> members = oldMembers(sink.bytes());
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].path, (std::vector<std::string>{"sub"}));
    EXPECT_EQ(members[0].kind, lhx::MemberKind::Directory);
    EXPECT_EQ(members[0].time, 1600000000);
    EXPECT_EQ(members[1].path, (std::vector<std::string>{"sub", "l"})) << "a link's own path, not its target";
    EXPECT_EQ(members[1].kind, lhx::MemberKind::Link);
    EXPECT_EQ(members[1].time, 1600000001);
}

TEST(OldMembers, PaddingAndJunkAfterTheEndAreNotMembers) {
    ByteVector old = fixture("lh5-level2.lzh");
    const size_t count = oldMembers(old).size();
    // These three bytes go behind the archive's own end marker, and the walk must stop before
    // them.
    old.insert(old.end(), {0x1A, 0x1A, 0x00});
    EXPECT_EQ(oldMembers(old).size(), count);
}

TEST(OldMembers, ArchivesThatCannotBeTrustedAreRefused) {
    const ByteVector old = fixture("lh5-level2.lzh");
    struct Case {
        const char* name;
        ByteVector bytes;
        const char* message;
    };
    ByteVector inProgram = lhatest::bytesOf("MZ\x90 a program's code, then its archive. ");
    // The zeros fill the program part up to 512 bytes, so the archive starts at offset 512 instead
    // of 0.
    inProgram.resize(512, 0);
    inProgram.insert(inProgram.end(), old.begin(), old.end());
    // Cuts the last 40 bytes, the end marker among them.
    ByteVector cut(old.begin(), old.end() - 40);
    ByteVector badHeader = old;
    // Flipping one bit changes the stored CRC whatever its value was, and leaves the rest of the
    // header as it stood.
    badHeader[lhx::HeaderLayout::level2Crc16] ^= 0x01;
    // An empty message is found in every text, so for the last two cases the test asks just that
    // an lhx::Error is thrown.
    const Case cases[] = {
        {"InsideAProgram", inProgram, "an archive inside a program is not updated"},
        {"CutInsideABody", cut, ""},
        {"HeaderCrcWrong", badHeader, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            oldMembers(c.bytes);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << "not refused";
        } catch (const lhx::Error& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
    }
}

}  // namespace
