#include <gtest/gtest.h>

#include <random>

#include "decode/Huffman.h"
#include "TestSupport.h"

namespace {

using lhx::BitState;
using lhx::CodeLengths;
using lhx::HTree;
using lhatest::BitWriter;
using lhatest::ByteVector;
using lhatest::ChunkedSource;
using lhatest::endOfList;
using lhatest::failureOf;

constexpr const char* illegalTree = "Illegal huffman tree.";

// What one decode did: a symbol after some bits, or a failure message.
struct Outcome {
    bool ok = false;
    int32_t symbol = 0;
    uint64_t consumedBits = 0;
    std::string failure;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (o.ok) return os << "symbol " << o.symbol << " after " << o.consumedBits << " bits";
    return os << "failure \"" << o.failure << "\"";
}

using Decoder = lhx::SymbolRead (*)(const HTree&, BitState, lhx::ByteSource&);

// Decodes symbols one after another until the first failure or maxSymbols.
std::vector<Outcome> decodeRun(Decoder decode, const HTree& tree, const ByteVector& body, uint32_t skipBits,
                               const std::vector<size_t>& pieces, size_t maxSymbols) {
    ChunkedSource source(body, pieces);
    BitState s;
    if (skipBits > 0) s = lhx::readBits(static_cast<int32_t>(skipBits), s, source).state;
    std::vector<Outcome> run;
    while (run.size() < maxSymbols) {
        Outcome o;
        o.failure = failureOf([&] {
            const lhx::SymbolRead r = decode(tree, s, source);
            s = r.state;
            o.symbol = r.symbol;
        });
        o.ok = o.failure == "no failure";
        if (o.ok) o.failure.clear();
        o.consumedBits = s.consumedBits();
        run.push_back(o);
        if (!o.ok) break;
    }
    return run;
}

HTree treeOf(const CodeLengths& lengths, int32_t tableBits = lhx::symbolTableBits) {
    return HTree::canonical(lengths, tableBits);
}

Outcome decodeOnce(Decoder decode, const CodeLengths& lengths, std::string_view bits) {
    return decodeRun(decode, treeOf(lengths), lhatest::bitBytes(bits), 0, {SIZE_MAX}, 1).front();
}

// The tree as a node-by-node walk over the canonical codes: the leaves that
// share the bits read so far, split by the bit test at each depth.
class ReferenceTree {
public:
    explicit ReferenceTree(const CodeLengths& lengths) {
        const std::vector<uint32_t> codes = lhatest::canonicalCodes(lengths);
        for (int64_t length = 1; length <= maxOf(lengths); ++length) {
            for (size_t i = 0; i < lengths.size(); ++i) {
                if (lengths[i] == length) leaves_.push_back({length, codes[i], static_cast<int32_t>(i)});
            }
        }
    }

    enum class Kind { Symbol, EmptySlot, Illegal, NoCode, EndOfList };
    struct Result {
        Kind kind;
        int32_t symbol = 0;
        uint64_t bitPos = 0;  // after the symbol, or where the input ran out
    };

    Result decode(const std::string& bits, uint64_t at) const {
        if (leaves_.empty()) return {Kind::NoCode};
        std::vector<Leaf> node = leaves_;
        for (int64_t depth = 1;; ++depth) {
            if (node.size() == 1) {
                if (node[0].org == depth - 1) return {Kind::Symbol, node[0].symbol, at};
                if (node[0].org < depth - 1) return {Kind::Illegal};
            }
            if (at == bits.size()) return {Kind::EndOfList, 0, at};
            const bool bit = bits[at++] == '1';
            std::erase_if(node, [&](const Leaf& x) { return test(x, depth) != bit; });
            if (node.empty()) return {Kind::EmptySlot};
        }
    }

private:
    struct Leaf {
        int64_t org;
        uint32_t huf;
        int32_t symbol;
    };
    static bool test(const Leaf& x, int64_t depth) {
        const int64_t d = x.org - depth;
        return d >= 0 && d <= 31 && ((x.huf >> d) & 1u) != 0;
    }
    static int64_t maxOf(const CodeLengths& lengths) {
        return lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    }

    std::vector<Leaf> leaves_;
};

std::string bitString(const ByteVector& body) {
    std::string bits;
    for (const uint8_t b : body) {
        for (int i = 7; i >= 0; --i) bits.push_back(((b >> i) & 1) != 0 ? '1' : '0');
    }
    return bits;
}

// ---------------------------------------------------------------- readTableLen

TEST(ReadTableLen, Tables) {
    struct Case {
        int32_t w;
        int32_t k;
        std::string bits;
        CodeLengths lengths;
        uint64_t consumedBits;
    };
    const Case cases[] = {
        // Zero run after the third entry; 9 through the escape 111 110.
        {5, 3, "00101 001 001 111110 10", {1, 1, 9, 0, 0}, 19},
        {5, 3, "00011 010 011 001 00", {2, 3, 1}, 16},
        // Fewer than three entries never reach the zero-run field.
        {5, 3, "00010 001 001", {1, 1}, 11},
        {4, -1, "0011 000 001 1110", {0, 1, 7}, 14},
        {5, 3, "00000", {}, 5},
        {4, -1, "0001 111 1111110", {13}, 14},
    };
    for (const Case& c : cases) {
        ChunkedSource source(lhatest::bitBytes(c.bits), {1});
        const lhx::CodeLengthsRead r = lhx::readTableLen(c.w, c.k, BitState{}, source);
        EXPECT_EQ(r.lengths, c.lengths) << c.bits;
        EXPECT_EQ(r.state.consumedBits(), c.consumedBits) << c.bits;
    }
}

TEST(ReadTableLen, Failures) {
    struct Case {
        int32_t w;
        int32_t k;
        std::string bits;
        std::string failure;
    };
    const Case cases[] = {
        {5, 3, "00011 010 011 001 01", "readTableLen: minus length:-1"},
        {5, 3, "00011 010 011 001 11", "readTableLen: minus length:-3"},
        {5, 3, "00100 010 011 001 11", "readTableLen: minus length:-2"},
        // The escape runs into the end of the body (8 bits: count 1, then 111 1).
        {4, -1, "0001 1111", endOfList(1, 1, 0)},
        {5, 3, "00101 001 000 000 00", endOfList(3, 2, 0)},
    };
    for (const Case& c : cases) {
        ChunkedSource source(lhatest::bitBytes(c.bits));
        EXPECT_EQ(failureOf([&] { lhx::readTableLen(c.w, c.k, BitState{}, source); }), c.failure) << c.bits;
    }
}

// ------------------------------------------------------- makeTree, decodeSymbol

class DecodePaths : public testing::TestWithParam<Decoder> {};

TEST_P(DecodePaths, CanonicalCodes) {
    const Decoder decode = GetParam();
    // [2, 1, 3, 3]: codes 10, 0, 110, 111.
    const std::vector<Outcome> run =
        decodeRun(decode, treeOf({2, 1, 3, 3}), lhatest::bitBytes("0 10 110 111"), 0, {SIZE_MAX}, 4);
    ASSERT_EQ(run.size(), 4u);
    const int32_t symbols[] = {1, 0, 2, 3};
    const uint64_t ends[] = {1, 3, 6, 9};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(run[i].ok) << run[i];
        EXPECT_EQ(run[i].symbol, symbols[i]);
        EXPECT_EQ(run[i].consumedBits, ends[i]);
    }

    const Outcome oneLeaf = decodeOnce(decode, {0, 3}, "000");
    EXPECT_TRUE(oneLeaf.ok);
    EXPECT_EQ(oneLeaf.symbol, 1);
    EXPECT_EQ(oneLeaf.consumedBits, 3u);

    const Outcome only = decodeOnce(decode, {0, 0, 4, 0}, "0000");
    EXPECT_TRUE(only.ok);
    EXPECT_EQ(only.symbol, 2);
    EXPECT_EQ(only.consumedBits, 4u);
}

// Faults of a table surface only where a walk meets them, with their own message.
TEST_P(DecodePaths, FaultyTables) {
    const Decoder decode = GetParam();
    auto isInternalFailure = [](const Outcome& o) {
        return !o.ok && o.failure != illegalTree && o.failure.rfind("readBits:", 0) != 0;
    };
    for (const char* bits : {"1", "01", "001", "0001"}) {
        EXPECT_TRUE(isInternalFailure(decodeOnce(decode, {0, 0, 4, 0}, bits))) << bits;
    }
    EXPECT_TRUE(isInternalFailure(decodeOnce(decode, {1, 2}, "11")));
    EXPECT_EQ(decodeOnce(decode, {1, 2}, "10").symbol, 1);

    // No code at all: fails before reading a bit, so an empty body is no end-of-list.
    EXPECT_TRUE(isInternalFailure(decodeRun(decode, treeOf({0, 0, 0}), {}, 0, {SIZE_MAX}, 1).front()));

    // [1, 1, 1]: codes 0, 1 and 2; 2 shares the path of 0, which makes a sink.
    EXPECT_EQ(decodeOnce(decode, {1, 1, 1}, "1").symbol, 1);
    EXPECT_EQ(decodeOnce(decode, {1, 1, 1}, "00000000").failure, endOfList(1, 1, 0));
    EXPECT_EQ(decodeRun(decode, treeOf({1, 1, 1}), ByteVector(3, 0), 5, {1}, 1).front().failure, endOfList(1, 3, 0));
    EXPECT_TRUE(isInternalFailure(decodeOnce(decode, {1, 1, 1}, "0001")));
    EXPECT_TRUE(isInternalFailure(decodeOnce(decode, {1, 1, 1}, "0000 0000 0000 0001")));
}

// [32, 1, 2, 35]: codes 3 * 2^30, 0, 2 and 8 (the last two after 32-bit wrap-around).
TEST_P(DecodePaths, CodesOf32BitsAndMore) {
    const Decoder decode = GetParam();
    const CodeLengths lengths{32, 1, 2, 35};
    EXPECT_EQ(decodeOnce(decode, lengths, "10").symbol, 2);

    // 32 zero bits end in an illegal node: with exactly 32 bits left that is
    // the failure, with 31 the input runs out first.
    EXPECT_EQ(decodeRun(decode, treeOf(lengths), ByteVector(4, 0), 0, {SIZE_MAX}, 1).front().failure, illegalTree);
    EXPECT_EQ(decodeRun(decode, treeOf(lengths), ByteVector(5, 0), 8, {SIZE_MAX}, 1).front().failure, illegalTree);
    EXPECT_EQ(decodeRun(decode, treeOf(lengths), ByteVector(5, 0), 9, {SIZE_MAX}, 1).front().failure,
              endOfList(1, 5, 0));

    const Outcome longest = decodeOnce(decode, lengths, std::string(31, '0') + "1000");
    EXPECT_TRUE(longest.ok) << longest;
    EXPECT_EQ(longest.symbol, 3);
    EXPECT_EQ(longest.consumedBits, 35u);

    const Outcome first = decodeOnce(decode, lengths, "11" + std::string(30, '0'));
    EXPECT_TRUE(first.ok) << first;
    EXPECT_EQ(first.symbol, 0);
    EXPECT_EQ(first.consumedBits, 32u);
}

INSTANTIATE_TEST_SUITE_P(Huffman, DecodePaths, testing::Values(&lhx::decodeSymbol, &lhx::decodeSymbolBitByBit),
                         [](const testing::TestParamInfo<Decoder>& info) {
                             return info.index == 0 ? std::string("TableDriven") : std::string("BitByBit");
                         });

// Only an empty length list reads anything: the w-bit symbol of a single-symbol
// tree, which then decodes from 0 bits.
TEST(MakeTree, ReadsTheSingleSymbolOfAnEmptyListOnly) {
    struct Case {
        CodeLengths lengths;
        uint64_t consumedBits;
    };
    for (const Case& c : {Case{{}, 5}, Case{{0, 0, 3}, 0}}) {
        ChunkedSource source(lhatest::bitBytes("10011 000"));
        const lhx::TreeRead made = lhx::makeTree(5, c.lengths, lhx::codeLengthTableBits, BitState{}, source);
        EXPECT_EQ(made.state.consumedBits(), c.consumedBits) << c.lengths.size();
        if (!c.lengths.empty()) continue;
        BitState s = made.state;
        for (int i = 0; i < 3; ++i) {
            const lhx::SymbolRead r = lhx::decodeSymbol(made.tree, s, source);
            EXPECT_EQ(r.symbol, 19);
            EXPECT_EQ(r.state.consumedBits(), 5u);
            s = r.state;
        }
    }
}

// The table-driven decoder must read and fail exactly like the bit-by-bit walk,
// and both like a walk that follows the canonical tree node by node, for
// complete, incomplete, over-full and very long code tables, on bodies that
// often run out in the middle of a symbol.
TEST(DecodeSymbol, TableDrivenAgreesWithBitByBitWalk) {
    std::mt19937 rng(7331);
    auto below = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(rng() % n); };

    auto randomLengths = [&](int shape) {
        CodeLengths lengths(1 + below(shape == 0 ? 511 : 40), 0);
        switch (shape) {
        case 0: {  // a complete code: split random leaves
            std::vector<int64_t> depths{0};
            const uint32_t leaves = 1 + below(std::min<uint32_t>(static_cast<uint32_t>(lengths.size()), 300));
            while (depths.size() < leaves) {
                const size_t i = below(static_cast<uint32_t>(depths.size()));
                if (depths[i] >= 20) break;
                const int64_t d = ++depths[i];
                depths.push_back(d);
            }
            for (const int64_t d : depths)
                lengths[below(static_cast<uint32_t>(lengths.size()))] = std::max<int64_t>(d, 1);
            break;
        }
        case 1:  // short random lengths: mostly over-full or incomplete
            for (int64_t& l : lengths) l = below(3) == 0 ? 0 : 1 + below(6);
            break;
        case 2:  // long codes around and beyond 32 bits
            for (int64_t& l : lengths) l = below(2) == 0 ? 0 : 1 + below(45);
            break;
        default:  // a few codes, many equal: sinks
            for (int64_t& l : lengths) l = below(4) == 0 ? 1 + below(3) : 0;
            break;
        }
        return lengths;
    };

    const int32_t tableWidths[] = {lhx::codeLengthTableBits, lhx::positionTableBits, lhx::symbolTableBits, 3};
    size_t decodedSymbols = 0;
    for (int round = 0; round < 1500; ++round) {
        const int shape = round % 4;
        const CodeLengths lengths = randomLengths(shape);
        const int32_t tableBits = tableWidths[below(4)];
        const HTree tree = HTree::canonical(lengths, tableBits);
        const ReferenceTree reference(lengths);
        const std::vector<uint32_t> codes = lhatest::canonicalCodes(lengths);

        for (int bodyKind = 0; bodyKind < 4; ++bodyKind) {
            // Random bits, mostly-zero bits, or a run of real codes, cut at a random byte.
            BitWriter w;
            const uint32_t bytes = below(16);
            for (uint32_t i = 0; i < bytes * 8; ++i) {
                if (bodyKind == 0) w.value(rng() & 1u, 1);
                if (bodyKind == 1) w.value(below(8) == 0 ? 1 : 0, 1);
            }
            const bool anyCode = std::any_of(lengths.begin(), lengths.end(), [](int64_t l) { return l > 0; });
            if (bodyKind >= 2 && !anyCode) {
                for (uint32_t i = 0; i < bytes * 8; ++i) w.value(rng() & 1u, 1);
            } else if (bodyKind >= 2) {
                while (w.size() < bytes * 8) {
                    const size_t s = below(static_cast<uint32_t>(lengths.size()));
                    if (lengths[s] == 0) continue;
                    for (int64_t b = lengths[s]; b > 0; --b) w.value(b - 1 < 32 ? (codes[s] >> (b - 1)) & 1u : 0, 1);
                }
            }
            ByteVector body = w.bytes();
            body.resize(bytes);
            const std::string bits = bitString(body);
            const uint32_t skip = bits.empty() ? 0 : below(std::min<uint32_t>(8, static_cast<uint32_t>(bits.size())));

            const std::vector<Outcome> exact = decodeRun(&lhx::decodeSymbolBitByBit, tree, body, skip, {SIZE_MAX}, 30);
            const std::vector<Outcome> fast = decodeRun(&lhx::decodeSymbol, tree, body, skip, {1, 2, 3}, 30);
            ASSERT_EQ(fast.size(), exact.size()) << "round " << round;
            for (size_t i = 0; i < fast.size(); ++i) {
                ASSERT_EQ(fast[i].ok, exact[i].ok)
                    << "round " << round << " symbol " << i << ": " << fast[i] << " vs " << exact[i];
                ASSERT_EQ(fast[i].symbol, exact[i].symbol) << "round " << round << " symbol " << i;
                ASSERT_EQ(fast[i].consumedBits, exact[i].consumedBits) << "round " << round << " symbol " << i;
                ASSERT_EQ(fast[i].failure, exact[i].failure) << "round " << round << " symbol " << i;
            }

            uint64_t at = skip;
            for (size_t i = 0; i < exact.size(); ++i) {
                const ReferenceTree::Result expected = reference.decode(bits, at);
                const Outcome& got = exact[i];
                switch (expected.kind) {
                case ReferenceTree::Kind::Symbol:
                    ASSERT_TRUE(got.ok) << "round " << round << ": " << got;
                    ASSERT_EQ(got.symbol, expected.symbol) << "round " << round;
                    ASSERT_EQ(got.consumedBits, expected.bitPos) << "round " << round;
                    at = expected.bitPos;
                    ++decodedSymbols;
                    break;
                case ReferenceTree::Kind::Illegal:
                    ASSERT_EQ(got.failure, illegalTree) << "round " << round;
                    break;
                case ReferenceTree::Kind::EndOfList:
                    ASSERT_EQ(got.failure, endOfList(1, expected.bitPos / 8, static_cast<int>(expected.bitPos % 8)))
                        << "round " << round;
                    break;
                case ReferenceTree::Kind::EmptySlot:
                case ReferenceTree::Kind::NoCode:
                    ASSERT_FALSE(got.ok) << "round " << round << ": " << got;
                    ASSERT_NE(got.failure, illegalTree) << "round " << round;
                    ASSERT_NE(got.failure.rfind("readBits:", 0), 0u) << "round " << round;
                    break;
                }
            }
        }
    }
    // The bodies of real codes must actually exercise successful decodes.
    EXPECT_GT(decodedSymbols, 20000u);
}

// ----------------------------------------------------- block tables, positions

TEST(ReadSymbolTree, SingleSymbolCodeLengthTree) {
    // Code-length tree: count 0, symbol 5 (length 3 for every entry); 4 entries.
    BitWriter w;
    w.bits("00000 00101 000000100").bits("011 000 010 001");
    ChunkedSource source(w.bytes(), {1});
    const lhx::TreeRead read = lhx::readSymbolTree(9, BitState{}, source);
    EXPECT_EQ(read.state.consumedBits(), 19u);
    BitState s = read.state;
    for (const int32_t expected : {3, 0, 2, 1}) {
        const lhx::SymbolRead r = lhx::decodeSymbol(read.tree, s, source);
        EXPECT_EQ(r.symbol, expected);
        s = r.state;
    }
    EXPECT_EQ(s.consumedBits(), 31u);
}

TEST(ReadSymbolTree, CountZeroGivesASingleSymbol) {
    ChunkedSource source(lhatest::bitBytes("00000 00101 000000000 100000000"));
    const lhx::TreeRead read = lhx::readSymbolTree(9, BitState{}, source);
    EXPECT_EQ(read.state.consumedBits(), 28u);
    for (int i = 0; i < 2; ++i) {
        const lhx::SymbolRead r = lhx::decodeSymbol(read.tree, read.state, source);
        EXPECT_EQ(r.symbol, 256);
        EXPECT_EQ(r.state.consumedBits(), 28u);
    }
}

// A code-length tree with lengths [1, 2, 3, 3]: code 0 is "0", the zero runs
// 1 and 2 are "10" and "110", and 3 (length 1) is "111".
const char* const runCodeLengthTree = "00100 001 010 011 00 011";

TEST(ReadSymbolTree, ZeroRuns) {
    struct Case {
        std::string tables;  // symbol count and length codes
        int32_t onlySymbol;  // the one symbol with a code (length 1, code "0")
        uint64_t consumedBits;
    };
    const Case cases[] = {
        {"000010011 10 1111 111", 18, 19 + 9 + 2 + 4 + 3},
        {"000000100 10 0000 111", 3, 19 + 9 + 2 + 4 + 3},
        {"111111111 110 111101010 111", 510, 19 + 9 + 3 + 9 + 3},
    };
    for (const Case& c : cases) {
        ChunkedSource source(lhatest::bitBytes(std::string(runCodeLengthTree) + c.tables + " 0"));
        const lhx::TreeRead read = lhx::readSymbolTree(9, BitState{}, source);
        EXPECT_EQ(read.state.consumedBits(), c.consumedBits) << c.tables;
        ASSERT_EQ(read.tree.kind(), HTree::Kind::Coded);
        const lhx::SymbolRead r = lhx::decodeSymbol(read.tree, read.state, source);
        EXPECT_EQ(r.symbol, c.onlySymbol) << c.tables;
    }

    // Count 3 filled exactly by a run of three zeros: a table without codes,
    // which fails only when a symbol is decoded.
    ChunkedSource exact(lhatest::bitBytes(std::string(runCodeLengthTree) + "000000011 10 0000"));
    const lhx::TreeRead noCodes = lhx::readSymbolTree(9, BitState{}, exact);
    EXPECT_EQ(noCodes.state.consumedBits(), 19u + 9 + 6);
    EXPECT_EQ(noCodes.tree.kind(), HTree::Kind::NoCode);
}

// A zero run past the count never ends the table: length codes are decoded
// from the following bits until something fails.
TEST(ReadSymbolTree, OvershootDecodesOnUntilAFailure) {
    // Count 3, a run of four zeros (34 bits so far), then 14 single 0 bits
    // (code 0) up to the end of the 6-byte body.
    BitWriter w;
    w.bits(runCodeLengthTree).bits("000000011 10 0001").zeros(14);
    ChunkedSource zeros(w.bytes());
    EXPECT_EQ(failureOf([&] { lhx::readSymbolTree(9, BitState{}, zeros); }), endOfList(1, 6, 0));

    // Count 511 and a run of 531 zeros, four codes 0, then code 1 whose 4-bit
    // run field is cut off after two bits by the end of the body.
    BitWriter v;
    v.bits(runCodeLengthTree).bits("111111111 110 111111111 0000 10 11");
    ASSERT_EQ(v.size(), 48u);
    ChunkedSource cut(v.bytes());
    EXPECT_EQ(failureOf([&] { lhx::readSymbolTree(9, BitState{}, cut); }), endOfList(4, 5, 6));
}

TEST(DecodePosition, ExtraBitsSelectTheValue) {
    // Eight position codes of three bits each: code p is p in binary.
    const HTree tree = HTree::canonical(CodeLengths(8, 3), lhx::positionTableBits);
    struct Case {
        std::string bits;
        int64_t position;
        uint64_t consumedBits;
    };
    const Case cases[] = {
        {"000", 0, 3}, {"001", 1, 3}, {"010 1", 3, 4}, {"101 0110", 22, 7}, {"111 111111", 127, 9},
    };
    for (const Case& c : cases) {
        ChunkedSource source(lhatest::bitBytes(c.bits + " 1111 1111"));
        const lhx::PositionRead r = lhx::decodePosition(tree, BitState{}, source);
        EXPECT_EQ(r.position, c.position) << c.bits;
        EXPECT_EQ(r.state.consumedBits(), c.consumedBits) << c.bits;
    }
    ChunkedSource shortOfExtra(lhatest::bitBytes("111 11111"));
    EXPECT_EQ(failureOf([&] { lhx::decodePosition(tree, BitState{}, shortOfExtra); }), endOfList(6, 0, 3));
}

TEST(DecodePosition, SingleSymbol31Reads30ExtraBits) {
    BitWriter w;
    w.bits("00000 11111").bits("10").zeros(27).bits("1").bits("111");
    ChunkedSource source(w.bytes());
    const lhx::TreeRead read = lhx::readTree(5, -1, lhx::positionTableBits, BitState{}, source);
    EXPECT_EQ(read.state.consumedBits(), 10u);
    const lhx::PositionRead r = lhx::decodePosition(read.tree, read.state, source);
    EXPECT_EQ(r.position, (int64_t{1} << 30) + (int64_t{1} << 29) + 1);
    EXPECT_EQ(r.state.consumedBits(), 40u);
}

}  // namespace
