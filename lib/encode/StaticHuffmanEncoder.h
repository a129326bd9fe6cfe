// The static-Huffman encoder: a member's bytes in, its "-lh5-", "-lh6-" or
// "-lh7-" body out, in pieces as they are written.
//
// Job: find literals and copies in the bytes (hash chains of 4-byte or
// 5-byte strings and tables of the newest 4-byte and 3-byte ones over the
// method's window; greedy or lazy parsing by level, short copies priced by
// the codes of the block before; at the strongest levels binary trees and an
// optimal parse, encode/OptimalParser.h), cut them into blocks of at most a
// level's token count, earlier where two blocks take fewer bits than one,
// write each block with tables from its own counts (encode/Blocks.h), and end
// the body with a block of the last token alone and zero bits up to the byte
// boundary.
//
// Invariants of every body written: copies are 3 to 256 bytes long, reach no
// further back than the window (8192, 32768 or 65536 bytes; "-lh6-" stays
// within 32768, as most readers' rings are that size) nor before the first
// byte (of the history, when primed), and end within the input; every block
// holds 1 to 65535 tokens; the tokens produce exactly the bytes written. The
// output depends on the bytes, the history and the level only, not on how
// the bytes are split among write() calls. An empty input gives an empty
// body; finishBits() without `last` ends on a block boundary, unpadded.
//
// Memory: about 2.5 MiB whatever the input's size (two windows and 256 KiB of
// look-ahead, the chains' heads and links, the newest-string tables, one
// block of tokens, the bits of one block); the optimal parse adds about 8 MiB.
//
// Storing a member whose body would not be smaller than its bytes is the
// caller's: bytesOut() is what the body takes so far, so the caller can stop
// as soon as it reaches bytesIn().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encode/BitSink.h"
#include "encode/Blocks.h"
#include "encode/ByteSink.h"
#include "encode/OptimalParser.h"
#include "format/Methods.h"

namespace lhx {

// How hard a level looks for copies.
struct EncoderLevel {
    // Optimal: the tokens of each stretch of least cost in the bits of the
    // stretch's own codes, from every length of copy at every position
    // (encode/OptimalParser.h); `chain` and `nice` are then the match
    // finder's depth and the length it compares up to.
    enum class Parse : uint8_t { Greedy, Lazy, Optimal };
    Parse parse;
    int chain;        // earlier positions tried per search
    int nice;         // a copy this long ends the search
    int lazyBelow;    // lazy: a copy shorter than this is weighed against the one a byte later
    int insertUpTo;   // greedy: the positions inside a longer copy are not put in the chains
    int good;         // lazy: after a copy this long, the next search tries a quarter of `chain`
    int blockTokens;  // tokens per block at most, 1 to 65535
    int splitEvery;   // tokens between the points where a block may be cut short; 0: never
    bool priced;      // short copies are weighed against literals, and lazily one another, by their bits
    bool threes;      // 3-byte copies are looked for (the newest of each 3-byte string)
    int skipAfter;    // greedy: after this many bytes without a copy, searches thin out; 0: never
    // The chains hold positions by their first 4 or 5 bytes; with 5 they are
    // shorter and quicker to walk, and miss the 4-byte copies unless `fours`
    // keeps the newest position of each 4-byte string beside them.
    int hashBytes = 4;
    bool fours = false;
    int passes = 1;  // optimal: parses of each stretch, each priced by the codes of the one before
};

inline constexpr int minLevel = 1;
inline constexpr int maxLevel = 9;
inline constexpr int defaultLevel = 6;

// Levels 1 to 9: greedy, then lazy, then at 8 and 9 optimal parsing (at 9
// with the deepest search and three passes).
const EncoderLevel& encoderLevel(int level);

// Whether the encoder writes the method's bodies: "-lh5-", "-lh6-", "-lh7-".
bool isEncodedMethod(CompType method);

// The farthest a copy of the method's bodies reaches back: 8192, 32768
// ("-lh6-" too: most readers' rings are that size) or 65536. Fails
// (lhx::Error) for a method the encoder does not write.
int32_t encoderWindow(CompType method);

class StaticHuffmanEncoder {
public:
    // Fails (lhx::Error) for a method other than those three or a level outside 1 to 9.
    StaticHuffmanEncoder(CompType method, int level = defaultLevel);
    // With parameters of one's own (a level's are encoderLevel(level)), for tuning.
    StaticHuffmanEncoder(CompType method, const EncoderLevel& level);

    // Back to the state of a new encoder of the same method and level, its
    // memory kept: the same body for the same bytes as a new one.
    void reset();

    // The bytes before those to be written, which copies may reach into (the
    // last window of them is kept); they are not encoded. Only before the
    // first write(). The body of a stretch of a member then starts from the
    // window before the stretch (encode/ParallelEncoder.h).
    void prime(std::span<const uint8_t> history);
    // More of the member's bytes; whole bytes of the body may go to `out`.
    void write(std::span<const uint8_t> bytes, ByteSink& out);
    // The rest of the body, padding included. Nothing may be written after it.
    void finish(ByteSink& out) { finishBits(out, true); }
    // The rest of the bits: with `last`, the body's end (its one-token block),
    // else the tokens gathered as ordinary blocks, so that another stretch's
    // bits may follow. A partial last byte goes out too, its bits at the top
    // and zero bits below them; the number of its bits (0: none) is returned.
    int finishBits(ByteSink& out, bool last);

    uint64_t bytesIn() const { return bytesIn_; }
    // The body's size so far: bytes handed out and waiting, with the bits of a
    // partial byte. The block being gathered (at most 65535 tokens) is not
    // counted yet.
    uint64_t bytesOut() const { return bits_.byteCount(); }

private:
    void parse(bool last, ByteSink& out);
    template <bool lazy, bool priced>
    void parseFast(bool last, ByteSink& out);
    void parseOptimal(bool last, ByteSink& out);
    void slide();
    int search(int32_t at, int chain, int atLeast, int room, int& distance);
    void insertUpTo(int32_t to);
    void prefetchHeads(int32_t at) const;
    void emit(Token token, ByteSink& out);
    void putTokens(size_t count, const BlockCounts& counts, ByteSink& out);
    void weighCut(ByteSink& out);
    void price(const BlockLengths& lengths);
    int copyCost(int length, int distance) const;
    int literalCost(int32_t from, int32_t to) const;
    bool laterIsCheaper(int32_t at, int length, int distance, int nextLength, int nextDistance) const;

    EncoderLevel level_;
    PositionTable positions_;
    int32_t maxDistance_;
    int32_t mask_;  // chain slots: a power of two, at least maxDistance_
    std::vector<uint8_t> buffer_;
    int32_t capacity_;
    int64_t base_ = 0;      // the position in the input of buffer_[0]
    int32_t end_ = 0;       // bytes in buffer_
    int32_t at_ = 0;        // the next byte to parse
    int32_t inserted_ = 0;  // positions below this are in the chains (or skipped)
    bool pending_ = false;  // a copy found at at_, not yet emitted
    int pendingLength_ = 0;
    int pendingDistance_ = 0;
    int misses_ = 0;                          // bytes since the last copy
    std::unique_ptr<OptimalParser> optimal_;  // the optimal parse's, with the tokens of its stretch
    std::vector<Token> stretchTokens_;
    std::vector<int32_t> head_;
    std::vector<int32_t> head3_;
    std::vector<int32_t> head4_;  // with hashBytes 5 and fours: the newest position of each 4-byte string
    uint64_t hashMask_;           // the bytes the chains' hash takes, as littleAt64 reads them
    std::vector<int32_t> prev_;
    std::vector<Token> block_;  // room for a level's block; the first blockSize_ are gathered
    size_t blockSize_ = 0;
    // Where the block may be cut, with the counts of the tokens before and
    // after it (all of the block's tokens are in one or the other).
    size_t cut_ = 0;
    BlockCounts before_;
    BlockCounts after_;
    uint64_t beforeBits_ = 0;  // the bits of before_ as a block, when beforeKnown_
    bool beforeKnown_ = false;
    // Bits a token costs, from the codes of the block before.
    std::array<int, 256> literalBits_{};
    std::array<int, maxCopy - minCopy + 1> lengthBits_{};
    std::array<int, 17> positionBits_{};  // with the extra bits
    BitSink bits_;
    uint64_t bytesIn_ = 0;
    bool finished_ = false;
    int32_t unmatched_ = 0;  // optimal: history positions below this are not in the trees yet
};

}  // namespace lhx
