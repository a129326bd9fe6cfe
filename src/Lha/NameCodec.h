// Member names in their own characters. Each stored name field is decoded once,
// where its header is read, into the first of these that fits:
//
//   1. ASCII (every byte below 0x80): unchanged;
//   2. valid UTF-8: unchanged;
//   3. valid CP932 (Shift-JIS with the Microsoft extensions): converted to
//      UTF-8 by the platform's converter, which must accept every byte;
//   4. anything else: the raw bytes, kept exactly as stored.
//
// Decoded text is UTF-8, in which no byte below 0x80 occurs inside a multi-byte
// character. So every later rule that looks for '\\', '/', '|', ':' or ".." sees
// only real characters: the 0x5C trail byte of a CP932 character such as "ソ"
// (83 5C) is gone after decoding. A directory name keeps its 0xFF separators,
// which neither UTF-8 nor CP932 uses; its components are decoded together,
// all in one encoding.
//
// Where text must stay apart from raw bytes (Windows, which takes UTF-16 for
// one and the ANSI code page for the other), raw bytes above 0x7F are carried
// as escapes: byte b becomes the UTF-8 form of the lone surrogate U+DC00 + b
// (ED B2 80 to ED B3 BF). Valid UTF-8 holds no surrogate, so no decoded name
// can look like an escape, and the escapes add no byte below 0x80, so the rules
// see a raw name exactly as they see its bytes.
//
// Pure functions; the CP932 converter comes from the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lha {

enum class NameEncoding : uint8_t { Ascii, Utf8, Cp932, Raw };

// Which decodings a run allows: Auto tries UTF-8, then CP932; Utf8 and Cp932
// try only the one; Raw decodes nothing (every name as stored).
enum class NameMode : uint8_t { Auto, Utf8, Cp932, Raw };

bool isAscii(std::string_view bytes);
// Well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool isUtf8(std::string_view bytes);
// The byte structure of CP932: single bytes 0x00-0x7F and 0xA1-0xDF; lead
// bytes 0x81-0x9F and 0xE0-0xFC, each followed by a trail byte 0x40-0x7E or
// 0x80-0xFC. Whether a pair stands for a character is the converter's to say.
bool isCp932(std::string_view bytes);

// Raw bytes above 0x7F as escapes, and back; text without escapes is unchanged.
std::string escapeRawBytes(std::string_view bytes);
std::string unescapeRawBytes(std::string_view text);
bool hasRawEscape(std::string_view text);
// The length of the escape at the front of text (3), or 0 when there is none.
size_t rawEscapeLength(std::string_view text);

// CP932 bytes as UTF-8, or nothing when the converter refuses them.
using Cp932ToUtf8 = std::function<std::optional<std::string>(std::string_view)>;

struct NameDecoder {
    NameMode mode = NameMode::Raw;
    Cp932ToUtf8 cp932ToUtf8;  // empty: no CP932 name can be decoded
    bool escapeRaw = false;   // carry raw bytes as escapes
};

struct DecodedName {
    std::string text;
    NameEncoding encoding;
};

// A file or path name field.
DecodedName decodeName(std::string_view stored, const NameDecoder& decoder);
// A directory name field: components separated by 0xFF bytes, which stay.
DecodedName decodeDirName(std::string_view stored, const NameDecoder& decoder);

}  // namespace Lha
