/*
 * Sorts a stored name field into one encoding and returns its text, with raw bytes optionally
 * escaped. Both public decoders run decodeField, which cuts the field into pieces, puts the same
 * byte tests to all of them and takes the first encoding that fits the whole field. The UTF-8 test
 * also checks what the caller's converter returns. Escaping and unescaping are inverse steps that
 * share one definition of an escape, rawEscapeLength. Nothing is kept between calls.
 */
#include "Lha/NameCodec.h"

#include <algorithm>
#include <vector>

namespace Lha {
namespace {

constexpr char dirSeparator = '\xFF';  // between the components of a directory name

uint8_t byteAt(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

bool inRange(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

bool isCp932Lead(uint8_t b) { return inRange(b, 0x81, 0x9F) || inRange(b, 0xE0, 0xFC); }
bool isCp932Trail(uint8_t b) { return inRange(b, 0x40, 0x7E) || inRange(b, 0x80, 0xFC); }

// The pieces of a field: the whole field, or a directory name's components.
std::vector<std::string_view> piecesOf(std::string_view field, bool directory) {
    std::vector<std::string_view> pieces;
    if (!directory) {
        pieces.push_back(field);
        return pieces;
    }
    // Empty components are kept, so that joined() can rebuild the field exactly: "a", FF, "b", FF
    // gives "a", "b" and an empty piece, which brings back the trailing separator. An empty field
    // gives one empty piece.
    size_t start = 0;
    for (;;) {
        const size_t end = field.find(dirSeparator, start);
        pieces.push_back(field.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += dirSeparator;
        text += pieces[i];
    }
    return text;
}

bool allowsUtf8(NameMode mode) { return mode == NameMode::Auto || mode == NameMode::Utf8; }
bool allowsCp932(NameMode mode) { return mode == NameMode::Auto || mode == NameMode::Cp932; }

// For a directory the separators are cut out before the tests, since a 0xFF byte would fail every
// one of them. In a plain name such a byte stays in the single piece and makes the name Raw.
DecodedName decodeField(std::string_view stored, const NameDecoder& decoder, bool directory) {
    const std::vector<std::string_view> pieces = piecesOf(stored, directory);
    const auto every = [&pieces](bool (*test)(std::string_view)) { return std::all_of(pieces.begin(), pieces.end(), test); };
    // Tested before the mode is looked at, so an ASCII name is reported as Ascii even in Raw mode.
    // An empty field lands here too.
    if (every(isAscii)) return {std::string(stored), NameEncoding::Ascii};
    if (allowsUtf8(decoder.mode) && every(isUtf8)) return {std::string(stored), NameEncoding::Utf8};
    // Calling an empty std::function throws, so the converter is checked before the loop can use
    // it.
    if (allowsCp932(decoder.mode) && decoder.cp932ToUtf8 && every(isCp932)) {
        std::vector<std::string> converted;
        for (const std::string_view piece : pieces) {
            std::optional<std::string> text = decoder.cp932ToUtf8(piece);
            // A converter that hands back anything but UTF-8 is not trusted with
            // the separator rules.
            if (!text || !isUtf8(*text)) break;
            converted.push_back(std::move(*text));
        }
        // A shortfall means that the loop stopped at a refused piece. The pieces already converted
        // are then dropped and the whole field goes on as raw, never half in each form.
        if (converted.size() == pieces.size()) return {joined(converted), NameEncoding::Cp932};
    }
    if (!decoder.escapeRaw) return {std::string(stored), NameEncoding::Raw};
    std::vector<std::string> escaped;
    // Escaping piece by piece keeps the directory separators as plain 0xFF; escaping the whole
    // field would turn each into ED B3 BF.
    for (const std::string_view piece : pieces) escaped.push_back(escapeRawBytes(piece));
    return {joined(escaped), NameEncoding::Raw};
}

}  // namespace

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

bool isUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = byteAt(bytes, i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence, and the range of its second byte that
        // excludes overlong forms, surrogates and code points above U+10FFFF.
        size_t length = 0;
        uint8_t secondLow = 0x80;
        uint8_t secondHigh = 0xBF;
        // Bytes 80 to BF cannot begin a sequence, and C0 and C1 could only begin overlong ones, so
        // they fall through to the rejection. The narrowed second bytes stop E0 9F BF (U+07FF,
        // which fits two bytes), ED A0 80 (U+D800) and F4 90 80 80 (U+110000).
        if (inRange(b, 0xC2, 0xDF)) {
            length = 2;
        } else if (inRange(b, 0xE0, 0xEF)) {
            length = 3;
            if (b == 0xE0) secondLow = 0xA0;
            if (b == 0xED) secondHigh = 0x9F;
        } else if (inRange(b, 0xF0, 0xF4)) {
            length = 4;
            if (b == 0xF0) secondLow = 0x90;
            if (b == 0xF4) secondHigh = 0x8F;
        } else {
            return false;
        }
        // The length test must come first: it keeps the reads at i + 1 and i + k inside the text.
        if (bytes.size() - i < length || !inRange(byteAt(bytes, i + 1), secondLow, secondHigh)) return false;
        for (size_t k = 2; k < length; ++k) {
            if (!inRange(byteAt(bytes, i + k), 0x80, 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

bool isCp932(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = byteAt(bytes, i);
        if (b < 0x80 || inRange(b, 0xA1, 0xDF)) {
            ++i;
        } else if (isCp932Lead(b) && i + 1 < bytes.size() && isCp932Trail(byteAt(bytes, i + 1))) {
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

std::string escapeRawBytes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            text += c;
        } else {
            // U+DC00 + b in three UTF-8 bytes: 1110 1101, 10 11001x, 10 xxxxxx.
            text += '\xED';
            // The shift binds tighter than the or. As b is at least 0x80, b >> 6 is 2 or 3 and
            // this byte is B2 or B3; 0x83 becomes ED B2 83.
            text += static_cast<char>(0xB0 | b >> 6);
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

size_t rawEscapeLength(std::string_view text) {
    if (text.size() < 3 || byteAt(text, 0) != 0xED || !inRange(byteAt(text, 1), 0xB2, 0xB3) ||
        !inRange(byteAt(text, 2), 0x80, 0xBF)) {
        return 0;
    }
    return 3;
}

std::string unescapeRawBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (rawEscapeLength(text.substr(i)) != 0) {
            // Puts the top two bits back above the low six: ED B2 83 gives 0x80 | 0x03 = 0x83.
            bytes += static_cast<char>((byteAt(text, i + 1) & 0x03) << 6 | (byteAt(text, i + 2) & 0x3F));
            i += 3;
        } else {
            bytes += text[i++];
        }
    }
    return bytes;
}

bool hasRawEscape(std::string_view text) {
    // An ED that begins an ordinary character is passed over, and the search resumes one byte
    // later.
    for (size_t i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1)) {
        if (rawEscapeLength(text.substr(i)) != 0) return true;
    }
    return false;
}

DecodedName decodeName(std::string_view stored, const NameDecoder& decoder) { return decodeField(stored, decoder, false); }

DecodedName decodeDirName(std::string_view stored, const NameDecoder& decoder) {
    return decodeField(stored, decoder, true);
}

}  // namespace Lha
