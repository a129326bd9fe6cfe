// The archive reader: the walk from member to member, the choice of decoding
// by method, and the member check.
//
// Everything is pulled by the consumer. next() parses a header only after the
// previous member was dealt with, readData() has the member's decoding produce
// one piece at a time (a dictionary block, a block of a ring method's output, a
// chunk of a stored body), so decoding runs at most one piece ahead of the
// writer and a fault surfaces after every byte before it was handed over.
// Memory is one input buffer and the current member's decoding (its dictionary
// and tables), whatever the archive holds.
//
// The bytes handed out are counted and their CRC-16 kept on the way, while each
// dictionary block is still in cache, so verifyData needs no second pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "Lha/BitReader.h"
#include "Lha/Header.h"
#include "Lha/InputBuffer.h"
#include "Lha/Lh1.h"
#include "Lha/Lz.h"
#include "Lha/StaticHuffman.h"

namespace Lha {

// Every method's decoding is a state and an overload nextPiece(state, body) that
// returns the member's next decoded bytes, empty once they are complete; the
// walk pulls through that alone, whatever the method.

// A decoded method with an original size of 0: nothing to produce, nothing read.
struct NoData {};
inline std::span<const uint8_t> nextPiece(NoData&, ByteSource&) { return {}; }

// "-lh0-" and "-lz4-": the body as it is, not cut or padded to the original size.
struct StoredData {};
inline std::span<const uint8_t> nextPiece(StoredData&, ByteSource& body) { return body.nextChunk(); }

using MemberDecoding = std::variant<NoData, StoredData, StaticHuffmanDecoding, Lh1Decoding, Lz5Decoding, LzsDecoding>;

// The decoding of a member's method, or the failure for a method without one.
MemberDecoding startDecoding(CompType type, int64_t origSize);

class MemberSequence {
public:
    // embedded: the stream starts at an archive found inside an executable
    // program, so whatever follows the archive's end is the program's own.
    // names: how member names are decoded (by default not at all: the stored bytes).
    explicit MemberSequence(InputStream& stream, bool embedded = false, NameDecoder names = {})
        : in_(stream), body_(in_), embedded_(embedded), names_(std::move(names)) {}

    bool embedded() const { return embedded_; }

    // Moves to the next member, first skipping what is left of the current one;
    // false at the end of the archive: the end of the input, padding to the end
    // (0x00 and 0x1A bytes), or an end marker 0x00 that no method identifier
    // follows, with fewer than 128 bytes behind it (any number in a program).
    bool next();
    const Header& header() const { return current_->header; }
    // The next piece of the member's decoded bytes; empty when they are complete.
    std::span<const uint8_t> readData();
    // Once the member's bytes are complete: stops the program, naming outputPath, if
    // their number differs from origSize or their CRC-16 from the header's.
    void verifyData(const std::string& outputPath) const;

private:
    // The member's compressed bytes, cut from the input by compSize.
    class Body : public ByteSource {
    public:
        explicit Body(InputBuffer& in) : in_(in) {}
        void reset(uint64_t size) { left_ = size; }
        uint64_t left() const { return left_; }
        std::span<const uint8_t> nextChunk() override {
            const std::span<const uint8_t> piece = in_.take(left_);
            left_ -= piece.size();
            return piece;
        }

    private:
        InputBuffer& in_;
        uint64_t left_ = 0;
    };

    void openBody();
    bool atArchiveEnd();
    std::span<const uint8_t> decodeData();

    InputBuffer in_;
    Body body_;
    bool embedded_;
    NameDecoder names_;
    std::optional<ParsedHeader> current_;
    bool bodyOpen_ = false;
    std::optional<MemberDecoding> decoding_;  // none until the member's data are first asked for
    uint64_t handedOut_ = 0;  // bytes of the member readData has returned
    uint16_t crc_ = 0;        // their CRC-16
};

}  // namespace Lha
