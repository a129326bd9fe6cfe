#include "parallel/ParallelHuffman.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Crc16.h"
#include "common/Error.h"
#include "parallel/BlockStart.h"

namespace lhx {

namespace {

// The sequential decoder's body once it takes over: the bytes already read,
// then the rest, or the failure that reading ahead met where it met it.
class TakeOverSource final : public ByteSource {
public:
    std::deque<std::span<const uint8_t>> buffered;
    ByteSource* body = nullptr;
    const std::optional<Error>* failure = nullptr;
    std::span<const uint8_t> nextChunk() override {
        if (buffered.empty()) {
            if (failure != nullptr && *failure) throw **failure;
            return body->nextChunk();
        }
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

// A fixed set of threads, made as the first shares need them and kept for the
// member's later shares. A task is a share's whole life and may wait for the
// caller's thread, so every task queued gets a thread of its own while there
// are fewer than `most`; the caller keeps no more shares in flight than that.
class WorkerPool {
public:
    explicit WorkerPool(unsigned most) : most_(most) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // False when the system gives no thread at all: the caller decodes on its own.
    bool run(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ < tasks_.size() && threads_.size() < most_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Those there are take the task once free.
            }
        }
        if (threads_.empty()) {
            tasks_.pop_back();
            return false;
        }
        lock.unlock();
        wake_.notify_one();
        return true;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    unsigned most_;
    bool stopping_ = false;
};

// A stretch of a share waiting for the caller's thread, and its units resolved
// once the window before the share is known.
struct ShareStretch {
    enum class State : uint8_t { Unresolved, Resolving, Resolved };
    Stretch stretch;
    // The window before the stretch as units whose markers name the window
    // before the share; empty for the share's first stretch, whose markers do.
    std::vector<Unit> before;
    std::span<const uint8_t> resolved;  // the units after the history, as bytes, in place
    State state = State::Unresolved;
    uint16_t crc = 0;  // once resolved: of the resolved units, then the plain bytes

    bool hasUnits(size_t window) const { return stretch.units.size() > window; }
    // The memory of its output and histories.
    size_t held() const { return stretch.units.size() * sizeof(Unit) + stretch.bytes.size(); }
    std::span<const uint8_t> plainBytes(size_t window) const {
        return stretch.bytes.empty() ? std::span<const uint8_t>()
                                     : std::span<const uint8_t>(stretch.bytes).subspan(window);
    }
    void resolveWith(std::span<const uint8_t> shareWindow, size_t window) {
        if (hasUnits(window)) {
            const std::vector<uint8_t> history = before.empty()
                                                     ? std::vector<uint8_t>(shareWindow.begin(), shareWindow.end())
                                                     : resolvedWindow(before, shareWindow);
            resolved = resolveUnitsInPlace(stretch, window, history);
        }
        crc = crc16Update(crc16Update(0, resolved), plainBytes(window));
    }
};

// Stretches the caller's thread is done with, freed on the shares' threads: a
// stretch of a megabyte goes back to the system page by page, which would
// otherwise hold up the one thread that everything else waits for. A share's
// thread frees them before it decodes each stretch and whenever it waits;
// past `most` waiting (no share's thread runs), the caller's thread frees them
// itself.
class StretchDisposal {
public:
    explicit StretchDisposal(size_t most) : most_(most) { waiting_.reserve(most_); }
    void put(std::unique_ptr<ShareStretch>&& stretch) {
        const std::lock_guard lock(mutex_);
        if (waiting_.size() < most_) waiting_.push_back(std::move(stretch));
    }
    // Whether there were any.
    bool freeWaiting() {
        std::vector<std::unique_ptr<ShareStretch>> freed;
        {
            const std::lock_guard lock(mutex_);
            if (waiting_.empty()) return false;
            freed.swap(waiting_);
            waiting_.reserve(most_);  // so that the caller's thread never allocates to put one
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<ShareStretch>> waiting_;
    size_t most_;
};

// One share decoded on a thread of the pool: the search and the first stretch,
// then, while a stretch ends full, the next stretch from that block start with
// its last window as history. The stretches queue for the caller's thread
// while those queued hold less than `queuedStretches` stretches' worth of
// output (a unit counting as 2 bytes), so that a share holds a bounded amount
// of output however far it expands; a typical share's output fits whole, and
// it decodes to its end without waiting for the caller's thread.
//
// The window before the share comes from the share before it, on that share's
// thread, as soon as that one knows its own and has decoded to its end (or
// from the caller's thread, once its output reaches the share). From then on
// the share's thread resolves the markers of its queued stretches, computes
// their CRC-16 and decodes the rest in plain bytes, and it hands the window
// after its own end to the share after it: only the handing over of windows
// follows the order of the shares.
//
// A window handed over is the true output before the bit it names: the chain
// starts at the caller's output and passes only from a share whose search
// started at the very bit the window names to the share whose search started
// where that share's blocks end. The caller's thread still adopts a stretch
// only where its own output ends.
class ShareJob {
public:
    static constexpr size_t queuedStretches = 4;

    ShareJob(uint64_t index, StaticHuffmanParams params, std::shared_ptr<const std::vector<uint8_t>> bytes,
             BodySpan span, uint64_t targetBit, size_t stretchBytes, uint64_t searchFraction, StretchDisposal& disposal)
        : share(index),
          params_(params),
          window_(static_cast<size_t>(params.windowSize)),
          bytes_(std::move(bytes)),
          span_(span),
          targetBit_(targetBit),
          stretchBytes_(stretchBytes),
          searchFraction_(searchFraction),
          disposal_(disposal) {}
    ShareJob(const ShareJob&) = delete;
    ShareJob& operator=(const ShareJob&) = delete;
    ~ShareJob() {
        cancel();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !running_; });
    }

    // Gives the share up without waiting for its thread, which stops at its
    // next search batch or stretch.
    void cancel() {
        searchCancelled_ = true;
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }

    // False when no thread runs it: the caller's thread decodes the share itself.
    bool start(WorkerPool& pool) {
        running_ = true;
        if (pool.run([this] { run(); })) return true;
        running_ = false;
        return false;
    }

    // The next stretch in order; nothing once the share has no more.
    std::unique_ptr<ShareStretch> take() {
        std::unique_lock lock(mutex_);
        // A stretch the share's thread will resolve (it knows the window before
        // the share, and runs) is waited for: the caller's thread would do it in order.
        changed_.wait(lock, [&] {
            if (ready_.empty()) return done_;
            const ShareStretch::State state = ready_.front()->state;
            return state == ShareStretch::State::Resolved ||
                   (state == ShareStretch::State::Unresolved && (!running_ || knownWindow() == nullptr));
        });
        if (ready_.empty()) return nullptr;
        std::unique_ptr<ShareStretch> stretch = std::move(ready_.front());
        ready_.pop_front();
        queuedHeld_ -= stretch->held();
        changed_.notify_all();
        return stretch;
    }

    // The output before body bit `bit` ends with `window`: once the share's
    // first stretch started there, its markers can be resolved on its thread.
    void handOver(uint64_t bit, std::vector<uint8_t> window) {
        const std::lock_guard lock(mutex_);
        if (handedOver_ && (!startKnown_ || handedOver_->first == startBit_)) return;
        handedOver_.emplace(bit, std::make_shared<const std::vector<uint8_t>>(std::move(window)));
        changed_.notify_all();
    }

    // The share after this one, which learns the window after this one's end.
    void setSuccessor(ShareJob* next) {
        std::optional<std::pair<uint64_t, std::vector<uint8_t>>> passed;
        {
            const std::lock_guard lock(mutex_);
            successor_ = next;
            if (windowAfter_) passed = windowAfter_;
        }
        if (passed) next->handOver(passed->first, std::move(passed->second));
    }

    // Whether the search found a block start (within its share's search
    // fraction), once it ended.
    std::optional<bool> startFound() {
        const std::lock_guard lock(mutex_);
        return startFound_;
    }

    const uint64_t share;
    // The caller's thread's own: whether the share counted as a miss against
    // the member's pieces (SharePlan::searchFraction), once judged.
    std::optional<bool> judgedMiss;
    bool adopted = false;  // a stretch of it was

private:
    void run() {
        // Running out of memory here only ends the share early: the caller's
        // thread decodes on from there, and meets the shortage itself if it lasts.
        try {
            decodeShare();
        } catch (const std::bad_alloc&) {
        }
        std::unique_lock lock(mutex_);
        done_ = true;
        changed_.notify_all();
        try {
            // Resolving what waits, and passing the window on, until the caller took it all.
            serveUntil(lock, [this] { return ready_.empty(); });
        } catch (const std::bad_alloc&) {
        }
        running_ = false;
        changed_.notify_all();
    }

    void decodeShare() {
        disposal_.freeWaiting();
        const uint64_t shareEnd = std::min(targetBit_, span_.endBit());
        const uint64_t searchEnd =
            searchFraction_ == 0 ? UINT64_MAX
                                 : span_.base * 8 + (shareEnd - std::min(shareEnd, span_.base * 8)) / searchFraction_;
        Stretch stretch = decodeSpeculatively(params_, span_, span_.base * 8, targetBit_, stretchBytes_, {},
                                              &searchCancelled_, searchEnd);
        {
            const std::lock_guard lock(mutex_);
            startBit_ = stretch.startBit;
            startKnown_ = true;
            startFound_ = stretch.end != StretchStop::NoStart;
        }
        std::vector<Unit> sinceStart;
        for (;;) {
            const bool goesOn = stretch.end == StretchStop::Full;
            const bool reachesTarget = stretch.end == StretchStop::Target;
            StretchTail tail = goesOn || reachesTarget ? tailOf(stretch, window_) : StretchTail{};
            auto entry = std::make_unique<ShareStretch>();
            entry->stretch = std::move(stretch);
            if (entry->hasUnits(window_)) {
                entry->before = sinceStart;
            } else {
                entry->resolveWith({}, window_);  // plain bytes: only their CRC-16
                entry->state = ShareStretch::State::Resolved;
            }
            if (!offer(std::move(entry))) return;
            if (!tail.units.empty()) composeMarkers(sinceStart, tail.units);
            if (reachesTarget) {
                const std::lock_guard lock(mutex_);
                endBit_ = tail.endBit;
                if (tail.units.empty()) {
                    lastBytes_ = std::move(tail.bytes);
                } else {
                    lastUnits_ = std::move(sinceStart);
                }
                changed_.notify_all();
            }
            if (!goesOn) return;
            if (!tail.units.empty()) {
                // Once the output before the share is known, the rest decodes as plain bytes.
                if (const std::shared_ptr<const std::vector<uint8_t>> before = windowBefore()) {
                    tail.bytes = resolvedWindow(sinceStart, *before);
                    tail.units.clear();
                }
            }
            disposal_.freeWaiting();
            stretch = decodeOnAfter(params_, span_, tail, targetBit_, stretchBytes_);
        }
    }

    std::shared_ptr<const std::vector<uint8_t>> windowBefore() {
        const std::lock_guard lock(mutex_);
        return knownWindow();
    }
    std::shared_ptr<const std::vector<uint8_t>> knownWindow() const {
        if (!startKnown_ || !handedOver_ || handedOver_->first != startBit_) return nullptr;
        return handedOver_->second;
    }

    // Does what the window before the share allows (resolving the stretches
    // that wait, handing the window after the share's end on), then waits
    // until `done` holds or the caller gives the share up (false), doing the
    // same as the window comes.
    template <class Done>
    bool serveUntil(std::unique_lock<std::mutex>& lock, Done done) {
        // Whether the stretches to free were looked for since the share last
        // waited: the lock was let go then, so everything is judged again before it waits.
        bool freeingLookedFor = false;
        for (;;) {
            if (cancelled_) return false;
            // What the window allows comes first: the caller's thread waits for it.
            const std::shared_ptr<const std::vector<uint8_t>> before = knownWindow();
            if (before) {
                const auto unresolved = std::find_if(ready_.begin(), ready_.end(), [](const auto& entry) {
                    return entry->state == ShareStretch::State::Unresolved;
                });
                if (unresolved != ready_.end()) {
                    ShareStretch& entry = **unresolved;
                    entry.state = ShareStretch::State::Resolving;
                    lock.unlock();
                    entry.resolveWith(*before, window_);
                    lock.lock();
                    entry.state = ShareStretch::State::Resolved;
                    changed_.notify_all();
                    continue;
                }
                if (endBit_ && !windowAfter_) {
                    passWindowOn(lock, *before);
                    continue;
                }
            }
            if (done()) return true;
            // A share that waits frees what the caller's thread is done with, which it usually just took.
            if (!freeingLookedFor) {
                lock.unlock();
                const bool freed = disposal_.freeWaiting();
                lock.lock();
                freeingLookedFor = !freed;
                continue;
            }
            freeingLookedFor = false;
            changed_.wait(lock);
        }
    }

    void passWindowOn(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& before) {
        std::vector<uint8_t> after = lastUnits_.empty() ? lastBytes_ : resolvedWindow(lastUnits_, before);
        windowAfter_.emplace(*endBit_, after);
        ShareJob* const next = successor_;
        if (next == nullptr) return;
        lock.unlock();
        next->handOver(*endBit_, std::move(after));
        lock.lock();
    }

    // Queues a stretch once there is room; false once the caller gave the share up.
    bool offer(std::unique_ptr<ShareStretch> stretch) {
        std::unique_lock lock(mutex_);
        if (!serveUntil(lock, [this] { return queuedHeld_ < queuedStretches * stretchBytes_; })) return false;
        queuedHeld_ += stretch->held();
        ready_.push_back(std::move(stretch));
        changed_.notify_all();
        return true;
    }

    StaticHuffmanParams params_;
    size_t window_;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;  // what span_ views
    BodySpan span_;
    uint64_t targetBit_;
    size_t stretchBytes_;
    uint64_t searchFraction_;
    StretchDisposal& disposal_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<ShareStretch>> ready_;
    size_t queuedHeld_ = 0;  // the output ready_ holds, as ShareStretch::held counts it
    bool running_ = false;
    bool done_ = false;
    bool cancelled_ = false;
    std::atomic<bool> searchCancelled_ = false;  // cancelled_, for the search, which takes no lock
    bool startKnown_ = false;
    uint64_t startBit_ = 0;
    std::optional<bool> startFound_;
    std::optional<std::pair<uint64_t, std::shared_ptr<const std::vector<uint8_t>>>> handedOver_;
    // Once the share's blocks reached its target: where they end, and the last
    // window (plain bytes, or units whose markers name the window before the share).
    std::optional<uint64_t> endBit_;
    std::vector<uint8_t> lastBytes_;
    std::vector<Unit> lastUnits_;
    std::optional<std::pair<uint64_t, std::vector<uint8_t>>> windowAfter_;
    ShareJob* successor_ = nullptr;
};

// An adopted stretch's output, [base, base + size()): its resolved units, then its plain bytes.
struct Output {
    int64_t base = 0;
    std::unique_ptr<ShareStretch> stretch;
    size_t window = 0;
    std::span<const uint8_t> part(int k) const {
        return k == 0 ? std::span<const uint8_t>(stretch->resolved) : stretch->plainBytes(window);
    }
    int64_t size() const { return static_cast<int64_t>(part(0).size() + part(1).size()); }
    int64_t end() const { return base + size(); }
};

}  // namespace

struct ParallelHuffmanDecoding::State {
    StaticHuffmanParams params;
    int64_t window;
    int64_t size;
    uint64_t bodyBytes;
    SharePlan plan;
    uint64_t lookahead;

    std::deque<ShareInput> inputs;                                   // of consecutive shares, never none once read from
    std::vector<std::shared_ptr<std::vector<uint8_t>>> spareInputs;  // buffers of inputs done with
    uint64_t readAt = 0;                                             // body bytes read so far
    std::optional<StretchDisposal> disposal;                         // before the jobs, which free what it holds
    std::optional<WorkerPool> pool;                                  // before the jobs: they end first
    std::deque<std::unique_ptr<ShareJob>> jobs;
    uint64_t nextJob = 1;

    // The output [outputs.front().base, produced), of which [0, emitted) is
    // handed out; kept from the stretch that holds emitted - window on.
    std::deque<Output> outputs;
    int64_t produced = 0;
    int64_t emitted = 0;
    uint64_t bit = 0;  // the block start where the output so far ends
    bool tokensEnded = false;
    bool stopped = false;

    // The CRC-16 of the member's bytes [0, crcEnd): every byte produced, up to the member's size.
    uint16_t crc = 0;
    int64_t crcEnd = 0;

    std::optional<StaticHuffmanDecoding> sequential;
    std::vector<uint8_t> resumed;  // the sequential decoder's history when it took over
    TakeOverSource takeOver;
    std::optional<Error> inputFailure;  // of the body's reading, once met

    ParallelSplitStats stats;

    // The shares whose search the caller's thread has seen, and those of them
    // that were decoded for nothing.
    uint64_t judgedShares = 0;
    uint64_t missedShares = 0;

    ~State() {
        // In order: a share may still hand its window to the one after it.
        while (!jobs.empty()) jobs.pop_front();
    }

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
                             takeInputBuffer()};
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
            std::span<const uint8_t> chunk;
            try {
                chunk = body.nextChunk();
            } catch (const Error& e) {
                // Met ahead of the decoding: it stops the member where the sequential decoder would read on.
                inputFailure.emplace(e);
            }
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
        if (!pool) pool.emplace(plan.threads);
        auto job = std::make_unique<ShareJob>(share, params, input.bytes, spanOf(input, bodyBytes), targetOf(share),
                                              plan.stretchBytes, plan.searchFraction, *disposal);
        if (!job->start(*pool)) return;
        if (!jobs.empty() && jobs.back()->share + 1 == share) jobs.back()->setSuccessor(job.get());
        jobs.push_back(std::move(job));
    }

    // Copies the output [from, to) to the end of `dst`.
    void copyOutput(int64_t from, int64_t to, std::vector<uint8_t>& dst) const {
        for (const Output& output : outputs) {
            int64_t at = output.base;
            for (int k = 0; k < 2 && from < to; ++k) {
                const std::span<const uint8_t> part = output.part(k);
                const int64_t partEnd = at + static_cast<int64_t>(part.size());
                if (from < partEnd && from >= at) {
                    const int64_t n = std::min(to, partEnd) - from;
                    const auto first = part.begin() + (from - at);
                    dst.insert(dst.end(), first, first + n);
                    from += n;
                }
                at = partEnd;
            }
        }
    }

    // The output's last window (or all of it, when shorter).
    std::vector<uint8_t> recentWindow() const {
        std::vector<uint8_t> recent;
        recent.reserve(static_cast<size_t>(window));
        copyOutput(std::max<int64_t>(0, produced - window), produced, recent);
        return recent;
    }

    // The member's CRC-16 over the output [crcEnd, end), up to the member's size.
    void addToCrc(std::span<const uint8_t> bytes, int64_t base) {
        const int64_t from = std::max(base, crcEnd);
        const int64_t to = std::min(base + static_cast<int64_t>(bytes.size()), size);
        if (to <= from) return;
        crc = crc16Update(crc, bytes.subspan(static_cast<size_t>(from - base), static_cast<size_t>(to - from)));
        crcEnd = to;
    }

    void adopt(std::unique_ptr<ShareStretch> stretch) {
        bit = stretch->stretch.endBit;
        if (stretch->stretch.end == StretchStop::TokensEnded) tokensEnded = true;
        if (stretch->stretch.end == StretchStop::Stopped || stretch->stretch.end == StretchStop::NoStart)
            stopped = true;
        const auto w = static_cast<size_t>(window);
        if (stretch->state != ShareStretch::State::Resolved) {
            ++stats.resolvedInOrder;
            stretch->before.clear();
            stretch->resolveWith(recentWindow(), w);
        } else if (stretch->hasUnits(w)) {
            ++stats.resolvedOnShares;
        }
        Output output{produced, std::move(stretch), w};
        produced = output.end();
        if (crcEnd == output.base && output.end() <= size) {
            crc = crc16Combine(crc, output.stretch->crc, static_cast<uint64_t>(output.size()));
            crcEnd = output.end();
        } else {
            addToCrc(output.part(0), output.base);
            addToCrc(output.part(1), output.base + static_cast<int64_t>(output.part(0).size()));
        }
        outputs.push_back(std::move(output));
        // The share whose part of the body the output now ends in learns the window before it.
        if (produced >= window && !stopped) {
            const uint64_t share = bit / 8 / plan.shareBytes;
            for (const std::unique_ptr<ShareJob>& job : jobs) {
                if (job->share == share) job->handOver(bit, recentWindow());
            }
        }
    }

    std::unique_ptr<ShareStretch> ownStretch(Stretch&& stretch) const {
        auto entry = std::make_unique<ShareStretch>();
        entry->stretch = std::move(stretch);
        return entry;
    }

    // Decodes on from the output's end, through the share whose part of the body it ends in.
    void advance(ByteSource& body) {
        const uint64_t share = std::min(bit / 8 / plan.shareBytes, shareCount() - 1);
        while (!jobs.empty() && jobs.front()->share < share) {
            // A share the output passed over was decoded for nothing.
            judgeSearch(*jobs.front(), !jobs.front()->adopted);
            jobs.pop_front();
        }
        // Their shares gone, the inputs before the share are free for the shares to come.
        dropOldInputs();
        // The searches that have ended, in whatever order, so that a member
        // whose blocks are long against the shares is given up early.
        for (const std::unique_ptr<ShareJob>& job : jobs) judgeSearch(*job);
        if (givesUp()) return;
        nextJob = std::max(nextJob, share + 1);
        // The share in hand and those after it, one per thread of the pool.
        while (nextJob < shareCount() && nextJob < share + plan.threads) launch(body, nextJob++);
        if (!jobs.empty() && jobs.front()->share == share) {
            std::unique_ptr<ShareStretch> stretch = jobs.front()->take();
            const bool fits = stretch && stretch->stretch.end != StretchStop::NoStart &&
                              stretch->stretch.startBit == bit && produced >= window;
            // A share whose search did not find where the output ends was decoded for nothing.
            judgeSearch(*jobs.front(), !fits);
            if (givesUp()) return;
            if (fits) {
                jobs.front()->adopted = true;
                adopt(std::move(stretch));
                return;
            }
            jobs.pop_front();
        }
        const BodySpan span = spanOf(readThrough(body, share), bodyBytes);
        adopt(ownStretch(decodeFromBlockStart(params, span, bit, targetOf(share), recentWindow(), plan.stretchBytes)));
    }

    // Where blocks are long against the shares (SharePlan::searchFraction),
    // shares miss: their search finds no block start, or a false one, or the
    // output passes over them. `missed`: the caller's thread knows it missed.
    void judgeSearch(ShareJob& job, bool missed = false) {
        if (job.judgedMiss && (*job.judgedMiss || !missed)) return;
        if (!missed) {
            const std::optional<bool> found = job.startFound();
            if (!found) return;
            missed = !*found;
        }
        if (!job.judgedMiss) ++judgedShares;
        if (missed) ++missedShares;
        job.judgedMiss = missed;
    }
    // Once a quarter of the shares missed (and a few did): the rest of the
    // member is the sequential decoder's, from the output's end.
    bool givesUp() {
        constexpr uint64_t fewestMisses = 3;
        if (plan.searchFraction == 0 || missedShares < fewestMisses || missedShares * 4 <= judgedShares) return false;
        stats.searchGaveUp = true;
        stopped = true;
        return true;
    }

    // Output before `emitted - window` is no longer needed: the sequential
    // decoder, if it takes over, starts with the dictionary block before `emitted`.
    void dropOld() {
        const int64_t keep = std::max<int64_t>(0, emitted - window);
        while (outputs.size() > 1 && outputs.front().end() <= keep) {
            disposal->put(std::move(outputs.front().stretch));
            outputs.pop_front();
        }
    }

    // The inputs of shares before the one the output ends in are no longer needed.
    void dropOldInputs() {
        const uint64_t share = std::min(bit / 8 / plan.shareBytes, shareCount() - 1);
        while (inputs.size() > 1 && inputs.front().share < share) {
            keepInputBuffer(std::move(inputs.front().bytes));
            inputs.pop_front();
        }
    }

    // The inputs' buffers are all of one size and filled whole: one kept for
    // the next share costs no more memory than the share before had, and
    // spares the caller's thread the page faults of a new one.
    std::shared_ptr<std::vector<uint8_t>> takeInputBuffer() {
        if (spareInputs.empty()) return std::make_shared<std::vector<uint8_t>>();
        std::shared_ptr<std::vector<uint8_t>> bytes = std::move(spareInputs.back());
        spareInputs.pop_back();
        bytes->clear();
        return bytes;
    }
    void keepInputBuffer(std::shared_ptr<std::vector<uint8_t>>&& bytes) {
        // One still shared belongs to a share whose thread has not ended.
        if (bytes.use_count() == 1 && spareInputs.size() < plan.threads) spareInputs.push_back(std::move(bytes));
    }

    void takeOverAt(ByteSource& body) {
        // Their threads end on their own; the decoding's end waits for them.
        for (const std::unique_ptr<ShareJob>& job : jobs) job->cancel();
        sequential.emplace(params, size - emitted);
        const int64_t from = std::max<int64_t>(0, emitted - window);
        copyOutput(from, produced, resumed);
        sequential->dic.resume(produced, resumed);
        outputs.clear();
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
        takeOver.failure = &inputFailure;
        BitState s;
        s.bytesBeforeChunk = bit / 8;
        const auto skip = static_cast<int32_t>(bit % 8);
        if (skip > 0) s = getBits(skip, s, takeOver).state;
        sequential->blocks.bits = s;
    }

    std::span<const uint8_t> fromSequential() {
        const std::span<const uint8_t> piece = nextPiece(*sequential, takeOver);
        addToCrc(piece, emitted);
        emitted += static_cast<int64_t>(piece.size());
        return piece;
    }

    std::span<const uint8_t> next(ByteSource& body) {
        if (sequential) {
            takeOver.body = &body;
            return fromSequential();
        }
        for (;;) {
            // The last dictionary block goes out only once every unit of it is drawn.
            const int64_t lastDicBlockEnd = ((size - 1) / window + 1) * window;
            const int64_t until = produced >= lastDicBlockEnd || (tokensEnded && produced >= size)
                                      ? size
                                      : std::min(produced / window * window, size);
            if (until > emitted) {
                for (const Output& output : outputs) {
                    if (output.end() <= emitted) continue;
                    const std::span<const uint8_t> first = output.part(0);
                    const int64_t second = output.base + static_cast<int64_t>(first.size());
                    const std::span<const uint8_t> part = emitted < second ? first : output.part(1);
                    const int64_t partBase = emitted < second ? output.base : second;
                    const auto handedOut = part.subspan(
                        static_cast<size_t>(emitted - partBase),
                        static_cast<size_t>(std::min(until, partBase + static_cast<int64_t>(part.size())) - emitted));
                    emitted += static_cast<int64_t>(handedOut.size());
                    return handedOut;
                }
            }
            if (emitted >= size) return {};
            if (stopped || tokensEnded) {
                takeOverAt(body);
                return fromSequential();
            }
            dropOld();
            advance(body);
        }
    }
};

SharePlan defaultSharePlan(unsigned threads) {
    SharePlan plan;
    // Measured on the bench's joined members: shares whose whole output fits
    // in the stretches a share may hold decode ahead in full, and smaller ones
    // pay the block-start search too often.
    plan.shareBytes = uint64_t{256} << 10;
    plan.stretchBytes = size_t{512} << 10;
    plan.minBodyBytes = uint64_t{4} << 20;
    plan.searchFraction = 8;
    constexpr unsigned mostThreads = 64;  // each holds a share's bounded memory
    plan.threads =
        threads != 0 ? std::min(threads, mostThreads) : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Pieces cost about twice the sequential decoder's CPU time (units, the
    // search): on fewer threads than this they take longer than no pieces.
    constexpr unsigned fewestThreads = 6;
    if (plan.threads < fewestThreads) plan.threads = 1;
    return plan;
}

ParallelHuffmanDecoding::ParallelHuffmanDecoding(StaticHuffmanParams params, int64_t size, uint64_t bodyBytes,
                                                 SharePlan plan)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.params = params;
    s.window = params.windowSize;
    s.size = size;
    s.bodyBytes = bodyBytes;
    s.plan = plan;
    s.disposal.emplace(size_t{plan.threads});
    // Enough for the block that crosses a share's end; a longer one stops the share.
    s.lookahead = std::clamp<uint64_t>(plan.shareBytes, uint64_t{64} << 10, uint64_t{256} << 10);
}

ParallelHuffmanDecoding::ParallelHuffmanDecoding(ParallelHuffmanDecoding&&) noexcept = default;
ParallelHuffmanDecoding& ParallelHuffmanDecoding::operator=(ParallelHuffmanDecoding&&) noexcept = default;
ParallelHuffmanDecoding::~ParallelHuffmanDecoding() = default;

std::span<const uint8_t> ParallelHuffmanDecoding::next(ByteSource& body) { return state_->next(body); }

uint16_t ParallelHuffmanDecoding::crc() const { return state_->crc; }

ParallelSplitStats ParallelHuffmanDecoding::stats() const { return state_->stats; }

}  // namespace lhx
