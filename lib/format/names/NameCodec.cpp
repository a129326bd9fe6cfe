/*
 * Turns the stored bytes of a name field into UTF-8 and reports which decoding gave it. Both
 * public entry points, decodeName and decodeDirName, run decodeField, which cuts the field into
 * pieces and offers them all to one decoder after another. An empty optional means refusal and
 * moves on to the next candidate, so the order of the candidates decides the result wherever
 * several would accept the same bytes. Bytes that no candidate takes come back as stored or as
 * escapes, which unescapeRawBytes reverses. Nothing is kept between calls: the converter and the
 * mode come in with each one.
 */
#include "format/names/NameCodec.h"

#include <algorithm>
#include <array>
#include <vector>

#include "format/names/NameTables.h"

namespace lhx {
namespace {

// Used as a char throughout: where char is signed its value is -1, which does not equal a uint8_t
// of 0xFF.
constexpr char dirSeparator = '\xFF';  // between the components of a directory name

// Through uint8_t because char may be signed, and 0x83 would then compare as a negative number.
// The caller keeps i below text.size().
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
    // A separator at the end gives a last, empty piece: "a FF b FF" becomes "a", "b" and "".
    // joined() then restores that final separator, and an empty field stays one empty piece.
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

// One character per byte: ASCII below 0x80, the table's entry above.
template <class CharacterOf>
std::string singleByte(std::string_view bytes, CharacterOf characterOf) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        // The ASCII test comes first because the tables start at byte 0x80; a lower byte would
        // make their index wrap around.
        appendUtf8(text, b < 0x80 ? char32_t{b} : characterOf(b));
    }
    return text;
}

// Only 0x80 to 0x9F need the table; from 0xA0 on the byte is the code point itself, so 0xE9 gives
// U+00E9.
char32_t windows1252(uint8_t b) { return b < 0xA0 ? NameTables::windows1252Low[b - 0x80u] : char32_t{b}; }
char32_t cp437(uint8_t b) { return NameTables::cp437High[b - 0x80u]; }
char32_t macRoman(uint8_t b) { return NameTables::macRomanHigh[b - 0x80u]; }
char32_t iso8859_1(uint8_t b) { return b; }

// A converter that hands back anything but UTF-8 is not trusted with the
// separator rules.
std::optional<std::string> converted(uint32_t codePage, std::string_view bytes, const CodePageToUtf8& convert) {
    // Calling an empty std::function throws, so a missing converter is turned into a refusal
    // first.
    if (!convert) return std::nullopt;
    std::optional<std::string> text = convert(codePage, bytes);
    if (!text || !isUtf8(*text)) return std::nullopt;
    return text;
}

// ASCII returns before a converter is needed. The structure check then keeps broken pairs, such as
// a lone 0x83 at the end, from reaching the converter.
std::optional<std::string> cp932(std::string_view bytes, const CodePageToUtf8& convert) {
    if (isAscii(bytes)) return std::string(bytes);
    if (!isCp932(bytes)) return std::nullopt;
    return converted(932, bytes, convert);
}

// The six JIS X 0208 characters whose Unicode form EUC-JP converters give
// differently from CP932 (which maps them to full-width forms).
struct EucJpException {
    uint8_t first;
    uint8_t second;
    char32_t character;
};
// For example A1 C1 gives U+301C here, while its CP932 pair 81 60 would come back as U+FF5E.
constexpr std::array<EucJpException, 6> eucJpExceptions{{{0xA1, 0xC1, 0x301C},
                                                         {0xA1, 0xC2, 0x2016},
                                                         {0xA1, 0xDD, 0x2212},
                                                         {0xA1, 0xF1, 0x00A2},
                                                         {0xA1, 0xF2, 0x00A3},
                                                         {0xA2, 0xCC, 0x00AC}}};

// The Shift-JIS pair of the JIS X 0208 character at row r, cell c (both 1 to 94).
std::string shiftJisPair(unsigned r, unsigned c) {
    // Two rows share a lead byte. Rows 1 to 62 give 0x81 to 0x9F and rows 63 to 94 give 0xE0 to
    // 0xEF, stepping over the single-byte Katakana between them.
    const unsigned first = (r + 1) / 2 + (r <= 62 ? 0x80 : 0xC0);
    unsigned second = 0;
    // Odd rows take the lower trail bytes, stepping over 0x7F, and even rows take 0x9F to 0xFC.
    // EUC-JP A5 BD is row 5, cell 29: lead 3 + 0x80 = 0x83, trail 29 + 0x3F = 0x5C.
    if (r % 2 == 1) {
        second = c + 0x3F;
        if (second >= 0x7F) ++second;
    } else {
        second = c + 0x9E;
    }
    return {static_cast<char>(first), static_cast<char>(second)};
}

// Works one character at a time, since each pair has to be checked and moved to its CP932 form.
// Only pairs outside the exception table go to the converter; one that it refuses refuses the
// whole string.
std::optional<std::string> eucJp(std::string_view bytes, const CodePageToUtf8& convert) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = byteAt(bytes, i);
        if (b < 0x80) {
            text += static_cast<char>(b);
            ++i;
            continue;
        }
        // Every form accepted beyond ASCII takes two bytes here, so a high byte at the very end is
        // a cut-off character. The three-byte forms led by 0x8F fail the range check below.
        if (i + 1 >= bytes.size()) return std::nullopt;
        const uint8_t next = byteAt(bytes, i + 1);
        i += 2;
        if (b == 0x8E) {
            if (!inRange(next, 0xA1, 0xDF)) return std::nullopt;
            // Half-width Katakana lie in the same order in Unicode: 8E B1 gives 0xFF61 + 0x10 =
            // U+FF71.
            appendUtf8(text, 0xFF61 + (next - 0xA1u));
            continue;
        }
        if (!inRange(b, 0xA1, 0xFE) || !inRange(next, 0xA1, 0xFE)) return std::nullopt;
        // Rows 9 to 15 and 85 to 94 hold no standard characters; what some
        // systems put there has no common mapping.
        const unsigned row = b - 0xA0u;
        if (row > 8 && (row < 16 || row > 84)) return std::nullopt;
        const auto exception = std::find_if(eucJpExceptions.begin(), eucJpExceptions.end(),
                                            [&](const EucJpException& e) { return e.first == b && e.second == next; });
        if (exception != eucJpExceptions.end()) {
            appendUtf8(text, exception->character);
            continue;
        }
        const std::optional<std::string> character = converted(932, shiftJisPair(row, next - 0xA0u), convert);
        if (!character) return std::nullopt;
        text += *character;
    }
    return text;
}

// The decoders a mode tries in order, when it is not Auto; Raw tries none.
std::vector<Decoder> forcedDecoders(NameMode mode) {
    // The modes that list Ascii first report a plain ASCII name as Ascii; the single-byte modes
    // report their own encoding even for such a name.
    switch (mode) {
    case NameMode::Utf8:
        return {Decoder::Ascii, Decoder::Utf8};
    case NameMode::Cp932:
        return {Decoder::Ascii, Decoder::Cp932};
    case NameMode::EucJp:
        return {Decoder::Ascii, Decoder::EucJp};
    case NameMode::Latin1:
        return {Decoder::Latin1};
    case NameMode::Cp437:
        return {Decoder::Cp437};
    case NameMode::MacRoman:
        return {Decoder::MacRoman};
    case NameMode::Auto:
    case NameMode::Raw:
        break;
    }
    // With Raw, an all-ASCII field is thus reported as Ascii with its text unchanged, and any
    // other field falls through to the raw result. decodeField does not ask here for Auto.
    return {Decoder::Ascii};
}

// What Auto tries after ASCII, the stated code page and UTF-8.
std::vector<Decoder> classDecoders(SystemClass system) {
    // Each list ends in a single-byte decoder, which accepts everything, so Auto always finds a
    // decoding. EucJp precedes Cp932 for Unix because EUC-JP pairs such as A4 A2 also pass as two
    // half-width Katakana in CP932.
    switch (system) {
    case SystemClass::Mac:
        return {Decoder::Cp932, Decoder::MacRoman};
    case SystemClass::Unix:
        return {Decoder::EucJp, Decoder::Cp932, Decoder::Latin1};
    case SystemClass::Amiga:
        return {Decoder::Latin1};
    case SystemClass::Dos:
        break;
    }
    return {Decoder::Cp932, Decoder::Cp437};
}

// The cast holds only while NameEncoding starts with the same values in the same order as Decoder;
// a new decoder has to take the same place in both.
NameEncoding encodingOf(Decoder decoder) { return static_cast<NameEncoding>(decoder); }

// Every piece through one decoding, joined again; nothing when one piece is refused.
template <class Decode>
std::optional<std::string> decodeEvery(const std::vector<std::string_view>& pieces, Decode decode) {
    std::vector<std::string> decoded;
    for (const std::string_view piece : pieces) {
        std::optional<std::string> text = decode(piece);
        if (!text) return std::nullopt;
        decoded.push_back(std::move(*text));
    }
    return joined(decoded);
}

DecodedName decodeField(std::string_view stored, const NameDecoder& decoder, const NameOrigin& origin, bool directory) {
    const std::vector<std::string_view> pieces = piecesOf(stored, directory);
    const auto tryDecoder = [&](Decoder d) {
        return decodeEvery(pieces, [&](std::string_view piece) { return decodeWith(d, piece, decoder.convert); });
    };
    if (decoder.mode == NameMode::Auto) {
        // ASCII goes before the stated code page, so a plain name comes out the same whatever code
        // page the header states.
        if (std::optional<std::string> text = tryDecoder(Decoder::Ascii))
            return {std::move(*text), NameEncoding::Ascii};
        if (origin.codePage) {
            const uint32_t codePage = *origin.codePage;
            std::optional<std::string> text = decodeEvery(
                pieces, [&](std::string_view piece) { return decodeCodePage(codePage, piece, decoder.convert); });
            // CodePage is reported even when decodeCodePage used one of the decoders here. A
            // refusal is not final: the guesses below still follow.
            if (text) return {std::move(*text), NameEncoding::CodePage};
        }
        // UTF-8 goes before the system's own encodings because its strict structure rarely fits
        // other text by chance, while a single-byte decoder would take UTF-8 bytes too.
        if (std::optional<std::string> text = tryDecoder(Decoder::Utf8)) return {std::move(*text), NameEncoding::Utf8};
        for (const Decoder d : classDecoders(origin.system)) {
            if (std::optional<std::string> text = tryDecoder(d)) return {std::move(*text), encodingOf(d)};
        }
    } else {
        for (const Decoder d : forcedDecoders(decoder.mode)) {
            if (std::optional<std::string> text = tryDecoder(d)) return {std::move(*text), encodingOf(d)};
        }
    }
    if (!decoder.escapeRaw) return {std::string(stored), NameEncoding::Raw};
    std::vector<std::string> escaped;
    // Escaped piece by piece so that the separators stay single bytes; escaping the whole field
    // would turn each 0xFF into ED B3 BF.
    for (const std::string_view piece : pieces) escaped.push_back(escapeRawBytes(piece));
    return {joined(escaped), NameEncoding::Raw};
}

}  // namespace

// The first byte carries the length and the top bits, each later one six bits: U+00E9 becomes C3
// A9. Nothing is checked, so a surrogate or a value above U+10FFFF must be kept out by the caller.
void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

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
        // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
        if (inRange(b, 0xC2, 0xDF)) {
            length = 2;
        } else if (inRange(b, 0xE0, 0xEF)) {
            length = 3;
            // E0 9F BF would spell U+07FF, which fits in two bytes, and ED A0 80 would spell the
            // surrogate U+D800.
            if (b == 0xE0) secondLow = 0xA0;
            if (b == 0xED) secondHigh = 0x9F;
        } else if (inRange(b, 0xF0, 0xF4)) {
            length = 4;
            if (b == 0xF0) secondLow = 0x90;
            if (b == 0xF4) secondHigh = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so that the second and later bytes are read only when they
        // exist.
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
            // Reached for 0x80, 0xA0 and 0xFD to 0xFF, which neither stand alone nor lead a pair,
            // and for a lead byte without a valid trail byte.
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
            // b is at least 0x80, so b >> 6 is 2 or 3 and this byte is B2 or B3. Byte 0xE9 becomes
            // ED B3 A9.
            text += static_cast<char>(0xB0 | b >> 6);
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

size_t rawEscapeLength(std::string_view text) {
    // B0 and B1 as second byte would stand for bytes below 0x80, which escapeRawBytes leaves as
    // they are, so they do not count as escapes.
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
            // The two low bits of the second byte and the six of the third make up the byte: ED B3
            // A9 gives 0xC0 | 0x29 = 0xE9.
            bytes += static_cast<char>((byteAt(text, i + 1) & 0x03) << 6 | (byteAt(text, i + 2) & 0x3F));
            i += 3;
        } else {
            bytes += text[i++];
        }
    }
    return bytes;
}

bool hasRawEscape(std::string_view text) {
    // 0xED also leads the ordinary characters U+D000 to U+D7FF, so each one found has to be tested
    // in full.
    for (size_t i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1)) {
        if (rawEscapeLength(text.substr(i)) != 0) return true;
    }
    return false;
}

SystemClass systemClassOf(char osType) {
    switch (osType) {
    case 'A':
        return SystemClass::Amiga;
    case 'U':
        return SystemClass::Unix;
    case 'm':
        return SystemClass::Mac;
    // The match is case-sensitive: 'M' comes here, unlike 'm'.
    default:
        return SystemClass::Dos;
    }
}

std::optional<std::string> decodeWith(Decoder decoder, std::string_view bytes, const CodePageToUtf8& convert) {
    switch (decoder) {
    case Decoder::Ascii:
        if (!isAscii(bytes)) return std::nullopt;
        return std::string(bytes);
    case Decoder::Utf8:
        if (!isUtf8(bytes)) return std::nullopt;
        return std::string(bytes);
    case Decoder::Cp932:
        return cp932(bytes, convert);
    case Decoder::EucJp:
        return eucJp(bytes, convert);
    case Decoder::Latin1:
        return singleByte(bytes, windows1252);
    case Decoder::Cp437:
        return singleByte(bytes, cp437);
    case Decoder::MacRoman:
        return singleByte(bytes, macRoman);
    }
    return std::nullopt;
}

std::optional<std::string> decodeCodePage(uint32_t codePage, std::string_view bytes, const CodePageToUtf8& convert) {
    switch (codePage) {
    case 65001:
        return decodeWith(Decoder::Utf8, bytes, convert);
    case 932:
        return decodeWith(Decoder::Cp932, bytes, convert);
    case 1252:
        return decodeWith(Decoder::Latin1, bytes, convert);
    // Kept apart from 1252: here bytes 0x80 to 0x9F become the control characters U+0080 to U+009F
    // instead of the table's entries.
    case 28591:
        return singleByte(bytes, iso8859_1);
    case 437:
        return decodeWith(Decoder::Cp437, bytes, convert);
    case 10000:
        return decodeWith(Decoder::MacRoman, bytes, convert);
    case 20932:
    case 51932:
        return decodeWith(Decoder::EucJp, bytes, convert);
    default:
        return converted(codePage, bytes, convert);
    }
}

DecodedName decodeName(std::string_view stored, const NameDecoder& decoder, const NameOrigin& origin) {
    return decodeField(stored, decoder, origin, false);
}

// Here 0xFF splits the field, while decodeName hands it to the decoders as an ordinary byte.
DecodedName decodeDirName(std::string_view stored, const NameDecoder& decoder, const NameOrigin& origin) {
    return decodeField(stored, decoder, origin, true);
}

}  // namespace lhx
