#include "encode/StaticHuffmanEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "common/Error.h"
#include "encode/MatchLength.h"

namespace lhx {
namespace {

using Parse = EncoderLevel::Parse;

// parse, chain, nice, lazyBelow, insertUpTo, good, blockTokens, splitEvery, priced, threes, skipAfter, hashBytes, fours,
// passes
constexpr std::array<EncoderLevel, maxLevel> levels{{
    {Parse::Greedy, 1, 8, 0, 0, 0, 65535, 0, false, false, 64, 5, false},
    {Parse::Greedy, 2, 8, 0, 4, 0, 65535, 0, true, false, 0, 5, true},
    {Parse::Greedy, 8, 32, 0, 16, 0, 65535, 0, true, true, 0, 5, true},
    {Parse::Lazy, 8, 16, 8, 0, 4, 65535, 0, true, true, 0, 5, true},
    {Parse::Lazy, 24, 64, 16, 0, 8, 65535, 0, true, true, 0, 5, true},
    {Parse::Lazy, 48, 96, 16, 0, 8, 65535, 16384, true, true, 0, 5, true},
    {Parse::Lazy, 96, 128, 32, 0, 16, 65535, 8192, true, true, 0, 5, true},
    {Parse::Optimal, 16, 64, 0, 0, 0, 65535, 2048, true, true, 0, 4, false, 1},
    {Parse::Optimal, 48, 128, 0, 0, 0, 65535, 2048, true, true, 0, 4, false, 3},
}};

constexpr int hashBits = 17;   // the chains: positions by their first 4 or 5 bytes
constexpr int hash3Bits = 15;  // the newest position of each 3-byte string
constexpr int hash4Bits = 17;  // the newest position of each 4-byte string
// Look-ahead kept past a search so that every copy can reach its full length:
// a search at p sees p + maxCopy bytes, whatever the split of the input.
constexpr int32_t lookAhead = maxCopy + 1;
constexpr int32_t stretch = 1 << 18;  // bytes taken in between slides
constexpr size_t padding = 16;        // readable past the end: word-wise comparison
constexpr int shortCopy = 8;

// 4 bytes at p as the machine holds them, for comparing two positions.
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The 8 bytes at p, the first lowest.
inline uint64_t littleAt64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
}

// The chains' hash of the first 4 or 5 of the 8 bytes as littleAt64 reads
// them (`mask` keeps those); the tables' hashes of the first 3 and 4 of
// their low 4 bytes.
inline uint32_t hashOf(uint64_t eight, uint64_t mask) {
    return static_cast<uint32_t>(((eight & mask) * 0x9E3779B97F4A7C15ull) >> (64 - hashBits));
}
inline uint32_t hash3Of(uint32_t four) { return ((four & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - hash3Bits); }
inline uint32_t hash4Of(uint32_t four) { return (four * 0x9E3779B1u) >> (32 - hash4Bits); }

}  // namespace

const EncoderLevel& encoderLevel(int level) {
    if (level < minLevel || level > maxLevel) fail("compression level " + std::to_string(level) + " is not 1 to 9");
    return levels[static_cast<size_t>(level - 1)];
}

bool isEncodedMethod(CompType method) {
    return method == CompType::LH5 || method == CompType::LH6 || method == CompType::LH7;
}

int32_t encoderWindow(CompType method) {
    if (!isEncodedMethod(method)) fail("no encoder for method " + std::string(methodIdentifier(method)));
    // Most readers keep a ring of 32768 bytes for "-lh6-".
    return method == CompType::LH6 ? 32768 : methodOf(method).windowSize;
}

StaticHuffmanEncoder::StaticHuffmanEncoder(CompType method, int level)
    : StaticHuffmanEncoder(method, encoderLevel(level)) {}

StaticHuffmanEncoder::StaticHuffmanEncoder(CompType method, const EncoderLevel& level) : level_(level) {
    if (level.chain < 1 || (level.hashBytes != 4 && level.hashBytes != 5) || level.blockTokens < 1 ||
        level.blockTokens > 65535 || level.splitEvery < 0) {
        fail("encoder parameters out of range");
    }
    maxDistance_ = encoderWindow(method);
    const Method& m = methodOf(method);
    mask_ = maxDistance_ - 1;
    const int32_t largest = method == CompType::LH5 ? 8192 : maxDistance_;
    positions_ = {m.positionBits, static_cast<int>(std::bit_width(static_cast<unsigned>(largest - 1))) + 1};
    capacity_ = 2 * maxDistance_ + stretch;
    buffer_.resize(static_cast<size_t>(capacity_) + padding);
    head_.resize(size_t{1} << hashBits);
    head3_.resize(size_t{1} << hash3Bits);
    if (level_.hashBytes == 5 && level_.fours) head4_.resize(size_t{1} << hash4Bits);
    hashMask_ = level_.hashBytes == 5 ? 0xFF'FFFF'FFFFull : 0xFFFF'FFFFull;
    prev_.resize(static_cast<size_t>(maxDistance_));
    block_.resize(static_cast<size_t>(level_.blockTokens));
    if (level_.parse == Parse::Optimal) {
        optimal_ = std::make_unique<OptimalParser>(maxDistance_, positions_, level_.chain, level_.nice, level_.passes);
    }
    reset();
}

void StaticHuffmanEncoder::reset() {
    // The bytes past the input too: the hashes of the last positions read a few.
    std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
    std::fill(head_.begin(), head_.end(), -1);
    std::fill(head3_.begin(), head3_.end(), -1);
    std::fill(head4_.begin(), head4_.end(), -1);
    std::fill(prev_.begin(), prev_.end(), -1);
    if (optimal_) optimal_->reset();
    base_ = 0;
    end_ = at_ = inserted_ = unmatched_ = 0;
    pending_ = false;
    pendingLength_ = pendingDistance_ = misses_ = 0;
    blockSize_ = cut_ = 0;
    before_ = after_ = BlockCounts{};
    beforeBits_ = 0;
    beforeKnown_ = false;
    bits_ = BitSink{};
    bytesIn_ = 0;
    finished_ = false;
    // Before the first block: literals of 8 bits, copies of about 9 bits and their position.
    literalBits_.fill(8);
    for (size_t k = 0; k < lengthBits_.size(); ++k) lengthBits_[k] = k < 8 ? 8 : 10;
    for (size_t p = 0; p < positionBits_.size(); ++p) positionBits_[p] = 3 + (p >= 2 ? static_cast<int>(p) - 1 : 0);
}

void StaticHuffmanEncoder::price(const BlockLengths& lengths) {
    // A symbol the block did not use would get one of its longest codes.
    const auto cost = [](uint8_t length, int absent) { return length > 0 ? int{length} : absent; };
    const int absentSymbol = *std::max_element(lengths.symbols.begin(), lengths.symbols.end()) + 1;
    const int absentPosition = *std::max_element(lengths.positions.begin(), lengths.positions.end()) + 1;
    for (size_t c = 0; c < literalBits_.size(); ++c) literalBits_[c] = cost(lengths.symbols[c], absentSymbol);
    for (size_t k = 0; k < lengthBits_.size(); ++k) lengthBits_[k] = cost(lengths.symbols[256 + k], absentSymbol);
    for (size_t p = 0; p < positionBits_.size(); ++p) {
        positionBits_[p] = cost(lengths.positions[p], absentPosition) + (p >= 2 ? static_cast<int>(p) - 1 : 0);
    }
}

int StaticHuffmanEncoder::copyCost(int length, int distance) const {
    return lengthBits_[static_cast<size_t>(length - minCopy)] +
           positionBits_[static_cast<size_t>(std::bit_width(static_cast<unsigned>(distance - 1)))];
}

int StaticHuffmanEncoder::literalCost(int32_t from, int32_t to) const {
    int bits = 0;
    for (int32_t i = from; i < to; ++i) bits += literalBits_[buffer_[static_cast<size_t>(i)]];
    return bits;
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

void StaticHuffmanEncoder::prime(std::span<const uint8_t> history) {
    if (bytesIn_ > 0 || end_ > 0) fail("an encoder is primed before its first byte", ErrorCode::Usage);
    history = history.last(std::min(history.size(), static_cast<size_t>(maxDistance_)));
    std::memcpy(buffer_.data(), history.data(), history.size());
    end_ = at_ = unmatched_ = static_cast<int32_t>(history.size());
    // The optimal parse cuts its stretches at multiples of its size from here.
    base_ = -static_cast<int64_t>(history.size());
}

int StaticHuffmanEncoder::finishBits(ByteSink& out, bool last) {
    if (finished_) return 0;
    finished_ = true;
    parse(true, out);
    if (blockSize_ == 0) return 0;  // no bytes: no body
    BlockCounts counts = before_;
    counts += after_;
    if (last) {
        const Token lastToken = block_[--blockSize_];
        counts.remove(lastToken);
        if (blockSize_ > 0) putBlock(bits_, std::span<const Token>(block_.data(), blockSize_), counts, positions_);
        putLastBlock(bits_, lastToken, positions_);
    } else {
        putBlock(bits_, std::span<const Token>(block_.data(), blockSize_), counts, positions_);
    }
    blockSize_ = 0;
    const int pending = static_cast<int>(bits_.bitCount() % 8);
    bits_.finish(out);
    return pending;
}

void StaticHuffmanEncoder::slide() {
    // By a multiple of the chain slots, so that a position keeps its slot.
    const int32_t keepFrom = at_ - maxDistance_;
    const int32_t by = keepFrom / maxDistance_ * maxDistance_;
    if (by <= 0) return;
    std::memmove(buffer_.data(), buffer_.data() + by, static_cast<size_t>(end_ - by));
    end_ -= by;
    base_ += by;
    at_ -= by;
    inserted_ -= by;
    for (int32_t& p : head_) p = p >= by ? p - by : -1;
    for (int32_t& p : head3_) p = p >= by ? p - by : -1;
    for (int32_t& p : head4_) p = p >= by ? p - by : -1;
    for (int32_t& p : prev_) p = p >= by ? p - by : -1;
    if (optimal_) optimal_->slide(by);
}

// The table slots a search at `at` reads first, asked for early so that
// their latency passes while the work before that search is done.
[[gnu::always_inline]] inline void StaticHuffmanEncoder::prefetchHeads(int32_t at) const {
    const uint64_t eight = littleAt64(buffer_.data() + at);
    __builtin_prefetch(&head_[hashOf(eight, hashMask_)]);
    const auto four = static_cast<uint32_t>(eight);
    if (!head4_.empty()) __builtin_prefetch(&head4_[hash4Of(four)]);
    if (level_.threes) __builtin_prefetch(&head3_[hash3Of(four)]);
}

[[gnu::always_inline]] inline void StaticHuffmanEncoder::insertUpTo(int32_t to) {
    const uint8_t* data = buffer_.data();
    const int32_t hashable = std::min(to, end_ - 3);
    int32_t* const head = head_.data();
    int32_t* const prev = prev_.data();
    const int32_t mask = mask_;
    int32_t* const head3 = head3_.data();
    int32_t* const head4 = head4_.data();
    const bool threes = level_.threes;
    const bool fours = !head4_.empty();
    const uint64_t hashMask = hashMask_;
    for (int32_t p = inserted_; p < hashable; ++p) {
        const uint64_t eight = littleAt64(data + p);
        const uint32_t h = hashOf(eight, hashMask);
        prev[p & mask] = head[h];
        head[h] = p;
        const auto four = static_cast<uint32_t>(eight);
        if (threes) head3[hash3Of(four)] = p;
        if (fours) head4[hash4Of(four)] = p;
    }
    inserted_ = std::max(inserted_, hashable);
}

// The longest copy for the bytes at `at` longer than `atLeast` (at least 2),
// nearest first among equals, or `atLeast` or less for none; then `at` joins
// the chains. Needs the positions below `at` in the chains.
[[gnu::always_inline]] inline int StaticHuffmanEncoder::search(int32_t at, int chain, int atLeast, int room,
                                                               int& distance) {
    const int limit = std::min({maxCopy, end_ - at, room});
    if (limit < minCopy + 1) return 0;  // the last 3 bytes are literals
    const uint8_t* data = buffer_.data();
    const uint8_t* here = data + at;
    const int32_t oldest = std::max(at - maxDistance_, 0);
    int best = atLeast;
    // The chain of 4-byte (or 5-byte) matches, then, where it has none, the
    // newest 4-byte and then 3-byte match (a longer one would be in the chain).
    const bool threes = level_.threes;
    const bool fours = !head4_.empty();
    const uint64_t eight = littleAt64(here);
    const auto four = static_cast<uint32_t>(eight);
    const uint32_t h3 = hash3Of(four);
    const uint32_t h4 = hash4Of(four);
    const uint32_t h = hashOf(eight, hashMask_);
    const int nice = level_.nice;
    if (best < nice && best < limit) {
        const int32_t* const prev = prev_.data();
        const int32_t mask = mask_;
        // A candidate must match the 4 bytes that end one past the best so far.
        int32_t probeAt = best >= 3 ? best - 3 : 0;
        uint32_t probe = load32(here + probeAt);
        for (int32_t candidate = head_[h]; candidate >= oldest && chain-- > 0; candidate = prev[candidate & mask]) {
            const uint8_t* there = data + candidate;
            if (load32(there + probeAt) != probe) continue;
            const int length = commonLength(there, here, limit);
            if (length > best) {
                best = length;
                distance = at - candidate;
                if (length >= nice || length == limit) break;
                probeAt = best - 3;
                probe = load32(here + probeAt);
            }
        }
    }
    if (fours && best < minCopy + 1) {
        const int32_t newest = head4_[h4];
        if (newest >= oldest && load32(data + newest) == load32(here)) {
            best = commonLength(data + newest, here, limit);
            distance = at - newest;
        }
    }
    if (threes && best < minCopy) {
        const int32_t three = head3_[h3];
        if (three >= oldest && (load32(data + three) & 0xFFFFFFu) == (load32(here) & 0xFFFFFFu)) {
            best = commonLength(data + three, here, limit);
            distance = at - three;
        }
    }
    prev_[static_cast<size_t>(at & mask_)] = head_[h];
    head_[h] = at;
    if (threes) head3_[h3] = at;
    if (fours) head4_[h4] = at;
    inserted_ = at + 1;
    return best;
}

// The first `count` tokens of the block as a block of their own.
void StaticHuffmanEncoder::putTokens(size_t count, const BlockCounts& counts, ByteSink& out) {
    BlockLengths lengths;
    putBlock(bits_, std::span<const Token>(block_.data(), count), counts, positions_, &lengths);
    std::copy(block_.begin() + static_cast<std::ptrdiff_t>(count),
              block_.begin() + static_cast<std::ptrdiff_t>(blockSize_), block_.begin());
    blockSize_ -= count;
    bits_.drain(out);
    if (level_.priced) price(lengths);
}

// At a point where the block may be cut: cut it there, before the tokens
// since the last such point, when two blocks take fewer bits than one.
void StaticHuffmanEncoder::weighCut(ByteSink& out) {
    BlockCounts joined = before_;
    joined += after_;
    if (cut_ == 0) {
        before_ = joined;
        beforeKnown_ = false;
    } else {
        // The bits of the tokens before are those weighed at the last point.
        if (!beforeKnown_) beforeBits_ = blockBits(before_.symbols, before_.positions, positions_);
        const uint64_t afterBits = blockBits(after_.symbols, after_.positions, positions_);
        const uint64_t joinedBits = blockBits(joined.symbols, joined.positions, positions_);
        if (beforeBits_ + afterBits < joinedBits) {
            putTokens(cut_, before_, out);
            before_ = after_;
            beforeBits_ = afterBits;
        } else {
            before_ = joined;
            beforeBits_ = joinedBits;
        }
        beforeKnown_ = true;
    }
    after_ = BlockCounts{};
    cut_ = blockSize_;
}

[[gnu::always_inline]] inline void StaticHuffmanEncoder::emit(Token token, ByteSink& out) {
    if (blockSize_ == block_.size()) {
        before_ += after_;
        putTokens(blockSize_, before_, out);
        cut_ = 0;
        before_ = after_ = BlockCounts{};
        beforeKnown_ = false;
    }
    block_[blockSize_++] = token;
    after_.add(token);
    if (level_.splitEvery > 0 && blockSize_ - cut_ == static_cast<size_t>(level_.splitEvery)) weighCut(out);
}

// Whether a literal at `at` and then the copy found at at + 1 cost fewer bits
// than the copy found at `at`, each with literals for the bytes the other
// covers beyond it.
bool StaticHuffmanEncoder::laterIsCheaper(int32_t at, int length, int distance, int nextLength,
                                          int nextDistance) const {
    const int32_t end = at + length;
    const int32_t nextEnd = at + 1 + nextLength;
    const int now = copyCost(length, distance) + literalCost(end, std::max(end, nextEnd));
    const int later =
        literalCost(at, at + 1) + copyCost(nextLength, nextDistance) + literalCost(nextEnd, std::max(end, nextEnd));
    return later < now;
}

void StaticHuffmanEncoder::parse(bool last, ByteSink& out) {
    if (level_.parse == Parse::Optimal) {
        parseOptimal(last, out);
    } else if (level_.parse == Parse::Lazy) {
        level_.priced ? parseFast<true, true>(last, out) : parseFast<true, false>(last, out);
    } else {
        level_.priced ? parseFast<false, true>(last, out) : parseFast<false, false>(last, out);
    }
}

// Greedy or lazy, priced or not, each compiled on its own.
template <bool lazy, bool priced>
void StaticHuffmanEncoder::parseFast(bool last, ByteSink& out) {
    // Searches start only where the look-ahead is complete, or at the end.
    const int32_t limit = last ? end_ : end_ - lookAhead;
    const uint8_t* data = buffer_.data();
    int misses = misses_;
    int32_t at = at_;
    bool pending = pending_;
    int length = pendingLength_;
    int distance = pendingDistance_;
    for (;;) {
        if (!pending) {
            if (at >= limit) break;
            insertUpTo(at);
            distance = 0;
            length = search(at, level_.chain, minCopy - 1, maxCopy, distance);
            if (priced && length >= minCopy && length < shortCopy &&
                copyCost(length, distance) >= literalCost(at, at + length)) {
                length = 0;
            }
            pending = true;
        }
        if (lazy && length >= minCopy && length < level_.lazyBelow) {
            if (at + 1 >= limit && !last) break;  // weighed once the look-ahead is there
            int nextDistance = 0;
            const int chain = length >= level_.good ? std::max(1, level_.chain / 4) : level_.chain;
            insertUpTo(at + 1);
            const int nextLength = search(at + 1, chain, length, maxCopy, nextDistance);
            if (nextLength > length && (!priced || laterIsCheaper(at, length, distance, nextLength, nextDistance))) {
                emit(literal(data[at]), out);
                ++at;
                length = nextLength;
                distance = nextDistance;
                continue;
            }
        }
        pending = false;
        if (length >= minCopy) {
            // The positions inside the copy are inserted before the next search.
            if (lazy) prefetchHeads(at + length);
            emit(copy(length, distance), out);
            if (!lazy && length > level_.insertUpTo) inserted_ = std::max(inserted_, at + length);
            at += length;
            misses = 0;
        } else {
            emit(literal(data[at]), out);
            ++at;
            ++misses;
            if (level_.skipAfter > 0 && misses > level_.skipAfter) {
                // Long without a copy: the next few bytes go out as literals, unsearched.
                const int32_t skip = std::min({(misses - level_.skipAfter) >> 4, 15, end_ - at});
                for (int32_t k = 0; k < skip; ++k) emit(literal(data[at + k]), out);
                at += skip;
                misses += skip;
                inserted_ = std::max(inserted_, at);
            }
        }
    }
    misses_ = misses;
    at_ = at;
    pending_ = pending;
    pendingLength_ = length;
    pendingDistance_ = distance;
}

void StaticHuffmanEncoder::parseOptimal(bool last, ByteSink& out) {
    if (unmatched_ > 0) {
        // The history joins the trees once the bytes after it are in, so
        // that its last strings are ordered by all their bytes.
        optimal_->prime(buffer_.data(), 0, unmatched_, end_);
        unmatched_ = 0;
    }
    while (optimal_->next(buffer_.data(), base_, at_, end_, last, stretchTokens_)) {
        for (const Token t : stretchTokens_) emit(t, out);
    }
}

}  // namespace lhx
