/*
 * Decides whether a member is wrapped in a MacBinary header and how long the fork to hand out is.
 * The entry's own fields pick the candidates; the 128 header bytes are then matched against the
 * stored file name and original size. MacBinaryFork::next calls startsFork when collecting ends
 * without a failure, and counts down the forkLeft_ it sets.
 */
#include "format/MacBinary.h"

#include <algorithm>

namespace lhx {

namespace {

uint32_t bigEndian32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

bool allZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Seconds from 1904-01-01, the Mac's epoch, to 1970-01-01.
constexpr uint32_t macEpochTo1970 = 2082844800;

}  // namespace

bool isMacBinaryCandidate(const Entry& entry) {
    // ok() comes before get(), which would raise the failure stored for a cut-off OS byte.
    return entry.kind == MemberKind::File && entry.level >= 1 && entry.osType.ok() && entry.osType.get() == 'm' &&
           entry.origSize >= static_cast<int64_t>(macBinaryHeaderSize);
}

std::string_view macBinaryFileName(const Entry& entry) {
    const std::string_view name = entry.rawName;
    // Directory levels end in 0xFF at levels 1 to 3; a level-1 name may hold '\\' or '/' of its own.
    const size_t separator = name.find_last_of("\xFF\\/");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

std::optional<uint64_t> macBinaryForkLength(std::span<const uint8_t, macBinaryHeaderSize> header,
                                            std::string_view fileName, int64_t origSize) {
    const size_t nameLength = header[1];
    // The limit of 63 keeps 65 - (2 + nameLength) below from wrapping: at 63 it is 0.
    if (header[0] != 0 || nameLength > 63 || nameLength != fileName.size()) return std::nullopt;
    if (!std::equal(fileName.begin(), fileName.end(), header.begin() + 2)) return std::nullopt;
    // The rest of the name field, the two reserved bytes and everything after the modification time.
    if (!allZero(header.subspan(2 + nameLength, 65 - (2 + nameLength))) || header[74] != 0 || header[82] != 0 ||
        !allZero(header.subspan(99))) {
        return std::nullopt;
    }
    if (bigEndian32(header, 95) < macEpochTo1970) return std::nullopt;
    // 64-bit lengths keep the sum below from wrapping. A lone 100-byte fork gives (100 + 128 +
    // 127) / 128 * 128 = 256.
    const uint64_t dataLength = bigEndian32(header, 83);
    const uint64_t resourceLength = bigEndian32(header, 87);
    const uint64_t padded = (dataLength + resourceLength + macBinaryHeaderSize + macBinaryHeaderSize - 1) /
                            macBinaryHeaderSize * macBinaryHeaderSize;
    if (origSize < 0 || padded != static_cast<uint64_t>(origSize)) return std::nullopt;
    // Two empty forks give 0, not nullopt: the member still counts as MacBinary and yields no
    // bytes.
    return dataLength > 0 ? dataLength : resourceLength;
}

bool MacBinaryFork::startsFork() {
    // Fewer than 128 bytes were decoded, so next hands them out as they are.
    if (held_ < header_.size()) return false;
    const std::optional<uint64_t> fork = macBinaryForkLength(header_, fileName_, origSize_);
    if (!fork) return false;
    forkLeft_ = *fork;
    macInfo_ = macInfoOf(header_);
    return true;
}

}  // namespace lhx
