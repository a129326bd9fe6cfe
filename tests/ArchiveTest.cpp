#include <gtest/gtest.h>

#include <random>

#include "decode/Archive.h"
#include "common/Crc16.h"
#include "TestSupport.h"

namespace {

using lhx::BitState;
using lhx::HTree;
using lhx::SlideToken;
using lhatest::BitWriter;
using lhatest::BlockWriter;
using lhatest::ByteVector;
using lhatest::ChunkedSource;
using lhatest::endOfList;
using lhatest::failureOf;

constexpr const char* anyFailure = "<any failure>";  // the wording is the module's own

// A block whose trees each have a single symbol: every token is that symbol
// and costs no bits. 16 + 10 + 18 + 2 * positionBits bits.
void singleSymbolBlock(BitWriter& w, unsigned count, unsigned symbol, unsigned position, int positionBits) {
    w.value(count, 16).value(0, 5).value(0, 5).value(0, 9).value(symbol, 9);
    w.value(0, positionBits).value(position, positionBits);
}

std::string text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::string describe(const SlideToken& t) {
    if (t.kind == SlideToken::Kind::Code) return "Code " + std::to_string(t.code);
    return "RefDic " + std::to_string(t.offset) + "," + std::to_string(t.len);
}

// ------------------------------------------------------------------ tokens

TEST(DecodeToken, SymbolsBecomeLiteralsAndCopies) {
    const HTree noPosition = HTree::canonical(std::vector<int64_t>{0, 0}, lhx::positionTableBits);
    const HTree positionZero = HTree::single(0, lhx::positionTableBits);
    struct Case {
        HTree symbols;
        const HTree* positions;
        std::string expected;
    };
    const Case cases[] = {
        {HTree::single(255, lhx::symbolTableBits), &noPosition, "Code 255"},
        {HTree::single(0, lhx::symbolTableBits), &noPosition, "Code 0"},
        {HTree::single(256, lhx::symbolTableBits), &positionZero, "RefDic 1,3"},
        {HTree::single(511, lhx::symbolTableBits), &positionZero, "RefDic 1,258"},
    };
    for (const Case& c : cases) {
        ChunkedSource source({});
        const lhx::TokenRead t = lhx::decodeToken(c.symbols, *c.positions, BitState{}, source);
        EXPECT_EQ(describe(t.token), c.expected);
        EXPECT_EQ(t.state.consumedBits(), 0u);
    }
}

// The symbol comes first, then the position code, then its extra bits.
TEST(DecodeToken, PositionFollowsTheSymbol) {
    const HTree symbols = HTree::canonical(lhatest::equalLengths({97, 300}, 1), lhx::symbolTableBits);
    const HTree positions = HTree::canonical(std::vector<int64_t>(8, 3), lhx::positionTableBits);
    struct Case {
        std::string bits;
        std::string expected;
        uint64_t consumedBits;
    };
    const Case cases[] = {
        {"0", "Code 97", 1},
        {"1 101 0110", "RefDic 23,47", 8},
        {"1 000", "RefDic 1,47", 4},
        {"1 001", "RefDic 2,47", 4},
    };
    for (const Case& c : cases) {
        ChunkedSource source(lhatest::bitBytes(c.bits + "1111111"));
        const lhx::TokenRead t = lhx::decodeToken(symbols, positions, BitState{}, source);
        EXPECT_EQ(describe(t.token), c.expected) << c.bits;
        EXPECT_EQ(t.state.consumedBits(), c.consumedBits) << c.bits;
    }
}

// All tokens of a body through nextToken, and the failure that ended them.
struct TokenRun {
    std::vector<std::string> tokens;
    std::string failure;
};

TokenRun allTokens(const ByteVector& body, int positionBits, std::vector<size_t> pieces = {SIZE_MAX}) {
    ChunkedSource source(body, std::move(pieces));
    lhx::BlockDecoder blocks;
    blocks.positionBits = positionBits;
    TokenRun run;
    run.failure = failureOf([&] {
        // Tokens of single-symbol trees cost no bits: a miscounted block would never end.
        while (const std::optional<SlideToken> t = lhx::nextToken(blocks, source)) {
            run.tokens.push_back(describe(*t));
            if (run.tokens.size() > 1000) lhx::fail("more tokens than the blocks announce");
        }
        EXPECT_FALSE(lhx::nextToken(blocks, source));  // the end stays the end
    });
    if (run.failure == "no failure") run.failure.clear();
    return run;
}

TEST(NextToken, BodiesTooShortForACount) {
    for (const ByteVector& body : {ByteVector{}, ByteVector{0x00}, ByteVector{0xFF}}) {
        const TokenRun run = allTokens(body, 4);
        EXPECT_TRUE(run.tokens.empty());
        EXPECT_EQ(run.failure, "");
    }
}

// Blocks follow each other bit by bit; a count of 0 still holds one token.
TEST(NextToken, BlocksWithoutAlignment) {
    BitWriter w;
    singleSymbolBlock(w, 0, 'A', 0, 4);  // 52 bits
    singleSymbolBlock(w, 2, 'B', 0, 4);
    singleSymbolBlock(w, 1, 256, 6, 4);  // position code 6: five extra bits
    w.bits("10110");
    ASSERT_EQ(w.size(), 161u);
    // Up to 15 bits after the last block are no count: 7 and 15 here.
    for (const size_t zeros : {size_t{0}, size_t{8}}) {
        BitWriter body = w;
        body.zeros(zeros);
        for (const std::vector<size_t>& pieces : {std::vector<size_t>{SIZE_MAX}, std::vector<size_t>{1, 2}}) {
            const TokenRun run = allTokens(body.bytes(), 4, pieces);
            EXPECT_EQ(run.tokens, (std::vector<std::string>{"Code 65", "Code 66", "Code 66", "RefDic 55,3"}));
            EXPECT_EQ(run.failure, "") << zeros;
        }
    }
    // 23 bits: a count of 0 and a code-length count of 0, then the 5-bit
    // single symbol is cut off.
    BitWriter more = w;
    more.zeros(16);
    const TokenRun run = allTokens(more.bytes(), 4);
    EXPECT_EQ(run.tokens.size(), 4u);
    EXPECT_EQ(run.failure, endOfList(5, 22, 6));
}

TEST(NextToken, BlockWithRealTables) {
    BitWriter w;
    BlockWriter block(w, 5);
    const std::vector<int64_t> positions(17, 5);
    block.begin(6, lhatest::equalLengths({0, 'x', 255, 256, 300, 510}, 3), positions);
    block.literal('x');
    block.literal(255);
    block.copy(3, 1);
    block.copy(257, 4);
    block.copy(47, 40000);
    block.literal(0);
    // A second block right behind, with other tables.
    block.begin(1, lhatest::equalLengths({'y'}, 1), {0, 1});
    block.literal('y');
    const TokenRun run = allTokens(w.bytes(), 5, {3});
    EXPECT_EQ(run.tokens, (std::vector<std::string>{"Code 120", "Code 255", "RefDic 1,3", "RefDic 4,257",
                                                    "RefDic 40000,47", "Code 0", "Code 121"}));
    EXPECT_EQ(run.failure, "");
}

// A block announcing more tokens than its bits hold fails after the ones it has.
TEST(NextToken, BlockShortOfTokens) {
    BitWriter w;
    BlockWriter block(w, 4);
    // 8-bit codes: the padding of the last byte cannot hold another token.
    block.begin(5, lhatest::equalLengths({'a', 'b'}, 8), {1});
    for (int i = 0; i < 3; ++i) block.literal('a');
    const TokenRun run = allTokens(w.bytes(), 4);
    EXPECT_EQ(run.tokens.size(), 3u);
    EXPECT_EQ(run.failure, endOfList(1, w.bytes().size(), 0));
}

// --------------------------------------------------------------- the walk

// The archive as the writer walks it: every member's data read to its end.
struct Walk {
    std::vector<std::string> members;
    std::string failure;
};

// copySize 0: the data as readData hands them out; otherwise as readDataInto
// copies them into a buffer of copySize bytes.
Walk walk(const ByteVector& archive, size_t maxRead = SIZE_MAX, size_t copySize = 0) {
    lhatest::MemoryStream stream(archive, maxRead);
    lhx::MemberSequence members(stream);
    Walk w;
    std::vector<uint8_t> buffer(copySize);
    w.failure = failureOf([&] {
        while (members.next()) {
            w.members.emplace_back();
            if (copySize == 0) {
                for (std::span<const uint8_t> piece = members.readData(); !piece.empty(); piece = members.readData()) {
                    w.members.back() += text(piece);
                }
                continue;
            }
            for (size_t n = members.readDataInto(buffer); n > 0; n = members.readDataInto(buffer)) {
                w.members.back() += text({buffer.data(), n});
            }
        }
    });
    if (w.failure == "no failure") w.failure.clear();
    return w;
}

ByteVector member(std::string_view method, std::string_view data, uint32_t origSize) {
    const ByteVector header = lhatest::level0Header(method, "m", static_cast<uint32_t>(data.size()), origSize);
    return lhatest::concat({header, ByteVector(data.begin(), data.end())});
}

ByteVector stored(std::string_view data) { return member("-lh0-", data, static_cast<uint32_t>(data.size())); }

ByteVector huffman(std::string_view method, const ByteVector& body, uint32_t origSize) {
    return member(method, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), origSize);
}

// "abc", then a copy of 5 from 3 back: "abcabcab".
ByteVector abcBody(int positionBits) {
    BitWriter w;
    BlockWriter block(w, positionBits);
    block.begin(4, lhatest::equalLengths({'a', 'b', 'c', 258}, 2), {0, 0, 1, 1});
    block.literal('a');
    block.literal('b');
    block.literal('c');
    block.copy(5, 3);
    return w.bytes();
}

struct WalkCase {
    const char* what;
    ByteVector archive;
    std::vector<std::string> members;
    std::string failure;  // "" for none, anyFailure where the wording is free
};

// Each case is walked with the archive read whole and 3 bytes at a time, and
// its data taken as pieces or copied into buffers small and large (a large one
// is read into straight from the archive when the body is stored).
void checkWalks(const std::vector<WalkCase>& cases) {
    for (const WalkCase& c : cases) {
        for (const size_t maxRead : {SIZE_MAX, size_t{3}}) {
            for (const size_t copySize : {size_t{0}, size_t{5}, size_t{1} << 17}) {
                const Walk w = walk(c.archive, maxRead, copySize);
                const std::string where =
                    std::string(c.what) + ", read " + std::to_string(maxRead) + ", copied " + std::to_string(copySize);
                EXPECT_EQ(w.members, c.members) << where;
                if (c.failure == anyFailure) {
                    EXPECT_NE(w.failure, "") << where;
                } else {
                    EXPECT_EQ(w.failure, c.failure) << where;
                }
            }
        }
    }
}

TEST(MemberSequence, StoredMembersAndTheEnd) {
    const ByteVector xyz = stored("xyz");
    ByteVector cutShort = member("-lh0-", "abcdefghij", 10);
    cutShort.resize(cutShort.size() - 6);
    const ByteVector longerThanOrig = member("-lh0-", "xyz", 1);
    const ByteVector negativeBehind =
        lhatest::concat({lhatest::level1Header("-lh0-", "", 5, 0, {{0x01, "abcdefg"}}), ByteVector{'z', 'z'}});
    checkWalks({
        {"empty archive", {}, {}, ""},
        {"end marker alone", {0}, {}, ""},
        {"member and end marker", lhatest::concat({xyz, {0}}), {"xyz"}, ""},
        {"member without end marker", xyz, {"xyz"}, ""},
        // A zero byte without a method identifier after it, and a short tail: the end.
        {"two zero bytes", lhatest::concat({xyz, {0, 0}}), {"xyz"}, ""},
        {"body cut short", cutShort, {"abcd"}, ""},
        {"stored data are not cut to origSize", longerThanOrig, {"xyz"}, ""},
        {"empty body", lhatest::concat({stored(""), stored("q"), {0}}), {"", "q"}, ""},
        {"level 1 and 2 members",
         lhatest::concat({lhatest::level1Header("-lh0-", "", 10 + 4, 4, {{0x01, "abc.txt"}}),
                          ByteVector{'d', 'a', 't', 'a'}, lhatest::level2Header("-lh0-", 2, 2, {{0x01, "b"}}),
                          ByteVector{'o', 'k'}}),
         {"data", "ok"},
         ""},
        // compSize = 5 - 10: with bytes behind the header the archive is damaged.
        {"negative level-1 size with bytes behind", negativeBehind, {""}, anyFailure},
        {"negative level-1 size at the end", lhatest::level1Header("-lh0-", "", 5, 0, {{0x01, "abcdefg"}}), {""}, ""},
    });
}

TEST(MemberSequence, MethodsWithoutDecoder) {
    checkWalks({
        {"lh2",
         lhatest::concat({stored("a"), member("-lh2-", "xyz", 3), stored("b")}),
         {"a", ""},
         "readLHA:not supported compress type:LH2"},
        {"lh2 of size 0", member("-lh2-", "", 0), {""}, "readLHA:not supported compress type:LH2"},
        {"lh3", member("-lh3-", "xyz", 3), {""}, "readLHA:not supported compress type:LH3"},
        {"unknown method", lhatest::concat({stored("a"), member("-pm3-", "xyz", 3)}), {"a", ""}, anyFailure},
    });
}

TEST(MemberSequence, StaticHuffmanMembers) {
    const ByteVector abc = abcBody(4);

    // One 'x', then 33 copies of 258 bytes: 8515 bytes, and the body ends
    // inside a third block. Its failure belongs to the second window.
    BitWriter copies;
    singleSymbolBlock(copies, 1, 'x', 0, 4);
    singleSymbolBlock(copies, 33, 511, 0, 4);
    copies.value(1, 16).bits("00100 000");  // count 4 and one length of the code-length table
    ASSERT_EQ(copies.size(), 128u);
    const ByteVector copiesBody = copies.bytes();
    const std::string copiesFailure = endOfList(3, 16, 0);

    // Exactly two windows of 'r'.
    BitWriter twoWindows;
    singleSymbolBlock(twoWindows, 1, 'r', 0, 4);
    singleSymbolBlock(twoWindows, 63, 511, 0, 4);
    singleSymbolBlock(twoWindows, 1, 256 + 126, 0, 4);
    static_assert(1 + 63 * 258 + 129 == 2 * 8192);

    // Four tokens announced, two there; 8-bit codes keep the padding from holding one.
    BitWriter cut;
    BlockWriter cutBlock(cut, 4);
    cutBlock.begin(4, lhatest::equalLengths({'a', 'b'}, 8), {1});
    cutBlock.literal('a');
    cutBlock.literal('b');
    const ByteVector truncated = cut.bytes();

    BitWriter reachBack;
    singleSymbolBlock(reachBack, 1, 256, 0, 4);

    // Blocks whose symbol tables repeat, change and come back: a kept tree must
    // be the one of the current lengths.
    BitWriter tables;
    for (const auto& [lengths, text] :
         {std::pair{lhatest::equalLengths({'a', 'b'}, 1), "ab"}, std::pair{lhatest::equalLengths({'a', 'b'}, 1), "ba"},
          std::pair{lhatest::equalLengths({'c', 'd', 'e', 'f'}, 2), "fc"},
          std::pair{lhatest::equalLengths({'a', 'b'}, 1), "bb"}}) {
        BlockWriter block(tables, 4);
        block.begin(2, lengths, {1});
        for (const char c : std::string_view(text)) block.literal(static_cast<uint8_t>(c));
    }

    checkWalks({
        {"literals and a copy", huffman("-lh5-", abc, 8), {"abcabcab"}, ""},
        {"origSize cuts the output", huffman("-lh5-", abc, 4), {"abca"}, ""},
        {"the other window sizes",
         lhatest::concat({huffman("-lh4-", abc, 8), huffman("-lh6-", abcBody(5), 8), huffman("-lh7-", abcBody(5), 8)}),
         {"abcabcab", "abcabcab", "abcabcab"},
         ""},
        {"origSize 0 never looks at the body",
         lhatest::concat({huffman("-lh5-", {0xFF, 0xFF, 0xFF}, 0), stored("ok")}),
         {"", "ok"},
         ""},
        {"empty body", huffman("-lh5-", {}, 10), {""}, ""},
        {"tokens end inside a window", huffman("-lh5-", abc, 9), {"abcabcab"}, anyFailure},
        {"tokens end at a window boundary", huffman("-lh5-", twoWindows.bytes(), 20000), {std::string(16384, 'r')}, ""},
        // Every token decoded before a failure reaches the output.
        {"body ends inside a block", huffman("-lh5-", truncated, 8), {"ab"}, endOfList(1, truncated.size(), 0)},
        {"decoding stops with the window of the last byte",
         huffman("-lh5-", copiesBody, 8192),
         {std::string(8192, 'x')},
         ""},
        // The member's bytes are all there, but the body it ends fails: so does the member.
        {"the next window fails", huffman("-lh5-", copiesBody, 8193), {std::string(8193, 'x')}, copiesFailure},
        {"repeated and changing block tables", huffman("-lh5-", tables.bytes(), 8), {"abbafcbb"}, ""},
        {"each member starts with an empty history",
         lhatest::concat({huffman("-lh5-", abc, 8), huffman("-lh5-", reachBack.bytes(), 3)}),
         {"abcabcab", ""},
         anyFailure},
    });
}

// A body cut anywhere hands out every byte of every token whose last bit lies
// before the cut, then fails with the end of the list: with 8-bit literals
// only, one byte per whole byte of the body after the block's tables.
TEST(MemberSequence, CutBodyHandsOutEveryTokenBeforeTheCut) {
    struct MethodBits {
        const char* id;
        int positionBits;
    };
    const MethodBits methods[] = {{"-lh4-", 4}, {"-lh5-", 4}, {"-lh6-", 5}, {"-lh7-", 5}, {"-lhx-", 5}};
    constexpr unsigned size = 8192;
    std::string content;
    for (unsigned i = 0; i < size; ++i) content += static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::vector<int64_t> lengths(256, 8);
    for (const MethodBits& m : methods) {
        BitWriter w;
        BlockWriter block(w, m.positionBits);
        block.begin(size, lengths, {1});
        const size_t tableBits = w.size();
        for (const char c : content) block.literal(static_cast<uint8_t>(c));
        const ByteVector body = w.bytes();
        // Inside the tables, just behind them, within the body, one byte short.
        for (const size_t kept : {size_t{40}, tableBits / 8 + 2, size_t{1000}, size_t{4000}, body.size() - 1}) {
            const ByteVector cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(kept));
            const size_t tokens = kept * 8 > tableBits ? (kept * 8 - tableBits) / 8 : 0;
            const Walk w2 = walk(huffman(m.id, cut, size));
            const std::string where = std::string(m.id) + " cut after " + std::to_string(kept) + " bytes";
            ASSERT_EQ(w2.members.size(), 1u) << where;
            EXPECT_EQ(w2.members[0], content.substr(0, tokens)) << where;
            EXPECT_TRUE(w2.failure.starts_with("readBits: end of list.  bits:")) << where << ": " << w2.failure;
        }
    }
}

// ------------------------------------------- fast window fill vs token by token

// What the walk must give for one static-Huffman member: the careful path's bytes and failure.

// Random complete codes: leaves split at random, some runs made deep.
std::vector<int64_t> randomLengths(std::mt19937& rng, const std::vector<size_t>& symbols, int64_t maxLength) {
    std::vector<int64_t> depths{0};
    while (depths.size() < symbols.size()) {
        size_t i = rng() % depths.size();
        if (rng() % 4 == 0) i = static_cast<size_t>(std::max_element(depths.begin(), depths.end()) - depths.begin());
        if (depths[i] >= maxLength)
            i = static_cast<size_t>(std::min_element(depths.begin(), depths.end()) - depths.begin());
        const int64_t depth = ++depths[i];
        depths.push_back(depth);
    }
    std::shuffle(depths.begin(), depths.end(), rng);
    std::vector<int64_t> lengths(*std::max_element(symbols.begin(), symbols.end()) + 1, 0);
    for (size_t i = 0; i < symbols.size(); ++i) lengths[symbols[i]] = std::max<int64_t>(depths[i], 1);
    return lengths;
}

struct Method {
    const char* id;
    int positionBits;
    int32_t windowSize;
    lhx::TokenForm tokens = lhx::TokenForm::Standard;
};

constexpr Method lhark{"-lh7-", 6, 65536, lhx::TokenForm::Lhark};

// What the walk must give for one static-Huffman member: the careful path's bytes and failure.
Walk tokenByToken(const ByteVector& body, const Method& m, int64_t origSize) {
    lhatest::CarefulDecode careful = lhatest::decodeCarefully(body, {m.windowSize, m.positionBits, m.tokens}, origSize);
    return {{std::move(careful.bytes)}, std::move(careful.failure)};
}

// The lengths a copy symbol of LHARK's form stands for, [first, last].
std::pair<int, int> lharkLengths(size_t s) {
    if (s < 264) return {static_cast<int>(s) - 253, static_cast<int>(s) - 253};
    if (s == 288) return {514, 514};
    const int e = static_cast<int>(s - 260) / 4;
    const int base = ((4 + static_cast<int>(s % 4)) << e) + 3;
    return {base, base + (1 << e) - 1};
}

// A level-1 member whose OS byte is a blank: LHARK's "-lh7-" for such a body.
ByteVector lharkMember(const ByteVector& body, uint32_t origSize, char osByte = ' ') {
    ByteVector header = lhatest::level1Header("-lh7-", "m", static_cast<uint32_t>(body.size()), origSize, {});
    header[24 + 1] = static_cast<uint8_t>(osByte);
    return lhatest::concat({header, body});
}

// Writes random blocks of valid tokens (and, when asked, one copy that
// reaches too far); returns the bytes they expand to up to that copy.
std::string randomBody(std::mt19937& rng, const Method& m, BitWriter& w, bool withFault) {
    std::string out;
    const int64_t n = m.windowSize;
    const bool isLhark = m.tokens == lhx::TokenForm::Lhark;
    const int maxCode = isLhark ? 31
                                : std::min<int>(static_cast<int>(std::bit_width(static_cast<uint64_t>(2 * n))),
                                                (1 << m.positionBits) - 2);
    // The farthest copy the position codes can express.
    const int64_t maxOffset = isLhark ? 65536 : int64_t{1} << maxCode;
    const size_t symbolCount = isLhark ? 289 : 511;
    const int blockCount = 1 + static_cast<int>(rng() % 4);
    const int faultBlock = withFault ? static_cast<int>(rng() % static_cast<unsigned>(blockCount)) : -1;
    bool faulted = false;
    for (int b = 0; b < blockCount; ++b) {
        std::vector<size_t> symbols;
        for (unsigned i = 0, count = 2 + rng() % 60; i < count; ++i) symbols.push_back(rng() % symbolCount);
        symbols.push_back(rng() % 256);
        symbols.push_back(256 + rng() % (symbolCount - 256));
        std::sort(symbols.begin(), symbols.end());
        symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
        std::vector<size_t> literalSymbols, copySymbols;
        for (const size_t s : symbols) (s < 256 ? literalSymbols : copySymbols).push_back(s);
        std::vector<size_t> positionSymbols;
        for (int p = 0; p <= maxCode; ++p) positionSymbols.push_back(static_cast<size_t>(p));

        const unsigned count = rng() % 10 == 0 ? 0 : 1 + rng() % 4000;
        const unsigned tokens = std::max(count, 1u);
        BlockWriter block(w, m.positionBits);
        block.begin(count, randomLengths(rng, symbols, 16), randomLengths(rng, positionSymbols, 9));
        const unsigned faultAt = b == faultBlock ? static_cast<unsigned>(rng() % tokens) : tokens;
        for (unsigned t = 0; t < tokens; ++t) {
            const int64_t p = static_cast<int64_t>(out.size());
            const size_t copySymbol = copySymbols[rng() % copySymbols.size()];
            const std::pair<int, int> lengths =
                isLhark ? lharkLengths(copySymbol) : std::pair<int, int>{static_cast<int>(copySymbol) - 253, 0};
            const int len =
                isLhark ? lengths.first +
                              static_cast<int>(rng() % static_cast<unsigned>(lengths.second - lengths.first + 1))
                        : lengths.first;
            const auto copy = [&](int64_t offset) {
                isLhark ? block.copyLhark(copySymbol, len, offset) : block.copy(len, offset);
            };
            int64_t reach = std::min<int64_t>(p, p % n + n);
            if (p % n + len > n) reach = std::min<int64_t>(reach, n);  // the copy runs into the next window
            if (t == faultAt && !faulted && reach + 2 < maxOffset) {
                copy(reach + 1 + static_cast<int64_t>(rng() % 3));
                faulted = true;
            } else if (reach = std::min(reach, maxOffset); reach > 0 && rng() % 3 == 0) {
                const int64_t offset = rng() % 2 == 0 ? 1 + static_cast<int64_t>(rng() % reach)
                                                      : std::max<int64_t>(1, reach - static_cast<int64_t>(rng() % 8));
                copy(offset);
                if (!faulted) {
                    for (int k = 0; k < len; ++k) out.push_back(out[out.size() - static_cast<size_t>(offset)]);
                }
            } else {
                const size_t s = literalSymbols[rng() % literalSymbols.size()];
                block.literal(static_cast<uint8_t>(s));
                if (!faulted) out.push_back(static_cast<char>(s));
            }
        }
    }
    return out;
}

// Random bodies of one method, whole, damaged or cut short, decoded by the walk
// (the fast window fill where it can) and by the careful path alone: the bytes
// handed out and the failure that ends them must be exactly the same. Returns
// how many decodings failed.
size_t checkFastAgainstCareful(std::mt19937& rng, const Method& m, int damage) {
    size_t failures = 0;
    BitWriter w;
    const std::string expected = randomBody(rng, m, w, damage == 1);
    ByteVector body = w.bytes();
    if (damage == 2) {
        for (int i = 0; i < 3; ++i) body[rng() % body.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    if (damage == 3) body.resize(rng() % body.size());
    const auto origSizes = {static_cast<int64_t>(expected.size()), static_cast<int64_t>(expected.size()) / 2 + 1,
                            static_cast<int64_t>(expected.size()) + 1000};
    for (const int64_t origSize : origSizes) {
        const ByteVector archive = m.tokens == lhx::TokenForm::Lhark
                                       ? lharkMember(body, static_cast<uint32_t>(origSize))
                                       : huffman(m.id, body, static_cast<uint32_t>(origSize));
        const Walk reference = tokenByToken(body, m, origSize);
        for (const size_t maxRead : {SIZE_MAX, size_t{7}}) {
            const Walk fast = walk(archive, maxRead);
            EXPECT_EQ(fast.members.size(), 1u);
            if (fast.members.size() != 1) return failures;
            EXPECT_EQ(fast.members[0].size(), reference.members[0].size()) << fast.failure;
            EXPECT_EQ(fast.members[0], reference.members[0]);
            EXPECT_EQ(fast.failure, reference.failure);
        }
        if (!reference.failure.empty()) ++failures;
        if (damage == 0 || damage == 1) {
            const size_t known = std::min<size_t>(expected.size(), static_cast<size_t>(origSize));
            EXPECT_EQ(reference.members[0].substr(0, known), expected.substr(0, known));
        }
        if (damage == 0) {
            EXPECT_EQ(reference.members[0].size(), std::min<size_t>(expected.size(), static_cast<size_t>(origSize)));
        }
    }
    return failures;
}

// Whole windows of plain tokens are decoded without going token by token.
TEST(MemberSequence, FastWindowFillAgreesWithTokenByToken) {
    std::mt19937 rng(4242);
    const Method methods[] = {{"-lh4-", 4, 4096}, {"-lh5-", 4, 8192}, {"-lh6-", 5, 65536}, {"-lh7-", 5, 65536}};
    size_t failures = 0;
    for (int round = 0; round < 48; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // damage 0: none, 1: a copy too far, 2: flipped bits, 3: cut short
        failures += checkFastAgainstCareful(rng, methods[round % 4], (round / 4) % 4);
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 20u);  // the damaged bodies must actually fail
}

// ------------------------------------------------------------------ -lhx-

constexpr Method lhx{"-lhx-", 5, 524288};

TEST(MemberSequence, LhxFastWindowFillAgreesWithTokenByToken) {
    std::mt19937 rng(4343);
    size_t failures = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        failures += checkFastAgainstCareful(rng, lhx, round % 4);
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 4u);
}

// -lhx- is -lh7- with a window of 512 KiB: every -lh7- body decodes the same.
TEST(MemberSequence, LhxDecodesLh7BodiesAlike) {
    std::mt19937 rng(4444);
    for (int round = 0; round < 8; ++round) {
        BitWriter w;
        const std::string expected = randomBody(rng, {"-lh7-", 5, 65536}, w, false);
        const ByteVector body = w.bytes();
        for (const size_t origSize : {expected.size(), expected.size() / 3 + 1}) {
            const std::vector<std::string> members{expected.substr(0, origSize)};
            EXPECT_EQ(walk(huffman("-lh7-", body, static_cast<uint32_t>(origSize))).members, members) << round;
            const Walk lhx = walk(huffman("-lhx-", body, static_cast<uint32_t>(origSize)));
            EXPECT_EQ(lhx.members, members) << round;
            EXPECT_EQ(lhx.failure, "") << round;
        }
    }
}

// Copies from far beyond 64 KiB, what -lhx- is for; and its failures, which are
// those of the other static-Huffman methods.
TEST(MemberSequence, LhxReachesHalfAMegabyteBack) {
    std::mt19937 rng(4545);
    // Literal symbols and the lengths 3 and 257, all of 9 bits; position codes 0 to 19 of 5 bits.
    std::vector<int64_t> symbolLengths(511, 0);
    for (size_t i = 0; i < 256; ++i) symbolLengths[i] = 9;
    symbolLengths[256] = symbolLengths[510] = 9;
    const std::vector<int64_t> positionLengths(20, 5);

    std::string expected;
    BitWriter far;
    BlockWriter block(far, 5);
    const auto literals = [&](int count) {
        block.begin(static_cast<unsigned>(count), symbolLengths, positionLengths);
        for (int i = 0; i < count; ++i) {
            const auto byte = static_cast<uint8_t>(rng());
            block.literal(byte);
            expected += static_cast<char>(byte);
        }
    };
    const auto copies = [&](int count, int length, int64_t distance) {
        block.begin(static_cast<unsigned>(count), symbolLengths, positionLengths);
        for (int i = 0; i < count; ++i) {
            block.copy(length, distance);
            for (int k = 0; k < length; ++k) expected += expected[expected.size() - static_cast<size_t>(distance)];
        }
    };
    literals(40000);
    literals(40000);
    copies(520000 / 257, 257, 80000);  // 80,000 back: already beyond -lh7-
    literals(520000 % 257);
    ASSERT_EQ(expected.size(), 600000u);
    copies(1, 257, 524288);  // the window's whole reach from position 600,000: position 75,712
    copies(1, 257, 192964);
    const ByteVector farBody = far.bytes();
    const auto farSize = static_cast<uint32_t>(expected.size());

    // A copy at 99,974 from 200,000 back reaches before the member.
    BitWriter before;
    BlockWriter beforeBlock(before, 5);
    beforeBlock.begin(2, symbolLengths, positionLengths);
    beforeBlock.literal('a');
    beforeBlock.copy(257, 1);
    beforeBlock.begin(389, symbolLengths, positionLengths);
    for (int i = 0; i < 388; ++i) beforeBlock.copy(257, 1);
    beforeBlock.copy(257, 200000);
    static_assert(1 + 389 * 257 == 99974);

    // Ten literals, then the body ends at a block boundary.
    BitWriter ten;
    BlockWriter tenBlock(ten, 5);
    tenBlock.begin(10, symbolLengths, positionLengths);
    for (int i = 0; i < 10; ++i) tenBlock.literal('t');

    ByteVector cut = farBody;
    cut.resize(cut.size() / 2);

    checkWalks({
        {"copies from 80,000, 192,964 and 524,288 back", huffman("-lhx-", farBody, farSize), {expected}, ""},
        // Copies from 80,000 back are within -lh7-'s reach only from 14,464 bytes into a window on.
        {"the same body as -lh7-",
         huffman("-lh7-", farBody, farSize),
         {expected.substr(0, 131072)},
         "makeValues: copy reaches before the history: index -14464 outside 0..65535"},
        {"a copy from before the member",
         huffman("-lhx-", before.bytes(), 100500),
         {std::string(99974, 'a')},
         "makeValues: copy reaches before the history: index -100026 outside 0..-1"},
        {"tokens end inside the window",
         huffman("-lhx-", ten.bytes(), 20),
         {"tttttttttt"},
         "makeValues: position 10 of the window was never filled"},
    });
    // The cut falls inside a block: the end of the list, after every token decoded before it.
    const Walk cutWalk = walk(huffman("-lhx-", cut, farSize));
    EXPECT_TRUE(cutWalk.failure.starts_with("readBits: end of list.  bits:"));
    ASSERT_EQ(cutWalk.members.size(), 1u);
    EXPECT_GT(cutWalk.members[0].size(), 40000u);  // the whole first block lies before the cut
    EXPECT_EQ(cutWalk.members[0], expected.substr(0, cutWalk.members[0].size()));
}

// ------------------------------------------------------------ LHARK's -lh7-

// A body of 110 bits: one block, seven literals and a copy of 12 from 7 back
// through symbol 264 and a single-symbol position table of code 5, whose count
// field is 6 bits wide. Read with the usual 5-bit field, the same bits give
// other tokens and soon a copy from before the first byte.
const ByteVector lharkExample{0x00, 0x08, 0x30, 0x06, 0x30, 0x91, 0x37, 0xF9, 0x19, 0x00, 0x50, 0x53, 0x97, 0x78};

TEST(Lhark, OnlyLevelOneMembersWithABlankOsByteTakeItsForm) {
    const auto withOsByte = [](ByteVector header, size_t at, char os) {
        header[at] = static_cast<uint8_t>(os);
        return lhatest::concat({header, lharkExample});
    };
    const uint32_t size = static_cast<uint32_t>(lharkExample.size());
    struct Case {
        const char* what;
        ByteVector archive;
        bool lhark;
    };
    const Case cases[] = {
        {"level 1, blank", lharkMember(lharkExample, 19), true},
        {"level 1, M", lharkMember(lharkExample, 19, 'M'), false},
        {"level 1, blank, -lh5-", withOsByte(lhatest::level1Header("-lh5-", "m", size, 19, {}), 25, ' '), false},
        {"level 0", huffman("-lh7-", lharkExample, 19), false},
        {"level 2, blank", withOsByte(lhatest::level2Header("-lh7-", size, 19, {}), 23, ' '), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lhatest::MemoryStream stream(c.archive);
        lhx::MemberSequence members(stream);
        ASSERT_TRUE(members.next());
        EXPECT_EQ(lhx::isLharkMember(members.header()), c.lhark);
        const Walk w = walk(c.archive);
        ASSERT_EQ(w.members.size(), 1u);
        if (c.lhark) {
            EXPECT_EQ(w.members[0], "abcdefgabcdefgabcde");
            EXPECT_EQ(w.failure, "");
            const std::string& out = w.members[0];
            EXPECT_EQ(lhx::crc16Update(0, {reinterpret_cast<const uint8_t*>(out.data()), out.size()}), 0xF736);
        } else {
            // The usual -lh7- (and -lh5-) read a narrower position field and go astray.
            EXPECT_NE(w.members[0], "abcdefgabcdefgabcde");
            EXPECT_NE(w.failure, "");
        }
    }
    // As the usual -lh7-, the example gives 18 bytes before its copy reaches too far.
    EXPECT_EQ(walk(lharkMember(lharkExample, 19, 'M')).members[0], "cacececececececbdf");
}

TEST(Lhark, TokensAtTheEndsOfTheirRanges) {
    const HTree symbols = HTree::canonical(lhatest::equalLengths({97, 264, 287, 288}, 2), lhx::symbolTableBits);
    const HTree positions = HTree::canonical(lhatest::equalLengths({2, 3, 4, 31}, 2), lhx::positionTableBits);
    struct Case {
        std::string bits;
        std::string expected;
        uint64_t consumedBits;
    };
    const Case cases[] = {
        {"00", "Code 97", 2},
        {"01 0 00", "RefDic 3,11", 5},                     // symbol 264, no extra; code 2 has none
        {"01 1 01", "RefDic 4,12", 5},                     // code 3 has none either
        {"10 111111 10 1", "RefDic 6,514", 11},            // symbol 287 at its top; code 4: 4 + 1
        {"11 11 11111111111111", "RefDic 65536,514", 18},  // symbol 288 reads no extra bits; code 31 at its top
        {"11 11 00000000000000", "RefDic 49153,514", 18},  // code 31 at its bottom
    };
    for (const Case& c : cases) {
        std::string bits = c.bits;
        std::erase(bits, ' ');
        ChunkedSource source(lhatest::bitBytes(bits + "0000000"));
        const lhx::TokenRead t = lhx::decodeTokenLhark(symbols, positions, BitState{}, source);
        EXPECT_EQ(describe(t.token), c.expected) << c.bits;
        EXPECT_EQ(t.state.consumedBits(), c.consumedBits) << c.bits;
    }
}

TEST(Lhark, ValuesWithoutAMeaningStop) {
    ChunkedSource source({});
    const HTree position0 = HTree::single(0, lhx::positionTableBits);
    EXPECT_EQ(failureOf([&] {
                  lhx::decodeTokenLhark(HTree::single(300, lhx::symbolTableBits), position0, BitState{}, source);
              }),
              "LHARK: symbol out of range: 300");
    EXPECT_EQ(failureOf([&] {
                  lhx::decodeTokenLhark(HTree::single(288, lhx::symbolTableBits),
                                        HTree::single(40, lhx::positionTableBits), BitState{}, source);
              }),
              "LHARK: position code out of range: 40");
    // Symbol 288 is a copy, not a failure; the usual form has no such limit at all.
    EXPECT_EQ(
        describe(lhx::decodeTokenLhark(HTree::single(288, lhx::symbolTableBits), position0, BitState{}, source).token),
        "RefDic 1,514");
    // Through a whole member: the fast path leaves the failing token to the careful one.
    BitWriter w;
    BlockWriter block(w, 6);
    block.begin(3, lhatest::equalLengths({'a', 300}, 1), {1});
    block.literal('a');
    block.literal('a');
    block.symbol(300);
    EXPECT_EQ(walk(lharkMember(w.bytes(), 10)).failure, "LHARK: symbol out of range: 300");
}

TEST(MemberSequence, LharkFastWindowFillAgreesWithTokenByToken) {
    std::mt19937 rng(4545);
    size_t failures = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        failures += checkFastAgainstCareful(rng, lhark, round % 4);
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 6u);
}

}  // namespace
