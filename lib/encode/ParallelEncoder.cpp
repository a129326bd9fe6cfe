#include "encode/ParallelEncoder.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "common/Error.h"
#include "encode/StaticHuffmanEncoder.h"

namespace lhx {

struct EncoderStretch {
    EncoderStretch(CompType m, int l) : method(m), level(l) {}
    CompType method;
    int level;
    std::vector<uint8_t> input;  // the window before the stretch, then its bytes
    size_t historySize = 0;
    bool last = false;
    VectorSink output;
    int tailBits = 0;  // bits of output's last byte that belong to the body (0: all 8)
    std::exception_ptr failure;
    bool done = false;  // read and written under the pool's mutex once a pool exists

    size_t filled() const { return input.size() - historySize; }
    uint64_t bitCount() const {
        const uint64_t all = uint64_t{output.bytes().size()} * 8;
        return tailBits == 0 ? all : all - 8 + static_cast<uint64_t>(tailBits);
    }
};

namespace {

// Runs on a thread of the pool (or the caller's): touches only the stretch
// and that thread's encoder.
void compress(KeptEncoder& kept, EncoderStretch& stretch) noexcept {
    try {
        if (kept.encoder && kept.method == stretch.method && kept.level == stretch.level) {
            kept.encoder->reset();
        } else {
            kept.encoder.reset();
            kept.encoder = std::make_unique<StaticHuffmanEncoder>(stretch.method, stretch.level);
            kept.method = stretch.method;
            kept.level = stretch.level;
        }
        const std::span<const uint8_t> input(stretch.input);
        kept.encoder->prime(input.first(stretch.historySize));
        kept.encoder->write(input.subspan(stretch.historySize), stretch.output);
        stretch.tailBits = kept.encoder->finishBits(stretch.output, stretch.last);
    } catch (...) {
        stretch.failure = std::current_exception();
    }
    // The stretch's bytes are no longer needed while it waits for its turn.
    std::vector<uint8_t>().swap(stretch.input);
}

}  // namespace

class StretchPool {
public:
    explicit StretchPool(unsigned threads) : threads_(threads) {
        try {
            for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked; with none, submit() compresses on the caller's.
        }
    }
    ~StretchPool() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wanted_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }
    StretchPool(const StretchPool&) = delete;
    StretchPool& operator=(const StretchPool&) = delete;

    unsigned threads() const { return threads_; }

    void submit(EncoderStretch& stretch) {
        if (workers_.empty()) {
            KeptEncoder none;
            compress(none, stretch);
            stretch.done = true;
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&stretch);
        }
        wanted_.notify_one();
    }
    void wait(const EncoderStretch& stretch) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return stretch.done; });
    }
    // Takes the stretch out of the queue if no thread has it yet, else waits
    // until it is done: then no thread touches it any more.
    void withdraw(const EncoderStretch& stretch) {
        std::unique_lock lock(mutex_);
        const auto queued = std::find(queue_.begin(), queue_.end(), &stretch);
        if (queued != queue_.end()) {
            queue_.erase(queued);
            return;
        }
        finished_.wait(lock, [&] { return stretch.done; });
    }

private:
    void work() {
        KeptEncoder kept;
        std::unique_lock lock(mutex_);
        for (;;) {
            wanted_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            EncoderStretch& stretch = *queue_.front();
            queue_.pop_front();
            lock.unlock();
            compress(kept, stretch);
            lock.lock();
            stretch.done = true;
            finished_.notify_all();
        }
    }

    unsigned threads_;
    std::mutex mutex_;
    std::condition_variable wanted_;    // a stretch is queued, or the pool closes
    std::condition_variable finished_;  // a stretch is done
    std::deque<EncoderStretch*> queue_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

void StretchPoolDeleter::operator()(StretchPool* pool) const { delete pool; }

ParallelEncoder::ParallelEncoder(CompType method, int level, unsigned threads, StretchPoolPtr* shared,
                                 KeptEncoder* callerEncoder)
    : method_(method),
      level_(level),
      threads_(std::clamp(threads, 1u, maxThreads)),
      pool_(shared != nullptr ? shared : &ownPool_),
      callerEncoder_(callerEncoder != nullptr ? callerEncoder : &ownCallerEncoder_) {
    history_ = static_cast<size_t>(encoderWindow(method));
    encoderLevel(level);  // fails before any byte comes
    filling_ = std::make_unique<EncoderStretch>(method, level);
    filling_->input.reserve(stretchBytes);
}

ParallelEncoder::~ParallelEncoder() {
    // A shared pool goes on: no thread may be left with a stretch of ours.
    if (*pool_) {
        for (const std::unique_ptr<EncoderStretch>& stretch : inFlight_) (*pool_)->withdraw(*stretch);
    }
}

StretchPool& ParallelEncoder::pool() {
    if (!*pool_ || (*pool_)->threads() != threads_) {
        pool_->reset();
        pool_->reset(new StretchPool(threads_));
    }
    return **pool_;
}

void ParallelEncoder::write(std::span<const uint8_t> bytes, ByteSink& out) {
    if (finished_) fail("bytes written after the end of the body");
    bytesIn_ += bytes.size();
    while (!bytes.empty()) {
        if (filling_->filled() == stretchBytes) handOver(false, out);
        const size_t take = std::min(stretchBytes - filling_->filled(), bytes.size());
        filling_->input.insert(filling_->input.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
    }
}

void ParallelEncoder::finish(ByteSink& out) {
    if (finished_) return;
    finished_ = true;
    if (bytesIn_ > 0) handOver(true, out);
    while (!inFlight_.empty()) joinOldest(out);
    bits_.finish(out);
}

// The stretch filled goes to a thread, and the next one starts with the window before it.
void ParallelEncoder::handOver(bool last, ByteSink& out) {
    std::unique_ptr<EncoderStretch> next;
    if (!last) {
        next = std::make_unique<EncoderStretch>(method_, level_);
        const std::span<const uint8_t> before(filling_->input);
        const std::span<const uint8_t> window = before.last(std::min(history_, before.size()));
        next->input.reserve(window.size() + stretchBytes);
        next->input.assign(window.begin(), window.end());
        next->historySize = window.size();
    }
    std::unique_ptr<EncoderStretch> stretch = std::move(filling_);
    filling_ = std::move(next);
    stretch->last = last;
    // Twice as many stretches as threads in flight: one that takes long holds
    // up the joining, not the threads behind it.
    while (inFlight_.size() >= 2 * threads_) joinOldest(out);
    // One thread, or a member of one stretch: nothing to do beside it.
    if (threads_ == 1 || (last && inFlight_.empty())) {
        compress(*callerEncoder_, *stretch);
        stretch->done = true;
    } else {
        pool().submit(*stretch);
    }
    inFlight_.push_back(std::move(stretch));
    if (threads_ == 1) joinOldest(out);
}

void ParallelEncoder::joinOldest(ByteSink& out) {
    const std::unique_ptr<EncoderStretch> stretch = std::move(inFlight_.front());
    inFlight_.pop_front();
    if (*pool_) (*pool_)->wait(*stretch);  // `done` only under the pool's mutex
    if (stretch->failure) std::rethrow_exception(stretch->failure);
    bits_.putStream(stretch->output.bytes(), stretch->bitCount());
    bits_.drain(out);
}

}  // namespace lhx
