#include "decode/Archive.h"

#include <algorithm>
#include <cstdio>

#include "common/Crc16.h"
#include "common/MemoryInput.h"
#include "format/Sfx.h"

namespace lhx {

namespace {

std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// A header that passes every check starts at k of the window, and its member
// ends within `left` bytes of the window's start (UINT64_MAX: not known).
bool headerAt(std::span<const uint8_t> window, size_t k, uint64_t left) {
    namespace at = HeaderLayout;
    const size_t identifierEnd = k + at::method + at::methodLength;
    if (identifierEnd > window.size() || window[k + at::method] != '-' || window[identifierEnd - 1] != '-')
        return false;
    if (!isMethodIdentifier(
            std::string_view(reinterpret_cast<const char*>(window.data() + k + at::method), at::methodLength))) {
        return false;
    }
    // The buffered bytes the search looks at, as a file of their own.
    MemoryInput file(window);
    const std::optional<uint64_t> end = candidateEnd(file, k);
    return end && *end <= left;
}

}  // namespace

ErrorCode memberFailureCode(const Error& failure, const Entry& entry) {
    if (failure.code() != ErrorCode::Format) return failure.code();
    return !entry.method.ok() || !isDecoded(entry.method.get()) ? ErrorCode::Unsupported : ErrorCode::Format;
}

MemberDecoding startDecoding(const Header& header) {
    const CompType type = compType(header);
    if (!isDecoded(type)) fail("readLHA:not supported compress type:" + std::string(displayName(type)));
    const MethodDecoder decoder = methodOf(type).decoder;
    if (decoder == MethodDecoder::Stored) return StoredData{};
    const int64_t size = origSize(header);
    if (size <= 0) return NoData{};
    switch (decoder) {
    case MethodDecoder::StaticHuffman:
        return MemberDecoding(std::in_place_type<StaticHuffmanDecoding>, *staticHuffmanParams(header), size);
    case MethodDecoder::AdaptiveHuffman:
        return MemberDecoding(std::in_place_type<Lh1Decoding>, size);
    case MethodDecoder::Lz5:
        return MemberDecoding(std::in_place_type<Lz5Decoding>, size);
    case MethodDecoder::Pm1:
        return MemberDecoding(std::in_place_type<Pm1Decoding>, size);
    case MethodDecoder::Pm2:
        return MemberDecoding(std::in_place_type<Pm2Decoding>, size);
    case MethodDecoder::Lzs:
        return MemberDecoding(std::in_place_type<LzsDecoding>, size);
    default:
        break;
    }
    fail("readLHA:no decoding for compress type:" + std::string(displayName(type)));  // isDecoded holds them all
}

void MemberSequence::openBody() {
    if (bodyOpen_) return;
    current_->restKnown.get();
    const int64_t size = compSize(current_->header);
    if (size < 0 && !in_.atEnd()) {
        fail("readLHA: negative compressed size " + std::to_string(size) + " in a header followed by more data");
    }
    body_.reset(static_cast<uint64_t>(std::max<int64_t>(size, 0)));
    bodyOpen_ = true;
}

bool MemberSequence::next() {
    if (current_) {
        openBody();
        in_.skip(body_.left());
        body_.reset(0);
    }
    forgetMember();
    headerStart_ = in_.position();
    if (recovering_) in_.mark();
    if (atArchiveEnd()) return false;
    // Going on after damage trusts no header that fails a check: its sizes
    // would lead the walk into a body, and resync() starts past its first byte.
    const std::optional<std::string> fault = recovering_ ? headerFaultAhead() : std::nullopt;
    current_ = readHeader(in_, names_, context_);  // its own failures come first: they say most
    if (fault) {
        // A header cut off by the end of the archive says so, as the walk without recovery does.
        const std::string why = current_->restKnown.ok() ? *fault : current_->restKnown.failure();
        current_.reset();
        fail(why);
    }
    entry_ = makeEntry(current_->header, context_);
    // The header's bytes are needed again only when its member cannot say where the next one starts.
    if (recovering_ && !nextHeaderUnknown()) in_.unmark();
    return true;
}

bool MemberSequence::startsLikeArchive() {
    try {
        if (atArchiveEnd()) return true;
    } catch (const Error&) {
        return false;  // padding, then other bytes
    }
    // Bytes are looked at in windows that double, so that the check reads
    // little more of the input than the header, as the walk would: a fault
    // of the input behind the header stays with the member it belongs to. A
    // header the check takes is at most a buffer long.
    for (size_t wanted = HeaderLayout::fixedPartSize + 1;; wanted = std::min(2 * wanted, InputBuffer::capacity)) {
        const std::span<const uint8_t> window = in_.peek(wanted);
        MemoryInput file(window);
        if (candidateEnd(file, 0, Identifiers::Shaped)) return true;
        if (window.size() < wanted || wanted == InputBuffer::capacity) return false;
    }
}

void MemberSequence::forgetMember() {
    current_.reset();
    entry_.reset();
    decoder_.reset();
    check_ = {};
    undelivered_ = {};
    bodyOpen_ = false;
}

void MemberSequence::enableRecovery(uint64_t startOffset, std::optional<uint64_t> streamSize) {
    recovering_ = true;
    startOffset_ = startOffset;
    streamSize_ = streamSize;
}

std::optional<std::string> MemberSequence::nextHeaderUnknown() {
    if (!current_ || bodyOpen_) return std::nullopt;
    try {
        openBody();
    } catch (const Error& e) {
        return e.message();
    }
    return std::nullopt;
}

std::optional<std::string> MemberSequence::headerFaultAhead() {
    const std::span<const uint8_t> window = in_.peek(InputBuffer::capacity);
    const bool whole = window.size() < InputBuffer::capacity;
    const uint64_t left = streamSize_ ? *streamSize_ - std::min(*streamSize_, in_.position())
                          : whole     ? window.size()
                                      : UINT64_MAX;
    // The buffered bytes the check looks at, as a file of their own.
    MemoryInput file(window);
    return headerFault(file, 0, left);
}

SkippedBytes MemberSequence::resync() {
    forgetMember();
    // Back to the damaged header when the buffer still holds it; the search
    // starts one byte past its start, or where the walk is if that is further.
    in_.rewind();
    if (in_.position() <= headerStart_) in_.skip(headerStart_ + 1 - in_.position());
    for (;;) {
        const std::span<const uint8_t> window = in_.peek(InputBuffer::capacity);
        if (window.empty()) break;
        // A header found in the first half has the second half for its bytes;
        // the window reaching the end of the input is searched to its end.
        const bool whole = window.size() < InputBuffer::capacity;
        const size_t searched = whole ? window.size() : window.size() / 2;
        const uint64_t left = streamSize_ ? *streamSize_ - std::min(*streamSize_, in_.position())
                              : whole     ? window.size()
                                          : UINT64_MAX;
        for (size_t k = 0; k < searched; ++k) {
            if (headerAt(window, k, left)) {
                in_.skip(k);
                return {startOffset_ + headerStart_, in_.position() - headerStart_};
            }
        }
        in_.skip(searched);
    }
    return {startOffset_ + headerStart_, in_.position() - headerStart_};
}

bool MemberSequence::atArchiveEnd() {
    namespace at = HeaderLayout;
    // A damaged size can land the walk inside a member's data, where a 0x00 byte
    // is common: only a short tail after the marker ends the archive quietly.
    constexpr size_t maxTailAfterMarker = 127;
    const auto isPadding = [](uint8_t b) { return b == 0x00 || b == 0x1A; };

    const std::span<const uint8_t> ahead = in_.peek(at::method + at::methodLength + maxTailAfterMarker);
    if (ahead.empty()) return true;
    if (ahead[0] == 0x00) {
        const bool identifierFollows = ahead.size() >= at::method + at::methodLength &&
                                       isMethodIdentifier(std::string_view(
                                           reinterpret_cast<const char*>(ahead.data() + at::method), at::methodLength));
        if (!identifierFollows && (embedded_ || ahead.size() <= 1 + maxTailAfterMarker)) return true;
    }
    if (!isPadding(ahead[0])) return false;
    // Padding to the end of the file, of any length, looked through a buffer at a time.
    uint64_t consumed = 0;
    for (;;) {
        const std::span<const uint8_t> window = in_.peek(InputBuffer::capacity);
        if (window.empty()) return true;
        if (std::find_if_not(window.begin(), window.end(), isPadding) != window.end()) {
            if (consumed == 0) return false;  // a header, parsed from its first byte
            fail("readLHA: " + std::to_string(consumed) +
                 " bytes of padding (0x00, 0x1A) followed by other data where a header was expected");
        }
        in_.skip(window.size());
        consumed += window.size();
    }
}

void DataCheck::add([[maybe_unused]] std::span<const uint8_t> piece) {
#ifndef LHX_UNCHECKED_FOR_BENCHMARK
    bytes += piece.size();
    crc = crc16Update(crc, piece);
#endif
}

std::span<const uint8_t> MemberSequence::readData() {
    const std::span<const uint8_t> piece = decoder().next();
    if (decoder_->keepsCrc()) {
        check_.count(piece);
    } else {
        check_.add(piece);
    }
    return piece;
}

size_t MemberSequence::readDataInto(std::span<uint8_t> dst) {
    // A stored body goes from the archive into dst with no copy in between.
    if (undelivered_.empty() && decoder().passesBodyThrough()) {
        return body_.readInto(dst);
    }
    const std::span<const uint8_t> piece = takeData(dst.size());
    std::copy(piece.begin(), piece.end(), dst.begin());
    return piece.size();
}

std::span<const uint8_t> MemberSequence::takeData(size_t max) {
    if (undelivered_.empty()) undelivered_ = decoder().next();
    const std::span<const uint8_t> piece = undelivered_.first(std::min(max, undelivered_.size()));
    undelivered_ = undelivered_.subspan(piece.size());
    return piece;
}

void MemberSequence::verifyData(const std::string& outputPath, const DataCheck& check) const {
    if (decoder_) {
        decoder_->verify(outputPath, check);
    } else {
        verifyMember(current_->header, outputPath, check);
    }
}

void verifyMember(const Header& header, const std::string& outputPath, const DataCheck& decoded) {
#ifdef LHX_UNCHECKED_FOR_BENCHMARK
    return;  // the benchmark's baseline, never shipped
#endif
    const int64_t expected = origSize(header);
    if (expected < 0 || decoded.bytes != static_cast<uint64_t>(expected)) {
        fail(outputPath + ": " + std::to_string(decoded.bytes) + " bytes written, the header says " +
                 std::to_string(expected),
             ErrorCode::Check);
    }
    // A CRC-16 field the archive spoiled fails here as damage, not as a member that disagrees with it.
    const uint16_t stored = crc16(header);
    if (decoded.crc != stored) {
        fail(outputPath + ": CRC-16 is " + hex16(decoded.crc) + ", the header says " + hex16(stored), ErrorCode::Check);
    }
}

MemberDecoder& MemberSequence::decoder() {
    if (!decoder_) {
        MemberDecoding decoding = startDecoding(current_->header);
        if (!std::holds_alternative<NoData>(decoding)) openBody();
        if (splitter_ != nullptr && std::holds_alternative<StaticHuffmanDecoding>(decoding)) {
            std::unique_ptr<SplitDecoding> split =
                splitter_->split(*staticHuffmanParams(current_->header), origSize(current_->header), body_.left());
            if (split) decoding = std::move(split);
        }
        decoder_.emplace(std::move(decoding), current_->header, *entry_, body_);
    }
    return *decoder_;
}

MemberDecoder::MemberDecoder(MemberDecoding decoding, const Header& header, const Entry& entry, ByteSource& body)
    : decoding_(std::move(decoding)), header_(header), body_(body) {
    if (isMacBinaryCandidate(entry)) macBinary_.emplace(macBinaryFileName(entry), entry.origSize);
}

std::span<const uint8_t> MemberDecoder::next() {
    const auto decode = [this] { return std::visit([this](auto& d) { return nextPiece(d, body_); }, decoding_); };
    if (!macBinary_) return decode();
    return macBinary_->next([&] {
        const std::span<const uint8_t> piece = decode();
        decodedCheck_.add(piece);
        return piece;
    });
}

void MemberDecoder::verify(const std::string& outputPath, const DataCheck& handedOut) const {
    if (keepsCrc()) {
        verifyMember(header_, outputPath,
                     {handedOut.bytes, std::get<std::unique_ptr<SplitDecoding>>(decoding_)->crc()});
        return;
    }
    verifyMember(header_, outputPath, macBinary_ ? decodedCheck_ : handedOut);
}

}  // namespace lhx
