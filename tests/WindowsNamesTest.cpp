// The names Windows does not take as plain files: device names, components of
// dots and spaces, and the characters it forbids, with their mapping. Only
// the text functions run here; nothing is opened.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "WindowsNames.h"

namespace {

using WindowsNames::deviceComponentEnd;
using WindowsNames::isDeviceName;
using WindowsNames::trimsToDotOrDotDot;
using WindowsNames::unwindowsComponent;
using WindowsNames::windowsComponent;
using WindowsNames::windowsPath;

// The images in UTF-8: U+F000 + c is EF 80 (80 + c) below 0x40, EF 81 (40 + c) above.
const std::string F007 = "\xEF\x80\x87", F009 = "\xEF\x80\x89", F00A = "\xEF\x80\x8A", F01B = "\xEF\x80\x9B",
                  F020 = "\xEF\x80\xA0", F022 = "\xEF\x80\xA2", F02A = "\xEF\x80\xAA", F02E = "\xEF\x80\xAE",
                  F03C = "\xEF\x80\xBC", F03E = "\xEF\x80\xBE", F03F = "\xEF\x80\xBF", F07C = "\xEF\x81\xBC";

TEST(WindowsNames, DeviceNamesInAnyCaseWithExtensionsAndTrailingDotsOrSpaces) {
    for (const std::string_view name : {
             "CON",
             "con",
             "PRN",
             "prn",
             "AUX",
             "Aux",
             "NUL",
             "nUl",
             "CONIN$",
             "conin$",
             "CONOUT$",
             "ConOut$",
             "COM0",
             "COM1",
             "com5",
             "Com9",
             "LPT0",
             "lpt1",
             "LPT9",
             // Superscript one, two and three: Windows-1252 bytes, plain or carried as
             // escapes of raw bytes, and UTF-8.
             "COM\xB9",
             "com\xB2",
             "LPT\xB3",
             "COM\xED\xB2\xB9",
             "lpt\xED\xB2\xB2",
             "LPT\xED\xB2\xB3",
             "COM\xC2\xB9",
             "lpt\xC2\xB2",
             "LPT\xC2\xB3",
             // An extension, however long, leaves the device.
             "NUL.txt",
             "nul.tar.gz",
             "Com1.log",
             "CON.",
             "LPT\xC2\xB9.txt",
             "CONIN$.x",
             "aux.",
             // Windows drops trailing dots and spaces, and blanks before the extension.
             "CON ",
             "NUL...",
             "nul. .",
             "PRN  . ",
             "AUX .txt",
             "COM1 .a.b",
             "com\xB9 ",
             "NUL.txt. ",
         }) {
        EXPECT_TRUE(isDeviceName(name)) << name;
    }
}

TEST(WindowsNames, OrdinaryNamesCloseToDeviceNames) {
    for (const std::string_view name : {
             "",
             ".",
             "..",
             "CO",
             "CONX",
             "CONSOLE",
             "NULL",
             "AUX1",
             "CON1",
             "COM",
             "LPT",
             "COM10",
             "LPT00",
             "COMA",
             "COM-1",
             "CONIN",
             "CONOUT",
             "CONIN$$",
             "CON$",
             // Other Latin-1 bytes and UTF-8 forms next to the superscripts, and a lone lead byte.
             "COM\xB4",
             "COM\xB1",
             "LPT\xC2\xB4",
             "COM\xC2",
             "COM\xB9\xB9",
             "COM\xC3\xB9",
             // The device name must be the whole base name, not a part or the extension.
             " CON",
             "xNUL",
             "NUL_",
             "nul-1.txt",
             "a.CON",
             "file.nul",
             "AUX\xA0",
             // Full-width letters and digits (UTF-8) are other characters; so is the
             // escape of another raw byte.
             "\xEF\xBC\xA3\xEF\xBC\xAF\xEF\xBC\xAE",
             "\xEF\xBD\x8E\xEF\xBD\x95\xEF\xBD\x8C.txt",
             "COM\xEF\xBC\x91",
             "LPT\xEF\xBC\x99",
             "COM\xED\xB2\xB4",
         }) {
        EXPECT_FALSE(isDeviceName(name)) << name;
    }
}

TEST(WindowsNames, FirstComponentNamingADeviceAlongAPath) {
    const struct {
        std::string_view path;
        size_t end;
    } cases[] = {
        {"testout\\CON", 11},
        {"testout\\nul.tar.gz", 18},
        {"testout\\NUL\\a.txt", 11},
        {"testout/sub/com1.log/x", 20},
        {"testout\\a\\AUX .x\\prn", 16},
        {"testout\\CONSOLE\\NULL\\con1\\a", std::string::npos},
        {"testout\\", std::string::npos},
        {"", std::string::npos},
    };
    for (const auto& c : cases) EXPECT_EQ(deviceComponentEnd(c.path), c.end) << c.path;
}

TEST(WindowsNames, ComponentsTrimmedToDotOrDotDot) {
    for (const std::string_view name : {"..", "...", ".. ", ". .", ". ", "....", ".. . "}) {
        EXPECT_TRUE(trimsToDotOrDotDot(name)) << '"' << name << '"';
    }
    for (const std::string_view name : {".", "", " ", " ..", "a.", "a..", "..a", ". a", "...x", ".\t"}) {
        EXPECT_FALSE(trimsToDotOrDotDot(name)) << '"' << name << '"';
    }
}

TEST(WindowsNames, ForbiddenCharactersAndFinalDotsAndSpacesAreShifted) {
    const struct {
        std::string path;
        std::string windows;
    } cases[] = {
        {"what?.txt", "what" + F03F + ".txt"},
        {"a<b>c.txt", "a" + F03C + "b" + F03E + "c.txt"},
        {"say \"hi\".txt", "say " + F022 + "hi" + F022 + ".txt"},
        {"pipe|x.txt", "pipe" + F07C + "x.txt"},
        {"star*.txt", "star" + F02A + ".txt"},
        {"tab\t.txt", "tab" + F009 + ".txt"},
        {"GPL-2.", "GPL-2" + F02E},
        {"name ", "name" + F020},
        {"dots...", "dots.." + F02E},
        {"dir.\\file.txt", "dir" + F02E + "\\file.txt"},
        {"a. .", "a. " + F02E},
        {"tmp\\\x1B]2;malicious\a\n", "tmp\\" + F01B + "]2;malicious" + F007 + F00A},
        {"C_drv_\\x?", "C_drv_\\x" + F03F},
        {" ", F020},
        {"...", ".." + F02E},
        {". .", ". " + F02E},
        // Only the last character: leading dots and spaces, and those inside, stay.
        {" .a b. c", " .a b. c"},
        {"a ?", "a " + F03F},
        // Both separators of Windows; empty, "." and ".." components stay.
        {"d?/e.\\f ", "d" + F03F + "/e" + F02E + "\\f" + F020},
        {"\\.\\..\\\\x.", "\\.\\..\\\\x" + F02E},
        {"", ""},
        // Characters Windows takes, UTF-8 and the escapes of raw bytes are left alone.
        {"a:b!#$%&'()+,-;=@[]^_`{}~\x7F", "a:b!#$%&'()+,-;=@[]^_`{}~\x7F"},
        {"\xC3\xA4\xE3\x83\x86?", "\xC3\xA4\xE3\x83\x86" + F03F},
        {"\xED\xB2\x81|\xED\xB3\xBF.", "\xED\xB2\x81" + F07C + "\xED\xB3\xBF" + F02E},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowsPath(c.path), c.windows) << c.path;
        if (c.path.find_first_of("\\/") == std::string::npos) {
            EXPECT_EQ(windowsComponent(c.path), c.windows) << c.path;
            EXPECT_EQ(unwindowsComponent(c.windows), c.path) << c.path;
        }
    }
}

TEST(WindowsNames, EveryControlCharacterHasAnImageOfItsOwn) {
    for (int c = 1; c <= 31; ++c) {
        const std::string control(1, static_cast<char>(c));
        const std::string image = {'\xEF', '\x80', static_cast<char>(0x80 + c)};
        EXPECT_EQ(windowsComponent("x" + control + "y"), "x" + image + "y") << c;
        EXPECT_EQ(unwindowsComponent("x" + image + "y"), "x" + control + "y") << c;
        // Last, it is no final dot or space: nothing more happens to it.
        EXPECT_EQ(windowsComponent("." + control), "." + image) << c;
    }
}

TEST(WindowsNames, DotsAndDotDotStayForTheRulesBeforeTheMapping) {
    for (const std::string_view name : {".", ".."}) {
        EXPECT_EQ(windowsComponent(name), name);
        EXPECT_EQ(unwindowsComponent(name), name);
    }
}

TEST(WindowsNames, ImagesAlreadyInANameAreWrittenUnchanged) {
    // A UTF-8 name may hold U+F03F itself: it meets "a?" in one file.
    EXPECT_EQ(windowsComponent("a" + F03F), "a" + F03F);
    EXPECT_EQ(windowsComponent("a?"), "a" + F03F);
    // Only the images of the forbidden characters, and a final dot or space,
    // are taken back; other private-use characters stay.
    const std::vector<std::string> names{"a" + F02E + ".b", F020 + "x", "\xEF\x81\x81", "\xEF\x82\x80",
                                         "\xEF\x80\xBA",    "\xEF\x80", "a\xEF"};
    for (const std::string& name : names) {
        EXPECT_EQ(unwindowsComponent(name), name) << name;
    }
    EXPECT_EQ(unwindowsComponent("a" + F02E + F02E), "a" + F02E + ".");
}

}  // namespace
