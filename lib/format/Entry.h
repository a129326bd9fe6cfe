// The entry record: one member's header parsed once into what every consumer
// takes from it (the output tree, the listing, the library's entries), so that
// none derives a path, kind, link target, time or any other recorded fact
// from the level-specific record again.
//
// A field whose bytes the archive spoiled keeps its failure (Deferred) and
// raises it only where a step uses the field, exactly as the header record
// does; so a consumer reads the fields in the order it needs them, and the
// first fault it meets is the one it reports. Everything here is derived from
// the Header and nothing else; the record owns copies, so it outlives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Error.h"
#include "format/Header.h"
#include "format/Meta.h"

namespace lhx {

// Every ':' of a printed path as "_drv_", so that a drive prefix stays inside the output tree.
std::string mapDriveColons(const std::string& text);

struct Entry {
    int level = 0;
    // The path as printed, in two parts because a line is printed in two: the
    // directory ('\\' after every level) and the file name, both with colons mapped.
    Deferred<std::string> directory;
    Deferred<std::string> fileName;
    MemberKind kind = MemberKind::File;
    Bytes rawName;   // the stored name bytes: directory name (0xFF kept), then file name
    Bytes methodId;  // the 5 bytes of the method identifier, as stored
    Deferred<CompType> method;
    int64_t origSize = 0;
    Deferred<int64_t> compSize;
    std::optional<int64_t> time;  // seconds since 1970 UTC, when the header gives a usable one
    Deferred<uint16_t> crc16;     // of the member's original bytes
    Deferred<int> osType;         // 0 at level 0, which has no such byte
    // None for an Amiga member (isAmigaMember): its byte holds Amiga protection bits.
    Deferred<std::optional<uint8_t>> dosAttributes;
    // None for an OS-9/68k member (OS byte 'K'): extended header 0x50 holds OS-9 attributes there.
    std::optional<uint16_t> unixMode;
    std::optional<uint32_t> unixUid;
    std::optional<uint32_t> unixGid;
    // What else the header records (format/Meta.h); absent where it records nothing.
    std::optional<uint8_t> amigaProtection;  // only for an Amiga member
    std::optional<MemberComment> comment;
    std::optional<std::string> unixUser;  // decoded as the names
    std::optional<std::string> unixGroup;
    std::optional<uint8_t> os9Attributes;
    std::optional<Os2Info> os2;
    std::optional<WindowsTimes> windowsTimes;
    // The MS-DOS date-time that gave `time`, as stored: a civil time of the
    // writer's clock, which some consumers want unconverted.
    std::optional<uint32_t> dosStamp;

    // directory + fileName; raises the first of their failures.
    std::string path() const;
    // The path line: a link shows as "link -> target".
    std::string line() const;
    // The member's own path: a link's without "|target".
    std::string ownPath() const;
    // A link's target (what follows the first '|'); nothing for other kinds.
    std::optional<std::string> linkTarget() const;
};

Entry makeEntry(const Header& header, const ArchiveContext& context = {});

// A path or link target as the program prints it, with '/' in place of every
// '\': the form the C API and --json give, as zipfile and tarfile name
// members. The program's own lines keep the '\' form.
std::string withSlashes(std::string printed);

}  // namespace lhx
