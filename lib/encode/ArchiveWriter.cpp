#include "encode/ArchiveWriter.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/Crc16.h"
#include "common/Error.h"
#include "encode/StaticHuffmanEncoder.h"

namespace lhx {

namespace {

constexpr size_t headSize = 64 * 1024;

std::string shown(const MemberDescription& member) {
    std::string out = "\"";
    for (size_t k = 0; k < member.path.size(); ++k) {
        if (k > 0) out += '/';
        out += member.path[k];
    }
    out += '"';
    return escapeControlBytes(out);
}

[[noreturn]] void changedSize(const MemberDescription& member, uint64_t got, uint64_t announced) {
    const std::string what = got > announced ? "more than the " + std::to_string(announced)
                                             : std::to_string(got) + " bytes, not the " + std::to_string(announced);
    fail("cannot archive " + shown(member) + ": its source gave " + what + " bytes announced", ErrorCode::Io);
}

}  // namespace

void MemoryArchiveSink::rewrite(uint64_t offset, std::span<const uint8_t> bytes) {
    if (offset + bytes.size() > bytes_.size()) fail("rewrite past the end of the archive", ErrorCode::Usage);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

size_t MemorySource::read(std::span<uint8_t> into) {
    const size_t n = std::min(into.size(), bytes_.size() - at_);
    if (n > 0) std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
}

std::vector<size_t> memberOrder(const std::vector<MemberDescription>& members) {
    std::vector<std::vector<std::string>> keys;
    keys.reserve(members.size());
    for (const MemberDescription& m : members) keys.push_back(normalisedPath(m.path));
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    return order;
}

ArchiveWriter::ArchiveWriter(ArchiveSink& sink, WriterOptions options) : sink_(sink), options_(std::move(options)) {
    if (options_.method != CompType::LH0 && !isEncodedMethod(options_.method)) {
        fail("the method " + std::string(methodIdentifier(options_.method)) + " is not written", ErrorCode::Usage);
    }
    if (options_.level < minLevel || options_.level > maxLevel) {
        fail("the compression level must be 1 to 9", ErrorCode::Usage);
    }
    if (options_.header.level < 0 || options_.header.level > 2) {
        fail("header level " + std::to_string(options_.header.level) + " is not written", ErrorCode::Usage);
    }
}

AddResult ArchiveWriter::add(const MemberDescription& member, MemberSource* source) {
    if (finished_) fail("the archive is finished", ErrorCode::Usage);
    const StoredPath path = storedPath(member, options_.header.names, options_.header.toCp932);
    AddResult result;
    if (!path.warning.empty()) result.warnings.push_back(path.warning);
    if (options_.header.level == 0 && path.codePage != 0) {
        result.warnings.push_back(shown(member) + ": level 0 cannot name the code page of a non-ASCII path");
    }
    std::vector<std::string> key = path.directories;
    if (!path.name.empty()) key.push_back(path.name);
    if (!paths_.insert(key).second) {
        result.warnings.push_back(shown(member) + ": a member of the same path is already in the archive; skipped");
        return result;
    }
    BodyFacts body;
    if (member.type != MemberType::File) {
        body.method = CompType::LHD;
        const std::vector<uint8_t> header = buildHeader(member, path, body, options_.header);
        sink_.put(header);
    } else {
        body.method = options_.method;
        body.origSize = member.size.value_or(0);
        body.large = member.size && *member.size > 0xFFFFFFFF;
        const uint64_t headerStart = sink_.position();
        const std::vector<uint8_t> provisional = buildHeader(member, path, body, options_.header);
        sink_.put(provisional);
        writeBody(member, source, body, sink_.position());
        const std::vector<uint8_t> header = buildHeader(member, path, body, options_.header);
        if (header.size() != provisional.size()) fail("a header changed its size", ErrorCode::Usage);
        sink_.rewrite(headerStart, header);
    }
    result.written = true;
    result.method = body.method;
    result.origSize = body.origSize;
    result.compSize = body.compSize;
    return result;
}

void ArchiveWriter::writeBody(const MemberDescription& member, MemberSource* source, BodyFacts& body,
                              uint64_t bodyStart) {
    buffer_.resize(headSize);
    size_t filled = 0;
    bool ended = source == nullptr;
    const std::optional<uint64_t> announced = member.size;
    while (!ended && filled < buffer_.size()) {
        const size_t n = source->read(std::span(buffer_).subspan(filled));
        if (n == 0) ended = true;
        filled += n;
    }
    if (!ended && announced && filled == *announced) {
        // A member of exactly the buffer's size: whether it ends here decides the store.
        uint8_t extra = 0;
        ended = source->read(std::span(&extra, 1)) == 0;
        if (!ended) changedSize(member, filled + 1, *announced);
    }
    const std::span<const uint8_t> head(buffer_.data(), filled);
    if (announced && (ended ? filled != *announced : filled > *announced)) changedSize(member, filled, *announced);
    uint16_t crc = crc16Update(0, head);
    uint64_t total = filled;
    // A body takes at least 7 bytes: up to 7 bytes are always stored.
    if (options_.method == CompType::LH0 || (ended && filled <= 7)) {
        if (!ended) {
            sink_.put(head);
            for (;;) {
                const size_t n = source->read(buffer_);
                if (n == 0) break;
                const std::span<const uint8_t> piece(buffer_.data(), n);
                sink_.put(piece);
                crc = crc16Update(crc, piece);
                total += n;
                if (announced && total > *announced) changedSize(member, total, *announced);
            }
        } else {
            sink_.put(head);
        }
        if (announced && total != *announced) changedSize(member, total, *announced);
        body.method = CompType::LH0;
        body.compSize = total;
        body.origSize = total;
        body.crc = crc;
        return;
    }
    if (!ended && !announced) body.large = false;
    const bool canStore = ended || source->rewindable();
    StaticHuffmanEncoder encoder(options_.method, options_.level);
    encoder.write(head, sink_);
    bool stopped = false;
    auto reached = [&]() { return canStore && announced && encoder.bytesOut() >= *announced; };
    stopped = reached();
    while (!ended && !stopped) {
        const size_t n = source->read(buffer_);
        if (n == 0) break;
        const std::span<const uint8_t> piece(buffer_.data(), n);
        crc = crc16Update(crc, piece);
        total += n;
        if (announced && total > *announced) changedSize(member, total, *announced);
        encoder.write(piece, sink_);
        stopped = reached();
    }
    if (!stopped) {
        if (announced && total != *announced) changedSize(member, total, *announced);
        encoder.finish(sink_);
        body.compSize = sink_.position() - bodyStart;
        body.origSize = total;
        body.crc = crc;
        body.method = options_.method;
        if (body.compSize < total || !canStore) return;
    }
    sink_.truncate(bodyStart);
    body.method = CompType::LH0;
    if (ended) {
        sink_.put(head);
        body.compSize = total;
        body.origSize = total;
        body.crc = crc;
        return;
    }
    storeAgain(member, *source, body);
}

void ArchiveWriter::storeAgain(const MemberDescription& member, MemberSource& source, BodyFacts& body) {
    source.rewind();
    uint16_t crc = 0;
    uint64_t total = 0;
    for (;;) {
        const size_t n = source.read(buffer_);
        if (n == 0) break;
        const std::span<const uint8_t> piece(buffer_.data(), n);
        sink_.put(piece);
        crc = crc16Update(crc, piece);
        total += n;
        if (member.size && total > *member.size) changedSize(member, total, *member.size);
    }
    if (member.size && total != *member.size) changedSize(member, total, *member.size);
    body.compSize = total;
    body.origSize = total;
    body.crc = crc;
}

void ArchiveWriter::finish() {
    if (finished_) fail("the archive is finished", ErrorCode::Usage);
    const uint8_t end = 0;
    sink_.put(std::span(&end, 1));
    finished_ = true;
}

}  // namespace lhx
