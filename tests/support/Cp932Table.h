// A few letters' CP932 forms, for tests and fuzz targets that write and read
// CP932 names without the platform's converter (which a build might lack).
// "ソ" and "表" end in a backslash byte, as some CP932 letters do; letters
// not in the table have no form here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lhatest {

inline const std::map<std::string, std::string>& cp932Table() {
    static const std::map<std::string, std::string> table{{"日", "\x93\xfa"}, {"本", "\x96\x7b"}, {"あ", "\x82\xa0"},
                                                          {"漢", "\x8a\xbf"}, {"ー", "\x81\x5b"}, {"ソ", "\x83\x5c"},
                                                          {"表", "\x95\x5c"}};
    return table;
}

// The text through the table, one way or the other; ASCII passes as it is.
inline std::optional<std::string> throughCp932Table(std::string_view text, bool toCp932) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        bool found = false;
        for (const auto& [utf8, cp932] : cp932Table()) {
            const std::string& from = toCp932 ? utf8 : cp932;
            if (text.substr(i, from.size()) == from) {
                out += toCp932 ? cp932 : utf8;
                i += from.size();
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    return out;
}

// As the writer's Utf8ToCp932 and the reader's code-page converter take them.
inline std::optional<std::string> toCp932(std::string_view utf8) { return throughCp932Table(utf8, true); }
inline std::optional<std::string> fromCp932(uint32_t codePage, std::string_view bytes) {
    if (codePage != 932) return std::nullopt;
    return throughCp932Table(bytes, false);
}

}  // namespace lhatest
