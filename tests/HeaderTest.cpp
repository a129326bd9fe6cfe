/*
 * Feeds hand-built archive headers to lhx::readHeader and lhx::readExtHeaders and checks both the
 * fields they give and where they leave the stream. Tests of readHeader that expect a result go
 * through parse, which reads the header and then one more byte; withMarker puts a known byte
 * there, so a parser that stops too early or too late is noticed. Fields that may be faulty fail
 * only when get() or a look-up function asks for them. The tests therefore tell three outcomes
 * apart: a value, a failure on use, and a throw from readHeader itself.
 */
#include <gtest/gtest.h>

#include "format/Header.h"
#include "common/InputBuffer.h"
#include "TestSupport.h"

namespace {

using lhx::CompType;
using lhx::DosFileAttr;
using lhatest::ByteVector;
using lhatest::ByteWriter;
using lhatest::ExtEntry;
using lhatest::failureOf;
using lhatest::MemoryStream;

// Differs from the 0x00 that withMarker puts behind it and from the 0xEE filler in
// Level2HeaderSize, so stopping at the wrong place gives a different nextByte.
constexpr uint8_t marker = 0x99;  // the first byte behind a header

// A header parsed from bytes, and the byte the stream continues with (-1 at the end).
struct Parsed {
    lhx::ParsedHeader parsed;
    // An int, so that -1 for the end cannot be mistaken for a real byte 0xFF.
    int nextByte;

    const lhx::Header& header() const { return parsed.header; }
    // std::get throws std::bad_variant_access if readHeader chose another level, so naming the
    // level is itself a check. The reference points into this object: keep the Parsed in a
    // variable for as long as the result is used.
    template <class Level>
    const Level& as() const {
        return std::get<Level>(parsed.header);
    }
};

// The stream and the buffer are destroyed on return, while the tests call get() on the fields
// afterwards, so a ParsedHeader must not refer back to either of them.
Parsed parse(const ByteVector& bytes) {
    MemoryStream stream(bytes, 5);  // small reads: header fields cross buffer refills
    lhx::InputBuffer in(stream);
    lhx::ParsedHeader parsed = lhx::readHeader(in);
    // Has to follow readHeader, because this byte shows where the parser left the stream.
    const int next = in.getByte();
    return {std::move(parsed), next};
}

// With two bytes added, a parser that goes one byte too far yields 0, and one that goes further
// yields -1.
ByteVector withMarker(ByteVector bytes) {
    bytes.push_back(marker);
    bytes.push_back(0x00);
    return bytes;
}

// Pins the enumerators to the values 0 to 15 in the order of the two lists, which must stay
// parallel: index 5 is LH5, read from "-lh5-" and shown as "LH5". A type inserted in between would
// shift those behind it and fail here.
TEST(CompType, Identifiers) {
    const char* const names[] = {"LH0", "LH1", "LH2", "LH3", "LH4", "LH5", "LH6", "LH7",
                                 "LZ4", "LZ5", "LZS", "LHD", "LHX", "PM0", "PM1", "PM2"};
    const char* const identifiers[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                       "-lz4-", "-lz5-", "-lzs-", "-lhd-", "-lhx-", "-pm0-", "-pm1-", "-pm2-"};
    for (size_t i = 0; i < 16; ++i) {
        const CompType type = lhx::toCompType(identifiers[i]);
        EXPECT_EQ(static_cast<size_t>(type), i);
        EXPECT_EQ(lhx::displayName(type), names[i]);
    }
    // The match is exact: case counts, both hyphens are needed, and a known identifier with
    // something behind it is refused too.
    for (const char* unknown : {"-LH5-", "-lh8-", "-LHD-", "-pm3-", "-pms-", "-PM1-", "-lh5", "", "-lh5-x"}) {
        EXPECT_THROW(lhx::toCompType(unknown), lhx::Error) << unknown;
    }
}

// The flags are listed from bit 0 to bit 5: 0x11 has bits 0 and 4 set and gives the first and the
// fifth flag. Bits 6 and 7 have no flag, so 0xC0 equals an empty value.
TEST(DosFileAttr, Bits) {
    struct Case {
        uint8_t byte;
        DosFileAttr attr;
    };
    const Case cases[] = {
        {0x20, {false, false, false, false, false, true}}, {0x11, {true, false, false, false, true, false}}, {0xC0, {}},
        {0x0E, {false, true, true, true, false, false}},   {0xFF, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(lhx::makeDosFileAttr(c.byte), c.attr) << int{c.byte};
}

// ------------------------------------------------------------------ level 0

TEST(ReadHeader, Level0) {
    // The layout behind the offsets: 21 bytes of fixed part, one length byte, five bytes of name
    // and two of CRC make 29.
    const Parsed p = parse(withMarker(lhatest::level0Header("-lh5-", "a.txt", 100, 200)));
    const auto& h = p.as<lhx::Lv0Header>();
    EXPECT_EQ(h.compType.get(), CompType::LH5);
    EXPECT_EQ(h.compSize, 100);
    EXPECT_EQ(h.origSize, 200);
    EXPECT_EQ(h.pathName.get(), "a.txt");
    EXPECT_EQ(h.crc16.get(), 0x1234);
    EXPECT_EQ(h.extData, "");
    EXPECT_EQ(h.fileAttr, lhx::makeDosFileAttr(0x20));
    EXPECT_TRUE(p.parsed.restKnown.ok());
    EXPECT_EQ(p.nextByte, marker);  // offset 29, right after the CRC
    EXPECT_EQ(lhx::compSize(p.header()), 100);
    EXPECT_EQ(lhx::origSize(p.header()), 200);
}

TEST(ReadHeader, Level0ExtensionArea) {
    // The extension area is what the header size covers behind the CRC, here the six bytes from
    // offset 29 up to 35.
    const Parsed p = parse(withMarker(lhatest::level0Header("-lh0-", "a.txt", 1, 1, "ABCDEF")));
    EXPECT_EQ(p.as<lhx::Lv0Header>().extData, "ABCDEF");
    EXPECT_EQ(p.nextByte, marker);  // offset 35

    // A header size below the name's end: nothing is skipped beyond the CRC.
    ByteVector small = withMarker(lhatest::level0Header("-lh0-", "a.txt", 1, 1));
    // The size does not count the first two bytes, so 27 would fit this header of 29. With 20 the
    // header would end at offset 22, seven bytes before the CRC's end; that negative length must
    // count as no extension data.
    small[0] = 20;
    const Parsed q = parse(small);
    EXPECT_EQ(q.as<lhx::Lv0Header>().extData, "");
    EXPECT_EQ(q.nextByte, marker);
}

TEST(ReadHeader, Level0PathParts) {
    struct Case {
        std::string pathName;
        char sep;
        std::string dir;
        std::string file;
    };
    // Both slashes separate level-0 path parts. The last one ends the directory, which keeps it,
    // and dirPart writes all of them as the separator asked for. An empty name is a valid result
    // here, whereas level 1 fails when it has no name at all.
    const Case cases[] = {
        {"doc/sub\\a.txt", '\\', "doc\\sub\\", "a.txt"},
        {"doc/sub\\a.txt", '/', "doc/sub/", "a.txt"},
        {"a.txt", '\\', "", "a.txt"},
        {"dir/", '\\', "dir\\", ""},
        {"", '\\', "", ""},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(lhatest::level0Header("-lh0-", c.pathName, 0, 0));
        EXPECT_EQ(lhx::dirPart(c.sep, p.header()), c.dir) << c.pathName;
        EXPECT_EQ(lhx::fileNamePart(p.header()), c.file) << c.pathName;
    }
}

// ------------------------------------------------------------------ level 1

TEST(ReadHeader, Level1WithoutChain) {
    const Parsed p = parse(withMarker(lhatest::level1Header("-lh5-", "", 100, 300, {})));
    const auto& h = p.as<lhx::Lv1Header>();
    // Needs get() because at level 1 the stored size also covers the chain and is known only once
    // the chain has been read. Without a chain nothing comes off, so 100 stays.
    EXPECT_EQ(h.compSize.get(), 100);
    EXPECT_EQ(h.origSize, 300);
    EXPECT_EQ(h.pathName.get(), "");
    EXPECT_EQ(h.osType.get(), 'M');
    EXPECT_EQ(h.extData, "");
    EXPECT_EQ(h.fileAttr.get(), lhx::makeDosFileAttr(0x20));
    EXPECT_EQ(h.ext.fileName.get(), std::nullopt);
    EXPECT_EQ(p.nextByte, marker);  // offset 27
    // No name in the fixed part and no file-name entry.
    EXPECT_THROW(lhx::fileNamePart(p.header()), lhx::Error);
    // A missing directory is an empty one, not a fault, unlike the missing file name above.
    EXPECT_EQ(lhx::dirPart('\\', p.header()), "");
}

TEST(ReadHeader, Level1ExtraBytesBeforeTheChain) {
    ByteWriter w;
    // The size 29 leaves out the first two bytes: 21 of fixed part, 1 for the length, 1 of name, 2
    // of CRC, 1 for the system, 3 extra and 2 for the first entry's size make 31. The extra bytes
    // are found by subtracting the known parts from this size.
    lhatest::fixedPart(w, {29, 0, "-lh0-", 50, 50, 0, 0x20, 1});
    w.u8(1).text("n").le16(0).u8('M').text("xyz");
    lhatest::extChain(w, {{0x01, "f.txt"}});
    const Parsed p = parse(withMarker(w.bytes()));
    const auto& h = p.as<lhx::Lv1Header>();
    EXPECT_EQ(h.extData, "xyz");
    // The entry takes 8 bytes: one type byte, five of name and two for the next size.
    EXPECT_EQ(h.compSize.get(), 50 - 8);
    EXPECT_EQ(h.ext.fileName.get(), "f.txt");
    EXPECT_EQ(lhx::fileNamePart(p.header()), "n");  // the fixed part's name wins
    EXPECT_EQ(p.nextByte, marker);
}

TEST(ReadHeader, Level1ChainSizesComeOffTheSkipSize) {
    // The second literal is split because "\xFFc" would be read as one hex escape, swallowing the
    // c.
    const Parsed p = parse(withMarker(lhatest::level1Header("-lh5-", "", 1000, 5,
                                                            {{0x01, "abc.txt"},
                                                             {0x02,
                                                              "a/b\xFF"
                                                              "c"}})));
    const auto& h = p.as<lhx::Lv1Header>();
    // The entries take 7 + 3 and 5 + 3 bytes, and 1000 - 18 = 982.
    EXPECT_EQ(h.compSize.get(), 982);
    EXPECT_EQ(lhx::compSize(p.header()), 982);
    EXPECT_EQ(lhx::fileNamePart(p.header()), "abc.txt");
    // In a directory entry 0xFF is the separator, so the '/' stays as it is, while in a level-0
    // path it would be replaced.
    EXPECT_EQ(lhx::dirPart('\\', p.header()), "a/b\\c\\");  // no final 0xFF: still a directory
    EXPECT_EQ(p.nextByte, marker);
}

TEST(ReadHeader, ExtendedFields) {
    const Parsed p = parse(lhatest::level1Header("-lh0-", "", 100, 0,
                                                 {{0x00, "\x34\x12"},
                                                  {0x40, std::string("\x21\x00", 2)},
                                                  {0x3F, "note"},
                                                  {0x54, "ABCD"},
                                                  {0x00, "\x01\x02zz"}}));
    const auto& h = p.as<lhx::Lv1Header>();
    const DosFileAttr rdonlyArch{true, false, false, false, false, true};
    // 0x21 sets bit 0 and bit 5, hence read-only and archive. The 0x40 entry also takes precedence
    // over the attribute in the fixed part, as the next check shows.
    EXPECT_EQ(h.ext.extAttr.get(), rdonlyArch);
    EXPECT_EQ(h.fileAttr.get(), rdonlyArch);
    // Each entry counts its data plus 3 bytes, whether its type is known or not: 100 - 31 = 69.
    EXPECT_EQ(h.compSize.get(), 100 - (5 + 5 + 7 + 7 + 7));
}

// Faults of stored-only fields stay inside their fields.
TEST(ReadHeader, ShortEntriesFailOnlyWhenUsed) {
    // The CRC entry has one byte instead of two and the attribute entry none. Their sizes, 4 and
    // 3, are still sound, so the chain can be followed to its end and only the two values fail.
    const Parsed p = parse(withMarker(lhatest::level1Header("-lh0-", "x", 40, 0, {{0x00, "\x34"}, {0x40, ""}})));
    const auto& h = p.as<lhx::Lv1Header>();
    EXPECT_THROW((void)h.ext.extAttr.get(), lhx::Error);
    // The fixed part's attribute is no fallback: once a 0x40 entry exists, its fault is the
    // result.
    EXPECT_THROW((void)h.fileAttr.get(), lhx::Error);
    EXPECT_EQ(h.compSize.get(), 40 - 7);
    EXPECT_EQ(lhx::fileNamePart(p.header()), "x");
    EXPECT_EQ(p.nextByte, marker);
}

// ------------------------------------------------------------------ level 2

TEST(ReadHeader, Level2) {
    const Parsed p =
        parse(withMarker(lhatest::level2Header("-lh7-", 1234, 5678, {{0x01, "x.c"}, {0x02, "src\xFFlib\xFF"}})));
    const auto& h = p.as<lhx::Lv2Header>();
    EXPECT_EQ(h.compType.get(), CompType::LH7);
    // Plain values, with no get(): the level-2 size does not include the chain, so nothing has to
    // be taken off.
    EXPECT_EQ(h.compSize, 1234);
    EXPECT_EQ(h.origSize, 5678);
    EXPECT_EQ(h.crc16.get(), 0x1234);
    EXPECT_EQ(h.osType.get(), 'U');
    EXPECT_EQ(lhx::memberTime(p.header()), 1118916303);  // 2005-06-16T10:05:03Z
    EXPECT_EQ(lhx::fileNamePart(p.header()), "x.c");
    // The data already ends with 0xFF, so no further separator is added.
    EXPECT_EQ(lhx::dirPart('\\', p.header()), "src\\lib\\");
    EXPECT_EQ(p.nextByte, marker);

    const Parsed nameless = parse(lhatest::level2Header("-lh7-", 0, 0, {{0x02, "src\xFF"}}));
    EXPECT_THROW(lhx::fileNamePart(nameless.header()), lhx::Error);
}

// The header size H drops bytes behind the chain, but never reaches back into it.
TEST(ReadHeader, Level2HeaderSize) {
    struct Case {
        unsigned headerSize;
        std::string fileName;  // the chain ends at offset 29 + its length
        size_t dropped;
    };
    // Level 2 counts the whole header, so the bytes to drop are the header size less the chain's
    // end: 40 - 39 = 1, and 300 - 30 = 270. For 30 against an end at 34 the difference is negative
    // and nothing is dropped.
    const Case cases[] = {
        {40, "abcdefghij", 1},  // chain ends at 39
        {30, "abc.h", 0},       // chain ends at 34
        {34, "abc.h", 0},
        {300, "a", 300 - 30},
    };
    for (const Case& c : cases) {
        ByteVector bytes = lhatest::level2Header("-lh0-", 0, 0, {{0x01, c.fileName}});
        // The size is a 16-bit little-endian field: 300 is stored as 0x2C, 0x01.
        bytes[0] = static_cast<uint8_t>(c.headerSize & 0xFF);
        bytes[1] = static_cast<uint8_t>(c.headerSize >> 8);
        bytes.insert(bytes.end(), c.dropped, 0xEE);
        const Parsed p = parse(withMarker(bytes));
        EXPECT_EQ(p.nextByte, marker) << c.headerSize;
    }
}

TEST(ReadHeader, UnknownLevelFailsAtOnce) {
    ByteWriter w;
    // The level byte is 3, which the Level3 test shows to be readable in a well-formed header, so
    // the level number alone does not explain the failure of these 24 bytes. What matters is that
    // readHeader itself throws, with no field left to ask.
    lhatest::fixedPart(w, {22, 0, "-lh0-", 0, 0, 0, 0x20, 3});
    w.u8(0).le16(0);
    MemoryStream stream(w.bytes());
    lhx::InputBuffer in(stream);
    EXPECT_THROW(lhx::readHeader(in), lhx::Error);
}

// ------------------------------------------------------- deferred failures

TEST(ReadHeader, UnusedFaultsNeverStopParsing) {
    // Unknown method and month 0: only the fields themselves fail.
    ByteWriter w;
    // The upper half of the time, 0x0001, is the DOS date: day 1, month 0. Such a date gives no
    // time at all instead of a failure, while the unknown method throws when it is asked for.
    lhatest::fixedPart(w, {27, 0, "-pm3-", 3, 3, 0x00010000, 0x20, 0});
    w.u8(5).text("a.txt").le16(0);
    const Parsed p = parse(withMarker(w.bytes()));
    const auto& h = p.as<lhx::Lv0Header>();
    EXPECT_THROW((void)h.compType.get(), lhx::Error);
    EXPECT_THROW(lhx::compType(p.header()), lhx::Error);
    EXPECT_EQ(lhx::memberTime(p.header()), std::nullopt);
    EXPECT_EQ(h.compSize, 3);
    EXPECT_EQ(lhx::fileNamePart(p.header()), "a.txt");
    EXPECT_EQ(p.nextByte, marker);
}

TEST(ReadHeader, Level0CutShort) {
    const ByteVector whole = lhatest::level0Header("-lh0-", "a.txt", 0, 0);

    // Inside the CRC: the CRC fails when used, nothing else does.
    const Parsed inCrc = parse(ByteVector(whole.begin(), whole.end() - 1));
    EXPECT_TRUE(inCrc.parsed.restKnown.ok());
    EXPECT_EQ(inCrc.as<lhx::Lv0Header>().pathName.get(), "a.txt");
    EXPECT_THROW((void)inCrc.as<lhx::Lv0Header>().crc16.get(), lhx::Error);
    EXPECT_EQ(inCrc.nextByte, -1);

    // Inside the name: the name is shorter.
    const Parsed inName = parse(ByteVector(whole.begin(), whole.begin() + 25));
    // The name starts at offset 22, so 25 bytes hold three of its letters although the length byte
    // says five.
    EXPECT_EQ(inName.as<lhx::Lv0Header>().pathName.get(), "a.t");
    EXPECT_TRUE(inName.parsed.restKnown.ok());

    // Before the fixed part ends: nothing can be known.
    MemoryStream stream(ByteVector(whole.begin(), whole.begin() + 15));
    lhx::InputBuffer in(stream);
    // The fixed part takes 21 bytes and ends with the level. With 15 there is no level to pick a
    // layout by, so the failure cannot be deferred to a field.
    EXPECT_THROW(lhx::readHeader(in), lhx::Error);
}

// A chain cut off by the end of the archive fails through its size and the
// rest of the archive, and through every look-up that has to pass the cut.
TEST(ReadHeader, ChainCutShort) {
    const ByteVector whole = lhatest::level1Header("-lh0-", "", 500, 0, {{0x01, "abcdef"}, {0x02, "dir\xFF"}});
    struct Case {
        size_t keep;           // bytes of the header that are there
        const char* fileName;  // what the name look-up gives, nullptr for a failure
    };
    // With an empty name the fixed part and the first size field take 27 bytes, so offset 27 holds
    // the first entry's type byte. The further terms count that byte, the name's data and the
    // bytes of the next size field.
    const Case cases[] = {
        {27 + 1 + 3, "abc"},         // inside the name's data: it is simply shorter
        {27 + 1 + 6 + 1, "abcdef"},  // inside the next size field
        {27 + 1 + 6 + 2, "abcdef"},  // the type byte of the directory entry is missing
        {26, nullptr},               // inside the first size field
    };
    for (const Case& c : cases) {
        const Parsed p = parse(ByteVector(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        const auto& h = p.as<lhx::Lv1Header>();
        EXPECT_FALSE(p.parsed.restKnown.ok()) << c.keep;
        // The size depends on the chain's total, which a cut leaves unknown. The original size and
        // the method come from the fixed part and stay readable.
        EXPECT_THROW((void)h.compSize.get(), lhx::Error) << c.keep;
        // The directory entry lies behind the cut in all four cases. An unfinished chain must give
        // a failure here, not "no such entry", since the entry might have followed.
        EXPECT_THROW((void)h.ext.dirName.get(), lhx::Error) << c.keep;
        EXPECT_EQ(h.origSize, 0) << c.keep;
        EXPECT_EQ(h.compType.get(), CompType::LH0) << c.keep;
        if (c.fileName != nullptr) {
            EXPECT_EQ(lhx::fileNamePart(p.header()), c.fileName) << c.keep;
        } else {
            EXPECT_THROW(lhx::fileNamePart(p.header()), lhx::Error) << c.keep;
        }
    }

    const ByteVector level2 = lhatest::level2Header("-lh0-", 0, 0, {{0x01, "abcdef"}});
    // Dropping the last byte cuts the size field that would end the chain. The name in front of it
    // is complete and still found, but where the member's data starts is unknown.
    const Parsed p = parse(ByteVector(level2.begin(), level2.end() - 1));
    EXPECT_FALSE(p.parsed.restKnown.ok());
    EXPECT_EQ(lhx::fileNamePart(p.header()), "abcdef");
}

// --------------------------------------------------------- extended headers

TEST(ReadExtHeaders, Chains) {
    struct Case {
        const char* what;
        unsigned firstSize;  // already read by the caller
        ByteVector bytes;    // from the first entry's type byte on
        int64_t total;
        std::optional<std::string> fileName;
        std::optional<std::string> comment;
    };
    // readExtHeaders gets the first size as an argument, as if its caller had read it, so the two
    // bytes that extChain writes for it are left out.
    auto chain = [](std::initializer_list<ExtEntry> entries) {
        ByteWriter w;
        lhatest::extChain(w, entries);
        return ByteVector(w.bytes().begin() + 2, w.bytes().end());  // without the first size field
    };
    const Case cases[] = {
        {"no chain", 0, {}, 0, std::nullopt, std::nullopt},
        {"one file name", 10, chain({{0x01, "abc.txt"}}), 10, "abc.txt", std::nullopt},
        {"first of two names", 6, chain({{0x01, "one"}, {0x01, "two"}}), 12, "one", std::nullopt},
        {"empty data", 3, chain({{0x01, ""}}), 3, "", std::nullopt},
        {"other types count in the size", 7, chain({{0x4F, "ABCD"}, {0x01, "a.c"}, {0x3F, "hi"}}), 7 + 6 + 5, "a.c",
         "hi"},
        // Sizes 1 and 2 count in full although only the type byte is there.
        {"size 2", 2, ByteWriter().u8(0x3F).le16(1).u8(0x01).le16(0).bytes(), 3, "", ""},
    };
    for (const Case& c : cases) {
        ByteVector bytes = c.bytes;
        bytes.push_back(marker);
        MemoryStream stream(bytes, 3);
        lhx::InputBuffer in(stream);
        // The first argument is the width of a size field in bytes: 2 here, 4 in a level-3 chain.
        const lhx::ExtHeaders chainRead = lhx::readExtHeaders(2, c.firstSize, in);
        EXPECT_TRUE(chainRead.complete.ok()) << c.what;
        EXPECT_EQ(chainRead.totalSize.get(), c.total) << c.what;
        EXPECT_EQ(lhx::lookupExt(0x01, chainRead).get(), c.fileName) << c.what;
        EXPECT_EQ(lhx::lookupExt(0x3F, chainRead).get(), c.comment) << c.what;
        // In a complete chain an absent type gives nullopt, not a failure.
        EXPECT_EQ(lhx::lookupExt(0x02, chainRead).get(), std::nullopt) << c.what;
        EXPECT_EQ(lhx::lookupExt(0x4F, chainRead).get(), std::nullopt) << c.what;  // read, never kept
        EXPECT_EQ(in.getByte(), marker) << c.what;
    }
}

// The header's own CRC-16 entry, kept in the chain, is passed over.
TEST(ReadExtHeaders, HeaderCrcEntry) {
    const Parsed p = parse(withMarker(lhatest::level2Header("-lh0-", 0, 0, {{0x00, "\xCD\xAB"}, {0x01, "f"}})));
    EXPECT_EQ(lhx::fileNamePart(p.header()), "f");
    EXPECT_EQ(p.nextByte, marker);
}

// A level-3 header as an OS/2 archiver writes it: 70 bytes, one member "GPL-2".
TEST(ReadHeader, Level3) {
    // Brings the header to its 70 bytes: 32 up to and including the first size field, then entries
    // of 7, 10 and 21, each being its data plus a type byte and a four-byte size.
    std::string os2Entry(16, 'o');
    const Parsed p = parse(withMarker(lhatest::level3Header(
        "-lh5-", 7004, 18092, {{0x00, std::string("\x12\x34", 2)}, {0x01, "GPL-2"}, {0x7F, os2Entry}})));
    EXPECT_EQ(lhx::headerLevel(p.header()), 3);
    EXPECT_EQ(lhx::compSize(p.header()), 7004);
    EXPECT_EQ(lhx::origSize(p.header()), 18092);
    EXPECT_EQ(lhx::fileNamePart(p.header()), "GPL-2");
    EXPECT_EQ(lhx::dirPart('\\', p.header()), "");
    EXPECT_EQ(lhx::memberTime(p.header()), 1118916303);
    EXPECT_EQ(p.nextByte, marker);
}

// Level-3 entries of sizes 3 and 5 have no data; their size still counts.
TEST(ReadExtHeaders, FourByteSizes) {
    const ByteVector chain = ByteWriter()
                                 .u8(0x3F)
                                 .le32(5)  // size 3: the next size follows the type byte
                                 .u8(0x01)
                                 .le32(9)  // size 5: type only
                                 .u8(0x01)
                                 .text("name")
                                 .le32(0)
                                 .u8(marker)
                                 .bytes();
    MemoryStream stream(chain, 3);
    lhx::InputBuffer in(stream);
    // An entry without data takes 5 bytes here, so the first size, 3, is too small even for that.
    // It counts as 3 in the total all the same, and the type byte and the next size are still
    // read.
    const lhx::ExtHeaders read = lhx::readExtHeaders(4, 3, in);
    EXPECT_EQ(read.totalSize.get(), 3 + 5 + 9);
    EXPECT_EQ(lhx::lookupExt(0x3F, read).get(), "");
    EXPECT_EQ(lhx::lookupExt(0x01, read).get(), "");  // the first of its type
    EXPECT_EQ(in.getByte(), marker);
}

TEST(MemberKind, ByMethodAndPath) {
    struct Case {
        ByteVector header;
        lhx::MemberKind kind;
    };
    using K = lhx::MemberKind;
    // With "-lhd-" a '|' in either the directory or the name makes a link, and its absence a
    // directory. With "-lh0-" it takes an empty file name and an original size of 0 to make a
    // directory; one byte of content makes it a file. The last case has no name entry, for which
    // fileNamePart throws, so memberKind has to take a missing name as an empty one.
    const Case cases[] = {
        {lhatest::level0Header("-lhd-", "d\\", 0, 0), K::Directory},
        {lhatest::level0Header("-lhd-", "a|b", 0, 0), K::Link},
        {lhatest::level2Header("-lhd-", 0, 0, {{0x02, "x|\xFF"}, {0x01, "y"}}), K::Link},
        {lhatest::level2Header("-lhd-", 0, 0, {}), K::Directory},
        {lhatest::level0Header("-lh0-", "", 0, 0), K::Directory},
        {lhatest::level0Header("-lh0-", "d\\", 0, 0), K::Directory},
        {lhatest::level0Header("-lh0-", "", 0, 1), K::File},
        {lhatest::level0Header("-lh0-", "a|b", 0, 0), K::File},  // '|' makes a link of "-lhd-" only
        {lhatest::level0Header("-lh5-", "", 0, 0), K::File},
        {lhatest::level0Header("-xyz-", "", 0, 0), K::File},  // its fault surfaces later
        {lhatest::level2Header("-lh0-", 0, 0, {}), K::Directory},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.header);
        EXPECT_EQ(lhx::memberKind(p.header()), c.kind) << std::string(c.header.begin(), c.header.end());
    }
}

}  // namespace
