#include "parallel/BlockStart.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/CanonicalCode.h"
#include "decode/PlainTokens.h"

namespace lhx {

namespace {

// The span's bytes are placed in the bit state up front; the source has nothing more.
class NoMoreBytes final : public ByteSource {
public:
    std::span<const uint8_t> nextChunk() override { return {}; }
};

BitState stateAt(const BodySpan& span, uint64_t bit, ByteSource& source) {
    BitState s;
    s.chunkStart = span.bytes.data();
    s.next = s.chunkStart + (bit / 8 - span.base);
    s.end = s.chunkStart + span.bytes.size();
    s.bytesBeforeChunk = span.base;
    const auto skip = static_cast<int32_t>(bit % 8);
    if (skip > 0) s = getBits(skip, s, source).state;
    return s;
}

// Up to 16 bits at a time from a span, without a bit state: the search looks at
// every bit position, and most fail in their first few fields. The bits are kept
// in a word, refilled from the span when short.
class Peek {
public:
    Peek(const BodySpan& span, uint64_t bit) : span_(span), bit_(bit) {}
    bool past() const { return past_; }
    // The next n bits without taking them; bits past the span's end read as 0.
    uint32_t look(int32_t n) {
        if (have_ < n) refill();
        return n == 0 ? 0u : static_cast<uint32_t>(window_ >> (64 - n));
    }
    uint32_t take(int32_t n) {
        if (bit_ + static_cast<uint64_t>(n) > span_.endBit()) {
            past_ = true;
            return 0;
        }
        const uint32_t value = look(n);
        window_ <<= n;
        have_ -= n;
        bit_ += static_cast<uint64_t>(n);
        return value;
    }

private:
    void refill() {
        const size_t at = static_cast<size_t>(bit_ / 8 - span_.base);
        uint64_t word = 0;
        if (at + 8 <= span_.bytes.size()) {
            word = loadBigEndian64(span_.bytes.data() + at);
        } else {
            for (size_t k = 0; k < 8; ++k)
                word = (word << 8) | (at + k < span_.bytes.size() ? span_.bytes[at + k] : 0u);
        }
        const auto skip = static_cast<int32_t>(bit_ % 8);
        window_ = word << skip;
        have_ = 64 - skip;
    }

    const BodySpan& span_;
    uint64_t bit_;
    uint64_t window_ = 0;
    int32_t have_ = 0;  // bits of window_ from bit_ on
    bool past_ = false;
};

// Whether a tree's codes fill the code space exactly. Codes past 32 bits never
// come from an encoder; they count as incomplete here.
bool completeCode(const HTree& tree) {
    if (tree.kind() == HTree::Kind::Single) return true;
    if (tree.kind() == HTree::Kind::NoCode) return false;
    uint64_t space = 0;
    for (const HTree::Leaf& leaf : tree.leaves()) {
        if (leaf.org < 1 || leaf.org > 32) return false;
        space += uint64_t{1} << (32 - leaf.org);
    }
    return space == uint64_t{1} << 32;
}

// Thrown inside a block for a copy that only the sequential decoder may judge.
struct Unusual {};

// Past stretchBytes, a block may add this much more output (a unit counting as its
// size in bytes) before it is left to the sequential decoder.
constexpr size_t blockSlack = size_t{1} << 20;
// Fast copies may write this many bytes or units past the last.
constexpr size_t copySlack = 16;
// Room past the expected output that new buffers start with; they grow by half
// when full, never past their limit.
constexpr size_t growStep = size_t{256} << 10;
// The fast loop runs with at least this much room, or what is left below the limit.
constexpr size_t minRoom = size_t{4} << 10;

// The units of a 64-bit word that a copy of n (below 4) takes.
constexpr uint64_t firstUnits(int32_t n) { return (uint64_t{1} << (16 * n)) - 1; }

// A copy of units, as copyMatch copies bytes (up to 8 units written past the
// end); whether it copied a marker. Eight units are copied at a time while the
// source is that far back, and their high bytes tested together.
inline bool copyUnits(Unit* dst, int64_t offset, int32_t len) {
    const Unit* src = dst - offset;
    if (std::endian::native == std::endian::little && offset >= 8) {
        uint64_t seen = 0;
        for (int32_t k = 0; k < len; k += 8) {
            uint64_t low = 0;
            uint64_t high = 0;
            std::memcpy(&low, src + k, sizeof low);
            std::memcpy(&high, src + k + 4, sizeof high);
            std::memcpy(dst + k, &low, sizeof low);
            std::memcpy(dst + k + 4, &high, sizeof high);
            // Units past the copy's end are not its own.
            const int32_t taken = len - k;
            if (taken < 8) {
                high = taken > 4 ? high & firstUnits(taken - 4) : 0;
                low = taken < 4 ? low & firstUnits(taken) : low;
            }
            seen |= low | high;
        }
        return (seen & 0xFF00FF00FF00FF00u) != 0;
    }
    Unit seen = 0;
    for (int32_t k = 0; k < len; ++k) seen |= dst[k] = src[k];
    return seen >= 256;
}

// The outputs of the fast token loop (decode/PlainTokens.h). Plain bytes: a
// copy reaches back at most a window, and not before the history.
struct FastBytes {
    using Element = uint8_t;
    uint8_t* out;
    uint8_t* end;
    const uint8_t* reachLimit;
    int64_t window;
    bool reaches(int64_t offset) const { return offset <= window && offset <= out - reachLimit; }
    void copy(int64_t offset, int32_t length) {
        copyMatch(out, offset, length);
        out += length;
    }
};

// Units also stop once the last window holds no marker, so that the caller
// switches to bytes: that point counts as the end of the room until a copy
// carries a marker on. lastMarker is the last index that may hold a marker.
struct FastUnits {
    using Element = Unit;
    Unit* out;
    Unit* end;
    const Unit* reachLimit;
    int64_t window;
    Unit* data;
    Unit* roomEnd;
    int64_t lastMarker;
    bool reaches(int64_t offset) const { return offset <= window && offset <= out - reachLimit; }
    Unit* endFor(int64_t marker) const { return std::min(roomEnd, data + std::max<int64_t>(marker + window + 1, 0)); }
    void copy(int64_t offset, int32_t length) {
        if (copyUnits(out, offset, length)) {
            lastMarker = (out - data) + length - 1;
            end = endFor(lastMarker);
        }
        out += length;
    }
};

struct BlockRun {
    const BodySpan& span;
    uint64_t targetBit;
    size_t stretchBytes;
};

// A stretch's output as it is decoded: units while the last window may hold a
// marker, bytes from then on (BlockStart.h). The vectors are sized ahead of the
// decode (without being filled) and trimmed to it at the end.
class StretchOutput {
public:
    // `lowest`: the first unit of the history a copy may read; markers up to lastMarker.
    StretchOutput(Stretch& stretch, size_t window, size_t stretchBytes, size_t lowest, int64_t lastMarker)
        : c_(stretch),
          window_(window),
          hardHeld_(stretchBytes + blockSlack),
          lowest_(lowest),
          lastMarker_(lastMarker),
          unitsAt_(window) {
        // Units are few once the window holds no marker; a stretch with markers grows them.
        grow(c_.units, lastMarker_ >= 0 ? window_ + growStep / sizeof(Unit) : window_ + 1, unitsEnd());
    }

    // Output held, a unit counting as its size: what stretchBytes bounds at a block start.
    size_t held() const { return (unitsAt_ - window_) * sizeof(Unit) + (switched_ ? bytesAt_ - window_ : 0); }

    struct Mark {
        size_t unitsAt;
        size_t bytesAt;
        bool switched;
    };
    Mark mark() const { return {unitsAt_, bytesAt_, switched_}; }
    void rollBack(const Mark& m) {
        unitsAt_ = m.unitsAt;
        bytesAt_ = m.bytesAt;
        switched_ = m.switched;
    }

    template <TokenForm form>
    void fast(BlockDecoder& blocks) {
        if (!switched_ && markerFree()) switchToBytes();
        const auto window = static_cast<int64_t>(window_);
        if (switched_) {
            grow(c_.bytes, bytesAt_ + minRoom, bytesEnd() + copySlack);
            uint8_t* const data = c_.bytes.data();
            FastBytes o{data + bytesAt_, data + std::min(bytesEnd(), c_.bytes.size() - copySlack), data, window};
            decodePlainTokens<form>(blocks, o);
            bytesAt_ = static_cast<size_t>(o.out - data);
        } else {
            grow(c_.units, unitsAt_ + minRoom, unitsEnd() + copySlack);
            Unit* const data = c_.units.data();
            Unit* const roomEnd = data + std::min(unitsEnd(), c_.units.size() - copySlack);
            FastUnits o{data + unitsAt_, roomEnd, data + lowest_, window, data, roomEnd, lastMarker_};
            o.end = o.endFor(lastMarker_);
            decodePlainTokens<form>(blocks, o);
            unitsAt_ = static_cast<size_t>(o.out - data);
            lastMarker_ = o.lastMarker;
        }
    }

    // One token by the careful path's rules.
    void put(const SlideToken& token) {
        if (switched_) {
            putInto(token, c_.bytes, bytesAt_, 0, bytesEnd());
        } else {
            putInto(token, c_.units, unitsAt_, lowest_, unitsEnd());
        }
    }

    void finish() {
        c_.units.resize(unitsAt_);
        c_.bytes.resize(switched_ ? bytesAt_ : 0);
    }

private:
    size_t unitsEnd() const { return window_ + hardHeld_ / sizeof(Unit); }
    size_t bytesEnd() const { return window_ + hardHeld_ - (unitsAt_ - window_) * sizeof(Unit); }
    bool markerFree() const { return static_cast<int64_t>(unitsAt_) - lastMarker_ > static_cast<int64_t>(window_); }

    template <class Vector>
    static void grow(Vector& v, size_t wanted, size_t limit) {
        wanted = std::min(wanted, limit);
        if (v.size() < wanted) v.resize(std::min(std::max(wanted, v.size() + v.size() / 2), limit));
    }

    // No marker can be copied any more: the last window of units becomes the bytes' history.
    void switchToBytes() {
        // Room for the whole stretch and the usual block that crosses its bound,
        // so that growing (which copies) is rare.
        grow(c_.bytes, window_ + hardHeld_ - blockSlack + growStep, bytesEnd() + copySlack);
        const Unit* from = c_.units.data() + (unitsAt_ - window_);
        for (size_t k = 0; k < window_; ++k) c_.bytes[k] = static_cast<uint8_t>(from[k]);
        bytesAt_ = window_;
        switched_ = true;
    }

    template <class Vector>
    void putInto(const SlideToken& token, Vector& v, size_t& at, size_t lowest, size_t end) {
        if (token.kind == SlideToken::Kind::Code) {
            if (at >= end) throw Unusual{};
            grow(v, at + 1, end);
            v[at++] = token.code;
            return;
        }
        if (token.len <= 0) return;
        const auto offset = static_cast<size_t>(token.offset);
        if (token.offset <= 0 || offset > window_ || offset > at - lowest) throw Unusual{};
        const auto len = static_cast<size_t>(token.len);
        if (len > end - at) throw Unusual{};
        grow(v, at + len, end);
        uint32_t seen = 0;
        for (size_t k = 0; k < len; ++k) seen |= v[at + k] = v[at - offset + k];
        if (seen >= 256) lastMarker_ = static_cast<int64_t>(at + len) - 1;
        at += len;
    }

    Stretch& c_;
    size_t window_;
    size_t hardHeld_;
    size_t lowest_;
    int64_t lastMarker_;
    size_t unitsAt_;
    size_t bytesAt_ = 0;
    bool switched_ = false;
};

template <TokenForm form>
void finishBlock(BlockDecoder& blocks, ByteSource& source, StretchOutput& out) {
    while (blocks.tokensLeft > 0) {
        const int64_t before = blocks.tokensLeft;
        out.fast<form>(blocks);
        if (blocks.tokensLeft == 0) break;
        // The fast loop stopped for the switch to bytes or for room: it goes on from there.
        if (blocks.tokensLeft != before) continue;
        out.put(*nextToken(blocks, source));
    }
}

// Whole blocks from the decoder's position (a block start) on, at most maxBlocks
// (negative: no limit). checkTables: the first block's trees must be complete codes.
StretchStop runBlocks(const BlockRun& run, BlockDecoder& blocks, ByteSource& source, StretchOutput& out,
                      uint64_t& endBit, int32_t maxBlocks, bool checkTables) {
    for (int32_t done = 0;; ++done) {
        const uint64_t at = blocks.bits.consumedBits();
        endBit = at;
        if (at >= run.targetBit || done == maxBlocks) return StretchStop::Target;
        if (out.held() >= run.stretchBytes) return StretchStop::Full;
        const StretchOutput::Mark mark = out.mark();
        try {
            std::optional<SlideToken> token = nextToken(blocks, source);
            if (!token) return run.span.bodyEnd ? StretchStop::TokensEnded : StretchStop::Stopped;
            if (checkTables && done == 0 && !(completeCode(blocks.symbolTree) && completeCode(blocks.positionTree))) {
                return StretchStop::Stopped;
            }
            out.put(*token);
            if (blocks.tokens == TokenForm::Lhark) {
                finishBlock<TokenForm::Lhark>(blocks, source, out);
            } else {
                finishBlock<TokenForm::Standard>(blocks, source, out);
            }
        } catch (const Error&) {
            out.rollBack(mark);
            return StretchStop::Stopped;
        } catch (const Unusual&) {
            out.rollBack(mark);
            return StretchStop::Stopped;
        }
    }
}

// A block's tables fit in far fewer bytes; a false start can read runs of
// zeros to the body's end, so its tables are read from this much alone.
constexpr size_t tableBytesLimit = 4096;

// Whether the symbol and position tables at `bit` (after the token count) are
// complete prefix codes.
bool tablesComplete(const StaticHuffmanParams& params, const BodySpan& span, uint64_t bit) {
    const auto at = static_cast<size_t>(bit / 8 - span.base);
    const BodySpan near{span.bytes.subspan(at, std::min(span.bytes.size() - at, tableBytesLimit)), bit / 8, false};
    NoMoreBytes source;
    try {
        BitState s = stateAt(near, bit, source);
        s = readBits(16, s, source).state;
        const TreeRead symbols = readSymbolTree(9, s, source);
        if (!completeCode(symbols.tree)) return false;
        return completeCode(readTree(params.positionBits, -1, positionTableBits, symbols.state, source).tree);
    } catch (const Error&) {
        return false;
    }
}

// An empty stretch that keeps the buffers of one done with.
Stretch reuse(Stretch&& spare) {
    Stretch stretch = std::move(spare);
    stretch.units.clear();
    stretch.bytes.clear();
    return stretch;
}

BlockDecoder freshBlocks(const StaticHuffmanParams& params) {
    BlockDecoder blocks;
    blocks.positionBits = params.positionBits;
    blocks.tokens = params.tokens;
    return blocks;
}

}  // namespace

namespace {

constexpr int32_t longestCode = 16;

// Code lengths of one table, on the stack: the search reads them at nearly
// every bit of a share's start, where an allocation would cost more than the read.
struct Lengths {
    std::array<int32_t, 512> length;  // the first `count` are set
    int32_t count = 0;
    void clear() { count = 0; }
    void push(int32_t value) { length[static_cast<size_t>(count++)] = value; }
    // False when the zeros would run past `most`: no table reader takes that.
    bool zeros(int32_t n, int32_t most) {
        if (count + n > most) return false;
        for (int32_t k = 0; k < n; ++k) push(0);
        return true;
    }
};

// Code lengths as a table reader takes them: a w-bit count, 3 bits each with 7
// and up in unary, and after entry k (none for -1) a 2-bit run of zeros.
// Empty with `single` set for the one-symbol form; false if malformed here.
bool peekTable(Peek& peek, int32_t w, int32_t k, int32_t most, Lengths& lengths, bool& single) {
    const auto count = static_cast<int32_t>(peek.take(w));
    lengths.clear();
    single = count == 0;
    if (single) {
        lengths.push(static_cast<int32_t>(peek.take(w)));  // the symbol
        return !peek.past();
    }
    if (count > most) return false;
    uint32_t space = 0;
    for (int32_t entry = 1; lengths.count < count; ++entry) {
        auto length = static_cast<int32_t>(peek.take(3));
        if (length == 7) {
            while (peek.take(1) == 1) {
                if (++length > longestCode || peek.past()) return false;
            }
        }
        lengths.push(length);
        // Garbage overfills the code space within a few lengths.
        if (length > 0 && (space += 1u << (longestCode - length)) > 1u << longestCode) return false;
        if (entry == k && !lengths.zeros(static_cast<int32_t>(peek.take(2)), count)) return false;
        if (peek.past() || length > longestCode) return false;
    }
    return lengths.count == count;
}

// Whether lengths (each at most 16) fill the code space exactly with two codes or more.
bool fillsCodeSpace(const Lengths& lengths) {
    uint32_t space = 0;
    int32_t codes = 0;
    for (int32_t k = 0; k < lengths.count; ++k) {
        const int32_t length = lengths.length[static_cast<size_t>(k)];
        if (length == 0) continue;
        space += 1u << (longestCode - length);
        ++codes;
    }
    return codes >= 2 && space == 1u << longestCode;
}

// A canonical code: shorter codes first, by symbol within a length. Codes of up
// to tableBits bits (those of code-length codes, as a rule) are read by one
// lookup, longer ones bit by bit, which reads the same.
class CanonicalCode {
public:
    explicit CanonicalCode(const Lengths& lengths) {
        table_.fill(longCode);
        uint32_t space = 0;
        const std::span<const int32_t> used(lengths.length.data(), static_cast<size_t>(lengths.count));
        forEachCanonicalCode(used, longestCode, [&](size_t symbol, int64_t length, uint32_t code) {
            symbols_[static_cast<size_t>(used_++)] = static_cast<int32_t>(symbol);
            ++counts_[static_cast<size_t>(length)];
            space += 1u << (longestCode - length);
            if (length <= tableBits) {
                const auto free = static_cast<uint32_t>(tableBits - length);
                for (uint32_t k = code << free; k < (code + 1) << free && k < table_.size(); ++k) {
                    table_[k] = static_cast<uint16_t>(symbol << 4 | static_cast<size_t>(length));
                }
            }
        });
        // An overfull code's codes are no prefix code: those take the bit-by-bit reading alone.
        if (space > 1u << longestCode) table_.fill(longCode);
    }
    // The symbol, or -1 where no code is; what is past the span's end reads as 0 (see Peek::past).
    int32_t read(Peek& peek) const {
        const uint16_t entry = table_[peek.look(tableBits)];
        if (entry != longCode) {
            peek.take(entry & 15);
            return entry >> 4;
        }
        int32_t code = 0;
        int32_t first = 0;
        int32_t index = 0;
        for (int32_t length = 1; length <= longestCode; ++length) {
            code |= static_cast<int32_t>(peek.take(1));
            const int32_t count = counts_[static_cast<size_t>(length)];
            if (code - first < count) return symbols_[static_cast<size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr int32_t tableBits = 7;
    static constexpr uint16_t longCode = 0xFFFF;
    std::array<int32_t, longestCode + 1> counts_{};
    std::array<int32_t, 32> symbols_{};  // a code-length code has at most 19 symbols
    int32_t used_ = 0;
    std::array<uint16_t, 1u << tableBits> table_;  // symbol << 4 | length, or longCode
};

// Shares of the code space in the search's first test, in units of a 15-bit
// code: codes of 16 bits and more take more than the whole space there, since a
// code-length code of 16 bits needs more counts than a table ever has.
constexpr uint32_t fullSpace = 1u << 15;
constexpr uint32_t overfull = 0xFFFF;
constexpr int32_t fieldBits = 12;

// One length field of a code-length table, read from the fieldBits bits it starts
// with: the bits it uses in bits 0-4, above them its share of the code space
// (none for length 0; overfull for one those bits do not end).
constexpr std::array<uint32_t, 1u << fieldBits> lengthFields = [] {
    std::array<uint32_t, 1u << fieldBits> fields{};
    for (uint32_t x = 0; x < fields.size(); ++x) {
        uint32_t length = x >> (fieldBits - 3);
        uint32_t used = 3;
        if (length == 7) {
            while (used < fieldBits && ((x >> (fieldBits - 1 - used)) & 1u) != 0) {
                ++length;
                ++used;
            }
            ++used;
        }
        const uint32_t share = used > fieldBits ? overfull : length == 0 ? 0 : fullSpace >> length;
        fields[x] = share << 5 | std::min(used, static_cast<uint32_t>(fieldBits));
    }
    return fields;
}();

uint32_t fieldAt(const uint8_t* data, uint64_t bit) {
    return lengthFields[(loadBigEndian64(data + bit / 8) << (bit % 8)) >> (64 - fieldBits)];
}

// For a code-length count below 3, whether the table can start a block, from
// the position's first bits (`head`), without a branch. Count 0 is the one-symbol
// form: its symbol c and the symbol count m after it. Every symbol length is then
// c - 2, which fills the code space only when there are 2^(c-2) symbols, two or
// more; m = 0 is the one-symbol symbol tree. Two lengths fill the space only as
// two 1s; one never does.
bool shortTableFits(uint64_t head) {
    const auto count = static_cast<uint32_t>(head >> 43) & 31u;
    const uint64_t fields = head << 21;
    const auto symbol = static_cast<uint32_t>(fields >> 59);
    const auto symbols = static_cast<uint32_t>(fields >> 50) & 511u;
    const bool single = (symbols == 0) | ((symbol - 3 <= 7) & (symbols == 1u << ((symbol - 2) & 15)));
    return ((count == 0) & single) | ((count == 2) & ((fields >> 58) == 0b001001));
}

}  // namespace

bool quickBlockStart(const uint8_t* data, uint64_t bit) {
    const uint64_t head = loadBigEndian64(data + bit / 8) << (bit % 8);
    const auto count = static_cast<uint32_t>(head >> 43) & 31u;
    if ((head >> 48) == 0 || count > 19) return false;
    if (count < 3) return shortTableFits(head);
    // Three lengths and more: a run of zeros follows the third.
    uint64_t at = bit + 21;
    uint32_t space = 0;
    uint32_t filled = 0;
    for (; filled < count; ++filled) {
        const uint32_t field = fieldAt(data, at);
        space += field >> 5;
        // Garbage overfills the code space within a few lengths.
        if (space > fullSpace) return false;
        at += field & 31u;
        if (filled == 2) {
            filled += static_cast<uint32_t>((loadBigEndian64(data + at / 8) << (at % 8)) >> 62);
            at += 2;
        }
    }
    return filled == count && space == fullSpace;
}

namespace {

// 64 bits of data from `bit` on, the first one highest.
uint64_t bitsAt(const uint8_t* data, uint64_t bit) {
    const auto skip = static_cast<uint32_t>(bit % 8);
    const uint64_t high = loadBigEndian64(data + bit / 8) << skip;
    return skip == 0 ? high : high | (uint64_t{data[bit / 8 + 8]} >> (8 - skip));
}

}  // namespace

std::span<const uint16_t> QuickBatch::headCandidates(const uint8_t* data, uint64_t bit) {
    // The code-length counts of 64 positions at once, one word per bit of the
    // count (bit 63 - i of word j: bit j of position i's count, the highest
    // first): the positions whose count is not above 19 and not 1, some 60%.
    size_t found = 0;
    for (size_t at = 0; at < positions; at += 64) {
        std::array<uint64_t, 5> c{};
        for (size_t j = 0; j < c.size(); ++j) c[j] = bitsAt(data, bit + at + 16 + j);
        const uint64_t upTo19 = ~c[0] | (~c[1] & ~c[2]);
        const uint64_t one = ~c[0] & ~c[1] & ~c[2] & ~c[3] & c[4];
        for (uint64_t left = upTo19 & ~one; left != 0; left &= left - 1) {
            candidates_[found++] = static_cast<uint16_t>(at + 63 - static_cast<size_t>(std::countr_zero(left)));
        }
    }
    return {candidates_.data(), found};
}

void QuickBatch::judge(const uint8_t* data, uint64_t bit) {
    // Each bit from the first field of the first position on is read once as a
    // field; backwards, each gets the space of the fields from it to the end and
    // the fields 1, 2, 3, 4, 8 and 16 on. The space of r fields from q is then the
    // difference of two totals, at q and at the field r on from q.
    const uint64_t first = bit + 21;
    constexpr auto end = static_cast<uint16_t>(fieldsKept);
    Fields& sentinel = fields_[fieldsKept];
    sentinel.total = 0;
    sentinel.on.fill(end);
    sentinel.third = end;
    sentinel.run = 3;
    for (size_t q = fieldsKept; q-- > 0;) {
        const uint64_t word = loadBigEndian64(data + (first + q) / 8) << ((first + q) % 8);
        const uint32_t field = lengthFields[word >> (64 - fieldBits)];
        const auto next = static_cast<uint16_t>(std::min(q + (field & 31u), fieldsKept));
        Fields& f = fields_[q];
        f.total = (field >> 5) + fields_[next].total;
        f.on[0] = static_cast<uint16_t>(q);
        f.on[1] = next;
        f.on[2] = fields_[next].on[1];
        f.third = fields_[f.on[2]].on[1];
        for (size_t k = 3; k < f.on.size(); ++k) f.on[k] = fields_[f.on[k - 1]].on[k - 1];
        f.run = static_cast<uint8_t>(word >> 62);
    }
    passed_.fill(0);
    for (size_t k : headCandidates(data, bit)) {
        const uint64_t head = loadBigEndian64(data + (bit + k) / 8) << ((bit + k) % 8);
        const auto count = static_cast<uint32_t>(head >> 43) & 31u;
        const Fields& f = fields_[k];
        // The lengths after the run of zeros: `rest` fields from `more`, up to `last`.
        const Fields& third = fields_[f.third];
        const auto rest = static_cast<int32_t>(count) - 3 - third.run;
        const auto more = static_cast<size_t>(std::min<size_t>(f.third + 2u, fieldsKept));
        const auto steps = static_cast<uint32_t>(std::clamp(rest, 0, 16));
        // A lookup per bit of `steps`, which stays put for a 0 bit: no branch on the data.
        size_t last = more;
        for (size_t j = 0; j + 1 < f.on.size(); ++j) last = fields_[last].on[((steps >> j) & 1u) * (j + 1)];
        const uint32_t space = f.total - third.total + fields_[more].total - fields_[last].total;
        // Bitwise, not logical: the one branch on the data is the rare pass.
        const bool tableFails = (rest < 0) | (space != fullSpace);
        const bool fails = ((head >> 48) == 0) | ((count < 3) & !shortTableFits(head)) | ((count >= 3) & tableFails);
        if (fails) continue;
        passed_[k / 64] |= uint64_t{1} << (k % 64);
    }
}

size_t QuickBatch::nextPassed(size_t k) const {
    for (size_t word = k / 64; word < passed_.size(); ++word) {
        const uint64_t bits = passed_[word] & (word == k / 64 ? ~uint64_t{0} << (k % 64) : ~uint64_t{0});
        if (bits != 0) return word * 64 + static_cast<size_t>(std::countr_zero(bits));
    }
    return positions;
}

namespace {}  // namespace

bool blockStartPlausible(const BodySpan& span, uint64_t bit, int32_t positionBits) {
    Peek peek(span, bit);
    if (peek.take(16) == 0) return false;
    Lengths codeLengths;
    bool single = false;
    if (!peekTable(peek, 5, 3, 19, codeLengths, single)) return false;
    if (!single && !fillsCodeSpace(codeLengths)) return false;
    // The symbol lengths, through the code-length code.
    const auto symbolCount = static_cast<int32_t>(peek.take(9));
    if (peek.past() || symbolCount > 510) return false;
    if (symbolCount > 0) {
        Lengths symbolLengths;
        if (single) {
            const int32_t only = codeLengths.length[0];
            if (only == 1 || only == 2 || only > 18) return false;
            for (int32_t k = 0; k < symbolCount; ++k) symbolLengths.push(only == 0 ? 0 : only - 2);
        } else {
            const CanonicalCode code(codeLengths);
            uint32_t space = 0;
            while (symbolLengths.count < symbolCount) {
                const int32_t c = code.read(peek);
                if (c < 0 || peek.past()) return false;
                if (c == 1 || c == 2) {
                    const auto zeros = static_cast<int32_t>(c == 1 ? 3 + peek.take(4) : 20 + peek.take(9));
                    if (!symbolLengths.zeros(zeros, symbolCount)) return false;
                } else {
                    const int32_t length = c == 0 ? 0 : c - 2;
                    symbolLengths.push(length);
                    // Garbage overfills the code space long before its count is read.
                    if (length > 0 && (space += 1u << (longestCode - length)) > 1u << longestCode) return false;
                }
            }
        }
        if (!fillsCodeSpace(symbolLengths)) return false;
    } else {
        peek.take(9);
    }
    Lengths positionLengths;
    if (!peekTable(peek, positionBits, -1, (1 << positionBits) - 1, positionLengths, single)) return false;
    return !peek.past() && (single || fillsCodeSpace(positionLengths));
}

namespace {

// Decodes whole blocks from startBit once `fill` has set the window of units
// before it (stretch.units[0, window)): copies reach back to unit `lowest`, and
// units up to lastMarker may be markers.
template <class Fill>
Stretch decodeAfterHistory(const StaticHuffmanParams& params, const BodySpan& span, uint64_t startBit,
                           uint64_t targetBit, size_t stretchBytes, size_t lowest, int64_t lastMarker, Stretch&& spare,
                           const Fill& fill) {
    const auto window = static_cast<size_t>(params.windowSize);
    Stretch stretch = reuse(std::move(spare));
    stretch.startBit = startBit;
    StretchOutput out(stretch, window, stretchBytes, lowest, lastMarker);
    fill(stretch.units.data());
    NoMoreBytes source;
    BlockDecoder blocks = freshBlocks(params);
    blocks.bits = stateAt(span, startBit, source);
    const BlockRun run{span, targetBit, stretchBytes};
    stretch.end = runBlocks(run, blocks, source, out, stretch.endBit, -1, false);
    out.finish();
    return stretch;
}

}  // namespace

Stretch decodeFromBlockStart(const StaticHuffmanParams& params, const BodySpan& span, uint64_t startBit,
                             uint64_t targetBit, std::span<const uint8_t> history, size_t stretchBytes, Stretch spare) {
    const auto window = static_cast<size_t>(params.windowSize);
    const size_t histLen = std::min(history.size(), window);
    const size_t lowest = window - histLen;
    // Units before the history are out of reach; they count as markers, so that
    // the switch to bytes waits for a whole window of known output.
    return decodeAfterHistory(params, span, startBit, targetBit, stretchBytes, lowest, static_cast<int64_t>(lowest) - 1,
                              std::move(spare), [&](Unit* units) {
                                  std::fill(units, units + lowest, 0u);
                                  std::copy(history.end() - static_cast<std::ptrdiff_t>(histLen), history.end(),
                                            units + lowest);
                              });
}

StretchTail tailOf(const Stretch& stretch, size_t windowSize) {
    StretchTail end{stretch.endBit, {}, {}};
    if (stretch.bytes.empty()) {
        end.units.assign(stretch.units.end() - static_cast<std::ptrdiff_t>(windowSize), stretch.units.end());
    } else {
        end.bytes.assign(stretch.bytes.end() - static_cast<std::ptrdiff_t>(windowSize), stretch.bytes.end());
    }
    return end;
}

Stretch decodeOnAfter(const StaticHuffmanParams& params, const BodySpan& span, const StretchTail& before,
                      uint64_t targetBit, size_t stretchBytes, Stretch spare) {
    const auto window = static_cast<size_t>(params.windowSize);
    if (before.units.empty()) {
        return decodeFromBlockStart(params, span, before.endBit, targetBit, before.bytes, stretchBytes,
                                    std::move(spare));
    }
    // A marker of the last window becomes a marker of its own position there: the
    // output's last window before this stretch, once the one before is resolved.
    // Positions no marker names are out of reach, and count as markers.
    const size_t base = markerBase(window);
    const Unit* const last = before.units.data();
    int64_t lastMarker = static_cast<int64_t>(base) - 1;
    for (size_t k = base; k < window; ++k) {
        if (last[k] >= 256) lastMarker = static_cast<int64_t>(k);
    }
    return decodeAfterHistory(params, span, before.endBit, targetBit, stretchBytes, base, lastMarker, std::move(spare),
                              [&](Unit* units) {
                                  std::fill(units, units + base, Unit{0});
                                  for (size_t k = base; k < window; ++k) {
                                      units[k] = last[k] < 256 ? last[k] : static_cast<Unit>(256 + k - base);
                                  }
                              });
}

Stretch decodeSpeculatively(const StaticHuffmanParams& params, const BodySpan& span, uint64_t searchBit,
                            uint64_t targetBit, size_t stretchBytes, Stretch spare, const std::atomic<bool>* cancelled,
                            uint64_t searchEndBit) {
    const auto window = static_cast<size_t>(params.windowSize);
    const BlockRun run{span, targetBit, stretchBytes};
    Stretch stretch = reuse(std::move(spare));
    const uint64_t last = std::min({targetBit, span.endBit(), searchEndBit});
    const uint8_t* const data = span.bytes.data();
    const auto wordsEnd = [&span](size_t bytes) {
        return span.bytes.size() >= bytes ? (span.base + span.bytes.size() - bytes) * 8 : 0;
    };
    const uint64_t quickEnd = wordsEnd(quickBytes);
    const uint64_t batchEnd = wordsEnd(QuickBatch::bytesNeeded);
    const auto batch = std::make_unique<QuickBatch>();
    uint64_t judgedFrom = 0;
    uint64_t judgedTo = 0;  // the batch judged last: [judgedFrom, judgedTo)
    for (uint64_t bit = searchBit; bit < last; ++bit) {
        if (bit >= judgedTo && bit < batchEnd) {
            if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) break;
            batch->judge(data, bit - span.base * 8);
            judgedFrom = bit;
            judgedTo = bit + QuickBatch::positions;
        }
        if (bit < judgedTo) {
            bit = judgedFrom + batch->nextPassed(static_cast<size_t>(bit - judgedFrom));
            if (bit >= judgedTo) {
                bit = judgedTo - 1;
                continue;
            }
            if (bit >= last) break;
        } else if (bit < quickEnd && !quickBlockStart(data, bit - span.base * 8)) {
            continue;
        }
        if (!blockStartPlausible(span, bit, params.positionBits) || !tablesComplete(params, span, bit)) continue;
        const size_t base = markerBase(window);
        StretchOutput out(stretch, window, stretchBytes, base, static_cast<int64_t>(window) - 1);
        std::fill(stretch.units.begin(), stretch.units.begin() + static_cast<std::ptrdiff_t>(base), Unit{0});
        for (size_t k = base; k < window; ++k) stretch.units[k] = static_cast<Unit>(256 + k - base);
        NoMoreBytes source;
        BlockDecoder blocks = freshBlocks(params);
        blocks.bits = stateAt(span, bit, source);
        const StretchStop first = runBlocks(run, blocks, source, out, stretch.endBit, 1, true);
        if (first != StretchStop::Target || stretch.endBit == bit) continue;
        // A false start decodes a block of garbage, which rarely ends where
        // another block could start (or where the body ends).
        const bool bodyEnds = span.bodyEnd && span.endBit() - stretch.endBit < 16;
        if (!bodyEnds && !blockStartPlausible(span, stretch.endBit, params.positionBits)) continue;
        stretch.startBit = bit;
        stretch.end = runBlocks(run, blocks, source, out, stretch.endBit, -1, false);
        out.finish();
        return stretch;
    }
    stretch.units.clear();
    stretch.bytes.clear();
    stretch.end = StretchStop::NoStart;
    stretch.startBit = stretch.endBit = last;
    return stretch;
}

namespace {

// The low bytes of four little-endian 16-bit units, in order, in the low 32 bits.
constexpr uint64_t narrowed(uint64_t four) {
    four &= 0x00FF00FF00FF00FFu;
    four = (four | four >> 8) & 0x0000FFFF0000FFFFu;
    return (four | four >> 16) & 0xFFFFFFFFu;
}

// Units resolved against the windowSize bytes before them (or fewer, at the
// member's start). Every unit is an index into the bytes 0 to 255 followed by
// the window's positions that markers name, so one load resolves it. A marker
// names a position of the full window; a shorter one lacks its oldest part,
// which no marker can name.
void resolveInto(std::span<const Unit> units, size_t windowSize, std::span<const uint8_t> window, uint8_t* dst) {
    std::vector<uint8_t> byUnit(256 + windowSize - markerBase(windowSize), 0);
    for (size_t k = 0; k < 256; ++k) byUnit[k] = static_cast<uint8_t>(k);
    const size_t known = std::min(byUnit.size() - 256, window.size());
    std::copy(window.end() - static_cast<std::ptrdiff_t>(known), window.end(),
              byUnit.end() - static_cast<std::ptrdiff_t>(known));
    const uint8_t* const table = byUnit.data();
    size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight plain bytes at a time: their high bytes are all zero.
        for (; k + 8 <= units.size(); k += 8) {
            uint64_t low = 0;
            uint64_t high = 0;
            std::memcpy(&low, units.data() + k, sizeof low);
            std::memcpy(&high, units.data() + k + 4, sizeof high);
            if (((low | high) & 0xFF00FF00FF00FF00u) != 0) {
                for (size_t j = k; j < k + 8; ++j) dst[j] = table[units[j]];
                continue;
            }
            const uint64_t bytes = narrowed(low) | narrowed(high) << 32;
            std::memcpy(dst + k, &bytes, sizeof bytes);
        }
    }
    for (; k < units.size(); ++k) dst[k] = table[units[k]];
}

}  // namespace

void composeMarkers(std::vector<Unit>& sinceShareStart, std::span<const Unit> lastWindow) {
    if (sinceShareStart.empty()) {
        sinceShareStart.assign(lastWindow.begin(), lastWindow.end());
        return;
    }
    const size_t base = markerBase(lastWindow.size());
    std::vector<Unit> composed(lastWindow.size());
    for (size_t k = 0; k < lastWindow.size(); ++k) {
        const Unit unit = lastWindow[k];
        composed[k] = unit < 256 ? unit : sinceShareStart[unit - 256 + base];
    }
    sinceShareStart = std::move(composed);
}

std::vector<uint8_t> resolvedWindow(std::span<const Unit> units, std::span<const uint8_t> window) {
    std::vector<uint8_t> bytes(units.size());
    resolveInto(units, units.size(), window, bytes.data());
    return bytes;
}

std::span<const uint8_t> resolveUnitsInPlace(Stretch& stretch, size_t windowSize, std::span<const uint8_t> window) {
    if (stretch.units.size() <= windowSize) return {};
    const std::span<const Unit> units = std::span<const Unit>(stretch.units).subspan(windowSize);
    // Byte k is written at offset k, after unit k was read from offset 2 * (windowSize + k).
    auto* const bytes = reinterpret_cast<uint8_t*>(stretch.units.data());
    resolveInto(units, windowSize, window, bytes);
    return {bytes, units.size()};
}

void resolveUnits(const Stretch& stretch, int32_t windowSize, std::span<const uint8_t> window, ByteBuffer& out) {
    const auto w = static_cast<size_t>(windowSize);
    const size_t first = out.size();
    out.resize(first + stretch.units.size() - w);
    resolveInto(std::span<const Unit>(stretch.units).subspan(w), w, window, out.data() + first);
}

}  // namespace lhx
