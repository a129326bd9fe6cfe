#include "api/ArchiveUpdate.h"

#include <algorithm>
#include <array>

#include "common/Error.h"
#include "decode/Archive.h"
#include "decode/OpenArchive.h"
#include "encode/MemberHeader.h"

namespace lhx {

namespace {

// The member's own path in components, '|' and the link's target cut off.
std::vector<std::string> ownPathOf(const Header& header, MemberKind kind) {
    std::string text = dirPart('/', header) + fileNamePart(header);
    if (kind == MemberKind::Link) text.erase(text.find('|'));
    std::vector<std::string> components;
    size_t from = 0;
    for (;;) {
        const size_t to = text.find('/', from);
        components.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return normalisedPath(components);
}

}  // namespace

void walkOldMembers(ArchiveInput& archive, const std::string& name, const NameDecoder& names,
                    const std::function<void(const OldMember&)>& visit) {
    const ArchiveOpening opening = openArchive(archive, name);
    if (opening.failure) throw *opening.failure;
    if (opening.embedded) fail(name + ": an archive inside a program is not updated", ErrorCode::Usage);
    const uint64_t fileSize = archive.size();
    MemberSequence members(archive, false, names);
    // Every header checked as a walk past damage checks it (method identifier,
    // checksum or header CRC-16, chain, a member that fits the file): a header
    // the plain walk would take on trust is not copied into a new archive.
    members.enableRecovery(0, fileSize);
    while (members.next()) {
        const Header& header = members.header();
        OldMember member;
        member.kind = memberKind(header);
        member.path = ownPathOf(header, member.kind);
        member.time = memberTime(header);
        member.offset = members.headerOffset();
        const uint64_t bodySize = static_cast<uint64_t>(compSize(header));
        member.size = members.position() - member.offset + bodySize;
        if (member.offset + member.size > fileSize) {
            fail(name + ": the archive ends inside the member at offset " + std::to_string(member.offset),
                 ErrorCode::Format);
        }
        visit(member);
    }
}

void copyOldMember(RandomAccess& archive, const std::string& name, const OldMember& member, ByteSink& sink) {
    std::array<uint8_t, 64 * 1024> buffer;
    uint64_t at = member.offset;
    const uint64_t end = member.offset + member.size;
    while (at < end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at));
        const size_t got = archive.readAt(at, buffer.data(), want);
        if (got == 0) {
            fail(name + ": the archive ends inside the member at offset " + std::to_string(member.offset),
                 ErrorCode::Format);
        }
        sink.put(std::span<const uint8_t>(buffer.data(), got));
        at += got;
    }
}

}  // namespace lhx
