// Member names in their own characters. Each stored name field (a level-0 or
// level-1 path name, extended header 0x01 or 0x02) is decoded once, where its
// header is read, by the decoders of this module:
//
//   ascii     every byte below 0x80
//   utf8      well-formed UTF-8
//   cp932     Shift-JIS with the Microsoft extensions, by the platform's
//             code page 932 converter, which must map every pair
//   eucjp     EUC-JP: JIS X 0208 pairs (through the CP932 pair of the same
//             character) and half-width Katakana after 0x8E
//   latin1    Windows-1252, cp437, macroman: one character per byte, from the
//             tables of NameTables.h; they accept every byte string
//
// With --names=auto each field takes the first that accepts it of: ascii; the
// code page the header states (extended header 0x46); utf8; then by the
// system that wrote the header: DOS cp932, cp437; Mac cp932, macroman; Unix
// eucjp, cp932, latin1; Amiga latin1. The other modes force one decoder (and
// raw forces none); a forced decoder that refuses leaves the stored bytes.
//
// Decoded text is UTF-8, in which no byte below 0x80 occurs inside a multi-byte
// character. So every later rule that looks for '\\', '/', '|', ':' or ".." sees
// only real characters: the 0x5C trail byte of a CP932 character such as "ソ"
// (83 5C) is gone after decoding. A directory name keeps its 0xFF separators,
// which no decoded text holds; it is split at them first, and one decoder must
// accept every component, so all of them are in one encoding and no
// double-byte character spans a separator.
//
// Where text must stay apart from raw bytes (Windows, which takes UTF-16 for
// one and the ANSI code page for the other), raw bytes above 0x7F are carried
// as escapes: byte b becomes the UTF-8 form of the lone surrogate U+DC00 + b
// (ED B2 80 to ED B3 BF). Valid UTF-8 holds no surrogate, so no decoded name
// can look like an escape, and the escapes add no byte below 0x80, so the rules
// see a raw name exactly as they see its bytes.
//
// Pure functions; the platform's code page converter comes from the caller,
// and only CP932 (with EUC-JP through it) and code pages without a table here
// use it, so that every host gives the same names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lhx {

enum class Decoder : uint8_t { Ascii, Utf8, Cp932, EucJp, Latin1, Cp437, MacRoman };

// What gave a decoded name: a decoder, the platform's converter for a code page
// the header states (when no decoder stands for it), or nothing (the stored bytes).
enum class NameEncoding : uint8_t { Ascii, Utf8, Cp932, EucJp, Latin1, Cp437, MacRoman, CodePage, Raw };

// Which decodings a run allows: Auto chooses per field as above; Utf8, Cp932
// and EucJp take ASCII or the one decoder, else the stored bytes; Latin1,
// Cp437 and MacRoman always decode; Raw decodes nothing (every name as stored,
// and the UTF-16 names and stated code page of the header unused).
enum class NameMode : uint8_t { Auto, Utf8, Cp932, EucJp, Latin1, Cp437, MacRoman, Raw };

// The family of systems whose archiver wrote a header, from its operating-system byte.
enum class SystemClass : uint8_t { Dos, Mac, Unix, Amiga };

// What a header tells about the encoding of its name fields.
struct NameOrigin {
    SystemClass system = SystemClass::Dos;
    std::optional<uint32_t> codePage;  // extended header 0x46, a Windows code page number
};

// Levels 1 to 3: the class of an operating-system byte ('A' Amiga, 'U' Unix,
// 'm' Mac, every other value DOS).
SystemClass systemClassOf(char osType);

bool isAscii(std::string_view bytes);
// Well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool isUtf8(std::string_view bytes);
// The byte structure of CP932: single bytes 0x00-0x7F and 0xA1-0xDF; lead
// bytes 0x81-0x9F and 0xE0-0xFC, each followed by a trail byte 0x40-0x7E or
// 0x80-0xFC. Whether a pair stands for a character is the converter's to say.
bool isCp932(std::string_view bytes);

// A Unicode scalar value in UTF-8.
void appendUtf8(std::string& text, char32_t c);

// Raw bytes above 0x7F as escapes, and back; text without escapes is unchanged.
std::string escapeRawBytes(std::string_view bytes);
std::string unescapeRawBytes(std::string_view text);
bool hasRawEscape(std::string_view text);
// The length of the escape at the front of text (3), or 0 when there is none.
size_t rawEscapeLength(std::string_view text);

// Bytes in a Windows code page as UTF-8, or nothing when the platform has no
// converter for it or the bytes are not text in it.
using CodePageToUtf8 = std::function<std::optional<std::string>(uint32_t codePage, std::string_view bytes)>;

// The characters of bytes, or nothing when the decoder does not accept them.
// cp932 and eucjp need `convert` (code page 932); without it they accept only ASCII.
std::optional<std::string> decodeWith(Decoder decoder, std::string_view bytes, const CodePageToUtf8& convert);
// The characters of bytes in a stated code page: a decoder of this module for
// the code pages it knows (65001, 932, 1252, 28591, 437, 10000, 20932, 51932),
// else `convert`.
std::optional<std::string> decodeCodePage(uint32_t codePage, std::string_view bytes, const CodePageToUtf8& convert);

struct NameDecoder {
    NameMode mode = NameMode::Raw;
    CodePageToUtf8 convert;  // empty: no CP932, EUC-JP or platform code page name can be decoded
    bool escapeRaw = false;  // carry raw bytes as escapes
};

struct DecodedName {
    std::string text;
    NameEncoding encoding;
};

// A file or path name field.
DecodedName decodeName(std::string_view stored, const NameDecoder& decoder, const NameOrigin& origin = {});
// A directory name field: components separated by 0xFF bytes, which stay.
DecodedName decodeDirName(std::string_view stored, const NameDecoder& decoder, const NameOrigin& origin = {});

}  // namespace lhx
