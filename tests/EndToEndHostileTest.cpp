// Hostile names: control bytes that reach the failure line, and names that
// Windows does not take as plain files (device names, components of dots and
// spaces). Path lines on standard output keep their bytes exactly; the failure
// line is always one line, with control bytes shown as \xNN.
#include <gtest/gtest.h>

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
    {"LF", '\n', "\\x0A"}, {"CR", '\r', "\\x0D"}, {"NUL", '\0', "\\x00"}, {"ESC", '\x1B', "\\x1B"}, {"DEL", '\x7F', "\\x7F"},
};

void PrintTo(const ControlByte& b, std::ostream* os) { *os << b.name; }

enum class Place { MethodIdentifier, FileName };

class ControlByteInMessage : public EndToEnd, public testing::WithParamInterface<std::tuple<ControlByte, Place>> {};

TEST_P(ControlByteInMessage, IsShownEscapedOnOneLine) {
    const auto& [control, place] = GetParam();
    const std::string good = storedMember("good.txt", "good data");

    if (place == Place::MethodIdentifier) {
        // The byte sits inside the identifier, so a cut would lose the bytes behind it.
        writeFile(scratch() / "a.lzh", good + level0Member(std::string("-l") + control.byte + "5-", "m.txt", "xyz", 3, 0));

        const RunResult r = run({"a.lzh"});

        EXPECT_EQ(r.out, "good.txt\nm.txt\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("lhx: readHeader: unknown compression method \"-l") + control.shown + "5-\"\n");
    } else {
        // An empty file-name part: the target is a directory and cannot be created as a
        // file; Windows refuses most control bytes earlier, with the directory. Level 2,
        // whose names are not cut at a NUL byte.
        const std::string name = std::string("a") + control.byte + "b\\";
        writeFile(scratch() / "a.lzh",
                  good + level2Member("-lh0-", std::string("a") + control.byte + "b\xFF", "", "x", 1,
                                      testcrc::crc16BitByBit("x")));

        const RunResult r = run({"a.lzh"});

        EXPECT_EQ(r.out, "good.txt\n" + name + "\n");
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

    EXPECT_EQ(r.out, name + "\n");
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
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceName : public EndToEnd, public testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceName, StopsOnWindowsBeforeAnythingIsOpened) {
    const DeviceCase& c = GetParam();
    writeFile(scratch() / "a.lzh",
              storedMember("good.txt", "good data") + storedMember(c.path, "device bytes") + storedMember("after.txt", "after"));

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
// printed and nothing is written. Other names keep what Windows makes of them.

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

TEST_F(EndToEnd, NamesEndingInDotsOrSpacesAreWrittenAsThePlatformAllows) {
    writeFile(scratch() / "a.lzh", storedMember("a", "first") + storedMember("a.", "second") + storedMember("b ", "third"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, "a\na.\nb \n");
    EXPECT_EQ(r.status, 0) << r.err;
    if (runsWindowsProgram()) {
        // What wine does, as Windows does: the trailing dot and blank are dropped,
        // and the second member replaces the first.
        EXPECT_EQ(fileAt("testout/a"), "second");
        EXPECT_EQ(fileAt("testout/b"), "third");
    } else {
        EXPECT_EQ(fileAt("testout/a"), "first");
        EXPECT_EQ(fileAt("testout/a."), "second");
        EXPECT_EQ(fileAt("testout/b "), "third");
    }
}

}  // namespace
}  // namespace e2e
