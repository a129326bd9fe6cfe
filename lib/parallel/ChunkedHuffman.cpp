#include "parallel/ChunkedHuffman.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "parallel/BlockStart.h"

namespace lhx {

namespace {

// The sequential decoder's body once it takes over: the bytes already read, then the rest.
class TakeOverSource final : public ByteSource {
public:
    std::deque<std::span<const uint8_t>> buffered;
    ByteSource* body = nullptr;
    std::span<const uint8_t> nextChunk() override {
        if (buffered.empty()) return body->nextChunk();
        const std::span<const uint8_t> next = buffered.front();
        buffered.pop_front();
        return next;
    }
};

// The body bytes of one piece and its lookahead, [from, from + bytes.size()),
// shared with the piece's thread once complete; the lookahead repeats the first
// bytes of the blocks after it.
struct BodyBlock {
    uint64_t piece;
    uint64_t from;
    uint64_t end;  // where the block is complete (or the body ends)
    std::shared_ptr<std::vector<uint8_t>> bytes;
};

// Chunks the caller's thread is done with, for the next decodes to write into.
class SparePool {
public:
    explicit SparePool(size_t most) : most_(most) {}
    ChunkDecode take() {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        ChunkDecode chunk = std::move(spare_.back());
        spare_.pop_back();
        return chunk;
    }
    void give(ChunkDecode&& chunk) {
        const std::lock_guard lock(mutex_);
        if (spare_.size() < most_) spare_.push_back(std::move(chunk));
    }

private:
    std::mutex mutex_;
    std::vector<ChunkDecode> spare_;
    size_t most_;
};

// One piece decoded on a thread of its own: the search and the first stretch,
// then, while a stretch ends full, the next stretch from that block start with
// its last window as history. The stretches queue for the
// caller's thread, at most `queued` of them, so that a piece holds a bounded
// amount of output however far it expands.
class PieceJob {
public:
    static constexpr size_t queued = 2;

    PieceJob(uint64_t index, StaticHuffmanParams params, std::shared_ptr<const std::vector<uint8_t>> bytes,
             BodySpan span, uint64_t targetBit, size_t maxUnits, std::shared_ptr<SparePool> spares)
        : piece(index), spares_(std::move(spares)),
          thread_([this, params, bytes = std::move(bytes), span, targetBit, maxUnits] {
              run(params, span, targetBit, maxUnits);
          }) {}
    PieceJob(const PieceJob&) = delete;
    PieceJob& operator=(const PieceJob&) = delete;
    ~PieceJob() {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The next stretch in order; nothing once the piece has no more.
    std::optional<ChunkDecode> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || done_; });
        if (ready_.empty()) return std::nullopt;
        ChunkDecode chunk = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return chunk;
    }

    // The output before body bit `bit` ends with `window`: once the piece's
    // first stretch started there, its markers can be resolved on its thread.
    void anchor(uint64_t bit, std::vector<uint8_t> window) {
        const std::lock_guard lock(mutex_);
        if (!anchor_) anchor_.emplace(bit, std::move(window));
    }

    const uint64_t piece;

private:
    void run(const StaticHuffmanParams& params, const BodySpan& span, uint64_t targetBit, size_t maxUnits) {
        const auto window = static_cast<size_t>(params.windowSize);
        // Running out of memory here only ends the piece early: the caller's
        // thread decodes on from there, and meets the shortage itself if it lasts.
        try {
            ChunkDecode chunk = decodeSpeculatively(params, span, span.base * 8, targetBit, maxUnits, spares_->take());
            const uint64_t startBit = chunk.startBit;
            std::vector<Unit> sinceStart;
            for (;;) {
                const bool goesOn = chunk.end == ChunkEnd::Full;
                StretchEnd end = goesOn ? stretchEnd(chunk, window) : StretchEnd{};
                if (!offer(std::move(chunk)) || !goesOn) break;
                if (!end.units.empty()) {
                    composeMarkers(sinceStart, end.units);
                    // Once the output before the piece is known, the rest decodes as plain bytes.
                    if (std::optional<std::vector<uint8_t>> before = anchorAt(startBit)) {
                        end.bytes = resolvedWindow(sinceStart, *before);
                        end.units.clear();
                    }
                }
                chunk = decodeOnAfter(params, span, end, targetBit, maxUnits, spares_->take());
            }
        } catch (const std::bad_alloc&) {
        }
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    std::optional<std::vector<uint8_t>> anchorAt(uint64_t startBit) {
        const std::lock_guard lock(mutex_);
        if (!anchor_ || anchor_->first != startBit) return std::nullopt;
        return anchor_->second;
    }

    // Queues a stretch once there is room; false once the caller gave the piece up.
    bool offer(ChunkDecode&& chunk) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < queued || cancelled_; });
        if (cancelled_) return false;
        ready_.push_back(std::move(chunk));
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ChunkDecode> ready_;
    bool done_ = false;
    bool cancelled_ = false;
    std::optional<std::pair<uint64_t, std::vector<uint8_t>>> anchor_;
    std::shared_ptr<SparePool> spares_;
    std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace

struct ChunkedHuffmanDecoding::State {
    StaticHuffmanParams params;
    int64_t window;
    int64_t size;
    uint64_t bodyBytes;
    ChunkPlan plan;
    uint64_t lookahead;

    std::deque<BodyBlock> blocks;  // consecutive pieces, never none once read from
    uint64_t readAt = 0;           // body bytes read so far
    std::deque<std::unique_ptr<PieceJob>> jobs;
    std::shared_ptr<SparePool> spares;
    uint64_t nextJob = 1;

    // The output from position outBase up to `produced`: `out`, then, when
    // `direct` holds a stretch that ended in plain bytes, those bytes in the
    // stretch's own buffer, handed out from there: [directBase, produced). Then
    // out ends at directBase.
    ByteBuffer out;
    int64_t outBase = 0;
    std::optional<ChunkDecode> direct;
    int64_t directBase = 0;
    int64_t produced = 0;
    int64_t emitted = 0;
    uint64_t bit = 0;  // the block start where the output so far ends
    bool tokensEnded = false;
    bool stopped = false;

    std::optional<StaticHuffmanDecoding> sequential;
    TakeOverSource takeOver;

    uint64_t pieces() const { return (bodyBytes + plan.chunkBytes - 1) / plan.chunkBytes; }
    uint64_t targetOf(uint64_t piece) const {
        return piece + 1 < pieces() ? (piece + 1) * plan.chunkBytes * 8 : std::numeric_limits<uint64_t>::max();
    }

    // A block for every piece up to `piece`, from the first piece on.
    void addBlocksThrough(uint64_t piece) {
        while (blocks.empty() || blocks.back().piece < piece) {
            const uint64_t next = blocks.empty() ? 0 : blocks.back().piece + 1;
            const uint64_t from = next * plan.chunkBytes;
            BodyBlock block{next, from, std::min(bodyBytes, (next + 1) * plan.chunkBytes + lookahead),
                            std::make_shared<std::vector<uint8_t>>()};
            block.bytes->reserve(static_cast<size_t>(block.end - std::min(block.end, from)));
            // What was read of it already is the lookahead of the block before.
            if (!blocks.empty() && readAt > from) {
                const BodyBlock& before = blocks.back();
                block.bytes->assign(before.bytes->begin() + static_cast<std::ptrdiff_t>(from - before.from),
                                    before.bytes->end());
            }
            blocks.push_back(std::move(block));
        }
    }

    // Reads until piece `piece`'s block is complete, handing each byte to every block it belongs to.
    const BodyBlock& readThrough(ByteSource& body, uint64_t piece) {
        addBlocksThrough(piece);
        while (readAt < blockOf(piece).end) {
            const std::span<const uint8_t> chunk = body.nextChunk();
            if (chunk.empty()) {
                bodyBytes = readAt;  // the input ended inside the body
                for (BodyBlock& block : blocks) block.end = std::min(block.end, bodyBytes);
                break;
            }
            addBlocksThrough((readAt + chunk.size() - 1) / plan.chunkBytes);
            for (BodyBlock& block : blocks) {
                if (block.end <= readAt || block.from >= readAt + chunk.size()) continue;
                const uint64_t from = std::max(readAt, block.from);
                const uint64_t to = std::min(block.end, readAt + chunk.size());
                block.bytes->insert(block.bytes->end(), chunk.begin() + static_cast<std::ptrdiff_t>(from - readAt),
                                    chunk.begin() + static_cast<std::ptrdiff_t>(to - readAt));
            }
            readAt += chunk.size();
        }
        return blockOf(piece);
    }

    const BodyBlock& blockOf(uint64_t piece) const {
        return blocks[static_cast<size_t>(piece - blocks.front().piece)];
    }

    static BodySpan spanOf(const BodyBlock& block, uint64_t bodyBytes) {
        return {*block.bytes, block.from, block.from + block.bytes->size() == bodyBytes};
    }

    void launch(ByteSource& body, uint64_t piece) {
        const BodyBlock& block = readThrough(body, piece);
        if (block.from >= bodyBytes) return;
        jobs.push_back(std::make_unique<PieceJob>(piece, params, block.bytes, spanOf(block, bodyBytes),
                                                  targetOf(piece), plan.maxUnits, spares));
    }

    int64_t outEnd() const { return outBase + static_cast<int64_t>(out.size()); }
    std::span<const uint8_t> directOutput() const {
        return std::span<const uint8_t>(direct->bytes).subspan(static_cast<size_t>(window));
    }

    // The output's last window (or all of it, when shorter).
    std::vector<uint8_t> recentWindow() const {
        const int64_t from = std::max<int64_t>(0, produced - window);
        std::vector<uint8_t> recent;
        if (from < outEnd()) recent.assign(out.begin() + (from - outBase), out.end());
        if (direct) {
            const auto skip = static_cast<size_t>(std::max(from, directBase) - directBase);
            const std::span<const uint8_t> tail = directOutput().subspan(skip);
            recent.insert(recent.end(), tail.begin(), tail.end());
        }
        return recent;
    }

    // Moves what is still needed of the direct stretch, the output from the
    // dictionary block before `emitted` on, to `out`: less than two windows once
    // every whole dictionary block of it is handed out.
    void settle() {
        if (!direct) return;
        const int64_t keep = std::max<int64_t>(0, emitted - window);
        if (keep >= directBase) {
            out.clear();
            outBase = keep;
        } else {
            dropOld();
        }
        const std::span<const uint8_t> needed = directOutput().subspan(static_cast<size_t>(outEnd() - directBase));
        out.insert(out.end(), needed.begin(), needed.end());
        spares->give(std::move(*direct));
        direct.reset();
    }

    void adopt(ChunkDecode&& chunk) {
        settle();
        bit = chunk.endBit;
        if (chunk.end == ChunkEnd::TokensEnded) tokensEnded = true;
        if (chunk.end == ChunkEnd::Stopped || chunk.end == ChunkEnd::NoStart) stopped = true;
        resolveUnits(chunk, static_cast<int32_t>(window), recentWindow(), out);
        produced = outEnd();
        if (chunk.bytes.size() > static_cast<size_t>(window)) {
            direct = std::move(chunk);
            directBase = produced;
            produced += static_cast<int64_t>(directOutput().size());
        } else {
            spares->give(std::move(chunk));
        }
        // The piece whose part of the body the output now ends in learns the window before it.
        if (produced >= window && !stopped) {
            const uint64_t piece = bit / 8 / plan.chunkBytes;
            for (const std::unique_ptr<PieceJob>& job : jobs) {
                if (job->piece == piece) job->anchor(bit, recentWindow());
            }
        }
    }

    // Decodes on from the output's end, through piece `piece`'s part of the body.
    void advance(ByteSource& body) {
        const uint64_t piece = std::min(bit / 8 / plan.chunkBytes, pieces() - 1);
        while (!jobs.empty() && jobs.front()->piece < piece) jobs.pop_front();
        nextJob = std::max(nextJob, piece + 1);
        while (nextJob < pieces() && nextJob <= piece + plan.threads) launch(body, nextJob++);
        if (!jobs.empty() && jobs.front()->piece == piece) {
            std::optional<ChunkDecode> chunk = jobs.front()->take();
            if (chunk && chunk->end != ChunkEnd::NoStart && chunk->startBit == bit && produced >= window) {
                adopt(std::move(*chunk));
                return;
            }
            jobs.pop_front();
        }
        const BodySpan span = spanOf(readThrough(body, piece), bodyBytes);
        adopt(decodeFromBlockStart(params, span, bit, targetOf(piece), recentWindow(), plan.maxUnits, spares->take()));
    }

    // Output before `emitted - window` is no longer needed: the sequential
    // decoder, if it takes over, starts with the dictionary block before `emitted`.
    void dropOld() {
        const int64_t keep = std::min(std::max<int64_t>(0, emitted - window), outEnd());
        if (keep - outBase < window) return;
        out.erase(out.begin(), out.begin() + (keep - outBase));
        outBase = keep;
    }

    // Blocks of pieces before the one the output ends in are no longer needed.
    void dropOldBlocks() {
        const uint64_t piece = std::min(bit / 8 / plan.chunkBytes, pieces() - 1);
        while (blocks.size() > 1 && blocks.front().piece < piece) blocks.pop_front();
    }

    void takeOverAt(ByteSource& body) {
        jobs.clear();
        settle();
        sequential.emplace(params, size - emitted);
        const int64_t from = std::max<int64_t>(0, emitted - window);
        sequential->dic.resume(produced, std::span<const uint8_t>(out).subspan(static_cast<size_t>(from - outBase)));
        // The bytes read from the output's end on, each once.
        uint64_t at = bit / 8;
        for (const BodyBlock& block : blocks) {
            const uint64_t filled = block.from + block.bytes->size();
            if (filled <= at || block.from > at) continue;
            const auto skip = static_cast<size_t>(at - block.from);
            takeOver.buffered.push_back(std::span<const uint8_t>(*block.bytes).subspan(skip));
            at = filled;
        }
        takeOver.body = &body;
        BitState s;
        s.bytesBeforeChunk = bit / 8;
        const auto skip = static_cast<int32_t>(bit % 8);
        if (skip > 0) s = getBits(skip, s, takeOver).state;
        sequential->blocks.bits = s;
    }

    std::span<const uint8_t> next(ByteSource& body) {
        if (sequential) {
            takeOver.body = &body;
            return nextPiece(*sequential, takeOver);
        }
        for (;;) {
            // The last dictionary block goes out only once every unit of it is drawn.
            const int64_t lastDicBlockEnd = ((size - 1) / window + 1) * window;
            const int64_t until = produced >= lastDicBlockEnd || (tokensEnded && produced >= size)
                                      ? size
                                      : std::min(produced / window * window, size);
            if (until > emitted) {
                if (emitted >= outEnd()) {
                    const auto piece = directOutput().subspan(static_cast<size_t>(emitted - directBase),
                                                              static_cast<size_t>(until - emitted));
                    emitted = until;
                    return piece;
                }
                const int64_t to = std::min(until, outEnd());
                const auto piece = std::span<const uint8_t>(out).subspan(static_cast<size_t>(emitted - outBase),
                                                                         static_cast<size_t>(to - emitted));
                emitted = to;
                return piece;
            }
            if (emitted >= size) return {};
            if (stopped || tokensEnded) {
                takeOverAt(body);
                return nextPiece(*sequential, takeOver);
            }
            dropOld();
            dropOldBlocks();
            advance(body);
        }
    }
};

ChunkedHuffmanDecoding::ChunkedHuffmanDecoding(StaticHuffmanParams params, int64_t size, uint64_t bodyBytes,
                                               ChunkPlan plan)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.params = params;
    s.window = params.windowSize;
    s.size = size;
    s.bodyBytes = bodyBytes;
    s.plan = plan;
    // Each thread's chunks in flight: two waiting, one being decoded.
    s.spares = std::make_shared<SparePool>(size_t{3} * plan.threads);
    // Enough for the block that crosses a piece's end; a longer one stops the piece.
    s.lookahead = std::clamp<uint64_t>(plan.chunkBytes, uint64_t{64} << 10, uint64_t{256} << 10);
}

ChunkedHuffmanDecoding::ChunkedHuffmanDecoding(ChunkedHuffmanDecoding&&) noexcept = default;
ChunkedHuffmanDecoding& ChunkedHuffmanDecoding::operator=(ChunkedHuffmanDecoding&&) noexcept = default;
ChunkedHuffmanDecoding::~ChunkedHuffmanDecoding() = default;

std::span<const uint8_t> ChunkedHuffmanDecoding::next(ByteSource& body) { return state_->next(body); }

}  // namespace lhx
