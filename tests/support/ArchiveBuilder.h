// Archive bytes built by hand, for the unit, end-to-end and API tests, the fuzz
// targets and the bench tools alike (the one writer of archives they share):
// headers of levels 0 to 3 laid out by lhx::HeaderLayout, extended-header
// chains, whole members, and program bytes to put an archive behind. Headers of
// levels 0 and 1 have their checksum (a walk that goes on after damage trusts
// no header without it, and the library's readers open an input only on a
// first header that passes it); a header changed afterwards keeps the old
// one, as a damaged header would, unless withChecksum sets it again. The OS
// byte has a fixed value, the header CRC only where withHeaderCrc sets it;
// crc16 is the CRC-16 of the member's original bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Crc16Reference.h"
#include "format/Header.h"

namespace archive {

namespace at = lhx::HeaderLayout;

inline void appendLE(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// MS-DOS date and time of 1980-01-01 00:00, for levels 0 and 1.
inline constexpr uint32_t dosTimeOf1980January1 = (1u << 21) | (1u << 16);

// The bytes every header level starts with, up to and including the level.
struct FixedPart {
    unsigned byte0 = 0;  // levels 0 and 1: S; level 2: low byte of the header size
    unsigned byte1 = 0;  // levels 0 and 1: checksum; level 2: high byte of the header size
    std::string method = "-lh0-";
    uint32_t sizeAt7 = 0;  // compressed size, or the level-1 skip size
    uint32_t origSize = 0;
    uint32_t time = 0;
    unsigned attr = 0x20;
    unsigned level = 0;
};

inline std::string fixedPart(const FixedPart& f) {
    std::string out;
    out += static_cast<char>(f.byte0);
    out += static_cast<char>(f.byte1);
    out += f.method;
    appendLE(out, f.sizeAt7, 4);
    appendLE(out, f.origSize, 4);
    appendLE(out, f.time, 4);
    out += static_cast<char>(f.attr);
    out += static_cast<char>(f.level);
    return out;
}

// An extended header; its size fields are 2 bytes wide, or 4 at level 3.
struct ExtEntry {
    unsigned type;
    std::string data;
    size_t statedSize(int sizeWidth = 2) const { return data.size() + static_cast<size_t>(sizeWidth) + 1; }
};

// A chain of extended headers from the first size field on, ended by a 0 size.
inline std::string extChain(const std::vector<ExtEntry>& entries, int sizeWidth = 2) {
    std::string out;
    for (const ExtEntry& e : entries) {
        appendLE(out, e.statedSize(sizeWidth), sizeWidth);
        out += static_cast<char>(e.type);
        out += e.data;
    }
    appendLE(out, 0, sizeWidth);
    return out;
}

inline size_t chainSize(const std::vector<ExtEntry>& entries, int sizeWidth = 2) {
    size_t total = 0;
    for (const ExtEntry& e : entries) total += e.statedSize(sizeWidth);
    return total;
}

// Levels 0 and 1: the header with its checksum at offset 1, the sum of its
// bytes 2 to S + 1.
inline std::string withChecksum(std::string header) {
    const auto s = static_cast<size_t>(static_cast<uint8_t>(header[at::sizeByte]));
    unsigned sum = 0;
    for (size_t i = at::method; i < s + 2; ++i) sum += static_cast<uint8_t>(header[i]);
    header[at::checkSum] = static_cast<char>(sum & 0xFF);
    return header;
}

// A level-0 header with the given extension area.
inline std::string level0Header(std::string_view method, std::string_view name, uint32_t compSize, uint32_t origSize,
                                uint16_t crc16, std::string_view ext = {}) {
    const auto size = static_cast<unsigned>(at::level0ExtensionAfterName(static_cast<int64_t>(name.size())) - 2 +
                                            static_cast<int64_t>(ext.size()));
    std::string out = fixedPart({size, 0, std::string(method), compSize, origSize, dosTimeOf1980January1, 0x20, 0});
    out += static_cast<char>(name.size());
    out += name;
    appendLE(out, crc16, 2);
    return withChecksum(out + std::string(ext));
}

// A level-1 header: S covers the name, CRC and OS byte; then the chain.
inline std::string level1Header(std::string_view method, std::string_view name, uint32_t skipSize, uint32_t origSize,
                                uint16_t crc16, const std::vector<ExtEntry>& chain) {
    const auto size = static_cast<unsigned>(at::level1ExtensionAfterName(static_cast<int64_t>(name.size())));
    std::string out = fixedPart({size, 0, std::string(method), skipSize, origSize, dosTimeOf1980January1, 0x20, 1});
    out += static_cast<char>(name.size());
    out += name;
    appendLE(out, crc16, 2);
    out += 'M';
    return withChecksum(out + extChain(chain));  // S reaches into the chain: its first size
}

// A level-2 header whose size is the bytes it actually has.
inline std::string level2Header(std::string_view method, uint32_t compSize, uint32_t origSize, uint16_t crc16,
                                const std::vector<ExtEntry>& chain, uint32_t time = 1118916303) {
    const auto size = static_cast<unsigned>(at::level2FixedSize + static_cast<int64_t>(chainSize(chain)));
    std::string out = fixedPart({size & 0xFF, size >> 8, std::string(method), compSize, origSize, time, 0x20, 2});
    appendLE(out, crc16, 2);
    out += 'U';
    return out + extChain(chain);
}

// A level-3 header: word size 4, a 4-byte header size of the bytes it actually has, 4-byte chain sizes.
inline std::string level3Header(std::string_view method, uint32_t compSize, uint32_t origSize, uint16_t crc16,
                                const std::vector<ExtEntry>& chain, uint32_t time = 1118916303) {
    std::string out = fixedPart({4, 0, std::string(method), compSize, origSize, time, 0x20, 3});
    appendLE(out, crc16, 2);
    out += 'U';
    appendLE(out, static_cast<uint64_t>(at::level3FixedSize) + chainSize(chain, 4), 4);
    return out + extChain(chain, 4);
}

// Levels 1 to 3: the header CRC written into the two bytes at crcAt (the data of
// an extended header 0x00, still 0): the CRC-16 of every byte of the header.
inline std::string withHeaderCrc(std::string header, size_t crcAt) {
    header[crcAt] = header[crcAt + 1] = '\0';
    const uint16_t crc = testcrc::crc16BitByBit(header);
    header[crcAt] = static_cast<char>(crc & 0xFF);
    header[crcAt + 1] = static_cast<char>(crc >> 8);
    return header;
}

// Levels 1 to 3: the header with another operating-system byte (and at level
// 1, where the checksum covers it, the checksum that goes with it).
inline std::string withOsByte(std::string header, char os) {
    const auto level = static_cast<uint8_t>(header[at::level]);
    const int64_t nameLength = static_cast<uint8_t>(header[at::nameLength]);
    header[static_cast<size_t>(level == 1 ? at::level1OsTypeAfterName(nameLength) : at::level2OsType)] = os;
    return level == 1 ? withChecksum(header) : header;
}

// The header (or member) with another level byte, its bytes otherwise as they were.
inline std::string withLevel(std::string header, char level) {
    // Not operator[]: inlined into a caller, GCC takes that for a write past a
    // short string's own buffer (a false -Wstringop-overflow).
    header.replace(static_cast<size_t>(at::level), 1, 1, level);
    return header;
}

inline std::string level0Member(std::string_view method, std::string_view path, std::string_view body,
                                uint32_t origSize, uint16_t crc16) {
    return level0Header(method, path, static_cast<uint32_t>(body.size()), origSize, crc16) + std::string(body);
}

inline std::string storedMember(std::string_view path, std::string_view content) {
    return level0Member("-lh0-", path, content, static_cast<uint32_t>(content.size()), testcrc::crc16BitByBit(content));
}

inline std::string level2Member(std::string_view method, std::string_view dirName, std::string_view fileName,
                                std::string_view body, uint32_t origSize, uint16_t crc16) {
    return level2Header(method, static_cast<uint32_t>(body.size()), origSize, crc16,
                        {{0x01, std::string(fileName)}, {0x02, std::string(dirName)}}) +
           std::string(body);
}

// A stored level-0 member whose header checksum holds.
inline std::string checkedMember(std::string_view path, std::string_view content) {
    return withChecksum(storedMember(path, content));
}

// A level-0 directory member.
inline std::string directory0(std::string_view path) { return level0Member("-lhd-", path, "", 0, 0); }

// Members of levels 1 to 3 whose body is their content (the CRC-16 is the body's),
// whatever the method says.
inline std::string level1Stored(std::string_view name, const std::vector<ExtEntry>& chain, std::string_view body,
                                std::string_view method = "-lh0-") {
    const auto skip = static_cast<uint32_t>(chainSize(chain) + body.size());
    return level1Header(method, name, skip, static_cast<uint32_t>(body.size()), testcrc::crc16BitByBit(body), chain) +
           std::string(body);
}
inline std::string level2Stored(const std::vector<ExtEntry>& chain, std::string_view body,
                                std::string_view method = "-lh0-") {
    const auto size = static_cast<uint32_t>(body.size());
    return level2Header(method, size, size, testcrc::crc16BitByBit(body), chain) + std::string(body);
}
inline std::string level3Stored(const std::vector<ExtEntry>& chain, std::string_view body,
                                std::string_view method = "-lh0-") {
    const auto size = static_cast<uint32_t>(body.size());
    return level3Header(method, size, size, testcrc::crc16BitByBit(body), chain) + std::string(body);
}

// The data of a Unix time extended header (0x54): the time in 4 bytes.
inline std::string unixTimeEntry(uint32_t time) {
    std::string data;
    appendLE(data, time, 4);
    return data;
}

// Program bytes for an archive to sit behind: the signature, then code that
// holds nothing like a method identifier, `size` bytes in all.
inline std::string program(std::string_view signature, size_t size) {
    std::string out(signature);
    while (out.size() < size) out += "\x90\xCD\x21 mov ax, 4C00h; int 21h; call near; ret; data ";
    out.resize(size);
    return out;
}

// A member of an archive of levels 0 to 2, and how many of its bytes are its
// header (at level 1 the extended headers too, which the skip size covers).
struct MemberBytes {
    std::string bytes;
    size_t headerSize = 0;
};

// The members of a well-formed archive, in order, up to its end marker.
inline std::vector<MemberBytes> splitMembers(const std::string& archive) {
    std::vector<MemberBytes> members;
    for (size_t p = 0; p < archive.size() && archive[p] != '\0';) {
        const auto le = [&](size_t at, int width) {
            uint64_t value = 0;
            for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(archive[p + at + i]);
            return static_cast<size_t>(value);
        };
        const int level = static_cast<uint8_t>(archive[p + 20]);
        const size_t fixedPart = level == 2 ? le(0, 2) : static_cast<uint8_t>(archive[p]) + size_t{2};
        size_t headerSize = fixedPart;
        for (size_t entry = le(fixedPart - 2, 2); level == 1 && entry != 0; entry = le(headerSize - 2, 2)) {
            headerSize += entry;
        }
        const size_t size = fixedPart + le(7, 4);
        members.push_back({archive.substr(p, size), headerSize});
        p += size;
    }
    return members;
}

}  // namespace archive
