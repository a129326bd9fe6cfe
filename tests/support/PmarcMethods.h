// PMarc's methods as the tests see them: writers that code literals (as places
// in the recency list) and copies into "-pm1-" and "-pm2-" bits, keeping the
// bytes they stand for. Written from the format's tables the plain way, with
// a list kept by insertion, so that the decoders are held to an independent
// reading.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace lhatest {

// The 256 byte values by place, most recent first.
class RecencyModel {
public:
    // The starting order gives each of the 256 values one place: 0x20 to 0x7F take places 0 to 95,
    // 0x00 to 0x1F places 96 to 127, 0xA0 to 0xDF 128 to 191, and the rest follow. So 'A' (0x41)
    // starts at place 33.
    RecencyModel() {
        for (int v = 0x20; v <= 0x7F; ++v) order_.push_back(static_cast<uint8_t>(v));
        for (int v = 0x00; v <= 0x1F; ++v) order_.push_back(static_cast<uint8_t>(v));
        for (int v = 0xA0; v <= 0xDF; ++v) order_.push_back(static_cast<uint8_t>(v));
        for (int v = 0x80; v <= 0x9F; ++v) order_.push_back(static_cast<uint8_t>(v));
        for (int v = 0xE0; v <= 0xFF; ++v) order_.push_back(static_cast<uint8_t>(v));
    }
    uint8_t at(size_t place) const { return order_.at(place); }
    // The search always finds v, because use() only moves values and the list stays a permutation
    // of all 256.
    size_t placeOf(uint8_t v) const {
        return static_cast<size_t>(std::find(order_.begin(), order_.end(), v) - order_.begin());
    }
    // Moves v to place 0; the values that stood before it each go one place back. Using 'A' first
    // of all brings it from 33 to 0 and puts the space at place 1.
    void use(uint8_t v) {
        order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(placeOf(v)));
        order_.insert(order_.begin(), v);
    }

private:
    std::vector<uint8_t> order_;
};

// ------------------------------------------------------------------ -pm1-

// The literal range codes by row; "" for a range without a code (row 17's
// second codes for ranges 3 and 4 are 10 and 11).
inline const std::array<std::array<std::string, 6>, 31>& pm1RangeRows() {
    // The columns match pm1Ranges. Row 31 has no entry here, so callers must handle it before they
    // index.
    static const std::array<std::array<std::string, 6>, 31> rows{{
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
        {"", "", "01", "000", "001", ""},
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
    return rows;
}

// Places 0 to 255 by range: first place, extra bits.
inline constexpr std::array<std::pair<int, int>, 6> pm1Ranges{{{0, 4}, {16, 4}, {32, 5}, {64, 6}, {128, 6}, {192, 6}}};

// Whether row t codes the place: row 31 codes places 0 to 15 with no bits.
inline bool pm1Codes(int t, size_t place) {
    // Finds the last range that starts at or below place; range 0 starts at 0, so the loop ends.
    // Place 70 gives r = 3.
    int r = 5;
    while (static_cast<int>(place) < pm1Ranges[static_cast<size_t>(r)].first) --r;
    // Testing for row 31 first keeps the lookup inside the 31 rows.
    return t == 31 ? r == 0 : !pm1RangeRows()[static_cast<size_t>(t)][static_cast<size_t>(r)].empty();
}

// Builds a "-pm1-" body as alternating runs and copies. Each command writes its bits and passes
// the bytes it stands for through put(), so output() is what a decoder must produce from body(),
// and later places and field widths follow from the bytes so far.
class Pm1Writer {
public:
    // t must lie in 0 to 31. It opens the stream and selects the row for every literal after it.
    explicit Pm1Writer(int t) : t_(t) { out_.value(static_cast<uint64_t>(t), 5); }

    // A run of 1 to 216 literals, given as places; unless it is 216 long, a copy must follow.
    Pm1Writer& run(const std::vector<size_t>& places) {
        const auto n = static_cast<int>(places.size());
        // Refused before any bit is written. A second run is no use while a copy is owed, since
        // the next bits would be read as that copy.
        if (n < 1 || n > 216 || copyOwed_) throw std::logic_error("no such run");
        out_.bits("1");
        // The highest values of a field lead on to the next longer form: 2 bits hold 0 to 2 and 11
        // goes on, 3 bits hold 0 to 6, and 4 bits hold 0 to 13, leaving 1110 and 1111 as prefixes.
        // A run of 30 is 11 111 1110, then 5 in 6 bits.
        if (n <= 3) {
            out_.value(static_cast<uint64_t>(n - 1), 2);
        } else if (n <= 10) {
            out_.bits("11").value(static_cast<uint64_t>(n - 4), 3);
        } else if (n <= 24) {
            out_.bits("11 111").value(static_cast<uint64_t>(n - 11), 4);
        } else if (n <= 88) {
            out_.bits("11 111 1110").value(static_cast<uint64_t>(n - 25), 6);
        } else {
            out_.bits("11 111 1111").value(static_cast<uint64_t>(n - 89), 7);
        }
        // Each literal reorders the list, so a place counts in the list as the literals before it
        // left it.
        for (const size_t place : places) literal(place);
        copyOwed_ = n < 216;
        return *this;
    }
    Pm1Writer& run(std::string_view text) {
        std::vector<size_t> places;
        // Works out the places on a copy of the list; the real one moves only when run(places)
        // writes them. "AA" at the start becomes places 33 and 0.
        RecencyModel model = recency_;
        for (const char c : text) {
            places.push_back(model.placeOf(static_cast<uint8_t>(c)));
            model.use(static_cast<uint8_t>(c));
        }
        return run(places);
    }

    // A copy of count bytes (2 to 244) from distance back, coded with selector s.
    Pm1Writer& copy(int s, int count, int distance) {
        // Taken before any byte is added: the selector codes and the distance width depend on the
        // position where the copy starts.
        const size_t p = text_.size();
        const auto h = static_cast<uint32_t>(distance - 1);
        // After a run shorter than 216 the copy is implied, so its 0 flag is left out.
        if (!copyOwed_) out_.bits("0");
        copyOwed_ = false;
        out_.bits(selectorCode(s, p));
        if ((s <= 1) != (count == 2)) throw std::logic_error("count and selector disagree");
        if (s >= 2) countCode(count);
        const auto [base, width] = distanceField(s, p);
        // Checks the band only; distance must also not exceed produced(). With selector 1,
        // distance 100 gives h = 99, written as 35 in 8 bits.
        if (h < base || h - base >= (1u << width)) throw std::logic_error("distance outside the band");
        out_.value(h - base, width);
        // Goes byte by byte so that a copy may overlap its own output: distance 1 repeats the last
        // byte.
        for (int i = 0; i < count; ++i) put(static_cast<uint8_t>(text_[text_.size() - static_cast<size_t>(distance)]));
        return *this;
    }

    bool copyOwed() const { return copyOwed_; }
    size_t produced() const { return text_.size(); }
    const RecencyModel& recency() const { return recency_; }
    ByteVector body() const { return out_.bytes(); }
    const std::string& output() const { return text_; }
    // Bits added directly here change neither output() nor the recency list.
    BitWriter& bits() { return out_; }

    static std::string selectorCode(int s, size_t p) {
        // More selectors come into use as the output grows. Below 64 bytes every selector but 0
        // shares the code 1; from 2624 on, selector 2 lengthens from 11 to 111 to make room for
        // 110, selector 5.
        if (p < 64) return s == 0 ? "0" : "1";
        if (p < 576) return std::array<std::string, 4>{"00", "01", "11", "10"}[static_cast<size_t>(s)];
        const std::array<std::string, 6> codes{"000", "001", p < 2624 ? "11" : "111", "10", "01", "110"};
        return codes[static_cast<size_t>(s)];
    }
    // The base and width of the distance field.
    static std::pair<uint32_t, int> distanceField(int s, size_t p) {
        // Adds a bit for each bound that p has reached. The bounds are where the field's reach
        // ends: 576 + 256 = 832, 576 + 512 = 1088. At p = 1000, selector 4 has 9 bits.
        const auto width = [p](int bits, std::vector<size_t> bounds) {
            for (const size_t bound : bounds) {
                if (p < bound) return bits;
                ++bits;
            }
            return bits;
        };
        switch (s) {
        case 0:
        case 2:
            return {0, 6};
        case 1:
            return {64, 8};
        case 3:
            return {64, p < 320 ? 8 : 9};
        case 4:
            return {576, width(8, {832, 1088, 1600})};
        default:
            return {2624, width(8, {2880, 3136, 3648, 4672, 6720})};
        }
    }

private:
    void literal(size_t place) {
        int r = 5;
        while (static_cast<int>(place) < pm1Ranges[static_cast<size_t>(r)].first) --r;
        if (!pm1Codes(t_, place)) throw std::logic_error("the row has no code for the place");
        // Row 31 has no range code, and the check above has already limited it to places 0 to 15.
        // In row 0, place 70 is 01, then 6 in 6 bits.
        if (t_ != 31) {
            out_.bits(pm1RangeRows()[static_cast<size_t>(t_)][static_cast<size_t>(r)]);
            out_.value(place - static_cast<size_t>(pm1Ranges[static_cast<size_t>(r)].first),
                       pm1Ranges[static_cast<size_t>(r)].second);
        } else {
            out_.value(place, 4);
        }
        put(recency_.at(place));
    }
    // Takes counts from 3 up; a count of 2 is implied by selectors 0 and 1. The 6-bit field for 23
    // to 84 stops at 61, because 62 and 63 are the prefixes of the two longest forms. A count of
    // 90 ends in 111110, then 5 in 5 bits.
    void countCode(int count) {
        if (count <= 5) {
            out_.value(static_cast<uint64_t>(count - 3), 2);
        } else if (count <= 10) {
            out_.bits("11").value(static_cast<uint64_t>(count - 6), 3);
        } else if (count <= 14) {
            out_.bits("11 101").value(static_cast<uint64_t>(count - 11), 2);
        } else if (count <= 22) {
            out_.bits("11 110").value(static_cast<uint64_t>(count - 15), 3);
        } else if (count <= 84) {
            out_.bits("11 111").value(static_cast<uint64_t>(count - 23), 6);
        } else if (count <= 116) {
            out_.bits("11 111 111110").value(static_cast<uint64_t>(count - 85), 5);
        } else {
            out_.bits("11 111 111111").value(static_cast<uint64_t>(count - 117), 7);
        }
    }
    // Literals and copies both add their bytes here, which keeps the text and the list in step.
    void put(uint8_t v) {
        text_ += static_cast<char>(v);
        recency_.use(v);
    }

    int t_;
    BitWriter out_;
    RecencyModel recency_;
    std::string text_;
    bool copyOwed_ = false;
};

// ------------------------------------------------------------------ -pm2-

// Codes commands with one of two code tables, writing the table updates where
// the decoder reads them: before the first command at or past each point.
// Offset tables give every band a 3-bit code (band q is coded q).
class Pm2Writer {
public:
    // Code tables: 0 gives all 31 symbols 5 bits (m = 5, w = 1); 1 gives the
    // literal rows 4 bits and symbols 8 to 28 6 bits (m = 4, w = 2).
    explicit Pm2Writer(int table = 0) {
        out_.bits("1");
        codeTable(table);
        // Five bands reach 1024 back, as far as there is output before the first update.
        offsetTable(5);
    }

    // From the next update at 4096 or later on, code with the other table.
    Pm2Writer& switchTableAtNextPoint() {
        switchPending_ = true;
        return *this;
    }

    Pm2Writer& literal(uint8_t v) {
        // Has to come before the command's own bits, since a due table stands in front of them.
        updateIfDue();
        const size_t place = recency_.placeOf(v);
        static constexpr std::array<std::pair<size_t, int>, 8> rows{
            {{0, 3}, {8, 3}, {16, 4}, {32, 5}, {64, 5}, {96, 5}, {128, 6}, {192, 6}}};
        // Symbols 0 to 7 are the literal rows. Place 100 falls in row 5 and is followed by 4 in 5
        // bits.
        size_t c = 7;
        while (place < rows[c].first) --c;
        symbol(c);
        out_.value(place - rows[c].first, rows[c].second);
        put(v);
        return *this;
    }

    // count 2 to 256, distance 1 to 8192 (reaching before the first byte reads spaces).
    Pm2Writer& copy(int count, int distance) {
        updateIfDue();
        const auto o = static_cast<uint32_t>(distance - 1);
        // Symbol 28 says both count and distance, so nothing follows it.
        if (count == 256 && distance == 1 && useRun256_) {
            symbol(28);
        } else if (count <= 16) {
            symbol(static_cast<size_t>(count + 6));
        } else {
            // Symbols 23 to 27 take the longer counts with extra bits: 40 is symbol 25, then 7 in
            // 5 bits.
            static constexpr std::array<std::pair<int, int>, 5> longer{{{17, 3}, {25, 3}, {33, 5}, {65, 6}, {129, 7}}};
            size_t k = 4;
            while (count < longer[k].first) --k;
            symbol(23 + k);
            out_.value(static_cast<uint64_t>(count - longer[k].first), longer[k].second);
        }
        // A copy of 2 has no band code, just 6 bits of distance.
        if (count == 2) {
            if (o >= 64) throw std::logic_error("a copy of 2 reaches 64 back at most");
            out_.value(o, 6);
        } else if (!(count == 256 && distance == 1 && useRun256_)) {
            // Band 0 holds offsets 0 to 63, and band q above it starts at 1 << (q + 5) with q + 5
            // bits. Distance 300 gives o = 299, band 3, then 43 in 8 bits.
            int q = 0;
            while (o >= (64u << q)) ++q;
            if (q >= offsetEntries_) throw std::logic_error("no band that far yet");
            out_.value(static_cast<uint64_t>(q), 3);
            out_.value(q == 0 ? o : o - (1u << (q + 5)), q == 0 ? 6 : q + 5);
        }
        for (int i = 0; i < count; ++i) put(at(distance));
        return *this;
    }

    // Whether a copy of 256 at distance 1 uses symbol 28.
    Pm2Writer& useRun256(bool yes) {
        useRun256_ = yes;
        return *this;
    }

    int offsetEntries() const { return offsetEntries_; }
    size_t produced() const { return text_.size(); }
    ByteVector body() const { return out_.bytes(); }
    const std::string& output() const { return text_; }

private:
    uint8_t at(int distance) const {
        const auto d = static_cast<size_t>(distance);
        return d > text_.size() ? uint8_t{0x20} : static_cast<uint8_t>(text_[text_.size() - d]);
    }
    void codeTable(int table) {
        table_ = table;
        std::vector<int64_t> lengths(31, 0);
        // Lengths are stored less m - 1 in w bits: 5 is stored as 1 with m = 5, and 6 as 3 with m
        // = 4. Table 1 lists 29 symbols, which covers every one that literal() and copy() use.
        if (table == 0) {
            out_.value(31, 5).value(5, 3).value(1, 3);
            for (int i = 0; i < 31; ++i) out_.value(1, 1);
            std::fill(lengths.begin(), lengths.end(), 5);
        } else {
            out_.value(29, 5).value(4, 3).value(2, 3);
            for (int i = 0; i < 29; ++i) {
                out_.value(i < 8 ? 1 : 3, 2);
                lengths[static_cast<size_t>(i)] = i < 8 ? 4 : 6;
            }
        }
        lengths_ = lengths;
        codes_ = canonicalCodes(lengths_);
    }
    // The number of entries is not written, so it has to follow from the position.
    void offsetTable(int entries) {
        offsetEntries_ = entries;
        for (int i = 0; i < entries; ++i) out_.value(3, 3);
    }
    void updateIfDue() {
        // One check per command is enough: a command adds at most 256 bytes and the points are at
        // least 1024 apart.
        if (text_.size() < nextPoint_) return;
        if (nextPoint_ == 1024 || nextPoint_ == 2048) {
            offsetTable(nextPoint_ == 1024 ? 6 : 7);
        } else {
            // From 4096 on, a flag bit says whether a new code table follows. The offset table
            // grows to 8 bands at 4096 in either case, and later is written again only with a new
            // code table.
            out_.value(switchPending_ ? 1 : 0, 1);
            if (switchPending_) codeTable(1 - table_);
            if (switchPending_ || nextPoint_ == 4096) offsetTable(8);
            switchPending_ = false;
        }
        // The points are 1024, 2048, 4096, then every 4096 bytes: 8192, 12288 and so on.
        nextPoint_ = nextPoint_ < 4096 ? nextPoint_ * 2 : nextPoint_ + 4096;
    }
    void symbol(size_t s) { out_.value(codes_.at(s), static_cast<int>(lengths_.at(s))); }
    void put(uint8_t v) {
        text_ += static_cast<char>(v);
        recency_.use(v);
    }

    BitWriter out_;
    RecencyModel recency_;
    std::string text_;
    std::vector<int64_t> lengths_;
    std::vector<uint32_t> codes_;
    int table_ = 0;
    int offsetEntries_ = 5;
    size_t nextPoint_ = 1024;
    bool switchPending_ = false;
    bool useRun256_ = true;
};

}  // namespace lhatest
