/*
 * Checks a bit reader that takes fields most significant bit first from a body delivered in
 * pieces, and a helper that cuts a field out of an integer. Position travels in a state value:
 * each read takes a state and returns the value with the next state, which the caller passes on
 * with the same source. On a shortage getBits reports -1, while readBits fails with a message. The
 * parameterised tests repeat the same reads for different piece sizes, so results must not depend
 * on where the body is cut.
 */
#include <gtest/gtest.h>

#include <random>

#include "decode/BitReader.h"
#include "TestSupport.h"

namespace {

using lhx::BitState;
using lhx::getBits;
using lhx::readBits;
using lhatest::ByteVector;
using lhatest::ChunkedSource;
using lhatest::endOfList;
using lhatest::failureOf;

// The ways a body may arrive: whole, byte by byte, and in uneven pieces.
const std::vector<std::vector<size_t>> pieceings{{SIZE_MAX}, {1}, {2}, {3}, {1, 2, 3}, {3, 1, 1, 2}, {7, 1, 9}};

class BitReaderPieces : public testing::TestWithParam<std::vector<size_t>> {};

TEST_P(BitReaderPieces, ReadsFieldsMostSignificantBitFirst) {
    ChunkedSource source({0xAB, 0xCD}, GetParam());
    auto r = getBits(4, BitState{}, source);
    EXPECT_EQ(r.value, 10);
    EXPECT_EQ(r.state.pos(), 4);
    EXPECT_EQ(r.state.cnt(), 0u);

    // Starts at bit 4 of the first byte, so it joins the low half of 0xAB to the high half of
    // 0xCD, giving 0xBC, and stops at bit 4 of the second byte.
    r = getBits(8, r.state, source);
    EXPECT_EQ(r.value, 0xBC);
    EXPECT_EQ(r.state.pos(), 4);
    EXPECT_EQ(r.state.cnt(), 1u);

    r = getBits(4, r.state, source);
    EXPECT_EQ(r.value, 13);
    EXPECT_EQ(r.state.pos(), 0);
    EXPECT_EQ(r.state.cnt(), 2u);

    // Both reads below start from this one state, so the failed getBits cannot affect the position
    // that readBits reports.
    const BitState atEnd = r.state;
    EXPECT_EQ(getBits(1, atEnd, source).value, -1);
    EXPECT_EQ(failureOf([&] { readBits(1, atEnd, source); }), "readBits: end of list.  bits:1 cnt:2 pos:0");
}

TEST_P(BitReaderPieces, WideReadsAndShortage) {
    {
        ChunkedSource source({0xAB, 0xCD}, GetParam());
        EXPECT_EQ(getBits(16, BitState{}, source).value, 0xABCD);
    }
    {
        ChunkedSource source({0xAB, 0xCD}, GetParam());
        const auto r = getBits(17, BitState{}, source);
        EXPECT_EQ(r.value, -1);
        // A shortage leaves the state at the end of the body.
        EXPECT_EQ(r.state.cnt(), 2u);
        EXPECT_EQ(r.state.pos(), 0);
    }
}

// The same random field widths over the same random body give the same values
// and positions however the body is cut into pieces, up to the first shortage.
TEST_P(BitReaderPieces, PiecesDoNotChangeWhatIsRead) {
    // The fixed seed gives every piece pattern the same bodies and widths, and makes a failure
    // repeatable.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 50; ++round) {
        ByteVector body(rng() % 40);
        for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
        // The body spelled out as binary digits gives expected values without using the reader
        // under test.
        std::string bits;
        for (const uint8_t b : body) {
            for (int i = 7; i >= 0; --i) bits.push_back(((b >> i) & 1) != 0 ? '1' : '0');
        }

        ChunkedSource source(body, GetParam());
        BitState s;
        size_t at = 0;
        for (;;) {
            // Widths stop at 31, so a value always fits a non-negative int32_t and cannot be
            // confused with -1.
            const auto width = static_cast<int32_t>(rng() % 32);
            const auto r = getBits(width, s, source);
            if (at + static_cast<size_t>(width) > bits.size()) {
                EXPECT_EQ(r.value, -1);
                EXPECT_EQ(r.state.consumedBits(), bits.size());
                break;
            }
            // std::stoul throws on an empty string, so width 0 needs its own case.
            const int32_t expected =
                width == 0 ? 0
                           : static_cast<int32_t>(std::stoul(bits.substr(at, static_cast<size_t>(width)), nullptr, 2));
            ASSERT_EQ(r.value, expected) << "round " << round << " at bit " << at << " width " << width;
            at += static_cast<size_t>(width);
            ASSERT_EQ(r.state.consumedBits(), at);
            s = r.state;
        }
    }
}

// Must stay below pieceings, because the list is read during static initialisation, which follows
// definition order within a file.
INSTANTIATE_TEST_SUITE_P(Pieces, BitReaderPieces, testing::ValuesIn(pieceings));

TEST(BitReader, ZeroBitReadChangesNothingEvenAtTheEnd) {
    ChunkedSource source({0x80});
    auto r = getBits(0, BitState{}, source);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.state.consumedBits(), 0u);

    r = readBits(8, r.state, source);
    r = getBits(0, r.state, source);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.state.consumedBits(), 8u);
    EXPECT_EQ(readBits(0, r.state, source).value, 0);

    ChunkedSource empty({});
    EXPECT_EQ(readBits(0, BitState{}, empty).value, 0);
}

TEST(BitReader, LastBitOfAByteMovesToTheNext) {
    // The first byte is seven 0 bits and then a 1, so the eighth bit read must take pos from 7 to
    // 0 and cnt from 0 to 1.
    ChunkedSource source({0x01, 0x80}, {1});
    auto r = readBits(7, BitState{}, source);
    EXPECT_EQ(r.state.pos(), 7);
    r = readBits(1, r.state, source);
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.state.pos(), 0);
    EXPECT_EQ(r.state.cnt(), 1u);
}

// readBits names the width and the position before the failing read.
TEST(BitReader, EndOfListMessage) {
    struct Case {
        ByteVector body;
        int32_t skipBits;
        int32_t width;
        std::string message;
    };
    const std::vector<Case> cases{
        {{}, 0, 1, endOfList(1, 0, 0)},
        {{}, 0, 16, endOfList(16, 0, 0)},
        {{0xFF}, 3, 6, endOfList(6, 0, 3)},
        {ByteVector(10, 0x55), 80, 1, "readBits: end of list.  bits:1 cnt:10 pos:0"},
        {ByteVector(10, 0x55), 75, 9, endOfList(9, 9, 3)},
    };
    // Each read needs its own source: a state belongs to the source it came from.
    auto after = [](int32_t skipBits, ChunkedSource& source) {
        BitState s;
        // Skips in steps of at most 8 bits. For 75 that is nine whole bytes and then 3 bits,
        // leaving cnt 9 and pos 3, as the last case expects.
        for (int32_t left = skipBits; left > 0; left -= std::min(left, 8))
            s = readBits(std::min(left, 8), s, source).state;
        return s;
    };
    for (const Case& c : cases) {
        ChunkedSource source(c.body, {3});
        EXPECT_EQ(getBits(c.width, after(c.skipBits, source), source).value, -1);
        ChunkedSource again(c.body, {3});
        const BitState s = after(c.skipBits, again);
        EXPECT_EQ(failureOf([&] { readBits(c.width, s, again); }), c.message);
    }
}

TEST(BitReader, BitField) {
    struct Case {
        int32_t pos;
        int32_t len;
        uint64_t x;
        uint64_t field;
    };
    // Here pos counts from the least significant bit, unlike in the reader. For {5, 6, 0xC5A},
    // shifting right by 5 gives 98, and its low 6 bits are 34.
    const Case cases[] = {
        {5, 6, 0xC5A, 34},        {0, 5, 0xC5A, 26},      {3, 0, 0xC5A, 0},       {0, 0, 0xFFFFFFFF, 0},
        {25, 7, 0xFFFFFFFF, 127}, {16, 5, 0x00290000, 9}, {31, 1, 0x80000000, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lhx::bitField(c.pos, c.len, c.x), c.field) << c.pos << "," << c.len << "," << c.x;
    }
}

}  // namespace
