/*
 * Checks the decoders for "-pm1-" and "-pm2-" and the move-to-front list against hand-written bit
 * patterns and against members from test writers that keep the expected output beside the encoded
 * body. Most member tests end in expectEveryPath, which decodes one body through walkMember and
 * through pull, in differently sized pieces, and wants the same bytes and the same failure text
 * from each run. The two methods differ on short bodies: the first reads on into a few zero bits,
 * the second ends its output early. Random members use fixed seeds, so a failing round can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "decode/Pmarc.h"
#include "decode/Recency.h"
#include "PmarcMethods.h"
#include "RingMethods.h"

namespace {

using lhatest::BitWriter;
using lhatest::ByteVector;
using lhatest::MemberBytes;
using lhatest::Pm1Writer;
using lhatest::Pm2Writer;

// A decoding's bytes and failure, pulled by nextPiece or nextPieceCarefully
// with the body in pieces of the given sizes.
template <class Decoding>
MemberBytes pull(const ByteVector& body, uint32_t size, std::vector<size_t> pieces, bool carefully) {
    // The source belongs to this one pull and keeps the read position. A second decoding of the
    // same body therefore needs its own call, with a fresh source and a fresh decoder.
    lhatest::ChunkedSource source(body, std::move(pieces));
    Decoding d(size);
    MemberBytes m;
    m.failure = lhatest::failureOf([&] {
        for (;;) {
            // Both calls hand out a view of the next decoded bytes, and an empty view marks the
            // end. The bytes are copied into the result before the next call is made.
            const std::span<const uint8_t> piece =
                carefully ? lhx::nextPieceCarefully(d, source) : lhx::nextPiece(d, source);
            if (piece.empty()) return;
            m.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
    });
    // An empty string stands for success in MemberBytes, so results of pull, of walkMember and of
    // the hand-written cases compare directly.
    if (m.failure == "no failure") m.failure.clear();
    return m;
}

// The walk (archive whole and in 3-byte reads), the fast path on small and
// large body pieces and the careful path must all give `expected`.
template <class Decoding>
void expectEveryPath(std::string_view method, const ByteVector& body, uint32_t size, const MemberBytes& expected,
                     const std::string& what) {
    // Reads of 3 bytes make fields of the archive and of the body straddle read boundaries, which
    // one whole read never does.
    for (const size_t maxRead : {SIZE_MAX, size_t{3}}) {
        const MemberBytes m = lhatest::walkMember(method, body, size, maxRead);
        EXPECT_EQ(m.failure, expected.failure) << what;
        // The sizes are compared first, so a length error is reported as two numbers rather than
        // as two dumps of the bytes. ASSERT also leaves the function here, so the pulls below do
        // not run after such a mismatch.
        ASSERT_EQ(m.bytes.size(), expected.bytes.size()) << what;
        ASSERT_EQ(m.bytes, expected.bytes) << what;
    }
    EXPECT_EQ(pull<Decoding>(body, size, {19, 1, 40, 8191}, false), expected) << what;
    EXPECT_EQ(pull<Decoding>(body, size, {SIZE_MAX}, false), expected) << what;
    EXPECT_EQ(pull<Decoding>(body, size, {5, 1, 700}, true), expected) << what;
}

// ------------------------------------------------------------------ the recency list

TEST(RecencyList, StartingOrderAndMoves) {
    lhx::RecencyList list;
    // Samples around the borders of the starting order: place 0 holds 0x20, and values rise by one
    // from there, so place 72 holds 0x20 + 72 = 0x68 and place 95 holds 0x7F. The order jumps at
    // places 96, 128, 192 and 224, to 0x00, 0xA0, 0x80 and 0xE0.
    const std::pair<uint32_t, uint8_t> start[] = {{0, 0x20},   {72, 0x68},  {95, 0x7F},  {96, 0x00},
                                                  {106, 0x0A}, {127, 0x1F}, {128, 0xA0}, {191, 0xDF},
                                                  {192, 0x80}, {224, 0xE0}, {255, 0xFF}};
    for (const auto& [place, value] : start) EXPECT_EQ(list.at(place), value) << place;
    // 0x68 leaves place 72 for place 0, and the values from places 0 to 71 each shift one place
    // back. Place 72 now holds 0x67, which was at 71, while place 73 and those after it stay as
    // they were.
    list.use(0x68);
    EXPECT_EQ(list.at(0), 0x68);
    EXPECT_EQ(list.at(1), 0x20);
    EXPECT_EQ(list.at(72), 0x67);
    EXPECT_EQ(list.at(73), 0x69);
    EXPECT_EQ(list.at(70), 0x65);
    // 0x0A comes from place 106, behind the earlier move, so 0x00 shifts from place 96 to 97.
    list.use(0x0A);
    EXPECT_EQ(list.at(0), 0x0A);
    EXPECT_EQ(list.at(97), 0x00);
    list.use(0x0A);  // at place 0 already: nothing moves
    EXPECT_EQ(list.at(0), 0x0A);
    EXPECT_EQ(list.at(1), 0x68);
    list.use(0xFF);  // the last place: everything else moves up one
    EXPECT_EQ(list.at(0), 0xFF);
    EXPECT_EQ(list.at(1), 0x0A);
    EXPECT_EQ(list.at(255), 0xFE);
}

// Compares the list with a separate model at all 256 places after every use, so a broken link
// shows at the step that made it and not at some later lookup.
TEST(RecencyList, FollowsTheModelOverRandomUses) {
    std::mt19937 rng(5);
    lhx::RecencyList list;
    lhatest::RecencyModel model;
    for (int i = 0; i < 5000; ++i) {
        // Three in four uses draw from the values 0 to 7, which soon sit near the front, and the
        // rest from any byte. That mixes short moves, repeats of the front value and long moves.
        const auto v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : rng() % 8);
        list.use(v);
        model.use(v);
        for (uint32_t p = 0; p < 256; ++p) ASSERT_EQ(list.at(p), model.at(p)) << i << " " << p;
    }
}

// ------------------------------------------------------------------ -pm1-

TEST(Pm1Decoding, WorkedExamples) {
    struct Case {
        const char* what;
        ByteVector body;
        uint32_t size;
        MemberBytes expected;
    };
    // Zero bits read as a copy of 2 bytes from 1 back. In the third case they add "22" after the
    // ten bytes of the first, and with an empty body the same copy finds nothing produced and
    // fails with distance 1. In the second case the missing byte turns the distance from 2 into 1,
    // so '2' repeats instead of "12".
    const Case cases[] = {
        {"two literals and a copy of 8", {0xF5, 0x8C, 0xBA, 0x04}, 10, {"1212121212", ""}},
        {"the distance read from beyond the body", {0xF5, 0x8C, 0xBA}, 10, {"1222222222", ""}},
        {"bits beyond the body go on decoding", {0xF5, 0x8C, 0xBA, 0x04}, 12, {"121212121222", ""}},
        {"an empty body: a copy before the first byte", {}, 2, {"", "PM1: copy reaches before the first byte: 1"}},
        {"size 0 reads nothing", {}, 0, {"", ""}},
    };
    for (const Case& c : cases) expectEveryPath<lhx::Pm1Decoding>("-pm1-", c.body, c.size, c.expected, c.what);
}

TEST(Pm1Decoding, CopiesAfterSixtyFourLiteralsOfRow31) {
    // After the flag bit and the run length come 64 equal codes, each for place 0. The space
    // starts at place 0 and using it leaves it there, so every code gives another space.
    const std::string run = "1 11 111 1110 100111" + [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += " 0000";
        return s;
    }();
    // Selector 00 is followed by 6 bits that hold the distance less one: 111111 is 63, so the copy
    // starts 64 back, exactly at the first byte. That is the farthest a copy may reach here.
    const ByteVector near = lhatest::bitBytes("11111" + run + " 00 111111");
    expectEveryPath<lhx::Pm1Decoding>("-pm1-", near, 66, {std::string(66, ' '), ""}, "two spaces from 64 back");
    // Selector 01 counts on from where 00 ends, so its zero field means 64 + 1 = 65 back, one more
    // than exists. The 64 literals must still be delivered before the failure.
    const ByteVector before = lhatest::bitBytes("11111" + run + " 01 00000000");
    expectEveryPath<lhx::Pm1Decoding>("-pm1-", before, 66,
                                      {std::string(64, ' '), "PM1: copy reaches before the first byte: 65"},
                                      "65 back from 64 bytes");
}

TEST(Pm1Decoding, RunsOfTheLongestLengthHaveNoCopyAfterThem) {
    // After a run shorter than 216 a copy must follow, so the format spends no flag bit on it.
    // After a full run of 216 the next command may be either kind and needs its flag. Reading the
    // flag in the wrong case shifts every later bit.
    Pm1Writer longest(30);
    longest.run(std::vector<size_t>(216, 1)).copy(0, 2, 1);  // its own flag bit 0, then s = 0
    EXPECT_FALSE(longest.copyOwed());
    expectEveryPath<lhx::Pm1Decoding>("-pm1-", longest.body(), 218, {longest.output(), ""}, "216");
    Pm1Writer shorter(30);
    shorter.run(std::vector<size_t>(215, 1)).copy(2, 244, 7);  // no flag bit; the longest count
    expectEveryPath<lhx::Pm1Decoding>("-pm1-", shorter.body(), 459, {shorter.output(), ""}, "215");
}

// Row 17 gives ranges 3 and 4 two codes each.
TEST(Pm1Decoding, Row17ReadsBothCodesOfARange) {
    // The bits after the row are flag 1, run length 1, a range code and a 6-bit index. Range 3
    // starts at place 64, which holds 0x20 + 64 = 0x60, the backquote expected below.
    const ByteVector first = lhatest::bitBytes("10001 1 00 000 000000 0 1 000000");  // range 3, place 64
    const ByteVector second = lhatest::bitBytes("10001 1 00 10 000000 0 1 000000");  // the same by its other code
    // Two literals with the same index 1 in range 4, which is place 129. The first gives 0xA1 and
    // moves it to the front, which shifts 0xA0 from place 128 to 129, so the second gives 0xA0.
    const ByteVector range4 = lhatest::bitBytes("10001 1 01 11 000001 001 000001");
    const MemberBytes expected{"`", ""};
    expectEveryPath<lhx::Pm1Decoding>("-pm1-", first, 1, expected, "000");
    expectEveryPath<lhx::Pm1Decoding>("-pm1-", second, 1, expected, "10");
    expectEveryPath<lhx::Pm1Decoding>("-pm1-", range4, 2, {"\xA1\xA0", ""}, "range 4 coded 11, then 001");
}

// Copies right at the bounds where the selector and distance codes widen.
TEST(Pm1Decoding, CodesWidenWithTheBytesProduced) {
    struct Case {
        size_t produced;
        int s;
        int count;
        int distance;
    };
    // In most rows the distance equals the bytes produced, so the copy starts at the very first
    // byte and its field takes the largest value allowed at that point. A width that changes one
    // byte early or late misreads it. The rows with distance 5 keep a near copy on both sides of
    // 2624, where selector 5 joins in.
    const Case cases[] = {
        {63, 2, 3, 63},     {64, 0, 2, 64},     {65, 1, 2, 65},       {319, 3, 5, 319},     {320, 3, 6, 320},
        {575, 3, 4, 575},   {576, 3, 9, 576},   {577, 4, 9, 577},     {831, 4, 11, 831},    {832, 4, 12, 832},
        {1087, 4, 3, 1087}, {1088, 4, 3, 1088}, {1599, 4, 3, 1599},   {1600, 4, 30, 1600},  {2623, 4, 90, 2623},
        {2623, 2, 3, 5},    {2624, 2, 3, 5},    {2625, 5, 3, 2625},   {2879, 5, 4, 2879},   {2880, 5, 3, 2880},
        {3135, 5, 3, 3135}, {3136, 5, 3, 3136}, {3647, 5, 3, 3647},   {3648, 5, 3, 3648},   {4671, 5, 3, 4671},
        {4672, 5, 3, 4672}, {6719, 5, 3, 6719}, {6720, 5, 200, 6720}, {10816, 5, 3, 10816}, {7000, 0, 2, 1},
    };
    for (const Case& c : cases) {
        Pm1Writer w(8);
        std::mt19937 rng(static_cast<unsigned>(c.produced));
        while (w.produced() < c.produced) {
            // One run may follow another only when the first has the full 216 literals, so only
            // the last run is shorter: 577 bytes are made as 216 + 216 + 145. That last run owes
            // the copy written after the loop.
            std::vector<size_t> ps(std::min<size_t>(216, c.produced - w.produced()));
            for (size_t& place : ps) place = rng() % 256;
            w.run(ps);
        }
        w.copy(c.s, c.count, c.distance);
        const std::string what = "P " + std::to_string(c.produced) + " s " + std::to_string(c.s);
        expectEveryPath<lhx::Pm1Decoding>("-pm1-", w.body(), static_cast<uint32_t>(w.produced()), {w.output(), ""},
                                          what);
    }
}

// A member of random runs and copies for every row, decoded alike on every path.
Pm1Writer randomPm1(std::mt19937& rng, int t, size_t size) {
    // The last command may carry the output beyond `size`, so callers take the member's size from
    // produced().
    Pm1Writer w(t);
    while (w.produced() < size) {
        // A copy that is owed comes before anything else. The first command has to be a run,
        // because a copy would have no bytes to reach; this also keeps p - 1 below from wrapping
        // around.
        if (!w.copyOwed() && (w.produced() == 0 || rng() % 3 != 0)) {
            const size_t n = rng() % 8 == 0 ? 216 : 1 + rng() % 40;
            std::vector<size_t> ps;
            for (size_t i = 0; i < n; ++i) {
                // Some rows have no code for some places, so the place is drawn again until the
                // row can express it.
                size_t place = rng() % 256;
                while (!lhatest::pm1Codes(t, place)) place = rng() % 256;
                ps.push_back(place);
            }
            w.run(ps);
            continue;
        }
        const size_t p = w.produced();
        // Only selectors that the code offers at this point may be used: 1 and 3 from 64 bytes on,
        // 4 from 576 and 5 from 2624.
        std::vector<int> selectors{0, 2};
        if (p >= 64) selectors.insert(selectors.end(), {1, 3});
        if (p >= 576) selectors.push_back(4);
        if (p >= 2624) selectors.push_back(5);
        const int s = selectors[rng() % selectors.size()];
        const auto [base, width] = Pm1Writer::distanceField(s, p);
        // The field holds the distance less one, so its largest value is the smaller of what its
        // bits can hold and p - 1, which reaches the first byte.
        const uint32_t top = std::min<uint32_t>(base + (1u << width) - 1, static_cast<uint32_t>(p - 1));
        // The selector's range can start beyond the bytes produced: selector 1 at p = 64 has base
        // 64 but top 63. The loop then draws again, with nothing written.
        if (top < base) continue;
        const uint32_t h = base + static_cast<uint32_t>(rng() % (top - base + 1));
        // Selectors 0 and 1 stand for copies of 2. The others take 3 or more: usually 3 to 14, and
        // in one draw of four up to 3 + 241 = 244, the longest count.
        const int count = s <= 1 ? 2 : 3 + static_cast<int>(rng() % (rng() % 4 == 0 ? 242 : 12));
        w.copy(s, count, static_cast<int>(h + 1));
    }
    return w;
}

TEST(Pm1Decoding, RandomMembersOfEveryRow) {
    // One generator runs on through the 32 values of the 5-bit row field, so each row gets a
    // different sequence of commands.
    std::mt19937 rng(17);
    for (int t = 0; t < 32; ++t) {
        const Pm1Writer w = randomPm1(rng, t, 12000);
        const std::string what = "row " + std::to_string(t);
        expectEveryPath<lhx::Pm1Decoding>("-pm1-", w.body(), static_cast<uint32_t>(w.produced()), {w.output(), ""},
                                          what);
        // Cut short of its size anywhere inside: the full length or the failure, never fewer bytes.
        const auto cutAt = static_cast<uint32_t>(w.produced() - 1 - rng() % 100);
        expectEveryPath<lhx::Pm1Decoding>("-pm1-", w.body(), cutAt, {w.output().substr(0, cutAt), ""}, what + " cut");
    }
}

// Past the body, zeros for one step at most: a body cut anywhere gives what the
// body padded with zeros gives, up to where those zeros run out, or the
// failure; a body cut to half gives fewer bytes; every path agrees.
TEST(Pm1Decoding, BodyCutAnywhereEndsWithinOneStepOfZeros) {
    std::mt19937 rng(29);
    const Pm1Writer w = randomPm1(rng, 5, 1500);
    const ByteVector body = w.body();
    const auto size = static_cast<uint32_t>(w.produced());
    // The loop includes the empty body and the whole one; at the latter the output has to be
    // complete.
    for (size_t kept = 0; kept <= body.size(); ++kept) {
        const ByteVector cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(kept));
        const MemberBytes fast = pull<lhx::Pm1Decoding>(cut, size, {SIZE_MAX}, false);
        ASSERT_EQ(pull<lhx::Pm1Decoding>(cut, size, {3, 1}, true), fast) << kept;
        ASSERT_EQ(lhatest::walkMember("-pm1-", cut, size, 7), fast) << kept;
        // Zeros in place of lost bits can ask for a copy from too far back. That is the one
        // failure accepted, and since its distance depends on the cut, only the start of the text
        // is compared.
        if (!fast.failure.empty()) {
            ASSERT_EQ(fast.failure.rfind("PM1: copy reaches before the first byte: ", 0), 0u) << kept;
        } else if (kept == body.size()) {
            ASSERT_EQ(fast.bytes, w.output());
        } else {
            // The zeros read past the end are those of a body padded with 5 zero bytes, and no more.
            ByteVector padded = cut;
            padded.resize(kept + 5);
            const MemberBytes zeros = pull<lhx::Pm1Decoding>(padded, size, {SIZE_MAX}, false);
            // Only a common prefix is required, because the padded body has more bits left and may
            // go on decoding where the cut one has stopped.
            ASSERT_EQ(zeros.bytes.substr(0, fast.bytes.size()), fast.bytes) << kept;
            if (kept < body.size() / 2) {
                ASSERT_LT(fast.bytes.size(), size) << kept;
            }
        }
    }
}

// A member whose body ends long before the size of its header (found by
// fuzzing: 939,614,916 bytes claimed from a 9,829-byte body) ends after the
// zeros of one step, with every path agreeing, instead of copying zeros up to
// the size.
TEST(Pm1Decoding, PaddingBombEndsShort) {
    std::ifstream file(std::string(LHX_TEST_DATA) + "/pm1-padding-bomb.lzh", std::ios::binary);
    const ByteVector archive{std::istreambuf_iterator<char>(file), {}};
    // A file that cannot be opened gives an empty vector, so this stops the test before the header
    // bytes are indexed.
    ASSERT_GT(archive.size(), 35u);
    // Reads 4 bytes as a little-endian number. The original size below is stored as C4 62 01 38,
    // which gives 0x380162C4 = 939,614,916.
    const auto field = [&](size_t at) {
        return uint32_t{archive[at]} | uint32_t{archive[at + 1]} << 8 | uint32_t{archive[at + 2]} << 16 |
               uint32_t{archive[at + 3]} << 24;
    };
    // Byte 0 counts the header without its first two bytes, so the body starts at 2 plus that
    // count. The compressed size is at offset 7 and the original size at offset 11.
    const size_t headerEnd = 2 + archive[0];
    const ByteVector body(archive.begin() + static_cast<std::ptrdiff_t>(headerEnd),
                          archive.begin() + static_cast<std::ptrdiff_t>(headerEnd + field(7)));
    const uint32_t size = field(11);
    ASSERT_EQ(size, 939614916u);
    const MemberBytes fast = pull<lhx::Pm1Decoding>(body, size, {SIZE_MAX}, false);
    // Ending early is not a failure. The limit below counts the body's bits plus 40 for the zeros:
    // with 9,829 bytes that is 78,672 bits, times 244 / 28, or at most 685,570 bytes. The product
    // comes before the division so that rounding loses less than one byte.
    EXPECT_EQ(fast.failure, "");
    // No command of "-pm1-" gives more than 244 bytes for its 28 bits.
    EXPECT_LE(fast.bytes.size(), (body.size() * 8 + 40) * 244 / 28);
    EXPECT_EQ(pull<lhx::Pm1Decoding>(body, size, {5, 1, 700}, true), fast);
    EXPECT_EQ(lhatest::walkMember("-pm1-", body, size, 3), fast);
}

// ------------------------------------------------------------------ -pm2-

const ByteVector helloBody{0xEC, 0xA8, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x10,
                           0x31, 0x90, 0x3E, 0x8B, 0xC9, 0x3A, 0x15, 0x95, 0x83, 0xF2, 0x00};

ByteVector bits(std::string_view pattern) { return lhatest::bitBytes(pattern); }

TEST(Pm2Decoding, WorkedExamplesAndTheInitialSpaces) {
    struct Case {
        const char* what;
        ByteVector body;
        uint32_t size;
        MemberBytes expected;
    };
    // The body F4 00 has a 9-bit table with one symbol, whose code takes no bits, so copies of 256
    // cost nothing. Its 7 remaining bits go to the updates at 4096, 8192 and so on to 28672, and
    // the output ends at 32768, where an eighth is wanted. In the last case symbol 0 with 001
    // gives '!' from place 1, and symbol 8 twice copies 2 bytes from 1 back: 1 + 2 + 2 = 5.
    const Case cases[] = {
        {"hello world", helloBody, 128, {"hello world\n" + std::string(116, '\0'), ""}},
        {"symbol 28 alone: copies of the initial spaces", {0xF4, 0x00}, 300, {std::string(300, ' '), ""}},
        {"updates without offset tables until the bits run out", {0xF4, 0x00}, 40000, {std::string(32768, ' '), ""}},
        {"size 0 reads nothing", {}, 0, {"", ""}},
        {"an empty body", {}, 5, {"", ""}},
        // Offset tables of zero lengths are never used by literals and copies of 2 or 256.
        {"an unused empty offset table",
         bits("1 01010 100 001 1111111111 000 000 000 000 000  0000 001  1000 000000  1000 000000"),
         5,
         {"!!!!!", ""}},
    };
    for (const Case& c : cases) expectEveryPath<lhx::Pm2Decoding>("-pm2-", c.body, c.size, c.expected, c.what);
}

// Every failure, after the bytes before it.
TEST(Pm2Decoding, Failures) {
    struct Case {
        const char* what;
        ByteVector body;
        uint32_t size;
        MemberBytes expected;
    };
    // Ten symbols of 4 bits (symbol i coded i), and an offset table.
    const std::string tenSymbols = "1 01010 100 001 1111111111 ";
    // The fields say ten symbols (01010), a least length of 1 (001) and values of 7 bits (111).
    // The values 1 and 20 give symbol 0 a code of 1 bit and symbol 1 one of 20 bits; the eight
    // zeros leave the other symbols without codes.
    const std::string longCode = "1 01010 001 111 0000001 0010100" + std::string(8 * 7, '0') + " 000 000 000 000 000  ";
    // An offset table is faulted when a copy uses it, not when it is read. With the empty one, the
    // literal 0000 000 first gives a space, and then symbol 9 (1001) needs an offset and fails.
    // With the over-full one, symbol 9 comes first, so no byte precedes the failure.
    const Case cases[] = {
        {"symbol 29", {0xF8, 0x00, 0x00}, 1, {"", "PM2: code without a meaning: 29"}},
        {"symbol 30 after a literal",
         bits("1 11111 101 001 " + std::string(31, '1') + " 011 011 011 011 011  00000 000  11110"),
         2,
         {" ", "PM2: code without a meaning: 30"}},
        {"no code table", {0x80, 0x00}, 1, {"", "PM2: table without codes: code"}},
        {"all lengths 0", bits("1 00101 001 010 00 00 00 00 00"), 1, {"", "PM2: table without codes: code"}},
        {"ten codes of one bit",
         bits("1 01010 001 001 1111111111 000 000 000 000 000"),
         1,
         {"", "PM2: over-full table: code"}},
        {"bits 11 with codes 0 and 10",
         bits("1 00010 001 010 01 10  0 000  11"),
         2,
         {" ", "PM2: bits without a code: 11"}},
        {"an empty offset table used",
         bits(tenSymbols + "000 000 000 000 000  0000 000  1001"),
         9,
         {" ", "PM2: table without codes: offset"}},
        {"an over-full offset table used",
         bits(tenSymbols + "001 001 001 000 000  1001"),
         9,
         {"", "PM2: over-full table: offset"}},
        {"offset bits without a code",
         bits(tenSymbols + "001 010 000 000 000  1001 11"),
         9,
         {"", "PM2: bits without a code: 11"}},
        // Values of 7 bits give lengths beyond 13: symbol 0 coded 0, symbol 1 coded 1 and 19 zeros.
        {"a code of 20 bits",
         bits(longCode + "0 000  1 0000000000000000000 001  11"),
         3,
         {" )", "PM2: bits without a code: 11"}},
        {"a code of 20 bits cut short",
         bits(longCode + "0 000  1 000000000000000000 1"),
         3,
         {" ", "PM2: bits without a code: 10000000000000000001"}},
        {"two codes of 1 bit and one of 133",
         bits("1 01010 001 111 0000001 0000001 1111111" + std::string(7 * 7, '0') + "000 000 000 000 000  0"),
         1,
         {"", "PM2: over-full table: code"}},
    };
    for (const Case& c : cases) expectEveryPath<lhx::Pm2Decoding>("-pm2-", c.body, c.size, c.expected, c.what);
}

Pm2Writer randomPm2(std::mt19937& rng, size_t size, int table) {
    Pm2Writer w(table);
    while (w.produced() < size) {
        // Code tables can change from 4096 bytes on. The request is rare, about one command in
        // 300, so stretches under one table are long and some update points pass without a change.
        if (w.produced() >= 4096 && rng() % 300 == 0) w.switchTableAtNextPoint();
        const unsigned kind = rng() % 10;
        if (kind < 5) {
            w.literal(static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 6));
            continue;
        }
        if (kind == 5) {
            // Copies of 2 have a fixed 6-bit offset, hence distances 1 to 64, and do not touch the
            // offset table.
            w.copy(2, 1 + static_cast<int>(rng() % 64));
            continue;
        }
        if (kind == 6 && rng() % 4 == 0) {
            w.copy(256, 1);
            continue;
        }
        // The reach doubles with each entry of the offset table: five entries give 64 << 4 = 1024.
        // It is not limited to the bytes produced, because a "-pm2-" copy from before the first
        // byte reads the initial spaces.
        const int reach = 64 << (w.offsetEntries() - 1);
        const int count = 3 + static_cast<int>(rng() % (rng() % 3 == 0 ? 254 : 20));
        w.copy(count, 1 + static_cast<int>(rng() % static_cast<unsigned>(reach)));
    }
    return w;
}

// Long members cross the update points (1024, 2048, 4096, then every 4096),
// where offset tables grow and code tables change: a point read early or late
// shifts every later bit.
TEST(Pm2Decoding, RandomMembersAcrossTheUpdatePoints) {
    std::mt19937 rng(41);
    for (int round = 0; round < 6; ++round) {
        // Each member has at least 30000 bytes, so it passes every point up to 28672. Rounds
        // alternate between the two starting tables.
        const Pm2Writer w = randomPm2(rng, 30000 + rng() % 5000, round % 2);
        const std::string what = "round " + std::to_string(round);
        expectEveryPath<lhx::Pm2Decoding>("-pm2-", w.body(), static_cast<uint32_t>(w.produced()), {w.output(), ""},
                                          what);
    }
}

// A member that ends on a point needs no update bits after its last command.
TEST(Pm2Decoding, EndsOnAPointWithoutItsUpdate) {
    for (const size_t end : {1024u, 2048u, 4096u, 8192u, 12288u}) {
        // Each end is a multiple of 256, so copies of 256 land exactly on the point: four of them
        // for 1024. The body then stops after the last command, and a decoder that read the update
        // before checking the size would run out of bits.
        Pm2Writer w(0);
        while (w.produced() + 256 <= end) w.copy(256, 1);
        while (w.produced() < end) w.literal('x');
        ASSERT_EQ(w.produced(), end);
        expectEveryPath<lhx::Pm2Decoding>("-pm2-", w.body(), static_cast<uint32_t>(end), {w.output(), ""},
                                          std::to_string(end));
    }
}

TEST(Pm2Decoding, BodyCutAnywhereEndsTheOutputEarly) {
    std::mt19937 rng(43);
    const Pm2Writer w = randomPm2(rng, 5000, 1);
    const ByteVector body = w.body();
    const auto size = static_cast<uint32_t>(w.produced());
    for (size_t kept = 0; kept <= body.size(); ++kept) {
        const ByteVector cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(kept));
        // Unlike "-pm1-", no zeros stand in for lost bits, so no cut may cause a failure. The
        // walk's result is the reference for the two pulls below.
        const MemberBytes m = lhatest::walkMember("-pm2-", cut, size, 7);
        ASSERT_EQ(m.failure, "") << kept;
        ASSERT_EQ(w.output().compare(0, m.bytes.size(), m.bytes), 0) << kept;
        // Checks both directions: the whole body gives the full size, and losing even its last
        // byte gives less.
        ASSERT_EQ(m.bytes.size() == size, kept == body.size()) << kept;
        ASSERT_EQ(pull<lhx::Pm2Decoding>(cut, size, {SIZE_MAX}, false), m) << kept;
        ASSERT_EQ(pull<lhx::Pm2Decoding>(cut, size, {3, 1}, true), m) << kept;
    }
}

}  // namespace
