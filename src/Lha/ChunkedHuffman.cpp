#include "Lha/ChunkedHuffman.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "Lha/BlockStart.h"

namespace Lha {

namespace {

// The sequential decoder's body once it takes over: the bytes already read, then the rest.
class TakeOverSource : public ByteSource {
public:
    std::span<const uint8_t> buffered;
    ByteSource* body = nullptr;
    std::span<const uint8_t> nextChunk() override {
        if (!buffered.empty()) return std::exchange(buffered, {});
        return body->nextChunk();
    }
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

    PieceJob(uint64_t piece, StaticHuffmanParams params, std::shared_ptr<const std::vector<uint8_t>> bytes,
             BodySpan span, uint64_t targetBit, size_t maxUnits, std::shared_ptr<SparePool> spares)
        : piece(piece), spares_(std::move(spares)),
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
            std::vector<uint32_t> sinceStart;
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

    std::vector<uint8_t> bytes;  // body bytes read so far, from body byte `base`
    uint64_t base = 0;
    std::deque<std::unique_ptr<PieceJob>> jobs;
    std::shared_ptr<SparePool> spares;
    uint64_t nextJob = 1;

    std::vector<uint8_t> out;  // output bytes from output position outBase up to `produced`
    int64_t outBase = 0;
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

    void readTo(ByteSource& body, uint64_t end) {
        end = std::min(end, bodyBytes);
        while (base + bytes.size() < end) {
            const std::span<const uint8_t> piece = body.nextChunk();
            if (piece.empty()) {
                bodyBytes = base + bytes.size();  // the input ended inside the body
                return;
            }
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
    }

    BodySpan spanOf(uint64_t from, uint64_t to) const {
        const auto at = static_cast<size_t>(from - base);
        return {std::span<const uint8_t>(bytes).subspan(at, static_cast<size_t>(to - from)), from, to == bodyBytes};
    }

    void launch(ByteSource& body, uint64_t piece) {
        const uint64_t from = piece * plan.chunkBytes;
        readTo(body, (piece + 1) * plan.chunkBytes + lookahead);
        if (from >= bodyBytes) return;
        const uint64_t to = std::min(bodyBytes, (piece + 1) * plan.chunkBytes + lookahead);
        const BodySpan span = spanOf(from, to);
        auto copy = std::make_shared<const std::vector<uint8_t>>(span.bytes.begin(), span.bytes.end());
        const BodySpan own{*copy, from, span.bodyEnd};
        jobs.push_back(
            std::make_unique<PieceJob>(piece, params, std::move(copy), own, targetOf(piece), plan.maxUnits, spares));
    }

    // The output's last window (or all of it, when shorter).
    std::vector<uint8_t> recentWindow() const {
        const int64_t from = std::max<int64_t>(0, produced - window);
        return {out.begin() + (from - outBase), out.end()};
    }

    void adopt(ChunkDecode&& chunk) {
        const std::vector<uint8_t> recent = recentWindow();
        resolveUnits(chunk, static_cast<int32_t>(window), recent, out);
        produced += static_cast<int64_t>(chunk.outputSize(static_cast<size_t>(window)));
        bit = chunk.endBit;
        if (chunk.end == ChunkEnd::TokensEnded) tokensEnded = true;
        if (chunk.end == ChunkEnd::Stopped || chunk.end == ChunkEnd::NoStart) stopped = true;
        spares->give(std::move(chunk));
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
        const uint64_t to = std::min(bodyBytes, (piece + 1) * plan.chunkBytes + lookahead);
        readTo(body, to);
        const BodySpan span = spanOf(bit / 8, std::max(bit / 8, std::min(to, bodyBytes)));
        adopt(decodeFromBlockStart(params, span, bit, targetOf(piece), recentWindow(), plan.maxUnits, spares->take()));
    }

    // Output before `emitted - window` is no longer needed: the sequential
    // decoder, if it takes over, starts with the dictionary block before `emitted`.
    void dropOld() {
        const int64_t keep = std::max<int64_t>(0, emitted - window);
        if (keep - outBase < window) return;
        out.erase(out.begin(), out.begin() + (keep - outBase));
        outBase = keep;
        const uint64_t keepBytes = bit / 8;
        if (keepBytes - base >= plan.chunkBytes) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keepBytes - base));
            base = keepBytes;
        }
    }

    void takeOverAt(ByteSource& body) {
        jobs.clear();
        sequential.emplace(params, size - emitted);
        const int64_t from = std::max<int64_t>(0, emitted - window);
        sequential->dic.resume(produced, std::span<const uint8_t>(out).subspan(static_cast<size_t>(from - outBase)));
        takeOver.buffered = std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(bit / 8 - base));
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
                const auto piece = std::span<const uint8_t>(out).subspan(static_cast<size_t>(emitted - outBase),
                                                                         static_cast<size_t>(until - emitted));
                emitted = until;
                return piece;
            }
            if (emitted >= size) return {};
            if (stopped || tokensEnded) {
                takeOverAt(body);
                return nextPiece(*sequential, takeOver);
            }
            dropOld();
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

}  // namespace Lha
