// The archive reader: the walk from member to member, the choice of decoding
// by method, and the block loop of the static-Huffman methods.
//
// Everything is pulled by the consumer. next() parses a header only after the
// previous member was dealt with, readData() decodes one dictionary block (a
// window's worth of bytes) at a time, so decoding runs at most one window ahead
// of the writer and a fault surfaces after every byte before it was handed
// over. Memory is one input buffer, two dictionary blocks and the static-Huffman
// block's trees, whatever the archive holds.
//
// The bytes handed out are counted and their CRC-16 kept on the way, while each
// dictionary block is still in cache, so verifyData needs no second pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Lha/BitReader.h"
#include "Lha/Header.h"
#include "Lha/Huffman.h"
#include "Lha/InputBuffer.h"
#include "Lha/SlideDic.h"

namespace Lha {

struct StaticHuffmanParams {
    int32_t windowSize;
    int32_t positionBits;
};

// Window and position-table width of a static-Huffman method; nothing for the others.
std::optional<StaticHuffmanParams> staticHuffmanParams(CompType type);

struct TokenRead {
    SlideToken token;
    BitState state;
};

// One literal, or one copy: its length from the symbol, then its position.
TokenRead decodeToken(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source);

// The token sequence of a static-Huffman body, drawn one token at a time.
struct BlockDecoder {
    int32_t positionBits = 0;
    BitState bits;
    int64_t tokensLeft = 0;  // in the current block; 0 means the next draw reads a new block
    bool ended = false;
    HTree symbolTree;
    CodeLengths symbolLengths;  // what symbolTree was made of; empty for a single-symbol tree
    HTree positionTree;
};

std::optional<SlideToken> nextToken(BlockDecoder& blocks, ByteSource& source);

class MemberSequence {
public:
    // embedded: the stream starts at an archive found inside an executable
    // program, so whatever follows the archive's end is the program's own.
    explicit MemberSequence(InputStream& stream, bool embedded = false)
        : in_(stream), body_(in_), embedded_(embedded) {}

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

    struct HuffmanDecoding {
        HuffmanDecoding(StaticHuffmanParams params, int64_t size);
        BlockDecoder blocks;
        SlideDic dic;
        int64_t remaining;           // bytes of origSize not yet handed out
        Deferred<> pendingFailure;   // the fault of the byte after those handed out, if any
    };

    void openBody();
    bool atArchiveEnd();
    std::span<const uint8_t> decodeData();
    std::span<const uint8_t> readHuffman();

    enum class Stage { NotStarted, Stored, Huffman, Done };

    InputBuffer in_;
    Body body_;
    bool embedded_;
    std::optional<ParsedHeader> current_;
    bool bodyOpen_ = false;
    Stage stage_ = Stage::NotStarted;
    std::optional<HuffmanDecoding> huffman_;
    uint64_t handedOut_ = 0;  // bytes of the member readData has returned
    uint16_t crc_ = 0;        // their CRC-16
};

}  // namespace Lha
