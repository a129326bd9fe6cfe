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
#include "decode/Archive.h"
#include "format/names/NameCodec.h"
#include "TestSupport.h"
#include "platform/TextConversion.h"

namespace {

using archive::directory0;

using lhx::NameEncoding;
using lhx::NameMode;

// CP932 bytes of the names below; the UTF-8 is written out.
const std::string so = "\x83\x5C";                         // ソ: its second byte is the backslash
const std::string po = "\x83\x7C";                         // ポ: its second byte is '|'
const std::string hyou = "\x95\x5C";                       // 表
const std::string software = so + "\x83\x74\x83\x67.txt";  // ソフト.txt
const std::string unmapped = "\x85\x40";                   // a lead and a trail byte that stand for no character

TEST(NameCodec, Utf8IsWellFormedOnly) {
    for (const std::string_view valid :
         {"", "abc", "\xE3\x82\xBD", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
          "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "a\xEF\xBD\xB1z"}) {
        EXPECT_TRUE(lhx::isUtf8(valid)) << testing::PrintToString(std::string(valid));
    }
    for (const std::string_view invalid : {
             "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF",  // continuation alone, overlong forms
             "\xED\xA0\x80", "\xED\xB2\x80",                          // surrogates (the escapes among them)
             "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xFE",  // beyond U+10FFFF, never used
             "\xE3\x82", "a\xE3", "\xE3\x82\x41", "\xC2\xC2\x80",     // cut short or broken
         }) {
        EXPECT_FALSE(lhx::isUtf8(invalid)) << testing::PrintToString(std::string(invalid));
    }
}

TEST(NameCodec, Cp932IsItsByteStructure) {
    for (const std::string_view valid : {"", "abc\\", "\x83\x5C", "\x83\x7C", "\x81\x40", "\x9F\xFC", "\xE0\x40",
                                         "\xFC\x7E", "\xA1\xDF", "\xCA\xDD\xB6\xB8.txt", "\x85\x40"}) {
        EXPECT_TRUE(lhx::isCp932(valid)) << testing::PrintToString(std::string(valid));
    }
    for (const std::string_view invalid :
         {"\x80", "\xA0", "\xFD", "\xFF", "\x83", "abc\x95", "\x83\x3F", "\x83\x7F", "\x83\xFD", "\xE0\x2E"}) {
        EXPECT_FALSE(lhx::isCp932(invalid)) << testing::PrintToString(std::string(invalid));
    }
}

TEST(NameCodec, RawEscapesKeepEveryByteAndAddNoSeparator) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    const std::string escaped = lhx::escapeRawBytes(everyByte);
    EXPECT_EQ(lhx::unescapeRawBytes(escaped), everyByte);
    EXPECT_EQ(escaped.substr(0, 128), everyByte.substr(0, 128));  // ASCII stays in place
    for (size_t i = 128; i < escaped.size(); ++i) EXPECT_GE(static_cast<uint8_t>(escaped[i]), 0x80) << i;
    EXPECT_EQ(lhx::escapeRawBytes("\x80\xFF"), "\xED\xB2\x80\xED\xB3\xBF");
    EXPECT_TRUE(lhx::hasRawEscape("a\\\xED\xB2\x83"));
    // Decoded text never holds one: an escape is a surrogate, which UTF-8 excludes.
    EXPECT_FALSE(lhx::isUtf8("\xED\xB2\x83"));
    for (const std::string_view text : {"ソフト", "\xED\x9F\xBF", "\xED\xB2", "abc", ""}) {
        EXPECT_FALSE(lhx::hasRawEscape(text)) << text;
        EXPECT_EQ(lhx::unescapeRawBytes(text), text);
    }
}

class Decoding : public testing::Test {
protected:
    lhx::NameDecoder decoder(NameMode mode, bool escapeRaw = false) {
        lhx::NameDecoder d = lhx::TextConversion::nameDecoder(mode, converter_);
        d.escapeRaw = escapeRaw;
        return d;
    }
    const lhx::CodePageToUtf8& convert() {
        if (!convert_) convert_ = decoder(NameMode::Auto).convert;
        return convert_;
    }

private:
    lhx::TextConversion::CodePageConverter converter_;
    lhx::CodePageToUtf8 convert_;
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
        {"\x80"
         "abc.txt",
         NameMode::Cp932,
         "\x80"
         "abc.txt",
         NameEncoding::Raw},
        {unmapped + ".txt", NameMode::Cp932, unmapped + ".txt", NameEncoding::Raw},
        {so + "\x80", NameMode::Cp932, so + "\x80", NameEncoding::Raw},
        {"\x80"
         "abc.txt",
         NameMode::Auto, "Çabc.txt", NameEncoding::Cp437},
        {unmapped + ".txt", NameMode::Auto, "à@.txt", NameEncoding::Cp437},
        {so + "\x80", NameMode::Auto, "â\\Ç", NameEncoding::Cp437},
        // ".." behind the backslash byte of 表 is part of a name, not a component.
        {hyou + "..\\x.txt", NameMode::Auto, "表..\\x.txt", NameEncoding::Cp932},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        const lhx::DecodedName name = lhx::decodeName(c.stored, decoder(c.mode));
        EXPECT_EQ(name.text, c.text);
        EXPECT_EQ(name.encoding, c.encoding);
    }
}

TEST_F(Decoding, DirectoryNamesKeepTheirSeparatorsAndOneEncoding) {
    const auto decode = [this](const std::string& stored, NameMode mode, bool escapeRaw = false) {
        return lhx::decodeDirName(stored, decoder(mode, escapeRaw));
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
    lhx::NameDecoder decoder;
    decoder.mode = NameMode::Cp932;
    EXPECT_EQ(lhx::decodeName(software, decoder).encoding, NameEncoding::Raw);  // no converter at all
    decoder.convert = [](uint32_t, std::string_view) { return std::optional<std::string>("\xFF"); };
    EXPECT_EQ(lhx::decodeName(software, decoder).text, software);
    decoder.convert = [](uint32_t, std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(lhx::decodeName(software, decoder).encoding, NameEncoding::Raw);
}

TEST(CodePageConverter, ConvertsWhatThePlatformMaps) {
    lhx::TextConversion::CodePageConverter converter;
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
// The decoders one by one. The expected characters are those of the published
// code pages, written out here as text.

std::string everyHighByte() {
    std::string bytes;
    for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
    return bytes;
}

TEST_F(Decoding, SingleByteDecodersGiveTheirCodePageForEveryHighByte) {
    const struct {
        lhx::Decoder decoder;
        std::string text;  // bytes 0x80 to 0xFF, 16 a row
    } cases[] = {
        {lhx::Decoder::Latin1,
         "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F"
         "\u0090‘’“”•–—˜™š›œ\u009DžŸ"
         "\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯"
         "°±²³´µ¶·¸¹º»¼½¾¿"
         "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏ"
         "ÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞß"
         "àáâãäåæçèéêëìíîï"
         "ðñòóôõö÷øùúûüýþÿ"},
        {lhx::Decoder::Cp437,
         "ÇüéâäàåçêëèïîìÄÅ"
         "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
         "áíóúñÑªº¿⌐¬½¼¡«»"
         "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
         "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
         "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
         "αßΓπΣσµτΦΘΩδ∞φε∩"
         "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"},
        {lhx::Decoder::MacRoman,
         "ÄÅÇÉÑÖÜáàâäãåçéè"
         "êëíìîïñóòôöõúùûü"
         "†°¢£§•¶ß®©™´¨≠ÆØ"
         "∞±≤≥¥µ∂∑∏π∫ªºΩæø"
         "¿¡¬√ƒ≈∆«»…\u00A0ÀÃÕŒœ"
         "–—“”‘’÷◊ÿŸ⁄€‹›ﬁﬂ"
         "‡·‚„‰ÂÊÁËÈÍÎÏÌÓÔ"
         "\uF8FFÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ"},
    };
    std::string ascii;
    for (int b = 1; b < 0x80; ++b) ascii += static_cast<char>(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.decoder));
        EXPECT_EQ(lhx::decodeWith(c.decoder, everyHighByte(), convert()), c.text);
        EXPECT_EQ(lhx::decodeWith(c.decoder, ascii, convert()), ascii);
        EXPECT_EQ(lhx::decodeWith(c.decoder, "", convert()), "");
    }
}

TEST_F(Decoding, EachDecoderAcceptsWhatItsEncodingAllows) {
    using D = lhx::Decoder;
    const std::nullopt_t refused = std::nullopt;
    const struct {
        D decoder;
        std::string bytes;
        std::optional<std::string> text;
    } cases[] = {
        {D::Ascii, "a\\b/c", "a\\b/c"},
        {D::Ascii, "caf\xE9", refused},
        {D::Utf8, "\xC3\xA9", "é"},
        {D::Utf8, "\xC0\xAF", refused},  // an overlong '/'
        {D::Cp932, software, "ソフト.txt"},
        {D::Cp932, "\xE9\x73", "駸"},
        {D::Cp932, "\x81\x60", "～"},
        {D::Cp932, unmapped, refused},
        {D::Latin1, "caf\xE9s", "cafés"},
        {D::Latin1, "\x80\x81", "€\u0081"},
        {D::Cp437, "CAF\x82.TXT", "CAFé.TXT"},
        {D::MacRoman, "Caf\x8E", "Café"},
        // EUC-JP: JIS X 0208 pairs, half-width Katakana after 0x8E.
        {D::EucJp, "\xC6\xFC\xCB\xDC\xB8\xEC", "日本語"},
        {D::EucJp, "\xA4\xA2", "あ"},
        {D::EucJp, "\xA5\xC6", "テ"},
        {D::EucJp, "\xA1\xA1", "　"},  // row 1, the first cell
        {D::EucJp, "\xF4\xA6", "熙"},  // row 84, the last of the standard
        {D::EucJp, "\x8E\xA1\x8E\xDF", "｡ﾟ"},
        {D::EucJp, "a\xB0\xA1.txt", "a亜.txt"},  // row 16, an odd row: trail below 0x7F
        {D::EucJp, "\xB0\xE0", "萎"},            // cell 64 of an odd row: past the 0x7F gap
        // The six that are not the CP932 result of their pair.
        {D::EucJp, "\xA1\xC1", "\u301C"},
        {D::EucJp, "\xA1\xC2", "\u2016"},
        {D::EucJp, "\xA1\xDD", "\u2212"},
        {D::EucJp, "\xA1\xF1", "\u00A2"},
        {D::EucJp, "\xA1\xF2", "\u00A3"},
        {D::EucJp, "\xA2\xCC", "\u00AC"},
        // Not EUC-JP: the three-byte form, rows 9 to 15 and 85 to 94, a cut pair,
        // a half-width Katakana byte out of range, a byte no form uses, Shift-JIS.
        {D::EucJp, "\x8F\xB0\xA1", refused},
        {D::EucJp, "\xAD\xA1", refused},
        {D::EucJp, "\xA9\xA1", refused},
        {D::EucJp, "\xAF\xFE", refused},
        {D::EucJp, "\xF5\xA1", refused},
        {D::EucJp, "\xFE\xFE", refused},
        {D::EucJp, "\xA4", refused},
        {D::EucJp, "\x8E\xE0", refused},
        {D::EucJp, "\x80", refused},
        {D::EucJp, "\xA4\x41", refused},
        {D::EucJp, software, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(lhx::decodeWith(c.decoder, c.bytes, convert()), c.text);
    }
}

TEST_F(Decoding, StatedCodePagesTakeTheirDecoderOrThePlatformsConverter) {
    const struct {
        uint32_t codePage;
        std::string bytes;
        std::optional<std::string> text;
    } cases[] = {
        {932, software, "ソフト.txt"},
        {932, "\xC9\x74\xE9", std::nullopt},  // 0xE9 lacks its trail
        {1252, "\xC9t\xE9", "Été"},
        {1252, "\x80", "€"},
        {28591, "\x80\xE9", "\u0080é"},  // ISO-8859-1 proper: 0x80 is a control character
        {65001, "\xC3\xA9", "é"},
        {65001, "\xE9", std::nullopt},
        {437, "\x9A", "Ü"},
        {10000, "\x8E", "é"},
        {20932, "\xA4\xA2", "あ"},
        {51932, "\xA4\xA2", "あ"},
        {950, "\xA4\xA4\xA4\xE5.txt", "中文.txt"},
        {12345, "abc\xE9", std::nullopt},  // no such code page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(lhx::decodeCodePage(c.codePage, c.bytes, convert()), c.text);
    }
}

TEST(NameCodec, SystemClassComesFromTheOperatingSystemByte) {
    EXPECT_EQ(lhx::systemClassOf('A'), lhx::SystemClass::Amiga);
    EXPECT_EQ(lhx::systemClassOf('U'), lhx::SystemClass::Unix);
    EXPECT_EQ(lhx::systemClassOf('m'), lhx::SystemClass::Mac);
    for (const char os : {'M', 'J', 'w', 'W', '2', 'H', 'K', '9', 'a', 'C', ' ', 'u', 'M', '\0', '\xFF'}) {
        EXPECT_EQ(lhx::systemClassOf(os), lhx::SystemClass::Dos) << static_cast<int>(os);
    }
}

// The automatic order, field by field, for every class; names valid in two
// encodings show that the order decides.
TEST_F(Decoding, AutomaticOrderFollowsTheSystemClass) {
    using S = lhx::SystemClass;
    using E = NameEncoding;
    const struct {
        S system;
        std::optional<uint32_t> codePage;
        std::string bytes;
        std::string text;
        NameEncoding encoding;
    } cases[] = {
        // 63 61 66 E9 73: Latin-1 "cafés", and CP932 "caf駸" (E9 73 a pair).
        {S::Amiga, {}, "caf\xE9s.txt", "cafés.txt", E::Latin1},
        {S::Dos, {}, "caf\xE9s.txt", "caf駸.txt", E::Cp932},
        {S::Mac, {}, "caf\xE9s.txt", "caf駸.txt", E::Cp932},
        {S::Unix, {}, "caf\xE9s.txt", "caf駸.txt", E::Cp932},
        {S::Amiga,
         {},
         "Gr\xF6\xDF"
         "e.txt",
         "Größe.txt",
         E::Latin1},
        {S::Amiga, {}, software, "\u0192\\\u0192t\u0192g.txt", E::Latin1},  // CP932 never for Amiga
        // 8E 2E is no CP932 pair: each class's last decoder.
        {S::Dos, {}, "Caf\x8E.txt", "CafÄ.txt", E::Cp437},
        {S::Mac, {}, "Caf\x8E.txt", "Café.txt", E::MacRoman},
        {S::Unix, {}, "Caf\x8E.txt", "CafŽ.txt", E::Latin1},
        {S::Dos, {}, "CAF\x82.TXT", "CAFé.TXT", E::Cp437},
        {S::Dos,
         {},
         "\x9A"
         "BER.TXT",
         "咤ER.TXT",
         E::Cp932},
        {S::Dos, {}, "ni\xA4o.txt", "ni､o.txt", E::Cp932},
        // 52 8E 73 75 6D 8E 73: twice the CP932 pair 8E 73.
        {S::Mac, {}, "R\x8Esum\x8Es.txt", "R市um市.txt", E::Cp932},
        {S::Mac, {}, "R\x8Esum\x8E.txt", "Résumé.txt", E::MacRoman},
        // EUC-JP first for Unix; Shift-JIS that is no EUC-JP next.
        {S::Unix, {}, "\xC6\xFC\xCB\xDC\xB8\xEC.txt", "日本語.txt", E::EucJp},
        {S::Dos, {}, "\xA4\xA2", "､｢", E::Cp932},
        {S::Unix, {}, software, "ソフト.txt", E::Cp932},
        // UTF-8 before every legacy decoder, ASCII before all.
        {S::Amiga, {}, "caf\xC3\xA9", "café", E::Utf8},
        {S::Unix, {}, "\xE3\x82\xA2", "ア", E::Utf8},
        {S::Amiga, {}, "a\\b", "a\\b", E::Ascii},
        // A stated code page before UTF-8, and gone when it refuses or is unknown.
        {S::Dos, 1252, "\xC3\xA9", "Ã©", E::CodePage},
        {S::Dos, 950, "\xA4\xA4\xA4\xE5.txt", "中文.txt", E::CodePage},
        {S::Dos, 932, "\xC9t\xE9", "╔tΘ", E::Cp437},
        {S::Dos, 12345, "\xC3\xA9", "é", E::Utf8},
        {S::Dos, 65001, "\xC3\xA9", "é", E::CodePage},
        {S::Amiga, 932, software, "ソフト.txt", E::CodePage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " class " + std::to_string(static_cast<int>(c.system)));
        const lhx::DecodedName name = lhx::decodeName(c.bytes, decoder(NameMode::Auto), {c.system, c.codePage});
        EXPECT_EQ(name.text, c.text);
        EXPECT_EQ(name.encoding, c.encoding);
    }
}

TEST_F(Decoding, DirectoryPiecesTakeOneDecoderThatAcceptsEachOfThem) {
    const auto decode = [this](const std::string& stored, lhx::SystemClass system,
                               std::optional<uint32_t> codePage = {}) {
        return lhx::decodeDirName(stored, decoder(NameMode::Auto), {system, codePage}).text;
    };
    EXPECT_EQ(decode("\xA4\xA2\xFF\xA4\xA4\xFF", lhx::SystemClass::Unix), "あ\xFFい\xFF");
    // A lone 9A is no CP932; so the directory is CP437 while the file name, decided apart, is CP932.
    EXPECT_EQ(decode("\x9A\xFF", lhx::SystemClass::Dos), "Ü\xFF");
    EXPECT_EQ(lhx::decodeName("\x94\x6C.txt", decoder(NameMode::Auto)).text, "罵.txt");
    EXPECT_EQ(decode("\xC9t\xE9\xFF", lhx::SystemClass::Dos, 1252), "Été\xFF");
    // A pair across the separator is no pair: 83 FF 5C is not ソ.
    EXPECT_EQ(decode("\x83\xFF\x5C", lhx::SystemClass::Dos), "â\xFF\\");
    EXPECT_EQ(decode("\xFF\xFF", lhx::SystemClass::Amiga), "\xFF\xFF");
}

TEST_F(Decoding, EveryModeForcesItsDecoding) {
    const std::string mac = "R\x8Esum\x8Es.txt";
    const struct {
        NameMode mode;
        std::string bytes;
        std::string text;
    } cases[] = {
        {NameMode::Latin1, mac, "RŽsumŽs.txt"},
        {NameMode::Cp437, mac, "RÄsumÄs.txt"},
        {NameMode::MacRoman, mac, "Résumés.txt"},
        {NameMode::Cp932, mac, "R市um市.txt"},
        {NameMode::Utf8, mac, mac},
        {NameMode::EucJp, mac, mac},
        {NameMode::Raw, mac, mac},
        {NameMode::Cp437,
         "\x9A"
         "BER.TXT",
         "ÜBER.TXT"},
        {NameMode::Cp437, "ni\xA4o.txt", "niño.txt"},
        {NameMode::EucJp, "\xC6\xFC\xCB\xDC", "日本"},
        {NameMode::EucJp, software, software},  // CP932 is no EUC-JP: the stored bytes
        {NameMode::Latin1, "\xC3\xA9", "Ã©"},   // a forced table even over UTF-8
        {NameMode::Utf8, "\xC3\xA9", "é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " mode " + std::to_string(static_cast<int>(c.mode)));
        // The class and a stated code page are for the automatic choice only.
        EXPECT_EQ(lhx::decodeName(c.bytes, decoder(c.mode), {lhx::SystemClass::Amiga, 932}).text, c.text);
    }
}

// ---------------------------------------------------------------------------
// The header rules on decoded names: a member read through MemberSequence.

struct Member {
    std::string dirPart;
    std::string fileName;
    lhx::MemberKind kind;
};

Member readMember(const std::string& archive, const lhx::NameDecoder& names) {
    lhatest::MemoryStream stream({archive.begin(), archive.end()});
    lhx::MemberSequence members(stream, false, names);
    EXPECT_TRUE(members.next());
    const lhx::Header& h = members.header();
    return {lhx::dirPart('\\', h), lhx::fileNamePart(h), lhx::memberKind(h)};
}

TEST_F(Decoding, HeaderRulesSeeCharacters) {
    const lhx::NameDecoder names = decoder(NameMode::Auto);
    const lhx::NameDecoder raw = decoder(NameMode::Raw);

    Member m = readMember(archive::storedMember(software, "x"), names);
    EXPECT_EQ(m.dirPart, "");
    EXPECT_EQ(m.fileName, "ソフト.txt");
    m = readMember(archive::storedMember(software, "x"), raw);
    EXPECT_EQ(m.dirPart, "\x83\\");
    EXPECT_EQ(m.fileName, "\x83\x74\x83\x67.txt");

    // ポ's second byte is '|': a directory, not a link, unless nothing is decoded.
    EXPECT_EQ(readMember(directory0(po + "\\"), names).kind, lhx::MemberKind::Directory);
    EXPECT_EQ(readMember(directory0(po + "\\"), raw).kind, lhx::MemberKind::Link);
    m = readMember(directory0(po + "|" + so), names);
    EXPECT_EQ(m.kind, lhx::MemberKind::Link);
    EXPECT_EQ(m.fileName, "ポ|ソ");

    // Level 1: the name is cut at its NUL before it is decoded.
    const std::string level1 = archive::level1Header("-lh0-", hyou + std::string("\0\x83", 2), 1, 1, 0, {}) + "x";
    EXPECT_EQ(readMember(level1, names).fileName, "表");

    // Level 2: each field on its own, the directory in CP932, the file name in UTF-8.
    const std::string level2 = archive::level2Member("-lh0-", hyou + "\x8E\xA6\xFF", "日本語.txt", "x", 1, 0);
    m = readMember(level2, names);
    EXPECT_EQ(m.dirPart, "表示\\");
    EXPECT_EQ(m.fileName, "日本語.txt");
}

}  // namespace
