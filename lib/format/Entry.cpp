#include "format/Entry.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace lhx {
namespace {

// The value of f(), or its failure kept for later.
template <class F>
auto captured(F f) -> Deferred<decltype(f())> {
    try {
        return f();
    } catch (const Error& e) {
        return Deferred<decltype(f())>::failed(e.message());
    }
}

uint16_t le16(const Bytes& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint8_t attributeByte(const DosFileAttr& a) {
    return static_cast<uint8_t>((a.rdonly ? 0x01 : 0) | (a.hidden ? 0x02 : 0) | (a.system ? 0x04 : 0) |
                                (a.label ? 0x08 : 0) | (a.direc ? 0x10 : 0) | (a.arch ? 0x20 : 0));
}

// Level 0: an extension area that names its system by its first bytes.
bool hasArea(const Lv0Header& header, std::string_view mark, size_t minSize) {
    const Bytes& area = header.extData;
    return area.size() >= minSize && std::string_view(area).substr(0, mark.size()) == mark;
}

// The level-0 marks of a system other than AmigaOS.
bool markedAsNotAmiga(const Lv0Header& header) {
    using namespace std::string_view_literals;
    const std::string_view method(header.method);
    if (method == "-pm0-" || method == "-pm1-" || method == "-pm2-") return true;
    const auto unixArea = static_cast<size_t>(HeaderLayout::unixAreaMinSize);
    // OS-9 (6809): "9", then at byte 7 a whole extended header 0xCC of 15 bytes.
    constexpr size_t os9AreaMinSize = 22;
    return hasArea(header, "U\0"sv, unixArea) || hasArea(header, "K\0"sv, unixArea) ||
           (hasArea(header, "9"sv, os9AreaMinSize) && std::string_view(header.extData).substr(7, 3) == "\x0F\0\xCC"sv);
}

// Mode and owner: extended headers 0x50 and 0x51, or bytes 6 to 11 of a
// level-0 extension area written on a Unix-like system ("U", 0). OS-9/68k
// archivers write 0x50 too, with OS-9 attributes in it, and ids in 0x51.
void setUnixFields(const Header& header, Entry& e) {
    if (const auto* v0 = std::get_if<Lv0Header>(&header)) {
        const Bytes& area = v0->extData;
        if (v0->compType.ok() && isPmarc(v0->compType.get())) return;  // the area is a comment
        if (area.size() >= 12 && area[0] == 'U' && area[1] == '\0') {
            e.unixMode = le16(area, 6);
            e.unixUid = le16(area, 8);
            e.unixGid = le16(area, 10);
        }
        return;
    }
    const auto* v1 = std::get_if<Lv1Header>(&header);
    const ExtendedFields& ext = v1 != nullptr                               ? v1->ext
                                : std::holds_alternative<Lv3Header>(header) ? std::get<Lv3Header>(header).ext
                                                                            : std::get<Lv2Header>(header).ext;
    constexpr int os9On68k = 'K';
    const bool os9Attributes = e.osType.ok() && e.osType.get() == os9On68k;
    if (ext.unixMode && ext.unixMode->size() >= 2 && !os9Attributes) e.unixMode = le16(*ext.unixMode, 0);
    if (ext.unixOwner && ext.unixOwner->size() >= 4) {
        e.unixGid = le16(*ext.unixOwner, 0);
        e.unixUid = le16(*ext.unixOwner, 2);
    }
}

Bytes rawNameOf(const Header& header) {
    return std::visit(
        [](const auto& v) -> Bytes {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Lv0Header>) {
                return v.rawPathName;
            } else {
                Bytes name = v.ext.rawDirName.value_or(Bytes());
                if constexpr (std::is_same_v<V, Lv1Header>) {
                    // A level-1 name in the fixed part wins over extended header 0x01.
                    if (!v.rawPathName.empty()) return name + v.rawPathName;
                }
                return name + v.ext.rawFileName.value_or(Bytes());
            }
        },
        header);
}

}  // namespace

std::string mapDriveColons(const std::string& text) {
    std::string mapped;
    mapped.reserve(text.size());
    for (const char c : text) {
        if (c == ':') {
            mapped += "_drv_";
        } else {
            mapped += c;
        }
    }
    return mapped;
}

std::string Entry::path() const { return directory.get() + fileName.get(); }

std::string Entry::line() const {
    std::string text = path();
    if (kind == MemberKind::Link) text.replace(text.find('|'), 1, " -> ");
    return text;
}

std::string Entry::ownPath() const {
    std::string text = path();
    if (kind == MemberKind::Link) text.erase(text.find('|'));
    return text;
}

std::optional<std::string> Entry::linkTarget() const {
    if (kind != MemberKind::Link) return std::nullopt;
    const std::string text = path();
    return text.substr(text.find('|') + 1);
}

std::string withSlashes(std::string printed) {
    std::replace(printed.begin(), printed.end(), '\\', '/');
    return printed;
}

bool isAmigaMember(const Header& header, const ArchiveContext& context) {
    return std::visit(
        [&context](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Lv0Header>) {
                return context.amigaProgram && !markedAsNotAmiga(v);
            } else {
                return v.osType.get() == 'A';
            }
        },
        header);
}

Entry makeEntry(const Header& header, const ArchiveContext& context) {
    Entry e;
    e.level = headerLevel(header);
    e.directory = captured([&] { return mapDriveColons(dirPart('\\', header)); });
    e.fileName = captured([&] { return mapDriveColons(fileNamePart(header)); });
    e.kind = memberKind(header);
    e.rawName = rawNameOf(header);
    e.methodId = std::visit([](const auto& v) { return v.method; }, header);
    e.method = captured([&] { return compType(header); });
    e.origSize = origSize(header);
    e.compSize = captured([&] { return compSize(header); });
    e.time = memberTime(header);
    e.crc16 = captured([&] { return crc16(header); });
    e.osType = std::visit(
        [](const auto& v) -> Deferred<int> {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Lv0Header>) {
                return 0;
            } else {
                return captured([&] { return static_cast<int>(static_cast<uint8_t>(v.osType.get())); });
            }
        },
        header);
    e.dosAttributes = captured([&]() -> std::optional<uint8_t> {
        if (isAmigaMember(header, context)) return std::nullopt;
        return std::visit(
            [](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Lv0Header>) {
                    return attributeByte(v.fileAttr);
                } else {
                    return attributeByte(v.fileAttr.get());
                }
            },
            header);
    });
    setUnixFields(header, e);  // after osType, which says whose bits 0x50 holds
    return e;
}

}  // namespace lhx
