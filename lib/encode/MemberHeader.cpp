/*
 * Turns a member's description into the bytes of its archive header at level 0, 1 or 2. storedPath
 * comes first: it normalises the path, refuses names the header cannot carry, settles one encoding
 * for the member's texts and splits the result into directories and a final name. buildHeader then
 * lays out that result with the body's sizes, CRC and method; levels 1 and 2 move what has no
 * fixed field into a chain of extended headers. Size fields, checksum and header CRC are first
 * written as zero and patched once the bytes they depend on are in place.
 */
#include "encode/MemberHeader.h"

#include <algorithm>
#include <ctime>

#include "common/Crc16.h"
#include "common/Error.h"
#include "format/Time.h"
#include "format/names/NameCodec.h"

namespace lhx {

namespace {

// The path limits count bytes as stored, after any conversion to CP932, not characters.
constexpr size_t maxComponent = 255;
constexpr size_t maxPath = 1023;
constexpr size_t warnPath = 499;
// The header's size byte holds 34 plus the name, so 255 - 34 = 221 bytes are left for it.
constexpr size_t maxLevel0Name = 221;
// As for level 0, but with 25 fixed bytes counted: 255 - 25 = 230.
constexpr size_t maxLevel1Name = 230;
// Counts the type byte and the following size field too, so the data may take 4093 bytes.
constexpr size_t maxExtHeader = 4096;
constexpr size_t maxLevel2Header = 65535;

[[noreturn]] void refuse(const std::vector<std::string>& path, const std::string& why) {
    fail("cannot archive \"" + escapeControlBytes(joinedPath(path, '/')) + "\": " + why, ErrorCode::Usage);
}

bool isDrivePrefix(const std::string& c) {
    return c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

bool hasHighByte(std::string_view bytes) { return !isAscii(bytes); }

// UTF-8 (already checked) as UTF-16 little-endian.
std::string utf16le(std::string_view utf8) {
    // The lead byte gives the number of continuation bytes, each adding six bits. Code points from
    // 0x10000 up become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and
    // 0xDE00.
    std::string out;
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        uint32_t c = b;
        size_t extra = 0;
        if (b >= 0xF0) {
            c = b & 0x07u;
            extra = 3;
        } else if (b >= 0xE0) {
            c = b & 0x0Fu;
            extra = 2;
        } else if (b >= 0xC0) {
            c = b & 0x1Fu;
            extra = 1;
        }
        // The bound on i + k keeps a sequence cut off at the end from reading past the text.
        for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
// Takes 64 bits but keeps the low 32, so the caller has to check the range where the upper half
// matters.
void put32(std::vector<uint8_t>& out, uint64_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>((v >> (8 * k)) & 0xFF));
}
void putBytes(std::vector<uint8_t>& out, std::string_view bytes) {
    for (const char c : bytes) out.push_back(static_cast<uint8_t>(c));
}
void set16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// One extended header without its size field. On disk it takes data.size() + 3 bytes: the type,
// the data and the two-byte size of the header after it.
struct ExtHeader {
    uint8_t type;
    std::string data;
};

std::string le(uint64_t v, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    return out;
}

// Ids that do not fit 16 bits all become 65534, so 70000 is stored as 65534 while 65535 stays as
// it is.
uint16_t storedId(uint32_t id) { return id > 0xFFFF ? uint16_t{65534} : static_cast<uint16_t>(id); }

// The extended headers of levels 1 and 2 after 0x00, in the order written.
std::vector<ExtHeader> extHeaders(const MemberDescription& member, const StoredPath& path, const BodyFacts& body,
                                  const HeaderOptions& options, bool fileNameInExt) {
    std::vector<ExtHeader> chain;
    std::string dirName;
    // Each directory is closed by 0xFF, the last one too: "a", "b" becomes a FF b FF. This is why
    // storedPath refuses the byte 0xFF inside a name.
    for (const std::string& d : path.directories) dirName += d + '\xFF';
    const bool fixedName = !fileNameInExt && !path.name.empty();
    // A name kept in the fixed part of level 1 is ASCII by buildHeader's choice, so only texts
    // that go into the chain can call for a code page header.
    const bool high = hasHighByte(dirName) || (!fixedName && hasHighByte(path.name));
    if (path.codePage != 0 && high) chain.push_back({0x46, le(path.codePage, 4)});
    if (fileNameInExt) chain.push_back({0x01, path.name});
    if (!dirName.empty()) chain.push_back({0x02, dirName});
    if (path.utf16) {
        if (!path.name.empty()) chain.push_back({0x44, path.utf16Name});
        std::string dirs16;
        // The UTF-16 separator is the unit 0xFFFF, which reads the same in either byte order.
        for (const std::string& d : path.utf16Dirs) dirs16 += d + "\xFF\xFF";
        if (!dirs16.empty()) chain.push_back({0x45, dirs16});
    }
    chain.push_back({0x50, le(storedMode(member, options.attributes), 2)});
    const uint32_t gid = options.attributes ? member.gid : 0;
    const uint32_t uid = options.attributes ? member.uid : 0;
    // Group first, then user; the level 0 tail has them the other way round.
    chain.push_back({0x51, le(storedId(gid), 2) + le(storedId(uid), 2)});
    if (options.ownerNames && options.attributes) {
        if (!member.groupName.empty()) chain.push_back({0x52, member.groupName});
        if (!member.userName.empty()) chain.push_back({0x53, member.userName});
    }
    // Level 1's fixed time field is a local DOS time in two-second steps, so the exact Unix time
    // travels here. Level 2 has it in the fixed part.
    if (options.level == 1) chain.push_back({0x54, le(unixTime(member.time), 4)});
    // Carries the full 64-bit sizes, since level 2's fixed fields keep only their low 32 bits.
    if (options.level == 2 && body.large) chain.push_back({0x42, le(body.compSize, 8) + le(body.origSize, 8)});
    for (const ExtHeader& h : chain) {
        if (h.data.size() + 3 > maxExtHeader) {
            refuse(member.path, "an extended header would exceed " + std::to_string(maxExtHeader) + " bytes");
        }
    }
    return chain;
}

// Each header is followed by the size field of its successor. The first header's own size field
// must already be in the output, which putCrcOsAndChain sees to.
void putChain(std::vector<uint8_t>& out, const std::vector<ExtHeader>& chain) {
    for (const ExtHeader& h : chain) {
        out.push_back(h.type);
        putBytes(out, h.data);
        put16(out, 0);  // the next size, set when known
    }
}

size_t chainSize(const std::vector<ExtHeader>& chain) {
    size_t total = 0;
    for (const ExtHeader& h : chain) total += h.data.size() + 3;
    return total;
}

// Sets the size fields of a chain written from `first` (the first size field's offset).
void setChainSizes(std::vector<uint8_t>& out, size_t first, const std::vector<ExtHeader>& chain) {
    // A size counts type, data and the next size field, so adding it to the field's offset lands
    // on the next field. With the first field at 24 and two data bytes, the size is 5 and the next
    // field is at 29. The last field becomes 0 and ends the chain.
    size_t at = first;
    for (const ExtHeader& h : chain) {
        set16(out, at, static_cast<uint32_t>(h.data.size() + 3));
        at += h.data.size() + 3;
    }
    set16(out, at, 0);
}

void putMethod(std::vector<uint8_t>& out, CompType method) { putBytes(out, methodIdentifier(method)); }

// How levels 1 and 2 end their fixed part: the member's CRC-16, the OS byte
// and the size of the first extended header, then the chain itself.
void putCrcOsAndChain(std::vector<uint8_t>& out, uint16_t crc, const std::vector<ExtHeader>& chain) {
    put16(out, crc);
    out.push_back('U');
    const size_t first = out.size();
    put16(out, 0);
    putChain(out, chain);
    setChainSizes(out, first, chain);
}

}  // namespace

std::string joinedPath(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += separator;
        out += parts[k];
    }
    return out;
}

// Makes the path relative: empty and "." components are dropped, and a drive prefix is cut from
// the first one, so "C:", ".", "a" gives just "a" and "C:a" gives "a". A ".." is kept here for
// storedPath to refuse.
std::vector<std::string> normalisedPath(const std::vector<std::string>& path) {
    std::vector<std::string> out;
    for (size_t k = 0; k < path.size(); ++k) {
        std::string c = path[k];
        if (out.empty() && k == 0 && isDrivePrefix(c)) c.erase(0, 2);
        if (c.empty() || c == ".") continue;
        out.push_back(std::move(c));
    }
    return out;
}

// The Unix mode with its file type bits. Permissions are masked to 07777 so that they cannot alter
// the type; without them, or with attributes off, fixed defaults apply. A link is 0777 whatever
// its permissions.
uint16_t storedMode(const MemberDescription& member, bool attributes) {
    switch (member.type) {
    case MemberType::Link:
        return 0120777;
    case MemberType::Directory:
        return static_cast<uint16_t>(040000 | (attributes && member.permissions ? *member.permissions & 07777 : 0755));
    case MemberType::File:
        break;
    }
    const uint32_t fallback = member.executable ? 0755 : 0644;
    return static_cast<uint16_t>(0100000 | (attributes && member.permissions ? *member.permissions & 07777 : fallback));
}

// Clamps to the unsigned 32-bit range: times before 1970 become 0, times too late become
// 0xFFFFFFFF.
uint32_t unixTime(int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > int64_t{0xFFFFFFFF}) return 0xFFFFFFFF;
    return static_cast<uint32_t>(seconds);
}

// Packs local time as year - 1980, month, day, hour, minute and half seconds, from the top bit
// down: 2024-02-03 04:05:07 gives 0x584320A3, the odd second lost. Years outside 1980 to 2107 take
// the nearest end of the range, and a failed conversion takes the earliest date.
uint32_t dosDateTime(int64_t seconds, const ToCivilTime& local) {
    std::optional<CivilTime> civil;
    if (local) {
        civil = local(seconds);
    } else {
        const auto t = static_cast<std::time_t>(seconds);
        std::tm tm{};
#ifdef _WIN32
        // localtime_s reports success as 0 and localtime_r as a non-null pointer; whichever test
        // is compiled guards the one assignment after the #endif.
        if (localtime_s(&tm, &t) == 0)
#else
        if (localtime_r(&t, &tm) != nullptr)
#endif
            civil = CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    constexpr uint32_t earliest = 0x00210000;  // 1980-01-01 00:00:00
    constexpr uint32_t latest = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    if (!civil) return earliest;
    if (civil->year < 1980) return earliest;
    if (civil->year > 2107) return latest;
    // A leap second of 60 is brought down to 59 first, so the seconds field stays at 29 or less.
    return (static_cast<uint32_t>(civil->year - 1980) << 25) | (static_cast<uint32_t>(civil->month) << 21) |
           (static_cast<uint32_t>(civil->day) << 16) | (static_cast<uint32_t>(civil->hour) << 11) |
           (static_cast<uint32_t>(civil->minute) << 5) | static_cast<uint32_t>(std::min(civil->second, 59) / 2);
}

uint8_t headerChecksum(const uint8_t* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t k = 0; k < count; ++k) sum += bytes[k];
    return static_cast<uint8_t>(sum & 0xFF);
}

// Checks run on the normalised components before any conversion, while the error messages show the
// path as given. With Raw names the bytes are taken as they are: no UTF-8 check, no conversion,
// code page 0.
StoredPath storedPath(const MemberDescription& member, StoredNames names, const Utf8ToCp932& toCp932) {
    const std::vector<std::string>& given = member.path;
    std::vector<std::string> path = normalisedPath(given);
    if (path.empty()) refuse(given, "the path is empty");
    const bool link = member.type == MemberType::Link;
    for (const std::string& c : path) {
        if (c == "..") refuse(given, "a \"..\" component is refused");
        if (c.find('\xFF') != std::string::npos) refuse(given, "a name holds the byte 0xFF");
        if (c.find('\\') != std::string::npos) refuse(given, "a name holds a '\\'");
        if (names != StoredNames::Raw && !isUtf8(c)) refuse(given, "a name is not UTF-8 text");
        // The '|' divides a link's path from its target, so it is refused in the paths of links
        // and directories; a plain file may have one.
        if ((member.type == MemberType::Directory || link) && c.find('|') != std::string::npos) {
            refuse(given, link ? "a link's path holds a '|'" : "a directory's path holds a '|'");
        }
    }
    if (link) {
        if (member.linkTarget.empty()) refuse(given, "a link without a target");
        if (member.linkTarget.find('\xFF') != std::string::npos) refuse(given, "the link target holds the byte 0xFF");
        if (names != StoredNames::Raw && !isUtf8(member.linkTarget)) {
            refuse(given, "the link target is not UTF-8 text");
        }
    }

    // Every text of the member in one encoding.
    std::vector<std::string> texts = path;
    if (link) texts.push_back(member.linkTarget);
    uint32_t codePage = 0;
    bool anyHigh = false;
    for (const std::string& t : texts) anyHigh = anyHigh || hasHighByte(t);
    // Pure ASCII texts leave the code page at 0, as they need none.
    if (anyHigh && names != StoredNames::Raw) {
        codePage = 65001;
        if (names == StoredNames::Cp932 && toCp932) {
            std::vector<std::string> converted;
            for (const std::string& t : texts) {
                std::optional<std::string> c = toCp932(t);
                // A trail byte 0x5C or 0x7C would be a separator or a link's '|' to a reader of bytes.
                if (!c || c->find_first_of("\xFF\\") != std::string::npos ||
                    std::count(c->begin(), c->end(), '|') != std::count(t.begin(), t.end(), '|')) {
                    // Leaves converted shorter than texts, so one unsuitable text keeps the whole
                    // member in UTF-8. A character such as 0x83 0x5C in CP932 ends up here because
                    // its second byte is a backslash.
                    break;
                }
                converted.push_back(std::move(*c));
            }
            if (converted.size() == texts.size()) {
                texts = std::move(converted);
                codePage = 932;
            }
        }
    }

    StoredPath out;
    out.codePage = codePage;
    out.utf16 = names == StoredNames::Utf8Utf16;
    std::string whole =
        joinedPath(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(path.size())), '/');
    // The same path in its original bytes, for the UTF-16 names and the warning, which must not be
    // built from converted text.
    std::string whole8 = joinedPath(path, '/');
    if (link) {
        whole += "|" + texts.back();
        whole8 += "|" + member.linkTarget;
    }
    out.length = whole.size();
    // Splits the joined string, target included, so slashes in a link's target make directories
    // too: "dir/link" with target "a/b" gives directories "dir" and "link|a" and the name "b".
    auto split = [](const std::string& s, std::vector<std::string>& dirs, std::string& name) {
        size_t from = 0;
        for (size_t at = s.find('/'); at != std::string::npos; at = s.find('/', from)) {
            dirs.push_back(s.substr(from, at - from));
            from = at + 1;
        }
        name = s.substr(from);
    };
    // A directory has no final name; all its components go into the directory list.
    if (member.type == MemberType::Directory) {
        out.directories.assign(texts.begin(), texts.end());
        if (out.utf16) {
            for (const std::string& c : path) out.utf16Dirs.push_back(utf16le(c));
        }
    } else {
        split(whole, out.directories, out.name);
        if (out.utf16) {
            std::vector<std::string> dirs8;
            std::string name8;
            split(whole8, dirs8, name8);
            for (const std::string& d : dirs8) out.utf16Dirs.push_back(utf16le(d));
            out.utf16Name = utf16le(name8);
        }
    }
    for (const std::string& c : out.directories) {
        if (c.size() > maxComponent) refuse(given, "a name is longer than 255 bytes");
    }
    if (out.name.size() > maxComponent) refuse(given, "a name is longer than 255 bytes");
    if (out.length > maxPath) refuse(given, "the path is longer than 1023 bytes");
    if (out.length > warnPath) {
        out.warning = "\"";
        out.warning += escapeControlBytes(whole8);
        out.warning += "\": paths longer than 499 bytes are cut by some readers";
    }
    return out;
}

std::vector<uint8_t> buildHeader(const MemberDescription& member, const StoredPath& path, const BodyFacts& body,
                                 const HeaderOptions& options) {
    // Expects path to come from storedPath for the same member, and the body's sizes and CRC to be
    // final.
    const bool directory = member.type == MemberType::Directory;
    const bool fits32 = body.compSize <= 0xFFFFFFFF && body.origSize <= 0xFFFFFFFF;
    // Sizes beyond 32 bits pass only at level 2 with large set, because that flag is what adds the
    // 64-bit size header.
    if (!fits32 && (options.level != 2 || !body.large)) {
        refuse(member.path, options.level == 2 ? "a member of unknown size reached 4 GiB"
                                               : "members of 4 GiB or more need header level 2");
    }
    std::vector<uint8_t> out;
    if (options.level == 0) {
        std::string name;
        for (const std::string& d : path.directories) name += d + '\\';
        name += path.name;
        if (name.size() > maxLevel0Name) refuse(member.path, "the path is longer than 221 bytes, the limit of level 0");
        // Counts the bytes after this one and the checksum: 20 up to the name's length byte, the
        // name, then 14 from the CRC to the group id.
        out.push_back(static_cast<uint8_t>(34 + name.size()));
        out.push_back(0);
        putMethod(out, body.method);
        put32(out, body.compSize);
        put32(out, body.origSize);
        put32(out, dosDateTime(member.time, options.localTime));
        out.push_back(member.type == MemberType::File ? 0x20 : 0x10);
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(name.size()));
        putBytes(out, name);
        put16(out, body.crc);
        out.push_back('U');
        out.push_back(0);
        put32(out, unixTime(member.time));
        put16(out, storedMode(member, options.attributes));
        put16(out, storedId(options.attributes ? member.uid : 0));
        put16(out, storedId(options.attributes ? member.gid : 0));
        out[1] = headerChecksum(out.data() + 2, out.size() - 2);
        return out;
    }
    if (options.level == 1) {
        // The name stays in the fixed part only if it fits the size byte and is ASCII; otherwise
        // the fixed name is empty and header 0x01 carries it. A directory has neither.
        const bool fixed = !directory && path.name.size() <= maxLevel1Name && !hasHighByte(path.name);
        const std::string name = fixed ? path.name : std::string();
        const bool inExt = !directory && !fixed;
        const std::vector<ExtHeader> chain = extHeaders(member, path, body, options, inExt);
        const size_t total = chainSize(chain);
        out.push_back(static_cast<uint8_t>(25 + name.size()));
        out.push_back(0);
        putMethod(out, body.method);
        // Level 1 counts the extended headers as part of the packed size, so the field is the body
        // plus the chain.
        put32(out, body.compSize + total);
        put32(out, body.origSize);
        put32(out, dosDateTime(member.time, options.localTime));
        out.push_back(0x20);
        out.push_back(1);
        out.push_back(static_cast<uint8_t>(name.size()));
        putBytes(out, name);
        putCrcOsAndChain(out, body.crc, chain);
        // The body alone may fit in 32 bits while the chain takes the sum past them, which the
        // check at the top cannot see.
        if (body.compSize + total > 0xFFFFFFFF) refuse(member.path, "members of 4 GiB or more need header level 2");
        // Covers the fixed part through the first size field, as out[0] says, and leaves out the
        // chain.
        out[1] = headerChecksum(out.data() + 2, static_cast<size_t>(out[0]));
        return out;
    }
    if (options.level != 2) fail("header level " + std::to_string(options.level) + " is not written", ErrorCode::Usage);
    const std::vector<ExtHeader> rest = extHeaders(member, path, body, options, true);
    // Header 0x00 must stay first: its two zero bytes are where the header CRC goes.
    std::vector<ExtHeader> chain{{0x00, std::string(2, '\0')}};
    chain.insert(chain.end(), rest.begin(), rest.end());
    size_t size = 26 + chainSize(chain);
    // A size that is a multiple of 256 would make the header's first byte 0, which readers take
    // for the end of the archive. One more data byte in header 0x00 avoids it: 256 becomes 257,
    // stored as 01 01.
    if (size % 256 == 0) {
        chain[0].data.push_back('\0');
        ++size;
    }
    if (size > maxLevel2Header) refuse(member.path, "the header would exceed 65535 bytes");
    put16(out, static_cast<uint32_t>(size));
    putMethod(out, body.method);
    put32(out, body.compSize & 0xFFFFFFFF);
    put32(out, body.origSize & 0xFFFFFFFF);
    put32(out, unixTime(member.time));
    out.push_back(0x20);
    out.push_back(2);
    putCrcOsAndChain(out, body.crc, chain);
    // Computed over the whole header while the CRC's own bytes are still zero, so nothing may be
    // changed after it. Offset 27 is the first data byte of header 0x00: 26 fixed bytes, then its
    // type.
    const uint16_t crc = crc16Update(0, out);
    set16(out, 27, crc);
    return out;
}

}  // namespace lhx
