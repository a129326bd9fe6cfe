// -k, --keep-going: a failing member is reported and the walk goes on, after
// its body when its header says where that ends, else past the damaged bytes
// to the next header that passes every check. The damage tables of the other
// end-to-end tests run with -k too (KeepGoing* tests beside them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

using archive::checkedMember;
using archive::withChecksum;
using archive::withLevel;

TEST_F(EndToEnd, DamagedHeaderBetweenGoodMembersIsSkipped) {
    const std::string first = checkedMember("a.txt", "first");
    const std::string damaged = withLevel(checkedMember("b.txt", "second"), '\x09') + "-lh5-junk";
    const std::string archive = first + damaged + checkedMember("c.txt", "third") + checkedMember("d.txt", "fourth");
    const KeepGoingRuns runs = runKeepGoing(scratch(), archive);

    EXPECT_EQ(runs.plain.out, "a.txt\n");
    EXPECT_EQ(runs.kept.out, "a.txt\nc.txt\nd.txt\n");
    EXPECT_EQ(runs.kept.err,
              "lhx: readHeader: unknown header level 9\n"
              "lhx: a.lzh: skipped " +
                  std::to_string(damaged.size()) + " bytes of damaged data at offset " + std::to_string(first.size()) +
                  "\n" + keepGoingSummary(1, 4));
    EXPECT_EQ(runs.kept.status, 1);
    for (const auto& [name, content] : {std::pair{"a.txt", "first"}, {"c.txt", "third"}, {"d.txt", "fourth"}}) {
        EXPECT_EQ(readFile(runs.keptDir / "testout" / name), content);
    }
}

// A damaged body and a damaged header in one archive: -t -k reports both.
TEST_F(EndToEnd, TestModeReportsEveryBadMember) {
    writeFile(scratch() / "a.lzh", readFile(fixturePath("damaged-two.lzh")));
    const RunResult r = runCreatingNothing({"-t", "-k", "a.lzh"});
    EXPECT_EQ(r.out, "data\\runs.dat\ndeep\\a\\b\\c\\leaf.txt\nempty.txt\nsizes\\8192.txt\ntext.txt\n");
    EXPECT_EQ(r.err,
              "lhx: data\\runs.dat: CRC-16 is 0x60AC, the header says 0x7DFC\n"
              "lhx: readHeader: unknown header level 255\n"
              "lhx: a.lzh: skipped 32 bytes of damaged data at offset 835\n" +
                  keepGoingSummary(2, 6));
    EXPECT_EQ(r.status, 1);
}

// -p: the failing member's bytes are out already; the next member's follow.
TEST_F(EndToEnd, PrintGoesOnAfterAFailingMember) {
    const StoredMember packed = findLevel0Member(readFile(fixturePath("lh5-level0.lzh")), "text.txt");
    const std::string archive =
        storedMember("before.txt", "before\n") +
        level0Member(packed.method, "m.bin", packed.body.substr(0, 5000), packed.origSize, packed.crc16) +
        storedMember("after.txt", "after\n");
    const KeepGoingRuns runs = runKeepGoing(scratch(), archive, {"-p"});
    EXPECT_TRUE(runs.plain.out.starts_with("before\n"));
    EXPECT_GT(runs.plain.out.size(), 1000u);
    EXPECT_EQ(runs.kept.out, runs.plain.out + "after\n");
    EXPECT_EQ(runs.kept.err, runs.plain.err + keepGoingSummary(1, 3));
}

// A file that cannot be written (a directory in its place) fails its member alone.
TEST_F(EndToEnd, FileThatCannotBeWrittenFailsItsMemberAlone) {
    const std::string archive =
        storedMember("a.txt", "first") + storedMember("b.txt", "second") + storedMember("c.txt", "third");
    const KeepGoingRuns runs = runKeepGoing(scratch(), archive, {}, {{"testout/b.txt/keep", "in the way"}});
    EXPECT_EQ(runs.kept.out, "a.txt\nb.txt\nc.txt\n");
    EXPECT_EQ(runs.kept.err, runs.plain.err + keepGoingSummary(1, 3));
    EXPECT_EQ(readFile(runs.keptDir / "testout/c.txt"), "third");
}

// Every archive is walked; the status tells that one of them failed.
TEST_F(EndToEnd, KeepGoingGoesOnWithTheNextArchive) {
    writeFile(scratch() / "bad.lzh", storedMember("x.txt", "x") + withLevel(storedMember("y.txt", "y"), '\x08'));
    writeFile(scratch() / "good.lzh", storedMember("z.txt", "z"));
    const RunResult r = run({"-k", "bad.lzh", "good.lzh"});
    EXPECT_EQ(r.out, "x.txt\nz.txt\n");
    EXPECT_EQ(r.err,
              "lhx: readHeader: unknown header level 8\n"
              "lhx: bad.lzh: skipped 30 bytes of damaged data at offset 30\n" +
                  keepGoingSummary(1, 2, "bad.lzh"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fileAt("testout/z.txt"), "z");
}

// The method's byte changed ("-lh5-" to "-qh5-") spoils the checksum: the
// header is damage, not a member of an unknown method.
TEST_F(EndToEnd, ChangedMethodByteIsOneFailureAmongFourMembers) {
    const std::vector<archive::MemberBytes> all = archive::splitMembers(readFile(fixturePath("lh5-level1.lzh")));
    std::string second = all[0].bytes;
    second[3] = 'q';
    const std::string archive = all[4].bytes + second + all[3].bytes + all[9].bytes;
    writeFile(scratch() / "a.lzh", archive);
    const RunResult r = run({"-k", "a.lzh"});
    EXPECT_EQ(r.out, "deep\\a\\b\\c\\leaf.txt\ndata\\runs.dat\nsizes\\8192.txt\n");
    EXPECT_EQ(r.err,
              "lhx: readHeader: the header checksum is wrong\n"
              "lhx: a.lzh: skipped " +
                  std::to_string(second.size()) + " bytes of damaged data at offset " +
                  std::to_string(all[4].bytes.size()) + "\n" + keepGoingSummary(1, 4));
    const RunResult listed = runCreatingNothing({"-l", "-k", "a.lzh"});
    EXPECT_TRUE(listed.out.ends_with(" 3 members\n")) << listed.out;
    const std::string json = runCreatingNothing({"-l", "-k", "--json", "a.lzh"}).out;
    EXPECT_NE(json.find("\"members\":4,"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with("\"failed\":1}}\n")) << json;
}

// Two damaged headers in a row: the search past the first takes the second
// for damaged bytes too, and stops at the good header behind both.
TEST_F(EndToEnd, TwoDamagedHeadersInARow) {
    const std::string first = checkedMember("a.txt", "first");
    std::string second = checkedMember("b.txt", "second");
    second[1] = static_cast<char>(second[1] + 1);  // its checksum
    std::string third = checkedMember("c.txt", "third");
    third[7] = static_cast<char>(third[7] + 1);  // its compressed size, so the checksum fails too
    const std::string archive = first + second + third + checkedMember("d.txt", "fourth");
    writeFile(scratch() / "a.lzh", archive);
    const RunResult r = run({"-k", "a.lzh"});
    EXPECT_EQ(r.out, "a.txt\nd.txt\n");
    EXPECT_EQ(fileAt("testout/d.txt"), "fourth");
    EXPECT_EQ(r.err,
              "lhx: readHeader: the header checksum is wrong\n"
              "lhx: a.lzh: skipped " +
                  std::to_string(second.size() + third.size()) + " bytes of damaged data at offset " +
                  std::to_string(first.size()) + "\n" + keepGoingSummary(1, 3));
}

}  // namespace
}  // namespace e2e
