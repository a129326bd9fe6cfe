/*
 * Turns an archive entry into a host path with escaped names and into the one-line text of its
 * sidecar. uaemPath splits the raw name and passes the components to uaemComponent; uaemLine joins
 * flags, time and the comment from uaemComment. Both escape a byte as '%' and two hex digits, but
 * a byte from 0x80 up is escaped in a comment and written as UTF-8 in a name.
 */
#include "format/Uaem.h"

#include <cstdio>

#include "format/Meta.h"
#include "format/Time.h"
#include "format/names/NameCodec.h"

namespace lhx {
namespace {

void appendEscape(std::string& text, uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    text += '%';
    text += digits[b >> 4];
    text += digits[b & 0x0F];
}

// Bytes a host name or a sidecar line cannot hold as they are. ':' is one
// too, which the emulator's own list lacks: on Windows it would name a stream
// of the file, and no Amiga name holds one.
bool reserved(uint8_t b) {
    // '%' is listed because it opens an escape: a literal one becomes "%25" and stays distinct.
    return b < 0x20 || std::string_view("%\\*?\"/|<>:").find(static_cast<char>(b)) != std::string_view::npos;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only text is folded, so prefix has to be in upper case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != prefix[i]) return false;
    }
    return true;
}

// AUX, CON, PRN, NUL, or LPT or COM and a digit, alone or before a '.'.
bool isDeviceName(std::string_view component) {
    // The first n characters are matched before this is asked, so component[n] is read only when
    // it exists. "con.txt" is a device name, "console" is not.
    const auto endsAt = [&](size_t n) { return component.size() == n || component[n] == '.'; };
    for (const std::string_view device : {"AUX", "CON", "PRN", "NUL"}) {
        if (startsWithIgnoringCase(component, device) && endsAt(3)) return true;
    }
    for (const std::string_view device : {"LPT", "COM"}) {
        if (startsWithIgnoringCase(component, device) && component.size() >= 4 && component[3] >= '0' &&
            component[3] <= '9' && endsAt(4)) {
            return true;
        }
    }
    return false;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && startsWithIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second;
};

CivilTime civilOf(int64_t seconds) {
    // Rounding down keeps secondOfDay within 0 to 86399 before 1970 too: -1 is day -1 at 23:59:59.
    const int64_t days = floorDiv(seconds, 86400);
    const auto secondOfDay = static_cast<int>(seconds - days * 86400);
    const CivilDate date = civilFromDays(days);
    return {date.year, date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

CivilTime localCivilOf(int64_t seconds) { return civilOf(seconds + localOffset(seconds).value_or(0)); }

// The time as the Amiga's clock showed it. The Amiga archivers store that
// clock's time: as an MS-DOS date-time, or as seconds taken for UTC.
CivilTime amigaTimeOf(const Entry& entry, int64_t fileTime) {
    const bool amiga = entry.amigaProtection.has_value();
    if (amiga && entry.dosStamp) {
        const uint32_t s = *entry.dosStamp;
        // From the top bit down: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of
        // minute and 5 of two-second units. 0x20216001 is 1996-01-01 12:00:02.
        return {static_cast<int64_t>(s >> 25) + 1980, static_cast<int>(s >> 21 & 0x0F),
                static_cast<int>(s >> 16 & 0x1F),     static_cast<int>(s >> 11 & 0x1F),
                static_cast<int>(s >> 5 & 0x3F),      static_cast<int>(s & 0x1F) * 2};
    }
    if (amiga && entry.time) return civilOf(*entry.time);
    // Here the value is a true instant and needs the local offset; the cases above already hold
    // the clock's reading.
    return localCivilOf(entry.time.value_or(fileTime));
}

}  // namespace

std::string uaemComment(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (reserved(b) || b >= 0x80) {
            appendEscape(text, b);
        } else {
            text += c;
        }
    }
    return text;
}

std::string uaemComponent(std::string_view bytes) {
    const size_t last = bytes.empty() ? 0 : bytes.size() - 1;
    constexpr size_t deviceLetter = 2;
    const bool device = isDeviceName(bytes);
    const bool sidecarName = endsWithIgnoringCase(bytes, ".UAEM");
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        // One escaped character is enough to break a special name: "CON" becomes "CO%4e", and
        // "x.uaem" becomes "x.uae%6d", which cannot pass for the sidecar of x. A last '.' or ' '
        // is escaped because Windows drops it, which also turns ".." into ".%2e", no longer the
        // parent directory.
        const bool escaped =
            reserved(b) || (i == last && (b == '.' || b == ' ' || sidecarName)) || (i == deviceLetter && device);
        if (escaped) {
            appendEscape(text, b);
        } else {
            appendUtf8(text, b);  // ISO-8859-1, the Amiga's characters
        }
    }
    return text;
}

std::optional<std::string> uaemPath(const Entry& entry) {
    if (!entry.amigaProtection) return std::nullopt;
    std::string path;
    size_t start = 0;
    const std::string_view raw(entry.rawName);
    // Runs one step past the end so that the last component is added without a separator after it.
    for (size_t i = 0; i <= raw.size(); ++i) {
        if (i < raw.size() && raw[i] != '\\' && raw[i] != '/' && raw[i] != '\xFF') continue;
        const std::string_view component = raw.substr(start, i - start);
        start = i + 1;
        // Dropping empty components turns "/a//b" into "a\b", a relative path.
        if (component.empty() || component == ".") continue;
        if (!path.empty()) path += '\\';
        path += uaemComponent(component);
    }
    if (entry.kind == MemberKind::Directory) path += '\\';
    return path;
}

bool needsSidecar(const Entry& entry) { return entry.comment.has_value() || entry.amigaProtection.value_or(0) != 0; }

std::string uaemLine(const Entry& entry, int64_t fileTime) {
    const CivilTime t = amigaTimeOf(entry, fileTime);
    char time[64];
    std::snprintf(time, sizeof time, " %04lld-%02d-%02d %02d:%02d:%02d.00 ", static_cast<long long>(t.year), t.month,
                  t.day, t.hour, t.minute, t.second);
    const std::string comment = entry.comment ? uaemComment(entry.comment->bytes) : std::string();
    // The time text carries the spaces on both its sides, so one follows it even without a
    // comment.
    return amigaFlags(entry.amigaProtection.value_or(0)) + time + comment + "\n";
}

}  // namespace lhx
