/*
 * Reads UTF-16 names and a code page number from the data of extended headers. Both name readers
 * check the length, build 16-bit units and hand ranges of them to nameOf, which checks surrogates
 * and writes UTF-8 through appendUtf8. Data that cannot be used gives an empty optional.
 */
#include "format/names/NameSources.h"

#include <vector>

#include "format/names/NameCodec.h"

namespace lhx {
namespace {

constexpr char16_t endOfDirectory = 0xFFFF;

std::vector<char16_t> unitsOf(std::string_view data) {
    std::vector<char16_t> units;
    units.reserve(data.size() / 2);
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        // Each byte goes through uint8_t first, or a signed char from 0x80 up would spread its
        // sign over the high byte.
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(data[i]) | static_cast<uint8_t>(data[i + 1]) << 8));
    }
    return units;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One name in UTF-8, up to its first unit 0x0000; nothing when a surrogate
// stands without its partner there.
std::optional<std::string> nameOf(const std::vector<char16_t>& units, size_t begin, size_t end) {
    std::string text;
    for (size_t i = begin; i < end && units[i] != 0; ++i) {
        const char16_t u = units[i];
        if (isLowSurrogate(u)) return std::nullopt;
        if (!isHighSurrogate(u)) {
            appendUtf8(text, u);
            continue;
        }
        if (i + 1 >= end || !isLowSurrogate(units[i + 1])) return std::nullopt;
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        appendUtf8(text, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
        ++i;
    }
    return text;
}

bool usableLength(std::string_view data) { return data.size() >= 2 && data.size() % 2 == 0; }

}  // namespace

std::optional<std::string> utf16FileName(std::string_view data) {
    if (!usableLength(data)) return std::nullopt;
    const std::vector<char16_t> units = unitsOf(data);
    std::optional<std::string> name = nameOf(units, 0, units.size());
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::optional<std::string> utf16DirName(std::string_view data) {
    if (!usableLength(data)) return std::nullopt;
    const std::vector<char16_t> units = unitsOf(data);
    std::string directories;
    bool anyNamed = false;
    for (size_t begin = 0; begin < units.size();) {
        size_t end = begin;
        while (end < units.size() && units[end] != endOfDirectory) ++end;
        const std::optional<std::string> name = nameOf(units, begin, end);
        if (!name) return std::nullopt;
        anyNamed = anyNamed || !name->empty();
        directories += *name;
        directories += '\xFF';
        // Steps over the separator. Without a final 0xFFFF this passes the end and stops the loop,
        // so both forms give the same text.
        begin = end + 1;
    }
    // Separators alone name no directory, so the caller gets nothing instead of a row of 0xFF
    // bytes.
    if (!anyNamed) return std::nullopt;
    return directories;
}

std::optional<uint32_t> statedCodePage(std::string_view data) {
    if (data.size() != 4) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    return value;
}

}  // namespace lhx
