// Huffman decoding of static-Huffman block tables: code-length tables, canonical
// trees, the three tables of a block and position codes.
//
// A tree is kept implicitly. Each coded symbol (a leaf) has an infinite bit
// sequence: the bits its code sends it down, followed by 0s once the code is
// complete (and, for codes of 33 bits and more, preceded by 0s: only the low 32
// code bits take part). The node reached after reading some bits holds exactly
// the leaves whose sequence starts with those bits, so with the leaves sorted
// by sequence every node is a contiguous range. A walk narrows the range one
// bit at a time:
//   - one leaf whose code length equals the bits read: that symbol;
//   - one leaf whose code ended earlier: an illegal node;
//   - no leaf: an empty slot;
//   - otherwise read a bit and keep the leaves whose next sequence bit matches.
// Several leaves whose codes have all ended form a sink: 0 bits keep them, a 1
// bit empties the range. This reproduces the canonical tree for every length
// table, over-full or with codes beyond 32 bits included, in memory linear in
// the number of symbols and without recursion per tree level.
//
// Fast path: a table indexed by the next `tableBits` bits holds, per index, the
// first event of that walk within those bits (symbol, illegal node or empty
// slot, with the number of bits read up to it) or the range reached after all
// of them, from which the bit-by-bit walk continues. Both read and fail at the
// same bits; decodeSymbolBitByBit is the reference.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "decode/BitReader.h"

namespace lhx {

using CodeLengths = std::vector<int64_t>;

struct CodeLengthsRead {
    CodeLengths lengths;
    BitState state;
};

// A table with a w-bit count field, 3-bit lengths with a unary escape for 7 and
// more, and a 2-bit zero-run field after entry k (1-based; -1 for none).
CodeLengthsRead readTableLen(int32_t w, int32_t k, BitState s, ByteSource& source);

class HTree {
public:
    static HTree single(int32_t symbol, int32_t tableBits);
    // The canonical tree of a non-empty length table.
    static HTree canonical(std::span<const int64_t> lengths, int32_t tableBits);

    struct Leaf {
        int64_t org;   // code length
        uint32_t huf;  // code, low `org` bits significant (modulo 2^32)
        int32_t symbol;
    };

    enum class Kind : uint8_t { Single, NoCode, Coded };
    Kind kind() const { return kind_; }
    int32_t singleSymbol() const { return singleSymbol_; }
    const std::vector<Leaf>& leaves() const { return leaves_; }  // in sequence order

    // Table entries: bits read in bits 0-5 (so a shift can take the entry as it is),
    // kind in bits 6-7, then two 12-bit fields: the symbol, or the range [lo, hi) to
    // continue from. A single-symbol tree's table yields its symbol for 0 bits; a
    // table without codes holds empty slots at 0 bits.
    enum EntryKind : uint32_t { EntrySymbol = 0, EntryEmpty = 1, EntryIllegal = 2, EntryContinue = 3 };
    static constexpr uint32_t entryBits(uint32_t e) { return e & 63u; }
    static constexpr uint32_t entryKind(uint32_t e) { return (e >> 6) & 3u; }
    static constexpr bool isSymbolEntry(uint32_t e) { return (e & 0xC0u) == 0; }
    static constexpr uint32_t entryValue(uint32_t e) { return (e >> 8) & 0xFFFu; }  // symbol, or lo
    static constexpr uint32_t entryRangeEnd(uint32_t e) { return e >> 20; }
    int32_t tableBits() const { return tableBits_; }
    uint32_t entry(uint32_t index) const { return table_[index]; }
    const uint32_t* table() const { return table_.data(); }

private:
    void buildTable(bool prefixFree);
    void fillPrefixFreeCode();

    Kind kind_ = Kind::NoCode;
    int32_t singleSymbol_ = 0;
    int32_t tableBits_ = 0;
    std::vector<Leaf> leaves_;
    std::vector<uint32_t> table_;
};

struct TreeRead {
    HTree tree;
    BitState state;
};

struct SymbolRead {
    int32_t symbol;
    BitState state;
};

struct PositionRead {
    int64_t position;
    BitState state;
};

// An empty length list means a single-symbol table whose symbol is the next w bits.
TreeRead makeTree(int32_t w, std::span<const int64_t> lengths, int32_t tableBits, BitState s, ByteSource& source);
TreeRead readTree(int32_t w, int32_t k, int32_t tableBits, BitState s, ByteSource& source);
// The code-length tree, then the w-bit count and the run-length coded lengths of the symbol tree.
CodeLengthsRead readSymbolLengths(int32_t w, BitState s, ByteSource& source);
// The same, and the symbol tree made of them.
TreeRead readSymbolTree(int32_t w, BitState s, ByteSource& source);

SymbolRead decodeSymbol(const HTree& tree, BitState s, ByteSource& source);
SymbolRead decodeSymbolBitByBit(const HTree& tree, BitState s, ByteSource& source);
PositionRead decodePosition(const HTree& tree, BitState s, ByteSource& source);

// Table widths used for the trees of a block.
inline constexpr int32_t codeLengthTableBits = 7;
inline constexpr int32_t symbolTableBits = 12;
inline constexpr int32_t positionTableBits = 8;

}  // namespace lhx
