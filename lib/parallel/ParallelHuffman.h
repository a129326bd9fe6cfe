// One large static-Huffman member decoded on several threads.
//
// The words of lib/parallel, here once:
//   block      a static-Huffman block of the body: a token count, its trees,
//              its tokens. Decoding from the middle always starts at one. (The
//              sequential decoder's output unit keeps its own name: the
//              dictionary block, a window's worth of bytes.)
//   share      a span of the body's compressed bytes that one thread decodes:
//              share k holds body bytes [k * shareBytes, (k + 1) * shareBytes);
//              its input adds a lookahead for the block that crosses its end.
//   stretch    a bounded run of a share's output, from one block start to a
//              later one (Stretch, BlockStart.h); a share's output is one or
//              more stretches.
//   unit       an element of a stretch's output while the window before it is
//              unknown: 16 bits, a byte below 256, a marker from 256 on.
//   marker     a unit that stands for a position of the window before the
//              share, which the caller's thread resolves (BlockStart.h).
//   window     the windowSize bytes of output before a point of the body; the
//              caller's thread hands a share the window before it once known.
//   piece      only what a decoder hands out (nextPiece), as everywhere else.
//
// The body is cut into shares of plan.shareBytes. Share 0 is decoded from the
// body's first bit on the caller's thread; each later share, on a thread of a
// fixed pool (plan.threads of them, one share in flight each), searches its
// first bits for a block start and decodes from there with the window before
// it unknown (BlockStart.h). The caller's thread takes the shares in order: a
// share whose search started at the very bit where the output so far ends is
// adopted; any other (a false start, a share the blocks ran past, a stop) is
// decoded again on the caller's thread from where the output ends. The shares
// therefore only ever add blocks that a sequential decoding reaches, in order.
//
// Only the handing over of windows runs in order. A share that knows the
// window before it and has decoded to its end hands the window after it to the
// next share, on its own thread (the caller's thread hands it over too, once
// its output reaches a share). A share that knows its window resolves the
// markers of its stretches in place and computes their CRC-16 on its thread,
// and decodes the rest as plain bytes; the caller's thread hands the bytes out
// of the stretches' own buffers and combines their CRC-16s into the member's
// (crc()), resolving only what no share's thread could.
//
// Output leaves in whole dictionary blocks, counted from the member's first
// byte as the sequential decoding counts them, and the last dictionary block
// only once all its units are decoded. Wherever a share stops (a fault, a
// copy it cannot judge, the body's end in a block), the sequential decoder
// takes over from that block start with the dictionary resumed there, and
// decodes the rest of the member: every failure, its message and the bytes
// handed out before it are the sequential ones.
//
// A share decodes on its thread in stretches of at most stretchBytes of output
// (a unit counting as 2 bytes), each ending at a block start; a stretch that
// ends full is followed by the next from that block start, with its last
// window as history (units while it holds markers). The stretches that wait
// for the caller's thread hold less than four stretches' worth of output
// before the last one joins them, so a share that expands far pauses instead
// of holding its output, while a typical one decodes to its end at once.
//
// With plan.searchFraction, a share searches only that fraction of its bits,
// and once a quarter of the shares (at least 3) missed (no start found, a
// false one, a share the output passed over), the rest of the member is the
// sequential decoder's: where blocks are long against the shares, the search
// costs more than the shares save.
//
// Memory per share in flight (one per thread): its input (shareBytes and a
// lookahead of up to 256 KiB), the stretches waiting (less than 4 stretchBytes,
// and the last one), one being decoded and one being taken by the caller's
// thread. A stretch holds up to stretchBytes, plus at most 1 MiB for the block
// that crosses the bound (a block that expands further is left to the
// sequential decoder), plus a window of units and one of bytes as history; the
// window of units before each waiting stretch besides. With the default plan
// (shares of 256 KiB, stretches of 512 KiB) a share's whole output, about 2 to
// 3.5 MiB per thread. The caller's thread holds the stretches it hands out
// from, two or three; those it is done with wait, at most one per thread, for
// a share's thread to free them. The buffers of the inputs done with are kept
// for the next shares' (at most one per thread); no other memory is kept for
// reuse.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decode/BitReader.h"
#include "decode/SplitDecoding.h"
#include "decode/StaticHuffman.h"

namespace lhx {

struct SharePlan {
    unsigned threads = 1;                       // 1: the sequential decoder alone
    uint64_t shareBytes = uint64_t{1} << 20;    // compressed bytes per share
    uint64_t minBodyBytes = uint64_t{4} << 20;  // smaller bodies are decoded in sequence
    size_t stretchBytes = size_t{1} << 20;      // output bytes of a stretch, a unit counting as 2
    // The search for a block start costs many times the decoding of the same
    // bits. 0: a share searches to its end. N: a share searches at most 1/N of
    // its bits, and a member of which a quarter of the shares miss goes on in
    // sequence (its blocks are long against the shares).
    uint64_t searchFraction = 0;

    bool splits(uint64_t bodyBytes) const {
        return threads > 1 && shareBytes > 0 && bodyBytes >= minBodyBytes && bodyBytes > shareBytes;
    }
};

// The plan that pays on `threads` threads (0: one per core, at most 8), with
// the thresholds measured in bench/NOTES.md ("One member in pieces").
SharePlan defaultSharePlan(unsigned threads);

// How the stretches that held markers were resolved: on their shares' threads
// once the window before the share was handed over, or on the caller's thread
// as it adopted them.
struct ParallelSplitStats {
    uint64_t resolvedOnShares = 0;
    uint64_t resolvedInOrder = 0;
    bool searchGaveUp = false;  // the member went on in sequence (SharePlan::searchFraction)
};

class ParallelHuffmanDecoding final : public SplitDecoding {
public:
    ParallelHuffmanDecoding(StaticHuffmanParams params, int64_t size, uint64_t bodyBytes, SharePlan plan);
    ParallelHuffmanDecoding(ParallelHuffmanDecoding&&) noexcept;
    ParallelHuffmanDecoding& operator=(ParallelHuffmanDecoding&&) noexcept;
    ~ParallelHuffmanDecoding() override;

    std::span<const uint8_t> next(ByteSource& body) override;
    uint16_t crc() const override;
    ParallelSplitStats stats() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

inline std::span<const uint8_t> nextPiece(ParallelHuffmanDecoding& d, ByteSource& body) { return d.next(body); }

// Splits the static-Huffman bodies that the plan splits into shares.
class ShareSplitter final : public MemberSplitter {
public:
    explicit ShareSplitter(SharePlan plan) : plan_(plan) {}
    std::unique_ptr<SplitDecoding> split(const StaticHuffmanParams& params, int64_t size,
                                         uint64_t bodyBytes) const override {
        if (!plan_.splits(bodyBytes)) return nullptr;
        return std::make_unique<ParallelHuffmanDecoding>(params, size, bodyBytes, plan_);
    }

    const SharePlan& plan() const { return plan_; }

private:
    SharePlan plan_;
};

}  // namespace lhx
