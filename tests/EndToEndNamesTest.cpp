// Names in their own characters, as a user meets them: the Japanese fixtures
// under --names=raw (every byte as stored, as lhx printed and wrote them before
// names were decoded) and under the forced decodings; crafted names where a
// CP932 trail byte is '\\' or '|', where ".." meets a double-byte character,
// names valid in no encoding or in two, device names in full-width letters;
// archive names and failure messages in Japanese.
//
// Under wine the decoded names are checked from the Linux side, where wine
// keeps them as UTF-8. Raw names go through the ANSI code page on Windows, so
// there only their lines are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace e2e {
namespace {

using archive::directory0;

namespace fs = std::filesystem;

// The Japanese fixtures: the path line in UTF-8 and the stored name's bytes
// (the path as the archive holds it, '\\' between the directories).
struct NamedMember {
    std::string path;
    size_t size = 0;
    std::string sha256;
    std::string stored;
};

std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::vector<NamedMember> namesManifest(const std::string& archive) {
    std::vector<NamedMember> members;
    for (const std::vector<std::string>& c : readTsv("MANIFEST-names.tsv")) {  // archive, path, size, sha256, hex
        if (c.size() == 5 && c[0] == archive) members.push_back({c[1], std::stoul(c[2]), c[3], unhex(c[4])});
    }
    return members;
}

// The file a path line (or stored path) lands in below testout on Linux.
std::string onDisk(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return "testout/" + path;
}

class NamesFixture : public EndToEnd, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        archive_ = GetParam();
        members_ = namesManifest(archive_);
        ASSERT_EQ(members_.size(), 6u);
        fs::copy_file(fixturePath(archive_), scratch() / archive_);
    }

    bool isCp932() const { return archive_.find("cp932") != std::string::npos; }

    std::string lines(bool stored) const {
        std::string text;
        for (const NamedMember& m : members_) text += (stored ? m.stored : m.path) + "\n";
        return text;
    }

    void expectFilesAt(bool stored) const {
        for (const NamedMember& m : members_) {
            const std::string path = onDisk(stored ? m.stored : m.path);
            ASSERT_TRUE(exists(path)) << path;
            const std::string content = fileAt(path);
            EXPECT_EQ(content.size(), m.size) << path;
            EXPECT_EQ(sha256Hex(content), m.sha256) << path;
        }
    }

    std::string archive_;
    std::vector<NamedMember> members_;
};

TEST_P(NamesFixture, RawKeepsEveryStoredByte) {
    const RunResult r = run({"--names=raw", archive_});

    // CP932 names split at their 0x5C trail bytes, as before.
    EXPECT_EQ(r.out, lines(true));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (!runsWindowsProgram()) expectFilesAt(true);
}

// The decoding that fits gives the characters; UTF-8 forced on CP932 names
// leaves them as stored.
TEST_P(NamesFixture, ForcedDecodings) {
    const RunResult r = run({isCp932() ? "--names=cp932" : "--names=utf-8", archive_});

    EXPECT_EQ(r.out, lines(false));
    EXPECT_EQ(r.status, 0) << r.err;
    expectFilesAt(false);
    if (!isCp932()) return;

    const RunResult utf8 = run({"--names=utf-8", archive_});

    EXPECT_EQ(utf8.out, lines(true));
    EXPECT_EQ(utf8.status, 0) << utf8.err;
    if (!runsWindowsProgram()) expectFilesAt(true);
}

INSTANTIATE_TEST_SUITE_P(Names, NamesFixture,
                         testing::Values("names-cp932-level0.lzh", "names-cp932-level1.lzh", "names-cp932-level2.lzh",
                                         "names-utf8-level0.lzh", "names-utf8-level1.lzh", "names-utf8-level2.lzh"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// ---------------------------------------------------------------------------
// Crafted names. CP932 bytes are written out; the UTF-8 is literal.

const std::string so = "\x83\x5C";             // ソ, second byte '\\'
const std::string po = "\x83\x7C";             // ポ, second byte '|'
const std::string hyou = "\x95\x5C";           // 表, second byte '\\'
const std::string hyouji = hyou + "\x8E\xA6";  // 表示

// Paths below the scratch dir with their content; a path ending in '/' is a directory.
using Files = std::vector<std::pair<std::string, std::string>>;

struct NamesCase {
    const char* name;
    std::string archive;
    std::string out;  // decoded (the default)
    Files files;
    std::vector<std::string> absent;
    std::string rawOut;  // under --names=raw: the lines lhx printed before names were decoded
    Files rawFiles;      // under --names=raw, on Linux: where lhx wrote them before
    std::vector<std::string> rawAbsent = {};
    bool decoded = true;      // false: the names stay raw, and under wine only their lines are checked
    Files windowsFiles = {};  // under wine, where Windows makes other names of them
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

const NamesCase namesCases[] = {
    // ポ's '|' byte is no link marker; a real '|' still is, also between CP932 names.
    {"TrailBytePipeNextToRealLinks",
     directory0(po + "\\") + directory0("link|target") + directory0(po + "|" + so) +
         storedMember(po + "\x81\x5B\x83\x67.txt", "port") + storedMember(po + "\\in.txt", "in"),
     "ポ\\\nlink -> target\nポ -> ソ\nポート.txt\nポ\\in.txt\n",
     {{"testout/ポート.txt", "port"}, {"testout/ポ/in.txt", "in"}},
     {"testout/link", "testout/target"},
     "\x83 -> \\\nlink -> target\n\x83 -> |\x83\\\n\x83|\x81[\x83g.txt\n\x83|\\in.txt\n",
     {{"testout/\x83|\x81[\x83g.txt", "port"}, {"testout/\x83|/in.txt", "in"}}},
    // Not UTF-8 and not CP932: a byte neither uses, a pair CP932 leaves unmapped,
    // a lead byte at the end. An MS-DOS header's names then are CP437, where
    // 0x5C is a backslash; raw, they are kept as stored, split at every 0x5C as before.
    {"NamesValidInNeitherEncoding",
     storedMember("\x80"
                  "abc.txt",
                  "a") +
         storedMember(so + "\x80.txt", "b") + storedMember("\x85\x40.txt", "c") + storedMember("x\x83", "d"),
     "Çabc.txt\nâ\\Ç.txt\nà@.txt\nxâ\n",
     {{"testout/Çabc.txt", "a"}, {"testout/â/Ç.txt", "b"}, {"testout/à@.txt", "c"}, {"testout/xâ", "d"}},
     {},
     "\x80"
     "abc.txt\n\x83\\\x80.txt\n\x85\x40.txt\nx\x83\n",
     {{"testout/\x80"
       "abc.txt",
       "a"},
      {"testout/\x83/\x80.txt", "b"},
      {"testout/\x85\x40.txt", "c"},
      {"testout/x\x83", "d"}}},
    // E3 82 A2 is "ア" in UTF-8 and two characters in CP932: UTF-8 wins.
    {"ValidAsUtf8AndAsCp932",
     storedMember("\xE3\x82\xA2.txt", "a"),
     "ア.txt\n",
     {{"testout/ア.txt", "a"}},
     {},
     "ア.txt\n",
     {{"testout/ア.txt", "a"}}},
    // "表.." and "ソ.." are names: their backslash bytes belong to 表 and ソ. Raw,
    // the same bytes hold a ".." component, and nothing is written. A real ".."
    // stays one after decoding.
    {"ParentSpelledAcrossADoubleByteCharacter",
     storedMember(hyou + "..", "x") + directory0(so + "..\\") + storedMember("..\\" + so + ".txt", "out"),
     "表..\nソ..\\\n..\\ソ.txt\n",
     {{"testout/表..", "x"}, {"testout/ソ../", ""}},
     {"ソ.txt", "testout/ソ.txt"},
     "\x95\\..\n\x83\\..\\\n..\\\x83\\.txt\n",
     {},
     {"testout"},
     true,
     // On Windows the final dot of a name is U+F02E, which Windows keeps.
     {{"testout/表.\xEF\x80\xAE", "x"}, {"testout/ソ.\xEF\x80\xAE/", ""}}},
    // Full-width letters name no Windows device: CON in UTF-8, nul.txt in CP932.
    {"FullWidthDeviceNamesAreOrdinaryNames",
     storedMember("ＣＯＮ", "con") + storedMember("\x82\x8E\x82\x95\x82\x8C.txt", "nul"),
     "ＣＯＮ\nｎｕｌ.txt\n",
     {{"testout/ＣＯＮ", "con"}, {"testout/ｎｕｌ.txt", "nul"}},
     {},
     "ＣＯＮ\n\x82\x8E\x82\x95\x82\x8C.txt\n",
     {{"testout/ＣＯＮ", "con"}, {"testout/\x82\x8E\x82\x95\x82\x8C.txt", "nul"}}},
    // Each field on its own: a CP932 directory name, a UTF-8 file name; a colon
    // after a double-byte character.
    {"FieldsDecodedEachOnItsOwn",
     archive::level2Member("-lh0-", hyouji + "\xFF" + so + "\xFF", "日本語.txt", "j", 1, testcrc::crc16BitByBit("j")) +
         storedMember(so + ":x.txt", "c"),
     "表示\\ソ\\日本語.txt\nソ_drv_x.txt\n",
     {{"testout/表示/ソ/日本語.txt", "j"}, {"testout/ソ_drv_x.txt", "c"}},
     {},
     "\x95\\\x8E\xA6\\\x83\\\\日本語.txt\n\x83\\_drv_x.txt\n",
     {{"testout/\x95/\x8E\xA6/\x83/日本語.txt", "j"}, {"testout/\x83/_drv_x.txt", "c"}}},
};

class CraftedNames : public EndToEnd, public testing::WithParamInterface<NamesCase> {
protected:
    void expectTree(const Files& files, const std::vector<std::string>& absent) const {
        for (const auto& [path, content] : files) {
            ASSERT_TRUE(exists(path)) << path;
            if (path.ends_with('/')) {
                EXPECT_TRUE(fs::is_directory(scratch() / path)) << path;
            } else {
                EXPECT_EQ(fileAt(path), content) << path;
            }
        }
        for (const std::string& path : absent) EXPECT_FALSE(exists(path)) << path;
    }
};

// Links printed only: the tree is the other members'.
TEST_P(CraftedNames, ExtractUnderTheirCharacters) {
    const NamesCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);

    const RunResult r = run({"--links=print", "a.lzh"});

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (runsWindowsProgram() && !c.decoded) return;
    expectTree(runsWindowsProgram() && !c.windowsFiles.empty() ? c.windowsFiles : c.files, c.absent);
}

TEST_P(CraftedNames, RawPrintsAndWritesTheStoredBytes) {
    const NamesCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive);

    const RunResult r = run({"--links=print", "--names=raw", "a.lzh"});

    // Under wine the raw bytes become what its code page makes of them: only
    // the lines and the outcome are checked. A raw '|' is written too.
    if (runsWindowsProgram()) {
        EXPECT_EQ(r.out, c.rawOut);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        return;
    }
    EXPECT_EQ(r.out, c.rawOut);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expectTree(c.rawFiles, c.rawAbsent);
}

INSTANTIATE_TEST_SUITE_P(Names, CraftedNames, testing::ValuesIn(namesCases),
                         [](const testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Names from other systems and in UTF-16, each under the automatic choice and
// the --names values that change it. The names are the same on Linux and on
// Windows; the files are checked from the Linux side under wine too.

std::string fromHex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// A level-2 member from a Windows archiver: byte names of underscores, code
// page 1252, the names in UTF-16 (Дир\Ж.txt); "hi\n".
const std::string utf16Archive = fromHex(
    "4D 00 2D 6C 68 30 2D 03 00 00 00 03 00 00 00 C0 "
    "62 E7 5E 20 02 2F 8B 4D 05 00 00 D0 99 07 00 46 "
    "E4 04 00 00 08 00 01 5F 2E 74 78 74 07 00 02 5F "
    "5F 5F FF 0D 00 44 16 04 2E 00 74 00 78 00 74 00 "
    "0B 00 45 14 04 38 04 40 04 FF FF 00 00 68 69 0A 00 ");

// A level-1 member from an Amiga archiver, cafés.txt in ISO-8859-1; "hi\n".
const std::string amigaArchive = fromHex(
    "22 1C 2D 6C 68 30 2D 03 00 00 00 03 00 00 00 00 "
    "60 CF 50 20 01 09 63 61 66 E9 73 2E 74 78 74 2F "
    "8B 41 00 00 68 69 0A 00 ");

// Level-0 members from an MS-DOS system: CAFé.TXT, ÜBER.TXT in CP437, the
// second also a CP932 pair.
const std::string dosArchive = storedMember("CAF\x82.TXT", "cafe") + storedMember(
                                                                         "\x9A"
                                                                         "BER.TXT",
                                                                         "uber");

std::string osMember(const std::string& header, char os, const std::string& body) {
    return archive::withOsByte(header, os) + body;
}

std::string level2Stated(const std::string& codePage, std::vector<archive::ExtEntry> names, const std::string& body) {
    names.insert(names.begin(), {0x46, codePage});
    return osMember(archive::level2Header("-lh0-", 1, 1, testcrc::crc16BitByBit(body), names), 'M', body);
}

// A Mac member, valid CP932 too, and one that is not; a Unix one in EUC-JP.
const std::string macArchive =
    osMember(archive::level2Header("-lh0-", 1, 1, testcrc::crc16BitByBit("r"), {{0x01, "R\x8Esum\x8Es.txt"}}), 'm',
             "r") +
    osMember(archive::level2Header("-lh0-", 1, 1, testcrc::crc16BitByBit("e"), {{0x01, "R\x8Esum\x8E.txt"}}), 'm', "e");
const std::string unixArchive =
    osMember(archive::level1Header("-lh0-", "\xC6\xFC\xCB\xDC\xB8\xEC.txt", 1, 1, testcrc::crc16BitByBit("n"), {}), 'U',
             "n") +
    osMember(archive::level2Header("-lh0-", 1, 1, testcrc::crc16BitByBit("d"),
                                   {{0x01, "\x83\x5C\x83\x74\x83\x67.txt"}, {0x02, "\xA4\xA2\xFF\xA4\xA4\xFF"}}),
             'U', "d");

// Level-2 members from Windows archivers that state the code page of their
// byte names: 950 (Traditional Chinese, through the platform's converter),
// 1252 on a directory, and a number that is no code page.
const std::string codePageArchive =
    level2Stated(std::string("\xB6\x03\x00\x00", 4), {{0x01, "\xA4\xA4\xA4\xE5.txt"}}, "z") +
    level2Stated(std::string("\xE4\x04\x00\x00", 4), {{0x02, "\xC9t\xE9\xFF"}, {0x01, "a"}}, "e") +
    level2Stated(std::string("\x39\x30\x00\x00", 4), {{0x01, "\xC3\xA9"}}, "u");

struct ForeignCase {
    const char* name;
    const std::string* archive;
    std::vector<std::string> options;
    std::string out;
    Files files;               // every path below the scratch directory ('/' between), with its content
    bool storedBytes = false;  // a name is kept as stored
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

const ForeignCase foreignCases[] = {
    {"Utf16Auto", &utf16Archive, {}, "Дир\\Ж.txt\n", {{"testout/Дир/Ж.txt", "hi\n"}}},
    {"Utf16ForcedLatin1", &utf16Archive, {"--names=latin1"}, "Дир\\Ж.txt\n", {{"testout/Дир/Ж.txt", "hi\n"}}},
    {"Utf16Raw", &utf16Archive, {"--names=raw"}, "___\\_.txt\n", {{"testout/___/_.txt", "hi\n"}}},
    {"AmigaAuto", &amigaArchive, {}, "cafés.txt\n", {{"testout/cafés.txt", "hi\n"}}},
    {"AmigaForcedCp932", &amigaArchive, {"--names=cp932"}, "caf駸.txt\n", {{"testout/caf駸.txt", "hi\n"}}},
    {"DosAuto", &dosArchive, {}, "CAFé.TXT\n咤ER.TXT\n", {{"testout/CAFé.TXT", "cafe"}, {"testout/咤ER.TXT", "uber"}}},
    {"DosCp437",
     &dosArchive,
     {"--names=cp437"},
     "CAFé.TXT\nÜBER.TXT\n",
     {{"testout/CAFé.TXT", "cafe"}, {"testout/ÜBER.TXT", "uber"}}},
    {"MacAuto",
     &macArchive,
     {},
     "R市um市.txt\nRésumé.txt\n",
     {{"testout/R市um市.txt", "r"}, {"testout/Résumé.txt", "e"}}},
    {"MacMacRoman",
     &macArchive,
     {"--names=macroman"},
     "Résumés.txt\nRésumé.txt\n",
     {{"testout/Résumés.txt", "r"}, {"testout/Résumé.txt", "e"}}},
    {"StatedCodePages",
     &codePageArchive,
     {},
     "中文.txt\nÉté\\a\né\n",
     {{"testout/中文.txt", "z"}, {"testout/Été/a", "e"}, {"testout/é", "u"}}},
    {"StatedCodePagesIgnoredWhenForced",
     &codePageArchive,
     {"--names=latin1"},
     "¤¤¤å.txt\nÉté\\a\nÃ©\n",
     {{"testout/¤¤¤å.txt", "z"}, {"testout/Été/a", "e"}, {"testout/Ã©", "u"}}},
    {"UnixAuto",
     &unixArchive,
     {},
     "日本語.txt\nあ\\い\\ソフト.txt\n",
     {{"testout/日本語.txt", "n"}, {"testout/あ/い/ソフト.txt", "d"}}},
    {"UnixEucJp",
     &unixArchive,
     {"--names=euc-jp"},
     "日本語.txt\nあ\\い\\\x83\\\x83t\x83g.txt\n",
     {{"testout/日本語.txt", "n"}, {"testout/あ/い/\x83/\x83t\x83g.txt", "d"}},
     true},
};

class ForeignNames : public EndToEnd, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignNames, PrintAndWriteTheirCharacters) {
    const ForeignCase& c = GetParam();
    writeFile(scratch() / "a.lzh", *c.archive);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("a.lzh");

    const RunResult r = run(arguments);

    // Under wine a name kept as stored goes through the ANSI code page.
    const bool throughAnsi = c.storedBytes && runsWindowsProgram();
    if (!throughAnsi) {
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (throughAnsi) return;
    for (const auto& [path, content] : c.files) {
        ASSERT_TRUE(exists(path)) << path;
        EXPECT_EQ(fileAt(path), content) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ForeignNames, testing::ValuesIn(foreignCases),
                         [](const testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

// The listing names a UTF-16 member by its characters and keeps the byte fields
// (directory, 0xFF, file name) as its raw name.
TEST_F(EndToEnd, JsonShowsTheUtf16NameAndTheStoredBytes) {
    writeFile(scratch() / "a.lzh", utf16Archive);

    const RunResult r = runCreatingNothing({"-l", "--json", "a.lzh"});

    EXPECT_NE(r.out.find("{\"path\":\"Дир/Ж.txt\",\"raw_name\":\"5f5f5fff5f2e747874\","), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---------------------------------------------------------------------------
// Archive names and messages.

TEST_F(EndToEnd, JapaneseArchiveNamesOpenFromTheCommandLineAndThePrompt) {
    fs::copy_file(fixturePath("names-cp932-level0.lzh"), scratch() / "日本語.lzh");

    const RunResult given = run({"存在しない.lzh", "日本語.lzh"});
    const RunResult typed = run({}, "日本語.lzh\n");

    const std::string lines =
        "readme.txt\nソフト.txt\nフォルダ\\サブ\\仕様書.md\n日本語.txt\n表示\\一覧表.txt\nﾊﾝｶｸ.txt\n";
    EXPECT_EQ(given.out, "not found:存在しない.lzh\n" + lines);
    EXPECT_EQ(given.status, 1) << given.err;  // one name was not found
    EXPECT_EQ(typed.out, "Enter filename: " + lines + "Enter filename: ");
    EXPECT_EQ(failureMessage(typed.err), "<stdin>: read line: end of file");
    EXPECT_EQ(fileAt("testout/表示/一覧表.txt").size(), 30000u);
}

TEST_F(EndToEnd, FailureMessagesNameDecodedPaths) {
    writeFile(scratch() / "testout/表示", "a plain file");
    writeFile(scratch() / "a.lzh", storedMember(hyouji + "\\" + so + ".txt", "s"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "表示\\ソ.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: testout\\表示: create directory: File exists\n");
}

TEST_F(EndToEnd, ListAndTestModePrintDecodedNames) {
    writeFile(scratch() / "a.lzh", storedMember(hyouji + "\\" + so + ".txt", "s") + directory0(po + "|" + so));

    const RunResult listed = runCreatingNothing({"-l", "a.lzh"});
    const RunResult tested = runCreatingNothing({"-t", "a.lzh"});

    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("  表示\\ソ.txt\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  ポ -> ソ\n"), std::string::npos) << listed.out;
    EXPECT_EQ(tested.out, "表示\\ソ.txt\nポ -> ソ\n");
    EXPECT_EQ(tested.status, 0) << tested.err;
}

TEST_F(EndToEnd, HelpAndManualPageShowTheNamesOption) {
    const RunResult help = runCreatingNothing({"--help"});
    const std::string page = readFile(LHX_MANUAL_PAGE);

    EXPECT_NE(help.out.find("\n      --names=MODE "), std::string::npos) << help.out;
    const std::vector<std::string> modes{"auto", "utf-8", "cp932", "euc-jp", "latin1", "cp437", "macroman", "raw"};
    for (const std::string& mode : modes) EXPECT_NE(help.out.find(mode), std::string::npos) << mode;
    EXPECT_NE(page.find("\n.It Fl \\-names Ns = Ns Ar MODE\n"), std::string::npos);
    // EXIT STATUS counts them.
    ASSERT_EQ(modes.size(), 8u);
    EXPECT_NE(page.find("\n.Fl \\-names\nother than the eight, "), std::string::npos);
}

TEST_F(EndToEnd, UnknownNameDecodingIsRefused) {
    const RunResult r = runCreatingNothing({"--names=sjis", "a.lzh"});

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "lhx: option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not sjis (see "
              "lhx --help)\n");
}

}  // namespace
}  // namespace e2e
