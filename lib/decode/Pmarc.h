// PMarc's methods "-pm1-" and "-pm2-" ("-pm0-" stores its data and is read like
// "-lh0-"). Both code literals as places in a recency list (Recency.h) that
// every output byte updates, copies included.
//
// "-pm1-" has no tables in the data: a 5-bit row number picks one of 32 fixed
// prefix codes for the literal ranges, and the codes of a copy's selector and
// distance widen with the bytes produced so far (P), as longer distances become
// possible. Commands are runs of 1 to 216 literals, each run but the longest
// followed by a copy without a flag bit of its own, or a copy of its own. A
// copy may not reach before the member's first byte (that is the one failure);
// bits beyond the body read as 0, but only for the bits of one step (Pmarc.cpp,
// pm1PaddingBits): past them the output ends, short of the member's size.
//
// "-pm2-" reads a Huffman code of 31 symbols (literal rows, copy counts, and a
// run of 256 at distance 1) and a code of 5 to 8 distance bands, at the start and
// again at fixed byte counts (1024, 2048, 4096, then every 4096). Its 8192-byte
// ring starts as spaces, which copies may read. A table is judged when it is
// used, not when it is read: an unused table never stops the program. A body
// that runs out ends the output after the last complete literal or copy.
//
// The fast paths decode one command per refill of the bit window while the
// input chunk holds a whole refill (for "-pm2-" also while no table update is
// due), and hand over to the careful paths, before the command's first bit,
// wherever anything unusual happens: a failure, a code without a table entry.
// The careful paths read bit by bit and are the reference the tests and the
// fuzz target hold the fast ones to. A failure ends the piece being built and
// is raised by the next call, so that every byte before it reaches the writer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "decode/BitReader.h"
#include "common/Error.h"
#include "decode/Recency.h"
#include "decode/RingOutput.h"

namespace lhx {

struct Pm1Decoding {
    explicit Pm1Decoding(int64_t size);
    RingOutput output;
    BitState bits;
    RecencyList recency;
    int64_t remaining;          // bytes of the member not yet handed out
    int32_t rangeRow = -1;      // the literal range code of the member, read before its first command
    int32_t literalsLeft = 0;   // of the current run
    bool copyFollows = false;   // the next command is a copy without a flag bit of its own
    int32_t paddingBits = 0;    // zero bits read past the body
    Deferred<> pendingFailure;  // the fault of the byte after those handed out, if any
};

// A prefix code of "-pm2-", built when it is read. Codes are canonical: by
// length, then by symbol, each length's codes consecutive. A code table's
// lengths reach 7 + 127 - 1 bits, beyond any integer, so the careful walk keeps
// only the read code's offset from the first code of its length: a code of
// length L matches when that offset is below count[L], and the bits begin a
// longer code while it stays below count[L] + longer[L]. Both counts are at
// most 31, whatever the lengths.
struct Pm2Code {
    static constexpr int32_t maxLength = 7 + 127 - 1;  // m + v - 1 at most
    static constexpr int32_t lookupBits = 13;          // the fast path's table, for codes that short
    enum class Kind : uint8_t {
        Single,    // one symbol, no bits
        Empty,     // no code at all
        OverFull,  // the lengths do not fit a prefix code
        Codes,
    };
    Kind kind = Kind::Empty;
    uint8_t single = 0;
    int32_t longest = 0;
    std::array<uint8_t, maxLength + 1> count{};       // codes of each length
    std::array<uint8_t, maxLength + 1> longer{};      // prefixes of each length that begin longer codes
    std::array<uint8_t, maxLength + 1> firstIndex{};  // where each length starts in `symbols`
    std::array<uint8_t, 32> symbols{};                // in code order
    // When longest <= lookupBits, by the next `longest` bits: symbol << 4 | code
    // length, or 0 where no code begins.
    std::array<uint16_t, 1u << lookupBits> lookup{};
};

// The code from a symbol's lengths (0: no code), with its kind.
void buildPm2Code(Pm2Code& code, std::span<const uint8_t> lengths);

struct Pm2Decoding {
    explicit Pm2Decoding(int64_t size);
    RingOutput output;
    BitState bits;
    RecencyList recency;
    int64_t remaining;  // bytes of the member not yet handed out
    Pm2Code codes;
    Pm2Code offsets;
    bool offsetTableUsed = false;  // the code table in force reads offset tables
    bool started = false;          // the first tables were read
    uint64_t nextPoint = 1024;     // where the next table update is read
    Deferred<> pendingFailure;     // the fault of the byte after those handed out, if any
};

// The member's next piece of bytes, empty once the member is complete or its body has ended.
std::span<const uint8_t> nextPiece(Pm1Decoding& d, ByteSource& body);
std::span<const uint8_t> nextPiece(Pm2Decoding& d, ByteSource& body);
// The same bytes, bit by bit (the reference for the fast paths).
std::span<const uint8_t> nextPieceCarefully(Pm1Decoding& d, ByteSource& body);
std::span<const uint8_t> nextPieceCarefully(Pm2Decoding& d, ByteSource& body);

}  // namespace lhx
