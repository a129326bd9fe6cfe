#include "Lha/BlockStart.h"

#include <algorithm>
#include <array>

namespace Lha {

namespace {

// The span's bytes are placed in the bit state up front; the source has nothing more.
class NoMoreBytes : public ByteSource {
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
// every bit position, and most fail in their first few fields.
class Peek {
public:
    Peek(const BodySpan& span, uint64_t bit) : span_(span), bit_(bit) {}
    bool past() const { return past_; }
    uint32_t take(int32_t n) {
        if (bit_ + static_cast<uint64_t>(n) > span_.endBit()) {
            past_ = true;
            return 0;
        }
        const size_t at = static_cast<size_t>(bit_ / 8 - span_.base);
        uint32_t word = 0;
        for (size_t k = 0; k < 3; ++k) {
            word = (word << 8) | (at + k < span_.bytes.size() ? span_.bytes[at + k] : 0u);
        }
        const auto shift = 24 - static_cast<int32_t>(bit_ % 8) - n;
        bit_ += static_cast<uint64_t>(n);
        return (word >> shift) & ((1u << n) - 1u);
    }

private:
    const BodySpan& span_;
    uint64_t bit_;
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

void putUnits(const SlideToken& token, std::vector<uint32_t>& units, int32_t windowSize, size_t histLen) {
    if (token.kind == SlideToken::Kind::Code) {
        units.push_back(token.code);
        return;
    }
    if (token.len <= 0) return;
    const auto made = static_cast<int64_t>(units.size()) - windowSize;
    if (token.offset <= 0 || token.offset > windowSize || token.offset > made + static_cast<int64_t>(histLen)) {
        throw Unusual{};
    }
    const size_t at = units.size();
    const auto len = static_cast<size_t>(token.len);
    const size_t from = at - static_cast<size_t>(token.offset);
    units.resize(at + len);
    uint32_t* const data = units.data();
    for (size_t k = 0; k < len; ++k) data[at + k] = data[from + k];
}

constexpr size_t blockSlack = size_t{1} << 20;

struct BlockRun {
    const BodySpan& span;
    uint64_t targetBit;
    int32_t windowSize;
    size_t histLen;
    size_t maxUnits;
};

// Whole blocks from the decoder's position (a block start) on, at most maxBlocks
// (negative: no limit). checkTables: the first block's trees must be complete codes.
ChunkEnd runBlocks(const BlockRun& run, BlockDecoder& blocks, ByteSource& source, std::vector<uint32_t>& units,
                   uint64_t& endBit, int32_t maxBlocks, bool checkTables) {
    for (int32_t done = 0;; ++done) {
        const uint64_t at = blocks.bits.consumedBits();
        endBit = at;
        if (at >= run.targetBit || done == maxBlocks) return ChunkEnd::Target;
        if (units.size() - static_cast<size_t>(run.windowSize) >= run.maxUnits) return ChunkEnd::Full;
        const size_t mark = units.size();
        try {
            std::optional<SlideToken> token = nextToken(blocks, source);
            if (!token) return run.span.bodyEnd ? ChunkEnd::TokensEnded : ChunkEnd::Stopped;
            if (checkTables && done == 0 && !(completeCode(blocks.symbolTree) && completeCode(blocks.positionTree))) {
                return ChunkEnd::Stopped;
            }
            putUnits(*token, units, run.windowSize, run.histLen);
            // One block may expand to tens of millions of bytes; past the limit
            // with room for a plain block, the sequential decoder takes it.
            const size_t hardLimit = static_cast<size_t>(run.windowSize) + run.maxUnits + blockSlack;
            while (blocks.tokensLeft > 0) {
                putUnits(*nextToken(blocks, source), units, run.windowSize, run.histLen);
                if (units.size() > hardLimit) throw Unusual{};
            }
        } catch (const Error&) {
            units.resize(mark);
            return ChunkEnd::Stopped;
        } catch (const Unusual&) {
            units.resize(mark);
            return ChunkEnd::Stopped;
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

BlockDecoder freshBlocks(const StaticHuffmanParams& params) {
    BlockDecoder blocks;
    blocks.positionBits = params.positionBits;
    blocks.tokens = params.tokens;
    return blocks;
}

}  // namespace

namespace {

constexpr int32_t longestCode = 16;

// Code lengths as a table reader takes them: a w-bit count, 3 bits each with 7
// and up in unary, and after entry k (none for -1) a 2-bit run of zeros.
// Empty with `single` set for the one-symbol form; false if malformed here.
bool peekTable(Peek& peek, int32_t w, int32_t k, int32_t most, std::vector<int32_t>& lengths, bool& single) {
    const auto count = static_cast<int32_t>(peek.take(w));
    lengths.clear();
    single = count == 0;
    if (single) {
        lengths.push_back(static_cast<int32_t>(peek.take(w)));  // the symbol
        return !peek.past();
    }
    if (count > most) return false;
    for (int32_t entry = 1; static_cast<int32_t>(lengths.size()) < count; ++entry) {
        auto length = static_cast<int32_t>(peek.take(3));
        if (length == 7) {
            while (peek.take(1) == 1) {
                if (++length > longestCode || peek.past()) return false;
            }
        }
        lengths.push_back(length);
        if (entry == k) lengths.insert(lengths.end(), peek.take(2), 0);
        if (peek.past() || length > longestCode) return false;
    }
    return static_cast<int32_t>(lengths.size()) == count;
}

// Whether lengths (each at most 16) fill the code space exactly with two codes or more.
bool fillsCodeSpace(const std::vector<int32_t>& lengths) {
    uint32_t space = 0;
    int32_t codes = 0;
    for (const int32_t length : lengths) {
        if (length == 0) continue;
        space += 1u << (longestCode - length);
        ++codes;
    }
    return codes >= 2 && space == 1u << longestCode;
}

// A canonical code read bit by bit: shorter codes first, by symbol within a length.
class CanonicalCode {
public:
    explicit CanonicalCode(const std::vector<int32_t>& lengths) {
        for (int32_t length = 1; length <= longestCode; ++length) {
            for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
                if (lengths[symbol] != length) continue;
                symbols_.push_back(static_cast<int32_t>(symbol));
                ++counts_[static_cast<size_t>(length)];
            }
        }
    }
    int32_t read(Peek& peek) const {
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
    std::array<int32_t, longestCode + 1> counts_{};
    std::vector<int32_t> symbols_;
};

}  // namespace

bool blockStartPlausible(const BodySpan& span, uint64_t bit, int32_t positionBits) {
    Peek peek(span, bit);
    if (peek.take(16) == 0) return false;
    std::vector<int32_t> codeLengths;
    bool single = false;
    if (!peekTable(peek, 5, 3, 19, codeLengths, single)) return false;
    if (!single && !fillsCodeSpace(codeLengths)) return false;
    // The symbol lengths, through the code-length code.
    const auto symbolCount = static_cast<int32_t>(peek.take(9));
    if (peek.past() || symbolCount > 510) return false;
    if (symbolCount > 0) {
        std::vector<int32_t> symbolLengths;
        if (single) {
            const int32_t only = codeLengths[0];
            if (only == 1 || only == 2 || only > 18) return false;
            symbolLengths.assign(static_cast<size_t>(symbolCount), only == 0 ? 0 : only - 2);
        } else {
            const CanonicalCode code(codeLengths);
            while (static_cast<int32_t>(symbolLengths.size()) < symbolCount) {
                const int32_t c = code.read(peek);
                if (c < 0 || peek.past()) return false;
                if (c == 1 || c == 2) {
                    const auto zeros = static_cast<size_t>(c == 1 ? 3 + peek.take(4) : 20 + peek.take(9));
                    symbolLengths.insert(symbolLengths.end(), zeros, 0);
                } else {
                    symbolLengths.push_back(c == 0 ? 0 : c - 2);
                }
            }
            if (static_cast<int32_t>(symbolLengths.size()) != symbolCount) return false;
        }
        if (!fillsCodeSpace(symbolLengths)) return false;
    } else {
        peek.take(9);
    }
    std::vector<int32_t> positionLengths;
    if (!peekTable(peek, positionBits, -1, (1 << positionBits) - 1, positionLengths, single)) return false;
    return !peek.past() && (single || fillsCodeSpace(positionLengths));
}

ChunkDecode decodeFromBlockStart(const StaticHuffmanParams& params, const BodySpan& span, uint64_t startBit,
                                 uint64_t targetBit, std::span<const uint8_t> history, size_t maxUnits) {
    const auto window = static_cast<size_t>(params.windowSize);
    const size_t histLen = std::min(history.size(), window);
    ChunkDecode chunk;
    chunk.startBit = startBit;
    chunk.units.assign(window, 0);
    std::copy(history.end() - static_cast<std::ptrdiff_t>(histLen), history.end(),
              chunk.units.end() - static_cast<std::ptrdiff_t>(histLen));
    NoMoreBytes source;
    BlockDecoder blocks = freshBlocks(params);
    blocks.bits = stateAt(span, startBit, source);
    const BlockRun run{span, targetBit, params.windowSize, histLen, maxUnits};
    chunk.end = runBlocks(run, blocks, source, chunk.units, chunk.endBit, -1, false);
    return chunk;
}

ChunkDecode decodeSpeculatively(const StaticHuffmanParams& params, const BodySpan& span, uint64_t searchBit,
                                uint64_t targetBit, size_t maxUnits) {
    const auto window = static_cast<size_t>(params.windowSize);
    const BlockRun run{span, targetBit, params.windowSize, window, maxUnits};
    ChunkDecode chunk;
    const uint64_t last = std::min(targetBit, span.endBit());
    for (uint64_t bit = searchBit; bit < last; ++bit) {
        if (!blockStartPlausible(span, bit, params.positionBits) || !tablesComplete(params, span, bit)) continue;
        chunk.units.resize(window);
        for (size_t k = 0; k < window; ++k) chunk.units[k] = static_cast<uint32_t>(256 + k);
        NoMoreBytes source;
        BlockDecoder blocks = freshBlocks(params);
        blocks.bits = stateAt(span, bit, source);
        const ChunkEnd first = runBlocks(run, blocks, source, chunk.units, chunk.endBit, 1, true);
        if (first != ChunkEnd::Target || chunk.endBit == bit) continue;
        // A false start decodes a block of garbage, which rarely ends where
        // another block could start (or where the body ends).
        const bool bodyEnds = span.bodyEnd && span.endBit() - chunk.endBit < 16;
        if (!bodyEnds && !blockStartPlausible(span, chunk.endBit, params.positionBits)) continue;
        chunk.startBit = bit;
        chunk.end = runBlocks(run, blocks, source, chunk.units, chunk.endBit, -1, false);
        return chunk;
    }
    chunk.units.clear();
    chunk.end = ChunkEnd::NoStart;
    chunk.startBit = chunk.endBit = last;
    return chunk;
}

void resolveUnits(const ChunkDecode& chunk, int32_t windowSize, std::span<const uint8_t> window,
                  std::vector<uint8_t>& out) {
    const auto w = static_cast<size_t>(windowSize);
    const size_t first = out.size();
    out.resize(first + chunk.units.size() - w);
    uint8_t* const dst = out.data() + first;
    // A marker names a position of the full window; a shorter one lacks its oldest part.
    const size_t missing = w - std::min(w, window.size());
    for (size_t k = w; k < chunk.units.size(); ++k) {
        const uint32_t v = chunk.units[k];
        dst[k - w] = v < 256 ? static_cast<uint8_t>(v) : window[v - 256 - missing];
    }
}

}  // namespace Lha
