#include "AmigaSidecars.h"

#include <cstdio>
#include <span>
#include <utility>

#include "Console.h"
#include "FileSystem.h"
#include "Listing.h"
#include "common/Error.h"
#include "format/Meta.h"
#include "format/Time.h"
#include "format/names/NameCodec.h"

namespace AmigaSidecars {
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
    return b < 0x20 || std::string_view("%\\*?\"/|<>:").find(static_cast<char>(b)) != std::string_view::npos;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != prefix[i]) return false;
    }
    return true;
}

// AUX, CON, PRN, NUL, or LPT or COM and a digit, alone or before a '.'.
bool isDeviceName(std::string_view component) {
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
    const int64_t days = lhx::floorDiv(seconds, 86400);
    const auto secondOfDay = static_cast<int>(seconds - days * 86400);
    const lhx::CivilDate date = lhx::civilFromDays(days);
    return {date.year, date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

CivilTime localCivilOf(int64_t seconds) { return civilOf(seconds + Listing::localOffset(seconds).value_or(0)); }

// The time as the Amiga's clock showed it. The Amiga archivers store that
// clock's time: as an MS-DOS date-time, or as seconds taken for UTC.
CivilTime amigaTimeOf(const lhx::Entry& entry, int64_t fileTime) {
    const bool amiga = entry.amigaProtection.has_value();
    if (amiga && entry.dosStamp) {
        const uint32_t s = *entry.dosStamp;
        return {static_cast<int64_t>(s >> 25) + 1980, static_cast<int>(s >> 21 & 0x0F),
                static_cast<int>(s >> 16 & 0x1F),     static_cast<int>(s >> 11 & 0x1F),
                static_cast<int>(s >> 5 & 0x3F),      static_cast<int>(s & 0x1F) * 2};
    }
    if (amiga && entry.time) return civilOf(*entry.time);
    return localCivilOf(entry.time.value_or(fileTime));
}

void report(const std::string& line) {
    Console::flush();
    Console::writeError("lhx: " + lhx::escapeControlBytes(line) + "\n");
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
        const bool escaped =
            reserved(b) || (i == last && (b == '.' || b == ' ' || sidecarName)) || (i == deviceLetter && device);
        if (escaped) {
            appendEscape(text, b);
        } else {
            lhx::appendUtf8(text, b);  // ISO-8859-1, the Amiga's characters
        }
    }
    return text;
}

std::optional<std::string> uaemPath(const lhx::Entry& entry) {
    if (!entry.amigaProtection) return std::nullopt;
    std::string path;
    size_t start = 0;
    const std::string_view raw(entry.rawName);
    for (size_t i = 0; i <= raw.size(); ++i) {
        if (i < raw.size() && raw[i] != '\\' && raw[i] != '/' && raw[i] != '\xFF') continue;
        const std::string_view component = raw.substr(start, i - start);
        start = i + 1;
        if (component.empty() || component == ".") continue;
        if (!path.empty()) path += '\\';
        path += uaemComponent(component);
    }
    if (entry.kind == lhx::MemberKind::Directory) path += '\\';
    return path;
}

bool needsSidecar(const lhx::Entry& entry) {
    return entry.comment.has_value() || entry.amigaProtection.value_or(0) != 0;
}

std::string uaemLine(const lhx::Entry& entry, int64_t fileTime) {
    const CivilTime t = amigaTimeOf(entry, fileTime);
    char time[64];
    std::snprintf(time, sizeof time, " %04lld-%02d-%02d %02d:%02d:%02d.00 ", static_cast<long long>(t.year), t.month,
                  t.day, t.hour, t.minute, t.second);
    const std::string comment = entry.comment ? uaemComment(entry.comment->bytes) : std::string();
    return lhx::amigaFlags(entry.amigaProtection.value_or(0)) + time + comment + "\n";
}

void Keeper::keep(const lhx::Entry& entry, const std::string& target, size_t rootLength) {
    if (mode_ == Mode::Uaem) keepSidecar(entry, target, rootLength);
    if (mode_ == Mode::Xattr) keepAttributes(entry, target, rootLength);
}

bool Keeper::takeFailed() {
    const bool failed = failed_;
    failed_ = false;
    unsupportedReported_ = false;
    return failed;
}

void Keeper::fail(const std::string& target, const std::string& reason) {
    failed_ = true;
    report(target + ": " + reason);
}

void Keeper::keepSidecar(const lhx::Entry& entry, const std::string& target, size_t rootLength) {
    const std::string sidecar = target + ".uaem";
    try {
        // What is there, a link too, is replaced or, when stale, removed; nothing is written through it.
        if (FileSystem::isFile(sidecar, rootLength)) FileSystem::deleteFile(sidecar, rootLength);
        if (!needsSidecar(entry)) return;
        const std::optional<FileSystem::Existing> written = FileSystem::existingAt(target, rootLength);
        const std::string line = uaemLine(entry, written ? written->modified : 0);
        FileSystem::OutputFile file(sidecar, rootLength);
        file.write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
        file.close();
    } catch (const lhx::Error& e) {
        failed_ = true;
        report(e.message());
    }
}

void Keeper::keepAttributes(const lhx::Entry& entry, const std::string& target, size_t rootLength) {
    const uint8_t protection = entry.amigaProtection.value_or(0);
    std::optional<std::string> flags;
    if ((protection & 0xF0) != 0) flags = lhx::amigaFlags(protection).substr(0, 4);
    std::optional<std::string> comment;
    if (entry.comment) {
        comment = entry.comment->text;
        if (!comment) {
            comment.emplace();
            for (const char c : entry.comment->bytes) lhx::appendUtf8(*comment, static_cast<uint8_t>(c));
        }
    }
    const FileSystem::ExtendedAttributeOutcome outcome = FileSystem::setExtendedAttributes(
        target, rootLength, {{"amiga_protection", flags}, {"amiga_comment", comment}, {"xdg.comment", comment}});
    if (outcome.reason.empty()) return;
    if (!outcome.unsupported) return fail(target, "set extended attributes: " + outcome.reason);
    failed_ = true;
    if (std::exchange(unsupportedReported_, true)) return;
    report(target + ": set extended attributes: " + outcome.reason + " (reported once per archive)");
}

}  // namespace AmigaSidecars
