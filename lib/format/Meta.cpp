/*
 * Reads fields at fixed offsets out of stored byte blocks and turns values into text or POSIX
 * modes, keeping no state. windowsTimesOf and os2InfoOf check the length before calling
 * littleEndian, which has no bounds check, and pass times through nonZero so that 0 becomes
 * absent. The two ISO time functions move their epoch to 1970 and share civilText; the two flag
 * functions share letters.
 */
#include "format/Meta.h"

#include <cstdio>

#include "format/Time.h"
#include "format/names/NameCodec.h"

namespace lhx {
namespace {

uint64_t littleEndian(std::string_view data, size_t at, int width) {
    uint64_t value = 0;
    // Starts at the last byte, the most significant: 34 12 gives 0x1234. Without the cast a signed
    // char from 0x80 up would spread its sign over the higher bytes.
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(data[at + static_cast<size_t>(i)]);
    return value;
}

uint32_t bigEndian32(std::span<const uint8_t, 128> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

template <class T>
std::optional<T> nonZero(T value) {
    return value == 0 ? std::nullopt : std::optional<T>(value);
}

// Both patterns need eight characters, the first for bit 7. A '-' in a pattern means that state
// shows no letter there.
std::string letters(uint8_t bits, const char* shownWhenSet, const char* shownWhenClear) {
    std::string text(8, '-');
    for (int k = 0; k < 8; ++k) {
        const bool set = (bits >> (7 - k) & 1) != 0;
        if (set && shownWhenSet[k] != '-') text[static_cast<size_t>(k)] = shownWhenSet[k];
        if (!set && shownWhenClear[k] != '-') text[static_cast<size_t>(k)] = shownWhenClear[k];
    }
    return text;
}

// "YYYY-MM-DDTHH:MM:SS" of a count of seconds since 1970 on some clock.
std::string civilText(int64_t seconds) {
    // Rounding down keeps secondOfDay in 0 to 86399 before 1970 too: -1 is day -1, second 86399,
    // so 1969-12-31T23:59:59.
    const int64_t days = floorDiv(seconds, 86400);
    const int64_t secondOfDay = seconds - days * 86400;
    const CivilDate date = civilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

}  // namespace

std::optional<WindowsTimes> windowsTimesOf(std::string_view data) {
    constexpr size_t size = 24;
    if (data.size() < size) return std::nullopt;
    return WindowsTimes{nonZero(littleEndian(data, 0, 8)), nonZero(littleEndian(data, 8, 8)),
                        nonZero(littleEndian(data, 16, 8))};
}

std::optional<Os2Info> os2InfoOf(std::string_view data) {
    // Bytes 2 to 7 are skipped; the last time read ends at byte 16.
    constexpr size_t size = 16;
    if (data.size() < size) return std::nullopt;
    return Os2Info{static_cast<uint16_t>(littleEndian(data, 0, 2)),
                   nonZero(static_cast<int64_t>(littleEndian(data, 8, 4))),
                   nonZero(static_cast<int64_t>(littleEndian(data, 12, 4)))};
}

std::optional<uint8_t> os9AttributesOfCc(std::string_view data) {
    constexpr size_t attributeAt = 7;
    if (data.size() <= attributeAt) return std::nullopt;
    return static_cast<uint8_t>(data[attributeAt]);
}

MacInfo macInfoOf(std::span<const uint8_t, 128> header) {
    MacInfo info;
    info.type.assign(reinterpret_cast<const char*>(&header[65]), 4);
    info.creator.assign(reinterpret_cast<const char*>(&header[69]), 4);
    // The flags are stored in two halves, the high byte at 73 and the low one at 101. In a header
    // macBinaryForkLength accepted, the low half is 0, as everything from byte 99 on must be.
    info.finderFlags = static_cast<uint16_t>(header[73] << 8 | header[101]);
    info.created = bigEndian32(header, 91);
    info.modified = bigEndian32(header, 95);
    return info;
}

// 0x01 gives "----rwe-": only the d bit is set, which hides its letter.
std::string amigaFlags(uint8_t protection) { return letters(protection, "hspa----", "----rwed"); }

std::string os9Flags(uint8_t attributes) { return letters(attributes, "dsewrewr", "--------"); }

unsigned os9Permissions(uint8_t attributes, bool directory) {
    // Read, write, execute from the low bit up, where POSIX counts from the high one.
    const auto rwx = [](unsigned bits) { return (bits & 1u) << 2 | (bits & 2u) | (bits >> 2 & 1u); };
    // 0x0B has owner bits 3 (r, w), which rwx turns into 6, and public bits 1 (r), turned into 4:
    // mode 0644, or 0744 for a directory.
    const unsigned owner = rwx(attributes & 07u);
    const unsigned publicBits = rwx(attributes >> 3 & 07u);
    const unsigned mode = owner << 6 | publicBits << 3 | publicBits;
    return directory ? mode | 0500u : mode;
}

unsigned amigaPermissions(uint8_t protection, bool directory) {
    // r, w, e are bits 3, 2, 1, set when denied.
    const unsigned allowed = (~static_cast<unsigned>(protection) >> 1) & 07u;
    // The shift already leaves r, w, e in POSIX order, so nothing is reversed: 0x04 denies w,
    // allowed is 5 and the mode 0555.
    const unsigned mode = allowed << 6 | allowed << 3 | allowed;
    return directory ? mode | 0500u : mode;
}

std::string hexBytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Unsigned before the shift, since a negative char would index outside digits.
        const auto b = static_cast<uint8_t>(c);
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::string macRomanText(std::string_view bytes) {
    // Falls back to the stored bytes when the decoder gives no text.
    return decodeWith(Decoder::MacRoman, bytes, {}).value_or(std::string(bytes));
}

std::string windowsIsoTime(uint64_t intervals) {
    constexpr uint64_t perSecond = 10'000'000;
    constexpr int64_t secondsFrom1601To1970 = 11'644'473'600;
    // Made signed before the subtraction, because times before 1970 come out negative: 15
    // intervals print as 1601-01-01T00:00:00.0000015Z.
    const auto seconds = static_cast<int64_t>(intervals / perSecond) - secondsFrom1601To1970;
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%07llu", static_cast<unsigned long long>(intervals % perSecond));
    return civilText(seconds) + fraction + "Z";
}

std::string macIsoTime(uint32_t seconds) {
    constexpr int64_t secondsFrom1904To1970 = 2'082'844'800;
    return civilText(static_cast<int64_t>(seconds) - secondsFrom1904To1970);
}

}  // namespace lhx
