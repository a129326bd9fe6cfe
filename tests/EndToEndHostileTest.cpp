// Hostile names: control bytes that reach the failure line. Path lines on
// standard output keep their bytes exactly; the failure line is always one
// line, with control bytes shown as \xNN.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <tuple>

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
        writeFile(scratch() / "a.lzh", good + level0Member(std::string("-l") + control.byte + "5-", "m.txt", "xyz", 3));

        const RunResult r = run({"a.lzh"});

        EXPECT_EQ(r.out, "good.txt\nm.txt\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("lhx: readHeader: unknown compression method \"-l") + control.shown + "5-\"\n");
    } else {
        // An empty file-name part: the target is a directory and cannot be created as a
        // file; Windows refuses most control bytes earlier, with the directory.
        const std::string name = std::string("a") + control.byte + "b\\";
        writeFile(scratch() / "a.lzh", good + storedMember(name, "x"));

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

TEST_F(EndToEnd, NulByteInAFileNameIsNamedWhole) {
    const std::string name("a\0b.txt", 7);
    writeFile(scratch() / "a.lzh", storedMember(name, "x"));

    const RunResult r = run({"a.lzh"});

    EXPECT_EQ(r.out, name + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lhx: testout\\a\\x00b.txt: create file: name contains a NUL byte\n");
    EXPECT_FALSE(exists("testout/a"));
}

}  // namespace
}  // namespace e2e
