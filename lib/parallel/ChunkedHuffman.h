// One large static-Huffman member decoded on several threads.
//
// The body is cut into pieces of plan.chunkBytes. Piece 0 is decoded from the
// body's first bit; each later piece, on a thread of its own, searches its
// first bits for a block start and decodes from there with the window before
// it unknown (BlockStart.h). The caller's thread takes the pieces in order: a
// piece whose search started at the very bit where the output so far ends is
// resolved against the last window of that output; any other (a false start,
// a piece the blocks ran past, a stop) is decoded again on the caller's thread
// from where the output ends. The pieces therefore only ever add blocks that a
// sequential decoding reaches, in order.
//
// Output leaves in whole dictionary blocks, counted from the member's first
// byte as the sequential decoding counts them, and the last dictionary block
// only once all its units are decoded. Wherever a piece stops (a fault, a
// copy it cannot judge, the body's end in a block), the sequential decoder
// takes over from that block start with the dictionary resumed there, and
// decodes the rest of the member: every failure, its message and the bytes
// handed out before it are the sequential ones.
//
// A piece decodes on its thread in stretches of at most maxUnits of output (a
// unit of the marker phase counting as 2 bytes, BlockStart.h), each ending at a
// block start; a stretch that ends full is followed by the next from that block
// start, with its last window as history (units while it holds markers). At
// most two stretches wait for the caller's thread, so a piece that expands far
// pauses instead of holding its output. Once the output reaches the bit where a
// piece's first stretch started, the caller's thread hands the piece the window
// before it: from its next stretch on, the piece decodes plain bytes.
//
// Memory per piece in flight (one per thread): its compressed bytes
// (chunkBytes and a lookahead of up to 256 KiB), and at most four stretches: two
// waiting, one being decoded, one being resolved. A stretch holds up to
// maxUnits, plus at most 1 MiB for the block that crosses the bound (a block
// that expands further is left to the sequential decoder), plus a window of
// units and one of bytes as history. With the defaults about 4 MiB of output
// per thread, and 1.25 MiB of compressed bytes. The caller's thread holds about
// two windows of output besides. Stretches done with are kept for the next to
// write into, three per thread at most.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decode/BitReader.h"
#include "decode/SplitDecoding.h"
#include "decode/StaticHuffman.h"

namespace lhx {

struct ChunkPlan {
    unsigned threads = 1;                        // 1: the sequential decoder alone
    uint64_t chunkBytes = uint64_t{1} << 20;     // compressed bytes per piece
    uint64_t minBodyBytes = uint64_t{4} << 20;   // smaller bodies are decoded in sequence
    size_t maxUnits = size_t{1} << 20;           // output bytes of a stretch, a unit counting as 2

    bool splits(uint64_t bodyBytes) const {
        return threads > 1 && chunkBytes > 0 && bodyBytes >= minBodyBytes && bodyBytes > chunkBytes;
    }
};

class ChunkedHuffmanDecoding final : public SplitDecoding {
public:
    ChunkedHuffmanDecoding(StaticHuffmanParams params, int64_t size, uint64_t bodyBytes, ChunkPlan plan);
    ChunkedHuffmanDecoding(ChunkedHuffmanDecoding&&) noexcept;
    ChunkedHuffmanDecoding& operator=(ChunkedHuffmanDecoding&&) noexcept;
    ~ChunkedHuffmanDecoding() override;

    std::span<const uint8_t> next(ByteSource& body) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

inline std::span<const uint8_t> nextPiece(ChunkedHuffmanDecoding& d, ByteSource& body) { return d.next(body); }

// Splits the static-Huffman bodies that the plan splits.
class ChunkSplitter final : public MemberSplitter {
public:
    explicit ChunkSplitter(ChunkPlan plan) : plan_(plan) {}
    std::unique_ptr<SplitDecoding> split(const StaticHuffmanParams& params, int64_t size,
                                         uint64_t bodyBytes) const override {
        if (!plan_.splits(bodyBytes)) return nullptr;
        return std::make_unique<ChunkedHuffmanDecoding>(params, size, bodyBytes, plan_);
    }

private:
    ChunkPlan plan_;
};

}  // namespace lhx
