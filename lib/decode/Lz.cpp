/*
 * Decodes two LZ77 formats whose copies name absolute ring positions, by turning each position
 * into a distance back from the write position. Each format has a fast function that stays inside
 * the current input chunk and a careful one that decodes a single item and fetches the next chunk
 * when needed. nextPiece hands both to RingOutput as callbacks, and each resumes where the other
 * stopped through the read state in the decoding object. The constructors fill the history first,
 * since the first item may already copy from it.
 */
#include "decode/Lz.h"

#include <algorithm>

#include "decode/CopyMatch.h"

namespace lhx {

namespace {

constexpr int32_t blockBytes = 32768;

constexpr uint32_t lz5RingBytes = 4096;
constexpr uint32_t lz5FirstWrite = 4078;
constexpr uint32_t lz5GroupBytes = 17;  // a flag byte and eight copies
// A group begun just below the limit can write eight copies of 18 bytes, 144 in all, before the
// limit is tested again; 16 more bytes of room lie beyond that.
constexpr int32_t lz5Slack = 8 * 18 + 16;

constexpr uint32_t lzsRingBytes = 2048;
constexpr uint32_t lzsFirstWrite = 2031;
constexpr int32_t lzsItemsPerRefill = 3;  // at most 16 bits each, and a refill holds 56
constexpr int32_t lzsSlack = lzsItemsPerRefill * 17 + 16;

// How far back ring position `position` lies, seen from the write position w.
inline uint32_t ringDistance(uint32_t w, uint32_t position, uint32_t ringBytes) {
    // The unsigned difference may wrap; the mask absorbs that because the ring size is a power of
    // two, so w need not be reduced. At w = 4078 in a 4096-byte ring, position 4077 gives 1 and
    // position 4078 gives 4096, not 0.
    return ((w - position - 1) & (ringBytes - 1)) + 1;
}

// The next byte of the body, or -1 once it has ended.
int nextByte(ByteCursor& in, ByteSource& body) {
    if (in.next == in.end) {
        const std::span<const uint8_t> chunk = body.nextChunk();
        if (chunk.empty()) return -1;
        in.next = chunk.data();
        in.end = chunk.data() + chunk.size();
    }
    return *in.next++;
}

// ------------------------------------------------------------------ -lz5-

// Whole groups while the chunk holds the longest one: a flag byte and eight copies.
uint8_t* lz5Groups(Lz5Decoding& d, uint8_t* out, const uint8_t* limit) {
    if (d.flags != 1) return out;  // inside a group: the careful path finishes it
    const uint8_t* in = d.in.next;
    const uint8_t* const end = d.in.end;
    if (end - in < lz5GroupBytes) return out;
    uint8_t* const entry = out;
    const auto firstW = static_cast<uint32_t>(lz5FirstWrite + d.output.positionOf(out));
    // This one test for 17 bytes covers every read of the group, so the items below need no checks
    // of their own.
    while (out < limit && end - in >= lz5GroupBytes) {
        uint32_t flags = *in++;
        for (int item = 0; item < 8; ++item, flags >>= 1) {
            if ((flags & 1u) != 0) {
                *out++ = *in++;
                continue;
            }
            const uint32_t low = in[0];
            const uint32_t high = in[1];
            in += 2;
            // The bytes 0xEE 0xF3 give position 0xFEE (4078) and length 3 + 3 = 6.
            const uint32_t position = low | (high & 0xF0u) << 4;
            const auto length = static_cast<int32_t>((high & 0x0Fu) + 3);
            const uint32_t w = firstW + static_cast<uint32_t>(out - entry);
            copyMatch(out, ringDistance(w, position, lz5RingBytes), length);
            out += length;
        }
    }
    d.in.next = in;
    return out;
}

// Decodes one item, or gives nullptr when the body ends inside it. d.flags keeps the rest of the
// group, so a group may span chunks and calls.
uint8_t* lz5Item(Lz5Decoding& d, ByteSource& body, uint8_t* out) {
    if (d.flags == 1) {
        const int flags = nextByte(d.in, body);
        if (flags < 0) return nullptr;
        // The marker in bit 8 reaches bit 0 after eight shifts: flag byte 0x05 becomes 0x105, then
        // 0x82, and at last 1, which asks for a new flag byte.
        d.flags = static_cast<uint32_t>(flags) | 0x100u;
    }
    const bool literal = (d.flags & 1u) != 0;
    d.flags >>= 1;
    if (literal) {
        const int byte = nextByte(d.in, body);
        if (byte < 0) return nullptr;
        *out = static_cast<uint8_t>(byte);
        return out + 1;
    }
    const int low = nextByte(d.in, body);
    if (low < 0) return nullptr;
    const int high = nextByte(d.in, body);
    if (high < 0) return nullptr;
    const auto position = static_cast<uint32_t>(low | (high & 0xF0) << 4);
    const auto w = static_cast<uint32_t>(lz5FirstWrite + d.output.positionOf(out));
    return copyByteByByte(out, ringDistance(w, position, lz5RingBytes), (high & 0x0F) + 3);
}

// ------------------------------------------------------------------ -lzs-

// Three items per refill while the chunk holds a whole refill.
uint8_t* lzsItems(LzsDecoding& d, uint8_t* out, const uint8_t* limit) {
    BitState bits = d.bits;
    // Also keeps bits.end - 8 below from pointing before the chunk.
    if (bits.end - bits.next < 8) return out;
    const uint8_t* const lastRefill = bits.end - 8;
    uint8_t* const entry = out;
    const auto firstW = static_cast<uint32_t>(lzsFirstWrite + d.output.positionOf(out));
    while (out < limit && bits.next <= lastRefill) {
        refillFromChunk(bits);
        for (int item = 0; item < lzsItemsPerRefill; ++item) {
            if ((bits.window >> 63) != 0) {
                *out++ = static_cast<uint8_t>(bits.window >> 55);
                bits.window <<= 9;
                bits.count -= 9;
                continue;
            }
            // The shift by 52 leaves the flag and the position, the shift by 48 the length as
            // well: top bits 0x7EF3 give position 0x7EF (2031) and length 3 + 2 = 5.
            const auto position = static_cast<uint32_t>(bits.window >> 52) & 0x7FFu;
            const auto length = static_cast<int32_t>((bits.window >> 48) & 0x0Fu) + 2;
            bits.window <<= 16;
            bits.count -= 16;
            const uint32_t w = firstW + static_cast<uint32_t>(out - entry);
            copyMatch(out, ringDistance(w, position, lzsRingBytes), length);
            out += length;
        }
    }
    d.bits = bits;
    return out;
}

uint8_t* lzsItem(LzsDecoding& d, ByteSource& body, uint8_t* out) {
    const BitsRead flag = getBits(1, d.bits, body);
    if (flag.value < 0) return nullptr;
    d.bits = flag.state;
    if (flag.value == 1) {
        const BitsRead byte = getBits(8, d.bits, body);
        if (byte.value < 0) return nullptr;
        d.bits = byte.state;
        *out = static_cast<uint8_t>(byte.value);
        return out + 1;
    }
    const BitsRead position = getBits(11, d.bits, body);
    if (position.value < 0) return nullptr;
    // Reads on from position.state; d.bits moves past the copy only once both fields are complete.
    const BitsRead length = getBits(4, position.state, body);
    if (length.value < 0) return nullptr;
    d.bits = length.state;
    const auto w = static_cast<uint32_t>(lzsFirstWrite + d.output.positionOf(out));
    return copyByteByByte(out, ringDistance(w, static_cast<uint32_t>(position.value), lzsRingBytes), length.value + 2);
}

}  // namespace

uint8_t lz5InitialByte(uint32_t position) {
    // 256 values of 13 bytes each fill 3328 positions: 12 gives 0, 13 gives 1 and 3327 gives 255.
    if (position < 3328) return static_cast<uint8_t>(position / 13);
    if (position < 3584) return static_cast<uint8_t>(position - 3328);
    if (position < 3840) return static_cast<uint8_t>(255 - (position - 3584));
    if (position < 3968) return 0x00;
    if (position < lz5FirstWrite) return 0x20;
    return 0x00;
}

Lz5Decoding::Lz5Decoding(int64_t size) : output(lz5RingBytes, blockBytes, lz5Slack), remaining(size) {
    // The history in front of the first byte: the ring as the write position would meet it.
    const std::span<uint8_t> ring = output.initialRing();
    // Index 0 is the oldest byte: ring[0] holds position 4078, ring[18] position 0 and ring[4095]
    // position 4077, one byte before the first output.
    for (uint32_t i = 0; i < lz5RingBytes; ++i) ring[i] = lz5InitialByte((lz5FirstWrite + i) % lz5RingBytes);
}

LzsDecoding::LzsDecoding(int64_t size) : output(lzsRingBytes, blockBytes, lzsSlack), remaining(size) {
    const std::span<uint8_t> ring = output.initialRing();
    std::fill(ring.begin(), ring.end(), uint8_t{0x20});
}

std::span<const uint8_t> nextPiece(Lz5Decoding& d, ByteSource& body) {
    return d.output.nextPiece(
        d.remaining, [&](uint8_t* out, const uint8_t* limit) { return lz5Groups(d, out, limit); },
        [&](uint8_t* out) { return lz5Item(d, body, out); });
}

// The fast step returns out unchanged, so every item goes through lz5Item.
std::span<const uint8_t> nextPieceCarefully(Lz5Decoding& d, ByteSource& body) {
    return d.output.nextPiece(
        d.remaining, [](uint8_t* out, const uint8_t*) { return out; },
        [&](uint8_t* out) { return lz5Item(d, body, out); });
}

std::span<const uint8_t> nextPiece(LzsDecoding& d, ByteSource& body) {
    return d.output.nextPiece(
        d.remaining, [&](uint8_t* out, const uint8_t* limit) { return lzsItems(d, out, limit); },
        [&](uint8_t* out) { return lzsItem(d, body, out); });
}

std::span<const uint8_t> nextPieceCarefully(LzsDecoding& d, ByteSource& body) {
    return d.output.nextPiece(
        d.remaining, [](uint8_t* out, const uint8_t*) { return out; },
        [&](uint8_t* out) { return lzsItem(d, body, out); });
}

}  // namespace lhx
