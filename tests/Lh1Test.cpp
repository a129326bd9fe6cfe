#include <gtest/gtest.h>

#include <random>

#include "decode/Lh1.h"
#include "RingMethods.h"

namespace {

using lhatest::ByteVector;
using lhatest::Lh1Model;
using lhatest::Lh1Writer;
using lhatest::MemberBytes;

constexpr uint32_t slotCount = lhx::Lh1Tree::slotCount;
constexpr uint32_t root = lhx::Lh1Tree::root;

// The bits from the root to the symbol's leaf in the module's tree.
std::string codeOf(const lhx::Lh1Tree& t, uint32_t symbol) {
    std::string bits;
    for (uint32_t s = t.up[slotCount + symbol]; s != root; s = t.up[s]) {
        bits.insert(bits.begin(), s == t.child[t.up[s]] ? '0' : '1');
    }
    return bits;
}

// The module's tree and the model slot by slot; "" when they agree.
std::string differences(const lhx::Lh1Tree& t, const Lh1Model& m) {
    for (uint32_t s = 0; s < slotCount; ++s) {
        const bool leaf = t.child[s] >= slotCount;
        const int link = leaf ? static_cast<int>(t.child[s] - slotCount) : t.child[s];
        if (t.weight[s] != m.weight[s] || leaf != m.isLeaf[s] || link != m.link[s] ||
            (s != root && t.up[s] != m.up[s])) {
            return "slot " + std::to_string(s);
        }
    }
    for (uint32_t x = 0; x < lhx::Lh1Tree::symbolCount; ++x) {
        if (t.up[slotCount + x] != m.leafSlot[x]) return "leaf of symbol " + std::to_string(x);
    }
    return "";
}

TEST(Lh1Tree, InitialCodesAndTheFirstUpdate) {
    lhx::Lh1Tree t = lhx::initialTree();
    const std::pair<uint32_t, const char*> initial[] = {
        {0, "110001100"},  {1, "110001101"},  {32, "110101100"}, {97, "111101101"}, {115, "111111111"},
        {116, "00000000"}, {255, "10001011"}, {256, "10001100"}, {262, "10010010"}, {313, "11000101"},
    };
    for (const auto& [symbol, code] : initial) EXPECT_EQ(codeOf(t, symbol), code) << symbol;
    EXPECT_EQ(t.weight[root], 314);

    // 97 trades places with 313, the last leaf of weight 1.
    lhx::updateTree(t, 97);
    EXPECT_EQ(codeOf(t, 97), "11000101");
    EXPECT_EQ(codeOf(t, 313), "111101101");
    EXPECT_EQ(codeOf(t, 262), "10010010");
    EXPECT_EQ(t.weight[313], 2);
    EXPECT_EQ(t.weight[root], 315);
    EXPECT_EQ(differences(t,
                          [] {
                              Lh1Model m;
                              m.update(97);
                              return m;
                          }()),
              "");
}

// Skewed symbols over several rebuilds: the module's tree stays the model's,
// tie-breaks and all, after every single update.
TEST(Lh1Tree, FollowsTheModelAcrossRebuilds) {
    struct Case {
        const char* what;
        int symbols;
        double skew;  // geometric parameter: larger is more skewed
    };
    const Case cases[] = {{"mildly skewed", 120000, 0.02}, {"very skewed", 90000, 0.5}, {"one symbol", 1000000, 1.0}};
    for (const Case& c : cases) {
        std::mt19937 rng(7);
        // The distribution takes p in (0, 1) only; the one-symbol case draws nothing from it.
        const bool oneSymbol = c.skew >= 1.0;
        std::geometric_distribution<int> pick(oneSymbol ? 0.5 : c.skew);
        std::vector<uint32_t> order(lhx::Lh1Tree::symbolCount);
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        lhx::Lh1Tree t = lhx::initialTree();
        Lh1Model m;
        int rebuilds = 0;
        for (int i = 1; i <= c.symbols; ++i) {
            const uint32_t x = oneSymbol ? 'e' : order[static_cast<size_t>(pick(rng)) % order.size()];
            if (m.weight[Lh1Model::root] == 32768) {
                ++rebuilds;
                // The root starts at 314 and grows by one per update.
                if (rebuilds == 1) {
                    EXPECT_EQ(i, 32455) << c.what;
                }
            }
            lhx::updateTree(t, x);
            m.update(static_cast<int>(x));
            // Every update for the first rebuilds, then now and then.
            if (i <= 70000 || i % 997 == 0 || i == c.symbols) {
                ASSERT_EQ(differences(t, m), "") << c.what << ", after symbol " << i;
            }
        }
        // The first at 32,455; then the root, at least 314 after halving, climbs back within 32,454.
        EXPECT_GE(rebuilds, 1 + (c.symbols - 32455) / 32454) << c.what;
    }
}

// ------------------------------------------------------------------ decoding

struct DecodeCase {
    const char* what;
    ByteVector body;
    uint32_t origSize;
    std::string expected;
};

// The program's walk (with the archive in whole and in 3-byte reads), the
// careful path alone, and the reference decoder must all give `expected`.
void checkDecodes(const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(lhatest::lh1Reference(c.body, c.origSize), c.expected) << c.what;
        for (const size_t maxRead : {SIZE_MAX, size_t{3}}) {
            const MemberBytes m = lhatest::walkMember("-lh1-", c.body, c.origSize, maxRead);
            EXPECT_EQ(m.failure, "") << c.what;
            EXPECT_EQ(m.bytes.size(), c.expected.size()) << c.what;
            EXPECT_EQ(m.bytes, c.expected) << c.what;
        }
        EXPECT_EQ(lhatest::pullAll<lhx::Lh1Decoding>(c.body, c.origSize, {5, 1, 700},
                                                     [](auto& d, auto& s) { return lhx::nextPieceCarefully(d, s); }),
                  c.expected)
            << c.what;
    }
}

Lh1Writer randomText(std::mt19937& rng, size_t size, int alphabet) {
    Lh1Writer w;
    while (w.size() < size) {
        const size_t produced = w.size();
        if (produced > 8 && rng() % 3 == 0) {
            const int distance = 1 + static_cast<int>(rng() % std::min<size_t>(produced + 4096, 4096));
            w.copy(3 + static_cast<int>(rng() % 58), distance);
        } else {
            w.literal(static_cast<uint8_t>('a' + rng() % static_cast<unsigned>(alphabet)));
        }
    }
    return w;
}

TEST(Lh1Decoding, WorkedExamplesAndTheInitialSpaces) {
    std::mt19937 rng(11);
    std::vector<DecodeCase> cases = {
        {"a literal and a copy of 9", {0xF6, 0xC9, 0x00, 0x00}, 10, "aaaaaaaaaa"},
        {"the code of 97 changes after its first use", {0xF6, 0xE2, 0x80}, 2, "aa"},
        {"origSize 0 reads nothing", {}, 0, ""},
        {"origSize cuts a copy", {0xF6, 0xC9, 0x00, 0x00}, 4, "aaaa"},
    };
    {
        Lh1Writer w;
        w.copy(3, 4096);  // position code 11111111, low bits 111111
        cases.push_back({"a copy from 4096 back at the start", w.body(), 3, "   "});
    }
    {
        Lh1Writer w;
        w.copy(20, 1);
        w.literal('{');
        cases.push_back({"text that begins with twenty spaces", w.body(), 21, std::string(20, ' ') + "{"});
    }
    {
        Lh1Writer w;
        for (int i = 0; i < 47; ++i) w.literal('x');
        w.copy(10, 50);  // at 47: three bytes before the member, then its first seven
        cases.push_back({"a copy that reaches before the first byte", w.body(), 57,
                         std::string(47, 'x') + "   " + std::string(7, 'x')});
    }
    {
        // 40,000 literals of random data: the first rebuild comes at the 32,455th.
        Lh1Writer w;
        for (int i = 0; i < 40000; ++i) w.literal(static_cast<uint8_t>(rng()));
        cases.push_back({"40000 random literals", w.body(), 40000, w.output()});
    }
    {
        // One byte over and over: every weight but one stays 1, the rebuilds come fast.
        Lh1Writer w;
        for (int i = 0; i < 300000; ++i) w.literal('z');
        w.copy(60, 1).copy(60, 4096);
        cases.push_back({"one byte 300000 times", w.body(), 300120, w.output()});
    }
    {
        const Lh1Writer w = randomText(rng, 200000, 6);
        cases.push_back({"skewed text with copies of every length and distance", w.body(),
                         static_cast<uint32_t>(w.size()), w.output()});
    }
    checkDecodes(cases);
}

// Every cut of the body: the output ends after the last whole item, with no
// failure of its own (the member check reports the length).
TEST(Lh1Decoding, BodyCutAnywhereEndsTheOutput) {
    std::mt19937 rng(12);
    const Lh1Writer w = randomText(rng, 3000, 30);
    const ByteVector full = w.body();
    const auto size = static_cast<uint32_t>(w.size());
    for (size_t kept = 0; kept <= full.size(); ++kept) {
        const ByteVector cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(kept));
        const std::string expected = lhatest::lh1Reference(cut, size);
        ASSERT_EQ(w.output().compare(0, expected.size(), expected), 0) << kept;
        const MemberBytes m = lhatest::walkMember("-lh1-", cut, size, 7);
        ASSERT_EQ(m, (MemberBytes{expected, ""})) << kept;
        ASSERT_EQ(lhatest::pullAll<lhx::Lh1Decoding>(cut, size, {3},
                                                     [](auto& d, auto& s) { return lhx::nextPieceCarefully(d, s); }),
                  expected)
            << kept;
    }
}

// Any bytes are a valid body: random ones decode alike on every path.
TEST(Lh1Decoding, RandomBodiesDecodeAlikeOnEveryPath) {
    std::mt19937 rng(13);
    for (int round = 0; round < 30; ++round) {
        ByteVector body(1 + rng() % 20000);
        for (uint8_t& b : body) b = static_cast<uint8_t>(rng() % (round % 3 == 0 ? 4 : 256));
        const uint32_t size = 1 + rng() % 200000;
        const std::string expected = lhatest::lh1Reference(body, size);
        EXPECT_EQ(lhatest::walkMember("-lh1-", body, size), (MemberBytes{expected, ""})) << round;
        EXPECT_EQ(lhatest::pullAll<lhx::Lh1Decoding>(body, size, {8191, 9, 1},
                                                     [](auto& d, auto& s) { return lhx::nextPiece(d, s); }),
                  expected)
            << round;
    }
}

}  // namespace
