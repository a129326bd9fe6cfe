#include <gtest/gtest.h>

#include <random>

#include "decode/SlideDic.h"
#include "TestSupport.h"

namespace {

using lhx::SlideDic;
using lhx::SlideToken;
using lhatest::failureOf;
using lhatest::TokenList;
using Tokens = std::vector<SlideToken>;

SlideDic::DicBlock fill(SlideDic& dic, TokenList& source) {
    return dic.fillDicBlock([] {}, source);
}

// Compared as a whole string in places, so the trailing blank counts.
const std::string offsetZero = "error makeValues: RefDic offset==0 ";

// The cast keeps bytes from 0x80 up positive where char is signed: '\xEE' becomes 238.
Tokens literals(std::string_view text) {
    Tokens t;
    for (const char c : text) t.push_back(SlideToken::literal(static_cast<uint8_t>(c)));
    return t;
}

Tokens operator+(Tokens a, const Tokens& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Tokens copy(int64_t offset, int64_t len) { return {SlideToken::copy(offset, len)}; }

std::string decoded(int64_t size, int32_t n, const Tokens& tokens) { return lhatest::slideDecode(size, n, tokens); }

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// n literals, byte i being i mod 256: byte i is i mod 256.
Tokens countingBlock(int32_t n) {
    Tokens t;
    for (int32_t i = 0; i < n; ++i) t.push_back(SlideToken::literal(static_cast<uint8_t>(i)));
    return t;
}

TEST(SlideDecode, Expansions) {
    struct Case {
        const char* what;
        int32_t n;
        Tokens tokens;
        int64_t size;
        std::string bytes;
    };
    const Case cases[] = {
        {"no tokens", 4096, {}, 10, ""},
        {"repeat one byte", 4096, literals("a") + copy(1, 4), 5, "aaaaa"},
        {"overlapping copy", 4096, literals("ab") + copy(2, 5), 7, "abababa"},
        {"length 0 or less produces nothing, whatever the offset", 4096,
         literals("a") + copy(0, 0) + copy(-7, -3) + copy(99, 0) + literals("b"), 2, "ab"},
        {"copy across window boundaries", 4, literals("abc") + copy(3, 10), 13, "abcabcabcabca"},
        {"copy of the longest length", 4, literals("xy") + copy(2, 258), 260, repeated("xy", 130)},
        {"from window position 2 reach back n + 2", 4, literals("abcdef") + copy(6, 1), 7, "abcdefa"},
        {"fewer bytes asked than the tokens give", 4096, literals("abcdef"), 3, "abc"},
        {"a fault beyond the requested size is never raised", 4096, literals("abc") + copy(0, 5) + copy(900, 2), 3,
         "abc"},
        {"a reach fault beyond the requested size is never raised", 4, literals("abcdefg") + copy(6, 3), 8, "abcdefgb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoded(c.size, c.n, c.tokens), c.bytes) << c.what;
    }
}

TEST(SlideDecode, Failures) {
    struct Case {
        const char* what;
        int32_t n;
        Tokens tokens;
        int64_t size;
        std::vector<std::string> mentions;  // parts the message must contain
    };
    const Case cases[] = {
        {"offset 0", 4096, literals("a") + copy(0, 3), 2, {offsetZero}},
        {"first window has no history: index -1 of 0..-1", 4096, literals("ab") + copy(3, 1), 3, {"-1"}},
        {"beyond n + i from window position 2", 4, literals("abcdef") + copy(7, 1), 7, {"-1", "3"}},
        // The byte at output position p - d still exists, but two windows back.
        {"only the previous window is history", 4, literals("abcdefgh") + copy(5, 1), 9, {"-1", "3"}},
        // Valid at its first byte, then the copy runs into the next window.
        {"a copy is checked again in the next window", 4, literals("abcdefg") + copy(6, 3), 9, {"-2", "3"}},
    };
    for (const Case& c : cases) {
        const std::string failure = failureOf([&] { lhatest::slideDecode(c.size, c.n, c.tokens); });
        EXPECT_NE(failure, "no failure") << c.what;
        for (const std::string& part : c.mentions)
            EXPECT_NE(failure.find(part), std::string::npos) << c.what << ": " << failure;
        EXPECT_EQ(decoded(c.size - 1, c.n, c.tokens).size(), static_cast<size_t>(c.size - 1)) << c.what;
    }
}

TEST(SlideDecode, ReachInto4096ByteWindow) {
    // These 4106 bytes put the next one at index 10 of the second window, so the longest valid
    // offset is 4096 + 10 = 4106, which reaches byte 0; 4107 gives index -1 of 0..4095.
    const Tokens first = countingBlock(4096) + literals(std::string(10, '\xEE'));
    EXPECT_EQ(decoded(4107, 4096, first + copy(20, 1)).back(), static_cast<char>(4086 % 256));
    EXPECT_EQ(decoded(4107, 4096, first + copy(4106, 1)).back(), '\0');
    const std::string failure = failureOf([&] { lhatest::slideDecode(4107, 4096, first + copy(4107, 1)); });
    EXPECT_NE(failure.find("-1"), std::string::npos) << failure;
    EXPECT_NE(failure.find("4095"), std::string::npos) << failure;
}

TEST(SlideDecode, OutputEndingInsideOrAtAWindow) {
    // 1 + 4902 + 97 = 5000 bytes, so the tokens end 904 bytes into the second window. Asking for
    // 5000 never touches the unfilled rest; asking for 6000 does, and fails.
    const Tokens units5000 = literals("q") + copy(1, 258 * 19) + copy(1, 5000 - 1 - 258 * 19);
    EXPECT_EQ(decoded(5000, 4096, units5000), std::string(5000, 'q'));
    const std::string failure = failureOf([&] { lhatest::slideDecode(6000, 4096, units5000); });
    EXPECT_NE(failure, "no failure");
    EXPECT_NE(failure, offsetZero);

    // Here the tokens end exactly on a window edge. The third block comes back with nothing
    // filled, so the output just stops at 8192 bytes without a failure.
    const Tokens units8192 = literals("r") + copy(1, 8191);
    EXPECT_EQ(decoded(9000, 4096, units8192), std::string(8192, 'r'));
}

// A block's units are drawn together, and no token of a later block is drawn
// before that block is asked for.
// Far more output than the buffer holds, so the history moves to its front
// again and again; copies of every reach up to a window, against a plain
// byte-by-byte expansion.
TEST(SlideDecode, LongOutputAgainstAPlainExpansion) {
    // The fixed seed gives the same tokens on every run.
    std::mt19937 random(4096);
    Tokens tokens;
    std::string expected;
    while (expected.size() < 600000) {
        // The first 4096 bytes are all literals, so that later offsets of up to 4096 always find a
        // byte to copy.
        if (expected.size() < 4096 || random() % 3 == 0) {
            const auto c = static_cast<char>(random());
            tokens.push_back(SlideToken::literal(static_cast<uint8_t>(c)));
            expected += c;
            continue;
        }
        const int64_t offset = 1 + static_cast<int64_t>(random() % 4096);
        const int64_t len = 3 + static_cast<int64_t>(random() % 256);
        tokens.push_back(SlideToken::copy(offset, len));
        // Appending one byte at a time lets a copy longer than its offset read bytes it has just
        // written.
        for (int64_t k = 0; k < len; ++k) expected += expected[expected.size() - static_cast<size_t>(offset)];
    }
    // No offset exceeds either window size, so the same tokens are valid for both.
    for (const int32_t n : {4096, 8192}) {
        EXPECT_EQ(decoded(static_cast<int64_t>(expected.size()), n, tokens), expected) << n;
    }
}

TEST(SlideDicBlocks, DrawsOneWindowOfUnitsAtATime) {
    const Tokens tokens = literals("ab") + copy(1, 6) + literals("cd");
    TokenList source(tokens);
    SlideDic dic(4);

    SlideDic::DicBlock block = fill(dic, source);
    // Two literals and the copy: its first two bytes complete the window, and the other four wait
    // for the next block.
    EXPECT_EQ(source.draws(), 3u);
    EXPECT_EQ(block.filled, 4);
    EXPECT_EQ(std::string(block.valid.begin(), block.valid.end()), "abbb");
    EXPECT_TRUE(block.rest.ok());

    block = fill(dic, source);  // the rest of the copy fills this one
    EXPECT_EQ(source.draws(), 3u);
    EXPECT_EQ(std::string(block.valid.begin(), block.valid.end()), "bbbb");

    block = fill(dic, source);
    // Draws four and five give "c" and "d"; the sixth finds the end of the list.
    EXPECT_EQ(source.draws(), 6u);
    EXPECT_EQ(block.filled, 2);
    EXPECT_EQ(std::string(block.valid.begin(), block.valid.end()), "cd");
    EXPECT_FALSE(block.rest.ok());  // positions 2 and 3 were never filled

    EXPECT_EQ(fill(dic, source).filled, 0);
}

// Bytes before a faulty one are handed out; the fault waits for its byte.
TEST(SlideDicBlocks, FaultyByteEndsTheValidPart) {
    const Tokens tokens = literals("ab") + copy(0, 2) + literals("c");
    TokenList source(tokens);
    SlideDic dic(8);
    const SlideDic::DicBlock block = fill(dic, source);
    // Filled counts every position the tokens cover, 2 + 2 + 1, including the faulty copy and the
    // literal after it, while valid stops before the first fault.
    EXPECT_EQ(block.filled, 5);
    EXPECT_EQ(std::string(block.valid.begin(), block.valid.end()), "ab");
    EXPECT_EQ(block.rest.failure(), offsetZero);
}

// A token source that fails ends the dictionary block after the units of every
// token before the failure, the rest of a copy begun in the block before
// included; the failure is kept, behind an earlier faulty byte if there is one.
TEST(SlideDicBlocks, FailingTokenSourceEndsTheBlockAfterItsTokens) {
    const std::string failure = "tokens failed";
    struct Case {
        const char* what;
        Tokens tokens;
        int32_t window;
        std::string valid;  // of the last dictionary block, the one the failure ends
        int32_t filled;
        std::string rest;  // the failure that rest holds
    };
    const Case cases[] = {
        {"at once", {}, 8, "", 0, failure},
        {"after literals and a copy", literals("ab") + copy(1, 3), 8, "abbbb", 5, failure},
        {"after a copy run on from the block before", literals("xy") + copy(2, 7) + literals("z"), 4, "xz", 2, failure},
        {"behind a faulty byte", literals("ab") + copy(0, 2) + literals("c"), 8, "ab", 5, offsetZero},
    };
    for (const Case& c : cases) {
        size_t next = 0;
        SlideDic dic(c.window);
        SlideDic::DicBlock block;
        do {
            block = dic.fillDicBlock([] {},
                                     [&]() -> std::optional<SlideToken> {
                                         if (next == c.tokens.size()) lhx::fail(failure);
                                         return c.tokens[next++];
                                     });
        } while (block.tokenFailure.ok() && block.filled > 0);
        EXPECT_EQ(std::string(block.valid.begin(), block.valid.end()), c.valid) << c.what;
        EXPECT_EQ(block.filled, c.filled) << c.what;
        ASSERT_FALSE(block.tokenFailure.ok()) << c.what;
        EXPECT_EQ(block.tokenFailure.failure(), failure) << c.what;
        if (c.filled > 0) {
            ASSERT_FALSE(block.rest.ok()) << c.what;
            EXPECT_EQ(block.rest.failure(), c.rest) << c.what;
        }
    }
}

TEST(SlideDicBlocks, FiveThousandUnitsIn4096ByteWindows) {
    const Tokens tokens = literals("q") + copy(1, 4999);
    TokenList source(tokens);
    SlideDic dic(4096);
    const SlideDic::DicBlock first = fill(dic, source);
    EXPECT_EQ(first.valid.size(), 4096u);
    EXPECT_TRUE(first.rest.ok());
    const SlideDic::DicBlock second = fill(dic, source);
    // 5000 - 4096 = 904. All of them are valid, yet the rest still holds a failure, because the
    // window's remaining positions were never filled.
    EXPECT_EQ(second.filled, 904);
    EXPECT_EQ(second.valid.size(), 904u);
    EXPECT_FALSE(second.rest.ok());
    EXPECT_EQ(fill(dic, source).filled, 0);
}

}  // namespace
