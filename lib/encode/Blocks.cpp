/*
 * Turns token counts into code tables and writes a block: the token count, the code-length table,
 * the symbol table coded with it, the position table, then the tokens. The table writers are
 * templates, so the same code writes to a BitSink or, through BitCounter, measures the tables for
 * blockBits(), which keeps the two in step. A table with fewer than two used symbols takes a short
 * form that names one symbol, whose code is then zero bits wide; putLastBlock() builds its tables
 * so that its token takes real bits.
 */
#include "encode/Blocks.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include "common/CanonicalCode.h"
#include "encode/CodeLengths.h"

namespace lhx {
namespace {

// A table's lengths with the codes they give; `single` >= 0 for the one-symbol form.
struct Table {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
    int single = -1;
};

// Without codes the entries stay 0, which is enough where only widths are summed. The lengths are
// moved into the table last, since the codes are worked out from them.
Table tableOf(std::vector<uint8_t> lengths, bool withCodes = true) {
    Table t;
    t.codes.assign(lengths.size(), 0);
    if (withCodes) {
        forEachCanonicalCode(std::span<const uint8_t>(lengths), longestCode,
                             [&](size_t symbol, int64_t, uint32_t code) { t.codes[symbol] = code; });
    }
    t.lengths = std::move(lengths);
    return t;
}

// The table of the counts; its codes only when asked for (they cost more than its lengths).
Table tableFromCounts(std::span<const uint32_t> counts, bool withCodes = true) {
    int used = 0;
    int last = 0;
    for (size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] > 0) {
            ++used;
            last = static_cast<int>(s);
        }
    }
    // A lone symbol is named by `single`, and with no counts at all symbol 0 takes that part. The
    // lengths stay 0, so a sum of count times length comes to nothing for such a table, as its
    // tokens spend no bits on it.
    if (used < 2) {
        Table t;
        t.single = used == 1 ? last : 0;
        t.lengths.assign(counts.size(), 0);
        t.codes.assign(counts.size(), 0);
        return t;
    }
    return tableOf(makeLengths(counts, longestCode), withCodes);
}

// The count a table is written with: 1 + its highest symbol of a length above 0.
int countOf(const Table& t) {
    int n = static_cast<int>(t.lengths.size());
    while (n > 0 && t.lengths[static_cast<size_t>(n) - 1] == 0) --n;
    return n;
}

// Takes fields as a BitSink does and keeps only their width: what the tables
// would take, without writing them.
struct BitCounter {
    uint64_t bits = 0;
    void putBits(int width, uint64_t) { bits += static_cast<uint64_t>(width); }
};

// A length of the code-length and position tables: 0 to 6 in 3 bits, 7 and
// above as 111, then length - 7 bits 1, then 0.
template <class Bits>
void putLengthField(Bits& bits, int length) {
    if (length < 7) {
        bits.putBits(3, static_cast<uint32_t>(length));
    } else {
        // Length 7 gives 1110 in 4 bits, and length 9 gives 111110 in 6: the shift makes the run
        // of ones and leaves the closing 0.
        const int ones = length - 7;
        bits.putBits(3 + ones + 1, ((1u << (3 + ones)) - 1) << 1);
    }
}

// One step of the coded symbol table: `symbol` goes out in the code-length code, then `extra` in
// `extraBits` plain bits.
struct CodeLengthSymbol {
    uint8_t symbol;
    uint8_t extraBits;
    uint16_t extra;
};

// The symbol table's lengths, 0 to n - 1, as code-length symbols.
std::vector<CodeLengthSymbol> codeLengthSymbols(const std::vector<uint8_t>& lengths, int n) {
    // Symbols 0, 1 and 2 stand for runs of zero lengths, so a real length is moved up by 2: length
    // 5 becomes symbol 7.
    std::vector<CodeLengthSymbol> out;
    int i = 0;
    while (i < n) {
        const uint8_t length = lengths[static_cast<size_t>(i)];
        if (length > 0) {
            out.push_back({static_cast<uint8_t>(length + 2), 0, 0});
            ++i;
            continue;
        }
        int run = 0;
        while (i + run < n && lengths[static_cast<size_t>(i + run)] == 0) ++run;
        i += run;
        while (run > 0) {
            if (run >= 20) {
                // Nine extra bits reach 511, hence at most 531 zeros a step. A run of 600 gives
                // 531 (extra 511), then 69 (extra 49).
                const int part = run < 531 ? run : 531;
                out.push_back({2, 9, static_cast<uint16_t>(part - 20)});
                run -= part;
            } else if (run == 19) {
                // 19 falls between the two run symbols, which cover 3 to 18 and 20 to 531, so it
                // is split into a single zero and a run of 18 (extra 15).
                out.push_back({0, 0, 0});
                out.push_back({1, 4, 15});
                run = 0;
            } else if (run >= 3) {
                out.push_back({1, 4, static_cast<uint16_t>(run - 3)});
                run = 0;
            } else {
                out.push_back({0, 0, 0});
                --run;
            }
        }
    }
    return out;
}

template <class Bits>
void putCodeLengthTable(Bits& bits, const Table& t) {
    if (t.single >= 0) {
        bits.putBits(5, 0);
        bits.putBits(5, static_cast<uint32_t>(t.single));
        return;
    }
    const int m = countOf(t);
    bits.putBits(5, static_cast<uint32_t>(m));
    for (int i = 0; i < m && i < 3; ++i) putLengthField(bits, t.lengths[static_cast<size_t>(i)]);
    if (m < 3) return;
    // After the third length, 2 bits tell how many zero lengths, up to 3, are left out. The field
    // is written even when the table ends at exactly 3 lengths, and is absent below that.
    int skip = 0;
    while (skip < 3 && 3 + skip < m && t.lengths[static_cast<size_t>(3 + skip)] == 0) ++skip;
    bits.putBits(2, static_cast<uint32_t>(skip));
    for (int i = 3 + skip; i < m; ++i) putLengthField(bits, t.lengths[static_cast<size_t>(i)]);
}

// The code-length table and the symbol table.
template <class Bits>
void putSymbolTables(Bits& bits, const Table& symbols) {
    if (symbols.single >= 0) {
        // The reader still expects a code-length table here, so the short form fills its place;
        // the whole costs 5 + 5 + 9 + 9 = 28 bits.
        putCodeLengthTable(bits, Table{{}, {}, 0});  // never consulted
        bits.putBits(9, 0);
        bits.putBits(9, static_cast<uint32_t>(symbols.single));
        return;
    }
    const int n = countOf(symbols);
    const std::vector<CodeLengthSymbol> sequence = codeLengthSymbols(symbols.lengths, n);
    std::array<uint32_t, codeLengthSymbolCount> counts{};
    for (const CodeLengthSymbol& c : sequence) ++counts[c.symbol];
    // Their codes only when the tables are written.
    const Table codeLengths = tableFromCounts(counts, std::is_same_v<Bits, BitSink>);
    putCodeLengthTable(bits, codeLengths);
    bits.putBits(9, static_cast<uint32_t>(n));
    for (const CodeLengthSymbol& c : sequence) {
        // When every step uses the same code-length symbol, its code takes no bits, but the extra
        // bits must still follow.
        if (codeLengths.single < 0) bits.putBits(codeLengths.lengths[c.symbol], codeLengths.codes[c.symbol]);
        bits.putBits(c.extraBits, c.extra);
    }
}

template <class Bits>
void putPositionTable(Bits& bits, const Table& t, PositionTable positions) {
    if (t.single >= 0) {
        bits.putBits(positions.countBits, 0);
        bits.putBits(positions.countBits, static_cast<uint32_t>(t.single));
        return;
    }
    // Unlike the code-length table, this one has no skip field after the third length.
    const int k = countOf(t);
    bits.putBits(positions.countBits, static_cast<uint32_t>(k));
    for (int i = 0; i < k; ++i) putLengthField(bits, t.lengths[static_cast<size_t>(i)]);
}

void putTokens(BitSink& bits, std::span<const Token> tokens, const Table& symbols, const Table& positions) {
    // A token goes out as one field: the symbol's code, then for a copy its
    // position code and extra bits; a literal takes no position field, chosen
    // without a branch (literals and copies alternate unpredictably).
    struct Field {
        uint32_t value;
        uint32_t width;
    };
    // Left at width 0 for the short form, so that each symbol then adds nothing to its token's
    // field.
    std::array<Field, symbolCount> symbolFields{};
    if (symbols.single < 0) {
        for (size_t s = 0; s < symbolFields.size(); ++s) symbolFields[s] = {symbols.codes[s], symbols.lengths[s]};
    }
    // Per position code: the code shifted over its extra bits, the width of both, and the extra bits' mask.
    std::array<Field, 17> positionFields{};
    std::array<uint32_t, 17> extraMasks{};
    for (size_t p = 0; p < positions.lengths.size(); ++p) {
        // Position code 5 has 4 extra bits and mask 15: its code is shifted up by 4, and the low 4
        // bits of q fill the gap.
        const uint32_t extraBits = p >= 2 ? static_cast<uint32_t>(p) - 1 : 0;
        if (positions.single < 0) {
            positionFields[p] = {positions.codes[p] << extraBits, positions.lengths[p] + extraBits};
        } else {
            positionFields[p] = {0, extraBits};
        }
        extraMasks[p] = (1u << extraBits) - 1;
    }
    // A symbol code, a position code and its extra bits at most.
    constexpr uint64_t widestToken = 2 * longestCode + 15;
    // A Run does not check for room, so the worst case for all the tokens is reserved at once.
    BitSink::Run run = bits.startRun(tokens.size() * widestToken);
    for (const Token t : tokens) {
        const Field symbol = symbolFields[t.symbol];
        // Worked out for literals too, where the result is thrown away, so it must stay within the
        // 17 entries there as well.
        const auto p = static_cast<size_t>(positionCode(t));
        const bool copies = isCopy(t);
        const uint32_t positionWidth = copies ? positionFields[p].width : 0;
        const uint32_t positionValue = copies ? positionFields[p].value | (t.q & extraMasks[p]) : 0;
        run.putBits(static_cast<int>(symbol.width + positionWidth),
                    uint64_t{symbol.value} << positionWidth | positionValue);
    }
    bits.endRun(run);
}

}  // namespace

void putBlock(BitSink& bits, std::span<const Token> tokens, PositionTable positions, BlockLengths* lengths) {
    BlockCounts counts;
    for (const Token t : tokens) counts.add(t);
    putBlock(bits, tokens, counts, positions, lengths);
}

// The counts must be those of these very tokens: a symbol missing from them would get length 0 and
// vanish from the output.
void putBlock(BitSink& bits, std::span<const Token> tokens, const BlockCounts& counts, PositionTable positions,
              BlockLengths* lengths) {
    const Table symbols = tableFromCounts(counts.symbols);
    const Table positionTable =
        tableFromCounts(std::span<const uint32_t>(counts.positions.data(), static_cast<size_t>(positions.codes)));
    // The token count must fit 16 bits, since putBits takes no bits above the width.
    bits.putBits(16, static_cast<uint32_t>(tokens.size()));
    putSymbolTables(bits, symbols);
    putPositionTable(bits, positionTable, positions);
    putTokens(bits, tokens, symbols, positionTable);
    if (lengths != nullptr) {
        std::copy(symbols.lengths.begin(), symbols.lengths.end(), lengths->symbols.begin());
        // The position table may be shorter than the array, so the entries past it are cleared
        // first. A table in the short form reports all lengths as 0.
        lengths->positions.fill(0);
        std::copy(positionTable.lengths.begin(), positionTable.lengths.end(), lengths->positions.begin());
    }
}

// Builds the tables putBlock() would write, but measures them only. The copies' extra bits are not
// in the sum; they depend on the tokens alone, not on the tables.
uint64_t blockBits(std::span<const uint32_t> symbolCounts, std::span<const uint32_t> positionCounts,
                   PositionTable positions) {
    const Table symbols = tableFromCounts(symbolCounts, false);
    const Table positionTable = tableFromCounts(positionCounts.first(static_cast<size_t>(positions.codes)), false);
    BitCounter tables;
    tables.putBits(16, 0);
    putSymbolTables(tables, symbols);
    putPositionTable(tables, positionTable, positions);
    uint64_t bits = tables.bits;
    for (size_t s = 0; s < symbolCounts.size(); ++s) bits += uint64_t{symbolCounts[s]} * symbols.lengths[s];
    for (size_t p = 0; p < static_cast<size_t>(positions.codes); ++p) {
        bits += uint64_t{positionCounts[p]} * positionTable.lengths[p];
    }
    return bits;
}

// Writes a block of one token with two-symbol tables, each code 1 bit long, where putBlock() would
// use the short form and spend no bits on the symbol.
void putLastBlock(BitSink& bits, Token token, PositionTable positions) {
    std::vector<uint8_t> symbolLengths(symbolCount, 0);
    // The partner is two away, so that a zero length lies between the two: lengths 1, 0, 1 need
    // two different code-length symbols, which keeps the code-length table out of its short form
    // too. Near the top of the alphabet the partner is taken from below.
    const int partner = token.symbol + 2 <= symbolCount - 1 ? token.symbol + 2 : token.symbol - 2;
    symbolLengths[token.symbol] = 1;
    symbolLengths[static_cast<size_t>(partner)] = 1;
    const Table symbols = tableOf(std::move(symbolLengths));
    // A literal never consults the position table, so the short form naming 0 will do.
    Table positionTable{std::vector<uint8_t>(static_cast<size_t>(positions.codes), 0),
                        std::vector<uint32_t>(static_cast<size_t>(positions.codes), 0), 0};
    if (isCopy(token)) {
        const int p = positionCode(token);
        std::vector<uint8_t> positionLengths(static_cast<size_t>(positions.codes), 0);
        positionLengths[static_cast<size_t>(p)] = 1;
        // A neighbour is enough here, as position lengths are written directly; the last code
        // takes the one before it.
        positionLengths[static_cast<size_t>(p + 1 < positions.codes ? p + 1 : p - 1)] = 1;
        positionTable = tableOf(std::move(positionLengths));
    }
    bits.putBits(16, 1);
    putSymbolTables(bits, symbols);
    putPositionTable(bits, positionTable, positions);
    putTokens(bits, std::span<const Token>(&token, 1), symbols, positionTable);
}

}  // namespace lhx
