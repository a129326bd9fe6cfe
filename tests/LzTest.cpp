#include <gtest/gtest.h>

#include <random>

#include "decode/Lz.h"
#include "RingMethods.h"

namespace {

using lhatest::ByteVector;
using lhatest::LzsWriter;
using lhatest::Lz5Writer;
using lhatest::MemberBytes;

// Takes ints because values above 127 would be a narrowing error in a braced list of signed char.
// Appending one char at a time keeps zero bytes, which a C string literal would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) s += static_cast<char>(v);
    return s;
}

// The body may end before `origSize` bytes are made, or go on after them, so `expected` can be
// shorter than `origSize` but not longer.
struct DecodeCase {
    const char* what;
    ByteVector body;
    uint32_t origSize;
    std::string expected;
};

// The walk (archive in whole and in 3-byte reads), the fast path straight on
// small body pieces, the careful path alone and the reference decoder must all
// give `expected`.
template <class Decoding>
void checkDecodes(std::string_view method, std::string (*reference)(const ByteVector&, size_t),
                  const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(reference(c.body, c.origSize), c.expected) << c.what;
        for (const size_t maxRead : {SIZE_MAX, size_t{3}}) {
            const MemberBytes m = lhatest::walkMember(method, c.body, c.origSize, maxRead);
            EXPECT_EQ(m.failure, "") << c.what;
            EXPECT_EQ(m.bytes.size(), c.expected.size()) << c.what;
            EXPECT_EQ(m.bytes, c.expected) << c.what;
        }
        EXPECT_EQ(lhatest::pullAll<Decoding>(c.body, c.origSize, {19, 1, 40, 8191},
                                             [](auto& d, auto& s) { return lhx::nextPiece(d, s); }),
                  c.expected)
            << c.what;
        EXPECT_EQ(lhatest::pullAll<Decoding>(c.body, c.origSize, {5, 1, 700},
                                             [](auto& d, auto& s) { return lhx::nextPieceCarefully(d, s); }),
                  c.expected)
            << c.what;
    }
}

// ------------------------------------------------------------------ -lz5-

TEST(Lz5Decoding, InitialRing) {
    const std::array<uint8_t, 4096> ring = lhatest::lz5InitialRing();
    for (uint32_t p = 0; p < 4096; ++p) ASSERT_EQ(lhx::lz5InitialByte(p), ring[p]) << p;
}

TEST(Lz5Decoding, WorkedExamplesAndTheRingRegions) {
    std::vector<DecodeCase> cases = {
        {"eight literals, six needed", {0xFF, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}, 6, "ABCDEF"},
        {"a literal and a copy from the run of 18", {0x01, 0x58, 0xEE, 0x00}, 4, bytes({0x58, 0x12, 0x12, 0x12})},
        {"a copy over the bytes it writes, then the body ends", {0x01, 0x41, 0xEE, 0xF0}, 6, "AAAA"},
        {"origSize 0 reads nothing", {}, 0, ""},
        {"a lone last byte is no copy", {0x00, 0x00, 0x00, 0x05}, 10, bytes({0, 0, 0})},
    };
    const std::pair<int, std::string> regions[] = {
        {0, bytes({0, 0, 0})},                // the run of 0
        {3327, bytes({255, 0, 1})},           // the last of the run of 255, then ascending
        {3328 + 'A', "ABC"},                  // ascending
        {3584 + 10, bytes({245, 244, 243})},  // descending
        {3840, bytes({0, 0, 0})},             // zeros
        {3968, "   "},                        // spaces
        {4095, bytes({0, 0, 0})},             // 0 before it is written, then the ring starts again
    };
    for (const auto& [position, expected] : regions) {
        Lz5Writer w;
        w.copy(position, 3);
        cases.push_back({"a copy of an initial region", w.body(), 3, expected});
    }
    {
        Lz5Writer w;
        for (int i = 0; i < 18; ++i)
            w.literal(static_cast<uint8_t>('a' + i));  // 4078 to 4095; the copy writes from 0 on
        w.copy(4095, 3);
        cases.push_back({"ring position 4095 once written", w.body(), 21, "abcdefghijklmnopqrrrr"});
    }
    {
        // Every initial position read in turn; the last ones read what the copies
        // wrote there (the first 18 bytes of the output).
        Lz5Writer w;
        for (int position = 0; position < 4096; position += 16) w.copy(position, 16);
        const std::array<uint8_t, 4096> ring = lhatest::lz5InitialRing();
        std::string expected(ring.begin(), ring.begin() + 4078);
        expected += expected.substr(0, 18);
        cases.push_back({"copies of all 4096 initial positions", w.body(), 4096, expected});
    }
    {
        // A flag byte of eight copies and fifteen bytes: seven copies.
        Lz5Writer w;
        for (int i = 0; i < 8; ++i) w.copy(3328 + 'a' + i, 3);
        ByteVector body = w.body();
        body.pop_back();
        cases.push_back({"the eighth copy cut in half", body, 100, "abcbcdcdedefefgfghghi"});
    }
    checkDecodes<lhx::Lz5Decoding>("-lz5-", lhatest::lz5Reference, cases);
}

Lz5Writer randomLz5(std::mt19937& rng, int items) {
    Lz5Writer w;
    for (int i = 0; i < items; ++i) {
        if (rng() % 2 == 0) {
            w.literal(static_cast<uint8_t>('a' + rng() % 20));
        } else {
            // Lengths 3 to 18, the range of the four length bits; positions cover the whole ring,
            // so copies meet initial contents as well as earlier output.
            w.copy(static_cast<int>(rng() % 4096), 3 + static_cast<int>(rng() % 16));
        }
    }
    return w;
}

TEST(Lz5Decoding, LongAndRandomBodies) {
    std::mt19937 rng(21);
    std::vector<DecodeCase> cases;
    for (const int items : {100, 5000, 60000}) {
        const ByteVector body = randomLz5(rng, items).body();
        cases.push_back({"random items", body, 1u << 20, lhatest::lz5Reference(body, 1u << 20)});
    }
    for (int round = 0; round < 10; ++round) {
        ByteVector body(1 + rng() % 30000);
        for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
        const uint32_t size = rng() % 100000;
        cases.push_back({"random bytes", body, size, lhatest::lz5Reference(body, size)});
    }
    checkDecodes<lhx::Lz5Decoding>("-lz5-", lhatest::lz5Reference, cases);
}

// ------------------------------------------------------------------ -lzs-

TEST(LzsDecoding, WorkedExamplesAndEdges) {
    std::vector<DecodeCase> cases = {
        {"two literals", {0xA0, 0xD0, 0x80}, 2, "AB"},
        {"a copy of the initial spaces, cut by origSize", {0x7E, 0xF0, 0x80}, 2, "  "},
        {"a flag and seven bits", {0x80}, 5, ""},
        {"origSize 0 reads nothing", {}, 0, ""},
    };
    {
        LzsWriter w;
        w.literal('x').literal('y').copy(2031, 17).copy(2032, 2);  // over the bytes just written
        cases.push_back({"copies of 17 and 2", w.body(), 21, "xyxyxyxyxyxyxyxyxyxyx"});
    }
    {
        LzsWriter w;
        w.copy(0, 17).copy(2047, 2);
        cases.push_back({"ring positions 0 and 2047", w.body(), 19, std::string(19, ' ')});
    }
    checkDecodes<lhx::LzsDecoding>("-lzs-", lhatest::lzsReference, cases);
}

LzsWriter randomLzs(std::mt19937& rng, int items) {
    LzsWriter w;
    for (int i = 0; i < items; ++i) {
        if (rng() % 2 == 0) {
            w.literal(static_cast<uint8_t>('a' + rng() % 20));
        } else {
            // Lengths 2 to 17, one less at both ends than for -lz5-.
            w.copy(static_cast<int>(rng() % 2048), 2 + static_cast<int>(rng() % 16));
        }
    }
    return w;
}

TEST(LzsDecoding, LongAndRandomBodies) {
    std::mt19937 rng(22);
    std::vector<DecodeCase> cases;
    for (const int items : {100, 5000, 60000}) {
        const ByteVector body = randomLzs(rng, items).body();
        cases.push_back({"random items", body, 1u << 20, lhatest::lzsReference(body, 1u << 20)});
    }
    for (int round = 0; round < 10; ++round) {
        ByteVector body(1 + rng() % 30000);
        for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
        const uint32_t size = rng() % 100000;
        cases.push_back({"random bytes", body, size, lhatest::lzsReference(body, size)});
    }
    checkDecodes<lhx::LzsDecoding>("-lzs-", lhatest::lzsReference, cases);
}

// ------------------------------------------------------------------ both

// Every cut of the body: the output ends after the last whole item, with no
// failure of its own (the member check reports the length).
TEST(LzDecoding, BodyCutAnywhereEndsTheOutput) {
    std::mt19937 rng(23);
    struct Method {
        const char* id;
        ByteVector body;
        std::string (*reference)(const ByteVector&, size_t);
    };
    const Method methods[] = {{"-lz5-", randomLz5(rng, 600).body(), lhatest::lz5Reference},
                              {"-lzs-", randomLzs(rng, 600).body(), lhatest::lzsReference}};
    for (const Method& m : methods) {
        const std::string full = m.reference(m.body, SIZE_MAX);
        // Fits easily: 600 items of at most 18 bytes give no more than 10800.
        const auto size = static_cast<uint32_t>(full.size());
        // Runs from the empty body to the whole one, both included.
        for (size_t kept = 0; kept <= m.body.size(); ++kept) {
            const ByteVector cut(m.body.begin(), m.body.begin() + static_cast<std::ptrdiff_t>(kept));
            const std::string expected = m.reference(cut, size);
            // Checks the reference itself: what it makes of a cut body must be the beginning of
            // the full output.
            ASSERT_EQ(full.compare(0, expected.size(), expected), 0) << m.id << " " << kept;
            // The size given stays that of the full output, so only the cut can end the decoding
            // early. The extra parentheses keep the macro from splitting its argument at the comma
            // inside the braces.
            ASSERT_EQ(lhatest::walkMember(m.id, cut, size, 7), (MemberBytes{expected, ""})) << m.id << " " << kept;
        }
    }
}

// "-lz4-" stores its data: the body as it is, whatever origSize says.
TEST(Lz4Decoding, BodyAsItIs) {
    // Sizes below and above the body's length: six bytes come out for an `origSize` of 3, and none
    // are made up for one of 10.
    EXPECT_EQ(lhatest::walkMember("-lz4-", lhatest::bytesOf("abcdef"), 3), (MemberBytes{"abcdef", ""}));
    EXPECT_EQ(lhatest::walkMember("-lz4-", lhatest::bytesOf("xy"), 0), (MemberBytes{"xy", ""}));
    EXPECT_EQ(lhatest::walkMember("-lz4-", {}, 10), (MemberBytes{"", ""}));
}

}  // namespace
