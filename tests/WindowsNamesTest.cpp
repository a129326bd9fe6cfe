// The names Windows does not take as plain files: device names and components
// of dots and spaces. Only the name check runs here; nothing is opened.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "WindowsNames.h"

namespace {

using WindowsNames::deviceComponentEnd;
using WindowsNames::isDeviceName;
using WindowsNames::trimsToDotOrDotDot;

TEST(WindowsNames, DeviceNamesInAnyCaseWithExtensionsAndTrailingDotsOrSpaces) {
    for (const std::string_view name : {
             "CON", "con", "PRN", "prn", "AUX", "Aux", "NUL", "nUl", "CONIN$", "conin$", "CONOUT$", "ConOut$",
             "COM0", "COM1", "com5", "Com9", "LPT0", "lpt1", "LPT9",
             // Superscript one, two and three: Windows-1252 bytes, plain or carried as
             // escapes of raw bytes, and UTF-8.
             "COM\xB9", "com\xB2", "LPT\xB3", "COM\xED\xB2\xB9", "lpt\xED\xB2\xB2", "LPT\xED\xB2\xB3",
             "COM\xC2\xB9", "lpt\xC2\xB2", "LPT\xC2\xB3",
             // An extension, however long, leaves the device.
             "NUL.txt", "nul.tar.gz", "Com1.log", "CON.", "LPT\xC2\xB9.txt", "CONIN$.x", "aux.",
             // Windows drops trailing dots and spaces, and blanks before the extension.
             "CON ", "NUL...", "nul. .", "PRN  . ", "AUX .txt", "COM1 .a.b", "com\xB9 ", "NUL.txt. ",
         }) {
        EXPECT_TRUE(isDeviceName(name)) << name;
    }
}

TEST(WindowsNames, OrdinaryNamesCloseToDeviceNames) {
    for (const std::string_view name : {
             "", ".", "..", "CO", "CONX", "CONSOLE", "NULL", "AUX1", "CON1", "COM", "LPT", "COM10", "LPT00", "COMA",
             "COM-1", "CONIN", "CONOUT", "CONIN$$", "CON$",
             // Other Latin-1 bytes and UTF-8 forms next to the superscripts, and a lone lead byte.
             "COM\xB4", "COM\xB1", "LPT\xC2\xB4", "COM\xC2", "COM\xB9\xB9", "COM\xC3\xB9",
             // The device name must be the whole base name, not a part or the extension.
             " CON", "xNUL", "NUL_", "nul-1.txt", "a.CON", "file.nul", "AUX\xA0",
             // Full-width letters and digits (UTF-8) are other characters; so is the
             // escape of another raw byte.
             "\xEF\xBC\xA3\xEF\xBC\xAF\xEF\xBC\xAE", "\xEF\xBD\x8E\xEF\xBD\x95\xEF\xBD\x8C.txt",
             "COM\xEF\xBC\x91", "LPT\xEF\xBC\x99", "COM\xED\xB2\xB4",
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

}  // namespace
