// Names in their own characters: the encodings recognised, the order in which
// they are tried, the escapes of raw bytes, and what the header rules (path
// parts, member kind) make of decoded names. CP932 goes through the platform's
// converter, as in the program.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ArchiveBuilder.h"
#include "Lha/Archive.h"
#include "Lha/NameCodec.h"
#include "TestSupport.h"
#include "TextConversion.h"

namespace {

using Lha::NameEncoding;
using Lha::NameMode;

// CP932 bytes of the names below; the UTF-8 is written out.
const std::string so = "\x83\x5C";           // ソ: its second byte is the backslash
const std::string po = "\x83\x7C";           // ポ: its second byte is '|'
const std::string hyou = "\x95\x5C";         // 表
const std::string software = so + "\x83\x74\x83\x67.txt";  // ソフト.txt
const std::string unmapped = "\x85\x40";     // a lead and a trail byte that stand for no character

TEST(NameCodec, Utf8IsWellFormedOnly) {
    for (const std::string_view valid : {"", "abc", "\xE3\x82\xBD", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
                                         "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "a\xEF\xBD\xB1z"}) {
        EXPECT_TRUE(Lha::isUtf8(valid)) << testing::PrintToString(std::string(valid));
    }
    for (const std::string_view invalid : {
             "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF",  // continuation alone, overlong forms
             "\xED\xA0\x80", "\xED\xB2\x80",                          // surrogates (the escapes among them)
             "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xFE",  // beyond U+10FFFF, never used
             "\xE3\x82", "a\xE3", "\xE3\x82\x41", "\xC2\xC2\x80",     // cut short or broken
         }) {
        EXPECT_FALSE(Lha::isUtf8(invalid)) << testing::PrintToString(std::string(invalid));
    }
}

TEST(NameCodec, Cp932IsItsByteStructure) {
    for (const std::string_view valid : {"", "abc\\", "\x83\x5C", "\x83\x7C", "\x81\x40", "\x9F\xFC", "\xE0\x40", "\xFC\x7E",
                                         "\xA1\xDF", "\xCA\xDD\xB6\xB8.txt", "\x85\x40"}) {
        EXPECT_TRUE(Lha::isCp932(valid)) << testing::PrintToString(std::string(valid));
    }
    for (const std::string_view invalid : {"\x80", "\xA0", "\xFD", "\xFF", "\x83", "abc\x95", "\x83\x3F", "\x83\x7F",
                                           "\x83\xFD", "\xE0\x2E"}) {
        EXPECT_FALSE(Lha::isCp932(invalid)) << testing::PrintToString(std::string(invalid));
    }
}

TEST(NameCodec, RawEscapesKeepEveryByteAndAddNoSeparator) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    const std::string escaped = Lha::escapeRawBytes(everyByte);
    EXPECT_EQ(Lha::unescapeRawBytes(escaped), everyByte);
    EXPECT_EQ(escaped.substr(0, 128), everyByte.substr(0, 128));  // ASCII stays in place
    for (size_t i = 128; i < escaped.size(); ++i) EXPECT_GE(static_cast<uint8_t>(escaped[i]), 0x80) << i;
    EXPECT_EQ(Lha::escapeRawBytes("\x80\xFF"), "\xED\xB2\x80\xED\xB3\xBF");
    EXPECT_TRUE(Lha::hasRawEscape("a\\\xED\xB2\x83"));
    // Decoded text never holds one: an escape is a surrogate, which UTF-8 excludes.
    EXPECT_FALSE(Lha::isUtf8("\xED\xB2\x83"));
    for (const std::string_view text : {"ソフト", "\xED\x9F\xBF", "\xED\xB2", "abc", ""}) {
        EXPECT_FALSE(Lha::hasRawEscape(text)) << text;
        EXPECT_EQ(Lha::unescapeRawBytes(text), text);
    }
}

class Decoding : public testing::Test {
protected:
    Lha::NameDecoder decoder(NameMode mode, bool escapeRaw = false) {
        Lha::NameDecoder d = TextConversion::nameDecoder(mode, converter_);
        d.escapeRaw = escapeRaw;
        return d;
    }

private:
    TextConversion::CodePageConverter converter_;
};

TEST_F(Decoding, TriesAsciiThenUtf8ThenCp932ThenKeepsTheBytes) {
    const struct {
        std::string stored;
        NameMode mode;
        std::string text;
        NameEncoding encoding;
    } cases[] = {
        {"readme.txt", NameMode::Auto, "readme.txt", NameEncoding::Ascii},
        {"a\\b/c|d:e", NameMode::Raw, "a\\b/c|d:e", NameEncoding::Ascii},
        {software, NameMode::Auto, "ソフト.txt", NameEncoding::Cp932},
        {"ソフト.txt", NameMode::Auto, "ソフト.txt", NameEncoding::Utf8},
        {"\xCA\xDD\xB6\xB8.txt", NameMode::Auto, "ﾊﾝｶｸ.txt", NameEncoding::Cp932},
        // E3 82 A2 is "ア" in UTF-8 and two CP932 characters: UTF-8 wins unless CP932 is forced.
        {"\xE3\x82\xA2", NameMode::Auto, "ア", NameEncoding::Utf8},
        {"\xE3\x82\xA2", NameMode::Cp932, "繧｢", NameEncoding::Cp932},
        // A forced decoding that does not fit leaves the bytes; so does raw.
        {software, NameMode::Utf8, software, NameEncoding::Raw},
        {software, NameMode::Raw, software, NameEncoding::Raw},
        {"ソ", NameMode::Raw, "ソ", NameEncoding::Raw},
        {"abc\xE3", NameMode::Cp932, "abc\xE3", NameEncoding::Raw},  // a lead byte cut off
        // Valid in neither: a stray byte, a pair CP932 does not map, a CP932 name with a
        // byte CP932 does not use. Forced CP932 keeps the bytes; the automatic
        // choice for MS-DOS headers ends in CP437, where 0x5C is a backslash.
        {"\x80" "abc.txt", NameMode::Cp932, "\x80" "abc.txt", NameEncoding::Raw},
        {unmapped + ".txt", NameMode::Cp932, unmapped + ".txt", NameEncoding::Raw},
        {so + "\x80", NameMode::Cp932, so + "\x80", NameEncoding::Raw},
        {"\x80" "abc.txt", NameMode::Auto, "Çabc.txt", NameEncoding::Cp437},
        {unmapped + ".txt", NameMode::Auto, "à@.txt", NameEncoding::Cp437},
        {so + "\x80", NameMode::Auto, "â\\Ç", NameEncoding::Cp437},
        // ".." behind the backslash byte of 表 is part of a name, not a component.
        {hyou + "..\\x.txt", NameMode::Auto, "表..\\x.txt", NameEncoding::Cp932},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        const Lha::DecodedName name = Lha::decodeName(c.stored, decoder(c.mode));
        EXPECT_EQ(name.text, c.text);
        EXPECT_EQ(name.encoding, c.encoding);
    }
}

TEST_F(Decoding, DirectoryNamesKeepTheirSeparatorsAndOneEncoding) {
    const auto decode = [this](const std::string& stored, NameMode mode, bool escapeRaw = false) {
        return Lha::decodeDirName(stored, decoder(mode, escapeRaw));
    };
    EXPECT_EQ(decode(hyou + "\x8E\xA6\xFF" + so + "\xFF", NameMode::Auto).text, "表示\xFFソ\xFF");
    EXPECT_EQ(decode("src\xFFlib\xFF", NameMode::Auto).encoding, NameEncoding::Ascii);
    EXPECT_EQ(decode("表示\xFF", NameMode::Auto).encoding, NameEncoding::Utf8);
    // One component that CP932 refuses keeps the whole name as stored, or takes
    // the next decoder for all of them.
    const std::string mixed = so + "\xFF\x80\xFF";
    EXPECT_EQ(decode(mixed, NameMode::Cp932).text, mixed);
    EXPECT_EQ(decode(mixed, NameMode::Cp932).encoding, NameEncoding::Raw);
    EXPECT_EQ(decode(mixed, NameMode::Auto).text, "â\\\xFFÇ\xFF");
    // Escaped, the separators stay and the ASCII byte 0x5C stays a backslash.
    EXPECT_EQ(decode(mixed, NameMode::Cp932, true).text, "\xED\xB2\x83\\\xFF\xED\xB2\x80\xFF");
    EXPECT_EQ(decode("\x80\xFF", NameMode::Raw, true).text, "\xED\xB2\x80\xFF");
}

TEST(NameCodecConverter, OnlyAConverterThatGivesUtf8IsTrusted) {
    Lha::NameDecoder decoder;
    decoder.mode = NameMode::Cp932;
    EXPECT_EQ(Lha::decodeName(software, decoder).encoding, NameEncoding::Raw);  // no converter at all
    decoder.convert = [](uint32_t, std::string_view) { return std::optional<std::string>("\xFF"); };
    EXPECT_EQ(Lha::decodeName(software, decoder).text, software);
    decoder.convert = [](uint32_t, std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(Lha::decodeName(software, decoder).encoding, NameEncoding::Raw);
}

TEST(CodePageConverter, ConvertsWhatThePlatformMaps) {
    TextConversion::CodePageConverter converter;
    EXPECT_EQ(converter.toUtf8(932, software), "ソフト.txt");
    EXPECT_EQ(converter.toUtf8(932, "\\~"), "\\~");  // the ASCII bytes stay ASCII
    EXPECT_EQ(converter.toUtf8(932, ""), "");
    EXPECT_EQ(converter.toUtf8(932, unmapped), std::nullopt);
    EXPECT_EQ(converter.toUtf8(932, "\x83"), std::nullopt);
    EXPECT_EQ(converter.toUtf8(932, software), "ソフト.txt");  // nothing left over from the failures
    // Other code pages by their number; one the platform does not have converts nothing.
    EXPECT_EQ(converter.toUtf8(950, "\xA4\xA4\xA4\xE5.txt"), "中文.txt");
    EXPECT_EQ(converter.toUtf8(950, "\xA4"), std::nullopt);
    EXPECT_EQ(converter.toUtf8(12345, "abc"), std::nullopt);
}

// ---------------------------------------------------------------------------
// The header rules on decoded names: a member read through MemberSequence.

struct Member {
    std::string dirPart;
    std::string fileName;
    Lha::MemberKind kind;
};

Member readMember(const std::string& archive, const Lha::NameDecoder& names) {
    lhatest::MemoryStream stream({archive.begin(), archive.end()});
    Lha::MemberSequence members(stream, false, names);
    EXPECT_TRUE(members.next());
    const Lha::Header& h = members.header();
    return {Lha::dirPart('\\', h), Lha::fileNamePart(h), Lha::memberKind(h)};
}

std::string directory0(const std::string& path) { return archive::level0Member("-lhd-", path, "", 0, 0); }

TEST_F(Decoding, HeaderRulesSeeCharacters) {
    const Lha::NameDecoder names = decoder(NameMode::Auto);
    const Lha::NameDecoder raw = decoder(NameMode::Raw);

    Member m = readMember(archive::storedMember(software, "x"), names);
    EXPECT_EQ(m.dirPart, "");
    EXPECT_EQ(m.fileName, "ソフト.txt");
    m = readMember(archive::storedMember(software, "x"), raw);
    EXPECT_EQ(m.dirPart, "\x83\\");
    EXPECT_EQ(m.fileName, "\x83\x74\x83\x67.txt");

    // ポ's second byte is '|': a directory, not a link, unless nothing is decoded.
    EXPECT_EQ(readMember(directory0(po + "\\"), names).kind, Lha::MemberKind::Directory);
    EXPECT_EQ(readMember(directory0(po + "\\"), raw).kind, Lha::MemberKind::Link);
    m = readMember(directory0(po + "|" + so), names);
    EXPECT_EQ(m.kind, Lha::MemberKind::Link);
    EXPECT_EQ(m.fileName, "ポ|ソ");

    // Level 1: the name is cut at its NUL before it is decoded.
    const std::string level1 =
        archive::level1Header("-lh0-", hyou + std::string("\0\x83", 2), 1, 1, 0, {}) + "x";
    EXPECT_EQ(readMember(level1, names).fileName, "表");

    // Level 2: each field on its own, the directory in CP932, the file name in UTF-8.
    const std::string level2 = archive::level2Member("-lh0-", hyou + "\x8E\xA6\xFF", "日本語.txt", "x", 1, 0);
    m = readMember(level2, names);
    EXPECT_EQ(m.dirPart, "表示\\");
    EXPECT_EQ(m.fileName, "日本語.txt");
}

}  // namespace
