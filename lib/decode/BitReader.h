// Most-significant-bit-first reading of a member body.
//
// The body arrives in chunks from a ByteSource (the archive's input buffer cut
// to the member's compressed size). BitState is the read position: a small
// value holding up to 64 upcoming bits, most significant first, plus the part
// of the current chunk not yet moved into them. Reads take a state and return
// the value with the new state. A state stays usable as long as the source
// keeps its current chunk, so decoders thread it strictly forward.
//
// Invariant: window holds `count` valid bits at its top; every bit below them
// is either 0 or the true value of a later bit of the current chunk.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "common/BitField.h"
#include "common/Error.h"

namespace lhx {

class ByteSource {
public:
    // The next piece of the body; an empty span once the body is exhausted.
    virtual std::span<const uint8_t> nextChunk() = 0;

protected:
    ~ByteSource() = default;
};

struct BitState {
    const uint8_t* next = nullptr;  // unread part of the current chunk
    const uint8_t* end = nullptr;
    uint64_t window = 0;
    int32_t count = 0;
    bool exhausted = false;  // the source returned an empty chunk
    const uint8_t* chunkStart = nullptr;
    uint64_t bytesBeforeChunk = 0;  // body bytes in the chunks before the current one

    // Bytes of the body moved into the window so far.
    uint64_t loaded() const { return bytesBeforeChunk + static_cast<uint64_t>(next - chunkStart); }
    // Position in the body's own terms: bytes fully consumed, bits taken from the next byte.
    uint64_t consumedBits() const { return loaded() * 8 - static_cast<uint64_t>(count); }
    uint64_t cnt() const { return consumedBits() / 8; }
    int32_t pos() const { return static_cast<int32_t>(consumedBits() % 8); }
};

struct BitsRead {
    int32_t value;
    BitState state;
};

inline uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

// What a refill guarantees: at least this many valid bits in the window, or all
// that the body has left. Enough for any token the decode tables resolve in one go.
inline constexpr int32_t refilledBits = 56;

// The refill from a chunk that still holds 8 bytes, without a branch: the next 8
// bytes are ORed in below the valid bits (by the invariant this leaves those bits
// as they are) and the whole bytes that fit are taken, which brings count to
// 56 + count % 8, that is count | 56.
inline void refillFromChunk(BitState& s) {
    s.window |= loadBigEndian64(s.next) >> s.count;
    const int32_t take = (63 - s.count) >> 3;
    s.next += take;
    s.count |= refilledBits;
}

// Tops the window up to at least refilledBits bits, or to whatever the body has left.
inline void refill(BitState& s, ByteSource& source) {
    while (s.count < refilledBits) {
        if (s.next == s.end) {
            if (s.exhausted) return;
            const std::span<const uint8_t> chunk = source.nextChunk();
            if (chunk.empty()) {
                s.exhausted = true;
                return;
            }
            s.bytesBeforeChunk = s.loaded();
            s.chunkStart = s.next = chunk.data();
            s.end = chunk.data() + chunk.size();
        }
        if (s.end - s.next >= 8) {
            refillFromChunk(s);
            return;
        }
        s.window |= static_cast<uint64_t>(*s.next++) << (64 - 8 - s.count);  // just below the valid bits
        s.count += 8;
    }
}

// The next n bits (n <= 32) without consuming them; the caller has refilled.
inline uint32_t peekBits(const BitState& s, int32_t n) {
    return n == 0 ? 0u : static_cast<uint32_t>(s.window >> (64 - n));
}

inline void dropBits(BitState& s, int32_t n) {
    s.window = n == 64 ? 0 : s.window << n;
    s.count -= n;
}

// The next n bits (0 <= n <= 31) as an unsigned number, or -1 when the body
// ends first; after a shortage the state is at the end of the body.
BitsRead getBits(int32_t n, BitState s, ByteSource& source);

// As getBits, but a shortage stops the program with the end-of-list failure.
BitsRead readBits(int32_t n, BitState s, ByteSource& source);

// The end-of-list failure for an n-bit read from state s.
[[noreturn]] void failEndOfList(int32_t n, const BitState& s);

}  // namespace lhx
