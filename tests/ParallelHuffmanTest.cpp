// The block-start search and the decoding of static-Huffman members in shares
// on several threads, held to the sequential decoder on the fixtures' bodies:
// intact, cut at every kind of place and damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "parallel/BlockStart.h"
#include "parallel/ParallelHuffman.h"
#include "decode/StaticHuffman.h"
#include "Crc16Reference.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Member {
    std::string fixture;
    lhx::StaticHuffmanParams params;
    Bytes body;
    int64_t size = 0;
};

// The first member of a level-0 fixture.
Member firstMember(const std::string& fixture, lhx::StaticHuffmanParams params) {
    std::ifstream file(std::string(LHX_TEST_DATA) + "/" + fixture, std::ios::binary);
    const Bytes archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto le32 = [&archive](size_t at) {
        return uint32_t{archive[at]} | uint32_t{archive[at + 1]} << 8 | uint32_t{archive[at + 2]} << 16 |
               uint32_t{archive[at + 3]} << 24;
    };
    const size_t headerLength = archive.at(0) + 2u;
    const uint32_t compSize = le32(7);
    Member member{fixture, params,
                  Bytes(archive.begin() + static_cast<std::ptrdiff_t>(headerLength),
                        archive.begin() + static_cast<std::ptrdiff_t>(headerLength + compSize)),
                  le32(11)};
    return member;
}

const std::vector<Member>& members() {
    static const std::vector<Member> all = [] {
        std::vector<Member> list;
        for (const char* method : {"lh4", "lh5", "lh6", "lh7"}) {
            const std::string fixture = std::string(method) + "-level0.lzh";
            const lhx::CompType type = method[2] == '4'   ? lhx::CompType::LH4
                                       : method[2] == '5' ? lhx::CompType::LH5
                                       : method[2] == '6' ? lhx::CompType::LH6
                                                          : lhx::CompType::LH7;
            list.push_back(firstMember(fixture, *lhx::staticHuffmanParams(type)));
        }
        return list;
    }();
    return all;
}

// A body handed over in input chunks of a given size, as the archive's input buffer does.
class ChunkSource : public lhx::ByteSource {
public:
    ChunkSource(const Bytes& bytes, size_t chunkSize) : bytes_(bytes), chunkSize_(chunkSize) {}
    std::span<const uint8_t> nextChunk() override {
        const size_t n = std::min(chunkSize_, bytes_.size() - at_);
        const std::span<const uint8_t> chunk(bytes_.data() + at_, n);
        at_ += n;
        return chunk;
    }

private:
    const Bytes& bytes_;
    size_t chunkSize_;
    size_t at_ = 0;
};

// The bytes, the failure, and the CRC-16 of the bytes once complete: as the
// pieces keep it, or as the sequential decoder's consumer computes it.
struct Outcome {
    std::string bytes;
    std::string failure;
    uint16_t crc = 0;
    bool operator==(const Outcome&) const = default;
};

template <class Decoding>
Outcome drain(Decoding& decoding, lhx::ByteSource& body) {
    Outcome outcome;
    try {
        for (;;) {
            const std::span<const uint8_t> piece = nextPiece(decoding, body);
            if (piece.empty()) break;
            outcome.bytes.append(piece.begin(), piece.end());
        }
    } catch (const lhx::Error& e) {
        outcome.failure = e.message();
    }
    return outcome;
}

Outcome sequential(const Member& m, const Bytes& body, int64_t size) {
    lhx::StaticHuffmanDecoding decoding(m.params, size);
    ChunkSource source(body, 65536);
    Outcome outcome = drain(decoding, source);
    if (outcome.failure.empty()) outcome.crc = testcrc::crc16BitByBit(outcome.bytes);
    return outcome;
}

Outcome inShares(const Member& m, const Bytes& body, int64_t size, lhx::SharePlan plan, size_t chunkSize = 65536) {
    lhx::ParallelHuffmanDecoding decoding(m.params, size, body.size(), plan);
    ChunkSource source(body, chunkSize);
    Outcome outcome = drain(decoding, source);
    if (outcome.failure.empty()) outcome.crc = decoding.crc();
    return outcome;
}

lhx::SharePlan plan(unsigned threads, uint64_t shareBytes, size_t stretchBytes = size_t{1} << 20) {
    return {threads, shareBytes, 0, stretchBytes};
}

// Where the body's blocks start, as the sequential decoder meets them.
std::vector<uint64_t> blockStarts(const Member& m) {
    lhx::BlockDecoder blocks;
    blocks.positionBits = m.params.positionBits;
    blocks.tokens = m.params.tokens;
    ChunkSource source(m.body, m.body.size());
    std::vector<uint64_t> starts;
    for (;;) {
        if (blocks.tokensLeft == 0) starts.push_back(blocks.bits.consumedBits());
        if (!lhx::nextToken(blocks, source)) break;
    }
    starts.pop_back();  // where the tokens end
    return starts;
}

lhx::BodySpan wholeBody(const Member& m) { return {m.body, 0, true}; }

TEST(BlockStartSearch, FindsEveryBlockStartOfTheFixtures) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.fixture);
        const std::vector<uint64_t> starts = blockStarts(m);
        EXPECT_GE(starts.size(), 3u);
        for (const uint64_t start : starts) {
            EXPECT_TRUE(lhx::blockStartPlausible(wholeBody(m), start, m.params.positionBits)) << start;
            const lhx::Stretch found = lhx::decodeSpeculatively(m.params, wholeBody(m), start, start + 1, 1 << 20);
            EXPECT_EQ(found.startBit, start);
            EXPECT_NE(found.end, lhx::StretchStop::NoStart);
        }
    }
}

// From a random bit, the search never passes the next block start; what it
// finds before it is a false start, which never matches where a block ends.
TEST(BlockStartSearch, RandomPositionsFindTheNextBlockStartOrRarelyAFalseOne) {
    std::mt19937_64 random(26);
    for (const Member& m : members()) {
        SCOPED_TRACE(m.fixture);
        const std::vector<uint64_t> starts = blockStarts(m);
        const std::set<uint64_t> startSet(starts.begin(), starts.end());
        int falseStarts = 0;
        constexpr int tries = 16;
        for (int k = 0; k < tries; ++k) {
            const uint64_t from = random() % (starts.back() - 1) + 1;
            const uint64_t next = *std::lower_bound(starts.begin(), starts.end(), from);
            const lhx::Stretch found = lhx::decodeSpeculatively(m.params, wholeBody(m), from, next + 1, 1 << 20);
            ASSERT_NE(found.end, lhx::StretchStop::NoStart);
            EXPECT_LE(found.startBit, next);
            if (found.startBit != next) {
                ++falseStarts;
                EXPECT_EQ(startSet.count(found.startBit), 0u);
            }
        }
        EXPECT_LE(falseStarts, tries / 8);
    }
}

// A block's first fields as an encoder writes them: a token count, then a
// code-length table that fills the code space (lengths up to 15, zeros among
// them, a run of zeros after the third) or the one-symbol form with a symbol
// count its length fills.
void writeTableStart(lhatest::BitWriter& out, std::mt19937_64& random) {
    out.value(1 + random() % 65535, 16);
    if (random() % 8 == 0) {
        const uint64_t bits = 1 + random() % 8;
        out.value(0, 5).value(bits + 2, 5).value(uint64_t{1} << bits, 9);
        return;
    }
    std::vector<int64_t> lengths{1, 1};
    const size_t codes = 2 + random() % 12;
    while (lengths.size() < codes) {
        const size_t split = random() % lengths.size();
        if (lengths[split] == 15) continue;
        lengths.push_back(++lengths[split]);
    }
    while (lengths.size() < 19 && random() % 3 != 0) lengths.push_back(0);
    std::shuffle(lengths.begin(), lengths.end(), random);
    size_t run = 0;
    while (lengths.size() > 3 && run < 3 && 3 + run < lengths.size() && lengths[3 + run] == 0) ++run;
    out.value(lengths.size(), 5);
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (i >= 3 && i < 3 + run) continue;
        lhatest::BlockWriter::lengthField(out, lengths[i]);
        if (i == 2) out.value(run, 2);
    }
}

// The search judges whole batches of positions at once: each position as the
// quick test judges it alone, on bytes full of table starts, random bytes and a
// real body, at every bit alignment.
TEST(BlockStartSearch, BatchesJudgeEveryPositionAsTheQuickTest) {
    std::mt19937_64 random(15);
    lhatest::BitWriter crafted;
    std::vector<uint64_t> starts;
    while (crafted.size() < 100000) {
        crafted.value(random(), static_cast<int>(random() % 64));
        starts.push_back(crafted.size());
        writeTableStart(crafted, random);
    }
    crafted.value(random(), 64);
    Bytes noise(32768);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    const Bytes tables = crafted.bytes();
    for (const uint64_t start : starts) {
        if (start / 8 + lhx::quickBytes > tables.size()) break;
        EXPECT_TRUE(lhx::quickBlockStart(tables.data(), start)) << start;
    }
    const auto batch = std::make_unique<lhx::QuickBatch>();
    for (const Bytes* bytes : std::initializer_list<const Bytes*>{&tables, &noise, &members()[1].body}) {
        int differ = 0;
        int passed = 0;
        for (uint64_t bit = 0; bit / 8 + lhx::QuickBatch::bytesNeeded <= bytes->size();
             bit += lhx::QuickBatch::positions + 1) {
            batch->judge(bytes->data(), bit);
            for (size_t k = 0; k < lhx::QuickBatch::positions; ++k) {
                const bool quick = lhx::quickBlockStart(bytes->data(), bit + k);
                differ += (batch->nextPassed(k) == k) != quick;
                passed += quick;
            }
        }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(passed, 0);
    }
}

// The quick test is a necessary condition of the full one.
TEST(BlockStartSearch, TheQuickTestPassesWhereverTheFullOneDoes) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.fixture);
        int plausible = 0;
        for (uint64_t bit = 0; bit < 8 * 32768; ++bit) {
            if (!lhx::blockStartPlausible(wholeBody(m), bit, m.params.positionBits)) continue;
            ++plausible;
            EXPECT_TRUE(lhx::quickBlockStart(m.body.data(), bit)) << bit;
        }
        EXPECT_GT(plausible, 0);
    }
}

// Block starts whose symbol lengths go through code-length codes of 1 to 10 bits
// (short codes are read by a table, long ones bit by bit) are plausible, and
// not once the span ends before their tables do.
TEST(BlockStartSearch, ReadsSymbolLengthsThroughShortAndLongCodes) {
    const std::vector<int64_t> longFirst{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};
    const std::vector<int64_t> shortFirst(longFirst.rbegin(), longFirst.rend());
    std::vector<int64_t> sevens(128, 7);
    sevens.resize(228, 0);
    for (const auto& codeLengths : {longFirst, shortFirst}) {
        for (const auto& symbolLengths : {std::vector<int64_t>(256, 8), sevens}) {
            lhatest::BitWriter out;
            lhatest::BlockWriter block(out, 4);
            block.begin(1, symbolLengths, lhatest::equalLengths({0, 1, 2, 3}, 2), codeLengths);
            const size_t tableBits = out.size();
            out.value(0, 64);
            const Bytes bytes = out.bytes();
            EXPECT_TRUE(lhx::blockStartPlausible({bytes, 0, false}, 0, 4));
            for (size_t cut = 0; cut * 8 < tableBits; ++cut) {
                EXPECT_FALSE(lhx::blockStartPlausible({std::span(bytes).first(cut), 0, false}, 0, 4)) << cut;
            }
        }
    }
}

TEST(ParallelHuffman, GivesTheSequentialBytesForEveryPlan) {
    struct Case {
        unsigned threads;
        uint64_t shareBytes;
        size_t stretchBytes;
        size_t chunkSize;
    };
    const Case cases[] = {
        {2, 65536, 1 << 20, 65536},  // shares larger than most blocks
        {4, 20000, 1 << 20, 4096},   // shares of a few blocks, read in small chunks
        {3, 3000, 1 << 20, 65536},   // shares within one block: mostly no start found
        {2, 40000, 10000, 65536},    // shares too large for one stretch: continued in order
        {8, 777, 5000, 1000},
    };
    for (const Member& m : members()) {
        const Outcome expected = sequential(m, m.body, m.size);
        ASSERT_EQ(expected.failure, "");
        for (const Case& c : cases) {
            SCOPED_TRACE(m.fixture + " threads " + std::to_string(c.threads) + " share " +
                         std::to_string(c.shareBytes));
            EXPECT_TRUE(inShares(m, m.body, m.size, plan(c.threads, c.shareBytes, c.stretchBytes), c.chunkSize) ==
                        expected);
        }
    }
}

// A decoding given up part way, while its shares' threads decode, wait for room
// or wait for the window before them, ends: every thread stops at its next
// step and the decoding's end waits for it (a thread that missed its wakeup
// would hang the test, in some rounds of ten). The bytes handed out before are
// the sequential ones.
TEST(ParallelHuffman, EndsWhenGivenUpPartWay) {
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        for (const Member& m : members()) {
            SCOPED_TRACE(m.fixture);
            const Outcome expected = sequential(m, m.body, m.size);
            for (const lhx::SharePlan& p : {plan(8, 777, 5000), plan(4, 20000, 16384), plan(3, 3000)}) {
                for (const size_t piecesTaken : {size_t{0}, size_t{1}, size_t{7}}) {
                    lhx::ParallelHuffmanDecoding decoding(m.params, m.size, m.body.size(), p);
                    ChunkSource source(m.body, 4096);
                    std::string bytes;
                    for (size_t k = 0; k < piecesTaken; ++k) {
                        const std::span<const uint8_t> piece = nextPiece(decoding, source);
                        bytes.append(piece.begin(), piece.end());
                    }
                    EXPECT_EQ(bytes, expected.bytes.substr(0, bytes.size()));
                }
            }
        }
    }
}

// Block A's literals are the bytes of two more blocks B B, so a search that
// starts in A's tables meets a start inside A that passes every test but is
// false. The share that finds it is decoded again from where A really ends.
TEST(ParallelHuffman, CorrectsAFalseStart) {
    lhatest::BitWriter inner;
    lhatest::literalBlock(inner, {'b', 'l', 'o', 'c', 'k'});
    lhatest::literalBlock(inner, {'b', 'l', 'o', 'c', 'k'});
    const Bytes embedded = inner.bytes();

    lhatest::BitWriter body;
    const Bytes prefix(100, 'p');
    lhatest::literalBlock(body, prefix);
    const uint64_t outerStart = body.size();
    lhatest::literalBlock(body, embedded);
    const uint64_t outerEnd = body.size();
    lhatest::literalBlock(body, {'t', 'a', 'i', 'l'});
    Member m{"crafted", *lhx::staticHuffmanParams(lhx::CompType::LH5), body.bytes(),
             static_cast<int64_t>(prefix.size() + embedded.size() + 4)};

    // Share 1 starts in A's tables, and A ends inside it.
    const uint64_t shareBytes = outerStart / 8 + 2;
    ASSERT_LT(outerEnd, 2 * shareBytes * 8);
    const lhx::Stretch found = lhx::decodeSpeculatively(m.params, wholeBody(m), shareBytes * 8, outerEnd + 1, 1 << 20);
    ASSERT_NE(found.end, lhx::StretchStop::NoStart);
    EXPECT_GT(found.startBit, outerStart);
    EXPECT_LT(found.startBit, outerEnd);

    const Outcome expected = sequential(m, m.body, m.size);
    EXPECT_EQ(expected.failure, "");
    EXPECT_EQ(expected.bytes,
              std::string(prefix.begin(), prefix.end()) + std::string(embedded.begin(), embedded.end()) + "tail");
    for (const size_t chunkSize : {size_t{1}, size_t{7}, size_t{4096}}) {
        EXPECT_TRUE(inShares(m, m.body, m.size, plan(2, shareBytes), chunkSize) == expected);
    }
}

// A body whose output repeats a period of almost a window: after the first
// blocks, every token copies from a period back, so a share decoded ahead never
// leaves its markers by itself. Once the output reaches it, the window before
// it is handed over and its thread goes on in plain bytes: the bytes must be
// the sequential ones, through the markers of every stretch before that. With
// -lh7-'s window, a period of 65500 reaches positions of the window before a
// share that no 16-bit marker names: such a share stops and is decoded again.
TEST(ParallelHuffman, SharesAheadGoOnInBytesOnceTheWindowBeforeThemIsKnown) {
    struct Case {
        lhx::CompType type;
        int64_t period;
    };
    for (const Case& c : {Case{lhx::CompType::LH5, 8000}, Case{lhx::CompType::LH7, 65500}}) {
        const lhx::StaticHuffmanParams params = *lhx::staticHuffmanParams(c.type);
        SCOPED_TRACE("period " + std::to_string(c.period));
        std::mt19937_64 random(126);
        Bytes seed(static_cast<size_t>(c.period));
        for (uint8_t& b : seed) b = static_cast<uint8_t>(random());

        // Literals of 9 bits and the copy of 256 bytes of 1 bit fill the code
        // space, as the position code's two codes of 1 bit do, so that the
        // search takes these blocks for what they are.
        std::vector<int64_t> symbolLengths(510, 0);
        std::fill(symbolLengths.begin(), symbolLengths.begin() + 256, 9);
        symbolLengths[256 + 253] = 1;
        const int positionCode = static_cast<int>(std::bit_width(static_cast<uint64_t>(c.period - 1)));
        std::vector<int64_t> positionLengths(static_cast<size_t>(positionCode + 1), 0);
        positionLengths[0] = 1;
        positionLengths[static_cast<size_t>(positionCode)] = 1;
        const std::vector<int64_t> codeLengthLengths = {3, 3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 2};
        lhatest::BitWriter body;
        for (size_t at = 0; at < seed.size(); at += 4000) {
            const size_t end = std::min(seed.size(), at + 4000);
            lhatest::BlockWriter writer(body, params.positionBits);
            writer.begin(static_cast<unsigned>(end - at), symbolLengths, positionLengths, codeLengthLengths);
            for (size_t k = at; k < end; ++k) writer.literal(seed[k]);
        }
        constexpr int blocks = 60;
        constexpr unsigned copiesPerBlock = 150;
        for (int block = 0; block < blocks; ++block) {
            lhatest::BlockWriter writer(body, params.positionBits);
            writer.begin(copiesPerBlock, symbolLengths, positionLengths, codeLengthLengths);
            for (unsigned k = 0; k < copiesPerBlock; ++k) writer.copy(256, c.period);
        }
        const int64_t size = c.period + int64_t{blocks} * copiesPerBlock * 256;
        const Member m{"crafted", params, body.bytes(), size};

        const Outcome expected = sequential(m, m.body, m.size);
        ASSERT_EQ(expected.failure, "");
        for (int64_t at = c.period; at < size; at += 4096) {
            ASSERT_EQ(expected.bytes[static_cast<size_t>(at)],
                      static_cast<char>(seed[static_cast<size_t>(at % c.period)]));
        }
        const uint64_t bodyBytes = m.body.size();
        for (const auto& p :
             {plan(2, bodyBytes / 20, 16384), plan(3, bodyBytes / 45, 40000), plan(4, bodyBytes / 15, 1 << 20)}) {
            SCOPED_TRACE("share " + std::to_string(p.shareBytes) + " stretch " + std::to_string(p.stretchBytes));
            EXPECT_TRUE(inShares(m, m.body, m.size, p) == expected);
        }
        if (c.type != lhx::CompType::LH5) continue;
        // The window passes from share to share on their own threads: each share
        // that waits with its stretches full of markers resolves them once the
        // share before it has decoded to its end, before the caller's thread
        // reaches it. The caller resolves only what it meets first.
        lhx::ParallelHuffmanDecoding decoding(params, size, bodyBytes, plan(4, bodyBytes / 40, 16384));
        ChunkSource source(m.body, 65536);
        const Outcome got = drain(decoding, source);
        EXPECT_TRUE(got.bytes == expected.bytes);
        EXPECT_EQ(decoding.crc(), expected.crc);
        EXPECT_GT(decoding.stats().resolvedOnShares, 0u);
    }
}

// Shares far smaller than the blocks search more than they save: with a
// search fraction, such a member goes on in sequence after its first shares,
// with the same bytes and failures; shares as large as several blocks go on.
TEST(ParallelHuffman, GivesUpSharesThatSearchTooFar) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.fixture);
        const Outcome expected = sequential(m, m.body, m.size);
        const std::vector<uint64_t> starts = blockStarts(m);
        const uint64_t meanBlockBytes = m.body.size() / starts.size();
        const uint64_t tiny = std::max<uint64_t>(meanBlockBytes / 4, 64);
        for (const uint64_t shareBytes : {tiny, meanBlockBytes * 16}) {
            lhx::SharePlan p = plan(4, shareBytes, 8192);
            p.searchFraction = 8;
            lhx::ParallelHuffmanDecoding decoding(m.params, m.size, m.body.size(), p);
            ChunkSource source(m.body, 65536);
            Outcome got = drain(decoding, source);
            got.crc = decoding.crc();
            EXPECT_TRUE(got == expected) << "share " << shareBytes;
            EXPECT_EQ(decoding.stats().searchGaveUp, shareBytes == tiny)
                << "share " << shareBytes << ", blocks of " << meanBlockBytes << " bytes";
        }
    }
}

// Damage anywhere, a body cut short and sizes that disagree with the body:
// the same bytes before the same failure.
TEST(ParallelHuffman, FailsWhereTheSequentialDecoderFails) {
    std::mt19937_64 random(2612);
    for (const Member& m : members()) {
        for (int variant = 0; variant < 12; ++variant) {
            Bytes body = m.body;
            int64_t size = m.size;
            switch (variant % 4) {
            case 0:  // a flipped byte in a later share
                body[body.size() / 2 + random() % (body.size() / 2)] ^= static_cast<uint8_t>(1 + random() % 255);
                break;
            case 1:  // a run of garbage
                for (size_t k = random() % body.size(), n = 0; k < body.size() && n < 64; ++k, ++n) {
                    body[k] = static_cast<uint8_t>(random());
                }
                break;
            case 2:  // cut short
                body.resize(body.size() - 1 - random() % (body.size() / 2));
                break;
            default:  // more or fewer bytes than the body makes
                size = variant % 8 == 7 ? size + 1 + static_cast<int64_t>(random() % 70000) : size / 2 + 1;
                break;
            }
            const Outcome expected = sequential(m, body, size);
            for (const auto& p : {plan(2, 16384), plan(4, 5000, 20000)}) {
                SCOPED_TRACE(m.fixture + " variant " + std::to_string(variant) + " share " +
                             std::to_string(p.shareBytes));
                const Outcome got = inShares(m, body, size, p);
                EXPECT_EQ(got.failure, expected.failure);
                EXPECT_EQ(got.bytes.size(), expected.bytes.size());
                EXPECT_TRUE(got.bytes == expected.bytes);
            }
        }
    }
}

}  // namespace
