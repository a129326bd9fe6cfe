// The static-Huffman encoder against the library's own reader: every body
// decodes to its input, blocks and tables of every form and size, code
// lengths within 16 bits, the end of the body, the bytes of a known body;
// the binary-tree match finder against a search of every distance, the
// optimal parser's stretches, the optimal levels against the lazy ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "decode/BitReader.h"
#include "decode/StaticHuffman.h"
#include "encode/BinaryTreeMatcher.h"
#include "encode/CodeLengths.h"
#include "encode/OptimalParser.h"
#include "encode/ParallelEncoder.h"
#include "encode/StaticHuffmanEncoder.h"

namespace {

using lhatest::ByteVector;
using lhx::CompType;
using lhx::Token;

constexpr CompType writtenMethods[] = {CompType::LH5, CompType::LH6, CompType::LH7};

lhx::StaticHuffmanParams paramsOf(CompType method) { return *lhx::staticHuffmanParams(method); }
lhx::PositionTable positionsOf(CompType method) {
    return {lhx::methodOf(method).positionBits, method == CompType::LH5 ? 14 : method == CompType::LH6 ? 16 : 17};
}

// The first `size` bytes of the body's expansion, or the reader's failure.
std::string decoded(CompType method, const ByteVector& body, size_t size) {
    lhx::StaticHuffmanDecoding decoding(paramsOf(method), static_cast<int64_t>(size));
    lhatest::ChunkedSource source(body, {4093});
    std::string out;
    try {
        for (;;) {
            const std::span<const uint8_t> piece = nextPiece(decoding, source);
            if (piece.empty()) break;
            out.append(piece.begin(), piece.end());
        }
    } catch (const lhx::Error& e) {
        return "failure: " + std::string(e.message());
    }
    return out;
}

// "" when the body decodes to exactly `data`, else where it does not.
std::string mismatch(CompType method, const ByteVector& body, const ByteVector& data) {
    const std::string out = decoded(method, body, data.size());
    if (out.starts_with("failure: ")) return out;
    if (out.size() != data.size())
        return "decoded " + std::to_string(out.size()) + " of " + std::to_string(data.size());
    const auto diff = std::mismatch(data.begin(), data.end(), out.begin(),
                                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    return diff.first == data.end() ? "" : "differs at " + std::to_string(diff.first - data.begin());
}

ByteVector encode(CompType method, int level, const ByteVector& data, size_t piece = SIZE_MAX) {
    lhx::StaticHuffmanEncoder encoder(method, level);
    lhx::VectorSink sink;
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        encoder.write(std::span<const uint8_t>(data.data() + at, n), sink);
    }
    encoder.finish(sink);
    EXPECT_EQ(encoder.bytesOut(), sink.bytes().size());
    return sink.bytes();
}

ByteVector randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    ByteVector out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
    return out;
}

// Words from a small vocabulary: copies of every length and distance.
ByteVector wordy(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        std::string w;
        const size_t length = 2 + rng() % 9;
        for (size_t k = 0; k < length; ++k) w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    ByteVector out;
    while (out.size() < n) {
        const std::string& w = words[std::min(rng() % 300, rng() % 300)];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(rng() % 17 == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

// The bytes the tokens produce.
ByteVector expand(const std::vector<Token>& tokens) {
    ByteVector out;
    for (const Token t : tokens) {
        if (!lhx::isCopy(t)) {
            out.push_back(static_cast<uint8_t>(t.symbol));
            continue;
        }
        for (int k = 0; k < lhx::tokenLength(t); ++k) out.push_back(out[out.size() - t.q - 1u]);
    }
    return out;
}

// A body of the given blocks (the last token of the last one in a block of its own).
ByteVector bodyOf(CompType method, const std::vector<std::vector<Token>>& blocks) {
    lhx::BitSink bits;
    lhx::VectorSink sink;
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::span<const Token> tokens(blocks[i]);
        if (i + 1 == blocks.size()) tokens = tokens.first(tokens.size() - 1);
        if (!tokens.empty()) lhx::putBlock(bits, tokens, positionsOf(method));
    }
    lhx::putLastBlock(bits, blocks.back().back(), positionsOf(method));
    bits.finish(sink);
    return sink.bytes();
}

void expectBlocksDecode(CompType method, const std::vector<std::vector<Token>>& blocks) {
    std::vector<Token> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    const ByteVector expected = expand(all);
    EXPECT_EQ(mismatch(method, bodyOf(method, blocks), expected), "");
}

// The token counts of the body's blocks and the bits its tokens end at, as the reader meets them.
struct Walk {
    std::vector<int64_t> counts;
    uint64_t endBit = 0;
};

Walk walk(CompType method, const ByteVector& body) {
    lhx::BlockDecoder blocks;
    blocks.positionBits = paramsOf(method).positionBits;
    lhatest::ChunkedSource source(body);
    Walk w;
    for (;;) {
        const bool starts = blocks.tokensLeft == 0;
        if (!lhx::nextToken(blocks, source)) break;
        if (starts) w.counts.push_back(blocks.tokensLeft + 1);
        w.endBit = blocks.bits.consumedBits();
        if (blocks.tokensLeft == 0 && w.endBit >= body.size() * 8 - 7) break;
    }
    return w;
}

// Fields of every width from 0 to 16, 31 (a copy's position field) and 32 to
// 56 (a token's whole field), in many orders, drained now and then mid-byte,
// read back by the reader's bit reader; then only zero padding.
TEST(BitSinkTest, FieldsRoundTripThroughTheReader) {
    std::mt19937 rng(3);
    std::vector<std::pair<int, uint64_t>> fields;
    for (int i = 0; i < 5000; ++i) {
        const int width = i % 19 == 18   ? 31
                          : i % 23 == 22 ? 32 + static_cast<int>(rng() % 25)
                                         : static_cast<int>(rng() % 17);
        const uint64_t random = uint64_t{rng()} << 32 | rng();
        fields.emplace_back(width, width == 0 ? 0 : random & ((uint64_t{1} << width) - 1));
    }
    lhx::BitSink bits;
    lhx::VectorSink sink;
    uint64_t total = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        bits.putBits(fields[i].first, fields[i].second);
        total += static_cast<uint64_t>(fields[i].first);
        if (i % 777 == 776) bits.drain(sink);
    }
    EXPECT_EQ(bits.bitCount(), total);
    bits.finish(sink);
    ASSERT_EQ(sink.bytes().size(), (total + 7) / 8);
    lhatest::ChunkedSource source(sink.bytes(), {1, 3, 7});
    lhx::BitState state;
    for (const auto& [width, value] : fields) {
        uint64_t got = 0;
        for (int left = width; left > 0;) {
            const int part = std::min(left, 16);
            const lhx::BitsRead r = lhx::readBits(part, state, source);
            got = got << part | static_cast<uint64_t>(r.value);
            state = r.state;
            left -= part;
        }
        ASSERT_EQ(got, value) << width;
    }
    const int padding = static_cast<int>((8 - total % 8) % 8);
    EXPECT_EQ(lhx::readBits(padding, state, source).value, 0);
}

// Streams of every length from 0 to 70 bits (and one of thousands) joined on
// at every bit offset: the bits, in order, that putBits gives one by one; the
// bits past a stream's count are ignored.
TEST(BitSinkTest, StreamsJoinAtEveryBitOffset) {
    std::mt19937 rng(5);
    lhx::BitSink joined;
    lhx::BitSink oneByOne;
    for (uint64_t length : {0, 1, 7, 8, 9, 55, 56, 57, 63, 64, 70, 4099, 3, 13, 21, 34}) {
        for (int lead = 0; lead < 8; ++lead) {
            ByteVector stream((length + 7) / 8);
            for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());  // the unused low bits too
            joined.putBits(lead, 0);
            oneByOne.putBits(lead, 0);
            joined.putStream(stream, length);
            for (uint64_t bit = 0; bit < length; ++bit) oneByOne.putBits(1, (stream[bit / 8] >> (7 - bit % 8)) & 1);
        }
    }
    lhx::VectorSink a;
    lhx::VectorSink b;
    EXPECT_EQ(joined.bitCount(), oneByOne.bitCount());
    joined.finish(a);
    oneByOne.finish(b);
    EXPECT_EQ(a.bytes(), b.bytes());
}

double kraftSum(const std::vector<uint8_t>& lengths) {
    double sum = 0;
    for (const uint8_t l : lengths) {
        if (l > 0) sum += std::ldexp(1.0, -l);
    }
    return sum;
}

uint64_t cost(const std::vector<uint32_t>& counts, const std::vector<uint8_t>& lengths) {
    uint64_t total = 0;
    for (size_t i = 0; i < counts.size(); ++i) total += uint64_t{counts[i]} * lengths[i];
    return total;
}

std::vector<uint32_t> fibonacci(size_t n) {
    std::vector<uint32_t> f{1, 1};
    while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    f.resize(n);
    return f;
}

TEST(CodeLengthsTest, FibonacciCountsStayWithinTheLimitAndComplete) {
    for (const size_t n : {22, 30, 40}) {
        const std::vector<uint8_t> lengths = lhx::makeLengths(fibonacci(n), 16);
        EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 16) << n;
        EXPECT_EQ(kraftSum(lengths), 1.0) << n;
    }
}

// Against every length assignment within the limit, for small alphabets.
TEST(CodeLengthsTest, LeastTotalSizeWithinTheLimit) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const size_t n = 2 + rng() % 5;
        const int limit = std::max(3, static_cast<int>(std::bit_width(n - 1)));
        std::vector<uint32_t> counts(n);
        for (uint32_t& c : counts) c = 1 + (rng() % 3 == 0 ? rng() % 1000 : rng() % 4);
        const std::vector<uint8_t> lengths = lhx::makeLengths(counts, limit);
        EXPECT_EQ(kraftSum(lengths), 1.0);
        EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), limit);
        uint64_t best = UINT64_MAX;
        std::vector<uint8_t> trial(n, 1);
        for (;;) {
            if (kraftSum(trial) <= 1.0) best = std::min(best, cost(counts, trial));
            size_t k = 0;
            while (k < n && trial[k] == limit) trial[k++] = 1;
            if (k == n) break;
            ++trial[k];
        }
        EXPECT_EQ(cost(counts, lengths), best);
    }
}

TEST(CodeLengthsTest, FewerThanTwoSymbolsHaveNoLengths) {
    EXPECT_EQ(lhx::makeLengths(std::vector<uint32_t>{0, 0, 0}, 16), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(lhx::makeLengths(std::vector<uint32_t>{0, 5, 0}, 16), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(lhx::makeLengths(std::vector<uint32_t>{0, 5, 0, 5}, 16), (std::vector<uint8_t>{0, 1, 0, 1}));
}

// Each time a nearer distance gives no longer copy, a farther one that does:
// for each new longest length, the nearest distance it is found at.
std::vector<lhx::Match> nearestOfEachLength(const ByteVector& data, size_t at, size_t window, int limit) {
    std::vector<lhx::Match> out;
    int best = lhx::minCopy - 1;
    for (size_t distance = 1; distance <= std::min(at, window); ++distance) {
        int length = 0;
        while (length < limit &&
               data[at - distance + static_cast<size_t>(length)] == data[at + static_cast<size_t>(length)])
            ++length;
        if (length > best) {
            best = length;
            out.push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance - 1)});
        }
    }
    return out;
}

bool operator==(lhx::Match a, lhx::Match b) { return a.length == b.length && a.q == b.q; }

std::string describe(const std::vector<lhx::Match>& matches) {
    std::string out;
    for (const lhx::Match m : matches) out += std::to_string(m.length) + "@" + std::to_string(m.q + 1) + " ";
    return out;
}

// Text, a run, few symbols, then the text again beyond the window, the trees
// moved down by a window on the way (the slots turn over by half): a search
// deep enough finds what trying every distance finds; a shallow one, or one
// that compares fewer bytes, finds real copies only, in increasing length.
TEST(BinaryTreeMatcherTest, FindsTheNearestCopyOfEachLength) {
    constexpr int32_t window = 8192;
    ByteVector data = wordy(12000, 1);
    data.insert(data.end(), 700, 'x');
    const ByteVector few = randomBytes(6000, 2, 4);
    data.insert(data.end(), few.begin(), few.end());
    data.insert(data.end(), data.begin(), data.begin() + 12000);
    struct Case {
        int depth;
        int nice;
        bool exhaustive;
    };
    for (const Case c : {Case{1 << 20, 256, true}, Case{4, 256, false}, Case{1 << 20, 16, false}, Case{8, 3, false}}) {
        lhx::BinaryTreeMatcher matcher(window, c.depth, c.nice);
        lhx::BinaryTreeMatcher fewer(window, c.depth, c.nice);  // room for two matches
        int32_t moved = 0;
        std::vector<lhx::Match> room(256);
        lhx::Match two[2];
        for (size_t at = 0; at < data.size(); ++at) {
            if (at == 20000) {
                matcher.slide(window);
                fewer.slide(window);
                moved = window;
            }
            const int limit = static_cast<int>(std::min<size_t>(lhx::maxCopy, data.size() - at));
            const auto here = static_cast<int32_t>(at) - moved;
            const int count = matcher.find(data.data() + moved, here, limit, room.data(), 256);
            const std::vector<lhx::Match> found(room.begin(), room.begin() + count);
            const int kept = fewer.find(data.data() + moved, here, limit, two, 2);
            ASSERT_EQ(kept, std::min<int>(2, static_cast<int>(found.size()))) << at;
            if (kept > 0) {
                EXPECT_TRUE(two[0] == found.front()) << at;
                EXPECT_TRUE(two[kept - 1] == found.back()) << at;
            }
            if (c.exhaustive) {
                if (at % 5 != 0) continue;
                const std::vector<lhx::Match> expected = nearestOfEachLength(data, at, window, limit);
                ASSERT_EQ(describe(found), describe(expected)) << at;
                continue;
            }
            int shorter = lhx::minCopy - 1;
            for (const lhx::Match m : found) {
                ASSERT_GT(m.length, shorter) << at;
                ASSERT_LE(m.q + 1u, std::min<size_t>(at, window)) << at;
                ASSERT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(at),
                                       data.begin() + static_cast<std::ptrdiff_t>(at) + m.length,
                                       data.begin() + static_cast<std::ptrdiff_t>(at - m.q - 1)))
                    << at;
                shorter = m.length;
            }
        }
    }
}

// The parser alone, given the bytes all at once or a few at a time: the same
// tokens, which produce the bytes, each copy ending within its stretch.
TEST(OptimalParserTest, TokensDependOnTheBytesAloneAndStayInTheirStretch) {
    ByteVector data = wordy(3 * lhx::OptimalParser::stretchBytes, 17);
    const ByteVector few = randomBytes(3000, 18, 2);
    data.insert(data.begin() + lhx::OptimalParser::stretchBytes - 1500, few.begin(), few.end());
    const auto size = static_cast<int32_t>(data.size());
    const auto parse = [&](int32_t piece) {
        lhx::OptimalParser parser(8192, positionsOf(CompType::LH5), 16, 64, 2);
        std::vector<Token> all;
        std::vector<Token> tokens;
        int32_t at = 0;
        for (int32_t end = std::min(piece, size);; end = std::min(end + piece, size)) {
            while (parser.next(data.data(), 0, at, end, end == size, tokens)) {
                // The stretch is the bytes since the last one; every token ends in it.
                const int32_t stretch = (at - 1) / lhx::OptimalParser::stretchBytes;
                int32_t from = at;
                for (const Token t : tokens) from -= lhx::tokenLength(t);
                EXPECT_EQ(from / lhx::OptimalParser::stretchBytes, stretch);
                for (const Token t : tokens) {
                    from += lhx::tokenLength(t);
                    EXPECT_EQ((from - 1) / lhx::OptimalParser::stretchBytes, stretch);
                }
                all.insert(all.end(), tokens.begin(), tokens.end());
            }
            if (end == size) break;
        }
        EXPECT_EQ(at, size);
        return all;
    };
    const std::vector<Token> whole = parse(size);
    EXPECT_TRUE(expand(whole) == data);
    for (const int32_t piece : {1000, lhx::OptimalParser::stretchBytes + 100}) {
        const std::vector<Token> pieces = parse(piece);
        ASSERT_EQ(pieces.size(), whole.size()) << piece;
        EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), whole.begin(), [](Token a, Token b) {
            return a.symbol == b.symbol && a.q == b.q;
        })) << piece;
    }
}

// "abc" ten times: three literals in a block, the copy of 27 in the last.
TEST(StaticHuffmanEncoderTest, KnownBodyBitForBit) {
    std::string abc;
    for (int i = 0; i < 10; ++i) abc += "abc";
    const ByteVector expected{0x00, 0x03, 0x28, 0x08, 0x44, 0xc9, 0x13, 0x70, 0x01, 0x60,
                              0x00, 0x24, 0x41, 0x06, 0x37, 0xc1, 0x11, 0x00, 0x24, 0x00};
    for (int level = lhx::minLevel; level <= lhx::maxLevel; ++level) {
        EXPECT_EQ(encode(CompType::LH5, level, ByteVector(abc.begin(), abc.end())), expected) << level;
    }
}

TEST(StaticHuffmanEncoderTest, EveryBodyDecodesToItsInput) {
    struct Case {
        const char* name;
        ByteVector data;
    };
    ByteVector runs(100000, 'x');
    std::fill(runs.begin() + 40000, runs.begin() + 40100, 'y');
    ByteVector mixed = wordy(150000, 3);
    const ByteVector noise = randomBytes(50000, 4);
    mixed.insert(mixed.begin() + 70000, noise.begin(), noise.end());
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x00}},
        {"two bytes", {0x41, 0x41}},
        {"three equal", {7, 7, 7}},
        {"four equal", {7, 7, 7, 7}},
        {"random", randomBytes(70000, 1)},
        {"few symbols", randomBytes(300000, 2, 3)},
        {"runs", runs},
        {"text", wordy(400000, 5)},
        {"mixed", mixed},
    };
    for (const Case& c : cases) {
        for (const CompType method : writtenMethods) {
            for (const int level : {1, 3, 4, 6, 8, 9}) {
                const ByteVector body = encode(method, level, c.data);
                EXPECT_EQ(mismatch(method, body, c.data), "")
                    << c.name << " " << lhx::methodIdentifier(method) << " level " << level;
                if (c.data.empty()) {
                    EXPECT_TRUE(body.empty());
                }
            }
        }
    }
}

// The body ends with a block of one token, on its last bits but the padding.
TEST(StaticHuffmanEncoderTest, LastBlockHoldsOneTokenAndEndsTheBody) {
    for (const CompType method : writtenMethods) {
        for (const ByteVector& data : {ByteVector{0x00}, ByteVector{1, 2, 3, 1, 2, 3}, wordy(100000, 9)}) {
            const ByteVector body = encode(method, 6, data);
            const Walk w = walk(method, body);
            ASSERT_FALSE(w.counts.empty());
            EXPECT_EQ(w.counts.back(), 1);
            EXPECT_EQ((w.endBit + 7) / 8, body.size());
            EXPECT_EQ(std::count(w.counts.begin(), w.counts.end(), 0), 0);
            const uint8_t padding = static_cast<uint8_t>(0xFFu >> (w.endBit % 8 == 0 ? 8 : w.endBit % 8));
            EXPECT_EQ(body.back() & padding, 0);
        }
    }
}

TEST(StaticHuffmanEncoderTest, SameBytesGiveTheSameBodyHoweverTheyArrive) {
    ByteVector data = wordy(700000, 11);
    const ByteVector noise = randomBytes(9000, 12);
    data.insert(data.begin() + 300000, noise.begin(), noise.end());
    for (const CompType method : writtenMethods) {
        for (const int level : {1, 5, 8, 9}) {
            const ByteVector whole = encode(method, level, data);
            EXPECT_EQ(encode(method, level, data), whole);
            for (const size_t piece : {1, 4099, 262145}) {
                if (piece == 1 && level != 5) continue;
                EXPECT_EQ(encode(method, level, data, piece), whole) << piece;
            }
        }
    }
}

// 300 random bytes, then `distance` - 300 others, then the 300 again: only a
// copy from exactly `distance` back saves anything.
TEST(StaticHuffmanEncoderTest, CopiesReachTheWholeWindowAndNoFurther) {
    struct Case {
        CompType method;
        int distance;
        bool reaches;
    };
    const Case cases[] = {
        {CompType::LH5, 8192, true},   {CompType::LH5, 8193, false}, {CompType::LH6, 32768, true},
        {CompType::LH6, 32769, false}, {CompType::LH7, 65536, true}, {CompType::LH7, 65537, false},
    };
    for (const Case& c : cases) {
        ByteVector data = randomBytes(static_cast<size_t>(c.distance), 20);
        ByteVector other = data;
        data.insert(data.end(), data.begin(), data.begin() + 300);
        const ByteVector fresh = randomBytes(300, 21);
        other.insert(other.end(), fresh.begin(), fresh.end());
        // Chains of 5-byte strings (6) and of 4-byte ones (9).
        for (const int level : {6, 9}) {
            const ByteVector body = encode(c.method, level, data);
            EXPECT_EQ(mismatch(c.method, body, data), "");
            const ByteVector unmatched = encode(c.method, level, other);
            EXPECT_EQ(body.size() + 250 < unmatched.size(), c.reaches) << c.distance << " level " << level;
        }
    }
}

// The optimal parse against the most thorough lazy one, on text with copies
// of every length: each stronger level is smaller by a clear margin.
TEST(StaticHuffmanEncoderTest, OptimalParsingBeatsLazyParsing) {
    const ByteVector data = wordy(300000, 13);
    for (const CompType method : writtenMethods) {
        const size_t lazy = encode(method, 7, data).size();
        const size_t optimal = encode(method, 8, data).size();
        const size_t strongest = encode(method, 9, data).size();
        EXPECT_LT(optimal * 100, lazy * 97) << lhx::methodIdentifier(method);
        EXPECT_LT(strongest * 1000, optimal * 995) << lhx::methodIdentifier(method);
    }
}

// Bytes of two kinds, one after the other: the block is cut near the change,
// and the body is smaller than with blocks cut by their size alone.
TEST(StaticHuffmanEncoderTest, BlocksEndWhereTheBytesChange) {
    ByteVector data = randomBytes(200000, 30, 4);
    ByteVector other = randomBytes(200000, 31, 4);
    for (uint8_t& b : other) b = static_cast<uint8_t>(b + 'w');
    data.insert(data.end(), other.begin(), other.end());
    lhx::EncoderLevel fixedCuts = lhx::encoderLevel(lhx::defaultLevel);
    ASSERT_GT(fixedCuts.splitEvery, 0);
    fixedCuts.splitEvery = 0;
    lhx::StaticHuffmanEncoder encoder(CompType::LH5, fixedCuts);
    lhx::VectorSink sink;
    encoder.write(data, sink);
    encoder.finish(sink);
    const ByteVector body = encode(CompType::LH5, lhx::defaultLevel, data);
    EXPECT_EQ(mismatch(CompType::LH5, body, data), "");
    EXPECT_LT(body.size() + 1000, sink.bytes().size());
}

TEST(StaticHuffmanEncoderTest, RefusesOtherMethodsAndLevels) {
    EXPECT_THROW(lhx::StaticHuffmanEncoder(CompType::LH4, 5), lhx::Error);
    EXPECT_THROW(lhx::StaticHuffmanEncoder(CompType::LH0, 5), lhx::Error);
    EXPECT_THROW(lhx::StaticHuffmanEncoder(CompType::LH5, 0), lhx::Error);
    EXPECT_THROW(lhx::StaticHuffmanEncoder(CompType::LH5, 10), lhx::Error);
    for (const int hashBytes : {3, 6}) {
        lhx::EncoderLevel level = lhx::encoderLevel(lhx::defaultLevel);
        level.hashBytes = hashBytes;
        EXPECT_THROW(lhx::StaticHuffmanEncoder(CompType::LH5, level), lhx::Error) << hashBytes;
    }
}

std::vector<Token> literals(std::initializer_list<int> bytes) {
    std::vector<Token> out;
    for (const int b : bytes) out.push_back(lhx::literal(static_cast<uint8_t>(b)));
    return out;
}

// Blocks of chosen tokens through the reader: sizes and every form of the tables.
TEST(StaticHuffmanBlocksTest, BlocksOfEverySizeAndForm) {
    std::vector<Token> long65535;
    for (int i = 0; i < 65535; ++i) long65535.push_back(lhx::literal(static_cast<uint8_t>(i * 7 % 251)));
    // One symbol only: a run of copies of 256, position table of one code.
    std::vector<Token> run = literals({'r'});
    for (int i = 0; i < 300; ++i) run.push_back(lhx::copy(256, 1));
    // Literals 0 and 1 only: the code-length table in its one-symbol form.
    const std::vector<Token> zeroOne = literals({0, 1, 1, 0, 1});
    // Copies of one distance: position table of one code above 0.
    std::vector<Token> oneDistance = literals({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    for (int i = 0; i < 20; ++i) oneDistance.push_back(lhx::copy(3 + i, 9));
    for (const CompType method : writtenMethods) {
        SCOPED_TRACE(std::string(lhx::methodIdentifier(method)));
        expectBlocksDecode(method, {literals({'a'})});
        expectBlocksDecode(method, {literals({'a'}), literals({'b'}), literals({'c'})});
        expectBlocksDecode(method, {literals({'a', 'b'}), literals({'c', 'd'})});
        expectBlocksDecode(method, {long65535, long65535, literals({'z'})});
        expectBlocksDecode(method, {run, run});
        expectBlocksDecode(method, {zeroOne, zeroOne});
        expectBlocksDecode(method, {oneDistance, oneDistance});
    }
}

// A zero run of every size the symbol table can hold, before, between and
// after (as the partner of the last block) the used symbols.
TEST(StaticHuffmanBlocksTest, ZeroRunsOfEverySize) {
    for (int run = 1; run <= 508; ++run) {
        const int second = run + 1;
        std::vector<Token> between = literals({0});
        between.push_back(second < 256 ? lhx::literal(static_cast<uint8_t>(second)) : lhx::copy(second - 256 + 3, 1));
        std::vector<Token> before = literals({0});
        if (run + 1 < 256) {
            before = literals({run, run + 1, run});
        } else {
            before.push_back(lhx::copy(run - 256 + 3, 1));
            before.push_back(lhx::copy(run + 1 - 256 + 3, 1));
        }
        for (const CompType method : writtenMethods) {
            expectBlocksDecode(method, {between, between});
            expectBlocksDecode(method, {before, before});
        }
    }
}

// Codes of up to 16 bits in the symbol and position tables.
TEST(StaticHuffmanBlocksTest, LongCodes) {
    std::vector<Token> fib;
    const std::vector<uint32_t> counts = fibonacci(22);
    for (size_t s = 0; s < counts.size(); ++s) {
        for (uint32_t k = 0; k < counts[s]; ++k) fib.push_back(lhx::literal(static_cast<uint8_t>(s * 11)));
    }
    std::shuffle(fib.begin(), fib.end(), std::mt19937(5));
    ASSERT_EQ(fib.size(), 46367u);
    // Copies whose position codes 0 to 16 have Fibonacci counts.
    const std::vector<uint32_t> positionCounts = fibonacci(17);
    std::vector<Token> far = literals({});
    for (int i = 0; i < 65535; ++i) far.push_back(lhx::literal(static_cast<uint8_t>(i * 13 % 256)));
    std::vector<Token> copies;
    for (size_t p = 0; p < positionCounts.size(); ++p) {
        for (uint32_t k = 0; k < std::min<uint32_t>(positionCounts[p], 2000); ++k) {
            copies.push_back(lhx::copy(3, p == 0 ? 1 : static_cast<int>((1u << (p - 1)) + k % (1u << (p - 1))) + 1));
        }
    }
    std::shuffle(copies.begin(), copies.end(), std::mt19937(6));
    for (const CompType method : writtenMethods) {
        expectBlocksDecode(method, {fib, literals({1})});
    }
    expectBlocksDecode(CompType::LH7, {far, literals({0}), copies, literals({1})});
}

// The 2-bit field of the first block's code-length table.
int skippedEntries(const ByteVector& body) {
    size_t at = 0;
    auto bit = [&] {
        const int b = body[at / 8] >> (7 - at % 8) & 1;
        ++at;
        return b;
    };
    auto bits = [&](int n) {
        int v = 0;
        while (n-- > 0) v = v << 1 | bit();
        return v;
    };
    bits(16);
    if (bits(5) < 3) return -1;
    for (int entry = 0; entry < 3; ++entry) {
        if (bits(3) == 7) {
            while (bit() == 1) {
            }
        }
    }
    return bits(2);
}

// k distinct literals once each: lengths 1 and 2 (k = 3), all 2, all 3, all 5,
// so that none, one, two or three entries are skipped after the third.
TEST(StaticHuffmanBlocksTest, EveryValueOfTheSkippedEntriesField) {
    const struct {
        int symbols;
        int skipped;
    } cases[] = {{3, 0}, {4, 1}, {8, 2}, {32, 3}};
    for (const auto& c : cases) {
        std::vector<Token> block;
        for (int s = 0; s < c.symbols; ++s) block.push_back(lhx::literal(static_cast<uint8_t>(40 + s)));
        const std::vector<std::vector<Token>> blocks{block, literals({2})};
        EXPECT_EQ(skippedEntries(bodyOf(CompType::LH5, blocks)), c.skipped) << c.symbols;
        expectBlocksDecode(CompType::LH5, blocks);
    }
}

}  // namespace

namespace {

ByteVector encodeInStretches(CompType method, int level, unsigned threads, const ByteVector& data, size_t piece) {
    lhx::ParallelEncoder encoder(method, level, threads);
    lhx::VectorSink sink;
    for (size_t at = 0; at < data.size(); at += piece) {
        encoder.write(std::span<const uint8_t>(data.data() + at, std::min(piece, data.size() - at)), sink);
    }
    encoder.finish(sink);
    EXPECT_EQ(encoder.bytesOut(), sink.bytes().size());
    return sink.bytes();
}

}  // namespace

// Around the stretch size and past it: a body that decodes to the bytes, ends
// with its one-token block, has no empty block, and is the same at every
// thread count and however the bytes arrive; up to one stretch, exactly the
// single encoder's body.
TEST(ParallelEncoderTest, StretchesJoinIntoTheSameBodyAtEveryThreadCount) {
    constexpr size_t stretch = lhx::ParallelEncoder::stretchBytes;
    ByteVector mixed = wordy(2 * stretch + 300000, 21);
    const ByteVector noise = randomBytes(40000, 22);
    std::copy(noise.begin(), noise.end(), mixed.begin() + stretch - 20000);  // across the first cut
    struct Case {
        const char* name;
        size_t size;
        CompType method;
        int level;
    };
    const Case cases[] = {
        {"a stretch less a byte", stretch - 1, CompType::LH5, 6},
        {"one stretch", stretch, CompType::LH7, 6},
        {"a stretch and a byte", stretch + 1, CompType::LH6, 4},
        {"two stretches", 2 * stretch, CompType::LH5, 1},
        {"two and a part", mixed.size(), CompType::LH7, 9},
        {"two and a part, lazy", mixed.size(), CompType::LH6, 7},
        {"two and a part, optimal", mixed.size(), CompType::LH5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVector data(mixed.begin(), mixed.begin() + static_cast<std::ptrdiff_t>(c.size));
        const ByteVector body = encodeInStretches(c.method, c.level, 1, data, 65536);
        EXPECT_EQ(mismatch(c.method, body, data), "");
        const Walk w = walk(c.method, body);
        ASSERT_FALSE(w.counts.empty());
        EXPECT_EQ(w.counts.back(), 1);
        EXPECT_EQ(std::count(w.counts.begin(), w.counts.end(), 0), 0);
        EXPECT_EQ((w.endBit + 7) / 8, body.size());
        if (c.size <= stretch) {
            EXPECT_EQ(body, encode(c.method, c.level, data));
        }
        for (const unsigned threads : {2u, 4u, 8u}) {
            EXPECT_EQ(encodeInStretches(c.method, c.level, threads, data, threads == 4 ? 333333 : 65536), body)
                << threads << " threads";
        }
    }
    EXPECT_TRUE(encodeInStretches(CompType::LH5, 6, 4, {}, 1).empty());
}

// A stretch that repeats the end of the one before costs a few bytes: its
// copies reach back over the cut, to the window's end and no further.
TEST(ParallelEncoderTest, CopiesReachIntoTheStretchBefore) {
    constexpr size_t stretch = lhx::ParallelEncoder::stretchBytes;
    for (const CompType method : writtenMethods) {
        for (const int level : {1, 6, 9}) {
            SCOPED_TRACE(std::string(lhx::methodIdentifier(method)) + " level " + std::to_string(level));
            const size_t window = static_cast<size_t>(lhx::encoderWindow(method));
            ByteVector data = randomBytes(stretch, 23);
            const size_t alone = encodeInStretches(method, level, 2, data, stretch).size();
            data.insert(data.end(), data.end() - static_cast<std::ptrdiff_t>(window), data.end());
            const ByteVector body = encodeInStretches(method, level, 2, data, 100000);
            EXPECT_EQ(mismatch(method, body, data), "");
            EXPECT_LT(body.size(), alone + window / 32);  // copies of 256 bytes, not the window as literals
        }
    }
}

// An encoder reset after another input, with a history or without, gives the
// body a new one gives.
TEST(StaticHuffmanEncoderTest, ResetIsANewEncoder) {
    const ByteVector before = randomBytes(300000, 24);
    ByteVector data = wordy(200000, 25);
    const ByteVector history(data.begin(), data.begin() + 70000);
    data.erase(data.begin(), data.begin() + 70000);
    for (const CompType method : writtenMethods) {
        for (const int level : {1, 3, 6, 8, 9}) {
            for (const bool primed : {false, true}) {
                SCOPED_TRACE(std::string(lhx::methodIdentifier(method)) + " level " + std::to_string(level) +
                             (primed ? ", primed" : ""));
                const auto body = [&](lhx::StaticHuffmanEncoder& encoder) {
                    lhx::VectorSink sink;
                    if (primed) encoder.prime(history);
                    encoder.write(data, sink);
                    encoder.finish(sink);
                    return sink.bytes();
                };
                lhx::StaticHuffmanEncoder fresh(method, level);
                lhx::StaticHuffmanEncoder reused(method, level);
                lhx::VectorSink ignored;
                reused.write(before, ignored);
                reused.finishBits(ignored, false);
                reused.reset();
                EXPECT_EQ(body(reused), body(fresh));
            }
        }
    }
}
