#include "platform/TextConversion.h"

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace lhx::TextConversion {

#ifdef _WIN32

namespace {

// The UTF-16 of bytes in a code page; flags 0 lets Windows substitute what it
// cannot map, as its narrow API does.
std::optional<std::wstring> wideOf(std::string_view bytes, UINT codePage, DWORD flags) {
    if (bytes.empty()) return std::wstring();
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (::MultiByteToWideChar(codePage, flags, bytes.data(), size, wide.data(), length) != length) return std::nullopt;
    return wide;
}

std::string utf8Of(std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A component of raw bytes: ASCII and escapes. The characters of the program's
// own that may stand among them (the images of WindowsNames.h) stay
// characters; every run of bytes between them goes through the code page.
std::wstring rawWide(std::string_view component, UINT codePage) {
    const auto isByte = [component](size_t i) {
        return static_cast<unsigned char>(component[i]) < 0x80 || lhx::rawEscapeLength(component.substr(i)) != 0;
    };
    std::wstring wide;
    size_t start = 0;
    while (start < component.size()) {
        const bool bytes = isByte(start);
        size_t end = start;
        while (end < component.size() && isByte(end) == bytes) {
            end += std::max<size_t>(1, lhx::rawEscapeLength(component.substr(end)));
        }
        const std::string_view run = component.substr(start, end - start);
        const std::optional<std::wstring> piece =
            bytes ? wideOf(lhx::unescapeRawBytes(run), codePage, 0) : wideOf(run, CP_UTF8, 0);
        if (piece) wide += *piece;
        start = end;
    }
    return wide;
}

}  // namespace

CodePageConverter::CodePageConverter() = default;
CodePageConverter::~CodePageConverter() = default;

std::optional<std::string> CodePageConverter::toUtf8(uint32_t codePage, std::string_view bytes) {
    // IsValidCodePage is false for numbers no code page has and for those not installed.
    if (codePage > std::numeric_limits<UINT>::max() || !::IsValidCodePage(static_cast<UINT>(codePage))) {
        return std::nullopt;
    }
    const std::optional<std::wstring> wide = wideOf(bytes, static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS);
    if (!wide) return std::nullopt;
    return utf8Of(*wide);
}

std::optional<std::string> utf8ToCp932(std::string_view utf8) {
    const std::optional<std::wstring> wide = wideOf(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
    if (!wide) return std::nullopt;
    if (wide->empty()) return std::string();
    const int size = static_cast<int>(wide->size());
    BOOL substituted = FALSE;
    const int length =
        ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide->data(), size, nullptr, 0, nullptr, &substituted);
    if (length <= 0 || substituted) return std::nullopt;
    std::string bytes(static_cast<size_t>(length), '\0');
    if (::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide->data(), size, bytes.data(), length, nullptr,
                              &substituted) != length ||
        substituted) {
        return std::nullopt;
    }
    return bytes;
}

std::string outputBytes(std::string_view text) { return lhx::unescapeRawBytes(text); }

std::wstring toWide(std::string_view text, unsigned rawCodePage) {
    // Component by component, so that a separator is one whatever code page
    // its neighbours are in.
    std::wstring wide;
    wide.reserve(text.size());
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        const std::string_view component = text.substr(start, end - start);
        if (lhx::hasRawEscape(component)) {
            wide += rawWide(component, rawCodePage);
        } else if (const std::optional<std::wstring> piece = wideOf(component, CP_UTF8, 0)) {
            wide += *piece;
        }
        if (end == text.size()) return wide;
        wide += static_cast<wchar_t>(text[end]);
        start = end + 1;
    }
}

std::wstring toWide(std::string_view text) { return toWide(text, CP_ACP); }

std::string fromWide(std::wstring_view text) { return utf8Of(text); }

#else

namespace {

iconv_t handleOf(void* handle) { return static_cast<iconv_t>(handle); }

const iconv_t noConverter = reinterpret_cast<iconv_t>(-1);

// The bytes of a name through an open converter.
std::optional<std::string> converted(iconv_t cd, std::string_view bytes) {
    // A character of a double-byte code page takes at most three bytes of UTF-8,
    // one of a single byte at most four (a few code pages map a byte beyond U+FFFF).
    std::string text(bytes.size() * 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* out = text.data();
    size_t outLeft = text.size();
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start, whatever the last name left
    if (::iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    // A converter may hold back a character that the next byte could have combined with.
    if (::iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
    text.resize(text.size() - outLeft);
    return text;
}

}  // namespace

CodePageConverter::CodePageConverter() : cp932_(::iconv_open("UTF-8", "CP932")) {}

CodePageConverter::~CodePageConverter() {
    if (handleOf(cp932_) != noConverter) ::iconv_close(handleOf(cp932_));
}

std::optional<std::string> CodePageConverter::toUtf8(uint32_t codePage, std::string_view bytes) {
    if (codePage == 932) {
        if (handleOf(cp932_) == noConverter) return std::nullopt;
        return converted(handleOf(cp932_), bytes);
    }
    // Other code pages are rare enough to open their converter for each name.
    const iconv_t cd = ::iconv_open("UTF-8", ("CP" + std::to_string(codePage)).c_str());
    if (cd == noConverter) return std::nullopt;
    std::optional<std::string> text = converted(cd, bytes);
    ::iconv_close(cd);
    return text;
}

std::optional<std::string> utf8ToCp932(std::string_view utf8) {
    const iconv_t cd = ::iconv_open("CP932", "UTF-8");
    if (cd == noConverter) return std::nullopt;
    std::optional<std::string> bytes = converted(cd, utf8);
    ::iconv_close(cd);
    return bytes;
}

std::string outputBytes(std::string_view text) { return std::string(text); }

#endif

lhx::NameDecoder nameDecoder(lhx::NameMode mode, CodePageConverter& converter) {
    lhx::NameDecoder decoder;
    decoder.mode = mode;
    decoder.convert = [&converter](uint32_t codePage, std::string_view bytes) {
        return converter.toUtf8(codePage, bytes);
    };
#ifdef _WIN32
    decoder.escapeRaw = true;
#endif
    return decoder;
}

}  // namespace lhx::TextConversion
