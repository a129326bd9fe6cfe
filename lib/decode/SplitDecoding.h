// A static-Huffman member that the walk hands to another decoder: lib/parallel
// decodes large ones on several threads. The walk knows such a decoding through
// these two interfaces alone, so that decoding in sequence depends on nothing
// above it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decode/BitReader.h"
#include "decode/StaticHuffman.h"

namespace lhx {

// As StaticHuffmanDecoding: the same bytes and failures, in pieces of other sizes.
class SplitDecoding {
public:
    virtual ~SplitDecoding() = default;
    // The member's next decoded bytes; empty once they are complete.
    virtual std::span<const uint8_t> next(ByteSource& body) = 0;
    // The CRC-16 of the bytes handed out, once next() has returned empty: the
    // decoding keeps it on its own threads, so that the consumer need not.
    virtual uint16_t crc() const = 0;
};

inline std::span<const uint8_t> nextPiece(std::unique_ptr<SplitDecoding>& d, ByteSource& body) { return d->next(body); }

// Decides which static-Huffman bodies another decoder takes.
class MemberSplitter {
public:
    virtual ~MemberSplitter() = default;
    // The decoding of a member of `size` bytes from a body of bodyBytes, or
    // null when it is decoded in sequence.
    virtual std::unique_ptr<SplitDecoding> split(const StaticHuffmanParams& params, int64_t size,
                                                 uint64_t bodyBytes) const = 0;
};

}  // namespace lhx
