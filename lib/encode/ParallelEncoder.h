// A member's static-Huffman body compressed on several threads, the same
// bytes whatever their number.
//
// Job: the member's bytes are cut into stretches at fixed offsets, every
// stretchBytes from its first byte. Each stretch is compressed on its own by
// an encoder primed with the window before it (encode/StaticHuffmanEncoder.h:
// its copies may reach into the bytes of the stretch before, never before the
// member's first byte); a stretch ends on a block boundary without the body's
// end, the last one with it. The stretches' bits are joined in order into one
// body: each begins at the bit where the one before ended, and the body is
// padded with zero bits only after the last.
//
// Invariants: the body depends on the bytes and the level alone. One thread
// cuts at the same stretches and compresses them one after another on the
// caller's thread, so the thread count never changes a byte. A member of
// stretchBytes or fewer is one stretch: the single encoder's body exactly.
// A stretch is handed over only once a byte past it has come (or the
// member's end), so the last stretch is never empty unless the member is.
//
// Threads: a member of more than one stretch has its stretches compressed by
// a pool of `threads` threads (StretchPool), first come first compressed; the
// pool is made with the first such member and may be shared by the members
// after it (the writer's), its threads keeping their encoders. The caller's
// thread copies the bytes in, queues the stretches and joins their bits, in
// order (a stretch's failure is raised there, when its turn comes). At most
// twice `threads` stretches are in flight, so that a slow one holds up only
// the joining. With one thread, or a member of one stretch, the caller's
// thread compresses. An encoder given up with stretches in flight takes them
// back from the pool, or waits for the threads that have them. A pool of
// fewer threads than asked (the system has no more) is slower, with the same
// bytes.
//
// Memory, per thread (and the caller's, when it compresses): an encoder,
// reset from stretch to stretch (about 2.5 MiB; the optimal parse adds about
// 8 MiB); per stretch in flight (twice the threads, and the one filling) its
// bytes and the window before them until compressed, then its bits (a little
// over the stretch's size at worst).
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "encode/BitSink.h"
#include "encode/ByteSink.h"
#include "format/Methods.h"

namespace lhx {

class StaticHuffmanEncoder;
struct EncoderStretch;
// Threads that compress stretches, first come first compressed, each with
// an encoder it keeps (made again only for another method or level).
class StretchPool;
struct StretchPoolDeleter {
    void operator()(StretchPool* pool) const;
};
using StretchPoolPtr = std::unique_ptr<StretchPool, StretchPoolDeleter>;

// A thread's encoder, made for its first stretch (or one of another method or
// level) and reset for the next: its tables are not allocated and faulted in
// again for each stretch.
struct KeptEncoder {
    std::unique_ptr<StaticHuffmanEncoder> encoder;
    CompType method = CompType::LH5;
    int level = 0;
};

class ParallelEncoder {
public:
    // Bytes per stretch: large against the window, so that the few copies a
    // cut stops from reaching back or forward cost little; small enough that
    // a member of a few MiB already spreads over the threads.
    static constexpr size_t stretchBytes = size_t{1} << 20;
    static constexpr unsigned maxThreads = 64;

    // Fails (lhx::Error) as StaticHuffmanEncoder does; threads: 1 (or 0) to
    // maxThreads, more are taken as maxThreads. With `shared`, the pool is
    // the one it holds (made there when first needed), kept by the caller for
    // the members after this one: no threads and encoders made again for each.
    // With `callerEncoder`, the caller's thread compresses with the one it
    // holds, kept by the caller from member to member likewise.
    ParallelEncoder(CompType method, int level, unsigned threads, StretchPoolPtr* shared = nullptr,
                    KeptEncoder* callerEncoder = nullptr);
    ~ParallelEncoder();
    ParallelEncoder(const ParallelEncoder&) = delete;
    ParallelEncoder& operator=(const ParallelEncoder&) = delete;

    // More of the member's bytes; whole bytes of the body may go to `out`.
    void write(std::span<const uint8_t> bytes, ByteSink& out);
    // The rest of the body, padding included. Nothing may be written after it.
    void finish(ByteSink& out);

    uint64_t bytesIn() const { return bytesIn_; }
    // The body's size so far: the stretches joined; those in flight are not counted yet.
    uint64_t bytesOut() const { return bits_.byteCount(); }

private:
    StretchPool& pool();
    void handOver(bool last, ByteSink& out);
    void joinOldest(ByteSink& out);

    CompType method_;
    int level_;
    unsigned threads_;
    size_t history_;                           // the window the encoder keeps before a stretch
    std::unique_ptr<EncoderStretch> filling_;  // the window before it, then the bytes of the stretch being filled
    std::deque<std::unique_ptr<EncoderStretch>> inFlight_;  // oldest first
    StretchPoolPtr ownPool_;                                // started with the second stretch, unless shared
    StretchPoolPtr* pool_;                                  // where the pool is: &ownPool_ or the shared one
    KeptEncoder ownCallerEncoder_;                          // unless the caller keeps one
    KeptEncoder* callerEncoder_;                            // the caller's thread's
    BitSink bits_;
    uint64_t bytesIn_ = 0;
    bool finished_ = false;
};

}  // namespace lhx
