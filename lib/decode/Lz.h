// The ring-dictionary methods "-lz5-" and "-lzs-" ("-lz4-" stores its data and
// is read like "-lh0-"): plain LZ77 without entropy coding.
//
// Each item is a literal byte or a copy from an absolute position of a ring
// whose contents are defined before the first byte: "-lz5-" a 4096-byte ring of
// runs, ascending and descending bytes, zeros and spaces, first written at 4078;
// "-lzs-" a 2048-byte ring of spaces, first written at 2031. Ring position P
// seen from write position w lies ((w - P - 1) mod n) + 1 bytes back, so every
// copy is a copy at a distance of 1 to n bytes from the flat history that
// RingOutput keeps in front of the output. No value is impossible: the only way
// to end is a body that runs out, which ends the output after the last complete
// item.
//
// "-lz5-" reads bytes: a flag byte, then eight items (bit 0 first; 1 is a
// literal, 0 a copy of two bytes: position low byte, then the high four bits of
// the position and the length - 3). "-lzs-" reads bits, most significant first:
// 1 and an 8-bit literal, or 0, an 11-bit position and the length - 2 in 4 bits.
//
// The fast paths decode whole groups of items (a flag byte and its eight items,
// or three bit items per refill) while the input chunk and the block's room
// cannot run short; the careful paths go item by item and field by field and
// are the reference that the tests and the fuzz target hold the fast ones to.
#pragma once

#include <cstdint>
#include <span>

#include "decode/BitReader.h"
#include "decode/RingOutput.h"

namespace lhx {

// Bytes of a body taken one at a time across the chunks of its source.
struct ByteCursor {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
};

struct Lz5Decoding {
    explicit Lz5Decoding(int64_t size);
    RingOutput output;
    ByteCursor in;
    uint32_t flags = 1;  // the flag bits of the current group not yet used, above a marker 1 bit
    int64_t remaining;   // bytes of the member not yet handed out
};

struct LzsDecoding {
    explicit LzsDecoding(int64_t size);
    RingOutput output;
    BitState bits;
    int64_t remaining;
};

// The member's next piece of bytes, empty once the member is complete or its body has ended.
std::span<const uint8_t> nextPiece(Lz5Decoding& d, ByteSource& body);
std::span<const uint8_t> nextPiece(LzsDecoding& d, ByteSource& body);
// The same bytes, item by item (the reference for the fast paths).
std::span<const uint8_t> nextPieceCarefully(Lz5Decoding& d, ByteSource& body);
std::span<const uint8_t> nextPieceCarefully(LzsDecoding& d, ByteSource& body);

// The initial ring contents of "-lz5-", by ring position.
uint8_t lz5InitialByte(uint32_t position);

}  // namespace lhx
