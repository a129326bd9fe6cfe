/*
 * Decides from the text of a name alone, with no system call, whether Windows would take a path
 * component for a device or trim it to a dot component. deviceComponentEnd() cuts a path at either
 * slash and gives the pieces in turn to isDeviceName(), which trims the piece before comparing it.
 * No state is kept between calls.
 */
#include "WindowsNames.h"


namespace WindowsNames {
namespace {

std::string_view withoutTrailing(std::string_view text, std::string_view dropped) {
    const size_t last = text.find_last_not_of(dropped);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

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
    // escapes (Lha/NameCodec.h), then UTF-8.
    for (const std::string_view superscript : {"\xB9", "\xB2", "\xB3", "\xED\xB2\xB9", "\xED\xB2\xB2", "\xED\xB2\xB3",
                                               "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
        if (digit == superscript) return true;
    }
    return false;
}

}  // namespace

bool isDeviceName(std::string_view component) {
    std::string_view base = withoutTrailing(component, ". ");
    // An extension does not hide a device, so "NUL .txt" is cut at its first dot to "NUL " and
    // trimmed again to "NUL".
    base = withoutTrailing(base.substr(0, base.find('.')), " ");
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsIgnoringCase(base, device)) return true;
    }
    // "COM1" matches; plain "COM" fails the length test.
    return base.size() > 3 && (equalsIgnoringCase(base.substr(0, 3), "COM") || equalsIgnoringCase(base.substr(0, 3), "LPT")) &&
           isDeviceDigit(base.substr(3));
}

size_t deviceComponentEnd(std::string_view path) {
    size_t start = 0;
    for (;;) {
        const size_t separator = path.find_first_of("\\/", start);
        const size_t end = separator == std::string_view::npos ? path.size() : separator;
        if (isDeviceName(path.substr(start, end - start))) return end;
        if (separator == std::string_view::npos) return std::string::npos;
        start = separator + 1;
    }
}

bool trimsToDotOrDotDot(std::string_view component) {
    // True for "..", "..." and ". .", false for "." itself and for "..a".
    return component.starts_with('.') && component != "." && component.find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace WindowsNames
