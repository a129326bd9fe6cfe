// PMarc archives from the outside: the habits of their headers (comments in the
// extension area, no time, record padding after the end marker), the decoders'
// failures as the program reports them, members cut short, and PMarc's
// self-extracting programs, which begin with "-pms-" where a header's method
// would stand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"
#include "TestSupport.h"

namespace e2e {
namespace {

using namespace std::string_literals;
using archive::withChecksum;

using lhatest::fromHex;

// One "-pm2-" member with a 49-byte comment, the end marker and 0x1A up to 128 bytes.
const std::string helloArchive = fromHex(R"(
    50 7F 2D 70 6D 32 2D 16 00 00 00 80 00 00 00 00 00 00 00 20 00 09 48 45 4C 4C 4F 2E 54 58 54 84
    97 54 68 69 73 20 69 73 20 61 20 63 6F 6D 6D 65 6E 74 20 61 74 74 61 63 68 65 64 20 74 6F 20 74
    68 65 20 66 69 6C 65 20 68 65 6C 6C 6F 2E 74 78 74 2E EC A8 07 00 00 00 00 00 F8 00 10 31 90 3E
    8B C9 3A 15 95 83 F2 00 00 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A)");
const std::string helloMember = helloArchive.substr(0, 104);
const std::string helloContent = "hello world\n" + std::string(116, '\0');

std::string pm0Member(std::string_view name, std::string_view body, uint32_t origSize) {
    return withChecksum(level0Member("-pm0-", name, body, origSize, testcrc::crc16BitByBit(body)));
}

int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// PMarc's extension area is a comment, never a Unix area with a time; its
// date-time is 0 or invalid: the file keeps the time of its writing.
TEST_F(EndToEnd, PmarcMembersGetNoTimeWhateverTheirCommentHolds) {
    std::string unixLooking = helloArchive;
    const std::string area = "U\0"s + "\x00\x3B\x3D\x4B"s + std::string(43, 'x');
    unixLooking.replace(33, area.size(), area);
    std::string invalidDate = helloArchive;
    invalidDate.replace(15, 4, "\x03\x04\x01\x02");
    for (const std::string& archive : {helloArchive, withChecksum(unixLooking), withChecksum(invalidDate)}) {
        std::filesystem::remove_all(scratch() / "testout");
        writeFile(scratch() / "a.pma", archive);
        const int64_t before = secondsNow() - 5;

        const RunResult r = run({"a.pma"});

        EXPECT_EQ(r.out, "HELLO.TXT\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fileAt("testout/HELLO.TXT"), helloContent);
        EXPECT_GE(modificationTime(scratch() / "testout/HELLO.TXT"), before);
    }
}

TEST_F(EndToEnd, PmarcArchiveEndsAtItsPaddingOrAtItsLastBody) {
    const std::string two = helloMember + pm0Member("GPL-2.", "text\x1A\x1A\x1A", 7);
    for (const std::string& archive : {two + '\0' + std::string(119, '\x1A'), two}) {
        std::filesystem::remove_all(scratch() / "testout");
        writeFile(scratch() / "a.pma", archive);

        const RunResult r = run({"a.pma"});

        EXPECT_EQ(r.out, "HELLO.TXT\nGPL-2.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        // On Windows the final dot is U+F02E, which Windows keeps.
        EXPECT_EQ(fileAt(runsWindowsProgram() ? "testout/GPL-2\xEF\x80\xAE" : "testout/GPL-2."), "text\x1A\x1A\x1A");
    }
}

TEST_F(EndToEnd, StoredPmarcMemberWritesItsWholeBody) {
    writeFile(scratch() / "a.pma", pm0Member("A.TXT", "1234567", 5) + '\0');

    const RunResult r = run({"a.pma"});

    EXPECT_EQ(r.out, "A.TXT\n");
    EXPECT_EQ(failureMessage(r.err), "testout\\A.TXT: 7 bytes written, the header says 5");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fileAt("testout/A.TXT"), "1234567");
}

// "-pms-" marks a program, never a member: its header's line, then the failure.
TEST_F(EndToEnd, PmsWhereAHeaderIsExpectedIsAnUnknownMethod) {
    writeFile(scratch() / "a.pma", helloMember + withChecksum(level0Member("-pms-", "B", "b", 1, 0)) + '\0');

    const RunResult r = run({"a.pma"});

    EXPECT_EQ(r.out, "HELLO.TXT\nB\n");
    EXPECT_EQ(r.err, "lhx: readHeader: unknown compression method \"-pms-\"\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fileAt("testout/HELLO.TXT"), helloContent);
}

// A "-pm1-" member that claims 939,614,916 bytes from a body of 9,829 (found by
// fuzzing): the member check reports the short length at once, as for the
// other methods, instead of 940 MB of copied zeros.
TEST_F(EndToEnd, Pm1MemberClaimingFarMoreThanItsBodyEndsShort) {
    std::filesystem::copy_file(fixturePath("pm1-padding-bomb.lzh"), scratch() / "bomb.lzh");

    const RunResult r = run({"-t", "bomb.lzh"});

    EXPECT_EQ(r.status, 1);
    const std::string message = failureMessage(r.err);
    const std::string says = " bytes written, the header says 939614916";
    ASSERT_EQ(message.rfind("COPYING.TXT: ", 0), 0u) << message;
    ASSERT_GT(message.size(), says.size());
    EXPECT_EQ(message.substr(message.size() - says.size()), says) << message;
    // At most 244 bytes for each 28 bits of the body (its longest copy), and the zeros of one step.
    EXPECT_LE(std::stoull(message.substr(13)), (9829ull * 8 + 40) * 244 / 28) << message;
}

// The decoders' failures through the program: one line, status 1, and the
// member after the failing one is not reached.
TEST_F(EndToEnd, PmarcDecoderFailures) {
    struct Case {
        const char* method;
        std::string body;
        uint32_t size;
        const char* message;
    };
    const Case cases[] = {
        {"-pm1-", "", 2, "PM1: copy reaches before the first byte: 1"},
        {"-pm2-", "\xF8\x00\x00"s, 1, "PM2: code without a meaning: 29"},
        {"-pm2-", "\x80\x00"s, 1, "PM2: table without codes: code"},
        // Ten codes of 1 bit (N 10, m 1, w 1), then an offset table.
        {"-pm2-", "\xA8\x9F\xFC\x00\x00"s, 1, "PM2: over-full table: code"},
        // Codes 0 and 10 (N 2, m 1, w 2), a literal, then 11.
        {"-pm2-", "\x88\xA6\x0C"s, 2, "PM2: bits without a code: 11"},
    };
    for (const Case& c : cases) {
        writeFile(scratch() / "a.lzh", level0Member(c.method, "m", c.body, c.size, 0) + storedMember("after", "x"));

        const RunResult r = run({"a.lzh"});

        EXPECT_EQ(r.out, "m\n") << c.message;
        EXPECT_EQ(r.err, "lhx: "s + c.message + "\n");
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_FALSE(exists("testout/after")) << c.message;
    }
}

// Cut bodies of the fixtures: both methods end their output short of the
// size where the body ends ("-pm1-" only after the zeros of one step, 5 bytes
// at most, so that only the cut of 1 byte may reach the full length, with the
// wrong CRC), or "-pm1-" fails on a copy.
TEST_F(EndToEnd, CutPmarcBodies) {
    for (const char* archive : {"pm1-level0.pma", "pm2-level0.pma"}) {
        const StoredMember packed = level0Members(readFile(fixturePath(archive))).at(0);
        const bool pm1 = packed.method == "-pm1-";
        for (const size_t kept : {size_t{0}, size_t{1}, size_t{5}, packed.body.size() / 3, packed.body.size() / 2,
                                  packed.body.size() - 1}) {
            std::filesystem::remove_all(scratch() / "testout");
            writeFile(scratch() / "a.pma",
                      level0Member(packed.method, "m.bin", packed.body.substr(0, kept), packed.origSize, packed.crc16));

            const RunResult r = run({"a.pma"});

            const std::string what = std::string(archive) + " " + std::to_string(kept);
            EXPECT_EQ(r.out, "m.bin\n") << what;
            EXPECT_EQ(r.status, 1) << what;
            const std::string message = failureMessage(r.err);
            if (pm1 && message.rfind("PM1: ", 0) == 0) {
                EXPECT_EQ(message.rfind("PM1: copy reaches before the first byte: ", 0), 0u) << message;
                continue;
            }
            const std::string written = fileAt("testout/m.bin");
            if (pm1 && kept == packed.body.size() - 1 && written.size() == packed.origSize) {
                EXPECT_EQ(message.rfind("testout\\m.bin: CRC-16 is 0x", 0), 0u) << message;
                continue;
            }
            EXPECT_LT(written.size(), packed.origSize) << what;
            EXPECT_EQ(message, "testout\\m.bin: " + std::to_string(written.size()) +
                                   " bytes written, the header says " + std::to_string(packed.origSize))
                << what;
        }
    }
}

// ------------------------------------------------------------------ self-extracting programs

// PMarc's extractor code and messages: no method identifier anywhere in it.
std::string pmarcProgram(std::string_view jump, size_t size) {
    std::string out = std::string(jump) + "-pms-";
    while (out.size() < size) out += "PMsfx Version 2.00 for CP/M \xC3\x00\x01\x21\x80\x00\xCD\x05\x00 ";
    out.resize(size);
    return out;
}

TEST_F(EndToEnd, PmarcProgramsAreSearchedForTheirArchive) {
    for (const char* jump : {"\x18\x79", "\xEB\x18", "\x18\x0A"}) {
        std::filesystem::remove_all(scratch() / "testout");
        writeFile(scratch() / "sfx.com", pmarcProgram(jump, 2157) + helloMember + '\0' + std::string(23, '\x1A'));

        const RunResult r = run({"sfx.com"});

        EXPECT_EQ(r.out, "HELLO.TXT\n") << jump;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fileAt("testout/HELLO.TXT"), helloContent);
    }
}

TEST_F(EndToEnd, PmarcProgramWithoutAnArchive) {
    writeFile(scratch() / "sfx.com", pmarcProgram("\x18\x79", 3000));

    const RunResult r = run({"sfx.com"});

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lhx: sfx.com: no LHA archive found in the first 262144 bytes of this executable\n");
    EXPECT_EQ(r.status, 1);
}

// The search does not care which family the members belong to.
TEST_F(EndToEnd, PmarcProgramCarryingAnLhaArchive) {
    writeFile(scratch() / "sfx.com", pmarcProgram("\x18\x79", 1500) + readFile(fixturePath("lh5-level0.lzh")));

    const RunResult r = run({"sfx.com"});

    const auto manifest = readManifest();
    std::string lines;
    for (const ManifestEntry& m : manifest.at("lh5-level0.lzh")) lines += m.path + "\n";
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace e2e
