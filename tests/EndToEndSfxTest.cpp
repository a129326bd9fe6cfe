// Self-extracting files: an archive behind (or inside) a small program. A file
// that begins like a program is searched for its first member header; every
// other file is read from its first byte, as always.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"
#include "format/Sfx.h"

namespace e2e {
namespace {

using namespace std::string_literals;
using archive::checkedMember;
using archive::program;
using archive::withChecksum;
using archive::withHeaderCrc;

const std::string readme = "Run setup.exe to install.\r\n";
const std::string setup = "[setup]\r\ntarget=C:\\GAME\r\n";
// The archive the stubs carry: two stored members and the end marker.
const std::string attached = checkedMember("readme.txt", readme) + checkedMember("setup.ini", setup) + '\0';
const std::string attachedLines = "readme.txt\nsetup.ini\n";

struct FileCheck {
    std::string path;
    std::string content;
};
const std::vector<FileCheck> attachedFiles{{"testout/readme.txt", readme}, {"testout/setup.ini", setup}};

const std::string noArchive = "lhx: sfx.exe: no LHA archive found in the first 262144 bytes of this executable\n";

struct SfxCase {
    const char* name;
    std::string file;  // written as sfx.exe
    std::string out;
    std::string err;  // "" for status 0
    std::vector<FileCheck> files;
};

void PrintTo(const SfxCase& c, std::ostream* os) { *os << c.name; }

// The level-0 header of an ordinary archive whose first byte, S, is 0xEB: its
// extension area fills it up to 235.
std::string level0Of235(std::string_view name, std::string_view content, unsigned level = 0) {
    const std::string extension(235 - 24 - name.size() + 2, 'e');
    std::string header =
        level0Header("-lh0-", name, static_cast<uint32_t>(content.size()), static_cast<uint32_t>(content.size()),
                     testcrc::crc16BitByBit(content), extension);
    header[20] = static_cast<char>(level);
    return withChecksum(header) + std::string(content);
}

// A member of the stub's own (its usage text), with a correct checksum.
const std::string stubMember = checkedMember("usage.txt", "usage: sfx [-d dir]");
// "-lhd-" in a stub's text where a level byte 0x41 follows.
const std::string identifierText = "\x1F\x00-lhd-"s + std::string(13, 'x') + "A";

std::vector<SfxCase> sfxCases() {
    const std::string crcEntry(2, '\0');
    const std::string content = "installed by the level-2 archive";
    const std::string real =
        withHeaderCrc(
            archive::level2Header("-lh0-", static_cast<uint32_t>(content.size()), static_cast<uint32_t>(content.size()),
                                  testcrc::crc16BitByBit(content), {{0x00, crcEntry}, {0x01, "game.cfg"}}),
            27) +
        content + '\0';
    // At 200, a level-2 header whose member would end right where the real
    // archive starts, at 1024; only its wrong header CRC keeps it out.
    const auto decoyHeader = [&](uint32_t compSize) {
        return archive::level2Header("-lh0-", compSize, 0, 0, {{0x00, crcEntry}, {0x01, "decoy.txt"}});
    };
    std::string decoy = withHeaderCrc(decoyHeader(static_cast<uint32_t>(1024 - 200 - decoyHeader(0).size())), 27);
    decoy[27] = static_cast<char>(decoy[27] ^ 0x01);
    const std::string decoyStub = program("MZ", 200) + decoy + program("", 1024 - 200 - decoy.size());

    return {
        {"MzStub", program("MZ", 300) + attached, attachedLines, "", attachedFiles},
        {"ComStub", program("\xEB\x3C", 517) + attached, attachedLines, "", attachedFiles},
        {"ComStubNearJump", program("\xE9", 1200) + attached, attachedLines, "", attachedFiles},
        {"AmigaStub", program("\0\0\x03\xF3"s, 2000) + attached, attachedLines, "", attachedFiles},
        {"Human68kStub", program("HU", 700) + attached, attachedLines, "", attachedFiles},
        {"StubWithIdentifierText", program("MZ", 250) + identifierText + program("", 150) + attached, attachedLines, "",
         attachedFiles},
        {"StubMemberThenTwoZeros", program("\0\0\x03\xF3"s, 400) + stubMember + "\0\0"s + attached, attachedLines, "",
         attachedFiles},
        {"Level2WithHeaderCrcAt1024", decoyStub + real, "game.cfg\n", "", {{"testout/game.cfg", content}}},
        {"CandidateAtTheLastOffset", program("MZ", lhx::archiveSearchLimit - 1) + attached, attachedLines, "",
         attachedFiles},
        {"CandidateJustBeyondTheLimit", program("MZ", lhx::archiveSearchLimit) + attached, "", noArchive, {}},
        {"NoArchive", program("MZ", 3000), "", noArchive, {}},
        {"OnlyTheSignature", "MZ", "", noArchive, {}},
        {"OnlyAJumpByte", "\xEB", "", noArchive, {}},
        // Ordinary archives that begin with a signature's byte, read from byte 0.
        {"ArchiveBeginningWithEB",
         level0Of235("eb.txt", "plain") + '\0',
         "eb.txt\n",
         "",
         {{"testout/eb.txt", "plain"}}},
        {"DamagedArchiveBeginningWithEB",
         level0Of235("eb.txt", "plain", 5) + '\0',
         "",
         "lhx: readHeader: unknown header level 5\n",
         {}},
    };
}

class SelfExtracting : public EndToEnd, public testing::WithParamInterface<SfxCase> {};

TEST_P(SelfExtracting, ExtractsTheAttachedArchive) {
    const SfxCase& c = GetParam();
    writeFile(scratch() / "sfx.exe", c.file);

    const RunResult r = run({"sfx.exe"});

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    for (const FileCheck& f : c.files) EXPECT_EQ(fileAt(f.path), f.content) << f.path;
    if (c.files.empty()) {
        EXPECT_FALSE(exists("testout"));
    } else {
        size_t written = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch() / "testout")) {
            if (entry.is_regular_file()) ++written;
        }
        EXPECT_EQ(written, c.files.size()) << "the stub's own member, or a decoy's, was extracted";
    }
}

INSTANTIATE_TEST_SUITE_P(Stubs, SelfExtracting, testing::ValuesIn(sfxCases()),
                         [](const testing::TestParamInfo<SfxCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The fixtures behind stubs: real headers of levels 0 to 2 (checksums and
// header CRCs written by another archiver), members that run far beyond the
// first 256 KiB, and the same files as the archive alone gives.

struct FixtureStub {
    const char* name;
    const char* fixture;
    std::string stub;
};

void PrintTo(const FixtureStub& c, std::ostream* os) { *os << c.name; }

class FixtureBehindAStub : public EndToEnd, public testing::WithParamInterface<FixtureStub> {};

TEST_P(FixtureBehindAStub, ExtractsAsTheArchiveAlone) {
    const FixtureStub& c = GetParam();
    const std::vector<ManifestEntry> members = readManifest().at(c.fixture);
    ASSERT_FALSE(members.empty()) << c.fixture;
    writeFile(scratch() / "sfx.exe", c.stub + readFile(fixturePath(c.fixture)));

    const RunResult r = run({"sfx.exe"});

    std::string lines;
    for (const ManifestEntry& m : members) lines += m.path + "\n";
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const ManifestEntry& m : members) {
        std::string onDisk = "testout/" + m.path;
        std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
        const std::string content = fileAt(onDisk);
        EXPECT_EQ(content.size(), m.size) << onDisk;
        EXPECT_EQ(sha256Hex(content), m.sha256) << onDisk;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureBehindAStub,
                         testing::Values(FixtureStub{"Level0BehindMz", "lh5-level0.lzh", program("MZ", 1600)},
                                         FixtureStub{"Level1BehindAmiga", "lh6-level1.lzh",
                                                     program("\0\0\x03\xF3"s, 3333)},
                                         FixtureStub{"Level2BehindMzAt2048", "lh7-level2.lzh", program("MZ", 2048)},
                                         FixtureStub{"Level2BehindAtari", "lh5-level2.lzh", program("\x60\x1A", 60)}),
                         [](const testing::TestParamInfo<FixtureStub>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// An archive inside a program, with the program's code after its end marker
// (an Atari TOS program places it so). The walk must end at the end marker.
TEST_F(EndToEnd, ArchiveInsideAProgramEndsAtItsEndMarker) {
    writeFile(scratch() / "sfx.exe", program("\x60\x1A", 60) + attached + program("", 7197));

    const RunResult r = run({"sfx.exe"});

    EXPECT_EQ(r.out, attachedLines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const FileCheck& f : attachedFiles) EXPECT_EQ(fileAt(f.path), f.content) << f.path;
}

// The search is for executables only: an ordinary archive damaged in its first
// header still fails there, and the archive that follows it is not looked for.
TEST_F(EndToEnd, DamagedOrdinaryArchiveIsNotSearched) {
    writeFile(scratch() / "a.lzh", "\x01\x02-lh5-"s + std::string(13, '\0') + "\x07" + attached);

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lhx: readHeader: unknown header level 7\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace e2e
