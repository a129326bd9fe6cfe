/*
 * Formats the text listing: a line of columns for each member, indented detail lines, and a totals
 * line set under the same columns. memberLine() and totalsLine() share the width constants and the
 * gap, so a change to a width moves both. Times end in isoTime(), which does the calendar
 * arithmetic itself from UTC seconds and an offset. memberLine() and addMember() read header
 * fields without testing them, so an unreadable one raises out of them, while detailLines() tests
 * the DOS attributes first. No state is kept between calls.
 */
#include "Listing.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

#include "format/Time.h"

namespace Listing {
namespace {

// Column widths; the path takes the rest of the line.
constexpr size_t sizeWidth = 10;  // up to 9,999,999,999 bytes
// Holds ratios up to "999.9%"; a member that grew more than that widens its line.
constexpr size_t ratioWidth = 6;  // "100.0%"
constexpr size_t methodWidth = 5;
constexpr size_t timeWidth = 25;  // "2010-01-01T00:00:00+00:00"
constexpr size_t crcWidth = 4;
constexpr std::string_view gap = "  ";

// Text that is too long is returned whole, never cut: a wide value pushes later columns right but
// loses no digits.
std::string padLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string timeColumn(const std::optional<int64_t>& time) {
    if (!time) return "-";
    // Where the platform cannot place the instant in the local zone, it is shown in UTC.
    return isoTime(*time, localOffset(*time).value_or(0));
}

std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

// "-rw-r--r--", as ls shows a mode.
std::string modeText(uint16_t mode) {
    // The type is compared as a whole value, not bit by bit, because types share bits: a link's
    // 0120000 contains the 0100000 of a regular file. Any type but directory and link shows "-".
    constexpr unsigned typeMask = 0170000;
    const unsigned type = mode & typeMask;
    std::string text = type == 0040000 ? "d" : type == 0120000 ? "l" : "-";
    for (int shift = 6; shift >= 0; shift -= 3) {
        // The shift binds tighter than the mask. For 0644 the three rounds take 6, 4 and 4, giving
        // "rw-", "r--" and "r--"; the set-id and sticky bits are not shown.
        const unsigned bits = mode >> shift & 07u;
        text += (bits & 4u) != 0 ? 'r' : '-';
        text += (bits & 2u) != 0 ? 'w' : '-';
        text += (bits & 1u) != 0 ? 'x' : '-';
    }
    return text;
}

std::string sizeColumn(int64_t size) { return padLeft(std::to_string(size), sizeWidth); }

}  // namespace

std::string ratio(int64_t originalBytes, int64_t compressedBytes) {
    // An original size of 0 would be a division by zero, and negative sizes would become huge in
    // the casts below.
    if (originalBytes <= 0 || compressedBytes < 0) return "-";
    // Tenths of a percent, rounded half up, in integers so that every platform
    // prints the same digits; both sizes are halved together until the product fits.
    auto compressed = static_cast<uint64_t>(compressedBytes);
    auto original = static_cast<uint64_t>(originalBytes);
    while (compressed > std::numeric_limits<uint64_t>::max() / 2000) {
        compressed >>= 1;
        original >>= 1;
    }
    // The halving can bring a small original size down to 0 beside a huge compressed one, so the
    // divisor is checked again.
    if (original == 0) return "-";
    // Adding half the divisor, which is the original size, rounds half up. For 2 bytes out of 3
    // this is (4000 + 3) / 6 = 667 tenths, shown as "66.7%".
    const uint64_t tenths = (compressed * 2000 + original) / (2 * original);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// Each group adds a line only when the header records it, always in this order, so a plain member
// gives an empty vector. The Mac facts are a separate argument because they come from the member's
// decoded bytes, not from its header.
std::vector<std::string> detailLines(const lhx::Entry& entry, const std::optional<lhx::MacInfo>& mac) {
    std::vector<std::string> lines;
    const auto line = [&lines](std::string_view label, const std::string& value) {
        std::string text(4, ' ');
        text.append(label).append(": ").append(value);
        lines.push_back(std::move(text));
    };
    if (const std::optional<lhx::MemberComment>& comment = entry.comment) {
        if (comment->text) {
            line("comment", *comment->text);
        } else {
            line("comment bytes", lhx::hexBytes(comment->bytes));
        }
    }
    if (entry.amigaProtection) line("amiga", lhx::amigaFlags(*entry.amigaProtection));
    constexpr uint8_t archive = 0x20;
    // ok() must come first, since get() raises on a spoiled field. The archive bit alone, or no
    // bit at all, gives no line.
    if (entry.dosAttributes.ok() && entry.dosAttributes.get() && (*entry.dosAttributes.get() & ~archive) != 0) {
        const uint8_t dos = *entry.dosAttributes.get();
        std::string letters = "RHSVDA";
        // A letter's position is its bit number, and clear bits become '-': 0x21 gives "R----A",
        // the archive bit being shown once another bit has caused the line.
        for (size_t bit = 0; bit < letters.size(); ++bit) {
            if ((dos >> bit & 1) == 0) letters[bit] = '-';
        }
        line("msdos", letters);
    }
    // Owner ids and names are appended to the mode's text, so a member without a mode gets no line
    // here even if it has them.
    if (entry.unixMode) {
        std::string value = modeText(*entry.unixMode);
        const auto pair = [&value](const std::string& first, const std::string& second) {
            value.append(" ").append(first).append("/").append(second);
        };
        // A half that is not recorded shows as "-": a user id of 1000 without a group id gives
        // "1000/-".
        const auto id = [](const std::optional<uint32_t>& n) { return n ? std::to_string(*n) : std::string("-"); };
        if (entry.unixUid || entry.unixGid) pair(id(entry.unixUid), id(entry.unixGid));
        if (entry.unixUser || entry.unixGroup) pair(entry.unixUser.value_or("-"), entry.unixGroup.value_or("-"));
        line("unix", value);
    }
    if (entry.os9Attributes) line("os9", lhx::os9Flags(*entry.os9Attributes));
    // Only creation and access are shown; the modification time is left out of both the OS/2 and
    // the Windows line.
    const auto times = [](const std::string& created, const std::string& accessed) {
        return std::string("created ").append(created).append(", accessed ").append(accessed);
    };
    if (const std::optional<lhx::Os2Info>& os2 = entry.os2) {
        const auto shown = [](const std::optional<int64_t>& t) { return t ? timeColumn(t) : std::string("-"); };
        line("os/2", times(shown(os2->created), shown(os2->accessed)));
    }
    if (const std::optional<lhx::WindowsTimes>& windows = entry.windowsTimes) {
        const auto shown = [](const std::optional<uint64_t>& t) {
            return t ? lhx::windowsIsoTime(*t) : std::string("-");
        };
        line("windows", times(shown(windows->created), shown(windows->accessed)));
    }
    if (mac) line("mac", lhx::macRomanText(mac->type) + "/" + lhx::macRomanText(mac->creator));
    return lines;
}

std::string isoTime(int64_t utcSeconds, int32_t offsetSeconds) {
    const int64_t civil = utcSeconds + offsetSeconds;
    // Floor division, not truncation, keeps the time of day within 0 to 86399 before 1970. One
    // second before the epoch is day -1, second 86399: 1969-12-31T23:59:59.
    const int64_t days = lhx::floorDiv(civil, 86400);
    const int64_t secondOfDay = civil - days * 86400;
    const lhx::CivilDate date = lhx::civilFromDays(days);
    // The sign is printed separately, so the minutes are taken from the magnitude: -19800 seconds
    // is 330 minutes, shown as "-05:30".
    const int32_t offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    std::string year = std::to_string(date.year);
    // Years 0 to 999 are padded to four digits, so 987 becomes "0987"; a negative year keeps its
    // sign and gets no padding.
    if (date.year >= 0 && year.size() < 4) year.insert(0, 4 - year.size(), '0');
    char rest[48];
    std::snprintf(rest, sizeof rest, "-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", date.month, date.day,
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60), offsetSeconds < 0 ? '-' : '+',
                  static_cast<int>(offsetMinutes / 60), static_cast<int>(offsetMinutes % 60));
    return year + rest;
}

// Everything that can raise is read into locals before the line is assembled, so the caller gets a
// whole line or an exception. The path comes last and unpadded because its length has no limit
// here.
std::string memberLine(const lhx::Entry& entry) {
    // One field after the other, so that of two faults in a header the same one is always raised.
    const std::string pathLine = entry.line();
    const int64_t original = entry.origSize;
    const int64_t compressed = entry.compSize.get();
    const std::string method(lhx::methodIdentifier(entry.method.get()));
    const std::string time = timeColumn(entry.time);
    const std::string crc = hex4(entry.crc16.get());
    std::string line = sizeColumn(original);
    for (const std::string& column :
         {sizeColumn(compressed), padLeft(ratio(original, compressed), ratioWidth), padRight(method, methodWidth),
          padRight(time, timeWidth), padLeft(crc, crcWidth), pathLine}) {
        line += gap;
        line += column;
    }
    return line;
}

// Works on its own copy of the totals: when the compressed size raises, the caller's sums are
// unchanged. Negative sizes are left out, but their member still counts.
Totals addMember(Totals totals, const lhx::Entry& entry) {
    const int64_t original = entry.origSize;
    const int64_t compressed = entry.compSize.get();
    ++totals.members;
    if (original >= 0) totals.originalBytes += static_cast<uint64_t>(original);
    if (compressed >= 0) totals.compressedBytes += static_cast<uint64_t>(compressed);
    return totals;
}

std::string totalsLine(const Totals& totals) {
    // The sums are unsigned, while the column and the ratio take signed values. Without the clamp,
    // a sum above the signed maximum would show as a negative number.
    const auto clamped = [](uint64_t bytes) {
        return static_cast<int64_t>(std::min<uint64_t>(bytes, std::numeric_limits<int64_t>::max()));
    };
    const int64_t original = clamped(totals.originalBytes);
    const int64_t compressed = clamped(totals.compressedBytes);
    // The count stands in the path column; method, time and CRC stay blank.
    const size_t blank = methodWidth + gap.size() + timeWidth + gap.size() + crcWidth;
    // The blank column is 5 + 2 + 25 + 2 + 4 = 38 characters wide, the gaps inside it included, so
    // the count begins where memberLine() begins the path.
    std::string line = sizeColumn(original);
    for (const std::string& column :
         {sizeColumn(compressed), padLeft(ratio(original, compressed), ratioWidth), std::string(blank, ' ')}) {
        line += gap;
        line += column;
    }
    line += gap;
    line += std::to_string(totals.members) + (totals.members == 1 ? " member" : " members");
    return line;
}

}  // namespace Listing
