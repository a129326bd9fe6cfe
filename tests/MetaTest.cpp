// What headers record about a member beyond its name, bytes and time, read
// into the entry record: Amiga protection bits and how an Amiga member is
// told, comments from each of their places, OS-9, OS/2 and Windows fields and
// owner names; each from crafted headers, or real ones where the bytes are
// short, and never a failure where a field's bytes are cut short.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "common/InputBuffer.h"
#include "decode/Archive.h"
#include "format/Entry.h"
#include "format/Meta.h"
#include "platform/TextConversion.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;
using archive::ExtEntry;

// The first member's entry as the walk reads it.
lhx::Entry entryOf(const std::string& archive, lhx::ArchiveContext context = {},
                   lhx::NameMode mode = lhx::NameMode::Auto) {
    lhx::TextConversion::CodePageConverter converter;
    lhatest::MemoryStream stream({archive.begin(), archive.end()});
    lhx::MemberSequence members(stream, false, lhx::TextConversion::nameDecoder(mode, converter), context);
    EXPECT_TRUE(members.next());
    return members.entry();
}

using lhatest::fromHex;

std::string withAttribute(std::string member, unsigned attribute) {
    member[archive::at::attribute] = static_cast<char>(attribute);
    return member;
}

std::string level1(const std::vector<ExtEntry>& chain, char os, unsigned attribute = 0x20,
                   std::string_view name = "f") {
    return archive::withChecksum(
        withAttribute(archive::withOsByte(archive::level1Stored(name, chain, ""), os), attribute));
}

std::string level2(const std::vector<ExtEntry>& chain, char os, unsigned attribute = 0x20) {
    std::vector<ExtEntry> all{{0x01, "f"}};
    all.insert(all.end(), chain.begin(), chain.end());
    return withAttribute(archive::withOsByte(archive::level2Stored(all, ""), os), attribute);
}

// A level-0 member whose name field is `field` (a NUL and a comment may follow the name).
std::string level0(std::string_view field, unsigned attribute = 0x20, std::string_view area = {},
                   std::string_view method = "-lh0-") {
    return archive::withChecksum(withAttribute(archive::level0Header(method, field, 0, 0, 0, area), attribute));
}

const lhx::ArchiveContext amigaDeclared{false, true};

// The real level-1 member of an AmigaOS archiver, the whole archive.
const std::string amigaLevel1 = fromHex(
    "22 EF 2D 6C 68 30 2D 27 00 00 00 0C 00 00 00 DB A8 CC 00 02 01 09 68 65 6C 6C 6F 2E 74 78 74 78"
    "97 41 11 00 02 73 75 62 64 69 72 FF 73 75 62 64 69 72 32 05 00 40 02 00 05 00 00 B7 23 00 00 68"
    "65 6C 6C 6F 20 77 6F 72 6C 64 0A 00");

TEST(AmigaMembers, ProtectionInsteadOfDosAttributes) {
    const unsigned none = 0x100;
    const struct {
        const char* what;
        std::string archive;
        lhx::ArchiveContext context;
        unsigned amiga;  // none: not an Amiga member
        unsigned dos;    // none: no MS-DOS attributes
    } cases[] = {
        {"real level 1, 'A', 0x40 = 02 00", amigaLevel1, {}, 0x02, none},
        {"0x40 wins over offset 19", level1({{0x40, "\x12\0"s}}, 'A', 0x02), {}, 0x12, none},
        {"an empty 0x40: offset 19", level1({{0x40, ""}}, 'A', 0x02), {}, 0x02, none},
        {"all four flags", level2({}, 'A', 0xF0), {}, 0xF0, none},
        {"level 2 'M'", level2({}, 'M', 0x02), {}, none, 0x02},
        {"level 2 'M', 0x40 = 06 00", level2({{0x40, "\x06\0"s}}, 'M'), {}, none, 0x06},
        {"level 0 without a context", level0("p.txt", 0x02), {}, none, 0x02},
        {"level 0 declared Amiga", level0("p.txt", 0x02), amigaDeclared, 0x02, none},
        {"level 0 inside an Amiga program", level0("p.txt", 0x02), {true, false}, 0x02, none},
        {"level 1 'M' declared Amiga", level1({}, 'M', 0x02), amigaDeclared, none, 0x02},
        {"a Unix area stays Unix", level0("u", 0x20, "U\0\0\0\0\0\xA4\x81\0\0\0\0"s), amigaDeclared, none, 0x20},
        {"PMarc stays PMarc", level0("m", 0x20, "", "-pm2-"), amigaDeclared, none, 0x20},
    };
    for (const auto& c : cases) {
        const lhx::Entry e = entryOf(c.archive, c.context);
        EXPECT_EQ(e.amigaProtection, c.amiga == none ? std::nullopt : std::optional<uint8_t>(c.amiga)) << c.what;
        EXPECT_EQ(e.dosAttributes.get(), c.dos == none ? std::nullopt : std::optional<uint8_t>(c.dos)) << c.what;
    }
    EXPECT_EQ(entryOf(amigaLevel1).path(), "subdir\\subdir2\\hello.txt");
}

// Amiga names at level 0 are Latin-1 once the archive is an Amiga one.
TEST(AmigaMembers, LevelZeroNamesOfAnAmigaArchive) {
    EXPECT_EQ(entryOf(level0("caf\xE9"), amigaDeclared).path(), "café");
}

TEST(AmigaMembers, Flags) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0x00, "----rwed"}, {0x02, "----rw-d"}, {0x05, "----r-e-"}, {0x0F, "--------"}, {0x10, "---arwed"},
        {0x40, "-s--rwed"}, {0x45, "-s--r-e-"}, {0xF0, "hsparwed"}, {0xFF, "hspa----"},
    };
    for (const auto& [protection, flags] : cases) EXPECT_EQ(lhx::amigaFlags(protection), flags) << +protection;
}

TEST(Os9Attributes, Flags) {
    const std::pair<uint8_t, const char*> cases[] = {{0x13, "---w--wr"},
                                                     {0x2B, "--e-r-wr"},
                                                     {0x27, "--e--ewr"},
                                                     {0xBF, "d-ewrewr"},
                                                     {0x0B, "----r-wr"}};
    for (const auto& [attributes, flags] : cases) EXPECT_EQ(lhx::os9Flags(attributes), flags) << +attributes;
}

TEST(Os9Attributes, EveryPlaceTheyAreKept) {
    // The real level-0 header of an OS-9 (6809) archiver, whose area embeds a 0xCC.
    const std::string os9Level0 = fromHex(
        "33 8D 2D 6C 68 30 2D 00 00 00 00 00 00 00 00 20 7F 36 41 20 00 07 67 70 6C 32 2E 67 7A D5 B6 39"
        "13 00 00 C3 16 00 0F 00 CC 18 07 09 03 01 16 00 13 00 00 00 00");
    std::string notCc = os9Level0;
    notCc[31 + 9] = '\xCD';
    const std::string kArea = "K\0\x60\x8F\x3D\x4B\x60\x8F\x3D\x4B\x27\0\x05\0\x07\0"s;
    const struct {
        const char* what;
        std::string archive;
        std::optional<uint8_t> os9;
        std::optional<uint16_t> mode;
    } cases[] = {
        {"level-0 OS-9 area", archive::withChecksum(os9Level0), 0x13, std::nullopt},
        {"an area whose byte 9 is no 0xCC", archive::withChecksum(notCc), std::nullopt, std::nullopt},
        {"level-0 OS-9/68k area", level0("k", 0x20, kArea), 0x27, std::nullopt},
        {"0x50 under 'K'", level1({{0x50, "\x27\0"s}}, 'K'), 0x27, std::nullopt},
        {"0x50 under 'U'", level1({{0x50, "\xA4\x81"s}}, 'U'), std::nullopt, 0100644},
        {"0xCC", level2({{0xCC, "\x18\x07\x09\x03\x01\x16\x00\x13\0\0\0\0"s}}, '9'), 0x13, std::nullopt},
        {"0xCC cut short", level2({{0xCC, "\x18\x07\x09\x03\x01\x16\x00"s}}, '9'), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const lhx::Entry e = entryOf(c.archive);
        EXPECT_EQ(e.os9Attributes, c.os9) << c.what;
        EXPECT_EQ(e.unixMode, c.mode) << c.what;
    }
    const lhx::Entry k = entryOf(level0("k", 0x20, kArea));
    EXPECT_EQ(k.unixUid, 5u);
    EXPECT_EQ(k.unixGid, 7u);
}

TEST(Os9Attributes, PermissionsOfTheirBits) {
    EXPECT_EQ(lhx::os9Permissions(0x27, false), 0711u);
    EXPECT_EQ(lhx::os9Permissions(0x13, false), 0622u);
    EXPECT_EQ(lhx::os9Permissions(0xBF, true), 0777u);
    EXPECT_EQ(lhx::os9Permissions(0x80, true), 0500u);  // the owner may still enter
    EXPECT_EQ(lhx::amigaPermissions(0x00, false), 0777u);
    EXPECT_EQ(lhx::amigaPermissions(0x02, false), 0666u);
    EXPECT_EQ(lhx::amigaPermissions(0x0F, true), 0500u);
}

TEST(Comments, FromEachOfTheirPlaces) {
    // The real level-0 header of a MorphOS archiver: the comment after the name's NUL.
    const std::string morphOsLevel0 = fromHex(
        "41 00 2D 6C 68 30 2D 1D 00 00 00 1D 00 00 00 30 04 E3 5A 00 00 2B 6D 65 74 61 64 61 74 61 2E 74"
        "78 74 00 54 68 69 73 20 69 73 20 61 20 63 6F 6D 6D 65 6E 74 20 6F 6E 20 74 68 65 20 66 69 6C 65"
        "2E B8 D1");
    const std::string long200(200, 'n');
    const struct {
        const char* what;
        std::string archive;
        std::optional<std::string> comment;
    } cases[] = {
        {"real level 0 after the NUL", archive::withChecksum(morphOsLevel0), "This is a comment on the file."},
        {"nothing after the NUL", level0("a.txt\0"s), std::nullopt},
        {"cut at its own NUL", level0("a.txt\0note\0"s), "note"},
        {"level 1: the NUL form before 0x71", level1({{0x71, "y"}}, 'A', 0, "x.txt\0x"s), "x"},
        {"0x3F before 0x71", level2({{0x3F, "first"}, {0x71, "second"}}, 'A'), "first"},
        {"an empty 0x3F", level2({{0x3F, ""}, {0x71, "second"}}, 'A'), "second"},
        {"a 0x71 empty once cut", level2({{0x71, "\0abc"s}}, 'A'), std::nullopt},
        {"a later one gives it", level2({{0x71, "\0abc"s}, {0x71, "z"}}, 'A'), "z"},
        {"kept whole", level2({{0x71, long200}}, 'A'), long200},
        {"control bytes stay",
         level2({{0x3F,
                  "A\n\x1b"
                  "B"}},
                'M'),
         "A\n\x1b"
         "B"},
        {"a PMarc member's area", level0("m", 0x20, "a note\0"s, "-pm2-"), "a note"},
        {"no other method's area", level0("m", 0x20, "some text here", "-lh5-"), std::nullopt},
    };
    for (const auto& c : cases) {
        const lhx::Entry e = entryOf(c.archive);
        ASSERT_EQ(e.comment.has_value(), c.comment.has_value()) << c.what;
        if (c.comment) {
            EXPECT_EQ(e.comment->bytes, *c.comment) << c.what;
            EXPECT_EQ(e.comment->text, *c.comment) << c.what;
        }
    }
    // The path is the name before the NUL.
    EXPECT_EQ(entryOf(archive::withChecksum(morphOsLevel0)).path(), "metadata.txt");
}

TEST(Comments, TextDecodedAsTheNames) {
    const std::string software = "\x83\x5C\x83\x74\x83\x67";
    const std::string japanese = level2({{0x46, "\xA4\x03"s}, {0x3F, software}}, 'M');
    const struct {
        const char* what;
        std::string archive;
        lhx::NameMode mode;
        std::optional<std::string> text;
    } cases[] = {
        {"Amiga Latin-1", level2({{0x71, "caf\xE9"}}, 'A'), lhx::NameMode::Auto, "café"},
        {"the stated code page", japanese, lhx::NameMode::Auto, "ソフト"},
        {"a forced decoding that refuses", japanese, lhx::NameMode::Utf8, std::nullopt},
        {"names kept raw", japanese, lhx::NameMode::Raw, std::nullopt},
        {"ASCII kept raw", level2({{0x71, "note"}}, 'A'), lhx::NameMode::Raw, std::nullopt},
    };
    for (const auto& c : cases) {
        const lhx::Entry e = entryOf(c.archive, {}, c.mode);
        ASSERT_TRUE(e.comment) << c.what;
        EXPECT_EQ(e.comment->text, c.text) << c.what;
    }
    EXPECT_EQ(entryOf(japanese, {}, lhx::NameMode::Utf8).comment->bytes, software);
}

TEST(Owners, NamesAndIds) {
    const lhx::Entry named = entryOf(level1({{0x53, "alice"}, {0x52, "staff"}, {0x51, "\xE8\x03\xE9\x03"s}}, 'U'));
    EXPECT_EQ(named.unixUser, "alice");
    EXPECT_EQ(named.unixGroup, "staff");
    EXPECT_EQ(named.unixGid, 1000u);
    EXPECT_EQ(named.unixUid, 1001u);
    const lhx::Entry cut = entryOf(level1({{0x51, "\xE8\x03\xE9"s}}, 'U'));
    EXPECT_EQ(cut.unixUid, std::nullopt);
    EXPECT_EQ(cut.unixGid, std::nullopt);
}

TEST(Os2Info, AttributesAndTimes) {
    const std::string real = fromHex("20 00 B0 01 00 00 00 00 A0 94 DA 4E 5E AA DA 4E");
    std::string noCreation = real;
    noCreation.replace(8, 4, 4, '\0');
    const struct {
        const char* what;
        std::string data;
        std::optional<lhx::Os2Info> info;
    } cases[] = {
        {"real", real, lhx::Os2Info{0x20, 1322947744, 1322953310}},
        {"no creation time", noCreation, lhx::Os2Info{0x20, std::nullopt, 1322953310}},
        {"15 bytes", real.substr(0, 15), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(entryOf(level2({{0x7F, c.data}}, '2')).os2, c.info) << c.what;
}

TEST(WindowsTimes, CreationModificationAccess) {
    const std::string real = fromHex("00 08 44 45 9F 8A CA 01 00 08 44 45 9F 8A CA 01 D3 A6 CE D9 4B B8 D9 01");
    std::string noAccess = real;
    noAccess.replace(16, 8, 8, '\0');
    const struct {
        const char* what;
        std::string data;
        std::optional<lhx::WindowsTimes> times;
    } cases[] = {
        {"real", real, lhx::WindowsTimes{0x01CA8A9F45440800, 0x01CA8A9F45440800, 0x01D9B84BD9CEA6D3}},
        {"no access", noAccess, lhx::WindowsTimes{0x01CA8A9F45440800, 0x01CA8A9F45440800, std::nullopt}},
        {"zero values", std::string(24, '\0'), lhx::WindowsTimes{}},
        {"23 bytes", real.substr(0, 23), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(entryOf(level2({{0x41, c.data}}, 'W')).windowsTimes, c.times) << c.what;
    EXPECT_EQ(lhx::windowsIsoTime(0x01CA8A9F45440800), "2010-01-01T05:00:00.0000000Z");
    EXPECT_EQ(lhx::windowsIsoTime(0x01D9B84BD9CEA6D3), "2023-07-17T01:13:10.0397267Z");
}

TEST(MacInfo, FromTheFirst128Bytes) {
    std::array<uint8_t, 128> header{};
    const std::string fields = "TEXTttxt";
    std::copy(fields.begin(), fields.end(), header.begin() + 65);
    header[73] = 0x01;
    const uint8_t created[] = {0xCB, 0xB6, 0x0F, 0xD8};
    const uint8_t modified[] = {0xCB, 0xB6, 0x13, 0x8A};
    std::copy(std::begin(created), std::end(created), header.begin() + 91);
    std::copy(std::begin(modified), std::end(modified), header.begin() + 95);
    const lhx::MacInfo info = lhx::macInfoOf(header);
    EXPECT_EQ(info.type, "TEXT");
    EXPECT_EQ(info.creator, "ttxt");
    EXPECT_EQ(info.finderFlags, 0x0100);
    EXPECT_EQ(lhx::macIsoTime(info.created), "2012-04-19T18:54:16");
    EXPECT_EQ(lhx::macIsoTime(info.modified), "2012-04-19T19:10:02");
}

// A header cut short anywhere leaves its fields absent: reading them never fails.
TEST(RecordedFields, CutHeadersNeverFail) {
    const std::string whole = level2({{0x41, std::string(24, 'w')},
                                      {0x7F, std::string(16, 'o')},
                                      {0x71, "note"},
                                      {0x53, "u"},
                                      {0xCC, std::string(12, 'c')}},
                                     'A');
    for (size_t keep = archive::at::level2FixedSize; keep < whole.size(); ++keep) {
        const std::string cut = whole.substr(0, keep);
        lhatest::MemoryStream stream({cut.begin(), cut.end()});
        lhx::InputBuffer in(stream);
        EXPECT_NO_THROW({
            const lhx::Entry e = lhx::makeEntry(lhx::readHeader(in).header, amigaDeclared);
            static_cast<void>(e.amigaProtection.value_or(0) + e.os9Attributes.value_or(0));
        }) << keep;
    }
}

}  // namespace
