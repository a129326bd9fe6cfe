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

bool isOs9On68k(const Entry& e) {
    constexpr int os9On68k = 'K';
    return e.level > 0 && e.osType.ok() && e.osType.get() == os9On68k;
}

// Level 0: the extension area of an OS-9/68k archiver ("K", 0), with
// attributes at byte 10 and ids at bytes 12 to 15.
bool hasOs9On68kArea(const Lv0Header& header) {
    const Bytes& area = header.extData;
    return area.size() >= 16 && area[0] == 'K' && area[1] == '\0';
}

const ExtendedFields* extendedOf(const Header& header) {
    return std::visit(
        [](const auto& v) -> const ExtendedFields* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Lv0Header>) {
                return nullptr;
            } else {
                return &v.ext;
            }
        },
        header);
}

// Mode and owner: extended headers 0x50 to 0x53, or a level-0 extension area
// written on a Unix-like system ("U", 0: mode and ids at bytes 6 to 11) or
// on OS-9/68k ("K", 0: ids at bytes 12 to 15). OS-9/68k archivers write 0x50
// too, with OS-9 attributes in it, and ids in 0x51.
void setUnixFields(const Header& header, Entry& e) {
    if (const auto* v0 = std::get_if<Lv0Header>(&header)) {
        const Bytes& area = v0->extData;
        if (v0->compType.ok() && isPmarc(v0->compType.get())) return;  // the area is a comment
        if (area.size() >= 12 && area[0] == 'U' && area[1] == '\0') {
            e.unixMode = le16(area, 6);
            e.unixUid = le16(area, 8);
            e.unixGid = le16(area, 10);
        } else if (hasOs9On68kArea(*v0)) {
            e.unixUid = le16(area, 12);
            e.unixGid = le16(area, 14);
        }
        return;
    }
    const ExtendedFields& ext = *extendedOf(header);
    if (ext.unixMode && ext.unixMode->size() >= 2 && !isOs9On68k(e)) e.unixMode = le16(*ext.unixMode, 0);
    if (ext.unixOwner && ext.unixOwner->size() >= 4) {
        e.unixGid = le16(*ext.unixOwner, 0);
        e.unixUid = le16(*ext.unixOwner, 2);
    }
    e.unixUser = ext.unixUser;
    e.unixGroup = ext.unixGroup;
}

// OS-9 attributes: in 0x50 under OS byte 'K', in byte 10 of a level-0
// OS-9/68k area, or, as OS-9 (6809) archivers keep them, in data byte 7 of
// 0xCC, also at byte 7 of the level-0 OS-9 area, which embeds a whole 0xCC.
std::optional<uint8_t> os9AttributesOf(const Header& header, const Entry& e) {
    if (const auto* v0 = std::get_if<Lv0Header>(&header)) {
        const Bytes& area = v0->extData;
        if (v0->compType.ok() && isPmarc(v0->compType.get())) return std::nullopt;
        if (hasOs9On68kArea(*v0)) return static_cast<uint8_t>(area[10]);
        constexpr size_t embeddedEntryData = 10;
        if (hasOs9Area(*v0)) return os9AttributesOfCc(std::string_view(area).substr(embeddedEntryData));
        return std::nullopt;
    }
    const ExtendedFields& ext = *extendedOf(header);
    if (isOs9On68k(e) && ext.unixMode && !ext.unixMode->empty()) return static_cast<uint8_t>((*ext.unixMode)[0]);
    if (ext.os9Info) return os9AttributesOfCc(*ext.os9Info);
    return std::nullopt;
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
    // The first data byte of 0x40 replaces the fixed part's byte; an empty 0x40
    // spoils MS-DOS attributes only, and protection bits never fail.
    const ExtendedFields* ext = extendedOf(header);
    const uint8_t storedAttribute = std::visit([](const auto& v) { return v.attributeByte; }, header);
    const uint8_t attribute = ext && ext->extAttributeByte ? *ext->extAttributeByte : storedAttribute;
    const Deferred<bool> amiga = captured([&] { return isAmigaMember(header, context); });
    if (amiga.ok() && amiga.get()) e.amigaProtection = attribute;
    e.dosAttributes = captured([&]() -> std::optional<uint8_t> {
        if (amiga.get()) return std::nullopt;
        if (ext) ext->extAttr.get();  // an empty 0x40 spoils them
        return attribute;
    });
    setUnixFields(header, e);  // after osType, which says whose bits 0x50 holds
    e.os9Attributes = os9AttributesOf(header, e);
    if (ext) {
        if (ext->os2Info) e.os2 = os2InfoOf(*ext->os2Info);
        if (ext->windowsTimes) e.windowsTimes = windowsTimesOf(*ext->windowsTimes);
    }
    e.comment = std::visit(
        [](const auto& v) -> std::optional<MemberComment> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Lv0Header>) {
                return v.comment;
            } else if constexpr (std::is_same_v<V, Lv1Header>) {
                return v.nameComment ? v.nameComment : v.ext.comment;
            } else {
                return v.ext.comment;
            }
        },
        header);
    if (timeIsDosStamp(header) && e.time) e.dosStamp = std::visit([](const auto& v) { return v.stamp; }, header);
    return e;
}

}  // namespace lhx
