#include "encode/ParallelEncoder.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "common/Error.h"
#include "encode/StaticHuffmanEncoder.h"

namespace lhx {

struct ParallelEncoder::Stretch {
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

// Threads that take stretches in the order given, first come first compressed.
class ParallelEncoder::Pool {
public:
    Pool(CompType method, int level, unsigned threads) : method_(method), level_(level) {
        try {
            for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked; with none, submit() compresses on the caller's.
        }
    }
    ~Pool() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wanted_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(Stretch& stretch) {
        if (workers_.empty()) {
            std::unique_ptr<StaticHuffmanEncoder> encoder;
            compress(encoder, method_, level_, stretch);
            stretch.done = true;
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&stretch);
        }
        wanted_.notify_one();
    }
    void wait(const Stretch& stretch) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return stretch.done; });
    }

private:
    void work() {
        std::unique_ptr<StaticHuffmanEncoder> encoder;  // kept from stretch to stretch
        std::unique_lock lock(mutex_);
        for (;;) {
            wanted_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            Stretch& stretch = *queue_.front();
            queue_.pop_front();
            lock.unlock();
            compress(encoder, method_, level_, stretch);
            lock.lock();
            stretch.done = true;
            finished_.notify_all();
        }
    }

    CompType method_;
    int level_;
    std::mutex mutex_;
    std::condition_variable wanted_;    // a stretch is queued, or the pool closes
    std::condition_variable finished_;  // a stretch is done
    std::deque<Stretch*> queue_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

ParallelEncoder::ParallelEncoder(CompType method, int level, unsigned threads)
    : method_(method), level_(level), threads_(std::clamp(threads, 1u, maxThreads)) {
    history_ = static_cast<size_t>(encoderWindow(method));
    encoderLevel(level);  // fails before any byte comes
    filling_ = std::make_unique<Stretch>();
    filling_->input.reserve(stretchBytes);
}

ParallelEncoder::~ParallelEncoder() {
    pool_.reset();  // its threads finish the stretch they have and take no other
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
    std::unique_ptr<Stretch> next;
    if (!last) {
        next = std::make_unique<Stretch>();
        const std::span<const uint8_t> before(filling_->input);
        const std::span<const uint8_t> window = before.last(std::min(history_, before.size()));
        next->input.reserve(window.size() + stretchBytes);
        next->input.assign(window.begin(), window.end());
        next->historySize = window.size();
    }
    std::unique_ptr<Stretch> stretch = std::move(filling_);
    filling_ = std::move(next);
    stretch->last = last;
    // Twice as many stretches as threads in flight: one that takes long holds
    // up the joining, not the threads behind it.
    while (inFlight_.size() >= 2 * threads_) joinOldest(out);
    // One thread, or a member of one stretch: nothing to do beside it.
    if (threads_ == 1 || (last && inFlight_.empty())) {
        compress(encoder_, method_, level_, *stretch);
        stretch->done = true;
    } else {
        if (!pool_) pool_ = std::make_unique<Pool>(method_, level_, threads_);
        pool_->submit(*stretch);
    }
    inFlight_.push_back(std::move(stretch));
    if (threads_ == 1) joinOldest(out);
}

void ParallelEncoder::joinOldest(ByteSink& out) {
    const std::unique_ptr<Stretch> stretch = std::move(inFlight_.front());
    inFlight_.pop_front();
    if (pool_) pool_->wait(*stretch);  // `done` only under the pool's mutex
    if (stretch->failure) std::rethrow_exception(stretch->failure);
    bits_.putStream(stretch->output.bytes(), stretch->bitCount());
    bits_.drain(out);
}

// Runs on a thread of the pool (or the caller's): touches only the stretch
// and that thread's encoder, made for the first stretch and reset for the
// next ones (its tables are not allocated and faulted in again each time).
void ParallelEncoder::compress(std::unique_ptr<StaticHuffmanEncoder>& encoder, CompType method, int level,
                               Stretch& stretch) noexcept {
    try {
        if (encoder) {
            encoder->reset();
        } else {
            encoder = std::make_unique<StaticHuffmanEncoder>(method, level);
        }
        const std::span<const uint8_t> input(stretch.input);
        encoder->prime(input.first(stretch.historySize));
        encoder->write(input.subspan(stretch.historySize), stretch.output);
        stretch.tailBits = encoder->finishBits(stretch.output, stretch.last);
    } catch (...) {
        stretch.failure = std::current_exception();
    }
    // The stretch's bytes are no longer needed while it waits for its turn.
    std::vector<uint8_t>().swap(stretch.input);
}

}  // namespace lhx
