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

constexpr std::array<EncoderLevel, maxLevel> levels{{
    {Parse::Greedy, 4, 16, 0, 8, 16384},
    {Parse::Greedy, 8, 32, 0, 16, 16384},
    {Parse::Greedy, 16, 64, 0, 256, 16384},
    {Parse::Lazy, 16, 32, 16, 0, 16384},
    {Parse::Lazy, 32, 64, 32, 0, 16384},
    {Parse::Lazy, 64, 128, 64, 0, 16384},
    {Parse::Lazy, 128, 256, 128, 0, 16384},
    {Parse::Lazy, 512, 256, 256, 0, 16384},
    {Parse::Lazy, 4096, 256, 257, 0, 16384},
}};

constexpr int hashBits = 15;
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

StaticHuffmanEncoder::StaticHuffmanEncoder(CompType method, int level) : level_(encoderLevel(level)) {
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

void StaticHuffmanEncoder::insertUpTo(int32_t to) {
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
// among equals. Needs the positions below `at` in the chains, `at` not yet.
int StaticHuffmanEncoder::findMatch(int32_t at, int& distance) const {
    const int limit = std::min(maxCopy, end_ - at);
    if (limit < minCopy) return 0;
    const uint8_t* data = buffer_.data();
    const uint8_t* here = data + at;
    const int32_t oldest = at - maxDistance_;
    int best = minCopy - 1;
    int chain = level_.chain;
    for (int32_t candidate = head_[hashAt(here)]; candidate >= 0 && candidate >= oldest && chain-- > 0;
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
    return best;
}

void StaticHuffmanEncoder::emit(Token token, ByteSink& out) {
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
    for (;;) {
        if (!pending_) {
            if (at_ >= limit) break;
            insertUpTo(at_);
            pendingDistance_ = 0;
            pendingLength_ = findMatch(at_, pendingDistance_);
            insertUpTo(at_ + 1);
            pending_ = true;
        }
        if (lazy && pendingLength_ >= minCopy && pendingLength_ < level_.lazyBelow) {
            if (at_ + 1 >= limit && !last) break;  // weighed once the look-ahead is there
            int distance = 0;
            const int length = at_ + 1 < end_ ? findMatch(at_ + 1, distance) : 0;
            insertUpTo(at_ + 2);
            if (length > pendingLength_) {
                emit(literal(data[at_]), out);
                ++at_;
                pendingLength_ = length;
                pendingDistance_ = distance;
                continue;
            }
        }
        pending_ = false;
        if (pendingLength_ >= minCopy) {
            emit(copy(pendingLength_, pendingDistance_), out);
            if (!lazy && pendingLength_ > level_.insertUpTo) {
                inserted_ = std::max(inserted_, at_ + pendingLength_);
            }
            at_ += pendingLength_;
        } else {
            emit(literal(data[at_]), out);
            ++at_;
        }
    }
}

}  // namespace lhx
