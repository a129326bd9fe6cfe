// Hostile names: control bytes that reach the failure line, and names that
// Windows does not take as plain files (device names, components of dots and
// spaces, the characters it forbids). Path lines on standard output and the
// failure line are always one line each, with control bytes shown as \xNN,
// while the files keep the bytes. Under wine the files are looked at from the Linux side, where wine
// keeps the private-use images of forbidden characters as their UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

struct ControlByte {
    const char* name;
    char byte;
    const char* shown;
};

const ControlByte controlBytes[] = {
    {"LF", '\n', "\\x0A"},    {"CR", '\r', "\\x0D"},    {"NUL", '\0', "\\x00"},
    {"ESC", '\x1B', "\\x1B"}, {"DEL", '\x7F', "\\x7F"},
};

void PrintTo(const ControlByte& b, std::ostream* os) { *os << b.name; }

enum class Place { MethodIdentifier, FileName };

class ControlByteInMessage : public EndToEnd, public testing::WithParamInterface<std::tuple<ControlByte, Place>> {};

TEST_P(ControlByteInMessage, IsShownEscapedOnOneLine) {
    const auto& [control, place] = GetParam();
    const std::string good = storedMember("good.txt", "good data");

    if (place == Place::MethodIdentifier) {
        // The byte sits inside the identifier, so a cut would lose the bytes behind it.
        writeFile(scratch() / "a.lzh",
                  good + level0Member(std::string("-l") + control.byte + "5-", "m.txt", "xyz", 3, 0));

        const RunResult r = run({"a.lzh"});

        EXPECT_EQ(r.out, "good.txt\nm.txt\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("lhx: readHeader: unknown compression method \"-l") + control.shown + "5-\"\n");
    } else {
        // An empty file-name part: the target is a directory and cannot be created as a
        // file; Windows refuses most control bytes earlier, with the directory. Level 2,
        // whose names are not cut at a NUL byte.
        const std::string name = std::string("a") + control.byte + "b\\";
        // The path line shows the byte as the failure message does; the file is named by the byte itself.
        const std::string line = std::string("a") + control.shown + "b\\";
        writeFile(scratch() / "a.lzh", good + level2Member("-lh0-", std::string("a") + control.byte + "b\xFF", "", "x",
                                                           1, testcrc::crc16BitByBit("x")));

        const RunResult r = run({"a.lzh"});

        EXPECT_EQ(r.out, "good.txt\n" + line + "\n");
        EXPECT_EQ(r.status, 1);
        ASSERT_TRUE(isFailureLine(r.err));
        const std::string message = failureMessage(r.err);
        const std::string path = std::string("testout\\a") + control.shown + "b";
        ASSERT_TRUE(message.starts_with(path)) << message;
        const std::regex operationAndReason(R"(\\?: create (directory|file): [^:]+)");
        EXPECT_TRUE(std::regex_match(message.substr(path.size()), operationAndReason)) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, ControlByteInMessage,
                         testing::Combine(testing::ValuesIn(controlBytes),
                                          testing::Values(Place::MethodIdentifier, Place::FileName)),
                         [](const testing::TestParamInfo<ControlByteInMessage::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Place::MethodIdentifier ? "_InMethod" : "_InFileName");
                         });

TEST_F(EndToEnd, NulByteInALevel2FileNameIsNamedWhole) {
    const std::string name("a\0b.txt", 7);
    writeFile(scratch() / "a.lzh", level2Member("-lh0-", "", name, "x", 1, testcrc::crc16BitByBit("x")));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "a\\x00b.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: testout\\a\\x00b.txt: create file: name contains a NUL byte\n");
    EXPECT_FALSE(exists("testout/a"));
}

// ---------------------------------------------------------------------------
// Device names. On Windows the program stops before it opens or creates
// anything for the member; on Linux they are ordinary names. Only NUL and CON
// forms are tried: a test must never open a serial or parallel port name.

struct DeviceCase {
    const char* name;
    const char* path;
    const char* refused;    // on Windows: the path in the failure line
    const char* operation;  // on Windows: the step refused
    const char* onLinux;    // the file written on Linux
};

const DeviceCase deviceCases[] = {
    {"Nul", "NUL", "testout\\NUL", "create file", "testout/NUL"},
    {"NulWithExtensions", "nul.tar.gz", "testout\\nul.tar.gz", "create file", "testout/nul.tar.gz"},
    {"Con", "CON", "testout\\CON", "create file", "testout/CON"},
    {"ConAsADirectory", "sub\\Con\\a.txt", "testout\\sub\\Con", "create directory", "testout/sub/Con/a.txt"},
    // Checked before the mapping of final dots and forbidden characters, which
    // would give names Windows takes.
    {"ConWithFinalDot", "CON.", "testout\\CON.", "create file", "testout/CON."},
    {"NulWithBlankBeforeExtension", "NUL .txt", "testout\\NUL .txt", "create file", "testout/NUL .txt"},
    {"ConLowerCase", "con", "testout\\con", "create file", "testout/con"},
    {"NulWithForbiddenExtension", "nul.a?", "testout\\nul.a?", "create file", "testout/nul.a?"},
    {"ConAsADirectoryWithFinalBlank", "con \\a?.txt", "testout\\con ", "create directory", "testout/con /a?.txt"},
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceName : public EndToEnd, public testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceName, StopsOnWindowsBeforeAnythingIsOpened) {
    const DeviceCase& c = GetParam();
    writeFile(scratch() / "a.lzh", storedMember("good.txt", "good data") + storedMember(c.path, "device bytes") +
                                       storedMember("after.txt", "after"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(fileAt("testout/good.txt"), "good data");
    if (runsWindowsProgram()) {
        // Exactly the two lines: no byte of the member reached the console.
        EXPECT_EQ(r.out, std::string("good.txt\n") + c.path + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("lhx: ") + c.refused + ": " + c.operation + ": reserved device name on Windows\n");
        EXPECT_FALSE(exists("testout/after.txt"));
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fileAt(c.onLinux), "device bytes");
        EXPECT_EQ(fileAt("testout/after.txt"), "after");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceName, testing::ValuesIn(deviceCases),
                         [](const testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Trailing dots and spaces. Windows trims them, so "...", ".. " and ". ." would
// come out as "." or "..": such a component counts as "..", the line is
// printed and nothing is written, although the mapping below would give them
// names of their own. Other names keep their final dot or space through it.

TEST_F(EndToEnd, ComponentsOfDotsAndSpacesCountAsParentOnWindows) {
    const std::vector<std::string> paths{"...\\x.txt", ".. \\y.txt", "d\\. .\\z.txt", "d\\.. "};
    std::string archive;
    std::string lines;
    for (const std::string& path : paths) {
        archive += storedMember(path, "escaped");
        lines += path + "\n";
    }
    writeFile(scratch() / "a.lzh", archive + storedMember("after.txt", "after"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, lines + "after.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("testout/after.txt"), "after");
    for (const char* outside : {"x.txt", "y.txt", "z.txt", "testout/x.txt", "testout/y.txt", "testout/z.txt"}) {
        EXPECT_FALSE(exists(outside)) << outside;
    }
    if (runsWindowsProgram()) {
        EXPECT_FALSE(exists("testout/d"));
    } else {
        EXPECT_EQ(fileAt("testout/.../x.txt"), "escaped");
        EXPECT_EQ(fileAt("testout/.. /y.txt"), "escaped");
        EXPECT_EQ(fileAt("testout/d/. ./z.txt"), "escaped");
        EXPECT_EQ(fileAt("testout/d/.. "), "escaped");
    }
}

// ---------------------------------------------------------------------------
// Names Windows forbids: on Windows each of '"', '*', '<', '>', '?', '|' and
// U+0001 to U+001F becomes U+F000 plus the character, and a component's final
// dot or space U+F02E or U+F020, so that every member gets a file of its own.
// On Linux every name is written as it is.

// The images in UTF-8, as wine leaves them on the Linux side.
const std::string F007 = "\xEF\x80\x87", F00A = "\xEF\x80\x8A", F01B = "\xEF\x80\x9B", F020 = "\xEF\x80\xA0",
                  F022 = "\xEF\x80\xA2", F02A = "\xEF\x80\xAA", F02E = "\xEF\x80\xAE", F03C = "\xEF\x80\xBC",
                  F03E = "\xEF\x80\xBE", F03F = "\xEF\x80\xBF", F07C = "\xEF\x81\xBC";

// Every file and directory (with a final '/') below dir, with the files' contents.
std::map<std::string, std::string> contentTree(const std::filesystem::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string relative = std::filesystem::relative(entry.path(), dir).string();
        if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = readFile(entry.path());
        }
    }
    return tree;
}

struct NameOnDisk {
    std::string member;   // the stored path, as printed
    std::string onLinux;  // the file below testout on Linux
    std::string windows;  // the file below testout under wine, as Linux sees it
};

TEST_F(EndToEnd, NamesWindowsForbidsGetFilesOfTheirOwn) {
    std::vector<NameOnDisk> names{
        {"what?.txt", "what?.txt", "what" + F03F + ".txt"},
        {"a<b>c.txt", "a<b>c.txt", "a" + F03C + "b" + F03E + "c.txt"},
        {"say \"hi\".txt", "say \"hi\".txt", "say " + F022 + "hi" + F022 + ".txt"},
        {"pipe|x.txt", "pipe|x.txt", "pipe" + F07C + "x.txt"},
        {"star*.txt", "star*.txt", "star" + F02A + ".txt"},
        {"GPL-2.", "GPL-2.", "GPL-2" + F02E},
        {"name ", "name ", "name" + F020},
        {"dots...", "dots...", "dots.." + F02E},
        {"a. .", "a. .", "a. " + F02E},
        {"dir.\\file.txt", "dir./file.txt", "dir" + F02E + "/file.txt"},
        {"C:\\x?", "C_drv_/x?", "C_drv_/x" + F03F},
        {"\\abs?", "abs?", "abs" + F03F},
    };
    for (char c = 1; c <= 31; ++c) {
        const std::string control(1, c);
        const std::string image = {'\xEF', '\x80', static_cast<char>(0x80 + c)};
        names.push_back({"x" + control + "y", "x" + control + "y", "x" + image + "y"});
    }
    std::string archive;
    std::string lines;
    std::map<std::string, std::string> expected;
    for (const NameOnDisk& name : names) {
        archive += storedMember(name.member, name.member);
        // The drive colon is mapped before the line is printed; a control byte is shown as \xNN there.
        std::string line = name.member.starts_with("C:") ? "C_drv_" + name.member.substr(2) : name.member;
        if (line.size() == 3 && static_cast<unsigned char>(line[1]) < 0x20) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned>(line[1]));
            line = "x" + std::string(shown) + "y";
        }
        lines += line + "\n";
        const std::string& file = runsWindowsProgram() ? name.windows : name.onLinux;
        if (file.find('/') != std::string::npos) expected[file.substr(0, file.find('/') + 1)] = "";
        expected[file] = name.member;
    }
    writeFile(scratch() / "a.lzh", archive);

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contentTree(scratch() / "testout"), expected);
}

TEST_F(EndToEnd, HostileTerminalNameIsWrittenBelowTheRoot) {
    // The directory field holds "tmp" between two separators; the file name
    // ESC "]2;malicious" BEL LF would set a terminal's title.
    const std::string name = "\x1B]2;malicious\a\n";
    writeFile(scratch() / "a.lzh",
              level2Member("-lh0-", "\xFFtmp\xFF", name, "title", 5, testcrc::crc16BitByBit("title")));

    const RunResult r = run({"a.lzh"});

    // Shown, the name can neither retitle the terminal nor split the line; the file keeps it.
    EXPECT_EQ(r.out, "\\tmp\\\\x1B]2;malicious\\x07\\x0A\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string file = runsWindowsProgram() ? "tmp/" + F01B + "]2;malicious" + F007 + F00A : "tmp/" + name;
    EXPECT_EQ(contentTree(scratch() / "testout"), (std::map<std::string, std::string>{{"tmp/", ""}, {file, "title"}}));
}

// Every line that shows a name shows its control characters as \xNN: path
// lines, listing lines and "not found:" lines, names from archives and names
// typed. A C1 control (U+009B is a terminal's CSI) counts as one too.
TEST_F(EndToEnd, ControlCharactersOfNamesAreEscapedOnEveryPrintedLine) {
    const std::string lineFeed = "two\nlines.txt";
    const std::string csi =
        "a\xC2\x9B"
        "31mred.txt";
    writeFile(scratch() / "a.lzh", level2Member("-lh0-", "", lineFeed, "x", 1, testcrc::crc16BitByBit("x")) +
                                       level2Member("-lh0-", "", csi, "y", 1, testcrc::crc16BitByBit("y")));

    const RunResult extracted = run({"a.lzh"});
    const RunResult listed = run({"-l", "a.lzh"});
    const RunResult missing = run({"\x1B]2;title\x07.lzh"});
    const RunResult typed = run({}, "\x1B[2J\x9B.lzh\n");

    EXPECT_EQ(extracted.out, "two\\x0Alines.txt\na\\x9B31mred.txt\n");
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    const std::vector<ListedMember> members = parseListing(listed.out);
    ASSERT_EQ(members.size(), 2u) << listed.out;
    EXPECT_EQ(members[0].path, "two\\x0Alines.txt");
    EXPECT_EQ(members[1].path, "a\\x9B31mred.txt");
    EXPECT_EQ(missing.out, "not found:\\x1B]2;title\\x07.lzh\n");
    EXPECT_EQ(missing.status, 1);
    // A typed byte that is no UTF-8 is no C1 control: it goes out as typed.
    EXPECT_EQ(typed.out, "Enter filename: not found:\\x1B[2J\x9B.lzh\nEnter filename: ");
    // The files keep the names.
    const std::string lineFeedFile = runsWindowsProgram() ? "two" + F00A + "lines.txt" : lineFeed;
    EXPECT_EQ(contentTree(scratch() / "testout"),
              (std::map<std::string, std::string>{{lineFeedFile, "x"}, {csi, "y"}}));
}

TEST_F(EndToEnd, NamesEndingInDotsOrSpacesAreFilesOfTheirOwn) {
    writeFile(scratch() / "a.lzh", storedMember("a", "first") + storedMember("a.", "second") +
                                       storedMember("b ", "third") + storedMember(" ", "blank") +
                                       level0Member("-lhd-", "d.\\", "", 0, 0) + storedMember("d.\\in", "inside"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "a\na.\nb \n \nd.\\\nd.\\in\n");
    EXPECT_EQ(r.status, 0) << r.err;
    using Tree = std::map<std::string, std::string>;
    const Tree expected =
        runsWindowsProgram()
            ? Tree{{"a", "first"},  {"a" + F02E, "second"}, {"b" + F020, "third"},
                   {F020, "blank"}, {"d" + F02E + "/", ""}, {"d" + F02E + "/in", "inside"}}
            : Tree{{"a", "first"}, {"a.", "second"}, {"b ", "third"}, {" ", "blank"}, {"d./", ""}, {"d./in", "inside"}};
    EXPECT_EQ(contentTree(scratch() / "testout"), expected);
}

// Each step that finds, replaces or finishes a file or directory uses the
// mapped name: the time set after writing, the check of --overwrite=never, and
// the replacement of an earlier run's file.
TEST_F(EndToEnd, EveryStepOnAMappedNameReachesTheSameFile) {
    const std::string archive = level0Member("-lhd-", "d?\\", "", 0, 0) + storedMember("d?\\what?.txt", "new") +
                                storedMember("plain.txt", "plain");
    writeFile(scratch() / "a.lzh", archive);
    const std::string dir = runsWindowsProgram() ? "testout/d" + F03F : "testout/d?";
    const std::string file = runsWindowsProgram() ? dir + "/what" + F03F + ".txt" : dir + "/what?.txt";

    const RunResult first = run({"a.lzh"});

    EXPECT_EQ(first.out, "d?\\\nd?\\what?.txt\nplain.txt\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(fileAt(file), "new");
    // The archive's times (1980), not the time of the run.
    const int64_t stored = modificationTime(scratch() / "testout/plain.txt");
    EXPECT_EQ(modificationTime(scratch() / file), stored);
    EXPECT_EQ(modificationTime(scratch() / dir), stored);

    writeFile(scratch() / file, "old");
    const RunResult kept = run({"--overwrite=never", "a.lzh"});
    EXPECT_EQ(kept.out, "d?\\\nd?\\what?.txt (exists, kept)\nplain.txt (exists, kept)\n");
    EXPECT_EQ(fileAt(file), "old");

    const RunResult replaced = run({"a.lzh"});
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(fileAt(file), "new");
    EXPECT_EQ(contentTree(scratch() / "testout").size(), 3u);
}

// Raw bytes reach Windows through its ANSI code page; the forbidden characters
// and the final dot among them are mapped all the same.
TEST_F(EndToEnd, RawNameWithAForbiddenCharacterIsWritten) {
    // Taken as stored, the name is bytes, 0x83 no character of its own.
    writeFile(scratch() / "a.lzh", storedMember("raw\x83?.", "raw"));

    const RunResult r = run({"--names=raw", "a.lzh"});

    EXPECT_EQ(r.out, "raw\x83?.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::map<std::string, std::string> tree = contentTree(scratch() / "testout");
    ASSERT_EQ(tree.size(), 1u);
    const auto& [name, content] = *tree.begin();
    EXPECT_EQ(content, "raw");
    if (runsWindowsProgram()) {
        // What the code page makes of 0x83 is wine's; only its own character stands between.
        EXPECT_TRUE(name.starts_with("raw") && name.ends_with(F03F + F02E) && name.size() > 3 + 6) << name;
        EXPECT_EQ(name.find('?'), std::string::npos) << name;
    } else {
        EXPECT_EQ(name, "raw\x83?.");
    }
}

// The user's own output root is used as given: Windows drops its final dot.
TEST_F(EndToEnd, OutputRootIsNotMapped) {
    writeFile(scratch() / "a.lzh", storedMember("what?.txt", "x"));

    const RunResult r = run({"-o", "out.", "a.lzh"});

    EXPECT_EQ(r.status, 0) << r.err;
    if (runsWindowsProgram()) {
        EXPECT_EQ(fileAt("out/what" + F03F + ".txt"), "x");
    } else {
        EXPECT_EQ(fileAt("out./what?.txt"), "x");
    }
}

}  // namespace
}  // namespace e2e
