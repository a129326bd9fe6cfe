#include "encode/ParallelEncoder.h"

#include <algorithm>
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
    std::thread worker;

    size_t filled() const { return input.size() - historySize; }
    uint64_t bitCount() const {
        const uint64_t all = uint64_t{output.bytes().size()} * 8;
        return tailBits == 0 ? all : all - 8 + static_cast<uint64_t>(tailBits);
    }
};

ParallelEncoder::ParallelEncoder(CompType method, int level, unsigned threads)
    : method_(method), level_(level), threads_(std::clamp(threads, 1u, maxThreads)) {
    history_ = static_cast<size_t>(encoderWindow(method));
    encoderLevel(level);  // fails before any byte comes
    filling_ = std::make_unique<Stretch>();
    filling_->input.reserve(stretchBytes);
}

ParallelEncoder::~ParallelEncoder() {
    for (const std::unique_ptr<Stretch>& stretch : inFlight_) {
        if (stretch->worker.joinable()) stretch->worker.join();
    }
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
    while (inFlight_.size() >= threads_) joinOldest(out);
    Stretch& s = *stretch;
    if (threads_ > 1) {
        try {
            s.worker = std::thread([method = method_, level = level_, &s] { compress(method, level, s); });
        } catch (const std::system_error&) {
            compress(method_, level_, s);  // no thread to be had: here, the same bytes
        }
    } else {
        compress(method_, level_, s);
    }
    inFlight_.push_back(std::move(stretch));
    if (threads_ == 1) joinOldest(out);
}

void ParallelEncoder::joinOldest(ByteSink& out) {
    const std::unique_ptr<Stretch> stretch = std::move(inFlight_.front());
    inFlight_.pop_front();
    if (stretch->worker.joinable()) stretch->worker.join();
    if (stretch->failure) std::rethrow_exception(stretch->failure);
    bits_.putStream(stretch->output.bytes(), stretch->bitCount());
    bits_.drain(out);
}

// Runs on the stretch's thread (or the caller's): touches only the stretch.
void ParallelEncoder::compress(CompType method, int level, Stretch& stretch) noexcept {
    try {
        StaticHuffmanEncoder encoder(method, level);
        const std::span<const uint8_t> input(stretch.input);
        encoder.prime(input.first(stretch.historySize));
        encoder.write(input.subspan(stretch.historySize), stretch.output);
        stretch.tailBits = encoder.finishBits(stretch.output, stretch.last);
    } catch (...) {
        stretch.failure = std::current_exception();
    }
    // The stretch's bytes are no longer needed while it waits for its turn.
    std::vector<uint8_t>().swap(stretch.input);
}

}  // namespace lhx
