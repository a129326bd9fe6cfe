/*
 * Rewrites path components into names that Windows can create and back again, and recognises those
 * it would take for a device or trim to dots. A character Windows refuses is replaced by its
 * image, the private-use character U+F000 plus its code, which takes three bytes in UTF-8. The
 * path functions split at either separator and hand each component to the component functions.
 * Device names are only reported, never rewritten, so a caller has to ask about them separately.
 * No state is kept between calls.
 */
#include "WindowsNames.h"

#include <optional>

namespace WindowsNames {
namespace {

// Drops the whole run at the end made of characters from the set, in whatever order: "a. ."
// without dots and spaces is "a". A text of nothing else becomes empty.
std::string_view withoutTrailing(std::string_view text, std::string_view dropped) {
    const size_t last = text.find_last_not_of(dropped);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// `upper` must already be in capitals, as only `text` is folded. The folding covers a to z alone
// and does not depend on the locale.
bool equalsIgnoringCase(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (c != upper[i]) return false;
    }
    return true;
}

bool isDeviceDigit(std::string_view digit) {
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // Superscript one, two and three: Windows-1252 bytes, raw bytes carried as
    // escapes (format/names/NameCodec.h), then UTF-8.
    for (const std::string_view superscript :
         {"\xB9", "\xB2", "\xB3", "\xED\xB2\xB9", "\xED\xB2\xB2", "\xED\xB2\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
        if (digit == superscript) return true;
    }
    return false;
}

// The byte must come in unsigned: bytes from 0x80 up, the parts of UTF-8 characters, then lie
// outside the control range and pass.
bool isForbidden(unsigned char c) {
    return (c >= 0x01 && c <= 0x1F) || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|';
}

// U+F000 + c in UTF-8: EF, then the six bits above and the six below.
constexpr unsigned char imageLead = 0xEF;

// For '|' (0x7C) the bytes are EF 81 BC: 0x7C >> 6 is 1, and its low six bits are 3C. c must be
// below 0x80, or imageAtFront will not take the result as an image.
void appendImage(std::string& text, unsigned char c) {
    text += static_cast<char>(imageLead);
    text += static_cast<char>(0x80 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
}

// The character whose image starts text, or nothing. Only U+F000 to U+F07F
// are images: EF 80 xx and EF 81 xx.
std::optional<unsigned char> imageAtFront(std::string_view text) {
    if (text.size() < 3 || static_cast<unsigned char>(text[0]) != imageLead) return std::nullopt;
    const auto high = static_cast<unsigned char>(text[1]);
    const auto low = static_cast<unsigned char>(text[2]);
    // The second byte is limited to the two values appendImage gives for ASCII, and the third must
    // be a UTF-8 continuation byte.
    if ((high != 0x80 && high != 0x81) || (low & 0xC0) != 0x80) return std::nullopt;
    return static_cast<unsigned char>(((high & 0x3F) << 6) | (low & 0x3F));
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool isDeviceName(std::string_view component) {
    std::string_view base = withoutTrailing(component, ". ");
    // The base ends at the first dot, and blanks before that dot go too: "con .txt" gives "con "
    // and then "con", a device. Without a dot, find returns npos and substr keeps the whole.
    base = withoutTrailing(base.substr(0, base.find('.')), " ");
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsIgnoringCase(base, device)) return true;
    }
    // All that follows the three letters must be one digit, so "COM1" is a device, while "COM" and
    // "COM10" are not.
    return base.size() > 3 &&
           (equalsIgnoringCase(base.substr(0, 3), "COM") || equalsIgnoringCase(base.substr(0, 3), "LPT")) &&
           isDeviceDigit(base.substr(3));
}

size_t deviceComponentEnd(std::string_view path) {
    size_t start = 0;
    for (;;) {
        const size_t separator = path.find_first_of("\\/", start);
        const size_t end = separator == std::string_view::npos ? path.size() : separator;
        // The result is an offset in the whole path: for "a\nul.txt\b" it is 9, so the first 9
        // characters end with the device's component.
        if (isDeviceName(path.substr(start, end - start))) return end;
        if (separator == std::string_view::npos) return std::string::npos;
        start = separator + 1;
    }
}

// ".." itself answers true, and a component that begins with a space answers false.
bool trimsToDotOrDotDot(std::string_view component) {
    return component.starts_with('.') && component != "." &&
           component.find_first_not_of(". ") == std::string_view::npos;
}

std::string windowsComponent(std::string_view component) {
    // These have a meaning of their own in a path, and an image for the last dot would turn them
    // into ordinary names. Returning here also makes sure that mapped is not empty when back() is
    // called below.
    if (component.empty() || component == "." || component == "..") return std::string(component);
    std::string mapped;
    // An image takes three bytes for one, so there is room for one without growing.
    mapped.reserve(component.size() + 2);
    for (const char c : component) {
        if (isForbidden(static_cast<unsigned char>(c))) {
            appendImage(mapped, static_cast<unsigned char>(c));
        } else {
            mapped += c;
        }
    }
    // Only the last one: with it no dot or space, Windows drops nothing before it.
    if (mapped.back() == '.' || mapped.back() == ' ') {
        // "a." becomes "a" and EF 80 AE. If the last character was a forbidden one, its image ends
        // in a continuation byte and nothing more is done.
        const char last = mapped.back();
        mapped.pop_back();
        appendImage(mapped, static_cast<unsigned char>(last));
    }
    return mapped;
}

std::string windowsPath(std::string_view path) {
    std::string mapped;
    mapped.reserve(path.size());
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        mapped += windowsComponent(path.substr(start, end - start));
        if (end == path.size()) return mapped;
        // The separator is copied as it stands. After one at the end of the path, the next turn
        // maps an empty component and returns, so "a\" keeps its backslash.
        mapped += path[end];
        start = end + 1;
    }
}

std::string unwindowsComponent(std::string_view component) {
    std::string original;
    original.reserve(component.size());
    for (size_t i = 0; i < component.size();) {
        const std::optional<unsigned char> c = imageAtFront(component.substr(i));
        const bool last = c && i + 3 == component.size();
        // windowsComponent makes the image of a dot or space only at the end, so only there is it
        // undone. Images of characters it never replaces, such as letters, are copied through as
        // they are.
        if (c && (isForbidden(*c) || (last && (*c == '.' || *c == ' ')))) {
            original += static_cast<char>(*c);
            i += 3;
        } else {
            original += component[i++];
        }
    }
    return original;
}

}  // namespace WindowsNames
