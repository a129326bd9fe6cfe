#include "decode/Pmarc.h"

#include <algorithm>
#include <string>

#include "common/CanonicalCode.h"
#include "common/Error.h"

namespace lhx {

namespace {

constexpr int32_t blockBytes = 32768;

// ------------------------------------------------------------------ bit sources

// Bits taken from a refilled window that holds every bit a command can need:
// the fast paths.
struct WindowBits {
    static constexpr bool careful = false;
    BitState s;
    static bool stopped() { return false; }
    uint32_t get(int32_t n) {
        const uint32_t v = peekBits(s, n);
        dropBits(s, n);
        return v;
    }
};

// Past its body, a "-pm1-" member reads at most this many zero bits: the 5 of
// its row and the 35 of one step, the longest (a copy: flag 1, selector 3,
// count 18, distance 13). A writer that leaves out the bits of its last step
// still decodes in full, and so does every "-pm1-" member of the test
// archives, whose last steps all end inside their bodies. Endless zeros would
// let a tiny body claim any size: copies of 2 bytes at distance 1, each from 8
// to 10 zero bits, up to the size in the header.
constexpr int32_t pm1PaddingBits = 5 + 35;

// Bits read one at a time, zeros once the body has ended: "-pm1-"'s careful
// path. Once more than pm1PaddingBits zeros are read, stopped() holds and the
// output ends.
struct ZeroPaddedBits {
    static constexpr bool careful = true;
    BitState& s;
    ByteSource& body;
    int32_t& paddingBits;
    bool stopped() const { return paddingBits > pm1PaddingBits; }
    uint32_t get(int32_t n) {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
            const BitsRead r = getBits(1, s, body);
            v = v << 1 | (r.value > 0 ? 1u : 0u);
            if (r.value < 0) ++paddingBits;
            s = r.state;
        }
        return v;
    }
};

// Bits that may run short, which ends the output: "-pm2-"'s careful path. After
// a shortage every read gives 0 and stopped() holds.
struct ShortBits {
    static constexpr bool careful = true;
    BitState& s;
    ByteSource& body;
    bool shortage = false;
    bool stopped() const { return shortage; }
    uint32_t get(int32_t n) {
        if (shortage) return 0;
        const BitsRead r = getBits(n, s, body);
        s = r.state;
        if (r.value < 0) {
            shortage = true;
            return 0;
        }
        return static_cast<uint32_t>(r.value);
    }
};

// ------------------------------------------------------------------ -pm1-

constexpr int32_t pm1RingBytes = 16384;  // distances reach 10816 back
constexpr int32_t pm1LongestCopy = 244;
constexpr int32_t pm1Slack = pm1LongestCopy + 16;
constexpr int32_t pm1LongestRun = 216;

// The literal range codes, one row per start field t; "a|b" gives a range two
// codes. Row 31 has no code: every literal is of range 0 and reads no bits.
constexpr std::array<std::array<const char*, 6>, 31> rangeCodeText{{
    {"0000", "0001", "001", "01", "10", "11"},
    {"000", "001", "010", "10", "11", "011"},
    {"000", "001", "01", "10", "110", "111"},
    {"00", "010", "011", "10", "110", "111"},
    {"00", "010", "10", "011", "110", "111"},
    {"00", "010", "10", "11", "0110", "0111"},
    {"00", "01", "100", "101", "110", "111"},
    {"00", "01", "100", "11", "1010", "1011"},
    {"00", "01", "10", "110", "1110", "1111"},
    {"0", "1000", "101", "110", "111", "1001"},
    {"0", "1000", "101", "11", "10010", "10011"},
    {"0", "1000", "1001", "101", "110", "111"},
    {"0", "100", "1010", "110", "111", "1011"},
    {"0", "100", "101", "110", "1110", "1111"},
    {"0", "100", "11", "1010", "10110", "10111"},
    {"0", "10", "1100", "1101", "1110", "1111"},
    {"0", "10", "110", "1110", "11110", "11111"},
    {"", "", "01", "000|10", "001|11", ""},
    {"00", "010", "10", "11", "011", ""},
    {"00", "01", "10", "110", "111", ""},
    {"0", "1000", "101", "11", "1001", ""},
    {"0", "100", "101", "110", "111", ""},
    {"0", "100", "11", "1010", "1011", ""},
    {"0", "10", "110", "1110", "1111", ""},
    {"000", "001", "01", "1", "", ""},
    {"00", "010", "1", "011", "", ""},
    {"00", "01", "10", "11", "", ""},
    {"0", "100", "11", "101", "", ""},
    {"0", "10", "110", "111", "", ""},
    {"0", "10", "11", "", "", ""},
    {"0", "1", "", "", "", ""},
}};

struct RangeCode {
    uint8_t range;
    uint8_t length;  // 0 only in row 31
};
constexpr int32_t rangeCodeBits = 5;

// Per row, by the next 5 bits: the range whose code begins them, and its length.
constexpr std::array<std::array<RangeCode, 32>, 32> rangeCodes = [] {
    std::array<std::array<RangeCode, 32>, 32> table{};
    for (size_t t = 0; t < rangeCodeText.size(); ++t) {
        for (uint8_t r = 0; r < 6; ++r) {
            for (const char* p = rangeCodeText[t][r]; *p != '\0';) {
                uint32_t code = 0;
                uint8_t length = 0;
                for (; *p == '0' || *p == '1'; ++p, ++length) code = code << 1 | static_cast<uint32_t>(*p - '0');
                if (*p == '|') ++p;
                const uint32_t free = rangeCodeBits - length;
                for (uint32_t j = 0; j < (1u << free); ++j) table[t][(code << free) | j] = {r, length};
            }
        }
    }
    return table;
}();

// Each row but the last is a complete prefix code: its codes cover the 5-bit
// values exactly once.
static_assert([] {
    for (size_t t = 0; t < rangeCodeText.size(); ++t) {
        uint32_t covered = 0;
        for (const char* text : rangeCodeText[t]) {
            for (const char* p = text; *p != '\0'; ++p) {
                uint32_t length = 0;
                for (; *p == '0' || *p == '1'; ++p) ++length;
                covered += 1u << (rangeCodeBits - length);
                if (*p == '\0') break;
            }
        }
        if (covered != 32) return false;
        for (const RangeCode& e : rangeCodes[t]) {
            if (e.length == 0) return false;
        }
    }
    return true;
}());

constexpr std::array<uint32_t, 6> rangeBase{0, 16, 32, 64, 128, 192};
constexpr std::array<int32_t, 6> rangeExtraBits{4, 4, 5, 6, 6, 6};

template <class In>
uint32_t pm1Range(int32_t row, In& in) {
    const std::array<RangeCode, 32>& codes = rangeCodes[static_cast<size_t>(row)];
    if constexpr (In::careful) {
        // The code read so far matches when the code of the 5-bit values it begins has its length.
        uint32_t code = 0;
        for (int32_t length = 0;; ++length) {
            const RangeCode e = codes[code << (rangeCodeBits - length)];
            if (e.length == length) return e.range;
            code = code << 1 | in.get(1);
        }
    } else {
        const RangeCode e = codes[peekBits(in.s, rangeCodeBits)];
        dropBits(in.s, e.length);
        return e.range;
    }
}

template <class In>
int32_t pm1RunLength(In& in) {
    const uint32_t a = in.get(2);
    if (a <= 2) return static_cast<int32_t>(a + 1);
    const uint32_t b = in.get(3);
    if (b <= 6) return static_cast<int32_t>(b + 4);
    const uint32_t c = in.get(4);
    if (c <= 13) return static_cast<int32_t>(c + 11);
    if (c == 14) return static_cast<int32_t>(25 + in.get(6));
    return static_cast<int32_t>(89 + in.get(7));
}

// The copy selector, whose code grows with the bytes produced.
template <class In>
int32_t pm1Selector(uint64_t produced, In& in) {
    if (produced < 64) return in.get(1) == 0 ? 0 : 2;
    if (produced < 576) {
        constexpr std::array<int32_t, 4> byCode{0, 1, 3, 2};
        return byCode[in.get(2)];
    }
    if (in.get(1) == 0) return in.get(1) == 0 ? static_cast<int32_t>(in.get(1)) : 4;
    if (in.get(1) == 0) return 3;
    if (produced < 2624) return 2;
    return in.get(1) == 0 ? 5 : 2;
}

template <class In>
int32_t pm1CopyCount(In& in) {
    const uint32_t a = in.get(2);
    if (a <= 2) return static_cast<int32_t>(a + 3);
    const uint32_t b = in.get(3);
    if (b <= 4) return static_cast<int32_t>(b + 6);
    if (b == 5) return static_cast<int32_t>(11 + in.get(2));
    if (b == 6) return static_cast<int32_t>(15 + in.get(3));
    const uint32_t c = in.get(6);
    if (c <= 61) return static_cast<int32_t>(c + 23);
    if (c == 62) return static_cast<int32_t>(85 + in.get(5));
    return static_cast<int32_t>(117 + in.get(7));
}

// The distance field h of selector s: a band's base and a width that grows with
// the bytes produced, up to what the band can reach.
template <class In>
uint32_t pm1DistanceField(int32_t s, uint64_t produced, In& in) {
    const auto widthAbove = [produced](int32_t bits, std::initializer_list<uint64_t> bounds) {
        for (const uint64_t bound : bounds) {
            if (produced < bound) return bits;
            ++bits;
        }
        return bits;
    };
    switch (s) {
    case 0:
    case 2:
        return in.get(6);
    case 1:
        return 64 + in.get(8);
    case 3:
        return 64 + in.get(produced < 320 ? 8 : 9);
    case 4:
        return 576 + in.get(widthAbove(8, {832, 1088, 1600}));
    default:
        return 2624 + in.get(widthAbove(8, {2880, 3136, 3648, 4672, 6720}));
    }
}

// One literal of a run, or one copy. The fast path (WindowBits) gives nullptr,
// having changed nothing, where the careful one stops the program; the careful
// one gives nullptr where its bits reach too far past the body.
template <class In>
uint8_t* pm1Step(Pm1Decoding& d, In& in, uint8_t* out) {
    const uint64_t produced = d.output.positionOf(out);
    int32_t literalsLeft = d.literalsLeft;
    bool copyFollows = d.copyFollows;
    if (literalsLeft == 0 && !copyFollows) {
        if (in.get(1) == 1) {
            literalsLeft = pm1RunLength(in);
            copyFollows = literalsLeft < pm1LongestRun;
        } else {
            copyFollows = true;
        }
    }
    if (literalsLeft > 0) {
        const uint32_t range = pm1Range(d.rangeRow, in);
        const uint8_t v = d.recency.at(rangeBase[range] + in.get(rangeExtraBits[range]));
        if (in.stopped()) return nullptr;
        *out = v;
        d.recency.use(v);
        d.literalsLeft = literalsLeft - 1;
        d.copyFollows = copyFollows;
        return out + 1;
    }
    const int32_t s = pm1Selector(produced, in);
    const int32_t count = s <= 1 ? 2 : pm1CopyCount(in);
    const uint32_t h = pm1DistanceField(s, produced, in);
    if (in.stopped()) return nullptr;
    if (h >= produced) {
        if constexpr (In::careful) fail("PM1: copy reaches before the first byte: " + std::to_string(h + 1));
        return nullptr;
    }
    d.literalsLeft = 0;
    d.copyFollows = false;
    for (int32_t k = 0; k < count; ++k) {
        out[k] = out[k - static_cast<int32_t>(h) - 1];
        d.recency.use(out[k]);
    }
    return out + count;
}

uint8_t* pm1Steps(Pm1Decoding& d, uint8_t* out, const uint8_t* limit) {
    if (d.rangeRow < 0) return out;
    WindowBits in{d.bits};
    while (out < limit && in.s.end - in.s.next >= 8) {
        const BitState before = in.s;
        refillFromChunk(in.s);  // a step reads at most 35 bits
        uint8_t* const next = pm1Step(d, in, out);
        if (next == nullptr) {
            in.s = before;
            break;
        }
        out = next;
    }
    d.bits = in.s;
    return out;
}

uint8_t* pm1CarefulStep(Pm1Decoding& d, ByteSource& body, uint8_t* out) {
    ZeroPaddedBits in{d.bits, body, d.paddingBits};
    if (d.rangeRow < 0) d.rangeRow = static_cast<int32_t>(in.get(5));
    return pm1Step(d, in, out);
}

// ------------------------------------------------------------------ -pm2-

constexpr int32_t pm2RingBytes = 8192;
constexpr int32_t pm2LongestCopy = 256;
constexpr int32_t pm2Slack = pm2LongestCopy + 16;
constexpr int32_t pm2CodeSymbols = 31;

constexpr std::array<uint32_t, 8> literalBase{0, 8, 16, 32, 64, 96, 128, 192};
constexpr std::array<int32_t, 8> literalExtraBits{3, 3, 4, 5, 5, 5, 6, 6};

struct LongCount {
    int32_t base;
    int32_t bits;
};
constexpr std::array<LongCount, 5> longCounts{{{17, 3}, {25, 3}, {33, 5}, {65, 6}, {129, 7}}};  // symbols 23 to 27

// A symbol of `code`, or -1: for the careful path when the body runs short, for
// the fast path wherever the careful one must look (a table that fails, bits
// without a code).
int32_t pm2Decode(const Pm2Code& code, const char* which, ShortBits& in) {
    if (in.stopped()) return -1;
    switch (code.kind) {
    case Pm2Code::Kind::Single:
        return code.single;
    case Pm2Code::Kind::Empty:
        fail(std::string("PM2: table without codes: ") + which);
    case Pm2Code::Kind::OverFull:
        fail(std::string("PM2: over-full table: ") + which);
    case Pm2Code::Kind::Codes:
        break;
    }
    std::array<char, Pm2Code::maxLength> read{};
    uint32_t offset = 0;  // of the bits read from the first code of their length
    for (int32_t length = 1; length <= code.longest; ++length) {
        const auto l = static_cast<size_t>(length);
        const uint32_t bit = in.get(1);
        if (in.stopped()) return -1;
        read[l - 1] = static_cast<char>('0' + bit);
        offset = 2 * (offset - code.count[l - 1]) + bit;
        if (offset < code.count[l]) return code.symbols[code.firstIndex[l] + offset];
        if (offset - code.count[l] >= code.longer[l]) fail("PM2: bits without a code: " + std::string(read.data(), l));
    }
    fail("PM2: bits without a code");  // unreachable: no code continues beyond the longest
}

int32_t pm2Decode(const Pm2Code& code, const char*, WindowBits& in) {
    if (code.kind == Pm2Code::Kind::Single) return code.single;
    if (code.kind != Pm2Code::Kind::Codes || code.longest > Pm2Code::lookupBits) return -1;
    const uint16_t e = code.lookup[peekBits(in.s, code.longest)];
    if (e == 0) return -1;
    dropBits(in.s, e & 0xF);
    return e >> 4;
}

bool stopped(const ShortBits& in) { return in.stopped(); }
bool stopped(const WindowBits&) { return false; }

// One literal or one copy; nullptr where the body ran short (careful) or the
// careful path must take over (fast, having changed nothing).
template <class In>
uint8_t* pm2Command(Pm2Decoding& d, In& in, uint8_t* out) {
    const int32_t c = pm2Decode(d.codes, "code", in);
    if (c < 0) return nullptr;
    if (c <= 7) {
        const uint32_t place = literalBase[static_cast<size_t>(c)] + in.get(literalExtraBits[static_cast<size_t>(c)]);
        if (stopped(in)) return nullptr;
        const uint8_t v = d.recency.at(place);
        *out = v;
        d.recency.use(v);
        return out + 1;
    }
    if (c >= 29) {
        if constexpr (In::careful) fail("PM2: code without a meaning: " + std::to_string(c));
        return nullptr;
    }
    int32_t count = pm2LongestCopy;
    uint32_t distance = 1;
    if (c < 28) {
        if (c <= 22) {
            count = c - 6;
        } else {
            const LongCount& longer = longCounts[static_cast<size_t>(c - 23)];
            count = longer.base + static_cast<int32_t>(in.get(longer.bits));
        }
        if (stopped(in)) return nullptr;
        uint32_t o = 0;
        if (c == 8) {
            o = in.get(6);
        } else {
            const int32_t q = pm2Decode(d.offsets, "offset", in);
            if (q < 0) return nullptr;
            o = q == 0 ? in.get(6) : (1u << (q + 5)) + in.get(q + 5);
        }
        if (stopped(in)) return nullptr;
        distance = o + 1;
    }
    for (int32_t k = 0; k < count; ++k) {
        out[k] = out[k - static_cast<int64_t>(distance)];
        d.recency.use(out[k]);
    }
    return out + count;
}

// Reads a code table; false when the body ran short.
bool readCodeTable(Pm2Decoding& d, ShortBits& in) {
    const uint32_t n = in.get(5);
    const uint32_t m = in.get(3);
    if (in.stopped()) return false;
    // With fewer than 10 symbols no copy needs a distance band, nor with symbol 28 alone.
    d.offsetTableUsed = n >= 10 && !(n == 29 && m == 0);
    if (m == 0) {
        d.codes.kind = n == 0 ? Pm2Code::Kind::Empty : Pm2Code::Kind::Single;
        d.codes.single = static_cast<uint8_t>(n == 0 ? 0 : n - 1);
        return true;
    }
    const auto w = static_cast<int32_t>(in.get(3));
    std::array<uint8_t, pm2CodeSymbols> lengths{};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = in.get(w);
        lengths[i] = static_cast<uint8_t>(v == 0 ? 0 : m + v - 1);
    }
    if (in.stopped()) return false;
    buildPm2Code(d.codes, std::span<const uint8_t>(lengths.data(), n));
    return true;
}

// Reads an offset table of `entries` symbols where the code table has one; false when the body ran short.
bool readOffsetTable(Pm2Decoding& d, ShortBits& in, int32_t entries) {
    if (!d.offsetTableUsed) return true;
    std::array<uint8_t, 8> lengths{};
    for (int32_t i = 0; i < entries; ++i) lengths[static_cast<size_t>(i)] = static_cast<uint8_t>(in.get(3));
    if (in.stopped()) return false;
    const std::span<const uint8_t> used(lengths.data(), static_cast<size_t>(entries));
    if (std::count_if(used.begin(), used.end(), [](uint8_t l) { return l != 0; }) == 1) {
        d.offsets.kind = Pm2Code::Kind::Single;
        d.offsets.single = static_cast<uint8_t>(
            std::find_if(used.begin(), used.end(), [](uint8_t l) { return l != 0; }) - used.begin());
        return true;
    }
    buildPm2Code(d.offsets, used);
    return true;
}

// The table update at `point` bytes; false when the body ran short.
bool readUpdate(Pm2Decoding& d, ShortBits& in, uint64_t point) {
    if (point == 1024) return readOffsetTable(d, in, 6);
    if (point == 2048) return readOffsetTable(d, in, 7);
    const uint32_t f = in.get(1);
    if (in.stopped()) return false;
    if (f == 1 && !readCodeTable(d, in)) return false;
    if (point == 4096 || f == 1) return readOffsetTable(d, in, 8);
    return true;
}

uint64_t pointAfter(uint64_t point) { return point < 4096 ? point * 2 : point + 4096; }

uint8_t* pm2Commands(Pm2Decoding& d, uint8_t* out, const uint8_t* limit) {
    if (!d.started) return out;
    WindowBits in{d.bits};
    uint8_t* const entry = out;
    const uint64_t produced = d.output.positionOf(out);
    // Commands from a refill each (at most 39 bits), until an update is due.
    while (out < limit && produced + static_cast<uint64_t>(out - entry) < d.nextPoint && in.s.end - in.s.next >= 8) {
        const BitState before = in.s;
        refillFromChunk(in.s);
        uint8_t* const next = pm2Command(d, in, out);
        if (next == nullptr) {
            in.s = before;
            break;
        }
        out = next;
    }
    d.bits = in.s;
    return out;
}

uint8_t* pm2CarefulCommand(Pm2Decoding& d, ByteSource& body, uint8_t* out) {
    ShortBits in{d.bits, body};
    if (!d.started) {
        in.get(1);  // unused
        if (in.stopped() || !readCodeTable(d, in) || !readOffsetTable(d, in, 5)) return nullptr;
        d.started = true;
    } else if (d.output.positionOf(out) >= d.nextPoint) {
        // A command is at most 256 bytes and the points lie at least 1024 apart: one point at a time.
        if (!readUpdate(d, in, d.nextPoint)) return nullptr;
        d.nextPoint = pointAfter(d.nextPoint);
    }
    return pm2Command(d, in, out);
}

// A piece built by the fast and careful steps given. A failure of a careful step
// ends the piece with the bytes before it; the next call raises it.
template <class Decoding, class FastRun, class CarefulItem>
std::span<const uint8_t> nextPieceRaisingLate(Decoding& d, FastRun&& fastRun, CarefulItem&& carefulItem) {
    d.pendingFailure.get();
    const std::span<const uint8_t> piece = d.output.nextPiece(d.remaining, fastRun, [&](uint8_t* out) -> uint8_t* {
        try {
            return carefulItem(out);
        } catch (const Error& e) {
            d.pendingFailure = Deferred<>::failed(e);
            return nullptr;
        }
    });
    if (piece.empty()) d.pendingFailure.get();
    return piece;
}

}  // namespace

void buildPm2Code(Pm2Code& code, std::span<const uint8_t> lengths) {
    code.count.fill(0);
    code.longer.fill(0);
    int32_t longest = 0;
    for (const uint8_t length : lengths) {
        if (length == 0) continue;
        ++code.count[length];
        longest = std::max<int32_t>(longest, length);
    }
    if (longest == 0) {
        code.kind = Pm2Code::Kind::Empty;
        return;
    }
    // From the longest length up: the prefixes of each length that the codes of
    // it and of longer ones need. The code fits when the two of length 1 do.
    uint32_t needed = 0;
    for (int32_t length = longest; length >= 1; --length) {
        const auto l = static_cast<size_t>(length);
        code.longer[l] = static_cast<uint8_t>((needed + 1) / 2);
        needed = code.count[l] + (needed + 1) / 2;
    }
    if (needed > 2) {
        code.kind = Pm2Code::Kind::OverFull;
        return;
    }
    code.kind = Pm2Code::Kind::Codes;
    code.longest = longest;
    const bool lookup = longest <= Pm2Code::lookupBits;
    if (lookup) std::fill_n(code.lookup.begin(), size_t{1} << longest, uint16_t{0});
    uint8_t index = 0;
    int64_t lastLength = 0;
    forEachCanonicalCode(lengths, longest, [&](size_t symbol, int64_t length, uint32_t bits) {
        if (length != lastLength) code.firstIndex[static_cast<size_t>(length)] = index;
        lastLength = length;
        code.symbols[index++] = static_cast<uint8_t>(symbol);
        if (!lookup) return;
        const auto free = static_cast<int32_t>(longest - length);
        const auto value = static_cast<uint16_t>(symbol << 4 | static_cast<size_t>(length));
        std::fill_n(code.lookup.begin() + (bits << free), size_t{1} << free, value);
    });
}

Pm1Decoding::Pm1Decoding(int64_t size) : output(pm1RingBytes, blockBytes, pm1Slack), remaining(size) {}

Pm2Decoding::Pm2Decoding(int64_t size) : output(pm2RingBytes, blockBytes, pm2Slack), remaining(size) {
    const std::span<uint8_t> ring = output.initialRing();
    std::fill(ring.begin(), ring.end(), uint8_t{0x20});
}

std::span<const uint8_t> nextPiece(Pm1Decoding& d, ByteSource& body) {
    return nextPieceRaisingLate(
        d, [&](uint8_t* out, const uint8_t* limit) { return pm1Steps(d, out, limit); },
        [&](uint8_t* out) { return pm1CarefulStep(d, body, out); });
}

std::span<const uint8_t> nextPieceCarefully(Pm1Decoding& d, ByteSource& body) {
    return nextPieceRaisingLate(
        d, [](uint8_t* out, const uint8_t*) { return out; },
        [&](uint8_t* out) { return pm1CarefulStep(d, body, out); });
}

std::span<const uint8_t> nextPiece(Pm2Decoding& d, ByteSource& body) {
    return nextPieceRaisingLate(
        d, [&](uint8_t* out, const uint8_t* limit) { return pm2Commands(d, out, limit); },
        [&](uint8_t* out) { return pm2CarefulCommand(d, body, out); });
}

std::span<const uint8_t> nextPieceCarefully(Pm2Decoding& d, ByteSource& body) {
    return nextPieceRaisingLate(
        d, [](uint8_t* out, const uint8_t*) { return out; },
        [&](uint8_t* out) { return pm2CarefulCommand(d, body, out); });
}

}  // namespace lhx
