// The platform's text converters, the only place the program converts text
// between encodings.
//
// - Member names in a Windows code page into UTF-8: glibc's iconv ("CP" and the
//   number, so "CP932", "CP950") on POSIX, MultiByteToWideChar with
//   MB_ERR_INVALID_CHARS on Windows, for the code pages the system has. A name
//   the converter refuses is no name in that code page. One name at a time, so
//   memory follows the longest name.
// - Names written into archives, UTF-8 into CP932: iconv on POSIX,
//   WideCharToMultiByte without best-fit mappings on Windows. A name with a
//   character CP932 has no form for gets none, never a look-alike.
// - On Windows, the program's text to and from UTF-16 for the wide API. The
//   program's text is UTF-8, except that raw name bytes may be carried as
//   escapes (format/names/NameCodec.h); a component (the text between two '\\' or '/')
//   that holds one is taken as bytes of a code page instead, the ANSI code page
//   for file names, as the narrow API took every name before. Characters that
//   are neither ASCII nor escapes in such a component (the images of forbidden
//   characters, WindowsNames.h) stay characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/names/NameCodec.h"

namespace lhx::TextConversion {

// Not for use by two threads at once: it keeps the CP932 converter open, as
// most names that need a converter are CP932.
class CodePageConverter {
public:
    CodePageConverter();
    ~CodePageConverter();
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;

    // UTF-8, or nothing when the bytes are not text in the code page (or the
    // platform has no converter for it).
    std::optional<std::string> toUtf8(uint32_t codePage, std::string_view bytes);

private:
#ifndef _WIN32
    void* cp932_;  // iconv_t; (iconv_t)-1 when glibc has no CP932 module
#endif
};

// UTF-8 text in CP932 (Shift-JIS), for names written in it; nothing when a
// character has no CP932 form, the text is not UTF-8, or the system has no
// converter. Never a substitute character or a best fit.
std::optional<std::string> utf8ToCp932(std::string_view utf8);

// How names are decoded for a run: mode from the command line, code pages
// through `converter` (which must outlive the decoder), raw bytes escaped on Windows.
lhx::NameDecoder nameDecoder(lhx::NameMode mode, CodePageConverter& converter);

// The bytes that stand for text outside the program: on Windows, raw escapes
// become their bytes again and decoded text stays UTF-8; elsewhere the text
// is already bytes.
std::string outputBytes(std::string_view text);

#ifdef _WIN32
// UTF-16 for the wide API; components with raw escapes go through rawCodePage.
std::wstring toWide(std::string_view text, unsigned rawCodePage);
std::wstring toWide(std::string_view text);  // raw escapes through the ANSI code page
// UTF-8 of text that came in as UTF-16 (command line, console input).
std::string fromWide(std::wstring_view text);
#endif

}  // namespace lhx::TextConversion
