#include "encode/StaticHuffmanEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "common/Error.h"

namespace lhx {
namespace {

using Parse = EncoderLevel::Parse;

// parse, chain, nice, lazyBelow, insertUpTo, good, blockTokens, farThree
constexpr std::array<EncoderLevel, maxLevel> levels{{
    {Parse::Greedy, 2, 8, 0, 4, 0, 16384, 4096},
    {Parse::Greedy, 4, 16, 0, 8, 0, 16384, 4096},
    {Parse::Greedy, 16, 64, 0, 256, 0, 16384, 4096},
    {Parse::Lazy, 8, 16, 8, 0, 4, 16384, 4096},
    {Parse::Lazy, 16, 32, 16, 0, 8, 16384, 4096},
    {Parse::Lazy, 32, 64, 32, 0, 8, 16384, 4096},
    {Parse::Lazy, 128, 128, 64, 0, 16, 16384, 4096},
    {Parse::Lazy, 512, 256, 256, 0, 32, 16384, 4096},
    {Parse::Lazy, 4096, 256, 257, 0, 256, 16384, 4096},
}};

constexpr int hashBits = 16;
// Look-ahead kept past a search so that every copy can reach its full length:
// a search at p sees p + maxCopy bytes, whatever the split of the input.
constexpr int32_t lookAhead = maxCopy + 1;
constexpr int32_t stretch = 1 << 18;  // bytes taken in between slides
constexpr size_t padding = 16;        // readable past the end: word-wise comparison

inline uint32_t hashAt(const uint8_t* p) {
    const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return (v * 0x9E3779B1u) >> (32 - hashBits);
}

inline int commonLength(const uint8_t* a, const uint8_t* b, int limit) {
    int n = 0;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return n + std::countr_zero(diff) / 8;
            } else {
                return n + std::countl_zero(diff) / 8;
            }
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

const EncoderLevel& encoderLevel(int level) {
    if (level < minLevel || level > maxLevel) fail("compression level " + std::to_string(level) + " is not 1 to 9");
    return levels[static_cast<size_t>(level - 1)];
}

bool isEncodedMethod(CompType method) {
    return method == CompType::LH5 || method == CompType::LH6 || method == CompType::LH7;
}

StaticHuffmanEncoder::StaticHuffmanEncoder(CompType method, int level)
    : StaticHuffmanEncoder(method, encoderLevel(level)) {}

StaticHuffmanEncoder::StaticHuffmanEncoder(CompType method, const EncoderLevel& level) : level_(level) {
    if (level.chain < 1 || level.blockTokens < 1 || level.blockTokens > 65535) fail("encoder parameters out of range");
    if (!isEncodedMethod(method)) fail("no encoder for method " + std::string(methodIdentifier(method)));
    const Method& m = methodOf(method);
    // Most readers keep a ring of 32768 bytes for "-lh6-".
    maxDistance_ = method == CompType::LH6 ? 32768 : m.windowSize;
    mask_ = maxDistance_ - 1;
    const int32_t largest = method == CompType::LH5 ? 8192 : maxDistance_;
    positions_ = {m.positionBits, static_cast<int>(std::bit_width(static_cast<unsigned>(largest - 1))) + 1};
    capacity_ = 2 * maxDistance_ + stretch;
    buffer_.assign(static_cast<size_t>(capacity_) + padding, 0);
    head_.assign(size_t{1} << hashBits, -1);
    prev_.assign(static_cast<size_t>(maxDistance_), -1);
    block_.reserve(static_cast<size_t>(level_.blockTokens));
}

void StaticHuffmanEncoder::write(std::span<const uint8_t> bytes, ByteSink& out) {
    if (finished_) fail("bytes written after the end of the body");
    bytesIn_ += bytes.size();
    while (!bytes.empty()) {
        const size_t room = static_cast<size_t>(capacity_ - end_);
        const size_t take = std::min(room, bytes.size());
        std::memcpy(buffer_.data() + end_, bytes.data(), take);
        end_ += static_cast<int32_t>(take);
        bytes = bytes.subspan(take);
        if (end_ == capacity_) {
            parse(false, out);
            slide();
        }
    }
}

void StaticHuffmanEncoder::finish(ByteSink& out) {
    if (finished_) return;
    finished_ = true;
    parse(true, out);
    if (block_.empty()) return;  // no bytes: no body
    const Token last = block_.back();
    block_.pop_back();
    if (!block_.empty()) putBlock(bits_, block_, positions_);
    block_.clear();
    putLastBlock(bits_, last, positions_);
    bits_.finish(out);
}

void StaticHuffmanEncoder::slide() {
    // By a multiple of the chain slots, so that a position keeps its slot.
    const int32_t keepFrom = at_ - maxDistance_;
    const int32_t by = keepFrom / maxDistance_ * maxDistance_;
    if (by <= 0) return;
    std::memmove(buffer_.data(), buffer_.data() + by, static_cast<size_t>(end_ - by));
    end_ -= by;
    at_ -= by;
    inserted_ -= by;
    for (int32_t& p : head_) p = p >= by ? p - by : -1;
    for (int32_t& p : prev_) p = p >= by ? p - by : -1;
}

[[gnu::always_inline]] inline void StaticHuffmanEncoder::insertUpTo(int32_t to) {
    const uint8_t* data = buffer_.data();
    const int32_t hashable = std::min(to, end_ - 2);
    for (int32_t p = inserted_; p < hashable; ++p) {
        const uint32_t h = hashAt(data + p);
        prev_[static_cast<size_t>(p & mask_)] = head_[h];
        head_[h] = p;
    }
    inserted_ = std::max(inserted_, hashable);
}

// The longest copy for the bytes at `at` (2 or less for none), nearest first
// among equals; then `at` joins the chains. Needs the positions below `at` in
// the chains.
[[gnu::always_inline]] inline int StaticHuffmanEncoder::search(int32_t at, int chain, int& distance) {
    const int limit = std::min(maxCopy, end_ - at);
    if (limit < minCopy) return 0;
    const uint8_t* data = buffer_.data();
    const uint8_t* here = data + at;
    const uint32_t h = hashAt(here);
    const int32_t oldest = std::max(at - maxDistance_, 0);
    int best = minCopy - 1;
    for (int32_t candidate = head_[h]; candidate >= oldest && chain-- > 0;
         candidate = prev_[static_cast<size_t>(candidate & mask_)]) {
        const uint8_t* there = data + candidate;
        if (there[best] != here[best] || there[0] != here[0]) continue;
        const int length = commonLength(there, here, limit);
        if (length > best) {
            best = length;
            distance = at - candidate;
            if (length >= level_.nice || length == limit) break;
        }
    }
    prev_[static_cast<size_t>(at & mask_)] = head_[h];
    head_[h] = at;
    inserted_ = at + 1;
    if (best == minCopy && distance > level_.farThree) return minCopy - 1;
    return best;
}

[[gnu::always_inline]] inline void StaticHuffmanEncoder::emit(Token token, ByteSink& out) {
    if (block_.size() == static_cast<size_t>(level_.blockTokens)) {
        putBlock(bits_, block_, positions_);
        block_.clear();
        bits_.drain(out);
    }
    block_.push_back(token);
}

void StaticHuffmanEncoder::parse(bool last, ByteSink& out) {
    // Searches start only where the look-ahead is complete, or at the end.
    const int32_t limit = last ? end_ : end_ - lookAhead;
    const uint8_t* data = buffer_.data();
    const bool lazy = level_.parse == Parse::Lazy;
    int32_t at = at_;
    bool pending = pending_;
    int length = pendingLength_;
    int distance = pendingDistance_;
    for (;;) {
        if (!pending) {
            if (at >= limit) break;
            insertUpTo(at);
            distance = 0;
            length = search(at, level_.chain, distance);
            pending = true;
        }
        if (lazy && length >= minCopy && length < level_.lazyBelow) {
            if (at + 1 >= limit && !last) break;  // weighed once the look-ahead is there
            int nextDistance = 0;
            const int chain = length >= level_.good ? std::max(1, level_.chain / 4) : level_.chain;
            insertUpTo(at + 1);
            const int nextLength = search(at + 1, chain, nextDistance);
            if (nextLength > length) {
                emit(literal(data[at]), out);
                ++at;
                length = nextLength;
                distance = nextDistance;
                continue;
            }
        }
        pending = false;
        if (length >= minCopy) {
            emit(copy(length, distance), out);
            if (!lazy && length > level_.insertUpTo) inserted_ = std::max(inserted_, at + length);
            at += length;
        } else {
            emit(literal(data[at]), out);
            ++at;
        }
    }
    at_ = at;
    pending_ = pending;
    pendingLength_ = length;
    pendingDistance_ = distance;
}

}  // namespace lhx
