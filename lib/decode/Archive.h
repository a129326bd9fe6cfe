// The archive reader: the walk from member to member, the choice of decoding
// by method, and the member check.
//
// Everything is pulled by the consumer. next() parses a header only after the
// previous member was dealt with, readData() has the member's decoding produce
// one piece at a time (a dictionary block, a block of a ring method's output, a
// chunk of a stored body), so decoding runs no further ahead than the consumer
// asks, and a fault surfaces after every byte before it was handed over.
// Memory is one input buffer and the current member's decoding (its dictionary
// and tables), whatever the archive holds.
//
// A member that a classic Mac OS archiver wrapped in a MacBinary header hands
// out its data fork only (MacBinary.h); its member check covers every byte
// decoded, as the header's size and CRC-16 do.
//
// The member check needs no second pass: readData counts the bytes it hands
// out and keeps their CRC-16 on the way, while each dictionary block is still
// in cache. readDataInto copies the bytes into the caller's buffer instead, and
// the caller keeps the check (the writer's thread does, beside the writing).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "decode/BitReader.h"
#include "format/Entry.h"
#include "format/Header.h"
#include "common/InputBuffer.h"
#include "decode/Lh1.h"
#include "decode/Lz.h"
#include "format/MacBinary.h"
#include "decode/Pmarc.h"
#include "decode/SplitDecoding.h"
#include "decode/StaticHuffman.h"

namespace lhx {

// The count and CRC-16 of a member's bytes, taken as they are handed out.
struct DataCheck {
    uint64_t bytes = 0;
    uint16_t crc = 0;
    void add(std::span<const uint8_t> piece);
    // The count alone, where the decoding keeps the CRC-16 itself (MemberDecoder::keepsCrc).
    void count(std::span<const uint8_t> piece) { bytes += piece.size(); }
};

// Every method's decoding is a state and an overload nextPiece(state, body) that
// returns the member's next decoded bytes, empty once they are complete; the
// walk pulls through that alone, whatever the method.

// A decoded method with an original size of 0: nothing to produce, nothing read.
struct NoData {};
inline std::span<const uint8_t> nextPiece(NoData&, ByteSource&) { return {}; }

// A stored method's body (MethodDecoder::Stored): the body as it is, not cut or padded to the original size.
struct StoredData {};
inline std::span<const uint8_t> nextPiece(StoredData&, ByteSource& body) { return body.nextChunk(); }

using MemberDecoding = std::variant<NoData, StoredData, StaticHuffmanDecoding, std::unique_ptr<SplitDecoding>,
                                    Lh1Decoding, Lz5Decoding, LzsDecoding, Pm1Decoding, Pm2Decoding>;

// The code of a failure met in a member's data or its check: any damage of a
// member whose method is unknown or not decoded is Unsupported; every other
// failure keeps its own code. The C API and --json classify alike through it.
ErrorCode memberFailureCode(const Error& failure, const Entry& entry);
// The decoding of a member's method (LHARK's form for its "-lh7-" members), or
// the failure for a method without one (isDecoded, format/Methods.h).
MemberDecoding startDecoding(const Header& header);

// A member's compressed bytes, cut by its compSize from the input buffer that
// the walk, or a member decoded side by side, reads the archive through.
class MemberBody final : public ByteSource {
public:
    explicit MemberBody(InputBuffer& in, uint64_t size = 0) : in_(in), left_(size) {}
    void reset(uint64_t size) { left_ = size; }
    uint64_t left() const { return left_; }
    std::span<const uint8_t> nextChunk() override {
        const std::span<const uint8_t> piece = in_.take(left_);
        left_ -= piece.size();
        return piece;
    }
    // Copies up to dst.size() of the next bytes into dst, read straight from
    // the stream past the buffered ones (InputBuffer::readInto).
    size_t readInto(std::span<uint8_t> dst) {
        const size_t n = in_.readInto(dst.first(static_cast<size_t>(std::min<uint64_t>(left_, dst.size()))));
        left_ -= n;
        return n;
    }

private:
    InputBuffer& in_;
    uint64_t left_ = 0;
};

// One member's decoding, fed from its body: the method's decoding, the data
// fork of a MacBinary candidate, and the member check. The walk decodes its
// current member through one, and so does each member decoded side by side.
// The header and the body must outlive it.
class MemberDecoder {
public:
    MemberDecoder(MemberDecoding decoding, const Header& header, const Entry& entry, ByteSource& body);
    // The member's next decoded bytes, the data fork's only for a MacBinary
    // candidate; empty once they are complete.
    std::span<const uint8_t> next();
    // The body's bytes are the member's as they are (a stored method, no
    // MacBinary fork), so that they may go to the consumer without a copy.
    bool passesBodyThrough() const { return std::holds_alternative<StoredData>(decoding_) && !macBinary_; }
    // The decoding keeps the CRC-16 of the bytes handed out on its own threads:
    // the consumer need only count them, and verify takes that CRC.
    bool keepsCrc() const { return std::holds_alternative<std::unique_ptr<SplitDecoding>>(decoding_) && !macBinary_; }
    // Once the member's bytes are complete: verifyMember on every byte decoded,
    // which are handedOut but for a MacBinary candidate.
    void verify(const std::string& outputPath, const DataCheck& handedOut) const;
    // A MacBinary member's Finder facts, once its first 128 bytes are decoded.
    const MacInfo* macInfo() const { return macBinary_ ? macBinary_->macInfo() : nullptr; }

private:
    MemberDecoding decoding_;
    const Header& header_;
    ByteSource& body_;
    std::optional<MacBinaryFork> macBinary_;
    DataCheck decodedCheck_;  // for a MacBinary candidate: of every byte decoded
};

// Stops the program, naming outputPath, if the number of the member's decoded
// bytes differs from origSize or their CRC-16 from the header's.
void verifyMember(const Header& header, const std::string& outputPath, const DataCheck& decoded);

// Where the walk searched past damaged bytes for the next header (keep-going).
struct SkippedBytes {
    uint64_t offset = 0;  // of the damaged header, in the archive file
    uint64_t bytes = 0;   // from there to the next header that passes every check, or to the end
};

class MemberSequence {
public:
    // embedded: the stream starts at an archive found inside an executable
    // program, so whatever follows the archive's end is the program's own.
    // names: how member names are decoded (by default not at all: the stored bytes).
    // context: what the archive file says of its members (ArchiveOpening).
    explicit MemberSequence(InputStream& stream, bool embedded = false, NameDecoder names = {},
                            ArchiveContext context = {})
        : in_(stream), body_(in_), embedded_(embedded), names_(std::move(names)), context_(context) {}

    bool embedded() const { return embedded_; }
    // Which static-Huffman members another decoder takes (it must outlive the
    // walk); by default none: every member is decoded in sequence.
    void setSplitter(const MemberSplitter* splitter) { splitter_ = splitter; }

    // Moves to the next member, first skipping what is left of the current one;
    // false at the end of the archive: the end of the input, padding to the end
    // (0x00 and 0x1A bytes), or an end marker 0x00 that no method identifier
    // follows, with fewer than 128 bytes behind it (any number in a program).
    bool next();
    // Before the first next(): the input holds an archive, that is no member
    // (the end at once, as next() would find it) or a first header that
    // passes every check of a candidate (Sfx.h), with a method identifier
    // of any name; a header cut off by the end of the input fails. The
    // members' bodies need not fit: a truncated archive is damaged, not
    // foreign. The readers of the library open nothing else; the program
    // walks any input, so that -k can search past a damaged first header.
    bool startsLikeArchive();
    const Header& header() const { return current_->header; }
    // The member's entry record, made once from its header.
    const Entry& entry() const { return *entry_; }
    // Where the current member's header starts, in bytes from the stream's start.
    uint64_t headerOffset() const { return headerStart_; }
    // The bytes consumed from the stream so far: right after next(), where the
    // member's body starts.
    uint64_t position() const { return in_.position(); }
    // The next piece of the member's decoded bytes; empty when they are complete.
    std::span<const uint8_t> readData();
    // Copies the member's next decoded bytes into dst: as many as dst holds of
    // one decoding step's piece, or for a stored body of one read. 0 when they
    // are complete. If it stops the program, nothing was copied. Unchecked: the
    // caller takes the DataCheck. A member is read by one of the two, not both.
    size_t readDataInto(std::span<uint8_t> dst);
    // The member's next decoded bytes, at most max, without a copy: valid until
    // the next call. Empty when they are complete. Unchecked, as readDataInto,
    // with which it may be mixed.
    std::span<const uint8_t> takeData(size_t max);
    // The current member's decoding keeps its own CRC-16 (MemberDecoder::keepsCrc),
    // so that a caller of readDataInto or takeData need only count the bytes.
    // False before its data are first asked for.
    bool decodingKeepsCrc() const { return decoder_ && decoder_->keepsCrc(); }
    // Once the member's bytes are complete: stops the program, naming outputPath, if
    // their number differs from origSize or their CRC-16 from the header's.
    void verifyData(const std::string& outputPath) const { verifyData(outputPath, check_); }
    // The same for bytes read with readDataInto, checked by the caller.
    void verifyData(const std::string& outputPath, const DataCheck& check) const;

    // The current member's Finder facts (MemberDecoder::macInfo): known once
    // its first 128 bytes are read.
    const MacInfo* macInfo() const { return decoder_ ? decoder_->macInfo() : nullptr; }

    // Recovery from damage, for a walk that goes on after a failure. From now
    // on each header's first bytes are kept in the input buffer until its
    // member says where the next header starts, so that resync() can search
    // again from just past that header's first byte. startOffset: where the
    // stream starts in the archive file; streamSize: the bytes the stream
    // holds from there, when known, for the check that a found member fits.
    void enableRecovery(uint64_t startOffset, std::optional<uint64_t> streamSize);
    // Why the current member's header does not say where the next header
    // starts (the failure next() would raise), or nothing when it does.
    std::optional<std::string> nextHeaderUnknown();
    // After a header that failed (next() raised its failure) or one whose
    // next header is unknown: searches forward from just past its first byte
    // for a header that passes every check of a candidate (Sfx.h: a method
    // identifier, the level's checksum or header CRC-16, a walkable chain)
    // and whose member fits in the file, and stops before it (or at the end).
    // The search slides over the input buffer, half a buffer at a time, so
    // memory stays that buffer and every byte is looked at once; a header
    // the search takes is at most half the buffer (64 KiB) long.
    SkippedBytes resync();

private:
    void openBody();
    void forgetMember();  // the current member's header, entry, decoding and checks
    bool atArchiveEnd();
    // Why the header ahead is not to be trusted (format/Sfx.h: headerFault), or nothing.
    std::optional<std::string> headerFaultAhead();
    MemberDecoder& decoder();  // the member's decoding, started when first asked for

    InputBuffer in_;
    MemberBody body_;
    bool embedded_;
    NameDecoder names_;
    ArchiveContext context_;
    const MemberSplitter* splitter_ = nullptr;
    std::optional<ParsedHeader> current_;
    std::optional<Entry> entry_;
    bool bodyOpen_ = false;
    std::optional<MemberDecoder> decoder_;  // none until the member's data are first asked for
    DataCheck check_;                       // of the bytes readData has returned
    std::span<const uint8_t> undelivered_;  // of the last piece, what readDataInto has not copied yet
    bool recovering_ = false;
    uint64_t startOffset_ = 0;
    std::optional<uint64_t> streamSize_;
    uint64_t headerStart_ = 0;  // the stream position of the current (or failed) header
};

}  // namespace lhx
