// What a header records about a member beyond its name, bytes and time: the
// typed forms of the Windows times (extended header 0x41), the OS/2
// attributes and times (0x7F), the OS-9 attribute byte (0xCC, the level-0
// OS-9 and OS-9/68k areas), and the Finder information of a MacBinary header;
// and the display forms of Amiga protection bits and OS-9 attributes.
//
// Pure functions of the stored bytes. A field whose bytes are cut short is
// absent, never a failure; a time value 0 means no time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lhx {

// 100-ns intervals since 1601-01-01 UTC.
struct WindowsTimes {
    std::optional<uint64_t> created;
    std::optional<uint64_t> modified;
    std::optional<uint64_t> accessed;
    bool operator==(const WindowsTimes&) const = default;
};

// Seconds since 1970 UTC.
struct Os2Info {
    uint16_t attributes = 0;
    std::optional<int64_t> created;
    std::optional<int64_t> accessed;
    bool operator==(const Os2Info&) const = default;
};

// The Finder's facts of a classic Mac OS file; times in seconds since
// 1904-01-01 on the Mac's own clock, which records no zone.
struct MacInfo {
    std::string type;     // 4 bytes, as stored (MacRoman)
    std::string creator;  // 4 bytes
    uint16_t finderFlags = 0;
    uint32_t created = 0;
    uint32_t modified = 0;
    bool operator==(const MacInfo&) const = default;
};

// 0x41: creation, modification, access, 8 bytes each; fewer than 24 bytes give nothing.
std::optional<WindowsTimes> windowsTimesOf(std::string_view data);
// 0x7F: attributes, a permission and two id words (not used), creation and access times.
std::optional<Os2Info> os2InfoOf(std::string_view data);
// 0xCC, whose data byte 7 is the OS-9 attribute byte.
std::optional<uint8_t> os9AttributesOfCc(std::string_view data);
// The first 128 bytes of a member that is a MacBinary file (format/MacBinary.h).
MacInfo macInfoOf(std::span<const uint8_t, 128> header);

// "hsparwed": h, s, p, a shown when their bit is set; r, w, e, d (stored
// inverted) when their bit is clear; '-' elsewhere.
std::string amigaFlags(uint8_t protection);
// "dsewrewr", bit 7 first, each letter shown when its bit is set.
std::string os9Flags(uint8_t attributes);

// Bytes as lowercase hexadecimal digit pairs.
std::string hexBytes(std::string_view bytes);

// A Mac type or creator as text: its four MacRoman characters in UTF-8.
std::string macRomanText(std::string_view bytes);

// POSIX permission bits of other systems' attributes: OS-9's owner r, w, x
// from bits 0 to 2 and public (group and other) from bits 3 to 5; Amiga's r,
// w, x for everyone from r, w, e allowed. A directory always keeps owner r
// and x, so that its owner may enter it.
unsigned os9Permissions(uint8_t attributes, bool directory);
unsigned amigaPermissions(uint8_t protection, bool directory);

// "2010-01-01T05:00:00.0000000Z".
std::string windowsIsoTime(uint64_t intervals);
// "2012-04-19T18:54:16": a Mac time as the civil time it records.
std::string macIsoTime(uint32_t seconds);

}  // namespace lhx
