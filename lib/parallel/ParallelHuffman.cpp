#include "parallel/ParallelHuffman.h"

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

// The body bytes of one share and its lookahead, [from, from + bytes.size()),
// shared with the share's thread once complete; the lookahead repeats the first
// bytes of the shares after it.
struct ShareInput {
    uint64_t share;
    uint64_t from;
    uint64_t end;  // where the input is complete (or the body ends)
    std::shared_ptr<std::vector<uint8_t>> bytes;
};

// Stretches the caller's thread is done with, for the next decodes to write into.
class SparePool {
public:
    explicit SparePool(size_t most) : most_(most) {}
    Stretch take() {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        Stretch stretch = std::move(spare_.back());
        spare_.pop_back();
        return stretch;
    }
    void give(Stretch&& stretch) {
        const std::lock_guard lock(mutex_);
        if (spare_.size() < most_) spare_.push_back(std::move(stretch));
    }

private:
    std::mutex mutex_;
    std::vector<Stretch> spare_;
    size_t most_;
};

// One share decoded on a thread of its own: the search and the first stretch,
// then, while a stretch ends full, the next stretch from that block start with
// its last window as history. The stretches queue for the
// caller's thread, at most `queued` of them, so that a share holds a bounded
// amount of output however far it expands.
class ShareJob {
public:
    static constexpr size_t queued = 2;

    ShareJob(uint64_t index, StaticHuffmanParams params, std::shared_ptr<const std::vector<uint8_t>> bytes,
             BodySpan span, uint64_t targetBit, size_t stretchBytes, std::shared_ptr<SparePool> spares)
        : share(index),
          spares_(std::move(spares)),
          thread_([this, params, bytes = std::move(bytes), span, targetBit, stretchBytes] {
              run(params, span, targetBit, stretchBytes);
          }) {}
    ShareJob(const ShareJob&) = delete;
    ShareJob& operator=(const ShareJob&) = delete;
    ~ShareJob() {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The next stretch in order; nothing once the share has no more.
    std::optional<Stretch> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || done_; });
        if (ready_.empty()) return std::nullopt;
        Stretch stretch = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return stretch;
    }

    // The output before body bit `bit` ends with `window`: once the share's
    // first stretch started there, its markers can be resolved on its thread.
    void handOver(uint64_t bit, std::vector<uint8_t> window) {
        const std::lock_guard lock(mutex_);
        if (!handedOver_) handedOver_.emplace(bit, std::move(window));
    }

    const uint64_t share;

private:
    void run(const StaticHuffmanParams& params, const BodySpan& span, uint64_t targetBit, size_t stretchBytes) {
        const auto window = static_cast<size_t>(params.windowSize);
        // Running out of memory here only ends the share early: the caller's
        // thread decodes on from there, and meets the shortage itself if it lasts.
        try {
            Stretch stretch =
                decodeSpeculatively(params, span, span.base * 8, targetBit, stretchBytes, spares_->take());
            const uint64_t startBit = stretch.startBit;
            std::vector<Unit> sinceStart;
            for (;;) {
                const bool goesOn = stretch.end == StretchStop::Full;
                StretchTail tail = goesOn ? tailOf(stretch, window) : StretchTail{};
                if (!offer(std::move(stretch)) || !goesOn) break;
                if (!tail.units.empty()) {
                    composeMarkers(sinceStart, tail.units);
                    // Once the output before the share is known, the rest decodes as plain bytes.
                    if (std::optional<std::vector<uint8_t>> before = handedOverAt(startBit)) {
                        tail.bytes = resolvedWindow(sinceStart, *before);
                        tail.units.clear();
                    }
                }
                stretch = decodeOnAfter(params, span, tail, targetBit, stretchBytes, spares_->take());
            }
        } catch (const std::bad_alloc&) {
        }
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    std::optional<std::vector<uint8_t>> handedOverAt(uint64_t startBit) {
        const std::lock_guard lock(mutex_);
        if (!handedOver_ || handedOver_->first != startBit) return std::nullopt;
        return handedOver_->second;
    }

    // Queues a stretch once there is room; false once the caller gave the share up.
    bool offer(Stretch&& stretch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < queued || cancelled_; });
        if (cancelled_) return false;
        ready_.push_back(std::move(stretch));
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Stretch> ready_;
    bool done_ = false;
    bool cancelled_ = false;
    std::optional<std::pair<uint64_t, std::vector<uint8_t>>> handedOver_;
    std::shared_ptr<SparePool> spares_;
    std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace

struct ParallelHuffmanDecoding::State {
    StaticHuffmanParams params;
    int64_t window;
    int64_t size;
    uint64_t bodyBytes;
    SharePlan plan;
    uint64_t lookahead;

    std::deque<ShareInput> inputs;  // of consecutive shares, never none once read from
    uint64_t readAt = 0;            // body bytes read so far
    std::deque<std::unique_ptr<ShareJob>> jobs;
    std::shared_ptr<SparePool> spares;
    uint64_t nextJob = 1;

    // The output from position outBase up to `produced`: `out`, then, when
    // `direct` holds a stretch that ended in plain bytes, those bytes in the
    // stretch's own buffer, handed out from there: [directBase, produced). Then
    // out ends at directBase.
    ByteBuffer out;
    int64_t outBase = 0;
    std::optional<Stretch> direct;
    int64_t directBase = 0;
    int64_t produced = 0;
    int64_t emitted = 0;
    uint64_t bit = 0;  // the block start where the output so far ends
    bool tokensEnded = false;
    bool stopped = false;

    std::optional<StaticHuffmanDecoding> sequential;
    TakeOverSource takeOver;

    uint64_t shareCount() const { return (bodyBytes + plan.shareBytes - 1) / plan.shareBytes; }
    uint64_t targetOf(uint64_t share) const {
        return share + 1 < shareCount() ? (share + 1) * plan.shareBytes * 8 : std::numeric_limits<uint64_t>::max();
    }

    // The input of every share up to `share`, from the first on.
    void addInputsThrough(uint64_t share) {
        while (inputs.empty() || inputs.back().share < share) {
            const uint64_t next = inputs.empty() ? 0 : inputs.back().share + 1;
            const uint64_t from = next * plan.shareBytes;
            ShareInput input{next, from, std::min(bodyBytes, (next + 1) * plan.shareBytes + lookahead),
                             std::make_shared<std::vector<uint8_t>>()};
            input.bytes->reserve(static_cast<size_t>(input.end - std::min(input.end, from)));
            // What was read of it already is the lookahead of the share before.
            if (!inputs.empty() && readAt > from) {
                const ShareInput& before = inputs.back();
                input.bytes->assign(before.bytes->begin() + static_cast<std::ptrdiff_t>(from - before.from),
                                    before.bytes->end());
            }
            inputs.push_back(std::move(input));
        }
    }

    // Reads until the input of share `share` is complete, handing each byte to every input it belongs to.
    const ShareInput& readThrough(ByteSource& body, uint64_t share) {
        addInputsThrough(share);
        while (readAt < inputOf(share).end) {
            const std::span<const uint8_t> chunk = body.nextChunk();
            if (chunk.empty()) {
                bodyBytes = readAt;  // the input ended inside the body
                for (ShareInput& input : inputs) input.end = std::min(input.end, bodyBytes);
                break;
            }
            addInputsThrough((readAt + chunk.size() - 1) / plan.shareBytes);
            for (ShareInput& input : inputs) {
                if (input.end <= readAt || input.from >= readAt + chunk.size()) continue;
                const uint64_t from = std::max(readAt, input.from);
                const uint64_t to = std::min(input.end, readAt + chunk.size());
                input.bytes->insert(input.bytes->end(), chunk.begin() + static_cast<std::ptrdiff_t>(from - readAt),
                                    chunk.begin() + static_cast<std::ptrdiff_t>(to - readAt));
            }
            readAt += chunk.size();
        }
        return inputOf(share);
    }

    const ShareInput& inputOf(uint64_t share) const {
        return inputs[static_cast<size_t>(share - inputs.front().share)];
    }

    static BodySpan spanOf(const ShareInput& input, uint64_t bodyBytes) {
        return {*input.bytes, input.from, input.from + input.bytes->size() == bodyBytes};
    }

    void launch(ByteSource& body, uint64_t share) {
        const ShareInput& input = readThrough(body, share);
        if (input.from >= bodyBytes) return;
        jobs.push_back(std::make_unique<ShareJob>(share, params, input.bytes, spanOf(input, bodyBytes), targetOf(share),
                                                  plan.stretchBytes, spares));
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

    void adopt(Stretch&& stretch) {
        settle();
        bit = stretch.endBit;
        if (stretch.end == StretchStop::TokensEnded) tokensEnded = true;
        if (stretch.end == StretchStop::Stopped || stretch.end == StretchStop::NoStart) stopped = true;
        resolveUnits(stretch, static_cast<int32_t>(window), recentWindow(), out);
        produced = outEnd();
        if (stretch.bytes.size() > static_cast<size_t>(window)) {
            direct = std::move(stretch);
            directBase = produced;
            produced += static_cast<int64_t>(directOutput().size());
        } else {
            spares->give(std::move(stretch));
        }
        // The share whose part of the body the output now ends in learns the window before it.
        if (produced >= window && !stopped) {
            const uint64_t share = bit / 8 / plan.shareBytes;
            for (const std::unique_ptr<ShareJob>& job : jobs) {
                if (job->share == share) job->handOver(bit, recentWindow());
            }
        }
    }

    // Decodes on from the output's end, through the share whose part of the body it ends in.
    void advance(ByteSource& body) {
        const uint64_t share = std::min(bit / 8 / plan.shareBytes, shareCount() - 1);
        while (!jobs.empty() && jobs.front()->share < share) jobs.pop_front();
        nextJob = std::max(nextJob, share + 1);
        while (nextJob < shareCount() && nextJob <= share + plan.threads) launch(body, nextJob++);
        if (!jobs.empty() && jobs.front()->share == share) {
            std::optional<Stretch> stretch = jobs.front()->take();
            if (stretch && stretch->end != StretchStop::NoStart && stretch->startBit == bit && produced >= window) {
                adopt(std::move(*stretch));
                return;
            }
            jobs.pop_front();
        }
        const BodySpan span = spanOf(readThrough(body, share), bodyBytes);
        adopt(decodeFromBlockStart(params, span, bit, targetOf(share), recentWindow(), plan.stretchBytes,
                                   spares->take()));
    }

    // Output before `emitted - window` is no longer needed: the sequential
    // decoder, if it takes over, starts with the dictionary block before `emitted`.
    void dropOld() {
        const int64_t keep = std::min(std::max<int64_t>(0, emitted - window), outEnd());
        if (keep - outBase < window) return;
        out.erase(out.begin(), out.begin() + (keep - outBase));
        outBase = keep;
    }

    // The inputs of shares before the one the output ends in are no longer needed.
    void dropOldInputs() {
        const uint64_t share = std::min(bit / 8 / plan.shareBytes, shareCount() - 1);
        while (inputs.size() > 1 && inputs.front().share < share) inputs.pop_front();
    }

    void takeOverAt(ByteSource& body) {
        jobs.clear();
        settle();
        sequential.emplace(params, size - emitted);
        const int64_t from = std::max<int64_t>(0, emitted - window);
        sequential->dic.resume(produced, std::span<const uint8_t>(out).subspan(static_cast<size_t>(from - outBase)));
        // The bytes read from the output's end on, each once.
        uint64_t at = bit / 8;
        for (const ShareInput& input : inputs) {
            const uint64_t filled = input.from + input.bytes->size();
            if (filled <= at || input.from > at) continue;
            const auto skip = static_cast<size_t>(at - input.from);
            takeOver.buffered.push_back(std::span<const uint8_t>(*input.bytes).subspan(skip));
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
                    const auto handedOut = directOutput().subspan(static_cast<size_t>(emitted - directBase),
                                                                  static_cast<size_t>(until - emitted));
                    emitted = until;
                    return handedOut;
                }
                const int64_t to = std::min(until, outEnd());
                const auto handedOut = std::span<const uint8_t>(out).subspan(static_cast<size_t>(emitted - outBase),
                                                                             static_cast<size_t>(to - emitted));
                emitted = to;
                return handedOut;
            }
            if (emitted >= size) return {};
            if (stopped || tokensEnded) {
                takeOverAt(body);
                return nextPiece(*sequential, takeOver);
            }
            dropOld();
            dropOldInputs();
            advance(body);
        }
    }
};

ParallelHuffmanDecoding::ParallelHuffmanDecoding(StaticHuffmanParams params, int64_t size, uint64_t bodyBytes,
                                                 SharePlan plan)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.params = params;
    s.window = params.windowSize;
    s.size = size;
    s.bodyBytes = bodyBytes;
    s.plan = plan;
    // Each thread's stretches in flight: two waiting, one being decoded.
    s.spares = std::make_shared<SparePool>(size_t{3} * plan.threads);
    // Enough for the block that crosses a share's end; a longer one stops the share.
    s.lookahead = std::clamp<uint64_t>(plan.shareBytes, uint64_t{64} << 10, uint64_t{256} << 10);
}

ParallelHuffmanDecoding::ParallelHuffmanDecoding(ParallelHuffmanDecoding&&) noexcept = default;
ParallelHuffmanDecoding& ParallelHuffmanDecoding::operator=(ParallelHuffmanDecoding&&) noexcept = default;
ParallelHuffmanDecoding::~ParallelHuffmanDecoding() = default;

std::span<const uint8_t> ParallelHuffmanDecoding::next(ByteSource& body) { return state_->next(body); }

}  // namespace lhx
