// Member headers of levels 0 to 3: the record, its parsing from the archive
// stream, the extended-header chain, and what is derived from a header: the
// path parts, the kind of member and its modification time.
//
// Parsing consumes exactly the header's bytes from the stream and never stops
// the program by itself, except for the level byte. Every other fault (a number
// cut off by the end of the archive, an unknown method, a short extended header)
// is stored in the Deferred field it belongs to and raised when a step uses that field,
// so a field nobody uses can never stop extraction.
//
// Of the extended headers only the first entry of each type the record reads
// (keptTypes) is kept, and of the comment entries (0x3F, 0x71) the first that
// is not empty, so a chain of any length costs constant memory.
//
// Names of levels 0 and 1 end at their first NUL byte; what follows is a
// comment some archivers store there. A member's comment (from there, from
// 0x3F or 0x71, or from the extension area of a PMarc member) is decoded as
// its names are. Every name field (pathName, fileName,
// dirName) is then decoded once, as NameCodec.h says, with what the header
// tells of its writer: the operating-system byte (at level 0, a Unix extension
// area) and the code page of extended header 0x46. A usable UTF-16 name of
// 0x44 or 0x45 (NameSources.h) takes the place of the decoded fileName (and a
// level-1 pathName) or dirName, whatever the order of the chain, unless names
// are kept raw. So what the record holds and every rule derived from it (path
// parts, member kind) is in characters: UTF-8, or the stored bytes when no
// decoding fits. The raw fields keep the stored byte names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/Error.h"
#include "format/Methods.h"
#include "format/names/NameCodec.h"

namespace lhx {

class InputBuffer;

using Bytes = std::string;  // bytes copied unchanged from the archive

// Where a header keeps its fields: byte offsets from its first byte, the one
// place the parser and the test archives take them from. All numbers are
// little-endian.
namespace HeaderLayout {
// Shared by every level.
inline constexpr int64_t sizeByte = 0;  // levels 0 and 1: S, the bytes after the first two; level 2: 2-byte size
                                        // level 3: 2-byte word size, always 4
inline constexpr int64_t checkSum = 1;  // levels 0 and 1
inline constexpr int64_t method = 2;    // 5 bytes, "-lh5-"
inline constexpr int64_t methodLength = 5;
inline constexpr int64_t sizeAt7 = 7;  // compSize; level 1: the skip size (body and chain)
inline constexpr int64_t origSize = 11;
inline constexpr int64_t time = 15;
inline constexpr int64_t attribute = 19;
inline constexpr int64_t level = 20;
inline constexpr int64_t fixedPartSize = 21;  // up to and including the level

// Levels 0 and 1: a name of n bytes at 22 moves everything behind it.
inline constexpr int64_t nameLength = 21;
inline constexpr int64_t name = 22;
constexpr int64_t crc16AfterName(int64_t n) { return name + n; }
constexpr int64_t level0ExtensionAfterName(int64_t n) { return name + n + 2; }  // up to S + 2
constexpr int64_t level1OsTypeAfterName(int64_t n) { return name + n + 2; }
constexpr int64_t level1ExtensionAfterName(int64_t n) { return name + n + 3; }  // up to S; then the chain

// Level 2: fixed to the first extended header's size.
inline constexpr int64_t level2Crc16 = 21;
inline constexpr int64_t level2OsType = 23;
inline constexpr int64_t level2FirstExtSize = 24;
inline constexpr int64_t level2FixedSize = 26;  // the chain's total size is added to this

// Level 3: level 2 with 4-byte header and extended-header sizes.
inline constexpr int64_t level3WordSize = 4;
inline constexpr int64_t level3HeaderSize = 24;  // 4 bytes
inline constexpr int64_t level3FirstExtSize = 28;
inline constexpr int64_t level3FixedSize = 32;

// Level 0: the extension area written on Unix-like systems ("U" or "K", then 0).
inline constexpr int64_t unixAreaMinSize = 12;
inline constexpr int64_t unixAreaTime = 2;  // 4 bytes, seconds since 1970
}  // namespace HeaderLayout

struct DosFileAttr {
    bool rdonly = false;
    bool hidden = false;
    bool system = false;
    bool label = false;
    bool direc = false;
    bool arch = false;
    bool operator==(const DosFileAttr&) const = default;
};

DosFileAttr makeDosFileAttr(uint8_t attributes);

// What a header keeps of its extended-header chain.
struct ExtHeaders {
    // 0x41: Windows times; 0x42: 64-bit compressed and original sizes; 0x50:
    // Unix mode (OS-9 attributes under OS byte 'K'); 0x51: Unix group and user
    // ids; 0x52, 0x53: Unix group and user names; 0x54: Unix modification
    // time; 0x7F: OS/2 attributes and times; 0xCC: OS-9 (6809) attributes.
    // 0x44 and 0x45: file and directory names in UTF-16; 0x46: their code page.
    static constexpr std::array<uint8_t, 17> keptTypes{0x00, 0x01, 0x02, 0x3F, 0x40, 0x41, 0x42, 0x44, 0x45,
                                                       0x46, 0x50, 0x51, 0x52, 0x53, 0x54, 0x7F, 0xCC};
    // Level-3 sizes reach 4 GiB; a kept entry larger than this fails the chain
    // rather than fill memory (level 2 cannot exceed it).
    static constexpr int64_t maxKeptSize = 1 << 20;
    std::array<std::optional<Bytes>, keptTypes.size()> first;  // data of the first entry of each kept type
    // The data of the first 0x3F or 0x71 in chain order that is not empty once
    // cut at its first NUL, so cut.
    std::optional<Bytes> comment;
    Deferred<int64_t> totalSize = int64_t{0};  // sum of the stated sizes
    Deferred<> complete;                       // fails when the chain ended with the archive: why the rest is unknown
};

// Reads the chain whose first size field (already read) is firstSize; every size
// field is sizeWidth bytes wide (2, or 4 at level 3), and an entry of size F
// holds F - (sizeWidth + 1) data bytes.
ExtHeaders readExtHeaders(int sizeWidth, uint64_t firstSize, InputBuffer& in);
// Data of the first entry of a kept type (other types always look absent); fails when
// the chain was cut off before one was found.
Deferred<std::optional<Bytes>> lookupExt(uint8_t type, const ExtHeaders& chain);

// A member's comment: the bytes as stored, and their text, decoded as the
// member's names are; no text when that decoding leaves the stored bytes.
struct MemberComment {
    Bytes bytes;
    std::optional<std::string> text;
    bool operator==(const MemberComment&) const = default;
};

struct Lv0Header {
    uint32_t stamp = 0;  // the 4 bytes at offset 15: MS-DOS date and time
    Bytes method;        // the 5 bytes of the identifier, as stored (every level has them)
    Deferred<CompType> compType;
    int64_t compSize = 0;
    int64_t origSize = 0;
    DosFileAttr fileAttr;
    uint8_t attributeByte = 0;  // offset 19 as stored
    Deferred<Bytes> pathName;
    Bytes rawPathName;  // as stored, up to its first NUL
    Deferred<int32_t> crc16;
    Bytes extData;
    std::optional<MemberComment> comment;  // after the name's NUL, or a PMarc member's extension area
};

struct ExtendedFields {
    Deferred<std::optional<DosFileAttr>> extAttr;
    std::optional<uint8_t> extAttributeByte;  // the first data byte of 0x40, when it has one
    Deferred<std::optional<Bytes>> fileName;
    Deferred<std::optional<Bytes>> dirName;
    Deferred<std::optional<Bytes>> unixTime;  // 0x54: seconds since 1970 in its first 4 bytes
    // As stored, for callers that want the bytes behind the decoded names.
    std::optional<Bytes> rawFileName;
    std::optional<Bytes> rawDirName;
    std::optional<Bytes> unixMode;   // 0x50: 2 bytes
    std::optional<Bytes> unixOwner;  // 0x51: group id, then user id, 2 bytes each
    std::optional<Bytes> unixUser;   // 0x53, decoded as the names
    std::optional<Bytes> unixGroup;  // 0x52, decoded as the names
    std::optional<Bytes> windowsTimes;
    std::optional<Bytes> os2Info;
    std::optional<Bytes> os9Info;          // 0xCC
    std::optional<MemberComment> comment;  // 0x3F or 0x71
};

struct Lv1Header {
    uint32_t stamp = 0;  // MS-DOS date and time
    Bytes method;
    Deferred<CompType> compType;
    Deferred<int64_t> compSize;  // the skip size at offset 7 minus the chain's size
    int64_t origSize = 0;
    Deferred<DosFileAttr> fileAttr;
    uint8_t attributeByte = 0;
    Deferred<Bytes> pathName;
    Bytes rawPathName;  // as stored, up to its first NUL
    Deferred<int32_t> crc16;
    Deferred<char> osType;
    Bytes extData;
    ExtendedFields ext;
    std::optional<MemberComment> nameComment;  // after the name's NUL; wins over ext.comment
};

struct Lv2Header {
    uint32_t stamp = 0;  // seconds since 1970
    Bytes method;
    Deferred<CompType> compType;
    int64_t compSize = 0;
    int64_t origSize = 0;
    Deferred<DosFileAttr> fileAttr;
    uint8_t attributeByte = 0;
    Deferred<int32_t> crc16;
    Deferred<char> osType;
    ExtendedFields ext;
};

// Level 3 has the fields of level 2; only the widths of its sizes differ.
struct Lv3Header : Lv2Header {};

using Header = std::variant<Lv0Header, Lv1Header, Lv2Header, Lv3Header>;

int headerLevel(const Header& h);
CompType compType(const Header& h);
int64_t compSize(const Header& h);
int64_t origSize(const Header& h);
uint16_t crc16(const Header& h);  // of the member's original bytes

// The member's directory, separators set to sep (for levels 1 to 3: 0xFF becomes
// sep, and a directory name without a final 0xFF still ends with sep).
Bytes dirPart(char sep, const Header& h);
// The member's file name; fails when the header has none to give, except for a
// directory member ("-lhd-", or "-lh0-" of no bytes), whose name may be all directory.
Bytes fileNamePart(const Header& h);

// What a member makes in the output tree. A "-lhd-" member is a directory, or a
// symbolic link when its path holds '|' (link|target); a stored member of no
// bytes and no file name is a directory too.
enum class MemberKind { File, Directory, Link };
MemberKind memberKind(const Header& h);

// The member's modification time in seconds since 1970 UTC, when the header
// gives a usable one.
std::optional<int64_t> memberTime(const Header& h);
// Whether memberTime comes from the MS-DOS date-time (civil time of the
// writer) rather than a count of seconds.
bool timeIsDosStamp(const Header& h);

// Level 0: the extension area of an OS-9 (6809) archiver: "9", and at its byte
// 7 a whole extended header 0xCC of 15 bytes.
bool hasOs9Area(const Lv0Header& h);

// What the archive file as a whole says of its members, beyond any one header.
struct ArchiveContext {
    // Found inside an AmigaOS program (format/Sfx.h, isAmigaProgram).
    bool amigaProgram = false;
    // The caller declared the archive an Amiga archive (--amiga).
    bool amigaDeclared = false;
};

// The member's attribute byte holds Amiga protection bits, not MS-DOS
// attributes: levels 1 to 3 by the OS byte 'A', which only the Amiga
// archivers write; level 0, which has no OS byte, by the archive context,
// unless the member carries a mark of another system (a Unix, OS-9/68k or
// OS-9 extension area, or a method of PMarc's, which only CP/M and MSX-DOS
// archivers write). Fails as the OS byte does.
bool isAmigaMember(const Header& header, const ArchiveContext& context);

struct ParsedHeader {
    Header header;
    // Whether the bytes behind the header are known; if not, why (the archive ended inside it).
    Deferred<> restKnown;
};

// Parses the header at the front of the stream and consumes it, decoding its
// names with `names` (by default, none: the stored bytes); a level-0 Amiga
// member's names (by `context`) as the Amiga's.
ParsedHeader readHeader(InputBuffer& in, const NameDecoder& names = {}, const ArchiveContext& context = {});

}  // namespace lhx
