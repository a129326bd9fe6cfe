// Names as the header gives them: the UTF-16 names of extended headers 0x44 and
// 0x45 and the code page of 0x46 on their own, then whole headers of every
// level read as the program reads them, where those entries meet the byte
// names in any order and the writer's system chooses the decoders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "decode/Archive.h"
#include "format/Entry.h"
#include "format/names/NameSources.h"
#include "TestSupport.h"
#include "platform/TextConversion.h"

namespace {

using archive::ExtEntry;

// Writes each unit low byte first, the order the headers store: Ж (U+0416) becomes 16 04. A
// character beyond U+FFFF is already two units in the literal, so it comes out as a surrogate pair
// of four bytes.
std::string utf16(std::u16string_view text) {
    std::string bytes;
    for (const char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// Both bytes are the same, so byte order does not matter here. It must not be shortened to one FF,
// which would make the data odd in length and the whole name unusable.
const std::string end16 = "\xFF\xFF";  // the unit that ends a directory in 0x45

// Data with zero bytes is built with an explicit length, because a std::string made from a plain
// literal would stop at the first NUL and test something shorter.
TEST(NameSources, Utf16FileNameWhenWellFormedAndNotEmpty) {
    const struct {
        std::string data;
        std::optional<std::string> name;
    } cases[] = {
        {utf16(u"Ж.txt"), "Ж.txt"},
        {utf16(u"\U0001F600.txt"), "\U0001F600.txt"},            // a surrogate pair
        {utf16(u"a.txt") + std::string("\0\0x\0", 4), "a.txt"},  // 0x0000 ends the name
        {utf16(u"a\\b/c"), "a\\b/c"},
        {utf16(u"Ж.txt") + "x", std::nullopt},  // odd length
        {"", std::nullopt},
        {std::string("\0\0", 2), std::nullopt},                    // empty name
        {utf16(u"a") + std::string("\x00\xD8", 2), std::nullopt},  // a high surrogate alone at the end
        {std::string("\x00\xD8", 2) + utf16(u"a"), std::nullopt},  // ... before a letter
        {std::string("\x00\xDC", 2) + utf16(u"a"), std::nullopt},  // a low surrogate alone
        {std::string("a\0\0\0\x00\xD8", 6), "a"},                  // what follows the end does not count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        // A refused name is nullopt, not an empty string, so the caller can tell that it has to
        // fall back to the byte name.
        EXPECT_EQ(lhx::utf16FileName(c.data), c.name);
    }
}

// The result has the form of a byte directory name: each part in UTF-8 followed by one 0xFF, which
// is added when the final FFFF is absent. A 0x0000 cuts only its own part: a, 0000, x, FFFF, b
// gives "a", then "b". One bad part refuses the whole name, and so does a name whose parts are all
// empty.
TEST(NameSources, Utf16DirNameSplitsAtFfff) {
    const struct {
        std::string data;
        std::optional<std::string> name;
    } cases[] = {
        {utf16(u"Дир") + end16, "Дир\xFF"},
        {utf16(u"Ω"), "Ω\xFF"},  // no final FFFF
        {utf16(u"a") + end16 + utf16(u"b") + end16,
         "a\xFF"
         "b\xFF"},
        {end16 + utf16(u"A") + end16,
         "\xFF"
         "A\xFF"},  // a leading empty part stays
        {utf16(u"a") + end16 + end16 + utf16(u"b"),
         "a\xFF\xFF"
         "b\xFF"},
        {utf16(u"a") + std::string("\0\0", 2) + utf16(u"x") + end16 + utf16(u"b"),
         "a\xFF"
         "b\xFF"},
        {end16, std::nullopt},  // no directory at all
        {end16 + end16, std::nullopt},
        {utf16(u"a") + end16 + std::string("\x00\xD8", 2), std::nullopt},
        {utf16(u"a") + "\xFF", std::nullopt},  // odd length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        EXPECT_EQ(lhx::utf16DirName(c.data), c.name);
    }
}

// The value is little-endian: E4 04 00 00 is 0x04E4, which is 1252. Only a length of exactly four
// is accepted; two bytes are not widened, and a fifth byte is not ignored.
TEST(NameSources, StatedCodePageIsFourBytes) {
    EXPECT_EQ(lhx::statedCodePage(std::string("\xE4\x04\x00\x00", 4)), 1252u);
    EXPECT_EQ(lhx::statedCodePage(std::string("\xA4\x03\x00\x00", 4)), 932u);
    EXPECT_EQ(lhx::statedCodePage(std::string("\xE9\xFD\x00\x00", 4)), 65001u);
    EXPECT_EQ(lhx::statedCodePage("\xE4\x04"), std::nullopt);
    EXPECT_EQ(lhx::statedCodePage(std::string("\xE4\x04\x00\x00\x00", 5)), std::nullopt);
}

// ---------------------------------------------------------------------------
// Whole headers.

struct Member {
    std::string path;  // directory and file name, '\\' between
    lhx::MemberKind kind;
    // The byte fields before any decoding, directory first, with the 0xFF separators kept.
    std::string rawName;
};

class HeaderNames : public testing::Test {
protected:
    // Takes the first member of the archive along the program's own path, from stream to sequence
    // to header rules. The result holds strings of its own, so it outlives the stream and the
    // sequence, which end with the call.
    Member read(const std::string& archive, lhx::NameMode mode = lhx::NameMode::Auto) {
        lhatest::MemoryStream stream({archive.begin(), archive.end()});
        lhx::MemberSequence members(stream, false, lhx::TextConversion::nameDecoder(mode, converter_));
        EXPECT_TRUE(members.next());
        const lhx::Header& h = members.header();
        return {lhx::dirPart('\\', h) + lhx::fileNamePart(h), lhx::memberKind(h), lhx::makeEntry(h).rawName};
    }

private:
    // Kept in the fixture so that it outlives the decoders made with it. The reads of one test
    // share it; googletest builds a new fixture for the next test.
    lhx::TextConversion::CodePageConverter converter_;
};

std::string level1(const std::string& name, char os, const std::vector<ExtEntry>& chain = {}) {
    const std::string body = "x";
    // At level 1 the size field counts the extended headers together with the packed data, so the
    // chain is added here. Levels 2 and 3 pass the size of the body alone.
    const auto skip = static_cast<uint32_t>(archive::chainSize(chain) + body.size());
    return archive::withOsByte(archive::level1Header("-lh0-", name, skip, 1, testcrc::crc16BitByBit(body), chain), os) +
           body;
}

// A "-lhd-" member is a directory and has no data, so both sizes are 0 and the CRC is that of an
// empty string. The default 'M' puts the member in the MS-DOS class.
std::string level2(const std::vector<ExtEntry>& chain, char os = 'M', const std::string& method = "-lh0-") {
    const std::string body = method == "-lhd-" ? "" : "x";
    const auto size = static_cast<uint32_t>(body.size());
    return archive::withOsByte(archive::level2Header(method, size, size, testcrc::crc16BitByBit(body), chain), os) +
           body;
}

std::string level3(const std::vector<ExtEntry>& chain, char os) {
    return archive::withOsByte(archive::level3Header("-lh0-", 1, 1, testcrc::crc16BitByBit("x"), chain), os) + "x";
}

// There is no system parameter as in the other builders: at level 0 the system is told by the
// first byte of the extension area, and without an area the header counts as MS-DOS.
std::string level0(const std::string& name, const std::string& area = {}) {
    return archive::level0Header("-lh0-", name, 1, 1, testcrc::crc16BitByBit("x"), area) + "x";
}

// The level-0 extension area of a Unix-like system: "U", version 0, time, mode, uid, gid.
const std::string unixArea = std::string("U\0\0\0\0\0\xA4\x81\0\0\0\0", 12);

std::string hex(const std::string& text) {
    std::string bytes;
    // Each step covers two digits and one space, so every row of a dump must end in a space to
    // keep the next row in step. The last pair may go without one.
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// The crafted level-2 member whose names are in UTF-16, beside byte names of
// underscores and a code page of 1252.
const std::string utf16Member =
    hex("4D 00 2D 6C 68 30 2D 03 00 00 00 03 00 00 00 C0 "
        "62 E7 5E 20 02 2F 8B 4D 05 00 00 D0 99 07 00 46 "
        "E4 04 00 00 08 00 01 5F 2E 74 78 74 07 00 02 5F "
        "5F 5F FF 0D 00 44 16 04 2E 00 74 00 78 00 74 00 "
        "0B 00 45 14 04 38 04 40 04 FF FF 00 00 68 69 0A ");

TEST_F(HeaderNames, Utf16NamesWinOverTheByteNames) {
    // Guards the dump against a lost or extra byte: the header states 77 bytes for itself (4D 00)
    // and 3 for the data, 80 together.
    ASSERT_EQ(utf16Member.size(), 80u);
    const Member m = read(utf16Member);
    EXPECT_EQ(m.path, "Дир\\Ж.txt");
    EXPECT_EQ(m.rawName, "___\xFF_.txt");  // the stored byte fields
    // A forced mode chooses a decoding for the byte names only, so the UTF-16 names still win. Raw
    // is the exception: it passes over them and gives the stored bytes.
    EXPECT_EQ(read(utf16Member, lhx::NameMode::Latin1).path, "Дир\\Ж.txt");
    EXPECT_EQ(read(utf16Member, lhx::NameMode::Cp437).path, "Дир\\Ж.txt");
    EXPECT_EQ(read(utf16Member, lhx::NameMode::Raw).path, "___\\_.txt");
}

// The first entry of a type decides, even when it is unusable; then the byte name is used, not a
// later entry. A file name and a directory are replaced independently, except that at level 1 a
// 0x44 name replaces the whole stored path, so "a\_.txt" loses its "a\" too.
TEST_F(HeaderNames, Utf16EntriesInEveryOrderAndForm) {
    const ExtEntry cp1252{0x46, std::string("\xE4\x04\x00\x00", 4)};
    const ExtEntry cp932{0x46, std::string("\xA4\x03\x00\x00", 4)};
    const ExtEntry bytes{0x01, "_.txt"};
    const ExtEntry dirBytes{0x02, "___\xFF"};
    const ExtEntry zhe{0x44, utf16(u"Ж.txt")};
    const ExtEntry dir{0x45, utf16(u"Дир") + end16};
    // The code page of two bytes is ignored, which the name C9 74 E9 shows: 1252 would give "Été",
    // but the MS-DOS order finds E9 without a trail byte for CP932 and ends in CP437 with "╔tΘ".
    const struct {
        const char* what;
        std::string archive;
        std::string path;
    } cases[] = {
        {"0x44 before 0x01", level2({zhe, bytes}), "Ж.txt"},
        {"0x44 after 0x01, 0x46 last", level2({bytes, zhe, cp1252}), "Ж.txt"},
        {"0x46 = 932 after 0x44", level2({zhe, cp932, bytes}), "Ж.txt"},
        {"0x45 alone beside byte names", level2({bytes, {0x02, "d\xFF"}, dir}), "Дир\\_.txt"},
        {"0x44 alone beside a byte directory", level2({dirBytes, bytes, zhe}), "___\\Ж.txt"},
        {"0x44 of odd length", level2({bytes, {0x44, utf16(u"Ж.txt") + "x"}}), "_.txt"},
        {"0x44 empty", level2({bytes, {0x44, ""}}), "_.txt"},
        {"0x44 a lone D800", level2({bytes, {0x44, std::string("\x00\xD8", 2)}}), "_.txt"},
        {"0x45 without FFFF", level2({bytes, {0x45, utf16(u"Ω")}}), "Ω\\_.txt"},
        {"0x45 with a leading FFFF", level2({bytes, {0x45, end16 + utf16(u"A") + end16}}), "\\A\\_.txt"},
        {"only the first 0x44 counts", level2({zhe, bytes, {0x44, utf16(u"b")}}), "Ж.txt"},
        {"a first 0x44 unusable, the second unused", level2({{0x44, "x"}, bytes, zhe}), "_.txt"},
        {"0x46 of two bytes", level2({{0x46, "\xE4\x04"}, {0x01, "\xC9t\xE9"}}), "╔tΘ"},
        {"level 1: 0x44 replaces the path name", level1("_.txt", 'M', {zhe}), "Ж.txt"},
        {"level 1: and its separators", level1("a\\_.txt", 'M', {zhe}), "Ж.txt"},
        {"level 1: 0x45 with the path name", level1("_.txt", 'M', {dir}), "Дир\\_.txt"},
        {"level 3", level3({bytes, zhe, dir}, 'M'), "Дир\\Ж.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.archive).path, c.path);
    }
}

// The byte file name is present but empty, so the path is the directory alone and ends in its
// separator.
TEST_F(HeaderNames, DirectoryMemberNamedInUtf16) {
    const Member m = read(level2({{0x01, ""}, {0x45, utf16(u"Дир") + end16}}, 'M', "-lhd-"));
    EXPECT_EQ(m.path, "Дир\\");
    EXPECT_EQ(m.kind, lhx::MemberKind::Directory);
}

// The same bytes at every level and for every class: 63 61 66 E9 73 is
// Latin-1 "cafés" and the CP932 "caf駸"; EUC-JP 日本語 is CP932 half-width
// Katakana and pairs, but Unix headers read it as EUC-JP.
TEST_F(HeaderNames, SystemClassAtEveryLevel) {
    // One literal is enough here because 's' is no hex digit. "Größe" below is split before its
    // 'e', which would otherwise be read as part of the escape \xDF.
    const std::string cafes = "caf\xE9s.txt";
    const std::string nihongo = "\xC6\xFC\xCB\xDC\xB8\xEC.txt";
    // 8E before the full stop is no CP932 pair, so this name reaches the last decoder of its
    // class: Ä from CP437 for MS-DOS, é from Mac Roman for the Mac.
    const std::string cafe = "Caf\x8E.txt";
    // The OS-9 area starts with 'K', which belongs to the MS-DOS class. The unknown code page 39
    // 30 is 0x3039, or 12345; it converts nothing, so the order goes on to UTF-8.
    const struct {
        const char* what;
        std::string archive;
        std::string path;
    } cases[] = {
        {"level 0", level0(cafes), "caf駸.txt"},
        {"level 0, Unix area", level0(nihongo, unixArea), "日本語.txt"},
        {"level 0, OS-9 area", level0(cafe, std::string("K\0", 2) + unixArea.substr(2) + std::string(4, '\0')),
         "CafÄ.txt"},
        {"level 1 Amiga", level1(cafes, 'A'), "cafés.txt"},
        {"level 1 MS-DOS", level1(cafes, 'M'), "caf駸.txt"},
        {"level 1 Unix", level1(nihongo, 'U'), "日本語.txt"},
        {"level 1 Mac", level1(cafe, 'm'), "Café.txt"},
        {"level 1 Java", level1("\x83\x5C\x83t\x83g.txt", 'J'), "ソフト.txt"},
        {"level 2 Amiga",
         level2({{0x01, cafes},
                 {0x02,
                  "Gr\xF6\xDF"
                  "e\xFF"}},
                'A'),
         "Größe\\cafés.txt"},
        {"level 2 MS-DOS", level2({{0x01, cafe}}, 'M'), "CafÄ.txt"},
        {"level 2 Unix", level2({{0x01, "\x83\x5C\x83t\x83g.txt"}, {0x02, "\xA4\xA2\xFF\xA4\xA4\xFF"}}, 'U'),
         "あ\\い\\ソフト.txt"},
        {"level 2 Mac", level2({{0x01, cafe}}, 'm'), "Café.txt"},
        {"level 2 Windows, 950", level2({{0x46, std::string("\xB6\x03\x00\x00", 4)}, {0x01, "\xA4\xA4\xA4\xE5.txt"}}),
         "中文.txt"},
        {"level 2 Windows, 1252",
         level2({{0x46, std::string("\xE4\x04\x00\x00", 4)}, {0x02, "\xC9t\xE9\xFF"}, {0x01, "a"}}), "Été\\a"},
        {"level 2, unknown code page", level2({{0x46, std::string("\x39\x30\x00\x00", 4)}, {0x01, "\xC3\xA9"}}), "é"},
        {"level 3 Amiga", level3({{0x01, cafes}}, 'A'), "cafés.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.archive).path, c.path);
    }
    // An area too short for a Unix one leaves the header an MS-DOS one.
    EXPECT_NE(read(level0(nihongo)).path, "日本語.txt");
    // The area is one byte short of its twelve. The name is compared with that of a header without
    // an area, so the test holds whatever characters the MS-DOS order makes of these bytes.
    EXPECT_EQ(read(level0(nihongo, unixArea.substr(0, 11))).path, read(level0(nihongo)).path);
}

}  // namespace
