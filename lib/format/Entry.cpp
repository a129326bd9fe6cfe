#include "format/Entry.h"

#include <algorithm>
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

// Mode and owner: extended headers 0x50 and 0x51, or bytes 6 to 11 of a
// level-0 extension area written on a Unix-like system ("U", 0).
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
    if (ext.unixMode && ext.unixMode->size() >= 2) e.unixMode = le16(*ext.unixMode, 0);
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

Entry makeEntry(const Header& header) {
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
    e.dosAttributes = std::visit(
        [](const auto& v) -> Deferred<uint8_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Lv0Header>) {
                return attributeByte(v.fileAttr);
            } else {
                return captured([&] { return attributeByte(v.fileAttr.get()); });
            }
        },
        header);
    setUnixFields(header, e);
    return e;
}

}  // namespace lhx
